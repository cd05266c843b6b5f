/*
 * Binds the functions of CANdo.dll at run time and uses them to send, receive and trace CAN frames
 * on one adapter. OpenAdapter loads the library and sets the device up; sending, reading and
 * tracing then depend on open_, which OpenAdapter itself does not set. Received frames arrive in
 * ring buffers that Walk empties: request_ for replies, J1939 and script reads, and a separate
 * buffer for each trace entry. The reply and J1939 readers also append what they take to the
 * current trace slot. Tracing runs on Windows timers, so the thread that starts it must dispatch
 * messages.
 */
#include "CANdo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "J1939Codec.h"
#include "ReplyCollect.h"
#include "ScriptChannel.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/messages.h"
#include "win/shell.h"

namespace sevrik {

namespace {

// A timer callback gets no pointer of its own, so the callbacks below reach the adapter state
// through this one object.
CANdoCan g_cando;

constexpr uint8_t kBusStateNotOnline = 11;
// Limit for one whole fill of the script queue; frames that arrive do not extend it.
constexpr int32_t kScriptFillMs = 5000;

// The timer id is the only link to a trace entry; TraceTick looks the entry up by it.
void CANdoTraceProc(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD) { g_cando.TraceTick(id); }
// Does no work itself: the idle timer only puts a message in the thread's queue every 100 ms.
void CANdoIdleProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {}

// The unsigned difference stays right when the millisecond counter wraps: start 0xFFFFFFF0 and now
// 0x10 give 32 ms. A negative or zero limit has elapsed at once, so a loop guarded by this test
// does not run at all.
bool CANdoElapsed(uint32_t start, int32_t ms) {
  return DriverMs() - start >= static_cast<uint32_t>(ms < 0 ? 0 : ms);
}

}  // namespace

CANdoCan& CANdo() { return g_cando; }

// The six values go to setBaudRate in this order. 500000 and every rate without a case of its own
// take the default row, while 0 has its own row.
CANdoRate CANdoRateFor(uint32_t bitRate) {
  switch (bitRate) {
    case 1000000:
      return {0, 0, 2, 2, 2, 0};
    case 250000:
      return {0, 1, 7, 7, 2, 0};
    case 125000:
      return {0, 3, 7, 7, 2, 0};
    case 0:
      return {0, 7, 7, 7, 2, 0};
    default:
      return {0, 0, 7, 7, 2, 0};
  }
}

// One tick is 0.0256 ms, and adding 5000 rounds to the nearest millisecond: 1000 ticks give 261000
// / 10000 = 26. The product needs 64 bits, since it passes 32 bits from 16777216 ticks on, about
// seven minutes; the quotient fits 32 bits for any stamp.
uint32_t CANdoStampMs(uint32_t stamp) {
  return static_cast<uint32_t>((uint64_t{stamp} * 256 + 5000) / 10000);
}

// Puts the state back to its start values without calling the library; CloseAdapter is the way to
// stop and close the device. giveUp_ is left as it is, so a library that was rejected stays
// rejected.
void CANdoCan::Reset() {
  for (TraceEntry& t : trace_) {
    if (t.timer) win::KillTimer(nullptr, t.timer);
    t.timer = 0;
    t.slot = -1;
  }
  if (idleTimer_) win::KillTimer(nullptr, idleTimer_);
  idleTimer_ = 0;
  lib_ = Lib();
  device_ = cando::Device{};
  deviceOpen_ = false;
  open_ = 0;
  bitRate_ = 0;
  received_ = sent_ = errors_ = 0;
  readErrors_ = writeErrors_ = 0;
  busActive_ = 0;
  std::memset(&request_, 0, sizeof request_);
  traceSlot_ = -1;
  traceStop_ = transfer_ = 0;
  // Differs from the zeroed write index of request_, so the first FillAdapterInfo after a reset
  // sees movement.
  lastWrite_ = -1;
  statsWrite_ = 0;
  statsFrames_ = 0;
}

// Looks in the program's dlls folder first, then in the system folder. If neither has the file, a
// later call tries again; only a library lacking a required function sets giveUp_. Once loaded,
// further calls return true without binding again.
bool CANdoCan::Load() {
  if (giveUp_) return false;
  if (lib_.module) return true;
  for (TraceEntry& t : trace_) {
    if (t.timer) win::KillTimer(nullptr, t.timer);
    t.timer = 0;
    t.slot = -1;
  }
  win::HMODULE m =
      win::LoadLibrary((std::string(State().programFolder) + "\\dlls\\CANdo.dll").c_str());
  if (!m) {
    char system[win::MAX_PATH] = {};
    if (win::SHGetFolderPathA(nullptr, win::CSIDL_SYSTEM, nullptr, 0, system) == win::S_OK)
      m = win::LoadLibrary((std::string(system) + "\\CANdo.dll").c_str());
  }
  if (!m) return false;
  bool all = true;
  // The pointer type is taken from the table field, so each name is cast to that field's
  // signature. A missing optional function leaves a null pointer, which must be tested before use.
  auto bind = [&](auto& slot, const char* name, bool required) {
    slot = win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(m, name);
    if (required) all = all && slot != nullptr;
  };
  bind(lib_.open, "CANdoOpen", true);
  bind(lib_.close, "CANdoClose", true);
  bind(lib_.flush, "CANdoFlushBuffers", true);
  bind(lib_.setBaudRate, "CANdoSetBaudRate", true);
  bind(lib_.setMode, "CANdoSetMode", true);
  bind(lib_.setFilters, "CANdoSetFilters", true);
  bind(lib_.setState, "CANdoSetState", true);
  bind(lib_.receive, "CANdoReceive", true);
  bind(lib_.transmit, "CANdoTransmit", true);
  bind(lib_.requestStatus, "CANdoRequestStatus", true);
  bind(lib_.requestBusLoad, "CANdoRequestBusLoadStatus", false);
  bind(lib_.getVersion, "CANdoGetVersion", false);
  win::GetProcAddress(m, "CANdoOpenDevice");
  win::GetProcAddress(m, "CANdoGetDevices");
  // Must be set before the check below, because Unload frees the library through this field.
  lib_.module = m;
  if (!all) {
    // An incomplete library is never tried again.
    if (lib_.close && deviceOpen_) lib_.close(&device_);
    Unload();
    giveUp_ = true;
    return false;
  }
  return true;
}

// Clearing the whole table removes pointers into the freed library and makes the next Load start
// afresh. The device is not closed here, so a caller must do that first, while the close function
// can still be called.
void CANdoCan::Unload() {
  if (lib_.module) win::FreeLibrary(lib_.module);
  lib_ = Lib();
  deviceOpen_ = false;
}

// The order is open, bit rate, mode, filters, flush, run, with pauses between the steps. A failed
// step other than the filters returns 0 at once. deviceOpen_ stays set after a later step fails,
// so the next attempt first goes through the stop branch.
uint8_t CANdoCan::OpenAdapter(AdapterInitRecord& rec) {
  received_ = 0;
  statsFrames_ = 0;
  statsWrite_ = 0;
  if (!Load()) return 0;
  if (deviceOpen_) {
    if (device_.running) lib_.setState(&device_, 0);
    win::Sleep(200);
    deviceOpen_ = false;
  }
  if (lib_.open(&device_) != cando::kOk) return 0;
  deviceOpen_ = true;
  // With Channel1 = 1, BitRate1 = 500000 and BitRate2 = 250000, the device runs at 250000. The
  // value is kept for the bus load sum in ReadBusStatistics.
  bitRate_ = rec.Channel1 == 1 ? rec.BitRate2 : rec.BitRate1;
  const CANdoRate r = CANdoRateFor(bitRate_);
  const int32_t rate = lib_.setBaudRate(&device_, r.a, r.b, r.c, r.d, r.e, r.f);
  win::Sleep(100);
  if (rate != cando::kOk) return 0;
  const int32_t mode = lib_.setMode(&device_, 0);
  win::Sleep(100);
  if (mode != cando::kOk) return 0;
  lib_.setFilters(&device_, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0);
  win::Sleep(200);
  const int32_t flush = lib_.flush(&device_);
  if (flush != cando::kOk) return 0;
  win::Sleep(200);
  if (lib_.setState(&device_, 1) != cando::kOk) return 0;
  // Both indexes restart at 0, so Walk cannot return entries of the previous session; statsWrite_
  // was set to 0 above to match.
  std::memset(&request_, 0, sizeof request_);
  readErrors_ = writeErrors_ = 0;
  busActive_ = 1;
  // Passing the old id replaces a timer that is still running instead of adding a second one on
  // reopening.
  idleTimer_ = win::SetTimer(nullptr, idleTimer_, 100, CANdoIdleProc);
  return 1;
}

// The device is stopped and closed before Unload, since both calls go into the library. Trace
// timers are not stopped here: their next tick finds open_ at 0 and frees the entry without
// touching the library.
void CANdoCan::CloseAdapter() {
  if (!lib_.module || !open_) return;
  if (idleTimer_) win::KillTimer(nullptr, idleTimer_);
  idleTimer_ = 0;
  lib_.setState(&device_, 0);
  win::Sleep(500);
  lib_.close(&device_);
  Unload();
  open_ = 0;
  win::Sleep(200);
}

// The status is cleared first so that no old bus state is judged. busActive_ drops only when both
// the result and the state report bus off; the raw result goes back to the caller.
int32_t CANdoCan::Receive(cando::Buffer& b, cando::Status& st) {
  st = cando::Status{};
  const int32_t r = lib_.receive(&device_, &b, &st);
  if (r == cando::kBusOffResult && st.busState == cando::kBusOff) busActive_ = 0;
  return r;
}

// Hands the unread entries to take, oldest first, until take returns false. The read index moves
// before take is called, so the entry that stops the walk counts as consumed.
template <class Take>
void CANdoCan::Walk(cando::Buffer& b, Take take) {
  const int32_t w = b.writeIndex;
  if (w < 0 || w >= cando::kBufferEntries) return;  // no new entries
  if (b.readIndex < 0 || b.readIndex >= cando::kBufferEntries) b.readIndex = w;
  // A full buffer is read from its oldest entry, the one the writer goes to next.
  if (b.full) b.readIndex = w;
  // The added ring size keeps the difference positive across the wrap: with the write index at 3
  // and the read index two before the end, 5 entries are read.
  int n = b.full ? cando::kBufferEntries
                 : (w - b.readIndex + cando::kBufferEntries) % cando::kBufferEntries;
  // Left set, this flag would make the next walk read the whole ring again.
  b.full = 0;
  while (n-- > 0) {
    // A copy, because take may send a frame, and Send receives into and walks the same buffer.
    const cando::Entry e = b.entries[b.readIndex];
    b.readIndex = (b.readIndex + 1) % cando::kBufferEntries;
    if (!take(e)) break;
  }
}

// The kind of frame is told from the id value: 0x7FF counts as standard, 0x800 as extended. The
// time is the device's own stamp in milliseconds.
TraceFrameRecord CANdoCan::EntryRecord(const cando::Entry& e, int32_t tag) const {
  TraceFrameRecord r{};
  r.Id = e.id;
  std::memcpy(r.Data, e.data, 8);
  r.TimeMs = CANdoStampMs(e.timeStamp);
  r.Length = 8;
  r.StandardId = e.id < 0x800 ? 1 : 0;
  r.Tag = static_cast<uint8_t>(tag);
  return r;
}

void CANdoCan::AppendTrace(const TraceFrameRecord& r) {
  if (TraceSlot* s = Slot(traceSlot_)) AppendTraceRecord(*s, r);
}

// Empties request_ into the trace and returns the stamp of the last entry moved. With nothing new
// it returns the stamp of the newest entry still stored in the ring, or 0 if the write index is
// out of range.
uint32_t CANdoCan::MoveWaitingToTrace() {
  cando::Status st;
  uint32_t last = 0;
  bool any = false;
  if (Receive(request_, st) == cando::kOk)
    Walk(request_, [&](const cando::Entry& e) {
      AppendTrace(EntryRecord(e, 0));
      last = CANdoStampMs(e.timeStamp);
      any = true;
      return true;
    });
  if (!any) {
    const int32_t w = request_.writeIndex;
    // The entry before the write index, wrapped: a write index of 0 gives the last place in the
    // ring.
    const int32_t newest = (w - 1 + cando::kBufferEntries) % cando::kBufferEntries;
    if (w >= 0 && w < cando::kBufferEntries)
      last = CANdoStampMs(request_.entries[newest].timeStamp);
  }
  return last;
}

// Waiting frames are moved to the trace first, so they stand before the sent frame there and a
// following ReadReply does not take them for an answer. Eight data bytes go out whatever
// rec.Length says.
uint8_t CANdoCan::Send(const BusMessageRecord& rec, bool extended) {
  if (!open_) return 0;
  transfer_ = 1;
  const uint32_t stamp = MoveWaitingToTrace();
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  uint8_t result = 0;
  if (lib_.transmit(&device_, extended ? 1 : 0, id, 0, 8, rec.Data, 0, 0) == cando::kOk) {
    TraceFrameRecord r{};
    r.Id = id;
    std::memcpy(r.Data, rec.Data, 8);
    r.TimeMs = stamp;
    r.Length = 8;
    r.StandardId = id < 0x800 ? 1 : 0;
    r.Tag = static_cast<uint8_t>(rec.Tag);
    AppendTrace(r);
    // The trace record carries the device's clock, taken from the last received frame; the
    // reported one carries the driver's clock.
    r.TimeMs = DriverMs();
    ReportFrame(r);
    writeErrors_ = 0;
    ++sent_;
    result = 1;
  }
  transfer_ = 0;
  return result;
}

uint8_t CANdoCan::SendFrame(const BusMessageRecord& rec) {
  return Send(rec, rec.TransmitId > 0x7FF);
}
// J1939 uses 29-bit ids, so the frame is sent as extended even if its id is small.
uint8_t CANdoCan::SendJ1939Frame(const BusMessageRecord& rec) { return Send(rec, true); }

// Waits up to rec.TimeoutMs; the second argument is not used. Without a flow control id the first
// matching frame is the answer, otherwise a segmented message is put together. The clock restarts
// after each flow control sent and each further frame, so the limit then applies to the gap
// between frames, not to the whole message.
uint8_t CANdoCan::ReadReply(BusMessageRecord& rec, int32_t) {
  if (!open_) return 0;
  transfer_ = 1;
  uint32_t start = DriverMs();
  isotp::Reassembly reassembly(rec.Data, sizeof rec.Data);
  bool done = false, failed = false;
  while (!done && !failed && !CANdoElapsed(start, rec.TimeoutMs)) {
    cando::Status st;
    if (Receive(request_, st) != cando::kOk) {
      win::Sleep(1);
      continue;
    }
    bool any = false;
    Walk(request_, [&](const cando::Entry& e) {
      any = true;
      busActive_ = 1;
      TraceFrameRecord r = EntryRecord(e, rec.Tag);
      // Frames with other ids only go to the trace; they do not restart the clock.
      if (e.id != static_cast<uint32_t>(rec.ReplyId)) {
        AppendTrace(r);
        return true;
      }
      ++received_;
      // Appended before TimeMs is overwritten, so the trace keeps the device stamp while
      // rec.TimeStamp and the report use the driver's clock.
      AppendTrace(r);
      r.TimeMs = DriverMs();
      ReportFrame(r);
      rec.TimeStamp = static_cast<int32_t>(r.TimeMs);
      if (rec.FlowControlId == 0) {
        std::memcpy(rec.Data, e.data, 8);
        rec.Length = 8;
        done = true;
        return false;
      }
      switch (FeedReply(reassembly, rec, e.data)) {
        case ReplyStep::FlowControl: {
          BusMessageRecord fc;
          MakeFlowControl(rec, fc);
          SendFrame(fc);
          // Send has set this to 0 on its way out, but the reply is still being read.
          transfer_ = 1;
          start = DriverMs();
          // Sending has walked request_ itself, so the entry count of this walk no longer holds.
          return false;  // this walk ends here
        }
        case ReplyStep::More:
          start = DriverMs();
          return true;
        case ReplyStep::Done:
          done = true;
          return false;
        case ReplyStep::Failed:
          failed = true;
          return false;
        case ReplyStep::Ignored:
          return true;
      }
      return true;
    });
    if (!any) win::Sleep(1);
  }
  // After a timeout or a failed message, the next walk goes on from the read index instead of
  // reading the full ring again.
  if (!done) request_.full = 0;
  transfer_ = 0;
  return done ? 1 : 0;
}

// Only 0x30 in the first byte, clear to send, counts as success; 0x31 (wait) and 0x32 (overflow)
// give 0. If no reply arrives, Data still holds the sent bytes, and the 0x1x that begins a first
// frame fails the test too.
uint8_t CANdoCan::SendFirstFrame(BusMessageRecord& rec) {
  if (!open_) return 0;
  const BusMessageRecord copy = rec;
  if (!SendFrame(copy)) return 0;
  ReadReply(rec, 0);
  return rec.Data[0] == 0x30 ? 1 : 0;
}

// Takes the first extended frame from the wanted source within ms. ReplyId is overwritten with the
// full id, but its low byte stays the same, so the record can be used again for the same source.
uint8_t CANdoCan::ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  transfer_ = 1;
  const uint32_t start = DriverMs();
  bool match = false;
  while (!match && !CANdoElapsed(start, ms)) {
    cando::Status st;
    bool any = false;
    if (Receive(request_, st) == cando::kOk)
      Walk(request_, [&](const cando::Entry& e) {
        any = true;
        AppendTrace(EntryRecord(e, rec.Tag));
        // The low byte of a J1939 id is the source address: a ReplyId ending in 0x00 accepts
        // 0x18FEF100 and passes over 0x18FEF103.
        if (e.id <= 0xFFFF || (e.id & 0xFF) != (static_cast<uint32_t>(rec.ReplyId) & 0xFF))
          return true;
        rec.Length = e.length > 8 ? 8 : e.length;
        rec.ReplyId = static_cast<int32_t>(e.id);
        rec.TimeStamp = static_cast<int32_t>(CANdoStampMs(e.timeStamp));
        std::memcpy(rec.Data, e.data, 8);
        ++received_;
        match = true;
        return false;
      });
    if (!any) win::Sleep(1);
  }
  transfer_ = 0;
  return match ? 1 : 0;
}

