/*
 * Builds and runs a modal dialog that shows the properties of a signal, conversion, group or
 * recording from MDF, YVD or CS data and edits how a scope item is drawn. ShowSignalDetails finds
 * the object behind a scope item and hands both to the form, whose ShowModal fills the pages
 * before they appear. ShowPages chooses the pages from the first object pointer that is set, and
 * the Fill methods copy its values into the controls. FFilling keeps those writes from counting as
 * user edits. Chart edits stay in the controls until OK runs Apply, except that leaving an axis
 * group takes effect at once.
 */
#include "viewer/workspace/SignalDetails.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/CSConversion.h"
#include "viewer/formats/CSData.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFConversion.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/scope/BraskFastLineSeries.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/FormControls.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// The same settings serve for writing numbers here and for reading them back in IntegerOf and
// NumberOr, so a text made by Num parses again with the same decimal separator.
const TFormatSettings& Fmt() { return GetDvUtils()->FormatSettings; }
std::string Num(double V) { return FloatToStr(V, Fmt()); }

// Pads to eight digits, so 255 gives "0x000000FF". Negative offsets reach it as their 32-bit
// pattern, a form IntegerOf turns back into the signed value.
std::string Hex8(uint32_t V) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", V);
  return b;
}

// A 16-bit handle as its low byte before its high byte, two hex digits each.
std::string HandleText(uint16_t H) {
  char b[8];
  // For H = 0x1234 the low byte 0x34 comes first, so the text is "0x3412".
  std::snprintf(b, sizeof b, "0x%02X%02X", H & 0xFF, H >> 8);
  return b;
}

// "ddmmyy" as "dd/mm/20yy"; other texts as they are.
std::string CreationDateText(const std::string& Stored) {
  // Only a text of exactly six digits is rearranged: "050318" becomes "05/03/2018". A blank or
  // otherwise filled field is shown unchanged rather than cut into pieces.
  if (Stored.size() != 6 || !std::all_of(Stored.begin(), Stored.end(), ::isdigit)) return Stored;
  return Stored.substr(0, 2) + "/" + Stored.substr(2, 2) + "/20" + Stored.substr(4, 2);
}

// Reads a fixed-size field that may or may not end in a zero byte: strnlen stops at the first zero
// or at Size, so a completely filled field is not read past its end. Blanks used as padding are
// trimmed off.
std::string FixedText(const char* Data, size_t Size) {
  std::string s(Data, strnlen(Data, Size));
  return Trim(s);
}
// Takes a container with data() and size() whose elements are one byte wide, since size() is
// passed on as a byte count. The cast lets fields of unsigned bytes be read as text too.
template <class A>
std::string FixedText(const A& Text) {
  return FixedText(reinterpret_cast<const char*>(Text.data()), Text.size());
}

// The message (PDU) name of a CAN-monitor item: the name its message entry's first box carries
// (FlexRay entries); empty when the entry names none.
std::string MessageNameOf(const TyvdSignalCanMonitor& S) {
  // The entry can be null and its box list empty, so both are tested before front() is used.
  // FillYvdBasic hides the message name edit when the result is empty.
  const Tcore_monitor_struct* e = S.Entry();
  if (!e || e->boxes.empty()) return "";
  const std::string& t = e->boxes.front().text;
  return FixedText(t.data(), t.size());
}

// Keeps the bytes in stored order, two digits each: {0x0A, 0xFF} gives "0x0AFF". With Size 0 only
// the prefix "0x" remains.
std::string HexBytes(const uint8_t* Data, size_t Size) {
  std::string s = "0x";
  char b[4];
  for (size_t i = 0; i < Size; ++i) {
    std::snprintf(b, sizeof b, "%02X", Data[i]);
    s += b;
  }
  return s;
}

// An integer text, decimal or "0x" hexadecimal (the 32-bit pattern read as signed); 0 when it
// is none.
long long IntegerOf(const std::string& Text) {
  const std::string t = Trim(Text);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    const std::string digits = t.substr(2);
    // More than eight digits would not fit the 32-bit pattern, and stoul throws on text without
    // digits, so length and characters are checked before it is called.
    if (digits.empty() || digits.size() > 8 ||
        !std::all_of(digits.begin(), digits.end(), ::isxdigit))
      return 0;
    // The detour over uint32_t and int32_t restores the sign: "0xFFFFFFFE" yields -2 and
    // "0x00000010" yields 16. It is the inverse of the text FillChart writes for the raw offset.
    return static_cast<int32_t>(static_cast<uint32_t>(std::stoul(digits, nullptr, 16)));
  }
  double v = 0;
  if (!TryStrToFloat(t, v, Fmt()) || !std::isfinite(v)) return 0;
  // Decimal input loses its fraction toward zero, so 12.7 becomes 12 and -3.9 becomes -3.
  return static_cast<long long>(std::trunc(v));
}

// Lets the caller decide what an unreadable or empty text means. Apply passes 0 for the offsets
// but the present bound for the axis limits, so a cleared limit leaves the scale as it was.
double NumberOr(const std::string& Text, double Default) {
  double v = 0;
  return TryStrToFloat(Trim(Text), v, Fmt()) ? v : Default;
}

// The position in this array is the item index in the line style combo, so the order must match
// LineStyleTexts. Index 4 is psSolid, and the combo handlers and FillChart rely on that number.
const TPenStyle kStyles[] = {psDash, psDashDot, psDashDotDot, psDot, psSolid};

// The parameter labels of the predefined methods 1 to 16, in the order of their parameter texts.
const std::array<std::vector<std::string>, csMethodCount>& CsMethodParameterLabels() {
  // Slot m belongs to method id m + 1, the same index FillCsBasic uses for the method names and
  // descriptions. The number of labels in a slot also decides how many parameter edits are shown.
  // The table is built on the first call and shared afterwards.
  static const std::array<std::vector<std::string>, csMethodCount> labels{{
      {"Input"},                                                         // Average
      {"Input", "Mask"},                                                 // Binary AND
      {"Input", "Mask"},                                                 // Binary XOR
      {"Constant"},                                                      // Const
      {"Input", "Count"},                                                // Delta
      {"Input", "Count"},                                                // Gradient
      {"Input"},                                                         // Integral
      {"Input"},                                                         // Maximum
      {"Input"},                                                         // Minimum
      {"Input 1", "Input 2", "Input 3"},                                 // Multiplexer
      {"Input", "Count"},                                                // Phase Shift
      {"Constant 1", "Constant 2", "Input 1", "Input 2", "Constant 3"},  // Threshold 1
      {"Constant 1", "Constant 2", "Input 1", "Input 2"},                // Threshold 2
      {"Constant 1", "Constant 2", "Input 1", "Input 2", "Input 3"},     // Threshold 3
      {"Constant 1", "Constant 2", "Input 1", "Input 2"},                // Threshold 4
      {"Input", "Constant 1", "Constant 2", "Factor"},                   // Weighted Counter
  }};
  return labels;
}

}  // namespace

// Item i stands for a width of i + 1 pixels: FillChart subtracts one to select an item and Apply
// adds one to read it back.
const std::vector<std::string>& TfrmSignalDetails::LineWidthTexts() {
  static const std::vector<std::string> t{"1 px", "2 px", "3 px", "4 px", "5 px", "6 px"};
  return t;
}
// Must stay in the order of kStyles, since the item index is used directly to pick the pen style.
const std::vector<std::string>& TfrmSignalDetails::LineStyleTexts() {
  static const std::vector<std::string> t{"Dash", "Dash / Dot", "Dash / Dot / Dot", "Dot", "Solid"};
  return t;
}

