// TAdvPanel: a panel with a caption bar whose looks come from a TAdvPanelStyler.
#pragma once

#include "packs/AdvStyles.h"
#include "vcl/ExtCtrls.h"

namespace packs {

class TAdvPanel : public TPanel {
 public:
  explicit TAdvPanel(TComponent* AOwner) : TPanel(AOwner) {}
  TAdvPanelStyler* Styler() const { return styler_.Get(); }
  // Takes the styler's colours (and keeps the reference until the styler is freed).
  void SetStyler(TAdvPanelStyler* S);
  TColor CaptionColor = clHighlight;
  TColor CaptionColorTo = clNone;
  TColor CaptionFontColor = clWhite;
  TColor BorderColor = clGray;
  TColor ColorTo = clNone;
  bool CaptionVisible = true;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TStylerRef<TAdvPanelStyler> styler_;
};

}  // namespace packs