// Listens for the whole of ms instead of stopping at the first match, so that every source heard
// can be recorded. The record ends up with the last matching frame.
uint8_t CANdoCan::ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  transfer_ = 1;
  lib_.flush(&device_);
  const uint32_t start = DriverMs();
  uint8_t result = 0;
  while (!CANdoElapsed(start, ms)) {
    cando::Status st;
    bool any = false;
    if (Receive(request_, st) == cando::kOk)
      Walk(request_, [&](const cando::Entry& e) {
        any = true;
        // Accepts connection management frames and DM1. The value recorded for the source is read
        // low byte first: data bytes 1 and 2 of 0x34 and 0x12 give 0x1234.
        if (e.id > 0xFFFF && (j1939::PduFormat(e.id) == j1939::kPfConnection ||
                              j1939::IdPgnBits(e.id) == j1939::kPgnDm1)) {
          rec.Length = e.length > 8 ? 8 : e.length;
          rec.ReplyId = static_cast<int32_t>(e.id);
          rec.TimeStamp = static_cast<int32_t>(CANdoStampMs(e.timeStamp));
          std::memcpy(rec.Data, e.data, 8);
          ++received_;
          // Sources 249 to 255 have no entry in the table and are left out.
          State().sources.Record(j1939::SourceAddress(e.id),
                                 static_cast<uint16_t>(e.data[2] * 256 + e.data[1]));
          result = 1;
        }
        AppendTrace(EntryRecord(e, rec.Tag));
        return true;
      });
    if (!any) win::Sleep(1);
  }
  transfer_ = 0;
  return result;
}

