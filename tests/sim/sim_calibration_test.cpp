// The simulated module's calibration mode: commands 240/241, point data on 0x2F3 kept per
// channel, the flash, sample frames from a set input with noise, and the faults tests ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "CalibrationCodes.h"
#include "sim/SimModule.h"
#include "win/clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::ModuleFrame;

std::string Chan() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("simcal-") + info->test_suite_name() + "." + info->name();
}

// The program's side: requests on 0x7E5, point data on 0x2F3, replies from 0x7E4.
struct Host {
  explicit Host(const std::string& ch) {
    port = vbus::Attach(ch, vbus::PortOptions{});
    port->SetAcceptance(false, 0x7E4, 0x7FF);
  }
  std::vector<ModuleFrame> Send(Bytes req, uint32_t id = 0x7E5) {
    req.resize(8, 0);
    vbus::Frame f;
    f.id = id;
    f.dlc = 8;
    std::copy(req.begin(), req.end(), f.data);
    port->Flush();
    EXPECT_TRUE(port->Send(f));
    std::vector<ModuleFrame> replies;
    vbus::Frame r;
    while (port->Receive(r)) {
      ModuleFrame m{};
      std::copy(r.data, r.data + 8, m.begin());
      replies.push_back(m);
    }
    return replies;
  }
  // The reply byte 3 of "get channel points", or -1 when no reply came.
  int Count(uint8_t node, uint8_t channel) {
    auto r = Send({240, 6, node, channel});
    return r.size() == 1 && r[0][1] == 0 ? r[0][3] : -1;
  }
  std::unique_ptr<vbus::Port> port;
};

struct CalFixture : testing::Test {
  CalFixture() : ch(Chan()), module(Config(ch)), host(ch) {
    host.Send({4, 1});  // configuration state
  }
  static sim::SimModuleConfig Config(const std::string& ch) {
    sim::SimModuleConfig c;
    c.channel = ch;
    c.revision = {4, 3, 0, 0};
    c.nodeId = 5;
    c.groups.clear();  // no measurement frames: only calibration samples on the bus
    return c;
  }
  void Start() { ASSERT_EQ(host.Send({240, 1, 5}), (std::vector<ModuleFrame>{{240, 0, 1}})); }
  // A point data frame: [channel, M0, M1, M2, N0, N1, N2, 0].
  void Point(uint8_t channel, uint32_t measured, uint32_t nominal) {
    EXPECT_TRUE(
        host.Send({channel, uint8_t(measured), uint8_t(measured >> 8), uint8_t(measured >> 16),
                   uint8_t(nominal), uint8_t(nominal >> 8), uint8_t(nominal >> 16), 0},
                  0x2F3)
            .empty());
  }
  std::string ch;
  sim::SimModule module;
  Host host;
};

TEST_F(CalFixture, CommandRepliesAndErrors) {
  // Before calibration mode only the start is taken; the start needs the configuration state.
  host.Send({4, 0});
  EXPECT_EQ(host.Send({240, 1, 5}), (std::vector<ModuleFrame>{{240, 255, 2}}));
  host.Send({4, 1});
  struct Case {
    Bytes request;
    std::vector<ModuleFrame> replies;
  };
  const Case beforeStart[] = {
      {{240, 6, 5, 0}, {{240, 255, 11}}},
      {{240, 2, 5}, {{240, 255, 11}}},
      {{241, 5, 0, 1}, {{241, 255, 11}}},
  };
  for (const Case& c : beforeStart) EXPECT_EQ(host.Send(c.request), c.replies);
  Start();
  EXPECT_TRUE(module.Calibration().Active());
  const Case inMode[] = {
      {{240, 6, 5, 0}, {{240, 0, 6, 0, 0}}},  // no points yet
      {{240, 6, 4, 0}, {}},                   // another node's request
      {{241, 4, 0, 1}, {}},
      {{240, 6, 5, 20}, {{240, 255, 13}}},  // a slot without a channel
      {{240, 3, 5, 16}, {{240, 255, 13}}},
      {{241, 5, 86, 1}, {{241, 255, 13}}},  // RTD0 is not fitted by default
      {{241, 5, 0, 1}, {{241, 255, 14}}},   // point 1 of an empty channel
      {{240, 4, 5, 0}, {{240, 255, 11}}},   // sub-codes without a meaning here
      {{240, 7, 5, 0}, {{240, 255, 11}}},
      {{240, 1, 5}, {{240, 0, 1}}},  // a second start keeps the mode
  };
  for (const Case& c : inMode) {
    SCOPED_TRACE(testing::PrintToString(c.request));
    EXPECT_EQ(host.Send(c.request), c.replies);
  }
  // Exit takes no reply and ends the mode.
  EXPECT_TRUE(host.Send({240, 0, 5}).empty());
  EXPECT_FALSE(module.Calibration().Active());
}

