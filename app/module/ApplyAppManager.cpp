/*
 * Gives a form and the components it owns a common look, with colours taken from up to three
 * source stylers and fixed fonts and sizes. ApplyToComponent walks the ownership tree, StyleOne
 * picks one style method by the component's runtime type, and AddSkin attaches a skin component to
 * forms when skins are enabled. A source styler that is not set only skips the settings that
 * depend on it. The main window takes a separate path: SetMainFormLook stores its stylers, and
 * ApplyMainFormStyle later runs a temporary manager with them and without a skin, so the look has
 * to be stored first.
 */
#include "module/ApplyAppManager.h"

using namespace vcl;
using namespace packs;

namespace {

constexpr TColor kGray = 8421504;

void SetFont(TFont& Font, const char* Name, int Size) {
  Font.SetName(Name);
  Font.SetSize(Size);
}

// goHorzLine is not touched, so the lines between data rows stay as the grid had them.
void RemoveGridLines(TGridOptions& Options) {
  Options.Exclude(goFixedVertLine).Exclude(goFixedHorzLine).Exclude(goVertLine);
}

void CopyState(TButtonStateAppearance& To, const TButtonStateAppearance& From) { To = From; }

}  // namespace

TApplyAppManager::TApplyAppManager() = default;
TApplyAppManager::~TApplyAppManager() = default;

// Styles what Component owns, not Component itself, unless it is a form, which gets its
// background, scaling and skin here. Each child is styled before its own children, and a form
// owned by another component is treated as a form when the recursion reaches it. Null is ignored.
void TApplyAppManager::ApplyToComponent(TComponent* Component) {
  if (!Component) return;
  if (auto form = dynamic_cast<TCustomForm*>(Component)) {
    form->SetColor(clWhite);
    form->Scaled = false;
    if (SkinEnabled) AddSkin(form, true);
  }
  // By index: a style step may add components (the skin) while the walk runs.
  for (int i = 0; i < Component->ComponentCount(); ++i) {
    TComponent* child = Component->Components(i);
    StyleOne(child);
    ApplyToComponent(child);
  }
}

// The first matching test wins, so a type derived from another one in this list must be tested
// before its base; a new type has to be placed accordingly. Types that match nothing keep their
// look.
void TApplyAppManager::StyleOne(TComponent* C) {
  if (auto p = dynamic_cast<TAdvPanel*>(C)) return StyleAdvPanel(p);
  if (auto g = dynamic_cast<TAdvStringGrid*>(C)) return StyleStringGrid(g);
  if (auto t = dynamic_cast<TAdvTabSet*>(C)) return StyleTabSet(t);
  // Edits are left as they are, and returning here keeps any later test from matching them.
  if (dynamic_cast<TAdvEdit*>(C)) return;
  if (auto m = dynamic_cast<TAdvPopupMenu*>(C)) return StylePopupMenu(m);
  if (auto d = dynamic_cast<TAdvDockPanel*>(C)) return StyleDockPanel(d);
  if (auto t = dynamic_cast<TAdvToolBar*>(C)) return StyleToolBar(t);
  if (auto b = dynamic_cast<TAdvGlowButton*>(C)) return StyleGlowButton(b);
  if (auto c = dynamic_cast<TAdvComboBox*>(C)) return StyleComboBox(c);
  if (auto b = dynamic_cast<TAdvProgressBar*>(C)) return StyleProgressBar(b);
  if (auto b = dynamic_cast<TAdvToolBarButton*>(C)) return StyleToolBarButton(b);
  if (auto p = dynamic_cast<TAdvPageControl*>(C)) return StylePageControl(p);
  if (auto p = dynamic_cast<TElPageControl*>(C)) return StyleElPageControl(p);
  if (auto p = dynamic_cast<TPanel*>(C)) return StyleErrorMessages(p);
  if (auto g = dynamic_cast<TStringGrid*>(C)) return StyleGrid(g);
  if (dynamic_cast<TLabel*>(C)) return;
  if (auto l = dynamic_cast<TListBox*>(C)) return StyleListBox(l);
}

