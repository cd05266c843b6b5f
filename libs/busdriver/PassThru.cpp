/*
 * Drives a J2534 pass-through library as a CAN adapter: it binds the library's entry points, opens
 * the device and up to two channels, and moves frames through them. Sends and reads funnel into
 * Write and Read, with segmented replies and J1939 transport messages put together on top. The
 * library, device, counters and busy words sit in one PassThruDevice shared with the FlexRay
 * adapter, so closing here also closes that side. A thread timer feeds the trace slot, and the
 * busy words keep its ticks and the sends and reads from taking each other's frames. OpenAdapter
 * must succeed and the open flag be set before the other calls do any work.
 */
#include "PassThru.h"

#include "PassThruFlexRay.h"

#include <cstring>
#include <string_view>

#include "IsoTpCodec.h"
#include "ReplyCollect.h"
#include "J1939Codec.h"
#include "TraceSlots.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/library.h"
#include "win/messages.h"

namespace sevrik {

namespace {

using passthru::Message;

// Shared state that g_passThru reaches through its dev_ pointer; the FlexRay adapter may hold the
// same library and device open.
PassThruDevice g_device;
PassThruCan g_passThru;
// The receive buffer handed to the library (static: 1024 messages of 4152 bytes).
Message g_buffer[PassThruCan::kReceiveRecords];

// A CAN message carries its identifier in 4 big-endian bytes, followed by 8 data bytes.
constexpr uint32_t kFrameDataSize = 12;
constexpr int kTraceReadCount = 100;
constexpr uint32_t kTracePeriodMs = 20;
constexpr int kTraceHalf = 1023;

// A negative limit counts as 0, which has elapsed at once. A loop that tests this at its end
// therefore still makes one pass, while one that tests it first makes none.
bool Elapsed(uint32_t start, int32_t ms) {
  return DriverMs() - start >= static_cast<uint32_t>(ms < 0 ? 0 : ms);
}

// The timer has no window, so Windows calls this from the message loop of the thread that set it.
// Without a running message loop there are no trace ticks.
void TraceTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_passThru.TraceTick(); }

// Restores a busy word on every way out (sends nest inside reads for flow control).
struct Busy {
  // Remembering the old value makes nesting work: a read sets the flag from 0 to 1, a flow control
  // sent inside it saves 1 and puts 1 back, and only the end of the read returns it to 0.
  explicit Busy(uint8_t& flag) : flag_(flag), previous_(flag) { flag_ = 1; }
  ~Busy() { flag_ = previous_; }
  uint8_t& flag_;
  uint8_t previous_;
};

// Clears the header and the first 12 data bytes only, which spares wiping the large Data array for
// each frame. Callers must therefore keep size at 12 or below.
Message CanMessage(uint32_t flags, uint32_t size) {
  Message m;
  std::memset(&m, 0, offsetof(Message, Data) + kFrameDataSize);
  m.ProtocolID = passthru::kProtocolCan;
  m.TxFlags = flags;
  m.DataSize = size;
  return m;
}

}  // namespace

PassThruCan& PassThru() { return g_passThru; }

PassThruDevice& PassThruShared() { return g_device; }

// The timer has to go first, because the assignment below forgets its identifier and it could no
// longer be stopped.
void PassThruCan::Reset() {
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  g_device = PassThruDevice();
  *this = PassThruCan();
}

// --- binding ---------------------------------------------------------------------------------

bool PassThruDevice::Bind(const char* path) {
  // A library that is already loaded is kept and the path is ignored; only the entry points are
  // looked up again. Another library can be bound only after Unbind.
  if (!lib.module) {
    // An empty path (none given, or one refused as too long) loads nothing.
    if (!path || !*path) return false;
    win::HMODULE m = win::LoadLibraryA(path);
    if (!m) return false;
    lib = PassThruLib();
    lib.module = m;
  }
  // The mask is rebuilt from zero on each bind, so it describes the present lookup only.
  lib.missing = 0;
  auto bind = [&](auto& slot, const char* name, uint32_t bit) {
    slot = win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(lib.module, name);
    if (!slot) lib.missing |= bit;
  };
  bind(lib.PassThruConnect, "PassThruConnect", kPtConnect);
  bind(lib.PassThruDisconnect, "PassThruDisconnect", kPtDisconnect);
  bind(lib.PassThruReadMsgs, "PassThruReadMsgs", kPtReadMsgs);
  bind(lib.PassThruWriteMsgs, "PassThruWriteMsgs", kPtWriteMsgs);
  bind(lib.PassThruIoctl, "PassThruIoctl", kPtIoctl);
  bind(lib.PassThruStartPeriodicMsg, "PassThruStartPeriodicMsg", kPtStartPeriodic);
  bind(lib.PassThruStopPeriodicMsg, "PassThruStopPeriodicMsg", kPtStopPeriodic);
  bind(lib.PassThruReadVersion, "PassThruReadVersion", kPtReadVersion);
  bind(lib.PassThruStartMsgFilter, "PassThruStartMsgFilter", kPtStartFilter);
  bind(lib.PassThruStopMsgFilter, "PassThruStopMsgFilter", kPtStopFilter);
  bind(lib.PassThruOpen, "PassThruOpen", kPtOpen);
  bind(lib.PassThruClose, "PassThruClose", kPtClose);
  bind(lib.PassThruGetLastError, "PassThruGetLastError", kPtGetLastError);
  // The FlexRay entries pass bit 0, so a library without them leaves the mask unchanged and CAN
  // still opens. A null pointer is the only sign that one is absent.
  bind(lib.PassThruFRReadMsgs, "PassThruFRReadMsgs", 0);
  bind(lib.PassThruFRSetSlot, "PassThruFRSetSlot", 0);
  bind(lib.PassThruFRStart, "PassThruFRStart", 0);
  bind(lib.PassThruFRStop, "PassThruFRStop", 0);
  bind(lib.PassThruFRDisconnect, "PassThruFRDisconnect", 0);
  bind(lib.PassThruFRWriteMsg, "PassThruFRWriteMsg", 0);
  bind(lib.PassThruConnectFR, "PassThruConnectFR", 0);
  bind(lib.PassThruFRClearBuffer, "PassThruFRClearBuffer", 0);
  bind(lib.PassThruFRDiagSlot, "PassThruFRDiagSlot", 0);
  bind(lib.PassThruFRDiagRXSlot, "PassThruFRDiagRXSlot", 0);
  return true;
}