// Creates the controls of all pages once, whatever object will be shown. Nothing is filled here,
// because the object pointers are set by the caller after construction; ShowPages later decides
// which tabs appear.
TfrmSignalDetails::TfrmSignalDetails(TComponent* Owner) : TForm(Owner) {
  SetName("frmSignalDetails");
  SetCaption("Signal details");
  SetBorderStyle(bsDialog);
  Position = poMainFormCenter;
  SetClientWidth(560);
  SetClientHeight(470);
  // The caption strip of 24, the pages of 406 and the button strip of 40 add up to the client
  // height of 470, and the alignments keep them stacked.
  pnlCaption = PlaceControl<TPanel>(this, this, "pnlCaption");
  pnlCaption->SetBounds(0, 0, 560, 24);
  pnlCaption->SetAlign(alTop);
  auto* bottom = PlaceControl<TPanel>(this, this, "pnlBottom");
  bottom->SetBounds(0, 430, 560, 40);
  bottom->SetAlign(alBottom);
  pgDetails = PlaceControl<TPageControl>(this, this, "pgDetails");
  pgDetails->SetBounds(0, 24, 560, 406);
  pgDetails->SetAlign(alClient);

  auto* actions = new TActionList(this);
  actions->SetName("ActionList");
  actClose = new TAction(this);
  actClose->SetName("actClose");
  actClose->SetCaption("Close");
  actClose->SetHint("Close window");
  actClose->SetShortCut(VK_ESCAPE);
  actClose->SetActionList(actions);
  // Setting the modal result ends ShowModal with mrCancel, so Apply is not run and
  // ShowSignalDetails returns false.
  actClose->OnExecute = [this](TObject*) { SetModalResult(mrCancel); };
  actSignalProperties = new TAction(this);
  actSignalProperties->SetName("actSignalProperties");
  actSignalProperties->SetCaption("Signal properties");
  actSignalProperties->SetHint("Show detailed signal properties");
  actSignalProperties->SetActionList(actions);
  popupSignals = new TPopupMenu(this);
  popupSignals->SetName("popupSignals");
  auto* mi = new TMenuItem(this);
  // The menu item takes its caption and behaviour from the action, whose handler is assigned
  // further down, once the two signal lists have been created.
  mi->SetAction(actSignalProperties);
  popupSignals->Items()->Add(mi);

  btnOK = PlaceControl<TButton>(bottom, this, "btnOK");
  btnOK->SetCaption("OK");
  btnOK->Hint = "Close window";
  btnOK->SetBounds(390, 8, 75, 25);
  // Stays disabled until ChartChanged reports a user edit, so OK cannot be pressed while there is
  // nothing to apply.
  btnOK->SetEnabled(false);
  btnOK->OnClick = [this](TObject*) {
    // Apply dereferences ItemData without testing it, so the guard has to be here. ItemData is
    // null when the form shows an object that is not tied to a scope item.
    if (!ItemData) return;
    Apply();
    SetModalResult(mrOk);
  };
  btnClose = PlaceControl<TButton>(bottom, this, "btnClose");
  btnClose->SetAction(actClose);
  btnClose->Cancel = true;
  btnClose->SetBounds(475, 8, 75, 25);

  auto page = [this](const std::string& Name, const std::string& Caption) {
    auto* p = PlaceControl<TTabSheet>(pgDetails, this, Name);
    p->SetPageControl(pgDetails);
    p->SetCaption(Caption);
    return p;
  };
  // Edits in two columns, rows of 40 px.
  auto edit = [this](TWinControl* Page, const std::string& Name, const std::string& Label, int Col,
                     int Row, int Width = 260) {
    auto* e = PlaceControl<TLabeledEdit>(Page, this, Name);
    e->EditLabel()->SetCaption(Label);
    // Column 1, row 2 gives left 8 + 272 = 280 and top 20 + 80 = 100. The 20 px above each edit
    // leave space for its label. Fixed positions elsewhere on the pages are chosen against this
    // raster.
    e->SetBounds(8 + Col * 272, 20 + Row * 40, Width, 21);
    e->ReadOnly = true;
    return e;
  };
  auto memo = [this](TWinControl* Page, const std::string& Name, int Top, int Height) {
    auto* m = PlaceControl<TMemo>(Page, this, Name);
    m->SetBounds(8, Top, 532, Height);
    m->ReadOnly = true;
    return m;
  };
  auto grid = [this](TWinControl* Page, const std::string& Name, int Top,
                     const std::vector<std::string>& Titles) {
    auto* g = PlaceControl<TStringGrid>(Page, this, Name);
    g->SetBounds(8, Top, 532, 120);
    g->SetColCount(static_cast<int>(Titles.size()));
    // Row 0 holds the titles as ordinary cells and there are no fixed rows, so the Fill methods
    // size a grid as one plus the number of data rows and write data from row 1 on.
    g->SetRowCount(1);
    g->SetFixedRows(0);
    g->SetFixedCols(0);
    for (size_t i = 0; i < Titles.size(); ++i) g->SetCells(static_cast<int>(i), 0, Titles[i]);
    return g;
  };
  auto list = [this](TWinControl* Page, const std::string& Name, int Top) {
    auto* l = PlaceControl<TListBox>(Page, this, Name);
    l->SetBounds(8, Top, 532, 120);
    // Because the list sorts itself, a row index says nothing about the position in the source
    // data. The channel pointer is therefore stored with each row, and the handlers read it from
    // there.
    l->SetSorted(true);
    l->SetPopupMenu(popupSignals);
    return l;
  };

  tsMdfBasic = page("tsMdfBasic", "Basic");
  edtMdfShortName = edit(tsMdfBasic, "edtMdfShortName", "Short name", 0, 0);
  edtMdfLongName = edit(tsMdfBasic, "edtMdfLongName", "Long name", 1, 0);
  edtMdfDisplayName = edit(tsMdfBasic, "edtMdfDisplayName", "Display name", 0, 1);
  edtMdfDataType = edit(tsMdfBasic, "edtMdfDataType", "Data type", 1, 1);
  edtMdfBits = edit(tsMdfBasic, "edtMdfBits", "Bits number", 0, 2);
  edtMdfRate = edit(tsMdfBasic, "edtMdfRate", "Sampling rate", 1, 2);
  edtMdfLowRaw = edit(tsMdfBasic, "edtMdfLowRaw", "Low range bound", 0, 3);
  edtMdfHighRaw = edit(tsMdfBasic, "edtMdfHighRaw", "High range bound", 1, 3);
  memMdfDescription = memo(tsMdfBasic, "memMdfDescription", 180, 80);
  memMdfComment = memo(tsMdfBasic, "memMdfComment", 270, 80);

  tsMdfConversion = page("tsMdfConversion", "Conversion");
  edtConversion = edit(tsMdfConversion, "edtConversion", "Conversion", 0, 0);
  edtConversionUnits = edit(tsMdfConversion, "edtConversionUnits", "Units", 1, 0);
  edtConversionLow = edit(tsMdfConversion, "edtConversionLow", "Low range bound", 0, 1);
  edtConversionHigh = edit(tsMdfConversion, "edtConversionHigh", "High range bound", 1, 1);
  edtConversionFormula =
      edit(tsMdfConversion, "edtConversionFormula", "Conversion formula", 0, 2, 532);
  // Seven edits, A to G, cover the largest parameter set FillMdfConversion shows. They fill rows 3
  // to 6 in pairs, so G (i = 6) stands alone in column 0 of row 6.
  for (int i = 0; i < 7; ++i) {
    const std::string letter(1, static_cast<char>('A' + i));
    edtParams.push_back(edit(tsMdfConversion, "edtParam" + letter, letter, i % 2, 3 + i / 2));
  }
  // The table lies over the parameter edits: the grid starts at 142 and the first parameter row at
  // 140. That works because FillMdfConversion shows either parameters or a table for one
  // conversion, not both.
  lblConversionTable = PlaceControl<TLabel>(tsMdfConversion, this, "lblConversionTable");
  lblConversionTable->SetCaption("Conversion table");
  lblConversionTable->SetBounds(8, 126, 200, 13);
  gridConversion = grid(tsMdfConversion, "gridConversion", 142, {"Raw value", "Physical value"});

  tsMdfExtension = page("tsMdfExtension", "Extension");
  // The captions given to the four edits below are only initial ones; FillMdfExtension replaces
  // them according to the kind of extension.
  edtExtensionType = edit(tsMdfExtension, "edtExtensionType", "Extension type", 0, 0);
  edtExtension1 = edit(tsMdfExtension, "edtExtension1", "Message identification", 0, 1);
  edtExtension2 = edit(tsMdfExtension, "edtExtension2", "Channel index", 1, 1);
  edtExtension3 = edit(tsMdfExtension, "edtExtension3", "Message name", 0, 2);
  edtExtension4 = edit(tsMdfExtension, "edtExtension4", "Sender name", 1, 2);

  tsMdfDependency = page("tsMdfDependency", "Dependency");
  edtDependencyType = edit(tsMdfDependency, "edtDependencyType", "Dependency type", 0, 0);
  edtDimensions = edit(tsMdfDependency, "edtDimensions", "Dimensions", 1, 0);
  gridDimensions = grid(tsMdfDependency, "gridDimensions", 70, {"Dimension", "Size"});
  lstDependencies = list(tsMdfDependency, "lstDependencies", 200);
  lstDependencies->OnDblClick = [this](TObject*) {
    const int i = lstDependencies->ItemIndex();
    // Index -1 means no row is selected. The pointer is read out before ShowChannel runs, which
    // matters because refilling the pages clears this very list.
    if (i >= 0) ShowChannel(static_cast<TmdfCN*>(lstDependencies->Items().Objects(i)));
  };

  tsMdfGroup = page("tsMdfGroup", "Group");
  memGroupComment = memo(tsMdfGroup, "memGroupComment", 8, 50);
  edtRecordSize = edit(tsMdfGroup, "edtRecordSize", "Record size", 0, 2);
  edtRecordsNumber = edit(tsMdfGroup, "edtRecordsNumber", "Records number", 1, 2);
  edtRecordedSignals = edit(tsMdfGroup, "edtRecordedSignals", "Recorded signals", 0, 3);
  edtTriggerEvents = edit(tsMdfGroup, "edtTriggerEvents", "Trigger events", 1, 3);
  memTriggerComment = memo(tsMdfGroup, "memTriggerComment", 180, 40);
  lstRecordedSignals = list(tsMdfGroup, "lstRecordedSignals", 230);
  lstRecordedSignals->OnDblClick = [this](TObject*) {
    const int i = lstRecordedSignals->ItemIndex();
    if (i >= 0) ShowChannel(static_cast<TmdfCN*>(lstRecordedSignals->Items().Objects(i)));
  };
  // Created with the same bounds top as the signal list and the full width; FillMdfGroup sets the
  // two side by side when there are triggers.
  gridTriggers = grid(tsMdfGroup, "gridTriggers", 230,
                      {"Trigger time", "Pre trigger time", "Post trigger time"});
  actSignalProperties->OnExecute = [this](TObject*) {
    // One action serves the popup menu of both lists, so the active page decides which list is
    // meant. On another page l stays null and nothing happens.
    TListBox* l = pgDetails->ActivePage() == tsMdfDependency ? lstDependencies
                  : pgDetails->ActivePage() == tsMdfGroup    ? lstRecordedSignals
                                                             : nullptr;
    if (l && l->ItemIndex() >= 0)
      ShowChannel(static_cast<TmdfCN*>(l->Items().Objects(l->ItemIndex())));
  };

  tsMdfRecording = page("tsMdfRecording", "Recording");
  edtMdfFileName = edit(tsMdfRecording, "edtMdfFileName", "File name", 0, 0, 532);
  edtMdfFileVersion = edit(tsMdfRecording, "edtMdfFileVersion", "File version", 0, 1);
  edtMdfProgram = edit(tsMdfRecording, "edtMdfProgram", "Program identifier", 1, 1);
  edtMdfRecordingTime = edit(tsMdfRecording, "edtMdfRecordingTime", "Recording time", 0, 2);
  edtMdfAuthor = edit(tsMdfRecording, "edtMdfAuthor", "Author", 1, 2);
  edtMdfOrganization = edit(tsMdfRecording, "edtMdfOrganization", "Organization", 0, 3);
  edtMdfProject = edit(tsMdfRecording, "edtMdfProject", "Project name", 0, 4);
  edtMdfSubject = edit(tsMdfRecording, "edtMdfSubject", "Subject (measurement object)", 1, 4);
  edtMdfTimeQuality = edit(tsMdfRecording, "edtMdfTimeQuality", "Time quality class", 0, 5);
  edtMdfTimerId = edit(tsMdfRecording, "edtMdfTimerId", "Timer identification", 1, 5);
  memMdfFileComment = memo(tsMdfRecording, "memMdfFileComment", 250, 100);

  tsYvdBasic = page("tsYvdBasic", "Basic");
  edtYvdName = edit(tsYvdBasic, "edtYvdName", "Item name", 0, 0);
  edtYvdUnits = edit(tsYvdBasic, "edtYvdUnits", "Units", 1, 0);
  edtYvdPath = edit(tsYvdBasic, "edtYvdPath", "Bus \\ Module \\ Protocol", 0, 1, 532);
  edtYvdDataType = edit(tsYvdBasic, "edtYvdDataType", "Data type", 0, 2);
  edtMessageName = edit(tsYvdBasic, "edtMessageName", "Message name", 1, 2);
  edtItemHandle = edit(tsYvdBasic, "edtItemHandle", "Item handle", 0, 3);
  edtMessageHandle = edit(tsYvdBasic, "edtMessageHandle", "Message handle", 1, 3);
  edtYvdFormula = edit(tsYvdBasic, "edtYvdFormula", "Conversion formula", 0, 4, 532);
  // Four edits for the factors A to D of the rational formula that FillYvdBasic shows, placed in
  // rows 5 and 6.
  for (int i = 0; i < 4; ++i) {
    const std::string letter(1, static_cast<char>('A' + i));
    edtYvdParams.push_back(edit(tsYvdBasic, "edtYvdParam" + letter, letter, i % 2, 5 + i / 2));
  }
  // Starts at 220, exactly where parameter row 5 starts (20 + 5 * 40). FillYvdBasic shows the
  // parameters only when the table is empty, so the two do not appear together.
  gridYvdConversion = grid(tsYvdBasic, "gridYvdConversion", 220, {"Raw value", "Physical value"});

  tsYvdRecording = page("tsYvdRecording", "Recording");
  edtYvdFileName = edit(tsYvdRecording, "edtYvdFileName", "File name", 0, 0, 532);
  edtVehicleName = edit(tsYvdRecording, "edtVehicleName", "Vehicle name", 0, 1);
  edtIdentifier = edit(tsYvdRecording, "edtIdentifier", "Identifier", 1, 1);
  edtCreationDate = edit(tsYvdRecording, "edtCreationDate", "YVS creation date", 0, 2);
  edtSoftwareVersion = edit(tsYvdRecording, "edtSoftwareVersion", "Software version", 1, 2);
  edtVin = edit(tsYvdRecording, "edtVin", "Vehicle identification number (VIN)", 0, 3);
  edtYvdAuthor = edit(tsYvdRecording, "edtYvdAuthor", "Author", 1, 3);
  edtCalibrationId = edit(tsYvdRecording, "edtCalibrationId", "Calibration ID", 0, 4);
  edtSoftwareId = edit(tsYvdRecording, "edtSoftwareId", "Software ID", 1, 4);
  edtFirmware = edit(tsYvdRecording, "edtFirmware", "Firmware version", 0, 5);
  edtLoggerType = edit(tsYvdRecording, "edtLoggerType", "Logger type", 1, 5);
  edtLoggerMode = edit(tsYvdRecording, "edtLoggerMode", "Logger mode", 0, 6);
  edtAlarm1 = edit(tsYvdRecording, "edtAlarm1", "Alarm 1", 0, 7);
  edtAlarm2 = edit(tsYvdRecording, "edtAlarm2", "Alarm 2", 1, 7);

  tsCsBasic = page("tsCsBasic", "Basic");
  edtCsName = edit(tsCsBasic, "edtCsName", "Item name", 0, 0);
  edtCsUnits = edit(tsCsBasic, "edtCsUnits", "Units", 1, 0);
  edtCsOutputType = edit(tsCsBasic, "edtCsOutputType", "Output type", 0, 1);
  edtCsSignalType = edit(tsCsBasic, "edtCsSignalType", "Signal type", 1, 1);
  edtCsRate = edit(tsCsBasic, "edtCsRate", "Sampling rate", 0, 2);
  memCsDescription = memo(tsCsBasic, "memCsDescription", 140, 80);
  memCsFormula = memo(tsCsBasic, "memCsFormula", 230, 100);
  // Five edits match the longest label lists, those of Threshold 1 and Threshold 3.
  // ShowCsParameters ignores labels beyond this number, so a method with more parameters would
  // need more edits here.
  for (int i = 0; i < 5; ++i)
    edtCsParams.push_back(
        edit(tsCsBasic, "edtCsParam" + std::to_string(i + 1), "", i % 2, 6 + i / 2));
  tsCsConversion = page("tsCsConversion", "Conversion");
  edtCsConversion = edit(tsCsConversion, "edtCsConversion", "Conversion", 0, 0);
  edtCsConversionFormula =
      edit(tsCsConversion, "edtCsConversionFormula", "Conversion formula", 0, 1, 532);
  for (int i = 0; i < 6; ++i) {
    const std::string letter(1, static_cast<char>('A' + i));
    edtCsConvParams.push_back(
        edit(tsCsConversion, "edtCsConvParam" + letter, letter, i % 2, 2 + i / 2));
  }
  // Shares its area with the parameter edits, whose first row starts at 100 while the grid starts
  // at 102. FillCsConversion fills either the parameters or the table.
  lblCsConversionTable = PlaceControl<TLabel>(tsCsConversion, this, "lblCsConversionTable");
  lblCsConversionTable->SetCaption("Conversion table");
  lblCsConversionTable->SetBounds(8, 86, 200, 13);
  gridCsConversion =
      grid(tsCsConversion, "gridCsConversion", 102, {"Input (Double)", "Output (Double)"});
  tsCsContainer = page("tsCsContainer", "Container");
  edtCsFileName = edit(tsCsContainer, "edtCsFileName", "File name", 0, 0, 532);
  edtCsFileVersion = edit(tsCsContainer, "edtCsFileVersion", "File version", 0, 1);
  edtCsAuthor = edit(tsCsContainer, "edtCsAuthor", "Author", 1, 1);
  edtCsOrganization = edit(tsCsContainer, "edtCsOrganization", "Organization", 0, 2);
  edtCsProject = edit(tsCsContainer, "edtCsProject", "Project name", 1, 2);
  edtCsApplication = edit(tsCsContainer, "edtCsApplication", "Application", 0, 3);
  memCsContainer = memo(tsCsContainer, "memCsContainer", 180, 100);

  tsChart = page("tsChart", "Chart");
  auto combo = [this](const std::string& Name, const std::string& Label, int Col, int Row,
                      const std::vector<std::string>& Texts) {
    // Drops the leading "cb" of the combo's name, so "cbDisplay" gets the label "lblDisplay".
    auto* l = PlaceControl<TLabel>(tsChart, this, "lbl" + Name.substr(2));
    l->SetCaption(Label);
    l->SetBounds(8 + Col * 272, 4 + Row * 40, 200, 13);
    auto* c = PlaceControl<TComboBox>(tsChart, this, Name);
    c->Style = csDropDownList;
    c->SetBounds(8 + Col * 272, 20 + Row * 40, 260, 21);
    for (const auto& t : Texts) c->Items().Add(t);
    return c;
  };
  // Index 0 is visible and 1 is hidden; FillChart and Apply use these numbers, so the order of the
  // texts matters.
  cbDisplay = combo("cbDisplay", "Display", 0, 0, {"visible", "hidden"});
  // Left empty because the choices depend on the item: FillChart adds the physical values only
  // when the item has a conversion.
  cbValues = combo("cbValues", "Values", 1, 0, {});
  auto* lblColor = PlaceControl<TLabel>(tsChart, this, "lblColor");
  lblColor->SetCaption("Color");
  // Placed by hand at the coordinates the combo helper would give column 0, row 1: the label at 4
  // + 40 and the selector at 20 + 40.
  lblColor->SetBounds(8, 44, 200, 13);
  colorSelector = PlaceControl<packs::TAdvColorSelector>(tsChart, this, "colorSelector");
  colorSelector->SetBounds(8, 60, 260, 21);
  cbLineWidth = combo("cbLineWidth", "Line width", 0, 2, LineWidthTexts());
  cbLineStyle = combo("cbLineStyle", "Line style", 1, 2, LineStyleTexts());
  for (TComboBox* c : {cbLineWidth, cbLineStyle}) {
    // Replaces the style set by the helper so that each row can be drawn with a sample of its
    // width or line style next to the text.
    c->Style = csOwnerDrawFixed;
    // The handler outlives the loop, so c is captured by value; it tells one shared handler body
    // which of the two combos it is drawing.
    c->OnDrawItem = [this, c](TWinControl*, int Index, const TRect& R, TOwnerDrawState State) {
      TCanvas& cv = c->Canvas();
      const bool selected = State.Contains(odSelected);
      cv.Brush().Color = selected ? clHighlight : c->Color();
      cv.FillRect(R);
      const TColor text = selected ? clHighlightText : c->Font().Color();
      cv.Font().SetColor(text);
      const std::string s = c->Items().Strings(Index);
      cv.TextOut(R.Left + 4, (R.Top + R.Bottom - cv.TextHeight(s)) / 2, s);
      // The sample begins 10 px after a point one text width from the row's left edge and ends 4
      // px before the right edge, so its length varies with the text.
      const int x0 = R.Left + cv.TextWidth(s) + 10, x1 = R.Right - 4;
      if (c == cbLineWidth) {
        // The bar is as high as the width it stands for. In a row from 0 to 16, index 2 gives h =
        // 3 and top = 6, so the bar covers 6 to 9.
        const int h = Index + 1, top = (R.Top + R.Bottom - h) / 2;
        cv.Brush().Color = text;
        cv.FillRect(Rect(x0, top, x1, top + h));
      } else {
        cv.Pen().Color = text;
        // The clamp keeps the array access in range if the control asks for a row with index -1.
        cv.Pen().Style = kStyles[std::clamp(Index, 0, 4)];
        const int y = (R.Top + R.Bottom - 2) / 2;
        cv.MoveTo(x0, y);
        cv.LineTo(x1, y);
      }
    };
  }
  auto chartEdit = [&](const std::string& Name, const std::string& Label, int Col, int Row) {
    auto* e = edit(tsChart, Name, Label, Col, Row);
    // The chart page is the only one whose edits accept input; what is typed there is read back by
    // Apply.
    e->ReadOnly = false;
    return e;
  };
  edtTimeOffset = chartEdit("edtTimeOffset", "Time offset", 0, 3);
  // The raw and the physical offset share one place on the page. ShowOffsetEdits makes just one of
  // them visible, depending on the kind of values selected.
  edtRawOffset = chartEdit("edtRawOffset", "Raw value offset", 1, 3);
  edtPhysOffset = chartEdit("edtPhysOffset", "Physical value offset", 1, 3);
  edtAxisMin = chartEdit("edtAxisMin", "Axis scale Min", 0, 4);
  edtAxisMax = chartEdit("edtAxisMax", "Axis scale Max", 1, 4);

  cbDisplay->OnChange = [this](TObject*) { ChartChanged(false); };
  colorSelector->OnSelect = [this](TObject*) { ChartChanged(false); };
  for (TLabeledEdit* e : {edtRawOffset, edtAxisMin, edtAxisMax})
    e->OnChange = [this](TObject*) { ChartChanged(false); };
  // Changes in these two edits also set DataChanged, which ShowSignalDetails returns to its caller
  // after OK.
  for (TLabeledEdit* e : {edtTimeOffset, edtPhysOffset})
    e->OnChange = [this](TObject*) { ChartChanged(true); };
  cbLineWidth->OnChange = [this](TObject*) {
    // ChartChanged tests FFilling as well, but by then the other combo would already have been
    // altered. The early return keeps the values FillChart selects from influencing each other.
    if (FFilling) return;
    // A line wider than 1 px is kept solid, and choosing a broken style below sets the width back
    // to 1 px, so the two combos cannot be left with a wide dashed line by the user. The pair
    // cannot loop: index 4 makes the style handler leave the width alone.
    if (cbLineWidth->ItemIndex() > 0) cbLineStyle->SetItemIndex(4);
    ChartChanged(false);
  };
  cbLineStyle->OnChange = [this](TObject*) {
    if (FFilling) return;
    if (cbLineStyle->ItemIndex() != 4) cbLineWidth->SetItemIndex(0);
    ChartChanged(false);
  };
  cbValues->OnChange = [this](TObject*) { ValuesChanged(); };
  // Comes last, when the controls exist, so the colours can be applied to the finished form. The
  // global form may be absent, in which case the defaults stay.
  if (frmGlobal) frmGlobal->ApplyColorSchema(this);
}

