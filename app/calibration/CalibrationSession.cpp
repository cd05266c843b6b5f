/*
 * Runs the calibration page: it keeps the selected slot and column, collects samples, measures
 * points and shows them in the grid. TakeFrame passes CAN data to the manager while calibration
 * mode is on. ShowCalibrationSample, called repeatedly, shows the latest window and calls
 * StartStop when a run is due to begin or end. Ending a run stores the point, refreshes the grid
 * and may move on to the next channel, which then starts by itself once its value is near the
 * nominal. Table transfers go through run_, and TableChanged remembers whether there are points to
 * offer for saving on leaving.
 */
#include "calibration/CalibrationSession.h"

#include <cstdio>

#include "module/RateCodes.h"
#include "win/clock.h"

namespace session {
constexpr uint8_t kCalCommand = TCalibrationRun::kCalCommand;
constexpr uint8_t kModuleChannels = TCalibrationRun::kModuleChannels;
constexpr int32_t kStartTimeoutMs = TCalibrationRun::kStartTimeoutMs;
constexpr int32_t kShortTimeoutMs = TCalibrationRun::kShortTimeoutMs;
constexpr int32_t kLeaveWaitMs = 100;
constexpr int32_t kDeferredMs = 1000;
}  // namespace session
using namespace session;

namespace {
// Raises a flag for the life of a scope and then restores its former value instead of clearing it.
// An exchange nested in another therefore does not end the outer mark, and early returns are
// covered too.
struct TExchangeMark {
  bool& flag;
  bool was;
  explicit TExchangeMark(bool& f) : flag(f), was(f) { flag = true; }
  ~TExchangeMark() { flag = was; }
};
}  // namespace

TCalibrationSession::TCalibrationSession(TCalibrationManager& Manager, TCalRunLink& Link,
                                         uint8_t Node)
    : manager_(Manager), link_(Link), node_(Node), run_(Manager, Link, Node) {}

bool TCalibrationSession::Exists(int32_t Slot) const {
  TOneCalibartionData d;
  manager_.GetChannelData(Slot, d);
  if (d.SlotIndex < 0 || d.Kind == skNone) return false;
  // The SlotExists callback, when set, decides in place of the link.
  return SlotExists ? SlotExists(Slot) : link_.ChannelExists(Slot);
}

void TCalibrationSession::InitCalibrationTable(vcl::TStringGrid* Grid) {
  grid_ = Grid;
  if (!grid_) return;
  grid_->SetColCount(5);
  grid_->SetRowCount(kCalChannelSlots + 1);
  grid_->SetCells(0, 0, " Channel");
  for (int c = 1; c <= 4; ++c) grid_->SetCells(c, 0, " Nominal " + std::to_string(c));
  for (int32_t slot = 0; slot < kCalChannelSlots; ++slot) {
    TOneCalibartionData d;
    manager_.GetChannelData(slot, d);
    grid_->SetCells(0, slot + 1, d.Kind == skNone ? "" : d.Name);
    // Unused slots keep a row of height 0, so that row = slot + 1 holds throughout the grid.
    if (d.Kind == skNone) grid_->SetRowHeights(slot + 1, 0);
  }
  grid_->SetColWidths(3, grid_->ColWidths(1));
  grid_->SetColWidths(4, grid_->ColWidths(1));
}

void TCalibrationSession::FillCalibrationGrid() {
  if (!grid_) return;
  // A single space marks a cell as still empty; the second pass below relies on it.
  for (int r = 1; r < grid_->RowCount(); ++r)
    for (int c = 1; c <= 4; ++c) grid_->SetCells(c, r, " ");
  for (int32_t slot = 0; slot < kCalChannelSlots; ++slot) {
    TOneCalibartionData d;
    manager_.GetChannelData(slot, d);
    if (d.Kind == skNone) continue;
    const int row = slot + 1;
    for (int i = 0; i < kCalPointsPerChannel; ++i) {
      const int c = d.Points[i].Column;
      if (c >= 1 && c <= 4)
        grid_->SetCells(c, row, PadNominalText(manager_.GetNominalText(slot, i, false)));
    }
    // Columns without a stored point show the nominal looked up by column. With one point stored
    // in column 3, columns 1, 2 and 4 are filled here.
    for (int c = 1; c <= 4; ++c)
      if (grid_->Cells(c, row) == " ")
        grid_->SetCells(c, row, PadNominalText(manager_.GetNominalText(slot, c - 1, true)));
  }
}

