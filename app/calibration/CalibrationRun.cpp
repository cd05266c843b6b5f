/*
 * Moves calibration points between the manager and the module, one eight-byte frame at a time.
 * Writing a table deletes the module's old points, sends each channel's points with a count check
 * after each one, and ends with a flash command. Reading asks for a channel's count, then for each
 * point by number, and hands the reply bytes to the manager. A failing channel does not stop the
 * others: failures are gathered and reported through the link at the end. The RTD warning text and
 * the mismatch list fill up during a table read and are emptied when the next one starts.
 */
#include "calibration/CalibrationRun.h"

#include <cstdio>
#include <fstream>

#include "vcl/SysUtils.h"
#include "win/clock.h"
#include "win/shell.h"

namespace {
constexpr uint8_t kGetPoints = 6;
constexpr uint8_t kInquirePoint = 241;
}  // namespace

int32_t TCalibrationRun::GetChannelPointCount(int32_t Slot, uint8_t* RtdByte) {
  TOneCalibartionData d;
  manager_.GetChannelData(Slot, d);
  if (d.SlotIndex < 0) return -1;
  TCalFrame reply{};
  const TCalFrame request{kCalCommand, kGetPoints, node_, static_cast<uint8_t>(d.ModuleChannel)};
  // A good reply repeats the command in byte 0 and has 0 in byte 1. Anything else gives -1, which
  // callers must keep apart from 0, a channel that answered and holds no points.
  if (!link_.Command(request, kShortTimeoutMs, reply) || reply[0] != kCalCommand || reply[1] != 0)
    return -1;
  // Written only on success, so after a failure the caller's variable keeps its earlier value.
  if (RtdByte) *RtdByte = reply[4];
  return reply[3];
}

// Point data gets no reply of its own, so the module's count is the only confirmation.
// RunningCount must already include this point; a failed count request returns -1 and therefore
// never matches.
bool TCalibrationRun::WritePoint(int32_t Slot, const TOneCalPoint& Point, int32_t RunningCount) {
  TOneCalibartionData d;
  manager_.GetChannelData(Slot, d);
  if (d.SlotIndex < 0) return false;
  const TCalFrame frame{static_cast<uint8_t>(d.ModuleChannel),
                        Point.MeasuredCode[0],
                        Point.MeasuredCode[1],
                        Point.MeasuredCode[2],
                        Point.NominalCode[0],
                        Point.NominalCode[1],
                        Point.NominalCode[2],
                        0};
  link_.PointData(frame);
  win::Sleep(kPointCheckDelayMs);
  return GetChannelPointCount(Slot) == RunningCount;
}

bool TCalibrationRun::WriteChannelPoints(int32_t Slot) {
  TOneCalibartionData d;
  manager_.GetChannelData(Slot, d);
  // An unused slot has nothing to write and counts as success, so the caller does not list it as
  // failed.
  if (d.SlotIndex < 0 || d.Kind == skNone) return true;
  int32_t count = 0;
  for (const TOneCalPoint& p : d.Points) {
    // Points without a column are neither sent nor counted: with columns 1, 0 and 3 the third
    // point is sent as number 2. The count starts at 0, so the module's channel must be empty
    // beforehand.
    if (p.Column <= 0) continue;
    ++count;
    if (WritePoint(Slot, p, count)) continue;
    win::Sleep(kRetryDelayMs);
    if (WritePoint(Slot, p, count)) continue;
    manager_.SetChannelState(Slot, 2);
    link_.Status("", "Cannot set point " + std::to_string(count) + " for channel " + d.Name + ".",
                 6);
    return false;
  }
  return true;
}

