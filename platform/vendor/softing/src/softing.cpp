// The Softing CAN layer-2 library stand-in: one board with up to two channels as ports on the
// virtual bus, a receive FIFO of events and a call log.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "softing_standin.h"
#include "vbus/bus.h"
#include "win/library.h"

#define SOFTING_API extern "C" WIN_DLL_EXPORT

using namespace softing;

namespace {

// Upper limit for waiting events, kept by both Collect and the transmit acknowledgements in Send.
constexpr size_t kFifoEvents = 4096;

struct Channel {
  // Zero means the chip timing was not set for this channel, and CANPC_start_chip then leaves it
  // without a port.
  uint32_t rate = 0;
  std::unique_ptr<vbus::Port> port;
};

struct Library {
  Control control;
  bool boardOpen = false;
  bool chipStarted = false;
  // One flag for both channels: when set, a successful Send also queues an event of kind
  // kEventTransmit.
  bool transmitAck = false;
  Channel channels[2];
  // The event and its kind sit at the same position in fifo and kinds, so both must be pushed,
  // popped and cleared together.
  std::deque<Event> fifo;
  std::deque<int32_t> kinds;
};

Library* g_lib = nullptr;

Library& Lib() {
  if (!g_lib) g_lib = new Library();
  return *g_lib;
}

// Locks the critical section inside Control, so the library state and the test's settings are
// guarded by the same lock.
struct Guard {
  Guard() : lib(Lib()) { win::EnterCriticalSection(&lib.control.lock); }
  ~Guard() { win::LeaveCriticalSection(&lib.control.lock); }
  Library& lib;
};

// Logs a call; true when the test made this entry point fail.
int32_t g_failCode = -1;

// What the last failing call reports: the test's number for it, else -1.
int32_t LastFail() { return g_failCode; }

// Builds a line such as "CANPC_send_data(291, 0, 8)" and then decides whether the call is
// overridden. A number in results wins over the failing set, and even a scripted 0 returns true,
// so the caller reports 0 without doing its work. Callers must read LastFail while they still hold
// the Guard.
bool Call(Library& lib, const char* name, std::initializer_list<int64_t> args) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (int64_t a : args) {
    text += (first ? "" : ", ") + std::to_string(a);
    first = false;
  }
  lib.control.calls.push_back(text + ")");
  const auto scripted = lib.control.results.find(name);
  if (scripted != lib.control.results.end()) {
    g_failCode = scripted->second;
    return true;
  }
  // Back to the default, so that a number scripted for an earlier call is not reported for this
  // one.
  g_failCode = -1;
  return lib.control.failing.count(name) != 0;
}

// Moves what the ports received into the FIFO (a full FIFO drops the newest).
void Collect(Library& lib) {
  // Channel 1 is drained before channel 2, so events collected in one pass are grouped by channel
  // and not sorted by time.
  for (int c = 0; c < 2; ++c) {
    vbus::Port* p = lib.channels[c].port.get();
    if (!p) continue;
    vbus::Frame f;
    // The room is tested before Receive, so when the FIFO is full the frames stay in the port's
    // own queue.
    while (lib.fifo.size() < kFifoEvents && p->Receive(f)) {
      if (f.flags & (vbus::kErrorFrame | vbus::kRemote)) continue;
      Event e{};
      e.id = f.id;
      e.channel = static_cast<uint8_t>(c + 1);
      e.length = f.dlc;
      std::memcpy(e.data, f.data, f.dlc > 8 ? 8 : f.dlc);
      e.timeUs = static_cast<uint32_t>(f.timeUs);
      lib.fifo.push_back(e);
      lib.kinds.push_back((f.flags & vbus::kExtended) ? kEventExtended : kEventStandard);
    }
  }
}

