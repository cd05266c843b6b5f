// Trace logging and bus callbacks: each export keeps what it is given and hands it to the driver,
// which calls the callbacks. Trace slot numbers from the host are kept to the driver's 20 slots.
#define HALCOMB_DECLARE_EXPORTS
#include "Halcomb.h"

#include <vector>

#include "LibraryFrame.h"
#include "SevrikLink.h"

#define HALCOMB_API extern "C" WIN_DLL_EXPORT

using namespace halcomb;

namespace {

ReceiveCallback g_receive = nullptr;
TraceSlotCallback g_trace = nullptr;

bool IsTraceSlot(int32_t slot) { return slot >= 0 && slot < kTraceSlots; }

// The channels that the driver takes as trace slots when 0 or more: one outside the slots is
// passed as "none" (-1).
int32_t SlotOrNone(int32_t slot) { return slot < 0 || IsTraceSlot(slot) ? slot : -1; }

void CopyStartRecords(const TStartTVRecArr* records) {
  std::vector<TStartTVRec>& kept = TraceStartRecords();
  kept.clear();
  if (records && records->Items && records->Count > 0)
    kept.assign(records->Items, records->Items + records->Count);
}

}  // namespace

HALCOMB_API void SendNewInterfaceMessage(StatusTextCallback callback) {
  Guard(
      [callback] {
        Form().OnStatusText = callback;
        return 0;
      },
      0);
}

HALCOMB_API uint8_t SendCallBackToQuenby(ReceiveCallback callback) {
  return Guard(
      [callback] {
        Form().OnReceive = callback;
        g_receive = callback;
        Sevrik().YarrinRcvCallBack(callback);
        return uint8_t{1};
      },
      uint8_t{1});
}

HALCOMB_API int32_t SendCallBackWaitBeforeRead(WaitBeforeReadCallback callback) {
  return Guard(
      [callback] {
        Form().OnWaitBeforeRead = callback;
        Sevrik().CDLLRcvCallBackWaitBeforeRead(callback);
        return 0;
      },
      0);
}

HALCOMB_API int32_t SendCallBackBusStatisctics(void* pointer) {
  return Guard(
      [pointer] {
        Form().BusStatistics = pointer;
        Sevrik().CDLLRcvCallBackBusStatistics(pointer);
        return 0;
      },
      0);
}

HALCOMB_API int32_t SendCanTraceCallBack(TraceSlotCallback callback) {
  return Guard(
      [callback] {
        Form().OnTrace = callback;
        g_trace = callback;
        return Sevrik().CreateNewTraceViewer(callback);
      },
      0);
}

HALCOMB_API int32_t SendLINTraceCallBack(LinSignalCallback callback) {
  return Guard(
      [callback] {
        Form().OnLinTrace = callback;
        return Sevrik().CreateNewLINSignalThread(callback);
      },
      0);
}

HALCOMB_API int32_t SendFlexRayTraceCallBack(FlexRayTraceCallback callback) {
  return Guard(
      [callback] {
        Form().OnFlexRayTrace = callback;
        return Sevrik().CreateNewFlexrayTraceViewer(callback);
      },
      0);
}

HALCOMB_API void SendStopCANSignal(int32_t slot, int32_t value) {
  if (!IsTraceSlot(slot)) return;
  Guard(
      [slot, value] {
        Form().BusOffValues[static_cast<std::size_t>(slot)] = value;
        Sevrik().GetCanBusOffCallBack(slot, value);
        return 0;
      },
      0);
}

HALCOMB_API void SetCANSignalRate(int32_t first, int32_t second, int32_t intervalMs) {
  Sevrik().SetCanTraceInterval(SlotOrNone(first), SlotOrNone(second), intervalMs);
}

HALCOMB_API uint8_t QuenbyTraceViewerStartLogging(const TStartTVRecArr* records) {
  return Guard(
      [records] {
        CopyStartRecords(records);
        const std::vector<TStartTVRec>& kept = TraceStartRecords();
        uint8_t result = 0;
        // Element i starts slot i; the driver has 20 slots.
        for (std::size_t i = 0; i < kept.size() && i < static_cast<std::size_t>(kTraceSlots); ++i)
          result = static_cast<uint8_t>(Sevrik().TraceViewerStartLoggingEx(
              static_cast<int32_t>(i), kept[i].AdapterType, kept[i].Channel));
        return result;
      },
      uint8_t{0});
}

HALCOMB_API int32_t QuenbyInitPlay(const TStartTVRecArr* records) {
  return Guard(
      [records] {
        CopyStartRecords(records);
        return 0;
      },
      0);
}

HALCOMB_API uint8_t StopCanTraceLog() {
  for (const TStartTVRec& r : TraceStartRecords()) Sevrik().StopCanTraceLogThreadEx(r.AdapterType);
  return 1;
}

HALCOMB_API uint8_t StopCanTraceLogEx(int32_t, int32_t, uint8_t adapterType, int32_t) {
  return Sevrik().StopCanTraceLogThreadEx(adapterType) ? 1 : 0;
}

HALCOMB_API void FreeCanTrace() {}

HALCOMB_API uint8_t CanTraceSetNewFilter(int32_t value, const uint32_t* ids, int32_t lastIndex,
                                         int32_t) {
  return Guard(
      [&] {
        std::vector<uint32_t> copy;
        if (ids && lastIndex >= 0) copy.assign(ids, ids + lastIndex + 1);
        return static_cast<uint8_t>(
            Sevrik().YarrinCanTraceSetNewFilter(value, copy.data(), lastIndex) ? 1 : 0);
      },
      uint8_t{0});
}

HALCOMB_API uint8_t LinTraceSetNewFilter(int32_t value, const uint32_t* ids, int32_t lastIndex,
                                         int32_t) {
  return Guard(
      [&] {
        std::vector<uint32_t> copy;
        if (ids && lastIndex >= 0) copy.assign(ids, ids + lastIndex + 1);
        return static_cast<uint8_t>(
            Sevrik().YarrinLinTraceSetNewFilter(value, copy.data(), lastIndex) ? 1 : 0);
      },
      uint8_t{0});
}

HALCOMB_API uint8_t GetBusStatistics(uint8_t adapterType, uint8_t channel,
                                     BusStatisticsRecord* statistics) {
  return Sevrik().RequestBusStatustics(adapterType, channel, statistics);
}
