/*
 * Holds a tree of items and the control that shows it with columns, check boxes and multiple
 * selection. TElTreeItems owns the root nodes and each node its children; removal goes through
 * TElTreeItems::Delete, which tells the tree first so that it can drop its focus and anchor
 * pointers. ShownRows flattens the visible part into rows, and painting, hit-testing and range
 * selection all number their rows by it. GetNext walks every node, shown or not, and serves
 * counting and selection.
 */
#include "packs/ElTree.h"

#include <algorithm>

#include "vcl/SysUtils.h"

namespace packs {

using namespace vcl;

// ---------------------------------------------------------------- nodes

TElTreeItem::TElTreeItem(TElTreeItems* Owner, TElTreeItem* Parent)
    : owner_(Owner), parent_(Parent) {}

// Frees the whole subtree without announcing it or unlinking this node from its siblings;
// TElTreeItems::Delete does both beforehand.
TElTreeItem::~TElTreeItem() {
  for (TElTreeItem* c : children_) {
    c->parent_ = nullptr;
    delete c;
  }
}

void TElTreeItem::SetSelected(bool Value) { selected_ = Value; }

int TElTreeItem::Level() const {
  int l = 0;
  for (const TElTreeItem* p = parent_; p; p = p->parent_) ++l;
  return l;
}

int TElTreeItem::Index() const {
  const auto& s = parent_ ? parent_->children_ : owner_->roots_;
  return static_cast<int>(std::find(s.begin(), s.end(), this) - s.begin());
}

// Goes to the first child, else to the next sibling of the nearest node on the way up that has
// one. With roots A and B and children A1 and A2 under A, the order is A, A1, A2, B. Hidden and
// collapsed nodes are included.
TElTreeItem* TElTreeItem::GetNext() const {
  if (!children_.empty()) return children_.front();
  for (const TElTreeItem* n = this; n; n = n->parent_) {
    const auto& s = n->parent_ ? n->parent_->children_ : n->owner_->roots_;
    const size_t i = static_cast<size_t>(std::find(s.begin(), s.end(), n) - s.begin());
    if (i + 1 < s.size()) return s[i + 1];
  }
  return nullptr;
}

// Column 0 is the item's own text, so column 1 is ColumnText[0]. A column without an entry gives
// an empty string.
std::string TElTreeItem::ColumnValue(int Column) const {
  if (Column <= 0) return Text;
  const size_t i = static_cast<size_t>(Column - 1);
  return i < ColumnText.size() ? ColumnText[i] : std::string();
}

// Looks at Hidden alone, here and in the ancestors. An item under a collapsed parent still counts
// as shown, although ShownRows leaves it out.
bool TElTreeItem::IsShown() const {
  for (const TElTreeItem* n = this; n; n = n->parent_)
    if (n->Hidden) return false;
  return true;
}

// The item frees itself here and must not be used afterwards.
void TElTreeItem::Delete() { owner_->Delete(this); }

// ---------------------------------------------------------------- node list

TElTreeItems::~TElTreeItems() { Clear(); }

int TElTreeItems::Count() const {
  int n = 0;
  for (TElTreeItem* i = GetFirstNode(); i; i = i->GetNext()) ++n;
  return n;
}

TElTreeItem* TElTreeItems::InsertAt(TElTreeItem* Parent, size_t Pos, const std::string& Text) {
  auto* item = new TElTreeItem(this, Parent);
  item->Text = Text;
  auto& s = SiblingsOf(Parent);
  // A position past the end appends, so callers need not check it.
  s.insert(s.begin() + static_cast<std::ptrdiff_t>(std::min(Pos, s.size())), item);
  return item;
}

TElTreeItem* TElTreeItems::AddChild(TElTreeItem* Parent, const std::string& Text) {
  return InsertAt(Parent, SiblingsOf(Parent).size(), Text);
}

TElTreeItem* TElTreeItems::AddChildFirst(TElTreeItem* Parent, const std::string& Text) {
  return InsertAt(Parent, 0, Text);
}

// Takes the item out of its sibling list without freeing it.
void TElTreeItems::Unlink(TElTreeItem* Item) {
  auto& s = SiblingsOf(Item->parent_);
  s.erase(std::remove(s.begin(), s.end(), Item), s.end());
}

void TElTreeItems::Delete(TElTreeItem* Item) {
  if (!Item) return;
  // Children first, so that every freed node is announced while its parent still stands.
  while (!Item->children_.empty()) Delete(Item->children_.back());
  // Announced while still linked, so a handler can read the item's parent and index.
  tree_->ItemDeleting(Item);
  Unlink(Item);
  delete Item;
}

void TElTreeItems::Clear() {
  while (!roots_.empty()) Delete(roots_.back());
}

// ---------------------------------------------------------------- tree

TElTree::TElTree(TComponent* AOwner) : TWinControl(AOwner), items_(new TElTreeItems(this)) {
  SetBounds(0, 0, 200, 150);
  SetColor(clWindow);
  TabStop = true;
}

// The order matters: the focus, the anchor and the deletion event are cleared first, so the nodes
// go without raising events. The items are freed here because their removal calls back into this
// tree.
TElTree::~TElTree() {
  Destroying_();
  focused_ = anchor_ = nullptr;
  OnItemDeletion = nullptr;
  items_.reset();
}

void TElTree::ItemDeleting(TElTreeItem* Item) {
  if (OnItemDeletion && CanFire()) OnItemDeletion(this, Item);
  // Cleared after the handler has run, so that neither pointer outlives the item even if the
  // handler set it.
  if (anchor_ == Item) anchor_ = nullptr;
  if (focused_ == Item) {
    focused_ = nullptr;
    if (!Destroying() && OnItemFocused && CanFire()) OnItemFocused(this, nullptr);
  }
}

// Focusing the same item again raises no event. The field is set before the event, so a handler
// already sees the new focus.
void TElTree::SetItemFocused(TElTreeItem* Item) {
  if (focused_ == Item) return;
  focused_ = Item;
  if (OnItemFocused && CanFire()) OnItemFocused(this, Item);
}

int TElTree::SelectedCount() const { return static_cast<int>(SelectedItems().size()); }

// Returns the items in tree order, among them selected ones that are hidden or lie under a
// collapsed parent.
std::vector<TElTreeItem*> TElTree::SelectedItems() const {
  std::vector<TElTreeItem*> out;
  for (TElTreeItem* i = items_->GetFirstNode(); i; i = i->GetNext())
    if (i->Selected()) out.push_back(i);
  return out;
}

void TElTree::SelectAll() {
  for (TElTreeItem* i = items_->GetFirstNode(); i; i = i->GetNext()) i->selected_ = true;
}

void TElTree::DeselectAll() {
  for (TElTreeItem* i = items_->GetFirstNode(); i; i = i->GetNext()) i->selected_ = false;
}

void TElTree::Sort(int Column, bool Ascending) {
  // Every sibling list in place, top to bottom.
  std::vector<std::vector<TElTreeItem*>*> lists{&items_->roots_};
  while (!lists.empty()) {
    // The open lists form a stack, so deep trees need no recursion. Sorting only reorders
    // pointers, so the addresses of the child lists stay valid.
    auto* l = lists.back();
    lists.pop_back();
    std::stable_sort(l->begin(), l->end(), [&](TElTreeItem* a, TElTreeItem* b) {
      const int c = CompareText(a->ColumnValue(Column), b->ColumnValue(Column));
      // Equal items yield false in both directions, as a sort requires, and so keep their previous
      // order. The comparison is by text without case, which puts "10" before "9".
      return Ascending ? c < 0 : c > 0;
    });
    for (TElTreeItem* i : *l) lists.push_back(&i->children_);
  }
}

std::vector<TElTreeItem*> TElTree::ShownRows() const {
  std::vector<TElTreeItem*> rows;
  const auto walk = [&](const auto& self, const std::vector<TElTreeItem*>& list) -> void {
    for (TElTreeItem* i : list) {
      // A hidden item takes its whole subtree with it; a collapsed one keeps its row and loses
      // only its children's.
      if (i->Hidden) continue;
      rows.push_back(i);
      if (i->Expanded) self(self, i->children_);
    }
  };
  walk(walk, items_->roots_);
  return rows;
}

int TElTree::RowOf(const TElTreeItem* Item) const {
  const auto rows = ShownRows();
  const auto it = std::find(rows.begin(), rows.end(), Item);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

TElTreeItem* TElTree::GetItemAt(int, int Y) const {
  const int top = ShowColumns ? HeaderHeight : 0;
  // Without this test a Y above the rows would turn into a huge index or into row 0.
  if (Y < top) return nullptr;
  const auto rows = ShownRows();
  // With a header of 20 and rows of 16, a Y of 45 gives 25 / 16 = 1, the second row.
  const size_t r = static_cast<size_t>((Y - top) / RowHeight);
  return r < rows.size() ? rows[r] : nullptr;
}

// Gives a point that MouseDown takes as a click on the label, just right of the check box area and
// halfway down the row. An item without a row gives {-1, -1}.
TPoint TElTree::LabelPoint(const TElTreeItem* Item) const {
  const int r = RowOf(Item);
  if (r < 0) return {-1, -1};
  const int x = Item->Level() * Indent + (ShowCheckboxes && Item->ShowCheckBox ? CheckBoxSize : 0);
  return {x + 4, (ShowColumns ? HeaderHeight : 0) + r * RowHeight + RowHeight / 2};
}

TPoint TElTree::CheckBoxPoint(const TElTreeItem* Item) const {
  const int r = RowOf(Item);
  if (r < 0 || !ShowCheckboxes || !Item->ShowCheckBox) return {-1, -1};
  return {Item->Level() * Indent + CheckBoxSize / 2,
          (ShowColumns ? HeaderHeight : 0) + r * RowHeight + RowHeight / 2};
}

TPoint TElTree::SectionPoint(int Section) const {
  int x = 0;
  for (int s = 0; s < Section && s < static_cast<int>(HeaderSections.size()); ++s)
    x += HeaderSections[static_cast<size_t>(s)].Width;
  return {x + 2, HeaderHeight / 2};
}

// Header clicks report their section and touch no item. On a row, the check box comes first and
// leaves the selection alone, then Ctrl, then Shift, then the plain click.
void TElTree::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (ShowColumns && Y >= 0 && Y < HeaderHeight) {
    int x = 0;
    for (size_t s = 0; s < HeaderSections.size(); ++s) {
      x += HeaderSections[s].Width;
      // x is now the right edge of section s, so the first edge beyond X names the section. A
      // click right of the last one raises no column event.
      if (X < x) {
        if (Button == mbLeft && OnHeaderColumnClick && CanFire())
          OnHeaderColumnClick(this, static_cast<int>(s));
        break;
      }
    }
    TWinControl::MouseDown(Button, Shift, X, Y);
    return;
  }
  TElTreeItem* item = GetItemAt(X, Y);
  if (item && Button == mbLeft) {
    const int left = item->Level() * Indent;
    if (ShowCheckboxes && item->ShowCheckBox && X >= left && X < left + CheckBoxSize) {
      // Every state but checked becomes checked, the in-between one included.
      item->CheckBoxState = item->CheckBoxState == cbChecked ? cbUnchecked : cbChecked;
      if (OnItemChecked && CanFire()) OnItemChecked(this, item);
    } else if (MultiSelect && Shift.Contains(ssCtrl)) {
      item->selected_ = !item->selected_;
      anchor_ = item;
    } else if (MultiSelect && Shift.Contains(ssShift) && anchor_) {
      // Selects the rows between the anchor and the clicked item and leaves the anchor in place,
      // so the next Shift click starts from the same item.
      const auto rows = ShownRows();
      auto a = std::find(rows.begin(), rows.end(), anchor_);
      auto b = std::find(rows.begin(), rows.end(), item);
      // An anchor that no longer has a row, for example after its parent collapsed, shrinks the
      // range to the clicked item.
      if (a == rows.end()) a = b;
      if (a > b) std::swap(a, b);
      DeselectAll();
      for (auto i = a; i <= b; ++i) (*i)->selected_ = true;
    } else {
      DeselectAll();
      item->selected_ = true;
      anchor_ = item;
    }
    // Comes after the selection has changed, so a focus handler sees the new state.
    SetItemFocused(item);
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TElTree::KeyDownDefault(Word& Key, TShiftState Shift) {
  // Key is a key code and not a typed character, so 'A' matches whatever the case.
  if (Key == 'A' && Shift.Contains(ssCtrl) && MultiSelect) {
    SelectAll();
    Key = 0;
  }
}

void TElTree::Paint(TCanvas& Canvas) {
  Canvas.Brush().Color = Color();
  Canvas.FillRect(TRect{0, 0, Width(), Height()});
  int x = 0;
  if (ShowColumns) {
    for (const auto& s : HeaderSections) {
      Canvas.Rectangle(x, 0, x + s.Width, HeaderHeight);
      Canvas.TextOut(x + 3, 3, s.Text);
      x += s.Width;
    }
  }
  // Rows start and advance as in GetItemAt; a change to one needs the same change in the other, or
  // clicks hit the wrong item.
  int y = ShowColumns ? HeaderHeight : 0;
  for (TElTreeItem* i : ShownRows()) {
    int left = i->Level() * Indent;
    if (ShowCheckboxes && i->ShowCheckBox) {
      Canvas.Rectangle(left + 1, y + 2, left + CheckBoxSize - 1, y + CheckBoxSize);
      if (i->CheckBoxState != cbUnchecked)
        Canvas.TextOut(left + 3, y + 1, i->CheckBoxState == cbChecked ? "x" : "-");
      left += CheckBoxSize;
    }
    Canvas.TextOut(left + 2, y + 2, i->Text);
    // Section 0 belongs to the tree itself, so the further columns start at its right edge. With
    // widths of 100 and 60, column 1 is drawn at 103 and column 2 at 163.
    int cx = HeaderSections.empty() ? 0 : HeaderSections[0].Width;
    for (size_t c = 1; c < HeaderSections.size(); ++c) {
      Canvas.TextOut(cx + 3, y + 2, i->ColumnValue(static_cast<int>(c)));
      cx += HeaderSections[c].Width;
    }
    y += RowHeight;
  }
}

}  // namespace packs