void PassThruDevice::Unbind() {
  // Resetting the whole table along with the module leaves no pointer into unloaded code, and
  // makes Loaded() false so that the next Bind loads its path.
  if (lib.module) win::FreeLibrary(lib.module);
  lib = PassThruLib();
}

void PassThruDevice::FetchError() {
  // Cleared first, so that the text is empty rather than left from an earlier error when the
  // library has no such entry point. The last byte is forced to zero to end the string whatever
  // the library wrote.
  std::memset(errorText, 0, sizeof errorText);
  if (lib.PassThruGetLastError) lib.PassThruGetLastError(errorText);
  errorText[sizeof errorText - 1] = '\0';
}

// --- open and close --------------------------------------------------------------------------

uint8_t PassThruCan::OpenFailed(bool loadedHere, bool openedHere) {
  // Only what this open did is undone (the FlexRay adapter may share the library and device):
  // the device it opened is closed and the library it loaded unloaded, so the next open loads
  // the library it is given.
  if (openedHere && dev_->lib.PassThruClose) dev_->lib.PassThruClose(dev_->device);
  if (openedHere) dev_->deviceOpen = false;
  channels_[0] = channels_[1] = -1;
  current_ = -1;
  if (loadedHere) dev_->Unbind();
  return 0;
}

// Binds the library, opens the device unless it is open already, then connects the requested
// channels. Each failure after the bind leaves through OpenFailed, which undoes only what this
// call did. The open_ flag is not changed here; it is set through OpenFlag().
uint8_t PassThruCan::OpenAdapter(AdapterInitRecord& rec) {
  current_ = -1;
  channels_[0] = channels_[1] = -1;
  openType_ = rec.AdapterType;
  // Sub mode 0 stands for 4, the only one that opens. Sub mode 2 is refused before a library is
  // loaded, the others after the bind.
  subMode_ = rec.SubMode == 0 ? 4 : rec.SubMode;
  if (subMode_ == 2) return 0;
  const char* path = State().passThruPath;
  // Must be read before Bind, which makes Loaded() true. It decides whether a failed open may
  // unload the library or has to leave it to the other adapter.
  const bool loadedHere = !dev_->Loaded();
  bool openedHere = false;
  if (!dev_->Bind(path)) {
    if (path[0])
      win::MessageBoxA(nullptr, "PassThru Device Dynamic Library not found",
                       "PassThru Device Error", win::MB_OK);
    return 0;
  }
  // The length is bounded by the size of the path buffer, so the search stays inside it even if no
  // terminator is present.
  const std::string_view text(path, orv::BoundedLength(path, sizeof State().passThruPath));
  dev_->logger =
      rec.AdapterType == orv::kAdapterLoggerPassThru || text.find("Wendlow") != text.npos;
  if (subMode_ != 4) return OpenFailed(loadedHere, openedHere);
  // No call may go through an empty pointer: every entry point this family calls must be there.
  if (dev_->lib.missing & kPtCalledByCan) return OpenFailed(loadedHere, openedHere);
  dev_->busActive = 0;
  // The previous counts are zeroed with the running ones, because ReadBusStatistics subtracts them
  // as unsigned values and would wrap if they were larger.
  dev_->received = dev_->sent = prevReceived_ = prevSent_ = 0;
  wide_ = rec.IdMode == 29;
  connectFlags_ = wide_ ? passthru::kFlag29Bit : 0;
  // When the other adapter has opened the device already, its handle is reused and openedHere
  // stays false, so a failure further down does not close it.
  if (!dev_->deviceOpen) {
    uint32_t device = 0;
    if (dev_->lib.PassThruOpen("", &device) != passthru::kNoError) {
      dev_->FetchError();
      return OpenFailed(loadedHere, openedHere);
    }
    dev_->device = device;
    dev_->deviceOpen = true;
    openedHere = true;
  }
  // Connects one channel and leaves its identifier, or -1 on failure, in both handle and
  // channels_. The last channel to connect becomes current_, the one that sends and reads use, and
  // bitRate_ keeps the last rate tried.
  auto connect = [&](uint32_t word, uint32_t rate, int32_t& handle, int i) {
    uint32_t id = word;
    bitRate_ = rate;
    if (dev_->lib.PassThruConnect(dev_->device, passthru::kProtocolCan, connectFlags_, rate, &id) ==
        passthru::kNoError) {
      handle = static_cast<int32_t>(id);
      channels_[i] = handle;
      current_ = handle;
    } else {
      dev_->FetchError();
      handle = -1;
      channels_[i] = -1;
    }
  };
  // Only a channel whose field comes in as 0 is connected; other values are handed back unchanged.
  int32_t h1 = rec.Channel1, h2 = rec.Channel2;
  if (h1 == 0) connect(0, rec.BitRate1, h1, 0);
  if (h2 == 0) {
    if (h1 == 0) win::Sleep(1000);
    connect(1, rec.BitRate2, h2, 1);
  }
  // Written back before the check, so the caller sees -1 for a refused channel even when the whole
  // open fails. One connected channel is enough to succeed.
  rec.Channel1 = h1;
  rec.Channel2 = h2;
  if (!AnyConnected()) return OpenFailed(loadedHere, openedHere);
  dev_->busActive = 1;
  dev_->openTime = DriverMs();
  // Filter identifiers belong to the channels of an earlier open. Left in place, they would make
  // FilterRuns report filters that the new channels do not have.
  passAll_[0] = passAll_[1] = replyFilter_[0] = replyFilter_[1] = -1;
  storedCount_ = 0;
  return 1;
}