void TApplyAppManager::StyleAdvPanel(TAdvPanel* Panel) {
  if (SourcePanelStyler) Panel->SetStyler(SourcePanelStyler);
}

// Column grids arrive here too and get their extra step at the end. Equal start and end colours
// make the selection a plain bar without a gradient.
void TApplyAppManager::StyleStringGrid(TAdvStringGrid* Grid) {
  Grid->DoubleBuffered = true;
  Grid->Look = glStandard;
  Grid->Flat = true;
  Grid->Ctl3D = false;
  Grid->BorderStyle = bsNone_;
  if (auto* t = SourceToolBarStyler) {
    Grid->SetColor(t->DockColor);
    Grid->SelectionColor = t->SelectedColor;
    Grid->SelectionColorTo = t->SelectedColor;
    Grid->SelectionTextColor = t->DockColor;
    Grid->FixedColorTo = t->DockColor;
  }
  if (auto* p = SourcePanelStyler) {
    Grid->FixedColor = p->CaptionColor;
    Grid->GridLineColor = p->CaptionColor;
    Grid->FixedGridLineColor = p->CaptionColor;
    // Replaces the dock colour set above, which therefore remains only when there is no panel
    // styler. With one, start and end are equal and the fixed cells are plain.
    Grid->FixedColorTo = p->CaptionColor;
  }
  RemoveGridLines(Grid->Options);
  Grid->SetDefaultRowHeight(16);
  SetFont(Grid->Font(), "Verdana", 8);
  if (auto c = dynamic_cast<TAdvColumnGrid*>(Grid)) StyleColumnGrid(c);
}

// Called from StyleStringGrid after the general settings, and sets the column grid's selection
// colour, fixed colour and font once more through the derived type.
void TApplyAppManager::StyleColumnGrid(TAdvColumnGrid* Grid) {
  if (SourceToolBarStyler) Grid->SelectionColor = SourceToolBarStyler->SelectedColor;
  if (SourcePanelStyler) Grid->FixedColor = SourcePanelStyler->CaptionColor;
  SetFont(Grid->Font(), "Verdana", 8);
}

void TApplyAppManager::StyleTabSet(TAdvTabSet* TabSet) {
  if (SourceToolBarStyler) TabSet->TextShadowColor = SourceToolBarStyler->SelectedColor;
}

// A missing source styler leaves the component's own styler in place.
void TApplyAppManager::StylePopupMenu(TAdvPopupMenu* Menu) {
  if (SourceMenuStyler) Menu->SetMenuStyler(SourceMenuStyler);
}

void TApplyAppManager::StyleDockPanel(TAdvDockPanel* Dock) {
  if (SourceToolBarStyler) Dock->SetToolBarStyler(SourceToolBarStyler);
  Dock->DoubleBuffered = true;
}

void TApplyAppManager::StyleToolBar(TAdvToolBar* ToolBar) {
  if (SourceToolBarStyler) ToolBar->SetToolBarStyler(SourceToolBarStyler);
}

// The normal and hot faces each use one colour for all four gradient parts, which makes them flat.
// Without a menu styler the hot face and the hot and checked borders keep the button's own
// colours.
void TApplyAppManager::StyleGlowButton(TAdvGlowButton* Button) {
  auto& a = Button->Appearance;
  a.BorderColor = a.BorderColorDisabled = a.BorderColorDown = kGray;
  if (auto* m = SourceMenuStyler) {
    a.BorderColorChecked = m->ButtonPressedColor;
    a.BorderColorHot = m->ButtonBorderColor;
  }
  a.Color = a.ColorTo = a.ColorMirror = a.ColorMirrorTo = clWhite;
  if (auto* m = SourceMenuStyler)
    a.ColorHot = a.ColorHotTo = a.ColorMirrorHot = a.ColorMirrorHotTo = m->ButtonHoverColor;
}

// Uses no source styler, so combo boxes look the same whichever stylers are set. Only the font
// size is changed, not the font name.
void TApplyAppManager::StyleComboBox(TAdvComboBox* Combo) {
  Combo->Font().SetSize(8);
  Combo->Ctl3D = true;
  Combo->Flat = false;
  Combo->BevelInner = bvRaised;
  Combo->BevelOuter = bvLowered;
  Combo->BevelKind = bkFlat;
}