uint8_t CANdoCan::ClearReceiveQueue(BusMessageRecord&) {
  if (!lib_.module || !deviceOpen_) return 0;
  lib_.flush(&device_);
  request_.full = 0;
  return 1;
}

// Needs only an open device, not open_. The name is read with a bound, as its array may lack a
// terminator, and the finished text is cut to leave room for one.
uint8_t CANdoCan::FillAdapterInfo(DeviceInfoRecord& rec) {
  if (!lib_.module || !deviceOpen_) return 0;
  std::string text = "Manufacturer: Netronics\r";
  text += "Device Name : " +
          std::string(device_.description,
                      orv::BoundedLength(device_.description, sizeof device_.description)) +
          '\r';
  uint32_t api = 0, dll = 0;
  // Each version is packed as two 4-bit halves: 0x25 is shown as 2.05.
  if (lib_.getVersion && lib_.getVersion(&api, &dll) == cando::kOk) {
    text += "API version : " + std::to_string((api >> 4) & 0x0F) + ".0" +
            std::to_string(api & 0x0F) + '\r';
    text += "DLL version : " + std::to_string((dll >> 4) & 0x0F) + ".0" +
            std::to_string(dll & 0x0F) + '\r';
  }
  const size_t n = text.size() < sizeof rec.Text - 1 ? text.size() : sizeof rec.Text - 1;
  std::memcpy(rec.Text, text.data(), n);
  rec.Text[n] = 0;
  cando::Status st;
  Receive(request_, st);
  // Online means that frames have arrived since the previous call, so two calls in quick
  // succession on a quiet bus can differ.
  const bool moved = request_.writeIndex != lastWrite_ || request_.full;
  lastWrite_ = request_.writeIndex;
  rec.Online = moved && st.busState != kBusStateNotOnline ? 1 : 0;
  return 1;
}

