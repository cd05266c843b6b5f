// The CCP slave with its command dispatch opened (the device keeps it closed), driven by a CCP
// master peer through an adapter that carries the frames both ways.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "FirmwareFixture.h"
#include "adapters/Families.h"
#include "can/CanController.h"
#include "ccp/CcpSlave.h"
#include "core/UnitHooks.h"
#include "engine/Signals.h"
#include "frame/Session.h"
#include "hw/PagedMemory.h"
#include "sim/SimCcpMaster.h"
#include "store/Records.h"
#include <cstring>

namespace {

using namespace yarrin;
using yarrintest::Bytes;

// The far end of the bus when the device is the slave. Tests queue commands in cros, the receive
// function hands them to the device, and the device's answers go to both master and sent.
struct MasterPeer {
  sim::SimCcpMaster master;
  std::deque<Bytes> cros;
  std::vector<Bytes> sent;  // what the device transmitted (CRMs and DTOs)
};
MasterPeer* gMaster = nullptr;

int32_t MasterOpen(const AdapterConfig&) { return 1; }
int32_t MasterTransmit(MessageDescriptor& d) {
  // The master sees the frame during the transmit call itself, so a reply can be looked up as soon
  // as the service cycle returns.
  gMaster->master.OnFrame(d.identifier, d.data);
  gMaster->sent.emplace_back(d.data, d.data + 8);
  return 1;
}
int32_t MasterReceive(MessageDescriptor& d) {
  // A poll for another identifier leaves the queue untouched, so the command waits until the slave
  // polls for its own identifier.
  if (gMaster->cros.empty() || d.identifier != gMaster->master.CroId()) return 0;
  std::copy(gMaster->cros.front().begin(), gMaster->cros.front().end(), d.data);
  gMaster->cros.pop_front();
  d.tick = ReadTicks();
  return 1;
}
void MasterClose() {}
constexpr AdapterFamily kMasterFamily{MasterOpen, MasterTransmit, MasterReceive, MasterClose};

// Sets up the slave with its dispatch open. peer_ owns the master and gMaster merely points to it
// for the adapter functions, which have no context argument. TearDown closes the dispatch and
// detaches the page store, since both settings live outside the fixture and would reach the next
// test.
class CcpSlaveTest : public yarrintest::YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    peer_ = std::make_unique<MasterPeer>();
    gMaster = peer_.get();
    SetFamilyOverride(&kMasterFamily);
    Open();
    Library().identifierByteOrder = 0;  // identifiers as given, low byte first
    CcpInit();
    SetCcpServeCommands(true);
  }
  void TearDown() override {
    SetCcpServeCommands(false);
    SetPageStore(nullptr);
    gMaster = nullptr;
    YarrinDevice::TearDown();
  }
  // Sends a command and serves it; the CRM that came back (empty when none did).
  Bytes Command(uint8_t code, Bytes parameters = {}) {
    peer_->cros.push_back(peer_->master.Command(code, parameters));
    // One cycle is enough to receive a command, serve it and transmit the CRM. The reply is then
    // found by the command's counter, so an older CRM isn't mistaken for it.
    CcpServiceCycle();
    return peer_->master.Crm(peer_->master.LastCounter());
  }
  // Builds the expected CRM: PID 0xFF, return code 0, the command's counter, then the tail.
  // Padding to eight bytes with zeros means that unused reply bytes are checked as well.
  static Bytes Crm(uint8_t counter, Bytes tail) {
    Bytes b = {0xFF, 0x00, counter};
    b.insert(b.end(), tail.begin(), tail.end());
    b.resize(8, 0);
    return b;
  }
  uint8_t Counter() const { return peer_->master.LastCounter(); }
  std::unique_ptr<MasterPeer> peer_;
  // The last command's reply, taken before the expected one is built from Counter(): in one
  // expression the two would be evaluated in either order.
  Bytes reply;
};

