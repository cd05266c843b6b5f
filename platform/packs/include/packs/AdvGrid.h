// TAdvStringGrid and TAdvColumnGrid: string grids with looks, cells holding a small HTML
// subset, cell images, cell click events, multi-row selection and CSV, HTML and Excel workbook
// (XLSX) export.
//
// The HTML subset: <a href="...">text</a>, <font color="...">text</font>, <b>, <i>, <u>, <br>
// and the entities &nbsp; &amp; &lt; &gt; &quot;. StrippedCells gives the plain text a user
// reads (tags dropped, entities decoded, <br> as a line break).
#pragma once

#include <map>
#include <vector>

#include "packs/AdvStyles.h"
#include "vcl/Grids.h"

namespace packs {

enum TGridLook { glStandard, glClassic, glSoft, glTMS, glVista, glWin7, glOffice2007 };
using TClickCellEvent = std::function<void(TObject* Sender, int ARow, int ACol)>;
using TEndColumnSizeEvent = std::function<void(TObject* Sender, int ACol)>;
// A link of a cell was clicked; AutoHandle (true on entry) lets the grid open the address.
using TAnchorClickEvent = std::function<void(TObject* Sender, int ARow, int ACol,
                                             const String& Anchor, bool& AutoHandle)>;

// Plain text of a cell in the HTML subset.
String StripHTML(const String& Html);

class TAdvStringGrid : public TStringGrid {
 public:
  explicit TAdvStringGrid(TComponent* AOwner) : TStringGrid(AOwner) {}
  ~TAdvStringGrid() override;
  TGridLook Look = glClassic;
  bool Flat = false;
  TColor SelectionColor = clHighlight, SelectionColorTo = clNone;
  TColor SelectionTextColor = clHighlightText;
  TColor FixedColorTo = clNone;
  TColor GridLineColor = clSilver, FixedGridLineColor = clGray;
  bool ShowFocusRect = true;
  bool ShowSelection = true;  // the selected cells are drawn highlighted
  bool ShowsSelection() const override { return ShowSelection; }
  bool FlatScrollBars = false;
  TCustomImageList* GridImages = nullptr;

  String StrippedCells(int ACol, int ARow) const { return StripHTML(Cells(ACol, ARow)); }

  // Picture index of a cell (-1: none).
  void AddImageIdx(int ACol, int ARow, int Index);
  void RemoveImageIdx(int ACol, int ARow);
  int GetImageIdx(int ACol, int ARow) const;

  // Multi-row selection (goRowSelect with several rows): rows chosen by the user or by code.
  bool MultiRowSelect = false;
  bool RowSelect(int ARow) const;
  void SetRowSelect(int ARow, bool V);
  int RowSelectCount() const;
  void ClearRowSelect();

  // Writes the cells (plain text) as CSV: fields with the delimiter, quotes or line breaks are
  // quoted, quotes doubled, CR LF between rows. EFCreateError when the file cannot be made.
  void SaveToCSV(const String& FileName) const;
  String AsCSV() const;
  char Delimiter = ',';
  // Writes the cells (plain text, escaped) as one HTML table; the fixed rows become header cells.
  // EFCreateError when the file cannot be made.
  void SaveToHTML(const String& FileName) const;
  String AsHTML() const;
  // Writes the cells as an Excel workbook of one sheet named SheetName: a cell whose plain text
  // is a decimal number becomes a number, any other a text. EFCreateError when the file cannot
  // be made.
  void SaveToXLSX(const String& FileName, const String& SheetName = "Sheet1") const;

  // The user clicks a cell: the current cell moves (OnSelectCell may veto), then OnClickCell
  // and OnClick; with Ctrl in multi-row mode the row's selection toggles.
  void UserClickCell(int ACol, int ARow, TShiftState Shift = {});
  void UserDblClickCell(int ACol, int ARow);
  TClickCellEvent OnClickCell;
  TClickCellEvent OnDblClickCell;
  // The user has sized a column with the mouse (goColSizing); the new width is in ColWidths.
  TEndColumnSizeEvent OnEndColumnSize;

  // Cells with markup are drawn as the user reads them, each link in blue and underlined, from
  // 2 pixels inside the cell. AnchorAt: the address (href, as written in the cell) of the link
  // under a point of the grid's client area; empty when there is none.
  String AnchorAt(int X, int Y);
  // A left-button release over a link is a click on it: OnAnchorClick, then, unless the handler
  // cleared AutoHandle, the address is opened with the desktop's handler.
  TAnchorClickEvent OnAnchorClick;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

 protected:
  void SizeChanged(int OldColCount, int OldRowCount) override;
  void ColumnSized(int ACol) override;
  void DrawCell(TCanvas& Canvas, int ACol, int ARow, const TRect& R, TGridDrawState State) override;

 private:
  std::map<std::pair<int, int>, int> images_;
  std::vector<bool> rowSelect_;
};

class TGridColumnItem {
 public:
  String Header;
  int Width = 64;
  int MinWidth = 0;  // 0: no limit
  int MaxWidth = 0;
  TAlignment Alignment = taLeftJustify;
  bool ReadOnly = false;
  TColor Color = clWindow;
  TFont Font;
};

class TAdvColumnGrid : public TAdvStringGrid {
 public:
  explicit TAdvColumnGrid(TComponent* AOwner);
  ~TAdvColumnGrid() override;
  int ColumnCount() const { return static_cast<int>(columns_.size()); }
  TGridColumnItem& Columns(int Index);
  // A new column at the end (the grid's column count follows); its header goes to row 0.
  TGridColumnItem& AddColumn(const String& Header = "", int Width = 64);
  void SetColCount(int V) override;
  // Width clamped to the column's minimum and maximum; writes the grid's column width.
  void SetColumnWidth(int Index, int Width);
  // Copies headers and widths of the columns into the grid (row 0, ColWidths).
  void ApplyColumns();

 protected:
  // The user's sizing keeps to the column's minimum and maximum and is kept in the column.
  void UserSizeColumn(int ACol, int Width) override;

 private:
  std::vector<std::unique_ptr<TGridColumnItem>> columns_;
};

}  // namespace packs
