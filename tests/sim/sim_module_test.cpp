// The simulated measurement module on the virtual bus: layer-setting services, renumbering,
// identity, configuration mirrored by the inquiries, measurement frames on the virtual clock.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ModuleSeedKey.h"
#include "sim/SimModule.h"
#include "win/clock.h"

namespace {

std::string Chan() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("sim-") + info->test_suite_name() + "." + info->name();
}

using Bytes = std::vector<uint8_t>;

// The program's side of the bus: sends requests on 0x7E5 and collects what comes back.
struct Tester {
  explicit Tester(const std::string& ch, uint32_t rate = 500000) {
    vbus::PortOptions o;
    o.bitRate = rate;
    port = vbus::Attach(ch, o);
    port->SetAcceptance(false, 0x7E4, 0x7FF);  // replies only
  }
  std::vector<sim::ModuleFrame> Send(Bytes req) {
    req.resize(8, 0);
    vbus::Frame f;
    f.id = 0x7E5;
    f.dlc = 8;
    std::copy(req.begin(), req.end(), f.data);
    port->Flush();
    EXPECT_TRUE(port->Send(f));
    std::vector<sim::ModuleFrame> replies;
    vbus::Frame r;
    while (port->Receive(r)) {
      sim::ModuleFrame m{};
      std::copy(r.data, r.data + 8, m.begin());
      replies.push_back(m);
    }
    return replies;
  }
  std::unique_ptr<vbus::Port> port;
};

sim::SimModuleConfig Config(const std::string& ch, uint32_t serial, uint8_t node = 1) {
  sim::SimModuleConfig c;
  c.channel = ch;
  c.serial = serial;
  c.nodeId = node;
  return c;
}

Bytes SerialBytes(uint32_t s) {
  return {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
}

TEST(SimModule, GlobalSwitchRenumbersTheOnlyModule) {
  const std::string ch = Chan();
  sim::SimModule m(Config(ch, 0x11223344));
  Tester t(ch);
  EXPECT_TRUE(t.Send({17, 2}).empty());  // not in configuration: LSS commands are ignored
  EXPECT_TRUE(t.Send({4, 1}).empty());
  EXPECT_EQ(m.State(), sim::ModuleState::Configuration);
  auto r17 = t.Send({17, 2});
  ASSERT_EQ(r17.size(), 1u);
  EXPECT_EQ(r17[0][0], 17);
  EXPECT_EQ(r17[0][1], 0);
  auto r23 = t.Send({23});
  ASSERT_EQ(r23.size(), 1u);
  EXPECT_EQ(r23[0][1], 0);
  t.Send({4, 0});
  auto r96 = t.Send({96});
  ASSERT_EQ(r96.size(), 1u);
  EXPECT_EQ(r96[0][1], 2);  // node
  EXPECT_EQ(r96[0][2], 0);  // state byte: in operation
  m.PowerCycle();
  EXPECT_EQ(m.NodeId(), 2);  // stored
}

TEST(SimModule, SelectiveSwitchRenumbersOneOfTwo) {
  const std::string ch = Chan();
  sim::SimModule a(Config(ch, 0xA0A0A001)), b(Config(ch, 0xB0B0B002));
  Tester t(ch);
  t.Send({4, 92});  // the node scan's prefix state is accepted
  t.Send({4, 0});
  Bytes sel = {67};
  for (uint8_t x : SerialBytes(0xB0B0B002)) sel.push_back(x);
  EXPECT_TRUE(t.Send(sel).empty());
  EXPECT_EQ(b.State(), sim::ModuleState::Configuration);
  EXPECT_EQ(a.State(), sim::ModuleState::Operation);
  auto r = t.Send({17, 5});
  ASSERT_EQ(r.size(), 1u);  // only the selected module answers
  t.Send({23});
  t.Send({4, 0});
  EXPECT_EQ(b.NodeId(), 5);
  EXPECT_EQ(a.NodeId(), 1);
  EXPECT_EQ(b.StoredNodeId(), 5);

  // A broadcast inquiry: one reply per module, the node at the byte the command names.
  auto r93 = t.Send({93});
  ASSERT_EQ(r93.size(), 2u);
  std::vector<std::pair<uint8_t, uint32_t>> seen;
  for (auto& f : r93)
    seen.push_back({f[5], uint32_t(f[1] | f[2] << 8 | f[3] << 16 | uint32_t(f[4]) << 24)});
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen[0], (std::pair<uint8_t, uint32_t>{1, 0xA0A0A001}));
  EXPECT_EQ(seen[1], (std::pair<uint8_t, uint32_t>{5, 0xB0B0B002}));
  auto r96 = t.Send({96});
  ASSERT_EQ(r96.size(), 2u);
  EXPECT_NE(r96[0][1], r96[1][1]);
}

