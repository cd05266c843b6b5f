// TAdvPopupMenu: a popup menu drawn by a TAdvMenuOfficeStyler.
#pragma once

#include "packs/AdvStyles.h"
#include "vcl/Menus.h"

namespace packs {

class TAdvPopupMenu : public TPopupMenu {
 public:
  using TPopupMenu::TPopupMenu;
  TAdvMenuOfficeStyler* MenuStyler() const { return styler_.Get(); }
  void SetMenuStyler(TAdvMenuOfficeStyler* S) { styler_.Set(this, S); }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TPopupMenu::Notification(AComponent, Operation);
    // Clears the reference when the assigned styler is freed, so MenuStyler returns null instead
    // of a dangling pointer. This relies on the free notification that SetMenuStyler registers;
    // the removal of another component changes nothing.
    if (Operation == opRemove) styler_.Dropped(AComponent);
  }

 private:
  TStylerRef<TAdvMenuOfficeStyler> styler_;
};

}  // namespace packs