// The channel is a zero-based index here, while events and bus-state queries count from 1. The log
// line holds identifier, format and length but not the data bytes.
int32_t Send(int channel, uint32_t id, int32_t extended, int32_t length, const uint8_t* data) {
  Guard g;
  Library& lib = g.lib;
  if (Call(lib, channel ? "CANPC_send_data2" : "CANPC_send_data", {id, extended, length}))
    return LastFail();
  Channel& ch = lib.channels[channel];
  // A null data pointer is accepted only with length 0, which is why the copy below is skipped for
  // empty frames.
  if (!lib.chipStarted || !ch.port || length < 0 || length > 8 || (length && !data)) return -1;
  vbus::Frame f{};
  f.id = id;
  f.flags = extended ? vbus::kExtended : 0;
  f.dlc = static_cast<uint8_t>(length);
  if (length) std::memcpy(f.data, data, static_cast<size_t>(length));
  if (!ch.port->Send(f)) return -1;
  // The acknowledgement is queued at once, after the port took the frame. With a full FIFO it is
  // left out and the send still returns 0.
  if (lib.transmitAck && lib.fifo.size() < kFifoEvents) {
    Event e{};
    e.id = id;
    e.channel = static_cast<uint8_t>(channel + 1);
    e.length = f.dlc;
    std::memcpy(e.data, f.data, 8);
    e.timeUs = static_cast<uint32_t>(vbus::NowUs());
    lib.fifo.push_back(e);
    lib.kinds.push_back(kEventTransmit);
  }
  return 0;
}

// Stores only the bit rate; sjw and sam are logged and otherwise ignored. The rate takes effect at
// the next CANPC_start_chip.
int32_t InitChip(int channel, int32_t presc, int32_t sjw, int32_t tseg1, int32_t tseg2,
                 int32_t sam) {
  Guard g;
  if (Call(g.lib, channel ? "CANPC_initialize_chip2" : "CANPC_initialize_chip",
           {presc, sjw, tseg1, tseg2, sam}))
    return LastFail();
  if (!g.lib.boardOpen || presc < 1 || tseg1 < 1 || tseg2 < 1) return -1;
  // 8 MHz divided by prescaler times quanta per bit: presc 1, tseg1 13 and tseg2 2 make 16 quanta
  // and 500000 bit/s. The checks above keep the divisor from being zero.
  g.lib.channels[channel].rate = static_cast<uint32_t>(8000000 / (presc * (1 + tseg1 + tseg2)));
  return 0;
}

// An entry point that only logs (and fails when told to).
int32_t Plain(const char* name, std::initializer_list<int64_t> args = {}) {
  Guard g;
  if (Call(g.lib, name, args)) return LastFail();
  // The call is already logged at this point, so one made without an open board shows up in the
  // log although it returns -1.
  return g.lib.boardOpen ? 0 : -1;
}

}  // namespace

extern "C" WIN_DLL_EXPORT win::BOOL DllMain(win::HMODULE, win::DWORD reason, void* reserved) {
  if (reason == win::DLL_PROCESS_ATTACH) {
    Lib();
  } else if (reason == win::DLL_PROCESS_DETACH && !reserved && g_lib) {
    // Releases the ports and, through Control's destructor, the lock. A Guard must not be held
    // here, since it would leave a critical section that no longer exists.
    delete g_lib;
    g_lib = nullptr;
  }
  return 1;
}

SOFTING_API Control* SoftingStandinControl() { return &Lib().control; }

SOFTING_API void SoftingStandinReset() {
  Guard g;
  Library& lib = g.lib;
  // Assigning an empty Channel releases the port and forgets the rate.
  for (Channel& c : lib.channels) c = Channel();
  lib.fifo.clear();
  lib.kinds.clear();
  lib.boardOpen = lib.chipStarted = lib.transmitAck = false;
  // The fields are reset one by one because Control also holds the critical section that this
  // Guard has entered. Pointers from SoftingStandinControl stay valid, and serial and version
  // numbers keep their values.
  Control& c = lib.control;
  c.bus[0] = "softing1";
  c.bus[1] = "softing2";
  c.calls.clear();
  c.failing.clear();
  c.results.clear();
  c.reportedLength = 0;
  c.busState = kBusActive;
  c.inject.clear();
  c.injectKinds.clear();
}

SOFTING_API int32_t INIPC_initialize_board(BoardDescriptor* board) {
  Guard g;
  // Has to come before Call, whose arguments read the descriptor; a null call is therefore not
  // logged.
  if (!board) return -1;
  if (Call(g.lib, "INIPC_initialize_board", {board->boardId, board->boardType})) return LastFail();
  if (board->boardType != kBoardCANusb && board->boardType != kBoardCANcard) return -1;
  g.lib.boardOpen = true;
  return 0;
}

