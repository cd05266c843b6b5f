// The report settings form ("Settings"): the nine nominal values of each sensor kind with the
// ones offered as calibration columns ("Nominal Values"), the report header data and the
// calibrators ("Calibration Report"). It edits reports.ini and nominal.ini and hands the nominal
// settings to the calibration manager.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "calibration/CalibrationManager.h"
#include "calibration/CalibrationReport.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Grids.h"
#include "vcl/StdCtrls.h"

class TfrmReportProp : public vcl::TForm {
 public:
  TfrmReportProp(vcl::TComponent* Owner, std::string IniFolder);
  ~TfrmReportProp() override;

  void SetProductType(uint8_t Type);
  void SetAdditionalSensors(uint8_t Board);
  void LoadSettings(TCalibrationManager& Manager);
  void ApplyNominalValues();
  // Closing with any result but Cancel commits the edit, applies and writes both files, and
  // tells when a kind has more than four uses.
  void FormClose(vcl::TModalResult Result);
  void agbDefaultClick();
  void FormKeyDown(vcl::Word Key);

  // Grid editing, shared by the three grids (Tag 1 voltage, 2 thermocouple, 3 RTD).
  void asgNominalClickCell(vcl::TStringGrid* Grid, int Col, int Row);
  // False when the key is refused.
  bool asgNominalKeyPress(vcl::TStringGrid* Grid, char Key);
  void asgNominalSelectCell(vcl::TStringGrid* Grid, int Col, int Row);
  void CheckBoxClick(vcl::TStringGrid* Grid, int Row, bool Checked);

  vcl::TStringGrid* Grid(int Kind) const { return grids_[Kind]; }
  vcl::TPanel* NominalPanel(int Kind) const { return panels_[Kind]; }
  vcl::TGroupBox* EquipmentGroup(int Kind) const { return groups_[Kind]; }
  int ActivePage = 0;  // 0 "Nominal Values", 1 "Calibration Report"

  vcl::TEdit *aeUser, *aeReportNumber, *aeReportNext, *aeDescription;
  std::array<vcl::TEdit*, 3> aeName{}, aeModel{}, aeSN{};
  vcl::TButton* agbDefault;

  const std::array<std::array<int32_t, 9>, 3>& Values() const { return current_.Values; }
  const std::array<std::array<int32_t, 9>, 3>& Uses() const { return current_.Uses; }

 private:
  void FillGrid(int Kind);
  void CommitEdit();
  int KindOf(vcl::TStringGrid* Grid) const { return Grid ? static_cast<int>(Grid->Tag()) - 1 : -1; }

  std::string iniFolder_;
  std::array<vcl::TStringGrid*, 3> grids_{};
  std::array<vcl::TPanel*, 3> panels_{};
  std::array<vcl::TGroupBox*, 3> groups_{};
  TNominalSettings current_, defaults_;
  int editRow_ = -1, editTag_ = -1;
  bool freshEdit_ = false;
  uint8_t productType_ = 0, board_ = 0;
  TCalibrationManager* manager_ = nullptr;
};
