// The skin pack's components: skin data and the skin form component a form carries (by the
// program's convention named "BSF").
#pragma once

#include "vcl/Forms.h"

namespace packs {

using namespace vcl;

class TbsSkinData : public TComponent {
 public:
  using TComponent::TComponent;
  int SkinIndex = -1;
};

enum TbsBorderIcon { bsiSystemMenu, bsiMinimize, bsiMaximize, bsiRollUp, bsiHelp };
using TbsBorderIcons = TSet<TbsBorderIcon>;

class TbsBusinessSkinForm : public TComponent {
 public:
  using TComponent::TComponent;
  TbsBorderIcons BorderIcons{bsiSystemMenu, bsiMinimize, bsiMaximize};
  int MinWidth = 0;
  int MinHeight = 0;
  bool ShowIcon = false;
  bool ShowMDIScrollBars = true;
  TbsSkinData* SkinData() const { return skinData_; }
  void SetSkinData(TbsSkinData* D);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TbsSkinData* skinData_ = nullptr;
};

}  // namespace packs
