/*
 * Shares one CAN library between a polling receive thread and the caller's sends and reads.
 * OpenAdapter binds the library, starts the channel and then the thread, whose PollPass moves
 * waiting frames into ring_; once a trace is started, a 20 ms timer has Drain carry them on to the
 * trace slot. A send takes the library and leaves the thread held, so that the following read can
 * fetch the answer itself and hand the library back with Release. Sent frames and those fetched by
 * ReadReply and ReadJ1939Frame bypass the ring and reach the trace through Add. The handshake
 * rests on pollBusy_, readerActive_ and ringDraining_, while open_ is raised through OpenFlag, not
 * by OpenAdapter.
 */
#include "ControlCan.h"

#include <cstring>
#include <string>

#include "IsoTpCodec.h"
#include "ReplyCollect.h"
#include "J1939Codec.h"
#include "TraceBatches.h"
#include "TraceSlots.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/messages.h"
#include "win/sync.h"
#include "win/threads.h"

namespace sevrik {

namespace {

using controlcan::CanObj;
using controlcan::kDeviceType;

// The single instance is global because the timer callback has no parameter through which an
// object could be passed.
ControlCan g_controlCan;

void TraceTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_controlCan.TraceTick(); }

win::DWORD ReceiveThread(void* family) {
  static_cast<ControlCan*>(family)->ReceiveLoop();
  return 0;
}

// 0x7FF is the highest 11-bit identifier, so 0x7DF gives 1 and 0x18DAF110 gives 0. Drain goes by
// the frame's own ExternFlag instead.
uint8_t StandardByRule(uint32_t id) { return id <= 0x7FF ? 1 : 0; }

int64_t CounterFrequency() {
  win::LARGE_INTEGER f{};
  win::QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

}  // namespace

ControlCan& ControlCanFamily() { return g_controlCan; }

// OpenAdapter passes the reference word to VCI_SetReference before VCI_InitCAN, and the two timing
// bytes inside the InitConfig.
ControlCanTiming ControlCanTimingFor(uint32_t bitRate) {
  switch (bitRate) {
    case 1000000:
      return {0x00060003, 0x00, 0x14};
    case 800000:
      return {0x00060004, 0x00, 0x16};
    case 500000:
      return {0x00060007, 0x00, 0x1C};
    case 250000:
      return {0x001C0008, 0x01, 0x1C};
    case 125000:
      return {0x001C0011, 0x03, 0x1C};
    default:
      return {0x00060007, 0x00, 0x1C};
  }
}

// The thread is joined first, because it uses the library pointers, the flags and the ring index
// that are cleared below.
void ControlCan::Reset() {
  StopThread();
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
  lib_ = Lib();
  open_ = 0;
  traceSlot_ = 0;
  readerActive_ = pollBusy_ = ringDraining_ = traceActive_ = 0;
  // Read here already, so the clock never divides by a frequency no open has read.
  frequency_ = CounterFrequency();
  received_ = sent_ = bitRate_ = 0;
  lastBatch_ = 0;
  replySeen_ = 0;
  index_ = 0;
}

// Milliseconds since counterAtLoad: at a frequency of 10,000,000, a difference of 25,000,000
// counts gives 2500. The result wraps at 32 bits, so callers compare times by unsigned
// subtraction, which stays right across the wrap.
uint32_t ControlCan::ClockMs() const {
  if (frequency_ <= 0) return 0;
  win::LARGE_INTEGER now{};
  win::QueryPerformanceCounter(&now);
  return static_cast<uint32_t>((now.QuadPart - State().counterAtLoad) * 1000 / frequency_);
}

// Fills a fresh Lib and answers true only when every function was found. After a missing name the
// rest are still looked up, and OpenAdapter then discards the whole table.
bool ControlCan::Bind() {
  win::HMODULE m = win::LoadLibraryA("dlls\\ControlCAN.dll");
  if (!m) return false;
  lib_ = Lib();
  lib_.module = m;
  bool all = true;
  // The pointer type is taken from the member passed in, so each lookup is cast to that function's
  // own signature.
  auto bind = [&](auto& slot, const char* name) {
    slot = win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(m, name);
    all = all && slot != nullptr;
  };
  bind(lib_.VCI_OpenDevice, "VCI_OpenDevice");
  bind(lib_.VCI_ReadBoardInfo, "VCI_ReadBoardInfo");
  bind(lib_.VCI_InitCAN, "VCI_InitCAN");
  bind(lib_.VCI_StartCAN, "VCI_StartCAN");
  bind(lib_.VCI_Receive, "VCI_Receive");
  bind(lib_.VCI_SetReference, "VCI_SetReference");
  bind(lib_.VCI_ResetCAN, "VCI_ResetCAN");
  bind(lib_.VCI_ClearBuffer, "VCI_ClearBuffer");
  bind(lib_.VCI_GetReceiveNum, "VCI_GetReceiveNum");
  bind(lib_.VCI_CloseDevice, "VCI_CloseDevice");
  bind(lib_.VCI_Transmit, "VCI_Transmit");
  bind(lib_.VCI_ReadErrInfo, "VCI_ReadErrInfo");
  return all;
}

// --- open, thread, close ---------------------------------------------------------------------

uint8_t ControlCan::OpenAdapter(AdapterInitRecord& rec) {
  // The ring, flags and clock are prepared before the library is touched, as the thread started at
  // the end relies on them at once.
  index_ = 0;
  std::memset(ring_, 0, sizeof ring_);
  traceActive_ = 0;
  pollBusy_ = 0;
  frequency_ = CounterFrequency();
  lastBatch_ = 0;
  if (!Bind()) {
    // Nothing of an incomplete library is ever called.
    lib_ = Lib();
    return 0;
  }
  const ControlCanTiming t = ControlCanTimingFor(rec.BitRate1);
  // Only the low byte of the result is tested here, as also for VCI_InitCAN and VCI_StartCAN
  // below.
  if ((lib_.VCI_OpenDevice(kDeviceType, 0, static_cast<uint32_t>(rec.Channel1)) & 0xFF) == 0)
    return 0;
  if (lib_.VCI_SetReference(kDeviceType, 0, 0, 0, &t.reference) == 0) return 0;
  traceSlot_ = 0;
  controlcan::InitConfig init{};
  init.AccCode = 0;
  init.AccMask = 0xFFFFFFFF;
  init.Filter = 1;
  init.Timing0 = t.timing0;
  init.Timing1 = t.timing1;
  init.Mode = 0;
  if ((lib_.VCI_InitCAN(kDeviceType, 0, 0, &init) & 0xFF) != 1) return 0;
  const uint32_t words[3] = {0, 0, 0xFFFFFFFF};
  lib_.VCI_SetReference(kDeviceType, 0, 0, 0, words);
  const uint32_t started = lib_.VCI_StartCAN(kDeviceType, 0, 0);
  if ((started & 0xFF) == 0) return 0;
  // Frames queued before this point are dropped, so the thread starts on an empty queue.
  lib_.VCI_ClearBuffer(kDeviceType, 0, 0);
  received_ = sent_ = 0;
  bitRate_ = rec.BitRate1;
  // The caller gets the trace slot number back in Channel1, which held the channel on entry; it is
  // 0 after an open.
  rec.Channel1 = traceSlot_;
  readerActive_ = 0;
  suspended_ = false;
  // Both events are manual-reset and start unsignalled. They must exist before the thread does,
  // because its first steps wait on them.
  stop1_ = win::CreateEvent(nullptr, 1, 0, nullptr);
  stop2_ = win::CreateEvent(nullptr, 1, 0, nullptr);
  thread_ = win::CreateThread(nullptr, 0, ReceiveThread, this, 0, nullptr);
  return static_cast<uint8_t>(started);
}

// Stopping takes both events. When stop1_ is seen, stop2_ has 100 ms to follow; if it does not,
// stop1_ is reset and polling goes on. The 1 ms wait on stop1_ also paces the polling.
void ControlCan::ReceiveLoop() {
  for (;;) {
    // Where a send's suspension holds the thread; the stop event lets it go.
    win::ParkPoint(stop1_);
    if (win::WaitForSingleObject(stop1_, 1) == win::WAIT_OBJECT_0) {
      if (win::WaitForSingleObject(stop2_, 100) == win::WAIT_OBJECT_0) break;
      win::ResetEvent(stop1_);
    }
    PollPass();
  }
}

// Takes at most kReceiveBatch frames: with 5000 waiting, 4096 are asked for and the rest stay
// queued. Returns false when nothing came. Lengths are cut to 8 because callers copy DataLen bytes
// into 8-byte buffers.
bool ControlCan::Fetch(Batch& b) {
  b.count = 0;
  const uint32_t waiting = lib_.VCI_GetReceiveNum(kDeviceType, 0, 0);
  if (waiting == 0) return false;
  const uint32_t want = waiting < kReceiveBatch ? waiting : kReceiveBatch;
  uint32_t n = lib_.VCI_Receive(kDeviceType, 0, 0, b.frames, want, 0);
  // A library may report more than it was asked for: only the asked-for frames count.
  if (n > want) n = want;
  for (uint32_t i = 0; i < n; ++i)
    if (b.frames[i].DataLen > 8) b.frames[i].DataLen = 8;
  b.count = n;
  // The first frame's stamp is the zero point for TimeOf: stamps 5000 and 5025 give offsets of 0
  // and 2 ms after the division by 10.
  b.base = n ? b.frames[0].TimeStamp : 0;
  return n > 0;
}

void ControlCan::PollPass() {
  // The pass is announced before the flags are tested, and the caller sets its flag before it
  // tests the pass: the two never hold the library at once.
  pollBusy_.store(1);
  // Another owner has the library or the ring, so the pass withdraws its announcement without
  // touching either. Waiting frames stay in the library's queue.
  if (ringDraining_.load() || readerActive_.load()) {
    pollBusy_.store(0);
    return;
  }
  static Batch batch;  // only the receive thread uses it
  if (Fetch(batch)) {
    // The clock is read once for the batch, so the spacing between its frames comes from their own
    // stamps alone.
    const uint32_t now = ClockMs();
    for (uint32_t i = 0; i < batch.count; ++i) {
      CanObj e = batch.frames[i];
      e.TimeStamp = batch.TimeOf(now, i);
      ring_[index_] = e;
      // The index runs from 0 to 19999 and then returns to 0, which keeps every store inside
      // ring_.
      index_ = static_cast<uint16_t>(index_ + 1 == kRingFrames ? 0 : index_ + 1);
    }
    lastBatch_ = batch.count;
  } else {
    // An empty fetch doubles as a check on the device: any answer other than 1 raises both stop
    // events, which is what ReceiveLoop needs to end.
    uint8_t board[controlcan::kBoardRecord] = {};
    if (lib_.VCI_ReadBoardInfo(kDeviceType, 0, board) != 1) {
      // The device is gone: the thread ends at its next turn.
      win::SetEvent(stop1_);
      win::SetEvent(stop2_);
    }
  }
  pollBusy_.store(0);
}

bool ControlCan::FetchOrIdle(Batch& b) {
  if (Fetch(b)) return true;
  // Nothing waiting: a millisecond's pause rather than a spin on the library.
  win::Sleep(1);
  return false;
}

void ControlCan::WaitPass() const {
  while (pollBusy_.load()) win::Sleep(0);
}

// Gives the caller sole use of the library. The flag goes up first, so no new pass gets through,
// then a running pass is waited out, and only then is the thread suspended. Suspending it in
// mid-pass would leave pollBusy_ set and WaitPass spinning. A repeated call does not suspend
// twice, so sends made inside a read are fine.
void ControlCan::Take() {
  readerActive_.store(1);
  WaitPass();
  if (!suspended_ && thread_) {
    win::SuspendThread(thread_);
    suspended_ = true;
  }
}

// The flag is cleared before the thread resumes, so its next pass can fetch again. Without a held
// thread only the flag changes.
void ControlCan::Release() {
  readerActive_.store(0);
  if (suspended_ && thread_) win::ResumeThread(thread_);
  suspended_ = false;
}

// Both events are set before a held thread is resumed, so it wakes to a complete stop request. The
// handles are closed only after the join, since the thread waits on them until its end. With no
// thread or events it does nothing.
void ControlCan::StopThread() {
  if (thread_) {
    win::SetEvent(stop1_);
    win::SetEvent(stop2_);
    if (suspended_) win::ResumeThread(thread_);
    suspended_ = false;
    // Joined, not only waited for: the thread never outlives the adapter.
    win::WaitForSingleObject(thread_, win::INFINITE);
    win::CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (stop1_) win::CloseHandle(stop1_);
  if (stop2_) win::CloseHandle(stop2_);
  stop1_ = stop2_ = nullptr;
}

// The thread is gone before the device is closed, so no poll can run into the close. Returns 0
// when no library is bound.
uint32_t ControlCan::CloseAdapter() {
  StopThread();
  const uint32_t r = lib_.VCI_CloseDevice ? lib_.VCI_CloseDevice(kDeviceType, 0) : 0;
  traceActive_ = readerActive_ = pollBusy_ = 0;
  return r;
}

// --- trace -----------------------------------------------------------------------------------

void ControlCan::Drain() {
  // The second wait, after the flag is set, catches a pass that began between the first wait and
  // the store. From then on the thread leaves ring_ and index_ alone until the flag drops.
  WaitPass();
  ringDraining_.store(1);
  WaitPass();
  TraceSlot* s = Slot(traceSlot_);
  for (int i = 0; i < index_; ++i) {
    // Frames are counted even when the slot is missing or inactive; they are then dropped instead
    // of traced.
    ++received_;
    if (!s || !s->active) continue;
    const CanObj& e = ring_[i];
    TraceFrameRecord r{};
    r.Id = e.ID;
    std::memcpy(r.Data, e.Data, 8);
    r.TimeMs = e.TimeStamp;
    r.Length = e.DataLen;
    r.StandardId = e.ExternFlag == 1 ? 0 : 1;
    r.Channel = static_cast<uint8_t>(s->channel);
    r.AdapterType = static_cast<uint8_t>(s->type);
    r.Tag = static_cast<uint8_t>(s->channel);
    AppendDrained(*s, r);
  }
  // The ring is emptied while the flag is still up, so no frame can be stored between the copy and
  // the reset and be lost with it.
  index_ = 0;
  if (s) DeliverTraceSlot(*s);
  ringDraining_.store(0);
}

// For frames an operation sent or fetched itself, which never pass through ring_. Does nothing
// while no trace runs or the ring is being drained.
void ControlCan::Add(const TraceFrameRecord& r) {
  if (!traceActive_ || ringDraining_) return;
  if (TraceSlot* s = Slot(traceSlot_)) AppendBatched(*s, r);
}

int32_t ControlCan::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s || !open_) return 0;
  WaitPass();
  // Frames collected so far go to the previous slot, so this must come before traceSlot_ changes.
  Drain();
  traceSlot_ = slot;
  traceActive_ = 1;
  s->channel = static_cast<uint8_t>(channel);
  s->type = type;
  s->stop = 0;
  s->active = 1;
  // Drain has lowered its flag, so the thread may have stored frames since. They are discarded
  // under the flag, and the new trace starts with an empty ring.
  ringDraining_.store(1);
  WaitPass();
  index_ = 0;
  ringDraining_.store(0);
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 20, TraceTimerProc);
  return 1;
}

