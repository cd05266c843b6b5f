/*
 * Keeps one host session in a single global record, where a nonzero session result means an
 * adapter is open. Opening a session picks the adapter family and cold-starts the firmware. A
 * write then pushes its bytes through serial port 0 and runs one firmware pass, and a read polls
 * the reply buffer until the frame is whole or time runs out. Without a session, writes do nothing
 * and reads return 0.
 */
#include "frame/Session.h"

#include <cstring>

#include "can/CanController.h"
#include "can/Supervision.h"
#include "store/Configuration.h"
#include "store/Records.h"
#include "core/Firmware.h"
#include "core/UnitHooks.h"
#include "frame/Device.h"
#include "hw/Registers.h"
#include "ccp/CcpMaster.h"
#include "ccp/CcpSlave.h"
#include "diag/Diag.h"
#include "engine/SecondarySlots.h"
#include "engine/Signals.h"
#include "diag/DownloadRing.h"
#include "engine/Engine.h"
#include "diag/Lists.h"
#include "recorder/FrameStore.h"

namespace yarrin {

namespace {
LibraryState gLibrary;
constexpr uint8_t kHostBit = 0x80;
}  // namespace

LibraryState& Library() { return gLibrary; }

void AttachLibrary() {
  gLibrary = LibraryState{};
  ResetCanState();
  ResetFrameStore();
  ResetDiag();
  ResetDownloadRing();
  ResetEngine();
  ResetSignals();
  ResetSecondary();
  ResetCcpSlave();
  ResetCcpMaster();
  ResetLists();
  ResetRecordStores();
  Configuration() = RunTimeConfiguration{};
  Supervision() = SupervisionState{};
  Companion() = CompanionHooks{};
  InstallUnitHooks();
  gLibrary.vectorPortHandle = -1;
  gLibrary.adapterInUse = 0;
  // Makes the command server byte-swap identifiers for the controller's set-up: 0x7E0 is passed as
  // 0xE0070000.
  gLibrary.identifierByteOrder = 1;
  gLibrary.sessionResult = 0;
  std::memcpy(gLibrary.versionText, kVersionText, sizeof kVersionText);
}

AdapterConfig ApplySessionDefaults(const FirmwareSessionRecord& record) {
  AdapterConfig c;
  c.adapterType = record.adapterType == 0 ? 2 : record.adapterType;
  c.channel = record.channel > 2 ? 0 : record.channel;
  const uint32_t rate = record.bitRate;
  c.bitRate = rate == 0 ? 500000 : rate;
  c.vectorHardwareType = record.vectorHardwareType == 0 ? 2 : record.vectorHardwareType;
  return c;
}

int32_t InitDeviceDll(const FirmwareSessionRecord* record) {
  // Cleared first, so a null record or an unknown adapter type leaves no session behind.
  gLibrary.adapterInUse = 0;
  gLibrary.sessionResult = 0;
  if (!record) return 0;
  gLibrary.configured = ApplySessionDefaults(*record);
  const AdapterFamily* family = FamilyFor(gLibrary.configured.adapterType);
  if (!family) return 0;
  gLibrary.adapterInUse = gLibrary.configured.adapterType;
  gLibrary.sessionResult = family->open(gLibrary.configured);
  if (gLibrary.sessionResult != 0) {
    ColdStart();
    WriteReg(Reg::Serial1InterruptEnable, 0);
    SetDeviceControlBit5();
  }
  return gLibrary.sessionResult;
}

int32_t InitDiagnosticSession(const VectorCardSessionRecord& record) {
  FirmwareSessionRecord session{};
  static_assert(sizeof session <= sizeof record);
  std::memcpy(&session, &record, sizeof session);
  return InitDeviceDll(&session);
}

void WriteHostBytes(int32_t count, uint8_t* bytes) {
  if (gLibrary.sessionResult == 0) return;
  const uint8_t n = bytes ? static_cast<uint8_t>(count) : 0;
  // Changes the caller's own buffer, and must precede the loop that feeds the bytes in.
  if (n >= 8 && bytes[1] == 0x80 && bytes[7] == 0xA4) bytes[7] = 0xA5;
  Device& d = Dev();
  // Drops an unread reply, so the next read cannot take it for this command's answer.
  d.replyCount = 0;
  for (int i = 0; i < n; ++i) HostByteIn(bytes[i]);
  FirmwarePass();
}

int32_t ReadHostReply(uint16_t timeoutTicks, uint8_t* length, uint8_t** reply) {
  if (length) *length = 0;
  if (gLibrary.sessionResult == 0 || !length || !reply) return 0;
  Device& d = Dev();
  const uint32_t start = ReadTicks();
  // The first reply byte is the frame length plus 0x80: 0x85 means 5 bytes.
  const uint8_t expected = static_cast<uint8_t>(d.replyBuffer[0] - kHostBit);
  int32_t result = 0;
  for (;;) {
    if (d.replyCount > 0 && d.replyCount == expected) {
      *reply = d.replyBuffer;
      *length = d.replyCount;
      result = 1;
      break;
    }
    // Tested after the frame check, so a timeout of 0 still collects a finished reply. The
    // unsigned difference stays right when the tick count wraps.
    if (ReadTicks() - start >= timeoutTicks) break;
    IdleTurn();
  }
  // Each reply is handed out once; the caller's pointer still refers to the device's buffer, which
  // later replies overwrite.
  d.replyCount = 0;
  return result;
}

void EndDeviceSession() {
  if (gLibrary.sessionResult != 0) {
    if (const AdapterFamily* family = FamilyFor(gLibrary.adapterInUse)) family->close();
  }
  gLibrary.adapterInUse = 0;
  // Makes a second call skip the close, as when the library detaches after the host ended its
  // session.
  gLibrary.sessionResult = 0;
}

char* CopyVersion(char* buffer) {
  if (!buffer) return nullptr;
  // The buffer must hold 22 bytes: 21 characters and the terminator.
  std::memcpy(buffer, gLibrary.versionText, std::strlen(gLibrary.versionText) + 1);
  return buffer;
}

}  // namespace yarrin
