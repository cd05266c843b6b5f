// The virtual bus: delivery by channel and bit rate, several handles on one channel, bounded
// queues, filters, injection, bus load, schedules on the virtual clock, LIN headers.
#include "vbus/bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "vbus/flexray.h"
#include "win/clock.h"
#include "win/sync.h"
#include "win/threads.h"

namespace {

// A channel of its own for every test: channels live for the whole process.
std::string Chan() {
  // Suite and test name make the channel unique, for example
  // "vbus-VirtualBus.FlexRaySlotsAndCycles". Calls within one test give the same name, and it
  // works only while a test runs, as there is no current test otherwise.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("vbus-") + info->test_suite_name() + "." + info->name();
}

// Attaches a port with the usual 500 kbit/s and a queue large enough for these tests. The port
// belongs to the caller and leaves the channel when the pointer is released.
std::unique_ptr<vbus::Port> Node(const std::string& ch, uint32_t rate = 500000,
                                 size_t limit = 4096) {
  vbus::PortOptions o;
  o.bitRate = rate;
  o.queueLimit = limit;
  return vbus::Attach(ch, o);
}

// Takes what is queued now without waiting; frames that arrive later need another call.
std::vector<vbus::Frame> Drain(vbus::Port& p) {
  std::vector<vbus::Frame> out;
  vbus::Frame f;
  while (p.Receive(f)) out.push_back(f);
  return out;
}

TEST(VirtualBus, NodesAtOneRateExchangeFramesInOrderWithTimeStamps) {
  const std::string ch = Chan();
  auto a = Node(ch), b = Node(ch);
  const int64_t before = vbus::NowUs();
  for (uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(a->Send(vbus::MakeFrame(0x100 + i, {i, 1, 2})));
  ASSERT_TRUE(b->Send(vbus::MakeFrame(0x7E4, {9})));

  auto atB = Drain(*b);
  ASSERT_EQ(atB.size(), 5u);  // the sender does not hear itself
  for (uint8_t i = 0; i < 5; ++i) {
    EXPECT_EQ(atB[i].id, 0x100u + i);
    EXPECT_EQ(atB[i].dlc, 3);
    EXPECT_EQ(atB[i].data[0], i);
    EXPECT_GE(atB[i].timeUs, before);
    if (i) {
      // Frames sent back to back still get strictly rising stamps, so their order can be read from
      // the time alone.
      EXPECT_GT(atB[i].timeUs, atB[i - 1].timeUs);
    }
  }
  auto atA = Drain(*a);
  ASSERT_EQ(atA.size(), 1u);
  EXPECT_EQ(atA[0].id, 0x7E4u);
  // b took the frames, which acknowledges them, so nothing is left waiting.
  EXPECT_FALSE(a->TxPending());
  EXPECT_EQ(a->State(), vbus::ErrorState::Active);
  EXPECT_EQ(a->Counters().sent, 5u);
  EXPECT_EQ(b->Counters().received, 5u);
}

TEST(VirtualBus, NodeAtAnotherRateHearsNothingAndTheLoneSenderStaysPending) {
  const std::string ch = Chan();
  auto fast = Node(ch, 500000), slow = Node(ch, 250000);
  ASSERT_TRUE(fast->Send(vbus::MakeFrame(0x7E5, {96})));
  // No other node runs at 500 kbit/s, so nobody hears or acknowledges the frame. As on a real CAN
  // bus, the lone sender keeps it pending and becomes error passive.
  EXPECT_EQ(slow->Pending(), 0u);
  EXPECT_TRUE(fast->TxPending());
  EXPECT_EQ(fast->State(), vbus::ErrorState::Passive);

  slow->SetBitRate(500000);  // same rate now: the next frame is acknowledged and heard
  ASSERT_TRUE(fast->Send(vbus::MakeFrame(0x7E5, {96})));
  // Just the new frame: the one sent before the rates matched is not delivered afterwards.
  EXPECT_EQ(slow->Pending(), 1u);
  EXPECT_FALSE(fast->TxPending());
}

TEST(VirtualBus, HandlesOnOneChannelEachSeeAllTraffic) {
  const std::string ch = Chan();
  auto data = Node(ch), trace = Node(ch), module = Node(ch);
  ASSERT_TRUE(data->Send(vbus::MakeFrame(0x7E5, {96})));
  ASSERT_TRUE(module->Send(vbus::MakeFrame(0x7E4, {96, 1, 30})));
  auto seen = Drain(*trace);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, 0x7E5u);  // sent on the data handle
  EXPECT_EQ(seen[1].id, 0x7E4u);  // the reply
  // The data handle holds only the reply, since its own frame does not come back to it.
  EXPECT_EQ(Drain(*data).size(), 1u);
}

TEST(VirtualBus, FullQueueCountsOverrunsAndMarksTheNextFrame) {
  const std::string ch = Chan();
  // Room for three frames: of the five sent, two are lost and counted.
  auto tx = Node(ch), rx = Node(ch, 500000, 3);
  for (uint8_t i = 0; i < 5; ++i) tx->Send(vbus::MakeFrame(0x200, {i}));
  EXPECT_EQ(rx->Counters().overruns, 2u);
  auto first = Drain(*rx);
  ASSERT_EQ(first.size(), 3u);
  // The queued frames came before the loss, so they carry no mark.
  for (auto& f : first) EXPECT_FALSE(f.flags & vbus::kOverrun);
  tx->Send(vbus::MakeFrame(0x200, {5}));
  vbus::Frame f;
  ASSERT_TRUE(rx->Receive(f));
  EXPECT_EQ(f.data[0], 5);
  EXPECT_TRUE(f.flags & vbus::kOverrun);  // the loss before it is reported with it
}

TEST(VirtualBus, AcceptanceFiltersAndIdentifierModes) {
  // The flag ext chooses which of the two filters, standard or extended, gets the code and mask.
  // Set mask bits are compared: 0x123 & 0x700 is 0x100 and passes, 0x223 & 0x700 is 0x200 and does
  // not. A mask of 0 admits every identifier, so the last three cases depend on the mode alone.
  struct Case {
    vbus::IdMode mode;
    bool ext;
    uint32_t code, mask, id;
    uint32_t frameFlags;
    bool heard;
  };
  const Case cases[] = {
      {vbus::IdMode::Any, false, 0x100, 0x700, 0x123, 0, true},
      {vbus::IdMode::Any, false, 0x100, 0x700, 0x223, 0, false},
      {vbus::IdMode::Any, true, 0x18FF0000, 0x1FFF0000, 0x18FF1234, vbus::kExtended, true},
      {vbus::IdMode::Any, true, 0x18FF0000, 0x1FFF0000, 0x18FE1234, vbus::kExtended, false},
      {vbus::IdMode::Standard, false, 0, 0, 0x1234, vbus::kExtended, false},
      {vbus::IdMode::Extended, false, 0, 0, 0x123, 0, false},
      {vbus::IdMode::Extended, false, 0, 0, 0x123, vbus::kExtended, true},
  };
  const std::string ch = Chan();
  auto tx = Node(ch);
  for (const Case& c : cases) {
    // A fresh port for each case, detached at the end of the round, so no filter or queued frame
    // carries over.
    auto rx = Node(ch);
    rx->SetIdMode(c.mode);
    rx->SetAcceptance(c.ext, c.code, c.mask);
    tx->Send(vbus::MakeFrame(c.id, {1}, c.frameFlags));
    EXPECT_EQ(rx->Pending(), c.heard ? 1u : 0u) << std::hex << c.id;
  }
}

TEST(VirtualBus, ErrorFramesReachEveryRateAndBusOffStopsAPort) {
  const std::string ch = Chan();
  auto a = Node(ch, 500000), b = Node(ch, 250000);
  vbus::InjectErrorFrame(ch);
  vbus::Frame f;
  ASSERT_TRUE(a->Receive(f));
  EXPECT_TRUE(f.flags & vbus::kErrorFrame);
  // b runs at another rate and would hear no data frame from a, but an error frame reaches it too.
  ASSERT_TRUE(b->Receive(f));
  EXPECT_EQ(b->Counters().errorFrames, 1u);

  // Shares the rate of a, so its frame is one that a would hear if it were not bus-off.
  auto c = Node(ch, 500000);
  a->ForceBusOff(true);
  EXPECT_EQ(a->State(), vbus::ErrorState::BusOff);
  EXPECT_FALSE(a->Send(vbus::MakeFrame(1, {1})));
  c->Send(vbus::MakeFrame(2, {2}));
  EXPECT_EQ(a->Pending(), 0u);  // hears nothing while bus-off
  a->SetOnBus(true);            // going on the bus again recovers
  EXPECT_TRUE(a->Send(vbus::MakeFrame(1, {1})));

  // Acts on the whole channel. When it is lifted, c can send again at once, without the SetOnBus
  // that a needed.
  vbus::SetChannelBusOff(ch, true);
  EXPECT_FALSE(c->Send(vbus::MakeFrame(3, {3})));
  EXPECT_EQ(c->State(), vbus::ErrorState::BusOff);
  vbus::SetChannelBusOff(ch, false);
  EXPECT_TRUE(c->Send(vbus::MakeFrame(3, {3})));
}

TEST(VirtualBus, FrameBitsAsCanCountsThem) {
  // A standard frame counts 47 bits plus 8 per data byte, so 8 bytes give 111; an extended one
  // starts at 67, so 2 bytes give 83. A remote frame carries no data and stays at 47. Stuff bits
  // are not counted.
  EXPECT_EQ(vbus::CanFrameBits(vbus::MakeFrame(1, {1, 2, 3, 4, 5, 6, 7, 8})), 111u);
  EXPECT_EQ(vbus::CanFrameBits(vbus::MakeFrame(1, {})), 47u);
  EXPECT_EQ(vbus::CanFrameBits(vbus::MakeFrame(1, {1, 2}, vbus::kExtended)), 83u);
  EXPECT_EQ(vbus::CanFrameBits(vbus::MakeFrame(1, {1, 2}, vbus::kRemote)), 47u);
}

// A ticker that sends one 8-byte frame every periodUs from start.
vbus::Ticker Periodic(uint32_t id, int64_t start, int64_t periodUs,
                      std::atomic<int>* made = nullptr) {
  // The next due time sits behind a shared pointer because the lambda captures by value and cannot
  // change its own copy. Copies of the ticker thus share their progress.
  auto next = std::make_shared<int64_t>(start + periodUs);
  return [=](int64_t now, vbus::TickResult& out) {
    // Catches up when the clock has jumped over several periods. With start 0, a period of 10000
    // and now at 35000, it makes frames for 10000, 20000 and 30000 and leaves 40000 as the next.
    while (*next <= now) {
      vbus::Frame f = vbus::MakeFrame(id, {1, 2, 3, 4, 5, 6, 7, 8});
      // Stamped with the time it was due, not the time of the call, so a late call does not shift
      // the schedule.
      f.timeUs = *next;
      out.frames.push_back(f);
      *next += periodUs;
      if (made) ++*made;
    }
    // Tells the bus when the ticker has work again.
    out.nextDueUs = *next;
  };
}

TEST(VirtualBus, SchedulesFollowTheVirtualClockAndGiveTheBusLoad) {
  const std::string ch = Chan();
  auto src = Node(ch), rx = Node(ch);
  // Compared at the end to show that the second of waiting passed on the virtual clock without a
  // real sleep.
  const uint64_t realSleeps = win::GetRealSleepCount();
  const int64_t start = vbus::NowUs();
  src->SetTicker(Periodic(0x181, start, 10000));
  win::Sleep(1000);
  auto frames = Drain(*rx);
  const int64_t elapsed = vbus::NowUs() - start;
  // Measured from the clock rather than fixed at 100, as the clock may have run past the second.
  // The first frame is due one period after the start.
  EXPECT_EQ(static_cast<int64_t>(frames.size()), elapsed / 10000);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].timeUs, start + 10000 * static_cast<int64_t>(i + 1));
  // 100 frames of 111 bits in one second at 500 kbit/s: 2.22 %.
  EXPECT_NEAR(vbus::BusLoad(ch, 500000, 1000), 222, 3);
  // The load is kept per bit rate, and nothing was sent at this one.
  EXPECT_EQ(vbus::BusLoad(ch, 250000, 1000), 0u);
  EXPECT_EQ(win::GetRealSleepCount(), realSleeps);
}

