// Multi-frame (ISO 15765-2) and J1939 messaging through the exports, against the simulated ECU
// and against hostile peers on the bus.
#include <numeric>

#include "DriverFixture.h"
#include "sim/SimEcu.h"

namespace sevriktest {
namespace {

// The values count up from the start value, so a lost, doubled or swapped byte shows in a
// comparison. Counting(20, 0x40) gives 0x40 to 0x53. As the bytes are 8 bits wide, they would wrap
// to 0 after 255.
std::vector<uint8_t> Counting(int n, uint8_t from = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Copies n bytes whatever Length says, so the caller must keep n within the record's data area.
std::vector<uint8_t> Area(const BusMessageRecord& m, size_t n) {
  return std::vector<uint8_t>(m.Data, m.Data + n);
}

sim::SimEcuConfig Ecu(const std::string& bus) {
  sim::SimEcuConfig c;
  c.channel = bus;
  return c;
}

// A monitor sees the traffic of both sides. Filtering by identifier leaves one sender's frames,
// still in bus order, so tests can index them by position.
std::vector<vbus::Frame> FramesWithId(const std::vector<vbus::Frame>& all, uint32_t id) {
  std::vector<vbus::Frame> out;
  for (const auto& f : all)
    if (f.id == id) out.push_back(f);
  return out;
}

using IsoTp = DriverTest;

TEST_F(IsoTp, MultiFrameReplyIsAnsweredOnceAndKeptFrameByFrame) {
  sim::SimEcuConfig cfg = Ecu(bus_);
  // The 20 bytes travel as 6 in the first frame and 7 in each of two consecutive frames. The read
  // keeps the protocol bytes as well, so the record holds three whole frames, 3 * 8 = 24 bytes.
  cfg.reply = Counting(20, 0x40);
  sim::SimEcu ecu(cfg);
  const int32_t h = OpenLeaf();
  auto monitor = Monitor(bus_);
  auto msg = Message(1, h, 0x7E0, 0x7E8, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0});
  // This is the identifier the driver sends its flow control under. It equals the request
  // identifier here, which is why the filter on 0x7E0 below finds both frames.
  msg->FlowControlId = 0x7E0;
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 24);
  std::vector<uint8_t> want = {0x10, 20,   0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
                               0x21, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C,
                               0x22, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53};
  EXPECT_EQ(Area(*msg, 24), want);
  const auto sentByUs = FramesWithId(Drain(*monitor), 0x7E0);
  ASSERT_EQ(sentByUs.size(), 2u);  // the request and one flow-control frame
  EXPECT_EQ(Bytes(sentByUs[1]), (std::vector<uint8_t>{0x30, 0, 0, 0, 0, 0, 0, 0}));
  // Every frame went to the callback: request, first frame, flow control, two consecutive.
  EXPECT_EQ(Received().size(), 5u);
}

TEST_F(IsoTp, RequestWithLeadBytePutsExactlyItsFramesOnTheBus) {
  sim::SimEcu ecu(Ecu(bus_));
  const int32_t h = OpenLeaf();
  auto monitor = Monitor(bus_);
  auto msg = Message(1, h, 0x7E0, 0x7E8, Counting(20));
  msg->LeadByte = 0x22;
  ASSERT_EQ(Api().SendComplexMessageToCANChannel(*msg), 1);
  const auto frames = FramesWithId(Drain(*monitor), 0x7E0);
  const std::vector<std::vector<uint8_t>> want = {
      {0x10, 0x15, 0x22, 1, 2, 3, 4, 5},
      {0x21, 6, 7, 8, 9, 10, 11, 12},
      {0x22, 13, 14, 15, 16, 17, 18, 19},
      {0x23, 20, 0, 0, 0, 0, 0, 0},
  };
  ASSERT_EQ(frames.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Bytes(frames[i]), want[i]) << i;
  std::vector<uint8_t> request = {0x22};
  for (int i = 1; i <= 20; ++i) request.push_back(static_cast<uint8_t>(i));
  ASSERT_EQ(ecu.Requests().size(), 1u);
  EXPECT_EQ(ecu.Requests()[0], request);
}

TEST_F(IsoTp, LongRequestWrapsTheSequenceAndWriteRequestsArePaced) {
  sim::SimEcu ecu(Ecu(bus_));
  const int32_t h = OpenLeaf();
  auto monitor = Monitor(bus_);
  auto msg = Message(1, h, 0x7E0, 0x7E8, Counting(200));
  msg->LeadByte = 0x2E;
  ASSERT_EQ(Api().SendComplexMessageToCANChannel(*msg), 1);
  const auto frames = FramesWithId(Drain(*monitor), 0x7E0);
  ASSERT_EQ(frames.size(), 1u + 28u);  // 5 bytes in the first frame, 195 in 28 consecutive
  // Frame i carries the sequence number i modulo 16, so frame 15 has 0x2F and frame 16 starts over
  // at 0x20.
  EXPECT_EQ(frames[15].data[0], 0x2F);
  EXPECT_EQ(frames[16].data[0], 0x20);
  // The loop starts at 2 because the gap between frames 0 and 1 is the wait for flow control. From
  // there on consecutive frames must lie at least 30 ms apart.
  for (size_t i = 2; i < frames.size(); ++i)
    EXPECT_GE(frames[i].timeUs - frames[i - 1].timeUs, 30000) << i;
  ASSERT_EQ(ecu.Requests().size(), 1u);
  EXPECT_EQ(ecu.Requests()[0].size(), 201u);
}

TEST_F(IsoTp, ExtendedAddressingPutsTheTargetByteInFront) {
  const int32_t h = OpenLeaf();
  auto peer = Monitor(bus_);
  // The peer accepts only identifier 0x7E0 with all 11 bits compared, so both its listener and the
  // later Drain deal with the driver's frames alone.
  peer->SetAcceptance(false, 0x7E0, 0x7FF);
  // The peer answers the first frame with an addressed flow-control frame.
  peer->SetListener([&](const vbus::Frame& f) {
    // The target byte stands at position 0, which moves the frame type to data[1]. The answer is
    // shifted in the same way, with its 0x30 in second place.
    if (f.data[1] == 0x10) peer->Send(vbus::MakeFrame(0x7E8, {0x00, 0x30, 0, 0, 0, 0, 0, 0}));
  });
  auto msg = Message(1, h, 0x7E0, 0x7E8, Counting(10));
  msg->LeadByte = 0xDF;
  msg->TimeStamp = 1;  // extended addressing
  ASSERT_EQ(Api().SendComplexMessageToCANChannel(*msg), 1);
  // The listener is removed as soon as the request is complete, since no more answers are needed
  // from it.
  peer->SetListener(nullptr);
  const auto frames = Drain(*peer);
  ASSERT_EQ(frames.size(), 2u);
  // The address byte takes one place in each frame. Of the 11 message bytes, 0xDF and 1 to 10, the
  // first frame holds 5 and the consecutive frame the other 6. 0xDF therefore appears twice in the
  // first frame, once as address and once as lead byte.
  EXPECT_EQ(Bytes(frames[0]), (std::vector<uint8_t>{0xDF, 0x10, 11, 0xDF, 1, 2, 3, 4}));
  EXPECT_EQ(Bytes(frames[1]), (std::vector<uint8_t>{0xDF, 0x21, 5, 6, 7, 8, 9, 10}));

  msg->AdapterType = 13;  // not served with extended addressing
  EXPECT_EQ(Api().SendComplexMessageToCANChannel(*msg), 0);
}

TEST_F(IsoTp, NoFlowControlEndsTheRequestAfterTheFirstFrame) {
  const int32_t h = OpenLeaf();
  auto monitor = Monitor(bus_);
  auto msg = Message(1, h, 0x7E0, 0x7E8, Counting(20));
  msg->LeadByte = 0x22;
  msg->TimeoutMs = 100;
  EXPECT_EQ(Api().SendComplexMessageToCANChannel(*msg), 0);
  EXPECT_EQ(FramesWithId(Drain(*monitor), 0x7E0).size(), 1u);
  // A first frame has 12 bits for the length, at most 4095, so 8192 cannot be announced and the
  // call must fail.
  msg->Length = 8192;  // longer than a first frame can announce
  EXPECT_EQ(Api().SendComplexMessageToCANChannel(*msg), 0);
}

TEST_F(IsoTp, HostilePeersGiveAFailedReadWithMemoryIntact) {
  const int32_t h = OpenLeaf();
  auto peer = Monitor(bus_);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> frames;
  };
  // Each of these frames announces 4095 bytes. Kept one after another they would fill 3000 * 8 =
  // 24000 bytes, far more than announced. The short case goes the other way and announces 3 bytes,
  // which would have fitted a single frame.
  std::vector<std::vector<uint8_t>> repeated(3000, {0x1F, 0xFF, 1, 2, 3, 4, 5, 6});
  std::vector<std::vector<uint8_t>> stray(50, {0x21, 1, 2, 3, 4, 5, 6, 7});
  std::vector<std::vector<uint8_t>> shortFirst = {{0x10, 0x03, 1, 2, 3, 0, 0, 0}};
  const Case cases[] = {{"repeated first frames", repeated},
                        {"consecutive frames without first frame", stray},
                        {"first frame announcing 3 bytes", shortFirst}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& b : c.frames) {
      vbus::Frame f;
      f.id = 0x7E8;
      f.dlc = 8;
      std::copy(b.begin(), b.end(), f.data);
      // The frames are all queued before the read begins, so it meets them in one burst and not
      // spaced out in time.
      ASSERT_TRUE(peer->Send(f));
    }
    auto msg = Message(1, h, 0x7E0, 0x7E8);
    msg->FlowControlId = 0x7E0;
    msg->TimeoutMs = 200;
    EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
    EXPECT_EQ(orv::ByValue(msg->Length), 0);  // a failed read reports no bytes
  }
  // A reply whose first byte is 0x85 is a single frame of that length.
  peer->Send(vbus::MakeFrame(0x7E8, {0x85, 1, 2, 3, 4, 5, 6, 7}));
  auto msg = Message(1, h, 0x7E0, 0x7E8);
  msg->FlowControlId = 0x7E0;
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(msg->Length), 0x85);
}

