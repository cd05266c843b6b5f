// The exported functions: devices and settings, messages, the request heads, scripting channel
// and seed-and-key forwarding, and the inert exports. No exception leaves an export.
#define HALCOMB_DECLARE_EXPORTS
#include "Halcomb.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "DeviceLists.h"
#include "LibraryFrame.h"
#include "SevrikLink.h"

// C linkage exports the plain names and rules out overloads, so variants of one request need names
// of their own.
#define HALCOMB_API extern "C" WIN_DLL_EXPORT

using namespace halcomb;

namespace {

int32_t g_beforeInit[2] = {0, 0};

// An open array's element count from the index of its last element.
std::size_t OpenArrayCount(const void* p, int32_t lastIndex) {
  // Widened before the 1 is added, so even the largest int32_t index cannot overflow. An index of
  // 7 gives 8 elements; -1, an empty array, gives 0, as does a null pointer.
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

// The caller's open array as a span (empty for a null pointer or a negative last index).
std::span<const uint8_t> ArrayOf(const uint8_t* p, int32_t lastIndex) {
  return {p, OpenArrayCount(p, lastIndex)};
}

// Runs a request export: the form made first, the time-out stored, then the operation.
template <class F>
uint8_t Request(DiagnosticRequestRecord* rec, std::optional<int32_t> timeoutMs, F&& op) {
  return Guard(
      [&]() -> uint8_t {
        // Comes before the null check, so a call without a record still makes the form and then
        // returns 0.
        TFormSerialCommunication& form = Form();
        if (!rec) return 0;
        // Overwrites what the caller had in the field; with no time-out given, the caller's own
        // value stands.
        if (timeoutMs) rec->TimeoutOrStatus = *timeoutMs;
        return static_cast<uint8_t>(op(form, *rec));
      },
      uint8_t{0});
}

}  // namespace

// --- devices and settings ----------------------------------------------------------------------

HALCOMB_API uint8_t OpenDevice() {
  return Guard([] { return static_cast<uint8_t>(Form().OpenAdapters() ? 1 : 0); }, uint8_t{0});
}

// The text is ignored, and the result is 1 whether or not the form could be shown.
HALCOMB_API uint8_t OpenSettings(const char*) {
  return Guard(
      [] {
        Form().ShowModal();
        return uint8_t{1};
      },
      uint8_t{1});
}

HALCOMB_API int32_t QuenbyCloseDevice() {
  return Guard(
      [] {
        DestroyForm();
        return 0;
      },
      0);
}

// The result is 0 for a null list, a built one and a failure alike, so the caller has to judge by
// the list itself.
HALCOMB_API int32_t GetAllDevices(PTCANDeviceSettings* list) {
  return Guard(
      [list] {
        if (!list) return 0;
        BuildAllDevices(Form(), *list);
        return 0;
      },
      0);
}

// Reports failure through AdapterType alone: 255 stands for a slot out of range or a query that
// threw. The slot is checked before Form() is called, so a bad number does not make the form.
HALCOMB_API void GetDeviceStatus(uint8_t slot, TCANDeviceSettings* result) {
  if (!result) return;
  if (slot >= kSlotCount) {
    result->AdapterType = 255;
    return;
  }
  try {
    FillDeviceElement(Form(), *result, slot, false);
  } catch (...) {
    // Set again here because FillDeviceElement may have written part of the record before it
    // threw; the other fields are then not to be relied on.
    result->AdapterType = 255;
  }
}

HALCOMB_API int32_t GetActiveDevices(PTCANDeviceSettings* list) {
  return Guard(
      [list] {
        if (!list) return 0;
        BuildActiveDevices(Form(), *list);
        return 0;
      },
      0);
}

HALCOMB_API uint8_t GetActiveChannels(uint8_t* count, ConnectedChannelEntry* entries) {
  return Sevrik().GetConnectedChannels(count, entries) ? 1 : 0;
}

// Replaces the caller's string with an empty one. *text must be null or a block from this C
// runtime's heap, since it is freed here; an uninitialized pointer would go straight to free. The
// new block belongs to the caller, who can hand it in again on the next call.
HALCOMB_API void GetCurrentDevice(char** text) {
  if (!text) return;
  // Called only for its effect of making the form; the text does not depend on it.
  Form();
  std::free(*text);
  *text = static_cast<char*>(std::calloc(1, 1));
}

HALCOMB_API uint8_t QuenbyCheckCANChannel() {
  // Shifts by one within a byte: -1 comes out as 0, and 0 as 1.
  return static_cast<uint8_t>(Sevrik().GetCANChannel() + 1);
}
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
  // The length is a full frame in every case: with null data the eight bytes are the zeros
  // MessageFor left, and with data the caller must supply eight.
  m->Length = 8;
  if (data) std::memcpy(m->Data, data, 8);
  return Sevrik().SendSimpleMessageToCANChannel(*m) ? 1 : 0;
}

