// Vector's older CAN driver library (type 3), loaded once from Yarrin's folder; the fifteen entry
// points the firmware calls are all required.
#include <cstring>

#include "adapters/Families.h"
#include "frame/Device.h"
#include "frame/Session.h"
#include "vcand32_standin.h"
#include "win/imports.h"
#include "win/hooks.h"

namespace yarrin {

namespace {

struct VectorLibrary {
  win::HMODULE module = nullptr;
  vcand::ncdOpenDriver_t openDriver = nullptr;
  vcand::ncdCloseDriver_t closeDriver = nullptr;
  vcand::ncdOpenPort_t openPort = nullptr;
  vcand::ncdClosePort_t closePort = nullptr;
  vcand::ncdGetChannelMask_t getChannelMask = nullptr;
  vcand::ncdSetChannelBitrate_t setChannelBitrate = nullptr;
  vcand::ncdSetChannelMode_t setChannelMode = nullptr;
  vcand::ncdSetChannelAcceptance_t setChannelAcceptance = nullptr;
  vcand::ncdActivateChannel_t activateChannel = nullptr;
  vcand::ncdDeactivateChannel_t deactivateChannel = nullptr;
  vcand::ncdResetClock_t resetClock = nullptr;
  vcand::ncdRequestChipState_t requestChipState = nullptr;
  vcand::ncdTransmit_t transmit = nullptr;
  vcand::ncdReceive1_t receive = nullptr;
  vcand::ncdGetErrorString_t getErrorString = nullptr;
};

VectorLibrary gVector;
// The channel selection found by the last Open; sending and closing use it again.
uint32_t gMask = 0;
constexpr const char* kStepCaption = "VectorCard Error !";

// The handle lives in the shared library state, not in this file; -1 means that no port is open.
int32_t& PortHandle() { return Library().vectorPortHandle; }

// A failing step shows the library's error string; the open goes on.
bool Step(int32_t status) {
  if (status == vcand::kSuccess) return true;
  const char* text = gVector.getErrorString(status);
  // A std::string must not be built from a null pointer, so a status without a text shows an empty
  // box.
  AdapterMessage(text ? text : "", kStepCaption);
  return false;
}

// Loads the library once; 0 when it or an entry point is missing.
int32_t Load() {
  if (gVector.module) return 1;
  const std::string path = AdapterLibraryPath("vcand32.so");
  win::HMODULE m = win::LoadLibrary(path.c_str());
  if (!m) {
    AdapterMessage("Dynamic CAN Library - not found", "CAN DRIVER", win::MB_ICONWARNING);
    return 0;
  }
  VectorLibrary v;
  v.module = m;
  win::ImportTable t(m);
  t.Bind(v.openDriver, "ncdOpenDriver")
      .Bind(v.closeDriver, "ncdCloseDriver")
      .Bind(v.openPort, "ncdOpenPort")
      .Bind(v.closePort, "ncdClosePort")
      .Bind(v.getChannelMask, "ncdGetChannelMask")
      .Bind(v.setChannelBitrate, "ncdSetChannelBitrate")
      .Bind(v.setChannelMode, "ncdSetChannelMode")
      .Bind(v.setChannelAcceptance, "ncdSetChannelAcceptance")
      .Bind(v.activateChannel, "ncdActivateChannel")
      .Bind(v.deactivateChannel, "ncdDeactivateChannel")
      .Bind(v.resetClock, "ncdResetClock")
      .Bind(v.requestChipState, "ncdRequestChipState")
      .Bind(v.transmit, "ncdTransmit")
      .Bind(v.receive, "ncdReceive1")
      .Bind(v.getErrorString, "ncdGetErrorString");
  // An absent entry point fails without a box, unlike an absent file. The record is stored only
  // when complete, so the other functions need to test the module alone.
  if (!t.Ok()) {
    win::FreeLibrary(m);
    return 0;
  }
  gVector = v;
  return 1;
}

// Opens the driver, finds the channel mask, then opens, configures and activates the port. Bit
// rate and mode errors only show a box; the last two steps, acceptance and activation, decide the
// result.
int32_t Open(const AdapterConfig& config) {
  if (!Load()) return 0;
  VectorLibrary& v = gVector;
  if (v.openDriver() != vcand::kSuccess) return 0;
  gMask = v.getChannelMask(config.vectorHardwareType, 0, config.channel);
  // An empty mask means no channel fits the hardware type and index, so there is nothing to open a
  // port on.
  if (gMask == 0) {
    AdapterMessage("Hardware type or channel index are incorrect !", "Vector Card Error!");
    return 0;
  }
  // The design creates an auto-reset event here that nothing waits on; it is left out.
  uint32_t permission = 0;
  int32_t port = -1;
  Step(v.openPort(&port, "Yarrin", gMask, gMask, &permission, vcand::kQueueEvents));
  PortHandle() = port;
  // The library reports in permission whether this port may configure the channel. If it may not,
  // the channel keeps the rate it has and the configured one is not applied.
  if (permission != 0) Step(v.setChannelBitrate(port, gMask, config.bitRate));
  Step(v.setChannelMode(port, gMask, 1, 0));
  // Zero code and mask leave the library's filter open; Receive picks out the awaited identifier.
  vcand::Acceptance all{0, 0};
  const bool last = Step(v.setChannelAcceptance(port, gMask, &all));
  // Activation is tried only if the acceptance step succeeded. Resetting the handle to -1 makes
  // Transmit and Receive return 0 and Close skip the deactivation.
  if (!last || !Step(v.activateChannel(port, gMask))) {
    // A port whose activation failed is closed as well: no session on a dead channel.
    if (PortHandle() != -1) v.closePort(PortHandle());
    PortHandle() = -1;
    return 0;
  }
  v.resetClock(port);
  return 1;
}

int32_t Transmit(MessageDescriptor& d) {
  if (!gVector.module || PortHandle() == -1 || !d.data) return 0;
  // Only the success of the request counts here, the chip state itself is not read. If it fails,
  // the frame is not sent.
  if (gVector.requestChipState(PortHandle(), gMask) != vcand::kSuccess) return 0;
  vcand::Event e{};
  e.tag = vcand::kTagTransmit;
  e.msg.id = d.identifier;
  e.msg.flags = 0;
  e.msg.dlc = 8;
  std::memcpy(e.msg.data, d.data, 8);
  return gVector.transmit(PortHandle(), gMask, &e) == vcand::kSuccess;
}

// Looks at one event per call. The library returns a pointer to its event, so the bytes are copied
// out; other tags, any set flag or a foreign identifier give 0 and leave the descriptor unchanged.
int32_t Receive(MessageDescriptor& d) {
  if (!gVector.module || PortHandle() == -1 || !d.data) return 0;
  vcand::Event* e = nullptr;
  if (gVector.receive(PortHandle(), &e) != vcand::kSuccess || !e) return 0;
  if (e->tag != vcand::kTagReceive || e->msg.flags != 0 || e->msg.id != AwaitedIdentifier())
    return 0;
  std::memcpy(d.data, e->msg.data, 8);
  d.tick = ReadTicks();
  return 1;
}

void Close() {
  if (gVector.module) {
    // Channel first, then driver, then the library itself, since the function pointers are cleared
    // with it.
    if (PortHandle() != -1) gVector.deactivateChannel(PortHandle(), gMask);
    gVector.closeDriver();
  }
  ReleaseLoaded(gVector);
  // Reset even when no library was loaded, so no old handle outlives the session.
  PortHandle() = -1;
}

}  // namespace

// Clears the module but not the port handle; the module test is what then stops Transmit and
// Receive.
void ReleaseVectorLibrary() { ReleaseLoaded(gVector); }

const AdapterFamily kVectorFamily{Open, Transmit, Receive, Close};

}  // namespace yarrin
