// The CCP test peers on their own: the ECU's answers to each command, its seed and key, its DAQ
// lists and DTOs in both byte orders; the master's counter and sorting.
#include <gtest/gtest.h>

#include "sim/SimCcpEcu.h"
#include "sim/SimCcpMaster.h"

namespace {

using sim::CcpBytes;

// Drives the ECU and the master against each other without a bus. A test builds the ECU with Make
// and then issues commands through Send: the master encodes the command, the ECU answers it in the
// same call, and the master sorts what came back. Send leaves the latest answer in last_, so
// checks on its parameter bytes must follow the Send they belong to. ecu_ is null until Make has
// run, so Make comes first in a test.
class CcpEcuPeer : public testing::Test {
 protected:
  // The CRM's return code for a command, 0xFF when the ECU stays silent.
  uint8_t Send(uint8_t code, CcpBytes parameters = {}, int64_t now = 0) {
    const CcpBytes cro = master_.Command(code, parameters);
    // Time is an argument here, not a clock, which lets the DAQ test place ticks to the
    // millisecond.
    const auto out = ecu_->OnFrame(0x6F0, cro.data(), now);
    for (const sim::SimCcpFrame& f : out) master_.OnFrame(f.id, f.data);
    // Silence returns before last_ is written, so last_ still holds the previous answer
    // afterwards.
    if (out.empty()) return 0xFF;
    last_ = CcpBytes(out[0].data, out[0].data + 8);
    // Byte 2 of the answer repeats the command's counter; that is how an answer is matched to its
    // command.
    EXPECT_EQ(last_[2], master_.LastCounter());
    return last_[1];
  }
  // Replaces the ECU but keeps master_, whose counter runs on from one ECU to the next.
  void Make(sim::SimCcpEcuConfig c = {}) { ecu_ = std::make_unique<sim::SimCcpEcu>(std::move(c)); }
  sim::SimCcpMaster master_{0x6F0, 0x6F1};
  std::unique_ptr<sim::SimCcpEcu> ecu_;
  CcpBytes last_;
};

TEST_F(CcpEcuPeer, StationAddressGatesEverything) {
  Make();
  EXPECT_EQ(Send(0x0C, {1}), 0xFF);           // not connected
  // The station address goes low byte first: these bytes name station 2, while the ECU answers to
  // station 1.
  EXPECT_EQ(Send(0x01, {0x02, 0x00}), 0xFF);  // another station
  EXPECT_EQ(Send(0x01, {0x01, 0x00}), sim::ccp::kAcknowledge);
  EXPECT_EQ(Send(0x1B), 0);
  EXPECT_EQ(last_[3], 2);
  EXPECT_EQ(Send(0x0C, {3}), 0);
  EXPECT_EQ(ecu_->SessionStatus(), 3);
  // Once connected, an unknown command gets an error code; silence is for the unconnected state.
  EXPECT_EQ(Send(0x05), sim::ccp::kUnknownCommand);
  EXPECT_TRUE(master_.HasCrm(master_.LastCounter()));
}

TEST_F(CcpEcuPeer, SeedAndKeyOpenALockedResource) {
  sim::SimCcpEcuConfig c;
  c.locked = sim::ccp::kDataAcquisition;
  Make(c);
  Send(0x01, {0x01, 0x00});
  // The same request is repeated after the unlock below, so the lock alone explains the different
  // results.
  EXPECT_EQ(Send(0x14, {0, 0, 0, 0, 0x06, 0xF1}), sim::ccp::kAccessDenied);
  EXPECT_EQ(Send(0x12, {0x01}), 0);
  EXPECT_EQ(last_[3], 0);  // calibration is open
  EXPECT_EQ(Send(0x12, {0x02}), 0);
  EXPECT_EQ(last_[3], 1);
  const CcpBytes seed(last_.begin() + 4, last_.end());
  // The wrong key is refused, and the test asks for a new seed before it tries again.
  EXPECT_EQ(Send(0x13, {0, 0, 0, 0}), sim::ccp::kAccessLocked);
  EXPECT_EQ(Send(0x12, {0x02}), 0);
  CcpBytes key;
  // The right key is the seed with its bits inverted: a seed byte 0x3C needs the key byte 0xC3.
  for (int i = 4; i < 8; ++i) key.push_back(static_cast<uint8_t>(~last_[i]));
  EXPECT_EQ(Send(0x13, key), 0);
  EXPECT_EQ(Send(0x14, {0, 0, 0, 0, 0x06, 0xF1}), 0);
  EXPECT_EQ(last_[3], 4);
}

TEST_F(CcpEcuPeer, DaqElementsAndDtosInEitherByteOrder) {
  // Addresses, the DTO identifier and the prescaler change byte order with the flag. The station
  // address in the connect command does not.
  for (bool motorola : {true, false}) {
    sim::SimCcpEcuConfig c;
    c.motorola = motorola;
    c.memory[0] = 0x11;
    c.memory[1] = 0x22;
    c.memory[4] = 0x44;
    Make(c);
    Send(0x01, {0x01, 0x00});
    const CcpBytes id = motorola ? CcpBytes{0, 0, 0x06, 0xF5} : CcpBytes{0xF5, 0x06, 0, 0};
    // memory[0] lies at address 0x1000, so memory[4] is 0x1004.
    const CcpBytes at0 = motorola ? CcpBytes{0, 0, 0x10, 0x00} : CcpBytes{0x00, 0x10, 0, 0};
    const CcpBytes at4 = motorola ? CcpBytes{0, 0, 0x10, 0x04} : CcpBytes{0x04, 0x10, 0, 0};
    EXPECT_EQ(Send(0x14, {1, 0, id[0], id[1], id[2], id[3]}), 0);
    EXPECT_EQ(last_[3], 10);
    EXPECT_EQ(last_[4], 0x10);
    EXPECT_EQ(Send(0x15, {1, 0, 0}), 0);
    EXPECT_EQ(Send(0x16, {2, 0, at0[0], at0[1], at0[2], at0[3]}), 0);
    EXPECT_EQ(Send(0x15, {1, 0, 1}), 0);
    // Size 3 is refused and the DAQ pointer stays put, so the next write fills the same element 1.
    EXPECT_EQ(Send(0x16, {3, 0, at4[0], at4[1], at4[2], at4[3]}), sim::ccp::kOutOfRange);
    EXPECT_EQ(Send(0x16, {1, 0, at4[0], at4[1], at4[2], at4[3]}), 0);
    // List 1 has 10 ODTs, numbered 0 to 9, so 10 is the first number out of range.
    EXPECT_EQ(Send(0x15, {1, 10, 0}), sim::ccp::kOutOfRange);
    const CcpBytes prescaler = motorola ? CcpBytes{0, 2} : CcpBytes{2, 0};
    EXPECT_EQ(Send(0x06, {1, 1, 0, 0, prescaler[0], prescaler[1]}, 100), 0);
    // DTOs fall at 100 and 120; the next is due at 140, one millisecond past this tick.
    const auto dtos = ecu_->Tick(139);  // every 2 x 10 ms from 100
    ASSERT_EQ(dtos.size(), 2u) << motorola;
    EXPECT_EQ(dtos[0].id, 0x6F5u);
    // The first byte is the list's first PID, then two bytes from 0x1000 and one from 0x1004, in
    // memory order for both settings.
    EXPECT_EQ(CcpBytes(dtos[0].data, dtos[0].data + 4), (CcpBytes{0x10, 0x11, 0x22, 0x44}));
    EXPECT_EQ(Send(0x06, {0, 1, 0, 0, 0, 1}, 140), 0);
    EXPECT_TRUE(ecu_->Tick(1000).empty());
  }
}

TEST(CcpMasterPeer, CountersAndSorting) {
  sim::SimCcpMaster m;
  // The counter advances before use: the next command carries 0xFF and the one after wraps to
  // 0x00.
  m.SetCounter(0xFE);
  // Code and counter leave room for six parameters, so the seventh is dropped.
  EXPECT_EQ(m.Command(0x01, {1, 2, 3, 4, 5, 6, 7}), (CcpBytes{0x01, 0xFF, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m.Command(0x07)[1], 0x00);
  // 0xFF in byte 0 marks an answer to a command, and byte 2 is the counter it is filed under.
  // Other values in byte 0 are a DTO's PID.
  const uint8_t crm[8] = {0xFF, 0, 0xFF, 1, 2, 3, 4, 5};
  const uint8_t dto[8] = {0x03, 9, 9, 9, 9, 9, 9, 9};
  m.OnFrame(0x701, crm);
  m.OnFrame(0x701, dto);
  m.OnFrame(0x702, dto);  // not the DTO identifier
  EXPECT_EQ(m.Crm(0xFF), CcpBytes(crm, crm + 8));
  EXPECT_TRUE(m.Crm(0x00).empty());
  EXPECT_EQ(m.Dtos(3).size(), 1u);
  EXPECT_EQ(m.DtoCount(), 1u);
}

}  // namespace

#include "win/clock.h"

namespace {

// On the bus: the ECU answers a CRO at once and sends its DTOs on the bus schedule.
TEST(CcpBusNode, AnswersAndDtosOnTheBusSchedule) {
  const std::string channel = "ccp-bus-node";
  sim::SimCcpEcuConfig c;
  c.memory[0] = 0x5A;
  sim::SimCcpBusNode node(c, channel);
  auto port = vbus::Attach(channel, {});
  sim::SimCcpMaster master(0x6F0, 0x6F1);
  auto send = [&](uint8_t code, CcpBytes p) {
    const CcpBytes cro = master.Command(code, p);
    vbus::Frame f;
    f.id = 0x6F0;
    f.dlc = 8;
    std::copy(cro.begin(), cro.end(), f.data);
    // The answer is already queued when Send returns, so the loop below need not wait.
    port->Send(f);
    vbus::Frame r;
    while (port->Receive(r)) master.OnFrame(r.id, r.data);
    return master.Crm(master.LastCounter());
  };
  EXPECT_EQ(send(0x01, {0x01, 0x00})[1], 0);
  // The DTOs share identifier 0x6F1 with the command answers; byte 0 tells them apart.
  EXPECT_EQ(send(0x14, {1, 0, 0, 0, 0x06, 0xF1})[1], 0);
  EXPECT_EQ(send(0x15, {1, 0, 0})[1], 0);
  EXPECT_EQ(send(0x16, {1, 0, 0, 0, 0x10, 0x00})[1], 0);
  EXPECT_EQ(send(0x06, {1, 1, 0, 0, 0, 1})[1], 0);
  win::Sleep(95);
  vbus::Frame r;
  std::vector<vbus::Frame> dtos;
  while (port->Receive(r)) dtos.push_back(r);
  // At 10 ms spacing, 95 ms holds nine or ten DTOs, depending on where the first one falls.
  ASSERT_GE(dtos.size(), 9u);
  ASSERT_LE(dtos.size(), 10u);
  EXPECT_EQ(dtos[0].id, 0x6F1u);
  EXPECT_EQ(dtos[0].data[0], 0x10);
  EXPECT_EQ(dtos[0].data[1], 0x5A);
  EXPECT_EQ(dtos[1].timeUs - dtos[0].timeUs, 10000);
  // The log counts the five commands, not the DTOs.
  EXPECT_EQ(node.Log().size(), 5u);
}

}  // namespace
