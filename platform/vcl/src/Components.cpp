/*
 * Keeps components in an ownership tree: an owner holds its components in a list, frees them when
 * it dies and passes removal notices down to them. InsertComponent and RemoveComponent keep that
 * list and the owner pointer in step. Beside the tree run symmetric free-notification links,
 * through which components with different owners learn of each other's end. New names are checked
 * against the owner's other components, and a loading flag travels down the tree until EndLoading
 * clears it.
 */
#include "vcl/Components.h"

#include <algorithm>

namespace vcl {

TPersistent::~TPersistent() = default;
EComponentError::~EComponentError() = default;

// The source does the copying: its AssignTo writes into this object. A class that does not
// override AssignTo ends in the base version, which throws, so an unsupported pair is reported
// rather than ignored.
void TPersistent::Assign(const TPersistent* Source) {
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest->ClassName());
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) {
    AOwner->InsertComponent(this);
    if (AOwner->Loading()) state_.Include(csLoading);
  }
}

void TComponent::Destroying_() { state_.Include(csDestroying); }

TComponent::~TComponent() {
  Destroying_();
  // Everyone who asked to hear of our end drops the reference now.
  while (!freeNotifies_.empty()) {
    // Both halves of the link are cut before the call, so the loop shrinks on every pass and the
    // partner no longer lists this object when it reacts.
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    auto& back = other->freeNotifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return components_[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (!owner_) return -1;
  auto& v = owner_->components_;
  auto it = std::find(v.begin(), v.end(), this);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : components_)
    if (CompareText(c->name_, AName) == 0) return c;
  return nullptr;
}

void TComponent::ValidateRename(TComponent* AComponent, const String& CurName,
                                const String& NewName) {
  // A change of case alone, such as "ok" to "OK", skips the lookup, which would find the component
  // itself.
  if (AComponent && CompareText(CurName, NewName) != 0 && !NewName.empty() &&
      FindComponent(NewName))
    throw EComponentError("A component named " + NewName + " already exists");
}

void TComponent::SetName(const String& NewName) {
  if (name_ == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("''" + NewName + "'' is not a valid component name");
  if (owner_) owner_->ValidateRename(this, name_, NewName);
  name_ = NewName;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->owner_ == this) return;
  // The empty current name forces the duplicate check. It runs before the old owner lets go, so a
  // clash throws with the ownership unchanged.
  if (!AComponent->name_.empty()) ValidateRename(AComponent, String(), AComponent->name_);
  if (AComponent->owner_) AComponent->owner_->RemoveComponent(AComponent);
  Insert(AComponent);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->owner_ != this) return;
  // Siblings are told while the component is still in the list with its owner set; Notification
  // skips the component itself.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* c) {
  components_.push_back(c);
  c->owner_ = this;
}

void TComponent::Remove(TComponent* c) {
  components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
  c->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  // Each one leaves the list in its own destructor, telling its siblings.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    c->Free();
    if (!components_.empty() && components_.back() == c) components_.pop_back();
  }
}

void TComponent::Free() {
  BeforeDestruction();
  delete this;
}

void TComponent::SetState(TComponentStateItem item, bool on) {
  if (on)
    state_.Include(item);
  else
    state_.Exclude(item);
}

void TComponent::BeginLoading() {
  SetState(csLoading, true);
  for (TComponent* c : components_) c->BeginLoading();
}

// Children finish before their parent, so an owner's Loaded runs after those of its components.
// The index loop rereads the size, so a Loaded that adds components does not break it.
void TComponent::EndLoading() {
  for (size_t i = 0; i < components_.size(); ++i) components_[i]->EndLoading();
  if (Loading()) {
    SetState(csLoading, false);
    Loaded();
  }
}

void TComponent::Loaded() {}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) == freeNotifies_.end())
    freeNotifies_.push_back(AComponent);
  // The link is stored on both sides without duplicates, so whichever object dies first can tell
  // the other.
  auto& back = AComponent->freeNotifies_;
  if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
  state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), AComponent),
                      freeNotifies_.end());
  auto& back = AComponent->freeNotifies_;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Owned components hear of removals among their siblings, as the platform does.
  if (Operation == opRemove && AComponent)
    for (size_t i = 0; i < components_.size(); ++i)
      if (components_[i] != AComponent) components_[i]->Notification(AComponent, Operation);
}

}  // namespace vcl
