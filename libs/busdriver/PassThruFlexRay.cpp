/*
 * Runs the two FlexRay channels of a pass-through library whose binding and device are shared,
 * through dev_, with the CAN adapter of PassThru(). OpenAdapter binds the library, opens the
 * device unless it is open already, and connects the channels with a configuration block read from
 * a file; it does not set open_, which is reached through OpenFlag(). After StartTraceSlot a timer
 * drives TraceTick, which reads channel A into one static buffer, splits the bytes into records
 * and hands them to the callback in batches. Closing here unbinds the shared library, so the other
 * family is told through its MarkClosed.
 */
#include "PassThruFlexRay.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "TraceSlots.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/messages.h"

namespace sevrik {

namespace {

PassThruFlexRayFamily g_flexray;
// Shared by the on-line test and the trace. Each ReadStream overwrites it, so the bytes must be
// walked before the next read.
uint8_t g_stream[PassThruFlexRayFamily::kReadBuffer];

constexpr uint32_t kFlexRayProtocol = passthru::kProtocolFlexRay;

// Statuses after which ReadStream still uses the length the library left; with any other status it
// returns -1.
bool Accepted(int32_t status) {
  return status == passthru::kNoError || status == passthru::kBufferOverflow ||
         status == passthru::kBufferFull || status == passthru::kTimeout;
}

void TimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_flexray.TraceTick(); }

// The configuration file, read whole up to the block's size; false when it cannot be opened.
bool ReadConfiguration(const char* path, uint8_t block[80]) {
  std::string p(path, orv::BoundedLength(path, sizeof State().flexrayActiveBus));
  for (char& c : p)
    if (c == '\\') c = '/';
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  // Zeroed first, so a file shorter than 80 bytes is followed by zeros; the count really read is
  // passed on as well.
  uint8_t file[80] = {};
  const size_t n = std::fread(file, 1, sizeof file, f);
  std::fclose(f);
  FlexRayBlockFromFile(file, n, block);
  return true;
}

// Frames in a stream (whole entries only).
uint32_t CountEntries(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(WalkFlexRayStream(p, n, [](const FlexRayTraceRecord&) {}));
}

}  // namespace

PassThruFlexRayFamily& PassThruFlexRay() { return g_flexray; }

// Forgets the channels without disconnecting them: apart from stopping the timer, only the
// family's own fields change.
void PassThruFlexRayFamily::Reset() {
  StopTimer();
  open_ = 0;
  channelA_ = channelB_ = -1;
  frameCounter_ = 0;
  bitRate_ = 0;
  traceSlot_ = -1;
  phase_ = 0;
  count_ = 0;
}

void PassThruFlexRayFamily::StopTimer() {
  if (traceTimer_) win::KillTimer(nullptr, traceTimer_);
  traceTimer_ = 0;
}

// --- open and close --------------------------------------------------------------------------

uint8_t PassThruFlexRayFamily::OpenFailed(bool loadedHere, bool openedHere) {
  PassThruLib& lib = dev_->lib;
  for (int32_t* ch : {&channelA_, &channelB_}) {
    if (*ch == -1) continue;
    if (lib.PassThruFRStop) lib.PassThruFRStop(static_cast<uint32_t>(*ch));
    if (lib.PassThruFRDisconnect) lib.PassThruFRDisconnect(static_cast<uint32_t>(*ch));
    *ch = -1;
  }
  // The two flags limit the undoing to this attempt: a device or library that was there before it
  // stays. Channels go before the device and the device before the library, since each step still
  // calls through what is released next.
  if (openedHere && lib.PassThruClose) lib.PassThruClose(dev_->device);
  if (openedHere) dev_->deviceOpen = false;
  if (loadedHere) dev_->Unbind();
  return 0;
}

bool PassThruFlexRayFamily::ConnectChannel(uint32_t word, int32_t& channel,
                                           const uint8_t block[80]) {
  PassThruLib& lib = dev_->lib;
  // Goes in as the channel word and comes back as the handle that later calls take.
  uint32_t id = word;
  if (lib.PassThruConnectFR(dev_->device, kFlexRayProtocol, &id, block) != passthru::kNoError) {
    dev_->FetchError();
    channel = -1;
    return false;
  }
  channel = static_cast<int32_t>(id);
  return true;
}

