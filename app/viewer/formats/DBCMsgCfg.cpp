#include "viewer/formats/DBCMsgCfg.h"

#include <algorithm>
#include <cstdlib>

using namespace vcl;

namespace {

constexpr int kCols = 9;
constexpr int kArrowLeft = 30;    // the arrow's x where it leaves a row on the left
constexpr int kArrowRight = 220;  // and where it enters the next row on the right

// The next bit of a signal's walk: Motorola goes right and wraps to bit 7 of the next byte,
// Intel goes left and wraps to bit 0 of the next byte.
void NextCell(uint8_t ByteOrder, int& Col, int& Row) {
  if (ByteOrder == sboMotorola) {
    if (++Col > 8) Col = 1, ++Row;
  } else {
    if (--Col < 1) Col = 8, ++Row;
  }
}

void Line(TCanvas& C, int X1, int Y1, int X2, int Y2) {
  C.MoveTo(X1, Y1);
  C.LineTo(X2, Y2);
}

// Two strokes at 45 degrees back from the tip, for a segment running From -> Tip.
void ArrowHead(TCanvas& C, TPoint From, TPoint Tip) {
  int dx = (Tip.X > From.X) - (Tip.X < From.X), dy = (Tip.Y > From.Y) - (Tip.Y < From.Y);
  if (dx == 0 && dy == 0) return;
  // 6 pixels long for a horizontal segment, 10 for a vertical one (as offsets on each axis).
  int d = dx != 0 ? 4 : 7;
  if (dx != 0) {
    Line(C, Tip.X, Tip.Y, Tip.X - dx * d, Tip.Y - d);
    Line(C, Tip.X, Tip.Y, Tip.X - dx * d, Tip.Y + d);
  } else {
    Line(C, Tip.X, Tip.Y, Tip.X - d, Tip.Y - dy * d);
    Line(C, Tip.X, Tip.Y, Tip.X + d, Tip.Y - dy * d);
  }
}

// The top row at which the last row is just in full view.
int LastTopRow(const TCustomGrid& G) {
  int h = G.ClientHeight() - (G.RowHeights(0) + G.GridLineWidth);
  int top = G.RowCount();
  while (top > 1 && h >= G.RowHeights(top - 1)) h -= G.RowHeights(--top) + G.GridLineWidth;
  return std::min(top, G.RowCount() - 1);
}

}  // namespace

TDBCMsgCfg::TDBCMsgCfg(packs::TAdvStringGrid* Grid, bool Compact) : grid_(Grid) {
  grid_->OnTopLeftChanged = [this](TObject* Sender) { GridTopLeftChanged(Sender); };
  grid_->OnDrawCell = [this](TObject* Sender, int ACol, int ARow, TRect R, TGridDrawState S) {
    GridDrawCell(Sender, ACol, ARow, R, S);
  };
  grid_->OnMouseMove = [this](TObject*, TShiftState, int X, int Y) {
    int col = -1, row = -1;
    grid_->MouseToCell(X, Y, col, row);
    grid_->Hint = GridGetHint(row, col);
  };
  grid_->ShowHint = true;
  grid_->SetColCount(kCols);
  grid_->SetRowCount(9);
  grid_->SetFixedCols(1);
  grid_->SetFixedRows(1);
  SetSelectionColor(clSkyBlue);
  if (Compact) {
    grid_->SetBounds(grid_->Left(), grid_->Top(), 227, 201);
    SizeColumns();
    rowHeight_ = grid_->ClientHeight() / kCols;
    grid_->SetDefaultRowHeight(rowHeight_);
    grid_->SetRowHeights(0, grid_->ClientHeight() - 8 * rowHeight_);
  } else {
    grid_->SetBounds(grid_->Left(), grid_->Top(), 235, 235);
    SizeColumns();
    rowHeight_ = 25;
    grid_->SetDefaultRowHeight(rowHeight_);
    grid_->SetAlign(alClient);
  }
  SetupGrid(8);
}

