/*
 * Drives Kvaser CAN channels through a CANlib DLL bound at run time and offers diagnostic sends
 * and reads, J1939 traffic, bus statistics, tracing and a scripting channel on top of it. Opening
 * an adapter picks suitable hardware channels, opens them and enters their handles in a map by
 * adapter type and position; sends and reads refuse a handle that is not in that map. Reads share
 * one polling loop that passes each valid frame to a callback, and most sends share one write
 * routine that also counts and reports the frame. Tracing and scripting open handles of their own,
 * so they do not take frames from the diagnostic queue. Two timers run beside this, one requesting
 * bus statistics and one alternately reading and delivering trace frames. A busy flag, raised
 * during sends and reads, keeps the statistics query out meanwhile.
 */
#include "KvaserCan.h"

#include <cstring>
#include <string>

#include "IsoTpCodec.h"
#include "PassThruName.h"
#include "ScriptChannel.h"
#include "TraceSlots.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/library.h"
#include "win/messages.h"

namespace sevrik {

namespace {

// The one driver object. The timer callbacks receive no object pointer, so they reach the driver
// through this global.
KvaserCan g_kvaser;

constexpr uint32_t kStatusNoBus1 = 49;  // no-message statuses that mark the bus inactive
constexpr uint32_t kStatusNoBus2 = 17;
// Bounds the work of one timer tick: a busy bus could otherwise keep the read loop in TraceTick,
// and with it the message loop, occupied without end.
constexpr int kTraceReadsPerTick = 150;

// Time-outs are unsigned differences on the driver clock; a negative one waits not at all.
bool Elapsed(uint32_t start, int32_t ms) {
  // The unsigned difference survives a wrap of the clock: with start 0xFFFFFFF0 and a clock of
  // 0x10 it gives 32. A time-out of 0 has elapsed at once, so a loop testing this first makes no
  // read at all.
  return DriverMs() - start >= static_cast<uint32_t>(ms < 0 ? 0 : ms);
}

// Chooses the frame format by value: 0x7FF, the largest 11-bit id, goes out as standard and 0x800
// as extended. The id is signed, so one with its top bit set is negative and counts as standard.
uint32_t FrameKind(int32_t id) { return id > 0x7FF ? canMSG_EXT : canMSG_STD; }
// Draws the same line as FrameKind, since 2048 is 0x800.
uint32_t J1939Kind(int32_t id) { return id >= 2048 ? canMSG_EXT : canMSG_STD; }

void TraceTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_kvaser.TraceTick(); }

void StatisticsTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD);

std::string VersionText(uint32_t v) {
  // The major number is the second byte and the minor number just the lowest four bits: 0x0512
  // reads "5.2".
  return std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0x0F);
}

}  // namespace

std::string KvaserVersionText(uint32_t version) { return VersionText(version); }

namespace {

// Restores the busy flag on every way out of a send or read (they nest: a read answers flow
// control through the send).
struct Busy {
  // Saves the earlier value instead of clearing on exit. When a read sends flow control, the inner
  // guard puts back 1, and the flag drops to 0 when the outer read ends.
  explicit Busy(uint8_t& flag) : flag_(flag), previous_(flag) { flag_ = 1; }
  ~Busy() { flag_ = previous_; }
  uint8_t& flag_;
  uint8_t previous_;
};

}  // namespace

KvaserCan& Kvaser() { return g_kvaser; }

// The sign of the result tells OpenPosition what to do: the CANlib rate constants are negative and
// are passed on as they are, 0 asks for explicit timing at 800000 bit/s, and 1 stands for a rate
// without a code, for which no bus parameters are set.
int32_t KvaserRateCode(uint32_t bitRate) {
  switch (bitRate) {
    case 1000000:
      return canBITRATE_1M;
    case 800000:
      return 0;
    case 500000:
      return canBITRATE_500K;
    case 250000:
      return canBITRATE_250K;
    case 125000:
      return canBITRATE_125K;
    case 100000:
      return canBITRATE_100K;
    case 83333:
      return canBITRATE_83K;
    case 62500:
      return canBITRATE_62K;
    case 50000:
      return canBITRATE_50K;
    case 10000:
      return canBITRATE_10K;
    default:
      return 1;
  }
}

// Puts the state back to nothing loaded and nothing open. Handles, timers and the library are just
// forgotten here, not closed, killed or unloaded, so anything still running has to be stopped
// first.
void KvaserCan::Reset() {
  lib_ = CanLib();
  set1Open_ = set2Open_ = 0;
  for (auto& row : map_) row[0] = row[1] = Position();
  assigned_[0] = assigned_[1] = -1;
  for (auto& s : stats_) s = HandleStats();
  std::memset(handleRate_, 0, sizeof handleRate_);
  for (auto& t : traceHandle_) t = -1;
  std::memset(timerOffset_, 0, sizeof timerOffset_);
  acceptExtended_ = 1;
  acceptCode_ = firstId_ = 0;
  scriptHandle_ = -1;
  scriptFlowId_ = 0;
  lastTransmitId_ = 0;
  busy_ = 0;
  traceTimer_ = statsTimer_ = 0;
  phase_ = 0;
  interfaceUnit_ = 0;
}

// The reset clears the module handle, which is what lets Bind go on to load the library instead of
// returning early.
void KvaserCan::BindAtLoad() {
  Reset();
  Bind();
}

