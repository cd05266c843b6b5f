// Softing CANusb (type 1) and CANcard (type 2): one layer-2 library per session, bound by its
// sixteen decorated entry points; the chip always runs timing preset 1 (500 kbit/s).
#include <cstring>
#include <string>
#include <type_traits>

#include "adapters/Families.h"
#include "can/CanController.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "softing_standin.h"
#include "win/library.h"

namespace yarrin {

namespace {

// Bind stores this record as a whole, so a set module means that all the pointers are set too.
// Both adapter types share the one instance below.
struct SoftingLibrary {
  win::HMODULE module = nullptr;
  softing::INIPC_initialize_board_t initializeBoard = nullptr;
  softing::NoArg_t closeBoard = nullptr, resetBoard = nullptr, resetChip = nullptr;
  softing::CANPC_get_serial_number_t getSerialNumber = nullptr;
  softing::CANPC_get_version_t getVersion = nullptr;
  softing::CANPC_initialize_chip_t initializeChip = nullptr;
  softing::CANPC_set_acceptance_t setAcceptance = nullptr;
  softing::CANPC_set_mode_t setMode = nullptr;
  softing::CANPC_set_output_control_t setOutputControl = nullptr;
  softing::NoArg_t enableFifo = nullptr, enableTimestamps = nullptr, enableTransmitAck = nullptr;
  softing::NoArg_t startChip = nullptr;
  softing::CANPC_read_ac_t readAc = nullptr;
  softing::CANPC_send_data_t sendData = nullptr;
};

SoftingLibrary gSofting;

// The bit-timing presets (prescaler, SJW, TSEG1, TSEG2, samples); the open uses preset 1.
struct Timing {
  int32_t prescaler, sjw, tseg1, tseg2, samples;
};
// A bit lasts prescaler * (1 + tseg1 + tseg2) clock units. Preset 1 gives 1 * (1 + 8 + 7) = 16 for
// 500 kbit/s; preset 2 doubles the prescaler, hence 32 units and half the rate.
constexpr Timing kPresets[7] = {{1, 2, 4, 3, 0},  {1, 4, 8, 7, 0},  {2, 4, 8, 7, 0},
                                {4, 4, 8, 7, 0},  {4, 4, 11, 8, 0}, {8, 4, 11, 8, 0},
                                {32, 4, 16, 8, 0}};
constexpr const char* kCaption = "Can2Usb Error";

bool Bind(uint8_t type) {
  // A bound library is kept whatever type is asked for, so changing between CANusb and CANcard
  // needs a Close or a release in between.
  if (gSofting.module) return true;
  win::HMODULE m = win::LoadLibrary(type == 1 ? "dlls\\canusb.dll" : "dlls\\cancard.dll");
  if (!m) return false;
  SoftingLibrary l;
  l.module = m;
  bool all = true;
  auto bind = [&](auto& slot, const char* name) {
    // The slot arrives as a reference; stripping that gives the plain function pointer type for
    // the cast.
    slot = win::GetProcAddressAs<std::remove_reference_t<decltype(slot)>>(m, name);
    all = all && slot != nullptr;
  };
  // The number after @ is the size of the stdcall arguments in bytes: @4 is one 32-bit argument,
  // @20 five. The names must match the library's exports exactly, so a changed signature needs a
  // changed suffix.
  bind(l.initializeBoard, "_INIPC_initialize_board@4");
  bind(l.closeBoard, "_INIPC_close_board@0");
  bind(l.resetBoard, "_CANPC_reset_board@0");
  bind(l.resetChip, "_CANPC_reset_chip@0");
  bind(l.getSerialNumber, "_CANPC_get_serial_number@4");
  bind(l.getVersion, "_CANPC_get_version@20");
  bind(l.initializeChip, "_CANPC_initialize_chip@20");
  bind(l.setAcceptance, "_CANPC_set_acceptance@16");
  bind(l.setMode, "_CANPC_set_mode@8");
  bind(l.setOutputControl, "_CANPC_set_output_control@4");
  bind(l.enableFifo, "_CANPC_enable_fifo@0");
  bind(l.enableTimestamps, "_CANPC_enable_timestamps@0");
  bind(l.enableTransmitAck, "_CANPC_enable_fifo_transmit_ack@0");
  bind(l.startChip, "_CANPC_start_chip@0");
  bind(l.readAc, "_CANPC_read_ac@4");
  bind(l.sendData, "_CANPC_send_data@16");
  // One absent name rejects the whole library, and Open then shows the same box as for a file that
  // was not found.
  if (!all) {
    win::FreeLibrary(m);
    return false;
  }
  gSofting = l;
  return true;
}

// The texts of the error numbers of the last two steps; null for a number without one.
const char* ErrorText(int32_t error, bool starting) {
  switch (error) {
    case -613:
      return starting ? "Failed to start communication between host and interface" : nullptr;
    case -612:
      return starting ? "Not enough mrmory" : nullptr;
    case -605:
      return "Internal driver error";
    case -603:
      return "USB communication via USB pipe is broken";
    case -99:
      return "Board not initialized";
    case -4:
      return "Communication error between host and inteface";
    case -1:
      return "Function not successful";
    default:
      return nullptr;
  }
}

void ReportError(int32_t error, bool starting) {
  const char* text = ErrorText(error, starting);
  // A number without a text shows no box, but Open still returns 0.
  if (!text) return;
  AdapterMessage(text, (!starting && error == -605) ? "ICan2Usb Error" : kCaption);
}

// For failures after the board was initialized; returning 0 lets Open close and fail in one
// statement.
int32_t CloseAndFail() {
  gSofting.closeBoard();
  return 0;
}

// Runs in a fixed order: bind, initialize and reset the board, set up the chip, enable the FIFO
// functions, start the chip. Each failure ends the open with 0.
int32_t Open(uint8_t type) {
  if (!Bind(type)) {
    AdapterMessage(type == 1 ? "Canusb.dll not found or Dll version not correct!"
                             : "cancard.dll not found Dll version not correct!",
                   kCaption);
    return 0;
  }
  SoftingLibrary& l = gSofting;
  softing::BoardDescriptor board{-1, type == 1 ? softing::kBoardCANusb : softing::kBoardCANcard};
  const int32_t init = l.initializeBoard(&board);
  if (init == 0xFE00 || init == 0xFE02) {
    AdapterMessage("Can2Usb Device or Driver not Found", "Usb2Can Error");
    return 0;
  }
  if (init != 0) {
    AdapterMessage(
        type == 1 ? "CanUsb Module not initialized!" : "CanUsb PCMCIA Card not initialized!",
        kCaption);
    return 0;
  }
  // The failures above return without closing, because no board was initialized; from here on each
  // one closes the board.
  if (l.resetBoard() != 0) {
    AdapterMessage("CanUsbModule not  Reset!", kCaption);
    return CloseAndFail();
  }
  uint32_t serial = 0;
  int32_t sw = 0, fw = 0, hw = 0, license = 0, chip = 0;
  const Timing& t = kPresets[1];
  // The chain stops at the first step that fails, and one box covers them all. Serial number and
  // versions are read but not used further; the calls only have to succeed.
  const bool set = l.resetChip() == 0 && l.getSerialNumber(&serial) == 0 &&
                   l.getVersion(&sw, &fw, &hw, &license, &chip) == 0 &&
                   l.initializeChip(t.prescaler, t.sjw, t.tseg1, t.tseg2, t.samples) == 0 &&
                   l.setAcceptance(0, 0, 0, 0) == 0 && l.setMode(0, 0) == 0 &&
                   l.setOutputControl(-1) == 0;
  if (!set) {
    AdapterMessage("Can parameters not set!", kCaption);
    return CloseAndFail();
  }
  // r keeps the first error, since a later step runs only while it is 0.
  int32_t r = l.enableFifo();
  if (r == 0) r = l.enableTimestamps();
  if (r == 0) r = l.enableTransmitAck();
  if (r != 0) {
    // The box is modal, so the board is closed before the user has to answer it.
    l.closeBoard();
    ReportError(r, false);
    return 0;
  }
  r = l.startChip();
  if (r == 0) return 1;
  l.closeBoard();
  ReportError(r, true);
  return 0;
}

// The settings are ignored, the configured bit rate included, because Open uses the fixed preset.
int32_t OpenUsb(const AdapterConfig&) { return Open(1); }
int32_t OpenCard(const AdapterConfig&) { return Open(2); }

int32_t Transmit(MessageDescriptor& d) {
  if (!gSofting.sendData || !d.data) return 0;
  // The length is always 8; the second argument tells an extended identifier from a standard one.
  return gSofting.sendData(d.identifier, ObjectIsExtended(d) ? 1 : 0, 8, d.data) == 0;
}

int32_t Receive(MessageDescriptor& d) {
  if (!gSofting.readAc || !d.data) return 0;
  softing::Event e{};
  const int32_t r = gSofting.readAc(&e);
  // Reading takes the event out of the FIFO, so one with another code or identifier is gone, with
  // the descriptor unchanged.
  if ((r != 1 && r != 2) || e.id != AwaitedIdentifier()) return 0;
  std::memcpy(d.data, e.data, 8);
  d.tick = ReadTicks();
  d.identifier = e.id;
  return 1;
}

void Close() {
  if (!gSofting.module) return;
  // A failed Open closes any board it had initialized, so this is tied to the session result. The
  // library is freed either way, and only after the call into it.
  if (Library().sessionResult != 0) gSofting.closeBoard();
  ReleaseLoaded(gSofting);
}

}  // namespace

void ReleaseSoftingLibrary() { ReleaseLoaded(gSofting); }

// The two families differ only in their open; the other operations work on whichever library is
// bound.
const AdapterFamily kSoftingUsbFamily{OpenUsb, Transmit, Receive, Close};
const AdapterFamily kSoftingCardFamily{OpenCard, Transmit, Receive, Close};

}  // namespace yarrin
