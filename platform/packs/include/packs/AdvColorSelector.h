// TAdvColorSelector: a drop-down of colour swatches (a fixed palette, the current colour added
// when it is not in it, and "More colors..." opening vcl::TColorDialog). The selected colour is
// painted in the control; a pick fires OnSelect.
#pragma once

#include "packs/AdvControls.h"

namespace packs {

class TAdvColorSelector : public TAdvComboBox {
 public:
  explicit TAdvColorSelector(TComponent* AOwner);
  TColor SelectedColor() const { return selected_; }
  // Selects V (adding it to the list when the palette lacks it); fires nothing.
  void SetSelectedColor(TColor V);
  // The colour of list entry Index (clNone for "More colors...").
  TColor ColorOf(int Index) const;
  bool ShowRGBHint = true;
  TNotifyEvent OnSelect;

  void UserSelect(int Index) override;
  void Paint(TCanvas& Canvas) override;

 private:
  void Rebuild();
  std::vector<TColor> colors_;
  TColor selected_ = clBlack;
};

}  // namespace packs
