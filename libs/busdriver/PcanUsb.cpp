/*
 * Drives a PCAN USB adapter through PCAN_USB.dll, with a background thread that polls the library
 * and stores frames in a buffer. The library has one user at a time: sends, reads and queries call
 * Pause, which raises reader_ and waits for threadStep_ to fall, and Resume lets the thread go on.
 * A send leaves the thread paused so that the read after it gets the answer itself. While a trace
 * runs, a timer alternately drains the buffer into the slot and delivers the slot's batch.
 * OpenAdapter has to set the clock base, the flags and the events before it starts the thread,
 * which uses them all.
 */
#include "PcanUsb.h"

#include <algorithm>
#include <cstring>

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

PcanUsb g_pcan;

// Bus statistics give this figure whatever rate the adapter was opened with.
constexpr uint32_t kReportedBitRate = 500000;

// Statuses with which CAN_ReadEx is taken to have filled a frame; with any other, ReadOne reports
// that there is none.
bool FrameRead(uint32_t status) { return status == 0 || status == 2 || status == 0x40; }

void TraceTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_pcan.TraceTick(); }

win::DWORD ReceiveThread(void* family) {
  static_cast<PcanUsb*>(family)->ReceiveLoop();
  return 0;
}

}  // namespace

PcanUsb& Pcan() { return g_pcan; }

// A rate outside the list is not refused: 100000, for example, gets the same word as 500000.
uint16_t PcanTimingWord(uint32_t bitRate) {
  switch (bitRate) {
    case 125000:
      return 0x031C;
    case 250000:
      return 0x011C;
    case 500000:
      return 0x001C;
    case 800000:
      return 0x0016;
    case 1000000:
      return 0x0014;
    default:
      return 0x001C;
  }
}

void PcanUsb::Reset() {
  // The thread calls through lib_, so it is joined before lib_ is emptied below.
  StopThread();
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
  lib_ = Lib();
  open_ = trace_ = 0;
  traceSlot_ = -1;
  index_ = 0;
  received_ = sent_ = perStep_ = 0;
  seen_ = 0;
  threadStep_ = 0;
  reader_ = 0;
}

// True means only that the module is loaded. Whether every entry point was found is in
// lib_.complete, so a caller has to test both.
bool PcanUsb::Bind() {
  if (!lib_.module) {
    lib_.module = win::LoadLibraryA("dlls\\PCAN_USB.dll");
    if (!lib_.module) return false;
  }
  bool all = true;
  auto bind = [&](auto& slot, const char* name) {
    slot = win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(lib_.module, name);
    all = all && slot != nullptr;
  };
  bind(lib_.CAN_Init, "CAN_Init");
  bind(lib_.CAN_Status, "CAN_Status");
  bind(lib_.CAN_ReadEx, "CAN_ReadEx");
  bind(lib_.CAN_Write, "CAN_Write");
  bind(lib_.CAN_ResetClient, "CAN_ResetClient");
  bind(lib_.CAN_VersionInfo, "CAN_VersionInfo");
  bind(lib_.CAN_Close, "CAN_Close");
  lib_.complete = all;
  return true;
}

uint32_t PcanUsb::ClockMs() const {
  win::LARGE_INTEGER now{};
  win::QueryPerformanceCounter(&now);
  // Milliseconds since base_, which OpenAdapter sets. Multiplying before dividing keeps the
  // fraction of a second: 25,000,000 ticks at 10,000,000 per second give 2500. The result is cut
  // to 32 bits, so times are compared by unsigned difference.
  return static_cast<uint32_t>((now.QuadPart - base_) * 1000 / frequency_);
}

// --- open, thread, close ---------------------------------------------------------------------

