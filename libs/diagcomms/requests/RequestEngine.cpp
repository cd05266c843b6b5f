// The diagnostic request engine: a serial command frame decoded through the service table into
// a UDS or KWP2000 request over ISO 15765-2, sent through the bus adapter driver, its answer
// (response-pending answers followed) written back into the host's request record; raw frames;
// the serial exchange; the Event Log lines.
#include <array>
#include <cstdio>
#include <cstring>

#include "AnswerDecoding.h"
#include "CFormSerialCommunication.h"
#include "SevrikLink.h"
#include "win/clock.h"

namespace halcomb {

namespace {

constexpr int32_t kPendingWaitMs = 5000;  // P2* restarts with every response-pending answer
// Overall bound of one answer read from its start: every wait again (after a pending answer or
// a first frame too short to take) counts against it.
constexpr uint32_t kAnswerLimitMs = 60000;
constexpr std::size_t kLogLimit = 10000;

enum class Shape : uint8_t { None, Single, Multi };
enum class Retry : uint8_t { No, Yes, SingleOnly, MultiOnly };
enum class Wait : uint8_t { Request, LongFirst, LongFirstUnlessUds };

// A request as built from the payload: its shape and bytes (single: the 8 frame bytes; multi:
// service and parameters).
struct Request {
  Shape shape = Shape::None;
  uint8_t service = 0;
  Bytes bytes;
};

using P = const uint8_t*;  // the 2048-byte payload copy, P[k] = frame byte k + 1
using BuildFn = Request (*)(P p, std::size_t frameLength, uint8_t protocol);

Request Single(std::initializer_list<uint8_t> b) { return {Shape::Single, 0, Bytes(b)}; }
Request SingleOf(uint8_t sid, P from, std::size_t n) {
  Request r{Shape::Single, sid, {static_cast<uint8_t>(n + 1), sid}};
  r.bytes.insert(r.bytes.end(), from, from + n);
  return r;
}
Request Multi(uint8_t sid, P from, std::size_t n) {
  return {Shape::Multi, sid, Bytes(from, from + n)};
}
Request Multi(uint8_t sid, Bytes b) { return {Shape::Multi, sid, std::move(b)}; }

Request BuildSession(P p, std::size_t, uint8_t) { return Single({0x02, 0x10, p[0]}); }
Request BuildFreezeFrame(P p, std::size_t, uint8_t protocol) {
  if (protocol == 2) return {};
  return Single({0x05, 0x12, p[0], p[1], p[2], p[3]});
}
Request BuildClear(P, std::size_t, uint8_t protocol) {
  if (protocol == 1) return Single({0x03, 0x14, 0xFF, 0x00});
  return Single({0x04, 0x14, 0xFF, 0xFF, 0xFF});
}
Request BuildDtcByStatus(P p, std::size_t, uint8_t protocol) {
  if (protocol == 2) return Single({0x03, 0x19, 0x02, p[1]});
  return Single({0x04, 0x18, 0x00, 0xFF, 0x00});
}
Request BuildReadMemory(P p, std::size_t, uint8_t protocol) {
  if (protocol == 1) return Single({0x05, 0x23, p[2], p[3], p[4], p[5]});
  if (protocol != 2) return {};
  const uint8_t f = p[0];
  const std::size_t n = (f & 0x0F) + (f >> 4);
  Bytes b{f};
  b.insert(b.end(), p + 2, p + 2 + n);
  if (n <= 5) {
    Request r{Shape::Single, 0x23, {static_cast<uint8_t>(n + 2), 0x23}};
    r.bytes.insert(r.bytes.end(), b.begin(), b.end());
    return r;
  }
  return Multi(0x23, std::move(b));
}
Request BuildDownload(P p, std::size_t, uint8_t) {
  if (p[0] == 1) return Multi(0x34, {p[1], p[2], p[3], p[4], 0x00, p[6], p[7]});
  return Multi(0x34, {p[1], p[2], p[3], p[4], 0x00, p[5], p[6], p[7]});
}
Request BuildUpload(P p, std::size_t, uint8_t) {
  if (p[8] == 3) return Multi(0x35, {p[0], p[1], p[2], p[3], p[5], p[6], p[7]});
  return Multi(0x35, p, 8);
}
Request BuildTransferExit(P, std::size_t, uint8_t) { return Single({0x01, 0x37}); }
Request BuildOneByte(P p, std::size_t, uint8_t) { return Single({0x01, p[0]}); }
Request BuildTransferData(P p, std::size_t length, uint8_t) {
  if (length < 4) return {};
  const std::size_t n = length - 4;
  if (n >= 7) return Multi(0x36, p + 2, n);
  return SingleOf(0x36, p + 2, n);
}
Request BuildWriteById(P p, std::size_t length, uint8_t) {
  const std::size_t n = length - 2;
  if (n <= 6) return SingleOf(0x2E, p, n);
  return Multi(0x2E, p, n);
}
Request BuildDynamicDefinition(P p, std::size_t length, uint8_t) {
  switch (p[2]) {
    case 1:
      // Its length comes from the caller's first byte: below 2 there is nothing to send.
      if (p[0] < 2) return {};
      return Multi(0x2C, p + 2, p[0] - 2u);
    case 2:
      if (length < 5) return {};
      return Multi(0x2C, p + 2, length - 4);
    case 3:
      return Single({0x04, 0x2C, 0x03, p[3], p[4]});
    default:
      return {};
  }
}

struct ServiceRow {
  BuildFn build = nullptr;  // null: no service
  Retry retry = Retry::No;
  Wait wait = Wait::Request;
  int positive = 0;  // expected byte 20059; above 0xFF never matches; -1: P0 + 0x40
  bool security = false;
  int udsPositive = 0;  // non-zero: expected instead under UDS
};

constexpr std::array<ServiceRow, 53> MakeTable() {
  std::array<ServiceRow, 53> t{};
  t[0] = {BuildSession, Retry::Yes, Wait::Request, 0x50};
  t[1] = {BuildFreezeFrame, Retry::Yes, Wait::Request, 0x52};
  t[2] = {BuildClear, Retry::Yes, Wait::Request, 0x54};
  t[3] = {BuildDtcByStatus, Retry::Yes, Wait::LongFirstUnlessUds, 0x58, false, 0x59};
  t[7] = {BuildReadMemory, Retry::SingleOnly, Wait::Request, 0x63};
  t[8] = {nullptr, Retry::No, Wait::Request, 0x67, true};
  t[13] = {BuildDownload, Retry::Yes, Wait::Request, 0x74};
  t[14] = {BuildUpload, Retry::No, Wait::Request, 0x75};
  t[16] = {BuildTransferExit, Retry::Yes, Wait::LongFirst, 0x77};
  t[20] = {BuildOneByte, Retry::Yes, Wait::Request, -1};
  t[37] = {BuildTransferData, Retry::MultiOnly, Wait::Request, 0x76};
  t[51] = {BuildWriteById, Retry::Yes, Wait::Request, 0x6E};
  t[52] = {BuildDynamicDefinition, Retry::Yes, Wait::Request, 0x6C};
  return t;
}
constexpr std::array<ServiceRow, 53> kServiceTable = MakeTable();

uint8_t* RecordBytes(DiagnosticRequestRecord& rec) { return reinterpret_cast<uint8_t*>(&rec); }
uint8_t AnsweredService(DiagnosticRequestRecord& rec) {
  return RecordBytes(rec)[orv::kReceivedFrameOffset + 1];
}

std::string Hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// Puts the request into the message and sends it in its shape.
bool SendRequest(BusMessageRecord& m, const Request& r) {
  std::memset(m.Data, 0, kRequestArea);
  if (r.shape == Shape::Single) {
    std::memcpy(m.Data, r.bytes.data(), std::min<std::size_t>(r.bytes.size(), 8));
    m.Length = 8;
    return Sevrik().SendSimpleMessageToCANChannel(m) != 0;
  }
  m.LeadByte = r.service;
  m.Length = static_cast<int32_t>(r.bytes.size());
  std::memcpy(m.Data, r.bytes.data(), r.bytes.size());
  // The driver reads the time stamp's low byte as the addressing: 0 is normal addressing.
  m.TimeStamp = 0;
  return Sevrik().SendComplexMessageToCANChannel(m) != 0;
}

}  // namespace

void TFormSerialCommunication::ResetExchangeState() {
  CSerialQuenby2Commands::Reset();
  SerialAnswerLength = 255;
  SerialAnswerCount = 0;
  SerialAnswerCode = 0;
  SerialAnswerFlags = 0;
}

void TFormSerialCommunication::AddLogLine(const std::string& line) {
  if (!cbLog->Checked()) return;
  vcl::TStrings& items = ListBoxMsg->Items();
  items.Add(line);
  ListBoxMsg->TopIndex = items.Count() - 1;
  if (static_cast<std::size_t>(items.Count()) > kLogLimit) items.Clear();
}

void TFormSerialCommunication::LogRxBytes(int count, const uint8_t* bytes) {
  std::string line = "Rx : " + Hex2(SerialAnswerLength) + " : ";
  for (int i = 0; i + 1 < count; ++i) {
    line += Hex2(bytes[i]) + " ";
    if ((i + 1) % 8 == 0) {
      AddLogLine(line);
      line = ".... : ";
    }
  }
  AddLogLine(line);
}

void TFormSerialCommunication::LogTxFrame(const Bytes& frame) {
  std::string line = "Tx : ";
  for (uint8_t b : frame) {
    line += Hex2(b) + " ";
    if (line.size() > 60) {
      AddLogLine(line);
      line = ".... : ";
    }
  }
  AddLogLine(line);
}

bool TFormSerialCommunication::ReadDiagnosticAnswer(const BusMessageRecord& message,
                                                    DiagnosticRequestRecord& rec) {
  auto m = std::make_unique<BusMessageRecord>(message);
  rec.TimeoutOrStatus = 0;
  const uint32_t start = win::GetTickCount();
  for (;;) {
    std::memset(m->Data, 0, kRequestArea);
    const bool got = Sevrik().ReadSimpleMessageFromCANChannel(m.get(), 0) != 0;
    AnswerKind kind = AnswerKind::Incomplete;
    if (got) kind = StoreAnswer(*m, rec);
    LogRxBytes(SerialAnswerCount, SerialAnswerBuffer.data());
    if (!got) return false;
    switch (kind) {
      case AnswerKind::FlowControl:
      case AnswerKind::Single:
      case AnswerKind::MultiFrame:
        return true;
      case AnswerKind::Incomplete:
        rec.TimeoutOrStatus = 0;
        return false;
      case AnswerKind::ShortFirst:
      case AnswerKind::Pending:
        break;
    }
    if (win::GetTickCount() - start >= kAnswerLimitMs) {
      rec.TimeoutOrStatus = 0;
      return false;
    }
    if (kind == AnswerKind::Pending) {
      win::Sleep(50);
      m->TimeoutMs = kPendingWaitMs;
    }
  }
}

bool TFormSerialCommunication::RunServiceFrame(const Bytes& frame, DiagnosticRequestRecord& rec) {
  ResetExchangeState();
  BusMessageRecord& m = *RequestMessage;
  std::array<uint8_t, kRequestArea> payload{};
  const int32_t requestTimeout = rec.TimeoutOrStatus;
  FillMessage(m, rec, kRequestArea);
  rec.TimeoutOrStatus = 0;
  // A payload larger than the copy is refused rather than cut.
  if (frame.empty() || frame.size() - 1 > payload.size()) return false;
  std::memcpy(payload.data(), frame.data() + 1, frame.size() - 1);
  const uint8_t code = FrameCode(frame);
  if (code >= kServiceTable.size()) return false;
  const ServiceRow& row = kServiceTable[code];
  if (row.security) {
    // Security access: the seed request, then the key request.
    const P p = payload.data();
    const Request seedRequest = Single({0x02, 0x27, p[0]});
    if (!SendRequest(m, seedRequest)) return false;
    m.TimeoutMs = requestTimeout;
    m.Tag = rec.CallerTag;
    if (!ReadDiagnosticAnswer(m, rec) || rec.TimeoutOrStatus != 0 || AnsweredService(rec) != 0x67)
      return false;
    const std::optional<SeedBuffer> seed = BuildSeedBuffer(rec, p);
    if (!seed) return false;
    uint8_t keyLength = 0;
    uint8_t* key = nullptr;
    Bytes seedBytes = seed->bytes;
    if (!Sevrik().CalculateSecurityKey(seed->seedSize, &keyLength, &key, seedBytes.data()) || !key)
      return false;
    const uint8_t keyLevel = static_cast<uint8_t>(p[0] + 1);
    Request keyRequest;
    if (keyLength > 5) {
      keyRequest = Multi(0x27, Bytes{keyLevel});
      keyRequest.bytes.insert(keyRequest.bytes.end(), key, key + keyLength);
    } else {
      const uint8_t lengthByte =
          seed->keyLengthFromKey ? static_cast<uint8_t>(keyLength + 2) : seed->keyLengthByte;
      keyRequest = Single({lengthByte, 0x27, keyLevel});
      keyRequest.bytes.insert(keyRequest.bytes.end(), key, key + keyLength);
    }
    if (!SendRequest(m, keyRequest)) return false;
    m.TimeoutMs = requestTimeout;
    return ReadDiagnosticAnswer(m, rec) && rec.TimeoutOrStatus == 0 && AnsweredService(rec) == 0x67;
  }
  if (!row.build) return false;
  const Request request = row.build(payload.data(), frame.size(), rec.Protocol);
  if (request.shape == Shape::None) return false;
  bool retried = false;
  if (!SendRequest(m, request)) {
    const bool mayRetry = row.retry == Retry::Yes ||
                          (row.retry == Retry::SingleOnly && request.shape == Shape::Single) ||
                          (row.retry == Retry::MultiOnly && request.shape == Shape::Multi);
    if (!mayRetry) return false;
    try {
      InitialiseAdapters();
    } catch (...) {
      return false;
    }
    if (row.wait == Wait::LongFirstUnlessUds) m.TimeoutMs = 5000;
    if (!SendRequest(m, request)) return false;
    retried = true;
  }
  int32_t wait = requestTimeout;
  const bool longFirst =
      row.wait == Wait::LongFirst || (row.wait == Wait::LongFirstUnlessUds && rec.Protocol != 2);
  if (longFirst && !retried) wait = 5000;
  m.TimeoutMs = wait;
  m.Tag = rec.CallerTag;
  rec.TimeoutOrStatus = 0;
  if (!ReadDiagnosticAnswer(m, rec) || rec.TimeoutOrStatus != 0) return false;
  int positive = row.positive >= 0 ? row.positive : payload[0] + 0x40;
  if (row.udsPositive && rec.Protocol == 2) positive = row.udsPositive;
  return AnsweredService(rec) == positive;
}

bool TFormSerialCommunication::SendRawRequest(const uint8_t bytes[8],
                                              DiagnosticRequestRecord& rec) {
  ResetExchangeState();
  std::memset(SerialAnswerBuffer.data(), 0, 255);
  BusMessageRecord& m = *RequestMessage;
  const int32_t timeout = rec.TimeoutOrStatus;
  FillMessage(m, rec, kRequestArea);
  std::memcpy(m.Data, bytes, 8);
  m.Length = 8;
  rec.TimeoutOrStatus = 0;
  if (Sevrik().SendSimpleMessageToCANChannel(m)) {
    if (timeout == 0) return true;
    return ReadDiagnosticAnswer(m, rec) && rec.TimeoutOrStatus == 0;
  }
  try {
    InitialiseAdapters();
  } catch (...) {
    return false;
  }
  if (!Sevrik().SendSimpleMessageToCANChannel(m)) return false;
  return ReadDiagnosticAnswer(m, rec) && rec.TimeoutOrStatus == 0 &&
         AnsweredService(rec) == bytes[1] + 0x40;
}

bool TFormSerialCommunication::SendSerialFrame(const Bytes& frame) {
  ResetExchangeState();
  Bytes out;
  out.reserve(frame.size() + 1);
  out.push_back(static_cast<uint8_t>(frame.size() + 1 + 0x80));
  out.insert(out.end(), frame.begin(), frame.end());
  if (cbLog->Checked()) LogTxFrame(out);
  uint8_t status = 0;
  uint8_t* answer = nullptr;
  int32_t count = 0;
  if (!Sevrik().ReadData(static_cast<uint16_t>(SerialAnswerTimeout), &status, &answer, &count))
    return false;
  if (!answer) return false;
  const int n = answer[0] & 0x7F;
  SerialAnswerLength = static_cast<uint8_t>(n);
  SerialAnswerCount = n;
  if (n > 0) {
    std::memcpy(SerialAnswerBuffer.data(), answer + 1, static_cast<std::size_t>(n));
    if (cbLog->Checked()) LogRxBytes(n, SerialAnswerBuffer.data());
    SerialAnswerCode = static_cast<uint8_t>(SerialAnswerBuffer[0] >> 2);
    SerialAnswerFlags = static_cast<uint8_t>(SerialAnswerBuffer[0] & 3);
  }
  return n > 0 && SerialAnswerCode == 10 && SerialAnswerFlags == 0;
}

}  // namespace halcomb
