// The tree view's headless row layout (node and hit test at a point) and owner drawing of items.
#include <gtest/gtest.h>

#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"

using namespace vcl;

namespace {

struct TreeViewLayout : testing::Test {
  TreeViewLayout() : form(TCustomForm::Create<TForm>(nullptr)) {
    tv = new TTreeView(form);
    tv->SetParent(form);
    a = tv->Items().Add(nullptr, "adapter");
    a->StateIndex = 2;
    c = tv->Items().AddChild(a, "channel");
    c->StateIndex = 3;
    b = tv->Items().Add(nullptr, "plain");
  }
  ~TreeViewLayout() override { form->Free(); }
  TForm* form;
  TTreeView* tv;
  TTreeNode *a, *c, *b;
};

TEST_F(TreeViewLayout, RowsFollowTheVisibleNodes) {
  const int h = tv->RowHeight;
  EXPECT_EQ(tv->GetNodeAt(5, 1), a);
  EXPECT_EQ(tv->GetNodeAt(5, h + 1), b);  // the child is hidden while its parent is collapsed
  EXPECT_EQ(tv->GetNodeAt(5, 2 * h + 1), nullptr);
  EXPECT_EQ(tv->GetNodeAt(5, -1), nullptr);
  a->Expand(false);
  EXPECT_EQ(tv->GetNodeAt(5, h + 1), c);
  EXPECT_EQ(tv->GetNodeAt(5, 2 * h + 1), b);
}

TEST_F(TreeViewLayout, HitTestFindsButtonStateImageAndLabel) {
  a->Expand(false);
  const int in = tv->Indent, w = tv->ImageWidth, h = tv->RowHeight;
  struct Case {
    int x, y;
    THitTest expected;
  } cases[] = {
      {2, 2, htOnButton},  // a node with children
      {in + 2, 2, htOnStateIcon},
      {in + w + 3, 2, htOnLabel},
      {in + w + 2000, 2, htOnRight},
      {2, h + 2, htOnIndent},       // the child's level indent
      {in + 2, h + 2, htOnIndent},  // no button on a leaf
      {2 * in + 2, h + 2, htOnStateIcon},
      {in + 2, 2 * h + 2, htOnLabel},  // no state image: the label follows the button area
      {5, 3 * h + 2, htBelow},
      {5, -3, htAbove},
  };
  b->ImageIndex = -1;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    EXPECT_TRUE(tv->GetHitTestInfoAt(k.x, k.y).Contains(k.expected));
  }
  c->ImageIndex = 0;
  EXPECT_TRUE(tv->GetHitTestInfoAt(2 * in + w + 2, h + 2).Contains(htOnIcon));
}

TEST_F(TreeViewLayout, CustomDrawItemHandsTheHandlerAnItemCanvas) {
  TFont font;
  EXPECT_TRUE(tv->CustomDrawItem(c, {}, &font));  // no handler: default drawing
  EXPECT_FALSE(font.Style().Contains(fsBold));
  std::vector<TTreeNode*> drawn;
  tv->OnCustomDrawItem = [&](TTreeView* s, TTreeNode* n, TCustomDrawState, bool& d) {
    drawn.push_back(n);
    if (n->StateIndex == 3) s->Canvas().Font().SetStyle({fsBold});
    d = n != b;
  };
  EXPECT_TRUE(tv->CustomDrawItem(c, {}, &font));
  EXPECT_TRUE(font.Style().Contains(fsBold));
  EXPECT_TRUE(tv->CustomDrawItem(a, {}, &font));
  EXPECT_FALSE(font.Style().Contains(fsBold));  // every item starts from the control's font
  EXPECT_FALSE(tv->CustomDrawItem(b, {}, &font));
  EXPECT_EQ(drawn, (std::vector<TTreeNode*>{c, a, b}));
}

}  // namespace
