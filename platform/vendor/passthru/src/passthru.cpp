// The pass-through library stand-in: one device, channels numbered 0 to 19 as ports on the
// virtual bus, pass and block filters over the message bytes, and a log of every call.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "PackedRecord.h"
#include "passthru_standin.h"
#include "vbus/bus.h"
#include "vbus/flexray.h"
#include "win/library.h"

// Serves a C pass-through interface from a virtual bus, so a caller can be run and scripted
// without an adapter. All state hangs off one Library object: open the device, connect a channel,
// start at least one pass filter, then read and write. Apart from the error-text and test-control
// calls, an entry point logs its arguments before it does anything else; many then let a scripted
// refusal answer in place of the real work. Failures go through Fail, which keeps a text for
// PassThruGetLastError. FlexRay channels have their own array, connect call and read path, and
// deliver packed byte entries instead of Message records. Nothing here takes a lock.
#define PASSTHRU_API extern "C" WIN_DLL_EXPORT

using namespace passthru;

namespace {

constexpr uint32_t kDeviceId = 1;

// An unused slot is skipped by Passes and handed out again by PassThruStartMsgFilter. The 12 bytes
// cover the 4 identifier bytes and up to 8 data bytes of a message.
struct Filter {
  bool used = false;
  uint32_t type = 0;
  uint32_t size = 0;
  uint8_t mask[12] = {};
  uint8_t pattern[12] = {};
};

// A non-null port is the only mark of a connected channel. Assigning a fresh Channel therefore
// disconnects it, and drops its filters in the same step.
struct Channel {
  std::unique_ptr<vbus::Port> port;
  uint32_t protocol = 0;
  uint32_t flags = 0;
  Filter filters[kFiltersPerChannel];
};

// As with Channel, a non-null node means connected. Frames wait in two forms: pending holds
// entries already packed for the caller, later holds whole frames that still have to be packed.
struct FlexRayChannel {
  std::unique_ptr<vbus::FlexRayNode> node;
  bool started = false;
  std::vector<uint8_t> pending;           // entries that did not fit the last read
  std::vector<vbus::FlexRayFrame> later;  // frames of the period after the last read
};

struct Library {
  Control control;
  bool deviceOpen = false;
  Channel channels[kChannels];
  FlexRayChannel flexray[2];  // channel numbers 16 and 17
};

// A plain pointer, so that DllMain decides when the state is destroyed.
Library* g_lib = nullptr;

// Creation is not guarded against two threads; DllMain normally makes the object on attach, before
// an entry point can be called.
Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

Control& Ctl() { return Lib().control; }

uint32_t NowMs() { return static_cast<uint32_t>(vbus::NowUs() / 1000); }

// The text and its time are pushed together, so the same index in both lists belongs to one call.
// Calls marked as reads leave no trace unless logReads is set, which keeps a polling reader from
// filling the log.
void Log(const std::string& text, bool isRead = false) {
  Control& c = Ctl();
  if (isRead && !c.logReads) return;
  c.calls.push_back(text);
  c.callTimesMs.push_back(NowMs());
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Two digits and the terminating zero that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Gives flags/size/bytes. The size is printed as the caller claimed it, but the dump stops at
// kMessageData, so an oversized DataSize cannot make the log read past the record.
std::string Describe(const Message* m) {
  if (!m) return "null";
  const uint32_t n = m->DataSize < kMessageData ? m->DataSize : kMessageData;
  return std::to_string(m->TxFlags) + "/" + std::to_string(m->DataSize) + "/" + Hex(m->Data, n);
}

std::string Args(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

std::string N(uint64_t v) { return std::to_string(v); }

// A scripted refusal queued for this entry point, if any.
bool Refused(const char* name, int32_t& status) {
  auto it = Ctl().refuse.find(name);
  if (it == Ctl().refuse.end() || it->second.empty()) return false;
  status = it->second.front();
  it->second.pop_front();
  return true;
}

// Hands the status back so that a caller can record the text and return in one statement. A later
// success does not clear the text.
int32_t Fail(int32_t status, const std::string& text) {
  Ctl().lastError = text;
  return status;
}

// The number comes straight from the caller, so the range is checked before it is used as an
// index. Out of range and not connected both give null, and callers report both as kNotConnected.
Channel* Connected(uint32_t id) {
  if (id >= static_cast<uint32_t>(kChannels)) return nullptr;
  Channel& c = Lib().channels[id];
  return c.port ? &c : nullptr;
}

bool BitRateAccepted(uint32_t rate) {
  return rate == 125000 || rate == 250000 || rate == 500000 || rate == 750000 || rate == 1000000;
}

// Whole values are compared, not single bits, so one unknown bit beside the known ones makes the
// flags unacceptable.
bool FlagsAccepted(uint32_t flags) {
  return flags == 0 || flags == kFlag29Bit || flags == kFlagIdBoth ||
         flags == (kFlagIdBoth | kFlag29Bit);
}

// A missing or empty name falls back to a bus of the channel's own: channel 3 gives "passthru3".
std::string BusOf(uint32_t n) {
  const auto& buses = Ctl().buses;
  if (n < buses.size() && !buses[n].empty()) return buses[n];
  return "passthru" + std::to_string(n);
}

// Pass filters let a message in, block filters keep it out; without a pass filter nothing is
// received. Bytes are compared as far as both the filter and the message reach.
bool Passes(const Channel& c, const Message& m) {
  // Only remembered, not returned at once, because a block filter in a later slot can still reject
  // the message. The order in which filters were started therefore makes no difference.
  bool pass = false;
  for (const Filter& f : c.filters) {
    if (!f.used) continue;
    bool match = true;
    // With mask 00 00 07 F8 and pattern 00 00 07 E8, identifiers 0x7E8 to 0x7EF match. A filter of
    // size 0 compares nothing and so matches every message.
    for (uint32_t i = 0; i < f.size && i < m.DataSize && match; ++i)
      match = (m.Data[i] & f.mask[i]) == (f.pattern[i] & f.mask[i]);
    if (match && f.type == kBlockFilter) return false;
    if (match && f.type == kPassFilter) pass = true;
  }
  return pass;
}

// Puts the identifier in the first four data bytes, high byte first, and the payload after it. A
// frame with identifier 0x7E8 and 8 bytes becomes 00 00 07 E8 plus the payload, with DataSize 12.
// Filters see this same layout.
Message FromFrame(const Channel& c, const vbus::Frame& f) {
  Message m{};
  m.ProtocolID = c.protocol;
  m.RxStatus = (f.flags & vbus::kExtended) ? kFlag29Bit : 0;
  m.Timestamp = static_cast<uint32_t>(f.timeUs / 1000);
  orv::StoreBE32(m.Data, f.id);
  std::memcpy(m.Data + 4, f.data, f.dlc);
  m.DataSize = 4u + f.dlc;
  return m;
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    // Reached only when the library is unloaded while the process lives on. A non-null reserved
    // means the process is ending, and then the object is left for the system to reclaim.
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

// The pointer stays good until the library is unloaded, since PassThruStandinReset resets the
// control in place.
PASSTHRU_API Control* PassThruStandinControl() { return &Ctl(); }

PASSTHRU_API int32_t PassThruOpen(const void* name, uint32_t* deviceId) {
  // Logging comes before the refusal and the checks, so failed calls show up in the log too.
  Log("PassThruOpen(" +
      (name ? "\"" + std::string(static_cast<const char*>(name)) + "\"" : "null") + ")");
  int32_t status;
  if (Refused("PassThruOpen", status)) return Fail(status, "open refused");
  if (!deviceId) return Fail(kNullParameter, "no device word");
  // One opener at a time: a second open fails until PassThruClose or a reset clears the flag.
  if (Lib().deviceOpen) return Fail(kDeviceInUse, "device in use");
  Lib().deviceOpen = true;
  *deviceId = kDeviceId;
  return kNoError;
}

PASSTHRU_API int32_t PassThruClose(uint32_t deviceId) {
  Log("PassThruClose(" + N(deviceId) + ")");
  int32_t status;
  if (Refused("PassThruClose", status)) return Fail(status, "close refused");
  if (!Lib().deviceOpen || deviceId != kDeviceId) return Fail(kNotConnected, "device not open");
  // Fresh values release the ports and filters of the whole array, so CAN channels need not be
  // disconnected one by one before closing.
  for (Channel& c : Lib().channels) c = Channel();
  Lib().deviceOpen = false;
  return kNoError;
}

PASSTHRU_API int32_t PassThruConnect(uint32_t deviceId, uint32_t protocol, uint32_t flags,
                                     uint32_t bitRate, uint32_t* channelId) {
  Log("PassThruConnect(" +
      Args({N(deviceId), N(protocol), N(flags), N(bitRate), channelId ? N(*channelId) : "null"}) +
      ")");
  int32_t status;
  if (Refused("PassThruConnect", status)) return Fail(status, "connect refused");
  if (!channelId) return Fail(kNullParameter, "no channel word");
  if (!Lib().deviceOpen || deviceId != kDeviceId) return Fail(kNotConnected, "device not open");
  // The channel word is an input here: the caller picks the number, and it is not written back.
  const uint32_t n = *channelId;
  if (n >= static_cast<uint32_t>(kChannels)) return Fail(kInvalidChannelNumber, "no such channel");
  if (protocol != kProtocolCan && protocol != kProtocolIso15765 && protocol != kProtocolFlexRay)
    return Fail(kInvalidProtocolId, "protocol not served");
  // The order of these checks decides which status a call with several bad arguments gets: channel
  // number, protocol, flags, then bit rate.
  if (!FlagsAccepted(flags)) return Fail(kInvalidFlags, "flags not served");
  if (!BitRateAccepted(bitRate)) return Fail(kInvalidBaudRate, "bit rate not served");
  Channel& c = Lib().channels[n];
  if (c.port) return Fail(kChannelInUse, "channel in use");
  vbus::PortOptions o;
  o.bitRate = bitRate;
  o.name = "passthru channel " + N(n);
  c = Channel();
  c.port = vbus::Attach(BusOf(n), o);
  // Protocol and flags are stored only after the attach has worked. On failure the port stays
  // null, so the channel still counts as free and can be connected again.
  if (!c.port) return Fail(kFailed, "bus channel of another kind");
  c.protocol = protocol;
  c.flags = flags;
  return kNoError;
}

PASSTHRU_API int32_t PassThruDisconnect(uint32_t channelId) {
  Log("PassThruDisconnect(" + N(channelId) + ")");
  int32_t status;
  if (Refused("PassThruDisconnect", status)) return Fail(status, "disconnect refused");
  // Disconnecting an unconnected channel is an error, not a no-op, so a second disconnect in a row
  // gives kNotConnected.
  Channel* c = Connected(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  *c = Channel();
  return kNoError;
}

PASSTHRU_API int32_t PassThruReadMsgs(uint32_t channelId, Message* messages, uint32_t* count,
                                      uint32_t timeoutMs) {
  Log("PassThruReadMsgs(" + Args({N(channelId), count ? N(*count) : "null", N(timeoutMs)}) + ")",
      true);
  int32_t status;
  if (Refused("PassThruReadMsgs", status)) return Fail(status, "read refused");
  if (!messages || !count || *count == 0) return Fail(kNullParameter, "no room");
  // The count is both request and result. It is zeroed as soon as the request is saved, so the
  // failure below reports no messages.
  const uint32_t wanted = *count;
  *count = 0;
  Channel* c = Connected(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  Control& ctl = Ctl();
  // Leaves before anything is taken, so injected messages and waiting frames are still there for
  // the next read.
  if (timeoutMs == 0 && ctl.zeroTimeoutReadsNothing) return kNoError;
  uint32_t n = 0;
  // Injected messages go out first and exactly as scripted, without passing the filters. If they
  // fill the request, the bus is not touched. Connected has already limited channelId to the
  // channel range.
  while (n < wanted && !ctl.inject[channelId].empty()) {
    messages[n++] = ctl.inject[channelId].front();
    ctl.inject[channelId].pop_front();
  }
  // Waits for the first message, then takes whatever else is waiting.
  vbus::Frame f;
  // Fixed once before the loop, so frames that are filtered out do not lengthen the wait.
  const int64_t deadline = vbus::NowUs() + int64_t{timeoutMs} * 1000;
  while (n < wanted) {
    bool got = c->port->Receive(f);
    // Waiting is allowed only while nothing has been collected. With one message in hand, the
    // first empty Receive ends the read.
    if (!got && n == 0) {
      const int64_t left = deadline - vbus::NowUs();
      if (left <= 0) break;
      // Rounded up to whole milliseconds: 1500 us left waits 2 ms, and 1 us left still waits 1 ms
      // instead of spinning on a zero wait.
      got = c->port->ReceiveWait(f, static_cast<uint32_t>((left + 999) / 1000));
    }
    if (!got) break;
    // Error and remote frames are consumed but neither returned nor counted; the loop goes on for
    // the time that is left.
    if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
    Message m = FromFrame(*c, f);
    if (Passes(*c, m)) messages[n++] = m;
  }
  *count = n;
  // Scripted false count, used up by one read that has messages: with 2 stored and an extra of 3
  // the caller is told 5. The status below is still worked out from the true number.
  if (n > 0 && ctl.readCountExtra) {
    *count += ctl.readCountExtra;
    ctl.readCountExtra = 0;
  }
  // A partly filled read is also a time-out: asking for 10 and getting 3 gives a count of 3 with
  // kTimeout, so callers must look at the count as well as the status.
  return n == wanted ? kNoError : kTimeout;
}

PASSTHRU_API int32_t PassThruWriteMsgs(uint32_t channelId, Message* messages, uint32_t* count,
                                       uint32_t timeoutMs) {
  // Only the first message is described, even when the count is larger.
  std::string what = messages ? Describe(messages) : "null";
  Log("PassThruWriteMsgs(" + Args({N(channelId), what, count ? N(*count) : "null", N(timeoutMs)}) +
      ")");
  int32_t status;
  if (Refused("PassThruWriteMsgs", status)) return Fail(status, "write refused");
  if (!messages || !count || *count == 0) return Fail(kNullParameter, "nothing to write");
  Channel* c = Connected(channelId);
  // From here the count tells how many messages went out. If the third of five is rejected, the
  // call fails with a count of 2, and those two stay sent.
  const uint32_t wanted = *count;
  *count = 0;
  if (!c) return Fail(kNotConnected, "channel not connected");
  for (uint32_t i = 0; i < wanted; ++i) {
    Message& m = messages[i];
    // Four identifier bytes are required and at most 8 data bytes may follow. This also keeps the
    // subtraction and the copy below within range.
    if (m.ProtocolID != c->protocol || m.DataSize < 4 || m.DataSize > 12)
      return Fail(kInvalidMessage, "message does not fit the channel");
    vbus::Frame f{};
    f.id = orv::LoadBE32(m.Data);
    // The width of the identifier is taken from the flags of each message, not from those the
    // channel was connected with.
    const bool extended = (m.TxFlags & kFlag29Bit) != 0;
    if (!extended && f.id > 0x7FF) return Fail(kInvalidMessage, "identifier needs 29 bits");
    if (f.id > 0x1FFFFFFF) return Fail(kInvalidMessage, "identifier out of range");
    f.flags = extended ? vbus::kExtended : 0;
    f.dlc = static_cast<uint8_t>(m.DataSize - 4);
    std::memcpy(f.data, m.Data + 4, f.dlc);
    vbus::Frame sent;
    if (!c->port->Send(f, &sent)) return Fail(kFailed, "bus off");
    // The caller's own record is changed: it receives the bus time of the sent frame in
    // milliseconds.
    m.Timestamp = static_cast<uint32_t>(sent.timeUs / 1000);
    ++*count;
  }
  return kNoError;
}

PASSTHRU_API int32_t PassThruStartPeriodicMsg(uint32_t channelId, const Message* message, uint32_t*,
                                              uint32_t intervalMs) {
  // The fourth argument is left out of the log, and the call fails whatever it is given.
  Log("PassThruStartPeriodicMsg(" + Args({N(channelId), Describe(message), N(intervalMs)}) + ")");
  return Fail(kNotSupported, "periodic messages not served");
}

PASSTHRU_API int32_t PassThruStopPeriodicMsg(uint32_t channelId, uint32_t messageId) {
  Log("PassThruStopPeriodicMsg(" + Args({N(channelId), N(messageId)}) + ")");
  return Fail(kNotSupported, "periodic messages not served");
}

PASSTHRU_API int32_t PassThruStartMsgFilter(uint32_t channelId, uint32_t filterType,
                                            const Message* mask, const Message* pattern,
                                            const Message* flowControl, uint32_t* filterId) {
  Log("PassThruStartMsgFilter(" +
      Args(
          {N(channelId), N(filterType), Describe(mask), Describe(pattern), Describe(flowControl)}) +
      ")");
  int32_t status;
  if (Refused("PassThruStartMsgFilter", status)) return Fail(status, "filter refused");
  // The flow-control message is logged but not required, as only pass and block filters are
  // served.
  if (!mask || !pattern || !filterId) return Fail(kNullParameter, "filter incomplete");
  Channel* c = Connected(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  if (filterType != kPassFilter && filterType != kBlockFilter)
    return Fail(kNotSupported, "filter type not served");
  // Equal sizes let one size field serve both arrays, and the limit of 12 is their capacity, so
  // the copies below cannot overrun.
  if (mask->DataSize != pattern->DataSize || mask->DataSize > 12)
    return Fail(kInvalidMessage, "mask and pattern differ");
  // The lowest free slot is taken and its index becomes the filter id. After filter 0 is stopped,
  // the next start returns 0 again even if filter 1 is still running.
  for (int i = 0; i < kFiltersPerChannel; ++i) {
    Filter& f = c->filters[i];
    if (f.used) continue;
    f.used = true;
    f.type = filterType;
    f.size = mask->DataSize;
    std::memcpy(f.mask, mask->Data, f.size);
    std::memcpy(f.pattern, pattern->Data, f.size);
    *filterId = static_cast<uint32_t>(i);
    return kNoError;
  }
  return Fail(kExceededLimit, "no filter left");
}

PASSTHRU_API int32_t PassThruStopMsgFilter(uint32_t channelId, uint32_t filterId) {
  Log("PassThruStopMsgFilter(" + Args({N(channelId), N(filterId)}) + ")");
  int32_t status;
  if (Refused("PassThruStopMsgFilter", status)) return Fail(status, "filter stop refused");
  Channel* c = Connected(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  // The range test must come first, because the id is then used as an index.
  if (filterId >= static_cast<uint32_t>(kFiltersPerChannel) || !c->filters[filterId].used)
    return Fail(kInvalidFilterId, "no such filter");
  c->filters[filterId] = Filter();
  return kNoError;
}

PASSTHRU_API int32_t PassThruIoctl(uint32_t channelId, uint32_t ioctlId, void*, void*) {
  Log("PassThruIoctl(" + Args({N(channelId), N(ioctlId)}) + ")");
  return Fail(kNotSupported, "no control served");
}

PASSTHRU_API int32_t PassThruReadVersion(uint32_t deviceId, char* firmware, char* library,
                                         char* api) {
  Log("PassThruReadVersion(" + N(deviceId) + ")");
  // Each buffer must have room for its text and the terminating zero; the longest text here needs
  // 6 bytes. The device number is only logged, so the version can be read without opening the
  // device.
  if (!firmware || !library || !api) return Fail(kNullParameter, "no text room");
  std::strcpy(firmware, "1.0");
  std::strcpy(library, "1.0");
  std::strcpy(api, "04.04");
  return kNoError;
}

PASSTHRU_API int32_t PassThruGetLastError(char* text) {
  // Returned without Fail, so the stored text survives and can still be fetched with a proper
  // buffer.
  if (!text) return kNullParameter;
  // The standard gives the caller 80 characters.
  const std::string& e = Ctl().lastError;
  // At most 79 characters are copied, which leaves the last of the 80 for the zero. The stored
  // text is kept, so asking twice gives the same answer.
  const size_t n = e.size() < 79 ? e.size() : 79;
  std::memcpy(text, e.data(), n);
  text[n] = '\0';
  return kNoError;
}

// --- FlexRay -----------------------------------------------------------------------------------

namespace {

// Maps the two FlexRay channel numbers to indexes 0 and 1. Null means a wrong number or a channel
// without a node.
FlexRayChannel* FlexRay(uint32_t id) {
  if (id != kFlexRayChannelA && id != kFlexRayChannelB) return nullptr;
  FlexRayChannel& c = Lib().flexray[id - kFlexRayChannelA];
  return c.node ? &c : nullptr;
}

// Packs one frame as an 8-byte head and its payload: slot (2 bytes), payload length, cycle, then
// milliseconds (4 bytes), with the high byte first. Slot 0x0123 starts the entry with 01 23.
// WholeEntries finds the length at offset 2, so the two must change together.
void AppendEntry(std::vector<uint8_t>& out, const vbus::FlexRayFrame& f) {
  const auto ms = static_cast<uint32_t>(f.timeUs / 1000);
  const uint8_t head[8] = {uint8_t(f.slot >> 8), uint8_t(f.slot),   f.length,         f.cycle,
                           uint8_t(ms >> 24),    uint8_t(ms >> 16), uint8_t(ms >> 8), uint8_t(ms)};
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), f.payload, f.payload + f.length);
}

// Entries of pending that fit room bytes whole.
size_t WholeEntries(const std::vector<uint8_t>& pending, size_t room) {
  // Walks entry by entry, and the result always falls on an entry boundary. Two entries with 16
  // payload bytes take 24 bytes each; in a room of 40 the second would end at 48, so 24 is
  // returned.
  size_t at = 0;
  while (at + 8 <= pending.size() && at + 8 + pending[at + 2] <= room) at += 8 + pending[at + 2];
  return at;
}

}  // namespace

PASSTHRU_API int32_t PassThruConnectFR(uint32_t deviceId, uint32_t protocol, uint32_t* channelId,
                                       const uint8_t* block) {
  Log("PassThruConnectFR(" +
      Args({N(deviceId), N(protocol), channelId ? N(*channelId) : "null",
            block ? Hex(block, kFlexRayBlock) : "null"}) +
      ")");
  int32_t status;
  if (Refused("PassThruConnectFR", status)) return Fail(status, "connect refused");
  if (!channelId || !block) return Fail(kNullParameter, "connect incomplete");
  if (!Lib().deviceOpen || deviceId != kDeviceId) return Fail(kNotConnected, "device not open");
  if (protocol != kProtocolFlexRay) return Fail(kInvalidProtocolId, "protocol not served");
  const uint32_t n = *channelId;
  if (n != kFlexRayChannelA && n != kFlexRayChannelB)
    return Fail(kInvalidChannelNumber, "no such channel");
  FlexRayChannel& c = Lib().flexray[n - kFlexRayChannelA];
  if (c.node) return Fail(kChannelInUse, "channel in use");
  c = FlexRayChannel();
  // The block has been logged and checked for null, but its contents do not shape the node, which
  // gets default timing. The channel still delivers nothing until PassThruFRStart.
  c.node = vbus::AttachFlexRay(
      Ctl().flexrayCluster, n == kFlexRayChannelA ? vbus::kFlexRayChannelA : vbus::kFlexRayChannelB,
      vbus::FlexRayTiming{}, 100000);
  return kNoError;
}

PASSTHRU_API int32_t PassThruFRSetSlot(uint32_t channelId, uint32_t slot, const uint8_t* block) {
  Log("PassThruFRSetSlot(" +
      Args({N(channelId), N(slot), block ? Hex(block, kFlexRayBlock) : "null"}) + ")");
  int32_t status;
  if (Refused("PassThruFRSetSlot", status)) return Fail(status, "slot set-up refused");
  if (!block) return Fail(kNullParameter, "no block");
  // The slot settings are only logged; the result depends on the block being present and the
  // channel connected.
  return FlexRay(channelId) ? kNoError : Fail(kNotConnected, "channel not connected");
}

PASSTHRU_API int32_t PassThruFRStart(uint32_t channelId) {
  Log("PassThruFRStart(" + N(channelId) + ")");
  int32_t status;
  if (Refused("PassThruFRStart", status)) return Fail(status, "start refused");
  FlexRayChannel* c = FlexRay(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  c->node->Flush();  // frames of the cycles before the start are not kept
  c->started = true;
  return kNoError;
}

PASSTHRU_API int32_t PassThruFRStop(uint32_t channelId) {
  Log("PassThruFRStop(" + N(channelId) + ")");
  FlexRayChannel* c = FlexRay(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  // The node stays on the cluster and entries already packed are kept, so a later read can still
  // return them. Frames received while stopped are thrown away by PassThruFRReadMsgs.
  c->started = false;
  return kNoError;
}

PASSTHRU_API int32_t PassThruFRDisconnect(uint32_t channelId) {
  Log("PassThruFRDisconnect(" + N(channelId) + ")");
  FlexRayChannel* c = FlexRay(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  *c = FlexRayChannel();
  return kNoError;
}

PASSTHRU_API int32_t PassThruFRClearBuffer(uint32_t channelId) {
  Log("PassThruFRClearBuffer(" + N(channelId) + ")");
  FlexRayChannel* c = FlexRay(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  // Frames can wait in three places: the node's queue, the packed entries and the frames held for
  // the next period. If one were left out, old frames would turn up in a later read. Whether the
  // channel is started does not change.
  c->node->Flush();
  c->pending.clear();
  c->later.clear();
  return kNoError;
}

PASSTHRU_API int32_t PassThruFRDiagSlot(uint32_t channelId, uint32_t a, uint32_t b, uint32_t c) {
  Log("PassThruFRDiagSlot(" + Args({N(channelId), N(a), N(b), N(c)}) + ")");
  return FlexRay(channelId) ? kNoError : Fail(kNotConnected, "channel not connected");
}

PASSTHRU_API int32_t PassThruFRDiagRXSlot(uint32_t channelId, uint32_t a, uint32_t b, uint32_t c) {
  Log("PassThruFRDiagRXSlot(" + Args({N(channelId), N(a), N(b), N(c)}) + ")");
  return FlexRay(channelId) ? kNoError : Fail(kNotConnected, "channel not connected");
}

PASSTHRU_API int32_t PassThruFRReadMsgs(uint32_t channelId, uint8_t* buffer, uint32_t* length,
                                        uint32_t timeoutMs) {
  Log("PassThruFRReadMsgs(" + Args({N(channelId), length ? N(*length) : "null", N(timeoutMs)}) +
          ")",
      true);
  int32_t status;
  if (Refused("PassThruFRReadMsgs", status)) return Fail(status, "read refused");
  if (!buffer || !length || *length == 0) return Fail(kNullParameter, "no room");
  const size_t room = *length;
  *length = 0;
  // A zero time-out gives success with length 0 before the channel is looked up, and uses up no
  // injected block.
  if (timeoutMs == 0) return kNoError;
  FlexRayChannel* c = FlexRay(channelId);
  if (!c) return Fail(kNotConnected, "channel not connected");
  Control& ctl = Ctl();
  size_t written = 0;
  if (!ctl.flexrayInject.empty()) {
    // Copied before pop_front destroys the original. One injected block stands for a whole read:
    // it returns at once, and bytes beyond the room are dropped, so it may end in the middle of an
    // entry.
    const std::vector<uint8_t> raw = ctl.flexrayInject.front();
    ctl.flexrayInject.pop_front();
    written = raw.size() < room ? raw.size() : room;
    if (written) std::memcpy(buffer, raw.data(), written);
  } else {
    // Collects the frames of the whole time-out, as the logger's library reads for a period:
    // frames stamped after its end belong to the next read.
    const int64_t deadline = vbus::NowUs() + int64_t{timeoutMs} * 1000;
    // Frames held back by the last read are older than those still to come, so they are packed
    // first to keep the entries in order.
    for (const vbus::FlexRayFrame& f : c->later) AppendEntry(c->pending, f);
    c->later.clear();
    vbus::FlexRayFrame f;
    for (;;) {
      // The loop ends only when the time is up, even if the room could be filled sooner.
      const int64_t left = deadline - vbus::NowUs();
      if (left <= 0) break;
      // A wait ends up to a millisecond late: the last one is left to the clock's own steps.
      const int64_t ms = left / 1000;
      // With 5400 us left it waits 4 ms; with 1800 us left the wait is 0 and the loop polls until
      // the deadline.
      if (!c->node->ReceiveWait(f, static_cast<uint32_t>(ms > 1 ? ms - 1 : 0))) continue;
      // Frames are taken from the node even when the channel is not started, and dropped, so they
      // cannot appear after a start.
      if (!c->started) continue;
      // The frame's own time decides, not the moment it was fetched: one stamped exactly at the
      // deadline belongs to this read, one a microsecond later to the next.
      if (f.timeUs <= deadline)
        AppendEntry(c->pending, f);
      else
        c->later.push_back(f);
    }
    // Entries that do not fit stay in pending for the next read. If even the first is larger than
    // the room, the length is 0 and the entry waits for a bigger buffer.
    written = WholeEntries(c->pending, room);
    if (written) std::memcpy(buffer, c->pending.data(), written);
    c->pending.erase(c->pending.begin(), c->pending.begin() + static_cast<std::ptrdiff_t>(written));
  }
  *length = static_cast<uint32_t>(written);
  // Scripted false length, applied once to a read that returned bytes; the bytes themselves are
  // not changed.
  if (written > 0 && ctl.flexrayLengthExtra) {
    *length += ctl.flexrayLengthExtra;
    ctl.flexrayLengthExtra = 0;
  }
  return kNoError;
}

PASSTHRU_API int32_t PassThruFRWriteMsg(uint32_t channelId, uint32_t timeoutMs,
                                        uint32_t frameLength, uint32_t lengthByte,
                                        const uint8_t* frame) {
  // Keeps log lines short: at most 64 bytes are shown, while the full frameLength is logged as a
  // number.
  const uint32_t shown = frameLength < 64 ? frameLength : 64;
  Log("PassThruFRWriteMsg(" +
      Args({N(channelId), N(timeoutMs), N(frameLength), N(lengthByte),
            frame ? Hex(frame, shown) : "null"}) +
      ")");
  int32_t status;
  if (Refused("PassThruFRWriteMsg", status)) return Fail(status, "write refused");
  if (channelId > 20) return Fail(kInvalidChannelId, "no such channel");
  if (!frame) return Fail(kNullParameter, "no frame");
  // Either connected channel is enough, whichever number was passed. An accepted frame is logged
  // but not put on the cluster.
  if (!FlexRay(kFlexRayChannelA) && !FlexRay(kFlexRayChannelB))
    return Fail(kNotConnected, "no channel connected");
  return kNoError;
}

PASSTHRU_API void PassThruStandinReset() {
  // Works on the existing object instead of making a new one, so a Control pointer fetched earlier
  // stays usable.
  Library& lib = Lib();
  for (Channel& c : lib.channels) c = Channel();
  for (FlexRayChannel& c : lib.flexray) c = FlexRayChannel();
  lib.deviceOpen = false;
  lib.control.Reset();
}
