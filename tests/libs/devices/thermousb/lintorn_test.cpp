// The thermocouple-module library against the simulated module: commands and their reply rules,
// the record stream and its buffers, detection, unplugging and the driver's close and unload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Lintorn.h"
#include "sim/ThermoModule.h"
#include "usb/sim.h"
#include "win/clock.h"
#include "win/imports.h"
#include "win/library.h"
#include "win/sync.h"
#include "win/threads.h"

namespace {

using usb::sim::Bus;
using usb::sim::LogEntry;
using usb::sim::WriteOutcome;

// One function pointer per entry of LINTORN_EXPORTS. SetUp expands the same list to bind them by
// name, so a new export needs no change here.
struct LintornApi {
#define LINTORN_API_FIELD(result, name, args) Lintorn_##name name = nullptr;
  LINTORN_EXPORTS(LINTORN_API_FIELD)
#undef LINTORN_API_FIELD
};

// The library is looked for in the working directory, so the tests have to be started from the
// folder that holds Lintorn.so.
std::string LibraryPath() {
  char cwd[4096];
  return std::string(::getcwd(cwd, sizeof cwd)) + "/Lintorn.so";
}

class LintornTest : public testing::Test {
 protected:
  void SetUp() override {
    // The backend is chosen and the bus emptied before the library loads, so whatever the library
    // does from its first moment on meets the simulated bus.
    usb::SelectBackend(usb::BackendKind::Simulated);
    Bus::Instance().Reset();
    module_ = win::LoadLibrary(LibraryPath().c_str());
    ASSERT_NE(module_, nullptr);
    win::ImportTable table(module_);
#define LINTORN_API_BIND(result, name, args) table.Bind(api_.name, #name);
    LINTORN_EXPORTS(LINTORN_API_BIND)
#undef LINTORN_API_BIND
    ASSERT_TRUE(table.Ok());
  }
  void TearDown() override {
    // The library goes first, so it lets go of its device before the bus is cleared under it.
    Unload();
    Bus::Instance().Reset();
  }
  // Clearing module_ makes a second call harmless: a test may unload early and TearDown still runs
  // this again. After it the pointers in api_ must not be called.
  void Unload() {
    if (module_) win::FreeLibrary(module_);
    module_ = nullptr;
  }

  // The test keeps the returned pointer to script the module and to inspect it, even after it has
  // been unplugged from the bus.
  std::shared_ptr<sim::ThermoModule> Plug(uint16_t pid = 0x0D97, std::string serial = "A1") {
    sim::ThermoModuleConfig c;
    c.productId = pid;
    c.serial = serial;
    auto m = std::make_shared<sim::ThermoModule>(c);
    Bus::Instance().Plug(m);
    return m;
  }

  // Each status call also checks that the byte written out equals the low byte of the result. The
  // byte starts as 0xEE, so with a result of 0 or 4 a call that never wrote it would fail here.
  int32_t Status(uint8_t* byte = nullptr) {
    uint8_t b = 0xEE;
    const int32_t r = api_.GetUSBStatus(&b);
    EXPECT_EQ(b, static_cast<uint8_t>(r));
    if (byte) *byte = b;
    return r;
  }

  // Fills the fields with marks that the tests look for afterwards: canId 0x7E5, reserved
  // 0x5A5A5A5A and reply bytes 0xCC. A field that still holds its mark was not written by the
  // command.
  static ModuleCommandRecord Command(uint32_t timeoutMs, uint8_t code, uint8_t sub = 0) {
    ModuleCommandRecord c{};
    c.timeoutMs = timeoutMs;
    c.canId = 0x7E5;
    c.reserved = 0x5A5A5A5A;
    c.command[0] = code;
    c.command[1] = sub;
    std::memset(c.reply, 0xCC, sizeof c.reply);
    return c;
  }

