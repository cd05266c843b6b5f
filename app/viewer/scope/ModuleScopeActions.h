// TModuleScopeActions: the data module every scope chart owns: its right-click menu (the owner's
// actions the chart points at, and "Set note to" listing the series under the mouse), the eight
// time-scale actions and the images of the separate layout's band buttons.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "vcl/ActnList.h"
#include "vcl/Menus.h"
#include "viewer/scope/VarlowBraskChart.h"

class TModuleScopeActions : public vcl::TComponent {
 public:
  explicit TModuleScopeActions(TVarlowBraskChart* Chart);
  // Called with the scale actions' lengths in seconds (the chart's scale change).
  std::function<void(int Seconds)> ScaleCallback;

  vcl::TActionList* ActionList;
  std::array<vcl::TAction*, 8> ScaleActions{};
  vcl::TPopupMenu* PopupMenuGeneral;
  vcl::TMenuItem *popupSetNoteTo, *popupSeparate, *popupStepMode, *popupAxisMode, *popupShowPoints,
      *popupCursors, *popupCursorsLocked, *popupShowLabels, *popupScale, *popupZoomReset,
      *popupZoomIn, *popupZoomOut, *popupBackgroundColor, *popupAxisColor, *popupClear, *popupPrint,
      *popupSaveImage, *popupCopyToClipboard;
  vcl::TImageList* imgChannel;
  // The series found under the mouse when the menu opened.
  std::vector<TSeriesHit> Candidates;

  void PopupMenuGeneralPopup();

 private:
  TVarlowBraskChart* chart_;
};
