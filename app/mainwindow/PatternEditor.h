// Output patterns while they are edited: the pattern manager holding one pattern (length, the
// High/Low state of 64 positions, the low-positions and mask texts) and the "Edit Pattern"
// window that keeps the list of named patterns in patterns.ini.
//
// Pattern bytes: byte 0 the length; bytes 1-8 the 64 positions, position p being bit (p-1) mod 8
// of byte 1 + (p-1) div 8, 1 for High. Positions beyond the length stay 1. This one form is what
// the module's pattern parameters carry, what the window keeps per output channel and what a
// configuration file's "Pattern Mask" holds; texts convert to and from it only here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/CustomManager.h"
#include "packs/AdvGrid.h"
#include "vcl/ActnList.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

using TPatternArr = std::array<uint8_t, 9>;

class TPatternManager : public TCustomManager {
 public:
  TPatternManager();
  ~TPatternManager() override;
  void Clear() { Length = 0; }
  // Text to bytes; a text without a number gives length 0, a length above 64 is taken as 64.
  void ParsePattern(const std::string& Text, TPatternArr& Bytes);
  void GetPattern(TPatternArr& Bytes) const;
  static void FormatPattern(const TPatternArr& Bytes, std::string& Text);
  // A pattern list's text to bytes without an editor's state; false (and all bytes 0) when the
  // text holds no length of 1 to 64.
  static bool TextToBytes(const std::string& Text, TPatternArr& Bytes);
  // Flips position Index + 1 when it lies within the length.
  void TogglePosition(int Index);

  uint8_t Length = 0;
  std::string LowPositionsText;
  std::string MaskText;
  std::array<bool, 64> Positions{};
};

class TfrmEditPattern : public vcl::TForm {
 public:
  TfrmEditPattern(vcl::TComponent* Owner, std::string PatternsFile);
  ~TfrmEditPattern() override;

  void SelectEntry(int Index);
  // The length edit changed: capped at 64, the entry's first number replaced.
  void LengthChanged(const std::string& Text);
  // Position of a grid cell (columns and rows 1-8); 0 outside.
  static int CellPosition(int Col, int Row);
  // Cell colour: accent for High, light accent for Low within the length, else white.
  vcl::TColor CellColor(int Col, int Row) const;
  std::string CellHint(int Col, int Row) const;
  void GridDblClick(int Col, int Row);
  void actNewExecute(vcl::TObject* Sender);
  void actDelExecute(vcl::TObject* Sender);
  // Closing: a cancelled changed list asks whether to save; Ok (or Yes) checks and writes the
  // list. Returns the result.
  vcl::TModalResult CloseWith(vcl::TModalResult Result);

  vcl::TListBox* lbPatternName = nullptr;
  vcl::TEdit *aePattrenLen = nullptr, *aePatternGapsPos = nullptr, *aePatternMask = nullptr;
  packs::TAdvStringGrid* asgPattern = nullptr;
  vcl::TAction *actNew = nullptr, *actDel = nullptr;
  vcl::TListBox* lbDummy = nullptr;  // the editor's messages
  bool Changed = false;

 private:
  void ShowEntry();
  std::string file_;
  TPatternManager manager_;
  int selected_ = -1;
  bool loading_ = false;
};