// Loads the library and fills the table of entry points. The channel map, the assignments and the
// trace handles are cleared even when the library is already loaded, so a call while channels are
// open would lose track of their handles.
void KvaserCan::Bind() {
  for (auto& t : traceHandle_) t = -1;
  assigned_[0] = assigned_[1] = -1;
  for (auto& row : map_) row[0] = row[1] = Position();
  acceptCode_ = firstId_ = 0;
  if (lib_.module) return;
  win::HMODULE m = win::LoadLibrary("dlls\\canlib32.dll");
  if (!m) {
    win::MessageBox(nullptr, "CANLIB32.DLL  NOT FOUND.", "Kvaser Device Error !", win::MB_OK);
    return;
  }
  lib_.module = m;
  // Every entry point is looked up; the family is usable only when all of them are there.
  bool all = true;
  auto bind = [&](auto& slot, const char* name) {
    // The function type comes from the table field itself, so the declaration in the table is the
    // signature used for the call.
    slot = win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(m, name);
    // One missing entry point makes this false for good, though the remaining names are still
    // looked up.
    all = all && slot != nullptr;
  };
  bind(lib_.canInitializeLibrary, "canInitializeLibrary");
  bind(lib_.canOpenChannel, "canOpenChannel");
  bind(lib_.canIoCtl, "canIoCtl");
  bind(lib_.canFlushTransmitQueue, "canFlushTransmitQueue");
  bind(lib_.canFlushReceiveQueue, "canFlushReceiveQueue");
  bind(lib_.canGetErrorText, "canGetErrorText");
  bind(lib_.canClose, "canClose");
  bind(lib_.canAccept, "canAccept");
  bind(lib_.canSetBusParams, "canSetBusParams");
  bind(lib_.canBusOn, "canBusOn");
  bind(lib_.canWrite, "canWrite");
  bind(lib_.canWriteWait, "canWriteWait");
  bind(lib_.canRead, "canRead");
  bind(lib_.canBusOff, "canBusOff");
  bind(lib_.canReadStatus, "canReadStatus");
  bind(lib_.canReadTimer, "canReadTimer");
  bind(lib_.canUnloadLibrary, "canUnloadLibrary");
  bind(lib_.canGetChannelData, "canGetChannelData");
  bind(lib_.canGetNumberOfChannels, "canGetNumberOfChannels");
  bind(lib_.canGetBusStatistics, "canGetBusStatistics");
  bind(lib_.canRequestBusStatistics, "canRequestBusStatistics");
  bind(lib_.canGetVersionEx, "canGetVersionEx");
  bind(lib_.canRequestChipStatus, "canRequestChipStatus");
  lib_.complete = all;
}

// Restarts the driver library: unload, forget, bind again, initialise. OpenAdapter calls this
// while neither set is open, because Bind wipes the channel map that both sets share.
void KvaserCan::Reload() {
  // The entry is tested on its own because a library with some entry points missing still leaves a
  // module handle behind.
  if (lib_.module && lib_.canUnloadLibrary) lib_.canUnloadLibrary();
  // The handle is forgotten, not freed: the library stays mapped, as it does at unload.
  lib_ = CanLib();
  win::Sleep(50);
  Bind();
  win::Sleep(50);
  if (Usable()) lib_.canInitializeLibrary();
}

// The timers are stopped before the function table is cleared, so that no later tick comes from
// them. No CANlib function is called here.
void KvaserCan::Detach() {
  StopTimers();
  lib_ = CanLib();
}

void KvaserCan::StopTimers() {
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  if (statsTimer_) win::KillTimer(nullptr, statsTimer_);
  // A zero id makes the next SetTimer create a new timer instead of replacing one that has been
  // killed.
  traceTimer_ = statsTimer_ = 0;
}

// Gives the counters of a handle, or null for a handle outside 0 to kHandles - 1. OpenPosition and
// StartTraceSlot use the null to turn away handles the tables cannot hold.
KvaserCan::HandleStats* KvaserCan::Stats(int32_t handle) {
  return handle >= 0 && handle < kHandles ? &stats_[handle] : nullptr;
}

uint8_t KvaserCan::MappedChannel(int type, int position) const {
  const int row = TypeRow(type);
  if (row < 0 || position < 0 || position > 1) return 0xFF;
  return map_[row][position].hwChannel;
}

// Tells whether a handle was opened by OpenAdapter and is still mapped. Trace and script handles
// are not in the map and so are not owned in this sense.
bool KvaserCan::OwnsHandle(int32_t handle) const {
  // 0xFF marks an empty position, so it must be refused before the search or it would match one.
  // The test also stops -1, the value reported for a channel that failed to open.
  if (handle < 0 || handle >= 0xFF) return false;
  for (const auto& row : map_)
    for (const auto& p : row)
      if (p.handle == handle) return true;
  return false;
}

// --- open and close --------------------------------------------------------------------------

uint8_t KvaserCan::OpenAdapter(AdapterInitRecord& rec) {
  interfaceUnit_ = -1;
  // The Kvaser pass-through library holds the same hardware: its adapter is closed first. Its
  // name is recognised by two characters near the end of the path, so the path must be long
  // enough to have them.
  if (NamesKvaserPassThru(State().passThruPath, sizeof State().passThruPath)) {
    // No pass-through family is open in this build; nothing to close.
  }
  // With either set open the library stays loaded, as a reload would drop the other set's handles.
  if (!AnySetOpen()) Reload();
  if (!Usable()) return 0;  // library or an entry point missing: nothing is called

  const int type = rec.AdapterType;
  const int row = TypeRow(type);
  int32_t count = 0;
  if (row < 0 || lib_.canGetNumberOfChannels(&count) != canOK || count <= 0) return 0;

  int accepted = 0;
  // From here -1 means that a position was not asked for or found no channel. On entry a 0 in
  // Channel1 or Channel2 asks for that channel; on return the field holds a handle or -1.
  assigned_[0] = assigned_[1] = -1;
  for (int32_t i = 0; i < count; ++i) {
    int32_t card = 0;
    if (lib_.canGetChannelData(i, canCHANNELDATA_CARD_TYPE, &card, sizeof card) != canOK) continue;
    // Leaf devices belong to adapter type 1 and the other accepted cards to the remaining types,
    // so the two sets do not compete for the same channel.
    if (type == 1 && card != canHWTYPE_LEAF) continue;
    if (type != 1 && card == canHWTYPE_LEAF) continue;
    if (card != canHWTYPE_USBCAN_II && card != canHWTYPE_LEAF && card != canHWTYPE_MEMORATOR_PRO &&
        card != canHWTYPE_USBCAN_LIGHT && card != canHWTYPE_MEMORATOR_LIGHT)
      continue;
    if (card == canHWTYPE_LEAF || card == canHWTYPE_MEMORATOR_LIGHT) {
      int32_t trans = 0;
      lib_.canGetChannelData(i, canCHANNELDATA_TRANS_TYPE, &trans, sizeof trans);
      // Skipped before it is counted, so a LIN channel does not use up a position.
      if (trans == canTRANSCEIVER_TYPE_LIN) continue;
    }
    // Positions count accepted channels, not hardware channels. If hardware channel 0 is LIN and
    // channels 1 and 2 pass, position 0 gets channel 1 and position 1 gets channel 2.
    const int j = accepted++;
    if (j == 0 && rec.Channel1 == 0) assigned_[0] = i;
    if (j == 1 && rec.Channel2 == 0) assigned_[1] = i;
  }
  if (accepted == 0) {
    rec.Channel1 = rec.Channel2 = -1;
    return 0;
  }
  for (int k = 0; k < accepted && k < 2; ++k) OpenPosition(rec, type, k, k);
  RetakeClockOrigin();
  return (rec.Channel1 != -1 || rec.Channel2 != -1) ? 1 : 0;
}

