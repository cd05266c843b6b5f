/*
 * Loads the LIN library by name, finds a LIN channel by asking CANlib, and polls it from Windows
 * timers that hand received frames to a trace slot's callback. Two timer kinds run side by side,
 * plain and filtered, each with its own slot, library handle, timer and phase under the same
 * index. The adapter's own handle is separate from the trace handles, though they open the same
 * channel. Binding must succeed first, and tracing also needs the open flag, which this code only
 * clears: it is raised through the reference from OpenFlag(). The timers have no window, so ticks
 * arrive only while the thread that armed them dispatches messages.
 */
#include "KvaserLin.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "KvaserCan.h"
#include "TraceSlots.h"
#include "win/library.h"
#include "win/messages.h"

namespace sevrik {

namespace {

KvaserLin g_lin;

constexpr uint32_t kTraceBitRate = 500000;  // a trace always reopens the channel at this rate

// A timer procedure receives no object pointer, so each kind has its own procedure that reaches
// the single instance and passes its index.
void LinPlainTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_lin.Tick(0); }
void LinFilteredTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { g_lin.Tick(1); }

}  // namespace

KvaserLin& Lin() { return g_lin; }

// Every index returns to "none" before the library is tried, so a failed load leaves bound_ false
// and the other methods turn callers away. A module that is already loaded is used again.
void KvaserLin::BindAtLoad() {
  for (int k = 0; k < 2; ++k) {
    slot_[k] = -1;
    slotHandle_[k] = kNone;
    timer_[k] = 0;
    phase_[k] = 0;
  }
  open_ = 0;
  handle_ = channel_ = kNone;
  openedOnce_ = 0;
  bound_ = false;
  if (!lib_.module) lib_.module = win::LoadLibrary("dlls\\linlib.dll");
  win::HMODULE m = lib_.module;
  if (!m) return;
  // The family works only with every entry point there, the ones it never calls included.
  bool all = true;
  // The slot's own type picks the function type for the cast. One missing name makes the result
  // false for good, yet the remaining names are still looked up.
  auto bind = [&](auto& slot, const char* name) {
    slot = win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(m, name);
    all = all && slot != nullptr;
  };
  bind(lib_.linOpenChannel, "linOpenChannel");
  bind(lib_.linInitializeLibrary, "linInitializeLibrary");
  bind(lib_.linSetBitrate, "linSetBitrate");
  bind(lib_.linBusOn, "linBusOn");
  bind(lib_.linBusOff, "linBusOff");
  bind(lib_.linReadMessageWait, "linReadMessageWait");
  bind(lib_.linWriteMessage, "linWriteMessage");
  bind(lib_.linWriteWakeup, "linWriteWakeup");
  bind(lib_.linReadTimer, "linReadTimer");
  bind(lib_.linClose, "linClose");
  bind(lib_.linSetupLIN, "linSetupLIN");
  bind(lib_.linWriteSync, "linWriteSync");
  bind(lib_.linUpdateMessage, "linUpdateMessage");
  bound_ = all;
}

// Timers go first so that no tick runs on a cleared table. The bus-off call has to come before
// bound_ and lib_ are reset, since it needs both.
void KvaserLin::Detach() {
  for (int k = 0; k < 2; ++k) {
    if (timer_[k]) win::KillTimer(nullptr, timer_[k]);
    timer_[k] = 0;
  }
  // The bus is taken off only here, never by a close of the adapter.
  if (open_ && bound_ && handle_ != kNone) lib_.linBusOff(handle_);
  open_ = 0;
  bound_ = false;
  lib_ = Lib();
}

// Indexes stop at 254 because 255 means "no channel" in the byte returned. A channel whose card or
// transceiver type can't be read is skipped rather than ending the search.
uint8_t KvaserLin::FindChannel() const {
  const CanLib& can = Kvaser().Library();
  if (!can.complete) return kNone;
  can.canInitializeLibrary();
  int32_t count = 0;
  if (can.canGetNumberOfChannels(&count) != canOK) return kNone;
  for (int32_t i = 0; i < count && i < kNone; ++i) {
    int32_t card = 0, trans = 0;
    if (can.canGetChannelData(i, canCHANNELDATA_CARD_TYPE, &card, sizeof card) != canOK) continue;
    if (can.canGetChannelData(i, canCHANNELDATA_TRANS_TYPE, &trans, sizeof trans) != canOK)
      continue;
    if (card == canHWTYPE_LEAF && trans == canTRANSCEIVER_TYPE_LIN) return static_cast<uint8_t>(i);
  }
  return kNone;
}