// Each tick removes its timer and sets a new one only if the trace goes on, so ticks do not pile
// up during a slow drain. A stop request, a closed adapter or a missing slot ends the chain, and
// the slot is marked inactive here.
void ControlCan::TraceTick() {
  toggle_ ^= 1;
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
  TraceSlot* s = Slot(traceSlot_);
  {
    win::CriticalSectionLock lock(State().traceLock);
    if (!s || s->stop || !open_) {
      if (s) s->active = 0;
      return;
    }
    // toggle_ flips on every tick, so the ring is drained on every second one, about every 40 ms.
    if (toggle_) Drain();
  }
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 20, TraceTimerProc);
}

// Only asks for the stop: Add falls silent at once, while the next TraceTick clears the slot's
// active mark and lets the timer end.
void ControlCan::StopTraceLogging() {
  if (TraceSlot* s = Slot(traceSlot_)) s->stop = 1;
  traceActive_ = 0;
}

// --- sends -----------------------------------------------------------------------------------

uint8_t ControlCan::Transmit(const BusMessageRecord& rec, uint32_t id) {
  CanObj f{};
  f.ID = id;
  f.ExternFlag = id > 0x7FF ? 1 : 0;
  f.DataLen = 8;
  std::memcpy(f.Data, rec.Data, 8);
  return lib_.VCI_Transmit(kDeviceType, 0, 0, &f, 1) == 1 ? 1 : 0;
}

