/*
 * Drives a two-port Komodo CAN interface through functions looked up by name in komodo.dll.
 * OpenAdapter yields the handles that later arrive in rec.Channel, and StartTraceSlot sets open_,
 * without which SendFrame and SendJ1939Frame return 0. Both sends empty the receive queue first;
 * the reads poll Read until a matching frame or a deadline. Reading a frame takes it off the
 * queue, so the reads on rec.Channel also copy what they take to the active trace slot. TraceTick
 * collects frames between these calls and takes none while busy_ is set.
 */
#include "Komodo.h"

#include <cstring>
#include <string>

#include "IsoTpCodec.h"
#include "J1939Codec.h"
#include "ReplyCollect.h"
#include "ScriptChannel.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/messages.h"

namespace sevrik {

namespace {

// A timer callback gets no object pointer, so KomodoTimerProc needs this one instance within its
// reach.
KomodoCan g_komodo;

constexpr uint32_t kLowestLibrary = 0x010A;  // the library must be at least this
constexpr uint32_t kOurHeader = 0x010A;      // and may require at most this header version
constexpr int32_t kScriptFillMs = 5000;
constexpr int kPollPasses = 100;
constexpr uint32_t kPollSpanMs = 20;

void KomodoTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_komodo.TraceTick(); }

}  // namespace

KomodoCan& Komodo() { return g_komodo; }

// Forgets the channel handles without closing them, so open channels have to go through
// CloseAdapter first.
void KomodoCan::Reset() {
  if (timer_) win::KillTimer(nullptr, timer_);
  timer_ = 0;
  module_ = nullptr;
  versionOk_ = false;
  for (int i = 0; i < kEntries; ++i) {
    names_[i] = nullptr;
    entries_[i] = nullptr;
  }
  open_ = 0;
  handleA_ = handleB_ = -1;
  sampleRate_ = 0;
  rateA_ = rateB_ = 0;
  counters_[0] = counters_[1] = Counters();
  lastReceiveMs_ = lastReceiveTick_ = 0;
  busy_ = 0;
  slot_ = -1;
  firstHandle_ = -1;
  toggle_ = 0;
}

// Loads the library on first use, checks its version once and then looks names up in a small
// cache. The code is written only on failure. The name pointer itself is kept, not a copy, so
// callers have to pass string literals.
void* KomodoCan::Entry(const char* name, int32_t* code) {
  if (!module_) {
    module_ = win::LoadLibrary("dlls\\komodo.dll");
    if (!module_) {
      *code = kNoLibrary;
      return nullptr;
    }
    versionOk_ = false;
  }
  if (!versionOk_) {
    auto version = win::GetProcAddressAs<komodo::km_c_version_t>(module_, "km_c_version");
    const uint32_t v = version ? version() : 0;
    // The low half is the library's own version, the high half the header version it requires:
    // 0x010A0114 passes, since 0x0114 is at least 0x010A and 0x010A is not above 0x010A.
    if (!version || (v & 0xFFFF) < kLowestLibrary || (v >> 16) > kOurHeader) {
      // The handle is forgotten; the next call tries again.
      module_ = nullptr;
      *code = kBadVersion;
      return nullptr;
    }
    versionOk_ = true;
  }
  // Names fill the table from the front, so the first empty slot ends the search and takes the new
  // name. A failed lookup is cached as null and gives kNoEntry again on later calls; so does a new
  // name once the table is full.
  for (int i = 0; i < kEntries; ++i) {
    if (names_[i] && std::strcmp(names_[i], name) == 0) {
      if (!entries_[i]) *code = kNoEntry;
      return entries_[i];
    }
    if (!names_[i]) {
      names_[i] = name;
      entries_[i] = reinterpret_cast<void*>(win::GetProcAddress(module_, name));
      if (!entries_[i]) *code = kNoEntry;
      return entries_[i];
    }
  }
  *code = kNoEntry;
  return nullptr;
}

// The result is either the library function's own or the error code from Entry, so callers test
// both with one comparison. Fn has to match the real signature of the named function, because the
// cast hides a mismatch from the compiler.
template <class Fn, class... Args>
int32_t KomodoCan::Invoke(const char* name, Args... args) {
  int32_t code = 0;
  void* p = Entry(name, &code);
  if (!p) return code;
  return static_cast<int32_t>(reinterpret_cast<Fn>(p)(args...));
}

