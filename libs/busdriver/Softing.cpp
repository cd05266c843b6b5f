/*
 * Drives Softing CAN boards through a vendor library loaded at run time: it opens the board, sends
 * 8-byte frames, reassembles replies, picks out J1939 frames, and feeds a trace slot and the
 * scripting queue. Received events come from one board FIFO, and an event taken by one reader is
 * gone for the others, so ReadReply and ReadJ1939Frame copy the data frames they take into the
 * trace. Send empties that FIFO before it transmits. Between operations a timer alternately
 * delivers the trace buffer and refills it. The vendor entry points are valid only from a
 * successful Bind until Unload.
 */
#include "Softing.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "ReplyCollect.h"
#include "ScriptChannel.h"
#include "win/clock.h"
#include "win/library.h"
#include "win/messages.h"

namespace sevrik {

namespace {

SoftingCan g_softing;

// A timer callback without a window carries no object pointer, so it reaches the family through
// the single global instance. Windows calls it when the thread that set the timer dispatches
// messages.
void SoftingTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_softing.TraceTick(); }

constexpr int32_t kInfoWaitMs = 100;
constexpr int32_t kFirstFrameReplyMs = 2000;

}  // namespace

SoftingCan& Softing() { return g_softing; }

// A bit lasts prescaler * (1 + tseg1 + tseg2) clock ticks, and each row comes to the same 8 MHz:
// 1,000,000 * 8, 800,000 * 10, 500,000 * 16, 250,000 * 32 and 125,000 * 64. A new row has to keep
// that product.
SoftingTiming SoftingTimingFor(uint32_t bitRate) {
  switch (bitRate) {
    case 1000000:
      return {1, 1, 4, 3, 0};
    case 800000:
      return {1, 1, 6, 3, 0};
    case 250000:
      return {2, 1, 8, 7, 0};
    case 125000:
      return {4, 1, 8, 7, 0};
    default:
      return {1, 1, 8, 7, 0};  // 500 kbit/s and every rate not listed
  }
}

// Forgets the library handle without freeing it, so it must not run while a library is loaded. The
// timer is stopped first, since a tick would use the state cleared below.
void SoftingCan::Reset() {
  KillTimer();
  lib_ = Lib();
  open_ = 0;
  board_ = 8;
  serial_ = 0;
  sw_ = fw_ = hw_ = 0;
  bitRate1_ = 0;
  extended_ = 0;
  traced_[0] = traced_[1] = -1;
  slot_ = -1;
  busActive_ = 0;
  received_ = sent_ = errors_ = 0;
  busy_ = inTick_ = phase_ = 0;
  win::LARGE_INTEGER f{};
  win::QueryPerformanceFrequency(&f);
  // The fallback of 1 keeps ClockMs from dividing by zero.
  frequency_ = f.QuadPart > 0 ? f.QuadPart : 1;
  origin_ = 0;
}

// Milliseconds since OpenAdapter set origin_. Multiplying before dividing keeps the fraction:
// 25,000,000 counts at 10,000,000 per second give 2500. The 32-bit result wraps after about 49
// days, but the unsigned differences used for timeouts stay right across the wrap.
uint32_t SoftingCan::ClockMs() const {
  win::LARGE_INTEGER c{};
  win::QueryPerformanceCounter(&c);
  return static_cast<uint32_t>((c.QuadPart - origin_) * 1000 / frequency_);
}

