// Kvaser CANlib (type 4), linked at build time: its entry points are bound once when Yarrin is
// loaded, from dlls/canlib32.so in Yarrin's folder.
#include "adapters/Families.h"
#include "canlib_standin.h"
#include "frame/Device.h"
#include "win/imports.h"

namespace yarrin {

namespace {

typedef canStatus (*canSetAcceptanceFilter_t)(canHandle h, uint32_t code, uint32_t mask,
                                              int32_t isExtended);
constexpr int32_t kOpenOverrideExclusive = 0x40;

struct KvaserLibrary {
  win::HMODULE module = nullptr;
  canInitializeLibrary_t initializeLibrary = nullptr;
  canOpenChannel_t openChannel = nullptr;
  canBusOn_t busOn = nullptr;
  canSetAcceptanceFilter_t setAcceptanceFilter = nullptr;
  canSetBusParams_t setBusParams = nullptr;
  canFlushTransmitQueue_t flushTransmitQueue = nullptr;
  canFlushReceiveQueue_t flushReceiveQueue = nullptr;
  canWrite_t write = nullptr;
  canRead_t read = nullptr;
  canClose_t close = nullptr;
  canGetErrorText_t getErrorText = nullptr;
};

KvaserLibrary gKvaser;
// Set only at the end of a complete Open; -1 means there is no channel for Close to close.
canHandle gHandle = -1;

void ShowError(canStatus status, const char* caption) {
  // Zero-filled and one byte longer than the length passed on, so the text is terminated even if
  // the library fills all 100 bytes.
  char text[101] = {};
  gKvaser.getErrorText(status, text, 100);
  AdapterMessage(text, caption);
}

// Takes the channel exclusively, goes on the bus, then sets filter and bit rate. The exclamation
// marks in the box caption tell the failed step: one for opening, two for bus on, three for the
// filter, four for the bit rate.
int32_t Open(const AdapterConfig& config) {
  KvaserLibrary& k = gKvaser;
  if (!k.module) return 0;
  k.initializeLibrary();
  canHandle h = k.openChannel(config.channel, canOPEN_EXCLUSIVE);
  if (h < 0) h = k.openChannel(config.channel, kOpenOverrideExclusive);
  if (h < 0) {
    // A negative handle is itself the error status, so it can be turned into text directly.
    ShowError(h, "KvaserCard Error !");
    return 0;
  }
  canStatus s = k.busOn(h);
  if (s != canOK) {
    ShowError(s, "KvaserCard Error !!");
    return 0;
  }
  // Code and mask 0 let every standard identifier through; Receive does the selection by the
  // awaited identifier.
  s = k.setAcceptanceFilter(h, 0, 0, 0);
  if (s != canOK) {
    ShowError(s, "KvaserCard Error !!!");
    return 0;
  }
  // With a predefined rate code the timing arguments are not needed and stay 0. A rate without a
  // code is passed as 0, and the library's status then decides the outcome.
  s = k.setBusParams(h, KvaserBitRateCode(config.bitRate), 0, 0, 0, 0, 0);
  if (s != canOK) {
    ShowError(s, "KvaserCard Error !!!!");
    return 0;
  }
  // Drops what was queued while filter and bit rate were still being set.
  k.flushTransmitQueue(h);
  k.flushReceiveQueue(h);
  gHandle = h;
  return 1;
}

int32_t Transmit(MessageDescriptor& d) {
  if (!gKvaser.module || !d.data) return 0;
  // Always a standard frame of eight bytes, whatever the message's own length code says.
  return gKvaser.write(gHandle, static_cast<int32_t>(d.identifier), d.data, 8, canMSG_STD) == canOK;
}

// Takes at most one frame from the queue and does not wait. A frame that does not match is used up
// by the call; identifier and tick change only on a match.
int32_t Receive(MessageDescriptor& d) {
  if (!gKvaser.module || !d.data) return 0;
  int32_t id = 0;
  uint32_t dlc = 0, flags = 0, time = 0;
  // Read straight into the object data: a frame of another identifier leaves its bytes there.
  const canStatus s = gKvaser.read(gHandle, &id, d.data, &dlc, &flags, &time);
  if (s != canOK) return 0;
  if ((flags != canMSG_STD && flags != canMSG_EXT) ||
      static_cast<uint32_t>(id) != AwaitedIdentifier())
    return 0;
  d.tick = ReadTicks();
  d.identifier = static_cast<uint32_t>(id);
  return 1;
}

void Close() {
  if (gKvaser.module && gHandle >= 0) gKvaser.close(gHandle);
  gHandle = -1;
}

}  // namespace

int32_t KvaserBitRateCode(uint32_t bitRate) {
  // Only exact rates match: 83333 has a code, 83300 gives 0.
  switch (bitRate) {
    case 1000000:
      return canBITRATE_1M;
    case 500000:
      return canBITRATE_500K;
    case 250000:
      return canBITRATE_250K;
    case 125000:
      return canBITRATE_125K;
    case 100000:
      return canBITRATE_100K;
    case 62500:
      return canBITRATE_62K;
    case 50000:
      return canBITRATE_50K;
    case 83333:
      return canBITRATE_83K;
    default:
      return 0;
  }
}

std::string BindKvaserLibrary(const std::string& folder) {
  // Releasing first keeps a second bind from losing the old module handle, and leaves nothing
  // bound if this one fails.
  UnbindKvaserLibrary();
  const std::string path = folder + "/dlls/canlib32.so";
  win::HMODULE m = win::LoadLibrary(path.c_str());
  if (!m) return path + ": cannot be loaded";
  KvaserLibrary k;
  k.module = m;
  win::ImportTable t(m);
  t.Bind(k.initializeLibrary, "canInitializeLibrary")
      .Bind(k.openChannel, "canOpenChannel")
      .Bind(k.busOn, "canBusOn")
      .Bind(k.setAcceptanceFilter, "canSetAcceptanceFilter")
      .Bind(k.setBusParams, "canSetBusParams")
      .Bind(k.flushTransmitQueue, "canFlushTransmitQueue")
      .Bind(k.flushReceiveQueue, "canFlushReceiveQueue")
      .Bind(k.write, "canWrite")
      .Bind(k.read, "canRead")
      .Bind(k.close, "canClose")
      .Bind(k.getErrorText, "canGetErrorText");
  if (!t.Ok()) {
    const std::string error = t.Error();
    win::FreeLibrary(m);
    return error;
  }
  // Stored only when every entry point was found, so the operations need to test the module alone.
  gKvaser = k;
  return {};
}

void UnbindKvaserLibrary() {
  if (gKvaser.module) win::FreeLibrary(gKvaser.module);
  gKvaser = KvaserLibrary{};
  // The handle is forgotten, not closed, so Close must run while the library is still bound.
  gHandle = -1;
}

const AdapterFamily kKvaserFamily{Open, Transmit, Receive, Close};

}  // namespace yarrin