// Handle 1 counts in block 0 and handle 2 in block 1. Any other handle, a failed open included,
// gives null, which callers have to test.
KomodoCan::Counters* KomodoCan::Block(int32_t handle) {
  return handle == 1 || handle == 2 ? &counters_[handle - 1] : nullptr;
}

bool KomodoCan::OpenChannel(int32_t& handle, int32_t port, uint32_t features, int32_t canChannel,
                            uint32_t rate) {
  // A handle left from an earlier open is closed first. The variable is then overwritten even when
  // the open fails, hence the tests for a handle above 0 wherever it is closed or drained.
  if (handle > 0) Invoke<komodo::c_km_handle_t>("c_km_close", handle);
  handle = Invoke<komodo::c_km_open_t>("c_km_open", port);
  Invoke<komodo::c_km_acquire_t>("c_km_acquire", handle, features);
  // The call reports the rate in effect, and only an exact match is accepted; an error code fails
  // the same test.
  if (Invoke<komodo::c_km_can_bitrate_t>("c_km_can_bitrate", handle, canChannel, rate) !=
      static_cast<int32_t>(rate))
    return false;
  const int32_t samples = Invoke<komodo::c_km_handle_t>("c_km_get_samplerate", handle);
  // A sample rate below 1 kHz (or a failed call) gives no usable time base: the channel fails.
  if (samples < 1000) return false;
  // Kept as ticks per millisecond for FrameMs: 48000000 samples per second give 48000, so a
  // timestamp of 96000 is 2 ms. Both channels share this value, and the one opened last sets it.
  sampleRate_ = static_cast<uint32_t>(samples) / 1000;
  Invoke<komodo::c_km_set_t>("c_km_latency", handle, 1u);
  Invoke<komodo::c_km_set_t>("c_km_timeout", handle, 0u);
  Invoke<komodo::c_km_handle_t>("c_km_enable", handle);
  return true;
}

// Returns 1 whatever happens; a channel that did not open shows as kFailedChannel in its record
// field. The second channel is opened only when Channel2 comes in as 0, otherwise that field is
// left as it was.
uint8_t KomodoCan::OpenAdapter(AdapterInitRecord& rec) {
  counters_[0].online = counters_[1].online = 0;
  const int32_t wantB = rec.Channel2;
  rec.Channel1 = -1;
  if (OpenChannel(handleA_, 0, 0x38, 0, rec.BitRate1)) {
    rec.Channel1 = handleA_;
    rateA_ = rec.BitRate1;
  } else {
    rec.Channel1 = kFailedChannel;
  }
  if (wantB == 0) {
    if (OpenChannel(handleB_, 1, 0x1C0, 1, rec.BitRate2)) {
      rec.Channel2 = handleB_;
      rateB_ = rec.BitRate2;
      counters_[1] = Counters();
      counters_[1].online = 1;
    } else {
      rec.Channel2 = kFailedChannel;
    }
  }
  lastReceiveMs_ = 0;
  counters_[0] = Counters();
  counters_[0].online = 1;
  slot_ = -1;
  return 1;
}

void KomodoCan::CloseAdapter() {
  if (timer_) win::KillTimer(nullptr, timer_);
  timer_ = 0;
  if (handleA_ > 0) Invoke<komodo::c_km_handle_t>("c_km_close", handleA_);
  if (handleB_ > 0) Invoke<komodo::c_km_handle_t>("c_km_close", handleB_);
}

// Online is settled before the version call, so it is valid even when the result is 0 and Text is
// empty.
uint8_t KomodoCan::FillAdapterInfo(DeviceInfoRecord& rec) {
  uint8_t state = 0, rx = 0, tx = 0;
  const int32_t h = rec.Channel;
  rec.Online = Invoke<komodo::c_km_can_query_bus_state_t>("c_km_can_query_bus_state", h,
                                                          h == 1 ? 0 : 1, &state, &rx, &tx) == 0 &&
                       state == 10
                   ? 1
                   : 0;
  komodo::Version v{};
  rec.Text[0] = rec.Text[1] = 0;
  if (Invoke<komodo::c_km_version_t>("c_km_version", 1, &v) != 0) return 0;
  // High byte, then the low four bits behind a fixed zero: 0x0105 becomes 1.05.
  auto text = [](uint16_t x) { return std::to_string(x >> 8) + ".0" + std::to_string(x & 0x0F); };
  const std::string t = "  Manufacturer  : TotalPhase\rSW version    : " + text(v.software) +
                        "\rFW version    : " + text(v.firmware) +
                        "\rHW version    : " + text(v.hardware);
  // Two bytes stay free for the closing carriage return and the terminator.
  const size_t n = t.size() < sizeof rec.Text - 2 ? t.size() : sizeof rec.Text - 2;
  std::memcpy(rec.Text, t.data(), n);
  rec.Text[n] = '\r';
  rec.Text[n + 1] = 0;
  // The text length, high byte first, replaces the two leading spaces, which are there to be
  // overwritten. It counts these two bytes but not the closing carriage return.
  rec.Text[0] = static_cast<uint8_t>(n >> 8);
  rec.Text[1] = static_cast<uint8_t>(n);
  return 1;
}