// Binds all or nothing: one missing export unloads the library again. A library that is already
// loaded is kept whatever type is asked for.
bool SoftingCan::Bind(int type) {
  if (lib_.module) return true;
  win::HMODULE m = win::LoadLibrary(type == 8 ? "dlls\\canusb.dll" : "dlls\\cancard.dll");
  if (!m) return false;
  const bool card = type == 9;
  bool all = true;
  // Stores the entry point under the name style of the library in use. A miss only clears the
  // flag, and the lookups go on to the end.
  auto bind = [&](auto& slot, const char* plain, const char* decorated) {
    slot =
        win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(m, card ? decorated : plain);
    all = all && slot != nullptr;
  };
  // Looked up only: a missing one fails the binding all the same.
  auto need = [&](const char* name) { all = all && win::GetProcAddress(m, name) != nullptr; };
  bind(lib_.initializeBoard, "INIPC_initialize_board", "_INIPC_initialize_board@4");
  bind(lib_.closeBoard, "INIPC_close_board", "_INIPC_close_board@0");
  bind(lib_.resetBoard, "CANPC_reset_board", "_CANPC_reset_board@0");
  bind(lib_.resetChip, "CANPC_reset_chip", "_CANPC_reset_chip@0");
  bind(lib_.serialNumber, "CANPC_get_serial_number", "_CANPC_get_serial_number@4");
  bind(lib_.version, "CANPC_get_version", "_CANPC_get_version@20");
  bind(lib_.initializeChip[0], "CANPC_initialize_chip", "_CANPC_initialize_chip@20");
  bind(lib_.setAcceptance[0], "CANPC_set_acceptance", "_CANPC_set_acceptance@16");
  bind(lib_.setMode[0], "CANPC_set_mode", "_CANPC_set_mode@8");
  bind(lib_.setOutputControl[0], "CANPC_set_output_control", "_CANPC_set_output_control@4");
  bind(lib_.enableFifo, "CANPC_enable_fifo", "_CANPC_enable_fifo@0");
  bind(lib_.enableTimestamps, "CANPC_enable_timestamps", "_CANPC_enable_timestamps@0");
  bind(lib_.enableTransmitAck, "CANPC_enable_fifo_transmit_ack",
       "_CANPC_enable_fifo_transmit_ack@0");
  bind(lib_.startChip, "CANPC_start_chip", "_CANPC_start_chip@0");
  bind(lib_.readEvent, "CANPC_read_ac", "_CANPC_read_ac@4");
  bind(lib_.send[0], "CANPC_send_data", "_CANPC_send_data@16");
  bind(lib_.getTime, "CANPC_get_time", "_CANPC_get_time@4");
  bind(lib_.fifoLevel, "CANPC_read_rcv_fifo_level", "_CANPC_read_rcv_fifo_level@0");
  bind(lib_.resetFifo, "CANPC_reset_rcv_fifo", "_CANPC_reset_rcv_fifo@0");
  bind(lib_.busState, "CANPC_get_bus_state", "_CANPC_get_bus_state@4");
  // Index 1 is filled only for the two-channel card; OpenAdapter and Send test these pointers for
  // null to tell whether a second channel exists.
  if (card) {
    bind(lib_.initializeChip[1], "", "_CANPC_initialize_chip2@20");
    bind(lib_.setAcceptance[1], "", "_CANPC_set_acceptance2@16");
    bind(lib_.setMode[1], "", "_CANPC_set_mode2@8");
    bind(lib_.setOutputControl[1], "", "_CANPC_set_output_control2@4");
    bind(lib_.send[1], "", "_CANPC_send_data2@16");
    need("_CANPC_enable_fifo_transmit_ack2@0");
    need("_CANPC_initialize_interface@40");
  } else {
    for (const char* name :
         {"CANPC_define_object", "CANPC_read_rcv_data", "CANPC_write_object", "CANPC_send_object",
          "CANPC_enable_dyn_obj_buf", "CANPC_initialize_interface", "CANPC_set_interrupt_event",
          "CANPC_supply_rcv_object_data", "CANPC_set_rcv_fifo_size", "CANPC_reinitialize"})
      need(name);
  }
  // Stored before the check because Unload frees the library through this field.
  lib_.module = m;
  if (!all) {
    Unload();
    return false;
  }
  return true;
}

void SoftingCan::Unload() {
  if (lib_.module) win::FreeLibrary(lib_.module);
  lib_ = Lib();
}

