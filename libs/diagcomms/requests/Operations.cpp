// One request operation per command code: the serial answer time-out, the frame, and the
// engine or the serial exchange.
#include "CFormSerialCommunication.h"

namespace halcomb {

using Cmd = CSerialQuenby2Commands;

bool TFormSerialCommunication::StartDiagnosticSession(uint8_t session, uint16_t p2,
                                                      DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 2000;
  return RunServiceFrame(Cmd::StartSession(session, p2), rec);
}

bool TFormSerialCommunication::ReadFreezeFrame(uint8_t p1, uint16_t p2,
                                               DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 2000;
  return RunServiceFrame(Cmd::FreezeFrame(p1, p2), rec);
}

bool TFormSerialCommunication::ClearDiagnosticInformation(uint16_t group,
                                                          DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 2000;
  return RunServiceFrame(Cmd::ClearDiagnosticInfo(group), rec);
}

bool TFormSerialCommunication::ReadDtcByStatus(uint8_t p1, uint16_t p2,
                                               DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 3000;
  return RunServiceFrame(Cmd::ReadDtcByStatus(p1, p2), rec);
}

bool TFormSerialCommunication::RunReadMemory(std::span<const uint8_t> array,
                                             DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 5000;
  const std::optional<Bytes> frame = Cmd::ReadMemory(array);
  if (!frame) {
    rec.TimeoutOrStatus = 0;
    return false;
  }
  return RunServiceFrame(*frame, rec);
}

bool TFormSerialCommunication::RequestSecurityKey(uint8_t level, uint8_t keyMode, uint8_t count,
                                                  std::span<const uint8_t> array,
                                                  DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 5000;
  const std::optional<Bytes> frame = Cmd::SecurityAccess(level, keyMode, count, array);
  if (!frame) {
    rec.TimeoutOrStatus = 0;
    return false;
  }
  return RunServiceFrame(*frame, rec);
}

bool TFormSerialCommunication::RequestDownload(uint8_t p1, uint16_t p2, uint16_t p3, uint16_t p4,
                                               uint16_t p5, uint8_t p6,
                                               DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 1000;
  return RunServiceFrame(Cmd::RequestDownload(p1, p2, p3, p4, p5, p6), rec);
}

bool TFormSerialCommunication::RequestUpload(uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4,
                                             uint8_t p5, DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 10000;
  return RunServiceFrame(Cmd::RequestUpload(p1, p2, p3, p4, p5), rec);
}

bool TFormSerialCommunication::RequestTransferExit(DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 5000;
  return RunServiceFrame(Cmd::TransferExit(), rec);
}

bool TFormSerialCommunication::RequestPids(uint8_t mode, uint8_t pid, uint8_t p3,
                                           DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 1000;
  if (mode == 3 || mode == 4 || mode == 7 || mode == 10)
    return RunServiceFrame(Cmd::OneByteRequest(mode, pid, p3), rec);
  rec.TimeoutOrStatus = 1000;
  const uint8_t raw[8] = {0x02, mode, pid, 0, 0, 0, 0, 0};
  return SendRawRequest(raw, rec);
}

bool TFormSerialCommunication::ClearPids(const uint8_t seven[7], DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 1000;
  rec.TimeoutOrStatus = 1000;
  uint8_t raw[8] = {0x07};
  for (int i = 0; i < 7; ++i) raw[1 + i] = seven[i];
  return SendRawRequest(raw, rec);
}

bool TFormSerialCommunication::GeneralCommand(const uint8_t eight[8],
                                              DiagnosticRequestRecord& rec) {
  return SendRawRequest(eight, rec);
}

bool TFormSerialCommunication::TransferData(uint8_t p2, int32_t count,
                                            std::span<const uint8_t> array,
                                            DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = 5000;
  const std::optional<Bytes> frame = Cmd::TransferData(p2, count, array);
  if (!frame) {
    rec.TimeoutOrStatus = 0;
    return false;
  }
  return RunServiceFrame(*frame, rec);
}

bool TFormSerialCommunication::WriteDataByIdentifier(std::span<const uint8_t> array,
                                                     DiagnosticRequestRecord& rec) {
  return RunServiceFrame(Cmd::WriteDataByIdentifier(array), rec);
}

bool TFormSerialCommunication::DynamicDefinition(std::span<const uint8_t> array,
                                                 DiagnosticRequestRecord& rec) {
  return RunServiceFrame(Cmd::DynamicDefinition(array), rec);
}

bool TFormSerialCommunication::PeriodicIdentifier(std::span<const uint8_t> array,
                                                  DiagnosticRequestRecord* rec) {
  const Bytes frame = Cmd::PeriodicIdentifier(array);
  return rec ? RunServiceFrame(frame, *rec) : SendSerialFrame(frame);
}

bool TFormSerialCommunication::StartSequence(uint8_t p1, uint32_t p2, uint32_t p3,
                                             DiagnosticRequestRecord& rec) {
  SerialAnswerTimeout = p1 == 1 ? 30000 : 10000;
  return RunServiceFrame(Cmd::StartSequence(p1, p2, p3), rec);
}

bool TFormSerialCommunication::EndSequence(DiagnosticRequestRecord* rec) {
  SerialAnswerTimeout = 60000;
  const Bytes frame = Cmd::EndSequence();
  return rec ? RunServiceFrame(frame, *rec) : SendSerialFrame(frame);
}

bool TFormSerialCommunication::CalcChecksum(uint8_t p1, uint8_t p2, uint8_t p3, uint16_t p4) {
  SerialAnswerTimeout = 1000;
  return SendSerialFrame(Cmd::Checksum(p1, p2, p3, p4));
}

}  // namespace halcomb
