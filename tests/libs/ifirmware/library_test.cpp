// Yarrin.so through its exports, as a host program binds it: the session, the host byte stream
// with its replies, and the library's load and unload with the tick thread.
#include <cstring>
#include <memory>

#include "HostFrame.h"
#include "LibraryFixture.h"
#include "diag/KeyRoutines.h"
#include "sim/SimEcu.h"
#include "sim/SimModule.h"
#include "win/clock.h"

namespace yarrintest {
namespace {

using Bytes = std::vector<uint8_t>;
// Drives the built library through its exported calls, as a host program would: Init_Device_Dll
// opens a session, WriteData takes the host's bytes, ReadData hands out the reply and EndSession
// closes. Without a session the byte stream is inert, so nearly every test opens one first. The
// simpler tests compare host replies alone. Those with a simulated module or ECU also look at the
// other end, at the ports on the bus and the requests the ECU received. The download tests share a
// fixture that brings the ECU into its programming session before data is sent.
const Bytes kAck = {0x85, 0x28, 0x00, 0x00, 0x28};
// A refusal carries code 11 where the acknowledgement carries code 10. Its first data byte is the
// reason, 0x04 here, and the sum is 0x2C + 0x04 = 0x30.
const Bytes kRefuse = {0x85, 0x2C, 0x04, 0x00, 0x30};

TEST(YarrinExports, SixNames) {
  // Asserted rather than expected, because the indexes below rely on six entries.
  ASSERT_EQ(orv::kYarrinExportCount, 6u);
  EXPECT_STREQ(orv::kYarrinExportNames[0], "Init_Device_Dll");
  EXPECT_STREQ(orv::kYarrinExportNames[4], "GetDllVersion");
  EXPECT_STREQ(orv::kYarrinExportNames[5], "Init_Vector_Card_Diagnostic_Session");
}

TEST_F(YarrinLibrary, WithoutSessionOnlyTheVersionWorks) {
  char version[40];
  // The fill shows where the copy ends: 21 characters, the terminator at index 21, and index 22
  // untouched. The buffer therefore needs at least 22 bytes.
  std::memset(version, 0x7E, sizeof version);
  EXPECT_EQ(lib_->GetDllVersion(version), version);
  EXPECT_STREQ(version, "Orvath Tech. ver 2.01");
  EXPECT_EQ(version[21], '\0');
  EXPECT_EQ(version[22], 0x7E);
  EXPECT_EQ(lib_->GetDllVersion(nullptr), nullptr);

  Bytes frame = {0x88, 0x80, 0x00, 0x01, 0x01, 0x00, 0x22, 0xA4};
  lib_->WriteData(8, frame.data());
  // With a session open this same write has its last byte replaced by 0xA5, so an unchanged byte
  // shows that the call did nothing.
  EXPECT_EQ(frame[7], 0xA4);

  uint8_t length = 0x55;
  // A pointer that is not null, so that both a new value and a cleared pointer would be noticed.
  // With no session the length is set to 0 and the pointer is left alone.
  uint8_t marker = 0;
  uint8_t* reply = &marker;
  const uint32_t before = win::GetTickCount();
  EXPECT_EQ(lib_->ReadData(64, &length, &reply), 0);
  EXPECT_LT(win::GetTickCount() - before, 5u) << "returns at once";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(reply, &marker);

  FirmwareSessionRecord seven = Kvaser();
  // An adapter type that is not accepted: the open returns 0 and must leave no half-open session
  // behind, which the next exchange checks.
  seven.adapterType = 7;
  EXPECT_EQ(lib_->Init_Device_Dll(&seven), 0);
  EXPECT_TRUE(Exchange({0x83, 0x60, 0x60}).empty()) << "still closed";
  EXPECT_EQ(lib_->Init_Device_Dll(nullptr), 0);
  EXPECT_EQ(Open(), 1);
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
}

TEST_F(YarrinLibrary, ReplyIsReadOnceFromTheLibrarysBuffer) {
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
  // The reply lies in the library's own buffer, which the next reply reuses. A host has to copy
  // the bytes before its next exchange.
  uint8_t* const first = lastReply_;
  uint8_t length = 0x55;
  uint8_t* reply = nullptr;
  const uint32_t before = win::GetTickCount();
  // The reply was already taken by the exchange above, so this read runs through its whole 64 ms
  // and then reports nothing.
  EXPECT_EQ(lib_->ReadData(64, &length, &reply), 0);
  EXPECT_GE(win::GetTickCount() - before, 64u) << "waits its time-out";
  EXPECT_EQ(length, 0);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
  EXPECT_EQ(lastReply_, first) << "same buffer every time";
  // Null pointers read nothing.
  Write({0x83, 0x60, 0x60});
  EXPECT_EQ(lib_->ReadData(64, nullptr, &reply), 0);
  EXPECT_EQ(lib_->ReadData(64, &length, nullptr), 0);
  lib_->WriteData(3, nullptr);
}

TEST_F(YarrinLibrary, EndSessionMakesItInertUntilTheNextOpen) {
  ASSERT_EQ(Open(), 1);
  lib_->EndSession();
  EXPECT_TRUE(Exchange({0x83, 0x60, 0x60}).empty());
  // Closing an already closed session must do no harm, and the next open has to work as usual.
  lib_->EndSession();
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
}

TEST_F(YarrinLibrary, ReloadingStartsFreshAndStopsTheTickThread) {
  ASSERT_EQ(Open(), 1);
  for (int i = 0; i < 3; ++i) {
    lib_.Unload();
    // A tick thread left running would now execute unmapped code.
    win::Sleep(20);
    // Goes out of scope at the end of each round with its session still open, so the next round
    // also covers an unload without EndSession.
    Library again;
    ASSERT_TRUE(again.Ok());
    Bytes frame = {0x83, 0x60, 0x60};
    again->WriteData(3, frame.data());
    uint8_t length = 0;
    uint8_t* reply = nullptr;
    // The time-out of 0 keeps this at a single look. After the open below, the same time-out is
    // enough to fetch the reply.
    EXPECT_EQ(again->ReadData(0, &length, &reply), 0) << "no session after a reload";
    const FirmwareSessionRecord r = Kvaser();
    ASSERT_EQ(again->Init_Device_Dll(&r), 1);
    frame = {0x83, 0x60, 0x60};
    again->WriteData(3, frame.data());
    EXPECT_EQ(again->ReadData(0, &length, &reply), 1);
  }
}

// Each frame alone on a freshly opened session.
TEST_F(YarrinLibrary, HostFrames) {
  // Tells three outcomes apart. A frame is answered directly; or it gets no reply but stays good,
  // so that an empty write then draws the acknowledgement; or it is dropped, and the empty write
  // gets nothing either.
  struct Case {
    Bytes frame;
    Bytes reply;
    Bytes afterEmptyWrite;
  };
  const Bytes none;
  const Case cases[] = {
      {{0x83, 0x10, 0x10}, none, kAck},        // 4
      {{0x83, 0x18, 0x18}, none, kAck},        // 6
      {{0x83, 0x64, 0x64}, none, kAck},        // 25
      {{0x83, 0x70, 0x70}, none, kAck},        // 28
      {{0x84, 0x28, 0x00, 0x28}, none, kAck},  // 10, served without action yet
      {{0x83, 0x60, 0x60}, kAck, none},        // 24
      {{0x83, 0x14, 0x14}, kRefuse, none},     // 5
      {{0x83, 0x7C, 0x7C}, kRefuse, none},     // 31
      {{0x83, 0xBC, 0xBC}, kRefuse, none},     // 47
      {{0x83, 0xF4, 0xF4}, kRefuse, none},     // 61
      {{0x83, 0xFC, 0xFC}, kRefuse, none},     // 63
      {{0x83, 0x60, 0x61}, none, none},        // checksum off by one
      {{0x03, 0xE0, 0xE0}, none, kAck},        // direction 0: unhandled, left over
      {{0x88, 0x80, 0x00, 0x01, 0x01, 0x00, 0x22, 0xA4}, none, none},
      {{0x85, 0x54, 0x01, 0x0C, 0x61}, kAck, none},                    // 21, set 1
      {{0x85, 0x54, 0x0A, 0x0C, 0x6A}, kAck, none},                    // 21, set 10
      {{0x88, 0x74, 0x02, 0x01, 0xF4, 0xEA, 0x60, 0xB5}, kAck, none},  // 29/2
      {{0x84, 0x74, 0x03, 0x77}, none, kAck},                          // 29/3, left over
      {{0x90, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
        0x8F},
       kAck,
       none},  // 13 with 13 data bytes
      {{0x8F, 0x34, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x82},
       none,
       kAck},  // 13 with 12: served without action
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.frame));
    // Opening again without EndSession gives each row a fresh link, so a frame left over from one
    // row can't answer in the next.
    ASSERT_EQ(Open(), 1);
    Bytes frame = c.frame;
    lib_->WriteData(static_cast<int32_t>(frame.size()), frame.data());
    EXPECT_EQ(Reply(), c.reply);
    EXPECT_EQ(Exchange({}), c.afterEmptyWrite);
  }
}

