// Grids: TCustomGrid geometry (columns, rows, fixed cells, sizes, scrolling, selection) and
// TStringGrid with cells and objects.
//
// A column width or row height of 0 hides it. OnSelectCell may veto a move of the current cell;
// OnDrawCell runs for every visible cell when the grid is painted (PaintTo).
//
// With goColSizing the user sizes a column with the mouse: a press in the fixed rows on a
// column's right edge (within 2 pixels of its grid line), the drag, and the release, which sets
// the width (at least 1 pixel) and then calls ColumnSized.
#pragma once

#include <vector>

#include "vcl/Controls.h"

namespace vcl {

enum TGridOption {
  goFixedVertLine,
  goFixedHorzLine,
  goVertLine,
  goHorzLine,
  goRangeSelect,
  goDrawFocusSelected,
  goRowSizing,
  goColSizing,
  goRowMoving,
  goColMoving,
  goEditing,
  goTabs,
  goRowSelect,
  goAlwaysShowEditor,
  goThumbTracking,
  goFixedColClick,
  goFixedRowClick,
  goFixedHotTrack
};
using TGridOptions = TSet<TGridOption>;
enum TGridDrawStateItem { gdSelected, gdFocused, gdFixed, gdHotTrack, gdPressed };
using TGridDrawState = TSet<TGridDrawStateItem>;

struct TGridRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TGridRect&) const = default;
};
struct TGridCoord {
  int X = 0, Y = 0;
};

using TDrawCellEvent =
    std::function<void(TObject* Sender, int ACol, int ARow, TRect Rect, TGridDrawState State)>;
using TSelectCellEvent = std::function<void(TObject* Sender, int ACol, int ARow, bool& CanSelect)>;
enum TGridDrawingStyle { gdsClassic, gdsThemed, gdsGradient };

class TCustomGrid : public TCustomControl {
 public:
  explicit TCustomGrid(TComponent* AOwner);
  ~TCustomGrid() override;

  int ColCount() const { return colCount_; }
  virtual void SetColCount(int V);
  int RowCount() const { return rowCount_; }
  virtual void SetRowCount(int V);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int V);
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int V);
  int DefaultColWidth() const { return defaultColWidth_; }
  void SetDefaultColWidth(int V);
  int DefaultRowHeight() const { return defaultRowHeight_; }
  // Every row gets the height.
  void SetDefaultRowHeight(int V);
  int ColWidths(int ACol) const;
  void SetColWidths(int ACol, int V);
  int RowHeights(int ARow) const;
  void SetRowHeights(int ARow, int V);
  int GridLineWidth = 1;
  TGridOptions Options{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect};
  TColor FixedColor = clBtnFace;
  TGridDrawingStyle DrawingStyle = gdsThemed;
  bool DefaultDrawing = true;
  TBorderStyle BorderStyle = bsSingle_;
  bool Ctl3D = true;

  int Col() const { return col_; }
  void SetCol(int V) { MoveCurrent(V, row_); }
  int Row() const { return row_; }
  void SetRow(int V) { MoveCurrent(col_, V); }
  int TopRow() const { return topRow_; }
  void SetTopRow(int V);
  int LeftCol() const { return leftCol_; }
  void SetLeftCol(int V);
  TGridRect Selection() const { return selection_; }
  // Sets the selection (clamped to the scrollable cells); the current cell moves to its corner.
  void SetSelection(const TGridRect& R);
  int VisibleRowCount() const;
  int VisibleColCount() const;

  // Cell rectangle in client coordinates (empty when not visible).
  TRect CellRect(int ACol, int ARow) const;
  // Cell at a client point (-1, -1 when none).
  void MouseToCell(int X, int Y, int& ACol, int& ARow) const;

  // The user clicks a cell: OnSelectCell may veto, then the current cell moves and OnClick
  // fires.
  void UserSelectCell(int ACol, int ARow);
  void UserSelect(int Index) override { UserSelectCell(col_, Index); }
  void Paint(TCanvas& Canvas) override;
  // True when the program draws cells itself (DefaultDrawing off or OnDrawCell assigned).
  bool OwnerDrawn() const { return !DefaultDrawing || static_cast<bool>(OnDrawCell); }
  // False when the selected cells are drawn like the others (no highlight, no gdSelected).
  virtual bool ShowsSelection() const { return true; }
  // Paints one cell into Rect of Canvas as Paint does (default fill, text, OnDrawCell, with
  // Canvas() being Canvas meanwhile); for a toolkit that lays the cells out itself.
  void PaintCell(TCanvas& Canvas, int ACol, int ARow, const TRect& Rect);

  TDrawCellEvent OnDrawCell;
  TSelectCellEvent OnSelectCell;
  TNotifyEvent OnTopLeftChanged;

  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  // The column whose right edge lies under the point of the fixed rows (-1: none).
  int SizingColumnAt(int X, int Y) const;
  // The column being sized by the user (-1: none).
  int SizingColumn() const { return sizingCol_; }

 protected:
  // The user's mouse sizing ends: the column gets the width (descendants may clamp it).
  virtual void UserSizeColumn(int ACol, int Width) { SetColWidths(ACol, Width); }
  // After the user sized a column.
  virtual void ColumnSized(int /*ACol*/) {}
  virtual bool SelectCell(int ACol, int ARow);
  virtual void DrawCell(TCanvas& Canvas, int ACol, int ARow, const TRect& R, TGridDrawState State);
  // Returns false when OnSelectCell vetoed.
  bool MoveCurrent(int ACol, int ARow);
  virtual void SizeChanged(int /*OldColCount*/, int /*OldRowCount*/) {}

 private:
  void Clamp();
  void PaintOneCell(TCanvas& Canvas, int ACol, int ARow, const TRect& Rect);
  int colCount_ = 5, rowCount_ = 5, fixedCols_ = 1, fixedRows_ = 1;
  int defaultColWidth_ = 64, defaultRowHeight_ = 24;
  std::vector<int> colWidths_, rowHeights_;
  int col_ = 1, row_ = 1, topRow_ = 1, leftCol_ = 1;
  TGridRect selection_{1, 1, 1, 1};
  int sizingCol_ = -1, sizingFromX_ = 0, sizingFromWidth_ = 0;
};

class TDrawGrid : public TCustomGrid {
 public:
  using TCustomGrid::TCustomGrid;
};

// Cells and objects of a string grid; Cols/Rows views are lists of a column's or row's cells.
class TStringGrid : public TDrawGrid {
 public:
  explicit TStringGrid(TComponent* AOwner) : TDrawGrid(AOwner) { SizeChanged(0, 0); }
  ~TStringGrid() override;
  // Cells outside the grid read as "" and writes to them are dropped.
  String Cells(int ACol, int ARow) const;
  void SetCells(int ACol, int ARow, const String& V);
  TObject* Objects(int ACol, int ARow) const;
  void SetObjects(int ACol, int ARow, TObject* V);
  // The cells of a row or column.
  std::vector<String> Rows(int ARow) const;
  void SetRows(int ARow, const std::vector<String>& V);
  std::vector<String> Cols(int ACol) const;
  void SetCols(int ACol, const std::vector<String>& V);

 protected:
  void SizeChanged(int OldColCount, int OldRowCount) override;
  void DrawCell(TCanvas& Canvas, int ACol, int ARow, const TRect& R, TGridDrawState State) override;

 private:
  struct Cell {
    String text;
    TObject* obj = nullptr;
  };
  std::vector<std::vector<Cell>> cells_;  // [row][col]
};

}  // namespace vcl