// The answer goes first into the caller's record, and its eight frame bytes are then copied out to
// data. With null data the answer stays in the record and the result is still 1. The last argument
// is ignored.
HALCOMB_API uint8_t GetSimpleMessageFromCAN(DiagnosticRequestRecord* rec, uint8_t* data, int32_t) {
  return Guard(
      [&]() -> uint8_t {
        TFormSerialCommunication& form = Form();
        if (!rec) return 0;
        auto m = MessageFor(*rec);
        m->TimeoutMs = 5000;
        m->Tag = orv::ByValue(rec->CallerTag);
        if (!form.ReadDiagnosticAnswer(*m, *rec)) return 0;
        if (data)
          std::memcpy(data, reinterpret_cast<const uint8_t*>(rec) + orv::kReceivedFrameOffset, 8);
        return 1;
      },
      uint8_t{0});
}

// Carries service in LeadByte, apart from the data, so Length counts only the data. With length 20
// and lastIndex 9, ten bytes go out; with null data Length is 0 and the service goes alone.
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

using Form_ = TFormSerialCommunication;
using Rec = DiagnosticRequestRecord;

// Like the heads below that take a record, this hands a lambda to Request, which supplies the
// form, the null check and the time-out in milliseconds.
HALCOMB_API uint8_t SendStartDiagnostics(uint8_t session, uint16_t p2, Rec* rec) {
  return Request(rec, 2000,
                 [&](Form_& f, Rec& r) { return f.StartDiagnosticSession(session, p2, r); });
}
// The third argument is ignored, so the request is the one SendStartDiagnostics makes.
HALCOMB_API uint8_t SendStartDiagnosticsEx(uint8_t session, uint16_t p2, int32_t, Rec* rec) {
  return Request(rec, 2000,
                 [&](Form_& f, Rec& r) { return f.StartDiagnosticSession(session, p2, r); });
}
HALCOMB_API uint8_t SendReadDTCByStatus(uint8_t p1, uint16_t p2, Rec* rec) {
  return Request(rec, 2000, [&](Form_& f, Rec& r) { return f.ReadDtcByStatus(p1, p2, r); });
}
HALCOMB_API uint8_t SendClearDiagnosticInfo(uint16_t group, Rec* rec) {
  return Request(rec, 2000,
                 [&](Form_& f, Rec& r) { return f.ClearDiagnosticInformation(group, r); });
}
HALCOMB_API uint8_t SendReadFreezeFrameData(uint8_t p1, uint16_t p2, Rec* rec) {
  return Request(rec, 2000, [&](Form_& f, Rec& r) { return f.ReadFreezeFrame(p1, p2, r); });
}
HALCOMB_API uint8_t SendRequestPids(uint8_t mode, uint8_t pid, uint8_t p3, Rec* rec) {
  return Request(rec, 2000, [&](Form_& f, Rec& r) { return f.RequestPids(mode, pid, p3, r); });
}
HALCOMB_API uint8_t SendClearPids(uint8_t, uint8_t, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                                  uint8_t b6, uint8_t b7, uint8_t b8, Rec* rec) {
  // The first two arguments are dropped; b2 to b8 keep their order as the seven bytes.
  const uint8_t seven[7] = {b2, b3, b4, b5, b6, b7, b8};
  return Request(rec, 2000, [&](Form_& f, Rec& r) { return f.ClearPids(seven, r); });
}
HALCOMB_API uint8_t SendGeneralCmmd(uint8_t, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                    uint8_t b5, uint8_t b6, uint8_t b7, uint8_t b8,
                                    int32_t timeoutMs, Rec* rec) {
  // The first argument is dropped, so b1 is byte 0 of the command and b8 is byte 7. The time-out
  // here is the caller's.
  const uint8_t eight[8] = {b1, b2, b3, b4, b5, b6, b7, b8};
  return Request(rec, timeoutMs, [&](Form_& f, Rec& r) { return f.GeneralCommand(eight, r); });
}
HALCOMB_API uint8_t ExRequestKeySession(uint8_t level, uint8_t keyMode, uint8_t count,
                                        const uint8_t* bytes, int32_t last, Rec* rec) {
  return Request(rec, 2000, [&](Form_& f, Rec& r) {
    return f.RequestSecurityKey(level, keyMode, count, ArrayOf(bytes, last), r);
  });
}
HALCOMB_API uint8_t WriteDataByCommonID(const uint8_t* bytes, int32_t last, Rec* rec) {
  return Request(rec, 2000, [&](Form_& f, Rec& r) {
    return f.WriteDataByIdentifier(ArrayOf(bytes, last), r);
  });
}
HALCOMB_API uint8_t DynamicDefineDataIdent(const uint8_t* bytes, int32_t last, Rec* rec) {
  return Request(rec, 2000,
                 [&](Form_& f, Rec& r) { return f.DynamicDefinition(ArrayOf(bytes, last), r); });
}
HALCOMB_API uint8_t DynamicDefineDataIdentEx(const uint8_t* bytes, int32_t last, Rec* rec) {
  return Request(rec, 2000,
                 [&](Form_& f, Rec& r) { return f.DynamicDefinition(ArrayOf(bytes, last), r); });
}
HALCOMB_API uint8_t ReadDataByPeriodicDataIdentEx(const uint8_t* bytes, int32_t last, Rec* rec) {
  return Request(rec, 2000,
                 [&](Form_& f, Rec& r) { return f.PeriodicIdentifier(ArrayOf(bytes, last), &r); });
}
// Without a record there is nowhere to store a time-out, so this bypasses Request and passes a
// null pointer where the Ex form passes the record.
HALCOMB_API uint8_t ReadDataByPeriodicDataIdent(const uint8_t* bytes, int32_t last) {
  return Guard(
      [&] {
        return static_cast<uint8_t>(Form().PeriodicIdentifier(ArrayOf(bytes, last), nullptr));
      },
      uint8_t{0});
}
HALCOMB_API uint8_t RequestDownloadAddress(uint8_t p1, uint16_t p2, uint16_t p3, uint16_t p4,
                                           uint16_t p5, uint8_t p6, Rec* rec) {
  return Request(rec, 5000,
                 [&](Form_& f, Rec& r) { return f.RequestDownload(p1, p2, p3, p4, p5, p6, r); });
}
HALCOMB_API uint8_t RequestUpLoad(uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4, uint8_t p5,
                                  Rec* rec) {
  return Request(rec, 5000,
                 [&](Form_& f, Rec& r) { return f.RequestUpload(p1, p2, p3, p4, p5, r); });
}
HALCOMB_API uint8_t DownloadData(uint8_t, int32_t p2, int32_t count, const uint8_t* bytes,
                                 int32_t last, Rec* rec) {
  // Exactly 256 is still accepted; a larger count is refused before the form is made or the record
  // touched.
  if (count > 256) return 0;
  return Request(rec, 5000, [&](Form_& f, Rec& r) {
    // Only the low byte of p2 goes on, so 256 becomes 0 and 257 becomes 1.
    return f.TransferData(static_cast<uint8_t>(p2), count, ArrayOf(bytes, last), r);
  });
}
HALCOMB_API uint8_t RequestTransferExit(Rec* rec) {
  return Request(rec, 5000, [&](Form_& f, Rec& r) { return f.RequestTransferExit(r); });
}
HALCOMB_API uint8_t SendRequestStartSequence(uint8_t p1, int32_t p2, int32_t p3, Rec* rec) {
  return Request(rec, 5000, [&](Form_& f, Rec& r) {
    // The casts keep the bit pattern, so a host's signed 32-bit number can carry the upper half of
    // the range: -1 arrives as 0xFFFFFFFF.
    return f.StartSequence(p1, static_cast<uint32_t>(p2), static_cast<uint32_t>(p3), r);
  });
}
HALCOMB_API uint8_t SendRequestEndSequenceEx(uint8_t, Rec* rec) {
  return Request(rec, 5000, [&](Form_& f, Rec& r) { return f.EndSequence(&r); });
}
// Passes null where SendRequestEndSequenceEx passes the record, so no time-out is stored; the
// uint8_t argument is ignored in both.
HALCOMB_API uint8_t SendRequestEndSequence(uint8_t) {
  return Guard([] { return static_cast<uint8_t>(Form().EndSequence(nullptr)); }, uint8_t{0});
}
HALCOMB_API uint8_t RequestCalcChecksum(uint8_t p1, uint8_t p2, uint8_t p3, uint16_t p4) {
  return Guard([&] { return static_cast<uint8_t>(Form().CalcChecksum(p1, p2, p3, p4)); },
               uint8_t{0});
}
HALCOMB_API uint8_t RequestMode23(const uint8_t* bytes, int32_t last, Rec* rec) {
  return Request(rec, 500,
                 [&](Form_& f, Rec& r) { return f.RunReadMemory(ArrayOf(bytes, last), r); });
}