TEST(SimModule, BroadcastInquiriesCarryEachNodeAtTheCommandsByte) {
  const std::string ch = Chan();
  sim::SimModule a(Config(ch, 0x0101, 3)), b(Config(ch, 0x0202, 9));
  Tester t(ch);
  const std::pair<uint8_t, size_t> cases[] = {{90, 5},  {91, 5},  {92, 5},  {93, 5},
                                              {95, 1},  {96, 1},  {128, 5}, {161, 7},
                                              {175, 7}, {211, 6}, {212, 1}, {215, 1}};
  for (auto [code, at] : cases) {
    auto r = t.Send({code});
    ASSERT_EQ(r.size(), 2u) << int(code);
    std::vector<uint8_t> nodes = {r[0][at], r[1][at]};
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<uint8_t>{3, 9})) << int(code);
  }
  // The package size names no node: byte 1 is its error byte.
  auto r = t.Send({136});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][1], 0);
  EXPECT_EQ(r[1][1], 0);
}

TEST(SimModule, IdentityInquiriesAndBootLoader) {
  const std::string ch = Chan();
  sim::SimModuleConfig c = Config(ch, 0x00ABCDEF, 3);
  c.boardCode = 2;
  sim::SimModule m(c);
  Tester t(ch);
  auto r91 = t.Send({91});
  ASSERT_EQ(r91.size(), 1u);
  EXPECT_EQ(r91[0], (sim::ModuleFrame{91, 0x54, 0x53, 0x45, 0x54, 3, 0, 0}));  // "TEST", LSB first
  auto r92 = t.Send({92});
  EXPECT_EQ(r92.at(0), (sim::ModuleFrame{92, 1, 0, 0, 0, 3, 0, 0}));
  EXPECT_EQ(t.Send({95}).at(0), (sim::ModuleFrame{95, 3, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t.Send({212}).at(0), (sim::ModuleFrame{212, 3, 'B', 0, 6, 'F', 0, 30}));
  m.SetBootLoader(true);
  EXPECT_EQ(t.Send({96}).at(0)[2], 2);

  // Identity writes take effect in configuration only, and are kept by a store.
  Bytes w147 = {147};
  for (uint8_t x : SerialBytes(0x01020304)) w147.push_back(x);
  t.Send(w147);
  EXPECT_EQ(m.Serial(), 0x00ABCDEFu);
  t.Send({4, 1});
  t.Send(w147);
  t.Send({23});
  t.Send({4, 0});
  m.PowerCycle();
  EXPECT_EQ(m.Serial(), 0x01020304u);
}

TEST(SimModule, ConfigurationWritesAreMirroredByTheInquiries) {
  const std::string ch = Chan();
  sim::SimModule m(Config(ch, 7, 4));
  Tester t(ch);
  const Bytes w160 = {160, 0x81, 0x01, 0, 0, 0x13, 0x82, 0};
  EXPECT_TRUE(t.Send(w160).empty());  // in operation a group write is not taken
  t.Send({4, 1});
  EXPECT_EQ(t.Send({160, 0x90, 0x02, 0, 0, 0x5F, 0x82, 0}).at(0)[1], 0);
  EXPECT_EQ(t.Send({161}).at(0), (sim::ModuleFrame{161, 0x90, 0x02, 0, 0, 0x5F, 0x82, 4}));

  struct Case {
    Bytes write;
    Bytes inquiry;
    sim::ModuleFrame reply;
  };
  const Case cases[] = {
      {{176, 4, 8, 0x83, 0x01, 0, 0, 0x80}, {177, 4, 8}, {177, 0, 8, 0x83, 0x01, 0, 0, 0x80}},
      {{178, 4, 8, 2, 0x40, 0x42, 0x0F, 0}, {179, 4, 8, 2}, {179, 0, 8, 2, 0x40, 0x42, 0x0F, 0}},
      {{182, 4, 1, 8, 2, 1, 0, 0}, {183, 4, 1, 8}, {183, 0, 1, 8, 2, 1, 0, 0}},
      {{180, 0x50, 0x02, 0, 0, 0x13, 0x82, 5}, {181, 4, 5}, {181, 0x50, 0x02, 0, 0, 0x13, 0x82, 4}},
      {{192, 0x89, 0x01, 0, 0, 0x80, 0x62, 0x00}, {193, 4}, {193, 0x89, 0x01, 0, 0, 0x80, 0x62, 0}},
      {{210, 0x99, 0, 0, 0, 0x2A, 0, 0}, {211}, {211, 0x99, 0, 0, 0, 0x2A, 4, 0}},
      {{214, 4, 2, 30}, {215}, {215, 4, 2, 30, 0, 0, 0, 0}},
      {{242, 4, 2}, {243, 4}, {243, 0, 2, 0, 0, 0, 0, 0}},
      {{244, 4, 3, 1}, {245, 4, 3}, {245, 0, 3, 1, 0, 0, 0, 0}},
      {{246, 4, 3}, {247, 4}, {247, 0, 3, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto ack = t.Send(c.write);
    ASSERT_EQ(ack.size(), 1u) << int(c.write[0]);
    EXPECT_EQ(ack[0][0], c.write[0]);
    EXPECT_EQ(ack[0][1], 0) << int(c.write[0]);
    auto back = t.Send(c.inquiry);
    ASSERT_EQ(back.size(), 1u) << int(c.inquiry[0]);
    EXPECT_EQ(back[0], c.reply) << int(c.inquiry[0]);
  }
  // Node-addressed commands: another node stays silent; outside configuration "incorrect mode".
  EXPECT_TRUE(t.Send({178, 9, 8, 2, 1, 0, 0, 0}).empty());
  EXPECT_EQ(t.Send({178, 4, 200, 2}).at(0)[1], 1);  // channel is not supported
  t.Send({4, 0});
  EXPECT_EQ(t.Send({178, 4, 8, 2, 1, 0, 0, 0}).at(0)[1], 2);
}

TEST(SimModule, MeasurementFramesRunInOperationOnTheVirtualClock) {
  const std::string ch = Chan();
  sim::SimModule m(Config(ch, 9));  // the default groups: four measurement groups every 100 ms
  vbus::PortOptions o;
  auto rx = vbus::Attach(ch, o);
  rx->SetAcceptance(false, 0x180, 0x7F0);
  const uint64_t realSleeps = win::GetRealSleepCount();
  const int64_t start = vbus::NowUs();
  win::Sleep(10000);
  const int64_t elapsed = vbus::NowUs() - start;
  std::vector<int64_t> times181;
  vbus::Frame f;
  size_t total = 0;
  while (rx->Receive(f)) {
    ++total;
    if (f.id == 0x181) times181.push_back(f.timeUs);
  }
  EXPECT_EQ(static_cast<int64_t>(times181.size()), elapsed / 100000);
  EXPECT_EQ(total, 4 * times181.size());
  for (size_t i = 1; i < times181.size(); ++i) EXPECT_EQ(times181[i] - times181[i - 1], 100000);
  EXPECT_EQ(win::GetRealSleepCount(), realSleeps);

  // Configuration state stops them; operation starts them again.
  Tester t(ch);
  t.Send({4, 1});
  win::Sleep(1000);
  EXPECT_EQ(rx->Pending(), 0u);
  t.Send({4, 0});
  win::Sleep(1000);
  EXPECT_EQ(rx->Pending(), 40u);
}

// Byte 2 of the firmware query is the module's state: 0 in operation (also in the configuration
// state), 64 in calibration mode, 2 in the boot loader.
TEST(SimModule, FirmwareQueryAnswersTheStateByte) {
  const std::string ch = Chan();
  sim::SimModule m(Config(ch, 9));
  Tester t(ch);
  EXPECT_EQ(t.Send({96}).at(0)[2], 0);
  t.Send({4, 1});
  EXPECT_EQ(t.Send({96}).at(0)[2], 0);
  ASSERT_EQ(t.Send({240, 1, 1}).at(0)[1], 0);
  EXPECT_EQ(t.Send({96}).at(0)[2], 64);
  t.Send({240, 0, 1});
  EXPECT_EQ(t.Send({96}).at(0)[2], 0);
  sim::SimModuleConfig boot = Config(Chan() + "b", 10);
  boot.bootLoader = true;
  sim::SimModule b(boot);
  EXPECT_EQ(Tester(boot.channel).Send({96}).at(0)[2], 2);
}

// The 48-channel module's accelerometer: X, Z and Y words in a 6-byte frame on 0x500 every 100 ms.
TEST(SimModule, AccelerometerFramesOfThe48ChannelModule) {
  const std::string ch = Chan();
  sim::SimModuleConfig c = Config(ch, 9);
  c.productCode = productcodes::CodeOf("CW48");
  sim::SimModule m(c);
  m.SetChannelReading(0x500, 0, 0x1234);  // X
  m.SetChannelReading(0x500, 1, 0x0102);  // Z
  m.SetChannelReading(0x500, 2, 0xFFFE);  // Y, negative
  vbus::PortOptions o;
  auto rx = vbus::Attach(ch, o);
  rx->SetAcceptance(false, 0x500, 0x7FF);
  win::Sleep(1000);
  EXPECT_EQ(rx->Pending(), 10u);
  vbus::Frame f;
  ASSERT_TRUE(rx->Receive(f));
  EXPECT_EQ(f.dlc, 6);
  EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + 6),
            (std::vector<uint8_t>{0x34, 0x12, 0x02, 0x01, 0xFE, 0xFF}));
  // The base module has none.
  sim::SimModule base(Config(Chan() + "b", 10));
  auto rxb = vbus::Attach(Chan() + "b", o);
  rxb->SetAcceptance(false, 0x500, 0x7FF);
  win::Sleep(1000);
  EXPECT_EQ(rxb->Pending(), 0u);
}

TEST(SimModule, AGroupWrittenInConfigurationTransmitsAtItsRateAfterOperation) {
  const std::string ch = Chan();
  sim::SimModuleConfig c = Config(ch, 10);
  c.groups = {};  // nothing configured at power-up
  sim::SimModule m(c);
  Tester t(ch);
  t.Send({4, 1});
  t.Send({160, 0x00, 0x03, 0, 0, 0x11, 0x82, 0});  // 0x300 every 1 ms
  t.Send({162, 0x82, 0x01, 0, 0, 0x13, 0x02, 0});  // bit 7 clear: not transmitted
  auto rx = vbus::Attach(ch, vbus::PortOptions{});
  t.Send({4, 0});
  win::Sleep(100);
  vbus::Frame f;
  size_t n300 = 0, n182 = 0;
  while (rx->Receive(f)) {
    n300 += f.id == 0x300;
    n182 += f.id == 0x182;
  }
  EXPECT_GE(n300, 99u);
  EXPECT_LE(n300, 101u);
  EXPECT_EQ(n182, 0u);
}

TEST(SimModule, HearsOnlyAtItsBitRateAndFollowsABitRateSwitch) {
  const std::string ch = Chan();
  sim::SimModule m(Config(ch, 11));
  Tester at500(ch, 500000), at250(ch, 250000);
  EXPECT_TRUE(at250.Send({96}).empty());
  at500.Send({4, 1});
  EXPECT_EQ(at500.Send({19, 0, 9}).at(0), (sim::ModuleFrame{19, 255, 4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(at500.Send({19, 0, 3}).at(0)[1], 0);  // 250 kbit/s
  at500.Send({23});
  at500.Send({21, 100, 0});  // switch after 100 ms
  win::Sleep(150);
  EXPECT_EQ(m.BitRate(), 250000u);
  EXPECT_TRUE(at500.Send({96}).empty());
  EXPECT_EQ(at250.Send({96}).size(), 1u);
}

TEST(SimModule, SeedAndKey) {
  const std::string ch = Chan();
  sim::SimModule m(Config(ch, 12, 6));
  Tester t(ch);
  auto r = t.Send({128});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][5], 6);  // the seed's last byte names the node
  const uint32_t seed = r[0][2] | r[0][3] << 8 | r[0][4] << 16 | uint32_t(r[0][5]) << 24;
  Bytes wrong = {129, 1, 2, 3, 4};
  t.Send(wrong);
  EXPECT_FALSE(m.SecurityUnlocked());
  r = t.Send({128});
  const uint32_t seed2 = r.at(0)[2] | r[0][3] << 8 | r[0][4] << 16 | uint32_t(r[0][5]) << 24;
  EXPECT_NE(seed2, seed);
  Bytes key = {129};
  for (uint8_t x : SerialBytes(ModuleKeyFromSeed(seed2))) key.push_back(x);
  EXPECT_TRUE(t.Send(key).empty());
  EXPECT_TRUE(m.SecurityUnlocked());
}

// The programming sequence of the program: security access, package size, firmware size, start,
// packages of data frames with their sums, commit.
TEST(SimModule, FirmwareProgramming) {
  const std::string ch = Chan();
  sim::SimModuleConfig c = Config(ch, 0x00C0FFEE, 2);
  c.packageSize = 1024;
  c.bootLoader = true;
  sim::SimModule m(c);
  auto send = [&m](Bytes b) {
    b.resize(8, 0);
    sim::ModuleFrame f;
    std::copy(b.begin(), b.end(), f.begin());
    return m.HandleRequest(f, vbus::NowUs());
  };
  const Bytes serial = SerialBytes(0x00C0FFEE);
  auto withSerial = [&](uint8_t code, Bytes tail) {
    Bytes b = {code};
    b.insert(b.end(), serial.begin(), serial.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  send({4, 1});
  EXPECT_TRUE(send({132, 0x00, 0x10, 0x01}).empty());  // locked: not taking part
  auto seed = send({128}).at(0);
  const uint32_t s = seed[2] | seed[3] << 8 | seed[4] << 16 | uint32_t(seed[5]) << 24;
  Bytes key = {129};
  for (uint8_t x : SerialBytes(ModuleKeyFromSeed(s))) key.push_back(x);
  send(key);
  auto r136 = send({136});
  EXPECT_EQ(r136.at(0), (sim::ModuleFrame{136, 0, 0x00, 0x04, 0, 0, 0, 0}));
  EXPECT_EQ(send({132, 0, 0, 0}).at(0)[1], 4);     // very small code length
  EXPECT_EQ(send({132, 0, 0, 0x09}).at(0)[1], 5);  // beyond 512 KiB
  // 66 packages of 1024 bytes: the flash version block at 0x10400 is inside.
  const uint32_t size = 66 * 1024;
  EXPECT_EQ(send({132, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)}).at(0)[1], 0);
  EXPECT_TRUE(send({130, 1, 2, 3, 4}).empty());  // another module's serial
  EXPECT_EQ(send(withSerial(130, {})).at(0)[1], 0);
  EXPECT_TRUE(m.Programming());

  std::vector<uint8_t> image(size);
  for (uint32_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + (i >> 8));
  image[0x10400] = 'F';
  image[0x10401] = 0;
  image[0x10402] = 35;
  uint16_t total = 0;
  bool corrupted = false;
  for (uint32_t at = 0; at < size;) {
    EXPECT_EQ(send({133, 0x00, 0x04, 0, 0}).at(0)[1], 0);
    uint16_t sum = 0;
    for (uint32_t n = 0; n * 6 < 1024; ++n) {
      Bytes fr = {134, uint8_t(n)};
      for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t p = n * 6 + i;
        const uint8_t b = p < 1024 ? image[at + p] : image[at + p - 6];
        fr.push_back(b);
        if (p < 1024) sum = uint16_t(sum + b);
      }
      if (!corrupted && at == 8192 && n == 3) fr[4] ^= 0xFF;  // one damaged frame
      EXPECT_TRUE(send(fr).empty());
    }
    auto r = send({135, uint8_t(sum), uint8_t(sum >> 8)}).at(0);
    if (!corrupted && at == 8192) {
      EXPECT_EQ(r[1], 8);  // different CRC package: the program sends the package again
      corrupted = true;
      continue;
    }
    ASSERT_EQ(r[1], 0);
    total = uint16_t(total + sum);
    at += 1024;
  }
  EXPECT_EQ(send(withSerial(131, {uint8_t(total + 1), uint8_t((total + 1) >> 8)})).at(0)[1], 8);
  EXPECT_EQ(send(withSerial(131, {uint8_t(total), uint8_t(total >> 8)})).at(0)[1], 0);
  EXPECT_FALSE(m.Programming());
  EXPECT_EQ(m.Firmware(), image);
  EXPECT_EQ(send({96}).at(0)[2], 0);    // out of the boot loader, in operation again
  EXPECT_EQ(send({212}).at(0)[7], 35);  // running the new version
}

// Programs a module through HandleRequest: unlock, sizes, start; then the packages of Image
// (package size 1024) and, when Commit, the commit with the running sum.
struct Programmer {
  sim::SimModule& m;
  uint32_t serial;
  std::vector<sim::ModuleFrame> Send(Bytes b) {
    b.resize(8, 0);
    sim::ModuleFrame f;
    std::copy(b.begin(), b.end(), f.begin());
    return m.HandleRequest(f, vbus::NowUs());
  }
  Bytes WithSerial(uint8_t code, Bytes tail = {}) {
    Bytes b = {code};
    for (uint8_t x : SerialBytes(serial)) b.push_back(x);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }
  void Start(uint32_t size) {
    Send({4, 1});
    auto seed = Send({128}).at(0);
    Bytes key = {129};
    const uint32_t s = seed[2] | seed[3] << 8 | seed[4] << 16 | uint32_t(seed[5]) << 24;
    for (uint8_t x : SerialBytes(ModuleKeyFromSeed(s))) key.push_back(x);
    Send(key);
    ASSERT_EQ(Send({132, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)}).at(0)[1], 0);
    ASSERT_EQ(Send(WithSerial(130)).at(0)[1], 0);
  }
  uint16_t Packages(const std::vector<uint8_t>& image) {
    uint16_t total = 0;
    for (uint32_t at = 0; at < image.size(); at += 1024) {
      Send({133, 0x00, 0x04});
      uint16_t sum = 0;
      for (uint32_t n = 0; n * 6 < 1024; ++n) {
        Bytes fr = {134, uint8_t(n)};
        for (uint32_t i = 0; i < 6; ++i) {
          const uint32_t p = std::min<uint32_t>(n * 6 + i, 1023);
          fr.push_back(image[at + p]);
          if (n * 6 + i < 1024) sum = uint16_t(sum + image[at + p]);
        }
        Send(fr);
      }
      EXPECT_EQ(Send({135, uint8_t(sum), uint8_t(sum >> 8)}).at(0)[1], 0);
      total = uint16_t(total + sum);
    }
    return total;
  }
};

// From 130 to a committed 131 the module sits in its boot loader: 96 answers 2, no measurement
// frames, and a power cycle does not leave it. The commit restarts it into the image with its
// stored configuration and the version blocks the image holds.
TEST(SimModule, BootLoaderFromStartToCommitAndRestartIntoTheImage) {
  const std::string ch = Chan();
  sim::SimModuleConfig c = Config(ch, 0x0A0B0C0D);
  c.productCode = productcodes::kBaseCode;
  sim::SimModule m(c);
  auto rx = vbus::Attach(ch, vbus::PortOptions{});
  Programmer p{m, 0x0A0B0C0D};
  std::vector<uint8_t> image(0x11000, 0x5A);
  image[0x1800] = 'B', image[0x1801] = 0, image[0x1802] = 7;
  image[0x10400] = 'F', image[0x10401] = 1, image[0x10402] = 2;
  p.Start(uint32_t(image.size()));
  EXPECT_TRUE(m.InBootLoader());
  EXPECT_EQ(p.Send({96}).at(0)[2], 2);
  p.Send({4, 0});
  win::Sleep(300);
  vbus::Frame f;
  int frames = 0;
  while (rx->Receive(f)) frames += f.id != 0x7E4;
  EXPECT_EQ(frames, 0) << "no measurement frames in the boot loader";
  // A run cut off by the power: still the boot loader, programming must start again.
  m.PowerCycle();
  EXPECT_TRUE(m.InBootLoader());
  EXPECT_EQ(p.Send({96}).at(0)[2], 2);
  EXPECT_TRUE(p.Send({133, 0x00, 0x04}).empty()) << "the run ended with the power";
  p.Start(uint32_t(image.size()));
  const uint16_t total = p.Packages(image);
  ASSERT_EQ(p.Send(p.WithSerial(131, {uint8_t(total), uint8_t(total >> 8)})).at(0)[1], 0);
  EXPECT_FALSE(m.InBootLoader());
  EXPECT_EQ(m.State(), sim::ModuleState::Operation);
  EXPECT_EQ(p.Send({96}).at(0)[2], 0);
  EXPECT_EQ(p.Send({212}).at(0), (sim::ModuleFrame{212, 1, 'B', 0, 7, 'F', 1, 2}));
  while (rx->Receive(f)) {
  }
  win::Sleep(300);
  frames = 0;
  while (rx->Receive(f)) frames += f.id == 0x181;
  EXPECT_GE(frames, 2) << "measurement runs again";
}

// A failed package sum is scripted a number of times; a package size outside the one-byte frame
// numbers is reported as given.
TEST(SimModule, ScriptedPackageErrorsAndUnclampedPackageSize) {
  const std::string ch = Chan();
  sim::SimModuleConfig c = Config(ch, 0x77);
  c.packageSize = 1537;
  sim::SimModule big(c);
  Programmer p{big, 0x77};
  EXPECT_EQ(p.Send({136}).at(0), (sim::ModuleFrame{136, 0, 0x01, 0x06, 0, 0, 0, 0}));
  big.ScriptErrorTimes(135, 8, 2);
  EXPECT_EQ(p.Send({135}).at(0), (sim::ModuleFrame{135, 8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.Send({135}).at(0)[1], 8);
  EXPECT_TRUE(p.Send({135}).empty()) << "answers normally again (no package open)";
  const std::string ch2 = ch + "b";
  c = Config(ch2, 0x78);
  c.packageSize = 0;
  sim::SimModule zero(c);
  Programmer z{zero, 0x78};
  EXPECT_EQ(z.Send({136}).at(0), (sim::ModuleFrame{136, 0, 0, 0, 0, 0, 0, 0}));
}

// The bit-rate switch starts once both 19 and 21 came, whichever first; the delay runs from the
// later one; afterwards the module is in operation at the new rate, also after a power cycle.
TEST(SimModule, BitRateSwitchAfterBothCommandsInEitherOrder) {
  for (bool delayFirst : {true, false}) {
    SCOPED_TRACE(delayFirst ? "21 then 19" : "19 then 21");
    const std::string ch = Chan() + (delayFirst ? "a" : "b");
    sim::SimModule m(Config(ch, 0x31));
    Tester at500(ch, 500000), at250(ch, 250000);
    at500.Send({4, 1});
    if (delayFirst) {
      EXPECT_TRUE(at500.Send({21, 200, 0}).empty());
      win::Sleep(150);
      EXPECT_EQ(at500.Send({96}).size(), 1u) << "not switching before 19";
      EXPECT_EQ(at500.Send({19, 0, 3}).at(0)[1], 0);
    } else {
      EXPECT_EQ(at500.Send({19, 0, 3}).at(0)[1], 0);
      win::Sleep(150);
      EXPECT_EQ(at500.Send({96}).size(), 1u) << "not switching before 21";
      EXPECT_TRUE(at500.Send({21, 200, 0}).empty());
    }
    win::Sleep(150);
    EXPECT_TRUE(at500.Send({96}).empty()) << "silent meanwhile";
    EXPECT_EQ(m.BitRate(), 500000u);
    win::Sleep(100);
    EXPECT_EQ(m.BitRate(), 250000u);
    EXPECT_EQ(m.State(), sim::ModuleState::Operation);
    EXPECT_EQ(m.LastSwitchDelayMs(), 200);
    EXPECT_EQ(at250.Send({96}).size(), 1u);
    m.PowerCycle();
    EXPECT_EQ(m.BitRate(), 250000u) << "the new rate is kept";
  }
}

// The thermocouple models name the node in byte 4 of their seed reply.
TEST(SimModule, ThermocoupleSeedNamesTheNodeInByteFour) {
  const std::string ch = Chan();
  sim::SimModuleConfig c = Config(ch, 0x99, 5);
  c.productCode = productcodes::CodeOf("OS16");
  sim::SimModule m(c);
  Programmer p{m, 0x99};
  auto r = p.Send({128}).at(0);
  EXPECT_EQ(r[4], 5);
  EXPECT_NE(r[5], 5);
  Bytes key = {129};
  const uint32_t s = r[2] | r[3] << 8 | r[4] << 16 | uint32_t(r[5]) << 24;
  for (uint8_t x : SerialBytes(ModuleKeyFromSeed(s))) key.push_back(x);
  p.Send(key);
  EXPECT_TRUE(m.SecurityUnlocked());
}

TEST(SimModule, GarbageRequestsGiveNoReplyAndNoHarm) {
  const std::string ch = Chan();
  sim::SimModule m(Config(ch, 13));
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) {
    sim::ModuleFrame f;
    for (auto& b : f) b = static_cast<uint8_t>(rng());
    if (f[0] == 4 || f[0] == 67 || f[0] == 21) continue;  // state changes are tested above
    m.HandleRequest(f, vbus::NowUs());
  }
  // Unknown codes and codes the module does not serve: silent.
  for (uint8_t code : {0, 1, 94, 130, 134, 200, 255})
    EXPECT_TRUE(m.HandleRequest({code, 1, 0, 0, 0, 0, 0, 0}, vbus::NowUs()).empty()) << int(code);
  Tester t(ch);
  EXPECT_EQ(t.Send({96}).size(), 1u);
}

// Each product answers for the channels and commands it has, from the settings it starts with;
// the rest is refused with [command, 255, 1]. Writes count only in configuration and survive a
// power cycle only when stored.
TEST(SimModule, EachProductStartsWithItsChannelsAndRefusesWhatItLacks) {
  struct Case {
    const char* model;
    Bytes inquiry;
    sim::ModuleFrame reply;  // [cmd, 255, 1] where the product lacks it
  };
  const sim::ModuleFrame none{};
  auto refused = [](uint8_t c) { return sim::ModuleFrame{c, 255, 1, 0, 0, 0, 0, 0}; };
  const Case cases[] = {
      {"PPLS", {177, 1, 16}, {177, 0, 16, 0x61, 0x01, 0, 0, 0x80}},
      {"PPLS", {179, 1, 19, 8}, {179, 0, 19, 8, 0xE8, 0x03, 0, 50}},
      {"PPLS", {177, 1, 24}, refused(177)},
      {"PPLS", {161, 1}, refused(161)},
      {"PVLT", {177, 1, 27}, {177, 0, 27, 0x74, 0x01, 0, 0, 0x80}},
      {"PVLT", {179, 1, 24, 1}, {179, 0, 24, 1, 4, 0, 0, 0}},
      {"CW48", {177, 1, 72}, {177, 0, 72, 0x00, 0x05, 0, 0, 0x80}},
      {"CW48", {179, 1, 8, 8}, {179, 0, 8, 8, 2, 0, 0, 0}},
      {"CW48", {179, 1, 32, 0}, refused(179)},
      {"CW48", {243, 1}, refused(243)},
      {"SRVK", {177, 1, 39}, {177, 0, 39, 0x07, 0x01, 0, 0, 0x80}},
      {"SRVK", {179, 1, 32, 0}, {179, 0, 32, 0, 8, 0, 3, 0}},
      {"SRVK", {247, 1}, refused(247)},
      {"OS16", {177, 1, 44}, {177, 0, 44, 0x84, 0x02, 0, 0, 0x80}},
      {"OS16", {177, 1, 48}, refused(177)},
      {"OS32", {179, 1, 60, 2}, {179, 0, 60, 2, 0xA0, 0x86, 0x01, 0}},
      {"OS08", {193, 1}, refused(193)},
      {"BM08", {165, 1}, refused(165)},
      {"BM08", {245, 1, 7}, {245, 0, 7, 2, 0, 0, 0, 0}},
      {"PNTL", {181, 1, 0}, {181, 0, 0, 0, 0, 0, 0, 1}},
      {"PNTL", {177, 1, 5}, {177, 0, 5, 0, 0, 0, 0, 0}},
      {"TEST", {179, 1, 90, 0}, {179, 0, 90, 0, 0, 0, 0, 0}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.inquiry[0]));
    const std::string ch = Chan() + std::to_string(++run);
    sim::SimModuleConfig cfg = Config(ch, 0x40);
    cfg.productCode = productcodes::CodeOf(c.model);
    sim::SimModule m(cfg);
    Bytes request = c.inquiry;
    request.resize(8, 0);
    sim::ModuleFrame f{};
    std::copy(request.begin(), request.end(), f.begin());
    const auto replies = m.HandleRequest(f, vbus::NowUs());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], c.reply);
    EXPECT_NE(replies[0], none);
  }

  // A refused group write is neither kept nor answered outside configuration; another node's
  // request is not answered at all.
  const std::string ch = Chan();
  sim::SimModuleConfig cfg = Config(ch, 0x41);
  cfg.productCode = productcodes::CodeOf("PPLS");
  cfg.sleepMode = 2;
  cfg.sleepTime = 40;
  sim::SimModule m(cfg);
  Tester t(ch);
  EXPECT_TRUE(t.Send({160, 0x81, 0x01, 0, 0, 0x13, 0x82}).empty());
  EXPECT_TRUE(t.Send({177, 9, 40}).empty());
  EXPECT_EQ(t.Send({215}).at(0), (sim::ModuleFrame{215, 1, 2, 40, 0, 0, 0, 0}));
  t.Send({4, 1});
  EXPECT_EQ(t.Send({160, 0x81, 0x01, 0, 0, 0x13, 0x82}).at(0), refused(160));
  EXPECT_EQ(t.Send({176, 1, 17, 0x70, 0x01, 0, 0, 0}).at(0)[1], 0);
  EXPECT_EQ(t.Send({177, 1, 17}).at(0), (sim::ModuleFrame{177, 0, 17, 0x70, 0x01, 0, 0, 0}));
  m.PowerCycle();
  EXPECT_EQ(t.Send({177, 1, 17}).at(0), (sim::ModuleFrame{177, 0, 17, 0x62, 0x01, 0, 0, 0x80}))
      << "not stored";
  t.Send({4, 1});
  t.Send({176, 1, 17, 0x70, 0x01, 0, 0, 0});
  t.Send({23});
  t.Send({4, 0});
  m.PowerCycle();
  EXPECT_EQ(t.Send({177, 1, 17}).at(0), (sim::ModuleFrame{177, 0, 17, 0x70, 0x01, 0, 0, 0}));
}

}  // namespace