// The one place where received frames are fetched. The byte count and dlc are cut to 8 here, so
// callers can use dlc as a length within an 8-byte array. A negative count passes through as an
// error.
KomodoCan::Frame KomodoCan::Read(int32_t handle) {
  Frame f;
  f.bytes = Invoke<komodo::c_km_can_read_t>("c_km_can_read", handle, &f.info, &f.packet, 8, f.data);
  if (f.bytes > 8) f.bytes = 8;
  if (f.packet.dlc > 8) f.packet.dlc = 8;
  if (f.info.status & komodo::kStatusError)
    if (Counters* c = Block(handle)) ++c->errors;
  return f;
}

// Gives 0 until a channel has set the sample rate, which also avoids a division by zero.
uint32_t KomodoCan::FrameMs(const Frame& f) const {
  return sampleRate_ ? static_cast<uint32_t>(f.info.timestamp / sampleRate_) : 0;
}

void KomodoCan::Append(const TraceFrameRecord& r) {
  TraceSlot* s = Slot(slot_);
  if (!s) return;
  win::CriticalSectionLock lock(State().traceLock);
  // A full buffer drops the record and counts it.
  if (s->count >= kTraceSlotRecords) {
    ++s->dropped;
    return;
  }
  s->records[s->count++] = r;
}

// The caller chooses the length: the diagnostic reads pass a fixed 8, the J1939 reads the frame's
// dlc.
TraceFrameRecord KomodoCan::FrameRecord(const Frame& f, const BusMessageRecord& rec, int32_t tag,
                                        uint8_t length) const {
  TraceFrameRecord r{};
  r.Id = f.packet.id;
  std::memcpy(r.Data, f.data, 8);
  r.TimeMs = FrameMs(f);
  r.Length = length;
  r.StandardId = f.packet.extended == 1 ? 0 : 1;
  r.Channel = static_cast<uint8_t>(rec.Channel);
  r.AdapterType = orv::kAdapterKomodo;
  r.Tag = static_cast<uint8_t>(tag);
  return r;
}

// Discards waiting frames until a read brings no data, but still traces them. The time of the last
// one stays in rec.TimeStamp, which SendJ1939Frame relies on; with an empty queue the field is
// unchanged.
uint8_t KomodoCan::ClearReceiveQueue(BusMessageRecord& rec) {
  for (;;) {
    const Frame f = Read(rec.Channel);
    if (f.bytes <= 0) break;
    rec.TimeStamp = static_cast<int32_t>(FrameMs(f));
    if (slot_ >= 0) Append(FrameRecord(f, rec, rec.Tag - 1, 8));
  }
  return 1;
}

// Draining first means that the next read sees only frames that arrived after the drain, not stale
// replies. It works on a copy because it changes the time stamp. All 8 data bytes go out, whatever
// rec.Length says.
uint8_t KomodoCan::Write(const BusMessageRecord& rec, bool extended) {
  BusMessageRecord copy = rec;
  ClearReceiveQueue(copy);
  komodo::Packet p{};
  p.extended = extended ? 1 : 0;
  p.dlc = 8;
  p.id = static_cast<uint32_t>(rec.TransmitId);
  uint32_t arbitration = 0;
  int32_t r = Invoke<komodo::c_km_can_write_t>("c_km_can_write", rec.Channel, rec.Channel - 1, 1u,
                                               &p, 8, rec.Data, &arbitration);
  // Only a busy result on the first attempt starts the retries; any other error fails at once.
  // Each retry sleeps 50 ms, so the caller can be held up for kWriteRetries times that long.
  for (int i = 0; r == komodo::kWriteBusy && i < kWriteRetries;) {
    // Every later non-zero result is retried too, up to the count.
    for (; r != 0 && i < kWriteRetries; ++i) {
      win::Sleep(50);
      r = Invoke<komodo::c_km_can_write_t>("c_km_can_write", rec.Channel, rec.Channel - 1, 1u, &p,
                                           8, rec.Data, &arbitration);
    }
  }
  if (r != 0) return 0;
  if (Counters* c = Block(rec.Channel)) ++c->sent;
  return 1;
}