TDBCMsgCfg::~TDBCMsgCfg() {
  // The grid outlives this object: leave no handler pointing here.
  grid_->OnTopLeftChanged = nullptr;
  grid_->OnDrawCell = nullptr;
  grid_->OnMouseMove = nullptr;
}

void TDBCMsgCfg::SizeColumns() {
  int w = grid_->ClientWidth() / kCols;
  for (int c = 1; c < kCols; ++c) grid_->SetColWidths(c, w);
  grid_->SetColWidths(0, grid_->ClientWidth() - 8 * w);
}

TDBCMsgCfg::CellPaint* TDBCMsgCfg::Paint(int ACol, int ARow) {
  if (ARow < 0 || ACol < 0 || ARow >= static_cast<int>(paint_.size()) || ACol >= kCols)
    return nullptr;
  return &paint_[static_cast<size_t>(ARow)][static_cast<size_t>(ACol)];
}

const TDBCMsgCfg::CellPaint* TDBCMsgCfg::Paint(int ACol, int ARow) const {
  return const_cast<TDBCMsgCfg*>(this)->Paint(ACol, ARow);
}

TColor TDBCMsgCfg::CellColor(int ACol, int ARow) const {
  const CellPaint* p = Paint(ACol, ARow);
  return p ? p->color : clWhite;
}

TColor TDBCMsgCfg::CellFontColor(int ACol, int ARow) const {
  const CellPaint* p = Paint(ACol, ARow);
  return p ? p->font : clBlack;
}

bool TDBCMsgCfg::ArrowStart(TPoint& P) const {
  if (hasStart_) P = arrowStart_;
  return hasStart_;
}

bool TDBCMsgCfg::ArrowEnd(TPoint& P) const {
  if (hasEnd_) P = arrowEnd_;
  return hasEnd_;
}

void TDBCMsgCfg::WriteHeaders() {
  for (int c = 1; c < kCols; ++c) grid_->SetCells(c, 0, std::to_string(8 - c));
  for (int r = 1; r < grid_->RowCount(); ++r) grid_->SetCells(0, r, std::to_string(r - 1));
}

void TDBCMsgCfg::SetupGrid(int ByteCount) {
  grid_->SetColCount(kCols);
  grid_->SetRowCount(ByteCount > 8 ? ByteCount + 1 : 9);
  // A shorter message must not stay scrolled past its last page; the caller redraws anyway,
  // so the scroll handler is kept out of this.
  int lastTop = grid_->RowCount() <= 9 ? 1 : LastTopRow(*grid_);
  if (grid_->TopRow() > lastTop) {
    TNotifyEvent keep = std::move(grid_->OnTopLeftChanged);
    grid_->OnTopLeftChanged = nullptr;
    grid_->SetTopRow(lastTop);
    grid_->OnTopLeftChanged = std::move(keep);
  }
  paint_.assign(static_cast<size_t>(grid_->RowCount()), std::vector<CellPaint>(kCols));
  for (int r = 0; r < grid_->RowCount(); ++r)
    for (int c = 0; c < kCols; ++c) {
      if (r == 0 || c == 0) *Paint(c, r) = {grid_->FixedColor, grid_->Font().Color()};
      grid_->SetCells(c, r, "");
    }
  WriteHeaders();
}

void TDBCMsgCfg::ClearSelection() {
  for (int r = 1; r < static_cast<int>(paint_.size()); ++r)
    for (int c = 1; c < kCols; ++c)
      if (Paint(c, r)->color == selectionColor_) *Paint(c, r) = {clWhite, clBlack};
}

void TDBCMsgCfg::SetSelectionColor(TColor Color) {
  selectionColor_ = Color;
  grid_->SelectionColor = Color;
}