void PassThruCan::CloseAdapter() {
  if (!open_ || !dev_->lib.module) return;
  // The timer and the slot are stopped before the channel, the device and the library go, in that
  // order, so no tick can read through something already closed.
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
  if (TraceSlot* s = Slot(traceSlot_)) s->active = 0;
  traceSlot_ = -1;
  if (dev_->lib.PassThruDisconnect && current_ != -1 &&
      dev_->lib.PassThruDisconnect(static_cast<uint32_t>(current_)) != passthru::kNoError)
    dev_->FetchError();
  if (dev_->lib.PassThruClose && dev_->deviceOpen &&
      dev_->lib.PassThruClose(dev_->device) != passthru::kNoError)
    dev_->FetchError();
  dev_->deviceOpen = false;
  channels_[0] = channels_[1] = -1;
  current_ = -1;
  // Unloading takes the library away from the FlexRay adapter too, so that adapter is told
  // straight after.
  dev_->Unbind();
  PassThruFlexRay().MarkClosed();
}

// Touches only this adapter's own state and makes no library call, since the library is already
// unloaded when the other side reports its close.
void PassThruCan::MarkClosed() {
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
  if (TraceSlot* s = Slot(traceSlot_)) s->active = 0;
  traceSlot_ = -1;
  channels_[0] = channels_[1] = -1;
  current_ = -1;
  open_ = 0;
}

// --- filters ---------------------------------------------------------------------------------

void PassThruCan::StartPassAll() {
  // Does nothing while a pass-all filter runs on either channel, so callers can ask for it before
  // each read without piling up filters.
  if (FilterRuns(passAll_)) return;
  // Mask and pattern are both zero over the 4 identifier bytes. A message passes when its masked
  // bits equal the pattern, and 0 equals 0 for any identifier.
  Message mask = CanMessage(wide_ ? passthru::kFlag29Bit : 0, 4);
  Message pattern = mask;
  for (int i = 0; i < 2; ++i) {
    if (channels_[i] == -1) continue;
    uint32_t id = 0;
    if (dev_->lib.PassThruStartMsgFilter(static_cast<uint32_t>(channels_[i]), passthru::kPassFilter,
                                         &mask, &pattern, nullptr, &id) == passthru::kNoError)
      passAll_[i] = static_cast<int32_t>(id);
    else
      dev_->FetchError();
  }
}

void PassThruCan::StopPassAll() {
  for (int i = 0; i < 2; ++i) {
    if (passAll_[i] != -1 && channels_[i] != -1)
      dev_->lib.PassThruStopMsgFilter(static_cast<uint32_t>(channels_[i]),
                                      static_cast<uint32_t>(passAll_[i]));
    // Forgotten whether or not the library stopped it, so the next StartPassAll sets up a fresh
    // filter.
    passAll_[i] = -1;
  }
}

void PassThruCan::StartReplyFilter(uint32_t replyId) {
  // Covers all 12 bytes, but only the identifier part of the mask is set below. The 8 data bytes
  // stay masked out, so a reply passes on its identifier alone: 0x7E8 is compared as 00 00 07 E8.
  Message mask = CanMessage(0, kFrameDataSize);
  Message pattern = mask;
  orv::StoreBE32(mask.Data, 0xFFFFFFFFu);
  orv::StoreBE32(pattern.Data, replyId);
  for (int i = 0; i < 2; ++i) {
    if (channels_[i] == -1) continue;
    uint32_t id = 0;
    if (dev_->lib.PassThruStartMsgFilter(static_cast<uint32_t>(channels_[i]), passthru::kPassFilter,
                                         &mask, &pattern, nullptr, &id) == passthru::kNoError) {
      replyFilter_[i] = static_cast<int32_t>(id);
    } else {
      replyFilter_[i] = -1;
      dev_->FetchError();
    }
  }
}

// --- reads and writes ------------------------------------------------------------------------