TEST_F(CcpSlaveTest, ConnectVersionAndDisconnect) {
  // The master steps its counter before it sends, so the first command carries 0x45.
  peer_->master.SetCounter(0x44);
  EXPECT_EQ(Command(0x01, {0x00, 0x02}), Crm(0x45, {}));
  EXPECT_EQ(CcpSlave().connected, 1);
  reply = Command(0x1B);
  EXPECT_EQ(reply, Crm(Counter(), {2, 1}));
  reply = Command(0x07);
  EXPECT_EQ(reply, Crm(Counter(), {2, 1}));
  EXPECT_EQ(CcpSlave().connected, 0);
  // The two session status commands are still answered after the disconnect: 0x0C stores 0x83 and
  // 0x0D gives it back.
  reply = Command(0x0C, {0x83});
  EXPECT_EQ(reply, Crm(Counter(), {}));
  reply = Command(0x0D);
  EXPECT_EQ(reply, Crm(Counter(), {0x83}));
}

TEST_F(CcpSlaveTest, MemoryTransferAddressTable) {
  // SET_MTA: transfer address 0, extension 0, then the address with its low byte first, so 10 20
  // 30 40 becomes 0x40302010.
  reply = Command(0x02, {0, 0, 0x10, 0x20, 0x30, 0x40});
  EXPECT_EQ(reply, Crm(Counter(), {0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(CcpSlave().daq.mta0, 0x40302010u);
  // DNLOAD of five bytes moves the address on to 0x40302015. The reply carries the extension, then
  // that address, again low byte first.
  reply = Command(0x03, {5});
  EXPECT_EQ(reply, Crm(Counter(), {0x00, 0x15, 0x20, 0x30, 0x40}));
  const struct {
    uint8_t code, size;
    uint32_t grows;
  } cases[] = {{0x03, 0, 0}, {0x03, 6, 0}, {0x04, 0, 0}, {0x04, 7, 0}, {0x04, 6, 6}, {0x23, 0, 6}};
  for (const auto& c : cases) {
    const uint32_t before = CcpSlave().daq.mta0;
    EXPECT_FALSE(Command(c.code, {c.size}).empty());
    EXPECT_EQ(CcpSlave().daq.mta0 - before, c.grows) << int(c.code) << " " << int(c.size);
  }
  // Commands outside the table get no answer.
  for (uint8_t code : {0x12, 0x05, 0x13, 0x08, 0x30})
    EXPECT_TRUE(Command(code).empty()) << int(code);
}

TEST_F(CcpSlaveTest, ClearMemoryAndProgramWritePageFour) {
  // Static storage keeps the page memory valid for as long as the device may hold the pointer.
  // TearDown detaches it.
  static PageStore store;
  SetPageStore(&store);
  reply = Command(0x10);
  EXPECT_EQ(reply, Crm(Counter(), {}));
  EXPECT_EQ(CcpSlave().connected, 1);
  // PROGRAM with size 3 writes from address 0, because no SET_MTA came before. The address then
  // stands at 3, and the byte after the three still reads 0xFF.
  EXPECT_FALSE(Command(0x18, {3, 0xAA, 0xBB, 0xCC}).empty());
  EXPECT_EQ(store.bytes[4][0], 0xAA);
  EXPECT_EQ(store.bytes[4][1], 0xBB);
  EXPECT_EQ(store.bytes[4][2], 0xCC);
  EXPECT_EQ(store.bytes[4][3], 0xFF);
  EXPECT_EQ(CcpSlave().daq.mta0, 3u);
}

TEST_F(CcpSlaveTest, DaqListsSizesAndChannels) {
  reply = Command(0x14, {2});
  // The reply is the number of ODTs and the first PID. With three ODTs per list, list 2 starts at
  // PID 2 * 3 = 6. List 3 doesn't exist and is answered with zeros.
  EXPECT_EQ(reply, Crm(Counter(), {3, 6}));
  reply = Command(0x14, {3});
  EXPECT_EQ(reply, Crm(Counter(), {}));
  // The event channel is derived from the prescaler, not taken from the channel byte of the
  // command, which is 0 in each case. 25 still gives channel 1 and 26 gives channel 3.
  const struct { uint8_t prescaler, channel; } channels[] = {{25, 1}, {26, 3}, {1, 1}};
  for (const auto& c : channels) {
    // Points at list 1 while the start below names list 0. This shows that START_STOP acts on the
    // list in its own parameters and not on the one last pointed at.
    reply = Command(0x15, {1, 2, 3});
    EXPECT_EQ(reply, Crm(Counter(), {}));
    Command(0x06, {1, 0, 0, 0, 0, c.prescaler});
    EXPECT_EQ(CcpSlave().daq.lists[0].eventChannel, c.channel) << int(c.prescaler);
    EXPECT_EQ(CcpSlave().daq.lists[1].mode, 0);
    EXPECT_EQ(CcpSlave().daq.pointerList, 1);  // START_STOP leaves the pointer
  }
  Command(0x06, {1, 0, 0, 0, 0, 10});
  EXPECT_EQ(CcpSlave().daq.fastRounds, 1);
  // List 1 starts with last ODT 1, which means two ODTs. Together with the single ODT of list 0
  // that makes 1 + 2 = 3, and the rounds follow the total.
  Command(0x06, {1, 1, 1, 0, 0, 10});
  EXPECT_EQ(CcpSlave().daq.fastOdtTotal, 3);
  EXPECT_EQ(CcpSlave().daq.fastRounds, 3);
  EXPECT_EQ(CcpSlave().daqRunning, 1);
}

// WRITE_DAQ of size 2 at key 0x0105: the last two bytes of that signal's value, or of the marker
// without such a signal; one DTO per cycle on 0x701.
TEST_F(CcpSlaveTest, DaqElementsReadSignalValues) {
  for (bool withSignal : {false, true}) {
    ResetSignals();
    if (withSignal) {
      ReceivedSignal& s = Signals().signals[0];
      // The signal's key lies high byte first in its record, while WRITE_DAQ below sends the same
      // 0x0105 low byte first as 0x05, 0x01.
      s.bytes[0] = 0x01;
      s.bytes[1] = 0x05;
      s.SetValue(0xAABBCCDD);
      Signals().signalCount = 1;
    }
    Command(0x14, {0});
    Command(0x15, {0, 0, 0});
    Command(0x16, {2, 0, 0x05, 0x01, 0x01, 0x00});
    Command(0x06, {1, 0, 0, 0, 0, 25});
    // Drops the CRMs of the four commands, so that the count below covers DTOs alone.
    peer_->sent.clear();
    for (int i = 0; i < 3; ++i) CcpServiceCycle();
    ASSERT_EQ(peer_->sent.size(), 3u);
    // The value lies high byte first, so the last two bytes of 0xAABBCCDD are 0xCC, 0xDD. Without
    // the signal the marker 0x1234 takes their place.
    const Bytes dto = withSignal ? Bytes{0x00, 0xCC, 0xDD, 0, 0, 0, 0, 0}
                                 : Bytes{0x00, 0x12, 0x34, 0, 0, 0, 0, 0};
    for (const Bytes& f : peer_->sent) EXPECT_EQ(f, dto) << withSignal;
  }
}

TEST_F(CcpSlaveTest, OdtContents) {
  ResetSignals();
  Signals().signalCount = 1;
  Signals().signals[0].SetValue(0x01020304);
  // The address of the first signal's value. Offset 0 reads the high byte 0x01 and offset 3 the
  // low byte 0x04 of 0x01020304.
  const uint32_t value = kSignalSpace + 12;
  const struct {
    const char* name;
    std::vector<OdtElement> elements;
    Bytes dto;  // the DTO's bytes after the PID
  } cases[] = {
      {"empty", {}, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
      {"skipped registers", {{0x200, 4}, {value, 2}}, {0x01, 0x02, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
      {"device memory below the signals",
       {{0x100, 2}, {value + 3, 1}},
       {0x00, 0x00, 0x04, 0x5A, 0x5A, 0x5A, 0x5A}},
      {"seven of four bytes", std::vector<OdtElement>(7, {value, 4}), {1, 2, 3, 4, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    ClearDaqState();
    // The elements and the list are written straight into the slave's state, so addresses and
    // element counts can be tried without sending commands for them.
    for (size_t i = 0; i < c.elements.size(); ++i) CcpSlave().daq.elements[0][0][i] = c.elements[i];
    CcpSlave().daq.lists[0].mode = 1;
    CcpSlave().daq.lists[0].eventChannel = 3;
    CcpSlave().daq.lists[0].firstPid = 0x21;
    uint8_t* out = CcpSlave().message.transmit.data;
    std::fill(out, out + 8, 0x5A);
    // Kept to show that the overlong case doesn't write past the eight data bytes.
    const uint8_t after = out[8];  // the next byte of the message objects
    peer_->sent.clear();
    DaqCycle();
    ASSERT_EQ(peer_->sent.size(), 1u) << c.name;
    Bytes expected = {0x21};
    expected.insert(expected.end(), c.dto.begin(), c.dto.end());
    EXPECT_EQ(peer_->sent[0], expected) << c.name;
    EXPECT_EQ(out[8], after) << c.name;
    EXPECT_LE(CcpSlave().daq.writePosition, 8) << c.name;
  }
  // No started list on a channel: nothing is sent for it.
  ClearDaqState();
  peer_->sent.clear();
  DaqCycle();
  EXPECT_TRUE(peer_->sent.empty());
}

TEST_F(CcpSlaveTest, ClosedDispatchServesNothing) {
  SetCcpServeCommands(false);
  peer_->cros.push_back(peer_->master.Command(0x01, {0x00, 0x02}));
  // Set by hand, so that the 0 expected afterwards must come from the service cycle: with the
  // dispatch closed it still clears the flag.
  Can().lastPollReceived = 1;
  CcpServiceCycle();
  EXPECT_EQ(Can().lastPollReceived, 0);
  EXPECT_TRUE(peer_->sent.empty());
}

// The device as it is: the measurement start sets the slave up on 0x702, and a CONNECT gets no
// answer however long the passes run.
TEST_F(CcpSlaveTest, MeasurementStartSetsTheSlaveUpButNoCroIsServed) {
  // SetUp opened the dispatch, and this test needs it closed.
  SetCcpServeCommands(false);
  InstallUnitHooks();
  EXPECT_EQ(Exchange({0x84, 0x90, 0x01, 0x91}), yarrintest::kAck);
  EXPECT_EQ(Exchange({0x83, 0x84, 0x84}), yarrintest::kAck);
  EXPECT_EQ(CcpSlave().message.setUp, 1);
  EXPECT_EQ(CcpSlave().message.receive.identifier, kCcpCroId);
  peer_->cros.push_back(peer_->master.Command(0x01, {0x00, 0x02}));
  // One tick per pass gives the slave 500 chances to answer the queued CONNECT.
  for (int i = 0; i < 500; ++i) {
    Tick(1);
    FirmwarePass();
  }
  EXPECT_FALSE(peer_->master.HasCrm(peer_->master.LastCounter()));
}

}  // namespace

// --- master -----------------------------------------------------------------------------------

#include "ccp/CcpMaster.h"
#include "sim/SimCcpEcu.h"

namespace {

// The far end of the bus when the device is the master. The ECU's replies and its periodic DTOs
// share one queue, which keeps them in the order they were produced.
struct CcpEcuPeer {
  sim::SimCcpEcu ecu;
  std::deque<sim::SimCcpFrame> queue;
  size_t dtosDelivered = 0;
  explicit CcpEcuPeer(sim::SimCcpEcuConfig c) : ecu(std::move(c)) {}
};
CcpEcuPeer* gCcpEcu = nullptr;

int32_t EcuTransmit(MessageDescriptor& d) {
  // The ECU answers within the transmit call, but its frames wait in the queue until the device
  // polls for them.
  for (const sim::SimCcpFrame& f : gCcpEcu->ecu.OnFrame(d.identifier, d.data, ReadTicks()))
    gCcpEcu->queue.push_back(f);
  return 1;
}
int32_t EcuReceive(MessageDescriptor& d) {
  // The ECU's clock is advanced by polling, so DTOs come up only while the device receives.
  for (const sim::SimCcpFrame& f : gCcpEcu->ecu.Tick(ReadTicks())) gCcpEcu->queue.push_back(f);
  // Just the front frame is looked at. A frame with another identifier stays there and holds back
  // those behind it until a descriptor with that identifier polls.
  if (gCcpEcu->queue.empty() || gCcpEcu->queue.front().id != d.identifier) return 0;
  std::copy(gCcpEcu->queue.front().data, gCcpEcu->queue.front().data + 8, d.data);
  // A first byte of 0xFF marks a CRM, and anything else is counted as a DTO by its PID.
  if (d.data[0] != 0xFF) ++gCcpEcu->dtosDelivered;
  gCcpEcu->queue.pop_front();
  d.tick = ReadTicks();
  return 1;
}
constexpr AdapterFamily kEcuFamily{MasterOpen, EcuTransmit, EcuReceive, MasterClose};

// Prepares the device as master. The ECU is attached by Ecu() and not in SetUp, because the
// packing and publishing tests need no bus. Tests fill the signals and settings first, as the
// layout is built from them.
class CcpMasterTest : public yarrintest::YarrinDevice {
 protected:
  void SetUp() override {
    YarrinDevice::SetUp();
    Open();
    Library().identifierByteOrder = 0;
    Dev().stateFlags |= kConfigurationLoaded;
  }
  void TearDown() override {
    SetPageStore(nullptr);
    gCcpEcu = nullptr;
    YarrinDevice::TearDown();
  }
  static void Signals(std::initializer_list<uint8_t> sizes, uint32_t address = 0x1000) {
    CcpMasterContext& m = CcpMaster();
    m.signalCount = 0;
    for (uint8_t s : sizes) {
      // Signals get consecutive keys from 0x100 and lie end to end in memory: sizes 4, 4, 2 give
      // 0x1000, 0x1004 and 0x1008.
      m.signals[m.signalCount] = {static_cast<uint16_t>(0x100 + m.signalCount), address, s};
      address += s;
      ++m.signalCount;
    }
  }
  static void Settings(uint8_t lists) {
    CcpMasterSettings& s = CcpMaster().settings;
    s.croId = 0x6F0;
    s.dtoId = 0x6F1;
    s.listCount = lists;
    for (int i = 0; i < kMasterLists; ++i) {
      s.prescaler[i] = 1;
      s.idLow[i] = static_cast<uint8_t>(0xF1 + i);
    }
    s.enable = 1;
  }
  void Ecu(sim::SimCcpEcuConfig c = {}) {
    ecu_ = std::make_unique<CcpEcuPeer>(std::move(c));
    gCcpEcu = ecu_.get();
    SetFamilyOverride(&kEcuFamily);
  }
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> codes;
    for (const sim::SimCcpLogEntry& e : ecu_->ecu.Log()) codes.push_back(e.code);
    return codes;
  }
  std::unique_ptr<CcpEcuPeer> ecu_;
};

TEST_F(CcpMasterTest, PackingIntoOdtsAndLists) {
  Settings(1);
  // An ODT carries seven bytes after the PID. The second four-byte signal would make eight, so it
  // opens ODT 1, and the two-byte one joins it there, although ODT 0 still has three bytes free.
  Signals({4, 4, 2});
  BuildDaqLayout();
  const DaqList& l = CcpMaster().layout.lists[0];
  EXPECT_EQ(l.odts[0].elementCount, 1);
  // A position is the ODT number times eight, plus one for the PID, plus the offset: ODT 1 starts
  // at 8 + 1 = 0x09, and after four bytes comes 0x0D.
  EXPECT_EQ(l.odts[0].elements[0].position, 0x01);
  EXPECT_EQ(l.odts[1].elementCount, 2);
  EXPECT_EQ(l.odts[1].elements[0].position, 0x09);
  EXPECT_EQ(l.odts[1].elements[1].position, 0x0D);
  EXPECT_EQ(l.lastOdt, 1);
  EXPECT_EQ(l.dtoId, 0x6F1u);
  EXPECT_EQ(l.listNumber, 1);

  // Seven bytes fill an ODT exactly, so the single byte must go to the next one.
  Signals({7, 1});
  BuildDaqLayout();
  EXPECT_EQ(l.odts[0].bytesUsed, 7);
  EXPECT_EQ(l.odts[1].elements[0].position, 0x09);

  // Eight bytes never fit: the packing ends, and nothing after it is measured.
  Settings(2);
  Signals({2, 8, 1});
  BuildDaqLayout();
  EXPECT_EQ(CcpMaster().layout.lists[0].odts[0].elementCount, 1);
  for (const DaqList& list : CcpMaster().layout.lists)
    for (int o = 0; o < kMasterOdts; ++o) EXPECT_LE(list.odts[o].elementCount, o == 0 ? 1 : 0);

  // Asks for six lists; the layout is held to four.
  Settings(6);
  Signals({});
  BuildDaqLayout();
  EXPECT_EQ(CcpMaster().layout.listCount, 4);
}

TEST_F(CcpMasterTest, PublishedFramesAndSignalsCarryTheListTags) {
  static PageStore store;
  // The store is static, so it is given a known content before the records are written.
  std::memset(&store, 0xFF, sizeof store);
  SetPageStore(&store);
  Settings(4);
  // Two four-byte signals don't fit in one ODT, so each signal takes its own. At ten ODTs per
  // list, 21 spread as 10, 10 and 1.
  Signals({4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4});  // 21 ODTs: 3 lists
  PublishCcpMaster();
  EXPECT_EQ(Records().lists.count, 3);
  EXPECT_EQ(Records().elements.count, 21);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* frame = store.bytes[kListLogPage] + kListLogStart + i * kListSlot + 1;
    EXPECT_EQ(frame[0], 0x88 + 8 * i);
    EXPECT_EQ(frame[1], i);
    EXPECT_EQ(frame[7], 0xF1 + i);
  }
  const uint8_t* last = store.bytes[kListLogPage] + kElementLogStart + 20 * kElementSlot + 1;
  // The last element belongs to list 2 and must carry that list's tag: 0x88 + 8 * 2 = 0x98.
  EXPECT_EQ(last[2], 0x98);
  EXPECT_EQ(last[10], 4);
  EXPECT_EQ(last[12], 0xFF);
  EXPECT_NE(Dev().stateFlags & kMeasurementActive, 0);
}

TEST_F(CcpMasterTest, ConnectUnlockConfigureAndStart) {
  sim::SimCcpEcuConfig c;
  // The ECU's size and first PID for each of its lists. The master uses list 1, so the 25 and 0x10
  // matter here.
  c.lists = {{4, 0x00}, {25, 0x10}};
  Ecu(c);
  Settings(1);
  Signals({4, 4, 2});
  PrepareCcpMaster();
  CcpMasterConnect();
  EXPECT_EQ(Codes(), (std::vector<uint8_t>{0x01}));
  // The first call sends CONNECT and nothing more. The remaining commands go out in the second
  // call, after 201 ticks.
  Tick(201);
  CcpMasterConnect();
  const std::vector<sim::SimCcpLogEntry>& log = ecu_->ecu.Log();
  // Connect, session status, three seed and unlock pairs, status again, the list's size, a pointer
  // and a write for each of the three elements, then the start. The start must come last, once the
  // list is complete.
  const std::vector<uint8_t> expected = {0x01, 0x0C, 0x12, 0x13, 0x12, 0x13, 0x12, 0x13, 0x0C,
                                         0x14, 0x15, 0x16, 0x15, 0x16, 0x15, 0x16, 0x06};
  ASSERT_EQ(Codes(), expected);
  auto params = [&](size_t i, size_t n) {
    return Bytes(log[i].parameters.begin(), log[i].parameters.begin() + n);
  };
  EXPECT_EQ(params(0, 2), (Bytes{0x01, 0x00}));
  EXPECT_EQ(params(1, 1), (Bytes{0x01}));
  EXPECT_EQ(params(2, 1), (Bytes{0x01}));
  EXPECT_EQ(params(4, 1), (Bytes{0x02}));
  EXPECT_EQ(params(6, 1), (Bytes{0x40}));
  EXPECT_EQ(params(8, 1), (Bytes{0x03}));
  // The DTO identifier 0x6F1 goes out high byte first, and so do the element addresses below.
  EXPECT_EQ(params(9, 6), (Bytes{0x01, 0x00, 0x00, 0x00, 0x06, 0xF1}));
  EXPECT_EQ(params(10, 3), (Bytes{1, 0, 0}));
  EXPECT_EQ(params(11, 6), (Bytes{4, 0, 0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(params(12, 3), (Bytes{1, 1, 0}));
  EXPECT_EQ(params(14, 3), (Bytes{1, 1, 1}));
  // The third signal at 0x1000 + 4 + 4 = 0x1008, two bytes long.
  EXPECT_EQ(params(15, 6), (Bytes{2, 0, 0x00, 0x00, 0x10, 0x08}));
  // Start list 1 up to ODT 1 on event channel 0 with prescaler 1.
  EXPECT_EQ(params(16, 6), (Bytes{0x01, 0x01, 0x01, 0x00, 0x00, 0x01}));
  for (const sim::SimCcpLogEntry& e : log) EXPECT_EQ(e.returnCode, 0) << int(e.code);
  EXPECT_EQ(CcpMaster().layout.lists[0].odtCount, 10);  // 25 reported, 10 kept
  EXPECT_EQ(CcpMaster().layout.lists[0].firstPid, 0x10);
  EXPECT_EQ(CcpMaster().sessionStatus, 3);
  // The ECU now sends the list's DTOs, which the slot's DTO object receives.
  for (int i = 0; i < 50; ++i) {
    Tick(1);
    PollReceive(CcpMaster().slots[0].receive);
  }
  EXPECT_GT(ecu_->dtosDelivered, 4u);
}

TEST_F(CcpMasterTest, AFailingStepEndsTheSequenceWithoutStarting) {
  const struct {
    const char* name;
    std::initializer_list<uint8_t> sizes;
    uint8_t locked;
  } cases[] = {{"three-byte signal", {4, 3}, 0},
               {"locked DAQ", {4, 4}, sim::ccp::kDataAcquisition}};
  for (const auto& c : cases) {
    // Gives each case a fresh device. The calls stay balanced, because the framework's own SetUp
    // came before the loop and its TearDown follows it.
    TearDown();
    SetUp();
    sim::SimCcpEcuConfig config;
    config.locked = c.locked;
    Ecu(config);
    Settings(1);
    Signals(c.sizes);
    PrepareCcpMaster();
    CcpMasterConnect();
    Tick(201);
    CcpMasterConnect();
    const std::vector<uint8_t> codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x06), 0) << c.name;
    EXPECT_EQ(CcpMaster().sessionStatus, 0) << c.name;
  }
}

TEST_F(CcpMasterTest, NothingWithoutTheEnableByte) {
  // An ECU is attached all the same, so a command sent by mistake would appear in its log.
  Ecu();
  Settings(1);
  CcpMaster().settings.enable = 0;
  Signals({4});
  PrepareCcpMaster();
  EXPECT_EQ(CcpMaster().slots[0].setUp, 0);
  CcpMasterConnect();
  EXPECT_TRUE(Codes().empty());
}

}  // namespace