bool TCalibrationRun::ReadChannelPoints(int32_t Slot) {
  TOneCalibartionData d;
  manager_.GetChannelData(Slot, d);
  if (d.SlotIndex < 0) return false;
  uint8_t rtd = 0;
  int32_t count = GetChannelPointCount(Slot, &rtd);
  if (count < 0) {
    win::Sleep(kCountRetryDelayMs);
    count = GetChannelPointCount(Slot, &rtd);
  }
  if (count < 0) return false;
  const int32_t selected = d.Kind == skRTD ? link_.SelectedRtdType(Slot) : -1;
  // The high half of the byte holds the type plus one: 0x10 gives 0 (Pt100), 0x20 gives 1
  // (Pt1000).
  const int32_t stored = (rtd >> 4) - 1;
  // An empty channel or an unchecked type (-1) skips the comparison.
  if (count > 0 && selected >= 0 && stored != selected) {
    auto typeName = [](int32_t t) { return std::string(t == 1 ? "Pt1000" : "Pt100"); };
    const std::string first = "Calibration of RTD" + std::to_string(Slot - 86) +
                              " channel is for " + typeName(stored) + ", ";
    const std::string second = "not for current " + typeName(selected) + " type.";
    link_.Status("Load Calibration", first, 4);
    link_.Status("Load Calibration", second, 4);
    rtdMessage_ += first + second + "\r\n";
    // A type mismatch is not a read failure: it returns true and reaches the user through
    // rtdMessage_ instead of the list of failed channels.
    return true;  // the points are not read
  }
  for (int32_t n = 1; n <= count; ++n) {
    TCalFrame reply{};
    const TCalFrame request{kInquirePoint, node_, static_cast<uint8_t>(d.ModuleChannel),
                            static_cast<uint8_t>(n)};
    if (!link_.Command(request, kShortTimeoutMs, reply) || reply[0] != kInquirePoint ||
        reply[1] != 0)
      continue;
    manager_.StoreDevicePoint(Slot, n, reply[2], reply[3], reply[4], reply[5], reply[6], reply[7]);
  }
  return true;
}

std::string TCalibrationRun::IncompleteChannelNames() {
  std::string names;
  for (int32_t slot = 0; slot < manager_.GetChannelCount(); ++slot) {
    TOneCalibartionData d;
    manager_.GetChannelData(slot, d);
    if (d.Kind == skNone || !link_.ChannelExists(slot) || manager_.GetValidPointCount(slot) != 1)
      continue;
    names += (names.empty() ? " '" : ", '") + d.Name + "'";
  }
  return names;
}

bool TCalibrationRun::WriteTable(bool Closing) {
  // Reset first, so that a refusal in an earlier call is not taken for one in this call.
  Declined = false;
  const std::string incomplete = IncompleteChannelNames();
  if (!Closing && !incomplete.empty() &&
      !link_.AskYesNo("The calibration of channels " + incomplete + " are not completed.\r\n" +
                      "Do you want continue?")) {
    Declined = true;
    return false;
  }
  TCalFrame reply{};
  // WritePoint compares the module's count with a count from 1 upwards, so old points must go
  // first. With two left over, the first new point would not be confirmed. Channels that report no
  // points are not sent the delete command.
  for (uint8_t channel = 0; channel < kModuleChannels; ++channel) {
    if (!link_.ChannelExists(channel)) continue;
    const TCalFrame ask{kCalCommand, kGetPoints, node_, channel};
    if (link_.Command(ask, kShortTimeoutMs, reply) && reply[0] == kCalCommand && reply[1] == 0 &&
        reply[3] != 0)
      link_.Command({kCalCommand, 3, node_, channel}, kShortTimeoutMs, reply);
  }
  std::vector<int32_t> failed;
  for (int32_t slot = 0; slot < manager_.GetChannelCount(); ++slot) {
    TOneCalibartionData d;
    manager_.GetChannelData(slot, d);
    if (d.Kind == skNone || !link_.ChannelExists(slot)) continue;
    // Set before writing, so that a failed point can still replace state 4 with 2.
    if (manager_.GetValidPointCount(slot) == 1 && d.State != 2) manager_.SetChannelState(slot, 4);
    if (!WriteChannelPoints(slot)) failed.push_back(slot);
  }
  const bool flashed = link_.Command({kCalCommand, 2, node_}, kFlashTimeoutMs, reply) &&
                       reply[0] == kCalCommand && reply[1] == 0;
  if (!failed.empty()) {
    // Show what the module really holds; a channel whose point failed stays out of tolerance.
    manager_.ResetData(true, -1, false);
    if (link_.Command({kCalCommand, 1, node_}, kStartTimeoutMs, reply) && reply[1] == 0)
      ReadTable();
    // ReadTable clears the slot states, so the failed mark has to be set again after it.
    for (int32_t slot : failed) manager_.SetChannelState(slot, 2);
  }
  if (!flashed) link_.Status("", "Calibration table was not written to flash.", 6);
  if (!flashed || !failed.empty()) return false;
  link_.Status("", "Calibration table was saved.", 5);
  return true;
}

