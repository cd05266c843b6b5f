/*
 * Answers CCP commands from an emulated memory and a table of DAQ lists, and produces the periodic
 * data frames those lists describe. SimCcpEcu has no clock and no bus: OnFrame takes a command
 * with the time and returns at most one reply, Tick returns the data frames that have come due,
 * and NextDueMs tells when to tick again. A master connects, unlocks if needed, fills a list by
 * pointer and write commands, then starts it. SimCcpBusNode ties this to a bus port and guards the
 * shared state with one lock.
 */
#include "sim/SimCcpEcu.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint8_t kConnect = 0x01, kStartStop = 0x06, kDisconnect = 0x07, kSetStatus = 0x0C,
                  kGetStatus = 0x0D, kGetSeed = 0x12, kUnlock = 0x13, kGetDaqSize = 0x14,
                  kSetDaqPointer = 0x15, kWriteDaq = 0x16, kGetVersion = 0x1B;
// Private result of Serve: OnFrame sends nothing for it, but still logs it as the code.
constexpr uint8_t kNoAnswer = 0xFF;
}  // namespace

SimCcpEcu::SimCcpEcu(SimCcpEcuConfig config) : config_(std::move(config)) {
  for (const SimCcpDaqList& l : config_.lists) {
    List list;
    // Seven elements match the seven data bytes after the PID. lists_ keeps the order of
    // config_.lists, since both are read with the same index.
    list.odts.assign(l.odts, std::vector<Element>(7));
    lists_.push_back(list);
  }
}

// Reads addresses and ids in the configured order: 12 34 56 78 is 0x12345678 in Motorola order and
// 0x78563412 otherwise.
uint32_t SimCcpEcu::Word32(const uint8_t* b) const {
  return config_.motorola ? static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                static_cast<uint32_t>(b[2]) << 8 | b[3]
                          : static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[1]) << 8 | b[0];
}

uint16_t SimCcpEcu::Word16(const uint8_t* b) const {
  return config_.motorola ? static_cast<uint16_t>(b[0] << 8 | b[1])
                          : static_cast<uint16_t>(b[1] << 8 | b[0]);
}

uint8_t SimCcpEcu::MemoryByte(uint32_t address) const {
  // The lower bound is tested first so that the unsigned subtraction cannot wrap. Addresses
  // outside the memory read as 0.
  if (address < config_.memoryBase || address - config_.memoryBase >= config_.memory.size())
    return 0;
  return config_.memory[address - config_.memoryBase];
}

// data must hold eight readable bytes. The reply carries 0xFF, the return code and the command's
// counter; Serve fills in bytes from 3 on.
std::vector<SimCcpFrame> SimCcpEcu::OnFrame(uint32_t id, const uint8_t* data, int64_t nowMs) {
  if (id != config_.croId) return {};
  SimCcpFrame crm{config_.dtoId, {0xFF, 0, data[1], 0, 0, 0, 0, 0}, nowMs};
  const uint8_t code = Serve(data, crm.data, nowMs);
  log_.push_back({data[0], CcpBytes(data + 2, data + 8), code});
  if (code == kNoAnswer) return {};
  crm.data[1] = code;
  return {crm};
}

