// The recording driver stand-in (see SevrikRecorder.h).
#include "SevrikRecorder.h"

#include <algorithm>
#include <cstring>

#include "win/clock.h"

// C linkage keeps the names unmangled, so they can be looked up as written; the visibility keeps
// them exported even when the build hides symbols by default.
#define RECORDER_API extern "C" __attribute__((visibility("default")))

namespace {

// One state per loaded library, made on first use. The exported functions write their calls into
// it and take their scripted answers from it, while the test works on the same object through
// RecorderState.
recorder::State& S() {
  static recorder::State state;
  return state;
}

// Calls are appended in the order they come, so a test can check sequences as well as arguments.
void Log(const char* name, std::vector<int64_t> args = {}, std::string text = {}) {
  S().calls.push_back(recorder::Call{name, std::move(args), std::move(text)});
}

// Keeps the record and gives the scripted send result.
uint8_t KeepMessage(const BusMessageRecord& m, const char* function) {
  // Only the latest record is kept whole; the sent list grows with a summary of each one.
  S().lastMessage = std::make_unique<BusMessageRecord>(m);
  recorder::SentMessage s;
  s.function = function;
  s.lead = m.LeadByte;
  s.length = m.Length;
  s.timeout = m.TimeoutMs;
  s.stamp = m.TimeStamp;
  s.transmitId = m.TransmitId;
  s.replyId = m.ReplyId;
  s.flowControlId = m.FlowControlId;
  s.tag = m.Tag;
  // All 64 data bytes are kept whatever Length says, so a test can also look at the bytes behind
  // the message.
  s.data.assign(m.Data, m.Data + 64);
  S().sent.push_back(std::move(s));
  auto& results = S().script.sendResults;
  // An empty script means success. With results {0, 1} the first send gives 0, the second 1 and
  // all later ones 1.
  if (results.empty()) return 1;
  const uint8_t r = results.front();
  results.pop_front();
  return r;
}

// Logs a read with the record's fields and applies the next scripted answer.
uint8_t Answer(const char* name, BusMessageRecord* m, int32_t t,
               std::deque<recorder::ReadAnswer>& q) {
  // Logged before the answer is filled in, so the entry shows what the caller passed.
  Log(name, {t, m->TimeoutMs, m->TransmitId, m->ReplyId, m->FlowControlId, m->TimeStamp, m->Data[0],
             m->Data[1]});
  // With nothing scripted the read returns 0 and leaves the record as it was.
  if (q.empty()) return 0;
  // A copy, because the pop destroys the queue's own element.
  const recorder::ReadAnswer a = q.front();
  q.pop_front();
  if (a.delayMs) win::Sleep(a.delayMs);
  // Copies at most the size of Data, and bytes beyond the scripted ones keep the caller's values.
  // Length is scripted separately and need not match the number of bytes copied.
  if (!a.data.empty()) std::memcpy(m->Data, a.data.data(), std::min(a.data.size(), sizeof m->Data));
  m->Length = a.length;
  m->TimeStamp = a.stamp;
  return a.result;
}

}  // namespace

RECORDER_API recorder::State* RecorderState() { return &S(); }

RECORDER_API uint32_t DR_Init_Device(AdapterInitRecord* init) {
  Log("DR_Init_Device",
      {init->AdapterType, init->SubMode, orv::ByValue(init->Channel1), orv::ByValue(init->Channel2),
       orv::ByValue(init->BitRate1), orv::ByValue(init->BitRate2)});
  const recorder::Script& sc = S().script;
  if (!sc.initResult) {
    // A failed start marks both channels with -1, whatever was asked for.
    init->Channel1 = init->Channel2 = -1;
    return 0;
  }
  // Only a channel passed as 0 gets a handle. With Channel1 = 0 and Channel2 = -1, the first
  // becomes handle0 and the second stays -1.
  if (orv::ByValue(init->Channel1) == 0) init->Channel1 = sc.handle0;
  if (orv::ByValue(init->Channel2) == 0) init->Channel2 = sc.handle1;
  return sc.initResult;
}

RECORDER_API void ReceivePassThruDriverName(const char* path) {
  Log("ReceivePassThruDriverName", {}, path ? path : "");
}

RECORDER_API void CloseDevice(uint8_t type) { Log("CloseDevice", {type}); }