int32_t TCalibrationSession::NominalIndexOfColumn(int32_t Slot, int32_t Column) const {
  return manager_.FindNominalIndex(Slot, manager_.GetColumnNominal(Slot, Column - 1));
}

void TCalibrationSession::SelectChannel(int32_t Slot) {
  slot_ = Slot;
  // slot_ must be set before SelectColumn, which looks up the nominal for it.
  manager_.SetWatchedSlot(Slot);
  SelectColumn(column_);
}

void TCalibrationSession::SelectColumn(int32_t Column) {
  // Columns run from 1 to 4 and anything else selects 1; the manager counts them from 0.
  column_ = Column < 1 || Column > 4 ? 1 : Column;
  manager_.SetSelectedColumn(column_ - 1);
  manager_.SetNominalIndex(slot_, NominalIndexOfColumn(slot_, column_));
  manager_.ResetData(false, -1, false);
}

void TCalibrationSession::SetCalPointState(bool Near) {
  // Resets only on the change from far to near, so that further near windows do not reset again.
  if (Near && !NearNominal) manager_.ResetData(false, -1, false);
  NearNominal = Near;
}

void TCalibrationSession::BeginRun(bool Forced) {
  manager_.BeginPointCalibration(slot_, column_);
  manager_.ResetData(false, -1, false);
  if (Forced) manager_.SetChannelState(slot_, 2);
  SampleWindowCount = 0;
  DebugInfo.clear();
  link_.SetCommitEnabled(false);
}

// Toggles the run, except that a running point marked RepeatPoint is restarted without being
// stored. AutoStartStop is a one-time pass that skips the question and is false again on return.
// The result is false only when the user refuses to start.
bool TCalibrationSession::StartStop() {
  // Cleared before anything else, because storing a point may set it again through
  // GoToNextChannel.
  NextChannelRequest = false;
  bool forced = false;
  if (CalibrationRunning) {
    if (RepeatPoint) {
      // A noisy run: the same point is measured again, without asking.
      RepeatPoint = false;
      AutoStartStop = false;
      BeginRun(false);
      if (OnRunChanged) OnRunChanged();
      return true;
    }
    // Stopping a run asks nothing; the question below is only for a manual start far from the
    // nominal, and a Yes marks the slot with state 2.
    AutoStartStop = false;
  } else if (!NearNominal && !AutoStartStop) {
    if (!link_.AskYesNo("The calibration Nominal value and " + manager_.GetRawCaption(slot_) +
                        " are too different. \r\nDo you want to start calibration for this point?"))
      return false;
    forced = true;
  }
  CalibrationRunning = !CalibrationRunning;
  if (!CalibrationRunning) {
    link_.SetCommitEnabled(true);
    StoreCalibrationPoint();
  } else {
    AutoStartStop = false;
    BeginRun(forced);
  }
  if (OnRunChanged) OnRunChanged();
  return true;
}

void TCalibrationSession::StoreCalibrationPoint() {
  const uint32_t code = static_cast<uint32_t>(manager_.BestAverage());
  // Splits the 24-bit code low byte first: 0x123456 gives b0 = 0x56, b1 = 0x34 and b2 = 0x12, and
  // the text below prints it high byte first again.
  const uint8_t b0 = code & 0xFF, b1 = (code >> 8) & 0xFF, b2 = (code >> 16) & 0xFF;
  manager_.SetPointColumn(column_);
  uint8_t n0, n1, n2;
  manager_.SetCalibrationPoint(slot_, b0, b1, b2, n0, n1, n2);
  char text[64];
  // The degree sign is written as its two UTF-8 bytes. The literal is split before "C" because C
  // is a hex digit and would otherwise be read as part of the \xB0 escape.
  std::snprintf(text, sizeof text,
                "%g \xC2\xB0"
                "C   0x%02X%02X%02X %s",
                manager_.LastStoredValue(), b2, b1, b0, manager_.NegativeAverage() ? "*" : "");
  DebugInfo = text;
  TableChanged = true;
  FillCalibrationGrid();
  // Comes last because it can change slot_ and column_, which the steps above still need.
  GoToNextChannel();
}