uint8_t ControlCan::SendFrame(const BusMessageRecord& rec) {
  if (!open_) return 0;
  WaitPass();
  // Draining before the send puts earlier frames into the trace ahead of this one.
  if (traceActive_) Drain();
  // The thread stays held from here until the read that follows releases it.
  Take();
  // What is left in the ring predates the request and is dropped.
  index_ = 0;
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  if (!Transmit(rec, id)) return 0;
  TraceFrameRecord r = MakeFrameRecord(rec, id, rec.Data, ClockMs(), 8, id > 0x7FF ? 4 : 3);
  ReportFrame(r);
  Add(r);
  return 1;
}

// Sent from inside ReadReply's loop, which already keeps the thread off the library. It therefore
// neither suspends nor releases, and the read goes on fetching afterwards.
uint8_t ControlCan::FlowControl(const BusMessageRecord& rec) {
  if (traceActive_) Drain();
  readerActive_.store(1);
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  if (!Transmit(rec, id)) return 0;
  ++sent_;
  TraceFrameRecord r = MakeFrameRecord(rec, id, rec.Data, ClockMs(), 8, id > 0x7FF ? 4 : 3);
  ReportFrame(r);
  Add(r);
  return 1;
}

// Also used by ReadJ1939Frame for its transport replies; Take then finds the thread already held,
// and the outer read does the release. On its own, the thread stays held until a later read.
uint8_t ControlCan::SendJ1939Frame(const BusMessageRecord& rec) {
  if (!open_) return 0;
  Take();
  if (traceActive_) Drain();
  index_ = 0;
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  if (!Transmit(rec, id)) return 0;
  ++sent_;
  TraceFrameRecord r = MakeFrameRecord(rec, id, rec.Data, ClockMs(), 8, 4);
  r.Channel = 0;
  ReportFrame(r);
  if (traceActive_) {
    replySeen_ = 1;
    Add(MakeFrameRecord(rec, id, rec.Data, ClockMs(), 8, StandardByRule(id)));
  }
  return 1;
}

