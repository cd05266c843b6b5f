/*
 * Takes each write to the out pipe as one whole frame, records it and works out the reply. Answer
 * tells the frame forms apart by length and leading bytes, checks them, and updates the stored
 * image, configuration or download sum. Firmware and logger blocks gather in received_ before they
 * become image_. Every data block passes DataBlock, whose shared counter picks the one to spoil.
 * OnWrite holds lock_ while the state changes and talks to the USB bus about unplugging or
 * re-enumeration only afterwards.
 */
#include "sim/UsbGateway.h"

#include <algorithm>
#include <cstdio>

#include "AmbrettRecords.h"

namespace sim {

namespace ab = orv::ambrett;

namespace {

// The product id is padded to four upper-case digits, so 0x07C2 gives PID_07C2.
std::string GatewayInstanceId(uint16_t pid, const std::string& serial) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "USB\\VID_16D0&PID_%04X\\", pid);
  return buf + serial;
}

uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t BE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

UsbGateway::UsbGateway(uint16_t pid, std::string serial, uint8_t modeFlags)
    : usb::sim::Device(GatewayInstanceId(pid, serial), {}, usb::kHighSpeed,
                       {{usb::PipeType::Bulk, kIgnoredInPipe, 512},
                        {usb::PipeType::Bulk, kInPipe, 512},
                        {usb::PipeType::Bulk, kOutPipe, 512}}),
      longForm_(pid == ab::kModulePid),
      mode_(modeFlags) {
  // The rest of the default image is 0xFF, so version replies need this text. Five characters are
  // copied, without the terminating zero.
  const char version[] = "V1.00";
  std::copy(version, version + 5, image_.begin() + ab::kImageVersionOffset);
}

// The image must reach five bytes past kImageVersionOffset, as version replies read there without
// a size test.
void UsbGateway::SetImage(std::vector<uint8_t> image) {
  std::lock_guard<std::mutex> g(lock_);
  image_ = std::move(image);
}

std::vector<uint8_t> UsbGateway::Image() const {
  std::lock_guard<std::mutex> g(lock_);
  return image_;
}

void UsbGateway::SetDeviceId(const std::string& id10) {
  std::lock_guard<std::mutex> g(lock_);
  // Shorter ids are filled up with zeros, longer ones cut at ten characters.
  for (size_t i = 0; i < 10; ++i) id_[i] = i < id10.size() ? static_cast<uint8_t>(id10[i]) : 0;
}

void UsbGateway::SetConfigurationInfo(std::vector<uint8_t> info26) {
  std::lock_guard<std::mutex> g(lock_);
  info_ = std::move(info26);
  // Exactly 26 bytes fill the 29-byte reply from offset 3.
  info_.resize(26, 0);
}

void UsbGateway::SetLogValues(uint16_t c1, uint16_t c2, std::vector<uint32_t> first4,
                              std::vector<uint32_t> active4, uint8_t status) {
  std::lock_guard<std::mutex> g(lock_);
  count1_ = c1;
  count2_ = c2;
  first_ = std::move(first4);
  // Replies index two first-section and four active-section values, so shorter input is filled
  // with zeros.
  first_.resize(2, 0);
  active_ = std::move(active4);
  active_.resize(4, 0);
  logStatus_ = status;
}

void UsbGateway::SetLogMemory(std::vector<uint8_t> memory) {
  std::lock_guard<std::mutex> g(lock_);
  memory_ = std::move(memory);
}

void UsbGateway::SetDownloadSumSkew(uint16_t skew) {
  std::lock_guard<std::mutex> g(lock_);
  sumSkew_ = skew;
}

void UsbGateway::SetHostile(Hostile mode, int block) {
  std::lock_guard<std::mutex> g(lock_);
  hostile_ = mode;
  hostileBlock_ = block;
  // Counting starts again, so block is relative to this call.
  blocks_ = 0;
}

void UsbGateway::SetSilent(bool silent) {
  std::lock_guard<std::mutex> g(lock_);
  silent_ = silent;
}

void UsbGateway::SetReplyLimit(size_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  replyLimit_ = bytes;
}

std::vector<std::vector<uint8_t>> UsbGateway::Frames() const {
  std::lock_guard<std::mutex> g(lock_);
  return frames_;
}

std::vector<uint8_t> UsbGateway::Received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

