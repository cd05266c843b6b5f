// TfrmStatistic: per-item statistics of a scope's items, one grid row per item: every signal of
// a recording's signal set in one recording tab, or every channel of a PIN set. The numbers come
// from the statistics the readers keep per signal and tab (recordings) or per channel (PIN); the
// window only formats them, filters logged and empty items, and exports the grid as CSV, Excel
// workbook or HTML.
#pragma once

#include <functional>
#include <string>

#include "packs/AdvGrid.h"
#include "vcl/ActnList.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

class TyvdSignal;
class TyvdSignalSet;
class TPinSignalSet;

class TfrmStatistic : public vcl::TForm {
 public:
  explicit TfrmStatistic(vcl::TComponent* Owner);
  ~TfrmStatistic() override;

  // Remember the set and build the grid; the filters rebuild it from the set remembered.
  void ShowYvdStatistic(TyvdSignalSet* Set, int Tab);
  void ShowPinStatistic(TPinSignalSet* Set);
  // The set shown goes away: the window shows nothing and keeps no pointer to it.
  void ForgetSets();
  bool ShowsYvd() const { return FYvd != nullptr; }
  bool ShowsPin() const { return FPin != nullptr; }
  int Tab() const { return FTab; }

  // The signal details form for "Item properties": shown modally for Signal, owned by Owner.
  // Registered by the details form's unit; nothing is shown while none is registered.
  using TSignalDetailsForm = std::function<void(vcl::TComponent* Owner, TyvdSignal* Signal)>;
  static void RegisterSignalDetails(TSignalDetailsForm Form);

  // The proposed export name without extension: "<recording>_statistic" or "Statistic".
  std::string ExportBaseName() const;
  // Saves the grid in format 1 (CSV), 2 (Excel workbook) or 3 (HTML); false when the file
  // cannot be written.
  bool SaveGrid(const std::string& FileName, int Format) const;

  // ---- controls ----
  packs::TAdvColumnGrid* gridStatistic = nullptr;
  vcl::TPanel* tbStatistic = nullptr;
  vcl::TPopupMenu* popupStatistic = nullptr;
  vcl::TSaveDialog* SaveDialog = nullptr;
  vcl::TActionList* ActionList = nullptr;
  vcl::TAction* Action(const std::string& Name) const;

 private:
  void BuildControls();
  void BuildActions();
  // Grid columns for the set kind, then rows; Fill writes one item's cells.
  void PrepareGrid(bool Yvd);
  void Rebuild();
  void Export(int Format);
  void actItemPropertiesExecute();

  TyvdSignalSet* FYvd = nullptr;
  TPinSignalSet* FPin = nullptr;
  int FTab = 0;
};
