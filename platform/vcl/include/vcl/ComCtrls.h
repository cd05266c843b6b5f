// Common controls: page control and tab sheets, tree view, status bar, progress bar, track bar.
//
// ActivePage written by code fires nothing; the user's tab change asks OnChanging (which may
// veto) and then fires OnChange.
#pragma once

#include <memory>
#include <vector>

#include "vcl/StdCtrls.h"

namespace vcl {

class TPageControl;

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  TPageControl* PageControl() const { return pageControl_; }
  void SetPageControl(TPageControl* P);
  int PageIndex() const;
  void SetPageIndex(int V);
  // Index among the visible tabs; -1 when its tab is hidden.
  int TabIndex() const;
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool V);
  int ImageIndex = -1;
  bool Highlighted = false;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;

 private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
};

enum TTabPosition { tpTop, tpBottom, tpLeft, tpRight };
enum TTabStyle { tsTabs, tsButtons, tsFlatButtons };
using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;
  int PageCount() const { return static_cast<int>(pages_.size()); }
  TTabSheet* Pages(int Index) const;
  TTabSheet* ActivePage() const { return active_; }
  // Fires nothing; a sheet of another page control raises EInvalidOperation.
  void SetActivePage(TTabSheet* Page);
  int ActivePageIndex() const;
  void SetActivePageIndex(int V);
  // The visible tab of the active page; -1 when none.
  int TabIndex() const;
  int TabHeight = 0;
  int TabWidth = 0;
  TTabPosition TabPosition = tpTop;
  TTabStyle Style = tsTabs;
  bool MultiLine = false;
  TCustomImageList* Images = nullptr;
  // The next (or previous) page with a visible tab after Current; null when none.
  TTabSheet* FindNextPage(TTabSheet* Current, bool GoForward, bool CheckTabVisible) const;
  void SelectNextPage(bool GoForward);

  // The user clicks visible tab Index: OnChanging may veto, then the page changes and OnChange
  // fires.
  void UserSelect(int Index) override;
  void AdjustClientRect(TRect& R) const override;

  TTabChangingEvent OnChanging;
  TNotifyEvent OnChange;
  // The page a user's change goes to, while OnChanging runs; null otherwise.
  TTabSheet* ChangingTo() const { return changingTo_; }

 protected:
  // The user's change to Page: false when vetoed.
  bool ChangeActivePage(TTabSheet* Page);

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* P);
  void RemovePage(TTabSheet* P);
  std::vector<TTabSheet*> pages_;
  TTabSheet* active_ = nullptr;
  TTabSheet* changingTo_ = nullptr;
};

// ---------------------------------------------------------------- tree view

class TTreeNodes;
class TTreeView;

class TTreeNode : public TPersistent {
 public:
  TTreeNode(TTreeNodes* Owner, TTreeNode* Parent);
  ~TTreeNode() override;
  const String& Text() const { return text_; }
  void SetText(const String& V) { text_ = V; }
  void* Data = nullptr;
  int ImageIndex = -1;
  int SelectedIndex = -1;
  int StateIndex = -1;
  // 0 for a top-level node.
  int Level() const;
  TTreeNode* Parent() const { return parent_; }
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode* Item(int Index) const;
  bool HasChildren() const { return !children_.empty(); }
  int Index() const;
  // Position in the whole tree (depth first, from 0).
  int AbsoluteIndex() const;
  TTreeNode* getFirstChild() const { return children_.empty() ? nullptr : children_.front(); }
  TTreeNode* GetLastChild() const { return children_.empty() ? nullptr : children_.back(); }
  TTreeNode* getNextSibling() const;
  TTreeNode* getPrevSibling() const;
  // The next node depth first; null at the end.
  TTreeNode* GetNext() const;
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool V);
  void Expand(bool Recurse);
  void Collapse(bool Recurse);
  bool Selected() const;
  void SetSelected(bool V);
  // Frees the node and its children.
  void Delete();
  void DeleteChildren();
  TTreeView* TreeView() const;
  TTreeNodes* Owner() const { return owner_; }

 private:
  friend class TTreeNodes;
  TTreeNodes* owner_;
  TTreeNode* parent_;
  String text_;
  bool expanded_ = false;
  std::vector<TTreeNode*> children_;
};

class TTreeNodes : public TPersistent {
 public:
  explicit TTreeNodes(TTreeView* Owner) : owner_(Owner) {}
  ~TTreeNodes() override;
  // Count of all nodes.
  int Count() const;
  // Node at an absolute index.
  TTreeNode* Item(int Index) const;
  TTreeNode* GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front(); }
  // A node after the last sibling of Sibling (a root when Sibling is null).
  TTreeNode* Add(TTreeNode* Sibling, const String& S);
  TTreeNode* AddObject(TTreeNode* Sibling, const String& S, void* Ptr);
  TTreeNode* AddFirst(TTreeNode* Sibling, const String& S);
  TTreeNode* AddChild(TTreeNode* Parent, const String& S);
  TTreeNode* AddChildObject(TTreeNode* Parent, const String& S, void* Ptr);
  TTreeNode* AddChildFirst(TTreeNode* Parent, const String& S);
  TTreeNode* Insert(TTreeNode* Sibling, const String& S);
  void Delete(TTreeNode* Node);
  void Clear();
  void BeginUpdate() {}
  void EndUpdate() {}
  TTreeView* Owner() const { return owner_; }
  const std::vector<TTreeNode*>& Roots() const { return roots_; }

 private:
  friend class TTreeNode;
  std::vector<TTreeNode*>& SiblingsOf(TTreeNode* Parent) {
    return Parent ? Parent->children_ : roots_;
  }
  TTreeNode* InsertAt(TTreeNode* Parent, size_t Pos, const String& S, void* Ptr);
  void Unlink(TTreeNode* Node);
  TTreeView* owner_;
  std::vector<TTreeNode*> roots_;
};