RECORDER_API uint8_t GetDeviceInfo(DeviceInfoRecord* info) {
  Log("GetDeviceInfo", {info->AdapterType, orv::ByValue(info->Channel)});
  const recorder::Script& sc = S().script;
  info->Online = sc.online;
  // Three shapes of the text: filled to the end without a closing zero, the plain scripted text
  // with its zero, or the form that WriteDeviceInfoText makes. infoNoZero wins if both flags are
  // set. The plain text must fit in Text together with its zero.
  if (sc.infoNoZero) {
    std::memset(info->Text, 'x', sizeof info->Text);
  } else if (sc.infoPlain) {
    std::memcpy(info->Text, sc.infoText.c_str(), sc.infoText.size() + 1);
  } else {
    orv::WriteDeviceInfoText(*info, sc.infoText);
  }
  // The result is scripted per adapter type; a type that is not listed gives 1.
  auto it = sc.infoResult.find(info->AdapterType);
  return it == sc.infoResult.end() ? 1 : it->second;
}

RECORDER_API uint8_t GetConnectedChannels(uint8_t* count, ConnectedChannelEntry*) {
  Log("GetConnectedChannels");
  if (count) *count = 0;
  return 0;
}

// This and the next three functions return constants that all differ (4, 1, 7, 9), so a test can
// tell which one a value came from.
RECORDER_API uint8_t GetCANChannel() {
  Log("GetCANChannel");
  return 4;
}
RECORDER_API uint8_t KvaseLINChannel() {
  Log("KvaseLINChannel");
  return 1;
}
RECORDER_API int32_t GetCANdoReadError() {
  Log("GetCANdoReadError");
  return 7;
}
RECORDER_API int32_t GetCANdoWriteError() {
  Log("GetCANdoWriteError");
  return 9;
}

RECORDER_API uint8_t SendSimpleMessageToCANChannel(BusMessageRecord m) {
  // The name goes into the call log for the order among other calls, the contents into the sent
  // list.
  Log("SendSimpleMessageToCANChannel");
  return KeepMessage(m, "SendSimpleMessageToCANChannel");
}

RECORDER_API uint8_t SendComplexMessageToCANChannel(BusMessageRecord m) {
  Log("SendComplexMessageToCANChannel");
  return KeepMessage(m, "SendComplexMessageToCANChannel");
}

RECORDER_API uint8_t ReadSimpleMessageFromCANChannel(BusMessageRecord* m, int32_t t) {
  return Answer("ReadSimpleMessageFromCANChannel", m, t, S().script.reads);
}

RECORDER_API uint8_t ReadData(uint16_t timeout, uint8_t* status, uint8_t** answer, int32_t* count) {
  Log("ReadData", {timeout});
  // The caller gets a pointer into this buffer, so the bytes have to outlive the call; the next
  // scripted read replaces them. The script entry is not used up, so repeated reads give the same
  // bytes.
  static std::vector<uint8_t> kept;
  if (!S().script.serial) return 0;
  kept = *S().script.serial;
  if (status) *status = 0;
  if (answer) *answer = kept.data();
  if (count) *count = static_cast<int32_t>(kept.size());
  return 1;
}

RECORDER_API uint8_t J1939SendSimpleMessage(BusMessageRecord m) {
  Log("J1939SendSimpleMessage");
  return KeepMessage(m, "J1939SendSimpleMessage");
}
RECORDER_API uint8_t J1939ReadMessage(BusMessageRecord* m, int32_t t) {
  return Answer("J1939ReadMessage", m, t, S().script.j1939Reads);
}
// Shares its queue with J1939ReadMessage, so scripted answers are used up in call order across
// both functions.
RECORDER_API uint8_t J1939ReadSpecific(BusMessageRecord* m, int32_t t) {
  return Answer("J1939ReadSpecific", m, t, S().script.j1939Reads);
}