TEST_F(CalFixture, PointsKeptPerChannelReadBackDeletedAndFlashed) {
  Point(3, 0x01234, 0x0927C);  // ignored: not in calibration mode
  Start();
  EXPECT_EQ(host.Count(5, 3), 0);
  const uint32_t minus12 = calcode::EncodeVoltageCode(-38334);
  Point(3, calcode::EncodeVoltageCode(-38330), minus12);
  Point(3, 0x0927A, 0x0927C);
  Point(11, 0x000C80, 0x000C80);  // TC3 at 50 degrees
  EXPECT_EQ(host.Count(5, 3), 2);
  EXPECT_EQ(host.Count(5, 11), 1);
  EXPECT_EQ(host.Count(5, 4), 0);
  // A second write at the same nominal replaces the point.
  Point(3, calcode::EncodeVoltageCode(-38333), minus12);
  EXPECT_EQ(host.Count(5, 3), 2);
  const uint32_t m = calcode::EncodeVoltageCode(-38333);
  EXPECT_EQ(host.Send({241, 5, 3, 1}),
            (std::vector<ModuleFrame>{{241, 0, uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16),
                                       uint8_t(minus12), uint8_t(minus12 >> 8),
                                       uint8_t(minus12 >> 16)}}));
  EXPECT_EQ(host.Send({241, 5, 3, 2}),
            (std::vector<ModuleFrame>{{241, 0, 0x7A, 0x92, 0, 0x7C, 0x92, 0}}));
  EXPECT_EQ(host.Send({241, 5, 3, 3}), (std::vector<ModuleFrame>{{241, 255, 14}}));
  // Short point frames and frames for other channels change nothing.
  vbus::Frame shortFrame = vbus::MakeFrame(0x2F3, {3, 1, 2});
  host.port->Send(shortFrame);
  Point(20, 1, 2);
  EXPECT_EQ(host.Count(5, 3), 2);

  // The flash keeps what was written; a power cycle loses what was not.
  EXPECT_EQ(host.Send({240, 2, 5}), (std::vector<ModuleFrame>{{240, 0, 2}}));
  EXPECT_EQ(module.Calibration().FlashWrites(), 1);
  EXPECT_EQ(host.Send({240, 3, 5, 3}), (std::vector<ModuleFrame>{{240, 0, 3, 0}}));
  EXPECT_EQ(host.Count(5, 3), 0);
  EXPECT_EQ(host.Count(5, 11), 1);
  EXPECT_EQ(module.Calibration().FlashPoints(3).size(), 2u);
  module.PowerCycle();
  EXPECT_FALSE(module.Calibration().Active());
  host.Send({4, 1});
  Start();
  EXPECT_EQ(host.Count(5, 3), 2);
  EXPECT_EQ(module.Calibration().Points(3), module.Calibration().FlashPoints(3));
  // Nine points at most per channel.
  for (uint32_t n = 1; n <= 12; ++n) Point(5, n, n);
  EXPECT_EQ(host.Count(5, 5), 9);
}