uint8_t KomodoCan::SendFrame(const BusMessageRecord& rec) {
  if (!open_) return 0;
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  // 0x7FF is the largest 11-bit identifier; anything above needs the extended format.
  const bool extended = id > 0x7FF;
  if (!Write(rec, extended)) return 0;
  // After a receive at 500 ms the sent frame is stamped 510, which keeps it on the time base of
  // the received frames.
  const uint32_t t = lastReceiveMs_ == 0 ? DriverMs() : lastReceiveMs_ + 10;
  TraceFrameRecord r{};
  r.Id = id;
  std::memcpy(r.Data, rec.Data, 8);
  r.TimeMs = t;
  r.Length = 8;
  r.StandardId = 1;
  r.Tag = static_cast<uint8_t>(rec.Tag);
  ReportFrame(r);
  // The same record is reused for the trace, so these fields may change only after ReportFrame has
  // passed on the host's version.
  if (slot_ >= 0) {
    r.StandardId = extended ? 0 : 1;
    r.Channel = static_cast<uint8_t>(rec.Channel);
    r.AdapterType = orv::kAdapterKomodo;
    r.Tag = 0;
    Append(r);
  }
  return 1;
}

uint8_t KomodoCan::SendJ1939Frame(const BusMessageRecord& rec) {
  if (!open_) return 0;
  BusMessageRecord copy = rec;
  copy.TimeStamp = 0;
  // Write drains the queue as well, but on its own copy; this earlier drain is what brings the
  // time of the newest waiting frame back here.
  ClearReceiveQueue(copy);
  if (!Write(rec, true)) return 0;
  uint32_t t = 0;
  // The receive time only moves forward: with 1200 stored, a drained frame at 1350 stamps the send
  // 1350, an empty queue leaves 1200, and 0 is used when nothing has been received yet.
  if (static_cast<uint32_t>(copy.TimeStamp) > lastReceiveMs_) {
    lastReceiveMs_ = static_cast<uint32_t>(copy.TimeStamp);
    t = lastReceiveMs_;
  } else if (lastReceiveMs_ > 0) {
    t = lastReceiveMs_;
  }
  TraceFrameRecord r{};
  r.Id = static_cast<uint32_t>(rec.TransmitId);
  std::memcpy(r.Data, rec.Data, 8);
  r.TimeMs = t;
  r.Length = 8;
  r.StandardId = 1;
  r.Tag = static_cast<uint8_t>(rec.Tag - 1);
  ReportFrame(r);
  if (slot_ >= 0) {
    r.StandardId = 0;
    r.Channel = static_cast<uint8_t>(rec.Channel);
    r.AdapterType = orv::kAdapterKomodo;
    r.Tag = 0;
    Append(r);
  }
  return 1;
}

