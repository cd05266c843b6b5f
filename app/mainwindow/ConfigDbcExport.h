// A module configuration written as a CAN database: one message per channel group with the
// group's CAN identifier, one signal per channel with the layout and scaling the module uses on
// the bus, and the settings a database cannot express as "Key: value" items in the comments.
//
// The export works in two steps: the module's settings (read from the main window's controls
// and managers, or filled by a caller) become export groups, and the groups become messages of
// a database project. The selection form lists the same groups.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/ConvTableManager.h"
#include "viewer/formats/DBCProcess.h"

// The configuration version written into every file ("3_23" stands for 3.23).
inline constexpr const char* kConfigDbcVersion = "3_23";

// The compact device type name of files, nodes and the VERSION text: the product name without
// blanks and "-", "RTD" or "IEPE" added for a base module with that board; "Tolvane" when the
// product is unknown.
std::string ConfigDeviceTypeName(uint8_t ProductType, uint8_t Board);
// "_SN_" and the serial number as shown; empty for an empty or "0" serial.
std::string ConfigSerialSuffix(const std::string& SerialText);
// Device type name + "_" + date (dd-mm-yy) + suffix + ".dbc".
std::string ConfigDbcFileName(const std::string& DeviceTypeName, const std::string& Date,
                              const std::string& Suffix);
// A DBC identifier: a letter or "_" first, then letters, digits and "_".
bool IsDbcIdentifier(const std::string& Text);
// Text for a quoted DBC string: every double quote dropped.
std::string DbcQuotedSafe(const std::string& Text);
// Text with every What replaced by With.
std::string ReplaceAll(std::string Text, const std::string& What, const std::string& With);
// One comment item "Key: value"; the value loses its commas (they separate items) and quotes.
std::string CommentItem(const std::string& Key, const std::string& Value);

// One channel of a group.
struct TExportChannel {
  std::string Name;      // default signal name ("ADC_0", "Inputs_PIN1")
  std::string UserName;  // the user's name of the channel's live signal; empty: none
  int32_t Number = 0;    // channel number within its kind (ADC 5 is 5)
  int32_t StartBit = 0;
  int32_t BitLength = 16;
  uint8_t ValueType = svtSigned;
  bool Motorola = false;
  double Factor = 1, Offset = 0, Minimum = 0, Maximum = 0;
  std::string Unit;
  std::vector<std::string> Items;                           // comment items before "SG Name"
  std::vector<std::pair<std::string, std::string>> Values;  // value descriptions
};

// One channel group: one message.
struct TExportGroup {
  std::string Name;  // message and selection-file group name ("ADC_0_3")
  std::string
      Prefix;  // channel name prefix with its "_" ("ADC_"); the combined file's unique names
  int32_t Id = 0;
  bool Extended = false;
  uint8_t DLC = 8;
  std::vector<std::string> Items;  // message comment items
  std::vector<TExportChannel> Channels;
};