using TTVChangedEvent = std::function<void(TObject* Sender, TTreeNode* Node)>;
using TTVChangingEvent = std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowChange)>;
using TTVExpandingEvent =
    std::function<void(TObject* Sender, TTreeNode* Node, bool& AllowExpansion)>;

// Owner drawing of tree items: the handler may change Canvas() of the tree (its font) for the
// item; DefaultDraw false means the handler drew it.
enum TCustomDrawStateItem {
  cdsSelected,
  cdsGrayed,
  cdsDisabled,
  cdsChecked,
  cdsFocused,
  cdsDefault,
  cdsHot
};
using TCustomDrawState = TSet<TCustomDrawStateItem>;
using TTVCustomDrawItemEvent = std::function<void(TTreeView* Sender, TTreeNode* Node,
                                                  TCustomDrawState State, bool& DefaultDraw)>;

// Where a point of the tree's client area lies.
enum THitTest {
  htAbove,
  htBelow,
  htNowhere,
  htOnItem,
  htOnButton,
  htOnIcon,
  htOnIndent,
  htOnLabel,
  htOnRight,
  htOnStateIcon,
  htToLeft,
  htToRight
};
using THitTests = TSet<THitTest>;

class TTreeView : public TWinControl {
 public:
  explicit TTreeView(TComponent* AOwner);
  ~TTreeView() override;
  TTreeNodes& Items() { return *items_; }
  TTreeNode* Selected() const { return selected_; }
  // OnChanging may veto; then the selection moves and OnChange fires (also when set by code).
  void SetSelected(TTreeNode* Node);
  bool ReadOnly = false;
  bool HideSelection = true;
  bool ShowLines = true;
  bool ShowRoot = true;
  bool ShowButtons = true;
  bool RowSelect = false;
  bool AutoExpand = false;
  TCustomImageList* Images = nullptr;
  // The user clicks the node at absolute index Index.
  void UserSelect(int Index) override;
  TTVChangedEvent OnChange;
  TTVChangingEvent OnChanging;
  TTVExpandingEvent OnExpanding;
  TTVChangedEvent OnExpanded;
  TTVExpandingEvent OnCollapsing;
  TTVChangedEvent OnCollapsed;
  TTVChangedEvent OnDeletion;

  // Headless row layout (the widgetset may draw otherwise): the visible nodes (roots, and the
  // children of expanded nodes) one per row of RowHeight from the top; a row starts at
  // Level * Indent, then the button area (Indent wide), the state image (ImageWidth, when the node
  // has a StateIndex of 0 or more), the image (when ImageIndex >= 0), then the label.
  int RowHeight = 16;
  int Indent = 19;
  int ImageWidth = 16;
  // The node on the row at Y; null above or below the rows.
  TTreeNode* GetNodeAt(int X, int Y) const;
  THitTests GetHitTestInfoAt(int X, int Y) const;
  // Runs OnCustomDrawItem for Node with Canvas() being an item canvas whose font starts as the
  // control's font; returns DefaultDraw and, when ItemFont is given, the font the handler left.
  bool CustomDrawItem(TTreeNode* Node, TCustomDrawState State, TFont* ItemFont = nullptr);
  TTVCustomDrawItemEvent OnCustomDrawItem;

 private:
  friend class TTreeNode;
  friend class TTreeNodes;
  void NodeDeleting(TTreeNode* Node);
  std::unique_ptr<TTreeNodes> items_;
  TTreeNode* selected_ = nullptr;
};

// ---------------------------------------------------------------- status bar, bars

enum TStatusPanelStyle { psText, psOwnerDraw };
enum TStatusPanelBevel { pbNone, pbLowered, pbRaised };
struct TStatusPanel {
  String Text;
  int Width = 50;
  TAlignment Alignment = taLeftJustify;
  TStatusPanelStyle Style = psText;
  TStatusPanelBevel Bevel = pbLowered;
};

class TStatusPanels {
 public:
  TStatusPanel& Add();
  int Count() const { return static_cast<int>(panels_.size()); }
  TStatusPanel& Items(int Index);
  TStatusPanel& operator[](int Index) { return Items(Index); }
  void Delete(int Index);
  void Clear() { panels_.clear(); }

 private:
  std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* AOwner);
  TStatusPanels& Panels() { return panels_; }
  bool SimplePanel = false;
  String SimpleText;
  bool SizeGrip = true;
  void Paint(TCanvas& Canvas) override;

 private:
  TStatusPanels panels_;
};

enum TProgressBarOrientation { pbHorizontal, pbVertical };
class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* AOwner);
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int V);
  void SetMax(int V);
  int Position() const { return position_; }
  // Clamped to Min..Max.
  void SetPosition(int V);
  int Step = 10;
  void StepIt() { SetPosition(position_ + Step); }
  void StepBy(int Delta) { SetPosition(position_ + Delta); }
  bool Smooth = false;
  TProgressBarOrientation Orientation = pbHorizontal;
  void Paint(TCanvas& Canvas) override;

 private:
  int min_ = 0, max_ = 100, position_ = 0;
};

enum TTrackBarOrientation { trHorizontal, trVertical };
class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* AOwner);
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetMin(int V);
  void SetMax(int V);
  int Position() const { return position_; }
  // Clamped to Min..Max; fires OnChange when it changes.
  void SetPosition(int V);
  int Frequency = 1;
  int LineSize = 1;
  int PageSize = 2;
  TTrackBarOrientation Orientation = trHorizontal;
  TNotifyEvent OnChange;

 private:
  int min_ = 0, max_ = 10, position_ = 0;
};

}  // namespace vcl