// --- J1939 -----------------------------------------------------------------------------------

constexpr uint8_t kHost = 0xF9;

// The destination goes into the second byte of the identifier and the host into the lowest:
// destination 0x17 gives 0x18EA17F9. The group follows low byte first, 0xFEF1 as F1 FE 00. The
// tests use the same record for reading, where the destination names the node whose answer is
// wanted.
std::unique_ptr<BusMessageRecord> Request(int32_t h, uint8_t destination, uint32_t pgn) {
  auto m = Message(1, h, static_cast<int32_t>(0x18EA0000u | (destination << 8) | kHost),
                   destination, {uint8_t(pgn), uint8_t(pgn >> 8), uint8_t(pgn >> 16)});
  return m;
}

using J1939 = DriverTest;

TEST_F(J1939, ConnectionTransportWithEndOfMessageExceptForDm1) {
  sim::SimEcuConfig cfg = Ecu(bus_);
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x00;
  // Nine bytes are one more than a CAN frame holds, so both groups have to come through the
  // transport protocol in two packets.
  cfg.groups[0xFEEC] = Counting(9, 0x30);
  cfg.dm1 = Counting(9, 0x60);
  cfg.dm1PeriodMs = 100000;  // not broadcast during the test
  sim::SimEcu ecu(cfg);
  const int32_t h = OpenLeaf();

  for (uint32_t pgn : {0xFEECu, 0xFECAu}) {
    SCOPED_TRACE(pgn);
    auto req = Request(h, 0x00, pgn);
    ASSERT_EQ(Api().J1939SendSimpleMessage(*req), 1);
    auto reply = Request(h, 0x00, pgn);
    ASSERT_EQ(Api().J1939ReadMessage(reply.get(), 0), 1);
    EXPECT_EQ(orv::ByValue(reply->Length), 9);
    EXPECT_EQ(Area(*reply, 9), pgn == 0xFEEC ? cfg.groups[0xFEEC] : cfg.dm1);
  }
  // Both transfers needed a clear to send, but only 0xFEEC is closed with an acknowledgement. The
  // diagnostic group 0xFECA must end without one.
  EXPECT_EQ(ecu.ClearToSendReceived(), 2);
  EXPECT_EQ(ecu.EndOfMessageAcks(), (std::vector<uint32_t>{0xFEEC}));
}