  // Lets the reader thread take every queued record transfer.
  static void DrainRecordPipe(sim::ThermoModule& m) {
    // An empty queue only means the reader has taken the last transfer, not that it has stored it;
    // the 30 ms after the loop leave time for that before a Poll. With no reader running, the loop
    // goes through all its 100000 sleeps before giving up.
    for (int i = 0; i < 100000 && m.Queued(sim::kThermoRecordPipe) > 0; ++i) win::Sleep(1);
    win::Sleep(30);
  }

  std::vector<ModuleMessageRecord> Poll() {
    std::vector<ModuleMessageRecord> out(10000);
    // The call gets no capacity, so the buffer is made large. The count starts at 0xFFFF so that a
    // call that left it alone would give 65535 records and not pass for an empty poll.
    uint16_t count = 0xFFFF;
    api_.GetLintornMessages(&count, out.data());
    out.resize(count);
    return out;
  }

  // Log entries on the reply pipe and the command pipe, in order: 'R' read, 'W' write.
  static std::string PipeTrace() {
    std::string s;
    for (const LogEntry& e : Bus::Instance().Log()) {
      // Traffic on other pipes is left out; the reader thread's record reads would otherwise turn
      // up at unpredictable places in the trace.
      if (e.kind == LogEntry::Read && e.pipe == sim::kThermoReplyPipe) s += 'R';
      if (e.kind == LogEntry::Write && e.pipe == sim::kThermoCommandPipe) s += 'W';
    }
    return s;
  }

  win::HMODULE module_ = nullptr;
  LintornApi api_;
};

TEST_F(LintornTest, ExportsEightNamesAndNoModuleGivesNothing) {
  EXPECT_EQ(orv::kLintornExportCount, 8u);
  uint8_t b = 0xEE;
  EXPECT_EQ(Status(&b), 0);
  EXPECT_EQ(b, 0);
  ModuleCommandRecord c = Command(100, 96);
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), 0);
  // Code 0x86 is sent by other rules than 96 (see kReplyCases), so both are tried without a
  // module.
  c = Command(100, 0x86);
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), 0);
  EXPECT_TRUE(Poll().empty());
}

