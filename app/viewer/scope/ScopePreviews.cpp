/*
 * Builds two borderless pop-up forms that take their size from their content, one around a grid
 * and one around a rich edit. The grid form expects SetRowCount, then AddRow for each row, then
 * FitColumns, because AddRow drops rows the grid does not have and FitColumns looks at the texts
 * already filled in. The text form adds up the measured extent of what AddEventInfo appends and
 * turns it into a client size on its first activation, so events have to be appended before that
 * to count.
 */
#include "viewer/scope/ScopePreviews.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "vcl/SysUtils.h"

using namespace vcl;

// ---- trouble codes ----

namespace {
// The trouble-code table tells its form when the user has sized a column.
class TDTCGrid : public TStringGrid {
 public:
  using TStringGrid::TStringGrid;
  std::function<void()> OnColumnSized;

 protected:
  // The column index is ignored because the form adds up all widths again anyway.
  void ColumnSized(int) override {
    if (OnColumnSized) OnColumnSized();
  }
};
}  // namespace

TfrmDTCPreview::TfrmDTCPreview(TComponent* Owner) : TForm(Owner) {
  SetName("frmDTCPreview");
  SetCaption("DTC preview");
  SetBorderStyle(bsNone);
  // A window manager may stack a window that did not take the focus below the focused one; the
  // table must stay above the chart it explains.
  FormStyle = fsStayOnTop;
  // Kept in a local of the derived type because sgDTCs, a plain TStringGrid pointer, has no
  // OnColumnSized.
  auto* grid = new TDTCGrid(this);
  grid->OnColumnSized = [this] { ColumnsSized(); };
  sgDTCs = grid;
  sgDTCs->SetName("sgDTCs");
  sgDTCs->SetParent(this);
  sgDTCs->SetAlign(alClient);
  sgDTCs->SetFixedCols(0);
  sgDTCs->SetColCount(3);
  sgDTCs->SetRowCount(2);
  sgDTCs->SetFixedRows(1);
  sgDTCs->SetDefaultRowHeight(kRowHeight);
  sgDTCs->Options = {goFixedVertLine, goFixedHorzLine, goVertLine,
                     goHorzLine,      goRowSelect,     goColSizing};
  const int widths[] = {48, 179, 151};
  const char* heads[] = {"OBD", "Description", "Sensor state"};
  for (int c = 0; c < 3; ++c) {
    sgDTCs->SetColWidths(c, widths[c]);
    sgDTCs->SetCells(c, 0, heads[c]);
  }
  SetClientWidth(48 + 179 + 151 + 4);
  SetClientHeight(2 * kRowHeight + 4);
  OnDeactivate = [this](TObject*) { Hide(); };
}

// With N = 0 the grid still gets two rows, but the form is 1 * 18 + 4 = 22 pixels high and shows
// the header alone. With N = 20 the height stops at 11 * 18 + 4 = 202 and the grid scrolls.
void TfrmDTCPreview::SetRowCount(int N) {
  const int rows = std::max(0, N) + 1;
  sgDTCs->SetRowCount(std::max(2, rows));  // a fixed row needs a scrollable one below it
  SetClientHeight(std::min(kShownRows, rows) * kRowHeight + 4);
}

void TfrmDTCPreview::AddRow(int Row, const std::string& Code, const std::string& Description,
                            const std::string& State) {
  // Row 0 is the header, so data rows count from 1.
  if (Row < 1 || Row >= sgDTCs->RowCount()) return;
  sgDTCs->SetCells(0, Row, Code);
  sgDTCs->SetCells(1, Row, Description);
  if (sgDTCs->ColCount() > 2) sgDTCs->SetCells(2, Row, State);
}

void TfrmDTCPreview::FitColumns() {
  bool state = false;
  for (int r = 1; r < sgDTCs->RowCount() && !state; ++r) state = !sgDTCs->Cells(2, r).empty();
  sgDTCs->SetColCount(state ? 3 : 2);
  // The 4 pixels are the same allowance the constructor and ColumnsSized add. At a grid width of
  // 382 without a scroll bar, the description gets 382 - 48 - 4 - 151 = 179, or 330 when the state
  // column is gone.
  int w = sgDTCs->Width() - sgDTCs->ColWidths(0) - 4;
  if (Scrolls()) w -= kScrollBarWidth;
  if (state) w -= sgDTCs->ColWidths(2);
  sgDTCs->SetColWidths(1, w);
}