void TCalibrationSession::GoToNextChannel() {
  if (!GoToNextChannelChecked) return;
  NextChannelRequest = true;
  NearCountdown = kNearWindows;
  TOneCalibartionData d;
  manager_.GetChannelData(slot_, d);
  const uint8_t kind = d.Kind;
  auto kindOf = [this](int32_t s) {
    TOneCalibartionData x;
    manager_.GetChannelData(s, x);
    return x.Kind;
  };
  // Skips unused slots and then tests a single candidate. If that has another kind or does not
  // exist, the search returns to the first existing slot of the same kind; slot 0 is considered
  // there only for skADC.
  int32_t next = slot_ + 1;
  while (next < kCalChannelSlots - 1 && kindOf(next) == skNone) ++next;
  if (!(next < kCalChannelSlots && kindOf(next) == kind && Exists(next))) {
    next = -1;
    for (int32_t s = kind == skADC ? 0 : 1; s < kCalChannelSlots && next < 0; ++s)
      if (kindOf(s) == kind && Exists(s)) next = s;
    if (next < 0) return;
    // Back at the first channel, the next column is due: 1 becomes 2, and 4 becomes 1 again.
    column_ = column_ % 4 + 1;
  }
  SelectChannel(next);
  if (OnChannelMoved) OnChannelMoved(next);
}

void TCalibrationSession::ShowCalibrationSample() {
  // Outside a run the slot's data is reset every kResetTicks calls; during a run the tick count
  // stands still, so samples are not dropped.
  if (!CalibrationRunning && ++ticks_ >= kResetTicks) {
    ticks_ = 0;
    manager_.ResetData(false, slot_, false);
  }
  TOneCalibartionData d;
  manager_.GetChannelData(slot_, d);
  if (!d.SampleReady) return;
  // Filled before StartStop can move slot_, so OnDisplay receives the values of the slot that was
  // measured.
  Display = {};
  Display.Slot = slot_;
  Display.Ready = true;
  Display.Sample = d.LastRawSample;
  Display.Average = d.AverageCode;
  Display.Noise = d.RawSpread;
  Display.Grade = manager_.GetNoiseGrade(slot_);
  char measured[32];
  // For 12.346 this shows "12.3" on an skADC slot and "12.35" on other kinds.
  std::snprintf(measured, sizeof measured, d.Kind == skADC ? "%.1f" : "%.2f", d.MeasuredValue);
  Display.Measured = measured;
  Display.Near = manager_.IsMeasuredNearNominal(slot_, d.ChosenNominal);
  SetCalPointState(Display.Near);
  if (!CalibrationRunning) {
    if (Display.Near || !StartStopEnabled) {
      // After a move to the next channel the run starts by itself when the countdown ends: from 3,
      // on the third such window. A far window with StartStopEnabled set restarts the countdown.
      if (NextChannelRequest && --NearCountdown <= 0) {
        // Needed because this branch is also reached with a far value when StartStopEnabled is
        // off; without it StartStop would ask the user.
        AutoStartStop = true;
        StartStop();
      }
    } else {
      Display.StartRed = true;
      NearCountdown = kNearWindows;
    }
  } else {
    ++SampleWindowCount;
    if (SampleWindowCount >= kPointWindows) {
      // Noise grade 3 makes StartStop measure the same point again instead of storing it.
      if (manager_.GetNoiseGrade(slot_) == 3) RepeatPoint = true;
      AutoStartStop = true;
      StartStop();
    }
  }
  manager_.ClearSampleReady(slot_);
  if (OnDisplay) OnDisplay(Display);
}

void TCalibrationSession::TakeFrame(uint32_t Id, const uint8_t Data[8]) {
  // Larger ids are dropped before the cast to 16 bits, which would turn 0x10123 into 0x0123 and
  // could match a wrong slot.
  if (!CalibrationMode || Id > 0xFFFF) return;
  const int32_t slot = manager_.FindSlotByCANID(static_cast<uint16_t>(Id));
  if (slot >= 0) manager_.AddSample(slot, Data[1], Data[2], Data[3], Data[4], Data[5], Data[6]);
}

bool TCalibrationSession::EnterCalibrationPage() {
  if (grid_) {
    grid_->SetColWidths(3, grid_->ColWidths(1));
    grid_->SetColWidths(4, grid_->ColWidths(1));
  }
  if (link_.MultiNode()) link_.CommandNoReply({4, 92});
  link_.RefreshIdentity();
  link_.InquireCalibrationSettings();
  link_.SwitchToConfigMode();
  TCalFrame reply{};
  // The mode is switched on only after the module has accepted the start command; until then
  // TakeFrame ignores frames. Unlike SetCalibrationMode, this entry does not read the table.
  if (!link_.Command({kCalCommand, 1, node_}, kStartTimeoutMs, reply) || reply[1] != 0)
    return false;
  link_.SetDeferredTimer(kDeferredMs);
  CalibrationMode = true;
  link_.SetTraceRunning(true);
  return true;
}