uint8_t PassThruFlexRayFamily::OpenAdapter(AdapterInitRecord& rec) {
  channelA_ = channelB_ = -1;
  // Without a configuration file (none given, or one refused as too long) nothing is loaded.
  const char* config = State().flexrayActiveBus;
  if (!config[0]) return 0;
  // Taken before Bind, after which the library is loaded whoever loaded it.
  const bool loadedHere = !dev_->Loaded();
  bool openedHere = false;
  if (!dev_->Bind("Wendlow.DLL")) {
    win::MessageBoxA(nullptr, "PassThru Device Dynamic Library not found", "PassThru Device Error",
                     win::MB_OK);
    return 0;
  }
  dev_->logger = true;
  PassThruLib& lib = dev_->lib;
  if (lib.missing & (kPtOpen | kPtConnect)) return OpenFailed(loadedHere, openedHere);
  if (!dev_->deviceOpen) {
    uint32_t device = 0;
    if (lib.PassThruOpen("", &device) != passthru::kNoError) {
      dev_->FetchError();
      return OpenFailed(loadedHere, openedHere);
    }
    dev_->device = device;
    dev_->deviceOpen = true;
    openedHere = true;
  }
  uint8_t block[80];
  if (!ReadConfiguration(config, block)) return OpenFailed(loadedHere, openedHere);
  if (!lib.PassThruConnectFR) return OpenFailed(loadedHere, openedHere);
  frameCounter_ = 0;
  uint8_t result = 0;
  int32_t h1 = rec.Channel1, h2 = rec.Channel2;
  // A 0 in the record asks for the channel; any other value passes through unchanged. On success
  // the field holds the library's handle, or -1 for a channel that could not be used. One working
  // channel is enough: with A refused and B accepted, Channel1 is -1, Channel2 is B's handle and
  // the result is 1.
  if (h1 == 0) {
    bitRate_ = rec.BitRate1;
    if (ConnectChannel(passthru::kFlexRayChannelA, channelA_, block)) {
      result = 1;
      if (lib.PassThruFRSetSlot) {
        if (lib.PassThruFRSetSlot(static_cast<uint32_t>(channelA_), 0xFF, block) !=
            passthru::kNoError) {
          // Not usable: disconnected again rather than left connected and forgotten.
          if (lib.PassThruFRDisconnect) lib.PassThruFRDisconnect(static_cast<uint32_t>(channelA_));
          channelA_ = -1;
        } else {
          if (lib.PassThruFRStart) lib.PassThruFRStart(static_cast<uint32_t>(channelA_));
          if (lib.PassThruFRDiagSlot)
            lib.PassThruFRDiagSlot(static_cast<uint32_t>(channelA_), 0, 70, 254);
        }
      }
    }
    h1 = channelA_;
  }
  if (h2 == 0) {
    if (ConnectChannel(passthru::kFlexRayChannelB, channelB_, block) && lib.PassThruFRSetSlot) {
      if (lib.PassThruFRSetSlot(static_cast<uint32_t>(channelB_), 0xFF, block) !=
          passthru::kNoError) {
        if (lib.PassThruFRDisconnect) lib.PassThruFRDisconnect(static_cast<uint32_t>(channelB_));
        channelB_ = -1;
      } else {
        result = 1;
        if (lib.PassThruFRStart) lib.PassThruFRStart(static_cast<uint32_t>(channelB_));
      }
    }
    h2 = channelB_;
  }
  rec.Channel1 = h1;
  rec.Channel2 = h2;
  if (!result) return OpenFailed(loadedHere, openedHere);
  dev_->busActive = 1;
  dev_->openTime = DriverMs();
  return 1;
}

