// FlexRay clusters of the virtual bus: communication cycles of fixed length, numbered 0 to 63 and
// repeating, each with numbered static slots. A node owns the slots it transmits in: it sets a
// slot's payload (up to 254 bytes) once or for every cycle, and every other node attached to the
// same cluster channel (A, B or both) receives the frame of each cycle, time-stamped at its slot.
// Cycles are advanced from the win clock when the cluster is used, as the CAN schedules are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vbus {

inline constexpr uint8_t kFlexRayChannelA = 0x1;
inline constexpr uint8_t kFlexRayChannelB = 0x2;
inline constexpr size_t kFlexRayMaxPayload = 254;
inline constexpr uint8_t kFlexRayCycles = 64;

struct FlexRayFrame {
  uint16_t slot = 0;
  uint8_t cycle = 0;     // 0 to 63
  uint8_t channels = 0;  // the cluster channels it was sent on
  uint8_t length = 0;    // payload bytes
  uint8_t payload[kFlexRayMaxPayload] = {};
  int64_t timeUs = 0;
};

struct FlexRayTiming {
  int64_t cycleUs = 5000;      // length of one communication cycle
  uint16_t staticSlots = 100;  // slots 1 .. staticSlots
};

class FlexRayNode {
 public:
  struct Impl;
  explicit FlexRayNode(std::shared_ptr<Impl> impl);
  ~FlexRayNode();  // detaches
  FlexRayNode(const FlexRayNode&) = delete;
  FlexRayNode& operator=(const FlexRayNode&) = delete;

  // Transmits payload in a slot from the next cycle on: every cycle (repeat) or once. False for a
  // slot outside 1 .. staticSlots, a payload longer than 254 bytes, or a slot another node owns.
  bool SetSlot(uint16_t slot, const uint8_t* payload, size_t length, bool repeat);
  void ClearSlot(uint16_t slot);

  bool Receive(FlexRayFrame& out);
  bool ReceiveWait(FlexRayFrame& out, uint32_t ms);
  size_t Pending() const;
  void Flush();
  uint64_t Overruns() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Attaches a node to a cluster (made on first use with the given timing; later attaches keep the
// cluster's timing) on channel A, B or both.
std::unique_ptr<FlexRayNode> AttachFlexRay(const std::string& cluster, uint8_t channels,
                                           const FlexRayTiming& timing = {},
                                           size_t queueLimit = 1024);

}  // namespace vbus
