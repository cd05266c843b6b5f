/*
 * Fills a combo box with a fixed palette, the current colour when the palette lacks it, and a last
 * entry that opens the colour dialog. Rebuild keeps colors_ and the list items in step, index for
 * index, so ColorOf can map a picked row back to its colour. A user's pick ends in
 * SetSelectedColor, which rebuilds the list; OnSelect fires only from UserSelect, not when code
 * sets the colour.
 */
#include "packs/AdvColorSelector.h"

#include <algorithm>

#include "vcl/Dialogs.h"

namespace packs {

namespace {
// The pack's default palette, row by row.
constexpr TColor kPalette[] = {clBlack,  clMaroon,     clGreen,   clOlive,   clNavy,
                               clPurple, clTeal,       clGray,    clSilver,  clRed,
                               clLime,   clYellow,     clBlue,    clFuchsia, clAqua,
                               clWhite,  clMoneyGreen, clSkyBlue, clCream,   clMedGray};
constexpr char kMoreColors[] = "More colors...";
}  // namespace

TAdvColorSelector::TAdvColorSelector(TComponent* AOwner) : TAdvComboBox(AOwner) {
  Style = csOwnerDrawFixed;
  DropDownCount = 12;
  Rebuild();
  SetItemIndex(0);
}

void TAdvColorSelector::Rebuild() {
  colors_.assign(std::begin(kPalette), std::end(kPalette));
  if (std::find(colors_.begin(), colors_.end(), selected_) == colors_.end())
    colors_.push_back(selected_);
  Items().Clear();
  for (TColor c : colors_) Items().Add(IntToHex(ColorToRGB(c) & 0xFFFFFF, 6));
  // Has no counterpart in colors_, so ColorOf returns clNone for it: index 20 with the 20 palette
  // colours alone, 21 when an extra colour was appended.
  Items().Add(kMoreColors);
  auto it = std::find(colors_.begin(), colors_.end(), selected_);
  // The search cannot fail, because a missing selected_ was appended above.
  TCustomComboBox::SetItemIndex(static_cast<int>(it - colors_.begin()));
}

TColor TAdvColorSelector::ColorOf(int Index) const {
  if (Index < 0 || Index >= static_cast<int>(colors_.size())) return clNone;
  return colors_[static_cast<size_t>(Index)];
}

void TAdvColorSelector::SetSelectedColor(TColor V) {
  selected_ = V;
  Rebuild();
  if (ShowRGBHint) {
    TColor rgb = ColorToRGB(V);
    Hint = "R: " + IntToStr(GetRValue(rgb)) + " G: " + IntToStr(GetGValue(rgb)) +
           " B: " + IntToStr(GetBValue(rgb));
  }
}

void TAdvColorSelector::UserSelect(int Index) {
  if (!Enabled() || Index < 0 || Index >= Items().Count()) return;
  TColor picked = ColorOf(Index);
  if (picked == clNone) {
    // "More colors...": the colour dialog, starting at the current colour.
    TColorDialog dlg(nullptr);
    dlg.Color = selected_;
    if (!dlg.Execute()) {
      // On cancel, the rebuild moves the item index back to the unchanged colour, and OnSelect
      // does not fire.
      Rebuild();
      return;
    }
    picked = dlg.Color;
  }
  SetSelectedColor(picked);
  if (OnSelect && CanFire()) OnSelect(this);
}

void TAdvColorSelector::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  TRect r = Rect(3, 3, Width() - 20, Height() - 3);
  Canvas.Brush().Color = selected_;
  Canvas.FillRect(r);
  Canvas.Pen().Color = clGray;
  Canvas.Brush().Style = bsClear;
  Canvas.Rectangle(r);
  Canvas.Brush().Style = bsSolid;
}

}  // namespace packs