// Estimates the load from how far the write index moved since the last call, then replaces it with
// the library's own figure where that function exists. When the adapter is not open, only Active
// is written.
uint8_t CANdoCan::ReadBusStatistics(uint8_t, uint8_t, BusStatisticsRecord& out) {
  if (!open_) {
    out.Active = 0;
    return 0;
  }
  if (lib_.requestBusLoad) {
    lib_.requestBusLoad(&device_);
    win::Sleep(1);
  }
  cando::Status st;
  Receive(request_, st);
  const int32_t w = request_.writeIndex;
  const uint32_t frames =
      static_cast<uint32_t>(w >= statsWrite_ ? w - statsWrite_ : statsWrite_ - w);
  statsWrite_ = w;
  // With 20 frames of the smaller size at 500000 bit/s, the load is 20 * 11100 / 5000 = 44.
  const uint32_t perBit = request_.entries[0].id > 0xFFFF ? 13100 : 11100;
  // A bit rate below 100 bit/s gives no load rather than a division by zero.
  out.BusLoad = bitRate_ / 100 ? frames * perBit / (bitRate_ / 100) : 0;
  if (lib_.requestBusLoad) out.BusLoad = static_cast<uint32_t>(st.busLoad) * 100;
  out.Active = st.busState != kBusStateNotOnline ? 1 : 0;
  out.BitRate = bitRate_;
  out.Received = received_;
  out.Sent = sent_;
  out.Errors = errors_;
  return 1;
}

