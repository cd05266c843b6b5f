// The secondary request slots: up to five receive-and-record slots per session context for the
// measurement-table entries of owner codes 6 to 15. Each slot listens for one identifier,
// records its frames, cuts signals out of them and streams them to the host. The slot service
// belongs to the per-entry measurement cycle; set-up, reset and registration run at measurement
// start, configuration reset and restart.
#pragma once

#include <cstdint>

#include "recorder/FrameStore.h"

namespace yarrin {

inline constexpr int kSecondarySlots = 5;
inline constexpr uint16_t kMinSlotPeriod = 10;
inline constexpr uint8_t kSlotWarmUpCalls = 10;

struct SlotSchedule {
  uint16_t period = 0;
  uint16_t secondPeriod = 0;
  uint8_t flag = 0;
};

struct SecondaryContext {
  uint8_t enabled = 0;
  uint16_t secondPeriod = 0;
  uint16_t period = 0;
  SlotSchedule schedule[kSecondarySlots];
  uint32_t lastService[kSecondarySlots] = {};
  uint8_t recorder[kSecondarySlots] = {};
  uint16_t requestKey[kSecondarySlots] = {};  // the entry word of each slot's table entry
  FrameStoreEntry slots[kSecondarySlots];
  uint8_t slotCount = 0;
  uint8_t active = 0;
  uint8_t responseState = 0;  // 1 answering, 2 silent
  uint8_t missCounter = 0;
  uint8_t definitions = 0;  // list records registered at the last restart
};

SecondaryContext& Secondary();  // the current session context's
uint8_t& SlotWarmUp();          // shared by every slot, reset only at load
void ResetSecondary();

FrameStoreEntry& SelectSlot(uint8_t k);
void SetupSecondarySlots();
void ServeSecondarySlot(uint8_t k);
uint8_t WaitSlotResponse(uint8_t k);
void RestartSecondaryList();
void ArmSecondaryStreams();
void ResetSecondaryList();
// Frame layout codes of signals of the given byte sizes: bits 0-2 start, bits 3-7 frame.
void SecondaryLayoutCodes(const uint8_t* sizes, uint8_t n, uint8_t* codes);
uint8_t RegisterSecondaryList();

}  // namespace yarrin