std::vector<uint8_t> UsbGateway::Configuration() const {
  std::lock_guard<std::mutex> g(lock_);
  return configuration_;
}

int UsbGateway::Reenumerations() const {
  std::lock_guard<std::mutex> g(lock_);
  return reenumerations_;
}

// Builds a zeroed reply of at least five bytes with its own length in front, low byte first: size
// 20 starts 14 00.
std::vector<uint8_t> UsbGateway::LongReply(uint8_t command, uint8_t sub, uint8_t status,
                                           size_t size) {
  std::vector<uint8_t> r(std::max<size_t>(size, 5), 0);
  r[0] = static_cast<uint8_t>(r.size());
  r[1] = static_cast<uint8_t>(r.size() >> 8);
  r[2] = command;
  r[3] = sub;
  r[4] = status;
  return r;
}

// The short form has a one-byte length, the command next and the status at byte 3.
std::vector<uint8_t> UsbGateway::ShortReply(uint8_t command, uint8_t status, size_t size) {
  std::vector<uint8_t> r(std::max<size_t>(size, 4), 0);
  r[0] = static_cast<uint8_t>(r.size());
  r[1] = command;
  r[3] = status;
  return r;
}

bool UsbGateway::DataBlock(std::vector<uint8_t>* reply, bool* unplug) {
  // Blocks are counted even with no hostile setting, across all kinds of transfer. A false result
  // tells the caller not to store the block.
  const int k = blocks_++;
  if (k != hostileBlock_ || hostile_ == Hostile::None) return true;
  switch (hostile_) {
    case Hostile::Silent:
      reply->clear();
      return false;
    case Hostile::Short:
      *reply = {0x03, 0x00, 0x00};
      return false;
    // In a five-byte long reply byte 1 is the length's high byte, 0, so 0x78 there marks the short
    // form.
    case Hostile::Refuse:
      (*reply)[(*reply)[1] == 0x78 ? 3 : 4] = 1;  // short replies carry it at 3
      return false;
    case Hostile::Unplug:
      reply->clear();
      *unplug = true;
      return false;
    case Hostile::None:
      break;
  }
  return true;
}

