// The main window's status grid, message trace and progress bar.
#include <array>

#include "mainwindow/MainForm.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

namespace {

// Messages arrive through AddStatusMessage, which can copy them to the trace list and then writes
// them as the next grid row; the kind byte picks the icon and type text from one table.
// statusLines_ counts the rows used below the header, and appending, clearing and the failure
// reset all set it, so it must stay in step with the grid. For the progress bar, StartProgress
// derives a step from the maximum, and StepProgress counts its calls against that step to limit
// repainting.
struct StatusKindInfo {
  int icon;
  const char* type;
};

// Indexed by the kind's low 7 bits; kinds beyond the table have no icon and no type text.
constexpr std::array<StatusKindInfo, 10> kStatusKinds{{
    {-1, ""},        // 0 plain line
    {8, ""},         // 1 module error of a command
    {9, ""},         // 2 frame
    {10, ""},        // 3 no response
    {4, "Warning"},  // 4
    {5, "Done"},     // 5
    {6, "Error"},    // 6 program-side error
    {7, "Info"},     // 7
    {-1, "Edit"},    // 8 a setting was edited
    {8, "Error"},    // 9 a module's reply carries an error
}};

// Bit 7 is masked off, so 0x84 finds the same entry as 4; a kind such as 10 lies past the table
// and gives null, which both callers check.
const StatusKindInfo* FindStatusKind(uint8_t kind) {
  const unsigned k = kind & 0x7F;
  return k < kStatusKinds.size() ? &kStatusKinds[k] : nullptr;
}

// Trace line columns: type, Ident, Data, Comment, time.
constexpr std::array<size_t, 5> kTraceWidths{8, 10, 26, 60, 12};
// Columns run icon, Ident, Data, Comment, Type, Time; the header and width arrays in
// ClearStatusGrid depend on this order.
constexpr int kStatusColumnCount = 6;
constexpr int kCollapsedPanelHeight = 35;
constexpr int kReprogrammingScrollEvery = 1000;

// Keeps the grid from repainting while a line is added.
struct CanvasLock {
  explicit CanvasLock(vcl::TCanvas& c) : canvas(c) { canvas.Lock(); }
  ~CanvasLock() { canvas.Unlock(); }
  vcl::TCanvas& canvas;
};

// Text longer than the column is not cut, so it pushes the later columns of that line to the
// right.
std::string PadTo(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

int StatusKindIcon(uint8_t Kind) {
  const StatusKindInfo* k = FindStatusKind(Kind);
  return k ? k->icon : -1;
}

// The bit 7 test has to stay ahead of the lookup, because FindStatusKind drops that bit.
const char* StatusKindTypeText(uint8_t Kind) {
  // Bit 7 marks a kind that keeps its icon but shows no type text.
  if (Kind & 0x80) return "";
  const StatusKindInfo* k = FindStatusKind(Kind);
  return k ? k->type : "";
}

std::string TraceLineText(const std::string& Type, const std::string& Ident,
                          const std::string& Data, const std::string& Text,
                          const std::string& Time) {
  return PadTo(Type, kTraceWidths[0]) + PadTo(Ident, kTraceWidths[1]) +
         PadTo(Data, kTraceWidths[2]) + PadTo(Text, kTraceWidths[3]) + PadTo(Time, kTraceWidths[4]);
}

// Lines are kept just for a download or its session, and the first one into an empty list is
// preceded by a heading taken from the grid's own header row.
void TfrmMain::AddTraceLine(const std::string& Data, const std::string& Ident,
                            const std::string& Text, uint8_t Kind) {
  if (!ReprogrammingRunning && !ReprogrammingSession) return;
  vcl::TStrings& lines = lbDummy->Items();
  if (lines.Count() == 0) {
    const packs::TAdvStringGrid& g = *asgStatusMessages;
    const std::string header =
        TraceLineText(g.Cells(4, 0), g.Cells(1, 0), g.Cells(2, 0), g.Cells(3, 0), g.Cells(5, 0));
    lines.Add(header);
    lines.Add(std::string(header.size(), '-'));
  }
  lines.Add(TraceLineText(StatusKindTypeText(Kind), Ident, Data, Text,
                          vcl::FormatDateTime("hh:nn:ss.zzz", vcl::Now())));
}

// Shrinks the grid to one row that reports the failure; statusLines_ becomes 1 because that row is
// in use, so the next message goes to row 2.
void TfrmMain::ResetStatusGridAfterFailure() {
  try {
    packs::TAdvStringGrid& g = *asgStatusMessages;
    g.SetRowCount(2);
    for (int c = 0; c < kStatusColumnCount; ++c) g.SetCells(c, 1, "");
    g.AddImageIdx(0, 1, StatusKindIcon(kStatusError));
    g.SetCells(3, 1, "Log file is too large!");
    g.SetCells(4, 1, "Error");
    statusLines_ = 1;
  } catch (...) {
    // Nothing more can be done for the grid; the caller never sees the failure.
  }
}

void TfrmMain::AddStatusMessage(const std::string& Data, const std::string& Ident,
                                const std::string& Text, uint8_t Kind, bool ToTrace,
                                bool ShowWarning) {
  if (!StatusLogEnabled) return;
  if (ToTrace) {
    AddTraceLine(Data, Ident, Text, Kind);
    // Leaving here skips the warning dialog as well as the grid row.
    if (TraceOnly) return;
  }
  packs::TAdvStringGrid& g = *asgStatusMessages;
  CanvasLock paintLock(g.Canvas());
  try {
    // Row 0 is the header: with no lines yet the message goes to row 1, which needs a RowCount of
    // 2.
    const int row = statusLines_ + 1;
    if (g.RowCount() < row + 1) g.SetRowCount(row + 1);
    const int icon = StatusKindIcon(Kind);
    if (icon >= 0)
      g.AddImageIdx(0, row, icon);
    else
      g.RemoveImageIdx(0, row);
    g.SetCells(5, row, vcl::FormatDateTime("hh:nn:ss", vcl::Now()));
    g.SetCells(1, row, Ident);
    g.SetCells(2, row, Data);
    g.SetCells(3, row, Text);
    g.SetCells(4, row, StatusKindTypeText(Kind));
    g.SetDefaultRowHeight(18);
    // Counted after the cells are filled, so a row that fails halfway is not taken as used.
    statusLines_ = row;
    // A folded panel hides the new row, so a requested warning is shown in a dialog instead.
    if (ShowWarning &&
        (pStatusMessages ? pStatusMessages->Height() : g.Height()) < kCollapsedPanelHeight)
      vcl::MessageDlg(Text, vcl::mtWarning, {vcl::mbOK}, 0);
  } catch (...) {
    ResetStatusGridAfterFailure();
  }
  bool scroll = true;
  // During a download the grid follows its last line once per 1000 messages, since scrolling on
  // each would slow the transfer; plain and edit lines below override this.
  if (ReprogrammingRunning) {
    scroll = --ScrollCountdown <= 0;
    if (scroll) ScrollCountdown = kReprogrammingScrollEvery;
  }
  if (Kind == kStatusPlain || Kind == kStatusEdit) scroll = true;
  if (scroll && Visible()) g.SetRow(g.RowCount() - 1);
}

// The first line carries the ident and the kind; the rest are added as plain lines, so they read
// as its continuation.
void TfrmMain::AddStatusMessages(const std::string& Ident, const vcl::TStrings& Lines,
                                 uint8_t Kind) {
  for (int i = 0; i < Lines.Count(); ++i)
    AddStatusMessage("", i == 0 ? Ident : "", Lines[i], i == 0 ? Kind : uint8_t{kStatusPlain},
                     true);
}

void TfrmMain::AddStatusText(const std::string& Text, uint8_t Kind) {
  AddStatusMessage("", "", Text, Kind, true);
}

void TfrmMain::ClearStatusGrid() {
  packs::TAdvStringGrid& g = *asgStatusMessages;
  g.SetRowCount(2);
  for (int c = 0; c < kStatusColumnCount; ++c) g.SetCells(c, 1, "");
  g.RemoveImageIdx(0, 1);
  statusLines_ = 0;
  static const char* const kHeaders[kStatusColumnCount] = {"",        "Ident", "Data",
                                                           "Comment", "Type",  "Time"};
  for (int c = 0; c < kStatusColumnCount; ++c) g.SetCells(c, 0, kHeaders[c]);
  // Widths are set just while the window is being created, so a later clear leaves them alone.
  // Data takes what the fixed 438 pixels leave: a grid 1000 wide gives it 562.
  if (Creating) {
    const int fixed = 18 + 60 + 280 + 0 + 80;
    const int widths[kStatusColumnCount] = {18, 60, std::max(0, g.Width() - fixed), 280, 0, 80};
    for (int c = 0; c < kStatusColumnCount; ++c) g.SetColWidths(c, widths[c]);
  }
}

// A maximum of 20000 gives a step of 100, so the bar moves on each hundredth StepProgress call. It
// stays hidden until such a call shows it.
void TfrmMain::StartProgress(int32_t Max) {
  pbProgress->SetMax(Max);
  pbProgress->SetPosition(0);
  pbProgress->SetVisible(false);
  ProgressStep = Max > 100000  ? 1000
                 : Max > 50000 ? 500
                 : Max > 10000 ? 100
                 : Max > 5000  ? 50
                 : Max > 100   ? 10
                               : 1;
  ProgressCalls = 0;
}

// Position is absolute, so calls skipped between steps lose nothing: the next one that counts
// jumps to the right place. Reaching the maximum hides the bar.
void TfrmMain::StepProgress(int32_t Position) {
  if (++ProgressCalls < ProgressStep) return;
  pbProgress->SetPosition(Position);
  pbProgress->SetVisible(Position < pbProgress->Max());
  ProgressCalls = 0;
}
