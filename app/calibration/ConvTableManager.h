// Turns the measurement frames of a module into channel values: per node and channel the
// conversion table or formula that applies, the list of conversion tables, the CAN identifier,
// rate and digital function of every measurement slot, and the tables' own files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BusRecords.h"
#include "calibration/CustomManager.h"
#include "module/Folders.h"

struct TConvTablePoint {
  double X;
  double Y;
};
using TConvTablePointArr = std::vector<TConvTablePoint>;

struct TConvTableData {
  std::string Name, XAxis, YAxis, XUnits, YUnits;
  int32_t Method = 0;
  std::string ConvType;
  TConvTablePointArr Points;
  int32_t Count = 0;
};

struct TFormulaData {
  bool Use = false;
  bool Defined = false;
  std::string UnitsY;
  std::vector<double> A;
  int32_t Count = 0;
};

struct TDigitPinIDType {
  int32_t CANID = 0;
  int32_t Rate = 0;
  uint8_t FunctionType = 0;
};

struct TLastTimeStamp {
  int32_t CANID = 0;
  int32_t PeriodMs = 0;
  uint32_t LastTimeMs = 0;
};

enum TChannelKind : uint8_t {
  ckVoltage = 0,
  ckThermocouple = 1,
  ckDigitalFunction = 2,
  ckInputStatus = 3,
  ckOutputControl = 5,
  ckAccelerometer = 6,
  ckRTD = 8,
  ckIEPE = 9,
  ckOutput = 10,
  ckNoKind = 255
};

class TConvTableManager : public TCustomManager {
 public:
  static constexpr int kSlots = 94;
  static constexpr int kFormulaSlots = 23;

  TConvTableManager();
  ~TConvTableManager() override;

  void SetNodeCount(uint8_t Count);
  uint8_t NodeCount() const { return static_cast<uint8_t>(names_.size()); }
  void SetCurrentNode(uint8_t Node) { currentNode_ = Node; }
  uint8_t CurrentNode() const { return currentNode_; }
  void Clear(int32_t Node);

  // Table names become file and section names: refused are empty names, "..", '/', '\', ']',
  // '=' and control characters, and a name another table (other than Except) already has,
  // without regard to case. Reason tells why.
  bool CheckTableName(const std::string& Name, int32_t Except, std::string* Reason = nullptr) const;
  // The character part of that check alone (names read from files and assignments).
  static bool IsSafeTableName(const std::string& Name, std::string* Reason = nullptr);
  // A text as it may go into one INI line: CR, LF and the other control characters dropped, so
  // no value can start a section or key of its own.
  static std::string IniText(std::string Text);

  int32_t GetTableCount() const { return static_cast<int32_t>(tables_.size()); }
  void GetTable(int32_t Index, TConvTableData& Data) const;
  int32_t FindTable(const std::string& Name, bool MakeCurrent, TConvTableData& Data);
  // False (nothing stored) when the name does not pass CheckTableName. A new name for a table
  // at Index carries every channel assignment of the old one on every node.
  bool SetTable(const TConvTableData& Data, int32_t Index, std::string* Reason = nullptr);
  void AddTable(std::string& Name);
  void DeleteTable(int32_t Index);
  void AddPoint(TConvTablePoint& Point, int32_t Index);
  void DeletePoint(int32_t PointIndex, int32_t TableIndex);
  void GetUsedTableList(std::string& Text) const;
  int32_t CurrentTable() const { return currentTable_; }
  void SetCurrentTable(int32_t Index) { currentTable_ = Index; }

  void GetChannelTable(int32_t Node, int32_t Slot, std::string& Name) const;
  void SetChannelTable(const std::string& Name, int32_t Slot, int32_t Node);
  void GetFormula(int32_t Node, int32_t Slot, TFormulaData& Data, bool CreateDefault);
  void SetFormula(const TFormulaData& Data, int32_t Slot, int32_t Node);
  bool HasConversion(int32_t Slot) const;
  void GetFormulaText(int32_t Slot, std::string& Text) const;
  static void FormulaToText(const TFormulaData& Data, std::string& Text);
  void GetFormulaUnits(int32_t Node, int32_t Slot, std::string& Units) const;
  static double EvaluateFormula(const TFormulaData& Data, double X);