void TApplyAppManager::StyleProgressBar(TAdvProgressBar* Bar) {
  if (SourceToolBarStyler) {
    Bar->Level0Color = SourceToolBarStyler->SelectedColor;
    Bar->Level0ColorTo = SourceToolBarStyler->SelectedColor;
  }
  Bar->Level1Perc = 100;
  Bar->Level2Perc = 100;
}

// The button receives copies of the styler's states, so a later change to the styler reaches it
// only when the styling is run again. Of the caption font, just colour, name, size and style are
// taken over.
void TApplyAppManager::StyleToolBarButton(TAdvToolBarButton* Button) {
  auto* t = SourceToolBarStyler;
  if (!t) return;
  const auto& from = t->ButtonAppearance;
  auto& to = Button->Appearance;
  CopyState(to.Normal, from.Normal);
  CopyState(to.Checked, from.Checked);
  CopyState(to.Down, from.Down);
  CopyState(to.Hot, from.Hot);
  to.CaptionFont.SetColor(from.CaptionFont.Color());
  to.CaptionFont.SetName(from.CaptionFont.Name());
  to.CaptionFont.SetSize(from.CaptionFont.Size());
  to.CaptionFont.SetStyle(from.CaptionFont.Style());
  Button->Shaded = false;
}

void TApplyAppManager::StylePageControl(TAdvPageControl* Pages) {
  Pages->DoubleBuffered = true;
  if (auto* t = SourceToolBarStyler) {
    Pages->TabBackGroundColor = Pages->DefaultTabColor = Pages->TabBorderColor = t->DockColor;
    Pages->ActiveColor = t->SelectedColor;
    // The active tab uses the same pair as a selected grid row: dock colour for the text on the
    // selected colour.
    Pages->ActiveFont.SetColor(t->DockColor);
    Pages->TabHoverBorder = t->SelectedColor;
    Pages->TabHoverColor = t->ButtonHotColor;
  }
  Pages->ActiveColorTo = Pages->DefaultTabColorTo = Pages->TabHoverColorTo = clNone;
  Pages->Font().SetColor(clBlack);
  if (SourcePanelStyler) Pages->TabSheetBorderColor = SourcePanelStyler->BorderColor;
  Pages->LowerActive = false;
  Pages->TabStyle = tsClassic;
  Pages->TabSplitLine = true;
  // SetFont changes only name and size, so the font colours set above survive.
  SetFont(Pages->ActiveFont, "Tahoma", 8);
  SetFont(Pages->Font(), "Tahoma", 8);
  Pages->TabHeight = 17;
  Pages->TabMargin.RightMargin = 10;
}

void TApplyAppManager::StyleElPageControl(TElPageControl* Pages) {
  if (SourceToolBarStyler) Pages->ActiveTabColor = SourceToolBarStyler->SelectedColor;
}

// Runs for every plain TPanel that StyleOne gets to, whatever the panel shows. ParentColor is
// switched off so that the panel keeps its white when its parent has another colour.
void TApplyAppManager::StyleErrorMessages(TPanel* Panel) {
  Panel->SetParentColor(false);
  Panel->SetColor(clWhite);
}

void TApplyAppManager::StyleGrid(TStringGrid* Grid) {
  if (SourcePanelStyler) Grid->FixedColor = SourcePanelStyler->CaptionColor;
  RemoveGridLines(Grid->Options);
  Grid->SetDefaultRowHeight(16);
  SetFont(Grid->Font(), "Verdana", 8);
}

// Handler, owner-draw style and font go together: without a handler the list box keeps its normal
// drawing and its font.
void TApplyAppManager::StyleListBox(TListBox* ListBox) {
  if (!OnListBoxDrawItem) return;
  ListBox->OnDrawItem = OnListBoxDrawItem;
  ListBox->Style = lbOwnerDrawFixed;
  SetFont(ListBox->Font(), "Verdana", 9);
}

