/*
 * Fills a grid with one row of statistics per item of a recording tab or a PIN set, and exports
 * that grid as CSV, XLSX or HTML. A Show call stores the set's pointer and runs Rebuild, which
 * lays out the columns, turns each listed item into text cells through YvdRow or PinRow, and has
 * PutRow write them. The figures are derived from counts, sums and extremes the items already
 * hold; no samples are read here. The filter actions run Rebuild again on the stored pointer, so a
 * set must outlive its display: call ForgetSets or show another set before it goes.
 */
#include "viewer/scope/CFormDVStatistic.h"

#include <cmath>

#include "vcl/SysUtils.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/scope/AnalysisForms.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// The fixed column table: header, width, shown for PIN sets (recordings show every column).
struct TStatColumn {
  const char* Header;
  int Width;
  bool Pin;
};
// From "Name" on, the order here must match the cell list in PutRow, which writes by position. The
// columns not shown for PIN have to stay in front, because a PIN row is written without gaps from
// column 0.
const TStatColumn kStatColumns[] = {
    {"Bus", 50, false},         {"Module", 70, false},        {"Protocol", 90, false},
    {"Name", 130, true},        {"Units", 90, true},          {"Samples", 60, true},
    {"Start [sec]", 80, true},  {"End [sec]", 80, true},      {"Duration [sec]", 90, true},
    {"Lowest value", 90, true}, {"Highest value", 90, true},  {"Average value", 95, true},
    {"RMS", 80, true},          {"Std. Deviation", 90, true}, {"Min rate", 60, true},
    {"Max rate", 60, true},     {"Average rate", 90, true},
};
constexpr int kStatColumnCount = static_cast<int>(std::size(kStatColumns));
// Offset of "Name" in a recording's grid; a PIN grid starts there.
constexpr int kYvdNameColumn = 3;

// The names are keys: BuildActions and Rebuild look the actions up by these strings and use the
// result at once, so a name changed here must change there too.
const TAnalysisAction kStatActions[] = {
    {"actItemProperties", "Item properties", "Show detailed item properties", false},
    {"actExportCSV", "Export CSV", "Export statistics to Comma delimited file", false},
    {"actExportXLS", "Export to Excel", "Export statistics to Excel file", false},
    {"actExportHTML", "Export to HTML", "Export statistics to HTML file", false},
    {"actItemsLogged", "Logged items", "Show all items with log data", true},
    {"actItemsNotLogged", "Empty items", "Show all items without log data", true},
};
// Indexed by format number minus one; the order must agree with the save dialog's filter list and
// the cases of SaveGrid (1 CSV, 2 XLSX, 3 HTML).
const char* const kStatExtensions[] = {".csv", ".xlsx", ".html"};

// V in Format; Fallback when V is not a number (a negative variance, an empty sum).
std::string StatNumber(double V, const char* Format, const char* Fallback) {
  return std::isfinite(V) ? FormatFloat(Format, V) : std::string(Fallback);
}

// Holds the registered details callback. The local static is built on first use, so registering
// works even from another unit's static initialisation. Returned by reference so that registration
// can overwrite it.
TfrmStatistic::TSignalDetailsForm& SignalDetailsForm() {
  static TfrmStatistic::TSignalDetailsForm form;
  return form;
}

// The cells of one row, from "Name" on; a recording row adds its three path names before.
struct TRowCells {
  std::string Name, Units, Samples, Start, End, Duration, Low, High, Average, Rms, Deviation,
      MinRate, MaxRate, AverageRate;
};

// Starts every cell as "N/A"; the row builders overwrite only what the sample count allows, so an
// item without samples keeps "N/A" in its times and values.
TRowCells EmptyRow() {
  TRowCells r;
  for (std::string* s :
       {&r.Name, &r.Units, &r.Samples, &r.Start, &r.End, &r.Duration, &r.Low, &r.High, &r.Average,
        &r.Rms, &r.Deviation, &r.MinRate, &r.MaxRate, &r.AverageRate})
    *s = "N/A";
  return r;
}

