// The managers the main window creates and frees itself and the few services of theirs that
// creation, the online state, the timers and the product layout call: hardware version,
// tolerances, the firmware registry, the conversion-table manager's folder copy, output patterns
// and the live scope tab holders. The calibration and conversion units fill them out.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The program's working folders, each a full path ending in a path delimiter.
struct TFolders {
  std::string ProgramFolder;
  std::string IniFolder;
  std::string LogFolder;
  std::string EtcFolder;
  std::string FirmwareFolder;
  std::string CommonFolder;
  std::string ConvTablesFolder;
  std::string ChannelPropFolder;
};

namespace mainmgr {

class TCustomManager {
 public:
  virtual ~TCustomManager() = default;
  // Major "." Minor for the supported versions 3.3, 4.2, 4.3 and 4.8; cleared (number 0) else.
  void SetHWVersion(uint8_t Major, uint8_t Minor);
  const std::string& HWVersionText() const { return hwText_; }
  int32_t HWVersionNumber() const { return hwNumber_; }

 private:
  std::string hwText_;
  int32_t hwNumber_ = 0;
};

class TCalibrationManager : public TCustomManager {
 public:
  void SetToleranceTCLow(double V) { ToleranceTCLow = V; }
  void SetToleranceTCMed(double V) { ToleranceTCMed = V; }
  void SetToleranceADCLow(double V) { ToleranceADCLow = V; }
  void SetToleranceADCMed(double V) { ToleranceADCMed = V; }
  double ToleranceTCLow = 0.5, ToleranceTCMed = 2.5, ToleranceADCLow = 10, ToleranceADCMed = 20;
  bool ThermocoupleModule = false;
};

class TConvTableManager : public TCustomManager {
 public:
  explicit TConvTableManager(const TFolders& Folders) : Folders(Folders) {}
  static constexpr int kChannelSlots = 94;
  TFolders Folders;
  bool Handle48Channels = false;
  bool ExtendedFeatures = false;
  // The live values of the selected channel that the measurement display shows every 100 ms.
  std::string MeasuredUnits, ConvertedUnits;
  double Measured = 0, Converted = 0;
  double Values[3] = {0, 0, 0};
  bool HasRange = false, InRange = false;
  uint8_t ConversionKind = 0;  // 0 none, 1 table, 3 formula
};

class TFirmwareManager {
 public:
  // Registers a firmware file; its product types follow the family marker in its name.
  void AddFile(const std::string& FileName);
  void SetProductType(uint8_t Type) { productType_ = Type; }
  void SetMultiNode(bool MultiNode) { multiNode_ = MultiNode; }
  uint8_t ProductType() const { return productType_; }
  bool MultiNode() const { return multiNode_; }
  // The file registered for the current product type; empty when none.
  void GetFileName(std::string& Name) const;
  // Boot version "." flash version of that file; "0.0" when none.
  void GetVersion(std::string& Text) const;

 private:
  struct Entry {
    std::string name;
    std::vector<uint8_t> types;
    int boot = 0, flash = 0;
  };
  const Entry* Current() const;
  std::vector<Entry> files_;
  uint8_t productType_ = 0;
  bool multiNode_ = false;
};

// A 9-byte output pattern: byte 0 the pattern length, then a 64-bit mask of absent positions.
using TPatternEntry = std::array<uint8_t, 9>;

class TPatternManager {
 public:
  // "60 - 1, 10, 42, 50" to an entry; false for text that is no pattern.
  static bool ParsePattern(std::string_view Text, TPatternEntry& Entry);
  static void FormatPattern(const TPatternEntry& Entry, std::string& Text);
};

// One live scope tab holder (the scope unit adds its frame and signals).
struct TFrameScope {
  std::string Caption;
  std::vector<int32_t> SignalSlots;  // channel slots of the tab's live signals
  void RemoveSignal(int32_t Slot);
};

class TFrameScopeList {
 public:
  TFrameScope* Add();
  int GetCount() const { return static_cast<int>(items_.size()); }
  TFrameScope* GetItem(int Index) const;
  void Delete(int Index);

 private:
  std::vector<std::unique_ptr<TFrameScope>> items_;
};

}  // namespace mainmgr