// The vendor calls used here report success as 0. On failure the library may still be loaded, and
// OpenAdapter unloads it.
bool SoftingCan::OpenBoard(int type) {
  if (!Bind(type)) return false;
  softing::BoardDescriptor board{softing::kAnyBoard,
                                 type == 8 ? softing::kBoardCANusb : softing::kBoardCANcard};
  if (lib_.initializeBoard(&board) != 0) return false;
  if (lib_.resetBoard() != 0) {
    lib_.closeBoard();
    return false;
  }
  return lib_.resetChip() == 0;
}

// Success does not set open_ here; that flag is written through OpenFlag, and the send and read
// methods return 0 until it is set.
uint8_t SoftingCan::OpenAdapter(AdapterInitRecord& rec) {
  slot_ = -1;
  const int type = rec.AdapterType;
  // With the library still loaded from an earlier open, the board is not initialized again; only
  // the chip is reset and configured anew.
  if (!lib_.module && !OpenBoard(type)) {
    // A board that would not open leaves no library behind.
    Unload();
    return 0;
  }
  board_ = type;
  traced_[0] = traced_[1] = -1;
  // Each step runs only if the ones before it succeeded, so the first failure skips the remaining
  // checked calls and leads to the single cleanup below.
  bool ok = lib_.resetChip() == 0;
  ok = ok && lib_.serialNumber(&serial_) == 0;
  int32_t license = 0, chip = 0;
  ok = ok && lib_.version(&sw_, &fw_, &hw_, &license, &chip) == 0;
  win::LARGE_INTEGER c{};
  win::QueryPerformanceCounter(&c);
  // ClockMs counts from this moment.
  origin_ = c.QuadPart;
  ok = ok && lib_.resetChip() == 0;
  const int channels = board_ == 9 && lib_.initializeChip[1] ? 2 : 1;
  for (int ch = 0; ok && ch < channels; ++ch) {
    // Timing, acceptance, mode and output results do not fail the open.
    const SoftingTiming t = SoftingTimingFor(ch == 0 ? rec.BitRate1 : rec.BitRate2);
    lib_.initializeChip[ch](t.prescaler, t.sjw, t.tseg1, t.tseg2, t.sampling);
    lib_.setAcceptance[ch](0, 0, 0, 0);
    lib_.setMode[ch](0, 0);
    lib_.setOutputControl[ch](-1);
  }
  bitRate1_ = rec.BitRate1;
  wide_ = rec.IdMode == 29 ? 1 : 0;
  if (channels == 2) rec.Channel2 = 1;
  // The FIFO, timestamps and transmit acknowledgement are switched on before the chip starts.
  ok =
      ok && lib_.enableFifo() == 0 && lib_.enableTimestamps() == 0 && lib_.enableTransmitAck() == 0;
  extended_ = 0;
  ok = ok && lib_.startChip() == 0;
  if (!ok) {
    lib_.closeBoard();
    Unload();
    return 0;
  }
  rec.Channel1 = 0;
  return 1;
}

// open_ is cleared and the timer stopped before the library goes, so no trace tick can call into
// an unloaded library. A second call returns at once.
void SoftingCan::CloseAdapter() {
  if (!open_) return;
  open_ = 0;
  KillTimer();
  if (lib_.module) lib_.closeBoard();
  Unload();
  win::Sleep(50);
}

void SoftingCan::KillTimer() {
  if (timer_) win::KillTimer(nullptr, timer_);
  timer_ = 0;
}

// A negative level, which is an error, counts as empty, so the read loops wait and try again until
// their time is up.
int32_t SoftingCan::Level() {
  const int32_t n = lib_.fifoLevel();
  return n < 0 ? 0 : n;
}

// Takes one event out of the FIFO. The event is cleared first so nothing from an earlier read
// remains, and a kind of 0 or less means none was obtained.
bool SoftingCan::ReadEvent(Event& ev) {
  ev = Event();
  ev.kind = lib_.readEvent(&ev.e);
  return ev.kind > 0;
}

