// The main-window operations that the later units of the module side carry out (full read,
// firmware offer, scans, Load and Commit, page change, look, additional boards). The window calls
// them through this interface; until a unit provides its own, the recording implementation keeps
// each call's name in order, so that the window's steps can be followed.
#pragma once

#include <string>
#include <vector>

namespace vcl {
class TCustomForm;
}

class IMainWindowOperations {
 public:
  virtual ~IMainWindowOperations() = default;
  // The look of the main window given to a form.
  virtual void ApplyMainFormStyle(vcl::TCustomForm* Form) = 0;
  // The full read of all parameters; AfterReconnect when the module came back on line.
  virtual void ReadAllParameters(bool AfterReconnect) = 0;
  // Offers a firmware update when one is due.
  virtual void OfferFirmwareUpdate() = 0;
  // The baud-rate scan.
  virtual void ScanBaudRate() = 0;
  // Load and Commit of the active page.
  virtual void LoadClick() = 0;
  virtual void CommitClick() = 0;
  // The active page changed.
  virtual void PageChanged() = 0;
  // Sends the next firmware package while reprogramming runs.
  virtual void SendNextPackage() = 0;
  // The additional-sensor board handlers of the base module.
  virtual void AdditionalSensorsChange() = 0;
  virtual bool SupportsAdditionalBoard() = 0;
  // The change handlers of the channel controls and the digital function lists.
  virtual void RefreshChannelControls() = 0;
  virtual void RefreshFunctionLists() = 0;
  // The node menu and the bus statistics.
  virtual void BuildNodeMenu() = 0;
  virtual void UpdateBusStatistics() = 0;
  // The rate handler of ADC group 0 (ADC 0-3) or 1 (ADC 4-7) after a read.
  virtual void AdcRateChange(int Group) = 0;
  // The bit-rate change of the modules that a General-page commit starts.
  virtual void ChangeBitRate() = 0;
  // The nominal values of nominal.ini given to the calibration manager (report settings).
  virtual void LoadNominalValues() {}
  // The IEPE channels' conversions rebuilt from their sensitivity and offset edits.
  virtual void UpdateIepeConversions() {}
  // The live scope takes the measurement channel of a slot.
  virtual void ScopeAddChannel(int /*Slot*/) {}
  // A scope tab's frame leaves the viewer hub before the tab is freed.
  virtual void UnregisterScopeFrame(int /*Tab*/) {}
  // The save question for unsaved channel changes of the active page.
  virtual void OfferToSaveChanges() {}
  // The firmware-information inquiry (212) of the Manufacturer page's Load, without comparison.
  virtual void InquireFirmwareInfo() = 0;
  // A read while measuring hands a channel's CAN ID, function and period to its live slot.
  virtual void SetLiveChannelInfo(int Slot, unsigned CanId, int Function, unsigned RateUs) = 0;
  // The node choice reaches the current scope tab (its manager's node, its cell drawing detached)
  // and renames its signals; a unit change refreshes the measurement channel's conversion display.
  virtual void SetScopeNode(int /*Node*/) {}
  virtual void RefreshScopeSignals() {}
  virtual void UpdateConversionInfo() {}
};

class TRecordedOperations : public IMainWindowOperations {
 public:
  void ApplyMainFormStyle(vcl::TCustomForm* Form) override;
  void ReadAllParameters(bool AfterReconnect) override {
    Calls.push_back(AfterReconnect ? "ReadAllParameters(reconnect)" : "ReadAllParameters");
  }
  void OfferFirmwareUpdate() override { Calls.push_back("OfferFirmwareUpdate"); }
  void ScanBaudRate() override { Calls.push_back("ScanBaudRate"); }
  void LoadClick() override { Calls.push_back("LoadClick"); }
  void CommitClick() override { Calls.push_back("CommitClick"); }
  void PageChanged() override { Calls.push_back("PageChanged"); }
  void SendNextPackage() override { Calls.push_back("SendNextPackage"); }
  void AdditionalSensorsChange() override { Calls.push_back("AdditionalSensorsChange"); }
  bool SupportsAdditionalBoard() override { return BoardSupported; }
  void RefreshChannelControls() override { Calls.push_back("RefreshChannelControls"); }
  void RefreshFunctionLists() override { Calls.push_back("RefreshFunctionLists"); }
  void BuildNodeMenu() override { Calls.push_back("BuildNodeMenu"); }
  void UpdateBusStatistics() override { Calls.push_back("UpdateBusStatistics"); }
  void AdcRateChange(int Group) override {
    Calls.push_back("AdcRateChange(" + std::to_string(Group) + ")");
  }
  void ChangeBitRate() override { Calls.push_back("ChangeBitRate"); }
  void LoadNominalValues() override { Calls.push_back("LoadNominalValues"); }
  void UpdateIepeConversions() override { Calls.push_back("UpdateIepeConversions"); }
  void ScopeAddChannel(int Slot) override {
    Calls.push_back("ScopeAddChannel(" + std::to_string(Slot) + ")");
  }
  void OfferToSaveChanges() override { Calls.push_back("OfferToSaveChanges"); }
  void UnregisterScopeFrame(int Tab) override {
    Calls.push_back("UnregisterScopeFrame(" + std::to_string(Tab) + ")");
  }
  void InquireFirmwareInfo() override { Calls.push_back("InquireFirmwareInfo"); }
  void SetScopeNode(int Node) override {
    Calls.push_back("SetScopeNode(" + std::to_string(Node) + ")");
  }
  void RefreshScopeSignals() override { Calls.push_back("RefreshScopeSignals"); }
  void UpdateConversionInfo() override { Calls.push_back("UpdateConversionInfo"); }
  void SetLiveChannelInfo(int Slot, unsigned CanId, int Function, unsigned RateUs) override {
    Calls.push_back("SetLiveChannelInfo(" + std::to_string(Slot) + "," + std::to_string(CanId) +
                    "," + std::to_string(Function) + "," + std::to_string(RateUs) + ")");
  }

  // How many times Name was called.
  int Count(const std::string& Name) const;

  std::vector<std::string> Calls;
  bool BoardSupported = false;
};

class TfrmMain;

// The recording operations with Load and Commit carried out on the window.
class TLoadCommitOperations : public TRecordedOperations {
 public:
  explicit TLoadCommitOperations(TfrmMain& Form) : form_(Form) {}
  void LoadClick() override;
  void CommitClick() override;
  bool SupportsAdditionalBoard() override;

 private:
  TfrmMain& form_;
};