// Collects a diagnostic reply in rec.Data, each frame whole with its protocol byte. The wait comes
// from rec.TimeoutMs, not from the argument, and starts again after a first or consecutive frame,
// so it limits the gap between frames rather than the whole message.
uint8_t KomodoCan::ReadReply(BusMessageRecord& rec, int32_t) {
  busy_ = 1;
  uint32_t start = DriverMs();
  int32_t k = 0, expected = 0, collected = 0;
  bool done = false;
  constexpr int32_t kFrames = static_cast<int32_t>(sizeof rec.Data / 8);
  while (!done &&
         DriverMs() - start < static_cast<uint32_t>(rec.TimeoutMs < 0 ? 0 : rec.TimeoutMs)) {
    const Frame f = Read(rec.Channel);
    if (f.Ends()) break;
    if (!f.Got()) continue;
    lastReceiveMs_ = FrameMs(f);
    const TraceFrameRecord r = FrameRecord(f, rec, rec.Tag - 1, 8);
    if (slot_ >= 0) Append(r);
    if (f.packet.id != static_cast<uint32_t>(rec.ReplyId)) continue;
    if (Counters* c = Block(rec.Channel)) ++c->received;
    const auto p = static_cast<int8_t>(f.data[0]);
    // A first frame starts the message again at the area's start, so frames never pass it.
    if (p >= 0x10 && p < 0x20) k = 0;
    // Frames beyond the end of Data are dropped without restarting the wait, so a message that is
    // too long runs into the time-out and returns 0.
    if (k >= kFrames) continue;
    std::memcpy(rec.Data + 8 * k, f.data, 8);
    ReportFrame(r);
    rec.TimeStamp = static_cast<int32_t>(r.TimeMs);
    if (p >= 0x10 && p < 0x20) {
      // For 0x10 0x14 the message has 20 bytes, 6 of them in this frame. Two consecutive frames
      // bring the count to 13 and 20, which completes it with rec.Length at 24, three whole
      // frames.
      expected = ((p & 0x0F) << 8) + f.data[1];
      collected = 6;
      BusMessageRecord fc;
      MakeFlowControl(rec, fc);
      // The sender holds back the consecutive frames until this goes out, so the drain inside
      // SendFrame comes before they are due.
      SendFrame(fc);
      rec.Length = 8;
      start = DriverMs();
      ++k;
    } else if (p < 8) {
      rec.Length = static_cast<int8_t>(rec.Data[0]);
      done = true;
    } else if (f.data[0] == 0x30) {
      rec.Length = 8;
      done = true;
    } else {
      collected += 7;
      ++k;
      rec.Length += 8;
      start = DriverMs();
    }
    if (collected >= expected) done = true;
  }
  busy_ = 0;
  return done ? 1 : 0;
}

// The result of ReadReply is not needed: without an answer, Data still holds the first frame just
// sent, whose first byte is not 0x30. On success the flow-control frame has replaced the sent
// data.
uint8_t KomodoCan::SendFirstFrame(BusMessageRecord& rec) {
  if (!open_) return 0;
  if (!SendFrame(rec)) return 0;
  ReadReply(rec, 0);
  return rec.Data[0] == 0x30 ? 1 : 0;
}

uint8_t KomodoCan::ReadJ1939Frame(BusMessageRecord& rec, int32_t) {
  busy_ = 1;
  const uint8_t source = static_cast<uint8_t>(rec.ReplyId);
  const uint32_t start = DriverMs();
  bool found = false;
  while (!found &&
         DriverMs() - start < static_cast<uint32_t>(rec.TimeoutMs < 0 ? 0 : rec.TimeoutMs)) {
    const Frame f = Read(rec.Channel);
    if (f.Ends()) break;
    if (!f.Got()) continue;
    lastReceiveMs_ = FrameMs(f);
    if (slot_ >= 0) {
      TraceFrameRecord r = FrameRecord(f, rec, rec.Tag - 1, f.packet.dlc);
      r.StandardId = f.packet.id > 0xFFFF ? 0 : 1;
      Append(r);
    }
    if (f.packet.id <= 0xFFFF || static_cast<uint8_t>(f.packet.id) != source) continue;
    if (Counters* c = Block(rec.Channel)) ++c->received;
    std::memcpy(rec.Data, f.data, 8);
    // The full identifier replaces the bare source address, but its low byte is the same, so a
    // repeated call with this record still waits for the same source.
    rec.ReplyId = static_cast<int32_t>(f.packet.id);
    rec.TimeStamp = static_cast<int32_t>(lastReceiveMs_);
    rec.Length = f.packet.dlc;
    found = true;
  }
  busy_ = 0;
  return found ? 1 : 0;
}

