// Trace slots on the Kvaser channel: delivery by the thread timer while the thread pumps, batch
// bounds, slot number in the records, stop; and the slot exports.
#include <functional>

#include "DriverFixture.h"
#include "sim/SimEcu.h"
#include "win/messages.h"

namespace sevriktest {
namespace {

struct Batch {
  uint32_t tick;
  std::vector<TraceFrameRecord> records;
};

std::vector<Batch>& Batches() {
  static std::vector<Batch> b;
  return b;
}

void OnTrace(uint16_t count, const TraceFrameRecord* frames) {
  Batches().push_back(
      Batch{win::GetTickCount(), std::vector<TraceFrameRecord>(frames, frames + count)});
}

size_t Delivered() {
  size_t n = 0;
  for (const Batch& b : Batches()) n += b.records.size();
  return n;
}

// Pumps the calling thread's messages for ms of clock time (timers fire only here).
void PumpFor(uint32_t ms) {
  const uint32_t until = win::GetTickCount() + ms;
  for (;;) {
    const uint32_t now = win::GetTickCount();
    if (static_cast<int32_t>(until - now) <= 0) break;
    win::WaitMessage(until - now);
    win::PumpMessages();
  }
}

using Trace = DriverTest;

// A simulated node on the test's bus that sends bursts (no diagnostic answers).
sim::SimEcuConfig BurstNode(const std::string& bus, uint32_t bitRate = 500000) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus;
  cfg.bitRate = bitRate;
  cfg.isoTp = false;
  return cfg;
}

TEST_F(Trace, SlotDeliversABurstInBoundedBatchesUntilStopped) {
  sim::SimEcu ecu(BurstNode(bus_, 1000000));
  const int32_t h = OpenLeaf(1000000);
  Batches().clear();
  EXPECT_EQ(Api().CreateNewTraceViewer(OnTrace), 1);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 0), 1);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 0), 1);  // already active: no change
  ecu.SendBurst(0x321, 400);
  PumpFor(200);

  ASSERT_EQ(Delivered(), 400u);
  ASSERT_GE(Batches().size(), 3u);
  uint32_t next = 0;
  for (size_t i = 0; i < Batches().size(); ++i) {
    const Batch& b = Batches()[i];
    EXPECT_LE(b.records.size(), 150u);
    if (i > 0) {
      EXPECT_GE(b.tick - Batches()[i - 1].tick, 20u);
    }
    for (const TraceFrameRecord& r : b.records) {
      EXPECT_EQ(orv::ByValue(r.Id), 0x321u);
      EXPECT_EQ(orv::LoadLE<uint32_t>(r.Data), next++);  // in order, none lost
      EXPECT_EQ(orv::ByValue(r.Tag), 0);                 // the slot number
      EXPECT_EQ(orv::ByValue(r.Channel), 0);
      EXPECT_EQ(r.AdapterType, 1);
      EXPECT_EQ(r.StandardId, 1);
      EXPECT_EQ(orv::ByValue(r.Length), 8);
    }
  }

  // Frames this driver sends are marked in the trace.
  Batches().clear();
  auto msg = Message(1, h, 0x321, 0, {1});
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ecu.SendBurst(0x321, 1);
  PumpFor(60);
  ASSERT_EQ(Delivered(), 2u);
  EXPECT_EQ(Batches()[0].records[0].StandardId, 2);  // the last transmit identifier

  EXPECT_EQ(Api().StopCanTraceLogThreadEx(1), 1);
  Batches().clear();
  ecu.SendBurst(0x321, 50);
  PumpFor(200);
  EXPECT_TRUE(Batches().empty());
}

TEST_F(Trace, SlotOnASecondSlotNumberAndRestartAfterStop) {
  sim::SimEcu ecu(BurstNode(bus_));
  OpenLeaf();
  Batches().clear();
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(2, 1, 0), 1);
  ecu.SendBurst(0x100, 10);
  PumpFor(100);
  ASSERT_EQ(Delivered(), 10u);
  EXPECT_EQ(orv::ByValue(Batches()[0].records[0].Tag), 2);
  Api().StopCanTraceLogThreadEx(1);

  // Started again, it traces again; created again, all slots are inactive and start afresh.
  Api().CreateNewTraceViewer(OnTrace);
  Batches().clear();
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(2, 1, 0), 1);
  ecu.SendBurst(0x100, 5);
  PumpFor(100);
  EXPECT_EQ(Delivered(), 5u);
}

