// The simulated measurement module: the command protocol and the measurement schedule.
#include "sim/SimModule.h"

#include <algorithm>

#include "ModuleSeedKey.h"
#include "PackedRecord.h"

namespace sim {
namespace {

// Rate code 21 is 0x15, which the general rule in RatePeriodUs would read as 10 s, so it is tested
// for separately.
constexpr uint8_t kRateNotUse = 21;
constexpr uint8_t kTransmitFlag = 0x80;  // group flags bit 7: the group transmits
constexpr uint8_t kIntelFlag = 0x02;     // group flags bit 1: Intel byte order
// Channels 0 to 93 are accepted by the per-channel commands 176 to 179, 182 and 183.
constexpr uint8_t kChannelCount = 94;

// Error codes of the replies.
constexpr uint8_t kErrChannel = 1;  // channel is not supported
constexpr uint8_t kErrMode = 2;     // incorrect mode

// Bytes not given stay 0, and bytes beyond the seven that fit are dropped.
ModuleFrame Reply(uint8_t code, std::initializer_list<uint8_t> bytes) {
  ModuleFrame f{};
  f[0] = code;
  size_t i = 1;
  for (uint8_t b : bytes) {
    if (i == 8) break;
    f[i++] = b;
  }
  return f;
}

// The four bytes start at the given index, so it must be 4 or less to stay inside the frame.
void PutLe32(ModuleFrame& f, size_t at, uint32_t v) { orv::StoreLE<uint32_t>(&f[at], v); }

uint32_t GetLe32(const ModuleFrame& f, size_t at) { return orv::LoadLE<uint32_t>(&f[at]); }

// Joins two bytes into one map key: command 180 with board code 2 gives 0xB402.
uint16_t Key(uint8_t a, uint8_t b) { return static_cast<uint16_t>(a << 8 | b); }

// Uses the layout of a configuration request: CAN ID in bytes 1 to 4 low byte first, rate code in
// byte 5, flags in byte 6. RebuildSchedules reads it back from the same places.
GroupSetting MakeGroup(uint8_t command, uint32_t id, uint8_t rate, uint8_t flags) {
  GroupSetting g;
  g.command = command;
  g.frame[0] = command;
  PutLe32(g.frame, 1, id);
  g.frame[5] = rate;
  g.frame[6] = flags;
  return g;
}

// Group configuration commands and the byte that selects their stored entry.
bool IsGroupWrite(uint8_t c) {
  // The commands between 160 and 174 are writes when even; the odd ones are the matching
  // inquiries.
  return (c >= 160 && c <= 174 && c % 2 == 0) || c == 180 || c == 192 || c == 208 || c == 210;
}

}  // namespace

std::vector<GroupSetting> DefaultGroups() {
  const uint8_t on = kTransmitFlag | kIntelFlag;
  return {MakeGroup(160, 0x181, 0x13, on),
          MakeGroup(162, 0x182, 0x13, on),
          MakeGroup(164, 0x183, 0x13, on),
          MakeGroup(166, 0x184, 0x13, on),
          MakeGroup(168, 0x185, kRateNotUse, kIntelFlag),
          MakeGroup(170, 0x186, 0x13, kIntelFlag),
          MakeGroup(172, 0x187, 0x13, kIntelFlag),
          MakeGroup(174, 0x188, 0x13, kIntelFlag)};
}

int64_t RatePeriodUs(uint8_t code) {
  if (code == kRateNotUse) return 0;
  // The high nibble is the mantissa and the low nibble the scale. Scale 15 counts in 100 us, so
  // 0x5F is 500 us. Scales 0 and 1 count in ms, and each further step multiplies by ten: 0x13 is 1
  // ms times 100, or 100 ms. A high nibble of 0 gives 0, which RebuildSchedules treats as no
  // period.
  const int64_t high = code >> 4;
  const int low = code & 0x0F;
  if (low == 15) return high * 100;
  int64_t us = high * 1000;
  for (int i = 1; i < std::max(low, 1); ++i) us *= 10;
  return us;
}

uint32_t LssIndexToBitRate(uint8_t index) {
  static constexpr uint32_t kTable[] = {1000000, 800000, 500000, 250000, 125000,
                                        100000,  50000,  20000,  10000};
  // Index 3 gives 250000 and index 9, the first past the table, gives 0. Callers use that 0 to
  // detect an unsupported index.
  return index < std::size(kTable) ? kTable[index] : 0;
}

SimModule::SimModule(SimModuleConfig config) : config_(std::move(config)) {
  // The lock must exist before the calibration part, which keeps a reference to it, and before the
  // port can call back.
  win::InitializeCriticalSection(&lock_);
  Persistent p;
  p.nodeId = config_.nodeId;
  p.bitRate = config_.bitRate;
  p.vendorId = config_.vendorId;
  p.productCode = config_.productCode;
  p.serial = config_.serial;
  p.revision = config_.revision;
  p.boardCode = config_.boardCode;
  p.sleepMode = config_.sleepMode;
  p.sleepTime = config_.sleepTime;
  // Command 180 has one entry per board code, taken from byte 7; the other commands have one entry
  // each, so a later duplicate replaces an earlier one.
  for (const GroupSetting& g : config_.groups)
    p.groups[Key(g.command, g.command == 180 ? g.frame[7] : 0)] = g;
  // Giving either map turns off the product defaults for both.
  if (config_.channelIds.empty() && config_.parameters.empty())
    ChannelDefaults(config_.productCode, p.channelIds, p.parameters);
  for (const auto& [channel, bytes] : config_.channelIds) p.channelIds[channel] = bytes;
  for (const auto& [key, bytes] : config_.parameters) p.parameters[key] = bytes;
  // Starting with equal copies makes the configuration count as stored, so a power cycle returns
  // to it.
  live_ = stored_ = p;
  bootLoader_ = config_.bootLoader;
  flashBlock_ = config_.flashBlock;
  bootBlock_ = config_.bootBlock;
  firmwareVersion_ = config_.firmwareVersion;
  RebuildSchedules(vbus::NowUs());
  // The first two revision bytes are the hardware version that sets the voltage resolution; it is
  // taken once, here.
  calibration_ = std::make_unique<SimCalibration>(lock_, config_.revision[0], config_.revision[1]);

  vbus::PortOptions opt;
  opt.bitRate = config_.bitRate;
  opt.queueLimit = 0;  // the module takes its frames through the listener
  opt.name = "module " + std::to_string(config_.serial);
  // The port comes last because its callbacks use the schedules and the calibration part. If
  // attaching fails, the module still answers HandleRequest but has no bus.
  port_ = vbus::Attach(config_.channel, opt);
  if (port_) {
    port_->SetListener([this](const vbus::Frame& f) { OnFrame(f); });
    port_->SetTicker([this](int64_t now, vbus::TickResult& out) { Tick(now, out); });
  }
}

SimModule::~SimModule() {
  // The port goes first, while the lock and the calibration part that its callbacks use still
  // exist.
  port_.reset();
  win::DeleteCriticalSection(&lock_);
}

uint8_t SimModule::NodeId() const {
  win::CriticalSectionLock l(lock_);
  return live_.nodeId;
}

uint32_t SimModule::Serial() const {
  win::CriticalSectionLock l(lock_);
  return live_.serial;
}

// Asks the port rather than the configuration, so this is the rate in use on the bus; 0 when the
// module is not attached.
uint32_t SimModule::BitRate() const { return port_ ? port_->BitRate() : 0; }

ModuleState SimModule::State() const {
  win::CriticalSectionLock l(lock_);
  return state_;
}

uint8_t SimModule::StoredNodeId() const {
  win::CriticalSectionLock l(lock_);
  return stored_.nodeId;
}

uint8_t SimModule::BoardCode() const {
  win::CriticalSectionLock l(lock_);
  return live_.boardCode;
}

GroupSetting SimModule::Group(uint8_t command, uint8_t boardCode) const {
  win::CriticalSectionLock l(lock_);
  // The board code counts for command 180 only; for the others it is ignored, as when the entry
  // was written.
  auto it = live_.groups.find(Key(command, command == 180 ? boardCode : 0));
  return it == live_.groups.end() ? GroupSetting{} : it->second;
}

bool SimModule::SecurityUnlocked() const {
  win::CriticalSectionLock l(lock_);
  return unlocked_;
}

bool SimModule::Programming() const {
  win::CriticalSectionLock l(lock_);
  return programming_;
}

std::vector<uint8_t> SimModule::Firmware() const {
  win::CriticalSectionLock l(lock_);
  return firmware_;
}

std::array<uint8_t, 3> SimModule::FlashBlock() const {
  win::CriticalSectionLock l(lock_);
  return flashBlock_;
}

void SimModule::PowerCycle() {
  {
    win::CriticalSectionLock l(lock_);
    // Everything written since the last store is dropped. Scripted faults and fixed readings are
    // test settings and are kept.
    live_ = stored_;
    pendingLssIndex_ = 0xFF;
    pendingDelayMs_ = -1;
    rateSwitchAtUs_ = -1;
    seedValid_ = unlocked_ = false;
    // A programming run cut off by the power stays in the boot loader.
    programming_ = packageOpen_ = false;
    state_ = ModuleState::Operation;
    RebuildSchedules(vbus::NowUs());
    calibration_->PowerCycle();
  }
  // The stored rate can differ from the one in use, for instance when command 23 saved a selected
  // bit timing that was not activated. The port is called after the lock is released.
  if (port_) {
    port_->SetBitRate(stored_.bitRate);
    port_->Reschedule();
  }
}

void SimModule::SetSilent(bool silent) {
  {
    win::CriticalSectionLock l(lock_);
    if (silent_ == silent) return;
    silent_ = silent;
    // Tick does not advance the schedules while silent, so without a rebuild every frame missed
    // meanwhile would go out in one burst.
    if (!silent) RebuildSchedules(vbus::NowUs());
  }
  if (port_) port_->Reschedule();
}

void SimModule::SendNodeIdReport(uint8_t reportedNode) {
  if (!port_) return;
  vbus::Frame out;
  out.id = 0x81;
  out.dlc = 8;
  // NodeId takes and releases the lock by itself, so the lock is not held during the send.
  out.data[0] = NodeId();
  out.data[4] = reportedNode;
  port_->Send(out);
}

void SimModule::SetBootLoader(bool inBootLoader) {
  win::CriticalSectionLock l(lock_);
  bootLoader_ = inBootLoader;
}

void SimModule::EnterState(ModuleState s, int64_t nowUs) {
  const bool wasOperating = state_ == ModuleState::Operation;
  state_ = s;
  // Coming back to operation starts the schedules afresh: they pick up the groups written
  // meanwhile, and frames that fell due outside operation are not sent late. Callers hold the
  // lock.
  if (s == ModuleState::Operation && !wasOperating) RebuildSchedules(nowUs);
}

void SimModule::RebuildSchedules(int64_t fromUs) {
  schedules_.clear();
  for (auto& [key, g] : live_.groups) {
    // Commands 192, 208 and 210 share the map but describe no measurement frames. Command 180 can
    // give one schedule per board code.
    if (g.command < 160 || g.command > 180 || g.command % 2) continue;  // measurement groups only
    const uint8_t flags = g.frame[6];
    const int64_t period = RatePeriodUs(g.frame[5]);
    const uint32_t id = GetLe32(g.frame, 1);
    // A group is sent only with its transmit flag set, a real period and an ID that is neither 0
    // nor beyond 29 bits. Its first frame is due one full period after the start time.
    if (!(flags & kTransmitFlag) || period <= 0 || id == 0 || id > 0x1FFFFFFF) continue;
    schedules_.push_back({id, period, fromUs + period, flags, 0});
  }
  // The 48-channel module's accelerometer (channel 72): X, Z and Y in one 6-byte frame, at the
  // period of its parameter 2 (microseconds), sent while its identifier entry has bit 7 set.
  if (live_.productCode == productcodes::CodeOf("CW48")) {
    // The entry holds request bytes 3 to 7, so its first two bytes are the CAN ID, low byte first,
    // and its last byte is request byte 7 with the enabling bit.
    const auto id = live_.channelIds.find(72);
    const auto period = live_.parameters.find(static_cast<uint16_t>(72 << 8 | 2));
    if (id != live_.channelIds.end() && period != live_.parameters.end() &&
        (id->second[4] & 0x80)) {
      const uint32_t canId = static_cast<uint32_t>(id->second[0] | id->second[1] << 8);
      const int64_t us = orv::LoadLE<uint32_t>(period->second.data());
      if (canId != 0 && us > 0) schedules_.push_back({canId, us, fromUs + us, kIntelFlag, 0, 6});
    }
  }
}

void SimModule::Tick(int64_t nowUs, vbus::TickResult& out) {
  win::CriticalSectionLock l(lock_);
  if (silent_) {
    // A due time of -1 asks for no further call; SetSilent reschedules when the module is heard
    // again.
    out.nextDueUs = -1;
    return;
  }
  int64_t next = -1;
  auto consider = [&next](int64_t t) {
    // Keeps the earliest due time; negative means none so far.
    if (t >= 0 && (next < 0 || t < next)) next = t;
  };
  if (rateSwitchAtUs_ >= 0) {
    if (nowUs >= rateSwitchAtUs_) {
      // The delay is over: the bus gets the new rate through the result. The rate is written to
      // the stored copy too, so a power cycle keeps it without command 23. Clearing both pending
      // values makes the next switch need both commands again.
      out.newBitRate = LssIndexToBitRate(pendingLssIndex_);
      live_.bitRate = stored_.bitRate = out.newBitRate;
      rateSwitchAtUs_ = -1;
      pendingLssIndex_ = 0xFF;
      pendingDelayMs_ = -1;
      state_ = ModuleState::Operation;
      RebuildSchedules(nowUs);
    } else {
      consider(rateSwitchAtUs_);
    }
  }
  // Tested after the switch above, so the call that completes a switch already runs the rebuilt
  // schedules.
  if (state_ == ModuleState::Operation && rateSwitchAtUs_ < 0 && !bootLoader_) {
    for (Schedule& s : schedules_) {
      // A late call sends one frame for each missed period, stamped with the time it was due.
      while (s.nextUs <= nowUs) {
        vbus::Frame f;
        f.id = s.canId;
        f.flags = s.canId > 0x7FF ? vbus::kExtended : 0;
        f.dlc = s.dlc;
        f.timeUs = s.nextUs;
        // 16-bit readings (four, three for the accelerometer) that move on with every frame, in
        // the group's byte order.
        for (int k = 0; k < s.dlc / 2; ++k) {
          // The second frame (sequence 1) has 16 + 2000 = 2016 in word 2, or 0x07E0: Intel order
          // sends E0 07, the other order 07 E0. The value wraps at 16 bits.
          uint16_t v = static_cast<uint16_t>(s.sequence * 16 + k * 1000);
          if (auto r = readings_.find(s.canId); r != readings_.end() && r->second[k] >= 0)
            v = static_cast<uint16_t>(r->second[k]);
          const bool intel = (s.flags & kIntelFlag) != 0;
          f.data[2 * k] = static_cast<uint8_t>(intel ? v : v >> 8);
          f.data[2 * k + 1] = static_cast<uint8_t>(intel ? v >> 8 : v);
        }
        ++s.sequence;
        s.nextUs += s.periodUs;
        out.frames.push_back(f);
      }
      consider(s.nextUs);
    }
    // Frames were added group by group; sorting puts them in time order, and groups due at the
    // same moment keep their schedule order.
    std::stable_sort(
        out.frames.begin(), out.frames.end(),
        [](const vbus::Frame& a, const vbus::Frame& b) { return a.timeUs < b.timeUs; });
  }
  // Adds sample frames while calibration is active and lowers the due time when a sample comes
  // sooner. It takes the same lock again.
  calibration_->Tick(nowUs, out.frames, next);
  out.nextDueUs = next;
}

void SimModule::SetChannelReading(uint32_t canId, int word, int32_t value) {
  if (word < 0 || word > 3) return;
  win::CriticalSectionLock l(lock_);
  // A new entry starts with -1 in all four words, so fixing one word leaves the others moving.
  auto it = readings_.try_emplace(canId, std::array<int32_t, 4>{-1, -1, -1, -1}).first;
  // Values are cut to 16 bits, so 70000 reads as 4464, and each negative value is stored as the
  // one mark -1.
  it->second[word] = value < 0 ? -1 : value & 0xFFFF;
}

void SimModule::OnFrame(const vbus::Frame& f) {
  // Point data has its own ID and gets no reply. OnPointData checks length and flags itself.
  if (f.id == SimCalibration::kPointDataId) {
    win::CriticalSectionLock l(lock_);
    if (!silent_) calibration_->OnPointData(f);
    return;
  }
  if (f.id != config_.requestId ||
      (f.flags & (vbus::kExtended | vbus::kErrorFrame | vbus::kRemote)))
    return;
  if (f.dlc == 0) return;
  {
    win::CriticalSectionLock l(lock_);
    if (silent_) return;
  }
  // A request shorter than eight bytes is filled up with zeros.
  ModuleFrame req{};
  std::copy(f.data, f.data + std::min<uint8_t>(f.dlc, 8), req.begin());
  bool reschedule = false;
  std::vector<ModuleFrame> replies;
  {
    win::CriticalSectionLock l(lock_);
    replies = Handle(req, f.timeUs, reschedule);
  }
  // The replies are sent after the lock is released, so no bus code runs under it here. The
  // schedule is refreshed last, so the reply is sent before the new due times are asked for.
  if (!port_) return;
  for (const ModuleFrame& r : replies) {
    vbus::Frame out;
    out.id = config_.replyId;
    out.dlc = 8;
    std::copy(r.begin(), r.end(), out.data);
    port_->Send(out);
  }
  if (reschedule) port_->Reschedule();
}

// Runs the same handling as OnFrame, but hands the replies back instead of sending them and does
// not look at the silent setting.
std::vector<ModuleFrame> SimModule::HandleRequest(const ModuleFrame& request, int64_t nowUs) {
  bool reschedule = false;
  std::vector<ModuleFrame> replies;
  {
    win::CriticalSectionLock l(lock_);
    replies = Handle(request, nowUs, reschedule);
  }
  if (reschedule && port_) port_->Reschedule();
  return replies;
}

// Runs with the lock held by the caller. The order of the checks matters: a running rate switch
// silences everything, a scripted fault comes before the real handling, and the product check
// comes before calibration and the commands. Sets reschedule when the bus must ask again for the
// next due time.
std::vector<ModuleFrame> SimModule::Handle(const ModuleFrame& r, int64_t nowUs, bool& reschedule) {
  const uint8_t c = r[0];
  const uint8_t node = live_.nodeId;
  const bool configuring = state_ == ModuleState::Configuration;
  // While a bit-rate switch is under way the module is silent.
  if (rateSwitchAtUs_ >= 0) return {};
  if (auto e = scriptedFaults_.find(c);
      e != scriptedFaults_.end() && (e->second.channel < 0 || e->second.channel == r[2])) {
    if (e->second.silent) return {};
    const uint8_t code = e->second.code;
    const bool plain = e->second.plain;
    // The last scripted answer removes the script, which is why code and form were copied out
    // first. A count of -1 is never lowered, so such a script stays until it is removed.
    if (e->second.times > 0 && --e->second.times == 0) scriptedFaults_.erase(e);
    return {plain ? Reply(c, {code}) : Reply(c, {255, code})};
  }

  // An empty optional means carry on; a list, even an empty one, is the final answer.
  if (auto refusal = RefuseForProduct(r, configuring)) return *refusal;

  if (c == 240 || c == 241)
    return calibration_->HandleCommand(r, node, configuring, nowUs, reschedule);
  switch (c) {
    // --- layer-setting services -----------------------------------------------------------------
    case 4: {
      // An unknown mode byte changes nothing, and staying in the same state leaves the running
      // schedules alone.
      const ModuleState before = state_;
      if (r[1] == 0)
        EnterState(ModuleState::Operation, nowUs);
      else if (r[1] == 1)
        EnterState(ModuleState::Configuration, nowUs);
      else if (r[1] == 92)
        EnterState(ModuleState::Prefix, nowUs);
      reschedule = before != state_;
      return {};
    }
    case 67:
      // The serial number stands in bytes 1 to 4, low byte first. A module with another number
      // stays in its state, so a single one on the bus can be picked out.
      if (GetLe32(r, 1) == live_.serial) {
        reschedule = state_ != ModuleState::Configuration;
        EnterState(ModuleState::Configuration, nowUs);
      }
      return {};
    case 17:
      if (!configuring) return {};
      if (r[1] < 1 || r[1] > 127) return {Reply(17, {1})};
      // Takes effect at once, so the next node-addressed command must use the new ID; it survives
      // a power cycle only after command 23.
      live_.nodeId = r[1];
      return {Reply(17, {0})};
    case 19:
      if (!configuring) return {};
      // Byte 1 selects the timing table, of which only 0 is taken; byte 2 is the index, so 3
      // selects 250000. An index outside the table is refused and leaves an earlier selection
      // standing.
      if (r[1] != 0) return {Reply(19, {1})};
      if (LssIndexToBitRate(r[2]) == 0) return {Reply(19, {255, 4})};
      pendingLssIndex_ = r[2];
      StartRateSwitchWhenReady(nowUs);
      reschedule = rateSwitchAtUs_ >= 0;
      return {Reply(19, {0})};
    case 21:
      // Activation: once the bit timing is selected too, the module runs at the selected rate
      // after the delay (silent meanwhile).
      if (!configuring) return {};
      // The delay is in ms, low byte first: 0x2C 0x01 is 300 ms.
      pendingDelayMs_ = static_cast<uint16_t>(r[1] | r[2] << 8);
      StartRateSwitchWhenReady(nowUs);
      reschedule = rateSwitchAtUs_ >= 0;
      return {};
    case 23:
      if (!configuring) return {};
      // Copies the whole working configuration, groups and channel settings included, not just the
      // node ID and bit rate.
      stored_ = live_;
      // A selected bit timing is what the module starts with next time.
      if (pendingLssIndex_ != 0xFF) stored_.bitRate = LssIndexToBitRate(pendingLssIndex_);
      return {Reply(23, {0})};

    // --- identity -------------------------------------------------------------------------------
    case 90:
    // These inquiries carry no node address and are answered in each state; byte 5 tells which
    // node replied.
    case 91:
    case 93: {
      const uint32_t v = c == 90 ? live_.vendorId : c == 91 ? live_.productCode : live_.serial;
      ModuleFrame f = Reply(c, {});
      PutLe32(f, 1, v);
      f[5] = node;
      return {f};
    }
    case 92:
      return {Reply(
          92, {live_.revision[0], live_.revision[1], live_.revision[2], live_.revision[3], node})};
    case 95:
      return {Reply(95, {node, live_.boardCode})};
    case 96: {
      // Byte 2 is the state byte: 2 in the boot loader, 64 in calibration mode, else the
      // configured byte (0: in operation).
      const uint8_t state = bootLoader_ ? 2 : calibration_->Active() ? 64 : firmwareVersion_;
      return {Reply(96, {node, state})};
    }
    case 212:
      return {Reply(212, {node, bootBlock_[0], bootBlock_[1], bootBlock_[2], flashBlock_[0],
                          flashBlock_[1], flashBlock_[2]})};
    case 144:
    case 145:
    case 147:
      // The change counts at once: a new product code alters which commands and channels
      // RefuseForProduct lets through from the next request on. Like the other changes it is lost
      // at a power cycle unless stored.
      if (!configuring) return {};
      (c == 144 ? live_.vendorId : c == 145 ? live_.productCode : live_.serial) = GetLe32(r, 1);
      return {};
    case 146:
      if (configuring) std::copy(r.begin() + 1, r.begin() + 5, live_.revision.begin());
      return {};
    case 148:
      if (configuring) live_.boardCode = r[1];
      return {};

    // --- security access and firmware programming ----------------------------------------------
    case 128: {
      // The seed's top byte is the node ID: byte 5 of the reply identifies the node.
      seed_ = ((config_.seedBase + 0x010203u * ++seedCounter_) & 0x00FFFFFFu) | uint32_t{node}
                                                                                    << 24;
      // The thermocouple models name the node in byte 4 instead.
      if ((live_.productCode >> 16) == (productcodes::CodeOf("OSxx") >> 16))
        seed_ = (seed_ & 0xFF00FFFFu) | uint32_t{node} << 16 | ((seed_ >> 24) ^ 0x80u) << 24;
      // For those models byte 5 then holds the node ID with bit 7 set: node 1 gives 0x01 in byte 4
      // and 0x81 in byte 5. A new seed also takes back an earlier unlock.
      seedValid_ = true;
      unlocked_ = false;
      ModuleFrame f = Reply(128, {0});
      PutLe32(f, 2, seed_);
      return {f};
    }
    case 129:
      // Each seed allows one try: it is used up whether the key fits or not, and with no reply the
      // sender learns the outcome only from later commands.
      if (seedValid_ && GetLe32(r, 1) == ModuleKeyFromSeed(seed_)) unlocked_ = true;
      seedValid_ = false;
      return {};
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 135:
    case 136:
      return HandleProgramming(r, nowUs, reschedule);

    // --- group configuration and inquiries ------------------------------------------------------
    case 161:
    case 163:
    case 165:
    case 167:
    case 169:
    case 171:
    case 173:
    case 175:
    case 209:
    case 211: {
      // The inquiry n + 1 returns the frame that command n left, with the command and node bytes
      // replaced. For the default first group, 161 answers 161, 0x81, 1, 0, 0, 0x13, 0x82 and the
      // node ID. A group never written reads as zeros.
      auto it = live_.groups.find(Key(c - 1, 0));
      ModuleFrame f = it == live_.groups.end() ? ModuleFrame{} : it->second.frame;
      f[0] = c;
      if (c == 211) {
        // Command 210 uses a different place for the node: byte 6, with byte 7 set to 0.
        f[6] = node;
        f[7] = 0;
      } else {
        f[7] = node;
      }
      return {f};
    }
    case 181: {
      if (!NodeMatches(r[1])) return {};
      // Byte 2 of the inquiry picks the board code. The stored frame has that code in byte 7,
      // where the reply puts the node ID.
      auto it = live_.groups.find(Key(180, r[2]));
      ModuleFrame f = it == live_.groups.end() ? ModuleFrame{} : it->second.frame;
      f[0] = 181;
      f[7] = node;
      return {f};
    }
    case 193: {
      if (!NodeMatches(r[1])) return {};
      auto it = live_.groups.find(Key(192, 0));
      ModuleFrame f = it == live_.groups.end() ? ModuleFrame{} : it->second.frame;
      f[0] = 193;
      return {f};
    }
    case 215:
      return {Reply(215, {node, live_.sleepMode, live_.sleepTime})};

    // --- per-channel and node-addressed commands ------------------------------------------------
    case 176:
    case 178:
    case 182:
    case 214:
    case 242:
    case 244:
    case 246: {
      // Another node's request gets no answer, since that node replies itself. These commands
      // report errors directly in byte 1, without the 255 that RefuseForProduct puts there.
      if (!NodeMatches(r[1])) return {};
      if (!configuring) return {Reply(c, {kErrMode})};
      if ((c == 176 || c == 178 || c == 182) && r[2] >= kChannelCount)
        return {Reply(c, {kErrChannel})};
      switch (c) {
        case 176:
          // Indexing creates the entry on the first write. Request bytes 3 to 7 are kept as they
          // came and read back by 177 at the same positions.
          std::copy(r.begin() + 3, r.end(), live_.channelIds[r[2]].begin());
          break;
        case 178:
          // Channel and parameter type together select the entry, so each type of a channel is
          // kept separately.
          std::copy(r.begin() + 4, r.end(), live_.parameters[Key(r[2], r[3])].begin());
          break;
        case 182:
          std::copy(r.begin() + 4, r.end(), live_.boardParams[Key(r[2], r[3])].begin());
          break;
        case 214:
          live_.sleepMode = r[2], live_.sleepTime = r[3];
          break;
        case 242:
          live_.hardwareRange = r[2];
          break;
        case 244:
          live_.softwareRanges[r[2]] = r[3];
          break;
        case 246:
          live_.tcType = r[2];
          break;
      }
      return {Reply(c, {0})};
    }
    case 177:
    case 179:
    case 183:
    case 243:
    case 245:
    case 247: {
      // Inquiries need the right node but not the configuration state.
      if (!NodeMatches(r[1])) return {};
      if ((c == 177 || c == 179 || c == 183) && r[2] >= kChannelCount)
        return {Reply(c, {kErrChannel})};
      // Byte 1 is 0 for success and byte 2 repeats the channel. Settings that were never written
      // leave the remaining bytes 0.
      ModuleFrame f = Reply(c, {0, r[2]});
      switch (c) {
        case 177: {
          auto it = live_.channelIds.find(r[2]);
          if (it != live_.channelIds.end())
            std::copy(it->second.begin(), it->second.end(), f.begin() + 3);
          break;
        }
        case 179:
        case 183: {
          const auto& table = c == 179 ? live_.parameters : live_.boardParams;
          f[3] = r[3];
          auto it = table.find(Key(r[2], r[3]));
          if (it != table.end()) std::copy(it->second.begin(), it->second.end(), f.begin() + 4);
          break;
        }
        case 243:
          f[2] = live_.hardwareRange;
          break;
        case 245: {
          auto it = live_.softwareRanges.find(r[2]);
          // An ADC without a written range reports 2.
          f[3] = it == live_.softwareRanges.end() ? 2 : it->second;
          break;
        }
        case 247:
          f[2] = live_.tcType;
          break;
      }
      return {f};
    }
    default:
      break;
  }
  if (IsGroupWrite(c)) {
    // Group writes carry no node: only a module in the configuration state takes them.
    if (!configuring) return {};
    // The request is kept whole, so the inquiry can return it. No schedule is rebuilt here: the
    // change starts to count when the module goes back to operation.
    GroupSetting g;
    g.command = c;
    g.frame = r;
    live_.groups[Key(c, c == 180 ? r[7] : 0)] = g;
    return {Reply(c, {0})};
  }
  return {};
}

// Returns no value when the request should be handled normally, an empty list when it must stay
// unanswered, and otherwise the refusal. It reads the current product code, so command 144 to 147
// writes can change the outcome.
std::optional<std::vector<ModuleFrame>> SimModule::RefuseForProduct(const ModuleFrame& r,
                                                                    bool configuring) const {
  const uint8_t c = r[0];
  const bool perChannel = c >= 176 && c <= 179;
  // The channel is checked only for commands 176 to 179, where byte 2 holds it.
  if (ProductHasCommand(live_.productCode, c) &&
      !(perChannel && !ProductHasChannel(live_.productCode, r[2])))
    return std::nullopt;
  // What is not this module's to answer stays unanswered as usual.
  const bool addressed =
      perChannel || c == 181 || c == 182 || c == 183 || c == 193 || (c >= 242 && c <= 247);
  // Node and state are checked before the refusal, so a request meant for another node, or a group
  // write outside the configuration state, gets the same silence as a supported one.
  if (addressed && !NodeMatches(r[1])) return std::vector<ModuleFrame>{};
  if ((IsGroupWrite(c) || c == 148) && !configuring) return std::vector<ModuleFrame>{};
  if (c == 148) return std::vector<ModuleFrame>{};  // takes no reply
  // The refusal has 255 in byte 1 and the error code 1 in byte 2.
  return std::vector<ModuleFrame>{Reply(c, {255, kErrChannel})};
}

}  // namespace sim
