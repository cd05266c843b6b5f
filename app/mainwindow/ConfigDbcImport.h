// A configuration database written by the export, read back into the module's settings: group
// identifiers, rates, ranges and units into the page controls (by control name), and the
// channels' conversion tables, formulas and user signal names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/ConvTableManager.h"
#include "vcl/Controls.h"
#include "viewer/formats/DBCProcess.h"

// Where the import puts what it reads.
class IConfigImportTarget {
 public:
  virtual ~IConfigImportTarget() = default;
  // The first control whose upper-case name contains NamePart takes Value by the rules of
  // WriteImportedValue. Group "" searches every page; else the digital channel group named so
  // ("Inputs", "Outputs", "PIN1" .. "PIN4") or the group box of that name ("egbDAC0") holds
  // the control.
  virtual void WriteControl(const std::string& Group, const std::string& NamePart,
                            const std::string& Value) = 0;
  // The user's name of a channel's live signal.
  virtual void SetUserName(int32_t Slot, const std::string& Name) = 0;
  // An output channel's pattern (length and the 64 position bits) for its pattern list; Group
  // names the channel's group box ("egbPulsePIN1"), Entry its pattern entry.
  virtual void SetOutputPattern(const std::string& /*Group*/, int32_t /*Entry*/,
                                const std::array<uint8_t, 9>& /*Pattern*/) {}
  // Output channel Channel of the module's output definition takes the file signal's layout
  // and scaling, its value type given by DataType ("Unsigned", "Signed", "IEEE Float", "Double").
  virtual void SetOutputDefinition(int32_t /*Channel*/, const TCANSignal& /*Signal*/,
                                   const std::string& /*DataType*/) {}
  // The base module's additional board (0 none, 1 RTD, 2 IEPE) as the file has it, for the
  // pages and the next Commit.
  virtual void ApplyBoard(uint8_t /*Board*/) {}
  // Status lines (ident "Import DBC"), the kind shown on the first.
  virtual void Report(uint8_t Kind, const std::vector<std::string>& Lines) = 0;
};

struct TConfigImportContext {
  uint8_t ProductType = 3;
  uint8_t Board = 0;
  std::string DeviceName;  // the module's device name ("Pentrel")
  std::string Serial;      // the module's serial number, 8 hex digits; empty unknown
  bool MultiNode = false;  // several modules on the bus
  std::string FileName;
  // Hardware range x resolution x software-range multiplier of voltage channel n (IEPE edits).
  std::vector<double> VoltageFactors = std::vector<double>(8, 1.0);
  TConvTableManager* Tables = nullptr;  // may be null: tables and formulas are skipped
  int32_t Node = 0;
  IConfigImportTarget* Target = nullptr;
};

struct TConfigImportResult {
  bool Applied = false;        // at least one group went into the controls
  bool Matches = false;        // the file's product is the module's
  bool TablesChanged = false;  // tables or formulas were imported
  int32_t Version = 0;         // 3_23 gives 323
  int32_t FileBoard = 0;
  std::string ProductWord;
  std::vector<std::string> Serials;
};

// The configuration version of a VERSION text: the text without the product word, first number
// x 100 + second number.
int32_t ConfigVersionOf(const std::string& VersionText, const std::string& ProductWord);

TConfigImportResult ImportConfigurationProject(const TDBCProject& Project,
                                               TConfigImportContext& Context);

// Loads FileName through Process (a new project) and imports it; a file that does not load as
// a database changes nothing and gives false.
bool ImportConfigurationFile(TDBCProcess& Process, const std::string& FileName,
                             TConfigImportContext& Context, TConfigImportResult* Result = nullptr);

// The imported-value rules on one control: rate keys (NamePart holds "RATE") take a number as
// milliseconds (10000 or none: "Not Use") or a rate text re-spelled ("1 sec" as "1000 ms"),
// added to the list when missing; "HWRANGE" and "SR_" keys select item value - 1; "_ID" keys
// show "0x" and the value in hex (two digits at least); check boxes tick for values other than
// "0"; edits take the text; other combos select the item with the text.
void WriteImportedValue(vcl::TControl* Control, const std::string& NamePart,
                        const std::string& Value);
// Whether a control takes imported values: not a group box (a radio group does), not a page.
bool IsValueControl(const vcl::TControl* Control);
// The first control below Root (depth first, in child order) whose upper-case name contains
// NamePart; null when none.
vcl::TControl* FindControlByNamePart(vcl::TWinControl* Root, const std::string& NamePart);