TEST_F(LintornTest, InquiryCommandWritesTheFrameAndTakesTheModulesReply) {
  auto m = Plug();
  uint8_t b = 0;
  EXPECT_EQ(Status(&b), 4);
  EXPECT_EQ(b, 4);

  ModuleCommandRecord c = Command(500, 96);
  ASSERT_EQ(api_.Ostrel16_CMMD(&c), 1);
  ASSERT_EQ(m->Commands().size(), 1u);
  // Twelve bytes: canId 0x7E5 with its low byte first (E5 07 00 00), then the eight command bytes,
  // of which the first is 96, that is 0x60.
  EXPECT_EQ(m->Commands()[0], (std::vector<uint8_t>{0xE5, 0x07, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0}));
  // The reply's id, 0x7E4, replaces the 0x7E5 that was sent, while reserved keeps its mark.
  EXPECT_EQ(c.canId, 0x7E4u);
  EXPECT_EQ(c.reserved, 0x5A5A5A5Au);
  // The same module behind a fresh handler gives the reply to expect.
  sim::SimModuleConfig twin;
  twin.channel = "lintorn-twin";
  twin.groups.clear();
  sim::SimModule expected(twin);
  const auto replies = expected.HandleRequest({0x60, 0, 0, 0, 0, 0, 0, 0}, 0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(0, std::memcmp(c.reply, replies[0].data(), 8));
  EXPECT_EQ(c.reply[0], 0x60);
}

// The reply rules by command and script: result, whether the reply pipe is read before the write
// (drain) and after it (reply wait), and whether canId and reply are left as given.
struct ReplyCase {
  const char* name;
  uint32_t timeoutMs;
  uint8_t code, sub;
  WriteOutcome write;
  bool silent;
  // Length in bytes of the module's answer. A full one has 12 (id and eight data bytes); of 20 the
  // first 12 are used, and 8 count as no reply.
  uint32_t replyLength;
  uint8_t result;
  const char* trace;  // reply-pipe reads and command writes
  bool untouched;
};

// With time-out 0 the command is sent and nothing is awaited. Code 0xF0 skips the wait for sub 0
// in spite of its 500 ms, but waits for sub 2. Code 0x86 has no drain, and it waits even after a
// refused write; for code 96 a refused write ends the command at once. A pending write is treated
// as sent, so the reply wait follows it.
const ReplyCase kReplyCases[] = {
    {"SendOnly", 0, 96, 0, WriteOutcome::Complete, false, 12, 1, "RW", true},
    {"CalibrationSub0NoWait", 500, 0xF0, 0, WriteOutcome::Complete, false, 12, 1, "RW", true},
    {"CalibrationSub2Waits", 300, 0xF0, 2, WriteOutcome::Complete, true, 12, 0, "RWR", true},
    {"DataFrameNoDrainWaits", 300, 0x86, 0, WriteOutcome::Complete, true, 12, 0, "WR", true},
    {"DataFrameRefusedStillWaits", 300, 0x86, 0, WriteOutcome::Refuse, true, 12, 0, "WR", true},
    {"RefusedCommandEnds", 300, 96, 0, WriteOutcome::Refuse, false, 12, 0, "RW", true},
    {"PendingWriteCountsAsSent", 300, 96, 0, WriteOutcome::Pending, true, 12, 0, "RWR", true},
    {"NoReply", 300, 96, 0, WriteOutcome::Complete, true, 12, 0, "RWR", true},
    {"LongReplyFromFirst12", 300, 96, 0, WriteOutcome::Complete, false, 20, 1, "RWR", false},
    {"ShortReplyIsNone", 300, 96, 0, WriteOutcome::Complete, false, 8, 0, "RWR", true},
};

class LintornReplyTest : public LintornTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(LintornReplyTest, FollowsTheReplyRules) {
  const ReplyCase& rc = GetParam();
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  m->SetWriteOutcome(rc.write);
  m->SetSilent(rc.silent);
  m->SetReplyLength(rc.replyLength);
  // Cleared after detection and scripting, so the trace holds only what the one command did on the
  // pipes.
  Bus::Instance().ClearLog();
  ModuleCommandRecord c = Command(rc.timeoutMs, rc.code, rc.sub);
  const uint64_t start = win::GetTickCount64();
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), rc.result);
  const uint64_t took = win::GetTickCount64() - start;
  EXPECT_EQ(PipeTrace(), rc.trace);
  if (rc.untouched) {
    // These are the marks set by Command, so neither field was written.
    EXPECT_EQ(c.canId, 0x7E5u);
    for (uint8_t b : c.reply) EXPECT_EQ(b, 0xCC);
  } else {
    EXPECT_EQ(c.canId, 0x7E4u);
    EXPECT_EQ(c.reply[0], rc.code);
  }
  EXPECT_EQ(c.reserved, 0x5A5A5A5Au);
  // A reply wait that nothing answers lasts the time-out (and the abort after it, bounded).
  if (rc.silent && std::string(rc.trace).back() == 'R') {
    // For a 300 ms case the call has to take at least 300 ms and less than 1800 ms.
    // ShortReplyIsNone also ends in a read, but the module does answer there, so its duration is
    // not checked.
    EXPECT_GE(took, rc.timeoutMs);
    EXPECT_LT(took, rc.timeoutMs + 1500u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LintornReplyTest, testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LintornTest, NextCommandsDrainDropsALateReply) {
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  // The answer comes after 800 ms but the command waits only 300 ms, so it gives up while the
  // answer is still on its way.
  m->SetReplyDelayMs(800);
  ModuleCommandRecord c = Command(300, 96);
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), 0);
  EXPECT_EQ(c.canId, 0x7E5u);
  Bus::Instance().JoinDeliveries();  // the late reply is now waiting on the reply pipe
  ASSERT_EQ(m->Queued(sim::kThermoReplyPipe), 1u);
  m->SetReplyDelayMs(0);
  // With the module silent, the stale answer is the only thing this command could take for a
  // reply. The empty queue at the end shows that the drain removed it.
  m->SetSilent(true);
  c = Command(300, 96);
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), 0);  // the late reply did not pass for this one
  EXPECT_EQ(c.canId, 0x7E5u);
  EXPECT_EQ(m->Queued(sim::kThermoReplyPipe), 0u);
}