TEST_F(J1939, DirectAnswerAndTypesWithoutJ1939) {
  sim::SimEcuConfig cfg = Ecu(bus_);
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x17;
  cfg.groups[0xFEF1] = {1, 2, 3, 4, 5, 6, 7, 8};
  sim::SimEcu ecu(cfg);
  const int32_t h = OpenLeaf();
  auto req = Request(h, 0x17, 0xFEF1);
  ASSERT_EQ(Api().J1939SendSimpleMessage(*req), 1);
  auto reply = Request(h, 0x17, 0xFEF1);
  reply->FlowControlId = 0xFEF1;  // a direct answer is recognised by its parameter group
  EXPECT_EQ(Api().J1939ReadMessage(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 8);
  // The reply identifier is built from the group 0xFEF1 and the source 0x17. ReplyId is cast so
  // that the comparison is made on unsigned values.
  EXPECT_EQ(static_cast<uint32_t>(orv::ByValue(reply->ReplyId)), 0x18FEF117u);
  EXPECT_EQ(Area(*reply, 8), cfg.groups[0xFEF1]);
  const TraceFrameRecord last = Received().back();
  EXPECT_EQ(orv::ByValue(last.Id), 0x18FEF117u);
  EXPECT_EQ(orv::ByValue(last.Length), 8);

  auto lin = Request(h, 0x17, 0xFEF1);
  // Type 10 is the Kvaser LIN family. The same record with this type must be turned down by both
  // the send and the read.
  lin->AdapterType = 10;
  EXPECT_EQ(Api().J1939SendSimpleMessage(*lin), 0);
  EXPECT_EQ(Api().J1939ReadMessage(lin.get(), 0), 0);
}

TEST_F(J1939, ReadMessageOnAFamilyNotOpenEndsAtOnce) {
  // Nothing is open: every family the read loop serves gives 0 without waiting its 2000 ms.
  for (uint8_t type : {0, 1, 2, 3, 5, 6, 8, 9}) {
    SCOPED_TRACE(int(type));
    auto rec = Request(0, 0x17, 0xFEF1);
    rec->AdapterType = type;
    const uint32_t start = win::GetTickCount();
    EXPECT_EQ(Api().J1939ReadMessage(rec.get(), 0), 0);
    // The limit lies far below the 2000 ms wait, so a family that entered its read loop without an
    // open device would be noticed.
    EXPECT_LT(win::GetTickCount() - start, 100u);
  }
}

TEST_F(J1939, ReadSpecificCollectsABroadcastTransport) {
  sim::SimEcuConfig cfg = Ecu(bus_);
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x03;
  cfg.groups[0xFEE5] = Counting(12, 0x80);
  sim::SimEcu ecu(cfg);
  const int32_t h = OpenLeaf();
  auto req = Request(h, 0xFF, 0xFEE5);  // a global request is answered by broadcast
  ASSERT_EQ(Api().J1939SendSimpleMessage(*req), 1);
  // The request went to all nodes, but the read names source 0x03 in place of a destination, and
  // so picks the node whose broadcast is collected. A broadcast transport has no handshake, which
  // is why no clear to send or acknowledgement may be counted below.
  auto reply = Request(h, 0x03, 0xFEE5);
  EXPECT_EQ(Api().J1939ReadSpecific(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 12);
  EXPECT_EQ(Area(*reply, 12), cfg.groups[0xFEE5]);
  EXPECT_EQ(ecu.ClearToSendReceived(), 0);
  EXPECT_TRUE(ecu.EndOfMessageAcks().empty());
}

TEST_F(J1939, CollectsTheDiagnosticMessagesOfAllSources) {
  std::vector<std::unique_ptr<sim::SimEcu>> ecus;
  // Each message starts with two lamp status bytes, followed by four bytes per trouble code. The
  // 0xFF at the end of the short ones is filler up to 8 bytes. The third has 10 bytes and
  // therefore cannot go out as one frame.
  const std::vector<std::vector<uint8_t>> dm1 = {
      {0x04, 0xFF, 0x11, 0x12, 0x13, 0x14, 0xFF, 0xFF},              // one trouble code
      {0x10, 0xFF, 0x21, 0x22, 0x23, 0x24, 0xFF, 0xFF},              // one trouble code
      {0x44, 0xFF, 0x31, 0x32, 0x33, 0x34, 0x41, 0x42, 0x43, 0x44},  // two, by broadcast transport
  };
  for (int i = 0; i < 3; ++i) {
    sim::SimEcuConfig cfg = Ecu(bus_);
    cfg.isoTp = false;
    cfg.j1939 = true;
    cfg.sourceAddress = static_cast<uint8_t>(0x20 + i);
    cfg.dm1 = dm1[i];
    cfg.dm1PeriodMs = 1000;
    ecus.push_back(std::make_unique<sim::SimEcu>(cfg));
  }
  // A node at source address 255 broadcasting a diagnostic message during the collection has
  // no table entry.
  sim::SimEcuConfig cfg = Ecu(bus_);
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0xFF;
  cfg.dm1 = {1, 2, 3, 4, 5, 6, 7, 8};
  // With a shorter period than the other nodes, this one sends more often. Its bytes must still
  // not show up in the collected result.
  cfg.dm1PeriodMs = 300;
  ecus.push_back(std::make_unique<sim::SimEcu>(cfg));
  const int32_t h = OpenLeaf();
  auto rec = Request(h, 0xFF, 0xFECA);
  rec->ReplyId = 0xFF;
  EXPECT_EQ(Api().J1939ReadSpecific(rec.get(), 0), 1);
  // The result has the status bytes only once, from the first source, followed by the trouble
  // codes of all three: 6 + 4 + 8 = 18 bytes. The filler is left out.
  std::vector<uint8_t> want(dm1[0].begin(), dm1[0].begin() + 6);
  want.insert(want.end(), dm1[1].begin() + 2, dm1[1].begin() + 6);
  want.insert(want.end(), dm1[2].begin() + 2, dm1[2].end());
  EXPECT_EQ(orv::ByValue(rec->Length), static_cast<int32_t>(want.size()));
  EXPECT_EQ(Area(*rec, want.size()), want);
}

TEST_F(J1939, SourcesWithoutTableEntryAreNotFound) {
  // 249 is 0xF9, the address the host uses itself. In J1939, 254 is the null address and 255 the
  // global one, so neither belongs to a single node.
  for (uint8_t source : {uint8_t{249}, uint8_t{254}, uint8_t{255}}) {
    SCOPED_TRACE(int(source));
    sim::SimEcuConfig cfg = Ecu(bus_);
    cfg.isoTp = false;
    cfg.j1939 = true;
    cfg.sourceAddress = source;
    cfg.dm1 = {1, 2, 3, 4, 5, 6, 7, 8};
    cfg.dm1PeriodMs = 300;
    sim::SimEcu ecu(cfg);
    const int32_t h = OpenLeaf();
    auto rec = Request(h, 0xFF, 0xFECA);
    rec->ReplyId = 0xFF;
    EXPECT_EQ(Api().J1939ReadSpecific(rec.get(), 0), 0);
    EXPECT_EQ(orv::ByValue(rec->Length), 0);
    // Closing the device here lets each round open it anew with its own simulated node.
    Api().CloseDevice(1);
  }
}

TEST_F(J1939, HostileTransportsFailWithoutGarbage) {
  const int32_t h = OpenLeaf();
  auto peer = Monitor(bus_);
  constexpr uint8_t kPeer = 0x44;
  // Sends a connection management frame from the peer to the host, identifier 0x1CECF944. All
  // eight bytes are read without a check, so the vector must hold at least 8.
  auto cm = [&](std::vector<uint8_t> b) {
    peer->Send(vbus::MakeFrame(
        0x1CEC0000u | (kHost << 8) | kPeer,
        std::initializer_list<uint8_t>{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]},
        vbus::kExtended));
  };
  // A data packet is its sequence number and seven equal bytes. The fill value therefore tells
  // which packet a received byte came from.
  auto dt = [&](uint8_t seq, uint8_t fill) {
    peer->Send(vbus::MakeFrame(0x1CEB0000u | (kHost << 8) | kPeer,
                               {seq, fill, fill, fill, fill, fill, fill, fill}, vbus::kExtended));
  };
  // The peer answers every clear to send with the packets the test queued for it.
  std::vector<std::pair<uint8_t, uint8_t>> packets;
  int clearToSend = 0;
  // Only a clear to send, control byte 0x11 in group 0xEC, sets off the packets, so the closing
  // acknowledgement does not start them again. The packets list is taken by reference, and each
  // test step changes the answer by assigning to it.
  peer->SetListener([&](const vbus::Frame& f) {
    if ((f.id >> 16 & 0xFF) == 0xEC && f.data[0] == 0x11) {
      ++clearToSend;
      for (auto [seq, fill] : packets) dt(seq, fill);
    }
  });
  std::vector<uint8_t> lastData;
  // The announcement is already waiting when the read starts, and the packets follow once the read
  // has sent its clear to send. The first 64 data bytes are saved whatever the length, so that
  // leftovers in a failed read can be found.
  auto readAfter = [&](std::vector<uint8_t> announcement) {
    auto req = Request(h, kPeer, 0xFEEC);
    EXPECT_EQ(Api().J1939SendSimpleMessage(*req), 1);
    cm(announcement);
    auto rec = Request(h, kPeer, 0xFEEC);
    const uint8_t r = Api().J1939ReadMessage(rec.get(), 0);
    lastData.assign(rec->Data, rec->Data + 64);
    return std::make_pair(r, orv::ByValue(rec->Length));
  };

  // Announced sizes above the J1939 maximum are refused: no clear to send, a failed read.
  packets = {{1, 0xAA}, {2, 0xAA}};
  // The size stands low byte first: 0xFFFF is 65535, and 0xFA 0x06 is 1786. The second is just one
  // above the J1939 limit of 255 packets * 7 bytes = 1785, so it tests the exact edge.
  for (std::vector<uint8_t> big :
       {std::vector<uint8_t>{0x10, 0xFF, 0xFF, 255, 0xFF, 0xEC, 0xFE, 0},
        std::vector<uint8_t>{0x10, 0xFA, 0x06, 255, 0xFF, 0xEC, 0xFE, 0}}) {
    const auto [r, len] = readAfter(big);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(len, 0);
  }
  EXPECT_EQ(clearToSend, 0);

  // A message of 9 bytes in two packets, then peers that break the order. None of the failed
  // reads hands back a byte of the good message before them.
  const std::vector<uint8_t> nine = {0x10, 9, 0, 2, 0xFF, 0xEC, 0xFE, 0};
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> packets;
  } broken[] = {
      {"only the last packet", {{2, 0x02}}},
      {"last packet first", {{2, 0x02}, {1, 0x01}}},
      {"a packet missing", {{1, 0x01}, {3, 0x03}}},
      {"sequence 0 first", {{0, 0x0E}, {1, 0x01}, {2, 0x02}}},
      {"never completes", {{1, 0x01}}},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    // A good transfer runs before each broken one and leaves 0x5A and 0x5B behind. No broken
    // packet uses these values, so finding one afterwards would mean old data had been handed
    // back.
    packets = {{1, 0x5A}, {2, 0x5B}};
    {
      const auto [r, len] = readAfter(nine);
      EXPECT_EQ(r, 1);
      EXPECT_EQ(len, 9);
      // Seven bytes come from the first packet and two from the second, 7 + 2 = 9. The other five
      // bytes of the second packet are filler and are not counted.
      EXPECT_EQ(std::vector<uint8_t>(lastData.begin(), lastData.begin() + 9),
                (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5B, 0x5B}));
    }
    packets = c.packets;
    const auto [r, len] = readAfter(nine);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(std::count(lastData.begin(), lastData.end(), 0x5A) +
                  std::count(lastData.begin(), lastData.end(), 0x5B),
              0);
  }
  // The listener refers to packets and clearToSend, which are destroyed before peer because they
  // were declared after it, so it is detached first.
  peer->SetListener(nullptr);
}

}  // namespace
}  // namespace sevriktest