TEST(VirtualBus, TimedReceiveWakesAtTheScheduledFrame) {
  const std::string ch = Chan();
  auto src = Node(ch), rx = Node(ch);
  const int64_t start = vbus::NowUs();
  src->SetTicker(Periodic(0x300, start, 50000));
  vbus::Frame f;
  ASSERT_TRUE(rx->ReceiveWait(f, 500));
  EXPECT_EQ(f.timeUs, start + 50000);
  EXPECT_LT(vbus::NowUs() - start, 60000);  // woke at the frame, not at the time-out
  // Ends the schedule. Otherwise its next frame, due at 100 ms, would fall inside the wait below,
  // which must time out.
  src->SetTicker(nullptr);
  const int64_t t0 = vbus::NowUs();
  EXPECT_FALSE(rx->ReceiveWait(f, 200));
  EXPECT_GE(vbus::NowUs() - t0, 200000);
}

TEST(VirtualBus, ListenerRepliesArriveAfterTheRequest) {
  const std::string ch = Chan();
  auto host = Node(ch), trace = Node(ch), peer = Node(ch);
  // The listener is kept by the port it sends on, so it holds a plain pointer, valid as long as
  // that port exists.
  vbus::Port* p = peer.get();
  // Runs within the host's Send call, and sending from inside it is allowed.
  peer->SetListener([p](const vbus::Frame& f) {
    if (f.id == 0x7E5) p->Send(vbus::MakeFrame(0x7E4, {f.data[0], 0}));
  });
  ASSERT_TRUE(host->Send(vbus::MakeFrame(0x7E5, {23})));
  vbus::Frame r;
  ASSERT_TRUE(host->Receive(r));  // the reply is there when Send returns
  EXPECT_EQ(r.id, 0x7E4u);
  auto t = Drain(*trace);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].id, 0x7E5u);
  EXPECT_EQ(t[1].id, 0x7E4u);
}