uint8_t PcanUsb::OpenAdapter(AdapterInitRecord& rec) {
  index_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(stamps_, 0, sizeof stamps_);
  win::LARGE_INTEGER f{};
  win::QueryPerformanceFrequency(&f);
  // Never 0, because ClockMs divides by it.
  frequency_ = f.QuadPart > 0 ? f.QuadPart : 1;
  // No call goes through an empty pointer: a library without every entry point is not used.
  if (!Bind() || !lib_.complete) return 0;
  lib_.CAN_Init(PcanTimingWord(rec.BitRate1), 1);
  // The result of CAN_Init is not looked at; the status read here decides whether the open
  // succeeded.
  if (lib_.CAN_Status() != 0) return 0;
  received_ = sent_ = 0;
  lib_.CAN_ResetClient();
  rec.Channel1 = 0;
  traceSlot_ = 0;
  win::LARGE_INTEGER now{};
  win::QueryPerformanceCounter(&now);
  base_ = now.QuadPart;
  threadStep_ = 0;
  reader_ = 0;
  // Both events are manual-reset, so a signal set while the thread is busy in a step is still
  // there at its next wait.
  stopRequest_ = win::CreateEvent(nullptr, 1, 0, nullptr);
  stopConfirm_ = win::CreateEvent(nullptr, 1, 0, nullptr);
  // A plain start routine: nothing of this library runs in the thread once it has returned, so a
  // join at unload is enough.
  thread_ = win::CreateThread(nullptr, 0, ReceiveThread, this, 0, nullptr);
  return 1;
}

void PcanUsb::ReceiveLoop() {
  for (;;) {
    // The 1 ms wait also paces the polling. A stop needs both events: a request that is not
    // confirmed within 100 ms is cleared and receiving goes on.
    if (win::WaitForSingleObject(stopRequest_, 1) == win::WAIT_OBJECT_0) {
      if (win::WaitForSingleObject(stopConfirm_, 100) == win::WAIT_OBJECT_0) break;
      win::ResetEvent(stopRequest_);
    }
    ReceiveStep();
  }
}

void PcanUsb::ReceiveStep() {
  // The step is announced before the reader word is tested, and the caller sets the reader word
  // before it tests the step: the two never hold the library at once.
  threadStep_.store(1);
  if (reader_.load()) {
    threadStep_.store(0);
    return;
  }
  uint32_t count = 0;
  uint32_t t0 = 0;
  // The reader word is tested before each read, so a caller in Pause waits for little more than
  // the read in progress. A failed read does not end the step; it only uses up one of its
  // attempts.
  for (int i = 0; i < kReadsPerStep && !reader_.load(); ++i) {
    Frame f;
    if (!ReadOne(f)) continue;
    if (count == 0) t0 = f.t.millis;
    ++count;
    if (!f.Usable()) continue;
    seen_ = 1;
    Entry& e = buffer_[index_];
    e.id = f.m.ID;
    e.type = f.m.MSGTYPE;
    e.length = f.Length();
    std::memcpy(e.data, f.m.DATA, 8);
    // The clock is read when the frame is fetched, and the adapter's own stamps add the distance
    // from the first frame of this step. With t0 at 5000, a frame stamped 5003 and ClockMs at
    // 1200, the entry gets 1203.
    stamps_[index_] = ClockMs() + (f.t.millis - t0);
    // Goes back to 0 at the end, so index_ is always a valid place to write; Drain hands on the
    // entries below it.
    index_ = static_cast<uint16_t>(index_ + 1 == kBufferFrames ? 0 : index_ + 1);
  }
  if (count > 0) {
    // An empty step leaves the last count in place, and ReadBusStatistics derives the load from
    // it.
    perStep_ = count;
  } else {
    char text[256] = {};
    // Asked only after a step without frames, to tell a quiet bus from a missing driver.
    if (lib_.CAN_VersionInfo(text) == pcan::kNoDriver) {
      // The adapter is gone: the thread ends at its next wait.
      win::SetEvent(stopRequest_);
      win::SetEvent(stopConfirm_);
    }
  }
  // Has to follow the last library call of the step, since Pause returns as soon as this is 0.
  threadStep_.store(0);
}

bool PcanUsb::ReadOne(Frame& f) {
  std::memset(&f, 0, sizeof f);
  return FrameRead(lib_.CAN_ReadEx(&f.m, &f.t));
}