TEST_F(LintornTest, RecordsOverflowIntoTheOtherBuffer) {
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  std::vector<ModuleMessageRecord> records;
  // The second argument differs for each record, so the comparison notices a shift even though the
  // third, cut to one byte, repeats after 256 records.
  for (uint32_t i = 0; i < 700; ++i)
    records.push_back(sim::MakeThermoRecord(0x181 + (i % 4), 1000 + i, static_cast<uint8_t>(i)));
  m->SendRecords(records, 1);
  DrainRecordPipe(*m);
  const auto got = Poll();
  // A buffer is full after 625 records. The rest go to the other one, and the poll returns just
  // those: 700 - 625 = 75, starting with records[625]. The first 625 do not come with the next
  // poll either.
  ASSERT_EQ(got.size(), 75u);
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&got[i], &records[625 + i], sizeof(ModuleMessageRecord))) << i;
  EXPECT_TRUE(Poll().empty());
}

TEST_F(LintornTest, PartRecordsAreDroppedAndTheStreamStaysAligned) {
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  const auto a = sim::MakeThermoRecord(0x181, 1, 0x10);
  const auto b = sim::MakeThermoRecord(0x182, 2, 0x20);
  const auto after = sim::MakeThermoRecord(0x183, 3, 0x30);
  // Shorter than one 16-byte record, so nothing of it may be delivered.
  std::vector<uint8_t> twelve(12, 0xAB);
  m->Send(sim::kThermoRecordPipe, twelve);
  // Two whole records and 8 bytes over (2 * 16 + 8). If those 8 were carried into the next
  // transfer, the record sent after it would arrive shifted.
  std::vector<uint8_t> forty(40, 0xEE);
  std::memcpy(forty.data(), &a, 16);
  std::memcpy(forty.data() + 16, &b, 16);
  m->Send(sim::kThermoRecordPipe, forty);
  m->SendRecords({after});
  DrainRecordPipe(*m);
  const auto got = Poll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(0, std::memcmp(&got[0], &a, 16));
  EXPECT_EQ(0, std::memcmp(&got[1], &b, 16));
  EXPECT_EQ(0, std::memcmp(&got[2], &after, 16));
}

TEST_F(LintornTest, ManyRecordsInOneTransferAndRepeatedPolls) {
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  std::vector<ModuleMessageRecord> records;
  for (uint32_t i = 0; i < 62; ++i) records.push_back(sim::MakeThermoRecord(0x184, i, 0));
  m->SendRecords(records, 62);  // 992 bytes, one transfer
  DrainRecordPipe(*m);
  EXPECT_EQ(Poll().size(), 62u);
  EXPECT_TRUE(Poll().empty());
}

TEST_F(LintornTest, LastListedKindWins) {
  // Both orders are run so that the outcome can only come from the plugging order and not from the
  // product id.
  for (bool d97Last : {true, false}) {
    // The library stays loaded across both passes, so the bus and the library's own state are put
    // back by hand.
    Bus::Instance().Reset();
    api_.CloseOstrel16Driver();  // kind back to 0, device released
    std::shared_ptr<sim::ThermoModule> d7c, d97;
    if (d97Last) {
      d7c = Plug(0x0D7C, "K2");
      d97 = Plug(0x0D97, "K1");
    } else {
      d97 = Plug(0x0D97, "K1");
      d7c = Plug(0x0D7C, "K2");
    }
    ASSERT_EQ(Status(), 4);
    ModuleCommandRecord c = Command(300, 96);
    EXPECT_EQ(api_.Ostrel16_CMMD(&c), 1);
    // Exactly one module gets the command; the one plugged first sees none.
    EXPECT_EQ(d97->Commands().size(), d97Last ? 1u : 0u);
    EXPECT_EQ(d7c->Commands().size(), d97Last ? 0u : 1u);
  }
}

