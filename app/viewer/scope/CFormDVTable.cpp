/*
 * Shows the records of one scope item in a grid that holds just the rows in view. A setter stores
 * the item, its kind and its root; LoadTable then prepares the columns, the record count and, for
 * a recording signal, the messages reader, and lets gridResize work out rows and scroll range. The
 * scroll bar, the edge keys and the go-to actions change FPosition, and Fill reads the records
 * from there with the filler for the item's kind. RowClick passes the selected row on to the
 * message panel and the scope's sample locator. The reader is tied to the signal that made it, so
 * it is handed back before the item changes or goes.
 */
#include "viewer/scope/CFormDVTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "vcl/IniFiles.h"
#include "vcl/RichEdit.h"
#include "vcl/SysUtils.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/scope/AnalysisForms.h"
#include "viewer/scope/BraskFastLineSeries.h"
#include "viewer/scope/VarlowBraskChart.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Grid column indexes; kHeaders and kWidths are laid out in this order, so a new column needs an
// entry in all three.
enum TColumn {
  colId,
  colTime,
  colRaw,
  colPhys,
  colSpn1,
  colSpn2,
  colSpn4,
  colSpnP,
  colCan,
  colNotes,
  kColumns
};
const char* const kHeaders[kColumns] = {"ID",     "Time(sec)", "Raw",    "Physical",    "SPN v1",
                                        "SPN v2", "SPN v4",    "SPN vP", "CAN message", "Notes"};
// A negative width marks a hidden column: LoadTable turns it into 0. The width of the Notes column
// is replaced by gridResize, which gives it the space left over.
const int kWidths[kColumns] = {45, 120, 145, 139, -1, -1, -1, -1, 170, 200};
// Passed to the grid as its row height and used again in gridResize to count the rows that fit;
// the two must agree.
constexpr int kRowHeight = 16;

// Text kinds of MDF channels: strings and byte arrays have no number.
bool IsMdfText(const TmdfCN* C) { return C->DataType == mdtString || C->DataType == mdtByteArray; }

// The names are the keys Action() looks up, so they must match the strings used in BuildActions
// and elsewhere. The last field is true for the two switches whose Checked state the table reads.
const TAnalysisAction kTableActions[] = {
    {"actSignalProperties", "Item properties", "Show detailed item properties", false},
    {"actExport", "Export", "Export current oscilloscope's signals set", false},
    {"actGoToCursor1", "Go to Cursor 1", "Find item data which corresponds to Cursor 1", false},
    {"actGoToCursor2", "Go to Cursor 2", "", false},
    {"actGoToFirstPoint", "Go to first point",
     "Find item data which corresponds to the first point", false},
    {"actGoToLastPoint", "Go to last point", "Find item data which corresponds to the last point",
     false},
    {"actShowHex", "Show Hex values", "Switch decimal values to Hex", true},
    {"actShowMesagePanel", "Show message panel", "Show panel with full message", true},
};

}  // namespace

// Byte 0 is the lowest byte of A. V1 takes the first two bytes high byte first, V2 low byte first:
// 01 02 with a zero third byte gives 258 * 8 = 2064 for V1 and 513 * 8 = 4104 for V2. VP is V1 cut
// to its low 15 bits.
TDm1Spn DecodeDm1Spn(uint64_t A) {
  const uint32_t b0 = A & 0xFF, b1 = (A >> 8) & 0xFF, b2 = (A >> 16) & 0xFF;
  TDm1Spn s;
  s.V1 = (b0 * 256 + b1) * 8 + (b2 & 7);
  s.V2 = ((static_cast<uint32_t>(A & 0xFFFF) * 8) & 0x7FFFF) + (b2 & 7);
  s.VP = s.V1 & 0x7FFF;
  return s;
}

// Kept as the system words it.
void TfrmTable::ShowNotImplemented() {
  ProgramMessageDlg("This function is not implemented!", mtInformation, {mbOK}, 0, -1, -1, "");
}

// The controls come before the actions, because BuildActions hangs the popup menu on the grid. The
// table registers with frmGlobal last, when it is fully built.
TfrmTable::TfrmTable(TComponent* Owner, TdvFrameScope* Scope) : TForm(Owner), FScope(Scope) {
  SetName("frmTable");
  SetCaption("Data table [%1]");
  SetTag(2);
  SetClientWidth(760);
  SetClientHeight(300);
  BuildControls();
  BuildActions();
  if (frmGlobal) {
    frmGlobal->ApplyColorSchema(this);
    frmGlobal->RegisterTable(this);
  }
}