void TCalibrationRun::ReadTable() {
  manager_.ClearChannelStates();
  rtdMessage_.clear();
  mismatch_.clear();
  // Points whose nominal is not listed go to the mismatch list while the table is read.
  TUnknownPointEvent kept = std::move(manager_.OnUnknownPoint);
  // The handler is replaced only for the loop below and put back right after it, so unknown points
  // found at other times still reach the owner's handler.
  manager_.OnUnknownPoint = [this](int32_t Slot, int32_t Point, double Value) {
    NominalNotFound(Slot, Point, Value);
  };
  std::string failures;
  for (int32_t slot = 0; slot < manager_.GetChannelCount(); ++slot) {
    TOneCalibartionData d;
    manager_.GetChannelData(slot, d);
    if (d.Kind == skNone || !link_.ChannelExists(slot)) continue;
    if (!ReadChannelPoints(slot)) failures += ", '" + d.Name + "'";
  }
  manager_.OnUnknownPoint = std::move(kept);
  if (!rtdMessage_.empty())
    link_.ShowWarning(rtdMessage_ + "These calibration data will not be loaded.");
  // One outcome is reported: mismatches come before failed channels, and those before success. Off
  // the calibration page a mismatch is passed over and the other two cases decide.
  if (!mismatch_.empty() && link_.CalibrationPageActive()) {
    // Kept as the system spells it.
    link_.Status("Load Calibration", "Calibration points and nominals mishmash.", 4);
    SaveMismatchList();
  } else if (!failures.empty()) {
    link_.Status("Load Calibration", "The calibration points of channels: ", 4);
    // Each name was added with a leading comma and space; substr(2) drops the first pair.
    link_.Status("Load Calibration", failures.substr(2) + " not corectly loaded.", 4);
  } else {
    link_.Status("Load Calibration", "Calibration table was loaded.", 5);
  }
}

void TCalibrationRun::NominalNotFound(int32_t Slot, int32_t Point, double Value) {
  TOneCalibartionData d;
  manager_.GetChannelData(Slot, d);
  // The first unknown point of a read writes the header and fixes the time, which later also names
  // the file.
  if (mismatch_.empty()) {
    mismatchTime_ = vcl::Now();
    mismatch_.push_back("\t\t\tCalibration points and nominals mishmash");
    mismatch_.push_back("");
    mismatch_.push_back("Date / Time : " + vcl::FormatDateTime("dd-mm-yyyy", mismatchTime_) +
                        " / " + vcl::FormatDateTime("hh:nn:ss", mismatchTime_));
    mismatch_.push_back("S.N.        : 0x" + SerialText);
    mismatch_.push_back("");
    mismatch_.push_back("");
  }
  char value[40];
  // Up to 15 significant digits without trailing zeros: 2500 prints as "2500" and 0.1 as "0.1".
  std::snprintf(value, sizeof value, "%.15g", Value);
  mismatch_.push_back(std::string("Value (") + value + " " + manager_.GetUnitsText(Slot, false) +
                      ") for channel " + d.Name + " calibration point " + std::to_string(Point) +
                      " not found in Nominal Value list.");
}

void TCalibrationRun::SaveMismatchList() {
  vcl::ForceDirectories(LogFolder);
  MismatchFile =
      LogFolder + "NotFoundCalPoints_" + vcl::FormatDateTime("dd-mm-yy", mismatchTime_) + ".txt";
  // The name holds only the date, so a later list of the same day replaces the earlier one. Binary
  // mode keeps the CR LF ends as written.
  std::ofstream out(MismatchFile, std::ios::binary | std::ios::trunc);
  for (const std::string& l : mismatch_) out << l << "\r\n";
  // Closing flushes the buffer, so the test below also catches late write errors and the file is
  // opened only when it was written completely.
  out.close();
  if (out)
    win::ShellExecute(nullptr, "open", MismatchFile.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
}
