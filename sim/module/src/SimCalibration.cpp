// The simulated module's calibration mode: commands 240/241, point data and sample frames.
#include "sim/SimCalibration.h"

#include <algorithm>
#include <cmath>

#include "CalibrationCodes.h"

namespace sim {
namespace {

// Command 240 carries its subfunction in byte 1 and the node ID in byte 2; command 241 carries the
// node ID in byte 1, the channel in byte 2 and the point number in byte 3.
constexpr uint8_t kCalCommand = 240;
constexpr uint8_t kPointInquiry = 241;
constexpr uint8_t kCalErrMode = 2;  // the module is not in the configuration state
// Raw samples are offset binary, so their spread is the noise whatever the input's sign.
constexpr uint32_t kRawOffset = 0x800000;

// Bytes not given stay 0, and bytes beyond the seven that fit after the command are dropped.
CalFrame CalReply(uint8_t c, std::initializer_list<uint8_t> bytes) {
  CalFrame f{};
  f[0] = c;
  size_t i = 1;
  for (uint8_t b : bytes) {
    if (i == 8) break;
    f[i++] = b;
  }
  return f;
}

CalFrame CalError(uint8_t c, uint8_t code) { return CalReply(c, {255, code}); }

}  // namespace

// The lock belongs to the owner and is held by reference, so it must outlive this object.
// SimModule calls in here with the lock already taken, so it has to be re-entrant.
SimCalibration::SimCalibration(win::CRITICAL_SECTION& lock, int hwMajor, int hwMinor)
    : lock_(lock), resolution_(calcode::VoltageResolution(hwMajor, hwMinor)) {
  SetChannels({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
}

// The three channel ranges map onto one unbroken run of IDs: 0-15 give 992-1007, 40-63 give
// 1008-1031 and 86-89 give 1032-1035. The result 0 marks a channel that cannot be sampled;
// SetChannels filters on it.
uint32_t SimCalibration::SampleId(int channel) {
  if (channel >= 0 && channel <= 15) return 992 + channel;
  if (channel >= 40 && channel <= 63) return 968 + channel;
  if (channel >= 86 && channel <= 89) return 946 + channel;
  return 0;
}

// MakeSample encodes kind 0 as a voltage and the other kinds as temperatures; kind 2 also reports
// its RTD type in subfunction 6.
int SimCalibration::ChannelKind(int channel) {
  if (channel >= 0 && channel <= 7) return 0;
  if ((channel >= 8 && channel <= 15) || (channel >= 40 && channel <= 63)) return 1;
  if (channel >= 86 && channel <= 89) return 2;
  return 4;
}

void SimCalibration::SetChannels(std::vector<int> channels) {
  win::CriticalSectionLock l(lock_);
  order_.clear();
  for (int c : channels)
    if (SampleId(c) != 0) order_.push_back(c);
  // Exists searches this list by bisection, so it must stay sorted; a duplicate would send the
  // channel's sample twice per period.
  std::sort(order_.begin(), order_.end());
  order_.erase(std::unique(order_.begin(), order_.end()), order_.end());
  // Indexing creates a missing entry and leaves an existing one, with its points and settings, as
  // it was.
  for (int c : order_) channels_[c];
}

void SimCalibration::SetInput(int channel, double value) {
  win::CriticalSectionLock l(lock_);
  channels_[channel].input = value;
}

void SimCalibration::SetNoise(int channel, int32_t counts) {
  win::CriticalSectionLock l(lock_);
  // MakeSample takes a remainder by 2 * noise + 1, so a negative count must not get through.
  channels_[channel].noise = std::max<int32_t>(counts, 0);
}

void SimCalibration::SetSamplePeriodUs(int64_t periodUs) {
  win::CriticalSectionLock l(lock_);
  // Tick adds the period in a loop until it passes the current time; a period of 0 would never end
  // it.
  periodUs_ = std::max<int64_t>(periodUs, 100);
}

void SimCalibration::SetStaleCount(int channel, int atMost) {
  win::CriticalSectionLock l(lock_);
  // A negative value lifts the cap. The cap lowers the count that subfunction 6 reports, while
  // command 241 still reads the points really held.
  channels_[channel].staleAtMost = atMost;
}

void SimCalibration::SetSilentChannel(int channel, bool silent) {
  win::CriticalSectionLock l(lock_);
  // Silences the answers to subfunctions 3 and 6 and to command 241 for this channel; its samples
  // still go out and its point data is still taken.
  channels_[channel].silent = silent;
}

void SimCalibration::SetRtdType(int channel, uint8_t type) {
  win::CriticalSectionLock l(lock_);
  channels_[channel].rtdType = type;
}

void SimCalibration::LoadPoints(int channel, std::vector<SimCalPoint> points) {
  win::CriticalSectionLock l(lock_);
  if (points.size() > kMaxPoints) points.resize(kMaxPoints);
  Channel& ch = channels_[channel];
  ch.points = ch.flash = std::move(points);
}

bool SimCalibration::Active() const {
  win::CriticalSectionLock l(lock_);
  return active_;
}

std::vector<SimCalPoint> SimCalibration::Points(int channel) const {
  win::CriticalSectionLock l(lock_);
  auto it = channels_.find(channel);
  return it == channels_.end() ? std::vector<SimCalPoint>{} : it->second.points;
}

std::vector<SimCalPoint> SimCalibration::FlashPoints(int channel) const {
  win::CriticalSectionLock l(lock_);
  auto it = channels_.find(channel);
  return it == channels_.end() ? std::vector<SimCalPoint>{} : it->second.flash;
}

int SimCalibration::FlashWrites() const {
  win::CriticalSectionLock l(lock_);
  return flashWrites_;
}

// Takes no lock itself: callers hold it.
bool SimCalibration::Exists(int channel) const {
  return std::binary_search(order_.begin(), order_.end(), channel);
}

std::vector<CalFrame> SimCalibration::HandleCommand(const CalFrame& r, uint8_t node,
                                                    bool configuring, int64_t nowUs,
                                                    bool& reschedule) {
  win::CriticalSectionLock l(lock_);
  const uint8_t c = r[0];
  if (c == kCalCommand) {
    const uint8_t sub = r[1];
    if (r[2] != node) return {};
    switch (sub) {
      case 0:
        // Leaving takes no reply, and the bus needs a new due time only when samples were running.
        // Points not yet written to flash stay in the working set until a power cycle.
        reschedule = active_;
        active_ = false;
        return {};
      case 1:
        if (!configuring) return {CalError(c, kCalErrMode)};
        // Entering again is acknowledged but does not shift the running sample schedule.
        if (!active_) {
          active_ = true;
          nextUs_ = nowUs + periodUs_;
          reschedule = true;
        }
        return {CalReply(c, {0, 1})};
      case 2:
        if (!active_) return {CalError(c, kErrCommand)};
        // One command commits the points of all channels and counts as a single flash write.
        for (auto& [n, ch] : channels_) ch.flash = ch.points;
        ++flashWrites_;
        return {CalReply(c, {0, 2})};
      case 3:
      case 6: {
        if (!active_) return {CalError(c, kErrCommand)};
        const int channel = r[3];
        if (!Exists(channel)) return {CalError(c, kErrChannel)};
        Channel& ch = channels_[channel];
        if (ch.silent) return {};
        if (sub == 3) {
          // Clears the working points only; the flash copy stays until subfunction 2, so a power
          // cycle before that brings the old points back.
          ch.points.clear();
          return {CalReply(c, {0, 3, 0})};
        }
        int count = static_cast<int>(ch.points.size());
        // With a cap of 3, five points are reported as 3 and two points as 2.
        if (ch.staleAtMost >= 0) count = std::min(count, ch.staleAtMost);
        // The type sits in the high nibble, raised by one: type 0 gives 0x10, type 2 gives 0x30,
        // and 0 means the channel has none.
        const uint8_t rtd =
            ChannelKind(channel) == 2 ? static_cast<uint8_t>((ch.rtdType + 1) << 4) : 0;
        return {CalReply(c, {0, 6, static_cast<uint8_t>(count), rtd})};
      }
      default:
        return {CalError(c, kErrCommand)};
    }
  }
  if (c == kPointInquiry) {
    if (r[1] != node) return {};
    if (!active_) return {CalError(c, kErrCommand)};
    const int channel = r[2];
    if (!Exists(channel)) return {CalError(c, kErrChannel)};
    const Channel& ch = channels_[channel];
    if (ch.silent) return {};
    // Point numbers start at 1, so 1 reads the first entry, and 0 is refused like a number past
    // the end.
    const int n = r[3];
    if (n < 1 || n > static_cast<int>(ch.points.size())) return {CalError(c, kErrPoint)};
    const SimCalPoint& p = ch.points[n - 1];
    return {CalReply(c, {0, p.measured[0], p.measured[1], p.measured[2], p.nominal[0], p.nominal[1],
                         p.nominal[2]})};
  }
  return {};
}

void SimCalibration::OnPointData(const vbus::Frame& f) {
  win::CriticalSectionLock l(lock_);
  // Byte 0 is the channel, bytes 1 to 3 the measured value and bytes 4 to 6 the nominal one, hence
  // at least seven bytes. Nothing here is answered, so a rejected frame leaves no trace on the
  // bus.
  if (!active_ || f.dlc < 7 || (f.flags & (vbus::kExtended | vbus::kErrorFrame | vbus::kRemote)))
    return;
  const int channel = f.data[0];
  if (!Exists(channel)) return;
  SimCalPoint p;
  std::copy(f.data + 1, f.data + 4, p.measured.begin());
  std::copy(f.data + 4, f.data + 7, p.nominal.begin());
  // A point at a nominal the channel already holds replaces it (a repeated write adds nothing).
  Channel& ch = channels_[channel];
  auto same = std::find_if(ch.points.begin(), ch.points.end(),
                           [&](const SimCalPoint& q) { return q.nominal == p.nominal; });
  // When the list is full a new nominal is dropped, but an existing one can still be replaced.
  if (same != ch.points.end())
    *same = p;
  else if (ch.points.size() < kMaxPoints)
    ch.points.push_back(p);
}

uint32_t SimCalibration::NextRandom() {
  // Xorshift generator: the sequence repeats from the same start value, and a state of 0 would
  // stay 0 for good.
  random_ ^= random_ << 13;
  random_ ^= random_ >> 17;
  random_ ^= random_ << 5;
  return random_;
}

vbus::Frame SimCalibration::MakeSample(int channel, Channel& ch, int64_t atUs) {
  const bool voltage = ChannelKind(channel) == 0;
  const double perCount = voltage ? resolution_ : 1.0 / 64;
  int64_t count = std::llround(ch.input / perCount);
  // A noise of 2 takes the remainder by 5, 0 to 4, and shifts it to -2 to 2.
  if (ch.noise > 0)
    count +=
        static_cast<int64_t>(NextRandom() % (2 * static_cast<uint32_t>(ch.noise) + 1)) - ch.noise;
  const uint32_t code =
      voltage ? calcode::EncodeVoltageCode(count) : calcode::EncodeTemperatureCode(count);
  // Raw and encoded value come from the same noisy count. A temperature input of 25.0 is 1600
  // counts of 1/64, so raw is 0x800640 and goes out as 40 06 80.
  const uint32_t raw = static_cast<uint32_t>(kRawOffset + count) & 0xFFFFFF;
  vbus::Frame f;
  f.id = SampleId(channel);
  f.dlc = 8;
  f.timeUs = atUs;
  f.data[0] = static_cast<uint8_t>(channel);
  for (int i = 0; i < 3; ++i) {
    f.data[1 + i] = static_cast<uint8_t>(raw >> (8 * i));
    f.data[4 + i] = static_cast<uint8_t>(code >> (8 * i));
  }
  return f;
}

void SimCalibration::Tick(int64_t nowUs, std::vector<vbus::Frame>& out, int64_t& next) {
  win::CriticalSectionLock l(lock_);
  if (!active_ || order_.empty()) return;
  // A late call makes up each missed period, and every sample carries the time it was due rather
  // than the current time.
  while (nextUs_ <= nowUs) {
    for (int c : order_) out.push_back(MakeSample(c, channels_[c], nextUs_));
    nextUs_ += periodUs_;
  }
  // A negative next means nothing is due yet; otherwise the earlier of the two times wins. The
  // list may already hold measurement frames, so it is sorted again as a whole.
  if (next < 0 || nextUs_ < next) next = nextUs_;
  std::stable_sort(out.begin(), out.end(),
                   [](const vbus::Frame& a, const vbus::Frame& b) { return a.timeUs < b.timeUs; });
}

void SimCalibration::PowerCycle() {
  win::CriticalSectionLock l(lock_);
  active_ = false;
  for (auto& [n, ch] : channels_) ch.points = ch.flash;
}

}  // namespace sim