TEST_F(YarrinLibrary, MarkedChecksumByteIsReplacedInTheCallersBuffer) {
  ASSERT_EQ(Open(), 1);
  Bytes frame = {0x88, 0x80, 0x00, 0x01, 0x01, 0x00, 0x22, 0xA4};
  lib_->WriteData(8, frame.data());
  // 0xA4 is the correct sum of this frame: 0x80 + 0x01 + 0x01 + 0x22. Once it is 0xA5 the checksum
  // no longer matches, which is why no reply follows. The change is made in the caller's memory,
  // so the buffer must be writable.
  EXPECT_EQ(frame[7], 0xA5);
  EXPECT_TRUE(Reply().empty());
  // Shorter writes are not touched past their end.
  ASSERT_EQ(Open(), 1);
  Bytes shortWrite = {0x88, 0x80, 0x00, 0x01, 0x01, 0x00, 0x22, 0xA4};
  lib_->WriteData(7, shortWrite.data());
  EXPECT_EQ(shortWrite[7], 0xA4);
  // Only the count's low 8 bits count.
  ASSERT_EQ(Open(), 1);
  // 259 is 0x103, so the low byte makes this a write of three bytes: a complete frame with code
  // 24. The 0xA4 at index 7 lies outside those three and stays.
  Bytes counted(259, 0x80);
  counted[0] = 0x83;
  counted[1] = 0x60;
  counted[2] = 0x60;
  counted[7] = 0xA4;
  lib_->WriteData(259, counted.data());
  EXPECT_EQ(Reply(), kAck);
  EXPECT_EQ(counted[7], 0xA4);
}

