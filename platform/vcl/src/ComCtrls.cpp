/*
 * Keeps the state behind tabbed pages, trees, status bars, progress bars and track bars, and
 * paints the simpler ones. A page control and its sheets point at each other, and both sides are
 * updated together when a sheet is added, removed or destroyed. Tree nodes own their children, and
 * a node deleted through TTreeNodes is first reported to the view, which drops its selection. User
 * actions on pages and nodes first ask a handler that may refuse, then change the state, then
 * report it.
 */
#include "vcl/ComCtrls.h"

#include <algorithm>

namespace vcl {

// ---------------------------------------------------------------- tab sheet

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  SetAlign(alClient);
  // A sheet starts hidden; SetActivePage shows it when its turn comes.
  SetVisible(false);
}

TTabSheet::~TTabSheet() {
  Destroying_();
  // The page control must forget the sheet here, or pages_ and active_ would keep a dangling
  // pointer.
  if (pageControl_) pageControl_->RemovePage(this);
}

// Leaves the old control before joining the new one. InsertPage sets pageControl_, so passing null
// leaves the sheet without a control.
void TTabSheet::SetPageControl(TPageControl* P) {
  if (pageControl_ == P) return;
  if (pageControl_) pageControl_->RemovePage(this);
  SetParent(P);
  if (P) P->InsertPage(this);
}

int TTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  auto& v = pageControl_->pages_;
  return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

void TTabSheet::SetPageIndex(int V) {
  if (!pageControl_) return;
  auto& v = pageControl_->pages_;
  v.erase(std::find(v.begin(), v.end(), this));
  // The sheet is already out of the list, so the upper bound is the last place: with three pages,
  // an index of 9 becomes 2.
  V = std::clamp(V, 0, static_cast<int>(v.size()));
  v.insert(v.begin() + V, this);
}

// Counts only pages with a visible tab. With A, hidden B and C, page C has PageIndex 2 but
// TabIndex 1, and B has -1.
int TTabSheet::TabIndex() const {
  if (!pageControl_ || !tabVisible_) return -1;
  int n = 0;
  for (TTabSheet* p : pageControl_->pages_) {
    if (p == this) return n;
    if (p->tabVisible_) ++n;
  }
  return -1;
}

void TTabSheet::SetTabVisible(bool V) {
  if (tabVisible_ == V) return;
  // Set before the search below, so FindNextPage cannot choose this page again. If no other tab is
  // visible it returns null and no page is active.
  tabVisible_ = V;
  // A page whose tab goes away stops being the active one.
  if (!V && pageControl_ && pageControl_->active_ == this)
    pageControl_->SetActivePage(pageControl_->FindNextPage(this, true, true));
}

// ---------------------------------------------------------------- page control

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 289, 193);
  TabStop = true;
}

TPageControl::~TPageControl() {
  Destroying_();
  // Sheets may be destroyed later than the control. With the back pointer cleared, their
  // destructor does not call RemovePage on it.
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
  active_ = nullptr;
}