// The reader goes back first, while FItem still names its signal. OnFreed comes last and receives
// a table that is already unregistered, so its handler should do no more than drop the pointer.
TfrmTable::~TfrmTable() {
  FreeReader();
  if (frmGlobal) frmGlobal->UnregisterTable(this);
  if (OnFreed) OnFreed(this);
}

// Null when no action has that name; the callers here use the result unchecked, so a name must
// exist in kTableActions.
TAction* TfrmTable::Action(const std::string& Name) const {
  return dynamic_cast<TAction*>(FindComponent(Name));
}

void TfrmTable::BuildControls() {
  memoMessage = new TRichEdit(this);
  memoMessage->SetName("memoMessage");
  memoMessage->SetParent(this);
  memoMessage->SetAlign(alRight);
  memoMessage->SetWidth(200);
  memoMessage->ReadOnly = true;
  memoMessage->SetVisible(false);
  scrollData = new TScrollBar(this);
  scrollData->SetName("scrollData");
  scrollData->SetParent(this);
  scrollData->Kind = sbVertical;
  scrollData->SetAlign(alRight);
  scrollData->SetWidth(17);
  // Runs when the user moves the bar. Code that sets the bar itself takes this handler off for the
  // time, because it does its own Fill and would otherwise come through here as well.
  scrollData->OnChange = [this](TObject*) {
    FPosition = std::clamp<int64_t>(scrollData->Position(), 0, FMaximum);
    Fill();
    RowClick();
  };
  gridData = new TStringGrid(this);
  gridData->SetName("gridData");
  gridData->SetParent(this);
  gridData->SetAlign(alClient);
  gridData->SetColCount(kColumns);
  gridData->SetFixedCols(0);
  gridData->SetFixedRows(1);
  gridData->SetDefaultRowHeight(kRowHeight);
  gridData->Options = {goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine,
                       goRangeSelect,   goRowSelect,     goColSizing};
  // Key is passed by reference so that gridKeyDown can swallow it by setting it to 0.
  gridData->OnKeyDown = [this](TObject*, Word& Key, TShiftState) { gridKeyDown(Key); };
  gridData->OnClick = [this](TObject*) { RowClick(); };
  gridData->OnResize = [this](TObject*) { gridResize(); };
  SaveDialog = new TSaveDialog(this);
  SaveDialog->SetName("SaveDialog");
  SaveDialog->Title = "Export item data";
  SaveDialog->Filter = "Text file (*.txt)|*.txt";
  SaveDialog->DefaultExt = "txt";
}

void TfrmTable::BuildActions() {
  ActionList = new TActionList(this);
  ActionList->SetName("ActionList");
  MakeAnalysisActions(this, ActionList, kTableActions, std::size(kTableActions),
                      [](const TAnalysisAction&, TAction*) {});
  Action("actSignalProperties")->SetShortCut(VK_RETURN);
  popupTable = new TPopupMenu(this);
  popupTable->SetName("popupTable");
  for (const char* name :
       {"actGoToCursor1", "actGoToCursor2", "actGoToFirstPoint", "actGoToLastPoint", "-",
        "actShowHex", "actShowMesagePanel", "-", "actExport", "-", "actSignalProperties"}) {
    auto* item = new TMenuItem(popupTable);
    if (std::string(name) == "-")
      item->SetCaption("-");
    else
      item->SetAction(Action(name));
    popupTable->Items()->Add(item);
  }
  gridData->SetPopupMenu(popupTable);
  // A cursor time of NaN stands for no position and leaves the table where it is. The lambda is
  // copied into both handlers, so it may outlive this method.
  const auto cursor = [this](int N) {
    if (!FScope) return;
    const double t = N == 1 ? FScope->scope->Cursor1() : FScope->scope->Cursor2();
    if (!std::isnan(t)) GoToTime(t);
  };
  Action("actGoToCursor1")->OnExecute = [cursor](TObject*) { cursor(1); };
  Action("actGoToCursor2")->OnExecute = [cursor](TObject*) { cursor(2); };
  Action("actGoToFirstPoint")->OnExecute = [this](TObject*) { actGoToFirstPointExecute(); };
  Action("actGoToLastPoint")->OnExecute = [this](TObject*) { actGoToLastPointExecute(); };
  Action("actShowHex")->OnExecute = [this](TObject*) { actShowHexExecute(); };
  Action("actShowMesagePanel")->OnExecute = [this](TObject*) {
    memoMessage->SetVisible(Action("actShowMesagePanel")->Checked());
  };
  Action("actExport")->OnExecute = [this](TObject*) { actExportExecute(); };
  // "TableValues" 0 of the viewer settings shows hexadecimal raw values (default 2).
  int table = 2;
  if (!SettingsFileName.empty()) {
    TMemIniFile ini(SettingsFileName);
    table = ini.ReadInteger("dvOscilloscope", "TableValues", 2);
  }
  Action("actShowHex")->SetChecked(table == 0);
}