bool PcanUsb::ReadOrIdle(Frame& f) {
  if (ReadOne(f)) return true;
  // Nothing waiting: a millisecond's pause rather than a spin on the library.
  win::Sleep(1);
  return false;
}

void PcanUsb::Pause() {
  // A flag, not a count: pausing again while paused changes nothing, so a read may follow a send
  // that left the thread paused.
  reader_.store(1);
  while (threadStep_.load()) win::Sleep(0);
}

void PcanUsb::StopThread() {
  if (thread_) {
    // Both are set at once, so ReceiveLoop leaves without waiting out its 100 ms for the
    // confirmation.
    win::SetEvent(stopRequest_);
    win::SetEvent(stopConfirm_);
    // Joined, not only waited for: the thread never outlives the adapter.
    win::WaitForSingleObject(thread_, win::INFINITE);
    win::CloseHandle(thread_);
    thread_ = nullptr;
  }
  // Closed only after the join, because the thread waits on these handles. They are nulled
  // afterwards, so a second call does nothing.
  if (stopRequest_) win::CloseHandle(stopRequest_);
  if (stopConfirm_) win::CloseHandle(stopConfirm_);
  stopRequest_ = stopConfirm_ = nullptr;
}

void PcanUsb::CloseAdapter() {
  StopThread();
  if (lib_.CAN_Close) lib_.CAN_Close();
  trace_ = 0;
  threadStep_ = 0;
  reader_ = 0;
}

// --- trace -----------------------------------------------------------------------------------

void PcanUsb::DeliverSlot() {
  if (TraceSlot* s = Slot(traceSlot_)) DeliverTraceSlot(*s);
}

void PcanUsb::Append(const TraceFrameRecord& r) {
  TraceSlot* s = Slot(traceSlot_);
  if (!s || !trace_) return;
  AppendBatched(*s, r);
}

void PcanUsb::Drain() {
  // The thread writes buffer_ and index_, so it must stand still while they are walked and
  // emptied.
  Pause();
  TraceSlot* s = Slot(traceSlot_);
  for (int i = 0; i < index_; ++i) {
    ++received_;
    // Buffered frames are added to received_ at this point, whether or not a slot takes them.
    if (!s || !s->active) continue;
    const Entry& e = buffer_[i];
    TraceFrameRecord r{};
    r.Id = e.id;
    std::memcpy(r.Data, e.data, 8);
    r.TimeMs = stamps_[i];
    r.Length = e.length;
    r.StandardId = e.id < 0x8000 ? 1 : 0;
    r.Channel = static_cast<uint8_t>(s->channel);
    r.AdapterType = static_cast<uint8_t>(s->type);
    r.Tag = static_cast<uint8_t>(s->channel);
    AppendDrained(*s, r);
  }
  index_ = 0;
  Resume();
}

int32_t PcanUsb::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s || !open_) return 0;
  Pause();
  // Frames buffered before the start do not belong to this trace and are dropped, with the thread
  // paused because it also writes index_.
  index_ = 0;
  Resume();
  traceSlot_ = slot;
  trace_ = 1;
  s->channel = channel;
  s->type = type;
  s->stop = 0;
  s->active = 1;
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 20, TraceTimerProc);
  return 1;
}

void PcanUsb::TraceTick() {
  phase_ ^= 1;
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
  TraceSlot* s = Slot(traceSlot_);
  // A stop or a closed adapter ends the trace here: the slot becomes inactive and the timer is not
  // set again.
  if (!s || s->stop || !open_) {
    if (s) s->active = 0;
    return;
  }
  // Draining and delivering take turns at 20 ms ticks, so each happens about every 40 ms.
  if (phase_) {
    Drain();
  } else {
    DeliverSlot();
  }
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 20, TraceTimerProc);
}

void PcanUsb::StopTraceLogging() {
  if (TraceSlot* s = Slot(traceSlot_)) s->stop = 1;
  while (threadStep_.load()) win::Sleep(0);
  trace_ = 0;
}