TTabSheet* TPageControl::Pages(int Index) const {
  if (Index < 0 || Index >= PageCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return pages_[static_cast<size_t>(Index)];
}

void TPageControl::InsertPage(TTabSheet* P) {
  pages_.push_back(P);
  P->pageControl_ = this;
  // The first page with a visible tab becomes active by itself.
  if (!active_ && P->TabVisible()) SetActivePage(P);
}

void TPageControl::RemovePage(TTabSheet* P) {
  // The successor is looked up while P is still in the list, because the search starts from its
  // index.
  TTabSheet* next = active_ == P ? FindNextPage(P, true, true) : active_;
  // The search wraps round to its starting page, so it returns P when no other tab is visible.
  if (next == P) next = nullptr;
  pages_.erase(std::remove(pages_.begin(), pages_.end(), P), pages_.end());
  P->pageControl_ = nullptr;
  if (active_ == P) {
    // Cleared first, so SetActivePage sees no old page and neither hides P nor fires its OnHide.
    active_ = nullptr;
    if (!Destroying()) SetActivePage(next);
  }
}

// Switches without asking OnChanging or firing OnChange; ChangeActivePage adds both. The new page
// is shown before the old one is hidden, and active_ already names the new page when OnShow and
// OnHide run. Null leaves no page active.
void TPageControl::SetActivePage(TTabSheet* Page) {
  if (Page && Page->pageControl_ != this)
    throw EInvalidOperation("Tab sheet belongs to another page control");
  if (active_ == Page) return;
  TTabSheet* old = active_;
  active_ = Page;
  if (Page) {
    Page->SetVisible(true);
    Page->Fire(Page->OnShow);
  }
  if (old) {
    old->SetVisible(false);
    old->Fire(old->OnHide);
  }
}

int TPageControl::ActivePageIndex() const { return active_ ? active_->PageIndex() : -1; }

// An index out of range leaves no page active and does not throw.
void TPageControl::SetActivePageIndex(int V) {
  SetActivePage(V >= 0 && V < PageCount() ? pages_[static_cast<size_t>(V)] : nullptr);
}

int TPageControl::TabIndex() const { return active_ ? active_->TabIndex() : -1; }

// Walks round the pages once, ending at the starting page itself, so a lone match is returned even
// when it is Current.
TTabSheet* TPageControl::FindNextPage(TTabSheet* Current, bool GoForward,
                                      bool CheckTabVisible) const {
  if (pages_.empty()) return nullptr;
  int n = PageCount();
  // Without a current page the start is chosen so that the first step lands on an end: with three
  // pages, forward goes from 2 to 0 and backward from 0 to 2.
  int start = Current ? Current->PageIndex() : (GoForward ? n - 1 : 0);
  if (start < 0) start = GoForward ? n - 1 : 0;
  int i = start;
  for (int k = 0; k < n; ++k) {
    i = GoForward ? (i + 1) % n : (i - 1 + n) % n;
    TTabSheet* p = pages_[static_cast<size_t>(i)];
    if (!CheckTabVisible || p->TabVisible()) return p;
  }
  return nullptr;
}

void TPageControl::SelectNextPage(bool GoForward) {
  TTabSheet* p = FindNextPage(active_, GoForward, true);
  if (p && p != active_) ChangeActivePage(p);
}

bool TPageControl::ChangeActivePage(TTabSheet* Page) {
  if (Page == active_) return true;
  bool allow = true;
  // Holds the target only while OnChanging runs, and is reset on the throwing path too.
  changingTo_ = Page;
  try {
    if (OnChanging && CanFire()) OnChanging(this, allow);
  } catch (...) {
    changingTo_ = nullptr;
    throw;
  }
  changingTo_ = nullptr;
  if (!allow) return false;
  SetActivePage(Page);
  Fire(OnChange);
  return true;
}

// Index counts visible tabs as the user sees them, not positions in pages_.
void TPageControl::UserSelect(int Index) {
  for (TTabSheet* p : pages_)
    if (p->TabIndex() == Index) {
      ChangeActivePage(p);
      return;
    }
  throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
}

void TPageControl::AdjustClientRect(TRect& R) const {
  TWinControl::AdjustClientRect(R);
  int tabs = TabHeight > 0 ? TabHeight : 20;
  bool any =
      std::any_of(pages_.begin(), pages_.end(), [](TTabSheet* p) { return p->TabVisible(); });
  // The band for the tabs is taken only while some tab is visible. With TabHeight 0 and tabs at
  // the top, Top moves by 22 for the band and by 4 for the border, 26 in all.
  int band = any ? tabs + 2 : 0;
  switch (TabPosition) {
    case tpTop:
      R.Top += band;
      break;
    case tpBottom:
      R.Bottom -= band;
      break;
    case tpLeft:
      R.Left += band;
      break;
    case tpRight:
      R.Right -= band;
      break;
  }
  R.Left += 4, R.Top += 4, R.Right -= 4, R.Bottom -= 4;
}

// ---------------------------------------------------------------- tree

TTreeNode::TTreeNode(TTreeNodes* Owner, TTreeNode* Parent) : owner_(Owner), parent_(Parent) {}

// Frees the whole subtree without unlinking or notifying. TTreeNodes::Delete empties the children
// first, so this loop has work only when the whole tree is torn down.
TTreeNode::~TTreeNode() {
  for (TTreeNode* c : children_) delete c;
}

int TTreeNode::Level() const {
  int l = 0;
  for (TTreeNode* p = parent_; p; p = p->parent_) ++l;
  return l;
}

TTreeNode* TTreeNode::Item(int Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return children_[static_cast<size_t>(Index)];
}

int TTreeNode::Index() const {
  auto& sib = owner_->SiblingsOf(parent_);
  return static_cast<int>(std::find(sib.begin(), sib.end(), this) - sib.begin());
}

// Position in a walk of the whole tree, collapsed branches included. It counts from the first node
// on every call.
int TTreeNode::AbsoluteIndex() const {
  int i = 0;
  for (TTreeNode* n = owner_->GetFirstNode(); n; n = n->GetNext(), ++i)
    if (n == this) return i;
  return -1;
}

TTreeNode* TTreeNode::getNextSibling() const {
  auto& sib = owner_->SiblingsOf(parent_);
  size_t i = static_cast<size_t>(Index());
  return i + 1 < sib.size() ? sib[i + 1] : nullptr;
}

TTreeNode* TTreeNode::getPrevSibling() const {
  auto& sib = owner_->SiblingsOf(parent_);
  int i = Index();
  return i > 0 ? sib[static_cast<size_t>(i - 1)] : nullptr;
}

// Walks parents before children: the first child, else the nearest next sibling of this node or of
// an ancestor. With A holding B and C, followed by D, the order is A, B, C, D.
TTreeNode* TTreeNode::GetNext() const {
  if (!children_.empty()) return children_.front();
  for (const TTreeNode* n = this; n; n = n->parent_)
    if (TTreeNode* s = n->getNextSibling()) return s;
  return nullptr;
}

TTreeView* TTreeNode::TreeView() const { return owner_->Owner(); }

void TTreeNode::SetExpanded(bool V) {
  if (V == expanded_) return;
  TTreeView* tv = TreeView();
  bool allow = true;
  if (tv) {
    auto& ev = V ? tv->OnExpanding : tv->OnCollapsing;
    // While the view is loading, the state still changes but no handler is asked or told.
    if (ev && !tv->Loading()) ev(tv, this, allow);
  }
  if (!allow) return;
  expanded_ = V;
  if (tv) {
    auto& ev = V ? tv->OnExpanded : tv->OnCollapsed;
    if (ev && !tv->Loading()) ev(tv, this);
  }
}

// The children are expanded even if a handler refused this node.
void TTreeNode::Expand(bool Recurse) {
  SetExpanded(true);
  if (Recurse)
    for (TTreeNode* c : children_) c->Expand(true);
}

void TTreeNode::Collapse(bool Recurse) {
  SetExpanded(false);
  if (Recurse)
    for (TTreeNode* c : children_) c->Collapse(true);
}

bool TTreeNode::Selected() const { return TreeView() && TreeView()->Selected() == this; }

void TTreeNode::SetSelected(bool V) {
  if (TTreeView* tv = TreeView()) {
    if (V)
      tv->SetSelected(this);
    else if (tv->Selected() == this)
      tv->SetSelected(nullptr);
  }
}

void TTreeNode::Delete() { owner_->Delete(this); }

void TTreeNode::DeleteChildren() {
  while (!children_.empty()) owner_->Delete(children_.back());
}

TTreeNodes::~TTreeNodes() {
  for (TTreeNode* n : roots_) delete n;
}

int TTreeNodes::Count() const {
  int c = 0;
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNext()) ++c;
  return c;
}