uint8_t SimCcpEcu::Serve(const uint8_t* c, uint8_t* r, int64_t nowMs) {
  const uint8_t code = c[0];
  if (code == kConnect) {
    const uint16_t station = static_cast<uint16_t>(c[2] | c[3] << 8);  // Intel order
    // A connect meant for another station silently ends this session. Running lists go on, as Tick
    // does not look at connected_.
    if (station != config_.stationAddress) {
      connected_ = false;
      return kNoAnswer;
    }
    connected_ = true;
    return ccp::kAcknowledge;
  }
  if (!connected_) return kNoAnswer;
  switch (code) {
    case kDisconnect:
      // Only the value 1 ends the session, locks the resources again and stops the lists; other
      // values are just acknowledged.
      if (c[2] == 1) {
        connected_ = false;
        unlocked_ = 0;
        for (List& l : lists_) l.mode = 0;
      }
      return ccp::kAcknowledge;
    case kSetStatus:
      status_ = c[2];
      return ccp::kAcknowledge;
    case kGetStatus:
      r[3] = status_;
      return ccp::kAcknowledge;
    case kGetVersion:
      r[3] = 2;
      r[4] = 1;
      return ccp::kAcknowledge;
    case kGetSeed: {
      seedResource_ = c[2];
      const bool locked = !Open(c[2]);
      r[3] = locked ? 1 : 0;
      seed_.clear();
      if (locked) {
        ++seedCounter_;
        // The seed is the counter, high byte first: 258 gives 00 00 01 02.
        for (int i = 0; i < 4; ++i)
          seed_.push_back(static_cast<uint8_t>(seedCounter_ >> (24 - 8 * i)));
        std::copy(seed_.begin(), seed_.end(), r + 4);
      }
      return ccp::kAcknowledge;
    }
    case kUnlock: {
      if (!seed_.empty()) {
        CcpBytes expected;
        // Without a key function the key is the seed's complement: 00 00 01 02 expects FF FF FE
        // FD.
        if (config_.key)
          expected = config_.key(seedResource_, seed_);
        else
          for (uint8_t b : seed_) expected.push_back(static_cast<uint8_t>(~b));
        // The frame has room for six key bytes, so the size test keeps the comparison inside it.
        // After a wrong key the seed stays valid for another attempt.
        if (expected.size() > 6 || !std::equal(expected.begin(), expected.end(), c + 2))
          return ccp::kAccessLocked;
        unlocked_ |= seedResource_;
        seed_.clear();
      }
      // A set bit means open: with 0x03 locked and 0x02 unlocked the byte is 0xFE.
      r[3] = static_cast<uint8_t>(~config_.locked | unlocked_);
      return ccp::kAcknowledge;
    }
    case kGetDaqSize: {
      if (!Open(ccp::kDataAcquisition)) return ccp::kAccessDenied;
      if (c[2] >= lists_.size()) return ccp::kOutOfRange;
      List& l = lists_[c[2]];
      // Asking for the size also empties and stops the list, so a new setup starts blank.
      for (auto& odt : l.odts) std::fill(odt.begin(), odt.end(), Element{});
      l.mode = 0;
      l.dtoId = Word32(c + 4);
      r[3] = static_cast<uint8_t>(l.odts.size());
      r[4] = config_.lists[c[2]].firstPid;
      return ccp::kAcknowledge;
    }
    case kSetDaqPointer:
      if (!Open(ccp::kDataAcquisition)) return ccp::kAccessDenied;
      // The list index is tested before it is used to look up the ODT count. The write command
      // indexes with the stored values, and does not advance them.
      if (c[2] >= lists_.size() || c[3] >= lists_[c[2]].odts.size() || c[4] >= 7)
        return ccp::kOutOfRange;
      pointerList_ = c[2];
      pointerOdt_ = c[3];
      pointerElement_ = c[4];
      return ccp::kAcknowledge;
    case kWriteDaq: {
      if (!Open(ccp::kDataAcquisition)) return ccp::kAccessDenied;
      const uint8_t size = c[2];
      if (size != 1 && size != 2 && size != 4) return ccp::kOutOfRange;
      lists_[pointerList_].odts[pointerOdt_][pointerElement_] = Element{Word32(c + 4), size};
      return ccp::kAcknowledge;
    }
    case kStartStop: {
      if (!Open(ccp::kDataAcquisition)) return ccp::kAccessDenied;
      if (c[3] >= lists_.size() || c[2] > 2) return ccp::kOutOfRange;
      List& l = lists_[c[3]];
      if (c[4] >= l.odts.size()) return ccp::kOutOfRange;
      l.mode = c[2];
      l.lastOdt = c[4];
      // A prescaler of 0 counts as 1; otherwise nextMs would stand still and the loop in Tick
      // would not end.
      l.prescaler = std::max<uint16_t>(1, Word16(c + 6));
      l.nextMs = nowMs;
      return ccp::kAcknowledge;
    }
    default:
      return ccp::kUnknownCommand;
  }
}