// --- sends -----------------------------------------------------------------------------------

uint8_t PcanUsb::Write(const BusMessageRecord& rec, const uint8_t data[8], bool report, bool wait,
                       uint8_t standardByte) {
  // False only for the flow control that ReadReplyOn sends in the middle of its read, when the
  // thread is already paused.
  if (wait) {
    if (!open_) return 0;
    // With a trace on, frames received so far are passed to it first; what is still buffered after
    // the pause is older than this send and is dropped.
    if (trace_) Drain();
    // The thread stays paused from here until the next read operation ends.
    Pause();
    index_ = 0;
  }
  pcan::Message m{};
  m.ID = static_cast<uint32_t>(rec.TransmitId);
  m.MSGTYPE = m.ID < 0x800 ? pcan::kMessageStandard : pcan::kMessageExtended;
  m.LEN = 8;
  std::memcpy(m.DATA, data, 8);
  if (lib_.CAN_Write(&m) != 0) return 0;
  ++sent_;
  TraceFrameRecord r{};
  r.Id = m.ID;
  std::memcpy(r.Data, data, 8);
  r.TimeMs = ClockMs();
  r.Length = 8;
  // Sent frames are marked 3 for an 11-bit identifier and 4 for a longer one, unless the caller
  // gives a value: 0x7E0 gets 3, 0x18DA10F1 gets 4.
  r.StandardId = standardByte ? standardByte : (m.ID < 0x800 ? 3 : 4);
  r.Channel = static_cast<uint8_t>(rec.Channel);
  r.AdapterType = rec.AdapterType;
  r.Tag = static_cast<uint8_t>(rec.Tag);
  ReportFrame(r);
  // ReportFrame sees each frame that was sent; the slot gets it only on request, which
  // SendJ1939Frame does not make.
  if (report) Append(r);
  return 1;
}

uint8_t PcanUsb::SendFrame(const BusMessageRecord& rec) {
  return Write(rec, rec.Data, true, true, 0);
}

uint8_t PcanUsb::SendFrameExtended(const BusMessageRecord& rec) {
  uint8_t frame[8];
  // The address byte takes the first place, which leaves room for seven bytes of Data; the eighth
  // is not sent.
  frame[0] = rec.LeadByte == 0xDF ? 0xDF : State().targetAddress;
  // The record's Data holds the protocol bytes already (the segmenter made them).
  std::memcpy(frame + 1, rec.Data, 7);
  return Write(rec, frame, true, true, 0);
}

uint8_t PcanUsb::SendJ1939Frame(const BusMessageRecord& rec) {
  return Write(rec, rec.Data, false, true, 4);
}

// --- reads -----------------------------------------------------------------------------------

