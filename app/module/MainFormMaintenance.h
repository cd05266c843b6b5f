// The main-window operations of module maintenance carried out on the window: the firmware
// offer and the package step of a reprogramming, the full read after a connection, the scans,
// the bit-rate change and the bus statistics; Load and Commit as the Load/Commit unit has them,
// Commit on the Reprogramming page starting or stopping the run. Every call is recorded too.
#pragma once

#include "module/MainWindowOperations.h"

class TMaintenanceOperations : public TLoadCommitOperations {
 public:
  explicit TMaintenanceOperations(TfrmMain& Form) : TLoadCommitOperations(Form), form_(Form) {}
  void ReadAllParameters(bool AfterReconnect) override;
  // Called when an offer is due (the device check clears the due mark before it calls).
  void OfferFirmwareUpdate() override;
  void SendNextPackage() override;
  void CommitClick() override;
  void ScanBaudRate() override;
  // After every firmware-version inquiry that is not a probe: the node scan.
  void BuildNodeMenu() override;
  void UpdateBusStatistics() override;
  void ChangeBitRate() override;

 private:
  TfrmMain& form_;
};

// Makes the window carry out its maintenance operations itself (the program's set-up).
void UseMaintenanceOperations(TfrmMain& Form);