// Opens the hardware channel assigned to a position, sets it up and goes on the bus, then writes
// the handle or -1 into the record field chosen by k. The map is indexed by the type itself, so
// the caller must have checked the type first. Each failure after the open closes the handle and
// leaves the position unmapped.
void KvaserCan::OpenPosition(AdapterInitRecord& rec, int type, int position, int k) {
  auto setOut = [&](int32_t h) {
    if (k == 0)
      rec.Channel1 = h;
    else
      rec.Channel2 = h;
  };
  Position& pos = map_[type][position];
  // A position not asked for reports -1 but keeps the mapping it has, since this return comes
  // before the close below.
  if (assigned_[position] < 0) {
    setOut(-1);
    return;
  }
  // The old handle goes first: the open below demands init access, which the driver refuses while
  // another handle holds it on the same channel.
  if (pos.handle != 0xFF) lib_.canClose(pos.handle);
  pos = Position();
  const canHandle h = lib_.canOpenChannel(assigned_[position], canOPEN_REQUIRE_INIT_ACCESS);
  HandleStats* st = Stats(h);
  if (h < 0 || !st) {
    if (h >= 0) lib_.canClose(h);  // beyond the handle tables: not usable
    setOut(-1);
    return;
  }
  setOut(h);
  pos.handle = static_cast<uint8_t>(h);
  pos.hwChannel = static_cast<uint8_t>(assigned_[position]);
  // CANlib takes the timer scale in microseconds, so 1000 makes the channel's time stamps count
  // milliseconds.
  uint32_t resolution = 1000;
  if (lib_.canIoCtl(h, canIOCTL_SET_TIMER_SCALE, &resolution, sizeof resolution) != canOK) {
    lib_.canClose(h);
    setOut(-1);
    pos = Position();
    return;
  }
  lib_.canFlushTransmitQueue(h);
  lib_.canFlushReceiveQueue(h);
  // A mask of 0 compares no id bits, so each id passes the filter. The mask and code calls must
  // match the frame format being filtered.
  if (acceptExtended_) {
    lib_.canAccept(h, 0, canFILTER_SET_MASK_EXT);
    lib_.canAccept(h, 0, canFILTER_SET_CODE_EXT);
  } else {
    lib_.canAccept(h, 0, canFILTER_SET_MASK_STD);
    lib_.canAccept(h, 0, canFILTER_SET_CODE_STD);
  }
  const uint32_t rate = k == 0 ? rec.BitRate1 : rec.BitRate2;
  *st = HandleStats();
  st->bitRate = rate;
  // Kept by handle because ReadBusStatistics reports the rate from here.
  handleRate_[h] = rate;
  const int32_t code = KvaserRateCode(rate);
  if (code == 0)
    lib_.canSetBusParams(h, 800000, 7, 2, 4, 1, 0);
  else if (code < 0)
    lib_.canSetBusParams(h, code, 0, 0, 0, 0, 0);
  st->handle = h;
  const canStatus on = lib_.canBusOn(h);
  uint32_t t = 0;
  lib_.canReadTimer(h, &t);
  lib_.canReadTimer(h, &t);
  // Of the two readings the second is kept. Entry 0 is the offset TraceTick adds to frame times,
  // until a trace start on channel 0 replaces it or a stop clears it.
  if (k < kTraceHandles) timerOffset_[k] = t;
  uint32_t status = 0;
  lib_.canReadStatus(h, &status);
  if (on != canOK) {
    // Not usable: closed, and the position left unmapped.
    lib_.canClose(h);
    st->handle = -1;
    pos = Position();
    setOut(-1);
    return;
  }
  StartStatisticsTimer();
}

// Closes the rows of one set: row 1 for set 1, rows 2 and 13 otherwise. The open flags are not
// changed here. All trace slots with a trace handle stop, including those tracing a channel of the
// other set.
void KvaserCan::CloseAdapter(int set) {
  if (!Usable()) return;
  auto closeRow = [&](int type) {
    for (auto& p : map_[type]) {
      if (p.handle != 0xFF) lib_.canClose(p.handle);
      p = Position();
    }
  };
  if (set == 1) {
    closeRow(1);
  } else {
    closeRow(2);
    closeRow(13);
  }
  // Trace handles go with the adapter: they are closed and their slots stopped, so that a start
  // after the next open traces afresh.
  for (int i = 0; i < kTraceHandles; ++i) StopSlot(i);
  for (int s = 0; s < kTraceSlots; ++s) MarkTraceSlotClosed(s);
  if (set == 1 ? !set2Open_ : !set1Open_) StopTimers();  // the other set is not open either
}

// Closes the handles named in the record. A stale or foreign handle is passed over, and one named
// in both fields is closed once, because the first pass removes it from the map.
void KvaserCan::CloseByRecord(const AdapterInitRecord& rec) {
  if (!Usable()) return;
  for (int32_t h : {orv::ByValue(rec.Channel1), orv::ByValue(rec.Channel2)}) {
    if (h == -1 || !OwnsHandle(h)) continue;
    // The slots tracing the same hardware channel stop with it.
    for (const auto& row : map_)
      for (const auto& p : row)
        if (p.handle == h)
          for (int i = 0; i < kTraceHandles; ++i)
            if (traceHandle_[i] >= 0 && traceHw_[i] == p.hwChannel) StopSlot(i);
    lib_.canClose(h);
    // The map must not keep a closed handle, or a later close would hit whoever reuses it.
    for (auto& row : map_)
      for (auto& p : row)
        if (p.handle == h) p = Position();
  }
  bool left = false;
  // Just the rows of set 2 are examined: its flag drops when neither type 2 nor type 13 has a
  // handle left, while the flag of set 1 stays as it is.
  for (int type : {2, 13})
    for (const auto& p : map_[type]) left = left || p.handle != 0xFF;
  if (!left) set2Open_ = 0;
}

// --- statistics ------------------------------------------------------------------------------

namespace {
void StatisticsTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
  g_kvaser.RequestStatistics();
}
}  // namespace