// ---------------------------------------------------------------- items

void TfrmTable::FreeReader() {
  if (FReader && FKind == tkYvd) static_cast<TyvdSignal*>(FItem)->FreeMessagesReader(FReader);
  FReader = nullptr;
}

// Like the other setters, this only stores the item: the grid keeps its old rows until LoadTable
// is called. FRoot is kept to recognise the message that the item's root is going.
void TfrmTable::SetMdfItem(TmdfCN* Channel) {
  FreeReader();
  FKind = tkMdf, FItem = Channel, FRoot = Channel->Root;
}

void TfrmTable::SetYvdItem(TyvdSignal* Signal, int Tab) {
  FreeReader();
  FKind = tkYvd, FItem = Signal, FRoot = Signal->Root, FTab = Tab;
}

void TfrmTable::SetPinItem(TPinChannel* Channel) {
  FreeReader();
  FKind = tkPin, FItem = Channel, FRoot = Channel->Root;
}

// A calculated item brings its name along, because LoadTable has no case that reads it from the
// item.
void TfrmTable::SetCalculatedItem(const void* Signal, const void* Root, const std::string& Name) {
  FreeReader();
  FKind = tkCs, FItem = const_cast<void*>(Signal), FRoot = Root;
  FItemName = Name;
}

// Works only on a recording signal that LoadTable has already given a reader; otherwise the call
// is ignored. The reader is bound to a tab, so it is freed and LoadTable makes a new one for the
// new tab.
void TfrmTable::SetTab(int Tab) {
  if (FKind != tkYvd || !FReader) return;
  FreeReader();
  FTab = Tab;
  static_cast<TyvdSignal*>(FItem)->SetTab(Tab);
  LoadTable();
}

// Expects the old reader to be freed already, as the setters and SetTab do, since a recording
// signal gets a new one here. Column widths are reset first, because the cases below hide columns
// that the previous item may have shown.
void TfrmTable::LoadTable() {
  const bool hex = Action("actShowHex")->Checked();
  for (int c = 0; c < kColumns; ++c) {
    gridData->SetCells(c, 0, c == colRaw && hex ? "Hex" : kHeaders[c]);
    gridData->SetColWidths(c, kWidths[c] < 0 ? 0 : kWidths[c]);
  }
  std::string caption = FItemName;
  switch (FKind) {
    case tkMdf: {
      auto* c = static_cast<TmdfCN*>(FItem);
      FItemName = caption = c->Name;
      FRecordCount = c->Group ? c->Group->RecordCount : 0;
      gridData->SetColWidths(colCan, 0);
      break;
    }
    case tkYvd: {
      auto* s = static_cast<TyvdSignal*>(FItem);
      FReader = s->NewMessagesReader(FTab);
      // FItemName keeps the short form, which serves as export file name and locator label; the
      // caption also gets the start time when the tab is known.
      FItemName = s->Name + " [Recording " + std::to_string(FTab + 1) + "]";
      caption = s->Name + " [Recording " + std::to_string(FTab + 1) + "]";
      if (s->Root && FTab >= 0 && FTab < static_cast<int>(s->Root->Tabs.size()))
        caption = s->Name + " [Recording " + std::to_string(FTab + 1) + " at " +
                  FormatDateTime("dd/mm/yy hh:nn:ss", s->Root->Tabs[FTab].StartDateTime) + "]";
      // The per-tab figures are built on demand: a size that differs from the number of tabs means
      // they are missing or out of date. A tab outside the list counts as 0 records.
      if (s->Root && s->TabInfo.size() != s->Root->Tabs.size()) s->Root->BuildSignalTabInfo();
      FRecordCount = FTab >= 0 && FTab < static_cast<int>(s->TabInfo.size())
                         ? s->TabInfo[static_cast<size_t>(FTab)].PointCount
                         : 0;
      if (!s->HasValue()) gridData->SetColWidths(colPhys, 0);
      break;
    }
    case tkCs:
      FRecordCount = 0;
      gridData->SetColWidths(colCan, 0);
      break;
    case tkPin: {
      auto* c = static_cast<TPinChannel*>(FItem);
      FItemName = caption = c->Name;
      FRecordCount = c->RecordCount;
      gridData->SetColWidths(colCan, 0);
      break;
    }
    case tkNone:
      break;
  }
  SetCaption(StringReplace("Data table [%1]", "%1", caption, {}));
  FPosition = 0;
  // No real position or row count is -1, so the Fill inside gridResize cannot take the new item
  // for the one already shown.
  FLastPosition = -1;
  FLastRows = -1;
  {
    const auto change = std::move(scrollData->OnChange);
    scrollData->SetPosition(0);
    scrollData->OnChange = change;
  }
  gridResize();
  RowClick();
}