// Callers set the object pointers, ItemData, Scope and TabIndex first; the filling happens here,
// just before the form is displayed.
TModalResult TfrmSignalDetails::ShowModal() {
  Fill();
  return TForm::ShowModal();
}

// Runs both before the form is shown and again when ShowChannel moves to another channel, so it
// also resets the edit state: no data change recorded and OK disabled.
void TfrmSignalDetails::Fill() {
  // Setting texts can fire the OnChange handlers. While this flag is set they return early, so
  // filling the form neither enables OK nor sets DataChanged.
  FFilling = true;
  DataChanged = false;
  btnOK->SetEnabled(false);
  ShowPages();
  FFilling = false;
}

// Tests the object pointers in a fixed order and uses only the first one set. MdfChannel comes
// first, and ShowChannel depends on it: it can switch a form opened for a group to a channel
// without clearing MdfGroup.
void TfrmSignalDetails::ShowPages() {
  TTabSheet* all[] = {tsMdfBasic, tsMdfConversion, tsMdfExtension, tsMdfDependency,
                      tsMdfGroup, tsMdfRecording,  tsYvdBasic,     tsYvdRecording,
                      tsCsBasic,  tsCsConversion,  tsCsContainer,  tsChart};
  // The form may be filled more than once, so tabs shown or disabled for the previous object must
  // be reset before the new selection.
  for (TTabSheet* p : all) {
    p->SetTabVisible(false);
    p->SetEnabled(true);
  }
  auto show = [](std::initializer_list<TTabSheet*> Pages) {
    for (TTabSheet* p : Pages) p->SetTabVisible(true);
  };
  // A page whose object is missing keeps its tab, disabled.
  auto fillOr = [](TTabSheet* Page, bool Has, auto&& FillIt) {
    if (Has)
      FillIt();
    else
      Page->SetEnabled(false);
  };
  std::string caption, panel = "Specific item properties";
  // A channel shows its own data plus what it points to. Conversion, extension, dependency, group
  // and root can each be null and then only disable their page.
  if (MdfChannel) {
    TmdfCN& c = *MdfChannel;
    show(
        {tsMdfBasic, tsMdfConversion, tsMdfExtension, tsMdfDependency, tsMdfGroup, tsMdfRecording});
    caption = "Item details [" + c.Name + "]";
    FillMdfBasic(c);
    fillOr(tsMdfConversion, c.Conversion != nullptr, [&] { FillMdfConversion(*c.Conversion); });
    fillOr(tsMdfExtension, c.Extension != nullptr, [&] { FillMdfExtension(*c.Extension); });
    fillOr(tsMdfDependency, c.Dependency != nullptr, [&] { FillMdfDependency(*c.Dependency); });
    fillOr(tsMdfGroup, c.Group != nullptr, [&] { FillMdfGroup(*c.Group); });
    fillOr(tsMdfRecording, c.Root != nullptr, [&] { FillMdfRecording(*c.Root); });
  } else if (MdfConversion) {
    show({tsMdfConversion});
    caption = "Conversion details [" + MdfConversion->GetConversionTypeText() + "]";
    panel = "Specific conversion properties";
    FillMdfConversion(*MdfConversion);
  } else if (MdfExtension) {
    show({tsMdfExtension});
    caption = "Extension details [" + MdfExtension->GetExtensionTypeText() + "]";
    panel = "Specific extension properties";
    FillMdfExtension(*MdfExtension);
  } else if (MdfDependency) {
    show({tsMdfDependency});
    caption = "Dependency details [" + MdfDependency->GetDependencyTypeText() + "]";
    panel = "Specific dependency properties";
    FillMdfDependency(*MdfDependency);
  } else if (MdfGroup) {
    // A group has no page of basic data, but its root leads to the recording it belongs to, so
    // that page is offered as well.
    show({tsMdfGroup, tsMdfRecording});
    caption = "Signal group details";
    panel = "Specific item group properties";
    FillMdfGroup(*MdfGroup);
    TmdfRoot* root = MdfGroup->Root;
    fillOr(tsMdfRecording, root != nullptr, [&] { FillMdfRecording(*root); });
  } else if (MdfRoot) {
    show({tsMdfRecording});
    caption = "Recording details [" + MdfRoot->FileName + "]";
    panel = "Specific recording properties";
    FillMdfRecording(*MdfRoot);
  } else if (YvdSignal) {
    show({tsYvdBasic, tsYvdRecording});
    caption = "Item details [" + YvdSignal->Name + "]";
    FillYvdBasic(*YvdSignal);
    TyvdRoot* root = YvdSignal->Root;
    fillOr(tsYvdRecording, root != nullptr, [&] { FillYvdRecording(*root); });
  } else if (YvdRoot) {
    show({tsYvdRecording});
    caption = "Recording details [" + YvdRoot->SourceFileName + "]";
    panel = "Specific recording properties";
    FillYvdRecording(*YvdRoot);
  } else if (CsSignal) {
    show({tsCsBasic, tsCsConversion, tsCsContainer});
    caption = "Item details [" + CsSignal->Name + "]";
    FillCsBasic(*CsSignal);
    fillOr(tsCsConversion, CsSignal->Conversion != nullptr,
           [&] { FillCsConversion(*CsSignal->Conversion); });
    fillOr(tsCsContainer, CsSignal->Root != nullptr, [&] { FillCsContainer(*CsSignal->Root); });
  } else if (CsConversion) {
    // A conversion shown on its own still leads to its container, and unlike the MDF conversion it
    // can also have the chart page.
    show({tsCsConversion, tsCsContainer});
    caption = "Conversion details [" + GetConversionKindText(CsConversion) + "]";
    panel = "Specific conversion properties";
    FillCsConversion(*CsConversion);
    fillOr(tsCsContainer, CsConversion->Root != nullptr,
           [&] { FillCsContainer(*CsConversion->Root); });
  } else if (CsRoot) {
    show({tsCsContainer});
    caption = "Recording details [" + ExtractFileName(CsRoot->FileName) + "]";
    panel = "Specific recording properties";
    FillCsContainer(*CsRoot);
  }
  // The chart page needs a scope item with at least one tab entry, because FillChart computes
  // Tabs.size() - 1 and would wrap around on an empty list. After ShowChannel ItemData is null, so
  // the page stays hidden.
  const bool chart =
      ItemData && !ItemData->Tabs.empty() && (MdfChannel || YvdSignal || CsSignal || CsConversion);
  if (chart) {
    tsChart->SetTabVisible(true);
    FillChart();
  }
  SetCaption(caption);
  pnlCaption->SetCaption(panel);
  // Selects the first page that is both visible and enabled, in page order. A page kept only as a
  // disabled tab is passed over. The chart was added last, so it is chosen only if no earlier page
  // qualifies.
  for (int i = 0; i < pgDetails->PageCount(); ++i) {
    TTabSheet* p = pgDetails->Pages(i);
    if (p->TabVisible() && p->Enabled()) {
      pgDetails->SetActivePage(p);
      break;
    }
  }
}

