// The Quillet pass-through simulator (type 6), loaded once from Yarrin's folder: ten J2534 02.02
// entry points, of which a missing one is skipped where the firmware can do without it.
#include <cstring>
#include <memory>

#include "adapters/Families.h"
#include "frame/Device.h"
#include "quillet_standin.h"
#include "win/imports.h"

namespace yarrin {

namespace {

struct QuilletLibrary {
  win::HMODULE module = nullptr;
  // With only PassThruIoctl absent, for example, bit 4 is set and the value is 0x10.
  uint32_t missing = 0;  // one bit per missing entry point, in the order they are bound
  quillet::PassThruConnect_t connect = nullptr;
  quillet::PassThruDisconnect_t disconnect = nullptr;
  quillet::PassThruReadMsgs_t readMsgs = nullptr;
  quillet::PassThruWriteMsgs_t writeMsgs = nullptr;
  quillet::PassThruIoctl_t ioctl = nullptr;
  quillet::PassThruStartPeriodicMsg_t startPeriodic = nullptr;
  quillet::PassThruStopPeriodicMsg_t stopPeriodic = nullptr;
  quillet::PassThruReadVersion_t readVersion = nullptr;
  quillet::PassThruStartMsgFilter_t startFilter = nullptr;
  quillet::PassThruStopMsgFilter_t stopFilter = nullptr;
};

QuilletLibrary gQuillet;
uint32_t gChannel = 0;
constexpr uint32_t kDefaultAwaited = 0x7E8;
constexpr uint32_t kIdentifierBytes = 4;

void NotSupported() { AdapterMessage("Function not supported ", "PassThruDevice Error"); }

template <class Fn>
void BindBit(win::HMODULE m, Fn*& slot, const char* name, int bit, uint32_t& missing) {
  win::ImportTable t(m);
  t.BindOptional(slot, name);
  if (!slot) missing |= 1u << bit;
}

// Succeeds as soon as the file loads, even with entry points absent. Callers therefore test each
// function pointer they use, not just the module.
bool Load() {
  if (gQuillet.module) return true;
  const std::string path = AdapterLibraryPath("quillet.so");
  win::HMODULE m = win::LoadLibrary(path.c_str());
  if (!m) return false;
  QuilletLibrary q;
  q.module = m;
  BindBit(m, q.connect, "PassThruConnect", 0, q.missing);
  BindBit(m, q.disconnect, "PassThruDisconnect", 1, q.missing);
  BindBit(m, q.readMsgs, "PassThruReadMsgs", 2, q.missing);
  BindBit(m, q.writeMsgs, "PassThruWriteMsgs", 3, q.missing);
  BindBit(m, q.ioctl, "PassThruIoctl", 4, q.missing);
  BindBit(m, q.startPeriodic, "PassThruStartPeriodicMsg", 5, q.missing);
  BindBit(m, q.stopPeriodic, "PassThruStopPeriodicMsg", 6, q.missing);
  BindBit(m, q.readVersion, "PassThruReadVersion", 7, q.missing);
  BindBit(m, q.startFilter, "PassThruStartMsgFilter", 8, q.missing);
  BindBit(m, q.stopFilter, "PassThruStopMsgFilter", 9, q.missing);
  gQuillet = q;
  return true;
}

// The adapter settings play no part: the channel is connected as plain CAN with no flags, and the
// configured bit rate is not passed on.
int32_t Open(const AdapterConfig&) {
  if (!Load()) return 0;
  QuilletLibrary& q = gQuillet;
  if (!q.connect) {
    NotSupported();
    return 0;
  }
  if (q.connect(quillet::kProtocolCan, 0, &gChannel) != quillet::kNoError) return 0;
  // An identifier from an earlier receive set-up is kept; only 0 is replaced.
  if (AwaitedIdentifier() == 0) SetAwaitedIdentifier(kDefaultAwaited);
  // Two messages of 4 KB each: on the heap, not on the firmware's stack.
  auto mask = std::make_unique<PASSTHRU_MSG>();
  auto pattern = std::make_unique<PASSTHRU_MSG>();
  std::memset(mask.get(), 0, sizeof(PASSTHRU_MSG));
  std::memset(pattern.get(), 0, sizeof(PASSTHRU_MSG));
  pattern->ProtocolID = quillet::kProtocolCan;
  pattern->DataSize = 2;
  pattern->Data[0] = 0x07;
  pattern->Data[1] = 0xE8;
  mask->ProtocolID = quillet::kProtocolCan;
  mask->DataSize = 1;
  mask->Data[0] = 0x00;
  uint32_t filter = 0;
  // The filter is optional: without this entry point, or if the call fails, the open still reports
  // ready.
  if (q.startFilter)
    q.startFilter(gChannel, quillet::kPassFilter, mask.get(), pattern.get(), nullptr, &filter);
  return 1;
}

int32_t Transmit(MessageDescriptor& d) {
  if (!gQuillet.writeMsgs || !d.data) return 0;
  auto m = std::make_unique<PASSTHRU_MSG>();
  std::memset(m.get(), 0, sizeof(PASSTHRU_MSG));
  m->ProtocolID = quillet::kProtocolCan;
  m->DataSize = kIdentifierBytes + 8;
  // The identifier leads the data, highest byte first. 0x7E8 is shifted by 24, 16, 8 and 0 and
  // becomes 00 00 07 E8; the eight object bytes follow, twelve in all.
  for (uint32_t i = 0; i < kIdentifierBytes; ++i)
    m->Data[i] = static_cast<uint8_t>(d.identifier >> (24 - 8 * i));
  std::memcpy(m->Data + kIdentifierBytes, d.data, 8);
  uint32_t count = 1;
  // The status is not looked at, so the result 1 means the frame was handed over, not that it
  // reached the bus. Timeout 0 asks the call not to wait.
  gQuillet.writeMsgs(gChannel, m.get(), &count, 0);
  return 1;
}

// Asks for one message without waiting. The descriptor gets data and tick, while its identifier
// stays as it was.
int32_t Receive(MessageDescriptor& d) {
  if (!gQuillet.readMsgs || !d.data) return 0;
  auto m = std::make_unique<PASSTHRU_MSG>();
  std::memset(m.get(), 0, sizeof(PASSTHRU_MSG));
  uint32_t count = 1;
  if (gQuillet.readMsgs(gChannel, m.get(), &count, 0) != quillet::kNoError) return 0;
  // A frame only when a message came with its four identifier bytes.
  if (count < 1 || m->DataSize < kIdentifierBytes || m->DataSize > kPassThruMessageData) return 0;
  // The check above rules out a wrap below zero. A DataSize of 7 leaves n = 3, so three bytes are
  // replaced and the other five keep their old values; a DataSize of 12 gives the full 8, and more
  // is cut to 8.
  uint32_t n = m->DataSize - kIdentifierBytes;
  if (n > 8) n = 8;
  d.tick = ReadTicks();
  std::memcpy(d.data, m->Data + kIdentifierBytes, n);
  return 1;
}

// Without a connect entry point no channel can have been opened, so this only shows the box and
// leaves the library loaded for ReleaseQuilletLibrary. Otherwise the channel is disconnected
// before the library is freed, as the function pointer is invalid afterwards, and the next Open
// loads it again.
void Close() {
  if (!gQuillet.module) return;
  if (!gQuillet.connect) {
    NotSupported();
    return;
  }
  if (gQuillet.disconnect) gQuillet.disconnect(gChannel);
  ReleaseLoaded(gQuillet);
}

}  // namespace

void ReleaseQuilletLibrary() { ReleaseLoaded(gQuillet); }

const AdapterFamily kQuilletFamily{Open, Transmit, Receive, Close};

}  // namespace yarrin
