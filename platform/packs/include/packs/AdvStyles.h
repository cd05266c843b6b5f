// Stylers of the TMS pack: panel, toolbar and menu stylers. Their looks are stored values; the
// controls that use one take its colours when it is assigned and drop it when it is freed.
#pragma once

#include "vcl/Controls.h"

namespace packs {

using namespace vcl;

enum TGradientDirection { gdHorizontal, gdVertical };

// Colours of one button state.
struct TButtonStateAppearance {
  TColor Color = clNone;
  TColor ColorTo = clNone;
  TGradientDirection Direction = gdVertical;
  TColor BorderColor = clNone;
  TColor CaptionTextColor = clBlack;
};

// Button looks of a toolbar styler (normal, checked, pressed/down, hot).
struct TButtonAppearance {
  TButtonStateAppearance Normal, Checked, Down, Hot;
  TFont CaptionFont;
};

class TAdvPanelStyler : public TComponent {
 public:
  using TComponent::TComponent;
  TColor Color = clWhite;
  TColor ColorTo = clNone;
  TColor CaptionColor = RGB(0, 120, 215);
  TColor CaptionColorTo = clNone;
  TColor CaptionFontColor = clWhite;
  TColor BorderColor = clGray;
  TColor CloseColor = clBlack;
  String Style;
};

class TCustomAdvToolBarStyler : public TComponent {
 public:
  using TComponent::TComponent;
  TColor DockColor = RGB(240, 240, 240);
  TColor DockColorTo = clNone;
  TColor SelectedColor = RGB(0, 120, 215);  // the application colours' selected colour
  TColor ButtonHotColor = RGB(229, 241, 251);
  TColor QuickAccessColor = RGB(240, 240, 240);
  TColor CaptionColor = clBlack;
  TButtonAppearance ButtonAppearance;
  // The application button: its colour, hover and selected colours, and their texts.
  TColor AppColor = RGB(0, 120, 215), AppHoverColor = RGB(0, 120, 215),
         AppSelectedColor = RGB(0, 120, 215);
  TColor AppTextColor = clWhite, AppHoverTextColor = clWhite, AppSelectedTextColor = clWhite;
  // The compact glow button and the checked glow colour.
  TColor CompactGlowButtonColor = RGB(0, 120, 215), GlowButtonCheckedColor = RGB(0, 120, 215);
  // Group tabs: normal, hot and selected.
  TColor GroupTabColor = clNone, GroupTabHotColor = clNone, GroupTabSelectedColor = clNone;
};

class TAdvToolBarOfficeStyler : public TCustomAdvToolBarStyler {
 public:
  using TCustomAdvToolBarStyler::TCustomAdvToolBarStyler;
};

class TAdvMenuOfficeStyler : public TComponent {
 public:
  using TComponent::TComponent;
  TColor ButtonPressedColor = RGB(204, 228, 247);
  TColor ButtonBorderColor = RGB(0, 120, 215);
  TColor ButtonHoverColor = RGB(229, 241, 251);  // the hover fill
  TColor ButtonHoverColorTo = RGB(229, 241, 251);
  TColor ButtonDownBorderColor = RGB(0, 120, 215);  // ButtonBorderColor is the hover border
  TColor IconBarColor = RGB(240, 240, 240), IconBarColorTo = RGB(240, 240, 240);
  TColor IconBarCheckBorderColor = RGB(0, 120, 215);
  TColor RootItemHoverBorderColor = RGB(0, 120, 215),
         RootItemSelectedBorderColor = RGB(0, 120, 215);
  // The selected item: border, gradient and mirror colours.
  TColor SelectedItemBorderColor = RGB(0, 120, 215);
  TColor SelectedItemColor = RGB(229, 241, 251), SelectedItemColorTo = RGB(229, 241, 251);
  TColor SelectedItemColorMirror = RGB(229, 241, 251),
         SelectedItemColorMirrorTo = RGB(229, 241, 251);
  int IconBarSize = 24;
  TFont ButtonCaptionFont, Font, NotesFont, RootItemFont, SelectedItemFont, SelectedItemNotesFont,
      SideBarFont;
};

// Keeps a reference to a styler component that clears itself when the styler is freed.
template <class T>
class TStylerRef {
 public:
  T* Get() const { return p_; }
  void Set(TComponent* self, T* v) {
    if (p_ == v) return;
    if (p_) p_->RemoveFreeNotification(self);
    p_ = v;
    if (v) v->FreeNotification(self);
  }
  void Dropped(TComponent* gone) {
    if (gone == p_) p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace packs
