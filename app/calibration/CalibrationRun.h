// The calibration run's module exchanges: writing a channel's points (point data on 0x2F3, each
// checked by the module's point count 200 ms later, one retry) and reading them back (count,
// then every point). The form's routines call it; the link carries the frames.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/CalibrationManager.h"

using TCalFrame = std::array<uint8_t, 8>;

// What the run needs of the command transport and the status grid.
class TCalRunLink {
 public:
  virtual ~TCalRunLink() = default;
  // Sends a module command on 0x7E5 and waits up to TimeoutMs for its reply; false when none.
  virtual bool Command(const TCalFrame& Request, int32_t TimeoutMs, TCalFrame& Reply) = 0;
  // Sends one point data frame on 0x2F3 without waiting for anything.
  virtual void PointData(const TCalFrame& Frame) = 0;
  virtual void Status(const std::string& Ident, const std::string& Text, uint8_t Kind) = 0;
  // Whether the product has the module channel (slot index).
  virtual bool ChannelExists(int32_t Channel) = 0;
  // A warning question with Yes/No; true for Yes.
  virtual bool AskYesNo(const std::string& Text) = 0;
  // RTD type code (0 Pt100, 1 Pt1000) selected for an RTD slot whose read-back must match it;
  // -1 when the slot's type is not checked (no RTD board).
  virtual int32_t SelectedRtdType(int32_t) { return -1; }
  // A warning message box with OK.
  virtual void ShowWarning(const std::string&) {}

  // The main window's share of entering and leaving calibration mode.
  // Sends a module command on 0x7E5 without waiting for a reply.
  virtual void CommandNoReply(const TCalFrame&) {}
  virtual bool MultiNode() { return false; }
  virtual void SwitchAllToOperation() {}
  virtual bool SwitchToConfigMode() { return true; }
  virtual void RefreshIdentity() {}
  // The channel settings the calibration needs, read by product type on entering the page.
  virtual void InquireCalibrationSettings() {}
  // The CAN trace of the current interface (and the USB polling timer in USB-driver mode).
  virtual void SetTraceRunning(bool) {}
  virtual void SetDeferredTimer(int32_t) {}
  virtual void SetCommitEnabled(bool) {}
  virtual bool CalibrationPageActive() { return true; }
  // The calibration report after a saved table.
  virtual void WriteReport() {}
  virtual std::string DeviceName() { return {}; }
};

class TCalibrationRun {
 public:
  static constexpr uint8_t kCalCommand = 240;
  static constexpr uint8_t kModuleChannels = 94;
  static constexpr int32_t kStartTimeoutMs = 50;
  static constexpr int32_t kFlashTimeoutMs = 2000;
  static constexpr int32_t kShortTimeoutMs = 500;
  static constexpr int32_t kPointCheckDelayMs = 200;
  static constexpr int32_t kRetryDelayMs = 200;
  static constexpr int32_t kCountRetryDelayMs = 100;

  TCalibrationRun(TCalibrationManager& Manager, TCalRunLink& Link, uint8_t Node)
      : manager_(Manager), link_(Link), node_(Node) {}

  void SetNode(uint8_t Node) { node_ = Node; }
  uint8_t Node() const { return node_; }
  // "Get calibration points": the module's count for the slot, -1 when no reply came.
  int32_t GetChannelPointCount(int32_t Slot, uint8_t* RtdByte = nullptr);
  // Writes one point and checks that the module now holds RunningCount points.
  bool WritePoint(int32_t Slot, const TOneCalPoint& Point, int32_t RunningCount);
  // Writes every point with a column, in point order; a point that fails twice marks the slot
  // state 2, reports "Cannot set point n for channel NAME." (kind 6) and skips the slot's rest.
  // False when a point failed.
  bool WriteChannelPoints(int32_t Slot);
  // Reads the slot's points back into the manager; false when the module did not answer the
  // count twice (100 ms apart).
  bool ReadChannelPoints(int32_t Slot);
  // Writes the whole table: the incomplete-channels question (unless closing), the module's old
  // points deleted, every channel's points written, the flash, and after a failed point a fresh
  // start and read-back, after which the failed channels keep state 2. False when the user
  // declined (nothing sent), a point failed or the flash failed; "Calibration table was saved."
  // only when none of these.
  bool WriteTable(bool Closing);
  // Reads every channel back: slot states 0, then each channel's points; channels that do not
  // answer are named in a warning.
  void ReadTable();
  // The names of slots with exactly one point, as the question lists them: " 'ADC0', 'TC3'".
  std::string IncompleteChannelNames();
  // The manager's unknown-point handler: a line of the mismatch list (a header first).
  void NominalNotFound(int32_t Slot, int32_t Point, double Value);
  const std::vector<std::string>& MismatchLines() const { return mismatch_; }
  // Where the mismatch list is saved ("NotFoundCalPoints_" + dd-mm-yy + ".txt"), and the serial
  // text its header names.
  std::string LogFolder;
  std::string SerialText;
  std::string MismatchFile;  // the file last saved
  // Set by WriteTable when the user declined the incomplete-channels question.
  bool Declined = false;

 private:
  void SaveMismatchList();

  TCalibrationManager& manager_;
  TCalRunLink& link_;
  uint8_t node_;
  std::string rtdMessage_;
  std::vector<std::string> mismatch_;
  double mismatchTime_ = 0;
};