// Walks from the first node on every call, so a loop over all indexes takes quadratic time. A
// negative index matches nothing and throws.
TTreeNode* TTreeNodes::Item(int Index) const {
  int i = 0;
  for (TTreeNode* n = GetFirstNode(); n; n = n->GetNext(), ++i)
    if (i == Index) return n;
  throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
}

TTreeNode* TTreeNodes::InsertAt(TTreeNode* Parent, size_t Pos, const String& S, void* Ptr) {
  auto* n = new TTreeNode(this, Parent);
  n->text_ = S;
  n->Data = Ptr;
  auto& sib = SiblingsOf(Parent);
  // Pos is capped at the number of siblings, so SIZE_MAX means append.
  sib.insert(sib.begin() + static_cast<long>(std::min(Pos, sib.size())), n);
  return n;
}

TTreeNode* TTreeNodes::Add(TTreeNode* Sibling, const String& S) {
  return AddObject(Sibling, S, nullptr);
}
// Sibling only names the level: the node goes to the end of that level, not next to Sibling. Null
// means the top level.
TTreeNode* TTreeNodes::AddObject(TTreeNode* Sibling, const String& S, void* Ptr) {
  TTreeNode* parent = Sibling ? Sibling->parent_ : nullptr;
  return InsertAt(parent, SIZE_MAX, S, Ptr);
}
TTreeNode* TTreeNodes::AddFirst(TTreeNode* Sibling, const String& S) {
  return InsertAt(Sibling ? Sibling->parent_ : nullptr, 0, S, nullptr);
}
TTreeNode* TTreeNodes::AddChild(TTreeNode* Parent, const String& S) {
  return InsertAt(Parent, SIZE_MAX, S, nullptr);
}
TTreeNode* TTreeNodes::AddChildObject(TTreeNode* Parent, const String& S, void* Ptr) {
  return InsertAt(Parent, SIZE_MAX, S, Ptr);
}
TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* Parent, const String& S) {
  return InsertAt(Parent, 0, S, nullptr);
}
// Puts the node directly before Sibling, or at the end of the top level without one.
TTreeNode* TTreeNodes::Insert(TTreeNode* Sibling, const String& S) {
  if (!Sibling) return Add(nullptr, S);
  return InsertAt(Sibling->parent_, static_cast<size_t>(Sibling->Index()), S, nullptr);
}