int PassThruCan::Read(int32_t channel, int want, uint32_t timeoutMs, bool acceptBufferFull,
                      Received* out) {
  // The caller's array needs room for want entries, or 1024 if want is larger. The messages are
  // decoded out of g_buffer before returning, so a nested read may reuse that buffer.
  if (channel < 0 || want <= 0) return 0;
  if (want > kReceiveRecords) want = kReceiveRecords;
  // Sizes left from the previous read are wiped, so a message that is counted but was not written
  // has size 0 and is skipped below.
  for (int i = 0; i < want; ++i) g_buffer[i].DataSize = 0;
  uint32_t count = static_cast<uint32_t>(want);
  const int32_t status =
      dev_->lib.PassThruReadMsgs(static_cast<uint32_t>(channel), g_buffer, &count, timeoutMs);
  // A time-out can still bring some messages when fewer than asked for arrived, and an overflow
  // means that others were lost; in both cases count tells how many are here.
  const bool data = status == passthru::kNoError || status == passthru::kTimeout ||
                    status == passthru::kBufferOverflow ||
                    (acceptBufferFull && status == passthru::kBufferFull);
  if (!data) return 0;
  // A library may report more than it was given room for: only the asked-for messages count.
  if (count > static_cast<uint32_t>(want)) count = static_cast<uint32_t>(want);
  int n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Message& m = g_buffer[i];
    // A message too short for an identifier carries no frame.
    if (m.DataSize < 4) continue;
    Received& r = out[n++];
    r = Received();
    r.id = orv::LoadBE32(m.Data);
    // A size of 12 gives 8 data bytes, 7 gives 3 and 4 gives none; anything above 12 is cut to 8
    // so that the copy fits r.data.
    const uint32_t bytes = m.DataSize > kFrameDataSize ? 8 : m.DataSize - 4;
    std::memcpy(r.data, m.Data + 4, bytes);
    r.length = static_cast<uint8_t>(bytes);
    r.stamp = m.Timestamp;
    // Judged by value, not by a receive flag: 0x18FEF100 counts as extended and 0x7E8 does not. A
    // 29-bit identifier of 0xFFFF or less counts as standard.
    r.extended = r.id > 0xFFFF;
  }
  return n;
}

bool PassThruCan::Write(int32_t channel, uint32_t id, const uint8_t data[8], uint32_t flags,
                        uint32_t timeoutMs, uint32_t* stamp) {
  if (channel < 0) return false;
  Message m = CanMessage(flags, kFrameDataSize);
  orv::StoreBE32(m.Data, id);
  std::memcpy(m.Data + 4, data, 8);
  uint32_t count = 1;
  if (dev_->lib.PassThruWriteMsgs(static_cast<uint32_t>(channel), &m, &count, timeoutMs) !=
      passthru::kNoError) {
    dev_->FetchError();
    // A failed write marks the bus inactive; the next frame taken in by a reply, J1939 or trace
    // read marks it active again.
    dev_->busActive = 0;
    return false;
  }
  *stamp = m.Timestamp;
  return true;
}

TraceFrameRecord PassThruCan::Record(const Received& m, uint32_t timeMs, uint8_t tag18,
                                     uint8_t type, uint8_t tag20) const {
  // The record's length is 8 even for a shorter frame; the bytes the frame did not carry are zero,
  // because Read clears each entry first.
  TraceFrameRecord r{};
  r.Id = m.id;
  std::memcpy(r.Data, m.data, 8);
  r.TimeMs = timeMs;
  r.Length = 8;
  r.StandardId = m.id < 0x10000 ? 1 : 0;
  r.Channel = tag18;
  r.AdapterType = type;
  r.Tag = tag20;
  return r;
}

void PassThruCan::AppendToTrace(const TraceFrameRecord& r) {
  TraceSlot* s = Slot(traceSlot_);
  if (!s || !s->active) return;
  // A slot holding 1023 or more records is delivered at once, before the append, instead of
  // waiting for the timer's delivery tick.
  if (s->count >= kTraceHalf) DeliverTraceSlot(*s);
  AppendTraceRecord(*s, r);
}

void PassThruCan::ReportSent(const BusMessageRecord& rec, uint32_t id, const uint8_t data[8],
                             bool libraryStamp, uint32_t stamp) {
  ++dev_->sent;
  Received m;
  m.id = id;
  std::memcpy(m.data, data, 8);
  const uint32_t t = libraryStamp ? stamp : lastReceiveMs_ + 10;
  const auto tag = static_cast<uint8_t>(rec.Tag);
  const TraceFrameRecord r = Record(m, t, tag, rec.AdapterType, tag);
  ReportFrame(r);
  AppendToTrace(r);
}

void PassThruCan::TakeCurrentChannel(const BusMessageRecord& rec) {
  // For the logger type each record names the channel it is meant for. For the other types
  // current_ stays the channel that connected last.
  if (openType_ == orv::kAdapterLoggerPassThru) current_ = rec.Channel;
}

// Common path of plain and extended sends. The reply filter is started before the pass-all filter
// is stopped, so there is no gap in which a fast reply would meet no filter.
uint8_t PassThruCan::WriteFrame(const BusMessageRecord& rec, const uint8_t frame[8]) {
  // Refused while a trace tick is reading, since the send would change the filters under that
  // read.
  if (dev_->traceRead || !open_ || !dev_->lib.module) return 0;
  Busy busy(dev_->transfer);
  if (!FilterRuns(replyFilter_)) StartReplyFilter(static_cast<uint32_t>(rec.ReplyId));
  replyId_ = static_cast<uint32_t>(rec.ReplyId);
  TakeCurrentChannel(rec);
  if (!dev_->logger && FilterRuns(passAll_)) {
    // Frames waiting behind the pass-all filter reach the trace before it goes.
    TraceRead();
    StopPassAll();
  }
  // Frames kept from before this request must not be handed out by ReceiveFrame as answers to it.
  storedCount_ = 0;
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  const uint32_t flags = (wide_ || id > 0xFFFF) ? passthru::kFlag29Bit : 0;
  uint32_t stamp = 0;
  if (!Write(current_, id, frame, flags, 0, &stamp)) return 0;
  ReportSent(rec, id, frame, stamp != 0, stamp);
  return 1;
}

