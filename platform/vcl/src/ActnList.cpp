/*
 * Keeps actions, their linked controls and menu items, and their lists consistent. A state change
 * ends in Change, which tells the linked clients; free notifications remove the links of whichever
 * side dies first. Execute refreshes the action before testing whether it is enabled, and only
 * then toggles it and runs its handler.
 */
#include "vcl/ActnList.h"

#include <algorithm>

#include "vcl/Controls.h"
#include "vcl/Menus.h"

namespace vcl {

TBasicAction::~TBasicAction() {
  Destroying_();
  // Linked controls and menu items drop their link through the free notification.
}

bool TBasicAction::Execute() {
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

bool TBasicAction::Update() {
  if (!OnUpdate) return false;
  OnUpdate(this);
  return true;
}

void TBasicAction::RegisterClient(TComponent* Client) {
  if (std::find(clients_.begin(), clients_.end(), Client) == clients_.end())
    clients_.push_back(Client);
  FreeNotification(Client);
}

// Moves a client's link from one action to another and returns false if nothing changed. The old
// action is left before Slot is overwritten, while it can still be reached.
bool TBasicAction::Relink(TBasicAction*& Slot, TBasicAction* Value, TComponent* Client) {
  if (Slot == Value) return false;
  if (Slot) {
    Slot->UnregisterClient(Client);
    Slot->RemoveFreeNotification(Client);
  }
  Slot = Value;
  if (Value) Value->RegisterClient(Client);
  return true;
}

void TBasicAction::UnregisterClient(TComponent* Client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), Client), clients_.end());
}

void TBasicAction::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove) UnregisterClient(AComponent);
}

void TBasicAction::Change() {
  // Works on a copy, because a client may link or unlink itself in response and change clients_
  // during the loop.
  auto copy = clients_;
  for (TComponent* c : copy) {
    if (auto ctl = dynamic_cast<TControl*>(c))
      ctl->ActionChange(this);
    else if (auto mi = dynamic_cast<TMenuItem*>(c))
      mi->ActionChange(this);
  }
}

TCustomAction::~TCustomAction() { SetActionList(nullptr); }

void TCustomAction::SetActionList(TActionList* List) {
  if (list_ == List) return;
  if (list_) {
    auto& v = list_->actions_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    list_->RemoveFreeNotification(this);
  }
  list_ = List;
  if (List) {
    List->actions_.push_back(this);
    List->FreeNotification(this);
  }
}

void TCustomAction::SetChecked(bool V) {
  if (checked_ == V) return;
  // Set before the siblings are cleared. If A is checked and B of the same group gets checked, A's
  // nested call has V false, skips the group loop and announces its change before B does.
  checked_ = V;
  // One checked action per group of a list.
  if (V && groupIndex_ > 0 && list_)
    for (TCustomAction* a : list_->actions_)
      if (a != this && a->groupIndex_ == groupIndex_ && a->checked_) a->SetChecked(false);
  Change();
}

void TCustomAction::SetGroupIndex(int V) {
  if (groupIndex_ == V) return;
  groupIndex_ = V;
  if (checked_ && V > 0 && list_)
    for (TCustomAction* a : list_->actions_)
      if (a != this && a->groupIndex_ == V && a->checked_) a->SetChecked(false);
  Change();
}

bool TCustomAction::Execute() {
  // OnUpdate may change enabled_, so it runs before the test.
  Update();
  if (!enabled_) return false;
  // A grouped AutoCheck action stays checked when executed again, as a radio item does.
  if (AutoCheck && !(checked_ && groupIndex_ > 0)) SetChecked(!checked_);
  // The result tells whether a handler ran; an action without OnExecute returns false even if its
  // check mark was toggled.
  return TBasicAction::Execute();
}

TActionList::~TActionList() {
  Destroying_();
  // Cleared so that an action outliving the list does not reach into it from its own destructor.
  for (TCustomAction* a : actions_) a->list_ = nullptr;
  actions_.clear();
}

TCustomAction* TActionList::Actions(int Index) const {
  if (Index < 0 || Index >= ActionCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return actions_[static_cast<size_t>(Index)];
}

void TActionList::UpdateActions() {
  auto copy = actions_;
  for (TCustomAction* a : copy) a->Update();
}

// Key 0 stands for no shortcut and matches nothing, even though actions without one hold that
// value.
TCustomAction* TActionList::FindShortCut(TShortCut Key) const {
  for (TCustomAction* a : actions_)
    if (Key != 0 && a->ShortCut() == Key) return a;
  return nullptr;
}

void TActionList::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  for (TCustomAction* a : actions_)
    if (a == AComponent) {
      a->list_ = nullptr;
      actions_.erase(std::find(actions_.begin(), actions_.end(), a));
      // Erasing invalidates the loop's iterators, so the loop must stop here.
      break;
    }
}

}  // namespace vcl