TRowCells YvdRow(const TyvdSignal& S, const TyvdSignalTabPointInfo& I) {
  TRowCells r = EmptyRow();
  r.Name = S.Name;
  r.Units = S.Unit;
  // The count decides what can be computed: none leaves times and values at "N/A", one gives
  // values but no rates, since a rate needs two samples.
  const uint32_t c = I.PointCount;
  r.Samples = IntToStr(static_cast<int64_t>(c));
  const char* time = SecondsFormat(TfrmGlobal::TimePrecision());
  const TyvdRoot* root = S.Root;
  // Without a root there is no tick scale, and ticks are taken as milliseconds: 1500 ticks then
  // show as 1.5 seconds.
  const auto ms = [root](double Ticks) { return root ? root->TicksToMs(Ticks) : Ticks; };
  if (c > 0) {
    r.Start = FormatFloat(time, ms(I.FirstTime) / 1000);
    r.End = FormatFloat(time, ms(I.LastTime) / 1000);
    // The cast makes the subtraction run in floating point rather than in the type of the time
    // fields.
    r.Duration = FormatFloat(time, ms(static_cast<double>(I.LastTime) - I.FirstTime) / 1000);
    r.Low = FormatFloat("0.000000", I.MinValue);
    r.High = FormatFloat("0.000000", I.MaxValue);
    const double average = I.Sum / c;
    r.Average = StatNumber(average, "0.000000", "0.000000");
    r.Rms = StatNumber(std::sqrt(I.SumOfSquares / c), "0.000000", "0.000000");
    // Deviation over all samples (divisor c, not c - 1), as the root of the mean square minus the
    // squared mean. Samples 1 and 3 have sum 4 and square sum 10: average 2, RMS 2.236068,
    // deviation sqrt(5 - 4) = "1.00". For equal samples rounding can push the difference just
    // below zero; the root is then not a number and the fallback is shown.
    r.Deviation =
        StatNumber(RoundHalfUp2(std::sqrt(I.SumOfSquares / c - average * average)), "0.00", "0.00");
  }
  if (c > 1) {
    r.MinRate = FormatFloat(time, I.ShortestInterval);
    r.MaxRate = FormatFloat(time, I.LongestInterval);
    r.AverageRate = FormatFloat(time, I.MeanInterval);
  }
  return r;
}

// Origin is in the same milliseconds as the channel times and shifts only start and end; the
// duration does not depend on it. With origin 1000, a start of 3500 shows as "2.500".
TRowCells PinRow(const TPinChannel& C, double Origin) {
  TRowCells r = EmptyRow();
  r.Name = C.Name;
  r.Units = C.Units;
  const uint32_t c = C.RecordCount;
  r.Samples = IntToStr(static_cast<int64_t>(c));
  if (c > 0) {
    r.Start = FormatFloat("0.000", (C.StartTime - Origin) / 1000);
    r.End = FormatFloat("0.000", (C.EndTime - Origin) / 1000);
    r.Duration = FormatFloat("0.000", (static_cast<double>(C.EndTime) - C.StartTime) / 1000);
    r.Low = StatNumber(C.Minimum, "0.000000", "0.000000");
    r.High = StatNumber(C.Maximum, "0.000000", "0.000000");
    const double average = C.Sum / c;
    r.Average = StatNumber(average, "0.000000", "0.000000");
    r.Rms = StatNumber(std::sqrt(C.SumOfSquares / c), "0.000000", "0.000000");
    r.Deviation =
        StatNumber(std::sqrt(C.SumOfSquares / c - average * average), "0.000000", "0.000000");
  }
  if (c > 1) {
    r.MinRate = StatNumber(C.MinInterval, "0.000", "N/A");
    r.MaxRate = StatNumber(C.MaxInterval, "0.000", "N/A");
    // c samples enclose c - 1 gaps: five samples between 1000 and 3000 ms give 2 s / 4 = "0.500".
    // The enclosing test for c > 1 keeps the divisor from being zero.
    r.AverageRate =
        FormatFloat("0.000", (static_cast<double>(C.EndTime) - C.StartTime) / 1000 / (c - 1));
  }
  return r;
}