// Can be called again for the same form. The skin is found by its name "BSF", its border icons are
// set only on creation, and its sizes only while its tag is not yet 1. The form owns the skin and
// frees it.
void TApplyAppManager::AddSkin(TCustomForm* Form, bool BorderIconsAllowed) {
  auto* skin = dynamic_cast<TbsBusinessSkinForm*>(Form->FindComponent("BSF"));
  bool sizeable = Form->BorderStyle() == bsSizeable || Form->BorderStyle() == bsSizeToolWin;
  if (!skin) {
    skin = new TbsBusinessSkinForm(Form);
    skin->SetName("BSF");
    TbsBorderIcons allowed{bsiSystemMenu};
    if (sizeable) {
      allowed.Include(bsiMinimize);
      if (BorderIconsAllowed) allowed.Include(bsiMaximize);
    }
    TbsBorderIcons icons;
    if (Form->BorderIcons.Contains(biSystemMenu)) icons.Include(bsiSystemMenu);
    if (Form->BorderIcons.Contains(biMinimize)) icons.Include(bsiMinimize);
    if (Form->BorderIcons.Contains(biMaximize)) icons.Include(bsiMaximize);
    // The intersection leaves only icons that the form has and its border style permits. A
    // fixed-size dialog with all three icons keeps just the system menu; a sizeable form without
    // BorderIconsAllowed also keeps minimize.
    skin->BorderIcons = icons * allowed;
  }
  // The tag marks a skin as set up. Without it, a second call could apply the size correction to
  // the form again.
  if (skin->Tag() <= 0) {
    if (ReferenceForm) {
      TSizeConstraints c = Form->Constraints();
      // The correction is the reference form's client size minus its outer size, plus a fixed
      // amount. With an outer width of 816 and a client width of 800, dw is -14, so a minimum
      // width of 600 becomes 586 on the skin.
      int dw = ReferenceForm->ClientWidth() - ReferenceForm->Width() + 2;
      int dh = ReferenceForm->ClientHeight() - ReferenceForm->Height() + 27;
      if (c.MinWidth > 0) {
        skin->MinWidth = c.MinWidth + dw;
        // The minimum moves from the form to the skin. It must be cleared on the form before
        // SetWidth, because a form already at its minimum of 600 could not shrink to 586.
        c.MinWidth = 0;
        Form->SetConstraints(c);
        if (sizeable) Form->SetWidth(Form->Width() + dw);
      }
      if (c.MinHeight > 0) {
        skin->MinHeight = c.MinHeight + dh;
        c.MinHeight = 0;
        Form->SetConstraints(c);
        if (sizeable) Form->SetHeight(Form->Height() + dh);
      }
    }
    skin->ShowIcon = true;
    skin->ShowMDIScrollBars = false;
    skin->SetTag(1);
  }
  // Outside the tag check, so each call passes on the current skin data. The reference form itself
  // is not given any here.
  if (SkinData && ReferenceForm && ReferenceForm != Form) skin->SetSkinData(SkinData);
}

// ---------------------------------------------------------------- the main window's look

namespace {
// Holds default values until SetMainFormLook is called. It is read only when ApplyMainFormStyle
// runs, so replacing it does not restyle a form that is already done.
TMainFormLook g_mainLook;
}  // namespace

void SetMainFormLook(const TMainFormLook& Look) { g_mainLook = Look; }

void ApplyMainFormStyle(TCustomForm* Form) {
  if (!Form) return;
  Form->SetColor(clWhite);
  Form->Scaled = false;
  TApplyAppManager manager;
  manager.SourcePanelStyler = g_mainLook.PanelStyler;
  manager.SourceToolBarStyler = g_mainLook.ToolBarOfficeStyler;
  manager.SourceMenuStyler = g_mainLook.MenuOfficeStyler;
  manager.OnListBoxDrawItem = g_mainLook.ListBoxDrawItem;
  // Keeps ApplyToComponent from calling AddSkin for this form and for any form it owns.
  manager.SkinEnabled = false;
  manager.ApplyToComponent(Form);
}
