// Trace appends of the families with a receive thread (PCAN-USB, ControlCAN): records of the
// caller's own sends and reads reach the slot callback in batches of 51, ring drains fill the slot
// up to half its buffer before handing it over.
#pragma once

#include "TraceSlots.h"

namespace sevrik {

inline constexpr int kTraceBatchAbove = 50;
inline constexpr int kTraceBatchFlushAt = 5000;
inline constexpr int kTraceDrainHalf = kTraceSlotRecords / 2;

// A record of an operation: delivered in batches.
inline void AppendBatched(TraceSlot& slot, const TraceFrameRecord& record) {
  if (slot.count >= kTraceBatchFlushAt) DeliverTraceSlot(slot);
  AppendTraceRecord(slot, record);
  if (slot.count > kTraceBatchAbove) DeliverTraceSlot(slot);
}

// A record of a ring drain: the slot is handed over whenever half its buffer is full, so a whole
// ring always fits.
inline void AppendDrained(TraceSlot& slot, const TraceFrameRecord& record) {
  if (slot.count >= kTraceDrainHalf) DeliverTraceSlot(slot);
  AppendTraceRecord(slot, record);
}

}  // namespace sevrik