// First is the grid column that takes the name: 3 for a recording, after its path columns, and 0
// for PIN.
void PutRow(packs::TAdvColumnGrid& G, int Row, int First, const TRowCells& R) {
  const std::string* cells[] = {&R.Name,      &R.Units,   &R.Samples, &R.Start,      &R.End,
                                &R.Duration,  &R.Low,     &R.High,    &R.Average,    &R.Rms,
                                &R.Deviation, &R.MinRate, &R.MaxRate, &R.AverageRate};
  for (size_t k = 0; k < std::size(cells); ++k)
    G.SetCells(First + static_cast<int>(k), Row, *cells[k]);
}

}  // namespace

// A later registration replaces the earlier one. While none is set, the item properties action
// opens nothing.
void TfrmStatistic::RegisterSignalDetails(TSignalDetailsForm Form) {
  SignalDetailsForm() = std::move(Form);
}

TfrmStatistic::TfrmStatistic(TComponent* Owner) : TForm(Owner) {
  SetName("frmStatistic");
  SetCaption("Data statistic");
  SetClientWidth(900);
  SetClientHeight(300);
  // Controls come first: BuildActions puts its buttons on the toolbar panel and attaches the popup
  // menu to the grid.
  BuildControls();
  BuildActions();
  if (frmGlobal) {
    frmGlobal->ApplyColorSchema(this);
    ActionList->Images = frmGlobal->dvImages;
  }
}

TfrmStatistic::~TfrmStatistic() = default;

// Gives null for an unknown name or a component that is not an action.
TAction* TfrmStatistic::Action(const std::string& Name) const {
  return dynamic_cast<TAction*>(FindComponent(Name));
}

void TfrmStatistic::BuildControls() {
  tbStatistic = new TPanel(this);
  tbStatistic->SetName("tbStatistic");
  tbStatistic->SetCaption("");
  tbStatistic->Hint = "Statistic actions";
  tbStatistic->SetParent(this);
  tbStatistic->SetAlign(alTop);
  tbStatistic->SetHeight(26);

  gridStatistic = new packs::TAdvColumnGrid(this);
  gridStatistic->SetName("gridStatistic");
  gridStatistic->SetParent(this);
  gridStatistic->SetAlign(alClient);
  gridStatistic->SetFixedCols(0);
  gridStatistic->SetFixedRows(1);
  gridStatistic->SetRowCount(1);
  gridStatistic->Options = {goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine,
                            goRangeSelect,   goRowSelect,     goColSizing};
  // The action is looked up at the moment of the click, so it need not exist yet when this handler
  // is set.
  gridStatistic->OnDblClickCell = [this](TObject*, int, int) {
    Action("actItemProperties")->Execute();
  };

  SaveDialog = new TSaveDialog(this);
  SaveDialog->SetName("SaveDialog");
  SaveDialog->Filter =
      "Comma delimited (*.csv)|*.csv|Excel Workbook (*.xlsx)|*.xlsx|HTML Files (*.html)|*.html";
  SaveDialog->Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
}