bool TCalibrationSession::SetCalibrationMode(bool On) {
  TCalFrame reply{};
  if (On) {
    manager_.ResetData(true, -1, false);
    link_.SwitchAllToOperation();
    link_.RefreshIdentity();
    if (link_.MultiNode()) link_.CommandNoReply({4, 92});
    link_.SwitchToConfigMode();
    if (!link_.Command({kCalCommand, 1, node_}, kStartTimeoutMs, reply) || reply[1] != 0)
      return false;
    CalibrationMode = true;
    link_.SetTraceRunning(true);
    TableChanged = false;
    ReadCalibrationTable();
    link_.SetDeferredTimer(kDeferredMs);
    link_.SetCommitEnabled(true);
    return true;
  }
  // Saving has to come before the leave command below. Whatever the answer, the change mark is
  // then dropped, so the question is not repeated.
  if (TableChanged && link_.AskYesNo("Do you want to save calibration points to " +
                                     link_.DeviceName() + " device?"))
    WriteCalibrationTable(false);
  TableChanged = false;
  link_.CommandNoReply({kCalCommand, 0, node_});
  link_.SwitchAllToOperation();
  if (link_.CalibrationPageActive()) link_.SetCommitEnabled(false);
  win::Sleep(kLeaveWaitMs);
  CalibrationMode = false;
  link_.SetTraceRunning(false);
  return true;
}

bool TCalibrationSession::WriteCalibrationTable(bool Closing) {
  const TExchangeMark mark(Exchanging);
  const bool saved = run_.WriteTable(Closing);
  // A declined write sent nothing, so TableChanged stays set and the points can still be saved
  // later.
  if (run_.Declined) return false;
  TableChanged = false;
  FillCalibrationGrid();
  if (saved && !Closing) link_.WriteReport();
  return saved;
}

void TCalibrationSession::ReadCalibrationTable() {
  const TExchangeMark mark(Exchanging);
  run_.ReadTable();
  FillCalibrationGrid();
}

// A negative Channel stands for all module channels. Returns the names of channels that gave no
// reply to the count or delete command, each list starting with a space, or an empty text.
std::string TCalibrationSession::ClearCalibrationPoints(int32_t Channel) {
  const TExchangeMark mark(Exchanging);
  const int first = Channel < 0 ? 0 : Channel;
  const int last = Channel < 0 ? kModuleChannels - 1 : Channel;
  std::string failed;
  for (int ch = first; ch <= last && ch < kModuleChannels; ++ch) {
    if (!link_.ChannelExists(ch)) continue;
    TCalFrame reply{};
    const uint8_t c = static_cast<uint8_t>(ch);
    // A channel the module refuses (an error reply) holds no points to delete.
    bool answered = link_.Command({kCalCommand, 6, node_, c}, kShortTimeoutMs, reply);
    if (answered && reply[0] == kCalCommand && reply[1] == 0 && reply[3] != 0) {
      answered = link_.Command({kCalCommand, 3, node_, c}, kShortTimeoutMs, reply);
      manager_.ResetData(false, ch, false);
      manager_.SetChannelState(ch, 0);
    }
    if (!answered) {
      TOneCalibartionData d;
      manager_.GetChannelData(ch, d);
      failed += (failed.empty() ? " '" : ", '") + d.Name + "'";
    }
  }
  FillCalibrationGrid();
  TableChanged = false;
  return failed;
}

bool TCalibrationSession::ClearCalibration() {
  if (!link_.AskYesNo("Do you want to clear all calibration points from " + link_.DeviceName() +
                      " device?"))
    return false;
  manager_.ResetData(true, -1, true);
  const std::string failed = ClearCalibrationPoints(-1);
  TCalFrame reply{};
  // Requested even when some channels failed, so the deletions that succeeded are also put to
  // flash. Success is reported only if both parts worked.
  const bool flashed =
      link_.Command({kCalCommand, 2, node_}, TCalibrationRun::kFlashTimeoutMs, reply) &&
      reply[0] == kCalCommand && reply[1] == 0;
  if (!failed.empty())
    link_.Status("", "The calibration points of channels" + failed + " were not cleared.", 6);
  if (!flashed) link_.Status("", "Calibration table was not written to flash.", 6);
  if (failed.empty() && flashed) link_.Status("", "Calibration table was cleared.", 7);
  StartStopEnabled = false;
  TableCleared = true;
  // True means that the user agreed, not that every channel was cleared; failures appear only in
  // the status lines.
  return true;
}