// --- reads -----------------------------------------------------------------------------------

TraceFrameRecord ControlCan::Received(const BusMessageRecord& rec, const CanObj& f, uint32_t t,
                                      uint8_t length) const {
  // Bytes beyond DataLen stay zero. The length is the caller's choice: ReadReply reports 8 but
  // traces the frame's real length.
  uint8_t data[8] = {};
  std::memcpy(data, f.Data, f.DataLen);
  return MakeFrameRecord(rec, f.ID, data, t, length, StandardByRule(f.ID));
}

// The time limit is rec.TimeoutMs; the second parameter is unused. With FlowControlId 0 the answer
// is one raw frame, otherwise frames are reassembled into rec.Data. At least one fetch is made
// even with a limit of 0.
uint8_t ControlCan::ReadReply(BusMessageRecord& rec, int32_t) {
  if (!open_) return 0;
  // The flag alone keeps the thread from polling, so this also works when no send has suspended
  // it.
  readerActive_.store(1);
  WaitPass();
  uint32_t start = ClockMs();
  const auto replyId = static_cast<uint32_t>(rec.ReplyId);
  const auto timeout = static_cast<uint32_t>(rec.TimeoutMs);
  isotp::Reassembly reassembly(rec.Data, sizeof rec.Data);
  uint8_t done = 0;
  Batch batch;
  for (;;) {
    if (FetchOrIdle(batch)) {
      for (uint32_t i = 0; i < batch.count; ++i) {
        const CanObj& f = batch.frames[i];
        const uint32_t t = batch.TimeOf(ClockMs(), i);
        // A finished reassembly takes no further frames. In raw mode a later match in the same
        // batch still replaces the earlier one.
        if (f.ID == replyId && !(done && rec.FlowControlId != 0)) {
          ++received_;
          replySeen_ = 1;
          ReportFrame(Received(rec, f, t, 8));
          uint8_t frame[8] = {};
          std::memcpy(frame, f.Data, f.DataLen);
          if (rec.FlowControlId == 0) {
            std::memcpy(rec.Data, frame, 8);
            rec.Length = 8;
            done = 1;
          } else {
            switch (FeedReply(reassembly, rec, frame)) {
              case ReplyStep::FlowControl: {
                BusMessageRecord fc;
                MakeFlowControl(rec, fc);
                FlowControl(fc);
                // The limit applies to the gap between frames, not the whole message: with a limit
                // of 100 ms, a frame at 90 ms extends the wait to 190 ms.
                start = ClockMs();
                break;
              }
              case ReplyStep::More:
                start = ClockMs();
                break;
              case ReplyStep::Done:
                done = 1;
                break;
              case ReplyStep::Failed:
              case ReplyStep::Ignored:
                break;
            }
          }
        }
        // Every fetched frame is traced, matching or not, because the thread will not see it
        // again. For the same reason the batch is finished even after the reply is complete.
        if (traceActive_) {
          replySeen_ = 1;
          Add(Received(rec, f, t, f.DataLen));
        }
      }
    }
    if (done || ClockMs() - start >= timeout) break;
  }
  Release();
  return done;
}

