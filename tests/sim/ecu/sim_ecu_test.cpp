// The simulated ECU on the virtual bus, driven frame by frame from a test port.
#include "sim/SimEcu.h"

#include "EcuTester.h"

#include <gtest/gtest.h>

#include <numeric>

#include "win/clock.h"

namespace {

// Names the channel after the running test, so tests do not share a channel and frames from one
// cannot reach another.
std::string Chan() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("ecu-") + info->test_suite_name() + "." + info->name();
}

using ecutest::Tester;

// Takes as many bytes as the frame's length code says, so a comparison checks the length as well.
std::vector<uint8_t> Data(const vbus::Frame& f) { return {f.data, f.data + f.dlc}; }

// Makes n consecutive byte values, which shows up lost, repeated or swapped bytes. Values wrap
// after 255.
sim::Bytes Counting(int n, uint8_t from) {
  sim::Bytes b(static_cast<size_t>(n));
  std::iota(b.begin(), b.end(), from);
  return b;
}

TEST(SimEcu, IsoTpRequestsAndRepliesOfEveryLength) {
  const std::string ch = Chan();
  sim::SimEcuConfig cfg;
  cfg.channel = ch;
  cfg.reply = Counting(15, 0x50);
  sim::SimEcu ecu(cfg);
  Tester t(ch);
  // A multi-frame request: flow control after the first frame, the request after the last.
  t.port->Send(vbus::MakeFrame(0x7E0, {0x10, 10, 1, 2, 3, 4, 5, 6}));
  auto fc = t.Take();
  ASSERT_EQ(fc.size(), 1u);
  EXPECT_EQ(Data(fc[0]), (std::vector<uint8_t>{0x30, 0, 0, 0, 0, 0, 0, 0}));
  // Sequence number 2 arrives while 1 is due. The reception survives it, because the correct frame
  // below still completes the request.
  t.port->Send(vbus::MakeFrame(0x7E0, {0x22, 7, 8, 9, 10}));  // wrong sequence: ignored
  EXPECT_TRUE(ecu.Requests().empty());
  t.port->Send(vbus::MakeFrame(0x7E0, {0x21, 7, 8, 9, 10, 0, 0, 0}));
  ASSERT_EQ(ecu.Requests().size(), 1u);
  // The request has the announced 10 bytes, without the three padding bytes of the last frame.
  EXPECT_EQ(ecu.Requests()[0], Counting(10, 1));
  // Its reply: the first frame, then the rest once the tester sends flow control.
  auto ff = t.Take();
  ASSERT_EQ(ff.size(), 1u);
  EXPECT_EQ(Data(ff[0]), (std::vector<uint8_t>{0x10, 15, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55}));
  t.port->Send(vbus::MakeFrame(0x7E0, {0x30, 0, 0, 0, 0, 0, 0, 0}));
  auto cfs = t.Take();
  // The first frame took 6 of the 15 bytes, leaving 9: seven in one frame and two in the next,
  // starting at 0x50 + 13 = 0x5D.
  ASSERT_EQ(cfs.size(), 2u);
  EXPECT_EQ(Data(cfs[0])[0], 0x21);
  EXPECT_EQ(Data(cfs[1]), (std::vector<uint8_t>{0x22, 0x5D, 0x5E, 0, 0, 0, 0, 0}));
}