void TfrmStatistic::BuildActions() {
  ActionList = new TActionList(this);
  ActionList->SetName("ActionList");
  MakeAnalysisActions(this, ActionList, kStatActions, std::size(kStatActions),
                      [](const TAnalysisAction&, TAction*) {});
  Action("actItemProperties")->SetShortCut(VK_RETURN);
  // Both filters start checked, so the first display lists items with and without samples.
  Action("actItemsLogged")->SetChecked(true);
  Action("actItemsNotLogged")->SetChecked(true);
  // The locked toolbar: the three exports, a gap, the two filters.
  int left = 2;
  for (const char* name : {"actExportCSV", "actExportXLS", "actExportHTML", "-", "actItemsLogged",
                           "actItemsNotLogged"}) {
    if (std::string(name) == "-") {
      left += 8;
      continue;
    }
    auto* b = new TButton(this);
    // Skips the "act" prefix: "actExportCSV" becomes "btnExportCSV".
    b->SetName(std::string("btn") + (name + 3));
    b->SetParent(tbStatistic);
    b->SetAction(Action(name));
    // Width is estimated from the caption length: ten characters give 8 + 60 = 68 pixels, and the
    // next button starts 70 further right.
    const int width = 8 + static_cast<int>(Action(name)->Caption().size()) * 6;
    b->SetBounds(left, 1, width, 24);
    left += width + 2;
  }
  popupStatistic = new TPopupMenu(this);
  popupStatistic->SetName("popupStatistic");
  auto* item = new TMenuItem(popupStatistic);
  item->SetAction(Action("actItemProperties"));
  popupStatistic->Items()->Add(item);
  gridStatistic->SetPopupMenu(popupStatistic);

  Action("actItemProperties")->OnExecute = [this](TObject*) { actItemPropertiesExecute(); };
  Action("actExportCSV")->OnExecute = [this](TObject*) { Export(1); };
  Action("actExportXLS")->OnExecute = [this](TObject*) { Export(2); };
  Action("actExportHTML")->OnExecute = [this](TObject*) { Export(3); };
  Action("actItemsLogged")->OnExecute = [this](TObject*) { Rebuild(); };
  Action("actItemsNotLogged")->OnExecute = [this](TObject*) { Rebuild(); };
}

// ---------------------------------------------------------------- building the grid

void TfrmStatistic::ShowYvdStatistic(TyvdSignalSet* Set, int Tab) {
  // Setting one set clears the other, so at most one pointer is non-null; Rebuild picks the column
  // layout and the row source from that.
  FYvd = Set, FPin = nullptr, FTab = Tab;
  Rebuild();
}

void TfrmStatistic::ShowPinStatistic(TPinSignalSet* Set) {
  FPin = Set, FYvd = nullptr, FTab = 0;
  Rebuild();
}

// Drops the pointers without deleting the sets, then rebuilds to a bare header row, so no later
// filter click or export reaches a set that is gone.
void TfrmStatistic::ForgetSets() {
  FYvd = nullptr, FPin = nullptr;
  Rebuild();
}

void TfrmStatistic::PrepareGrid(bool Yvd) {
  packs::TAdvColumnGrid& g = *gridStatistic;
  g.SetRowCount(1);
  // Makes room for the full table first, since Columns(n) is filled before the number of shown
  // columns is known; the count is then cut to n, 17 for a recording or 14 for PIN.
  g.SetColCount(kStatColumnCount);
  int n = 0;
  for (const TStatColumn& c : kStatColumns) {
    if (!Yvd && !c.Pin) continue;
    g.Columns(n).Header = c.Header;
    g.Columns(n).Width = c.Width;
    ++n;
  }
  g.SetColCount(n);
  g.ApplyColumns();
  // A grid of the header alone has no fixed row to take the headers.
  for (int c = 0; c < n; ++c) g.SetCells(c, 0, g.Columns(c).Header);
}