SOFTING_API int32_t INIPC_close_board() {
  Guard g;
  // The result is ignored: closing does its work and returns 0 even when the test scripts this
  // name.
  Call(g.lib, "INIPC_close_board", {});
  for (Channel& c : g.lib.channels) c = Channel();
  g.lib.fifo.clear();
  g.lib.kinds.clear();
  g.lib.boardOpen = g.lib.chipStarted = g.lib.transmitAck = false;
  return 0;
}

SOFTING_API int32_t CANPC_reset_board() { return Plain("CANPC_reset_board"); }

SOFTING_API int32_t CANPC_reset_chip() {
  Guard g;
  if (Call(g.lib, "CANPC_reset_chip", {})) return LastFail();
  if (!g.lib.boardOpen) return -1;
  // Only the ports go. The rates stay, so CANPC_start_chip can attach again without new timing,
  // and events already in the FIFO can still be read.
  for (Channel& c : g.lib.channels) c.port.reset();
  g.lib.chipStarted = false;
  return 0;
}

SOFTING_API int32_t CANPC_get_serial_number(uint32_t* serial) {
  Guard g;
  if (Call(g.lib, "CANPC_get_serial_number", {})) return LastFail();
  if (!serial || !g.lib.boardOpen) return -1;
  *serial = g.lib.control.serial;
  return 0;
}

SOFTING_API int32_t CANPC_get_version(int32_t* sw, int32_t* fw, int32_t* hw, int32_t* license,
                                      int32_t* chip) {
  Guard g;
  if (Call(g.lib, "CANPC_get_version", {})) return LastFail();
  if (!g.lib.boardOpen) return -1;
  // All five pointers are checked before the first write, so a failed call leaves the caller's
  // values alone.
  if (!sw || !fw || !hw || !license || !chip) return -1;
  *sw = g.lib.control.sw;
  *fw = g.lib.control.fw;
  *hw = g.lib.control.hw;
  *license = 0;
  *chip = 1000;
  return 0;
}

SOFTING_API int32_t CANPC_initialize_chip(int32_t p, int32_t sjw, int32_t t1, int32_t t2,
                                          int32_t sam) {
  return InitChip(0, p, sjw, t1, t2, sam);
}
SOFTING_API int32_t CANPC_initialize_chip2(int32_t p, int32_t sjw, int32_t t1, int32_t t2,
                                           int32_t sam) {
  return InitChip(1, p, sjw, t1, t2, sam);
}
// Acceptance codes and masks are logged but not applied; Collect takes data frames with any
// identifier.
SOFTING_API int32_t CANPC_set_acceptance(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return Plain("CANPC_set_acceptance", {a, b, c, d});
}
SOFTING_API int32_t CANPC_set_acceptance2(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return Plain("CANPC_set_acceptance2", {a, b, c, d});
}
SOFTING_API int32_t CANPC_set_mode(int32_t a, int32_t b) { return Plain("CANPC_set_mode", {a, b}); }
SOFTING_API int32_t CANPC_set_mode2(int32_t a, int32_t b) {
  return Plain("CANPC_set_mode2", {a, b});
}
SOFTING_API int32_t CANPC_set_output_control(int32_t v) {
  return Plain("CANPC_set_output_control", {v});
}
SOFTING_API int32_t CANPC_set_output_control2(int32_t v) {
  return Plain("CANPC_set_output_control2", {v});
}
SOFTING_API int32_t CANPC_enable_fifo() { return Plain("CANPC_enable_fifo"); }
SOFTING_API int32_t CANPC_enable_timestamps() { return Plain("CANPC_enable_timestamps"); }
SOFTING_API int32_t CANPC_enable_fifo_transmit_ack() {
  const int32_t r = Plain("CANPC_enable_fifo_transmit_ack");
  if (r == 0) Lib().transmitAck = true;
  return r;
}
// Forwards to the first channel's call, so it is logged, and can be made to fail, under the name
// without the 2.
SOFTING_API int32_t CANPC_enable_fifo_transmit_ack2() { return CANPC_enable_fifo_transmit_ack(); }

