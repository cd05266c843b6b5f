// The exported functions: devices and settings, messages, the request heads, scripting channel
// and seed-and-key forwarding, and the inert exports. No exception leaves an export.
#define HALCOMB_DECLARE_EXPORTS
#include "Halcomb.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "DeviceLists.h"
#include "LibraryFrame.h"
#include "SevrikLink.h"

#define HALCOMB_API extern "C" WIN_DLL_EXPORT

using namespace halcomb;

namespace {

int32_t g_beforeInit[2] = {0, 0};

// An open array's element count from the index of its last element.
std::size_t OpenArrayCount(const void* p, int32_t lastIndex) {
  return p && lastIndex >= 0 ? static_cast<std::size_t>(lastIndex) + 1 : 0;
}

// A zeroed message record carrying the request record's adapter, channel and identifiers.
std::unique_ptr<BusMessageRecord> MessageFor(const DiagnosticRequestRecord& rec) {
  auto m = std::make_unique<BusMessageRecord>();
  std::memset(m.get(), 0, sizeof *m);
  m->AdapterType = rec.AdapterType;
  m->Channel = rec.Channel;
  m->TransmitId = orv::ByValue(rec.TransmitId);
  m->ReplyId = orv::ByValue(rec.ReplyId);
  m->FlowControlId = orv::ByValue(rec.FlowControlId);
  return m;
}

// The request operations come with the request engine; until then the heads store their
// time-outs and report failure without traffic.
uint8_t RequestHead(DiagnosticRequestRecord* rec, std::optional<int32_t> timeoutMs) {
  Form();
  if (rec && timeoutMs) rec->TimeoutOrStatus = *timeoutMs;
  return 0;
}

}  // namespace

// --- devices and settings ----------------------------------------------------------------------

HALCOMB_API uint8_t OpenDevice() {
  return Guard([] { return static_cast<uint8_t>(Form().OpenAdapters() ? 1 : 0); }, uint8_t{0});
}

HALCOMB_API uint8_t OpenSettings(const char*) {
  return Guard([] {
    Form().ShowModal();
    return uint8_t{1};
  }, uint8_t{1});
}

HALCOMB_API int32_t QuenbyCloseDevice() {
  return Guard([] {
    DestroyForm();
    return 0;
  }, 0);
}

HALCOMB_API int32_t GetAllDevices(PTCANDeviceSettings* list) {
  return Guard([list] {
    if (!list) return 0;
    BuildAllDevices(Form(), *list);
    return 0;
  }, 0);
}

HALCOMB_API void GetDeviceStatus(uint8_t slot, TCANDeviceSettings* result) {
  if (!result) return;
  if (slot >= kSlotCount) {
    result->AdapterType = 255;
    return;
  }
  try {
    FillDeviceElement(Form(), *result, slot, false);
  } catch (...) {
    result->AdapterType = 255;
  }
}

HALCOMB_API int32_t GetActiveDevices(PTCANDeviceSettings* list) {
  return Guard([list] {
    if (!list) return 0;
    BuildActiveDevices(Form(), *list);
    return 0;
  }, 0);
}

HALCOMB_API uint8_t GetActiveChannels(uint8_t* count, ConnectedChannelEntry* entries) {
  return Sevrik().GetConnectedChannels(count, entries) ? 1 : 0;
}

HALCOMB_API void GetCurrentDevice(char** text) {
  if (!text) return;
  Form();
  std::free(*text);
  *text = static_cast<char*>(std::calloc(1, 1));
}

HALCOMB_API uint8_t QuenbyCheckCANChannel() { return static_cast<uint8_t>(Sevrik().GetCANChannel() + 1); }
HALCOMB_API uint8_t QuenbyCheckLINDevice() { return Sevrik().KvaseLINChannel() ? 1 : 0; }
HALCOMB_API int32_t GetCANdoReadError() { return Sevrik().GetCANdoReadError(); }
HALCOMB_API int32_t GetCANdoWriteError() { return Sevrik().GetCANdoWriteError(); }
HALCOMB_API void SetAllowableCAN(const char*) {}
HALCOMB_API void SetAllowableLIN(const char*) {}