uint8_t PcanUsb::ReadReplyOn(BusMessageRecord& rec, bool extended) {
  if (!open_) return 0;
  Pause();
  // Restarted after each step of a reply that goes on, so the timeout limits the gap between
  // frames and not the whole reply. Frames from others do not restart it.
  uint32_t start = ClockMs();
  const auto replyId = static_cast<uint32_t>(rec.ReplyId);
  // Works on rec.Data itself, so a read that fails midway may leave part of a reply there.
  isotp::Reassembly reassembly(rec.Data, sizeof rec.Data);
  uint8_t done = 0;
  const auto timeout = static_cast<uint32_t>(rec.TimeoutMs < 0 ? 0 : rec.TimeoutMs);
  while (!done && ClockMs() - start < timeout) {
    Frame f;
    if (!ReadOrIdle(f) || !f.Usable()) continue;
    ++received_;
    seen_ = 1;
    const uint8_t length = f.Length();
    uint8_t bytes[8] = {};
    std::memcpy(bytes, f.m.DATA, length);
    TraceFrameRecord r{};
    r.Id = f.m.ID;
    std::memcpy(r.Data, bytes, 8);
    r.TimeMs = ClockMs();
    r.Length = length;
    r.Channel = static_cast<uint8_t>(rec.Channel);
    r.AdapterType = rec.AdapterType;
    r.Tag = static_cast<uint8_t>(rec.Tag);
    // In the extended form the first data byte must also be our own address. Frames that do not
    // match still go to the trace.
    if (f.m.ID != replyId || (extended && bytes[0] != State().sourceAddress)) {
      Append(r);
      continue;
    }
    r.StandardId = f.m.ID < 0x800 ? 1 : 0;
    ReportFrame(r);
    Append(r);
    uint8_t frame[8] = {};
    uint8_t frameLength = length;
    if (extended) {
      std::memcpy(frame, bytes + 1, 7);
      // The address byte is not part of the answer: 8 becomes 7, and an empty frame stays at 0
      // instead of wrapping to 255.
      frameLength = length > 0 ? length - 1 : 0;
    } else {
      std::memcpy(frame, bytes, 8);
    }
    // Without a flow control identifier the first matching frame is the whole answer, handed over
    // raw and not reassembled.
    if (rec.FlowControlId == 0) {
      std::memset(rec.Data, 0, 8);
      std::memcpy(rec.Data, frame, frameLength);
      rec.Length = frameLength;
      done = 1;
      break;
    }
    switch (FeedReply(reassembly, rec, frame)) {
      case ReplyStep::FlowControl: {
        BusMessageRecord fc;
        MakeFlowControl(rec, fc);
        uint8_t answer[8];
        if (extended) {
          answer[0] = State().targetAddress;
          std::memcpy(answer + 1, isotp::kFlowControlClearToSend, 7);
        } else {
          std::memcpy(answer, fc.Data, 8);
        }
        // Sent without the pause and the buffer reset, as this read already holds the library.
        Write(fc, answer, true, false, 0);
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
        // Moves the start back by a full timeout so that the loop condition fails: with a timeout
        // of 1000 and 30 ms gone, the difference becomes 1030. done stays 0.
        start -= timeout;
        break;  // ends the read
      case ReplyStep::Ignored:
        break;
    }
  }
  // The loop has no return inside, so each way out of it passes here and frees the thread,
  // including a pause left by an earlier send.
  Resume();
  return done;
}

uint8_t PcanUsb::ReadReply(BusMessageRecord& rec, int32_t) { return ReadReplyOn(rec, false); }

uint8_t PcanUsb::ReadReplyExtended(BusMessageRecord& rec, int32_t) {
  BusMessageRecord copy = rec;
  const uint8_t ok = ReadReplyOn(copy, true);
  rec = copy;
  return ok;
}

uint8_t PcanUsb::SendFirstFrameWith(BusMessageRecord& rec, bool extended) {
  if (!(extended ? SendFrameExtended(rec) : SendFrame(rec))) return 0;
  // The caller's frame is gone after the send, as the same record now receives the answer.
  std::memset(rec.Data, 0, 8);
  if (!(extended ? ReadReplyExtended(rec, 0) : ReadReply(rec, 0))) return 0;
  // Tests the first byte of the raw answer, which ReadReplyOn leaves there when FlowControlId is
  // 0. A wait (0x31) costs 10 ms and then counts as success like clear to send (0x30); anything
  // else fails.
  if (rec.Data[0] == 0x31) {
    win::Sleep(10);
    return 1;
  }
  return rec.Data[0] == 0x30 ? 1 : 0;
}

uint8_t PcanUsb::SendFirstFrame(BusMessageRecord& rec) { return SendFirstFrameWith(rec, false); }

uint8_t PcanUsb::SendFirstFrameExtended(BusMessageRecord& rec) {
  return SendFirstFrameWith(rec, true);
}

uint8_t PcanUsb::ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  Pause();
  const uint32_t start = ClockMs();
  const auto source = static_cast<uint8_t>(rec.ReplyId);
  uint8_t result = 0;
  while (!result && ClockMs() - start < static_cast<uint32_t>(ms < 0 ? 0 : ms)) {
    Frame f;
    if (!ReadOrIdle(f)) continue;
    ++received_;
    if (f.m.MSGTYPE != pcan::kMessageExtended || static_cast<uint8_t>(f.m.ID) != source) continue;
    seen_ = 1;
    std::memset(rec.Data, 0, 8);
    std::memcpy(rec.Data, f.m.DATA, f.Length());
    rec.Length = f.Length();
    // ReplyId asks by its low byte and returns the full identifier. As that low byte matched, the
    // record can be used again for the same source: asking with 0x00 may return 0x18FEF100, which
    // asks for 0x00 again.
    rec.ReplyId = static_cast<int32_t>(f.m.ID);
    rec.TimeStamp = static_cast<int32_t>(ClockMs());
    result = 1;
  }
  Resume();
  return result;
}

