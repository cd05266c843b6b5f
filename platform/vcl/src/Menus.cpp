/*
 * Keeps menus as trees of items, in which a parent owns its children and a child points back to
 * its parent. A menu holds a hidden root item and searches the tree below it for shortcuts, ending
 * in the same click routine that other callers use. An item linked to an action copies the
 * action's properties and passes clicks on to it. Popup menus are shown through a single
 * replaceable hook.
 */
#include "vcl/Menus.h"

#include <algorithm>
#include <utility>

namespace vcl {

EMenuError::~EMenuError() = default;

TShortCut ShortCut(Word Key, TShiftState Shift) {
  // The low byte holds the key code and the modifier flags are added to it; ShortCutToText takes
  // the value apart the same way.
  TShortCut s = Key & 0xFF;
  if (Shift.Contains(ssShift)) s |= scShift;
  if (Shift.Contains(ssCtrl)) s |= scCtrl;
  if (Shift.Contains(ssAlt)) s |= scAlt;
  return s;
}

String ShortCutToText(TShortCut Key) {
  if (Key == 0) return "";
  String s;
  if (Key & scShift) s += "Shift+";
  if (Key & scCtrl) s += "Ctrl+";
  if (Key & scAlt) s += "Alt+";
  int k = Key & 0xFF;
  // Virtual key codes of letters and digits equal their ASCII codes, so they can be appended
  // directly.
  if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) return s + char(k);
  if (k >= VK_F1 && k <= VK_F1 + 23) return s + "F" + IntToStr(k - VK_F1 + 1);
  switch (k) {
    case VK_DELETE:
      return s + "Del";
    case VK_INSERT:
      return s + "Ins";
    case VK_RETURN:
      return s + "Enter";
    case VK_ESCAPE:
      return s + "Esc";
    case VK_SPACE:
      return s + "Space";
    case VK_BACK:
      return s + "BkSp";
    case VK_TAB:
      return s + "Tab";
    case VK_HOME:
      return s + "Home";
    case VK_END:
      return s + "End";
    case VK_PRIOR:
      return s + "PgUp";
    case VK_NEXT:
      return s + "PgDn";
    case VK_LEFT:
      return s + "Left";
    case VK_RIGHT:
      return s + "Right";
    case VK_UP:
      return s + "Up";
    case VK_DOWN:
      return s + "Down";
    default:
      return s + "#" + IntToStr(k);
  }
}

TMenuItem::~TMenuItem() {
  Destroying_();
  SetAction(nullptr);
  while (!items_.empty()) {
    TMenuItem* c = items_.back();
    items_.pop_back();
    // Cleared before the delete, otherwise the child's destructor would call Remove here for an
    // item already taken off the list.
    c->parent_ = nullptr;
    delete c;
  }
  // Covers an item deleted directly while still in a menu; after Delete or Remove, parent_ is
  // already null.
  if (parent_) parent_->Remove(this);
}

TMenuItem* TMenuItem::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EMenuError("Menu index out of range");
  return items_[static_cast<size_t>(Index)];
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

void TMenuItem::Insert(int Index, TMenuItem* Item) {
  if (!Item) return;
  // An item may have one parent only, since that parent deletes it. Move an item by calling Remove
  // first.
  if (Item->parent_) throw EMenuError("Menu inserted twice");
  if (Index < 0 || Index > Count()) throw EMenuError("Menu index out of range");
  items_.insert(items_.begin() + Index, Item);
  Item->parent_ = this;
}

// Detaches without deleting, so the caller has to take care of the item afterwards.
void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(items_.begin(), items_.end(), Item);
  if (it == items_.end()) throw EMenuError("Sub-menu is not in menu");
  items_.erase(it);
  Item->parent_ = nullptr;
}

void TMenuItem::Delete(int Index) {
  TMenuItem* c = Items(Index);
  Remove(c);
  delete c;
}