uint8_t ControlCan::SendFirstFrame(BusMessageRecord& rec) {
  if (!SendFrame(rec)) return 0;
  // The request's own bytes are cleared, so they cannot pass for an answer when nothing arrives.
  std::memset(rec.Data, 0, 8);
  ReadReply(rec, 0);
  // In ISO-TP 0x30 means continue and 0x31 means wait. Both count as success, the latter after a
  // 10 ms pause; any other first byte gives 0.
  if (rec.Data[0] == 0x31) {
    win::Sleep(10);
    return 1;
  }
  return rec.Data[0] == 0x30 ? 1 : 0;
}

// Returns 1 for a single frame or a complete transport message, kPfAcknowledge for an
// acknowledgement and 0 on timeout. The wanted source and group are read from ReplyId and
// TransmitId beforehand, because ReplyId is overwritten with the identifier received.
uint8_t ControlCan::ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  const uint8_t source = static_cast<uint8_t>(rec.ReplyId);
  const uint32_t requested = static_cast<uint32_t>(rec.TransmitId) & 0xFFFF;
  uint8_t result = 0;
  bool transfer = false, requestToSend = false;
  uint8_t cm[8] = {};
  uint32_t cmId = 0;
  j1939::TransportReceive transport;
  Take();
  uint32_t start = ClockMs();
  Batch batch;
  // Takes its time from rec.TimeStamp, so that field must be set before each call.
  auto report = [&](const CanObj& f) {
    TraceFrameRecord r = MakeFrameRecord(rec, f.ID, f.Data, static_cast<uint32_t>(rec.TimeStamp), 8,
                                         StandardByRule(f.ID));
    r.Channel = 0;
    ReportFrame(r);
  };
  while (result == 0) {
    rec.Length = transfer ? rec.Length : 0;
    if (FetchOrIdle(batch)) {
      for (uint32_t i = 0; i < batch.count && result == 0; ++i) {
        const CanObj& f = batch.frames[i];
        ++received_;
        const uint32_t t = batch.TimeOf(ClockMs(), i);
        if (traceActive_) Add(Received(rec, f, t, f.DataLen));
        // Only extended frames from the expected source go further; the others have been counted
        // and traced by now.
        if (f.ExternFlag != 1 || j1939::SourceAddress(f.ID) != source) continue;
        const uint8_t pf = j1939::PduFormat(f.ID);
        if (!transfer) {
          if (j1939::IdPgnBits(f.ID) == requested) {
            std::memset(rec.Data, 0, 8);
            std::memcpy(rec.Data, f.Data, f.DataLen);
            rec.Length = f.DataLen;
            replySeen_ = 1;
            rec.ReplyId = static_cast<int32_t>(f.ID);
            rec.TimeStamp = static_cast<int32_t>(t);
            result = 1;
            report(f);
          } else if (pf == j1939::kPfAcknowledge) {
            std::memcpy(rec.Data, f.Data, 8);
            rec.Length = 8;
            rec.TimeStamp = static_cast<int32_t>(t);
            result = j1939::kPfAcknowledge;
            report(f);
          } else if (pf == j1939::kPfConnection && rec.Length == 0 &&
                     j1939::Pgn24(f.Data + 5) == static_cast<uint32_t>(rec.TransmitId)) {
            // Announcements above the largest transport message are refused.
            if (!transport.Begin(f.Data, rec.Data, sizeof rec.Data)) continue;
            transfer = true;
            std::memcpy(cm, f.Data, 8);
            cmId = f.ID;
            rec.ReplyId = static_cast<int32_t>(f.ID);
            if (cm[0] == j1939::kRequestToSend) {
              requestToSend = true;
              rec.TimeStamp = static_cast<int32_t>(t);
              report(f);
              BusMessageRecord cts;
              // Copies only the fields ahead of Data; the reply builder supplies the payload.
              std::memcpy(&cts, &rec, offsetof(BusMessageRecord, Data));
              uint32_t ctsId = 0;
              if (j1939::BuildConnectionReply(cm, cmId, j1939::kClearToSend, &ctsId, cts.Data)) {
                cts.TransmitId = static_cast<int32_t>(ctsId);
                cts.Length = 8;
                SendJ1939Frame(cts);
              }
            }
            // The limit restarts once, when a transfer is announced. Data packets do not extend
            // it, so the whole transfer must fit into ms.
            start = ClockMs();
          }
          continue;
        }
        // Once a transfer has begun, only its data packets count; acknowledgements and single
        // frames are passed over.
        if (pf != j1939::kPfTransportData) continue;
        rec.TimeStamp = static_cast<int32_t>(t);
        report(f);
        if (transport.Feed(f.Data) != j1939::TransportReceive::Step::Done) continue;
        rec.Length = static_cast<int32_t>(transport.Size());
        rec.ReplyId = static_cast<int32_t>(f.ID);
        result = 1;
        // Only a transfer opened by a request to send is confirmed; other announcements get
        // neither a clear-to-send nor an end-of-message reply.
        if (requestToSend) {
          BusMessageRecord eom;
          std::memcpy(&eom, &rec, offsetof(BusMessageRecord, Data));
          uint32_t eomId = 0;
          if (j1939::BuildConnectionReply(cm, cmId, j1939::kEndOfMessage, &eomId, eom.Data)) {
            eom.TransmitId = static_cast<int32_t>(eomId);
            eom.Length = 8;
            eom.Tag = 0;
            SendJ1939Frame(eom);
          }
        }
      }
    }
    if (ClockMs() - start > static_cast<uint32_t>(ms < 0 ? 0 : ms)) break;
  }
  // A transfer cut off by the timeout leaves part of its data in rec.Data; length 0 keeps it from
  // being read as a message.
  if (!result && transfer) rec.Length = 0;
  Release();
  return result;
}

