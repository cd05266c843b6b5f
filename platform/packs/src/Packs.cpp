/*
 * Ties visual controls to a styler or skin component and keeps a tab set's selection within its
 * list. Assigning a styler copies its colours into the control, and Notification later lets go of
 * a component that is being removed. The tab set separates selection by code, which fires no
 * event, from selection by the user, which a handler can veto.
 */
#include <algorithm>

#include "packs/AdvControls.h"
#include "packs/AdvPanel.h"
#include "packs/AdvToolBar.h"
#include "packs/BusinessSkinForm.h"

namespace packs {

void TAdvPanel::SetStyler(TAdvPanelStyler* S) {
  styler_.Set(this, S);
  // Clearing the styler leaves the colours copied earlier in place.
  if (!S) return;
  CaptionColor = S->CaptionColor;
  CaptionColorTo = S->CaptionColorTo;
  CaptionFontColor = S->CaptionFontColor;
  BorderColor = S->BorderColor;
  SetColor(S->Color);
  ColorTo = S->ColorTo;
}

void TAdvPanel::Notification(TComponent* AComponent, TOperation Operation) {
  TPanel::Notification(AComponent, Operation);
  if (Operation == opRemove) styler_.Dropped(AComponent);
}

void TAdvToolBarStyled::SetToolBarStyler(TCustomAdvToolBarStyler* S) {
  styler_.Set(this, S);
  if (S) SetColor(S->DockColor);
}

void TAdvToolBarStyled::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation == opRemove) styler_.Dropped(AComponent);
}

TAdvDockPanel::TAdvDockPanel(TComponent* AOwner) : TAdvToolBarStyled(AOwner) {
  SetBounds(0, 0, 200, 28);
  SetAlign(alTop);
}

TAdvToolBar::TAdvToolBar(TComponent* AOwner) : TAdvToolBarStyled(AOwner) {
  SetBounds(0, 0, 150, 26);
}

TAdvToolBarButton::TAdvToolBarButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetBounds(0, 0, 23, 22);
}

TAdvTabSet::TAdvTabSet(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 185, 21);
  tabs_.OnChange = [this](TObject*) {
    // Shrinking the list moves the selection to the last tab: index 3 with two tabs left becomes
    // 1, and an empty list gives -1.
    if (tabIndex_ >= tabs_.Count()) tabIndex_ = tabs_.Count() - 1;
  };
}

void TAdvTabSet::SetTabIndex(int V) { tabIndex_ = (V >= 0 && V < tabs_.Count()) ? V : -1; }

void TAdvTabSet::UserSelect(int Index) {
  if (Index < 0 || Index >= tabs_.Count())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  if (Index == tabIndex_) return;
  bool allow = true;
  // The handler runs before tabIndex_ changes, so a veto leaves nothing to undo.
  if (OnChanging && CanFire()) OnChanging(this, allow);
  if (!allow) return;
  tabIndex_ = Index;
  Fire(OnChange);
}

void TbsBusinessSkinForm::SetSkinData(TbsSkinData* D) {
  if (skinData_ == D) return;
  if (skinData_) skinData_->RemoveFreeNotification(this);
  skinData_ = D;
  // This registration brings the opRemove call that clears skinData_ in Notification, so the
  // pointer does not outlive the skin.
  if (D) D->FreeNotification(this);
}

void TbsBusinessSkinForm::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == skinData_) skinData_ = nullptr;
}

}  // namespace packs