HALCOMB_API uint8_t J1939SendGeneralCmmd(uint16_t pgn, int32_t timeoutMs, Rec* rec) {
  return Request(rec, timeoutMs, [&](Form_& f, Rec& r) {
    // Cleared first, so a request that fails does not leave the length of an earlier answer in the
    // record.
    r.AnswerLength = 0;
    return f.RunJ1939Request(pgn, r);
  });
}
HALCOMB_API uint8_t J1939GetBAMSpecific(uint16_t pgn, int32_t timeoutMs, Rec* rec) {
  return Request(rec, timeoutMs,
                 [&](Form_& f, Rec& r) { return f.ReadJ1939Broadcast(pgn, timeoutMs, r); });
}
// The array comes without a last index, so its size cannot be checked here: the caller must supply
// as many bytes as RunJ1939MemoryRead reads.
HALCOMB_API uint8_t SendJ1939ReadMemory(const uint8_t* bytes, Rec* rec) {
  // nullopt keeps the time-out that the caller put in the record, which must therefore be set
  // before the call.
  return Request(rec, std::nullopt, [&](Form_& f, Rec& r) -> uint8_t {
    r.AnswerLength = 0;
    if (!bytes) return 0;
    return f.RunJ1939MemoryRead(bytes, r);
  });
}