// Listens for the whole of rec.TimeoutMs instead of stopping at the first hit, so that many
// sources can enter the table CollectAllSources walks afterwards. The record is left with the last
// matching frame.
uint8_t KomodoCan::ReadJ1939Connection(BusMessageRecord& rec, int32_t) {
  busy_ = 1;
  const uint32_t start = DriverMs();
  bool found = false;
  while (DriverMs() - start < static_cast<uint32_t>(rec.TimeoutMs < 0 ? 0 : rec.TimeoutMs)) {
    const Frame f = Read(rec.Channel);
    if (f.Ends()) break;
    if (!f.Got()) continue;
    const uint32_t id = f.packet.id;
    if (id <= 0xFFFF ||
        (j1939::PduFormat(id) != j1939::kPfConnection && j1939::IdPgnBits(id) != j1939::kPgnDm1))
      continue;
    if (Counters* c = Block(rec.Channel)) ++c->received;
    std::memcpy(rec.Data, f.data, 8);
    if (slot_ >= 0) {
      TraceFrameRecord r = FrameRecord(f, rec, rec.Tag - 1, f.packet.dlc);
      r.StandardId = 0;
      Append(r);
    }
    rec.ReplyId = static_cast<int32_t>(id);
    rec.TimeStamp = static_cast<int32_t>(FrameMs(f));
    rec.Length = f.packet.dlc;
    // Sources 249 to 255 have no entry in the table and are left out.
    State().sources.Record(j1939::SourceAddress(id),
                           static_cast<uint16_t>(rec.Data[2] * 256 + rec.Data[1]));
    found = true;
  }
  busy_ = 0;
  return found ? 1 : 0;
}

// Channels count from 1 on the way in and from 0 in the record. For a channel other than 1 or 2
// the record is left untouched.
uint8_t KomodoCan::ReadBusStatistics(uint8_t, uint8_t channel, BusStatisticsRecord& out) {
  if (!open_) {
    out.Active = 0;
    return 0;
  }
  if (channel != 1 && channel != 2) return 0;
  const Counters& c = counters_[channel - 1];
  out.Channel = channel - 1u;
  out.Received = c.received;
  out.Sent = c.sent;
  out.Errors = c.errors;
  out.BitRate = channel == 1 ? rateA_ : rateB_;
  return 1;
}

// One slot is traced at a time: while slot_ is taken, the call returns 1 and leaves the running
// trace in place.
int32_t KomodoCan::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s) return 0;
  if (s->active) return 1;
  if (!open_) open_ = 1;
  if (slot_ >= 0) return 1;
  // Frames queued before the start are thrown away, so the trace begins with fresh ones.
  for (int32_t h : {handleA_, handleB_})
    if (h > 0)
      while (Read(h).bytes > 0) {
      }
  s->stop = 0;
  s->active = 1;
  s->count = 0;
  s->type = type;
  s->channel = channel;
  firstHandle_ = channel + 1;
  if (s->event) win::ResetEvent(s->event);
  slot_ = slot;
  // Without a window the callback runs from the message loop of the calling thread, so that thread
  // has to dispatch messages.
  timer_ = win::SetTimer(nullptr, timer_, 10, KomodoTimerProc);
  return 1;
}

// Ticks alternate between collecting frames and handing them to the callback. The timer is removed
// on entry and set again at the end, so a long pass cannot pile up further ticks.
void KomodoCan::TraceTick() {
  TraceSlot* s = Slot(slot_);
  if (busy_ || !s) {
    if (timer_) win::KillTimer(nullptr, timer_);
    timer_ = 0;
    return;
  }
  toggle_ ^= 1;
  if (timer_) win::KillTimer(nullptr, timer_);
  timer_ = 0;
  if (s->stop) {
    slot_ = -1;
    return;
  }
  if (toggle_) {
    const uint32_t begin = lastReceiveMs_;
    bool stop = false;
    for (int pass = 0; pass < kPollPasses && !stop; ++pass) {
      for (int32_t h : {firstHandle_, firstHandle_ + 1}) {
        const Frame f = Read(h);
        if (f.Ends()) {
          stop = true;
          break;
        }
        if (!f.Got()) continue;
        lastReceiveMs_ = FrameMs(f);
        lastReceiveTick_ = win::GetTickCount();
        if (Counters* c = Block(h)) ++c->received;
        if (s->active && s->count < kTraceSlotRecords) {
          TraceFrameRecord r{};
          r.Id = f.packet.id;
          std::memcpy(r.Data, f.data, 8);
          r.Length = f.packet.dlc;
          r.StandardId = f.packet.extended == 1 ? 0 : 1;
          r.TimeMs = lastReceiveMs_;
          r.AdapterType = orv::kAdapterKomodo;
          r.Channel = static_cast<uint8_t>(h);
          s->records[s->count++] = r;
        } else if (s->active) {
          ++s->dropped;
        }
        // Frame time, not elapsed time, limits the pass: starting from 1000, a frame stamped 1021
        // ends it, after the other handle has had its turn. The pass count covers a quiet bus.
        if (lastReceiveMs_ > begin + kPollSpanMs) stop = true;
      }
    }
  } else {
    if (!s->stop && s->count > 0 && s->callback) {
      // The lock keeps Append from changing the records during the callback. They are reused
      // afterwards, so the callback has to copy what it wants to keep.
      win::CriticalSectionLock lock(State().traceLock);
      s->callback(s->count, s->records);
    }
    s->count = 0;
  }
  timer_ = win::SetTimer(nullptr, timer_, 10, KomodoTimerProc);
}