void TfrmDTCPreview::ColumnsSized() {
  int w = 4;
  for (int c = 0; c < sgDTCs->ColCount(); ++c) w += sgDTCs->ColWidths(c);
  if (Scrolls()) w += kScrollBarWidth;
  SetClientWidth(w);
}

// ---- events ----

TfrmEventsPreview::TfrmEventsPreview(TComponent* Owner) : TForm(Owner) {
  SetName("frmEventsPreview");
  SetCaption("Events preview");
  SetBorderStyle(bsNone);
  FormStyle = fsStayOnTop;
  reInfo = new TRichEdit(this);
  reInfo->SetName("reInfo");
  reInfo->SetParent(this);
  reInfo->SetAlign(alClient);
  reInfo->ReadOnly = true;
  reInfo->WordWrap = false;
  reInfo->ScrollBars = ssVertical;
  reInfo->SetColor(clCream);
  OnActivate = [this](TObject*) { FirstActivate(); };
  OnDeactivate = [this](TObject*) { PreviewDeactivate(); };
}

void TfrmEventsPreview::PreviewDeactivate() { Hide(); }

// ShownOnce keeps the margin of 8 from being added at each activation. A content height of 120
// becomes 128, so the form is 100 high and gets 17 pixels more width for the scroll bar; 40
// becomes 48 and needs none.
void TfrmEventsPreview::FirstActivate() {
  if (ShownOnce) return;
  ShownOnce = true;
  ContentHeight += 8;
  SetClientHeight(std::min(kMaxHeight, ContentHeight));
  SetClientWidth(ContentWidth + 10 + (ContentHeight > kMaxHeight ? kScrollBarWidth : 0));
}

void TfrmEventsPreview::AddEventInfo(const std::string& Title, const std::string& Action,
                                     const std::string& SampleMethod, const std::string& Options,
                                     const std::string& PreLog, const std::string& PostLog) {
  TRichEdit& re = *reInfo;
  if (!Trim(re.Text()).empty()) {
    re.AddText("\r\n\r\n");
    ContentHeight += 14;
  }
  const int size = re.SelAttributes.Size;
  re.Paragraph.Alignment = taCenter;
  re.SelAttributes = {TFontStyles{fsBold}, clNavy, size + 1};
  // Measured with the attributes it is written in, since bold text one size larger takes more room
  // than the base size.
  const TPoint title = re.TextExtent(Title, re.SelAttributes);
  re.AddText(Title + "\r\n");
  ContentWidth = std::max(ContentWidth, title.X);
  ContentHeight += title.Y;

  re.Paragraph.Alignment = taLeftJustify;
  const TTextAttributes label{TFontStyles{fsBold}, clBlack, size}, value{{}, clBlack, size};
  bool first = true;
  auto entry = [&](const std::string& Label, const std::string& Value) {
    // The title already ends its own line, so the first entry must not start with another break.
    if (!first) re.AddText("\r\n");
    first = false;
    const std::string l = "  " + Label + ": ", v = Value + "  ";
    // Label and value differ in style and are measured apart: their widths add up, while the
    // taller one gives the line height.
    const TPoint lw = re.TextExtent(l, label), vw = re.TextExtent(v, value);
    re.SelAttributes = label;
    re.AddText(l);
    re.SelAttributes = value;
    re.AddText(v);
    ContentWidth = std::max(ContentWidth, lw.X + vw.X);
    ContentHeight += std::max(lw.Y, vw.Y);
  };
  const std::pair<const char*, const std::string*> settings[] = {{"Action", &Action},
                                                                 {"Sample method", &SampleMethod},
                                                                 {"Options", &Options},
                                                                 {"Pre log", &PreLog},
                                                                 {"Post log", &PostLog}};
  for (const auto& [name, text] : settings)
    if (!text->empty()) entry(name, *text);
  if (first) entry("Info", "Not valid data!");
  re.SelAttributes = value;
  // Back to the top, so that a text taller than the form opens on its first event.
  re.SetSelStart(0);
  re.SetTopLine(0);
}