// Asks the driver to gather fresh figures for each mapped handle. ReadBusStatistics makes no
// request of its own and relies on this timer for current values.
void KvaserCan::RequestStatistics() {
  if (!Usable()) return;
  for (const auto& row : map_)
    for (const auto& p : row)
      if (p.handle != 0xFF) lib_.canRequestBusStatistics(p.handle);
}

void KvaserCan::StartStatisticsTimer() {
  // Passing the present id replaces the running timer, so opening a second channel does not add
  // another one. An id of 0 creates it.
  statsTimer_ = win::SetTimer(nullptr, statsTimer_, 200, StatisticsTimerProc);
}

// Returns 0 when no adapter is open. A result of 1 does not promise fresh figures: while a send or
// read is in progress, or for an unmapped channel, just the channel number is filled in.
uint8_t KvaserCan::ReadBusStatistics(uint8_t type, uint8_t channel, BusStatisticsRecord& out) {
  if (!AnySetOpen() || !Usable()) {
    out.Active = 0;
    return 0;
  }
  out.Channel = channel;
  if (busy_) return 1;
  const int row = TypeRow(type);
  if (row < 0 || channel > 1 || map_[row][channel].handle == 0xFF) return 1;
  const int32_t h = map_[row][channel].handle;
  // Cannot be null here, as OpenPosition refuses handles beyond the table before they reach the
  // map.
  HandleStats* st = Stats(h);
  out.Received = st->received;
  out.Sent = st->sent;
  out.BitRate = handleRate_[h];
  canBusStatistics bs{};
  if (lib_.canGetBusStatistics(h, &bs, sizeof bs) == canOK) {
    out.Errors = bs.errFrame;
    out.BusLoad = bs.busLoad;
    // Activity is judged by load alone: a reported bus load of 0 marks the channel inactive, even
    // if a frame was received earlier.
    st->busActive = bs.busLoad != 0 ? 1 : 0;
    out.Active = st->busActive;
  }
  return 1;
}

// --- device information ----------------------------------------------------------------------

uint8_t KvaserCan::FillAdapterInfo(DeviceInfoRecord& rec) {
  const int type = rec.AdapterType;
  if (!Usable()) return 0;
  if (type == 1 && !set1Open_) return 0;
  if ((type == 2 || type == 13) && !set2Open_) return 0;
  const int32_t h = rec.Channel;
  rec.Online = 0;
  canBusStatistics bs{};
  if (OwnsHandle(h)) {
    lib_.canRequestBusStatistics(h);
    if (lib_.canGetBusStatistics(h, &bs, sizeof bs) == canOK) {
      uint32_t status = 0;
      lib_.canReadStatus(h, &status);
      if (bs.busLoad != 0 || status == 32 || status == 40) {
        // Old frames are dropped so that a frame read after the 100 ms pause proves present
        // traffic. Anything a reader still had waiting in this queue is lost as well.
        lib_.canFlushReceiveQueue(h);
        win::Sleep(100);
        RxFrame f;
        if (ReadOne(h, f)) rec.Online = 1;
        lib_.canFlushReceiveQueue(h);
      } else {
        // With no sign of life the channel is taken off the bus and put back on, which restarts
        // its controller; Online stays 0.
        lib_.canBusOff(h);
        lib_.canBusOn(h);
        RetakeClockOrigin();
      }
    }
  }
  int32_t count = 0;
  bool described = false;
  if (lib_.canGetNumberOfChannels(&count) != canOK) count = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t card = 0, trans = 0;
    if (lib_.canGetChannelData(i, canCHANNELDATA_CARD_TYPE, &card, sizeof card) != canOK) continue;
    if (card != canHWTYPE_USBCAN_II && card != canHWTYPE_LEAF && card != canHWTYPE_MEMORATOR_PRO &&
        card != canHWTYPE_USBCAN_LIGHT && card != canHWTYPE_MEMORATOR_LIGHT)
      continue;
    lib_.canGetChannelData(i, canCHANNELDATA_TRANS_TYPE, &trans, sizeof trans);
    // Just channels with a high-speed transceiver are described.
    if (trans != canTRANSCEIVER_TYPE_HS && trans != canTRANSCEIVER_TYPE_HS_ISO) continue;
    std::string text;
    char name[256] = {};
    // The driver is given one byte less than the zeroed buffer holds, so the text keeps a
    // terminator.
    if (lib_.canGetChannelData(i, canCHANNELDATA_MFGNAME_ASCII, name, sizeof name - 1) == canOK)
      text += "Manufacturer: " + std::string(name, orv::BoundedLength(name, sizeof name));
    text += '\r';
    text += "USB DRIVER  : " + VersionText(lib_.canGetVersionEx(canVERSION_DRIVER)) + '\r';
    text += "CANLIB DLL  : " + VersionText(lib_.canGetVersionEx(canVERSION_CANLIB)) + '\r';
    orv::WriteDeviceInfoText(rec, text);
    described = true;
  }
  return described ? 1 : 0;
}

// --- frames ----------------------------------------------------------------------------------

bool KvaserCan::ReadOne(int32_t handle, RxFrame& f) {
  f = RxFrame();
  f.status = lib_.canRead(handle, &f.id, f.data, &f.dlc, &f.flags, &f.time);
  // A length code above 8 is possible on the wire, but a classic CAN frame carries at most 8 data
  // bytes.
  if (f.dlc > 8) f.dlc = 8;
  return f.status == canOK && (f.flags & (canMSG_STD | canMSG_EXT)) &&
         !(f.flags & canMSG_ERROR_FRAME);
}

template <class Take>
bool KvaserCan::Poll(int32_t handle, uint32_t& start, int32_t ms, Take take) {
  RxFrame f;
  while (!Elapsed(start, ms)) {
    if (!ReadOne(handle, f)) {
      if (f.status == canERR_NOMSG) NoMessageStatus(handle);
      continue;
    }
    if (const int r = take(f); r != 0) return r > 0;
  }
  return false;
}

void KvaserCan::NoMessageStatus(int32_t handle) {
  uint32_t status = 0;
  lib_.canReadStatus(handle, &status);
  // The whole status word is compared, not single bits, so another combination leaves the activity
  // flag alone.
  if (status == kStatusNoBus1 || status == kStatusNoBus2)
    if (HandleStats* st = Stats(handle)) st->busActive = 0;
}

