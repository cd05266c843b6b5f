// Serial command frames: command byte (code x 4), payload, 8-bit sum. One builder per command
// code; every request operation encodes its parameters with one of them, and the request engine
// or the serial exchange takes the frame from there.
//
// Builders refuse (empty result) what would make them read past the caller's bytes: a count
// larger than the array, an element the array does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace halcomb {

using Bytes = std::vector<uint8_t>;

class CSerialQuenby2Commands {
 public:
  // The builders' state: the frame in progress, its running sum and the current code.
  struct BuilderState {
    Bytes frame;
    uint8_t sum = 0;
    uint8_t code = 0;
  };
  static BuilderState& State();
  // Empties the frame in progress and zeroes the sum (part of the exchange reset).
  static void Reset();

  static Bytes StartSession(uint8_t session, uint16_t p2);                 // code 0
  static Bytes FreezeFrame(uint8_t p1, uint16_t p2);                       // code 1
  static Bytes ClearDiagnosticInfo(uint16_t group);                        // code 2
  static Bytes ReadDtcByStatus(uint8_t p1, uint16_t p2);                   // code 3
  static std::optional<Bytes> ReadMemory(std::span<const uint8_t> array);  // code 7
  static std::optional<Bytes> SecurityAccess(uint8_t level, uint8_t keyMode, uint8_t count,
                                             std::span<const uint8_t> array);  // code 8
  static Bytes RequestDownload(uint8_t p1, uint16_t p2, uint16_t p3, uint16_t p4, uint16_t p5,
                               uint8_t p6);  // code 13
  static Bytes RequestUpload(uint16_t p1, uint16_t p2, uint16_t p3, uint16_t p4,
                             uint8_t p5);                                  // code 14
  static Bytes TransferExit();                                             // code 16
  static Bytes OneByteRequest(uint8_t mode, uint8_t pid, uint8_t p3);      // code 20
  static Bytes Checksum(uint8_t p1, uint8_t p2, uint8_t p3, uint16_t p4);  // code 32
  static Bytes EndSequence();                                              // code 33
  static Bytes StartSequence(uint8_t p1, uint32_t p2, uint32_t p3);        // code 36
  static std::optional<Bytes> TransferData(uint8_t p2, int32_t count,
                                           std::span<const uint8_t> array);  // code 37
  static Bytes WriteDataByIdentifier(std::span<const uint8_t> array);        // code 51
  static Bytes DynamicDefinition(std::span<const uint8_t> array);            // code 52
  static Bytes PeriodicIdentifier(std::span<const uint8_t> array);           // code 53

 private:
  static void Begin(uint8_t code);
  static void Add(uint8_t b);
  static void AddWord(uint16_t w);
  static void AddDouble(uint32_t d);
  static Bytes Finish();
};

// Command code of a frame (its first byte shifted right by 2); 0xFF for an empty frame.
inline uint8_t FrameCode(const Bytes& frame) {
  return frame.empty() ? 0xFF : static_cast<uint8_t>(frame[0] >> 2);
}

}  // namespace halcomb