TEST(VirtualBus, ReceiveThreadGetsEveryFrameInOrder) {
  const std::string ch = Chan();
  auto tx = Node(ch), rx = Node(ch);
  // Below the queue limit of 4096, so no frame is lost even if the receiving thread runs late.
  constexpr int kFrames = 2000;
  std::vector<uint32_t> got;
  // Only this thread touches the list until it has ended. The test reads it after the wait, so no
  // lock is needed.
  win::HANDLE th = win::CreateThread([&]() -> win::DWORD {
    vbus::Frame f;
    while (got.size() < kFrames && rx->ReceiveWait(f, 1000)) got.push_back(f.id);
    return 0;
  });
  for (int i = 0; i < kFrames; ++i) tx->Send(vbus::MakeFrame(static_cast<uint32_t>(i), {0}));
  ASSERT_EQ(win::WaitForSingleObject(th, 10000), win::WAIT_OBJECT_0);
  win::CloseHandle(th);
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(got[i], static_cast<uint32_t>(i));
}

TEST(VirtualBus, DetachingWaitsForAListenerCallInFlight) {
  const std::string ch = Chan();
  auto tx = Node(ch), rx = Node(ch, 500000, 0);
  auto owner = std::make_unique<int>(0);  // what the listener works on
  int* counter = owner.get();
  win::HANDLE inside = win::CreateEvent(nullptr, 1, 0, nullptr);
  // Nobody signals this event, so waiting on it is a pause of 50 ms.
  win::HANDLE never = win::CreateEvent(nullptr, 1, 0, nullptr);
  rx->SetListener([=](const vbus::Frame&) {
    win::SetEvent(inside);
    win::WaitForSingleObject(never, 50);  // still busy when the owner detaches
    // Works on memory owned by the test. If detaching returned before this ran, the owner could be
    // freed under it.
    ++*counter;
  });
  win::HANDLE th = win::CreateThread([&]() -> win::DWORD {
    tx->Send(vbus::MakeFrame(0x10, {1}));
    return 0;
  });
  // Makes sure the listener has been entered before the port is detached; without it the reset
  // could come before the frame.
  ASSERT_EQ(win::WaitForSingleObject(inside, 5000), win::WAIT_OBJECT_0);
  rx.reset();  // returns only once the call has ended
  // The increment follows the pause, so a 1 proves that the reset waited for the call to finish.
  EXPECT_EQ(*owner, 1);
  owner.reset();
  ASSERT_EQ(win::WaitForSingleObject(th, 5000), win::WAIT_OBJECT_0);
  for (win::HANDLE h : {th, inside, never}) win::CloseHandle(h);
}

