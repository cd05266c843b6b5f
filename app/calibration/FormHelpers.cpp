/*
 * Spreads two colours over a toolbar styler and a menu styler by writing through lists of pointers
 * to their colour fields. Either styler may be null; its half is then skipped and the other is
 * still coloured.
 */
#include "calibration/FormHelpers.h"

void SetStylerColors(vcl::TColor Accent, vcl::TColor Light, packs::TCustomAdvToolBarStyler* ToolBar,
                     packs::TAdvMenuOfficeStyler* Menu) {
  if (ToolBar) {
    packs::TCustomAdvToolBarStyler& t = *ToolBar;
    // This must stay a reference: the loops write through it into the caller's styler, and a copy
    // would lose the button colours.
    packs::TButtonAppearance& b = t.ButtonAppearance;
    for (vcl::TColor* c :
         {&t.AppColor, &t.AppHoverColor, &t.AppSelectedColor, &t.AppTextColor, &t.AppHoverTextColor,
          &t.AppSelectedTextColor, &t.SelectedColor, &b.Normal.BorderColor, &b.Checked.BorderColor,
          &b.Down.BorderColor, &b.Hot.BorderColor, &b.Down.Color, &b.Down.ColorTo,
          &b.Hot.CaptionTextColor, &t.CompactGlowButtonColor, &t.GlowButtonCheckedColor,
          &t.GroupTabColor, &t.GroupTabHotColor, &t.GroupTabSelectedColor})
      *c = Accent;
    // Both ends of the hot and checked fills get the same colour, so they appear flat. The normal
    // state has only its border set and keeps its own fill.
    for (vcl::TColor* c :
         {&b.Hot.Color, &b.Hot.ColorTo, &b.Checked.Color, &b.Checked.ColorTo, &t.ButtonHotColor})
      *c = Light;
  }
  if (Menu) {
    packs::TAdvMenuOfficeStyler& m = *Menu;
    for (vcl::TColor* c : {&m.ButtonDownBorderColor, &m.ButtonBorderColor, &m.ButtonPressedColor,
                           &m.IconBarCheckBorderColor, &m.RootItemHoverBorderColor,
                           &m.RootItemSelectedBorderColor, &m.SelectedItemBorderColor})
      *c = Accent;
    for (vcl::TColor* c : {&m.ButtonHoverColor, &m.ButtonHoverColorTo, &m.IconBarColor,
                           &m.IconBarColorTo, &m.SelectedItemColor, &m.SelectedItemColorTo,
                           &m.SelectedItemColorMirror, &m.SelectedItemColorMirrorTo})
      *c = Light;
  }
}