void TTreeNodes::Unlink(TTreeNode* Node) {
  auto& sib = SiblingsOf(Node->parent_);
  sib.erase(std::remove(sib.begin(), sib.end(), Node), sib.end());
}

void TTreeNodes::Delete(TTreeNode* Node) {
  if (!Node) return;
  // Children go first, so handlers hear of descendants before their parent. The node itself is
  // reported while still linked and readable, and only then unlinked and freed.
  Node->DeleteChildren();
  if (owner_) owner_->NodeDeleting(Node);
  Unlink(Node);
  delete Node;
}

void TTreeNodes::Clear() {
  while (!roots_.empty()) Delete(roots_.back());
}

TTreeView::TTreeView(TComponent* AOwner) : TWinControl(AOwner), items_(new TTreeNodes(this)) {
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  TabStop = true;
}

TTreeView::~TTreeView() {
  Destroying_();
  selected_ = nullptr;
  items_.reset();
}

void TTreeView::NodeDeleting(TTreeNode* Node) {
  if (OnDeletion && CanFire()) OnDeletion(this, Node);
  if (selected_ == Node) {
    // The node is about to be freed, so the selection must not keep pointing at it. OnChanging is
    // not asked, as the deletion cannot be refused.
    selected_ = nullptr;
    if (!Destroying() && OnChange && CanFire()) OnChange(this, nullptr);
  }
}

void TTreeView::SetSelected(TTreeNode* Node) {
  if (Node == selected_) return;
  bool allow = true;
  if (OnChanging && CanFire()) OnChanging(this, Node, allow);
  if (!allow) return;
  // Set before the parents open. If a handler refuses to open one, the node stays selected inside
  // a closed branch.
  selected_ = Node;
  // A selected node is made visible: its parents open.
  if (Node)
    for (TTreeNode* p = Node->Parent(); p; p = p->Parent()) p->SetExpanded(true);
  if (OnChange && CanFire()) OnChange(this, Node);
}

// Index counts all nodes, including those in collapsed branches, unlike the rows in GetNodeAt.
void TTreeView::UserSelect(int Index) { SetSelected(items_->Item(Index)); }

namespace {
// The next visible node after n: its first child when expanded, else the next sibling upward.
TTreeNode* NextVisible(const TTreeNode* n) {
  // Children of a collapsed node are passed over, which is the one difference from GetNext.
  if (n->Expanded() && n->HasChildren()) return n->getFirstChild();
  for (const TTreeNode* p = n; p; p = p->Parent())
    if (TTreeNode* s = p->getNextSibling()) return s;
  return nullptr;
}
}  // namespace

TTreeNode* TTreeView::GetNodeAt(int X, int Y) const {
  (void)X;
  if (Y < 0 || RowHeight <= 0) return nullptr;
  // Rows have equal height: with RowHeight 16, a Y of 35 gives row 2, the third visible node.
  int row = Y / RowHeight;
  for (TTreeNode* n = items_->GetFirstNode(); n; n = NextVisible(n))
    if (row-- == 0) return n;
  return nullptr;
}

THitTests TTreeView::GetHitTestInfoAt(int X, int Y) const {
  if (Y < 0) return {htAbove};
  TTreeNode* n = GetNodeAt(X, Y);
  if (!n) return {htBelow};
  if (X < 0) return {htToLeft};
  // The parts are tested from left to right, with x as the right edge of the part tested next. At
  // level 1 with Indent 19, 0 to 18 is indent and 19 to 37 the button column. Without icons the
  // label starts at 38; icons that are not set take no width.
  int x = n->Level() * Indent;
  if (X < x) return {htOnIndent};
  x += Indent;
  if (X < x) return n->HasChildren() ? THitTests{htOnButton} : THitTests{htOnIndent};
  if (n->StateIndex >= 0) {
    x += ImageWidth;
    if (X < x) return {htOnStateIcon};
  }
  if (n->ImageIndex >= 0) {
    x += ImageWidth;
    if (X < x) return {htOnItem, htOnIcon};
  }
  x += const_cast<TTreeView*>(this)->Canvas().TextWidth(n->Text()) + 4;
  if (X < x) return {htOnItem, htOnLabel};
  return {htOnRight};
}