TEST(VirtualBus, LinHeadersTakeTheSlaveResponse) {
  const std::string ch = Chan();
  vbus::PortOptions o;
  o.kind = vbus::ChannelKind::Lin;
  o.bitRate = 19200;
  auto master = vbus::Attach(ch, o), slave = vbus::Attach(ch, o), listener = vbus::Attach(ch, o);
  ASSERT_TRUE(master && slave && listener);
  const uint8_t resp[] = {0x11, 0x22, 0x33};
  // A response for 0x21 only, so the header for 0x22 goes unanswered.
  slave->SetLinResponse(0x21, resp, 3);
  // A header goes out without data. Each port then gets one frame for it, filled with the response
  // or marked as unanswered, and the master sees it as well.
  master->Send(vbus::MakeFrame(0x21, {}, vbus::kLinHeader));
  master->Send(vbus::MakeFrame(0x22, {}, vbus::kLinHeader));
  for (vbus::Port* p : {master.get(), listener.get()}) {
    auto frames = Drain(*p);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x21u);
    EXPECT_EQ(frames[0].dlc, 3);
    EXPECT_EQ(frames[0].data[2], 0x33);
    EXPECT_FALSE(frames[0].flags & (vbus::kLinHeader | vbus::kLinNoResponse));
    EXPECT_TRUE(frames[1].flags & vbus::kLinNoResponse);
  }
  // The header takes 34 bits, and each data byte and the checksum take 10: 34 + 3 * 10 is 64.
  EXPECT_EQ(vbus::LinFrameBits(vbus::MakeFrame(1, {1, 2})), 64u);

  // A schedule table: 0x21 (answered) and 0x22 (not), 10 ms slots, repeated.
  const int64_t start = vbus::NowUs();
  master->SetTicker(vbus::LinSchedule({{0x21, 10}, {0x22, 10}}, start));
  // The first slot is due at the start itself, so 95 ms cover the slots at 0, 10 and so on up to
  // 90, ten in all.
  win::Sleep(95);
  auto frames = Drain(*listener);
  ASSERT_EQ(frames.size(), 10u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].id, i % 2 ? 0x22u : 0x21u);
    EXPECT_EQ(frames[i].timeUs, start + 10000 * static_cast<int64_t>(i));
    EXPECT_EQ((frames[i].flags & vbus::kLinNoResponse) != 0, i % 2 == 1);
  }
  master->SetTicker(nullptr);
  // A CAN port cannot join a LIN channel.
  EXPECT_EQ(vbus::Attach(ch, vbus::PortOptions{}), nullptr);
}