void TfrmSignalDetails::FillMdfBasic(TmdfCN& C) {
  // Without a short name the channel's general name is shown, so the first edit is blank only if
  // both are.
  edtMdfShortName->SetText(C.ShortName.empty() ? C.Name : C.ShortName);
  edtMdfLongName->SetText(C.LongName);
  edtMdfDisplayName->SetText(C.DisplayNameText);
  memMdfDescription->SetText(C.Description);
  memMdfComment->SetText(C.CommentText);
  edtMdfDataType->SetText(C.GetDataTypeText());
  edtMdfBits->SetText(std::to_string(C.BitCount));
  edtMdfRate->SetText(Num(C.SamplingRate));
  // The bounds mean something only when RangeValid is set; otherwise the two edits are hidden
  // instead of showing meaningless numbers.
  const bool range = C.RangeValid != 0;
  edtMdfLowRaw->SetVisible(range);
  edtMdfHighRaw->SetVisible(range);
  if (range) {
    edtMdfLowRaw->SetText(Num(C.Minimum));
    edtMdfHighRaw->SetText(Num(C.Maximum));
  }
}

// The class of C.Data decides what is shown: parameters with a formula, one of three table
// layouts, or only a formula. If Data is null or of another class, each cast yields null, and
// formula, parameters and table are all hidden.
void TfrmSignalDetails::FillMdfConversion(TmdfCC& C) {
  const std::string kind = C.GetConversionTypeText();
  edtConversion->SetText(kind);
  edtConversionUnits->SetText(C.Unit);
  const bool range = C.RangeValid != 0;
  edtConversionLow->SetVisible(range);
  edtConversionHigh->SetVisible(range);
  if (range) {
    edtConversionLow->SetText(Num(C.Minimum));
    edtConversionHigh->SetText(Num(C.Maximum));
  }
  edtConversionFormula->SetText(C.GetFormulaText());
  int params = 0;
  bool formula = false;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;
  if (auto* p = dynamic_cast<TmdfConversionDataParams*>(C.Data.get())) {
    formula = true;
    // The count comes from comparing the type text, so these strings must equal what
    // GetConversionTypeText returns. A changed wording there would silently fall through to 7
    // parameters.
    params = kind == "Linear (parametric)"                                            ? 2
             : kind == "Polynomial function" || kind == "Rational conversion formula" ? 6
                                                                                      : 7;
    // Edits without a stored value are blanked so that no number of a previously shown conversion
    // remains in them.
    for (int i = 0; i < 7; ++i)
      edtParams[i]->SetText(i < static_cast<int>(p->P.size()) ? Num(p->P[i]) : "");
  } else if (auto* t = dynamic_cast<TmdfConversionDataTabular*>(C.Data.get())) {
    titles = {"Raw value", "Physical value"};
    for (const auto& r : t->Table) rows.push_back({Num(r.Raw), Num(r.Phys)});
  } else if (auto* x = dynamic_cast<TmdfConversionDataText*>(C.Data.get())) {
    titles = {"Raw value", "Physical text"};
    for (const auto& r : x->Entries) rows.push_back({Num(r.Value), r.Text});
  } else if (auto* g = dynamic_cast<TmdfConversionDataRangeText*>(C.Data.get())) {
    titles = {"Raw low bound", "Raw high bound", "Physical text"};
    for (const auto& r : g->Entries) rows.push_back({Num(r.Lower), Num(r.Upper), r.Text});
  } else if (dynamic_cast<TmdfConversionDataFormula*>(C.Data.get())) {
    formula = true;
  }
  // Visibility is set on each pass in both directions, since the form can be refilled with a
  // conversion of another class. With params = 2, only A and B are shown.
  edtConversionFormula->SetVisible(formula);
  for (int i = 0; i < 7; ++i) edtParams[i]->SetVisible(i < params);
  FillTable(lblConversionTable, gridConversion, titles, rows);
}