// Listens for the full ms instead of stopping at the first hit. The record keeps the last matching
// frame, while each match is entered in the sources table. With ms at 0 or below nothing is
// fetched and the result is 0.
uint8_t ControlCan::ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  Take();
  const uint32_t start = DriverMs();
  uint8_t found = 0;
  Batch batch;
  while (DriverMs() - start < static_cast<uint32_t>(ms < 0 ? 0 : ms)) {
    if (!FetchOrIdle(batch)) continue;
    for (uint32_t i = 0; i < batch.count; ++i) {
      const CanObj& f = batch.frames[i];
      ++received_;
      if (j1939::PduFormat(f.ID) != j1939::kPfConnection &&
          j1939::IdPgnBits(f.ID) != j1939::kPgnDm1)
        continue;
      found = 1;
      replySeen_ = 1;
      rec.Length = f.DataLen;
      rec.ReplyId = static_cast<int32_t>(f.ID);
      rec.TimeStamp = static_cast<int32_t>(ClockMs());
      std::memcpy(rec.Data, f.Data, f.DataLen);
      // Sources 249 to 255 have no entry in the table and are left out.
      State().sources.Record(j1939::SourceAddress(f.ID),
                             static_cast<uint16_t>(rec.Data[2] * 256 + rec.Data[1]));
    }
  }
  Release();
  return found;
}

