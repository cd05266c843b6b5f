/*
 * Plays the logger's firmware: it takes one host frame at a time and answers queries, stores two
 * downloaded memories with their running byte sums, and streams test data. OnFrame is the entry
 * point; it records the frame, prefers a fixed reply set by the test, and otherwise asks Answer,
 * which recognises the frame by length and leading bytes. A sector query switches Answer into a
 * receiving state in which MainBlock takes the following frames as raw data until the expected
 * count reaches zero. The setters shape replies and faults, and they share lock_ with the frame
 * path.
 */
#include "sim/LunvarFirmware.h"

#include <algorithm>

#include "LoggerFrames.h"

namespace sim {

namespace lf = orv::logger;

namespace {

// The size is compared first so that std::equal cannot read past a shorter frame.
bool Is(const std::vector<uint8_t>& f, const lf::Frame4& want) {
  return f.size() == 4 && std::equal(want.begin(), want.end(), f.begin());
}

// The first byte is the reply length and the sum follows big-endian: code 0x88 with sum 0x1234
// gives 06 88 00 00 12 34.
std::vector<uint8_t> ChecksumReply(uint8_t code, uint32_t sum) {
  std::vector<uint8_t> r = {0x06, code, 0, 0, 0, 0};
  lf::PutBE32(r.data() + 2, sum);
  return r;
}

}  // namespace

LunvarFirmware::LunvarFirmware() = default;

void LunvarFirmware::SetHardware(uint8_t code, uint8_t variant, uint8_t pending) {
  std::lock_guard<std::mutex> g(lock_);
  code_ = code;
  variant_ = variant;
  pending_ = pending;
}

void LunvarFirmware::SetCapability(bool mainProcessor) {
  std::lock_guard<std::mutex> g(lock_);
  capability_ = mainProcessor;
}

void LunvarFirmware::SetSerial(std::vector<uint8_t> reply) {
  std::lock_guard<std::mutex> g(lock_);
  serial_ = std::move(reply);
}

void LunvarFirmware::SetCalibrationReply(std::vector<uint8_t> reply) {
  std::lock_guard<std::mutex> g(lock_);
  calibration_ = std::move(reply);
}

void LunvarFirmware::SetSilent(bool silent) {
  std::lock_guard<std::mutex> g(lock_);
  silent_ = silent;
}

// A fixed reply matches the whole frame and bypasses Answer, so such a frame changes no download
// state, even in the middle of a sector.
void LunvarFirmware::SetReply(std::vector<uint8_t> frame, std::vector<uint8_t> reply) {
  std::lock_guard<std::mutex> g(lock_);
  fixed_[std::move(frame)] = std::move(reply);
}

// The callback runs with lock_ held, so it must not call back into this object's locking methods.
void LunvarFirmware::SetAck(std::function<int(AckKind, int)> ack) {
  std::lock_guard<std::mutex> g(lock_);
  ack_ = std::move(ack);
}

void LunvarFirmware::SetSector(uint8_t sector, Sector s) {
  std::lock_guard<std::mutex> g(lock_);
  sectors_[sector] = s;
}

void LunvarFirmware::SetChecksumSkew(uint32_t secondary, uint32_t main) {
  std::lock_guard<std::mutex> g(lock_);
  secondarySkew_ = secondary;
  mainSkew_ = main;
}

void LunvarFirmware::SetLivePackets(std::vector<size_t> sizes) {
  std::lock_guard<std::mutex> g(lock_);
  live_ = std::move(sizes);
}

// The responder holds plain pointers to this object and the logger, so this object must outlive
// its use there. OnFrame sends the replies itself, hence the empty return value.
void LunvarFirmware::AttachTo(WinUsbLogger& logger) {
  WinUsbLogger* device = &logger;
  logger.SetResponder([this, device](const std::vector<uint8_t>& frame) {
    OnFrame(*device, WinUsbLogger::kInPipe, frame);
    return std::vector<uint8_t>{};
  });
}

void LunvarFirmware::SetBlockTransfer(size_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  // At least 1, because the block read loop advances by this amount and would never end with 0.
  blockTransfer_ = std::max<size_t>(bytes, 1);
}

std::vector<std::vector<uint8_t>> LunvarFirmware::Frames() const {
  std::lock_guard<std::mutex> g(lock_);
  return frames_;
}

std::vector<uint8_t> LunvarFirmware::SecondaryMemory() const {
  std::lock_guard<std::mutex> g(lock_);
  return secondary_;
}

std::vector<std::pair<uint16_t, uint8_t>> LunvarFirmware::SecondaryBlocks() const {
  std::lock_guard<std::mutex> g(lock_);
  return secondaryBlocks_;
}

bool LunvarFirmware::SecondaryComplete() const {
  std::lock_guard<std::mutex> g(lock_);
  return secondaryComplete_;
}

std::vector<uint8_t> LunvarFirmware::MainMemory() const {
  std::lock_guard<std::mutex> g(lock_);
  return main_;
}

int LunvarFirmware::MainBlocksStored() const {
  std::lock_guard<std::mutex> g(lock_);
  return mainStored_;
}

bool LunvarFirmware::MainFinished() const {
  std::lock_guard<std::mutex> g(lock_);
  return finished_;
}

bool LunvarFirmware::Restarted() const {
  std::lock_guard<std::mutex> g(lock_);
  return restarted_;
}

// Each kind has its own index from 0, which advances even when no acknowledgement is sent, so a
// test can refuse the third block and accept its repeat. Without a callback the status is 0.
std::vector<uint8_t> LunvarFirmware::AckReply(AckKind kind) {
  const int index = ackCount_[kind]++;
  const int status = ack_ ? ack_(kind, index) : 0;
  if (status == kNoAck) return {};
  return lf::Ack(static_cast<uint8_t>(status));
}

// A block of the sector being received: stored at its place unless refused.
std::vector<uint8_t> LunvarFirmware::MainBlock(const std::vector<uint8_t>& frame) {
  auto reply = AckReply(AckKind::Main);
  if (reply.empty()) return reply;  // not taken: the host sends it again
  const uint8_t status = reply[2];
  // Status 1 ends the sector at once, so the next frame is read as a command again. Statuses other
  // than 1 and 0xE0 let the block be stored.
  if (status == 1) {
    expected_ = 0;
    return reply;
  }
  if (status == 0xE0) {
    // The sector is taken again from its first block.
    position_ = sectorStart_;
    mainSum_ = sumAtSectorStart_;
    expected_ = sectorBlocks_;
    return reply;
  }
  // Memory grows with zero fill, so a sector placed beyond the current end leaves zeros in the
  // gap.
  if (main_.size() < position_ + frame.size()) main_.resize(position_ + frame.size(), 0);
  std::copy(frame.begin(), frame.end(), main_.begin() + static_cast<long>(position_));
  for (uint8_t b : frame) mainSum_ += b;
  position_ += frame.size();
  // Counts blocks stored, not distinct ones: a sector taken again after 0xE0 adds to it a second
  // time, while the sum and position were rewound.
  ++mainStored_;
  --expected_;
  return reply;
}

std::vector<uint8_t> LunvarFirmware::Answer(const std::vector<uint8_t>& f, usb::sim::Device& device,
                                            uint8_t inPipe) {
  // Must come before all other matches, since raw sector data may happen to look like a command.
  // Only the abort frame gets through.
  if (expected_ > 0 && !Is(f, lf::kAbort)) return MainBlock(f);
  if (Is(f, lf::kAbort)) {
    expected_ = 0;
    return {};
  }
  if (Is(f, lf::kSerialQuery)) return serial_;
  if (Is(f, lf::kHardwareQuery)) return {0x05, 0x94, code_, variant_, pending_};
  if (Is(f, lf::kCapabilityQuery))
    return {0x08, 0xBC, 0x02, 0, 0, 0, 0, static_cast<uint8_t>(capability_ ? 0x04 : 0)};
  // The skew is added to the reply only, so the running sum stays true to the received bytes.
  if (Is(f, lf::kSecondaryChecksumQuery))
    return ChecksumReply(0x88, secondarySum_ + secondarySkew_);
  if (Is(f, lf::kMainChecksumQuery)) return ChecksumReply(0x90, mainSum_ + mainSkew_);
  if (Is(f, lf::kEnterSecondary)) {
    // The sum and the completion flag start afresh, but bytes stored earlier stay in place.
    secondarySum_ = 0;
    secondaryComplete_ = false;
    return AckReply(AckKind::Command);
  }
  if (Is(f, lf::kFinishMain)) {
    finished_ = true;
    return AckReply(AckKind::Command);
  }
  if (f.size() == 3 && std::equal(lf::kRestart.begin(), lf::kRestart.end(), f.begin())) {
    restarted_ = true;
    return {0x04, 0x62, 0x00, 0x00};
  }
  if (Is(f, lf::kLiveStart)) {
    for (size_t i = 0; i < live_.size(); ++i) {
      std::vector<uint8_t> packet(live_[i]);
      // Byte k of packet i is the low byte of i + k, so packet 2 starts 02 03 04 and lost or
      // swapped packets show.
      for (size_t k = 0; k < packet.size(); ++k) packet[k] = static_cast<uint8_t>(i + k);
      device.Send(inPipe, std::move(packet));
    }
    return {};
  }
  if (f.size() == 16 && f[0] == 0x10 && f[1] == lf::kBlockReadCommand &&
      f[2] == lf::kBlockReadRequestCode) {
    const uint64_t count = lf::GetBE32(f.data() + 11);
    // The count is split into transfers: 1000 bytes at 512 each go out as 512 and 488. The pattern
    // depends on the offset in the whole read, so the split does not change the data.
    for (uint64_t at = 0; at < count; at += blockTransfer_) {
      std::vector<uint8_t> part(
          static_cast<size_t>(std::min<uint64_t>(blockTransfer_, count - at)));
      for (size_t k = 0; k < part.size(); ++k) part[k] = PatternByte(at + k);
      device.Send(inPipe, std::move(part));
    }
    return {};
  }
  if (f.size() == lf::kBlockReadStop.size() &&
      std::equal(lf::kBlockReadStop.begin(), lf::kBlockReadStop.end(), f.begin()))
    return {};
  if (f.size() == 8 && f[0] == 0x08 && f[1] == lf::kSectorCommand) {
    // The query is rebuilt from its own sector and offset fields, and a frame that differs in any
    // byte gets no reply.
    const auto want = lf::SectorQuery(f[6], lf::GetBE32(f.data() + 2));
    if (!std::equal(want.begin(), want.end(), f.begin())) return {};
    const auto it = sectors_.find(f[6]);
    if (it == sectors_.end() || it->second.silent) return {};
    std::vector<uint8_t> r = {0x07, lf::kSectorCommand, 0, 0, 0, 0, it->second.blocks};
    lf::PutBE32(r.data() + 2, it->second.offset);
    if (it->second.blocks != 0) {
      // The number of frames to expect depends on the sector number, not on the block count in the
      // reply; a zero count there opens no sector.
      sectorBlocks_ = expected_ =
          f[6] < lf::kFirstFlashSector ? lf::kBootSectorBlocks : lf::kFlashSectorBlocks;
      position_ = sectorStart_ = it->second.offset;
      // Saved so that status 0xE0 can take the sector's bytes back out of the sum.
      sumAtSectorStart_ = mainSum_;
    }
    return r;
  }
  // Both lengths must agree with the frame: a first byte of 8 needs 3 data bytes after the 5-byte
  // header.
  if (f.size() >= 5 && f[1] == lf::kSecondaryBlockCommand && f[0] == f.size() &&
      f[4] + 5u == f.size()) {
    const uint16_t address = static_cast<uint16_t>(f[2] << 8 | f[3]);
    const uint8_t n = f[4];
    auto reply = AckReply(AckKind::Secondary);
    // Unlike a main block, a secondary block is stored only with status 0.
    if (reply.empty() || reply[2] != 0) return reply;
    // A lone 0xC2 byte marks the end of the download; it is neither stored nor added to the sum.
    if (n == 1 && f[5] == 0xC2) {
      secondaryComplete_ = true;
      return reply;
    }
    for (uint8_t i = 0; i < n; ++i) {
      // The cast keeps the address within 16 bits, so the byte after 0xFFFF lands at 0.
      secondary_[static_cast<uint16_t>(address + i)] = f[5 + i];
      secondarySum_ += f[5 + i];
    }
    secondaryBlocks_.emplace_back(address, n);
    return reply;
  }
  // A calibration command: L A B data K, K the low byte of the bytes between L and K.
  if (f.size() >= 4 && f[0] == f.size()) {
    uint8_t k = 0;
    // For 04 A0 10 B0 the sum A0 + 10 gives B0, which matches the last byte.
    for (size_t i = 1; i + 1 < f.size(); ++i) k = static_cast<uint8_t>(k + f[i]);
    if (k == f.back()) return calibration_;
  }
  return {};
}

void LunvarFirmware::OnFrame(usb::sim::Device& device, uint8_t inPipe,
                             const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> reply;
  {
    std::lock_guard<std::mutex> g(lock_);
    frames_.push_back(frame);
    const auto fixed = fixed_.find(frame);
    reply = fixed != fixed_.end() ? fixed->second : Answer(frame, device, inPipe);
    // Silence drops the reply only after the frame was processed, so its state changes still hold.
    if (silent_) reply.clear();
  }
  if (!reply.empty()) device.Send(inPipe, std::move(reply));
}

}  // namespace sim
