// TfrmSignalDetails: the modal "Signal details" form. It shows what the readers know of one
// object of an open file (an MDF channel, conversion, extension, dependency, group or file; a
// YVD item or recording; a calculated signal, conversion or container) and, for an item of a
// scope, a "Chart" page that edits the item's display there. The caller sets the object fields,
// shows the form modally and reads DataChanged after OK; the form frees nothing it was given.
#pragma once

#include <string>
#include <vector>

#include "packs/AdvColorSelector.h"
#include "vcl/ActnList.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

class TmdfCN;
class TmdfCC;
class TmdfCE;
class TmdfCD;
class TmdfCG;
class TmdfRoot;
class TyvdSignal;
class TyvdRoot;
class TcsData;
class TcsConversion;
class TcsRoot;
class TdvFrameScope;
struct TScopeCustomData;

class TfrmSignalDetails : public vcl::TForm {
 public:
  explicit TfrmSignalDetails(vcl::TComponent* Owner);

  // ---- objects (the first one set in this order decides what the form shows) ----
  TmdfCN* MdfChannel = nullptr;
  TmdfCC* MdfConversion = nullptr;
  TmdfCE* MdfExtension = nullptr;
  TmdfCD* MdfDependency = nullptr;
  TmdfCG* MdfGroup = nullptr;
  TmdfRoot* MdfRoot = nullptr;
  TyvdSignal* YvdSignal = nullptr;
  TyvdRoot* YvdRoot = nullptr;
  TcsData* CsSignal = nullptr;
  TcsConversion* CsConversion = nullptr;
  TcsRoot* CsRoot = nullptr;
  // The scope item (enables the "Chart" page), its scope and the scope's recording tab.
  TScopeCustomData* ItemData = nullptr;
  TdvFrameScope* Scope = nullptr;
  int TabIndex = 0;
  // Set by the form: a change on the "Chart" page needs the item's samples read again.
  bool DataChanged = false;

  // Fills the form from the objects set (ShowModal does it first).
  void Fill();
  vcl::TModalResult ShowModal() override;