// The manufacturer line is written even when the adapter is closed and the result is 0. Channel -1
// gets that line alone, without a call to the board.
uint8_t SoftingCan::FillAdapterInfo(DeviceInfoRecord& rec) {
  std::string text = "Manufacturer  : Softing AG\r";
  // Cuts text that is too long so that the terminating zero always fits.
  auto put = [&rec](const std::string& t) {
    // This family's text has no length prefix.
    const size_t n = t.size() < sizeof rec.Text - 1 ? t.size() : sizeof rec.Text - 1;
    std::memcpy(rec.Text, t.data(), n);
    rec.Text[n] = 0;
  };
  put(text);
  if (!open_) return 0;
  if (rec.Channel == -1) {
    rec.Online = 0;
    return 1;
  }
  // Gives bus traffic time to reach the FIFO; anything waiting afterwards counts as online.
  win::Sleep(kInfoWaitMs);
  rec.Online = Level() > 0 ? 1 : 0;
  // While another operation is marked busy the FIFO is left alone, because its frames may be the
  // ones that operation waits for.
  if (rec.Online && !busy_) lib_.resetFifo();
  char line[64];
  std::snprintf(line, sizeof line, "Serial Number : %u\r", serial_);
  text += line;
  // The high byte is the major and the low byte the minor number: hardware 0x0123 prints as 1.23.
  // Firmware and software use only the low four bits of the minor, so 0x0405 prints as 4.05.
  std::snprintf(line, sizeof line, "HW version    : %X.%X\r", (hw_ >> 8) & 0xFF, hw_ & 0xFF);
  text += line;
  std::snprintf(line, sizeof line, "FW version    : %d.0%d\r", (fw_ >> 8) & 0xFF, fw_ & 0x0F);
  text += line;
  std::snprintf(line, sizeof line, "SW version    : %d.0%d\r", (sw_ >> 8) & 0xFF, sw_ & 0x0F);
  text += line;
  put(text);
  return 1;
}

// A paused slot discards the record without counting it; a full one counts it as dropped.
void SoftingCan::Append(const TraceFrameRecord& r) {
  TraceSlot* s = Slot(slot_);
  if (!s || s->pause != 0) return;
  if (s->count >= kTraceSlotRecords) {
    ++s->dropped;
    return;
  }
  s->records[s->count++] = r;
}

// The StandardId mark follows the identifier of the request, not of the event: 0x7E0 gives 1 and
// 0x18DA10F1 gives 0. Board time is in microseconds, so 1,234,567 becomes 1234 ms, and board
// channels 1 and 2 become 0 and 1.
void SoftingCan::AppendEvent(const Event& ev, uint32_t transmitId) {
  if (slot_ < 0) return;
  TraceFrameRecord r{};
  r.Id = ev.e.id;
  std::memcpy(r.Data, ev.e.data, 8);
  r.TimeMs = ev.e.timeUs / 1000;
  r.Length = ev.Length();
  r.StandardId = transmitId < 0x1000 ? 1 : 0;
  r.Channel = static_cast<uint8_t>(ev.e.channel - 1);
  r.AdapterType = static_cast<uint8_t>(board_);
  Append(r);
}

// The callback gets the slot's own buffer, which later appends overwrite, so it must take what it
// needs before returning. With the slot stopped or no callback set, the waiting records are
// discarded.
void SoftingCan::DeliverSlot() {
  TraceSlot* s = Slot(slot_);
  if (!s) return;
  if (!s->stop && s->count > 0 && s->callback) s->callback(s->count, s->records);
  s->count = 0;
}