uint8_t ControlCan::ClearReceiveQueue(BusMessageRecord&) {
  if (!open_) return 0;
  WaitPass();
  while (ringDraining_.load()) win::Sleep(0);
  // The former flag value is kept and put back, so a hold left by an earlier send survives the
  // call.
  const uint8_t held = readerActive_.exchange(1);
  WaitPass();
  static Batch dropped;
  // Drops one batch of at most 4096 frames from the library's queue; ring_ is not touched.
  Fetch(dropped);
  readerActive_.store(held);
  return 1;
}

// --- information and statistics -------------------------------------------------------------

uint8_t ControlCan::FillAdapterInfo(DeviceInfoRecord& rec) {
  // Gives up at once instead of waiting when a poll pass is running, and leaves the record
  // unchanged.
  if (pollBusy_.load()) return 0;
  rec.Online = 0;
  rec.Text[0] = rec.Text[1] = 0;
  if (!open_) return 0;
  uint8_t board[controlcan::kBoardRecord] = {};
  if (lib_.VCI_ReadBoardInfo(kDeviceType, 0, board) == 0) {
    rec.Online = 1;
    return 1;
  }
  const char* serial = reinterpret_cast<const char*>(board + controlcan::kBoardSerialAt);
  const char* type = reinterpret_cast<const char*>(board + controlcan::kBoardTypeAt);
  std::string text = "HW Type: ";
  // The type is capped at 9 characters and the serial at 19, so a field without a terminator
  // cannot run on.
  text.append(type, orv::BoundedLength(type, 9));
  text += '\r';
  text += "Serial: ";
  text.append(serial, orv::BoundedLength(serial, 19));
  // With a type of 3 characters and a serial of 5, the text is 9 + 3 + 1 + 8 + 5 = 26 characters,
  // and the stored length is 28.
  orv::WriteDeviceInfoText(rec, text);
  // The length counts the two length bytes as well.
  orv::StoreBE16(rec.Text, static_cast<uint16_t>(text.size() + 2));
  rec.Online = 1;
  return 1;
}

uint8_t ControlCan::ReadBusStatistics(uint8_t, uint8_t, BusStatisticsRecord& out) {
  if (!open_) return 0;
  WaitPass();
  // Frames in the ring are missing from this count until Drain has run.
  out.Received = received_;
  out.Sent = sent_;
  out.Errors = 0;
  // Uses the size of the last batch that held frames, as empty passes leave it unchanged: 4 frames
  // give 1200.
  out.BusLoad = lastBatch_ * 300;
  out.BitRate = bitRate_;
  out.Channel = 0;
  out.Active = replySeen_;
  return 1;
}

}  // namespace sevrik
