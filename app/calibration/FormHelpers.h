// The shared colour helper of the program's forms: the accent and light colours of the main
// window's look go into its toolbar and menu stylers.
#pragma once

#include "packs/AdvStyles.h"

// Accent: selected colour, every button border, the down fills, hot captions of the toolbar
// styler, and the down and hover borders and down colour of the menu styler. Light: the hot and
// checked fills of the toolbar styler and the hover fill of the menu styler.
void SetStylerColors(vcl::TColor Accent, vcl::TColor Light, packs::TCustomAdvToolBarStyler* ToolBar,
                     packs::TAdvMenuOfficeStyler* Menu);
