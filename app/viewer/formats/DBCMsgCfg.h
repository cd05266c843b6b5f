// The bit layout of one CAN message in a string grid: one row per data byte, one column per
// bit, each bit cell carrying the letter of the signal that occupies it. One signal can be
// highlighted (cells in the selection colour, an arrow from its least to its most significant
// bit); a multiplexer switch shows the bits of the multiplexer value on display.
//
// The grid keeps no per-cell colours, so this class keeps the background and text colour of
// every cell itself and paints them from the grid's draw-cell event. The grid has no cell-hint
// event either: the hint is set from the mouse position on every mouse move.
#pragma once

#include <string>
#include <vector>

#include "packs/AdvGrid.h"
#include "viewer/formats/CANMessage.h"

class TDBCMsgCfg : public vcl::TObject {
 public:
  // Binds the grid's events and lays it out: compact 227 x 201 pixels, otherwise filling its
  // parent with 25-pixel rows.
  TDBCMsgCfg(packs::TAdvStringGrid* Grid, bool Compact);
  ~TDBCMsgCfg() override;

  // 9 columns; ByteCount + 1 rows for more than 8 bytes, else 9; cells and colours cleared and
  // headers written.
  void SetupGrid(int ByteCount);
  // Bit cells in the selection colour become white with black text.
  void ClearSelection();
  // Shows Message (not owned) with the signal named SignalName highlighted; a null message only
  // remembers the name.
  void DisplayMessage(TCANMessage* Message, const std::string& SignalName, bool ScrollToSignal);
  void SetSelectionColor(vcl::TColor Color);

  // Start-bit numbers of a bit cell in Intel and Motorola numbering; "" elsewhere.
  std::string GridGetHint(int ARow, int ACol) const;
  void GridTopLeftChanged(vcl::TObject* Sender);
  void GridDrawCell(vcl::TObject* Sender, int ACol, int ARow, vcl::TRect Rect,
                    vcl::TGridDrawState State);

  // Colours of a cell as painted (clWhite / clBlack outside the grid).
  vcl::TColor CellColor(int ACol, int ARow) const;
  vcl::TColor CellFontColor(int ACol, int ARow) const;

  TCANMessage* Message() const { return message_; }
  vcl::TColor SelectionColor() const { return selectionColor_; }
  int RowHeight() const { return rowHeight_; }
  // The arrow's points in grid pixels; false when that point is not known.
  bool ArrowStart(vcl::TPoint& P) const;
  bool ArrowEnd(vcl::TPoint& P) const;

  // Cell of bit n of the message (n = byte * 8 + bit).
  static int BitRow(int Bit) { return Bit / 8 + 1; }
  static int BitCol(int Bit) { return 8 - Bit % 8; }

 private:
  struct CellPaint {
    vcl::TColor color = vcl::clWhite;
    vcl::TColor font = vcl::clBlack;
  };
  CellPaint* Paint(int ACol, int ARow);
  const CellPaint* Paint(int ACol, int ARow) const;
  void WriteHeaders();
  void SizeColumns();
  void DrawSignal(TCANSignal* Signal, int Index, int MuxValue);
  void MarkCell(int ACol, int ARow, bool IsLsb, bool IsMsb, bool OneBit);
  void DrawArrow(vcl::TCanvas& Canvas);
  // Scrolls once so that the highlighted signal comes into view.
  void ScrollTo(const TCANSignal* Signal);

  packs::TAdvStringGrid* grid_;  // not owned
  TCANMessage* message_ = nullptr;
  std::string signalName_;
  TCANSignal* drawing_ = nullptr;  // the signal whose cells are being written
  vcl::TPoint arrowStart_, arrowEnd_;
  bool hasStart_ = false, hasEnd_ = false;
  vcl::TColor selectionColor_ = vcl::clSkyBlue;
  int rowHeight_ = 0;
  std::vector<std::vector<CellPaint>> paint_;  // [row][col]
};