// The caller must have checked that the adapter is open. The frame always carries 8 bytes, and it
// goes to the trace slot and to ReportFrame as well.
uint8_t SoftingCan::Send(const BusMessageRecord& rec, bool extended) {
  busy_ = 1;
  // Without this, events that arrived before the request could be taken for its answer.
  lib_.resetFifo();
  const auto id = static_cast<uint32_t>(rec.TransmitId);
  int32_t r = 0;
  if (rec.Channel == 0 || (rec.Channel == 1 && lib_.send[1]))
    r = lib_.send[rec.Channel](id, extended ? 1 : 0, 8, rec.Data);
  ++sent_;
  const uint32_t now = ClockMs();
  if (slot_ >= 0) {
    TraceFrameRecord t{};
    t.Id = id;
    std::memcpy(t.Data, rec.Data, 8);
    t.Length = 8;
    t.StandardId = id <= 0xFFF ? 1 : 0;
    t.Channel = static_cast<uint8_t>(rec.Channel);
    t.AdapterType = rec.AdapterType;
    t.TimeMs = now;
    Append(t);
  }
  ReportFrame(MakeFrameRecord(rec, id, rec.Data, now, 8, 1));
  // A reader that sends in the middle of its own work has to set busy_ again, as ReadReply does.
  busy_ = 0;
  return r == 0 ? 1 : 0;
}

// Identifiers above the 11-bit limit go out in extended format: 0x7E0 is standard, 0x18DA10F1
// extended.
uint8_t SoftingCan::SendFrame(const BusMessageRecord& rec) {
  extended_ = rec.TransmitId > 0x7FF ? 1 : 0;
  if (!open_) return 0;
  return Send(rec, extended_);
}

uint8_t SoftingCan::SendJ1939Frame(const BusMessageRecord& rec) {
  extended_ = 1;
  if (!open_) return 0;
  return Send(rec, true);
}

