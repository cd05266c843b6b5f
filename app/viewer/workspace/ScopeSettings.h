// TfrmScopeSettings: the modal "Oscilloscope settings" form over the viewer settings file: the
// scope frames' initial chart modes, value display, point symbols, time axis, colours, item
// columns, the track overlay's colour map and units, and the viewer-wide chart rules. OK writes
// the file, updates the hub and the YVD reader and reloads every registered scope frame.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packs/AdvColorSelector.h"
#include "packs/AdvSpinEdit.h"
#include "vcl/ActnList.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/StdCtrls.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"

class TdvFrameScope;

// The default colours of the scope's 18 item lines (index 0 is line 1).
vcl::TColor DefaultScopeLineColor(int Index);

class TfrmScopeSettings : public vcl::TForm {
 public:
  explicit TfrmScopeSettings(vcl::TComponent* Owner);

  // Reads the settings file and the current hub and reader values (ShowModal does it first).
  void ReadSettings();
  vcl::TModalResult ShowModal() override;

  // Run first for every registered frame on OK (the frames' recording tabs follow the settings).
  static std::function<void(TdvFrameScope&)> UpdateRecordingTabsHook;

  vcl::TPanel* pnlCaption;
  vcl::TPageControl* pgSettings;
  vcl::TTabSheet *tsChart, *tsColors, *tsColumns, *tsTrackOverlay, *tsAdvanced;
  vcl::TButton *btnOk, *btnCancel, *btnReset;
  vcl::TAction *actCancel, *actMoveUp, *actMoveDown, *actCheckAll, *actUncheckAll;
  // chart
  vcl::TCheckBox *cbStepMode, *cbAxisMode, *cbShowPoints, *cbShowLabels, *cbShowDTC,
      *cbSeparateMode, *cbGroupByUnits, *cbShowGrid;
  vcl::TComboBox *cbTableValues, *cbValues, *cbPointSymbol, *cbTimeAxisValues;
  packs::TAdvSpinEdit* edtSymbolSize;
  // colours
  packs::TAdvColorSelector *edtBackgroundColor, *edtAxisColor;
  std::vector<packs::TAdvColorSelector*> edtLineColors;  // line 1 .. 18
  // columns
  vcl::TStringGrid* gridScopeColumns;
  // track overlay
  vcl::TComboBox *cbColorMap, *cbUnits;
  packs::TAdvSpinEdit *edtTrackMarkerSize, *edtTrackScale;
  vcl::TCheckBox* cbDistanceAxis;
  // advanced
  vcl::TCheckBox *cbCloseEmptyScopes, *cbHideChart, *cbGap, *cbShowSpikes;
  packs::TAdvSpinEdit* edtHideChartSamples;
  vcl::TEdit* edtGap;
  // The form's default of "CloseEmptyScope" (on in the "ZelvorViewer" edition).
  bool CloseEmptyScopeDefault = false;

  void FillColumnGrid();
  // Editing ended: a width cell without a number takes the current width of its column.
  void FinishColumnEditing();

 private:
  void ColorSwatches();
  void ResetColors();
  void MoveColumn(int Delta);
  void EnableAdvanced();
  bool Save();
};

// Shows the form (on its "Track overlay" page when TrackOverlayPage); true after OK.
bool ExecuteScopeSettings(vcl::TComponent* Owner, bool TrackOverlayPage = false);

// A track overlay's "Settings": the form owned by the overlay, on its "Track overlay" page.
class TTrackOverlaySettingsForm : public ITrackOverlaySettings {
 public:
  explicit TTrackOverlaySettingsForm(TTrackOverlay& Overlay) : overlay_(Overlay) {}
  void ShowTrackOverlaySettings() override { ExecuteScopeSettings(&overlay_, true); }

 private:
  TTrackOverlay& overlay_;
};
