// Further TMS controls whose looks the program sets: glow button, combo box, progress bar,
// page control, tab set; ElPack's page control.
#pragma once

#include "packs/AdvStyles.h"
#include "vcl/ComCtrls.h"
#include "vcl/StdCtrls.h"

namespace packs {

// Colours for a glow button, grouped by state: normal, hot, down and checked. Disabled has a
// border colour only. The fields have no setters, so assigning one does not by itself trigger a
// repaint.
struct TGlowButtonAppearance {
  TColor BorderColor = clGray, BorderColorDisabled = clSilver, BorderColorDown = clGray,
         BorderColorChecked = clGray, BorderColorHot = clGray;
  TColor Color = clWhite, ColorTo = clNone, ColorMirror = clWhite, ColorMirrorTo = clNone;
  TColor ColorHot = clWhite, ColorHotTo = clNone, ColorMirrorHot = clWhite,
         ColorMirrorHotTo = clNone;
  TColor ColorDown = clSilver, ColorDownTo = clNone, ColorMirrorDown = clSilver,
         ColorMirrorDownTo = clNone;
  TColor ColorChecked = clSilver, ColorCheckedTo = clNone, ColorMirrorChecked = clSilver,
         ColorMirrorCheckedTo = clNone;
  bool GradientRadial = false;
};

// Holds its Appearance by value, so changing one button's colours leaves other buttons alone.
class TAdvGlowButton : public TButton {
 public:
  using TButton::TButton;
  TGlowButtonAppearance Appearance;
  bool Transparent = false;
  // -1 stands for no image, as is usual for image indexes in the VCL.
  int ImageIndex = -1;
};

enum TBevelKind { bkNone, bkTile, bkSoft, bkFlat };
// Adds only look settings to the plain combo box; items and selection stay with the base class.
class TAdvComboBox : public TComboBox {
 public:
  using TComboBox::TComboBox;
  bool Ctl3D = false;
  bool Flat = true;
  TBevelCut BevelInner = bvNone;
  TBevelCut BevelOuter = bvNone;
  TBevelKind BevelKind = bkNone;
};

class TAdvProgressBar : public TProgressBar {
 public:
  using TProgressBar::TProgressBar;
  // Four levels of colour, each with a second colour that starts as clNone.
  TColor Level0Color = clLime, Level0ColorTo = clNone, Level1Color = clYellow,
         Level1ColorTo = clNone, Level2Color = RGB(255, 128, 0), Level2ColorTo = clNone,
         Level3Color = clRed, Level3ColorTo = clNone;
  // Percentages, stored unchecked, so the code that sets them has to keep them in order and in
  // range.
  int Level1Perc = 70, Level2Perc = 90;
};

enum TAdvTabStyle { tsClassic, tsDelphi };
// Shared by the page control and the tab set, each of which holds its own copy.
struct TTabMargin {
  int LeftMargin = 0, TopMargin = 0, RightMargin = 0;
};

class TAdvPageControl : public TPageControl {
 public:
  using TPageControl::TPageControl;
  TColor TabBackGroundColor = clBtnFace;
  TColor DefaultTabColor = clBtnFace, DefaultTabColorTo = clNone;
  TColor TabBorderColor = clGray;
  TColor ActiveColor = clWhite, ActiveColorTo = clNone;
  // A font object of its own, separate from the control's normal font, so setting one does not
  // change the other.
  TFont ActiveFont;
  TColor TabHoverColor = clNone, TabHoverColorTo = clNone, TabHoverBorder = clNone;
  TColor TabSheetBorderColor = clGray;
  bool LowerActive = true;
  TAdvTabStyle TabStyle = tsDelphi;
  bool TabSplitLine = false;
  TTabMargin TabMargin;
};

class TAdvTabSheet : public TTabSheet {
 public:
  using TTabSheet::TTabSheet;
  // Held per sheet, beside the DefaultTabColor pair that the page control holds for all its tabs.
  TColor TabColor = clBtnFace, TabColorTo = clNone;
};

// A row of tabs without pages: Tabs, TabIndex, OnChange (and OnChanging with veto) for the
// user's choice.
class TAdvTabSet : public TCustomControl {
 public:
  explicit TAdvTabSet(TComponent* AOwner);
  // Hands out the control's own list, not a copy, so edits through it change the tabs directly.
  TStringList& Tabs() { return tabs_; }
  int TabIndex() const { return tabIndex_; }
  // Out of range: -1. Fires nothing.
  void SetTabIndex(int V);
  // The way in for a user's choice, kept apart from SetTabIndex so that code can select a tab
  // without raising events.
  void UserSelect(int Index) override;
  TColor TextShadowColor = clNone;
  TColor BackgroundColor = clBtnFace, UnSelectedColor = clBtnFace, UnSelectedColorTo = clNone,
         SelectedColor = clWhite, SelectedColorTo = clNone, TabBorderColor = clGray,
         HoverColor = clNone;
  TFont ActiveFont;
  int TabHeight = 20;
  TTabMargin TabMargin;
  TTabChangingEvent OnChanging;
  TNotifyEvent OnChange;

 private:
  TStringList tabs_;
  // -1 means no tab is selected, which is also the state before the first selection.
  int tabIndex_ = -1;
};

// ElPack's page control; OnChanging (inherited) may veto a tab change.
class TElPageControl : public TPageControl {
 public:
  using TPageControl::TPageControl;
  // These colours are separate from those of TAdvPageControl: both classes derive directly from
  // TPageControl, so neither can stand in for the other.
  TColor ActiveTabColor = clBtnFace;
  TColor InactiveTabColor = clBtnFace;
  TColor TabBkColor = clBtnFace;
  bool Flat = false;
  bool ShowBorder = true;
};

}  // namespace packs