std::vector<uint8_t> UsbGateway::Answer(const std::vector<uint8_t>& f, bool* reenumerate,
                                        bool* unplug) {
  // Logger block: [n + 5][78][address][n][data], the zero address meaning next.
  if (f.size() >= 5 && f[1] == 0x78 && f[0] == f.size() && f[4] + 5u == f.size()) {
    // Success is prepared first; DataBlock may empty it or turn it into an error.
    std::vector<uint8_t> reply = ShortReply(0x78, 0, 5);
    if (!DataBlock(&reply, unplug)) return reply;
    const uint16_t address = static_cast<uint16_t>(f[2] << 8 | f[3]);
    // A given address, high byte first, writes in place and fills any gap with zeros: 16 bytes at
    // 0x0100 grow an empty buffer to 272. Address 0 appends.
    if (address != 0) {
      if (received_.size() < address + f[4]) received_.resize(address + f[4], 0);
      std::copy(f.begin() + 5, f.end(), received_.begin() + address);
    } else {
      received_.insert(received_.end(), f.begin() + 5, f.end());
    }
    return reply;
  }
  // Short frames [4][command][a][b].
  if (f.size() == 4 && f[0] == 4) {
    switch (f[1]) {
      case 0xBC: {
        if (f[2] != 0x02 || f[3] != 0xBC) return ShortReply(f[1], 1, 20);
        auto r = ShortReply(0xBC, 0, 20);
        std::copy(id_, id_ + 10, r.begin() + 9);
        return r;
      }
      case 0x94:
        return {0x05, 0x94, mode_, 0x00, 0x00};
      case 0xDC: {
        auto r = ShortReply(0xDC, 0, 23);
        // Five characters from the image, then the fixed letters f to m.
        for (int i = 0; i < 13; ++i)
          r[9 + i] = i < 5 ? image_[ab::kImageVersionOffset + i] : static_cast<uint8_t>('a' + i);
        return r;
      }
      case 0x84:
        received_.clear();
        return ShortReply(0x84, 0, 7);
      case 0x88:
        // The gathered blocks become the image here; with nothing received the old image stays.
        if (!received_.empty()) image_ = received_;
        return ShortReply(0x88, 0, 7);
      case 0x7C:
        if (f[2] == 0x00 && f[3] == 0x62) *reenumerate = true;
        return {};
      default:
        return ShortReply(f[1], 1, 5);
    }
  }
  // Configuration information: 04 00 14 00 14, the length field holding 4.
  if (f == std::vector<uint8_t>{0x04, 0x00, 0x14, 0x00, 0x14}) {
    // Matched before the general long form, whose length test would reject a field of 4 in a
    // five-byte frame.
    auto r = LongReply(0x14, 0, 0, 29);
    // Starts at byte 3, so the information overwrites the places LongReply uses for sub and
    // status.
    std::copy(info_.begin(), info_.end(), r.begin() + 3);
    return r;
  }
  // Long frames: [prefix][length][command][sub][payload][check].
  // Configuration frames carry no prefix on any device.
  const bool prefixed = longForm_ && f.size() >= 9 && (f[0] | f[1] | f[2] | f[3]) == 0;
  const size_t at = prefixed ? 4 : 0;
  if (f.size() < at + 5) return {};
  const uint8_t command = f[at + 2], sub = f[at + 3];
  const bool configuration = (command == 0x10 && sub == 0x12) || (command == 0x12 && sub == 0x02);
  // Where the prefix is expected, a frame without it is refused unless it carries configuration.
  if (longForm_ && !prefixed && !configuration) return LongReply(0, 0, 1, 5);
  auto bad = [&] { return longForm_ ? LongReply(command, sub, 1, 5) : std::vector<uint8_t>{}; };
  // The length field counts the whole frame, prefix included.
  if (LE16(f.data() + at) != f.size()) return bad();
  // Firmware data and configuration frames end in a 16-bit sum, low byte first; the others in one
  // byte.
  const bool sum16 =
      (command == 0x13 && sub == 0x00) || command == 0x12 || (command == 0x10 && sub == 0x12);
  const size_t checkBytes = sum16 ? 2 : 1;
  // A five-byte frame with a two-byte sum would put payloadEnd before payloadAt and make n wrap.
  if (f.size() < at + 4 + checkBytes) return bad();
  const size_t payloadAt = at + 4, payloadEnd = f.size() - checkBytes;
  // The sum runs from the command to the payload's end: 64 payload bytes make 66 summed.
  const uint32_t summed = static_cast<uint32_t>(payloadEnd - (at + 2));
  if (sum16 ? ab::Sum16(summed, f.data() + at + 2) != LE16(f.data() + payloadEnd)
            : ab::Sum8(summed, f.data() + at + 2) != f.back())
    return bad();
  const uint8_t* payload = f.data() + payloadAt;
  const size_t n = payloadEnd - payloadAt;

  switch (command) {
    case 0xBC: {
      auto r = LongReply(command, sub, 0, 20);
      std::copy(id_, id_ + 10, r.begin() + 9);
      return r;
    }
    case 0x94:
      return {0x05, 0x00, mode_, 0x94, 0x00};
    case 0xDC: {
      auto r = LongReply(command, sub, 0, 23);
      for (int i = 0; i < 13; ++i)
        r[9 + i] = i < 5 ? image_[ab::kImageVersionOffset + i] : static_cast<uint8_t>('a' + i);
      return r;
    }
    case 0x01: {
      auto r = LongReply(command, sub, logStatus_, 10);
      r[5] = static_cast<uint8_t>(count1_), r[6] = static_cast<uint8_t>(count1_ >> 8);
      r[7] = static_cast<uint8_t>(count2_), r[8] = static_cast<uint8_t>(count2_ >> 8);
      return r;
    }
    case 0x02: {
      auto r = LongReply(command, sub, logStatus_, 14);
      Put32(r.data() + 5, first_[0]);
      Put32(r.data() + 9, first_[1]);
      return r;
    }
    case 0x03: {
      auto r = LongReply(command, sub, logStatus_, 22);
      for (int i = 0; i < 4; ++i) Put32(r.data() + 5 + 4 * i, active_[i]);
      return r;
    }
    case 0x04: {
      if (n != 4) return bad();
      auto r = LongReply(command, sub, logStatus_, 38);
      const uint32_t index = LE32(payload);
      // A made-up descriptor that depends on the index, so entries can be told apart: index 2
      // counts up from 6.
      for (int i = 0; i < 32; ++i) r[5 + i] = static_cast<uint8_t>(index * 3 + i);
      return r;
    }
    case 0x15: {
      if (n != 8) return bad();
      // Held in 64 bits so that start + length cannot wrap past the size test. These two values
      // come high byte first, unlike the descriptor index above.
      const uint64_t start = BE32(payload), length = BE32(payload + 4);
      if (start + length > memory_.size()) return LongReply(command, sub, 2, 6);
      // Sent from here so that the acknowledgement precedes the data; the empty return then leaves
      // OnWrite nothing to send.
      Send(kInPipe, LongReply(command, sub, 0, 6));
      downloadSum_ = 0;
      for (uint64_t off = 0; off < length; off += ab::kFrameBytes) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(ab::kFrameBytes, length - off));
        std::vector<uint8_t> chunk(memory_.begin() + static_cast<long>(start + off),
                                   memory_.begin() + static_cast<long>(start + off + part));
        // Handled apart from DataBlock because here a short block means half the data, not a short
        // status reply. It is counted, left out of the sum and ends the download.
        if (hostile_ == Hostile::Short && blocks_ == hostileBlock_) {
          ++blocks_;
          chunk.resize(part / 2);
          Send(kInPipe, std::move(chunk));
          break;
        }
        // Five bytes, because a refusal writes to index 4. The content is dropped; a refused block
        // simply ends the download.
        std::vector<uint8_t> unused = {0, 0, 0, 0, 0};
        if (!DataBlock(&unused, unplug)) break;
        // Covers the chunks sent whole and wraps at 16 bits.
        downloadSum_ = static_cast<uint16_t>(downloadSum_ +
                                             ab::Sum16(static_cast<uint32_t>(part), chunk.data()));
        Send(kInPipe, std::move(chunk));
      }
      return {};
    }
    case 0x05: {
      auto r = LongReply(command, sub, 0, 8);
      // The skew makes the reported sum disagree with the data on purpose; 0xFFFF with a skew of 2
      // reports 1.
      const uint16_t s = static_cast<uint16_t>(downloadSum_ + sumSkew_);
      r[5] = static_cast<uint8_t>(s);
      r[6] = static_cast<uint8_t>(s >> 8);
      return r;
    }
    case 0x10:
      if (n != 4) return bad();
      // Sub 0x13 opens a firmware update with its total size, low byte first; other values start a
      // new configuration.
      if (sub == 0x13) {
        expected_ = LE32(payload);
        received_.clear();
      } else {
        configuration_.clear();
      }
      return LongReply(command, sub, 0, 5);
    case 0x13:
    case 0x12: {
      auto reply = LongReply(command, sub, 0, 5);
      if (!DataBlock(&reply, unplug)) return reply;
      auto& into = command == 0x13 ? received_ : configuration_;
      into.insert(into.end(), payload, payload + n);
      // The image is replaced when the bytes received exactly meet the announced size: for 100,
      // blocks of 64 and 36 complete it.
      if (command == 0x13 && received_.size() == expected_) image_ = received_;
      return reply;
    }
    case 0x61:
      if (sub == 0x01) *reenumerate = true;
      return {};
    default:
      return bad();
  }
}

