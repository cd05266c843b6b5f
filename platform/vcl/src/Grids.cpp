/*
 * Keeps a grid's counts, sizes, current cell, selection and scroll position consistent, and turns
 * them into cell rectangles for painting and mouse handling. The setters change one value and then
 * call Clamp to pull the dependent ones back into range. CellRect is the shared geometry: Paint,
 * MouseToCell and SizingColumnAt all rely on its returning an empty rectangle for cells that are
 * not on view. TStringGrid adds a text and an object per cell, resizes that store in SizeChanged
 * and draws the text in DrawCell, before the inherited call that leads to OnDrawCell.
 */
#include "vcl/Grids.h"

#include <algorithm>
#include <cstdlib>

namespace vcl {

TCustomGrid::TCustomGrid(TComponent* AOwner) : TCustomControl(AOwner) {
  SetBounds(0, 0, 320, 120);
  SetColor(clWindow);
  TabStop = true;
  // Both size arrays must match the counts from the start, since ColWidths and RowHeights check an
  // index against the count and not against the array.
  colWidths_.assign(static_cast<size_t>(colCount_), defaultColWidth_);
  rowHeights_.assign(static_cast<size_t>(rowCount_), defaultRowHeight_);
}

TCustomGrid::~TCustomGrid() = default;

// Pulls the current cell, the scroll origin and the selection back inside the grid after a count
// changed. The current cell and the origin stay clear of the fixed part: with 5 columns and 1
// fixed, col_ and leftCol_ end up in 1..4. The selection is bounded from 0, so it may cover fixed
// cells.
void TCustomGrid::Clamp() {
  auto clampTo = [](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
  int minC = std::min(fixedCols_, colCount_ - 1), minR = std::min(fixedRows_, rowCount_ - 1);
  col_ = clampTo(col_, std::max(0, minC), std::max(0, colCount_ - 1));
  row_ = clampTo(row_, std::max(0, minR), std::max(0, rowCount_ - 1));
  topRow_ = clampTo(topRow_, std::max(0, minR), std::max(0, rowCount_ - 1));
  leftCol_ = clampTo(leftCol_, std::max(0, minC), std::max(0, colCount_ - 1));
  selection_.Left = clampTo(selection_.Left, 0, std::max(0, colCount_ - 1));
  selection_.Right = clampTo(selection_.Right, 0, std::max(0, colCount_ - 1));
  selection_.Top = clampTo(selection_.Top, 0, std::max(0, rowCount_ - 1));
  selection_.Bottom = clampTo(selection_.Bottom, 0, std::max(0, rowCount_ - 1));
}

// The fixed count has to stay below the column count, so it shrinks along with it: going to 2
// columns with 3 fixed leaves 1 fixed. Columns that remain keep their widths and added ones get
// the default.
void TCustomGrid::SetColCount(int V) {
  V = std::max(1, V);
  if (V <= fixedCols_) fixedCols_ = V - 1;
  int old = colCount_;
  colCount_ = V;
  colWidths_.resize(static_cast<size_t>(V), defaultColWidth_);
  Clamp();
  // Comes last because TStringGrid::SizeChanged reads the new counts through RowCount and
  // ColCount.
  SizeChanged(old, rowCount_);
}

void TCustomGrid::SetRowCount(int V) {
  V = std::max(1, V);
  if (V <= fixedRows_) fixedRows_ = V - 1;
  int old = rowCount_;
  rowCount_ = V;
  rowHeights_.resize(static_cast<size_t>(V), defaultRowHeight_);
  Clamp();
  SizeChanged(colCount_, old);
}

void TCustomGrid::SetFixedCols(int V) {
  // Checked before anything is assigned, so a rejected value leaves the grid as it was. At least
  // one column stays scrollable.
  if (V < 0 || V >= colCount_)
    throw EInvalidOperation("Fixed column count must be less than column count");
  fixedCols_ = V;
  if (col_ < V) col_ = V;
  // The scrollable part starts again right after the fixed columns.
  leftCol_ = V;
  Clamp();
}

void TCustomGrid::SetFixedRows(int V) {
  if (V < 0 || V >= rowCount_)
    throw EInvalidOperation("Fixed row count must be less than row count");
  fixedRows_ = V;
  if (row_ < V) row_ = V;
  // The scroll origin is assigned directly, so OnTopLeftChanged does not fire here as it would
  // through SetTopRow.
  topRow_ = V;
  Clamp();
}

void TCustomGrid::SetDefaultColWidth(int V) {
  defaultColWidth_ = V;
  // Overwrites widths that were set one by one through SetColWidths as well.
  std::fill(colWidths_.begin(), colWidths_.end(), V);
}

void TCustomGrid::SetDefaultRowHeight(int V) {
  defaultRowHeight_ = V;
  std::fill(rowHeights_.begin(), rowHeights_.end(), V);
}

int TCustomGrid::ColWidths(int ACol) const {
  // Reading out of range falls back to the default width, whereas SetColWidths throws for the same
  // index.
  if (ACol < 0 || ACol >= colCount_) return defaultColWidth_;
  return colWidths_[static_cast<size_t>(ACol)];
}

void TCustomGrid::SetColWidths(int ACol, int V) {
  if (ACol < 0 || ACol >= colCount_)
    throw EListError("List index out of bounds (" + IntToStr(ACol) + ")");
  // Negative widths become 0, which hides the column: Paint and SizingColumnAt skip rectangles
  // without width.
  colWidths_[static_cast<size_t>(ACol)] = std::max(0, V);
}

int TCustomGrid::RowHeights(int ARow) const {
  if (ARow < 0 || ARow >= rowCount_) return defaultRowHeight_;
  return rowHeights_[static_cast<size_t>(ARow)];
}

void TCustomGrid::SetRowHeights(int ARow, int V) {
  if (ARow < 0 || ARow >= rowCount_)
    throw EListError("List index out of bounds (" + IntToStr(ARow) + ")");
  rowHeights_[static_cast<size_t>(ARow)] = std::max(0, V);
}

void TCustomGrid::SetTopRow(int V) {
  // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
  // requires.
  V = std::clamp(V, fixedRows_, std::max(fixedRows_, rowCount_ - 1));
  if (V == topRow_) return;
  topRow_ = V;
  Fire(OnTopLeftChanged);
}

void TCustomGrid::SetLeftCol(int V) {
  V = std::clamp(V, fixedCols_, std::max(fixedCols_, colCount_ - 1));
  if (V == leftCol_) return;
  leftCol_ = V;
  Fire(OnTopLeftChanged);
}

void TCustomGrid::SetSelection(const TGridRect& R) {
  // The corners may come in any order. From Left 4 and Right 2 the stored range is 2..4.
  selection_ = {std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
                std::max(R.Top, R.Bottom)};
  Clamp();
  col_ = selection_.Left, row_ = selection_.Top;
  // The second call is needed because the selection may start in the fixed part: with Left 0 and
  // one fixed column, col_ becomes 0 above and is raised to 1 here.
  Clamp();
}

// Counts the rows that fit completely below the fixed ones, starting at topRow_. With a height of
// 100, rows of 24, a line width of 1 and one fixed row, 75 is left, which holds 3 rows. The last
// row needs no room for its own grid line.
int TCustomGrid::VisibleRowCount() const {
  int h = ClientHeight();
  for (int r = 0; r < fixedRows_; ++r) h -= RowHeights(r) + GridLineWidth;
  int n = 0;
  for (int r = topRow_; r < rowCount_ && h >= RowHeights(r); ++r) {
    h -= RowHeights(r) + GridLineWidth;
    ++n;
  }
  return n;
}

int TCustomGrid::VisibleColCount() const {
  int w = ClientWidth();
  for (int c = 0; c < fixedCols_; ++c) w -= ColWidths(c) + GridLineWidth;
  int n = 0;
  for (int c = leftCol_; c < colCount_ && w >= ColWidths(c); ++c) {
    w -= ColWidths(c) + GridLineWidth;
    ++n;
  }
  return n;
}

TRect TCustomGrid::CellRect(int ACol, int ARow) const {
  if (ACol < 0 || ACol >= colCount_ || ARow < 0 || ARow >= rowCount_) return {};
  // Cells scrolled out of view lie between the fixed part and the scroll origin and get an empty
  // rectangle.
  if ((ACol >= fixedCols_ && ACol < leftCol_) || (ARow >= fixedRows_ && ARow < topRow_)) return {};
  int x = 0;
  for (int c = 0; c < fixedCols_ && c < ACol; ++c) x += ColWidths(c) + GridLineWidth;
  // A scrollable cell starts after the fixed columns plus those from leftCol_ on. With widths of
  // 64, a line of 1, one fixed column and leftCol_ 3, column 4 starts at 65 + 65 = 130 and ends at
  // 194. The grid line is not part of the rectangle.
  if (ACol >= fixedCols_)
    for (int c = leftCol_; c < ACol; ++c) x += ColWidths(c) + GridLineWidth;
  int y = 0;
  for (int r = 0; r < fixedRows_ && r < ARow; ++r) y += RowHeights(r) + GridLineWidth;
  if (ARow >= fixedRows_)
    for (int r = topRow_; r < ARow; ++r) y += RowHeights(r) + GridLineWidth;
  if (x >= ClientWidth() || y >= ClientHeight()) return {};
  return Rect(x, y, x + ColWidths(ACol), y + RowHeights(ARow));
}

// The line to the right of or below a cell counts as that cell, so a 64 wide first column with a
// line of 1 takes X from 0 to 64. A miss in one direction sets both results to -1.
void TCustomGrid::MouseToCell(int X, int Y, int& ACol, int& ARow) const {
  ACol = ARow = -1;
  for (int c = 0; c < colCount_; ++c) {
    TRect r = CellRect(c, 0);
    if (r.Width() > 0 && X >= r.Left && X < r.Right + GridLineWidth) ACol = c;
  }
  for (int rr = 0; rr < rowCount_; ++rr) {
    TRect r = CellRect(0, rr);
    if (r.Height() > 0 && Y >= r.Top && Y < r.Bottom + GridLineWidth) ARow = rr;
  }
  if (ACol < 0 || ARow < 0) ACol = ARow = -1;
}

int TCustomGrid::SizingColumnAt(int X, int Y) const {
  int fixedBottom = 0;
  for (int r = 0; r < fixedRows_; ++r) fixedBottom += RowHeights(r) + GridLineWidth;
  // Only the band of fixed rows has column edges to grab. Without fixed rows the band is empty and
  // the result is -1.
  if (Y < 0 || Y >= fixedBottom) return -1;
  for (int c = 0; c < colCount_; ++c) {
    const TRect r = CellRect(c, 0);
    if (r.Width() <= 0) continue;
    // The edge can be grabbed 2 pixels to either side, so a right edge at 64 answers to X from 62
    // to 66. Where edges lie close together, the leftmost column wins.
    if (std::abs(X - r.Right) <= 2) return c;
  }
  return -1;
}

void TCustomGrid::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // Drops a resize left over from an earlier press before deciding whether this one starts
  // another.
  sizingCol_ = -1;
  if (Button == mbLeft && !Shift.Contains(ssDouble) && Options.Contains(goColSizing)) {
    sizingCol_ = SizingColumnAt(X, Y);
    if (sizingCol_ >= 0) {
      // MouseUp works out the new width from these two values. Nothing is resized while the button
      // is down.
      sizingFromX_ = X;
      sizingFromWidth_ = ColWidths(sizingCol_);
    }
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TCustomGrid::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // Copied first, so the resize state is already cleared when UserSizeColumn and ColumnSized run.
  const int col = sizingCol_;
  if (Button == mbLeft) sizingCol_ = -1;
  // The column is checked again because the grid may have shrunk since the press. A release at the
  // starting X changes nothing.
  if (Button == mbLeft && col >= 0 && col < colCount_ && X != sizingFromX_) {
    // A 64 wide column grabbed at X 130 and released at 150 becomes 84. Released at 10 it would be
    // -56, so the minimum of 1 applies.
    UserSizeColumn(col, std::max(1, sizingFromWidth_ + X - sizingFromX_));
    ColumnSized(col);
  }
  TCustomControl::MouseUp(Button, Shift, X, Y);
}

// Without a handler the move is allowed; a handler refuses it by clearing the last argument.
bool TCustomGrid::SelectCell(int ACol, int ARow) {
  bool can = true;
  if (OnSelectCell && CanFire()) OnSelectCell(this, ACol, ARow, can);
  return can;
}

// Returns true when the cell is current afterwards, also when it was already, and in that case
// OnSelectCell is not asked. A refusal returns false and leaves position, selection and scrolling
// alone.
bool TCustomGrid::MoveCurrent(int ACol, int ARow) {
  if (ACol < fixedCols_ || ACol >= colCount_ || ARow < fixedRows_ || ARow >= rowCount_)
    throw EInvalidOperation("Grid index out of range");
  if (ACol == col_ && ARow == row_) return true;
  if (!SelectCell(ACol, ARow)) return false;
  col_ = ACol, row_ = ARow;
  selection_ = Options.Contains(goRowSelect) ? TGridRect{fixedCols_, ARow, colCount_ - 1, ARow}
                                             : TGridRect{ACol, ARow, ACol, ARow};
  // The current cell is scrolled into view.
  if (row_ < topRow_) SetTopRow(row_);
  // Scrolls row by row because the visible count depends on which rows are at the top. From
  // topRow_ 1 with 3 rows visible, reaching row 5 stops at topRow_ 3. The max treats the top row
  // as visible even when it does not fit, and OnTopLeftChanged fires for each step.
  while (row_ >= topRow_ + std::max(1, VisibleRowCount()) && topRow_ < rowCount_ - 1)
    SetTopRow(topRow_ + 1);
  if (col_ < leftCol_) SetLeftCol(col_);
  while (col_ >= leftCol_ + std::max(1, VisibleColCount()) && leftCol_ < colCount_ - 1)
    SetLeftCol(leftCol_ + 1);
  return true;
}

void TCustomGrid::UserSelectCell(int ACol, int ARow) {
  // Click also follows when the cell was already current, since MoveCurrent returns true then.
  if (MoveCurrent(ACol, ARow)) Click();
}

void TCustomGrid::DrawCell(TCanvas& /*Canvas*/, int ACol, int ARow, const TRect& R,
                           TGridDrawState State) {
  if (OnDrawCell && CanFire()) OnDrawCell(this, ACol, ARow, R, State);
}

void TCustomGrid::Paint(TCanvas& Canvas) {
  TControl::Paint(Canvas);
  for (int r = 0; r < rowCount_; ++r) {
    for (int c = 0; c < colCount_; ++c) {
      TRect rc = CellRect(c, r);
      // Skips cells that are scrolled out, outside the client area or hidden by a zero size.
      if (rc.Width() <= 0 || rc.Height() <= 0) continue;
      PaintOneCell(Canvas, c, r, rc);
    }
  }
}

void TCustomGrid::PaintOneCell(TCanvas& Canvas, int c, int r, const TRect& rc) {
  TGridDrawState st;
  bool fixed = c < fixedCols_ || r < fixedRows_;
  if (fixed) st.Include(gdFixed);
  // Fixed cells are not shown as selected, even where the selection range covers them.
  if (!fixed && ShowsSelection() && c >= selection_.Left && c <= selection_.Right &&
      r >= selection_.Top && r <= selection_.Bottom)
    st.Include(gdSelected);
  if (c == col_ && r == row_ && Focused()) st.Include(gdFocused);
  if (DefaultDrawing) {
    Canvas.Brush().Color = fixed ? FixedColor : st.Contains(gdSelected) ? clHighlight : Color();
    Canvas.FillRect(rc);
  }
  // Set afresh for each cell, so a font change made while drawing one cell does not carry over to
  // the next.
  Canvas.Font().Assign(&Font());
  if (st.Contains(gdSelected) && DefaultDrawing) Canvas.Font().SetColor(clHighlightText);
  DrawCell(Canvas, c, r, rc, st);
}

// Draws a single cell outside Paint, into the rectangle the caller gives instead of the one from
// CellRect. Indexes outside the grid are ignored.
void TCustomGrid::PaintCell(TCanvas& Canvas, int ACol, int ARow, const TRect& Rect) {
  if (ACol < 0 || ARow < 0 || ACol >= colCount_ || ARow >= rowCount_) return;
  DrawOn(Canvas, [&] { PaintOneCell(Canvas, ACol, ARow, Rect); });
}

// ---------------------------------------------------------------- string grid

TStringGrid::~TStringGrid() = default;

// Cells that remain keep their text and object, cut-off ones are dropped and new ones start empty.
// The old counts are not needed.
void TStringGrid::SizeChanged(int, int) {
  cells_.resize(static_cast<size_t>(RowCount()));
  for (auto& row : cells_) row.resize(static_cast<size_t>(ColCount()));
}

// Out-of-range access is tolerated by all four cell accessors: reads give an empty string or
// nullptr, and writes are ignored.
String TStringGrid::Cells(int ACol, int ARow) const {
  if (ARow < 0 || ACol < 0 || ARow >= RowCount() || ACol >= ColCount()) return "";
  return cells_[static_cast<size_t>(ARow)][static_cast<size_t>(ACol)].text;
}

void TStringGrid::SetCells(int ACol, int ARow, const String& V) {
  if (ARow < 0 || ACol < 0 || ARow >= RowCount() || ACol >= ColCount()) return;
  cells_[static_cast<size_t>(ARow)][static_cast<size_t>(ACol)].text = V;
}

TObject* TStringGrid::Objects(int ACol, int ARow) const {
  if (ARow < 0 || ACol < 0 || ARow >= RowCount() || ACol >= ColCount()) return nullptr;
  return cells_[static_cast<size_t>(ARow)][static_cast<size_t>(ACol)].obj;
}

void TStringGrid::SetObjects(int ACol, int ARow, TObject* V) {
  if (ARow < 0 || ACol < 0 || ARow >= RowCount() || ACol >= ColCount()) return;
  cells_[static_cast<size_t>(ARow)][static_cast<size_t>(ACol)].obj = V;
}

std::vector<String> TStringGrid::Rows(int ARow) const {
  std::vector<String> v;
  for (int c = 0; c < ColCount(); ++c) v.push_back(Cells(c, ARow));
  return v;
}

// Replaces the whole row: with 3 columns and a single string, the other two cells are cleared.
// Surplus strings are ignored.
void TStringGrid::SetRows(int ARow, const std::vector<String>& V) {
  for (int c = 0; c < ColCount(); ++c)
    SetCells(c, ARow, static_cast<size_t>(c) < V.size() ? V[static_cast<size_t>(c)] : String());
}

std::vector<String> TStringGrid::Cols(int ACol) const {
  std::vector<String> v;
  for (int r = 0; r < RowCount(); ++r) v.push_back(Cells(ACol, r));
  return v;
}

// Same rule as SetRows, going down the column.
void TStringGrid::SetCols(int ACol, const std::vector<String>& V) {
  for (int r = 0; r < RowCount(); ++r)
    SetCells(ACol, r, static_cast<size_t>(r) < V.size() ? V[static_cast<size_t>(r)] : String());
}

void TStringGrid::DrawCell(TCanvas& Canvas, int ACol, int ARow, const TRect& R,
                           TGridDrawState State) {
  if (DefaultDrawing) {
    // A clear brush keeps the text from painting over the background that PaintOneCell has just
    // filled. It goes back to solid afterwards for later fills.
    Canvas.Brush().Style = bsClear;
    Canvas.TextRect(R, R.Left + 2, R.Top + 2, Cells(ACol, ARow));
    Canvas.Brush().Style = bsSolid;
  }
  // Runs after the text, so what an OnDrawCell handler paints lies on top of it.
  TDrawGrid::DrawCell(Canvas, ACol, ARow, R, State);
}

}  // namespace vcl