// ---------------------------------------------------------------- layout and rows

void TfrmTable::gridResize() {
  // A resize can arrive before both controls exist.
  if (!gridData || !scrollData) return;
  const int lw = gridData->GridLineWidth;
  // At least one record row: a grid under two rows high still shows a record.
  FRows = std::max(2, (gridData->Height() - lw - 2) / (lw + kRowHeight));
  gridData->SetRowCount(FRows);
  const int page = FRows - 1;
  // The highest first record that still fills the page: 100 records and 11 rows give 90, which
  // shows records 90 to 99. Fewer records than rows give 0. FPosition is pulled back when the grid
  // grows near the end.
  FMaximum = std::max<int64_t>(0, FRecordCount - FRows + 1);
  FPosition = std::min(FPosition, FMaximum);
  // The bar reaches the maximum with its page at the end.
  const auto change = std::move(scrollData->OnChange);
  scrollData->PageSize = page;
  // For the same 100 records the bar's maximum is 90 + 10 - 1 = 99, and with a page of 10 its
  // thumb stops at 90.
  scrollData->SetParams(static_cast<int>(FPosition), 0, static_cast<int>(FMaximum) + page - 1);
  scrollData->LargeChange = page;
  scrollData->OnChange = change;
  // The last column takes the width left over by the others.
  int used = 2;
  for (int c = 0; c < kColumns - 1; ++c) used += gridData->ColWidths(c) + lw;
  const int left = gridData->ClientWidth() - used;
  gridData->SetColWidths(colNotes, left > 0 ? left : 200);
  Fill();
}

void TfrmTable::ClearRow(int Row) {
  for (int c = 0; c < kColumns; ++c) gridData->SetCells(c, Row, "");
}

// Skips the reading when neither the position nor the number of rows has changed. Force is for
// changes these two do not show: the hex switch and changed data.
void TfrmTable::Fill(bool Force) {
  if (!Force && FPosition == FLastPosition && FRows == FLastRows) return;
  FLastPosition = FPosition;
  FLastRows = FRows;
  switch (FKind) {
    case tkMdf:
      FillMdf();
      break;
    case tkYvd:
      FillYvd();
      break;
    case tkPin:
      FillPin();
      break;
    case tkCs:
      ShowNotImplemented();
      break;
    case tkNone:
      break;
  }
}

