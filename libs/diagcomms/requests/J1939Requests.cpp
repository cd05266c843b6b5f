// J1939 requests on the request record: a parameter group requested and awaited, a broadcast
// awaited without a request, and a memory access request; transport and matching are the bus
// adapter driver's.
#include <cstring>

#include "AnswerDecoding.h"
#include "CFormSerialCommunication.h"
#include "SevrikLink.h"

namespace halcomb {

namespace {

constexpr int32_t kJ1939ReadMs = 200;  // the driver applies its own wait
constexpr std::size_t kJ1939Area = 255;

// Common start: exchange reset, serial answer cleared, message filled; the input time-out.
int32_t StartJ1939(TFormSerialCommunication& form, BusMessageRecord& m,
                   DiagnosticRequestRecord& rec) {
  form.ResetExchangeState();
  std::memset(form.SerialAnswerBuffer.data(), 0, kJ1939Area);
  FillMessage(m, rec, kJ1939Area);
  const int32_t input = rec.TimeoutOrStatus;
  rec.TimeoutOrStatus = 0;
  return input;
}

void GroupRequestData(BusMessageRecord& m, uint16_t pgn) {
  m.Data[0] = static_cast<uint8_t>(pgn);
  m.Data[1] = static_cast<uint8_t>(pgn >> 8);
  m.Data[2] = 0;
  m.Length = 3;
}

}  // namespace

uint8_t TFormSerialCommunication::RunJ1939Request(uint16_t pgn, DiagnosticRequestRecord& rec) {
  BusMessageRecord& m = *RequestMessage;
  const int32_t input = StartJ1939(*this, m, rec);
  GroupRequestData(m, pgn);
  if (!Sevrik().J1939SendSimpleMessage(m)) return 0;
  if (input == 0) return 1;
  m.FlowControlId = 0;
  m.TransmitId = pgn;
  std::memset(m.Data, 0, kJ1939Area);
  const uint8_t r = Sevrik().J1939ReadMessage(&m, kJ1939ReadMs);
  return StoreJ1939Answer(r, m, rec, true);
}

uint8_t TFormSerialCommunication::ReadJ1939Broadcast(uint16_t pgn, int32_t timeoutMs,
                                                     DiagnosticRequestRecord& rec) {
  rec.TimeoutOrStatus = timeoutMs;
  BusMessageRecord& m = *RequestMessage;
  StartJ1939(*this, m, rec);
  GroupRequestData(m, pgn);
  const uint8_t r = Sevrik().J1939ReadSpecific(&m, kJ1939ReadMs);
  return StoreJ1939Answer(r, m, rec, true);
}

uint8_t TFormSerialCommunication::RunJ1939MemoryRead(const uint8_t bytes[8],
                                                     DiagnosticRequestRecord& rec) {
  BusMessageRecord& m = *RequestMessage;
  StartJ1939(*this, m, rec);
  m.TimeoutMs = kJ1939ReadMs;
  std::memcpy(m.Data, bytes, 8);
  m.Length = 8;
  if (!Sevrik().J1939SendSimpleMessage(m)) return 0;
  const uint32_t tx = static_cast<uint32_t>(m.TransmitId);
  const uint32_t fc = static_cast<uint32_t>(m.FlowControlId);
  const uint32_t awaited = ((fc >> 8) & 0xFFFF) + (tx & 0xFF);
  m.FlowControlId = static_cast<int32_t>(awaited);
  m.ReplyId = static_cast<int32_t>(awaited);
  m.TransmitId = static_cast<int32_t>((tx >> 8) & 0xFFFF);
  std::memset(m.Data, 0, kJ1939Area);
  const uint8_t r = Sevrik().J1939ReadMessage(&m, kJ1939ReadMs);
  return StoreJ1939Answer(r, m, rec, false);
}

}  // namespace halcomb