// Collects one ISO 15765-2 reply into rec.Data. The wait comes from rec.TimeoutMs, not from the
// second argument, and a negative value counts as 0, which reads nothing. It runs from the last
// frame that advanced the reply, so a long reply may take longer than one timeout in total.
uint8_t SoftingCan::ReadReply(BusMessageRecord& rec, int32_t) {
  if (!open_) return 0;
  busy_ = 1;
  if (State().waitBeforeRead) State().waitBeforeRead();
  isotp::Reassembly reassembly(rec.Data, sizeof rec.Data);
  uint32_t start = ClockMs();
  const auto timeout = static_cast<uint32_t>(rec.TimeoutMs < 0 ? 0 : rec.TimeoutMs);
  uint8_t done = 0;
  while (!done && ClockMs() - start < timeout) {
    // When this loop runs on the timer's thread no tick can fire, so the trace is delivered from
    // here before its buffer fills.
    if (slot_ >= 0) DeliverSlot();
    int32_t n = Level();
    if (n == 0) win::Sleep(1);
    for (; n > 0 && !done; --n) {
      Event ev;
      if (!ReadEvent(ev) || !ev.Data()) continue;
      ++received_;
      AppendEvent(ev, static_cast<uint32_t>(rec.TransmitId));
      // Data frames are traced before this filter, so the trace also shows foreign traffic. Board
      // channels start at 1: rec.Channel 0 matches event channel 1.
      if (ev.e.id != static_cast<uint32_t>(rec.ReplyId) || ev.e.channel != rec.Channel + 1)
        continue;
      // FeedReply is given 8 bytes, so a shorter frame is padded with zeros.
      uint8_t frame[8] = {};
      std::memcpy(frame, ev.e.data, ev.Length());
      const uint32_t now = ClockMs();
      ReportFrame(MakeFrameRecord(rec, ev.e.id, frame, now, ev.Length(), 1));
      rec.TimeStamp = static_cast<int32_t>(now);
      switch (FeedReply(reassembly, rec, frame)) {
        // Sending the flow control empties the FIFO, so what is left of n finds nothing until the
        // next level check. The wait then starts anew for the consecutive frames.
        case ReplyStep::FlowControl: {
          BusMessageRecord fc;
          MakeFlowControl(rec, fc);
          SendFrame(fc);
          busy_ = 1;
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
          // Moving start back by the whole timeout ends the outer loop, and n = 0 ends the inner
          // one; done stays 0, so the caller sees a failure.
          start -= timeout;
          n = 0;
          break;
        case ReplyStep::Ignored:
          break;
      }
    }
  }
  busy_ = 0;
  return done;
}

// The result of ReadReply is not used. What counts is the first byte then in rec.Data: 0x30 is a
// flow-control frame that says clear to send.
uint8_t SoftingCan::SendFirstFrame(BusMessageRecord& rec) {
  if (!open_) return 0;
  if (!SendFrame(rec)) return 0;
  ReadReply(rec, kFirstFrameReplyMs);
  return rec.Data[0] == 0x30 ? 1 : 0;
}

// Returns the first frame with an identifier above 0xFFFF whose low byte, the J1939 source
// address, equals that of rec.ReplyId. Asking with 0x18FEF100 also accepts 0x0CF00400, since both
// end in 00. ReplyId is then replaced by the identifier received; on a timeout the record stays
// unchanged.
uint8_t SoftingCan::ReadJ1939Frame(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  busy_ = 1;
  const uint32_t start = ClockMs();
  uint8_t result = 0;
  while (!result && ClockMs() - start < static_cast<uint32_t>(ms < 0 ? 0 : ms)) {
    if (slot_ >= 0) DeliverSlot();
    int32_t n = Level();
    if (n == 0) win::Sleep(1);
    for (; n > 0 && !result; --n) {
      Event ev;
      if (!ReadEvent(ev) || !ev.Data()) continue;
      ++received_;
      AppendEvent(ev, static_cast<uint32_t>(rec.TransmitId));
      if (ev.e.id <= 0xFFFF || (ev.e.id & 0xFF) != (static_cast<uint32_t>(rec.ReplyId) & 0xFF))
        continue;
      rec.ReplyId = static_cast<int32_t>(ev.e.id);
      rec.TimeStamp = static_cast<int32_t>(ev.e.timeUs / 1000);
      rec.Length = ev.Length();
      std::memset(rec.Data, 0, 8);
      std::memcpy(rec.Data, ev.e.data, ev.Length());
      result = 1;
    }
  }
  busy_ = 0;
  return result;
}

// Listens for the whole time instead of stopping at the first hit, so that several sources can be
// recorded. The record ends up with the last matching frame.
uint8_t SoftingCan::ReadJ1939Connection(BusMessageRecord& rec, int32_t ms) {
  if (!open_) return 0;
  busy_ = 1;
  const uint32_t start = ClockMs();
  uint8_t result = 0;
  while (ClockMs() - start < static_cast<uint32_t>(ms < 0 ? 0 : ms)) {
    int32_t n = Level();
    if (n == 0) win::Sleep(1);
    for (; n > 0; --n) {
      Event ev;
      if (!ReadEvent(ev) || !ev.Data()) continue;
      ++received_;
      const uint32_t id = ev.e.id;
      // Only connection-management frames and DM1 pass.
      if (id <= 0xFFFF ||
          (j1939::PduFormat(id) != j1939::kPfConnection && j1939::IdPgnBits(id) != j1939::kPgnDm1))
        continue;
      rec.ReplyId = static_cast<int32_t>(id);
      rec.TimeStamp = static_cast<int32_t>(ev.e.timeUs / 1000);
      rec.Length = ev.Length();
      // Clearing first keeps bytes of an earlier frame out of the value computed below when this
      // one is short.
      std::memset(rec.Data, 0, 8);
      std::memcpy(rec.Data, ev.e.data, ev.Length());
      result = 1;
      // Sources 249 to 255 have no entry in the table and are left out.
      State().sources.Record(j1939::SourceAddress(id),
                             static_cast<uint16_t>(rec.Data[2] * 256 + rec.Data[1]));
    }
  }
  busy_ = 0;
  return result;
}

uint8_t SoftingCan::ClearReceiveQueue(BusMessageRecord&) {
  if (!lib_.module) return 0;
  lib_.resetFifo();
  return 1;
}

// Refuses while a trace slot is set or an operation is busy, because its probe takes an event out
// of the shared FIFO.
uint8_t SoftingCan::ReadBusStatistics(uint8_t, uint8_t, BusStatisticsRecord& out) {
  if (!open_) {
    out.Active = 0;
    return 0;
  }
  if (slot_ >= 0 || busy_) return 0;
  out.BitRate = bitRate1_;
  busActive_ = 1;
  // Waiting events already prove activity. Otherwise the bus counts as inactive only if no data
  // frame can be read and the bus state is negative.
  if (Level() == 0) {
    Event ev;
    const bool got = ReadEvent(ev);
    if ((!got || !ev.Data()) && lib_.busState(1) < 0) busActive_ = 0;
  }
  return 1;
}

// Starting a slot that is already active changes nothing and succeeds. A channel marked here stays
// traced until the next open or Reset, so later starts add to the set.
int32_t SoftingCan::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s) return 0;
  if (s->active) return 1;
  if (!open_) return 0;
  if (s->event) win::ResetEvent(s->event);
  slot_ = slot;
  if (channel == 0 || channel == 1) traced_[channel] = channel;
  s->channel = 0;
  s->type = type;
  s->stop = 0;
  // Passing the old timer id replaces a running timer instead of adding a second one.
  timer_ = win::SetTimer(nullptr, timer_, 10, SoftingTimerProc);
  return 1;
}