// The settings of one module the groups are made of.
struct TModuleExportSettings {
  uint8_t ProductType = 3;
  uint8_t Board = 0;
  bool Motorola = false;
  int32_t HwRange = 1;    // hardware range number (1 or 2)
  double Resolution = 1;  // millivolts per count (TCustomManager::GetResolution)
  int32_t AdcUnits = 0;   // 0 millivolts, 1 volts
  int32_t TcUnits = 0;    // 0 deg C, 1 K, 2 deg F
  double TcFactor = 0.0625, TcOffset = 0;
  double AccelerometerFactor = 0.0000625;
  int32_t IepeTransmit = 0;  // 0 one group message, 1 one message per channel
  struct TAnalogGroup {
    std::string Caption;  // " ADC (0-3) " style caption or plain "ADC 0-3"
    char Kind = 'A';      // 'A' voltage, 'T' thermocouple, 'R' RTD, 'I' IEPE
    int32_t FirstChannel = 0;
    int32_t Id = 0;
    std::string RateText;  // the rate combo's text
    bool Use = true;
    int32_t Channels = 4;  // 1: a single IEPE channel's message ("IEPE_2", its signal at bit 16)
  };
  std::vector<TAnalogGroup> Analog;
  std::vector<int32_t> SwRanges = std::vector<int32_t>(8, 3);  // 1-based per voltage channel
  std::vector<int32_t> TcTypes = std::vector<int32_t>(32, 0);
  std::vector<std::string> RtdTypes = std::vector<std::string>(4, "PT100");
  bool DigitalGroups = true;  // digital inputs, outputs and the four pins
  int32_t DigitalInputsId = 0x185, DigitalOutputsId = 0x18A;
  std::string DigitalInputsRate = "100 ms";
  struct TPin {
    int32_t Id = 0;
    bool Extended = false;
    uint8_t Function = 1;
    std::string FunctionText = "Not Use";
    std::string Edge = "Rising", RateText = "100 ms", ModeOut = "Open collector";
  };
  std::vector<TPin> Pins;
  // Voltage outputs 0-3 (type 5).
  struct TDac {
    int32_t Id = 0;
    bool Use = true;
  };
  std::vector<TDac> Dacs;
  // Output channels: the pulse pins (types 4 and 6, "DIG_1" ..) and the output channels of the
  // voltage-output model (type 8, "CH_OUT_0" ..), one message each.
  struct TOutput {
    std::string Name, Prefix;  // message name and its prefix with "_"
    int32_t Number = 0;
    int32_t Id = 0;
    uint8_t Function = 1;
    std::string FunctionText = "Not Use";
    std::string PauseLevel;                  // empty: the channel has none
    std::string VoltageRange, CurrentRange;  // type 8
    std::string Frequency = "1000", DutyCycle = "50";
    std::array<uint8_t, 9> Pattern{};  // length, then the 64 position bits
    // Type 8: the settings of the output definition and the channel's shown controls.
    bool OutputDefinition = false;
    std::string DataType = "Signed", DefaultState, MinValue, MaxValue, HighLevel;
    bool HasDefaultState = false, HasLimits = false, HasHighLevel = false, HasInverted = false;
    bool Inverted = false;
    int32_t StartBit = 0, BitLength = 16;
    uint8_t ValueType = svtSigned;
    bool Motorola = false;
    double Factor = 1, Offset = 0, Minimum = -32767.5, Maximum = 32767.5;
    std::string Unit;
  };
  std::vector<TOutput> Outputs;
  bool Accelerometer = false;
  int32_t AccelerometerId = 0x1A1;
  std::string AccelerometerRate = "100 ms", AccelerometerScale = "+/- 2 G";
  // Slot of a channel (voltage n: n, thermocouple n: 8 + n...) for the tables, formulas and
  // the user names below.
  const TConvTableManager* Tables = nullptr;  // tables and formulas of the node; may be null
  int32_t Node = -1;
  std::function<std::string(int32_t Slot)> UserName;  // the user's live signal name; empty none
};

// The module's groups in export order (Part of the selection form's rows as well).
std::vector<TExportGroup> CollectExportGroups(const TModuleExportSettings& Settings);

// Whether a group (Channel empty) or one of its channels is to be exported.
using TExportSelection = std::function<bool(const std::string& Group, const std::string& Channel)>;

struct TExportOptions {
  std::string NodeName;     // transmitter of every message
  std::string ProjectName;  // the suffix appended to message names with IncludeSerial
  bool IncludeSerial = false;
  int32_t NodeNumber = 0;  // above 0: multi-node export, "SG Dummy" items written
};

// Adds the selected groups to Project as messages (a group without a selected channel is left
// out); the node is added first. Signal names: the user's name without blanks when that is an
// identifier not yet used in the message, else the default name.
void AddExportMessages(TDBCProject& Project, const std::vector<TExportGroup>& Groups,
                       const TExportOptions& Options, const TExportSelection& Selected);

// The combined file of a multi-node export: every message of every node project, the signals
// renamed to their "SG Dummy" names (the item taken out of the comment). False, and nothing
// added, when two node projects share an identifier.
bool CombineNodeProjects(const std::vector<const TDBCProject*>& Nodes, TDBCProject& All);

// The combined file of a multi-node export: "Tolvane_" + date (dd-mm-yy) + "_All.dbc", and its
// VERSION text "MULTI_PENTREL_" + version + every node's suffix in order.
std::string CombinedDbcFileName(const std::string& Date);
std::string CombinedVersionText(const std::vector<std::string>& Suffixes);

// "SelectToExport_" + name + ".ini": section = group, key = channel (the group name itself for
// the group row); default true.
class TExportSelectionFile {
 public:
  explicit TExportSelectionFile(std::string FileName) : fileName_(std::move(FileName)) {}
  bool IsSelected(const std::string& Group, const std::string& Channel) const;
  void Write(const std::vector<TExportGroup>& Groups,
             const std::function<bool(const std::string&, const std::string&)>& Ticked) const;
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};