// A conversion table under its label, shown only when it has titles.
void TfrmSignalDetails::FillTable(TLabel* Label, TStringGrid* Grid,
                                  const std::vector<std::string>& Titles,
                                  const std::vector<std::vector<std::string>>& Rows) {
  // Empty titles mean that there is no table. Titles with no rows still show the grid, with just
  // its title row.
  const bool table = !Titles.empty();
  Label->SetVisible(table);
  Grid->SetVisible(table);
  if (!table) return;
  Grid->SetColCount(static_cast<int>(Titles.size()));
  Grid->SetRowCount(1 + static_cast<int>(Rows.size()));
  for (size_t c = 0; c < Titles.size(); ++c) {
    Grid->SetCells(static_cast<int>(c), 0, Titles[c]);
    // Each row must hold at least as many cells as there are titles, because Rows[r][c] is not
    // checked. Data row r goes to grid row r + 1, below the titles.
    for (size_t r = 0; r < Rows.size(); ++r)
      Grid->SetCells(static_cast<int>(c), static_cast<int>(r + 1), Rows[r][c]);
  }
}

void TfrmSignalDetails::FillMdfExtension(TmdfCE& E) {
  edtExtensionType->SetText(E.GetExtensionTypeText());
  // Kind 0 describes a module, and other kinds are shown as a message on a CAN channel. Captions
  // and values must switch together, as both variants use the same four edits.
  const bool module = E.Kind == 0;
  edtExtension1->EditLabel()->SetCaption(module ? "Module number" : "Message identification");
  edtExtension2->EditLabel()->SetCaption(module ? "Address" : "Channel index");
  edtExtension3->EditLabel()->SetCaption(module ? "Description" : "Message name");
  edtExtension4->EditLabel()->SetCaption(module ? "ECU identification" : "Sender name");
  if (module) {
    edtExtension1->SetText(std::to_string(E.ModuleNumber));
    edtExtension2->SetText(Hex8(E.Address));
    edtExtension3->SetText(E.Description);
    edtExtension4->SetText(E.EcuId);
  } else {
    edtExtension1->SetText(Hex8(E.MessageId));
    edtExtension2->SetText(std::to_string(E.CanChannel));
    edtExtension3->SetText(E.MessageName);
    edtExtension4->SetText(E.SenderName);
  }
}