uint8_t PassThruCan::SendFrame(const BusMessageRecord& rec) {
  // A frame always carries 8 bytes, whatever the record's length.
  return WriteFrame(rec, rec.Data);
}

uint8_t PassThruCan::SendFrameExtended(const BusMessageRecord& rec) {
  // The address takes the first byte, so only 7 bytes of Data fit. With target address 0x12 and
  // Data 02 10 03, the frame starts 12 02 10 03.
  uint8_t frame[8];
  frame[0] = rec.LeadByte == 0xDF ? 0xDF : State().targetAddress;
  // The record's Data holds the protocol bytes already (the segmenter made them).
  std::memcpy(frame + 1, rec.Data, 7);
  return WriteFrame(rec, frame);
}

// Waits for frames with the reply identifier and either returns the first one raw or assembles a
// segmented reply, sending flow control when asked to. Frames that do not match still go to the
// trace.
uint8_t PassThruCan::ReadReplyOn(BusMessageRecord& rec, bool extended) {
  if (!open_ || !dev_->lib.module) return 0;
  // A time-out of 0 means no reply is expected: it succeeds with the record untouched.
  if (rec.TimeoutMs == 0) return 1;
  Busy busy(dev_->transfer);
  uint32_t start = DriverMs();
  const auto replyId = static_cast<uint32_t>(rec.ReplyId);
  // Outside the logger type one message is taken at a time, so frames behind the one that
  // completes the reply stay queued in the library.
  const int want = openType_ == orv::kAdapterLoggerPassThru ? kReceiveRecords : 1;
  const uint32_t wait = rec.TimeoutMs < 0 ? 0 : static_cast<uint32_t>(rec.TimeoutMs);
  isotp::Reassembly reassembly(rec.Data, sizeof rec.Data);
  bool matched = false;
  rec.Length = 0;
  for (;;) {
    TakeCurrentChannel(rec);
    const int n = Read(current_, want, wait, true, rxLoop_);
    for (int i = 0; i < n; ++i) {
      const Received& m = rxLoop_[i];
      ++dev_->received;
      dev_->busActive = 1;
      const uint32_t ms = m.stamp / 1000;
      // With extended addressing the first data byte is the receiver's address, so the frame has
      // to carry our own source address there as well.
      if (m.id != replyId || (extended && m.data[0] != State().sourceAddress)) {
        const auto tag = static_cast<uint8_t>(current_);
        AppendToTrace(Record(m, ms, tag, rec.AdapterType, tag));
        continue;
      }
      matched = true;
      rec.TimeStamp = static_cast<int32_t>(ms);
      lastReceiveMs_ = ms;
      const auto tag = static_cast<uint8_t>(rec.Tag);
      const TraceFrameRecord r =
          Record(m, extended ? lastReceiveMs_ : ms, tag, rec.AdapterType, tag);
      ReportFrame(r);
      AppendToTrace(r);
      // In the extended case the address byte is dropped and the other 7 bytes move up, leaving
      // the last at 0; from here on both kinds look alike.
      uint8_t frame[8] = {};
      if (extended)
        std::memcpy(frame, m.data + 1, 7);
      else
        std::memcpy(frame, m.data, 8);
      // Without a flow control identifier no reassembly is done: the first matching frame is the
      // whole answer.
      if (rec.FlowControlId == 0) {
        std::memcpy(rec.Data, frame, 8);
        rec.Length = 8;
        return 1;
      }
      switch (FeedReply(reassembly, rec, frame)) {
        case ReplyStep::FlowControl: {
          BusMessageRecord fc;
          MakeFlowControl(rec, fc);
          if (extended)
            SendFrameExtended(fc);
          else
            SendFrame(fc);
          // The clock restarts after a flow control and after each further part, so the time-out
          // limits the gap between frames and not the whole message.
          start = DriverMs();
          break;
        }
        case ReplyStep::More:
          start = DriverMs();
          break;
        case ReplyStep::Done:
          return 1;
        case ReplyStep::Failed:
          return 0;
        case ReplyStep::Ignored:
          break;
      }
    }
    // Tested only after a read that may itself wait the full time. With a time-out of 100 ms, an
    // unrelated frame at 90 ms leads to another read of up to 100 ms, so the call can last about
    // 190 ms.
    if (Elapsed(start, rec.TimeoutMs)) break;
  }
  // After a time-out, 1 says only that a matching frame arrived, not that a segmented reply was
  // completed.
  return matched ? 1 : 0;
}

uint8_t PassThruCan::ReadReply(BusMessageRecord& rec, int32_t) { return ReadReplyOn(rec, false); }

uint8_t PassThruCan::ReadReplyExtended(BusMessageRecord& rec, int32_t) {
  // The reply is put together in a copy, which is written back on failure too.
  BusMessageRecord copy = rec;
  const uint8_t ok = ReadReplyOn(copy, true);
  rec = copy;
  return ok;
}