void TfrmTable::FillMdf() {
  auto* c = static_cast<TmdfCN*>(FItem);
  const bool hex = Action("actShowHex")->Checked();
  const bool text = IsMdfText(c);
  // Bits rounded up to whole bytes, at least one: 12 bits give 2 bytes, so the hex value is padded
  // to 4 digits.
  const int bytes = std::max(1, (c->BitCount + 7) / 8);
  for (int r = 1; r < FRows; ++r) {
    const int64_t rec = FPosition + r - 1;
    double t = 0;
    // The range check has to come first: a channel without a group has a record count of 0, so
    // c->Group is not touched for it. A record that cannot be read blanks its own row and the loop
    // goes on.
    if (rec >= FRecordCount || !c->Group->ReadTimeOfRecord(static_cast<uint32_t>(rec), t) ||
        !c->SeekRecord(static_cast<uint32_t>(rec))) {
      ClearRow(r);
      continue;
    }
    gridData->SetCells(colId, r, std::to_string(rec));
    gridData->SetCells(colTime, r, FormatFloat(SecondsFormat(TfrmGlobal::TimePrecision()), t));
    std::string raw, phys;
    if (text) {
      std::string b;
      if (c->ReadRawBytes(b)) raw = phys = TdvUtils::FormatByteString(b, c->DataType == mdtString);
    } else if (c->ReadValue(false)) {
      const double v = static_cast<double>(c->RawValue);
      raw = hex ? "0x" + IntToHex(static_cast<uint64_t>(std::floor(v)), 2 * bytes) : FloatToStr(v);
      phys = FloatToStr(static_cast<double>(c->PhysValue));
    }
    gridData->SetCells(colRaw, r, raw);
    gridData->SetCells(colPhys, r, phys);
    gridData->SetCells(colNotes, r, c->ReadNote(t));
  }
}

void TfrmTable::FillYvd() {
  auto* s = static_cast<TyvdSignal*>(FItem);
  const bool hex = Action("actShowHex")->Checked();
  // Kept as the system words it.
  const std::string unreadable = "Data cannot be read";
  int r = 1;
  // The reader only runs forward, so each fill starts again at the first message and counts its
  // way to FPosition. The cost therefore grows with the position.
  if (FReader && FReader->First()) {
    double ticks;
    int64_t n = 0;
    TyvdChannel::Bytes bytes;
    while (r < FRows && NextOwnMessage(ticks, bytes)) {
      // n counts the item's own messages: at position 3, messages 0, 1 and 2 are passed over and
      // message 3 lands in row 1.
      if (n++ < FPosition) continue;
      // The reader gives ticks from the tab start / 1000: seconds at a millisecond tick.
      const double seconds = s->Root->TicksToMs(ticks * 1000) / 1000;
      gridData->SetCells(colId, r, std::to_string(FPosition + r - 1));
      gridData->SetCells(colTime, r,
                         FormatFloat(SecondsFormat(TfrmGlobal::TimePrecision()), seconds));
      double v;
      std::string text;
      if (!s->HasValue()) {
        gridData->SetCells(colRaw, r, s->GetTextValue(bytes, text) ? text : unreadable);
        gridData->SetCells(colPhys, r, "");
      } else {
        std::string raw;
        if (hex) {
          raw = "0x";
          // Bytes are printed from last to first, so 34 12 reads as 0x1234. UpdateLocator relies
          // on this order when it turns the cell back into bytes.
          for (size_t i = bytes.size(); i-- > 0;) raw += IntToHex(bytes[i], 2);
        } else {
          raw = s->GetRawValue(bytes, v) ? FloatToStr(v) : unreadable;
        }
        gridData->SetCells(colRaw, r, raw);
        if (s->IsNumeric())
          gridData->SetCells(colPhys, r, s->GetValue(bytes, v) ? FloatToStr(v) : unreadable);
        else
          gridData->SetCells(colPhys, r, s->GetRawValueText(bytes, text) ? text : unreadable);
      }
      std::string message, note;
      // GetRawText is given neither slot nor bytes, so it must run before the loop accepts the
      // next message.
      s->GetRawText(1, message);
      s->ReadNote(FTab, seconds, note);
      gridData->SetCells(colCan, r, message);
      gridData->SetCells(colNotes, r, note);
      ++r;
    }
  }
  // Clears the rows past the last message, which would otherwise keep the text of the previous
  // position.
  for (; r < FRows; ++r) ClearRow(r);
}

// Advances the shared reader to the item's next message and fills Ticks and Bytes; false at the
// end. FillYvd and GoToTime use the same reader, so each begins with First().
bool TfrmTable::NextOwnMessage(double& Ticks, std::vector<uint8_t>& Bytes) {
  auto* s = static_cast<TyvdSignal*>(FItem);
  TyvdSlot slot;
  // The reader hands out every slot of a block: only the item's own messages count.
  while (FReader->Next(slot, Ticks))
    if (s->AcceptMessage(slot) && s->GetRawBytes(Bytes)) return true;
  return false;
}

