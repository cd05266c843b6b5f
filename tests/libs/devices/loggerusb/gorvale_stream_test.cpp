// Gorvale's live data and block reads on thread timers, pumped by the test thread, against the
// logger firmware on a WinUSB logger.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "GorvaleFixture.h"
#include "LoggerFrames.h"
#include "sim/LoggerFrontEnd.h"
#include "sim/LunvarFirmware.h"
#include "win/clock.h"
#include "win/messages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::LunvarFirmware;
using usb::sim::Bus;
using usb::sim::LogEntry;

struct Seen {
  std::vector<Bytes> calls;  // each call's bytes (its length is the size)
  int stopAfter = 1 << 30;   // the block callback answers 0 from this call on
  bool stopOnEmpty = true;
};
Seen* g_seen = nullptr;

void OnLive(int32_t length, const uint8_t* data) {
  g_seen->calls.emplace_back(data, data + length);
}

uint8_t OnBlock(int32_t length, const uint8_t* data) {
  g_seen->calls.emplace_back(data, data + length);
  if (static_cast<int>(g_seen->calls.size()) >= g_seen->stopAfter) return 0;
  return length == 0 && g_seen->stopOnEmpty ? 0 : 1;
}

// Dispatches the test thread's messages (its timers) for ms on the virtual clock.
void Pump(win::DWORD ms) {
  const win::DWORD end = win::GetTickCount() + ms;
  for (win::DWORD now = win::GetTickCount(); static_cast<int32_t>(end - now) > 0;
       now = win::GetTickCount()) {
    win::MsgWaitForMultipleObjects(0, nullptr, false, end - now, win::QS_ALLINPUT);
    win::MSG m;
    while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&m);
  }
}

class GorvaleStreamTest : public orvtest::GorvaleLoaded {
 protected:
  void SetUp() override {
    usb::SelectBackend(usb::BackendKind::Simulated);
    Bus::Instance().Reset();
    LoadIn(orvtest::MakeTempDir("gorvale-stream"));
    lg_ = std::make_shared<sim::WinUsbLogger>();
    fw_ = std::make_shared<LunvarFirmware>();
    fw_->AttachTo(*lg_);
    Bus::Instance().Plug(lg_);
    g_seen = &seen_;
  }
  void TearDown() override {
    orvtest::GorvaleLoaded::TearDown();
    lg_->SetResponder(nullptr);
    g_seen = nullptr;
  }
  std::vector<uint32_t> ReadLengths() const {
    std::vector<uint32_t> r;
    for (const LogEntry& e : Bus::Instance().Log())
      if (e.kind == LogEntry::Read && e.pipe == sim::WinUsbLogger::kInPipe) r.push_back(e.length);
    return r;
  }
  size_t CountFrame(const Bytes& frame) const {
    size_t n = 0;
    for (const auto& f : fw_->Frames()) n += f == frame;
    return n;
  }

  std::shared_ptr<sim::WinUsbLogger> lg_;
  std::shared_ptr<LunvarFirmware> fw_;
  Seen seen_;
};

TEST_F(GorvaleStreamTest, LivePacketsOfExactlyFiveHundredFourBytesAreDelivered) {
  EXPECT_EQ(api_.USB_Start_Live_Data(nullptr), 0u);  // nothing sent, no timer
  EXPECT_TRUE(fw_->Frames().empty());
  EXPECT_EQ(win::GetNextTimerDeadline(), win::INFINITE);

  fw_->SetLivePackets({504, 503, 504});
  EXPECT_NE(api_.USB_Start_Live_Data(OnLive), 0u);
  EXPECT_EQ(fw_->Frames().back(), Bytes({0x04, 0xB0, 0x97, 0x47}));
  Pump(100);
  ASSERT_EQ(seen_.calls.size(), 2u);
  for (const Bytes& c : seen_.calls) EXPECT_EQ(c.size(), 504u);
  EXPECT_EQ(seen_.calls[1][0], 2);  // the third packet; the 503-byte one was dropped
  for (uint32_t length : ReadLengths()) EXPECT_EQ(length, 504u);

  EXPECT_NE(api_.USB_Stop_Live_Data(), 512);
  EXPECT_EQ(api_.USB_Stop_Live_Data(), 512);
  const size_t frames = fw_->Frames().size();
  Pump(100);
  EXPECT_EQ(seen_.calls.size(), 2u);
  EXPECT_EQ(fw_->Frames().size(), frames);
}

TEST_F(GorvaleStreamTest, BlockReadAsksLargeTransfersUntilLessThanOneIsMissing) {
  EXPECT_EQ(api_.GetCallBack(1, 2, 20000, nullptr), 0);
  EXPECT_TRUE(fw_->Frames().empty());

  fw_->SetBlockTransfer(8192);
  EXPECT_EQ(api_.GetCallBack(0x01020304, 0x0A0B0C0D, 20000, OnBlock) & 0xFF, 1);
  EXPECT_EQ(fw_->Frames().back(),
            Bytes({0x10, 0xB0, 0x93, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0x4E, 0x20, 0}));
  Pump(200);
  const auto lengths = ReadLengths();
  ASSERT_GE(lengths.size(), 3u);
  EXPECT_EQ(lengths[0], 8192u);
  EXPECT_EQ(lengths[1], 8192u);
  EXPECT_EQ(lengths[2], 512u);

  // Whole pieces in order: 8192, 8192, then 512 at a time; the last 32 bytes make no piece.
  Bytes got;
  for (const Bytes& c : seen_.calls) got.insert(got.end(), c.begin(), c.end());
  ASSERT_EQ(got.size(), 16384u + 7 * 512u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], LunvarFirmware::PatternByte(i)) << i;
  EXPECT_EQ(seen_.calls.back().size(), 0u);
  EXPECT_EQ(CountFrame({0x07, 0xB0, 0x94, 0, 0, 0, 0}), 1u);
  EXPECT_EQ(win::GetNextTimerDeadline(), win::INFINITE);
}