SOFTING_API int32_t CANPC_start_chip() {
  Guard g;
  Library& lib = g.lib;
  if (Call(lib, "CANPC_start_chip", {})) return LastFail();
  if (!lib.boardOpen) return -1;
  for (int c = 0; c < 2; ++c) {
    Channel& ch = lib.channels[c];
    // Channels without timing are passed over, so a one-channel user only gets the first port.
    if (!ch.rate) continue;
    vbus::PortOptions o;
    o.bitRate = ch.rate;
    o.name = "softing channel " + std::to_string(c + 1);
    o.queueLimit = 100000;
    o.idMode = vbus::IdMode::Any;
    // The bus name is read at this moment; a test that changes it later sees the effect at the
    // next start. If no port results, Send reports -1 and Collect skips the channel.
    ch.port = vbus::Attach(lib.control.bus[c], o);
  }
  lib.chipStarted = true;
  return 0;
}

// Returns the kind of one event, 0 when there is none, or -1 for a null pointer or a closed board.
// It is polled and therefore not logged.
SOFTING_API int32_t CANPC_read_ac(Event* event) {
  Guard g;
  Library& lib = g.lib;
  if (!event || !lib.boardOpen) return -1;
  int32_t kind = kEventNone;
  if (!lib.control.inject.empty()) {
    *event = lib.control.inject.front();
    lib.control.inject.pop_front();
    // An injected event without an entry in injectKinds counts as a standard data frame.
    kind = lib.control.injectKinds.empty() ? kEventStandard : lib.control.injectKinds.front();
    if (!lib.control.injectKinds.empty()) lib.control.injectKinds.pop_front();
  } else {
    Collect(lib);
    if (lib.fifo.empty()) return kEventNone;
    *event = lib.fifo.front();
    kind = lib.kinds.front();
    lib.fifo.pop_front();
    lib.kinds.pop_front();
  }
  // Replaces only the length field: with 200 set, the event claims 200 bytes while its data array
  // still holds 8.
  if (lib.control.reportedLength) event->length = static_cast<uint8_t>(lib.control.reportedLength);
  return kind;
}

SOFTING_API int32_t CANPC_send_data(uint32_t id, int32_t x, int32_t n, const uint8_t* d) {
  return Send(0, id, x, n, d);
}
SOFTING_API int32_t CANPC_send_data2(uint32_t id, int32_t x, int32_t n, const uint8_t* d) {
  return Send(1, id, x, n, d);
}

SOFTING_API int32_t CANPC_get_time(uint32_t* timeUs) {
  Guard g;
  if (!timeUs || !g.lib.boardOpen) return -1;
  *timeUs = static_cast<uint32_t>(vbus::NowUs());
  return 0;
}

SOFTING_API int32_t CANPC_read_rcv_fifo_level() {
  Guard g;
  if (!g.lib.boardOpen) return -1;
  // Collects first so that frames still in the ports are counted. Injected events count too: three
  // in the FIFO and two injected give 5.
  Collect(g.lib);
  return static_cast<int32_t>(g.lib.fifo.size() + g.lib.control.inject.size());
}

SOFTING_API int32_t CANPC_reset_rcv_fifo() {
  Guard g;
  Call(g.lib, "CANPC_reset_rcv_fifo", {});
  if (!g.lib.boardOpen) return -1;
  // Pulls waiting frames in before clearing, so they are discarded as well, as far as the FIFO has
  // room. Injected events are kept.
  Collect(g.lib);
  g.lib.fifo.clear();
  g.lib.kinds.clear();
  return 0;
}

SOFTING_API int32_t CANPC_get_bus_state(int32_t channel) {
  Guard g;
  // Channel numbers are 1 and 2 here, and both report the one state set by the test.
  if (!g.lib.boardOpen || channel < 1 || channel > 2) return -1;
  return g.lib.control.busState;
}

// Looked up by the binder but never called: each only logs and reports failure.
#define SOFTING_UNUSED(name) \
  SOFTING_API int32_t name() { return Plain(#name), -1; }
// The comma operator drops what Plain returns, so the result is -1 even with an open board or a
// scripted number.
SOFTING_UNUSED(CANPC_define_object)
SOFTING_UNUSED(CANPC_read_rcv_data)
SOFTING_UNUSED(CANPC_write_object)
SOFTING_UNUSED(CANPC_send_object)
SOFTING_UNUSED(CANPC_enable_dyn_obj_buf)
SOFTING_UNUSED(CANPC_initialize_interface)
SOFTING_UNUSED(CANPC_set_interrupt_event)
SOFTING_UNUSED(CANPC_supply_rcv_object_data)
SOFTING_UNUSED(CANPC_set_rcv_fifo_size)
SOFTING_UNUSED(CANPC_reinitialize)