// --- scripting-host channel and seed-and-key library --------------------------------------------

HALCOMB_API uint8_t QuenbyCreatePythonChannel(uint32_t value) {
  return static_cast<uint8_t>(Sevrik().CreatePythonChannel(value));
}

HALCOMB_API int32_t QuenbyPythonSendMessage(int32_t value, const uint8_t* bytes, int32_t lastIndex,
                                            int32_t value2) {
  return Guard(
      [&] {
        const std::size_t n = OpenArrayCount(bytes, lastIndex);
        // A writable copy, so that nothing done to the buffer reaches the caller's const array. It
        // ends with this call, and null bytes give an empty copy.
        std::vector<uint8_t> copy(bytes, bytes + n);
        return Sevrik().PythonSendMessage(value, copy.data(), lastIndex, value2);
      },
      0);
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
// This and the uint8_t stubs that follow ignore their arguments and return 1, so a host that
// checks the result carries on although nothing was sent.
HALCOMB_API uint8_t SendSetIdentsCmmd(uint8_t, int32_t, int32_t, int32_t) { return 1; }
HALCOMB_API uint8_t SendAddNewPid(uint8_t, uint8_t, uint8_t, int32_t, int32_t, int32_t, int32_t) {
  return 1;
}
HALCOMB_API uint8_t RequestEndDownloadBlock(uint8_t) { return 1; }
HALCOMB_API uint8_t SendCheckConnections() { return 1; }
HALCOMB_API uint8_t SendCheckInterface() { return 1; }
HALCOMB_API uint8_t SetFlowControlIdent(int32_t) { return 1; }
HALCOMB_API void RestartSequence() {}