void TfrmTable::FillPin() {
  auto* c = static_cast<TPinChannel*>(FItem);
  int r = 1;
  c->BeginRead();
  // One seek, then the records are read in sequence. The first failed read ends the loop, and the
  // rows from there on are cleared.
  if (c->SeekRecord(FPosition)) {
    double t, v;
    const uint8_t* raw = nullptr;
    for (; r < FRows && c->ReadNextValueAndRaw(t, v, raw); ++r) {
      gridData->SetCells(colId, r, std::to_string(FPosition + r - 1));
      gridData->SetCells(colTime, r, FloatToStr(t));
      std::string hex = "0x";
      // Highest byte first, as in FillYvd; without raw data each byte shows as 00.
      for (int i = c->RawSize; i-- > 0;) hex += IntToHex(raw ? raw[i] : 0, 2);
      gridData->SetCells(colRaw, r, hex);
      gridData->SetCells(colPhys, r, FloatToStr(v));
      gridData->SetCells(colNotes, r, c->ReadNote(t));
    }
  }
  for (; r < FRows; ++r) ClearRow(r);
}

// ---------------------------------------------------------------- moving

void TfrmTable::MoveTo(int64_t Position) {
  FPosition = std::clamp<int64_t>(Position, 0, FMaximum);
  const auto change = std::move(scrollData->OnChange);
  scrollData->SetPosition(static_cast<int>(FPosition));
  scrollData->OnChange = change;
  Fill();
}

// Scrolls only when the selection is already at the edge; other keys are left to the grid. A page
// step needs more than a page of room: with 100 records and 11 rows, Page Down goes from 79 to 89
// but does nothing at 80, and Page Up goes from 11 to 1 but does nothing at 10.
void TfrmTable::gridKeyDown(Word& Key) {
  const int row = gridData->Row(), last = FRows - 1, page = FRows - 1;
  const int64_t before = FPosition;
  if (Key == VK_UP && row == 1 && FPosition > 0)
    MoveTo(FPosition - 1);
  else if (Key == VK_DOWN && row == last &&
           (FPosition < FRecordCount - FRows + 1 || FRecordCount == 0))
    MoveTo(FPosition + 1);
  else if (Key == VK_PRIOR && row == 1 && page < FPosition)
    MoveTo(FPosition - page);
  else if (Key == VK_NEXT && row == last &&
           (FPosition < FRecordCount - FRows - page + 1 || FRecordCount == 0))
    MoveTo(FPosition + page);
  else
    return;
  // The key is swallowed only if the table really moved, so that the grid does not move its
  // selection as well. In an empty table MoveTo stays at 0 and the key passes on.
  if (FPosition != before) Key = 0;
  RowClick();
}

void TfrmTable::actGoToFirstPointExecute() {
  if (FPosition <= 0) return;
  MoveTo(0);
  gridData->SetRow(1);
  RowClick();
}

void TfrmTable::actGoToLastPointExecute() {
  // The same value as FMaximum, but not cut at 0: 5 records in 11 rows give -5, and the table
  // stays put.
  const int64_t target = FRecordCount - FRows + 1;
  if (FPosition >= target) return;
  MoveTo(target);
  gridData->SetRow(FRows - 1);
  RowClick();
}

void TfrmTable::GoToTime(double T) {
  int64_t index = 0;
  switch (FKind) {
    case tkMdf: {
      // The first record at or after T, less one (binary search over the record times).
      auto* c = static_cast<TmdfCN*>(FItem);
      // Needs record times in rising order. With times 0, 10, 20, 30 and T = 15, lo ends at 2 and
      // the index is 1, so the last record before T stands in the top row. A time that cannot be
      // read counts as not before T.
      int64_t lo = 0, hi = FRecordCount;
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        double t = 0;
        if (c->Group->ReadTimeOfRecord(static_cast<uint32_t>(mid), t) && t < T)
          lo = mid + 1;
        else
          hi = mid;
      }
      index = lo - 1;
      break;
    }
    case tkYvd: {
      auto* s = static_cast<TyvdSignal*>(FItem);
      int64_t count = 0;
      if (FReader && FReader->First()) {
        double ticks;
        TyvdChannel::Bytes bytes;
        while (NextOwnMessage(ticks, bytes)) {
          ++count;
          if (s->Root->TicksToMs(ticks * 1000) / 1000 >= T) break;
        }
      }
      // count includes the message that reached T, so count - 1 is its index and count - 2 the
      // message before it, the same choice as for MDF.
      index = count - 2;
      break;
    }
    case tkPin:
      // IndexOfTime is asked in whole milliseconds, while T is in seconds.
      index = static_cast<TPinChannel*>(FItem)->IndexOfTime(static_cast<uint32_t>(T * 1000)) - 1;
      break;
    case tkCs:
      ShowNotImplemented();
      return;
    case tkNone:
      return;
  }
  // A T at or before the first record gives a negative index, which becomes 0. Near the end MoveTo
  // stops at FMaximum, so the record sought may then stand below the selected row 1.
  MoveTo(std::max<int64_t>(0, index));
  gridData->SetRow(1);
  RowClick();
}