  // ---- controls ----
  vcl::TPanel* pnlCaption;
  vcl::TPageControl* pgDetails;
  vcl::TTabSheet *tsMdfBasic, *tsMdfConversion, *tsMdfExtension, *tsMdfDependency, *tsMdfGroup,
      *tsMdfRecording, *tsYvdBasic, *tsYvdRecording, *tsCsBasic, *tsCsConversion, *tsCsContainer,
      *tsChart;
  vcl::TButton *btnOK, *btnClose;
  vcl::TAction *actClose, *actSignalProperties;
  vcl::TPopupMenu* popupSignals;
  // MDF basic
  vcl::TLabeledEdit *edtMdfShortName, *edtMdfLongName, *edtMdfDisplayName, *edtMdfDataType,
      *edtMdfBits, *edtMdfRate, *edtMdfLowRaw, *edtMdfHighRaw;
  vcl::TMemo *memMdfDescription, *memMdfComment;
  // MDF conversion
  vcl::TLabeledEdit *edtConversion, *edtConversionUnits, *edtConversionLow, *edtConversionHigh,
      *edtConversionFormula;
  std::vector<vcl::TLabeledEdit*> edtParams;  // A .. G
  vcl::TLabel* lblConversionTable;
  vcl::TStringGrid* gridConversion;
  // MDF extension
  vcl::TLabeledEdit *edtExtensionType, *edtExtension1, *edtExtension2, *edtExtension3,
      *edtExtension4;
  // MDF dependency
  vcl::TLabeledEdit *edtDependencyType, *edtDimensions;
  vcl::TStringGrid* gridDimensions;
  vcl::TListBox* lstDependencies;
  // MDF group
  vcl::TMemo *memGroupComment, *memTriggerComment;
  vcl::TLabeledEdit *edtRecordSize, *edtRecordsNumber, *edtRecordedSignals, *edtTriggerEvents;
  vcl::TListBox* lstRecordedSignals;
  vcl::TStringGrid* gridTriggers;
  // MDF recording
  vcl::TLabeledEdit *edtMdfFileName, *edtMdfFileVersion, *edtMdfProgram, *edtMdfRecordingTime,
      *edtMdfAuthor, *edtMdfOrganization, *edtMdfProject, *edtMdfSubject, *edtMdfTimeQuality,
      *edtMdfTimerId;
  vcl::TMemo* memMdfFileComment;
  // YVD item
  vcl::TLabeledEdit *edtYvdName, *edtYvdUnits, *edtYvdPath, *edtYvdDataType, *edtItemHandle,
      *edtMessageHandle, *edtMessageName, *edtYvdFormula;
  std::vector<vcl::TLabeledEdit*> edtYvdParams;  // A .. D
  vcl::TStringGrid* gridYvdConversion;
  // YVD recording
  vcl::TLabeledEdit *edtYvdFileName, *edtVehicleName, *edtIdentifier, *edtCreationDate,
      *edtSoftwareVersion, *edtVin, *edtYvdAuthor, *edtCalibrationId, *edtSoftwareId, *edtFirmware,
      *edtLoggerType, *edtLoggerMode, *edtAlarm1, *edtAlarm2;
  // calculated signal
  vcl::TLabeledEdit *edtCsName, *edtCsUnits, *edtCsOutputType, *edtCsSignalType, *edtCsRate;
  vcl::TMemo *memCsDescription, *memCsFormula;
  // Parameters of a predefined method, or input and mask of a bitwise signal.
  std::vector<vcl::TLabeledEdit*> edtCsParams;
  vcl::TLabeledEdit *edtCsConversion, *edtCsConversionFormula;
  std::vector<vcl::TLabeledEdit*> edtCsConvParams;  // A .. F
  vcl::TLabel* lblCsConversionTable;
  vcl::TStringGrid* gridCsConversion;
  vcl::TLabeledEdit *edtCsFileName, *edtCsFileVersion, *edtCsAuthor, *edtCsOrganization,
      *edtCsProject, *edtCsApplication;
  vcl::TMemo* memCsContainer;
  // chart
  vcl::TComboBox *cbDisplay, *cbValues, *cbLineWidth, *cbLineStyle;
  packs::TAdvColorSelector* colorSelector;
  vcl::TLabeledEdit *edtTimeOffset, *edtRawOffset, *edtPhysOffset, *edtAxisMin, *edtAxisMax;

  // The texts of the "Line width" and "Line style" lists.
  static const std::vector<std::string>& LineWidthTexts();
  static const std::vector<std::string>& LineStyleTexts();

 private:
  void ShowPages();
  void FillMdfBasic(TmdfCN& C);
  void FillMdfConversion(TmdfCC& C);
  void FillMdfExtension(TmdfCE& E);
  void FillMdfDependency(TmdfCD& D);
  void FillMdfGroup(TmdfCG& G);
  void FillMdfRecording(TmdfRoot& R);
  void FillYvdBasic(TyvdSignal& S);
  void FillYvdRecording(TyvdRoot& R);
  void FillCsBasic(TcsData& S);
  void ShowCsParameters(const std::vector<std::string>& Labels,
                        const std::vector<std::string>& Texts);
  void FillCsConversion(TcsConversion& C);
  static void FillTable(vcl::TLabel* Label, vcl::TStringGrid* Grid,
                        const std::vector<std::string>& Titles,
                        const std::vector<std::vector<std::string>>& Rows);
  void FillCsContainer(TcsRoot& R);
  void FillChart();
  void ShowOffsetEdits();
  void ChartChanged(bool NeedsData);
  void ValuesChanged();
  void ShowChannel(TmdfCN* Channel);
  void Apply();
  int FValuesIndex = -1;
  bool FFilling = false;
};

// Opens the form for an item of a scope: true when OK changed it (the scope then redraws).
bool ShowSignalDetails(TdvFrameScope& Scope, TScopeCustomData& Item);