TEST_F(GorvaleStreamTest, ReadPastWholePiecesDropsTheRest) {
  fw_->SetBlockTransfer(700);
  ASSERT_EQ(api_.GetCallBack(0, 0, 700, OnBlock), 1);
  Pump(100);
  ASSERT_GE(seen_.calls.size(), 2u);
  EXPECT_EQ(seen_.calls[0].size(), 512u);
  EXPECT_EQ(seen_.calls[1].size(), 0u);  // the 188 bytes left are no piece
}

TEST_F(GorvaleStreamTest, StopFromTheCallbackSendsTheStopFrameAndDrains) {
  fw_->SetBlockTransfer(8192);
  seen_.stopAfter = 1;
  ASSERT_EQ(api_.GetCallBack(0, 0, 40000, OnBlock), 1);
  Pump(100);
  // The first tick's 25 reads go on; the zero answer of its last call ends the read.
  EXPECT_EQ(CountFrame({0x07, 0xB0, 0x94, 0, 0, 0, 0}), 1u);
  EXPECT_EQ(lg_->Queued(sim::WinUsbLogger::kInPipe), 0u);
  EXPECT_EQ(win::GetNextTimerDeadline(), win::INFINITE);
}

// A logger that keeps sending does not hold the host thread in the drain.
TEST_F(GorvaleStreamTest, DrainEndsAfterASecond) {
  fw_->SetBlockTransfer(1);
  seen_.stopAfter = 1;
  ASSERT_EQ(api_.GetCallBack(0, 0, 60000, OnBlock), 1);
  const win::DWORD start = win::GetTickCount();
  Pump(60);
  EXPECT_EQ(CountFrame({0x07, 0xB0, 0x94, 0, 0, 0, 0}), 1u);
  EXPECT_LT(win::GetTickCount() - start, 2000u);
  EXPECT_GT(lg_->Queued(sim::WinUsbLogger::kInPipe), 0u);
}

TEST_F(GorvaleStreamTest, StopReadYVDKillsTheTimerOnly) {
  fw_->SetBlockTransfer(8192);
  seen_.stopOnEmpty = false;
  ASSERT_EQ(api_.GetCallBack(0, 0, 20000, OnBlock), 1);
  EXPECT_NE(api_.StopReadYVD(), 0);
  Pump(100);
  EXPECT_TRUE(seen_.calls.empty());
  EXPECT_EQ(CountFrame({0x07, 0xB0, 0x94, 0, 0, 0, 0}), 0u);
}

// Unloading with a service running: the shared timer dies with the library, so the host's next
// pump calls nothing of it (a timer left behind would call into the unmapped library).
TEST_F(GorvaleStreamTest, UnloadStopsLiveDataAndBlockReads) {
  const std::vector<std::pair<const char*, std::function<void(const orvtest::GorvaleApi&)>>>
      starts = {
          {"live data",
           [](const orvtest::GorvaleApi& api) { ASSERT_NE(api.USB_Start_Live_Data(OnLive), 0u); }},
          {"block read",
           [](const orvtest::GorvaleApi& api) {
             ASSERT_EQ(api.GetCallBack(0, 0, 1 << 30, OnBlock), 1);
           }},
      };
  fw_->SetLivePackets(std::vector<size_t>(1000, 504));
  fw_->SetBlockTransfer(512);
  seen_.stopOnEmpty = false;
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    if (!module_) LoadIn(orvtest::MakeTempDir("gorvale-stream"));
    start(api_);
    Pump(50);
    EXPECT_FALSE(seen_.calls.empty());
    ASSERT_TRUE(win::FreeLibrary(module_));
    module_ = nullptr;
    EXPECT_EQ(win::GetNextTimerDeadline(), win::INFINITE);
    seen_.calls.clear();
    const size_t frames = fw_->Frames().size();
    Pump(100);
    EXPECT_TRUE(seen_.calls.empty());
    EXPECT_EQ(fw_->Frames().size(), frames);
  }
}

// A large USBRead leaves the packet size at 8192; a query's reply still lands in its 512 bytes.
TEST_F(GorvaleStreamTest, QueryReadsAreBoundByTheirBuffer) {
  uint8_t big[8192];
  lg_->Send(sim::WinUsbLogger::kInPipe, Bytes(600, 0x01));
  EXPECT_EQ(api_.USBRead(100, 8192, big), 600);
  fw_->SetSerial(Bytes(600, 0x5A));
  Bus::Instance().ClearLog();
  uint8_t buf[512];
  EXPECT_EQ(api_.GetLunvarSerialNumber(buf), 0);  // more than 254 bytes: no valid reply
  const auto lengths = ReadLengths();
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_EQ(lengths[0], 512u);
  EXPECT_EQ(lg_->Queued(sim::WinUsbLogger::kInPipe), 1u);  // the other 88 bytes wait
}

}  // namespace
