/*
 * Keeps the fixed table of trace slots and the exported calls by which the host sets them up,
 * paces them and frees them. CreateNewTraceViewer gives every slot its callback, and
 * TraceViewerStartLoggingEx passes one slot to the adapter family chosen by the type. Records then
 * collect in the slot until DeliverTraceSlot hands them over and empties the buffer. Calls that
 * take a slot number resolve it through Slot, so a number out of range changes nothing.
 */
#define SEVRIK_DECLARE_EXPORTS
#include "TraceSlots.h"

#include <cstdlib>

#include "DriverState.h"
#include "Exports.h"
#include "Sevrik.h"
#include "win/library.h"
#include "win/sync.h"

namespace sevrik {

namespace {

// Static, as the slots are handed to timers by number and live as long as the library.
TraceSlot g_slots[kTraceSlots];
// True once the events exist. Creating them again on each viewer call would leak the earlier
// handles.
bool g_eventsMade = false;

void ForgetIds(TraceSlot& s) {
  std::free(s.ids);
  s.ids = nullptr;
  s.idCount = 0;
}

// The callback, the pause and any waiting records stay as they are. Setting the event releases a
// thread that waits on it.
void ResetSlot(TraceSlot& s) {
  s.active = 0;
  s.channelHandle = -1;
  if (s.event) win::SetEvent(s.event);
  s.busOff = 0;
  ForgetIds(s);
}

}  // namespace

TraceSlot* Slot(int32_t slot) {
  if (slot < 0 || slot >= kTraceSlots) return nullptr;
  return &g_slots[slot];
}

bool AppendTraceRecord(TraceSlot& slot, const TraceFrameRecord& record) {
  if (!slot.active) return false;
  if (slot.count >= kTraceSlotRecords) {
    // Only an active slot gets this far, so records refused by an inactive slot are not counted as
    // dropped.
    ++slot.dropped;
    return false;
  }
  slot.records[slot.count++] = record;
  return true;
}

void DeliverTraceSlot(TraceSlot& slot) {
  if (!slot.stop && slot.count > 0 && slot.callback) {
    // The lock is held for the whole callback, so a slow callback holds up deliveries of the other
    // slots too.
    win::CriticalSectionLock lock(State().traceLock);
    slot.callback(slot.count, slot.records);
  }
  slot.count = 0;
}

void MarkTraceSlotClosed(int32_t slot) {
  if (TraceSlot* s = Slot(slot)) s->channelHandle = -1;
}

// Overwrites the event and ids pointers without releasing them, so it must run before either
// exists.
void ResetTraceSlotsAtLoad() {
  for (TraceSlot& s : g_slots) {
    s.event = nullptr;
    s.callback = nullptr;
    s.busOff = 0;
    s.channelHandle = -1;
    s.active = 0;
    s.ids = nullptr;
    s.idCount = 0;
    s.stop = 0;
    s.buffer = 0;
    s.channel = 0;
    s.type = 0;
    s.pause = 0;
    s.dropped = 0;
    s.count = 0;
  }
  g_eventsMade = false;
}

void FreeTraceSlotEvents() {
  for (TraceSlot& s : g_slots) {
    if (s.event) win::CloseHandle(s.event);
    s.event = nullptr;
    ForgetIds(s);
  }
  g_eventsMade = false;
}

}  // namespace sevrik

using namespace sevrik;

SEVRIK_API int32_t CreateNewTraceViewer(TraceSlotCallback callback) {
  // The host calls this every few seconds: the events are made once and only reset afterwards,
  // while every slot is set up again each time.
  return win::Shielded<int32_t>(0, [&]() -> int32_t {
    for (TraceSlot& s : g_slots) {
      // A slot that was running goes inactive as well, and AppendTraceRecord refuses its records
      // until it is active again.
      s.active = 0;
      s.callback = callback;
      s.busOff = 0;
      if (!g_eventsMade)
        s.event = win::CreateEvent(nullptr, 0, 0, nullptr);
      else if (s.event)
        win::ResetEvent(s.event);
      s.pause = 0;
      s.dropped = 0;
      ForgetIds(s);
    }
    g_eventsMade = true;
    return 1;
  });
}

SEVRIK_API int32_t TraceViewerStartLoggingEx(int32_t slot, uint8_t adapterType, int32_t channel) {
  if (slot == -1 || adapterType > 13 || !Slot(slot)) return 0;
  AdapterFamily* family = FamilyFor(adapterType);
  if (!family) return 0;
  return win::Shielded<int32_t>(0,
                                [&] { return family->StartTraceSlot(slot, adapterType, channel); });
}

SEVRIK_API int32_t StopCanTraceLogThreadEx(uint8_t adapterType) {
  if (AdapterFamily* family = FamilyFor(adapterType)) family->StopTraceLogging();
  return 1;
}

// An interval of 0 becomes 20. The first slot is set only for the listed adapter types, the second
// for any type: with type 3 current, the call (0, 1, 0) gives slot 1 a pause of 20 and leaves slot
// 0 alone.
SEVRIK_API void SetCanTraceInterval(int32_t firstSlot, int32_t secondSlot, int32_t intervalMs) {
  const int32_t value = intervalMs == 0 ? 20 : intervalMs;
  switch (State().currentType) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 6:
    case 7:
    case 11:
    case 13:
      if (TraceSlot* s = Slot(firstSlot)) s->pause = value;
      break;
    default:
      break;
  }
  if (TraceSlot* s = Slot(secondSlot)) s->pause = value;
}

SEVRIK_API int32_t FreeCanTraceThread(int32_t firstSlot, int32_t secondSlot) {
  for (int32_t slot : {firstSlot, secondSlot}) {
    TraceSlot* s = Slot(slot);
    if (!s) continue;
    // The family's trace handle of the slot is closed and no longer read.
    if (AdapterFamily* family = FamilyFor(s->type)) family->ReleaseTraceSlot(slot);
    // Comes after the release, because it overwrites the slot's channelHandle.
    ResetSlot(*s);
  }
  return 1;
}

SEVRIK_API uint32_t GetTraceSlotDroppedRecords(int32_t slot) {
  const TraceSlot* s = Slot(slot);
  return s ? s->dropped : 0;
}

SEVRIK_API void GetCanBusOffCallBack(int32_t slot, int32_t value) {
  if (TraceSlot* s = Slot(slot)) s->busOff = value;
}

SEVRIK_API int32_t CreateNewFlexrayTraceViewer(FlexRayTraceCallback callback) {
  if (!callback) return -1;
  State().flexrayTraceCallback = callback;
  return 1;
}

SEVRIK_API int32_t CreateNewLINSignalThread(LinSignalCallback callback) {
  State().linSignalCallback = callback;
  return -1;
}

SEVRIK_API int32_t YarrinCanTraceSetNewFilter(int32_t, const uint32_t*, int32_t) { return 1; }

SEVRIK_API int32_t YarrinLinTraceSetNewFilter(int32_t, const uint32_t*, int32_t) { return 1; }