// A slot that is already active is left untouched and reported as started. A new one needs a free
// trace entry and starts with an empty buffer and record count. It also becomes the slot that sent
// frames and replies are appended to.
int32_t CANdoCan::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s) return 0;
  if (s->active) return 1;
  if (!open_) return 0;
  TraceEntry* t = nullptr;
  for (TraceEntry& e : trace_)
    if (!t && e.slot < 0 && !e.timer) t = &e;
  if (!t) return 0;
  if (s->event) win::ResetEvent(s->event);
  lib_.flush(&device_);
  std::memset(&t->buffer, 0, sizeof t->buffer);
  t->slot = slot;
  t->phase = 0;
  s->stop = 0;
  s->count = 0;
  s->channel = channel;
  s->type = type;
  // Without a window, Windows picks the id and returns it; TraceTick finds the entry by this
  // value.
  t->timer = win::SetTimer(nullptr, 0, 10, CANdoTraceProc);
  traceStop_ = 0;
  s->active = 1;
  s->buffer = 0;
  traceSlot_ = slot;
  return 1;
}

// Bus off is shown in the trace as an otherwise empty record with the current time. Frames turned
// away by the slot's id list are consumed but not counted as received.
void CANdoCan::TraceRead(TraceEntry& t, TraceSlot& s) {
  cando::Status st;
  const int32_t r = lib_.receive(&device_, &t.buffer, &st);
  if (r == cando::kBusOffResult && st.busState == cando::kBusOff) {
    TraceFrameRecord e{};
    e.TimeMs = DriverMs();
    AppendTraceRecord(s, e);
    ++errors_;
    busActive_ = 0;
    return;
  }
  if (r != cando::kOk) return;
  Walk(t.buffer, [&](const cando::Entry& e) {
    // A full batch ends the walk. Since Walk has already moved past this entry, the index goes
    // back one place, wrapping from 0 to the last.
    if (s.count >= kTraceReadRecords) {
      // Left for the next read: step the read index back onto this entry.
      t.buffer.readIndex = (t.buffer.readIndex - 1 + cando::kBufferEntries) % cando::kBufferEntries;
      return false;
    }
    // No list, an empty list or 4095 as its first id lets every frame through.
    if (s.ids && s.idCount > 0 && s.ids[0] != 4095) {
      bool listed = false;
      for (uint32_t i = 0; i < s.idCount && !listed; ++i) listed = s.ids[i] == e.id;
      if (!listed) return true;
    }
    TraceFrameRecord rec{};
    rec.Id = e.id;
    std::memcpy(rec.Data, e.data, 8);
    rec.TimeMs = CANdoStampMs(e.timeStamp);
    rec.Length = e.length > 8 ? 8 : e.length;
    rec.StandardId = (e.flags & 1) ? 0 : 1;
    AppendTraceRecord(s, rec);
    ++received_;
    return true;
  });
}