HALCOMB_API void dllAfterCreateForm(AfterCreateFormHook hook, uintptr_t data) {
  SetAfterCreateHook({hook, data});
}

HALCOMB_API void dllBeforeInterfaceInitialize(int32_t first, int32_t second) {
  g_beforeInit[0] = first;
  g_beforeInit[1] = second;
}

// --- messages --------------------------------------------------------------------------------

HALCOMB_API uint8_t SendSimpleMessageToCAN(DiagnosticRequestRecord* rec, const uint8_t* data) {
  if (!rec) return 0;
  auto m = MessageFor(*rec);
  m->TimeoutMs = 5000;
  m->Tag = orv::ByValue(rec->CallerTag);
  m->Length = 8;
  if (data) std::memcpy(m->Data, data, 8);
  return Sevrik().SendSimpleMessageToCANChannel(*m) ? 1 : 0;
}

HALCOMB_API uint8_t GetSimpleMessageFromCAN(DiagnosticRequestRecord*, uint8_t*, int32_t) {
  return Guard([] {
    Form();
    return uint8_t{0};
  }, uint8_t{0});
}

HALCOMB_API uint8_t SendComplexMessageToCAN(uint8_t service, DiagnosticRequestRecord* rec,
                                            uint16_t length, const uint8_t* data,
                                            int32_t lastIndex) {
  if (!rec) return 0;
  auto m = MessageFor(*rec);
  m->LeadByte = service;
  m->TimeoutMs = 5000;
  m->Tag = orv::ByValue(rec->CallerTag);
  // Never more than the array holds, nor more than the record's data area.
  std::size_t n = std::min<std::size_t>(length, OpenArrayCount(data, lastIndex));
  n = std::min(n, sizeof m->Data);
  m->Length = static_cast<int32_t>(n);
  if (n) std::memcpy(m->Data, data, n);
  return Sevrik().SendComplexMessageToCANChannel(*m) ? 1 : 0;
}

// --- diagnostic and J1939 request heads --------------------------------------------------------

#define HEAD(timeout) return Guard([&] { return RequestHead(rec, timeout); }, uint8_t{0})

