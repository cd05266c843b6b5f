// The shared colour helper of the program's forms: the accent and light colours of the main
// window's look go into its toolbar and menu stylers.
#pragma once

#include "packs/AdvStyles.h"

// Accent: the application button's colours and texts, the selected colour, every button border,
// the down fills, the hot captions, the glow colours and the group tab colours of
// the toolbar styler; the down and hover borders, the down colour, the icon bar's check border,
// the root items' hover and selected borders and the selected item's border of the menu styler.
// Light: the hot and checked fills of the toolbar styler; the hover fills, the icon bar and the
// selected item's gradient and mirror colours of the menu styler.
void SetStylerColors(vcl::TColor Accent, vcl::TColor Light, packs::TCustomAdvToolBarStyler* ToolBar,
                     packs::TAdvMenuOfficeStyler* Menu);