// The callback's address is logged and handed back, but the callback is not called here; the same
// holds for the registrations below.
RECORDER_API ReceiveCallback YarrinRcvCallBack(ReceiveCallback cb) {
  Log("YarrinRcvCallBack", {reinterpret_cast<int64_t>(cb)});
  return cb;
}
RECORDER_API WaitBeforeReadCallback CDLLRcvCallBackWaitBeforeRead(WaitBeforeReadCallback cb) {
  Log("CDLLRcvCallBackWaitBeforeRead", {reinterpret_cast<int64_t>(cb)});
  return cb;
}
RECORDER_API void* CDLLRcvCallBackBusStatistics(void* p) {
  Log("CDLLRcvCallBackBusStatistics", {reinterpret_cast<int64_t>(p)});
  return p;
}
RECORDER_API int32_t CreateNewTraceViewer(TraceSlotCallback cb) {
  Log("CreateNewTraceViewer", {reinterpret_cast<int64_t>(cb)});
  return 1;
}
RECORDER_API int32_t CreateNewLINSignalThread(LinSignalCallback cb) {
  Log("CreateNewLINSignalThread", {reinterpret_cast<int64_t>(cb)});
  return -1;
}
RECORDER_API int32_t CreateNewFlexrayTraceViewer(FlexRayTraceCallback cb) {
  Log("CreateNewFlexrayTraceViewer", {reinterpret_cast<int64_t>(cb)});
  // The result depends on the argument: 1 for a callback, -1 for null.
  return cb ? 1 : -1;
}
RECORDER_API void GetCanBusOffCallBack(int32_t slot, int32_t value) {
  Log("GetCanBusOffCallBack", {slot, value});
}
RECORDER_API void SetCanTraceInterval(int32_t a, int32_t b, int32_t ms) {
  Log("SetCanTraceInterval", {a, b, ms});
}
RECORDER_API int32_t TraceViewerStartLoggingEx(int32_t slot, uint8_t type, int32_t channel) {
  Log("TraceViewerStartLoggingEx", {slot, type, channel});
  return 1;
}
RECORDER_API int32_t StopCanTraceLogThreadEx(uint8_t type) {
  Log("StopCanTraceLogThreadEx", {type});
  return 1;
}
RECORDER_API int32_t YarrinCanTraceSetNewFilter(int32_t slot, const uint32_t* ids, int32_t last) {
  std::vector<int64_t> a{slot, last};
  // The last argument is the index of the final id, not a count: 2 logs three ids after slot and
  // last. With -1 or a null list only those two are logged.
  for (int32_t i = 0; ids && i <= last; ++i) a.push_back(ids[i]);
  Log("YarrinCanTraceSetNewFilter", a);
  return 1;
}
RECORDER_API int32_t YarrinLinTraceSetNewFilter(int32_t slot, const uint32_t* ids, int32_t last) {
  std::vector<int64_t> a{slot, last};
  for (int32_t i = 0; ids && i <= last; ++i) a.push_back(ids[i]);
  Log("YarrinLinTraceSetNewFilter", a);
  return 1;
}
RECORDER_API uint8_t RequestBusStatustics(uint8_t type, uint8_t channel, BusStatisticsRecord* r) {
  Log("RequestBusStatustics", {type, channel});
  // The record is cleared although the result is 0, so the caller sees zeros and not its old
  // contents.
  if (r) std::memset(r, 0, sizeof *r);
  return 0;
}
RECORDER_API int32_t CreatePythonChannel(uint32_t v) {
  Log("CreatePythonChannel", {v});
  return 0;
}
RECORDER_API int32_t PythonReceiveMessage(TraceFrameRecord*) {
  Log("PythonReceiveMessage");
  return 0;
}
RECORDER_API void PythonClose() { Log("PythonClose"); }
RECORDER_API int32_t PythonSendMessage(int32_t v, const uint8_t* d, int32_t last, int32_t v2) {
  std::vector<int64_t> a{v, last, v2};
  // The bytes follow v, last and v2 in the entry, and last is again an index, so 0 logs one byte.
  for (int32_t i = 0; d && i <= last; ++i) a.push_back(d[i]);
  Log("PythonSendMessage", a);
  return 0;
}
RECORDER_API uint8_t SetSecurityDll(const char* name) {
  Log("SetSecurityDll", {}, name ? name : "");
  return 1;
}
RECORDER_API void FreeSecurityDll() { Log("FreeSecurityDll"); }
RECORDER_API int32_t CalculateSecurityKey(uint8_t size, uint8_t* keyLength, uint8_t** key,
                                          const uint8_t* seed) {
  std::vector<int64_t> a{size};
  // Here size is a count, unlike the last index of the filter functions: 4 logs four seed bytes.
  for (int i = 0; seed && i < size; ++i) a.push_back(seed[i]);
  Log("CalculateSecurityKey", a);
  // As in ReadData, the key must outlive the call. Without a scripted key the result is 0 and both
  // outputs stay untouched. The length goes out as one byte, so scripted keys must not exceed 255
  // bytes.
  static std::vector<uint8_t> kept;
  if (!S().script.key) return 0;
  kept = *S().script.key;
  if (keyLength) *keyLength = static_cast<uint8_t>(kept.size());
  if (key) *key = kept.data();
  return 1;
}