TEST_F(YarrinLibrary, BrokenFrameRecoversThroughTheHousekeeping) {
  for (const Bytes& broken : {Bytes{0x80, 0x28}, Bytes{0x82, 0x28}}) {
    SCOPED_TRACE(testing::PrintToString(broken));
    ASSERT_EQ(Open(), 1);
    // Lengths 0 and 2 leave no room for code and checksum. After such a header the link stays
    // broken, so even the valid frame that follows gets no answer.
    EXPECT_TRUE(Exchange(broken).empty());
    EXPECT_TRUE(Exchange({0x83, 0x60, 0x60}).empty());
    // This library runs on real time, so the wait can't be stepped by hand as in
    // hostlink_test.cpp. A shorter sleep could end before the housekeeping is due.
    win::Sleep(600);
    EXPECT_TRUE(Exchange({0x83, 0x60, 0x60}).empty()) << "this pass resynchronises";
    EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
  }
}

TEST_F(YarrinLibrary, OverlongWritesStayInTheirBuffer) {
  ASSERT_EQ(Open(), 1);
  Bytes big(200);
  // The first byte is 0x80, a header with length 0, so the first write already breaks the link and
  // the other ten arrive on a broken one.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(0x80 + i);
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(Exchange(big).empty());
  win::Sleep(600);
  EXPECT_TRUE(Exchange({0x83, 0x60, 0x60}).empty());
  EXPECT_EQ(Exchange({0x83, 0x60, 0x60}), kAck);
}