// Writes one frame, counts it and reports it to the trace. The caller must have checked the
// handle. Success means that the driver accepted the frame into its transmit queue, not that it
// has been on the bus.
uint8_t KvaserCan::WriteAndReport(const BusMessageRecord& rec, const uint8_t frame[8], uint32_t dlc,
                                  uint32_t flags, bool flush, uint8_t recordLength) {
  const int32_t h = rec.Channel;
  // Removes late replies to earlier requests, which the next read could take for the answer to
  // this frame.
  if (flush) lib_.canFlushReceiveQueue(h);
  uint8_t bytes[8];
  std::memcpy(bytes, frame, 8);
  if (lib_.canWrite(h, rec.TransmitId, bytes, dlc, flags) != canOK) return 0;
  uint32_t t = 0;
  lib_.canReadTimer(h, &t);
  if (HandleStats* st = Stats(h)) ++st->sent;
  ReportFrame(
      MakeFrameRecord(rec, static_cast<uint32_t>(rec.TransmitId), bytes, t, recordLength, 1));
  return 1;
}

uint8_t KvaserCan::SendFrame(const BusMessageRecord& rec) {
  if (!AnySetOpen() || !Usable() || !OwnsHandle(rec.Channel)) return 0;
  // TraceTick compares ids with this value to mark traced frames that carry the id last sent here.
  lastTransmitId_ = rec.TransmitId;
  Busy busy(busy_);
  // Keeps the receive queue while a multi-frame transfer is running. With a flow control id set, a
  // first byte of 0x02 or 0x10 flushes, but 0x21 (consecutive frame) or 0x30 (flow control) does
  // not, as the partner's frames may already be waiting. The signed comparison makes 0x80 and
  // above negative, so they flush too.
  const bool flush = static_cast<int8_t>(rec.Data[0]) < 0x20 || rec.FlowControlId == 0;
  return WriteAndReport(rec, rec.Data, 8, FrameKind(rec.TransmitId), flush, 0);
}

uint8_t KvaserCan::SendFrameExtended(const BusMessageRecord& rec) {
  if (!AnySetOpen() || !Usable() || !OwnsHandle(rec.Channel)) return 0;
  Busy busy(busy_);
  uint8_t frame[8];
  // The first byte on the wire is an address: 0xDF when the record asks for it, otherwise the
  // configured target. That leaves room for 7 bytes of data.
  frame[0] = rec.LeadByte == 0xDF ? 0xDF : State().targetAddress;
  // The record's Data holds the 7 bytes that follow the target address.
  std::memcpy(frame + 1, rec.Data, 7);
  return WriteAndReport(rec, frame, 8, FrameKind(rec.TransmitId), true, 0);
}

// Waits for a reply with the wanted id and, if a flow control id is set, joins a multi-frame
// message in rec.Data. Each accepted part restarts the time-out, so TimeoutMs limits the gap
// between frames and not the whole message.
uint8_t KvaserCan::ReadReplyOn(BusMessageRecord& rec, bool extended) {
  const int32_t h = rec.Channel;
  if (!AnySetOpen() || !Usable() || !OwnsHandle(h)) return 0;
  Busy busy(busy_);
  uint32_t start = DriverMs();
  isotp::Reassembly reassembly(rec.Data, sizeof rec.Data);
  const uint32_t replyId = static_cast<uint32_t>(rec.ReplyId);
  return Poll(h, start, rec.TimeoutMs,
              [&](const RxFrame& f) {
                if (static_cast<uint32_t>(f.id) != replyId) return 0;
                uint8_t frame[8] = {};
                uint32_t length = f.dlc;
                // With extended addressing the first byte must be our own address. It is cut off,
                // so 8 received bytes leave 7 for the reassembly, and the last byte of the local
                // copy stays 0.
                if (extended) {
                  // The reply starts with the address byte; it is dropped from what the host sees.
                  if (f.data[0] != State().sourceAddress) return 0;
                  std::memcpy(frame, f.data + 1, 7);
                  length = f.dlc > 0 ? f.dlc - 1 : 0;
                } else {
                  std::memcpy(frame, f.data, 8);
                }
                if (HandleStats* st = Stats(h)) {
                  ++st->received;
                  st->busActive = 1;
                }
                uint32_t now = 0;
                lib_.canReadTimer(h, &now);
                rec.TimeStamp = static_cast<int32_t>(now);
                ReportFrame(
                    MakeFrameRecord(rec, replyId, f.data, now, static_cast<uint8_t>(f.dlc), 1));
                // No flow control id means no reassembly: the first matching frame is handed over
                // raw, protocol bytes included.
                if (rec.FlowControlId == 0) {
                  std::memcpy(rec.Data, frame, 8);
                  rec.Length = static_cast<int32_t>(length);
                  return 1;
                }
                switch (reassembly.Feed(frame, static_cast<uint8_t>(length))) {
                  case isotp::Reassembly::Step::SendFlowControl: {
                    BusMessageRecord fc;
                    // Copies the record up to Data, which carries over the channel, and then
                    // exchanges the id. Data is left out because the message is being assembled
                    // there.
                    std::memcpy(&fc, &rec, offsetof(BusMessageRecord, Data));
                    fc.TransmitId = rec.FlowControlId;
                    std::memcpy(fc.Data, isotp::kFlowControlClearToSend, 8);
                    if (extended)
                      SendFrameExtended(fc);
                    else
                      SendFrame(fc);
                    // Sending through SendFrame also makes the flow control id the last
                    // transmitted id. The wait for the consecutive frames starts now, whatever the
                    // send returned.
                    start = DriverMs();
                    return 0;
                  }
                  case isotp::Reassembly::Step::More:
                    start = DriverMs();
                    return 0;
                  case isotp::Reassembly::Step::Done:
                    rec.Length = reassembly.Length();
                    return 1;
                  case isotp::Reassembly::Step::Overflow:
                    rec.Length = 0;
                    // Ends the poll at once as a failure; a message too long for the buffer is
                    // reported with length 0.
                    return -1;
                  case isotp::Reassembly::Step::Ignored:
                    break;
                }
                return 0;
              })
             ? 1
             : 0;
}

// The time-out argument is not used: the wait is governed by rec.TimeoutMs.
uint8_t KvaserCan::ReadReply(BusMessageRecord& rec, int32_t) { return ReadReplyOn(rec, false); }

uint8_t KvaserCan::ReadReplyExtended(BusMessageRecord& rec, int32_t) {
  // Works on a copy, as the address byte shifts what lands in Data.
  BusMessageRecord copy = rec;
  const uint8_t ok = ReadReplyOn(copy, true);
  // Copied back on failure too, so the caller sees the time stamp and any data received before the
  // time-out.
  rec = copy;
  return ok;
}

