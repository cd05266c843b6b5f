// The calibration report and its settings: reports.ini (user, numbering, next-calibration
// months, description, the calibrators used), nominal.ini (the nine nominal values per sensor
// kind and which of them are offered as table columns) and the plain-text report written after a
// calibration table has been saved in the module.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calibration/CalibrationManager.h"
#include "vcl/System.h"

struct TTestEquipment {
  std::string Name, Model, SN;
};

// reports.ini of the program's ini folder.
struct TReportSettings {
  std::string User = "Orvath Tolvane";
  int32_t ReportNext = 12;   // months until the next calibration
  int32_t ReportNumber = 1;  // number of the next report
  std::string Description;
  TTestEquipment Adc, Tc, Rtd;

  static std::string FileName(const std::string& IniFolder) { return IniFolder + "reports.ini"; }
  // Missing files and keys give the defaults.
  void Load(const std::string& IniFolder);
  // Everything but REPORT NUMBER, which only a written report moves on.
  void Save(const std::string& IniFolder) const;
  static void SaveReportNumber(const std::string& IniFolder, int32_t Number);
};

// nominal.ini: per kind (0 voltage, 1 thermocouple, 2 RTD) nine values and nine use flags.
struct TNominalSettings {
  std::array<std::array<int32_t, 9>, 3> Values{};
  std::array<std::array<int32_t, 9>, 3> Uses{};

  static std::string FileName(const std::string& IniFolder) { return IniFolder + "nominal.ini"; }
  // The manager's original lists and the default column choices.
  static TNominalSettings Defaults(const TCalibrationManager& Manager);
  static std::array<int32_t, 9> DefaultUses(int32_t Kind);
  void Load(const std::string& IniFolder, const TNominalSettings& Defaults);
  void Save(const std::string& IniFolder) const;
};

// What the report takes from the main window besides the calibration manager.
struct TReportContext {
  std::string SerialNumber;  // the serial-number field (hexadecimal, may be empty)
  std::string Revision;      // the hardware-version combo text
  std::string Firmware;      // the firmware field
  uint8_t ProductType = 0;
  uint8_t AdditionalBoard = 0;
  vcl::TDateTime Time = 0;
  std::function<bool(int32_t Slot)> ChannelExists;
  // Text of the software-range combo of a voltage slot (empty when none).
  std::function<std::string(int32_t Slot)> VoltageRangeText;
  // Text of the current product's thermocouple-type combo.
  std::string ThermocoupleTypeText;
};

// The report's lines (without line ends). Sorts the manager's points for the report first.
std::vector<std::string> BuildCalibrationReport(TCalibrationManager& Manager,
                                                const TReportSettings& Settings,
                                                const TReportContext& Context);
// "Calibration_Report_" + ("SN_" + serial + "_") + dd-mm-yy + ".txt".
std::string CalibrationReportFileName(const std::string& SerialNumber, vcl::TDateTime Time);

// Prompts for the file in <LogFolder>Calibration\ (scripted save dialog), writes the report with
// CR LF line ends, moves REPORT NUMBER on and opens the file with the shell. False when the user
// cancelled (nothing written, number unchanged) or the file could not be written.
bool WriteCalibrationReport(TCalibrationManager& Manager, const TReportContext& Context,
                            const std::string& IniFolder, const std::string& LogFolder);
