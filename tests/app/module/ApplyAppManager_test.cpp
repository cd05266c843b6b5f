// TApplyAppManager: the walk over owned components and the style steps.
#include <gtest/gtest.h>

#include "module/ApplyAppManager.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Grids.h"

using namespace vcl;
using namespace packs;

namespace {

// Each test gets its own ownerless form, freed in the destructor. Components built with `form` as
// owner are destroyed with it, so the tests create them with plain new and leave them alone.
struct Look : testing::Test {
  Look() : form(TCustomForm::Create<TForm>(nullptr)) {}
  ~Look() override { form->Free(); }
  TForm* form;
  TApplyAppManager manager;
};

TEST_F(Look, GridInsidePanelInsidePageIsStyledBecauseTheWalkGoesByOwner) {
  // The owner is the form throughout, while SetParent nests page control, sheet, panel and grid
  // inside each other. The grid is three parents deep, yet it is a direct component of the form,
  // which is what the walk follows.
  auto* pages = new TAdvPageControl(form);
  pages->SetParent(form);
  auto* sheet = new TTabSheet(form);
  sheet->SetPageControl(pages);
  auto* panel = new TPanel(form);
  panel->SetParent(sheet);
  auto* grid = new TAdvColumnGrid(form);
  grid->SetParent(panel);
  // Owned by the panel, parented on the form: still reached, through its owner.
  auto* owned = new TStringGrid(panel);
  owned->SetParent(form);
  // Parented inside the form but owned by nobody on it: not part of the walk.
  std::unique_ptr<TStringGrid> stranger(new TStringGrid(nullptr));
  stranger->SetParent(panel);

  // With the skin switched off no skin component is added, which the lookup of "BSF" at the end
  // confirms.
  manager.SkinEnabled = false;
  manager.ApplyToComponent(form);
  EXPECT_EQ(grid->DefaultRowHeight(), 16);
  EXPECT_EQ(grid->Font().Name(), "Verdana");
  EXPECT_TRUE(grid->Flat);
  EXPECT_EQ(grid->Look, glStandard);
  EXPECT_EQ(owned->DefaultRowHeight(), 16);
  // The grids the walk reaches end at a row height of 16. This one still shows 24, so parenting
  // alone does not bring a control into the walk.
  EXPECT_EQ(stranger->DefaultRowHeight(), 24);
  EXPECT_EQ(panel->Color(), clWhite);
  // A VCL control that is given its own colour stops following its parent, so ParentColor has to
  // be false along with the white colour. Otherwise the white could merely be inherited from the
  // form.
  EXPECT_FALSE(panel->ParentColor());
  EXPECT_EQ(form->Color(), clWhite);
  EXPECT_FALSE(form->Scaled);
  EXPECT_EQ(form->FindComponent("BSF"), nullptr);
  // The unique_ptr owns this grid, while a VCL parent destroys the controls still sitting on it.
  // Cutting the parent link leaves a single owner.
  stranger->SetParent(nullptr);
}

// No source styler is set on the manager here, so what the test expects are the fixed metrics that
// do not depend on one: row height, fonts, tab sizes and grid lines.
TEST_F(Look, WithoutStylersGridsAndPageControlsStillGetTheirMetrics) {
  auto* adv = new TAdvStringGrid(form);
  auto* plain = new TStringGrid(form);
  auto* pages = new TAdvPageControl(form);
  auto* el = new TElPageControl(form);
  // With a toolbar styler this colour is replaced by its SelectedColor. The old value is kept to
  // show that the page control is left as it was without one.
  TColor elBefore = el->ActiveTabColor;
  manager.ApplyToComponent(form);
  // The two grids have different types. The casts to the common base give the braced list one
  // element type.
  for (TCustomGrid* g : {static_cast<TCustomGrid*>(adv), static_cast<TCustomGrid*>(plain)}) {
    EXPECT_EQ(g->DefaultRowHeight(), 16);
    EXPECT_EQ(g->Font().Name(), "Verdana");
    EXPECT_EQ(g->Font().Size(), 8);
    EXPECT_FALSE(g->Options.Contains(goFixedVertLine));
    EXPECT_FALSE(g->Options.Contains(goFixedHorzLine));
    EXPECT_FALSE(g->Options.Contains(goVertLine));
    EXPECT_TRUE(g->Options.Contains(goHorzLine));
  }
  EXPECT_EQ(pages->Font().Name(), "Tahoma");
  EXPECT_EQ(pages->Font().Size(), 8);
  EXPECT_EQ(pages->ActiveFont.Name(), "Tahoma");
  EXPECT_EQ(pages->TabHeight, 17);
  EXPECT_EQ(pages->TabMargin.RightMargin, 10);
  EXPECT_EQ(pages->TabStyle, tsClassic);
  // The second colours are cleared to clNone with or without a styler. StylerColoursReachEveryStep
  // expects the same for ActiveColorTo while ActiveColor itself comes from the styler.
  EXPECT_EQ(pages->ActiveColorTo, clNone);
  EXPECT_EQ(pages->DefaultTabColorTo, clNone);
  EXPECT_EQ(pages->TabHoverColorTo, clNone);
  EXPECT_EQ(pages->Font().Color(), clBlack);
  EXPECT_EQ(el->ActiveTabColor, elBefore);
}

// The components already carry stylers and the manager has none to offer. An unset source must
// leave the existing link in place and not overwrite it with null.
TEST_F(Look, AMissingSourceStylerKeepsTheComponentsOwn) {
  auto* menuStyler = new TAdvMenuOfficeStyler(form);
  auto* toolStyler = new TAdvToolBarOfficeStyler(form);
  auto* popup = new TAdvPopupMenu(form);
  popup->SetMenuStyler(menuStyler);
  auto* dock = new TAdvDockPanel(form);
  dock->SetToolBarStyler(toolStyler);
  auto* bar = new TAdvToolBar(form);
  bar->SetToolBarStyler(toolStyler);
  manager.SkinEnabled = false;
  manager.ApplyToComponent(form);
  EXPECT_EQ(popup->MenuStyler(), menuStyler);
  EXPECT_EQ(dock->ToolBarStyler(), toolStyler);
  EXPECT_EQ(bar->ToolBarStyler(), toolStyler);
  // This setting needs no styler, so it proves that the dock panel was visited and that just the
  // styler assignment was left out.
  EXPECT_TRUE(dock->DoubleBuffered);
}

// This goes through the free functions and not the fixture's manager: SetMainFormLook stores the
// stylers and the draw handler, then ApplyMainFormStyle takes them from there for the form it is
// given.
TEST_F(Look, MainFormStyleUsesTheMainWindowsStylersAndNoSkin) {
  std::unique_ptr<TForm> mainWindow(TCustomForm::Create<TForm>(nullptr));
  auto* panelStyler = new TAdvPanelStyler(mainWindow.get());
  // A colour that occurs nowhere else in the test. Finding it in the plain grid's FixedColor shows
  // that it came from this styler.
  panelStyler->CaptionColor = RGB(10, 20, 30);
  auto* toolStyler = new TAdvToolBarOfficeStyler(mainWindow.get());
  auto* menuStyler = new TAdvMenuOfficeStyler(mainWindow.get());
  int drawn = 0;
  TMainFormLook look;
  look.PanelStyler = panelStyler;
  look.ToolBarOfficeStyler = toolStyler;
  look.MenuOfficeStyler = menuStyler;
  look.ListBoxDrawItem = [&drawn](auto&&...) { ++drawn; };
  SetMainFormLook(look);

  // Red and scaled are the opposite of the expected result, so the checks for white and unscaled
  // cannot pass on values the form already had.
  form->SetColor(clRed);
  form->Scaled = true;
  auto* advPanel = new TAdvPanel(form);
  auto* popup = new TAdvPopupMenu(form);
  auto* bar = new TAdvToolBar(form);
  auto* grid = new TStringGrid(form);
  auto* list = new TListBox(form);
  ApplyMainFormStyle(form);
  // The stored look outlives the call and points at objects local to this test. It is reset before
  // the first check, because a failing ASSERT returns at once and would leave those pointers for
  // later tests.
  SetMainFormLook(TMainFormLook{});
  EXPECT_EQ(form->Color(), clWhite);
  EXPECT_FALSE(form->Scaled);
  EXPECT_EQ(advPanel->Styler(), panelStyler);
  EXPECT_EQ(popup->MenuStyler(), menuStyler);
  EXPECT_EQ(bar->ToolBarStyler(), toolStyler);
  EXPECT_EQ(grid->FixedColor, RGB(10, 20, 30));
  EXPECT_EQ(grid->DefaultRowHeight(), 16);
  ASSERT_TRUE(list->OnDrawItem);
  // The handler is called after the look was reset, so the list box must hold a working handler of
  // its own. The counter tells that it is the one from the look.
  list->OnDrawItem(list, 0, {}, {});
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(form->FindComponent("BSF"), nullptr);  // no skin
}

// Each source colour is distinct, so an expected value points to the styler field it came from.
// For example 937704, the toolbar styler's SelectedColor, returns as grid selection, tab text
// shadow, progress colour and active tab colour.
TEST_F(Look, StylerColoursReachEveryStep) {
  auto* panelStyler = new TAdvPanelStyler(form);
  panelStyler->CaptionColor = RGB(10, 20, 30);
  panelStyler->BorderColor = RGB(1, 1, 1);
  auto* toolStyler = new TAdvToolBarOfficeStyler(form);
  toolStyler->DockColor = RGB(200, 200, 200);
  toolStyler->SelectedColor = 937704;
  toolStyler->ButtonHotColor = 9354239;
  toolStyler->ButtonAppearance.Hot.Color = clYellow;
  toolStyler->ButtonAppearance.CaptionFont.SetName("Segoe UI");
  auto* menuStyler = new TAdvMenuOfficeStyler(form);
  // The menu styler feeds the glow button too: hover becomes ColorHotTo and pressed becomes
  // BorderColorChecked. The toolbar styler's ButtonAppearance goes to the toolbar button instead.
  menuStyler->ButtonHoverColor = clAqua;
  menuStyler->ButtonPressedColor = clPurple;
  manager.SourcePanelStyler = panelStyler;
  manager.SourceToolBarStyler = toolStyler;
  manager.SourceMenuStyler = menuStyler;
  manager.SkinEnabled = false;

  auto* grid = new TAdvColumnGrid(form);
  auto* advPanel = new TAdvPanel(form);
  auto* tabs = new TAdvTabSet(form);
  auto* popup = new TAdvPopupMenu(form);
  auto* dock = new TAdvDockPanel(form);
  auto* bar = new TAdvToolBar(form);
  auto* glow = new TAdvGlowButton(form);
  auto* combo = new TAdvComboBox(form);
  auto* progress = new TAdvProgressBar(form);
  auto* button = new TAdvToolBarButton(form);
  auto* pages = new TAdvPageControl(form);
  auto* el = new TElPageControl(form);
  auto* list = new TListBox(form);
  int drawn = 0;
  // The handler has to be set before the walk, since the list boxes receive it while they are
  // being styled.
  manager.OnListBoxDrawItem = [&](TWinControl*, int, TRect, TOwnerDrawState) { ++drawn; };
  manager.ApplyToComponent(form);

  EXPECT_EQ(grid->Color(), RGB(200, 200, 200));
  EXPECT_EQ(grid->SelectionColor, 937704);  // the column step runs after the string grid step
  EXPECT_EQ(grid->SelectionTextColor, RGB(200, 200, 200));
  EXPECT_EQ(grid->FixedColor, RGB(10, 20, 30));
  EXPECT_EQ(grid->FixedColorTo, RGB(10, 20, 30));
  EXPECT_EQ(grid->GridLineColor, RGB(10, 20, 30));
  EXPECT_EQ(advPanel->Styler(), panelStyler);
  EXPECT_EQ(tabs->TextShadowColor, 937704);
  EXPECT_EQ(popup->MenuStyler(), menuStyler);
  EXPECT_EQ(dock->ToolBarStyler(), toolStyler);
  EXPECT_TRUE(dock->DoubleBuffered);
  EXPECT_EQ(bar->ToolBarStyler(), toolStyler);
  EXPECT_EQ(glow->Appearance.BorderColor, 8421504);
  EXPECT_EQ(glow->Appearance.BorderColorChecked, clPurple);
  EXPECT_EQ(glow->Appearance.ColorHotTo, clAqua);
  EXPECT_EQ(glow->Appearance.ColorMirrorTo, clWhite);
  EXPECT_TRUE(combo->Ctl3D);
  EXPECT_EQ(combo->BevelKind, bkFlat);
  EXPECT_EQ(combo->Font().Size(), 8);
  EXPECT_EQ(progress->Level0ColorTo, 937704);
  EXPECT_EQ(progress->Level2Perc, 100);
  EXPECT_EQ(button->Appearance.Hot.Color, clYellow);
  EXPECT_EQ(button->Appearance.CaptionFont.Name(), "Segoe UI");
  EXPECT_FALSE(button->Shaded);
  EXPECT_EQ(pages->TabHoverColor, 9354239);
  EXPECT_EQ(pages->ActiveColor, 937704);
  EXPECT_EQ(pages->TabSheetBorderColor, RGB(1, 1, 1));
  EXPECT_EQ(pages->ActiveColorTo, clNone);
  EXPECT_EQ(el->ActiveTabColor, 937704);
  // A VCL list box fires OnDrawItem only in an owner-draw style, so the style and the handler have
  // to be set together.
  EXPECT_EQ(list->Style, lbOwnerDrawFixed);
  EXPECT_EQ(list->Font().Size(), 9);
  ASSERT_TRUE(list->OnDrawItem);
  list->OnDrawItem(list, 0, {}, {});
  EXPECT_EQ(drawn, 1);
}

TEST_F(Look, AFormStyledTwiceGetsOneSkinComponent) {
  std::unique_ptr<TForm> reference(TCustomForm::Create<TForm>(nullptr));
  reference->SetClientWidth(500);
  TbsSkinData skin(nullptr);
  manager.ReferenceForm = reference.get();
  manager.SkinData = &skin;
  // The first and third values are the minimum width and height, 400 and 300. Zero means no limit.
  form->SetConstraints({400, 0, 300, 0});
  form->SetBounds(0, 0, 600, 500);
  manager.ApplyToComponent(form);
  manager.ApplyToComponent(form);
  // FindComponent would return one match even if there were two, so the skins are counted by type.
  int skins = 0;
  for (int i = 0; i < form->ComponentCount(); ++i)
    if (dynamic_cast<TbsBusinessSkinForm*>(form->Components(i))) ++skins;
  EXPECT_EQ(skins, 1);
  auto* bsf = dynamic_cast<TbsBusinessSkinForm*>(form->FindComponent("BSF"));
  ASSERT_NE(bsf, nullptr);
  int dw = reference->ClientWidth() - reference->Width() + 2;  // -14 for a sizeable frame
  int dh = reference->ClientHeight() - reference->Height() + 27;
  // With dw at -14 the minimum width becomes 386 and the form's width goes from 600 to 586. A
  // second adjustment would bring the width to 572.
  EXPECT_EQ(bsf->MinWidth, 400 + dw);
  EXPECT_EQ(bsf->MinHeight, 300 + dh);
  // The minimum moves to the skin component, and the form's own constraint is cleared so that the
  // two do not both apply.
  EXPECT_EQ(form->Constraints().MinWidth, 0);
  EXPECT_EQ(form->Width(), 600 + dw);  // moved once only: the second pass found tag 1
  EXPECT_EQ(bsf->Tag(), 1);
  EXPECT_TRUE(bsf->ShowIcon);
  EXPECT_FALSE(bsf->ShowMDIScrollBars);
  EXPECT_EQ(bsf->SkinData(), &skin);
  EXPECT_EQ(bsf->BorderIcons, (TbsBorderIcons{bsiSystemMenu, bsiMinimize, bsiMaximize}));
}

TEST_F(Look, SkinBorderIconsFollowTheBorderStyle) {
  struct Case {
    TFormBorderStyle style;
    bool allowed;
    TbsBorderIcons icons;
  };
  // A sizeable form loses its maximize icon when the flag is false. Dialog and single borders get
  // just the system menu even though the flag is true, so the border style decides before the flag
  // does.
  for (const Case& c :
       {Case{bsSizeable, false, {bsiSystemMenu, bsiMinimize}},
        Case{bsSizeToolWin, true, {bsiSystemMenu, bsiMinimize, bsiMaximize}},
        Case{bsDialog, true, {bsiSystemMenu}}, Case{bsSingle, true, {bsiSystemMenu}}}) {
    std::unique_ptr<TForm> f(TCustomForm::Create<TForm>(nullptr));
    f->SetBorderStyle(c.style);
    manager.AddSkin(f.get(), c.allowed);
    // The lower-case name works because component names are compared without regard to case.
    auto* bsf = dynamic_cast<TbsBusinessSkinForm*>(f->FindComponent("bsf"));
    ASSERT_NE(bsf, nullptr);
    EXPECT_EQ(bsf->BorderIcons, c.icons) << c.style;
    EXPECT_EQ(bsf->SkinData(), nullptr);  // no reference form: no skin data
  }
}

}  // namespace