void TMenuItem::Clear() {
  while (!items_.empty()) Delete(Count() - 1);
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// Searches the direct children only. Ampersands are dropped on both sides, so "&Open" is found as
// "Open".
TMenuItem* TMenuItem::Find(std::string_view ACaption) const {
  auto strip = [](std::string_view s) {
    String r;
    for (char c : s)
      if (c != '&') r += c;
    return r;
  };
  for (TMenuItem* i : items_)
    if (CompareText(strip(i->caption_), strip(ACaption)) == 0) return i;
  return nullptr;
}

void TMenuItem::SetChecked(bool V) {
  if (checked_ == V) return;
  checked_ = V;
  if (V && RadioItem && parent_)
    for (TMenuItem* s : parent_->items_)
      if (s != this && s->RadioItem && s->GroupIndex == GroupIndex) s->checked_ = false;
}

// Unlinking with null leaves the properties copied from the former action in place.
void TMenuItem::SetAction(TBasicAction* Value) {
  if (TBasicAction::Relink(action_, Value, this) && Value) ActionChange(Value);
}

void TMenuItem::ActionChange(TBasicAction* Sender) {
  if (auto a = dynamic_cast<TCustomAction*>(Sender)) {
    caption_ = a->Caption();
    checked_ = a->Checked();
    Enabled = a->Enabled();
    Visible = a->Visible();
    ShortCut = a->ShortCut();
    ImageIndex = a->ImageIndex();
    Hint = a->Hint();
    GroupIndex = a->GroupIndex();
    AutoCheck = a->AutoCheck;
  }
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Drops the pointer when the action goes away, so that Click does not call a deleted object.
  if (Operation == opRemove && AComponent == action_) action_ = nullptr;
}

void TMenuItem::Click() {
  if (!Enabled || Loading()) return;
  if (action_) {
    action_->Execute();  // the action flips its own AutoCheck
    return;
  }
  // A radio item can be switched on by a click but not off; other items toggle. This comes before
  // OnClick so that the handler sees the new state.
  if (AutoCheck) SetChecked(RadioItem ? true : !checked_);
  if (OnClick) OnClick(this);
}

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), items_(new TMenuItem(nullptr)) {}
TMenu::~TMenu() {
  Destroying_();
  delete items_;
}

void TMenu::SetImages(TCustomImageList* V) {
  if (images_) images_->RemoveFreeNotification(this);
  images_ = V;
  if (V) V->FreeNotification(this);
}

void TMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == images_) images_ = nullptr;
}

namespace {
TMenuItem* FindShort(TMenuItem* item, TShortCut key) {
  for (int i = 0; i < item->Count(); ++i) {
    TMenuItem* c = item->Items(i);
    // An item is tested before its own children, and the first match in menu order wins. Key 0
    // means no shortcut and matches nothing.
    if (c->ShortCut == key && key != 0) return c;
    if (TMenuItem* f = FindShort(c, key)) return f;
  }
  return nullptr;
}
}  // namespace

TMenuItem* TMenu::FindItemByShortCut(TShortCut Key) const { return FindShort(items_, Key); }

bool TMenu::IsShortCut(TShortCut Key) {
  TMenuItem* i = FindItemByShortCut(Key);
  // A disabled match counts as not handled, and the search does not go on to another item with the
  // same key.
  if (!i || !i->Enabled) return false;
  i->Click();
  return true;
}

namespace {
TPopupMenuHook& PopupHook() {
  // Built on first use, so the hook can be set even during static initialisation.
  static TPopupMenuHook hook;
  return hook;
}
}  // namespace

TPopupMenuHook SetPopupMenuHook(TPopupMenuHook Hook) {
  // Returns the former hook, which lets a caller put it back later.
  return std::exchange(PopupHook(), std::move(Hook));
}

void TPopupMenu::Popup(int X, int Y) {
  popupPoint_ = {X, Y};
  // Runs before the menu is shown, so the handler can still change the items; popupPoint_ is
  // already set for it.
  if (OnPopup) OnPopup(this);
  // A copy: the hook may replace itself while the menu is shown.
  if (TPopupMenuHook hook = PopupHook()) hook(*this, X, Y);
}

}  // namespace vcl