// After one successful open the channel stays at none here, and OpenAdapter does the next search
// itself.
void KvaserLin::SearchChannel() {
  open_ = 0;
  channel_ = kNone;
  if (!openedOnce_) channel_ = FindChannel();
}

uint8_t KvaserLin::OpenMaster(uint8_t channel, uint32_t bitRate) {
  // The library's handle is kept as its low byte: 255 is the failed open.
  const uint8_t h = static_cast<uint8_t>(lib_.linOpenChannel(channel, LIN_MASTER));
  if (h == kNone) return kNone;
  lib_.linSetBitrate(h, bitRate);
  lib_.linBusOn(h);
  return h;
}

// Takes the handle by reference so that the owner's field becomes none as well, which makes a
// second close do nothing. With the library unbound the field is only cleared.
void KvaserLin::CloseHandle(uint8_t& handle) {
  if (handle != kNone && bound_) lib_.linClose(handle);
  handle = kNone;
}

// The previous handle is given up before the search, so a failed reopen leaves the adapter without
// one.
uint8_t KvaserLin::OpenAdapter(AdapterInitRecord& rec) {
  CloseHandle(handle_);
  channel_ = kNone;
  uint8_t result = 0;
  if (bound_) {
    const uint8_t ch = FindChannel();
    if (ch != kNone) {
      lib_.linInitializeLibrary();
      channel_ = ch;
      rec.Channel1 = ch;
      handle_ = OpenMaster(ch, rec.BitRate1);
      if (handle_ != kNone) {
        openedOnce_ = 1;
        result = 1;
      }
    }
  }
  // The channel reported and the result can differ. If channel 2 is found but refused on the first
  // open, Channel1 gets -1; if an earlier open had succeeded, it gets 2, and the result is still
  // 0.
  rec.Channel1 = openedOnce_ && channel_ != kNone ? channel_ : -1;
  return result;
}

// The frame is cleared first, so data bytes beyond the received length are zero and callers may
// copy all 8. A wait of 0 returns at once when nothing is queued.
bool KvaserLin::ReadOne(uint8_t handle, uint32_t waitMs, Frame& f) {
  f = Frame();
  uint32_t flags = 0;
  LinMessageInfo info{};
  uint8_t data[8] = {};
  if (lib_.linReadMessageWait(handle, &f.id, data, &f.length, &flags, &info, waitMs) != linOK)
    return false;
  // A LIN frame carries at most 8 bytes, whatever length the library reports.
  if (f.length > 8) f.length = 8;
  std::memcpy(f.data, data, f.length);
  f.time = info.timestamp;
  return true;
}