uint8_t PcanUsb::ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  Pause();
  const uint32_t start = ClockMs();
  uint8_t result = 0;
  // Does not stop at the first match but listens for the whole time, so that each sender can be
  // recorded; rec ends up with the last matching frame.
  while (ClockMs() - start < static_cast<uint32_t>(ms < 0 ? 0 : ms)) {
    Frame f;
    if (!ReadOrIdle(f) || !f.Usable()) continue;
    ++received_;
    const uint32_t id = f.m.ID;
    if (j1939::PduFormat(id) != j1939::kPfConnection && j1939::IdPgnBits(id) != j1939::kPgnDm1)
      continue;
    std::memset(rec.Data, 0, 8);
    std::memcpy(rec.Data, f.m.DATA, f.Length());
    rec.Length = f.Length();
    rec.ReplyId = static_cast<int32_t>(id);
    rec.TimeStamp = static_cast<int32_t>(ClockMs());
    seen_ = 1;
    result = 1;
    // The latest sender wins. The value recorded with it below takes Data[1] as the low byte and
    // Data[2] as the high one: 0x34 and 0x12 give 0x1234.
    State().sourceAddress = j1939::SourceAddress(id);
    // Sources 249 to 255 have no entry in the table and are left out.
    State().sources.Record(j1939::SourceAddress(id),
                           static_cast<uint16_t>(rec.Data[2] * 256 + rec.Data[1]));
  }
  Resume();
  return result;
}

uint8_t PcanUsb::ClearReceiveQueue(BusMessageRecord&) {
  if (!open_) return 0;
  // Drained first, so frames already buffered are counted and reach an active trace before the
  // library's own queue is emptied.
  Drain();
  lib_.CAN_ResetClient();
  return 1;
}

// --- information and statistics -------------------------------------------------------------

uint8_t PcanUsb::FillAdapterInfo(DeviceInfoRecord& rec) {
  rec.Online = 0;
  if (!open_) return 0;
  Pause();
  char version[256] = {};
  lib_.CAN_VersionInfo(version);
  // Two bytes ahead of the text: its length, counting those two, in the low byte (the high byte
  // stays 0), so the text is cut to what that byte can count.
  constexpr size_t kMostText = 255 - 2;
  // A text of 20 characters gives a length byte of 22; one of 255 is cut to 253 and gives 255.
  const size_t n = std::min(orv::BoundedLength(version, sizeof version), kMostText);
  std::memcpy(rec.Text + 2, version, n);
  rec.Text[0] = 0;
  rec.Text[1] = static_cast<uint8_t>(n + 2);
  rec.Online = 1;
  Resume();
  return 1;
}

uint8_t PcanUsb::ReadBusStatistics(uint8_t, uint8_t, BusStatisticsRecord& out) {
  if (!open_) return 0;
  // The thread writes perStep_ and seen_, so it is held while they are copied.
  Pause();
  out.Received = received_;
  out.Sent = sent_;
  out.Errors = 0;
  // Scaled from the last step that had frames: 4 frames give 1200.
  out.BusLoad = perStep_ * 300;
  out.BitRate = kReportedBitRate;
  out.Channel = 0;
  out.Active = seen_;
  Resume();
  return 1;
}

}  // namespace sevrik
