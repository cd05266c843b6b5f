// The 20 trace slots: each ties one adapter channel to a buffer of frame records and to the
// callback that a family's trace timer hands the buffer to.
#pragma once

#include <cstdint>

#include "BusRecords.h"
#include "win/types.h"

namespace sevrik {

inline constexpr int kTraceSlots = 20;
inline constexpr int kTraceSlotRecords = 18139;

struct TraceSlot {
  win::HANDLE event = nullptr;  // auto-reset; set when the slot is stopped or freed
  TraceSlotCallback callback = nullptr;
  int32_t busOff = 0;
  int32_t channelHandle = -1;  // the family's handle for this slot (-1: none)
  uint8_t active = 0;
  uint32_t* ids = nullptr;
  uint32_t idCount = 0;  // entries of ids
  uint8_t stop = 0;
  uint8_t buffer = 0;  // only buffer 0 is ever filled
  int32_t channel = 0;
  int32_t type = 0;
  int32_t pause = 0;
  uint32_t dropped = 0;  // records lost: the buffer was full or the library's queue overran
  uint16_t count = 0;
  TraceFrameRecord records[kTraceSlotRecords];
};

// Null for a slot number outside 0 to 19.
TraceSlot* Slot(int32_t slot);

// Appends a record when the slot is active and the buffer has room; a full buffer drops the
// record and counts it. True when stored.
bool AppendTraceRecord(TraceSlot& slot, const TraceFrameRecord& record);
// Delivery step of a trace timer: when the stop byte is clear and records are waiting, calls the
// slot's callback inside the trace critical section; empties the buffer either way.
void DeliverTraceSlot(TraceSlot& slot);

// Marks a slot's channel closed (handle -1).
void MarkTraceSlotClosed(int32_t slot);

void ResetTraceSlotsAtLoad();
void FreeTraceSlotEvents();

}  // namespace sevrik