// Sends the first frame of a long message and waits for the partner's flow control. A first byte
// of 0x30 (continue) gives 1; 0x31 (wait) gives 1 after a 10 ms pause, without awaiting another
// flow control; other values, such as 0x32 for overflow, give 0.
uint8_t KvaserCan::SendFirstFrameWith(BusMessageRecord& rec, bool extended) {
  if (!(extended ? SendFrameExtended(rec) : SendFrame(rec))) return 0;
  // Clears the bytes just sent, so that what is tested below comes from the reply.
  std::memset(rec.Data, 0, 8);
  if (!(extended ? ReadReplyExtended(rec, 2000) : ReadReply(rec, 2000))) return 0;
  if (rec.Data[0] == 0x31) {
    win::Sleep(10);
    return 1;
  }
  return rec.Data[0] == 0x30 ? 1 : 0;
}

uint8_t KvaserCan::SendFirstFrame(BusMessageRecord& rec) { return SendFirstFrameWith(rec, false); }

uint8_t KvaserCan::SendFirstFrameExtended(BusMessageRecord& rec) {
  return SendFirstFrameWith(rec, true);
}

// --- J1939 -----------------------------------------------------------------------------------

uint8_t KvaserCan::SendJ1939Frame(const BusMessageRecord& rec) {
  if (!AnySetOpen() || !Usable() || !OwnsHandle(rec.Channel)) return 0;
  Busy busy(busy_);
  const int32_t len = rec.Length;
  // Limits the length to what a frame can carry: 12 becomes 8 and -1 becomes 0.
  const uint32_t dlc = len < 0 ? 0 : (len > 8 ? 8 : static_cast<uint32_t>(len));
  return WriteAndReport(rec, rec.Data, dlc, J1939Kind(rec.TransmitId), true, 0);
}

uint8_t KvaserCan::ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) {
  const int32_t h = rec.Channel;
  if (!AnySetOpen() || !Usable() || !OwnsHandle(h)) return 0;
  Busy busy(busy_);
  uint32_t start = DriverMs();
  // The low byte of a J1939 id is the source address, and the match uses nothing else: a ReplyId
  // of 0x18FEEE00 accepts any extended frame from source 0x00. TakeJ1939 then stores the full id
  // there, whose low byte is the same, so the record can be used again for the same source.
  const uint8_t source = static_cast<uint8_t>(rec.ReplyId);
  return Poll(h, start, ms,
              [&](const RxFrame& f) {
                HandleStats* st = Stats(h);
                // Counted before the filter, so frames from other sources are included.
                if (st) ++st->received;
                if (!f.Extended() || static_cast<uint8_t>(f.id) != source) return 0;
                TakeJ1939(rec, h, f);
                if (st) st->busActive = 1;
                return 1;
              })
             ? 1
             : 0;
}

// Listens for connection and DM1 frames and notes their sources in the shared table, with a 16-bit
// value from data bytes 1 and 2, low byte first: 0x34 and 0x12 give 0x1234. The callback returns 0
// throughout, so the call lasts the full ms, and the record ends up with the last matching frame.
uint8_t KvaserCan::ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) {
  const int32_t h = rec.Channel;
  if (!AnySetOpen() || !Usable() || !OwnsHandle(h)) return 0;
  Busy busy(busy_);
  // Frames queued before the call do not count as an announcement.
  lib_.canFlushReceiveQueue(h);
  uint32_t start = DriverMs();
  uint8_t result = 0;
  // Reads for the whole time: every source announcing itself is entered in the table.
  Poll(h, start, ms, [&](const RxFrame& f) {
    if (HandleStats* st = Stats(h)) ++st->received;
    const auto id = static_cast<uint32_t>(f.id);
    if (!f.Extended()) return 0;
    if (j1939::PduFormat(id) != j1939::kPfConnection && j1939::IdPgnBits(id) != j1939::kPgnDm1)
      return 0;
    TakeJ1939(rec, h, f);
    result = 1;
    // Sources 249 to 255 have no entry in the table and are left out.
    State().sources.Record(j1939::SourceAddress(id),
                           static_cast<uint16_t>(f.data[2] * 256 + f.data[1]));
    return 0;
  });
  return result;
}

// Hands a frame over in the record. The time stamp is the channel timer at the moment of taking,
// not the arrival time in the frame.
void KvaserCan::TakeJ1939(BusMessageRecord& rec, int32_t h, const RxFrame& f) {
  std::memcpy(rec.Data, f.data, 8);
  rec.Length = static_cast<int32_t>(f.dlc);
  rec.ReplyId = f.id;
  uint32_t now = 0;
  lib_.canReadTimer(h, &now);
  rec.TimeStamp = static_cast<int32_t>(now);
}

uint8_t KvaserCan::ClearReceiveQueue(BusMessageRecord& rec) {
  if (!AnySetOpen() || !Usable() || !OwnsHandle(rec.Channel)) return 0;
  return lib_.canFlushReceiveQueue(rec.Channel) == canOK ? 1 : 0;
}

// --- diagnostic tool and interface unit -------------------------------------------------------

int32_t KvaserCan::SendToDiagTool(const BusMessageRecord& rec) {
  if (!AnySetOpen() || !Usable() || !OwnsHandle(rec.Channel)) return 0;
  Busy busy(busy_);
  uint8_t bytes[8];
  std::memcpy(bytes, rec.Data, 8);
  if (lib_.canWrite(rec.Channel, rec.TransmitId, bytes, 8, J1939Kind(rec.TransmitId)) != canOK)
    return 0;
  ReportFrame(MakeFrameRecord(rec, static_cast<uint32_t>(rec.TransmitId), bytes, DriverMs(), 0, 1));
  return 1;
}

int32_t KvaserCan::ReadFromDiagTool(BusMessageRecord& rec) {
  const int32_t h = rec.Channel;
  if (!AnySetOpen() || !Usable() || !OwnsHandle(h)) return 0;
  Busy busy(busy_);
  uint32_t start = DriverMs();
  return Poll(h, start, rec.TimeoutMs,
              [&](const RxFrame& f) {
                // Either id is accepted. The record gets the data bytes but neither the id nor the
                // length; those go to the report alone.
                if (f.id != rec.ReplyId && f.id != rec.FlowControlId) return 0;
                std::memcpy(rec.Data, f.data, 8);
                ReportFrame(MakeFrameRecord(rec, static_cast<uint32_t>(f.id), f.data, DriverMs(),
                                            static_cast<uint8_t>(f.dlc), 1));
                return 1;
              })
             ? 1
             : 0;
}