std::string TDBCMsgCfg::GridGetHint(int ARow, int ACol) const {
  // Rows past the message's length hold no bits (their Motorola number would be negative).
  if (!message_ || ARow < 1 || ACol < 1 || ACol > 8 || ARow > message_->DLC) return "";
  return "Intel Start Bit: " + std::to_string(8 * ARow - ACol) + "\n\r" +
         "Motorola Start Bit: " + std::to_string(8 * (message_->DLC - ARow + 1) - ACol);
}

void TDBCMsgCfg::GridTopLeftChanged(TObject*) {
  std::string name = signalName_;
  DisplayMessage(message_, name, false);
}

void TDBCMsgCfg::DisplayMessage(TCANMessage* Message, const std::string& SignalName,
                                bool ScrollToSignal) {
  signalName_ = SignalName;
  if (!Message) return;
  message_ = Message;
  SetupGrid(Message->DLC);
  hasStart_ = hasEnd_ = false;
  ClearSelection();
  for (int r = Message->DLC + 1; r <= 8; ++r) Paint(0, r)->color = clWhite;

  const int count = Message->GetSignalCount();
  TCANSignal* named = SignalName.empty() ? nullptr : Message->FindSignal(SignalName);
  TCANSignal* selected = named ? named : Message->GetSignal(0);
  int muxIndex = -1;
  for (int i = 0; i < count; ++i)
    if (Message->GetSignal(i)->MultiplexKind == smkSwitch) muxIndex = i;
  const int muxValue =
      selected && selected->MultiplexKind == smkMultiplexed ? selected->MultiplexValue : 0;

  if (ScrollToSignal && named && grid_->RowCount() > 9) {
    int top = grid_->TopRow();
    ScrollTo(named);
    // A scroll redisplays through the top-left handler; that display is complete.
    if (grid_->TopRow() != top && grid_->OnTopLeftChanged) return;
  }

  for (int i = 0; i < count; ++i)
    if (i != muxIndex) DrawSignal(Message->GetSignal(i), i, muxValue);
  if (muxIndex >= 0) DrawSignal(Message->GetSignal(muxIndex), muxIndex, muxValue);
  if (!SignalName.empty())
    for (int i = 0; i < count; ++i)
      if (Message->GetSignal(i)->Name == SignalName) DrawSignal(Message->GetSignal(i), i, muxValue);
  drawing_ = nullptr;
}

void TDBCMsgCfg::ScrollTo(const TCANSignal* Signal) {
  if (Signal->StartBit < 0 || Signal->BitLength <= 0) return;
  int col = BitCol(Signal->StartBit), row = BitRow(Signal->StartBit);
  if (Signal->BitLength > 1) NextCell(Signal->ByteOrder, col, row);
  int lastTop = std::max(grid_->TopRow(), grid_->RowCount() - grid_->VisibleRowCount());
  grid_->SetTopRow(std::min(row, lastTop));
}

void TDBCMsgCfg::DrawSignal(TCANSignal* Signal, int Index, int MuxValue) {
  drawing_ = Signal;
  // Bits outside the grid cannot be shown; a start bit or length from a bad file stops here
  // instead of walking far past the grid.
  if (Signal->StartBit < 0 || Signal->BitLength <= 0) return;
  const bool highlighted = !signalName_.empty() && Signal->Name == signalName_;
  const bool motorola = Signal->ByteOrder == sboMotorola;
  const std::string letter(1, static_cast<char>('A' + Index));
  const int len = Signal->BitLength;
  int col = BitCol(Signal->StartBit), row = BitRow(Signal->StartBit);
  for (int k = 1; k <= len && row < grid_->RowCount(); ++k, NextCell(Signal->ByteOrder, col, row)) {
    std::string text;
    TColor color = grid_->Font().Color();
    switch (Signal->MultiplexKind) {
      case smkSwitch: {
        // Bit of the multiplexer value this cell carries (the value written most significant
        // bit first, as long as the switch).
        int bit = motorola ? len - k : k - 1;
        text = bit < 32 && ((static_cast<uint32_t>(MuxValue) >> bit) & 1u) ? "1" : "0";
        color = clRed;
        break;
      }
      case smkMultiplexed:
        if (Signal->MultiplexValue == MuxValue) text = letter;
        break;
      default:
        text = letter;
    }
    CellPaint* p = Paint(col, row);
    if (!text.empty()) {
      grid_->SetCells(col, row, text);
      p->font = p->color == selectionColor_ ? grid_->SelectionTextColor : color;
    }
    if (highlighted) {
      bool lsb = motorola ? k == len : k == 1;
      bool msb = motorola ? k == 1 : k == len;
      MarkCell(col, row, lsb, msb, len == 1);
    }
  }
}