void PassThruFlexRayFamily::CloseAdapter() {
  if (!open_ || !dev_->Loaded()) return;
  // Stopped before the library goes, so that no later tick reads through it.
  StopTimer();
  if (TraceSlot* s = Slot(traceSlot_)) s->active = 0;
  traceSlot_ = -1;
  PassThruLib& lib = dev_->lib;
  for (int32_t* ch : {&channelA_, &channelB_}) {
    if (*ch == -1) continue;
    if (lib.PassThruFRStop) lib.PassThruFRStop(static_cast<uint32_t>(*ch));
    if (lib.PassThruFRDisconnect) lib.PassThruFRDisconnect(static_cast<uint32_t>(*ch));
    *ch = -1;
  }
  open_ = 0;
  // The device is left to the library, which goes now; the CAN adapter goes with it.
  dev_->deviceOpen = false;
  dev_->Unbind();
  PassThru().MarkClosed();
}

// Makes no library call, because the library is already gone: the handles are dropped, not
// disconnected.
void PassThruFlexRayFamily::MarkClosed() {
  StopTimer();
  if (TraceSlot* s = Slot(traceSlot_)) s->active = 0;
  traceSlot_ = -1;
  channelA_ = channelB_ = -1;
  open_ = 0;
}

// --- frames, on-line test, statistics ---------------------------------------------------------

uint8_t PassThruFlexRayFamily::SendFrame(const BusMessageRecord& rec) {
  // rec.Channel goes to the library as it stands, so it has to be a handle that OpenAdapter wrote
  // back into the init record.
  if (!open_ || !dev_->Loaded() || !dev_->lib.PassThruFRWriteMsg) return 0;
  // The logger's library sends as many frame bytes as the length byte says: the frame area
  // holds every length a record can give, zero beyond the request.
  uint8_t frame[256] = {};
  const size_t n = BuildFlexRayRequest(rec, frame);
  return dev_->lib.PassThruFRWriteMsg(static_cast<uint32_t>(rec.Channel),
                                      static_cast<uint32_t>(rec.TimeoutMs),
                                      static_cast<uint32_t>(n), static_cast<uint8_t>(rec.Length),
                                      frame) == passthru::kNoError
             ? 1
             : 0;
}

int32_t PassThruFlexRayFamily::ReadStream(uint32_t timeoutMs) {
  // The room offered is the whole buffer, so a library that honours it never writes past it; a
  // length reported beyond it is cut to it.
  uint32_t length = kReadBuffer;
  // Callers must have checked that channelA_ is not -1 and that this entry point was found;
  // neither is tested here.
  const int32_t status =
      dev_->lib.PassThruFRReadMsgs(static_cast<uint32_t>(channelA_), g_stream, &length, timeoutMs);
  if (!Accepted(status)) return -1;
  return static_cast<int32_t>(length > kReadBuffer ? kReadBuffer : length);
}

uint8_t PassThruFlexRayFamily::FillAdapterInfo(DeviceInfoRecord& rec) {
  TraceSlot* s = Slot(traceSlot_);
  // A read here would take frames away from the running trace, so an active trace counts as on
  // line and rec is left untouched.
  if (s && s->active) return 1;
  frameCounter_ = 0;
  if (open_ && dev_->Loaded() && channelA_ != -1 && dev_->lib.PassThruFRReadMsgs) {
    const uint32_t start = DriverMs();
    // The unsigned difference holds across a wrap of the clock. A refused read does not end the
    // window; it is tried again until 100 ms have passed.
    while (DriverMs() - start < 100) {
      const int32_t n = ReadStream(10);
      if (n < 0) continue;
      dev_->busActive = 1;
      // The counter counts frames: the entries in the returned bytes.
      frameCounter_ += CountEntries(g_stream, static_cast<size_t>(n));
    }
  }
  // A tenth of the frames seen in the window, rounded down: 85 frames give 8, while 9 give 0 and
  // so a result of 0.
  frameCounter_ /= 10;
  rec.Online = static_cast<uint8_t>(frameCounter_);
  return frameCounter_ != 0 ? 1 : 0;
}