// Clearing slot_ stops the reads and sends from tracing at once. open_ stays set, so sending
// remains possible.
void KomodoCan::StopTraceLogging() {
  TraceSlot* s = Slot(slot_);
  if (!s) return;
  s->stop = 1;
  s->active = 0;
  firstHandle_ = -1;
  slot_ = -1;
}

// Frames with other identifiers are consumed and lost. The buffer must hold 8 bytes, and a
// negative wait returns 0 without reading.
uint8_t KomodoCan::ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) {
  if (!data) return 0;
  busy_ = 1;
  const uint32_t start = DriverMs();
  bool found = false;
  while (!found && DriverMs() - start < static_cast<uint32_t>(ms < 0 ? 0 : ms)) {
    const Frame f = Read(scriptHandle_);
    if (f.Ends()) break;
    if (!f.Got()) continue;
    // The driver's clock and the tick count are stored as a pair, from which SendFlowControl works
    // out its own time.
    lastReceiveMs_ = DriverMs();
    lastReceiveTick_ = win::GetTickCount();
    if (f.packet.id != id) continue;
    std::memcpy(data, f.data, 8);
    TraceFrameRecord r{};
    r.Id = id;
    std::memcpy(r.Data, f.data, 8);
    r.TimeMs = lastReceiveMs_;
    r.Length = 8;
    r.StandardId = 1;
    ReportFrame(r);
    found = true;
  }
  busy_ = 0;
  return found ? 1 : 0;
}

void KomodoCan::SendFlowControl(uint32_t id) {
  komodo::Packet p{};
  p.extended = id > 0x7FF ? 1 : 0;
  p.dlc = 8;
  p.id = id;
  uint32_t arbitration = 0;
  Invoke<komodo::c_km_can_async_submit_t>("c_km_can_async_submit", scriptHandle_, 0, 1u, &p, 8,
                                          isotp::kFlowControlClearToSend);
  // Waits up to 1000 ms for the submitted frame to complete; only then is it reported.
  if (Invoke<komodo::c_km_can_async_collect_t>("c_km_can_async_collect", scriptHandle_, 1000,
                                               &arbitration) == 0) {
    TraceFrameRecord r{};
    r.Id = id;
    std::memcpy(r.Data, isotp::kFlowControlClearToSend, 8);
    // With a receive at 5000 and 30 ticks gone since, the frame is stamped 5030.
    r.TimeMs = lastReceiveMs_ + (win::GetTickCount() - lastReceiveTick_);
    ReportFrame(r);
  }
}

// Hands out one raw frame per call. Only a call that finds the queue empty reads the bus, so a
// message of three frames is read once and returned over three calls.
int32_t KomodoCan::ReceiveScriptMessage(TraceFrameRecord& out) {
  ScriptQueue& q = Script();
  if (q.count == 0) {
    q.Clear();
    const uint32_t start = DriverMs();
    ScriptReassembly reassembly;
    int taken = 0;
    while (DriverMs() - start <= static_cast<uint32_t>(kScriptFillMs)) {
      const Frame f = Read(scriptHandle_);
      if (f.Got()) {
        lastReceiveMs_ = DriverMs();
        lastReceiveTick_ = win::GetTickCount();
        if (f.packet.id == q.id) {
          TraceFrameRecord r{};
          r.Id = f.packet.id;
          std::memcpy(r.Data, f.data, 8);
          r.TimeMs = lastReceiveMs_;
          r.Length = f.packet.dlc;
          q.Push(r);
          ReportFrame(r);
          // Flow control goes to the scripting channel's flow-control identifier (0).
          if (reassembly.Feed(f.data)) SendFlowControl(0);
          ++taken;
        }
      }
      // The reassembly only decides when to stop; the queue holds the frames themselves. After a
      // time-out, the frames of an incomplete message are still handed out.
      if (taken > 0 && reassembly.Done()) break;
    }
  }
  return q.Pop(out) ? 1 : 0;
}

}  // namespace sevrik
