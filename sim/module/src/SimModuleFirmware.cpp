// The simulated module's firmware side: the programming commands 130 to 136, the boot loader
// that a programming run leaves the module in, the restart into a committed image, and the
// bit-rate switch that starts once both its commands came.
#include <algorithm>

#include "PackedRecord.h"
#include "sim/SimModule.h"

namespace sim {
namespace {

// Bytes 2 to 7 stay zero unless the caller fills them. Error 0 means success.
ModuleFrame FirmwareReply(uint8_t code, uint8_t error) {
  ModuleFrame f{};
  f[0] = code;
  f[1] = error;
  return f;
}

// Reads four bytes, so `at` may be 4 at most in an 8-byte frame.
uint32_t Le32(const ModuleFrame& f, size_t at) { return orv::LoadLE<uint32_t>(&f[at]); }

// Places in an image that name its versions.
constexpr uint32_t kBootBlockAt = 0x1800;
constexpr uint32_t kFlashBlockAt = 0x10400;
constexpr uint32_t kLargestImage = 0x80000;

}  // namespace

std::array<uint8_t, 3> SimModule::BootBlock() const {
  win::CriticalSectionLock l(lock_);
  return bootBlock_;
}

bool SimModule::InBootLoader() const {
  win::CriticalSectionLock l(lock_);
  return bootLoader_;
}

int32_t SimModule::LastSwitchDelayMs() const {
  win::CriticalSectionLock l(lock_);
  return lastSwitchDelayMs_;
}

// A script replaces the one the command had, since all scripts share one map entry per command. A
// zero code or a count of zero or less removes it.
void SimModule::ScriptErrorTimes(uint8_t command, uint8_t code, int times) {
  win::CriticalSectionLock l(lock_);
  if (code == 0 || times <= 0)
    scriptedFaults_.erase(command);
  else
    scriptedFaults_[command] = {code, -1, false, times, true};
}

// The two commands may come in either order: 0xFF and a negative delay mark the one still awaited,
// and a delay of 0 is valid. Takes no lock itself.
void SimModule::StartRateSwitchWhenReady(int64_t nowUs) {
  if (pendingLssIndex_ == 0xFF || pendingDelayMs_ < 0) return;
  // The delay runs from the later of the two commands.
  rateSwitchAtUs_ = nowUs + int64_t{pendingDelayMs_} * 1000;
  lastSwitchDelayMs_ = pendingDelayMs_;
}

void SimModule::RestartIntoImage(int64_t nowUs) {
  programming_ = packageOpen_ = false;
  unlocked_ = seedValid_ = false;
  bootLoader_ = false;
  firmware_ = image_;
  // An image too short to hold a version block leaves the previous version bytes in place. The
  // boot block needs at least 0x1803 bytes.
  if (firmware_.size() >= kBootBlockAt + 3)
    std::copy_n(firmware_.begin() + kBootBlockAt, 3, bootBlock_.begin());
  if (firmware_.size() >= kFlashBlockAt + 3)
    std::copy_n(firmware_.begin() + kFlashBlockAt, 3, flashBlock_.begin());
  firmwareVersion_ = config_.firmwareVersion;
  // Settings changed but not stored are lost, as in a real restart, and a half-prepared rate
  // switch is dropped with them.
  live_ = stored_;
  pendingLssIndex_ = 0xFF;
  pendingDelayMs_ = -1;
  state_ = ModuleState::Operation;
  RebuildSchedules(nowUs);
}

// A run goes 132 (size), 130 (start), then 133, 134 frames and 135 for each package, and finally
// 131 (commit). An empty result means no answer is sent. `reschedule` is only ever set to true
// here, by 130 and 131.
std::vector<ModuleFrame> SimModule::HandleProgramming(const ModuleFrame& r, int64_t nowUs,
                                                      bool& reschedule) {
  const uint8_t c = r[0];
  const uint32_t pkgSize = config_.packageSize;
  switch (c) {
    case 136: {
      ModuleFrame f = FirmwareReply(136, 0);
      orv::StoreLE<uint32_t>(&f[2], pkgSize);
      return {f};
    }
    case 132: {
      // Only the module whose seed was answered takes part.
      if (!unlocked_) return {};
      if (state_ != ModuleState::Configuration) return {FirmwareReply(132, 2)};
      // The size is 24 bits, low byte first: 00 00 08 is 0x80000, the largest accepted.
      const uint32_t size = r[1] | r[2] << 8 | uint32_t{r[3]} << 16;
      if (size == 0) return {FirmwareReply(132, 4)};
      if (size > kLargestImage) return {FirmwareReply(132, 5)};
      firmwareSize_ = size;
      return {FirmwareReply(132, 0)};
    }
    case 130:
      // A request for another serial number gets no answer, not an error.
      if (Le32(r, 1) != live_.serial) return {};
      if (!unlocked_ || state_ != ModuleState::Configuration || firmwareSize_ == 0)
        return {FirmwareReply(130, 2)};
      // The running image is left: the boot loader takes the new one.
      programming_ = true;
      bootLoader_ = true;
      reschedule = true;
      // Everything is reset here, so repeating 130 starts the run from the beginning.
      image_.assign(firmwareSize_, 0xFF);
      writeAt_ = 0;
      totalSum_ = 0;
      packageOpen_ = false;
      return {FirmwareReply(130, 0)};
    case 133: {
      if (!programming_) return {};
      const uint32_t size = Le32(r, 1);
      // Only the exact package size is accepted. Opening again discards whatever a previous
      // package had received.
      if (size == 0 || size < pkgSize) return {FirmwareReply(133, 4)};
      if (size > pkgSize) return {FirmwareReply(133, 5)};
      package_.assign(pkgSize, 0xFF);
      packageHave_.assign(pkgSize, false);
      packageOpen_ = true;
      return {FirmwareReply(133, 0)};
    }
    case 134:
      if (!programming_ || !packageOpen_) return {};
      for (uint32_t i = 0; i < 6; ++i) {
        // Byte 1 numbers the frame: frame 3 fills bytes 18 to 23. Frames may come in any order,
        // and a lost one shows up only at 135, since 134 has no reply.
        const uint32_t at = uint32_t{r[1]} * 6 + i;
        if (at >= pkgSize) break;  // the repeated tail of the last frame
        package_[at] = r[2 + i];
        packageHave_[at] = true;
      }
      return {};
    case 135: {
      if (!programming_ || !packageOpen_) return {};
      // Closed before the checks, so after any error the package must be opened with 133 and sent
      // again.
      packageOpen_ = false;
      if (std::find(packageHave_.begin(), packageHave_.end(), false) != packageHave_.end())
        return {FirmwareReply(135, 4)};
      // Packages are written whole. With a size of 1000 and packages of 256, the fourth would end
      // at 1024 and be turned down.
      if (writeAt_ + pkgSize > firmwareSize_) return {FirmwareReply(135, 5)};
      uint16_t sum = 0;
      for (uint8_t b : package_) sum = static_cast<uint16_t>(sum + b);
      if (sum != (r[1] | r[2] << 8)) return {FirmwareReply(135, 8)};
      std::copy(package_.begin(), package_.end(), image_.begin() + writeAt_);
      writeAt_ += pkgSize;
      // Adding the package sums modulo 65536 gives the byte sum of the whole image, which 131
      // compares.
      totalSum_ = static_cast<uint16_t>(totalSum_ + sum);
      return {FirmwareReply(135, 0)};
    }
    case 131:
      if (Le32(r, 1) != live_.serial) return {};
      if (!programming_) return {FirmwareReply(131, 2)};
      if (writeAt_ < firmwareSize_) return {FirmwareReply(131, 4)};
      if (totalSum_ != (r[5] | r[6] << 8)) return {FirmwareReply(131, 8)};
      // This clears programming_, so a repeated 131 is answered with error 2.
      RestartIntoImage(nowUs);
      reschedule = true;
      return {FirmwareReply(131, 0)};
  }
  return {};
}

}  // namespace sim