// Reads on every second tick, so about every 20 ms with the 10 ms timer. When the slot is told to
// stop, traceStop_ is set or the adapter is no longer open, the tick frees the entry instead, and
// records not yet delivered are dropped.
void CANdoCan::TraceTick(uintptr_t timer) {
  TraceEntry* t = nullptr;
  for (TraceEntry& e : trace_)
    if (e.timer == timer) t = &e;
  // A timer without an entry has nothing to serve and is ended.
  if (!t) {
    win::KillTimer(nullptr, timer);
    return;
  }
  TraceSlot* s = Slot(t->slot);
  t->phase ^= 1;
  if (s && open_ && !traceStop_ && !s->stop) {
    if (t->phase) {
      TraceRead(*t, *s);
      DeliverTraceSlot(*s);
      readErrors_ = 0;
    }
    return;
  }
  if (s) {
    s->stop = 0;
    s->active = 0;
    s->count = 0;
  }
  win::KillTimer(nullptr, t->timer);
  t->timer = 0;
  t->slot = -1;
  traceSlot_ = -1;
}

// The zeroed record has no flow control id, so ReadReply returns the first frame with this id
// unassembled. data must have room for 8 bytes.
uint8_t CANdoCan::ReceiveFrame(uint32_t id, uint8_t* data, int32_t ms) {
  if (!open_ || !data) return 0;
  BusMessageRecord rec{};
  rec.AdapterType = 0;
  rec.ReplyId = static_cast<int32_t>(id);
  rec.TimeoutMs = ms;
  if (!ReadReply(rec, ms)) return 0;
  std::memcpy(data, rec.Data, 8);
  return 1;
}