void TfrmStatistic::Rebuild() {
  const bool logged = Action("actItemsLogged")->Checked();
  const bool empty = Action("actItemsNotLogged")->Checked();
  const auto listed = [&](bool HasSamples) { return HasSamples ? logged : empty; };
  PrepareGrid(FPin == nullptr);
  packs::TAdvColumnGrid& g = *gridStatistic;
  int row = 1;
  // Grows the grid by one row and fills it with "N/A". It reads row by reference, so it must run
  // before the cells are written and before row is advanced.
  const auto newRow = [&] {
    g.SetRowCount(row + 1);
    for (int c = 0; c < g.ColCount(); ++c) g.SetCells(c, row, "N/A");
  };
  if (FYvd) {
    for (int i = 0; i < FYvd->GetCount(); ++i) {
      const TyvdSignal* s = FYvd->GetSignal(i);
      TyvdSignalTabPointInfo info;
      // A tab outside the signal's TabInfo leaves info as constructed instead of indexing past the
      // vector.
      if (FTab >= 0 && FTab < static_cast<int>(s->TabInfo.size()))
        info = s->TabInfo[static_cast<size_t>(FTab)];
      if (!listed(info.PointCount > 0)) continue;
      newRow();
      g.SetCells(0, row, s->Location1);
      g.SetCells(1, row, s->Location2);
      g.SetCells(2, row, s->Location3);
      PutRow(g, row, kYvdNameColumn, YvdRow(*s, info));
      ++row;
    }
  } else if (FPin) {
    // A time base of all one bits counts as no base, and the times are shown unshifted.
    const double origin = FPin->TimeBase == 0xFFFFFFFFu ? 0 : FPin->TimeBase;
    for (int i = 0; i < FPin->GetCount(); ++i) {
      const TPinChannel* c = FPin->GetSignal(i);
      if (!listed(c->RecordCount > 0)) continue;
      newRow();
      PutRow(g, row, 0, PinRow(*c, origin));
      ++row;
    }
  }
  g.SetRowCount(row);
  // The header can be fixed only when a data row stands below it.
  if (row > 1) g.SetFixedRows(1);
}

// ---------------------------------------------------------------- export

std::string TfrmStatistic::ExportBaseName() const {
  // The source name comes from the first signal's root: "trip" gives "trip_statistic". A recording
  // set that is empty or has no root gives "_statistic", and a PIN set or no set gives
  // "Statistic".
  if (FYvd && FYvd->GetCount() > 0 && FYvd->GetSignal(0)->Root)
    return TfrmGlobal::ExtractFileNameWithoutExt(FYvd->GetSignal(0)->Root->SourceFileName) +
           "_statistic";
  return FYvd ? "_statistic" : "Statistic";
}

// Reports a failed write as false, so Export can show its message; exceptions not derived from
// Exception still pass through.
bool TfrmStatistic::SaveGrid(const std::string& FileName, int Format) const {
  try {
    switch (Format) {
      case 1:
        gridStatistic->SaveToCSV(FileName);
        return true;
      case 2:
        gridStatistic->SaveToXLSX(FileName, "Statistic");
        return true;
      case 3:
        gridStatistic->SaveToHTML(FileName);
        return true;
      default:
        return false;
    }
  } catch (const Exception&) {
    return false;
  }
}

// Format must be 1 to 3, as it indexes the extensions. It only preselects the filter and proposed
// name; cancelling the dialog writes nothing.
void TfrmStatistic::Export(int Format) {
  SaveDialog->FilterIndex = Format;
  SaveDialog->FileName = ExportBaseName() + kStatExtensions[Format - 1];
  if (!SaveDialog->Execute()) return;
  // The box's chosen filter decides the format, whatever the name's extension.
  if (SaveGrid(SaveDialog->FileName, SaveDialog->FilterIndex))
    ProgramMessageDlg("Statistic report successfully exported!", mtInformation, {mbOK}, 0, -1, -1,
                      "");
  else
    ProgramMessageDlg(
        "File cannot be created! Please ensure file is not in use by other applications!",
        mtWarning, {mbOK}, 0, -1, -1, "");
}

// ---------------------------------------------------------------- item properties

void TfrmStatistic::actItemPropertiesExecute() {
  // Works for recordings only; with a PIN set FYvd is null and nothing happens.
  if (!FYvd || FYvd->GetCount() == 0) return;
  const int row = gridStatistic->Row();
  if (row < 1 || row >= gridStatistic->RowCount()) return;
  TyvdRoot* root = FYvd->GetSignal(0)->Root;
  if (!root) return;
  // Finds the signal by the path and name in the row's cells, not by row number, because the
  // filters leave items out and rows do not line up with set indexes. Changing what Rebuild writes
  // into these four columns would break the lookup.
  TyvdSignal* s = root->FindSignalByPath(gridStatistic->Cells(0, row), gridStatistic->Cells(1, row),
                                         gridStatistic->Cells(2, row),
                                         gridStatistic->Cells(kYvdNameColumn, row));
  if (s && SignalDetailsForm()) SignalDetailsForm()(this, s);
}