// Lets the handler draw on a temporary bitmap of one row, which is then thrown away. What the
// caller gets is the handler's defaultDraw and, through ItemFont, the font it left on the canvas.
bool TTreeView::CustomDrawItem(TTreeNode* Node, TCustomDrawState State, TFont* ItemFont) {
  TBitmap item;
  item.SetSize(std::max(1, Width()), std::max(1, RowHeight));
  item.Canvas().Font().Assign(&Font());
  bool defaultDraw = true;
  if (OnCustomDrawItem && Node)
    DrawOn(item.Canvas(), [&] { OnCustomDrawItem(this, Node, State, defaultDraw); });
  if (ItemFont) ItemFont->Assign(&item.Canvas().Font());
  return defaultDraw;
}

// ---------------------------------------------------------------- status bar

TStatusPanel& TStatusPanels::Add() {
  // Each panel is allocated on its own, so the returned reference stays valid when the vector
  // grows, until that panel is deleted.
  panels_.push_back(std::make_unique<TStatusPanel>());
  return *panels_.back();
}

TStatusPanel& TStatusPanels::Items(int Index) {
  if (Index < 0 || Index >= Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return *panels_[static_cast<size_t>(Index)];
}

void TStatusPanels::Delete(int Index) {
  // Called only for its range check, which throws before the erase.
  Items(Index);
  panels_.erase(panels_.begin() + Index);
}

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 200, 19);
  SetAlign(alBottom);
}

void TStatusBar::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  Canvas.Font().Assign(&Font());
  Canvas.Brush().Style = bsClear;
  if (SimplePanel) {
    Canvas.TextOut(2, 2, SimpleText);
  } else {
    int x = 0;
    for (int i = 0; i < panels_.Count(); ++i) {
      TStatusPanel& p = panels_[i];
      // Panels follow one another from the left, with text inset by 2 on both sides: after a panel
      // of width 50, one of width 80 has text from 52 to 128.
      TRect r = Rect(x + 2, 0, x + p.Width - 2, height_);
      Canvas.DrawText(p.Text, r,
                      DT_SINGLELINE | DT_VCENTER |
                          (p.Alignment == taCenter         ? DT_CENTER
                           : p.Alignment == taRightJustify ? DT_RIGHT
                                                           : 0));
      x += p.Width;
    }
  }
  Canvas.Brush().Style = bsSolid;
}

// ---------------------------------------------------------------- progress and track bars

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 150, 17); }

// The limit set last wins and pushes the other along, so min_ never exceeds max_, as std::clamp
// requires. The position is then fitted into the new range.
void TProgressBar::SetMin(int V) {
  min_ = V;
  if (max_ < min_) max_ = min_;
  SetPosition(position_);
}
void TProgressBar::SetMax(int V) {
  max_ = V;
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
}
void TProgressBar::SetPosition(int V) { position_ = std::clamp(V, min_, max_); }

void TProgressBar::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  if (max_ <= min_) return;
  // Multiplying in 64 bits keeps a wide bar with a large range from overflowing. Width 150 at 33
  // of 0 to 100 gives 49, rounded down.
  int w = static_cast<int>(int64_t(width_) * (position_ - min_) / (max_ - min_));
  Canvas.Brush().Color = clHighlight;
  Canvas.FillRect(Rect(0, 0, w, height_));
}

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 150, 45);
  TabStop = true;
}

void TTrackBar::SetMin(int V) {
  min_ = V;
  if (max_ < min_) max_ = min_;
  SetPosition(position_);
}
void TTrackBar::SetMax(int V) {
  max_ = V;
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
}
// OnChange fires only when the fitted value differs from the old one. Changing a limit can fire it
// too: at position 8, lowering the maximum from 10 to 5 moves it to 5.
void TTrackBar::SetPosition(int V) {
  V = std::clamp(V, min_, max_);
  if (V == position_) return;
  position_ = V;
  Fire(OnChange);
}

}  // namespace vcl