void TfrmSignalDetails::FillMdfDependency(TmdfCD& D) {
  edtDependencyType->SetText(D.GetDependencyTypeText());
  edtDimensions->SetText(std::to_string(D.DimensionCount));
  const bool dims = D.DimensionCount != 0;
  gridDimensions->SetVisible(dims);
  if (dims) {
    // DimensionCount decides only whether the grid is shown; the number of rows comes from
    // DimensionSizes. Dimensions are numbered from 1, so sizes {3, 5} give the rows 1/3 and 2/5.
    gridDimensions->SetRowCount(1 + static_cast<int>(D.DimensionSizes.size()));
    for (size_t i = 0; i < D.DimensionSizes.size(); ++i) {
      gridDimensions->SetCells(0, static_cast<int>(i + 1), std::to_string(i + 1));
      gridDimensions->SetCells(1, static_cast<int>(i + 1), std::to_string(D.DimensionSizes[i]));
    }
  }
  lstDependencies->SetWidth(dims ? 260 : 532);
  lstDependencies->Clear();
  // References that could not be resolved are null and are left out, so the list may be shorter
  // than Resolved. Each row carries its channel for the double click; the list does not own it.
  for (TmdfCN* c : D.Resolved)
    if (c) lstDependencies->Items().AddObject(c->Name, c);
}

void TfrmSignalDetails::FillMdfGroup(TmdfCG& G) {
  memGroupComment->SetText(G.Comment ? G.Comment->Text : "");
  edtRecordSize->SetText(std::to_string(G.RecordSize) + " Bytes");
  edtRecordsNumber->SetText(std::to_string(G.RecordCount));
  int signals = 0;
  lstRecordedSignals->Clear();
  for (const auto& c : G.Channels) {
    // The number shown counts the channels except TimeChannel, while the list takes those with
    // ChannelType 0. These are separate tests, so the count need not equal the length of the list.
    if (c.get() != G.TimeChannel) ++signals;
    if (c->ChannelType == 0) lstRecordedSignals->Items().AddObject(c->Name, c.get());
  }
  edtRecordedSignals->SetText(std::to_string(signals));
  // Triggers belong to the data group, not to the channel group, and either step can be null.
  // Without a trigger block the event count is shown as 0, and the comment and grid are hidden.
  const TmdfTR* tr = G.DataGroup ? G.DataGroup->Trigger.get() : nullptr;
  edtTriggerEvents->SetText(tr ? std::to_string(tr->EventCount) : "0");
  memTriggerComment->SetVisible(tr != nullptr);
  gridTriggers->SetVisible(tr != nullptr);
  if (tr) {
    memTriggerComment->SetText(tr->Comment ? tr->Comment->Text : "");
    gridTriggers->SetRowCount(1 + static_cast<int>(tr->Triggers.size()));
    for (size_t i = 0; i < tr->Triggers.size(); ++i) {
      const auto& t = tr->Triggers[i];
      const int r = static_cast<int>(i + 1);
      gridTriggers->SetCells(0, r, Num(t.Time));
      gridTriggers->SetCells(1, r, Num(t.PreTime));
      gridTriggers->SetCells(2, r, Num(t.PostTime));
    }
    // The list and the trigger grid share the page width.
    lstRecordedSignals->SetBounds(8, 230, 262, 120);
    gridTriggers->SetBounds(278, 230, 262, 120);
  } else {
    // Without triggers the list moves up over the place of the hidden trigger comment. Its bottom
    // stays at 350 in both layouts: 230 + 120 or 180 + 170.
    lstRecordedSignals->SetBounds(8, 180, 532, 170);
  }
}

// Both the identification block and the header may be missing. Texts depending on a missing block
// are set to empty, so nothing from an earlier recording stays visible.
void TfrmSignalDetails::FillMdfRecording(TmdfRoot& R) {
  edtMdfFileName->SetText(R.FileName);
  edtMdfFileVersion->SetText(R.ID ? Trim(R.ID->FormatId) : "");
  edtMdfProgram->SetText(R.ID ? Trim(R.ID->ProgramId) : "");
  const TmdfHD* hd = R.HD.get();
  edtMdfRecordingTime->SetText(hd ? hd->GetRecordingTimeText(Fmt()) : "");
  edtMdfAuthor->SetText(hd ? hd->Author : "");
  edtMdfOrganization->SetText(hd ? hd->Organisation : "");
  edtMdfProject->SetText(hd ? hd->Project : "");
  edtMdfSubject->SetText(hd ? hd->Subject : "");
  memMdfFileComment->SetText(hd && hd->Comment ? hd->Comment->Text : "");
  // The two time edits are shown from version number 320 on; a missing identification block counts
  // as older.
  const bool v320 = R.ID && R.ID->VersionNumber >= 320;
  edtMdfTimeQuality->SetVisible(v320);
  edtMdfTimerId->SetVisible(v320);
  if (v320 && hd) {
    edtMdfTimeQuality->SetText(hd->GetTimeQualityText());
    edtMdfTimerId->SetText(hd->TimerId);
  }
}

// Shows at most one kind of conversion: GPS items get none, a table takes precedence over the
// rational formula, and the formula needs IsRational with no table inputs.
void TfrmSignalDetails::FillYvdBasic(TyvdSignal& S) {
  edtYvdName->SetText(S.Name);
  edtYvdUnits->SetText(S.Unit);
  edtYvdPath->SetText(S.FullPath());
  std::string type;
  S.GetDataTypeText(type);
  edtYvdDataType->SetText(type);
  // A CAN-monitor item whose frames its sub-items share lists the handles of all of them.
  auto* monitor = dynamic_cast<TyvdSignalCanMonitor*>(&S);
  const bool subItems = monitor && !monitor->Partners().empty();
  std::string items = HandleText(S.GetItemHandle()), messages = HandleText(S.GetHandle());
  if (subItems) {
    // The item's own handles are dropped here and replaced by those of the partners, in the order
    // of Partners().
    items.clear();
    messages.clear();
    for (const TyvdSignalCanMonitor* p : monitor->Partners()) {
      // Taken from items before it grows, so the same separator fits both texts: it is empty for
      // the first partner and ", " for later ones.
      const std::string sep = items.empty() ? "" : ", ";
      items += sep + HandleText(p->GetItemHandle());
      messages += sep + HandleText(p->GetHandle());
    }
  }
  edtItemHandle->SetText(items);
  edtMessageHandle->SetText(messages);
  const std::string message = monitor ? MessageNameOf(*monitor) : "";
  edtMessageName->EditLabel()->SetCaption(subItems ? "PDU name" : "Message name");
  edtMessageName->SetText(message);
  // Hidden when there is no name, which is also the case for signals that are not CAN-monitor
  // items.
  edtMessageName->SetVisible(!message.empty());
  const bool gps = S.IsGps();
  const bool rational = !gps && S.IsRational() && S.TableInputs.empty();
  const bool table = !gps && !S.TableInputs.empty();
  edtYvdFormula->SetVisible(rational);
  for (int i = 0; i < 4; ++i) {
    edtYvdParams[i]->SetVisible(rational);
    edtYvdParams[i]->SetText(Num(S.P(i)));
  }
  if (rational) edtYvdFormula->SetText("(A * raw + B) / (C * raw + D)");
  gridYvdConversion->SetVisible(table);
  if (table) {
    // Inputs and outputs are separate lists, so only as many pairs are shown as both can supply: 5
    // inputs with 4 outputs give 4 rows.
    const size_t n = std::min(S.TableInputs.size(), S.TableOutputs.size());
    gridYvdConversion->SetRowCount(1 + static_cast<int>(n));
    for (size_t i = 0; i < n; ++i) {
      gridYvdConversion->SetCells(0, static_cast<int>(i + 1), Num(S.TableInputs[i]));
      gridYvdConversion->SetCells(1, static_cast<int>(i + 1), Num(S.TableOutputs[i]));
    }
  }
}

