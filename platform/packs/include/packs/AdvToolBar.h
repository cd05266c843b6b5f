// Toolbars of the TMS pack: dock panel, toolbar, toolbar button.
#pragma once

#include "packs/AdvStyles.h"
#include "vcl/Controls.h"

namespace packs {

// A container drawn by a toolbar styler (takes its dock colour when assigned).
class TAdvToolBarStyled : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  TCustomAdvToolBarStyler* ToolBarStyler() const { return styler_.Get(); }
  void SetToolBarStyler(TCustomAdvToolBarStyler* S);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TStylerRef<TCustomAdvToolBarStyler> styler_;
};

class TAdvDockPanel : public TAdvToolBarStyled {
 public:
  explicit TAdvDockPanel(TComponent* AOwner);
  bool UseRunTimeHeight = false;
};

class TAdvToolBar : public TAdvToolBarStyled {
 public:
  explicit TAdvToolBar(TComponent* AOwner);
  bool ShowRightHandle = true;
  bool ShowOptionIndicator = true;
  TCustomImageList* Images = nullptr;
};

class TAdvToolBarButton : public TGraphicControl {
 public:
  explicit TAdvToolBarButton(TComponent* AOwner);
  TButtonAppearance Appearance;
  bool Shaded = true;
  int ImageIndex = -1;
  bool Down = false;
  int GroupIndex = 0;
};

class TAdvToolBarSeparator : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
};

}  // namespace packs