// Type 4 from the exports: the channel held exclusively at the session's rate, the host's
// controller set-up answered, the port gone after the session.
TEST_F(YarrinLibrary, KvaserSessionOnTheModulesBus) {
  // Follows the same pattern, suite name and test name, that DownloadRoad::Begin builds at run
  // time. When the test is renamed this string has to change with it, or the module sits on
  // another bus.
  const std::string bus = std::string("yarrin-YarrinLibrary.KvaserSessionOnTheModulesBus");
  sim::SimModuleConfig config;
  config.channel = bus;
  config.groups = {};
  sim::SimModule module(config);
  FirmwareSessionRecord r = Kvaser();
  r.bitRate = 0;
  ASSERT_EQ(lib_->Init_Device_Dll(&r), 1);
  // One port belongs to the simulated module and one to the library's session. After EndSession
  // only the module's is left.
  EXPECT_EQ(vbus::PortCount(bus), 2u);

  // The test takes its own handle on the CAN library, to try the channel from outside while the
  // session holds it.
  win::HMODULE canlib = win::LoadLibrary("dlls\\canlib32.dll");
  ASSERT_NE(canlib, nullptr);
  win::ImportTable t(canlib);
  canOpenChannel_t open = nullptr;
  canClose_t close = nullptr;
  t.Bind(open, "canOpenChannel").Bind(close, "canClose");
  ASSERT_TRUE(t.Ok());
  EXPECT_EQ(open(0, canOPEN_EXCLUSIVE), canERR_NOCHANNELS) << "held exclusively";
  EXPECT_EQ(open(0, canOPEN_NO_INIT_ACCESS), canERR_NOCHANNELS);
  const canHandle over = open(0, canOPEN_OVERRIDE_EXCLUSIVE);
  ASSERT_GE(over, 0) << "unless the open overrides it";
  // The override worked, so this handle is given back before the session goes on.
  close(over);

  // Code 29 with sub-code 0. The header 0x8A announces ten bytes, and the sum is 0x74 + 0x01 =
  // 0x75.
  EXPECT_EQ(Exchange({0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75}), kAck);
  lib_->EndSession();
  EXPECT_EQ(vbus::PortCount(bus), 1u);
  win::FreeLibrary(canlib);
}

// Unloading with a session open gives the adapter back: with the CAN library kept mapped by
// another user in the process, the channel opens exclusively again, and so does a new session.
TEST_F(YarrinLibrary, UnloadWithASessionOpenReleasesTheChannel) {
  // Loaded before the session opens and freed at the very end, so that unloading Yarrin can't
  // release the channel merely by unmapping the CAN library.
  win::HMODULE canlib = win::LoadLibrary("dlls\\canlib32.dll");
  ASSERT_NE(canlib, nullptr);
  win::ImportTable t(canlib);
  canInitializeLibrary_t init = nullptr;
  canOpenChannel_t open = nullptr;
  canClose_t close = nullptr;
  t.Bind(init, "canInitializeLibrary").Bind(open, "canOpenChannel").Bind(close, "canClose");
  ASSERT_TRUE(t.Ok());
  ASSERT_EQ(Open(), 1);
  lib_.Unload();
  // The test's own use of the CAN library starts here, and the library wants its initialisation
  // call before a channel is opened.
  init();
  const canHandle mine = open(0, canOPEN_EXCLUSIVE);
  EXPECT_GE(mine, 0) << "the channel is still held";
  // Has to be closed before the second library opens its session, which needs the same channel.
  if (mine >= 0) close(mine);

  Library again;
  ASSERT_TRUE(again.Ok());
  const FirmwareSessionRecord r = Kvaser();
  EXPECT_EQ(again->Init_Device_Dll(&r), 1);
  Bytes frame = {0x83, 0x60, 0x60};
  again->WriteData(3, frame.data());
  uint8_t length = 0;
  uint8_t* reply = nullptr;
  EXPECT_EQ(again->ReadData(0, &length, &reply), 1);
  again->EndSession();
  again.Unload();
  win::FreeLibrary(canlib);
}

// Kvaser's library is linked at build time: without the file, or with a name missing, Yarrin
// does not load, and says what is missing.
TEST(YarrinLoad, FailsWithoutTheKvaserLibrary) {
  // The variant folders are looked up under the working directory, so the test must be started
  // where they lie.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* folder;
    const char* named;
  };
  for (const Case c : {Case{"yarrin_nokvaser", "canlib32.so"},
                       Case{"yarrin_canlib_nofilter", "canSetAcceptanceFilter"}}) {
    SCOPED_TRACE(c.folder);
    const std::string path = std::string(cwd) + "/variants/" + c.folder + "/Yarrin.so";
    // The loader's message goes to stderr, so the capture has to start before the load and end
    // right after it.
    testing::internal::CaptureStderr();
    win::HMODULE m = win::LoadLibrary(path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m, nullptr);
    // Reached only if the load succeeded against expectation; the handle is then given back before
    // the next case.
    if (m) win::FreeLibrary(m);
    EXPECT_NE(said.find(c.named), std::string::npos) << said;
  }
}

