// ElPack's multi-column tree: nodes with a text per header column, tri-state check boxes, hidden
// nodes, a sort by any column, several selected nodes and a focused one.
//
// Headless layout (the widgetset may draw otherwise): a header row of HeaderHeight, then one row
// of RowHeight per shown node (not hidden, every ancestor expanded and shown), depth first. A row
// starts at Level * Indent; the check box (CheckBoxSize wide, when ShowCheckboxes and the node
// shows one) comes first, then the label. Header sections lie side by side from x 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/StdCtrls.h"

namespace packs {

// The check-box states of the vcl check box.
using vcl::cbChecked;
using vcl::cbGrayed;
using vcl::cbUnchecked;
using vcl::TCheckBoxState;
enum TElSSortMode { hsmNone, hsmAscend, hsmDescend };

class TElTree;
class TElTreeItems;

class TElTreeItem {
 public:
  TElTreeItem(TElTreeItems* Owner, TElTreeItem* Parent);
  ~TElTreeItem();
  TElTreeItem(const TElTreeItem&) = delete;
  TElTreeItem& operator=(const TElTreeItem&) = delete;

  std::string Text;
  // Texts of the columns after the first.
  std::vector<std::string> ColumnText;
  int Tag = 0;
  void* Data = nullptr;
  int ImageIndex = -1;
  bool ShowCheckBox = true;
  TCheckBoxState CheckBoxState = cbUnchecked;
  bool Checked() const { return CheckBoxState == cbChecked; }
  bool Hidden = false;
  bool Expanded = true;

  bool Selected() const { return selected_; }
  void SetSelected(bool Value);
  int Level() const;
  TElTreeItem* Parent() const { return parent_; }
  int Count() const { return static_cast<int>(children_.size()); }
  TElTreeItem* Item(int Index) const { return children_.at(static_cast<size_t>(Index)); }
  TElTreeItem* GetFirstChild() const { return children_.empty() ? nullptr : children_.front(); }
  int Index() const;
  // The next node depth first; null at the end.
  TElTreeItem* GetNext() const;
  // The text of column Column (0 the node's own text); empty past the last column text.
  std::string ColumnValue(int Column) const;
  // Shown: not hidden and no ancestor hidden.
  bool IsShown() const;
  // Frees the node and its children.
  void Delete();
  TElTreeItems* Owner() const { return owner_; }

 private:
  friend class TElTreeItems;
  friend class TElTree;
  TElTreeItems* owner_;
  TElTreeItem* parent_;
  bool selected_ = false;
  std::vector<TElTreeItem*> children_;
};

class TElTreeItems {
 public:
  explicit TElTreeItems(TElTree* Tree) : tree_(Tree) {}
  ~TElTreeItems();
  // Count of all nodes.
  int Count() const;
  TElTreeItem* GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front(); }
  const std::vector<TElTreeItem*>& Roots() const { return roots_; }
  int RootCount() const { return static_cast<int>(roots_.size()); }
  TElTreeItem* Root(int Index) const { return roots_.at(static_cast<size_t>(Index)); }
  // A new last child of Parent (a root when Parent is null).
  TElTreeItem* AddChild(TElTreeItem* Parent, const std::string& Text);
  // A new first child of Parent (a root when Parent is null).
  TElTreeItem* AddChildFirst(TElTreeItem* Parent, const std::string& Text);
  void Delete(TElTreeItem* Item);
  void Clear();
  TElTree* Tree() const { return tree_; }

 private:
  friend class TElTreeItem;
  friend class TElTree;
  std::vector<TElTreeItem*>& SiblingsOf(TElTreeItem* Parent) {
    return Parent ? Parent->children_ : roots_;
  }
  TElTreeItem* InsertAt(TElTreeItem* Parent, size_t Pos, const std::string& Text);
  void Unlink(TElTreeItem* Item);
  TElTree* tree_;
  std::vector<TElTreeItem*> roots_;
};

struct TElHeaderSection {
  std::string Text;
  int Width = 120;
  TElSSortMode SortMode = hsmNone;
};

using TElItemEvent = std::function<void(vcl::TObject* Sender, TElTreeItem* Item)>;
using TElSectionEvent = std::function<void(vcl::TObject* Sender, int Section)>;

class TElTree : public vcl::TWinControl {
 public:
  explicit TElTree(vcl::TComponent* AOwner);
  ~TElTree() override;

  TElTreeItems& Items() { return *items_; }
  const TElTreeItems& Items() const { return *items_; }
  std::vector<TElHeaderSection> HeaderSections;
  bool ShowColumns = true;
  bool ShowCheckboxes = false;
  bool MultiSelect = true;
  int HeaderHeight = 20;
  int RowHeight = 18;
  int Indent = 18;
  int CheckBoxSize = 14;
  vcl::TCustomImageList* Images = nullptr;

  TElTreeItem* ItemFocused() const { return focused_; }
  void SetItemFocused(TElTreeItem* Item);
  int SelectedCount() const;
  // The selected nodes, depth first.
  std::vector<TElTreeItem*> SelectedItems() const;
  void SelectAll();
  void DeselectAll();
  // Sorts the children of every node by the text of column Column (case-insensitive), keeping
  // the order of equal texts.
  void Sort(int Column, bool Ascending);

  // The shown rows, top to bottom, and where a node or a header section lies (the centre of its
  // label, of its check box, of the section), for input.
  std::vector<TElTreeItem*> ShownRows() const;
  TElTreeItem* GetItemAt(int X, int Y) const;
  vcl::TPoint LabelPoint(const TElTreeItem* Item) const;
  vcl::TPoint CheckBoxPoint(const TElTreeItem* Item) const;
  vcl::TPoint SectionPoint(int Section) const;

  // A click on a check box: a checked node becomes unchecked, an unchecked or grayed one
  // checked; then OnItemChecked.
  TElItemEvent OnItemChecked;
  // A click on a header section.
  TElSectionEvent OnHeaderColumnClick;
  TElItemEvent OnItemFocused;
  // A node is about to be freed.
  TElItemEvent OnItemDeletion;

  void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y) override;
  void Paint(vcl::TCanvas& Canvas) override;

 protected:
  void KeyDownDefault(vcl::Word& Key, vcl::TShiftState Shift) override;

 private:
  friend class TElTreeItem;
  friend class TElTreeItems;
  void ItemDeleting(TElTreeItem* Item);
  int RowOf(const TElTreeItem* Item) const;
  std::unique_ptr<TElTreeItems> items_;
  TElTreeItem* focused_ = nullptr;
  TElTreeItem* anchor_ = nullptr;
};

}  // namespace packs