TEST(SimEcu, J1939RequestsByConnectionByBroadcastAndDirect) {
  const std::string ch = Chan();
  sim::SimEcuConfig cfg;
  cfg.channel = ch;
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x05;
  // Nine bytes do not fit one frame, so this group needs the transport protocol; the three-byte
  // group below goes out directly.
  cfg.groups[0xFEEC] = Counting(9, 1);
  cfg.groups[0xFEF1] = {1, 2, 3};
  sim::SimEcu ecu(cfg);
  Tester t(ch);
  auto request = [&](uint8_t dest, uint32_t pgn) {
    // The destination goes into bits 8 to 15: 0x05 gives 0x18EA05F9. The group number is sent low
    // byte first, and the constant third byte suits groups up to 0xFFFF.
    t.port->Send(vbus::MakeFrame(0x18EA00F9u | (dest << 8), {uint8_t(pgn), uint8_t(pgn >> 8), 0},
                                 vbus::kExtended));
    return t.Take();
  };
  auto direct = request(0x05, 0xFEF1);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].id, 0x18FEF105u);
  EXPECT_EQ(Data(direct[0]), (std::vector<uint8_t>{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(request(0x06, 0xFEF1).empty());  // another node's request

  auto rts = request(0x05, 0xFEEC);
  ASSERT_EQ(rts.size(), 1u);
  EXPECT_EQ(rts[0].id, 0x1CECF905u);
  // The announcement gives 9 bytes in 2 packets for group 0xFEEC, and no packet follows until the
  // tester clears it to send.
  EXPECT_EQ(Data(rts[0]), (std::vector<uint8_t>{0x10, 9, 0, 2, 0xFF, 0xEC, 0xFE, 0}));
  // Clears two packets starting at number 1, which is the whole message.
  t.port->Send(
      vbus::MakeFrame(0x1CEC05F9, {0x11, 2, 1, 0xFF, 0xFF, 0xEC, 0xFE, 0}, vbus::kExtended));
  auto packets = t.Take();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].id, 0x1CEBF905u);
  // Packet 1 holds seven bytes, so packet 2 carries 8 and 9 and fills up with 0xFF.
  EXPECT_EQ(Data(packets[1]), (std::vector<uint8_t>{2, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  t.port->Send(vbus::MakeFrame(0x1CEC05F9, {0x13, 9, 0, 2, 0xFF, 0xEC, 0xFE, 0}, vbus::kExtended));
  EXPECT_EQ(ecu.EndOfMessageAcks(), (std::vector<uint32_t>{0xFEEC}));

  // A global request is answered by broadcast: the announcement, then a packet every 50 ms.
  std::vector<vbus::Frame> bam = request(0xFF, 0xFEEC);
  // The packets follow later, so the loop waits for them, up to 500 ms apiece, and stops at three
  // frames or the first timeout.
  vbus::Frame f;
  while (bam.size() < 3 && t.port->ReceiveWait(f, 500)) bam.push_back(f);
  ASSERT_EQ(bam.size(), 3u);
  EXPECT_EQ(bam[0].id, 0x1CECFF05u);
  EXPECT_EQ(bam[0].data[0], 0x20);
  EXPECT_EQ(bam[2].id, 0x1CEBFF05u);
  EXPECT_EQ(bam[2].timeUs - bam[1].timeUs, 50000);
}

TEST(SimEcu, PeriodicDiagnosticMessageAndBurstAtWireSpeed) {
  const std::string ch = Chan();
  sim::SimEcuConfig cfg;
  cfg.channel = ch;
  cfg.bitRate = 1000000;
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x21;
  cfg.dm1 = {0x04, 0xFF, 1, 2, 3, 4};
  cfg.dm1PeriodMs = 1000;
  sim::SimEcu ecu(cfg);
  // The port is attached directly because Tester leaves the bit rate at its default, and this bus
  // runs at 1 Mbit/s.
  vbus::PortOptions o;
  o.bitRate = 1000000;
  auto port = vbus::Attach(ch, o);
  win::Sleep(2500);
  std::vector<vbus::Frame> got;
  vbus::Frame f;
  while (port->Receive(f)) got.push_back(f);
  // The wait of 2500 ms covers the sends after one and two periods; a third would need 3000.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 0x18FECA21u);
  EXPECT_EQ(got[1].timeUs - got[0].timeUs, 1000000);

  ecu.SendBurst(0x100, 10);
  // Ten frames take about 1.1 ms on the wire, so 10 ms is ample and still ends before the next
  // periodic message.
  win::Sleep(10);
  got.clear();
  while (port->Receive(f)) got.push_back(f);
  ASSERT_EQ(got.size(), 10u);
  // An 8-byte standard frame is 111 bits: 111 us apart at 1 Mbit/s.
  EXPECT_EQ(got[9].timeUs - got[8].timeUs, 111);
  // The first data byte numbers the burst's frames from 0, so the tenth carries 9.
  EXPECT_EQ(got[9].data[0], 9);
}

}  // namespace
