#include "calibration/FormHelpers.h"

void SetStylerColors(vcl::TColor Accent, vcl::TColor Light, packs::TCustomAdvToolBarStyler* ToolBar,
                     packs::TAdvMenuOfficeStyler* Menu) {
  if (ToolBar) {
    packs::TButtonAppearance& b = ToolBar->ButtonAppearance;
    ToolBar->SelectedColor = Accent;
    for (packs::TButtonStateAppearance* s : {&b.Normal, &b.Checked, &b.Down, &b.Hot})
      s->BorderColor = Accent;
    b.Down.Color = b.Down.ColorTo = Accent;
    b.Hot.CaptionTextColor = Accent;
    b.Hot.Color = b.Hot.ColorTo = Light;
    b.Checked.Color = b.Checked.ColorTo = Light;
    ToolBar->ButtonHotColor = Light;
  }
  if (Menu) {
    Menu->ButtonBorderColor = Accent;
    Menu->ButtonPressedColor = Accent;
    Menu->ButtonHoverColor = Light;
  }
}