uint8_t PassThruCan::SendFirstFrameWith(BusMessageRecord& rec, bool extended) {
  if (!open_) return 0;
  if (!(extended ? SendFrameExtended(rec) : SendFrame(rec))) return 0;
  // ReadReply returns 1 without reading when the time-out is 0. Clearing the sent bytes keeps them
  // from being taken for an answer in the test below.
  std::memset(rec.Data, 0, 8);
  if (!(extended ? ReadReplyExtended(rec, 0) : ReadReply(rec, 0))) return 0;
  // 0x30 is the ISO-TP flow control that allows sending to continue. Wait (0x31) and overflow
  // (0x32) end the transfer here with 0.
  return rec.Data[0] == 0x30 ? 1 : 0;
}

uint8_t PassThruCan::SendFirstFrame(BusMessageRecord& rec) {
  return SendFirstFrameWith(rec, false);
}

uint8_t PassThruCan::SendFirstFrameExtended(BusMessageRecord& rec) {
  return SendFirstFrameWith(rec, true);
}

// --- J1939 -----------------------------------------------------------------------------------

uint8_t PassThruCan::ClearReceiveQueue(BusMessageRecord&) {
  if (!open_ || !dev_->lib.module) return 0;
  // One read without waiting, of at most 1024 messages. The frames leave the library's queue but
  // are passed to the trace, not lost to it.
  const int n = Read(current_, kReceiveRecords, 0, false, rx_);
  for (int i = 0; i < n; ++i) AppendToTrace(Record(rx_[i], rx_[i].stamp / 1000, 0, 4, 0));
  return 1;
}

uint8_t PassThruCan::SendJ1939Frame(const BusMessageRecord& rec) {
  if (!open_ || !dev_->lib.module) return 0;
  Busy busy(dev_->transfer);
  TakeCurrentChannel(rec);
  // The record is const here, and ClearReceiveQueue wants one it may change.
  BusMessageRecord scratch;
  ClearReceiveQueue(scratch);
  // Set up before the write, so that the answer finds an open filter. This call is repeated inside
  // ReadJ1939Frame, where the filter usually runs already.
  StartPassAll();
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  uint32_t stamp = 0;
  if (!Write(current_, id, rec.Data, passthru::kFlag29Bit, 100, &stamp)) return 0;
  ReportSent(rec, id, rec.Data, dev_->logger, stamp);
  return 1;
}

uint8_t PassThruCan::ReadJ1939Connection(BusMessageRecord& rec, int32_t) {
  if (!open_ || !dev_->lib.module) return 0;
  Busy busy(dev_->transfer);
  ClearReceiveQueue(rec);
  StartPassAll();
  const uint32_t start = DriverMs();
  const int32_t wait = rec.TimeoutMs < 0 ? 0 : rec.TimeoutMs;
  uint8_t found = 0;
  // Listens for the whole wait and does not stop at the first hit. Each source heard is noted in
  // the table, while rec ends up holding the last matching frame.
  while (!Elapsed(start, wait)) {
    const int n = Read(current_, kReceiveRecords, static_cast<uint32_t>(wait), true, rxLoop_);
    for (int i = 0; i < n; ++i) {
      const Received& m = rxLoop_[i];
      ++dev_->received;
      if (!m.extended) continue;
      if (j1939::PduFormat(m.id) != j1939::kPfConnection &&
          j1939::IdPgnBits(m.id) != j1939::kPgnDm1)
        continue;
      std::memcpy(rec.Data, m.data, 8);
      rec.TimeStamp = static_cast<int32_t>(DriverMs());
      rec.Length = 8;
      rec.ReplyId = static_cast<int32_t>(m.id);
      AppendToTrace(Record(m, m.stamp / 1000, 0, 4, 0));
      // Sources 249 to 255 have no entry in the table and are left out.
      State().sources.Record(j1939::SourceAddress(m.id),
                             static_cast<uint16_t>(m.data[2] * 256 + m.data[1]));
      found = 1;
    }
  }
  return found;
}