void TfrmTable::RowClick() {
  const int row = gridData->Row();
  // Row 0 is the header and has no record.
  if (row <= 0 || row >= gridData->RowCount()) return;
  // The message in grey; a recording item's own bytes ("XX " each) in bold black.
  const std::string text = gridData->Cells(colCan, row);
  memoMessage->Clear();
  TTextAttributes grey;
  grey.Color = static_cast<TColor>(0xA0A0A0);
  // A start at the end of the text means nothing to highlight; items other than recording signals
  // keep it.
  size_t start = text.size(), length = 0;
  if (FKind == tkYvd) {
    auto* s = static_cast<TyvdSignal*>(FItem);
    if (s->GetByteOffset() >= 0 && s->GetByteCount() > 0) {
      // Each byte takes three characters, and the last blank is left out: offset 2 and count 2
      // give start 6 and length 5, which picks "03 04" from "01 02 03 04 05".
      start = static_cast<size_t>(s->GetByteOffset()) * 3;
      length = static_cast<size_t>(s->GetByteCount()) * 3 - 1;
    }
  }
  memoMessage->SelAttributes = grey;
  if (start >= text.size()) {
    memoMessage->AddText(text);
  } else {
    memoMessage->AddText(text.substr(0, start));
    TTextAttributes bold;
    bold.Style = {fsBold};
    memoMessage->SelAttributes = bold;
    memoMessage->AddText(text.substr(start, length));
    memoMessage->SelAttributes = grey;
    if (start + length < text.size()) memoMessage->AddText(text.substr(start + length));
  }
  UpdateLocator(row);
}

namespace {

// A time or value cell as a number; times may carry thousands separators.
bool CellNumber(std::string Text, double& Value) {
  Text.erase(std::remove(Text.begin(), Text.end(), ','), Text.end());
  return !Text.empty() && TryStrToFloat(Text, Value);
}

}  // namespace