uint8_t KvaserLin::FillAdapterInfo(DeviceInfoRecord& rec) {
  if (!open_ || !bound_) {
    rec.Online = 0;
    return 0;
  }
  Frame f;
  // Online means that a frame arrived within 1 ms, so a quiet bus reads as offline. The frame
  // taken for this test is dropped. The return value doesn't depend on it: it tells whether a
  // channel was described.
  rec.Online = ReadOne(handle_, 1, f) ? 1 : 0;
  const CanLib& can = Kvaser().Library();
  if (!can.complete) return 0;
  int32_t count = 0;
  if (can.canGetNumberOfChannels(&count) != canOK) count = 0;
  bool described = false;
  // Each matching channel writes the text from its beginning, so with several matches the last one
  // remains.
  for (int32_t i = 0; i < count; ++i) {
    int32_t card = 0, trans = 0;
    if (can.canGetChannelData(i, canCHANNELDATA_CARD_TYPE, &card, sizeof card) != canOK) continue;
    if (card != canHWTYPE_USBCAN_II && card != canHWTYPE_LEAF && card != canHWTYPE_MEMORATOR_PRO &&
        card != canHWTYPE_USBCAN_LIGHT)
      continue;
    if (can.canGetChannelData(i, canCHANNELDATA_TRANS_TYPE, &trans, sizeof trans) != canOK)
      continue;
    if (trans != canTRANSCEIVER_TYPE_HS && trans != canTRANSCEIVER_TYPE_HS_ISO &&
        trans != canTRANSCEIVER_TYPE_LIN)
      continue;
    std::string text;
    char name[256] = {};
    if (can.canGetChannelData(i, canCHANNELDATA_MFGNAME_ASCII, name, sizeof name - 1) == canOK)
      text += "Manufacturer: " + std::string(name, orv::BoundedLength(name, sizeof name));
    text += '\r';
    std::memset(name, 0, sizeof name);
    // The description read here only decides whether the label appears; the name after it follows
    // from the record's adapter type.
    if (can.canGetChannelData(i, canCHANNELDATA_DEVDESCR_ASCII, name, sizeof name - 1) == canOK)
      text += "Device Name : ";
    text += rec.AdapterType == 1    ? "Kvaser Leaf Light HS"
            : rec.AdapterType == 10 ? "Kvaser Leaf LIN"
                                    : "Kvaser Memorator (HS/HS)";
    text += '\r';
    text += "USB DRIVER  : " + KvaserVersionText(can.canGetVersionEx(canVERSION_DRIVER)) + '\r';
    text += "CANLIB DLL  : " + KvaserVersionText(can.canGetVersionEx(canVERSION_CANLIB)) + '\r';
    // This family's text has no length prefix.
    const size_t n = text.size() < sizeof rec.Text - 1 ? text.size() : sizeof rec.Text - 1;
    std::memcpy(rec.Text, text.data(), n);
    rec.Text[n] = 0;
    described = true;
  }
  return described ? 1 : 0;
}

void KvaserLin::Arm(int kind, uint32_t ms) {
  // With no window, passing the id of a running timer replaces that timer, and passing 0 creates a
  // new one. The returned id must be kept, as later calls need it to replace or kill the timer.
  timer_[kind] =
      win::SetTimer(nullptr, timer_[kind], ms, kind ? LinFilteredTimerProc : LinPlainTimerProc);
}

// The slot's pause value picks the timer kind: 0 plain, anything else filtered. The channel
// argument is only noted in the slot; the channel opened is the one found earlier.
int32_t KvaserLin::StartTraceSlot(int32_t slot, uint8_t type, int32_t channel) {
  TraceSlot* s = Slot(slot);
  if (!open_ || !bound_ || !s) return 0;
  const int kind = s->pause != 0 ? 1 : 0;
  // A slot started again gives up the handle it held, under either timer.
  for (int k = 0; k < 2; ++k)
    if (slot_[k] == slot) CloseHandle(slotHandle_[k]);
  // A timer kind serves one slot: the one it served before is stopped.
  if (slot_[kind] >= 0 && slot_[kind] != slot) {
    CloseHandle(slotHandle_[kind]);
    TraceSlot* old = Slot(slot_[kind]);
    old->active = 0;
    old->channelHandle = -1;
  }
  // A slot whose pause value changed since its last start moves to the other kind. Its former
  // timer ends here, otherwise both kinds would serve the same slot.
  if (slot_[1 - kind] == slot) {
    if (timer_[1 - kind]) win::KillTimer(nullptr, timer_[1 - kind]);
    timer_[1 - kind] = 0;
    slot_[1 - kind] = -1;
  }
  slot_[kind] = slot;
  const uint8_t h = OpenMaster(channel_, kTraceBitRate);
  slotHandle_[kind] = h;
  if (h == kNone) {
    s->active = 0;
    s->channelHandle = -1;
    slot_[kind] = -1;
    // The timer may still be running from the slot served before, so a refused open has to end it
    // too.
    if (timer_[kind]) win::KillTimer(nullptr, timer_[kind]);
    timer_[kind] = 0;
    return 0;
  }
  s->channelHandle = h;
  s->channel = channel;
  s->type = type;
  // A stop request left from an earlier trace would end the new one at its first tick.
  s->stop = 0;
  s->callback = State().linSignalCallback;
  s->active = 1;
  Arm(kind, 10);
  return 1;
}