// Waits for a parameter group from one source, which comes either as a single frame or as an
// announcement followed by data packets. TransmitId holds the wanted group and the low byte of
// ReplyId the source address.
uint8_t PassThruCan::ReadJ1939Frame(BusMessageRecord& rec, int32_t) {
  if (!open_ || !dev_->lib.module) return 0;
  Busy busy(dev_->transfer);
  const uint8_t source = static_cast<uint8_t>(rec.ReplyId);
  TakeCurrentChannel(rec);
  StartPassAll();
  const auto wanted = static_cast<uint32_t>(rec.TransmitId);
  const int32_t wait = rec.TimeoutMs < 0 ? 0 : rec.TimeoutMs;
  uint32_t start = DriverMs();
  j1939::TransportReceive transport;
  bool announced = false, requestToSend = false;
  uint8_t cm[8] = {};
  uint32_t cmId = 0;
  rec.Length = 0;
  // ReplyId becomes the full identifier received. Its low byte is the J1939 source address, so a
  // record used again still asks for the same source.
  auto take = [&](const Received& m, int32_t length) {
    rec.Length = length;
    rec.ReplyId = static_cast<int32_t>(m.id);
    rec.TimeStamp = static_cast<int32_t>(m.stamp / 1000);
    rec.Tag = static_cast<uint8_t>(current_);
  };
  while (!Elapsed(start, wait)) {
    const int n = Read(current_, kReceiveRecords, static_cast<uint32_t>(wait), true, rxLoop_);
    for (int i = 0; i < n; ++i) {
      const Received& m = rxLoop_[i];
      ++dev_->received;
      dev_->busActive = 1;
      lastReceiveMs_ = m.stamp / 1000;
      const auto tag = static_cast<uint8_t>(current_);
      // Traced ahead of the source check, so the trace also shows frames this call does not want.
      AppendToTrace(Record(m, lastReceiveMs_, tag, rec.AdapterType, tag));
      if (!m.extended || j1939::SourceAddress(m.id) != source) continue;
      const uint8_t pf = j1939::PduFormat(m.id);
      const uint32_t bits = j1939::IdPgnBits(m.id);
      if (!announced) {
        // A match on the low 16 bits is enough, and an acknowledgement from the source also ends
        // the wait, since it may be the refusal of the request.
        if (bits == wanted || bits == (wanted & 0xFFFF) || pf == j1939::kPfAcknowledge) {
          std::memcpy(rec.Data, m.data, 8);
          take(m, 8);
          TraceFrameRecord r =
              Record(m, static_cast<uint32_t>(rec.TimeStamp), tag, rec.AdapterType, tag);
          ReportFrame(r);
          return 1;
        }
        if (pf == j1939::kPfConnection && rec.Length == 0 && j1939::Pgn24(m.data + 5) == wanted) {
          // Announcements above the largest transport message are refused.
          if (!transport.Begin(m.data, rec.Data, sizeof rec.Data)) continue;
          announced = true;
          // The announcement is kept because the closing acknowledgement is built from it after
          // the last data packet.
          std::memcpy(cm, m.data, 8);
          cmId = m.id;
          start = DriverMs();
          requestToSend = cm[0] == j1939::kRequestToSend;
          BusMessageRecord reply;
          // Copies only the fields ahead of Data; the reply's 8 bytes are filled in by
          // BuildConnectionReply.
          std::memcpy(&reply, &rec, offsetof(BusMessageRecord, Data));
          uint32_t replyId = 0;
          // Only a request to send is answered. A broadcast announcement has no single receiver,
          // so its packets are simply collected.
          if (requestToSend &&
              j1939::BuildConnectionReply(cm, cmId, j1939::kClearToSend, &replyId, reply.Data)) {
            reply.TransmitId = static_cast<int32_t>(replyId);
            // This send clears the receive queue into rx_, while the loop walks rxLoop_, so m and
            // the rest of the batch stay intact.
            SendJ1939Frame(reply);
          }
        }
        continue;
      }
      if (pf != j1939::kPfTransportData) continue;
      if (transport.Feed(m.data) != j1939::TransportReceive::Step::Done) continue;
      take(m, static_cast<int32_t>(transport.Size()));
      if (requestToSend) {
        BusMessageRecord ack;
        std::memcpy(&ack, &rec, offsetof(BusMessageRecord, Data));
        uint32_t ackId = 0;
        if (j1939::BuildConnectionReply(cm, cmId, j1939::kEndOfMessage, &ackId, ack.Data)) {
          ack.TransmitId = static_cast<int32_t>(ackId);
          SendJ1939Frame(ack);
        }
      }
      return 1;
    }
  }
  // Packets may already have been written to Data, so the length is set back to 0 to mark the
  // message as incomplete.
  if (announced) rec.Length = 0;
  return 0;
}

// --- information and statistics -------------------------------------------------------------

uint8_t PassThruCan::FillAdapterInfo(DeviceInfoRecord& rec) {
  // A running transfer proves the adapter is in use, and a read here would take frames that
  // transfer is waiting for.
  if (dev_->transfer) {
    rec.Online = 1;
    return 1;
  }
  rec.Online = 0;
  if (!open_ || !dev_->deviceOpen || !dev_->lib.module) return 1;
  StartPassAll();
  for (int i = 0; i < 2; ++i) {
    if (channels_[i] == -1) continue;
    const int n = Read(channels_[i], 100, 20, false, rx_);
    dev_->received += static_cast<uint32_t>(n);
    rec.Online = n > 0 ? 1 : 0;
  }
  return 1;
}

uint8_t PassThruCan::ReadBusStatistics(uint8_t, uint8_t, BusStatisticsRecord& out) {
  // Frames since the previous call, sent and received together. The counts are stored again at the
  // end, so each call measures its own interval.
  const uint32_t frames = (dev_->received - prevReceived_) + (dev_->sent - prevSent_);
  const uint32_t bits = wide_ ? 131 : 111;
  // At 500000 bit/s this is 5000. With 100 standard frames the load is 100 * 111 * 100 / 5000 *
  // 100 = 22200; the division comes before the last factor, so the result is a multiple of 100.
  const uint32_t capacity = bitRate_ / 100;
  // Below 100 bit/s there is no capacity to count against: the load stays 0.
  out.BusLoad = capacity == 0 ? 0 : frames * bits * 100 / capacity * 100;
  out.Received = dev_->received;
  out.Sent = dev_->sent;
  out.Errors = 0;
  out.BitRate = bitRate_;
  out.Active = dev_->busActive;
  prevReceived_ = dev_->received;
  prevSent_ = dev_->sent;
  return 1;
}

// --- trace -----------------------------------------------------------------------------------

int32_t PassThruCan::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s) return 0;
  // Starting an active slot again succeeds and leaves its records, channel and timer alone.
  if (s->active) return 1;
  if (!open_ || !dev_->lib.module || channel < 0 || channel > 1 || channels_[channel] == -1)
    return 0;
  s->channelHandle = channels_[channel];
  s->channel = channel;
  traceSlot_ = slot;
  // Puts back the signal StopTraceLogging gave, so a waiter does not take an earlier stop for the
  // end of this trace.
  if (s->event) win::ResetEvent(s->event);
  s->active = 1;
  s->count = 0;
  s->stop = 0;
  traceType_ = type;
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, kTracePeriodMs, TraceTimerProc);
  return 1;
}