std::vector<SimCcpFrame> SimCcpEcu::Tick(int64_t nowMs) {
  std::vector<SimCcpFrame> out;
  for (size_t i = 0; i < lists_.size(); ++i) {
    List& l = lists_[i];
    if (l.mode != 1) continue;
    // Catches up on missed cycles: with nextMs 100 and a step of 20, a tick at 145 gives frames
    // for 100, 120 and 140 and leaves 160.
    while (l.nextMs <= nowMs) {
      for (uint8_t odt = 0; odt <= l.lastOdt && odt < l.odts.size(); ++odt) {
        SimCcpFrame f{l.dtoId, {}, l.nextMs};
        f.data[0] = static_cast<uint8_t>(config_.lists[i].firstPid + odt);
        int at = 1;
        // Elements are packed without gaps and cut at the frame's end: sizes 4, 2 and 4 leave one
        // byte of the last.
        for (const Element& e : l.odts[odt])
          for (uint8_t k = 0; k < e.size && at < 8; ++k) f.data[at++] = MemoryByte(e.address + k);
        out.push_back(f);
      }
      l.nextMs += static_cast<int64_t>(l.prescaler) * config_.cycleMs;
    }
  }
  // Lists were walked one after another, so their frames are merged by time; equal times keep list
  // and ODT order.
  std::stable_sort(out.begin(), out.end(),
                   [](const SimCcpFrame& a, const SimCcpFrame& b) { return a.atMs < b.atMs; });
  return out;
}

int64_t SimCcpEcu::NextDueMs() const {
  int64_t next = -1;
  for (const List& l : lists_)
    if (l.mode == 1 && (next < 0 || l.nextMs < next)) next = l.nextMs;
  return next;
}

namespace {
vbus::Frame BusFrame(const SimCcpFrame& f, int64_t timeUs) {
  vbus::Frame b;
  b.id = f.id;
  b.dlc = 8;
  std::copy(f.data, f.data + 8, b.data);
  b.flags = f.id > 0x7FF ? vbus::kExtended : 0;
  b.timeUs = timeUs;
  return b;
}
}  // namespace

SimCcpBusNode::SimCcpBusNode(SimCcpEcuConfig config, const std::string& channel, uint32_t bitRate)
    : ecu_(std::move(config)) {
  win::InitializeCriticalSection(&lock_);
  vbus::PortOptions o;
  o.bitRate = bitRate;
  o.name = "sim ccp ecu";
  port_ = vbus::Attach(channel, o);
  port_->SetListener([this](const vbus::Frame& f) {
    if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) return;
    std::vector<SimCcpFrame> out;
    {
      win::CriticalSectionLock l(lock_);
      uint8_t data[8] = {};
      std::copy(f.data, f.data + std::min<uint8_t>(f.dlc, 8), data);
      out = ecu_.OnFrame(f.id, data, vbus::NowUs() / 1000);
    }
    // Sent outside the lock's scope. The port is then rescheduled because a start command may have
    // made a list due at once.
    for (const SimCcpFrame& r : out) port_->Send(BusFrame(r, 0));
    port_->Reschedule();
  });
  port_->SetTicker([this](int64_t nowUs, vbus::TickResult& out) {
    win::CriticalSectionLock l(lock_);
    for (const SimCcpFrame& f : ecu_.Tick(nowUs / 1000))
      out.frames.push_back(BusFrame(f, f.atMs * 1000));
    const int64_t next = ecu_.NextDueMs();
    out.nextDueUs = next < 0 ? -1 : next * 1000;
  });
}

SimCcpBusNode::~SimCcpBusNode() {
  // The port goes first, since its callbacks enter the lock that is deleted next.
  port_.reset();
  win::DeleteCriticalSection(&lock_);
}

std::vector<SimCcpLogEntry> SimCcpBusNode::Log() const {
  win::CriticalSectionLock l(lock_);
  return ecu_.Log();
}

}  // namespace sim
