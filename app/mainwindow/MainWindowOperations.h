// The main-window operations that the module-side units carry out (full read, firmware offer,
// scans, Load and Commit, page change, look, additional boards, live channel data). The window
// calls them through this interface; the program's implementation is TMaintenanceOperations
// (MainFormMaintenance.h), and every member must be given by an implementation.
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
  // The chosen additional-sensor board applied to the pages; whether the module takes one.
  virtual void AdditionalSensorsChange() = 0;
  virtual bool SupportsAdditionalBoard() = 0;
  // The digital function lists after a product, firmware or node change.
  virtual void RefreshFunctionLists() = 0;
  // The node menu and the bus statistics.
  virtual void BuildNodeMenu() = 0;
  virtual void UpdateBusStatistics() = 0;
  // The bit-rate change of the modules that a General-page commit starts.
  virtual void ChangeBitRate() = 0;
  // The IEPE channels' conversions rebuilt from their sensitivity and offset edits.
  virtual void UpdateIepeConversions() = 0;
  // The save question for unsaved channel changes of the active page (Yes commits them).
  virtual void OfferToSaveChanges() = 0;
  // The firmware-information inquiry (212) of the Manufacturer page's Load, without comparison.
  virtual void InquireFirmwareInfo() = 0;
  // A read while measuring hands a channel's CAN ID, function and period to its live slot.
  virtual void SetLiveChannelInfo(int Slot, unsigned CanId, int Function, unsigned RateUs) = 0;
};