TEST_F(LintornTest, UnplugFailsReadsAndReplugWorksAgain) {
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  // Unplugged while the command waits for its reply.
  m->SetSilent(true);
  // The thread holds its own copy of the pointer and unplugs after 100 ms, well inside the 2000 ms
  // reply wait.
  win::HANDLE th = win::CreateThread([m]() -> win::DWORD {
    win::Sleep(100);
    Bus::Instance().Unplug(m);
    return 0;
  });
  ModuleCommandRecord c = Command(2000, 96);
  const uint64_t start = win::GetTickCount64();
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), 0);
  // Staying under 1000 ms shows that the unplugging ended the wait and not the time-out.
  EXPECT_LT(win::GetTickCount64() - start, 1000u);
  // Joined before the replug, so the unplugging cannot come after it.
  win::WaitForSingleObject(th, win::INFINITE);
  win::CloseHandle(th);
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(Status(), 0);
  m->SetSilent(false);
  Bus::Instance().Plug(m);
  EXPECT_EQ(Status(), 4);
  c = Command(300, 96);
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), 1);
  EXPECT_EQ(c.canId, 0x7E4u);
  // Detection after a replug also brings the record reader back, unlike detection after
  // CloseOstrel16Driver in the next test.
  m->SendRecords({sim::MakeThermoRecord(0x181, 9, 9)});
  DrainRecordPipe(*m);
  EXPECT_EQ(Poll().size(), 1u);
}

TEST_F(LintornTest, CloseDuringAPendingReadThenCommandsButNoRecords) {
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  win::Sleep(20);  // the reader is inside its record read
  api_.CloseOstrel16Driver();
  api_.DllRcvCallBack(nullptr);
  EXPECT_EQ(Status(), 4);
  ModuleCommandRecord c = Command(300, 96);
  EXPECT_EQ(api_.Ostrel16_CMMD(&c), 1);
  m->SendRecords({sim::MakeThermoRecord(0x181, 1, 1), sim::MakeThermoRecord(0x182, 2, 2)});
  // DrainRecordPipe would not do here: the queue never empties, so it would run through all its
  // sleeps.
  win::Sleep(50);
  EXPECT_TRUE(Poll().empty());
  EXPECT_EQ(m->Queued(sim::kThermoRecordPipe), 2u);  // nobody reads the record pipe any more
}

TEST_F(LintornTest, UnloadWithTheReaderRunningEndsPromptly) {
  auto m = Plug();
  ASSERT_EQ(Status(), 4);
  win::Sleep(20);
  const uint64_t start = win::GetTickCount64();
  Unload();
  // The reader sits in a pending read when the library is freed, and unloading has to end that
  // read within this bound.
  EXPECT_LT(win::GetTickCount64() - start, 1100u);
  // The device was released with the library: the module's handle is gone.
  Bus::Instance().ClearLog();
  // The module is still on the bus, so the record is queued; it stays there because no reader is
  // left to take it.
  m->SendRecords({sim::MakeThermoRecord(0x181, 1, 1)});
  win::Sleep(20);
  EXPECT_EQ(m->Queued(sim::kThermoRecordPipe), 1u);
}

}  // namespace

namespace {

// On the libusb backend with no module present (or no USB access) the status is 0.
TEST(LintornLibusb, NoModuleGivesStatusZero) {
  // This test does not use the fixture, so it picks the backend itself and puts the simulated one
  // back at the end, since the choice outlives the test.
  usb::SelectBackend(usb::BackendKind::Libusb);
  win::HMODULE m = win::LoadLibrary(LibraryPath().c_str());
  ASSERT_NE(m, nullptr);
  auto status = win::GetProcAddressAs<Lintorn_GetUSBStatus>(m, "GetUSBStatus");
  auto pipes = win::GetProcAddressAs<Lintorn_GetPipes>(m, "GetPipes");
  ASSERT_NE(status, nullptr);
  uint8_t b = 0xEE;
  EXPECT_EQ(status(&b), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(pipes(), 0);
  win::FreeLibrary(m);
  usb::SelectBackend(usb::BackendKind::Simulated);
}

}  // namespace