// Hands out one queued frame per call and reads the bus only when the queue is empty. One fill
// gathers all the frames of a message, so the calls after it are served without waiting. If time
// runs out, frames already queued are still handed out.
int32_t CANdoCan::ReceiveScriptMessage(TraceFrameRecord& out) {
  if (!open_) return 0;
  ScriptQueue& q = Script();
  if (q.count == 0) {
    q.Clear();
    const uint32_t start = DriverMs();
    ScriptReassembly reassembly;
    bool done = false;
    while (!done && !CANdoElapsed(start, kScriptFillMs)) {
      cando::Status st;
      bool any = false;
      if (Receive(request_, st) == cando::kOk)
        Walk(request_, [&](const cando::Entry& e) {
          any = true;
          if (e.id != q.id) return true;
          TraceFrameRecord r = EntryRecord(e, 0);
          q.Push(r);
          ReportFrame(r);
          // When Feed asks for flow control, it goes to the id 8 below the sender's: a frame from
          // 0x7E8 is answered on 0x7E0.
          if (reassembly.Feed(e.data))
            lib_.transmit(&device_, e.id > 0x7FF ? 1 : 0, e.id - 8, 0, 8,
                          isotp::kFlowControlClearToSend, 0, 0);
          done = reassembly.Done();
          return !done;
        });
      if (!any) win::Sleep(1);
    }
  }
  return q.Pop(out) ? 1 : 0;
}

}  // namespace sevrik