// A missing or empty list passes everything, as does 4095 in first place. With the list 16, 33,
// identifier 33 passes and 40 doesn't. The lock keeps the list unchanged during the search for
// code that takes the same lock.
bool KvaserLin::Accepts(TraceSlot& s, uint32_t id) {
  win::CriticalSectionLock lock(State().linLock);
  if (!s.ids || s.idCount == 0 || s.ids[0] == kAcceptAll) return true;
  for (uint32_t i = 0; i < s.idCount; ++i)
    if (s.ids[i] == id) return true;
  return false;
}

void KvaserLin::Tick(int kind) {
  TraceSlot* s = Slot(slot_[kind]);
  const uint8_t h = slotHandle_[kind];
  if (!s || h == kNone || !bound_) {
    // Nothing left to read: the timer ends.
    if (s) {
      s->active = 0;
      s->channelHandle = -1;
    }
    if (timer_[kind]) win::KillTimer(nullptr, timer_[kind]);
    timer_[kind] = 0;
    slot_[kind] = -1;
    return;
  }
  // Only every second tick reads: from phase 0 the first tick turns it to 1 and reads, the next
  // turns it to 0 and merely looks for a stop request before arming again.
  phase_[kind] ^= 1;
  if (s->stop) {
    s->stop = 0;
    s->active = 0;
    CloseHandle(slotHandle_[kind]);
    s->channelHandle = -1;
    if (timer_[kind]) win::KillTimer(nullptr, timer_[kind]);
    timer_[kind] = 0;
    slot_[kind] = -1;
    return;
  }
  if (phase_[kind]) {
    bool read = true;
    if (kind == 1) {
      {
        win::CriticalSectionLock lock(State().linLock);
        if (!s->ids) {
          s->ids = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
          if (s->ids) {
            s->ids[0] = kAcceptAll;
            s->idCount = 1;
          }
        }
      }
      // A timer value of 0 is taken as a lost channel. The handle is closed and the read skipped,
      // because h still holds the closed handle's number. The next tick then finds no handle and
      // ends the timer.
      if (lib_.linReadTimer(h) == 0) {
        CloseHandle(slotHandle_[kind]);
        s->channelHandle = -1;
        read = false;
      }
    }
    Frame f;
    // At most one frame is taken per reading tick, without waiting, so the message loop isn't held
    // up. A frame the filter rejects is consumed all the same.
    if (read && ReadOne(h, 0, f) && (kind == 0 || Accepts(*s, f.id))) {
      TraceFrameRecord r{};
      r.Id = f.id;
      std::memcpy(r.Data, f.data, 8);
      r.Length = static_cast<uint8_t>(f.length);
      r.StandardId = 1;
      // Records from the filtered kind keep 0 in both fields.
      if (kind == 0) {
        r.Channel = channel_;
        r.AdapterType = orv::kAdapterKvaserLIN;
      }
      r.TimeMs = f.time;
      if (!s->stop && s->callback) s->callback(1, &r);
    }
  }
  Arm(kind, 1);
}

// Only raises the request; the next tick of each kind closes the handle and ends the timer, so
// handles stay open until then.
void KvaserLin::StopTraceLogging() {
  for (int k = 0; k < 2; ++k)
    if (TraceSlot* s = Slot(slot_[k])) s->stop = 1;
}

// Unlike a stop request, this takes effect at once, killing the timer before its handle is closed.
// The slot's own fields are left untouched.
void KvaserLin::ReleaseTraceSlot(int32_t slot) {
  for (int k = 0; k < 2; ++k) {
    if (slot_[k] != slot) continue;
    if (timer_[k]) win::KillTimer(nullptr, timer_[k]);
    timer_[k] = 0;
    CloseHandle(slotHandle_[k]);
    slot_[k] = -1;
  }
}

}  // namespace sevrik