// Reads the numbers back from the row's cells and hands them to the scope. It does nothing unless
// the scope's item data panel is switched on.
void TfrmTable::UpdateLocator(int Row) {
  if (!FScope || !FScope->scope || !FScope->Action("actItemDataPanel")->Checked()) return;
  double time, value = std::numeric_limits<double>::quiet_NaN();
  // An empty Physical cell covers both cleared rows and items without a value.
  if (gridData->Cells(colPhys, Row).empty() || !CellNumber(gridData->Cells(colTime, Row), time))
    return;
  // Only numeric items are located; the digit count follows the raw value's size.
  int rawBytes = 0;
  switch (FKind) {
    case tkMdf: {
      auto* c = static_cast<TmdfCN*>(FItem);
      if (IsMdfText(c)) return;
      rawBytes = std::max(1, (c->BitCount + 7) / 8);
      break;
    }
    case tkYvd: {
      auto* s = static_cast<TyvdSignal*>(FItem);
      if (!s->HasValue() || !s->IsNumeric()) return;
      rawBytes = s->GetValueSize();
      break;
    }
    case tkPin:
      rawBytes = static_cast<TPinChannel*>(FItem)->RawSize;
      break;
    default:
      return;
  }
  const int mode = FScope->GetItemDisplayMode(FItem);
  int digits = -1;
  // Display mode 2 locates the physical value; the other modes take the raw one.
  if (mode == 2) {
    if (!CellNumber(gridData->Cells(colPhys, Row), value)) return;
  } else {
    if (!Action("actShowHex")->Checked()) {
      if (!CellNumber(gridData->Cells(colRaw, Row), value)) value = std::nan("");
    } else if (FKind == tkMdf) {
      auto* c = static_cast<TmdfCN*>(FItem);
      const int64_t rec = FPosition + Row - 1;
      // The hex cell was made from a rounded-down value, so the record is read again to get the
      // raw value itself. If that fails, value stays NaN.
      if (rec < FRecordCount && c->SeekRecord(static_cast<uint32_t>(rec)) && c->ReadValue(false))
        value = static_cast<double>(c->RawValue);
    } else if (FKind == tkYvd) {
      // The hex cell's low bytes are the raw bytes of the value.
      const std::string hex = gridData->Cells(colRaw, Row);
      uint64_t word = 0;
      const char* first = hex.data() + 2;
      // At most 18 characters, "0x" and 16 digits, fit the 64-bit word; the parse must also use up
      // the whole cell, which rules out the unreadable text.
      if (hex.size() > 2 && hex.size() <= 18 &&
          std::from_chars(first, hex.data() + hex.size(), word, 16).ptr ==
              hex.data() + hex.size()) {
        TyvdChannel::Bytes bytes(static_cast<size_t>(std::clamp(rawBytes, 1, 8)));
        // Undoes the order of the hex cell: 0x1234 with 2 raw bytes becomes 34 12, the order
        // GetRawValue gets from the reader. The result is then the same as in the decimal view.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
        double raw;
        if (static_cast<TyvdSignal*>(FItem)->GetRawValue(bytes, raw)) value = raw;
      }
    } else if (!CellNumber(gridData->Cells(colRaw, Row), value)) {
      value = std::nan("");
    }
    // Mode 0 asks for two digits per raw byte, so a 2-byte value gets 4; the other modes pass -1.
    digits = mode != 0 ? -1 : 2 * rawBytes;
  }
  vcl::TObject* signal = nullptr;
  // Stays null when the scope has no series for the item; with several matches the last one
  // counts.
  for (TScopeCustomData* d : FScope->AllItems())
    if (d->Signal == FItem && d->Series) signal = d->Series->Signal;
  FScope->scope->SetSampleLocator(digits, FItemName, signal, value, time);
}

void TfrmTable::actShowHexExecute() {
  gridData->SetCells(colRaw, 0, Action("actShowHex")->Checked() ? "Hex" : "Raw");
  // Position and rows are unchanged, so Fill would return at once without Force.
  Fill(true);
}

void TfrmTable::actExportExecute() {
  SaveDialog->FileName = TfrmGlobal::RemoveInvalidFileNameChars(FItemName);
  if (!SaveDialog->Execute()) return;
  const std::string name = SaveDialog->FileName;
  const std::string ext = LowerCase(ExtractFileExt(name));
  // Text is the only format written here. Another extension passes while the text filter is
  // selected, but .xls is refused in any case.
  if (ext == ".xls" || !(ext == ".txt" || SaveDialog->FilterIndex == 1)) return;
  TRecordingConverter* conv = frmGlobal ? frmGlobal->RecordingConverter : nullptr;
  if (!conv) return;
  switch (FKind) {
    case tkMdf: {
      // The converter takes a signal set, so the channel is wrapped in a temporary set of one that
      // lives until the export returns.
      TmdfSignalSet set(static_cast<TmdfCN*>(FItem)->Owner);
      set.Add(static_cast<TmdfCN*>(FItem));
      conv->ExportMdfItemToText(name, &set);
      break;
    }
    case tkYvd:
      conv->ExportYvdMessagesToText(name, static_cast<TyvdSignal*>(FItem), FTab, FRecordCount);
      break;
    case tkPin:
      conv->ExportPinItemToText(name, static_cast<TPinChannel*>(FItem));
      break;
    case tkCs:
      ShowNotImplemented();
      break;
    case tkNone:
      break;
  }
}

// ---------------------------------------------------------------- viewer messages

void TfrmTable::Freed() {
  if (FFreeing) return;
  FFreeing = true;
  FreeReader();
  FKind = tkNone;
  FItem = nullptr;
  Release();
}

win::LRESULT TfrmTable::WndProc(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) {
  if (Msg == win::WM_APP + 1) {
    // The item's root goes: its set is then empty and the table frees itself.
    if (FItem && WParam != 0 && reinterpret_cast<const void*>(WParam) == FRoot) Freed();
    return 0;
  }
  if (Msg == win::WM_APP + 2) {
    // The data may have changed at the same position, so the visible rows are read again.
    Fill(true);
    return 0;
  }
  return TForm::WndProc(Msg, WParam, LParam);
}