usb::sim::WriteOutcome UsbGateway::OnWrite(uint8_t pipe, const std::vector<uint8_t>& bytes) {
  if (pipe != kOutPipe) return usb::sim::WriteOutcome::Complete;
  bool reenumerate = false, unplug = false;
  std::vector<uint8_t> reply;
  {
    std::lock_guard<std::mutex> g(lock_);
    frames_.push_back(bytes);
    reply = Answer(bytes, &reenumerate, &unplug);
    // Silence and the length limit apply after Answer, so the frame has still been recorded and
    // has taken effect.
    if (silent_) reply.clear();
    if (reply.size() > replyLimit_) reply.resize(replyLimit_);
    if (reenumerate) ++reenumerations_;
  }
  if (unplug) {
    // Called with lock_ released: std::mutex is not recursive, so a call from the bus back into
    // this object would otherwise block.
    usb::sim::Bus::Instance().Unplug(shared_from_this());
    return usb::sim::WriteOutcome::Complete;
  }
  if (!reply.empty()) Send(kInPipe, std::move(reply));
  // Comes after the reply, so the reply is sent before the device re-enumerates.
  if (reenumerate) usb::sim::Bus::Instance().Reenumerate(shared_from_this());
  return usb::sim::WriteOutcome::Complete;
}

}  // namespace sim