uint8_t PassThruFlexRayFamily::ReadBusStatistics(uint8_t, uint8_t, BusStatisticsRecord& out) {
  // Integer arithmetic from left to right, so the load moves in steps of 100: a counter of 131
  // gives 0 and 132 gives 100. With a counter of 0 the caller's BusLoad is kept.
  if (frameCounter_ != 0) out.BusLoad = frameCounter_ * 800 * 100 / 10485760 * 100;
  out.Received = dev_->received;
  out.Active = dev_->received != 0 ? 1 : 0;
  out.BitRate = 0;
  out.Sent = 0;
  return 1;
}

// --- trace -----------------------------------------------------------------------------------

int32_t PassThruFlexRayFamily::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!s) return 0;
  if (s->active) return 1;
  const bool canChannel = PassThru().OpenFlag() && PassThru().ChannelConnected(channel);
  if ((!open_ && !PassThru().OpenFlag()) || !dev_->Loaded()) return 0;
  // Either is enough: the given channel connected on the CAN adapter, or a FlexRay channel
  // connected here.
  if (!canChannel && !AnyConnected()) return 0;
  s->channel = channel;
  s->type = type;
  if (s->event) win::ResetEvent(s->event);
  traceSlot_ = slot;
  count_ = 0;
  // Drops what the library queued earlier, so the trace begins with frames that arrive from now
  // on.
  if (channelA_ != -1 && dev_->lib.PassThruFRClearBuffer)
    dev_->lib.PassThruFRClearBuffer(static_cast<uint32_t>(channelA_));
  s->active = 1;
  s->stop = 0;
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 20, TimerProc);
  return 1;
}

void PassThruFlexRayFamily::TraceTick() {
  phase_ ^= 1;
  // The timer is off while the tick works and set again at its end, so a callback that pumps
  // messages cannot start a second tick inside this one.
  StopTimer();
  TraceSlot* s = Slot(traceSlot_);
  // This is where a stop takes effect: the timer is not set again, and records not yet delivered
  // are left behind until the next start zeroes count_.
  if (!s || s->stop || !dev_->Loaded()) {
    if (s) s->active = 0;
    traceSlot_ = -1;
    dev_->traceRead = 0;
    return;
  }
  dev_->traceRead = 1;
  // Ticks alternate: one only reads, the next reads, delivers and reads again, so a batch waits
  // two ticks at most.
  if (phase_) {
    TraceRead();
  } else {
    TraceRead();
    Deliver();
    TraceRead();
  }
  dev_->traceRead = 0;
  traceTimer_ = win::SetTimer(nullptr, traceTimer_, 10, TimerProc);
}

void PassThruFlexRayFamily::TraceRead() {
  TraceSlot* s = Slot(traceSlot_);
  if (!s || channelA_ == -1 || !dev_->lib.PassThruFRReadMsgs) return;
  const int32_t n = ReadStream(20);
  if (n <= 0) return;
  WalkFlexRayStream(g_stream, static_cast<size_t>(n), [&](const FlexRayTraceRecord& r) {
    ++dev_->received;
    // Frames are counted even when the slot is no longer active, for instance after the callback
    // stopped the trace halfway through a stream; they are just not stored.
    if (!s->active) return;
    // Delivers at 1023 records, and Deliver zeroes count_ in every case, so the index stays inside
    // the 1024 entries.
    if (count_ >= kTraceHalf - 1) Deliver();
    records_[count_++] = r;
  });
}

void PassThruFlexRayFamily::Deliver() {
  TraceSlot* s = Slot(traceSlot_);
  const FlexRayTraceCallback callback = State().flexrayTraceCallback;
  if (s && !s->stop && count_ > 0 && callback) {
    win::CriticalSectionLock lock(State().traceLock);
    callback(count_, records_);
  }
  // Cleared even when nothing was handed over; without a callback or after a stop the records are
  // discarded.
  count_ = 0;
}

// Only marks the slot and signals its event; the next TraceTick sees the stop mark and ends the
// timer.
void PassThruFlexRayFamily::StopTraceLogging() {
  TraceSlot* s = Slot(traceSlot_);
  if (!s) return;
  s->active = 0;
  if (s->event) win::SetEvent(s->event);
  s->stop = 1;
}

}  // namespace sevrik