// phase_ flips on each tick, so delivery and reading take turns; from the reset value 0 the first
// tick delivers. At 20 ms a tick, that makes a delivery about every 40 ms.
void SoftingCan::TraceTick() {
  phase_ ^= 1;
  TraceSlot* s = Slot(slot_);
  // A stop request takes effect here: the slot is marked inactive and the timer ends with it.
  if (!s || !open_ || s->stop) {
    if (s) s->active = 0;
    slot_ = -1;
    KillTimer();
    return;
  }
  inTick_ = 1;
  if (phase_) {
    DeliverSlot();
  } else {
    // Records the caller's sends appended since the delivery stay in the buffer; one phase never
    // reads the buffer past 1023 records.
    int32_t n = Level();
    for (; n > 0 && s->count < kReadPhaseRecords; --n) {
      Event ev;
      if (!ReadEvent(ev)) break;
      const int ch = ev.e.channel - 1;
      // Events of a channel that is not traced are taken from the FIFO and discarded.
      if (ch < 0 || ch > 1 || traced_[ch] < 0) continue;
      const bool data = ev.Data() || ev.kind == softing::kEventTransmit;
      TraceFrameRecord r{};
      r.Channel = static_cast<uint8_t>(ch);
      if (data) {
        busActive_ = 1;
        ++received_;
        r.Id = ev.e.id;
        std::memcpy(r.Data, ev.e.data, 8);
        r.TimeMs = ev.e.timeUs / 1000;
        r.Length = ev.Length();
        r.StandardId = ev.kind == softing::kEventExtended ? 0 : 1;
        Append(r);
      } else if (lib_.busState(ch + 1) == softing::kBusOff) {
        r.TimeMs = ev.e.timeUs / 1000;
        Append(r);
        ++errors_;
      }
    }
  }
  inTick_ = 0;
  timer_ = win::SetTimer(nullptr, timer_, 20, SoftingTimerProc);
}

// Only raises the flag; the next TraceTick does the actual stopping.
void SoftingCan::StopTraceLogging() {
  if (TraceSlot* s = Slot(slot_)) s->stop = 1;
}

// Ends the trace at once, without waiting for a tick. A slot other than the served one is ignored.
void SoftingCan::ReleaseTraceSlot(int32_t slot) {
  if (slot != slot_) return;
  KillTimer();
  slot_ = -1;
}