TEST_F(Trace, ClosingTheAdapterStopsItsSlotsAndAReopenedOneTracesAgain) {
  struct Case {
    const char* name;
    uint8_t type;
    int32_t card;
    std::function<void(const SevrikApi&, AdapterInitRecord&)> close;
  } cases[] = {
      {"CloseDevice", 1, canHWTYPE_LEAF,
       [](const SevrikApi& api, AdapterInitRecord&) { api.CloseDevice(1); }},
      {"CloseDeviceEx of a Leaf", 1, canHWTYPE_LEAF,
       [](const SevrikApi& api, AdapterInitRecord& init) { api.CloseDeviceEx(&init); }},
      {"CloseDeviceEx of a Memorator", 2, canHWTYPE_MEMORATOR_PRO,
       [](const SevrikApi& api, AdapterInitRecord& init) { api.CloseDeviceEx(&init); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vbus::SetHardware("canlib", {Leaf(bus_, c.card)});
    sim::SimEcu ecu(BurstNode(bus_));
    Api().CreateNewTraceViewer(OnTrace);
    for (int round = 0; round < 2; ++round) {
      AdapterInitRecord init = Init(c.type, 0, -1, 500000);
      ASSERT_EQ(Api().DR_Init_Device(&init), 1u);
      Batches().clear();
      ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, c.type, 0), 1) << round;
      ecu.SendBurst(0x100, 10);
      PumpFor(100);
      EXPECT_EQ(Delivered(), 10u) << round;
      c.close(Api(), init);
      // Closed: the trace handle went with the adapter and nothing more is delivered.
      EXPECT_EQ(vbus::PortCount(bus_), 1u) << round;  // the simulated ECU's port
      Batches().clear();
      ecu.SendBurst(0x100, 10);
      PumpFor(100);
      EXPECT_EQ(Delivered(), 0u) << round;
      if (round == 1) {
        EXPECT_EQ(Api().StopCanTraceLogThreadEx(c.type), 1);
      }
    }
  }
}

TEST_F(Trace, FreeingASlotClosesItsTraceHandle) {
  sim::SimEcu ecu(BurstNode(bus_));
  OpenLeaf();
  Api().CreateNewTraceViewer(OnTrace);
  const size_t ports = vbus::PortCount(bus_);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(3, 1, 0), 1);
  EXPECT_EQ(vbus::PortCount(bus_), ports + 1);
  EXPECT_EQ(Api().FreeCanTraceThread(3, -1), 1);
  EXPECT_EQ(vbus::PortCount(bus_), ports);
  Batches().clear();
  ecu.SendBurst(0x100, 10);
  PumpFor(100);
  EXPECT_EQ(Delivered(), 0u);
  // Freed, the slot starts afresh.
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(3, 1, 0), 1);
  ecu.SendBurst(0x100, 10);
  PumpFor(100);
  EXPECT_EQ(Delivered(), 10u);
}

TEST_F(Trace, AFullBusCountsEveryRecordTheSlotLost) {
  auto leaf = Leaf(bus_);
  leaf.queueLimit = 500;  // the library's receive queue of the trace handle
  vbus::SetHardware("canlib", {leaf});
  sim::SimEcu ecu(BurstNode(bus_, 1000000));
  OpenLeaf(1000000);
  Batches().clear();
  Api().CreateNewTraceViewer(OnTrace);
  auto dropped = reinterpret_cast<Sevrik_GetTraceSlotDroppedRecords>(win::GetProcAddress(
      win::GetModuleHandle(DriverPath().c_str()), "GetTraceSlotDroppedRecords"));
  ASSERT_NE(dropped, nullptr);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 0), 1);
  constexpr uint32_t kBurst = 6000;  // back to back on the bus, faster than the trace reads
  ecu.SendBurst(0x321, kBurst);
  PumpFor(2000);
  const uint32_t lost = dropped(0);
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(Delivered() + lost, kBurst);
  // What was delivered is in order; the gaps are the lost records.
  uint32_t previous = 0;
  bool first = true;
  for (const Batch& b : Batches())
    for (const TraceFrameRecord& r : b.records) {
      const uint32_t n = orv::LoadLE<uint32_t>(r.Data);
      if (!first) {
        EXPECT_GT(n, previous);
      }
      previous = n;
      first = false;
    }
  EXPECT_EQ(dropped(1), 0u);
  EXPECT_EQ(dropped(20), 0u);
  Api().CreateNewTraceViewer(OnTrace);
  EXPECT_EQ(dropped(0), 0u);
}

TEST_F(Trace, StartsThatChangeNothing) {
  sim::SimEcu ecu(BurstNode(bus_));
  Batches().clear();
  Api().CreateNewTraceViewer(OnTrace);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 0), 0);  // no adapter open
  OpenLeaf();
  const size_t ports = vbus::PortCount(bus_);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(-1, 1, 0), 0);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 14, 0), 0);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(20, 1, 0), 0);  // no such slot
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(12, 1, 0), 0);  // no Kvaser trace handle for it
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 1), 0);   // no second channel on a Leaf
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 7), 0);   // not a handle of the adapter
  // None of them opened a trace handle or traces anything.
  EXPECT_EQ(vbus::PortCount(bus_), ports);
  ecu.SendBurst(0x100, 10);
  PumpFor(100);
  EXPECT_EQ(Delivered(), 0u);
  EXPECT_EQ(Api().StopCanTraceLogThreadEx(8), 1);
  EXPECT_EQ(Api().FreeCanTraceThread(0, -1), 1);
  EXPECT_EQ(Api().FreeCanTraceThread(25, 99), 1);
  Api().SetCanTraceInterval(-1, 40, 0);
  Api().GetCanBusOffCallBack(77, 1);
  EXPECT_EQ(Api().CreateNewFlexrayTraceViewer(nullptr), -1);
  EXPECT_EQ(Api().CreateNewLINSignalThread(nullptr), -1);
  EXPECT_EQ(Api().YarrinCanTraceSetNewFilter(0, nullptr, 0), 1);
}

}  // namespace
}  // namespace sevriktest