int32_t KvaserCan::QuenbySend(uint32_t, const uint8_t*) {
  // The interface-unit handle is never set to a channel: nothing is sent.
  return 0;
}

uint8_t KvaserCan::ReceiveFrame(uint32_t, uint8_t*, int32_t) {
  // Reads on the interface-unit handle, which never names an open channel (before the first
  // open it would be handle 0 of whoever owns it): no read is made.
  return 0;
}

// --- trace -----------------------------------------------------------------------------------

int32_t KvaserCan::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s) return 0;
  if (s->active) return 1;
  if (!AnySetOpen() || !Usable() || slot >= kTraceHandles) return 0;
  const int row = TypeRow(type);
  // The channel names a position of the adapter (0 or 1), or one of its opened handles.
  int position = -1;
  // A position wins over a handle: 0 or 1 is first tried as a position, and the handle search
  // below runs if that finds nothing mapped.
  if (row >= 0 && channel >= 0 && channel <= 1 && map_[row][channel].hwChannel != 0xFF)
    position = channel;
  for (int p = 0; row >= 0 && position < 0 && p < 2; ++p)
    if (map_[row][p].handle != 0xFF && map_[row][p].handle == channel) position = p;
  // A handle can remain from earlier, because the timer ends a trace without closing it; it is
  // then used again.
  if (traceHandle_[slot] < 0) {
    if (position < 0) {
      s->active = 0;
      s->channelHandle = -1;
      return 0;
    }
    const canHandle h = lib_.canOpenChannel(map_[row][position].hwChannel, canOPEN_NO_INIT_ACCESS);
    uint32_t resolution = 1000;
    // The order matters: a negative handle stops the chain before it reaches a driver call, and
    // the bus is entered after the time scale is set.
    if (h < 0 || !Stats(h) ||
        lib_.canIoCtl(h, canIOCTL_SET_TIMER_SCALE, &resolution, sizeof resolution) != canOK ||
        lib_.canBusOn(h) != canOK) {
      if (h >= 0) lib_.canClose(h);
      s->active = 0;
      s->channelHandle = -1;
      return 0;
    }
    uint32_t t = 0;
    lib_.canReadTimer(h, &t);
    if (channel >= 0 && channel < kTraceHandles) timerOffset_[channel] = t;
    lib_.canFlushReceiveQueue(h);
    // Mask and code are both 0, passing all ids, until OpenScriptChannel sets them. After that a
    // new trace handle sees just the script's id.
    if (acceptExtended_) {
      lib_.canAccept(h, static_cast<int32_t>(acceptCode_), canFILTER_SET_MASK_EXT);
      lib_.canAccept(h, static_cast<int32_t>(firstId_), canFILTER_SET_CODE_EXT);
    } else {
      lib_.canAccept(h, static_cast<int32_t>(acceptCode_), canFILTER_SET_MASK_STD);
      lib_.canAccept(h, static_cast<int32_t>(firstId_), canFILTER_SET_CODE_STD);
    }
    traceHandle_[slot] = h;
    traceHw_[slot] = map_[row][position].hwChannel;
    canBusStatistics bs{};
    // The starting point for counting lost frames, so that overruns from before this trace are not
    // charged to the slot.
    traceOverruns_[slot] = lib_.canGetBusStatistics(h, &bs, sizeof bs) == canOK ? bs.overruns : 0;
  }
  if (s->event) win::ResetEvent(s->event);
  // Needed above all for a handle used again, whose queue may hold frames from the previous trace.
  lib_.canFlushReceiveQueue(traceHandle_[slot]);
  s->channelHandle = traceHandle_[slot];
  s->channel = channel;
  s->type = type;
  s->stop = 0;
  // The first tick comes after 20 ms; TraceTick then sets the timer to 10 ms itself.
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 20, TraceTimerProc);
  s->active = 1;
  s->buffer = 0;
  return 1;
}

void KvaserCan::TraceTick() {
  // Ticks take turns: 1 reads the bus into the slots, 0 delivers what was collected. At 10 ms a
  // tick, each task comes round about every 20 ms.
  phase_ ^= 1;
  // The timer ends when no slot holds a channel, or when every slot that holds one is stopped.
  bool anyHandle = false, allStopped = true;
  for (int i = 0; i < kTraceHandles; ++i) {
    TraceSlot* s = Slot(i);
    if (s->channelHandle == -1) continue;
    anyHandle = true;
    allStopped = allStopped && s->stop;
  }
  if (!anyHandle || allStopped || !Usable()) {
    // Marks the slots inactive but leaves their trace handles open, to be closed by StopSlot or
    // taken up by a new start.
    for (int i = 0; i < kTraceHandles; ++i)
      if (Slot(i)->channelHandle != -1) Slot(i)->active = 0;
    if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
    traceTimer_ = 0;
    return;
  }
  if (phase_) {
    Busy busy(busy_);
    for (int i = 0; i < kTraceHandles; ++i) {
      const int32_t h = traceHandle_[i];
      if (h < 0) continue;
      TraceSlot& s = *Slot(i);
      for (int n = 0; n < kTraceReadsPerTick; ++n) {
        RxFrame f;
        if (!ReadOne(h, f)) {
          // A skipped frame or a read error uses up one of the tick's reads, so even a persistent
          // error cannot hold the loop. An empty queue ends it.
          if (f.status != canERR_NOMSG) continue;
          // The bus is checked for silence just when the tick found no frame at all; an empty
          // queue after some frames is normal.
          if (n == 0) {
            uint32_t st = 0;
            lib_.canReadStatus(h, &st);
            if ((st & 0x100) || st == 257)
              if (HandleStats* hs = Stats(h)) hs->busActive = 0;
          }
          break;
        }
        if (HandleStats* hs = Stats(h)) {
          hs->busActive = 1;
          ++hs->received;
        }
        if (f.flags & canMSGERR_OVERRUN) CountTraceOverruns(i);
        // The queue is still drained and counted for an inactive slot, but nothing is recorded.
        if (!s.active) continue;
        // The value carries two facts: 0 is extended and 1 standard, while 3 and 2 are the same
        // formats for a frame whose id equals the last one sent by SendFrame.
        uint8_t standard = f.Extended() ? 0 : 1;
        if (f.id == lastTransmitId_) standard = f.Extended() ? 3 : 2;
        TraceFrameRecord r{};
        r.Id = static_cast<uint32_t>(f.id);
        std::memcpy(r.Data, f.data, 8);
        r.TimeMs = f.time + timerOffset_[0];
        r.Length = static_cast<uint8_t>(f.dlc);
        r.StandardId = standard;
        r.Channel = static_cast<uint8_t>(s.channel);
        r.AdapterType = static_cast<uint8_t>(s.type);
        r.Tag = static_cast<uint8_t>(i);
        AppendTraceRecord(s, r);
      }
    }
  } else {
    for (int i = 0; i < kTraceHandles; ++i)
      if (traceHandle_[i] >= 0) DeliverTraceSlot(*Slot(i));
  }
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 10, TraceTimerProc);
}

