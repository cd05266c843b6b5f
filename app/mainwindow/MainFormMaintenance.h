// The program's main-window operations, carried out on the window: the firmware offer and the
// package step of a reprogramming, the full read after a connection, the scans, the bit-rate
// change and the bus statistics; Load and Commit (Commit on the Reprogramming page starting or
// stopping the run); the board choice, the IEPE conversions, the save question, the firmware
// information, the live channel data and the look.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/InterfaceManager.h"
#include "mainwindow/MainWindowOperations.h"

class TfrmMain;

class TMaintenanceOperations : public IMainWindowOperations {
 public:
  explicit TMaintenanceOperations(TfrmMain& Form) : form_(Form) {}
  void ApplyMainFormStyle(vcl::TCustomForm* Form) override;
  void ReadAllParameters(bool AfterReconnect) override;
  // Called when an offer is due (the device check clears the due mark before it calls).
  void OfferFirmwareUpdate() override;
  void SendNextPackage() override;
  void ScanBaudRate() override;
  void LoadClick() override;
  void CommitClick() override;
  // After every firmware-version inquiry that is not a probe: the node scan.
  void BuildNodeMenu() override;
  void UpdateBusStatistics() override;
  void ChangeBitRate() override;
  // A tab change of the page control: the window's page-change step (once per change).
  void PageChanged() override;
  void AdditionalSensorsChange() override;
  bool SupportsAdditionalBoard() override;
  void RefreshFunctionLists() override;
  void UpdateIepeConversions() override;
  void OfferToSaveChanges() override;
  void InquireFirmwareInfo() override;
  void SetLiveChannelInfo(int Slot, unsigned CanId, int Function, unsigned RateUs) override;

 private:
  TfrmMain& form_;
};

// Makes the window carry out its maintenance operations itself (the program's set-up).
void UseMaintenanceOperations(TfrmMain& Form);

// The decodes of the module replies that the reprogramming run and the node scan act on.
namespace maint {

// Package sizes a run accepts: at least one data frame, at most what one-byte frame numbers of
// six bytes each reach.
inline constexpr uint32_t kSmallestPackage = 6;
inline constexpr uint32_t kLargestPackage = 256 * 6;
// The largest image a module takes.
inline constexpr uint32_t kLargestImage = 0x80000;

// The package size in bytes 2 to 5 of a 136 reply; 0 when it is outside the accepted sizes.
uint32_t AcceptedPackageSize(const TReplyFrame& Reply);
// The firmware size of an image ending at LastAddress: whole packages, 0 when the image is
// larger than a module takes or the package size is not accepted.
uint32_t FirmwareSizeFor(uint32_t LastAddress, uint32_t PackageSize);
// The keys of command 129 for the seeds (replies to 128) that name the node: byte 5, or for
// the thermocouple models byte 4 or 5.
std::vector<uint32_t> KeysForSeeds(const std::vector<TReplyFrame>& Replies, uint8_t Node,
                                   bool Thermocouple);
// Boot and flash version numbers of a 212 reply and the text "boot.flash".
struct TSoftwareVersion {
  int Boot = 0, Flash = 0;
  std::string Text;
};
TSoftwareVersion DecodeSoftwareVersion(const TReplyFrame& Reply);
// The serial numbers of the 93 replies, in reply order.
std::vector<uint32_t> SerialsOfReplies(const std::vector<TReplyFrame>& Replies);
// Whether the node items (leading node number each) match the replies of a firmware query
// (node in byte 1): as many items as replies and every item's node named by exactly one.
bool NodeItemsMatch(const std::vector<std::string>& Items, const std::vector<TReplyFrame>& Replies);

}  // namespace maint