// The main road: a UDS ECU on 0x7E0/0x7E8 at 500 kbit/s on the Kvaser adapter's bus, reached
// only through the host commands.
TEST_F(YarrinLibrary, DiagnosticSessionAndMemoryReadOnAnEcu) {
  sim::SimEcuConfig config;
  config.channel = "yarrin-YarrinLibrary.DiagnosticSessionAndMemoryReadOnAnEcu";
  config.diag = sim::DiagServerConfig{};
  // The ECU's memory holds 0xC0 to 0xD2, 19 bytes, so the first byte read back below must be 0xC0.
  for (int i = 0; i < 0x13; ++i) config.diag->memory[i] = static_cast<uint8_t>(0xC0 + i);
  sim::SimEcu ecu(config);
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Exchange({0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75}), kAck);
  // Two big-endian identifiers: the ECU's answers on 0x7E8 first, then the requests on 0x7E0. The
  // sub-code 0x01 goes in front last, which moves all indexes by one: the 2 at block[13] ends up
  // at data index 14.
  std::vector<uint8_t> block = {0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xE0};
  block.resize(32, 0);
  block[13] = 2;
  block.insert(block.begin(), 0x01);
  // 33 data bytes and 3 more give 36, so the header is 0x80 | 0x24 = 0xA4. The sum starts with the
  // code byte and leaves the header out.
  std::vector<uint8_t> frame = {static_cast<uint8_t>(0x80 | (block.size() + 3)), 0x74};
  uint8_t sum = 0x74;
  for (uint8_t b : block) {
    frame.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  frame.push_back(sum);
  EXPECT_EQ(Exchange(frame), kAck);

  // The second data byte of the reply counts the answer frames stored, one here. The host fetches
  // them separately with code 34.
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}),
            (std::vector<uint8_t>{0x85, 0x28, 0x00, 0x01, 0x29}));
  ASSERT_FALSE(ecu.Requests().empty());
  EXPECT_EQ(ecu.Requests().back(), (std::vector<uint8_t>{0x10, 0x03}));
  const std::vector<uint8_t> stored = Exchange({0x84, 0x88, 0x01, 0x89});
  // A stored frame takes 12 bytes in the reply: four bytes, then the eight CAN data bytes. With
  // header, code and checksum that makes 15, and the CAN data starts at index 6.
  ASSERT_EQ(stored.size(), 15u);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 6, stored.begin() + 10),
            (std::vector<uint8_t>{0x06, 0x50, 0x03, 0x00}));
  // Reading takes the frame out of the store, so the same request finds nothing the second time.
  EXPECT_TRUE(Exchange({0x84, 0x88, 0x01, 0x89}).empty());

  // Memory read with a multi-frame answer: three frames stored, read back in one reply.
  EXPECT_EQ(Exchange({0x8A, 0x1C, 0x00, 0x12, 0x10, 0x00, 0x00, 0x00, 0x13, 0x51}),
            (std::vector<uint8_t>{0x85, 0x28, 0x00, 0x03, 0x2B}));
  // The ECU would send flow control for a request in several frames; none means that the read
  // request fitted into one.
  EXPECT_EQ(ecu.FlowControlsSent(), 0);
  const std::vector<uint8_t> three = Exchange({0x84, 0x88, 0x03, 0x8B});
  // 3 * 12 + 3 = 39, and 0x80 | 39 is the 0xA7 below. In the first frame two length bytes come
  // before the 0x63.
  ASSERT_EQ(three.size(), 39u);
  EXPECT_EQ(three[0], 0xA7);
  EXPECT_EQ(three[2 + 4 + 2], 0x63);
  EXPECT_EQ(three[2 + 4 + 3], 0xC0);
}

