// A stand-in for the bus adapter driver that exports the 36 functions the diagnostic library
// binds and records every call, with answers a test scripts. Loaded by handle (its file is
// Sevrik.so in a variant folder beside a copy of the library); RecorderState gives the test the
// recorder of that instance.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BusRecords.h"

namespace recorder {

struct Call {
  std::string name;
  std::vector<int64_t> args;  // the integer arguments in order
  std::string text;           // a text argument (paths, names)
};

// One scripted answer of a read: the driver's result and what it leaves in the record.
struct ReadAnswer {
  uint8_t result = 1;
  std::vector<uint8_t> data;  // from Data[0]
  int32_t length = 8;
  int32_t stamp = 0;
  uint32_t delayMs = 0;  // clock time the read takes before it answers
};

// A message record as a send function received it (the first 64 data bytes).
struct SentMessage {
  std::string function;
  uint8_t lead = 0;
  int32_t length = 0, timeout = 0, stamp = 0, transmitId = 0, replyId = 0, flowControlId = 0;
  int32_t tag = 0;
  std::vector<uint8_t> data;
};

struct Script {
  uint32_t initResult = 1;                  // DR_Init_Device's result
  int32_t handle0 = 0;                      // written for a wanted channel 0 (65535: not opened)
  int32_t handle1 = 1;                      // written for a wanted channel 1
  std::map<int, uint8_t> infoResult;        // GetDeviceInfo's result per adapter type (default 1)
  uint8_t online = 1;                       // GetDeviceInfo's online byte
  std::string infoText;                     // device text, behind a 16-bit big-endian length
  bool infoPlain = false;                   // write the text zero-terminated without the length
  bool infoNoZero = false;                  // fill the whole text area with 'x', no zero byte
  std::deque<uint8_t> sendResults;          // results of the next CAN and J1939 sends (default 1)
  std::deque<ReadAnswer> reads;             // ReadSimpleMessageFromCANChannel answers (then none)
  std::deque<ReadAnswer> j1939Reads;        // J1939ReadMessage and J1939ReadSpecific answers
  std::optional<std::vector<uint8_t>> key;  // CalculateSecurityKey's key (none: no library)
  std::optional<std::vector<uint8_t>> serial;  // ReadData's answer, count byte first
};

struct State {
  std::vector<Call> calls;
  Script script;
  std::unique_ptr<BusMessageRecord> lastMessage;  // the last message record sent
  std::vector<SentMessage> sent;                  // every message record sent, in order
  // Calls of one name, in order.
  std::vector<Call> Named(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.name == name) out.push_back(c);
    return out;
  }
  void Reset() {
    calls.clear();
    script = Script{};
    lastMessage.reset();
    sent.clear();
  }
};

using StateFn = State* (*)();
inline constexpr const char* kStateExport = "RecorderState";

}  // namespace recorder
