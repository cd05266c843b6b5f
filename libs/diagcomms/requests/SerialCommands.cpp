/*
 * Builds the byte frames of the serial commands. Each public builder calls Begin with its command
 * code, adds its parameters through Add, AddWord or AddDouble, and returns what Finish gives it.
 * These helpers share one static state, in which Add keeps the sum in step with the stored bytes.
 * A frame therefore has to be built in one go: another Begin before Finish would discard the bytes
 * collected so far. Builders that can refuse their input check it before Begin, so a refusal
 * leaves the state untouched.
 */
#include "SerialCommands.h"

namespace halcomb {

CSerialQuenby2Commands::BuilderState& CSerialQuenby2Commands::State() {
  static BuilderState state;
  return state;
}

void CSerialQuenby2Commands::Reset() {
  State().frame.clear();
  State().sum = 0;
}

void CSerialQuenby2Commands::Begin(uint8_t code) {
  BuilderState& s = State();
  // Every frame starts afresh from an empty text and a zero sum.
  s.frame.clear();
  s.sum = 0;
  s.code = code;
  // The code fills the upper six bits, which limits it to 0 to 63: code 33 gives 132 (0x84), and
  // FrameCode shifts that back to 33. Going through Add puts this byte into the sum as well.
  Add(static_cast<uint8_t>(code * 4));
}

void CSerialQuenby2Commands::Add(uint8_t b) {
  State().frame.push_back(b);
  // The sum wraps at 256: 0xF0 plus 0x20 leaves 0x10.
  State().sum = static_cast<uint8_t>(State().sum + b);
}

void CSerialQuenby2Commands::AddWord(uint16_t w) {
  // High byte first: 0x1234 goes out as 12 34. AddDouble keeps the same order by sending its upper
  // word first.
  Add(static_cast<uint8_t>(w >> 8));
  Add(static_cast<uint8_t>(w));
}

void CSerialQuenby2Commands::AddDouble(uint32_t d) {
  AddWord(static_cast<uint16_t>(d >> 16));
  AddWord(static_cast<uint16_t>(d));
}

Bytes CSerialQuenby2Commands::Finish() {
  // The sum is appended to a copy, so it never becomes part of the stored frame. EndSequence, for
  // example, returns 84 01 85.
  Bytes out = State().frame;
  out.push_back(State().sum);
  return out;
}

Bytes CSerialQuenby2Commands::StartSession(uint8_t session, uint16_t p2) {
  Begin(0);
  Add(session);
  AddWord(p2);
  return Finish();
}

Bytes CSerialQuenby2Commands::FreezeFrame(uint8_t p1, uint16_t p2) {
  Begin(1);
  Add(p1);
  Add(0x04);
  AddWord(p2);
  return Finish();
}

Bytes CSerialQuenby2Commands::ClearDiagnosticInfo(uint16_t group) {
  Begin(2);
  AddWord(group);
  for (int i = 0; i < 4; ++i) Add(0);
  return Finish();
}

Bytes CSerialQuenby2Commands::ReadDtcByStatus(uint8_t p1, uint16_t p2) {
  Begin(3);
  Add(p1);
  AddWord(p2);
  return Finish();
}

std::optional<Bytes> CSerialQuenby2Commands::ReadMemory(std::span<const uint8_t> array) {
  // Element 0 is the format byte; an empty array has none.
  if (array.empty()) return std::nullopt;
  Begin(7);
  Add(array[0]);
  // The length byte leaves out the format byte: an array of 4 elements sends 3.
  Add(static_cast<uint8_t>(array.size() - 1));
  for (size_t i = 1; i < array.size(); ++i) Add(array[i]);
  return Finish();
}

std::optional<Bytes> CSerialQuenby2Commands::SecurityAccess(uint8_t level, uint8_t keyMode,
                                                            uint8_t count,
                                                            std::span<const uint8_t> array) {
  // A count below the array's size is allowed and the rest is ignored: count 2 with {1, 2, 3}
  // sends 2, then 1.
  if (count > array.size()) return std::nullopt;
  Begin(8);
  Add(level);
  Add(keyMode);
  Add(count);
  // The caller's bytes go in last-first.
  for (size_t i = count; i > 0; --i) Add(array[i - 1]);
  return Finish();
}

Bytes CSerialQuenby2Commands::RequestDownload(uint8_t p1, uint16_t p2, uint16_t p3, uint16_t p4,
                                              uint16_t p5, uint8_t p6) {
  Begin(13);
  Add(p1);
  // The wire order differs from the parameter order: p4 and p5 go out before p2 and p3.
  AddWord(p4);
  AddWord(p5);
  AddWord(p2);
  AddWord(p3);
  Add(p6);
  return Finish();
}

Bytes CSerialQuenby2Commands::RequestUpload(uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4,
                                            uint8_t p5) {
  Begin(14);
  AddWord(p1);
  AddWord(p2);
  AddWord(p3);
  AddWord(p4);
  Add(p5);
  return Finish();
}

Bytes CSerialQuenby2Commands::TransferExit() {
  Begin(16);
  for (int i = 0; i < 6; ++i) Add(0);
  return Finish();
}

Bytes CSerialQuenby2Commands::OneByteRequest(uint8_t mode, uint8_t pid, uint8_t p3) {
  Begin(20);
  Add(mode);
  Add(pid);
  Add(p3);
  return Finish();
}

Bytes CSerialQuenby2Commands::Checksum(uint8_t p1, uint8_t p2, uint8_t p3, uint16_t p4) {
  Begin(32);
  Add(p1);
  Add(p2);
  Add(p3);
  AddWord(p4);
  return Finish();
}

Bytes CSerialQuenby2Commands::EndSequence() {
  Begin(33);
  Add(0x01);
  return Finish();
}

Bytes CSerialQuenby2Commands::StartSequence(uint8_t p1, uint32_t p2, uint32_t p3) {
  Begin(36);
  Add(p1);
  AddDouble(p2);
  AddDouble(p3);
  return Finish();
}

std::optional<Bytes> CSerialQuenby2Commands::TransferData(uint8_t p2, int32_t count,
                                                          std::span<const uint8_t> array) {
  // Elements 1 to n: n may not pass the array's highest index.
  if (count < 0 || count > 256 || array.empty() || static_cast<size_t>(count) > array.size() - 1)
    return std::nullopt;
  Begin(37);
  Add(p2);
  // The byte holds 0 to 255, so the largest accepted count, 256, goes out as 0.
  Add(static_cast<uint8_t>(count));
  for (int32_t i = 1; i <= count; ++i) Add(array[static_cast<size_t>(i)]);
  return Finish();
}

Bytes CSerialQuenby2Commands::WriteDataByIdentifier(std::span<const uint8_t> array) {
  Begin(51);
  // No length byte is added; an empty array gives just the command byte and an equal sum, CC CC.
  for (uint8_t b : array) Add(b);
  return Finish();
}

Bytes CSerialQuenby2Commands::DynamicDefinition(std::span<const uint8_t> array) {
  Begin(52);
  for (uint8_t b : array) Add(b);
  return Finish();
}

Bytes CSerialQuenby2Commands::PeriodicIdentifier(std::span<const uint8_t> array) {
  Begin(53);
  for (uint8_t b : array) Add(b);
  return Finish();
}

}  // namespace halcomb
