// "Rates list configuration": edits the sample rates the thermocouple groups offer. The rates
// stand in a hidden combo (ecbRateDummy) and, one per row, in the grid acgRateList (columns
// "Value" and "Dimension"); Ok sorts them from the slowest down and appends "Not Use".
//
// "Rename Signal Name": asks for a new channel name in aeName.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packs/AdvGrid.h"
#include "vcl/ActnList.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TfrmRateListsConf : public vcl::TForm {
 public:
  explicit TfrmRateListsConf(vcl::TComponent* Owner);

  // The window opened on the main window's reference list ("Not Use" left out).
  void Open(const std::vector<std::string>& ReferenceList);
  void FillGrid();
  // A click on a grid row: the row is remembered and "Del" enabled.
  void GridClick(int Row);
  void actValAddExecute(vcl::TObject* Sender);
  void actValDelExecute(vcl::TObject* Sender);
  void actValDefaultExecute(vcl::TObject* Sender);
  // Validates the edited text of a cell (Col 0 Value, 1 Dimension); Value may be replaced
  // (emptied, or the next free seconds number). False when the cell is not accepted.
  bool ValidateCell(int Col, int Row, std::string& Value);
  // Ok: the sorted list with "Not Use" last.
  std::vector<std::string> CloseOk();
  std::vector<std::string> Entries() const;

  vcl::TComboBox* ecbRateDummy = nullptr;
  packs::TAdvStringGrid* acgRateList = nullptr;
  vcl::TAction *actValAdd = nullptr, *actValDel = nullptr, *actValDefault = nullptr;
  vcl::TButton *btnOk = nullptr, *btnCancel = nullptr;
  // Messages for the main window's status grid: text and status kind.
  std::function<void(const std::string& Text, uint8_t Kind)> OnMessage;

 private:
  void Message(const std::string& Text, uint8_t Kind);
  std::string NextFreeSeconds() const;
  int rememberedRow_ = -1;
  bool duplicate_ = false;
  // The list index the last Add appended (-1 none) and the row of the refused duplicate.
  int addedEntry_ = -1;
  int duplicateRow_ = -1;
};

// Sorts rate texts from the slowest down ("2 min", "30 sec", "500 ms"); entries without a number
// are dropped, "Not Use" is appended last.
std::vector<std::string> SortRateList(const std::vector<std::string>& Entries);

class TfrmRenameSignal : public vcl::TForm {
 public:
  explicit TfrmRenameSignal(vcl::TComponent* Owner);
  // Enter closes with Ok, Esc with Cancel.
  void KeyPress(char& Key);
  vcl::TEdit* aeName = nullptr;
  vcl::TButton* btnOk = nullptr;
};
