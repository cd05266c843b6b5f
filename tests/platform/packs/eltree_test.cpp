// The multi-column tree: rows and hit tests over hidden and collapsed nodes, check-box clicks,
// Ctrl and Shift selection, the sort by a column, and freeing the focused node.
#include <gtest/gtest.h>

#include "packs/ElTree.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"

using namespace vcl;
using namespace packs;

namespace {

// Gives each test three roots, b, a and c, each with children suffixed 2, 1 and 3: twelve nodes,
// with no level in sorted order at the start. The second column holds "x" for the child ending in
// 1 and "y" for the other two.
struct Tree : testing::Test {
  Tree() : form(TCustomForm::Create<TForm>(nullptr)) {
    form->Show();
    // The form is the tree's owner, so the destructor frees only the form.
    tree = new TElTree(form);
    tree->SetParent(form);
    tree->SetBounds(0, 0, 300, 400);
    tree->ShowCheckboxes = true;
    tree->HeaderSections = {{"Name", 100}, {"Unit", 60}};
    for (const char* r : {"b", "a", "c"}) {
      TElTreeItem* n = tree->Items().AddChild(nullptr, r);
      for (const char* c : {"2", "1", "3"}) {
        TElTreeItem* k = tree->Items().AddChild(n, std::string(r) + c);
        k->ColumnText = {c[0] == '1' ? "x" : "y"};
      }
    }
  }
  ~Tree() override { form->Free(); }
  // Goes through the mouse handlers so that Ctrl and Shift can be passed. Item must be on a shown
  // row, because LabelPoint has no real point for others.
  void Press(TElTreeItem* Item, TShiftState Shift = {}) {
    const TPoint p = tree->LabelPoint(Item);
    tree->MouseDown(mbLeft, Shift, p.X, p.Y);
    tree->MouseUp(mbLeft, Shift, p.X, p.Y);
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (TElTreeItem* i : tree->ShownRows()) out.push_back(i->Text);
    return out;
  }
  TForm* form;
  TElTree* tree;
};

TEST_F(Tree, HiddenAndCollapsedNodesLeaveTheRowsAndHitTests) {
  TElTreeItem* b = tree->Items().Root(0);
  TElTreeItem* a = tree->Items().Root(1);
  b->Item(1)->Hidden = true;
  a->Expanded = false;
  tree->Items().Root(2)->Hidden = true;  // with its children
  EXPECT_EQ(Rows(), (std::vector<std::string>{"b", "b2", "b3", "a"}));
  // c2 is not hidden itself; IsShown also takes the hidden root above it into account.
  EXPECT_FALSE(tree->Items().Root(2)->Item(0)->IsShown());
  const TPoint p = tree->LabelPoint(b->Item(2));
  EXPECT_EQ(tree->GetItemAt(p.X, p.Y), b->Item(2));
  EXPECT_EQ(tree->LabelPoint(b->Item(1)).Y, -1);
  // Four rows are left, so one pixel past the fourth is already below the last row.
  EXPECT_EQ(tree->GetItemAt(5, tree->HeaderHeight + 4 * tree->RowHeight + 1), nullptr);
}

TEST_F(Tree, CheckBoxClicksToggleAndReport) {
  std::vector<TElTreeItem*> reported;
  tree->OnItemChecked = [&](TObject*, TElTreeItem* i) { reported.push_back(i); };
  TElTreeItem* n = tree->Items().Root(0)->Item(0);
  n->CheckBoxState = cbGrayed;
  // From grayed, the first click checks the box and the second unchecks it, and each click reports
  // the node once.
  const TPoint box = tree->CheckBoxPoint(n);
  user::Click(*tree, box.X, box.Y);
  EXPECT_EQ(n->CheckBoxState, cbChecked);
  user::Click(*tree, box.X, box.Y);
  EXPECT_EQ(n->CheckBoxState, cbUnchecked);
  EXPECT_EQ(reported, (std::vector<TElTreeItem*>{n, n}));
  EXPECT_FALSE(n->Selected());  // a check-box click selects nothing
  // The node's own switch wins although ShowCheckboxes is on for the tree.
  n->ShowCheckBox = false;
  EXPECT_EQ(tree->CheckBoxPoint(n).X, -1);
}

TEST_F(Tree, CtrlTogglesAndShiftSelectsARangeOfShownRows) {
  TElTreeItem* b = tree->Items().Root(0);
  Press(b->Item(0));
  Press(b->Item(2), {ssCtrl});
  EXPECT_EQ(tree->SelectedItems(), (std::vector<TElTreeItem*>{b->Item(0), b->Item(2)}));
  Press(b->Item(0), {ssCtrl});
  EXPECT_EQ(tree->SelectedItems(), std::vector<TElTreeItem*>{b->Item(2)});
  // A plain press reduces the selection to b3 and makes it the start of the Shift range below.
  Press(b->Item(2));
  tree->Items().Root(1)->Item(0)->Hidden = true;
  Press(tree->Items().Root(1)->Item(1), {ssShift});
  // From b3 to a1 over the shown rows: b3, a, a1; the hidden a2 between a and a1 is left out.
  EXPECT_EQ(tree->SelectedCount(), 3);
  EXPECT_FALSE(tree->Items().Root(1)->Item(0)->Selected());
  EXPECT_EQ(tree->ItemFocused(), tree->Items().Root(1)->Item(1));
  // Without MultiSelect a Ctrl press replaces the three selected rows instead of adding to them.
  tree->MultiSelect = false;
  Press(b->Item(1), {ssCtrl});
  EXPECT_EQ(tree->SelectedItems(), std::vector<TElTreeItem*>{b->Item(1)});
}

TEST_F(Tree, SortOrdersEveryLevelByTheColumnKeepingEqualOnesInPlace) {
  tree->Sort(0, false);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"c", "c3", "c2", "c1", "b", "b3", "b2", "b1", "a",
                                              "a3", "a2", "a1"}));
  // Starts from the order 3, 2, 1 left by the descending sort, so c3 must stay ahead of c2;
  // insertion order would put c2 first. The roots have no text in this column, so they tie and c
  // stays first.
  tree->Sort(1, true);
  // By unit: "x" before "y"; the two "y" children keep their order.
  TElTreeItem* c = tree->Items().Root(0);
  EXPECT_EQ(c->Item(0)->Text, "c1");
  EXPECT_EQ(c->Item(1)->Text, "c3");
  EXPECT_EQ(c->Item(2)->Text, "c2");
}

TEST_F(Tree, FreeingTheFocusedNodeClearsTheFocus) {
  std::vector<TElTreeItem*> focused, deleted;
  tree->OnItemFocused = [&](TObject*, TElTreeItem* i) { focused.push_back(i); };
  tree->OnItemDeletion = [&](TObject*, TElTreeItem* i) { deleted.push_back(i); };
  TElTreeItem* b = tree->Items().Root(0);
  // The focus sits on a child of b, so deleting the parent has to clear it too. The handler sees
  // b1 first, then null.
  Press(b->Item(1));
  b->Delete();
  EXPECT_EQ(tree->ItemFocused(), nullptr);
  ASSERT_EQ(focused.size(), 2u);
  EXPECT_EQ(focused[1], nullptr);
  EXPECT_EQ(deleted.size(), 4u);  // the children first, then the node
  // After Delete the stored pointers may only be compared, not dereferenced. Four of the twelve
  // nodes went, which leaves eight.
  EXPECT_EQ(deleted.back(), b);
  EXPECT_EQ(tree->Items().Count(), 8);
}

}  // namespace