// Ends the trace of one slot and releases its handle. A second call finds no handle and an
// inactive slot, and changes nothing.
void KvaserCan::StopSlot(int slot) {
  TraceSlot& s = *Slot(slot);
  // A slot without a trace handle is stopped only when it is one of this family's.
  const bool ours = s.type == 1 || s.type == 2 || s.type == 13;
  // The slots are shared with the other adapter families, so one that is active for another family
  // must not be stopped from here.
  if (traceHandle_[slot] < 0 && !(s.active && ours)) return;
  if (traceHandle_[slot] >= 0) {
    // The last overruns must be fetched while the handle is still open.
    CountTraceOverruns(slot);
    if (Usable()) lib_.canClose(traceHandle_[slot]);
  }
  s.active = 0;
  // Wakes whoever waits on the slot's event, after the slot has been marked inactive.
  if (s.event) win::SetEvent(s.event);
  s.stop = 1;
  s.channelHandle = -1;
  if (s.channel >= 0 && s.channel < kTraceHandles) timerOffset_[s.channel] = 0;
  traceHandle_[slot] = -1;
}

void KvaserCan::CountTraceOverruns(int slot) {
  canBusStatistics bs{};
  if (traceHandle_[slot] < 0 ||
      lib_.canGetBusStatistics(traceHandle_[slot], &bs, sizeof bs) != canOK)
    return;
  // Adds just the growth since the last count: from a baseline of 5 a reading of 8 adds 3, and
  // calling again at 8 adds 0.
  Slot(slot)->dropped += bs.overruns - traceOverruns_[slot];
  traceOverruns_[slot] = bs.overruns;
}

void KvaserCan::StopTraceLogging() {
  for (int i = 0; i < kTraceHandles; ++i) StopSlot(i);
}

void KvaserCan::ReleaseTraceSlot(int32_t slot) {
  if (slot >= 0 && slot < kTraceHandles) StopSlot(slot);
}

// --- scripting-host channel ----------------------------------------------------------------

int32_t KvaserCan::OpenScriptChannel(uint32_t id) {
  if (!set1Open_ || !Usable()) return 0;
  const int32_t h = lib_.canOpenChannel(0, canOPEN_NO_INIT_ACCESS);
  if (h < 0) return 0;
  scriptHandle_ = h;
  uint32_t resolution = 10;
  lib_.canIoCtl(h, canIOCTL_SET_TIMER_SCALE, &resolution, sizeof resolution);
  lib_.canBusOn(h);
  lib_.canFlushReceiveQueue(h);
  // The two values also filter the trace handles opened from now on.
  if (acceptExtended_) {
    // The mask covers all 29 id bits (0x1FFFFFFF), so just the one extended id passes; 0x7FF below
    // does the same for the 11 bits of a standard id.
    acceptCode_ = 0x9FFFFFFF;
    lib_.canAccept(h, static_cast<int32_t>(acceptCode_), canFILTER_SET_MASK_EXT);
    lib_.canAccept(h, static_cast<int32_t>(id), canFILTER_SET_CODE_EXT);
  } else {
    acceptCode_ = 0x7FF;
    lib_.canAccept(h, static_cast<int32_t>(acceptCode_), canFILTER_SET_MASK_STD);
    lib_.canAccept(h, static_cast<int32_t>(id), canFILTER_SET_CODE_STD);
  }
  firstId_ = id;
  return 1;
}

// Returns one frame per call. When the queue is empty, it reads the bus for up to a second, queues
// the frames of a whole message and hands out the first; later calls take the rest without
// touching the bus. On a time-out, the frames gathered so far are still delivered.
int32_t KvaserCan::ReceiveScriptMessage(TraceFrameRecord& out) {
  if (!set1Open_ || !Usable()) return 0;
  ScriptQueue& q = Script();
  if (q.count == 0 && scriptHandle_ >= 0) {
    q.Clear();
    // Not set anew by arriving frames, so the second covers the whole message, unlike the waits in
    // ReadReplyOn.
    const uint32_t start = DriverMs();
    ScriptReassembly reassembly;
    while (!Elapsed(start, 1000)) {
      RxFrame f;
      if (!ReadOne(scriptHandle_, f)) {
        win::Sleep(10);
        continue;
      }
      TraceFrameRecord r{};
      r.Id = static_cast<uint32_t>(f.id);
      std::memcpy(r.Data, f.data, 8);
      r.TimeMs = f.time;
      r.Length = static_cast<uint8_t>(f.dlc);
      r.StandardId = f.Extended() ? 0 : 1;
      q.Push(r);
      ReportFrame(r);
      if (reassembly.Feed(f.data)) {
        uint8_t fc[8];
        std::memcpy(fc, isotp::kFlowControlClearToSend, 8);
        // Written directly, since SendFrame would refuse the script handle: it is not in the
        // channel map.
        lib_.canWrite(scriptHandle_, static_cast<int32_t>(scriptFlowId_), fc, 8,
                      acceptExtended_ ? canMSG_EXT : canMSG_STD);
        TraceFrameRecord fr{};
        fr.Id = scriptFlowId_;
        std::memcpy(fr.Data, fc, 8);
        fr.TimeMs = DriverMs();
        fr.Length = 8;
        ReportFrame(fr);
      }
      if (reassembly.Done()) break;
    }
  }
  return q.Pop(out) ? 1 : 0;
}

void KvaserCan::CloseScriptChannel() {
  if (!set1Open_) return;
  // The function pointer is tested by itself, because the table may have been cleared since the
  // channel was opened.
  if (scriptHandle_ >= 0 && lib_.canClose) lib_.canClose(scriptHandle_);
  scriptHandle_ = -1;
}

}  // namespace sevrik