TEST_F(CalFixture, FaultsOnRequest) {
  module.Calibration().SetChannels(
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 86, 87, 88, 89});
  Start();
  // A stale count: the module takes the points but says at most one.
  module.Calibration().SetStaleCount(11, 1);
  Point(11, 0x0C80, 0x0C80);
  Point(11, 0x1900, 0x1900);
  EXPECT_EQ(host.Count(5, 11), 1);
  EXPECT_EQ(module.Calibration().Points(11).size(), 2u);
  module.Calibration().SetStaleCount(11, -1);
  EXPECT_EQ(host.Count(5, 11), 2);
  // A silent channel answers neither the count nor the inquiry; the others still answer.
  module.Calibration().SetSilentChannel(2, true);
  EXPECT_EQ(host.Count(5, 2), -1);
  EXPECT_TRUE(host.Send({241, 5, 2, 1}).empty());
  EXPECT_TRUE(host.Send({240, 3, 5, 2}).empty());
  EXPECT_EQ(host.Count(5, 1), 0);
  // RTD channels give their type + 1 in the high nibble of byte 4; other channels give 0.
  module.Calibration().SetRtdType(87, 1);
  EXPECT_EQ(host.Send({240, 6, 5, 86}), (std::vector<ModuleFrame>{{240, 0, 6, 0, 0x10}}));
  EXPECT_EQ(host.Send({240, 6, 5, 87}), (std::vector<ModuleFrame>{{240, 0, 6, 0, 0x20}}));
  EXPECT_EQ(host.Send({240, 6, 5, 0}), (std::vector<ModuleFrame>{{240, 0, 6, 0, 0}}));
}

TEST_F(CalFixture, SampleFramesFromInputAndNoiseOnTheVirtualClock) {
  auto rx = vbus::Attach(ch, vbus::PortOptions{});
  rx->SetAcceptance(false, 0, 0);  // everything; samples are picked by identifier
  auto& cal = module.Calibration();
  cal.SetInput(0, -12000.0);  // ADC0 at -12 V
  cal.SetInput(1, 9000.0);
  cal.SetNoise(1, 5);
  cal.SetInput(8, -50.0);  // TC0
  cal.SetInput(9, 1200.25);
  win::Sleep(100);
  vbus::Frame f;
  int before = 0;
  while (rx->Receive(f)) before += f.id >= 992 && f.id <= 1035;
  EXPECT_EQ(before, 0);  // no samples outside calibration mode

  Start();
  const int64_t start = vbus::NowUs();
  win::Sleep(200);
  const int64_t elapsed = vbus::NowUs() - start;
  std::map<uint32_t, std::vector<vbus::Frame>> byId;
  while (rx->Receive(f))
    if (f.id >= 992 && f.id <= 1035) byId[f.id].push_back(f);
  ASSERT_EQ(byId.size(), 16u);  // ADC0-7 and TC0-7
  EXPECT_EQ(byId.begin()->first, 992u);
  EXPECT_EQ(byId.rbegin()->first, 1007u);
  for (auto& [id, frames] : byId) {
    EXPECT_EQ(static_cast<int64_t>(frames.size()), elapsed / 10000) << id;
    for (size_t i = 1; i < frames.size(); ++i)
      EXPECT_EQ(frames[i].timeUs - frames[i - 1].timeUs, 10000);
  }
  auto code = [](const vbus::Frame& s) {
    return uint32_t(s.data[4]) | uint32_t(s.data[5]) << 8 | uint32_t(s.data[6]) << 16;
  };
  auto raw = [](const vbus::Frame& s) {
    return uint32_t(s.data[1]) | uint32_t(s.data[2]) << 8 | uint32_t(s.data[3]) << 16;
  };
  // -12 V at 0.313036 mV per count is -38334 counts, in the shared encoding.
  for (const vbus::Frame& s : byId[992]) {
    EXPECT_EQ(s.data[0], 0);
    EXPECT_EQ(code(s), calcode::EncodeVoltageCode(-38334));
    EXPECT_EQ(raw(s), raw(byId[992].front()));
  }
  EXPECT_EQ(calcode::DecodeTemperatureCode(code(byId[1000].front())), -3200);  // 1/64 degree
  EXPECT_EQ(code(byId[1001].front()), 76816u);
  // Noise moves the code and the raw sample by at most the set counts, and does move them.
  uint32_t lo = 0xFFFFFF, hi = 0;
  for (const vbus::Frame& s : byId[993]) {
    const int32_t n = calcode::DecodeVoltageCode(code(s));
    EXPECT_LE(std::abs(n - 28751), 5);
    lo = std::min(lo, raw(s));
    hi = std::max(hi, raw(s));
  }
  EXPECT_GT(hi - lo, 0u);
  EXPECT_LE(hi - lo, 10u);

  // Exit stops the samples.
  host.Send({240, 0, 5});
  while (rx->Receive(f)) {
  }
  win::Sleep(100);
  int after = 0;
  while (rx->Receive(f)) after += f.id >= 992 && f.id <= 1035;
  EXPECT_EQ(after, 0);
}

}  // namespace
