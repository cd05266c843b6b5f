// Trace slots on the Kvaser channel: delivery by the thread timer while the thread pumps, batch
// bounds, slot number in the records, stop; and the slot exports.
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
  Batches().push_back(Batch{win::GetTickCount(), std::vector<TraceFrameRecord>(frames, frames + count)});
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

TEST_F(Trace, SlotDeliversABurstInBoundedBatchesUntilStopped) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.bitRate = 1000000;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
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
      EXPECT_EQ(orv::ByValue(r.Tag), 0);                                // the slot number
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
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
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

TEST_F(Trace, StartsThatChangeNothing) {
  Api().CreateNewTraceViewer(OnTrace);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 0), 0);  // no adapter open
  OpenLeaf();
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(-1, 1, 0), 0);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 14, 0), 0);
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(20, 1, 0), 0);  // no such slot
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(0, 1, 1), 0);   // no second channel on a Leaf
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