void PassThruCan::TraceTick() {
  // The timer is left running here, so the tick is simply tried again 20 ms later, when the
  // transfer may be over.
  if (dev_->transfer) return;
  // Ticks alternate between reading the channels and delivering the slot.
  phase_ ^= 1;
  // The timer is stopped for the length of the tick and set again at the end, so a slow read
  // cannot be followed at once by ticks that came due meanwhile.
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
  TraceSlot* s = Slot(traceSlot_);
  // A requested stop is completed here: the slot is released, the pass-all filter goes and the
  // timer is not set again.
  if (!s || s->stop || !open_ || !dev_->lib.module) {
    if (s) s->active = 0;
    traceSlot_ = -1;
    dev_->traceRead = 0;
    if (open_ && dev_->lib.module) StopPassAll();
    return;
  }
  // Asked for on each tick, because a send outside the logger's library takes the pass-all filter
  // away.
  StartPassAll();
  if (phase_) {
    dev_->traceRead = 1;
    TraceRead();
  } else {
    DeliverTraceSlot(*s);
  }
  dev_->traceRead = 0;
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, kTracePeriodMs, TraceTimerProc);
}

// Runs from the timer and also from WriteFrame, just before the pass-all filter is removed. Each
// channel may wait 20 ms, so with two channels a quiet bus costs about 40 ms.
void PassThruCan::TraceRead() {
  TraceSlot* s = Slot(traceSlot_);
  for (int i = 0; i < 2; ++i) {
    if (s && s->stop) return;
    if (channels_[i] == -1) continue;
    const int n = Read(channels_[i], kTraceReadCount, 20, false, rx_);
    for (int k = 0; k < n; ++k) {
      const Received& m = rx_[k];
      dev_->busActive = 1;
      ++dev_->received;
      // Stamps from the logger's library are used as they come; others are divided by 1000, so
      // 1234567 becomes 1234.
      const uint32_t t = dev_->logger ? m.stamp : m.stamp / 1000;
      if (i == 0) lastReceiveMs_ = t;
      uint8_t tag = static_cast<uint8_t>(channels_[i]);
      if (i == 0 && openType_ != orv::kAdapterLoggerPassThru)
        tag = static_cast<uint8_t>(traceSlot_);
      AppendToTrace(Record(m, t, tag, traceType_, 0));
    }
  }
}

// Ends the appends at once and wakes a waiter, but leaves the timer and the filter to the next
// TraceTick, which sees the stop mark.
void PassThruCan::StopTraceLogging() {
  TraceSlot* s = Slot(traceSlot_);
  if (!s) return;
  s->active = 0;
  if (s->event) win::SetEvent(s->event);
  s->stop = 1;
}

// --- receive of single frames ------------------------------------------------------------------

uint8_t PassThruCan::ReceiveFrame(uint32_t wanted, uint8_t* data, int32_t) {
  if (!open_ || !dev_->lib.module || !data) return 0;
  Busy busy(dev_->transfer);
  if (State().waitBeforeRead) State().waitBeforeRead();
  // Calls the slot's callback directly with one record under the trace lock, without passing
  // through the slot's buffer.
  auto toTrace = [&](const Received& m, uint32_t t) {
    TraceSlot* s = Slot(traceSlot_);
    if (!s || !s->callback) return;
    const auto tag = static_cast<uint8_t>(current_);
    const TraceFrameRecord r = Record(m, t, tag, openType_, tag);
    win::CriticalSectionLock lock(State().traceLock);
    s->callback(1, &r);
  };
  // Matches left over from an earlier call are handed out before the bus is read again.
  if (storedCount_ > 0) {
    const Received& m = stored_[--storedCount_];
    std::memcpy(data, m.data, 8);
    toTrace(m, m.stamp / 1000);
    return 1;
  }
  win::LARGE_INTEGER now{};
  win::QueryPerformanceCounter(&now);
  win::LARGE_INTEGER frequency{};
  win::QueryPerformanceFrequency(&frequency);
  // Counter ticks per millisecond, at least 1 so that the divisions below are valid: a frequency
  // of 10000000 gives 10000.
  const int64_t perMs = frequency.QuadPart / 1000 > 0 ? frequency.QuadPart / 1000 : 1;
  const int64_t startMs = now.QuadPart / perMs;
  bool found = false;
  // Polls without waiting, at least once, and gives up when the millisecond count changes, so an
  // empty bus holds the caller for about a millisecond at most.
  do {
    const int n = Read(current_, 200, 0, false, rx_);
    for (int i = 0; i < n; ++i) {
      const Received& m = rx_[i];
      if (m.id != wanted) continue;
      if (!found) {
        std::memcpy(data, m.data, 7);
        toTrace(m, m.stamp / 1000);
        // Further matches in the same batch are kept for later calls, up to 64; those beyond that
        // are dropped.
        found = true;
      } else if (storedCount_ < kStoredMatches) {
        stored_[storedCount_++] = m;
      }
    }
    win::QueryPerformanceCounter(&now);
  } while (!found && now.QuadPart / perMs == startMs);
  return found ? 1 : 0;
}

}  // namespace sevrik