TEST(VirtualBus, FlexRaySlotsAndCycles) {
  const std::string cl = Chan();
  vbus::FlexRayTiming timing;
  timing.cycleUs = 1000;
  timing.staticSlots = 10;
  // The first node to attach brings the timing. The others join without one, and the ten static
  // slots bind them too, as the refused slot 11 shows.
  auto a = vbus::AttachFlexRay(cl, vbus::kFlexRayChannelA, timing);
  auto ab = vbus::AttachFlexRay(cl, vbus::kFlexRayChannelA | vbus::kFlexRayChannelB);
  auto b = vbus::AttachFlexRay(cl, vbus::kFlexRayChannelB);
  const uint8_t p5[3] = {5, 5, 5}, p7[1] = {7};
  // The last argument chooses between sending in every cycle and, for slot 7 below, sending once.
  ASSERT_TRUE(a->SetSlot(5, p5, 3, true));
  ASSERT_TRUE(a->SetSlot(7, p7, 1, false));
  EXPECT_FALSE(ab->SetSlot(5, p5, 3, true));   // owned by another node
  EXPECT_FALSE(ab->SetSlot(11, p5, 3, true));  // beyond the static slots
  // FlexRay allows at most 254 payload bytes, so 255 is just too many.
  std::vector<uint8_t> big(255, 1);
  EXPECT_FALSE(ab->SetSlot(2, big.data(), big.size(), true));
  win::Sleep(70);  // about 70 cycles
  std::vector<vbus::FlexRayFrame> got;
  vbus::FlexRayFrame f;
  while (ab->Receive(f)) got.push_back(f);
  // About 70 are expected; the lower bound leaves room for where in a cycle the wait began and
  // ended.
  ASSERT_GE(got.size(), 66u);
  EXPECT_EQ(got[0].slot, 5);
  EXPECT_EQ(got[1].slot, 7);  // once only
  EXPECT_EQ(got[1].length, 1);
  for (size_t i = 2; i < got.size(); ++i) {
    EXPECT_EQ(got[i].slot, 5);
    // The single frame in slot 7 shares the first cycle, so frame i lies i - 1 cycles after frame
    // 0. Starting at cycle 0, frame 2 has cycle 1 and frame 65 is back at 0.
    EXPECT_EQ(got[i].cycle, (got[0].cycle + i - 1) % 64);  // counts on, wrapping after 63
    // A slot lasts 1000 / 11, or 90 µs in whole numbers. Slot 7 comes two slots after slot 5, so
    // the next slot 5 follows it after 820 µs; from then on frames are a full cycle apart.
    EXPECT_EQ(got[i].timeUs - got[i - 1].timeUs, i == 2 ? 1000 - 2 * (1000 / 11) : 1000);
  }
  EXPECT_EQ(got[0].payload[2], 5);
  EXPECT_EQ(b->Pending(), 0u);  // channel B only: a sends on A
}

}  // namespace