// The session request with its functional step, the ECU reset and the security access, through
// the library on the bus with the simulated ECU.
TEST_F(YarrinLibrary, FunctionalRequestsAndSecurityAccessOnAnEcu) {
  sim::SimEcuConfig config;
  config.channel = "yarrin-YarrinLibrary.FunctionalRequestsAndSecurityAccessOnAnEcu";
  config.functionalId = 0x7DF;
  config.diag = sim::DiagServerConfig{};
  config.diag->seedLength = 3;
  // The ECU works out the expected key with the same routine the library is built from, so the
  // unlock proves that seed and key travel in the right byte order, not that the algorithm is
  // right.
  config.diag->keyRules[1] = [](const Bytes& seed) {
    yarrin::SeedRecord r{seed[0], seed[1], seed[2]};
    // The routine changes the record in place, so the key is read from the record that held the
    // seed.
    yarrin::KeyRoutineVariant0(r);
    return Bytes{static_cast<uint8_t>(r.a), static_cast<uint8_t>(r.b), r.c};
  };
  // Declared before the ECU, which keeps a pointer to it, so that it is destroyed after the ECU.
  std::vector<uint8_t> resets;
  config.diag->resets = &resets;
  sim::SimEcu ecu(config);
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(Exchange({0x8A, 0x74, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x75}), kAck);
  Bytes frame = {0xA4, 0x74, 0x01, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xE0};
  frame.resize(2 + 33, 0);
  // The same channel block as in the test above, written as a finished frame: data starts at index
  // 2, so data index 14 is frame index 16.
  frame[2 + 14] = 2;
  uint8_t sum = 0;
  for (size_t i = 1; i < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame.push_back(sum);
  EXPECT_EQ(Exchange(frame), kAck);

  // 0x82: first to 0x7DF with the positive answer suppressed, then 0x02 to the ECU.
  EXPECT_EQ(Exchange({0x86, 0x00, 0x82, 0x00, 0x00, 0x82}), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  const std::vector<Bytes> requests = ecu.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Bit 7 of the sub-function asks for no positive answer, so 0x82 is session 2 with silence. Only
  // the second request, sent to the ECU alone, brings the one stored answer that the reply counts.
  EXPECT_EQ(requests[0], (Bytes{0x10, 0x82}));
  EXPECT_EQ(requests[1], (Bytes{0x10, 0x02}));
  EXPECT_EQ(ecu.Diag()->Session(), 2);

  // Code 8 with level 1 runs the whole exchange, seed request and key, within one host command.
  EXPECT_EQ(Exchange({0x85, 0x20, 0x01, 0x00, 0x21}), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  EXPECT_TRUE(ecu.Diag()->Unlocked());

  // The reset goes out functionally and is answered at once (the key's answer still waiting);
  // its own answer does not count for the next request.
  EXPECT_EQ(Exchange({0x87, 0xF0, 0x01, 0x00, 0x00, 0x00, 0xF1}),
            (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  EXPECT_EQ(resets, (std::vector<uint8_t>{1}));
  EXPECT_EQ(Exchange({0x86, 0x00, 0x03, 0x00, 0x00, 0x03}), (Bytes{0x85, 0x28, 0x00, 0x01, 0x29}));
  const Bytes stored = Exchange({0x84, 0x88, 0x01, 0x89});
  ASSERT_EQ(stored.size(), 15u);
  // Index 7 is the service byte after the length. 0x50 answers the session request; an answer left
  // over from the reset would show 0x51 here.
  EXPECT_EQ(stored[7], 0x50);
}

}  // namespace
}  // namespace yarrintest

namespace yarrintest {
namespace {

// Puts an ECU with writable memory on the test's bus and gives the download tests two views of its
// traffic: raw frames through Received and whole requests through Downloads. Begin has to run
// first, since both read from the ECU it creates.
class DownloadRoad : public YarrinLibrary {
 protected:
  // A UDS ECU at 0x7E0/0x7E8 in its programming session, whose memory starts at address 0.
  void Begin(bool repeatTransfers) {
    sim::SimEcuConfig config;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    config.channel = std::string("yarrin-") + info->test_suite_name() + "." + info->name();
    config.diag = sim::DiagServerConfig{};
    config.diag->memoryBase = 0;
    // The ECU reports this limit, 0x66, in its answer to RequestDownload. The library's blocks
    // stay at the 16 bytes the host chose, well below it.
    config.diag->maxBlockLength = 0x66;
    // Decides whether the ECU accepts a new RequestDownload while a transfer is still open. The
    // library sends one for each block, so with false the second block is refused.
    config.diag->repeatTransfers = repeatTransfers;
    ecu_ = std::make_unique<sim::SimEcu>(config);
    ASSERT_EQ(Open(), 1);
    ASSERT_EQ(Exchange(HostFrame(29, {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00})), kAck);
    std::vector<uint8_t> block = {0x01, 0x00, 0x00, 0x07, 0xE8, 0x00, 0x00, 0x07, 0xE0};
    block.resize(33, 0);
    block[14] = 2;
    ASSERT_EQ(Exchange(HostFrame(29, block)), kAck);
    ASSERT_EQ(Exchange(HostFrame(0, {0x02, 0x00, 0x00})),
              (std::vector<uint8_t>{0x85, 0x28, 0x00, 0x01, 0x29}));
  }
  std::vector<std::vector<uint8_t>> Received(uint32_t from) const {
    std::vector<std::vector<uint8_t>> r;
    for (const sim::LoggedFrame& f : ecu_->FrameLog())
      if (!f.sent && f.id == 0x7E0) r.push_back(f.data);
    return std::vector<std::vector<uint8_t>>(r.begin() + from, r.end());
  }
  std::vector<std::vector<uint8_t>> Downloads() const {
    std::vector<std::vector<uint8_t>> d;
    for (const auto& q : ecu_->Requests())
      if (q[0] == 0x34) d.push_back(q);
    return d;
  }
  std::unique_ptr<sim::SimEcu> ecu_;
};

std::vector<uint8_t> Counting(int n) {
  std::vector<uint8_t> b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST_F(DownloadRoad, FortyBytesInBlocksOfSixteenWithMatchingCrcs) {
  Begin(true);
  EXPECT_EQ(Exchange({0x88, 0x80, 0x00, 0x01, 0x01, 0x00, 0x10, 0x92}), kAck);
  EXPECT_EQ(Exchange({0x84, 0x90, 0x02, 0x92}),
            (std::vector<uint8_t>{0x87, 0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0x24}));
  // Session set-up frames are already in the log, so they are counted here and skipped below.
  const size_t before = Received(0).size();
  std::vector<uint8_t> data = Counting(40);
  // A data frame starts with its own byte count, so 41 data bytes travel for a content of 40.
  data.insert(data.begin(), 40);
  EXPECT_EQ(Exchange(HostFrame(37, data)), kAck);
  const auto got = Received(before);
  // Only the first block goes out with the data: RequestDownload has 11 bytes, 6 + 5 in two
  // frames, and TransferData has 18, 6 + 7 + 5 in three. The other 24 bytes wait for the commands
  // with code 33.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (std::vector<uint8_t>{0x10, 0x0B, 0x34, 0x00, 0x44, 0x00, 0x00, 0x00}));
  EXPECT_EQ(got[1], (std::vector<uint8_t>{0x21, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(got[2], (std::vector<uint8_t>{0x10, 0x12, 0x36, 0x01, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(got[3][0], 0x21);
  EXPECT_EQ(got[4][0], 0x22);
  bool answered = false;
  for (const sim::LoggedFrame& f : ecu_->FrameLog())
    if (f.sent && f.data.size() >= 5 && f.data[1] == 0x74)
      answered = f.data == std::vector<uint8_t>{0x04, 0x74, 0x20, 0x00, 0x66, 0, 0, 0};
  EXPECT_TRUE(answered);

  // Each code 33 command sends one more block: 16 bytes at 0x10, then the last 8 at 0x20. The
  // first is acknowledged and the last is not; a further command finds nothing left and sends no
  // request.
  EXPECT_EQ(Exchange({0x83, 0x84, 0x84}), kAck);
  ASSERT_EQ(Downloads().size(), 2u);
  EXPECT_EQ(Downloads()[1], (std::vector<uint8_t>{0x34, 0x00, 0x44, 0, 0, 0, 0x10, 0, 0, 0, 0x10}));
  EXPECT_TRUE(Exchange({0x83, 0x84, 0x84}).empty());
  ASSERT_EQ(Downloads().size(), 3u);
  EXPECT_EQ(Downloads()[2], (std::vector<uint8_t>{0x34, 0x00, 0x44, 0, 0, 0, 0x20, 0, 0, 0, 0x08}));
  EXPECT_TRUE(Exchange({0x83, 0x84, 0x84}).empty());
  EXPECT_EQ(Downloads().size(), 3u);
  const std::vector<uint8_t> memory = ecu_->Diag()->Memory();
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + 40), Counting(40));
  const std::vector<uint8_t> crc = {0x87, 0x28, 0x24, 0x90, 0x51, 0x2D, 0x5A};
  // Sub-codes 1 and 2 each return a four-byte value. That the two are equal is the point of the
  // test.
  EXPECT_EQ(Exchange({0x84, 0x80, 0x01, 0x81}), crc);
  EXPECT_EQ(Exchange({0x84, 0x80, 0x02, 0x82}), crc);
}

// The standard's server refuses a second RequestDownload while the first transfer is open: the
// block gets no length, and the next data frame is refused with that error.
TEST_F(DownloadRoad, ARefusedBlockIsReportedOnTheNextDataFrame) {
  Begin(false);
  EXPECT_EQ(Exchange({0x88, 0x80, 0x00, 0x01, 0x01, 0x00, 0x10, 0x92}), kAck);
  EXPECT_EQ(Exchange({0x84, 0x90, 0x02, 0x92}).size(), 7u);
  std::vector<uint8_t> data = Counting(40);
  data.insert(data.begin(), 40);
  EXPECT_EQ(Exchange(HostFrame(37, data)), kAck);
  // Acknowledged although the ECU refuses the request that goes out: the error is kept, and the
  // next data frame reports it.
  EXPECT_EQ(Exchange({0x83, 0x84, 0x84}), kAck);
  EXPECT_EQ(Downloads().size(), 2u);
  // A refusal with code 11 like kRefuse, but with reason 0x12 instead of 0x04. The single data
  // byte is there just to draw the report.
  EXPECT_EQ(Exchange(HostFrame(37, {1, 0x55})),
            (std::vector<uint8_t>{0x85, 0x2C, 0x12, 0x00, 0x3E}));
}

}  // namespace
}  // namespace yarrintest

namespace yarrintest {
namespace {

// The loaded library keeps its pages: an upload over WriteData reads back as sent, and a page
// erased at load reads as erased.
TEST_F(YarrinLibrary, AnUploadIsKeptInTheLibrarysPages) {
  ASSERT_NE(Open(), 0);
  const std::vector<uint8_t> kAck = {0x85, 0x28, 0x00, 0x00, 0x28};
  std::vector<uint8_t> upload(150);
  // Runs from 0x30 to 0xC5 and so never holds 0xFF, which keeps uploaded bytes distinct from
  // erased ones.
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<uint8_t>(0x30 + i);
  ASSERT_EQ(Exchange(HostFrame(36, {0x01})), kAck);
  // 150 bytes exceed the 124 data bytes a frame can carry, so they go in two halves of 75, each
  // with its count in front.
  for (size_t at = 0; at < upload.size(); at += 75) {
    std::vector<uint8_t> frame = {75};
    frame.insert(frame.end(), upload.begin() + at, upload.begin() + at + 75);
    ASSERT_EQ(Exchange(HostFrame(37, frame)), kAck);
  }
  // Ends the upload before the read is set up; the read then starts at the first uploaded byte.
  ASSERT_EQ(Exchange(HostFrame(33, {})), kAck);
  ASSERT_EQ(Exchange(HostFrame(36, {0x10})).size(), 7u);
  std::vector<uint8_t> back;
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> r = Exchange(HostFrame(44, {75}));
    ASSERT_EQ(r.size(), 78u);
    // The reply is 75 bytes plus header, code and checksum, 78 in all; the three are cut off here.
    // The read position moves on by itself, so the second request continues at byte 75.
    back.insert(back.end(), r.begin() + 2, r.end() - 1);
  }
  EXPECT_EQ(back, upload);
  // Reads on behind the 150 uploaded bytes, where nothing was written since the erase. The sum is
  // 0x28 + 0xFF + 0xFF = 0x226, which leaves 0x26.
  const std::vector<uint8_t> erased = Exchange(HostFrame(44, {2}));
  EXPECT_EQ(erased, (std::vector<uint8_t>{0x85, 0x28, 0xFF, 0xFF, 0x26}));
}

}  // namespace
}  // namespace yarrintest