void TfrmSignalDetails::FillYvdRecording(TyvdRoot& R) {
  edtYvdFileName->SetText(R.SourceFileName);
  // The vehicle data come from the YVS structure, which may be absent; the configuration and
  // logger details below do not depend on it.
  if (R.FYVS) {
    const Ttarget_vehicle_struct& s = R.FYVS->Structure();
    edtVehicleName->SetText(FixedText(s.vehicle.name));
    edtIdentifier->SetText(HexBytes(s.header_1.data(), s.header_1.size()));
    // The first six bytes of header_2 are taken as "ddmmyy". CreationDateText leaves them as they
    // are if they are not all digits.
    edtCreationDate->SetText(
        CreationDateText(FixedText(reinterpret_cast<const char*>(s.header_2.data()), 6)));
    edtSoftwareVersion->SetText(std::to_string(s.structure_version));
    edtVin->SetText(FixedText(s.vehicle.vin));
    edtYvdAuthor->SetText(FixedText(s.vehicle.text_a));
    edtCalibrationId->SetText(FixedText(s.vehicle.text_b));
    edtSoftwareId->SetText(FixedText(s.vehicle.text_c));
  }
  edtFirmware->SetText(R.FConfiguration ? R.FConfiguration->FirmwareVersion : "");
  edtLoggerType->SetText(R.GetLoggerTypeText());
  edtLoggerMode->SetText(R.GetLoggerModeText());
  auto alarm = [&](int N) {
    // GetAlarmTime reports an unset alarm as -1, which would otherwise be printed as a date.
    const TDateTime t = R.GetAlarmTime(N);
    return t == -1 ? std::string("Inactive") : DateTimeToStr(t, Fmt());
  };
  edtAlarm1->SetText(alarm(1));
  edtAlarm2->SetText(alarm(2));
}

void TfrmSignalDetails::FillCsBasic(TcsData& S) {
  edtCsName->SetText(S.Name);
  edtCsUnits->SetText(S.Units);
  edtCsOutputType->SetText(S.GetDataTypeText());
  edtCsSignalType->SetText(S.GetKindText());
  memCsDescription->SetText(S.Description);
  // Without a positive rate of its own, the signal shows the text of RateSource instead of a
  // number.
  edtCsRate->SetText(S.GetRate() > 0 ? std::to_string(S.GetRate()) : S.RateSource);
  // Formula and parameters are hidden first and switched on only by the branch that needs them.
  // The early return for an unknown method relies on this reset.
  memCsFormula->SetVisible(false);
  ShowCsParameters({}, {});
  if (auto* f = dynamic_cast<TcsDataFormula*>(&S)) {
    memCsFormula->SetVisible(true);
    memCsFormula->SetText(f->Expression);
  } else if (auto* c = dynamic_cast<TcsDataCustom*>(&S)) {
    // Ids outside the predefined range have no entry in the tables, so the check must precede the
    // subtraction. Id 1 becomes index 0, and the general texts set above stay for other ids.
    if (c->MethodId < csmAverage || c->MethodId > csmWeightedCounter) return;
    const size_t m = c->MethodId - 1u;
    edtCsSignalType->SetText(S.GetKindText() + "\\" + csMethodNames[m]);
    // For a predefined method, the method's own description replaces the one stored with the
    // signal.
    memCsDescription->SetText(csMethodDescriptions[m]);
    std::vector<std::string> texts;
    c->GetParameterTexts(texts);
    ShowCsParameters(CsMethodParameterLabels()[m], texts);
  } else if (auto* b = dynamic_cast<TcsDataBitwise*>(&S)) {
    edtCsSignalType->SetText(S.GetKindText() + "\\" + b->GetModeText());
    ShowCsParameters({"Input", "Mask"}, {b->InputText, Hex8(b->Mask)});
  }
}

// Labels the first parameter edits and fills them; an edit without a label is hidden.
void TfrmSignalDetails::ShowCsParameters(const std::vector<std::string>& Labels,
                                         const std::vector<std::string>& Texts) {
  for (size_t i = 0; i < edtCsParams.size(); ++i) {
    TLabeledEdit* e = edtCsParams[i];
    const bool shown = i < Labels.size();
    e->SetVisible(shown);
    e->EditLabel()->SetCaption(shown ? Labels[i] : "");
    // Fewer texts than labels leave the remaining edits empty but visible; surplus texts are not
    // shown.
    e->SetText(shown && i < Texts.size() ? Texts[i] : "");
  }
}

// Works like FillMdfConversion: the class of the conversion selects either parameters or table
// columns, and a class not handled here shows just its kind.
void TfrmSignalDetails::FillCsConversion(TcsConversion& C) {
  edtCsConversion->SetText(GetConversionKindText(&C));
  edtCsConversionFormula->SetText(GetConversionFormulaText(&C));
  std::vector<double> params;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;
  if (auto* l = dynamic_cast<TcsConversionLinear*>(&C)) {
    // The order of the values must follow the letters of the edits, since params[0] goes to A,
    // params[1] to B and so on.
    params = {l->A, l->B};
  } else if (auto* r = dynamic_cast<TcsConversionRational*>(&C)) {
    params = {r->A, r->B, r->C, r->D, r->E, r->F};
  } else if (auto* t = dynamic_cast<TcsPointTable*>(&C)) {
    titles = {"Input (Double)", "Output (Double)"};
    for (int i = 0; i < t->GetCount(); ++i)
      rows.push_back({Num(t->GetInput(i)), Num(t->GetOutput(i))});
  } else if (auto* x = dynamic_cast<TcsConversionText*>(&C)) {
    titles = {"Input (Integer)", "Output (Text)"};
    for (int i = 0; i < x->GetCount(); ++i)
      rows.push_back({std::to_string(x->GetValue(i)), x->GetText(i)});
  } else if (auto* g = dynamic_cast<TcsConversionTextRange*>(&C)) {
    titles = {"Low (Double)", "High (Double)", "Output (Text)"};
    for (int i = 0; i < g->GetCount(); ++i)
      rows.push_back({Num(g->GetLowBound(i)), Num(g->GetHighBound(i)), g->GetText(i)});
  }
  // The formula appears only together with parameters; for tables it is hidden although its text
  // has been set.
  edtCsConversionFormula->SetVisible(!params.empty());
  for (size_t i = 0; i < edtCsConvParams.size(); ++i) {
    edtCsConvParams[i]->SetVisible(i < params.size());
    edtCsConvParams[i]->SetText(i < params.size() ? Num(params[i]) : "");
  }
  FillTable(lblCsConversionTable, gridCsConversion, titles, rows);
}

void TfrmSignalDetails::FillCsContainer(TcsRoot& R) {
  edtCsFileName->SetText(R.FileName);
  edtCsFileVersion->SetText(R.Version);
  edtCsAuthor->SetText(R.Author);
  edtCsOrganization->SetText(R.Organization);
  edtCsProject->SetText(R.Project);
  edtCsApplication->SetText(R.ApplicationName + " v" + R.ApplicationVersion);
  memCsContainer->SetText(R.Description);
}

// Copies the drawing state of the scope item into the chart page. ShowPages calls it only when
// ItemData is set and Tabs is not empty, and it runs under FFilling.
void TfrmSignalDetails::FillChart() {
  TScopeCustomData& d = *ItemData;
  // Offsets and scales are kept per tab. An index past the end uses the last tab: TabIndex 5 with
  // 3 tabs picks entry 2.
  const TTabInfo& tab = d.Tabs[std::clamp<size_t>(TabIndex, 0, d.Tabs.size() - 1)];
  cbDisplay->SetItemIndex(d.Visible ? 0 : 1);
  // The list is rebuilt on each fill because its length depends on the item. The item index equals
  // DisplayMode: 0 for hex, 1 for decimal, 2 for physical values.
  cbValues->Items().Clear();
  cbValues->Items().Add("raw values (hex)");
  cbValues->Items().Add("raw values (decimal)");
  if (d.HasConversion) cbValues->Items().Add("physical values");
  cbValues->SetItemIndex(d.DisplayMode);
  // Remembered so that ValuesChanged can go back to it when the user cancels the question about
  // the axis group.
  FValuesIndex = cbValues->ItemIndex();
  TBraskFastLineSeries* s = d.Series;
  // An item may have no series yet; black, 1 px and solid stand in for the missing properties.
  colorSelector->SetSelectedColor(s ? s->Colour() : clBlack);
  // Widths outside 1 to 6 are shown as the nearest choice; a width of 3 selects index 2.
  cbLineWidth->SetItemIndex(std::clamp(s ? s->LineWidth() : 1, 1, 6) - 1);
  const TPenStyle style = s ? s->LineStyle() : psSolid;
  // Solid is the fallback for a style that is not among the five offered.
  int si = 4;
  for (int i = 0; i < 5; ++i)
    if (kStyles[i] == style) si = i;
  cbLineStyle->SetItemIndex(si);
  edtTimeOffset->SetText(Num(tab.OffsetTime));
  // The value goes through int64_t because converting a negative floating-point number directly to
  // uint32_t is undefined. An offset of -2 thus becomes 0xFFFFFFFE, which IntegerOf reads back as
  // -2.
  edtRawOffset->SetText(Hex8(static_cast<uint32_t>(
      static_cast<int64_t>(std::trunc(static_cast<double>(tab.Hex.Offset))))));
  edtPhysOffset->SetText(Num(static_cast<double>(tab.Phys.Offset)));
  const bool cs = CsSignal || CsConversion;
  // For calculated signals and conversions the offsets are shown but cannot be changed.
  for (TLabeledEdit* e : {edtTimeOffset, edtRawOffset, edtPhysOffset}) e->SetEnabled(!cs);
  // Group ids start at 0, and -1 means no group. The captions warn that the limits belong to the
  // group's axis.
  const bool group = d.GroupId >= 0;
  edtAxisMin->EditLabel()->SetCaption(group ? "Group axis scale Min" : "Axis scale Min");
  edtAxisMax->EditLabel()->SetCaption(group ? "Group axis scale Max" : "Axis scale Max");
  // Mode 2 has its own scale; both raw modes share the Hex record. Apply makes the same choice
  // when it writes the limits back.
  const TScaleRecord& r = d.DisplayMode == 2 ? tab.Phys : tab.Hex;
  edtAxisMin->SetText(Num(r.MinVal));
  edtAxisMax->SetText(Num(r.MaxVal));
  ShowOffsetEdits();
}