  void SetChannelInfo(int32_t Slot, int32_t CanId, int32_t Rate, uint8_t FunctionType);
  int32_t GetChannelCANID(int32_t Slot) const;
  int32_t GetChannelRate(int32_t Slot) const;
  int32_t FindChannelByCANID(int32_t CanId) const;
  void SetCurrentChannel(int32_t Slot) { selectedSlot_ = Slot; }
  int32_t CurrentChannel() const { return selectedSlot_; }
  void SetVoltageDivisor(int32_t Divisor);
  int32_t VoltageDivisor() const { return divisor_; }
  static uint8_t GetChannelKind(int32_t Slot);
  int32_t GetChannelByteOffset(int32_t Slot) const;
  static int32_t GetFormulaSlot(int32_t Slot);
  void GetChannelUnits(int32_t Slot, std::string& Units);
  void GetUnits(int32_t Slot, std::string& Units) { GetChannelUnits(Slot, Units); }
  static void GetFunctionUnits(uint8_t FunctionType, std::string& Text);
  double GetFunctionFactor(uint8_t FunctionType) const;
  void GetFunctionName(int32_t Slot, std::string& Text) const;
  double GetChannelFactor(int32_t Slot) const;
  double GetChannelOffset(int32_t Slot) const;
  double ConvertValue(int32_t Slot, double X);
  double ApplyFormula(int32_t Slot, double X) const;
  // The slot's analog (kinds 0, 1, 6, 8, 9) or digital (16-18) value in a frame.
  double AnalogValue(int32_t Slot, const TraceFrameRecord& Frame);
  double DigitalValue(int32_t Slot, const TraceFrameRecord& Frame) const;
  void ProcessCANFrame(const TraceFrameRecord& Frame);
  void ResetTimeStamps();
  const std::vector<TLastTimeStamp>& TimeStamps() const { return timeStamps_; }
  static int64_t ToHundredths(double X);
  static double FromHundredths(int32_t N) { return N / 100.0; }

  void LoadFromFiles(bool AssignmentsOnly);
  // Writes every table to a temporary file renamed over the old one; stale files go only after
  // every write has succeeded. Write errors propagate (vcl::EIniFileException).
  void SaveToFiles(bool DeleteAll);
  // One module's per-device file: channel names (94, may be null), table assignments and formulas
  // of the node. A missing file reads as empty.
  void LoadDeviceFile(int32_t Node, const std::string& FileName, std::vector<std::string>* Names);
  void SaveDeviceFile(int32_t Node, const std::string& FileName,
                      const std::vector<std::string>* Names);
  // "SN_0x" and the serial as 8 upper-case hex digits, ".ini" (bytes least significant first).
  static std::string DeviceFileName(const uint8_t Serial[4]);

  // Whether the live display of the active scope tab is on; frames update signals only then.
  std::function<bool()> IsLiveDisplayOn;
  // Called for every frame that passes the time-stamp check while the live display is on
  // (the live signals' share of the frame), with the frame's slot and possibly corrected time.
  std::function<void(int32_t Slot, const TraceFrameRecord& Frame)> OnSignalFrame;
  std::function<void()> OnUnitsChanged;

  TFolders Folders;
  double ConvertedValue = 0, RawValue = 0;
  double AccelerometerValues[3] = {0, 0, 0};
  std::string Units, MeasuredUnits;
  uint8_t ConversionKind = 0;
  bool Computing = false;
  bool KeepUnits = false;
  bool TableUsed = false, InRange = false;
  bool Error = false;
  bool FrequencyInTenths = false;
  bool IEPEIndividual = false;
  bool MotorolaByteOrder = false;
  bool TimeStampCheck = false;
  std::string CurrentTableName;

 private:
  bool ValidNode(int32_t Node) const {
    return Node >= 0 && Node < static_cast<int32_t>(names_.size());
  }
  int32_t NodeOf(int32_t Node) const { return Node == -1 ? currentNode_ : Node; }
  double SoftwareRangeMultiplier(int32_t Entry) const;
  const TConvTableData* TableByName(const std::string& Name) const;
  bool TableFileExists(const std::string& Name) const;
  std::vector<std::string> ListTableFiles() const;

  std::vector<std::vector<std::string>> names_;
  std::vector<TConvTableData> tables_;
  std::vector<std::vector<TFormulaData>> formulas_;
  std::vector<TDigitPinIDType> slots_;
  std::vector<TLastTimeStamp> timeStamps_;
  std::vector<std::string> fileList_;
  int32_t selectedSlot_ = -1;
  uint8_t currentNode_ = 0;
  int32_t divisor_ = 1;
  int32_t currentTable_ = -1;
};

// Makes Target an exact copy of Source (tables, every node's table names and formulas, node
// count, current node, voltage divisor), with Target's change notifications held meanwhile.
// The table and formula editors work on such a copy.
void CopyConvTableManager(const TConvTableManager& Source, TConvTableManager& Target);
