// The managers the main window creates and frees: the calibration and conversion-table managers
// of app/calibration under the window's names, the firmware registry and the scope tab list of the
// window without the live side.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/CalibrationManager.h"
#include "calibration/CalibrationSession.h"
#include "calibration/CalibrationSessionPage.h"
#include "calibration/ConvTableManager.h"
#include "module/Folders.h"
#include "mainwindow/PatternEditor.h"

namespace mainmgr {

using TCustomManager = ::TCustomManager;

// The calibration manager under the names the window's own units use.
class TCalibrationManager : public ::TCalibrationManager {
 public:
  bool& ThermocoupleModule = ThermocoupleModel;
};

// The conversion-table manager made on the window's folders, with the live values of the
// selected channel under the names the measurement display reads.
class TConvTableManager : public ::TConvTableManager {
 public:
  explicit TConvTableManager(const TFolders& F) { Folders = F; }
  static constexpr int kChannelSlots = kSlots;
  bool Handle48Channels = false;
  bool ExtendedFeatures = false;
  double& Measured = RawValue;
  double& Converted = ConvertedValue;
  double (&Values)[3] = AccelerometerValues;
  std::string& ConvertedUnits = Units;
  bool& HasRange = TableUsed;  // a table conversion has a range; InRange tells whether it held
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

// The log tabs the window's tab steps work on (add, close, the tab set, signals of hidden
// channels): the plain list below, or the live logs once the live measurement is attached.
class TScopeTabList {
 public:
  virtual ~TScopeTabList() = default;
  virtual int GetCount() const = 0;
  virtual std::string Caption(int Index) const = 0;
  // A new tab after the others, with the channels of the tab that takes the live signals.
  virtual void AddTab() = 0;
  virtual void CloseTab(int Index) = 0;
  // The channel slots of the tab that takes the live signals, and one of them removed.
  virtual std::vector<int32_t> ActiveSlots() const = 0;
  virtual void RemoveSignal(int32_t Slot) = 0;
  // Shows the tabs itself (true), or leaves that to the window's own tab set (false).
  virtual bool ShowTabs() { return false; }
};

// The tab list without the live side: captions and channel slots only; the newest tab takes
// the signals.
class TPlainScopeTabs : public TScopeTabList {
 public:
  struct TTab {
    std::string Caption;
    std::vector<int32_t> SignalSlots;
  };
  int GetCount() const override { return static_cast<int>(items_.size()); }
  std::string Caption(int Index) const override;
  void AddTab() override;
  void CloseTab(int Index) override;
  std::vector<int32_t> ActiveSlots() const override;
  void RemoveSignal(int32_t Slot) override;
  TTab* GetItem(int Index);

 private:
  std::vector<TTab> items_;
};

}  // namespace mainmgr

class TfrmMain;
// The calibration run's link over the main window's command wrappers, status grid and message
// windows.
std::unique_ptr<TCalRunLink> MakeMainCalibrationLink(TfrmMain& Form);