// Follows the combo rather than the item's DisplayMode, which changes only in Apply, so the right
// offset edit is shown while the user is still choosing.
void TfrmSignalDetails::ShowOffsetEdits() {
  const bool phys = cbValues->ItemIndex() == 2;
  edtPhysOffset->SetVisible(phys);
  edtRawOffset->SetVisible(!phys);
}

// The common end of the chart handlers: ignores changes made while filling and otherwise enables
// OK. NeedsData only ever sets DataChanged, so a later minor edit does not clear it; Fill does.
void TfrmSignalDetails::ChartChanged(bool NeedsData) {
  if (FFilling || !ItemData) return;
  if (NeedsData) DataChanged = true;
  ShowOffsetEdits();
  btnOK->SetEnabled(true);
}

// Raw and physical values have different ranges, so switching between them needs new axis limits.
// Where these come from depends on the axis group: the item's own scale, the group's range, or, on
// cancel, no change at all.
void TfrmSignalDetails::ValuesChanged() {
  if (FFilling || !ItemData) return;
  TScopeCustomData& d = *ItemData;
  const int mode = cbValues->ItemIndex();
  TTabInfo& tab = d.Tabs[std::clamp<size_t>(TabIndex, 0, d.Tabs.size() - 1)];
  // An item without a group is not asked and takes the same path as a Yes answer.
  int answer = mrYes;
  if (d.GroupId >= 0)
    answer = ProgramMessageDlg(
        "This item belongs to axis group '" + d.GroupName +
            "'. Do you want to remove item from axis group for better scaling?\n"
            "Raw value range is different from physical value range, which will rescale entire "
            "axis group.",
        mtConfirmation, {mbYes, mbNo, mbCancel}, 0, -1, -1, "");
  double lo = 0, hi = 0;
  if (answer == mrYes) {
    // The item leaves its group at once, whatever closes the form.
    d.GroupId = -1;
    d.GroupName.clear();
    // Uses mode from the combo, because d.DisplayMode still holds the old choice until Apply.
    const TScaleRecord& r = mode == 2 ? tab.Phys : tab.Hex;
    lo = r.MinVal;
    hi = r.MaxVal;
    edtAxisMin->EditLabel()->SetCaption("Axis scale Min");
    edtAxisMax->EditLabel()->SetCaption("Axis scale Max");
  } else if (answer == mrNo) {
    if (Scope) {
      // The item stays in its group, so the scope supplies the axis range for the new mode.
      // Without a scope the record's initial limits are used.
      Scope->GetItemAxisRange(d, mode, lo, hi);
    } else {
      const TScaleRecord& r = mode == 2 ? tab.Phys : tab.Hex;
      lo = r.InitMin;
      hi = r.InitMax;
    }
  } else {
    // Reached for Cancel or another way of closing the question. The combo returns to the last
    // accepted choice under FFilling, so this does not count as a new change and ask again.
    FFilling = true;
    cbValues->SetItemIndex(FValuesIndex);
    FFilling = false;
    return;
  }
  // Only the texts are written here; the limits reach the item in Apply. The flag is released
  // before ChartChanged, which would otherwise return without enabling OK.
  FFilling = true;
  edtAxisMin->SetText(Num(lo));
  edtAxisMax->SetText(Num(hi));
  FFilling = false;
  FValuesIndex = mode;
  ChartChanged(true);
}

// Replaces the shown channel within the open form, starting from a dependency or group list.
// Unapplied chart edits are dropped, as the form no longer refers to a scope item.
void TfrmSignalDetails::ShowChannel(TmdfCN* Channel) {
  if (!Channel) return;
  MdfChannel = Channel;
  // The scope item belongs to the channel shown before. Clearing it hides the chart page and keeps
  // ChartChanged from enabling OK, so from here on the form only displays.
  ItemData = nullptr;
  Fill();
}

// Writes the chart page back to the item, its current tab and its series. ItemData must be set and
// Tabs must not be empty; the OK handler tests the former.
void TfrmSignalDetails::Apply() {
  TScopeCustomData& d = *ItemData;
  TTabInfo& tab = d.Tabs[std::clamp<size_t>(TabIndex, 0, d.Tabs.size() - 1)];
  const bool shown = cbDisplay->ItemIndex() != 1;
  // With a scope the visibility goes through SetItemShown instead of being written to the item
  // directly; the flag is set here only when there is no scope.
  if (Scope)
    Scope->SetItemShown(d, shown);
  else
    d.Visible = shown ? 1 : 0;
  // Must come before the scale record is chosen below: after a switch from raw to physical values,
  // the limits in the edits belong to tab.Phys.
  if (cbValues->ItemIndex() >= 0) d.DisplayMode = static_cast<uint8_t>(cbValues->ItemIndex());
  TBraskFastLineSeries* s = d.Series;
  if (s) s->SetColour(colorSelector->SelectedColor());
  tab.OffsetTime = NumberOr(edtTimeOffset->Text(), 0);
  tab.Hex.Offset = IntegerOf(edtRawOffset->Text());
  tab.Phys.Offset = NumberOr(edtPhysOffset->Text(), 0);
  // An unreadable limit keeps its present value. The offsets above fall back to 0 instead, so
  // clearing an offset edit removes the offset.
  TScaleRecord& r = d.DisplayMode == 2 ? tab.Phys : tab.Hex;
  r.MinVal = NumberOr(edtAxisMin->Text(), r.MinVal);
  r.MaxVal = NumberOr(edtAxisMax->Text(), r.MaxVal);
  // The series keeps its own copy of the limits, so it is updated after the record and with the
  // values just parsed.
  if (s) {
    s->SetMinimum(r.MinVal);
    s->SetMaximum(r.MaxVal);
    // With nothing selected the index is -1, which max turns into 0 and so into a width of 1 px.
    s->SetLineWidth(std::max(0, cbLineWidth->ItemIndex()) + 1);
    s->SetLineStyle(kStyles[std::clamp(cbLineStyle->ItemIndex(), 0, 4)]);
  }
}

// ---- the scope's "Item properties" ----

namespace {

// The set entry of a scope item, as the form's object.
template <class Set, class Base, class Get>
auto ObjectOf(TdvFrameScope& Scope, Base* SetOf, TScopeSetKind Kind, TScopeCustomData& Item,
              Get Object) -> decltype(Object(*static_cast<Set*>(nullptr), 0)) {
  // The scope hands out its sets as a base type. If the set is missing or of another class, the
  // cast gives null and the search ends without a result.
  auto* set = dynamic_cast<Set*>(SetOf);
  if (!set) return nullptr;
  // Finds the entry by the address of the scope item, not by name, so items with equal names are
  // not confused. The index found also addresses the object in the set, as both share one
  // numbering for a Kind.
  for (int i = 0; i < set->Count(); ++i)
    if (Scope.ItemOf(Kind, i) == &Item) return Object(*set, i);
  return nullptr;
}

}  // namespace

// Opens the form for one scope item. It returns true only if the user pressed OK and a change
// marked DataChanged; a changed colour or line width alone is applied but gives false, as does an
// item without a matching object.
bool ShowSignalDetails(TdvFrameScope& Scope, TScopeCustomData& Item) {
  // The scope's parent form becomes the owner if there is one, otherwise the application. The
  // unique_ptr still destroys the form when this function ends.
  TComponent* owner = GetParentForm(&Scope);
  std::unique_ptr<TfrmSignalDetails> f(TCustomForm::Create<TfrmSignalDetails>(
      owner ? owner : static_cast<TComponent*>(Application)));
  // Sets just one of the object pointers, which is what ShowPages uses to select the pages. Other
  // kinds leave them null and end at the check below.
  switch (Item.Kind) {
    case skMdf:
      f->MdfChannel = ObjectOf<TScopeMdfSet>(Scope, Scope.MdfSet(), skMdf, Item,
                                             [](TScopeMdfSet& S, int I) { return S.Channel(I); });
      break;
    case skYvd:
      f->YvdSignal = ObjectOf<TScopeYvdSet>(Scope, Scope.YvdSet(), skYvd, Item,
                                            [](TScopeYvdSet& S, int I) { return S.Item(I); });
      break;
    case skCs:
      f->CsSignal = ObjectOf<TScopeCsSet>(Scope, Scope.CsSet(), skCs, Item,
                                          [](TScopeCsSet& S, int I) { return S.Item(I); });
      break;
    default:
      break;
  }
  if (!f->MdfChannel && !f->YvdSignal && !f->CsSignal) return false;
  // These must be set before ShowModal, because the form is filled there, and the chart page
  // depends on the item and the tab index.
  f->ItemData = &Item;
  f->Scope = &Scope;
  f->TabIndex = Scope.CurrentTab();
  return f->ShowModal() == mrOk && f->DataChanged;
}