// Waits up to 2000 ms for one identifier, whatever the third argument says. data must have room
// for 8 bytes and is left unchanged when nothing matches.
uint8_t SoftingCan::ReceiveFrame(uint32_t id, uint8_t* data, int32_t) {
  if (!open_ || !data) return 0;
  busy_ = 1;
  // A trace tick would otherwise compete for the awaited frame.
  KillTimer();
  if (State().waitBeforeRead) State().waitBeforeRead();
  const uint32_t start = ClockMs();
  uint8_t result = 0;
  while (!result && ClockMs() - start < static_cast<uint32_t>(kFirstFrameReplyMs)) {
    int32_t n = Level();
    if (n == 0) win::Sleep(1);
    for (; n > 0 && !result; --n) {
      Event ev;
      if (!ReadEvent(ev)) break;
      if (!ev.Data()) {
        if (lib_.busState(ev.e.channel) < 0) {
          busActive_ = 0;
          break;
        }
        continue;
      }
      TraceFrameRecord r{};
      r.Id = ev.e.id;
      std::memcpy(r.Data, ev.e.data, 8);
      r.TimeMs = ev.e.timeUs / 1000;
      r.Length = ev.Length();
      r.StandardId = ev.kind == softing::kEventExtended ? 0 : 1;
      // With the timer stopped, each data frame goes straight to the slot's callback as a single
      // record, past the buffer.
      if (TraceSlot* s = Slot(slot_))
        if (s->callback) s->callback(1, &r);
      if (ev.e.id != id) continue;
      std::memcpy(data, ev.e.data, 8);
      BusMessageRecord rec{};
      rec.AdapterType = static_cast<uint8_t>(board_);
      ReportFrame(MakeFrameRecord(rec, id, ev.e.data, ClockMs(), 8, 1));
      result = 1;
    }
  }
  busy_ = 0;
  return result;
}

// Only stores the identifier, so it can be called before the adapter is open.
int32_t SoftingCan::OpenScriptChannel(uint32_t id) {
  Script().id = id;
  return 1;
}

// Reads the board only when the queue is empty; otherwise it hands out the next stored record. A
// fill lasts until the reply is complete or 1000 ms have passed, and frames gathered by then are
// still handed out.
int32_t SoftingCan::ReceiveScriptMessage(TraceFrameRecord& out) {
  if (!open_) return 0;
  ScriptQueue& q = Script();
  if (q.count == 0) {
    q.Clear();
    const uint32_t start = ClockMs();
    ScriptReassembly reassembly;
    bool done = false;
    while (!done && ClockMs() - start < 1000) {
      int32_t n = Level();
      if (n == 0) win::Sleep(1);
      for (; n > 0 && !done; --n) {
        Event ev;
        if (!ReadEvent(ev)) break;
        // Other identifiers and extended frames are taken from the FIFO and discarded.
        if (ev.kind != softing::kEventStandard || ev.e.id != q.id) continue;
        TraceFrameRecord r{};
        r.Id = ev.e.id;
        std::memcpy(r.Data, ev.e.data, 8);
        r.TimeMs = ev.e.timeUs / 1000;
        r.Length = ev.Length();
        r.StandardId = 1;
        q.Push(r);
        ReportFrame(r);
        if (reassembly.Feed(ev.e.data)) {
          BusMessageRecord fc{};
          fc.AdapterType = static_cast<uint8_t>(board_);
          // The request identifier lies 8 below the reply identifier: replies on 0x7E8 are
          // answered on 0x7E0.
          fc.TransmitId = static_cast<int32_t>(q.id - 8);
          std::memcpy(fc.Data, isotp::kFlowControlClearToSend, 8);
          Send(fc, wide_ != 0);
        }
        // A frame with no first frame before it ends the fill at once, so a single-frame reply
        // gives one record.
        done = reassembly.Done();
      }
    }
  }
  return q.Pop(out) ? 1 : 0;
}

}  // namespace sevrik