HALCOMB_API uint8_t SendStartDiagnostics(uint8_t, uint16_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t SendStartDiagnosticsEx(uint8_t, uint16_t, int32_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t SendReadDTCByStatus(uint8_t, uint16_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t SendClearDiagnosticInfo(uint16_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t SendReadFreezeFrameData(uint8_t, uint16_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t SendRequestPids(uint8_t, uint8_t, uint8_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t SendClearPids(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                  uint8_t, uint8_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t SendGeneralCmmd(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                                    uint8_t, uint8_t, int32_t timeoutMs,
                                    DiagnosticRequestRecord* rec) { HEAD(timeoutMs); }
HALCOMB_API uint8_t ExRequestKeySession(uint8_t, uint8_t, uint8_t, const uint8_t*, int32_t,
                                        DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t WriteDataByCommonID(const uint8_t*, int32_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t DynamicDefineDataIdent(const uint8_t*, int32_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t DynamicDefineDataIdentEx(const uint8_t*, int32_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t ReadDataByPeriodicDataIdentEx(const uint8_t*, int32_t, DiagnosticRequestRecord* rec) { HEAD(2000); }
HALCOMB_API uint8_t ReadDataByPeriodicDataIdent(const uint8_t*, int32_t) {
  DiagnosticRequestRecord* rec = nullptr;
  HEAD(std::nullopt);
}
HALCOMB_API uint8_t RequestDownloadAddress(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t, uint8_t,
                                           DiagnosticRequestRecord* rec) { HEAD(5000); }
HALCOMB_API uint8_t RequestUpLoad(uint16_t, uint16_t, uint16_t, uint16_t, uint8_t,
                                  DiagnosticRequestRecord* rec) { HEAD(5000); }
HALCOMB_API uint8_t DownloadData(uint8_t, int32_t, int32_t count, const uint8_t*, int32_t,
                                 DiagnosticRequestRecord* rec) {
  if (count > 256) return 0;
  HEAD(5000);
}
HALCOMB_API uint8_t RequestTransferExit(DiagnosticRequestRecord* rec) { HEAD(5000); }
HALCOMB_API uint8_t SendRequestStartSequence(uint8_t, int32_t, int32_t, DiagnosticRequestRecord* rec) { HEAD(5000); }
HALCOMB_API uint8_t SendRequestEndSequenceEx(uint8_t, DiagnosticRequestRecord* rec) { HEAD(5000); }
HALCOMB_API uint8_t SendRequestEndSequence(uint8_t) {
  DiagnosticRequestRecord* rec = nullptr;
  HEAD(std::nullopt);
}
HALCOMB_API uint8_t RequestCalcChecksum(uint8_t, uint8_t, uint8_t, uint16_t) {
  DiagnosticRequestRecord* rec = nullptr;
  HEAD(std::nullopt);
}
HALCOMB_API uint8_t RequestMode23(const uint8_t*, int32_t, DiagnosticRequestRecord* rec) { HEAD(500); }

HALCOMB_API uint8_t J1939SendGeneralCmmd(uint16_t, int32_t timeoutMs, DiagnosticRequestRecord* rec) {
  if (rec) rec->AnswerLength = 0;
  HEAD(timeoutMs);
}
HALCOMB_API uint8_t J1939GetBAMSpecific(uint16_t, int32_t timeoutMs, DiagnosticRequestRecord* rec) {
  HEAD(timeoutMs);
}
HALCOMB_API uint8_t SendJ1939ReadMemory(const uint8_t*, DiagnosticRequestRecord* rec) {
  if (rec) rec->AnswerLength = 0;
  HEAD(std::nullopt);
}

#undef HEAD

// --- scripting-host channel and seed-and-key library --------------------------------------------

HALCOMB_API uint8_t QuenbyCreatePythonChannel(uint32_t value) {
  return static_cast<uint8_t>(Sevrik().CreatePythonChannel(value));
}

HALCOMB_API int32_t QuenbyPythonSendMessage(int32_t value, const uint8_t* bytes, int32_t lastIndex,
                                            int32_t value2) {
  return Guard([&] {
    const std::size_t n = OpenArrayCount(bytes, lastIndex);
    std::vector<uint8_t> copy(bytes, bytes + n);
    return Sevrik().PythonSendMessage(value, copy.data(), lastIndex, value2);
  }, 0);
}

HALCOMB_API uint8_t QuenbyPythonReceiveMessage(TraceFrameRecord* record) {
  return static_cast<uint8_t>(Sevrik().PythonReceiveMessage(record));
}

HALCOMB_API int32_t QuenbyPythonClose() {
  Sevrik().PythonClose();
  return 0;
}

HALCOMB_API uint8_t QuenbySetSecurityDll(const char* name) { return Sevrik().SetSecurityDll(name); }
HALCOMB_API void QuenbyFreeSecurityDll() { Sevrik().FreeSecurityDll(); }

// --- inert -------------------------------------------------------------------------------------

HALCOMB_API int32_t OpenComms() { return 0; }
HALCOMB_API int32_t CloseComms() { return 0; }
HALCOMB_API uint8_t SendSetIdentsCmmd(uint8_t, int32_t, int32_t, int32_t) { return 1; }
HALCOMB_API uint8_t SendAddNewPid(uint8_t, uint8_t, uint8_t, int32_t, int32_t, int32_t, int32_t) { return 1; }
HALCOMB_API uint8_t RequestEndDownloadBlock(uint8_t) { return 1; }
HALCOMB_API uint8_t SendCheckConnections() { return 1; }
HALCOMB_API uint8_t SendCheckInterface() { return 1; }
HALCOMB_API uint8_t SetFlowControlIdent(int32_t) { return 1; }
HALCOMB_API void RestartSequence() {}
