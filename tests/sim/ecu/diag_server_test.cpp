// The simulated ECU's diagnostic server on requests given directly, and its J1939 memory access
// and negative acknowledgements on the virtual bus.
#include <gtest/gtest.h>

#include "EcuTester.h"
#include "sim/DiagServer.h"
#include "sim/SeedKeyRule.h"
#include "sim/SimEcu.h"

namespace {

using sim::Bytes;

// Returns the last answer's bytes, or an empty vector when the server stays silent. Earlier
// response-pending answers are dropped, so a test that checks them calls Handle itself. Time
// stands at 0 unless the test passes another value.
Bytes Answer(sim::DiagServer& s, const Bytes& q, int64_t now = 0) {
  auto a = s.Handle(q, now);
  return a.empty() ? Bytes{} : a.back().bytes;
}

// One server takes the rows in order, and state carries over. Service 0x27 is refused with 0x7F in
// the default session, but after the 0x10 0x03 row it gets as far as the sequence check and gives
// 0x24. The identifier is read before the open write changes it, and the trouble codes are read
// before the clear. Moving a row can change the answer of the rows after it.
TEST(DiagServer, UdsServicesAndTheirNegativeCodes) {
  sim::DiagServer s{sim::DiagServerConfig{}};
  // An empty want means silence. In the supported-PID answer the top bit stands for PID 1: 0x08 in
  // the first byte is PID 0x05, and 0x18 in the second is PIDs 0x0C and 0x0D, which the next row
  // reads.
  struct Case {
    const char* name;
    Bytes q, want;
  } cases[] = {
      {"security in the default session", {0x27, 0x01}, {0x7F, 0x27, 0x7F}},
      {"download in the default session", {0x34, 0x00, 0x11, 0x10, 0x01}, {0x7F, 0x34, 0x7F}},
      {"session with its timing record", {0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
      {"key without seed", {0x27, 0x02, 1, 2, 3}, {0x7F, 0x27, 0x24}},
      {"unknown session", {0x10, 0x05}, {0x7F, 0x10, 0x12}},
      {"session length", {0x10}, {0x7F, 0x10, 0x13}},
      {"unknown service", {0xBA}, {0x7F, 0xBA, 0x11}},
      {"KWP2000 service under UDS", {0x18, 0x00, 0xFF, 0x00}, {0x7F, 0x18, 0x11}},
      {"DTCs by status mask 0x01", {0x19, 0x02, 0x01}, {0x59, 0x02, 0xFF, 0x12, 0x34, 0x56, 0x09}},
      {"DTC sub-function", {0x19, 0x0A}, {0x7F, 0x19, 0x12}},
      {"read identifier", {0x22, 0xF1, 0x87}, {0x62, 0xF1, 0x87, 'P', 'N', '1'}},
      {"unknown identifier", {0x22, 0x12, 0x34}, {0x7F, 0x22, 0x31}},
      {"memory out of range", {0x23, 0x12, 0x20, 0x00, 0x10}, {0x7F, 0x23, 0x31}},
      {"secured write", {0x2E, 0xF1, 0x90, 1}, {0x7F, 0x2E, 0x33}},
      {"open write", {0x2E, 0xF1, 0x87, 'X'}, {0x6E, 0xF1, 0x87}},
      {"transfer without request", {0x36, 0x01, 0xAA}, {0x7F, 0x36, 0x24}},
      {"exit without transfer", {0x37}, {0x7F, 0x37, 0x24}},
      {"tester present", {0x3E, 0x00}, {0x7E, 0x00}},
      {"tester present suppressed", {0x3E, 0x80}, {}},
      {"OBD supported PIDs", {0x01, 0x00}, {0x41, 0x00, 0x08, 0x18, 0x00, 0x00}},
      {"OBD two PIDs", {0x01, 0x0C, 0x0D}, {0x41, 0x0C, 0x1A, 0xF8, 0x0D, 0x32}},
      {"OBD unsupported PID: silence", {0x01, 0x42}, {}},
      {"OBD confirmed DTCs", {0x03}, {0x43, 0x02, 0x12, 0x34, 0x03, 0x01}},
      {"OBD pending DTCs", {0x07}, {0x47, 0x01, 0x01, 0x71}},
      {"OBD permanent DTCs", {0x0A}, {0x4A, 0x01, 0x04, 0x20}},
      {"OBD clear", {0x04}, {0x44}},
      {"after the clear", {0x03}, {0x43, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(s, c.q), c.want) << c.name;
  // The open write replaced the whole value, not just its first byte: "PN1" became "X".
  EXPECT_EQ(s.Identifiers().at(0xF187), Bytes{'X'});
}

TEST(DiagServer, SecurityAccessCountsAttemptsAndLocksOut) {
  sim::DiagServerConfig cfg;
  cfg.seedLength = 16;
  cfg.maxKeyAttempts = 2;
  cfg.lockoutMs = 10000;
  sim::DiagServer s{cfg};
  // Security access is refused in the default session, so the test leaves it first.
  Answer(s, {0x10, 0x03});
  Bytes seed = Answer(s, {0x27, 0x01});
  // Two header bytes and the 16 seed bytes.
  ASSERT_EQ(seed.size(), 18u);
  EXPECT_EQ(Answer(s, {0x27, 0x02, 0, 0, 0}), (Bytes{0x7F, 0x27, 0x35}));
  EXPECT_EQ(s.FailedAttempts(), 1);
  // The failed key is followed by a fresh seed request, since a key without a seed would give 0x24
  // instead of counting as an attempt.
  Answer(s, {0x27, 0x01});
  // The second failure reaches maxKeyAttempts and starts the lockout at 100 ms, so it ends at
  // 10100. The request at 5000 is still refused with 0x37, and the one at 10200 gets a seed.
  EXPECT_EQ(Answer(s, {0x27, 0x02, 0, 0, 0}, 100), (Bytes{0x7F, 0x27, 0x36}));
  EXPECT_EQ(Answer(s, {0x27, 0x01}, 5000), (Bytes{0x7F, 0x27, 0x37}));
  seed = Answer(s, {0x27, 0x01}, 10200);
  ASSERT_EQ(seed.size(), 18u);
  Bytes key{0x27, 0x02};
  // Skips the 0x67 0x01 header, because the key is computed from the seed bytes alone.
  const Bytes k = sim::SampleKey(seed.data() + 2, 16);
  key.insert(key.end(), k.begin(), k.end());
  EXPECT_EQ(Answer(s, key, 10300), (Bytes{0x67, 0x02}));
  EXPECT_TRUE(s.Unlocked());
  // Unlocked: a zero seed; a session change locks again.
  Bytes zeroSeed{0x67, 0x01};
  // Keeps the two header bytes and appends 16 zeros.
  zeroSeed.resize(18, 0);
  EXPECT_EQ(Answer(s, {0x27, 0x01}, 10400), zeroSeed);
  // The new session is not the default one, yet the change still locks.
  Answer(s, {0x10, 0x02});
  EXPECT_FALSE(s.Unlocked());
}

TEST(DiagServer, TransfersFollowTheirBlockCounter) {
  sim::DiagServer s{sim::DiagServerConfig{}};
  Answer(s, {0x10, 0x02});
  // Format 0x22 means two address bytes and two size bytes: 4 bytes at 0x1000. The answer's 0x20
  // announces a two-byte block length, 0x0081 or 129, which includes the service byte and the
  // block counter and so leaves 127 for data.
  EXPECT_EQ(Answer(s, {0x34, 0x00, 0x22, 0x10, 0x00, 0x00, 0x04}), (Bytes{0x74, 0x20, 0x00, 0x81}));
  // A second download is refused while the first is open, and the first goes on undisturbed.
  EXPECT_EQ(Answer(s, {0x34, 0x00, 0x22, 0x10, 0x00, 0x00, 0x04}), (Bytes{0x7F, 0x34, 0x22}));
  // The block counter starts at 1, so 2 is out of sequence here.
  EXPECT_EQ(Answer(s, {0x36, 0x02, 1}), (Bytes{0x7F, 0x36, 0x73}));
  EXPECT_EQ(Answer(s, {0x36, 0x01, 1, 2}), (Bytes{0x76, 0x01}));
  EXPECT_EQ(Answer(s, {0x37}), (Bytes{0x7F, 0x37, 0x24}));  // two bytes still due
  // Three bytes exceed the two still due. The refusal does not advance the counter, so block 2 is
  // accepted on the next try.
  EXPECT_EQ(Answer(s, {0x36, 0x02, 3, 4, 5}), (Bytes{0x7F, 0x36, 0x71}));
  EXPECT_EQ(Answer(s, {0x36, 0x02, 3, 4}), (Bytes{0x76, 0x02}));
  EXPECT_EQ(Answer(s, {0x37}), (Bytes{0x77}));
  // Index 0 of the server's memory is address 0x1000.
  EXPECT_EQ(Bytes(s.Memory().begin(), s.Memory().begin() + 4), (Bytes{1, 2, 3, 4}));
  // Upload of the same four bytes.
  EXPECT_EQ(Answer(s, {0x35, 0x00, 0x22, 0x10, 0x00, 0x00, 0x04}), (Bytes{0x75, 0x20, 0x00, 0x81}));
  // In an upload the request carries just the counter, and the data comes in the answer.
  EXPECT_EQ(Answer(s, {0x36, 0x01}), (Bytes{0x76, 0x01, 1, 2, 3, 4}));
  EXPECT_EQ(Answer(s, {0x37}), (Bytes{0x77}));
}

TEST(DiagServer, DynamicDefinitionsByIdentifierAndMemory) {
  sim::DiagServer s{sim::DiagServerConfig{}};
  // Source positions count from 1: two bytes from position 2 of "PN1" are "N1".
  EXPECT_EQ(Answer(s, {0x2C, 0x01, 0xF2, 0x00, 0xF1, 0x87, 2, 2}), (Bytes{0x6C, 0x01, 0xF2, 0x00}));
  // A second definition of 0xF200 appends to the first, which is why the read below gives "N1"
  // followed by two memory bytes.
  EXPECT_EQ(Answer(s, {0x2C, 0x02, 0xF2, 0x00, 0x12, 0x10, 0x00, 0x02}),
            (Bytes{0x6C, 0x02, 0xF2, 0x00}));
  EXPECT_EQ(Answer(s, {0x22, 0xF2, 0x00}), (Bytes{0x62, 0xF2, 0x00, 'N', '1', 0, 0}));
  // 0x1200 is not accepted as a dynamic identifier, though its source is valid.
  EXPECT_EQ(Answer(s, {0x2C, 0x01, 0x12, 0x00, 0xF1, 0x87, 1, 1}), (Bytes{0x7F, 0x2C, 0x31}));
  // Two bytes from position 3 would need a fourth byte, and "PN1" has three.
  EXPECT_EQ(Answer(s, {0x2C, 0x01, 0xF2, 0x01, 0xF1, 0x87, 3, 2}), (Bytes{0x7F, 0x2C, 0x31}));
  EXPECT_EQ(Answer(s, {0x2C, 0x03, 0xF2, 0x00}), (Bytes{0x6C, 0x03, 0xF2, 0x00}));
  EXPECT_EQ(Answer(s, {0x22, 0xF2, 0x00}), (Bytes{0x7F, 0x22, 0x31}));
  EXPECT_EQ(Answer(s, {0x2C, 0x04}), (Bytes{0x7F, 0x2C, 0x12}));
}

TEST(DiagServer, Kwp2000ServicesAndScripts) {
  sim::DiagServerConfig cfg;
  cfg.protocol = sim::DiagProtocol::Kwp2000;
  sim::DiagServer s{cfg};
  // The KWP2000 answer has no timing record, and the UDS session number 0x03 is unknown to this
  // protocol.
  EXPECT_EQ(Answer(s, {0x10, 0x81}), (Bytes{0x50, 0x81}));
  EXPECT_EQ(Answer(s, {0x10, 0x03}), (Bytes{0x7F, 0x10, 0x12}));
  // Three codes follow the count, each as two code bytes and a status byte, where UDS uses three
  // code bytes.
  EXPECT_EQ(Answer(s, {0x18, 0x00, 0xFF, 0x00}),
            (Bytes{0x58, 0x03, 0x12, 0x34, 0x09, 0x03, 0x01, 0x08, 0x42, 0x00, 0x24}));
  EXPECT_EQ(Answer(s, {0x12, 0x00, 0x04, 0x01, 0x71}),
            (Bytes{0x52, 0x00, 0x01, 0x0C, 0x1A, 0xF8, 0x04, 0x01, 0x71}));
  EXPECT_EQ(Answer(s, {0x12, 0x05, 0x04, 0x01, 0x71}), (Bytes{0x7F, 0x12, 0x31}));
  // There is no format byte here: three address bytes, 0x001000, then a size of 2.
  EXPECT_EQ(Answer(s, {0x23, 0x00, 0x10, 0x00, 0x02}), (Bytes{0x63, 0, 0}));
  EXPECT_EQ(Answer(s, {0x14, 0xFF, 0x00}), (Bytes{0x54, 0xFF, 0x00}));
  EXPECT_TRUE(s.Dtcs().empty());
  // Scripts: pending answers spaced, then the answer; a forced code; silence; another reply.
  sim::ServiceScript p;
  p.delayMs = 100;
  p.pendingCount = 2;
  p.pendingSpacingMs = 300;
  p.uses = 1;
  s.SetScript(0x10, p);
  // The first pending answer comes after delayMs, the second 300 ms later, and the real answer
  // another 300 ms on: 100, 400, 700.
  const auto a = s.Handle({0x10, 0x81}, 0);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].afterMs, 100u);
  EXPECT_EQ(a[0].bytes, (Bytes{0x7F, 0x10, 0x78}));
  EXPECT_EQ(a[1].afterMs, 400u);
  EXPECT_EQ(a[2].afterMs, 700u);
  EXPECT_EQ(a[2].bytes, (Bytes{0x50, 0x81}));
  EXPECT_EQ(s.Handle({0x10, 0x81}, 0).size(), 1u);  // used up
  sim::ServiceScript forced;
  forced.forcedCode = 0x22;
  // A script belongs to one service, and setting another for 0x3E replaces the one before.
  s.SetScript(0x3E, forced);
  EXPECT_EQ(Answer(s, {0x3E, 0x00}), (Bytes{0x7F, 0x3E, 0x22}));
  sim::ServiceScript quiet;
  quiet.silent = true;
  s.SetScript(0x3E, quiet);
  // Handle is called directly because Answer returns the same empty vector for no answer and for
  // an answer without bytes.
  EXPECT_TRUE(s.Handle({0x3E, 0x00}, 0).empty());
  sim::ServiceScript other;
  other.reply = Bytes{0x62, 0x01};
  s.SetScript(0x3E, other);
  // The scripted reply goes out as given, even though 0x62 does not belong to service 0x3E.
  EXPECT_EQ(Answer(s, {0x3E, 0x00}), (Bytes{0x62, 0x01}));
}

// J1939 identifiers have 29 bits, so the frame must be flagged as extended. The assignment
// replaces whatever flags the frame had.
vbus::Frame Extended(uint32_t id, std::initializer_list<uint8_t> d) {
  vbus::Frame f = vbus::MakeFrame(id, d);
  f.flags = vbus::kExtended;
  return f;
}

TEST(SimEcuJ1939, MemoryReadsAndNegativeAcknowledgements) {
  for (const bool nack : {true, false}) {
    // Each pass has a channel of its own, so neither sees the other's frames.
    const std::string ch = std::string("ecu-j1939-nack-") + (nack ? "on" : "off");
    sim::SimEcuConfig cfg;
    cfg.channel = ch;
    cfg.isoTp = false;
    cfg.j1939 = true;
    cfg.sourceAddress = 0x00;
    cfg.j1939Nack = nack;
    cfg.dm14Memory = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
    sim::SimEcu ecu(cfg);
    ecutest::Tester t(ch);
    // A request for a group the node lacks, addressed to it; and one to everyone.
    t.port->Send(Extended(0x18EA00F9, {0x00, 0xFE, 0x00}));
    t.port->Send(Extended(0x18EAFFF9, {0x00, 0xFE, 0x00}));
    auto got = t.Take();
    if (nack) {
      // Two requests went out but one refusal came back: a request to everyone is not refused.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].id, 0x18E8FF00u);
      // Control byte 1 is the refusal, 0xF9 the requester's address, and the last three bytes the
      // group 0x00FE00, low byte first.
      EXPECT_EQ(std::vector<uint8_t>(got[0].data, got[0].data + 8),
                (std::vector<uint8_t>{0x01, 0xFF, 0xFF, 0xFF, 0xF9, 0x00, 0xFE, 0x00}));
    } else {
      EXPECT_TRUE(got.empty());
    }
    // DM14 read of 4 bytes at 2: DM15 proceed, then DM16 with the bytes.
    t.port->Send(Extended(0x18D900F9, {0x04, 0x03, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
    got = t.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 0x18D8F900u);
    EXPECT_EQ(got[0].data[0], 4);
    EXPECT_EQ((got[0].data[1] >> 1) & 7, 0);  // proceed
    EXPECT_EQ(got[1].id, 0x18D7F900u);
    // The first byte is the count; address 2 is the third memory byte, 0x12.
    EXPECT_EQ(std::vector<uint8_t>(got[1].data, got[1].data + 5),
              (std::vector<uint8_t>{4, 0x12, 0x13, 0x14, 0x15}));
    // Past the memory: operation failed, no data.
    t.port->Send(Extended(0x18D900F9, {0x08, 0x03, 0x08, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
    got = t.Take();
    ASSERT_EQ(got.size(), 1u);
    // Eight bytes from address 8 would end at 16, past the 10 bytes configured. Status 5 reports
    // the failure.
    EXPECT_EQ((got[0].data[1] >> 1) & 7, 5);
    // The failed read is recorded as well.
    EXPECT_EQ(ecu.MemoryRequests().size(), 2u);
    // The raw frame log holds both directions in order.
    const auto log = ecu.FrameLog();
    // Four frames were received and at least three sent, so the bound holds with and without the
    // refusal.
    ASSERT_GE(log.size(), 6u);
    EXPECT_FALSE(log[0].sent);
    EXPECT_EQ(log[0].id, 0x18EA00F9u);
    EXPECT_TRUE(log.back().sent);
  }
}

}  // namespace