void TDBCMsgCfg::MarkCell(int ACol, int ARow, bool IsLsb, bool IsMsb, bool OneBit) {
  CellPaint* p = Paint(ACol, ARow);
  if (p->color == clWhite) *p = {selectionColor_, grid_->SelectionTextColor};
  TRect r = grid_->CellRect(ACol, ARow);
  const int y = r.Bottom - 5;
  // Cells scrolled out of view, or below the visible rows, give no points.
  if (r.Width() <= 0 || r.Height() <= 0 || y >= grid_->ClientHeight()) return;
  if (IsLsb) arrowStart_ = {r.Left + 20, y}, hasStart_ = true;
  if (IsMsb) arrowEnd_ = {OneBit ? r.Left : r.Right - 20, y}, hasEnd_ = true;
}

void TDBCMsgCfg::DrawArrow(TCanvas& Canvas) {
  if (!hasStart_ || !hasEnd_ || rowHeight_ <= 0) return;
  Canvas.Pen().Color = grid_->SelectionTextColor;
  Canvas.Pen().Style = psSolid;
  const TPoint s = arrowStart_, e = arrowEnd_;
  Line(Canvas, s.X, s.Y - 3, s.X, s.Y + 4);
  if (s.Y == e.Y) {
    Line(Canvas, s.X, s.Y, e.X, e.Y);
    ArrowHead(Canvas, s, e);
    return;
  }
  // Over several rows: leave the start row on the left, cross whole rows, enter the end row
  // from the right. Rows run down for Intel and up for Motorola.
  const int step = rowHeight_ + grid_->GridLineWidth;
  const int dir = e.Y > s.Y ? 1 : -1;
  const int between = (std::abs(e.Y - s.Y) + step / 2) / step - 1;
  Line(Canvas, s.X, s.Y, kArrowLeft, s.Y);
  for (int i = 1; i <= between; ++i) {
    int y = s.Y + dir * i * step;
    Line(Canvas, kArrowRight, y, kArrowLeft, y);
  }
  Line(Canvas, kArrowRight, e.Y, e.X, e.Y);
  ArrowHead(Canvas, {kArrowRight, e.Y}, e);
}

void TDBCMsgCfg::GridDrawCell(TObject*, int ACol, int ARow, TRect Rect, TGridDrawState) {
  TCanvas& canvas = grid_->Canvas();
  const CellPaint* p = Paint(ACol, ARow);
  if (p) {
    canvas.Brush().Style = bsSolid;
    canvas.Brush().Color = p->color;
    canvas.FillRect(Rect);
    canvas.Font().SetColor(p->font);
    canvas.Brush().Style = bsClear;
    canvas.TextRect(Rect, Rect.Left + 2, Rect.Top + 2, grid_->Cells(ACol, ARow));
    canvas.Brush().Style = bsSolid;
  }
  if (message_ && ARow > message_->DLC) {
    // Rows past the message's length show no grid lines.
    canvas.Pen().Color = clWhite;
    Line(canvas, Rect.Left, Rect.Bottom, Rect.Right, Rect.Bottom);
    Line(canvas, Rect.Right, Rect.Top, Rect.Right, Rect.Bottom + 1);
  }
  if (p && ACol > 0 && ARow > 0 && p->color == selectionColor_) DrawArrow(canvas);
}
