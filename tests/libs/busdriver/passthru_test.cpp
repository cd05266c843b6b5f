// The pass-through family (types 4 and 11) through the exports, against the pass-through
// library stand-in: its call log, its refusals and hostile results, and the simulated ECU.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "AdapterTestSupport.h"
#include "DriverFixture.h"
#include "LoggerPassThruWire.h"
#include "passthru_standin.h"
#include "process.h"
#include "sim/J2534Firmware.h"
#include "sim/SimEcu.h"
#include "usb/sim.h"
#include "vbus/flexray.h"
#include "win/hooks.h"
#include "win/messages.h"

namespace sevriktest {
namespace {

namespace fs = std::filesystem;

// The folder is read once, on the first call, and kept in the static. FlexRayTest changes the
// current folder in SetUp, after the base SetUp has already called this through StandinPath, so
// later calls still give the folder the test program started in.
std::string OutDir() {
  char cwd[4096];
  static const std::string dir = ::getcwd(cwd, sizeof cwd);
  return dir;
}

std::string StandinPath() { return OutDir() + "/dlls/passthru.so"; }
std::string VariantPath(const std::string& folder) {
  return OutDir() + "/variants/" + folder + "/passthru.so";
}

// An init record as the host fills it for the pass-through types (sub-mode 0 stands for 4).
AdapterInitRecord PtInit(uint8_t type, int32_t ch1, int32_t ch2, uint32_t rate1,
                         uint32_t rate2 = 0) {
  AdapterInitRecord r = Init(type, ch1, ch2, rate1, rate2);
  r.SubMode = 0;
  return r;
}

// The payload goes in after the four identifier bytes, but dataSize is stored as given and not
// compared with the bytes. That lets a test claim a length that disagrees with the content, such
// as 2, which does not even cover the identifier.
passthru::Message Raw(uint32_t id, std::vector<uint8_t> bytes, uint32_t dataSize, uint32_t stamp) {
  passthru::Message m{};
  m.ProtocolID = passthru::kProtocolCan;
  m.Timestamp = stamp;
  orv::StoreBE32(m.Data, id);
  std::copy(bytes.begin(), bytes.end(), m.Data + 4);
  m.DataSize = dataSize;
  return m;
}

// The stand-in loaded by the test as well (same file, same instance as the driver's), with its
// CAN channels 0 and 1 on the test's buses, and a folder holding it as the logger's library.
class PassThruTest : public DriverTest {
 protected:
  // The test takes its own reference to the library before the driver opens anything, so ctl_
  // stays valid while the driver loads and unloads the same file. The buses are named after Reset,
  // so that nothing the reset does can undo them.
  void SetUp() override {
    DriverTest::SetUp();
    standin_ = win::LoadLibrary(StandinPath().c_str());
    ASSERT_NE(standin_, nullptr);
    auto control = win::GetProcAddressAs<passthru::PassThruStandinControl_t>(
        standin_, "PassThruStandinControl");
    ASSERT_NE(control, nullptr);
    ctl_ = control();
    Reset();
    ctl_->buses = {bus_, bus_ + "-second"};
    folder_ = orvtest::MakeTempDir("logger");
    // The folder holds Wendlow.so, while LoggerPath names Wendlow.DLL. The open therefore also
    // depends on the .DLL name being resolved to the .so beside it.
    fs::create_symlink(StandinPath(), folder_ + "/Wendlow.so");
  }
  // GoogleTest runs TearDown even when a fatal assertion ended SetUp early, hence the check of
  // standin_. The base goes first, so that the reset comes after the driver's own teardown.
  void TearDown() override {
    DriverTest::TearDown();
    // The stand-in outlives the driver in this process: it starts afresh for the next test.
    if (standin_) {
      Reset();
      win::FreeLibrary(standin_);
    }
  }
  // A fatal assertion needs a void function and leaves only this one; the caller goes on. The
  // entry point is looked up on each call, so only standin_ has to be valid beforehand.
  void Reset() {
    auto reset =
        win::GetProcAddressAs<passthru::PassThruStandinReset_t>(standin_, "PassThruStandinReset");
    ASSERT_NE(reset, nullptr);
    reset();
  }
  std::string LoggerPath() const { return folder_ + "/Wendlow.DLL"; }

  // Opens type 11 (or 4) on the stand-in; the result, with the handles in *init.
  uint32_t Open(AdapterInitRecord& init, const std::string& path) {
    // The path travels through an export of its own, not in the init record, so it has to be
    // handed over before DR_Init_Device.
    Api().ReceivePassThruDriverName(path.c_str());
    return Api().DR_Init_Device(&init);
  }
  // With both set to false the second channel is -1, which leaves one connect and saves the second
  // of waiting between the two. The check is an EXPECT because a fatal assertion cannot be used in
  // a function that returns a value.
  AdapterInitRecord OpenLogger(int32_t idMode = 0, bool both = true) {
    AdapterInitRecord init = PtInit(11, 0, both ? 0 : -1, 500000, 500000);
    init.IdMode = idMode;
    EXPECT_EQ(Open(init, LoggerPath()), 1u);
    return init;
  }
  // Sends with identifier 0x7E5 and expects the reply on 0x7E4. The first data byte, 96, is 0x60,
  // which is how it appears in the hex strings of the call log.
  std::unique_ptr<BusMessageRecord> Request(uint8_t type = 11, int32_t channel = 0) {
    auto m = Message(type, channel, 0x7E5, 0x7E4, {96, 0, 0, 0, 0, 0, 0, 0});
    return m;
  }

  win::HMODULE standin_ = nullptr;
  // Points into the loaded library, which owns it: it must not be deleted, nor used after the
  // FreeLibrary in TearDown.
  passthru::Control* ctl_ = nullptr;
  std::string folder_;
};

// --- open ------------------------------------------------------------------------------------

TEST_F(PassThruTest, LoggerOpenConnectsBothChannelsASecondApart) {
  // Both channels are asked for as 0 and come back as the handles 0 and 1, the same numbers that
  // end the two logged connects. In the log, 5 is the J2534 protocol number for CAN and the 0
  // after it is the connect flags.
  AdapterInitRecord init = OpenLogger();
  EXPECT_EQ(orv::ByValue(init.Channel1), 0);
  EXPECT_EQ(orv::ByValue(init.Channel2), 1);
  const std::vector<std::string> want = {
      "PassThruOpen(\"\")",
      "PassThruConnect(1, 5, 0, 500000, 0)",
      "PassThruConnect(1, 5, 0, 500000, 1)",
  };
  // Fatal on purpose: the time checks below index entries 1 and 2, which exist only if the log has
  // all three calls.
  ASSERT_EQ(ctl_->calls, want);
  EXPECT_GE(ctl_->callTimesMs[2] - ctl_->callTimesMs[1], 1000u);
  // The upper bound allows 100 ms of scheduling delay on top of the one-second pause.
  EXPECT_LT(ctl_->callTimesMs[2] - ctl_->callTimesMs[1], 1100u);
  // No message window was shown (an unscripted one fails the test).
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
}

TEST_F(PassThruTest, OpenOptionsAndRefusals) {
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t subMode;
    int32_t idMode;
    bool pathGiven;
    uint32_t result;
    std::vector<std::string> calls;  // the stand-in's log after the open
  };
  // Only the first case gets as far as the library. Its IdMode 29 shows up as 256 in the connect
  // flags, the J2534 bit for 29-bit identifiers, where the plain open above logs 0.
  const std::vector<Case> cases = {
      {"29-bit identifiers",
       11,
       4,
       29,
       true,
       1,
       {"PassThruOpen(\"\")", "PassThruConnect(1, 5, 256, 500000, 0)"}},
      {"sub-mode 2 loads nothing", 11, 2, 0, true, 0, {}},
      {"other sub-mode connects nothing", 11, 3, 0, true, 0, {}},
      {"no path loads nothing", 4, 0, 0, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The close at the end of the previous round may have logged calls of its own; they must not
    // count towards this open.
    ctl_->calls.clear();
    AdapterInitRecord init = PtInit(c.type, 0, -1, 500000);
    init.SubMode = c.subMode;
    init.IdMode = c.idMode;
    // The path is handed over in each round, also when the case has none, so the last case cannot
    // run on the path left by the case before it.
    EXPECT_EQ(Open(init, c.pathGiven ? LoggerPath() : std::string()), c.result);
    EXPECT_EQ(ctl_->calls, c.calls);
    Api().CloseDevice(c.type);
  }
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
}

TEST_F(PassThruTest, OverlongPathIsRefusedAndNothingLoads) {
  // The file name alone would be acceptable; it is the 300 letters of the folder name that make
  // the path too long.
  const std::string longPath = folder_ + "/" + std::string(300, 'a') + "/Wendlow.DLL";
  for (uint8_t type : {4, 11}) {
    SCOPED_TRACE(static_cast<int>(type));
    AdapterInitRecord init = Init(type, 0, -1, 500000);
    EXPECT_EQ(Open(init, longPath), 0u);
    EXPECT_EQ(orv::ByValue(init.Channel1), -1);
  }
  EXPECT_TRUE(ctl_->calls.empty());
  // An empty log tells this refusal from the one for a missing library, which shows a message
  // window. The path is turned down before a load is even tried.
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
  // A path that fits opens again.
  AdapterInitRecord init = PtInit(11, 0, -1, 500000);
  EXPECT_EQ(Open(init, LoggerPath()), 1u);
}

TEST_F(PassThruTest, MissingLibraryShowsTheMessage) {
  // The answer has to be scripted before the open, since the window is shown during DR_Init_Device
  // and an unscripted one fails the test.
  win::ScriptMessageBoxAnswer(win::IDOK, "PassThru Device Dynamic Library not found");
  AdapterInitRecord init = PtInit(4, 0, -1, 500000);
  EXPECT_EQ(Open(init, folder_ + "/nothing.dll"), 0u);
  const auto boxes = win::TakeMessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "PassThru Device Error");
}

TEST_F(PassThruTest, FailedOpenUnloadsSoTheNextPathIsLoaded) {
  // The first library loads but the open fails (another sub-mode); the next open names another
  // library, which must be the one used.
  AdapterInitRecord init = PtInit(4, 0, -1, 500000);
  // This variant opens normally with the usual sub-mode, as the missing entry point test shows, so
  // the failure below comes from the sub-mode and not from the library.
  init.SubMode = 3;
  EXPECT_EQ(Open(init, VariantPath("passthru_noioctl")), 0u);
  init = PtInit(4, 0, -1, 500000);
  EXPECT_EQ(Open(init, StandinPath()), 1u);
  EXPECT_EQ(orv::ByValue(init.Channel1), 0);  // type 4 reports handle 0
  EXPECT_EQ(ctl_->Calls("PassThruOpen").size(), 1u);
}

TEST_F(PassThruTest, MissingEntryPointFailsTheOpenWithoutACall) {
  // Each entry point the family calls, left out in turn.
  for (const char* folder :
       {"passthru_noopen", "passthru_noclose", "passthru_noconnect", "passthru_nodisconnect",
        "passthru_noread", "passthru_nowrite", "passthru_nostartfilter", "passthru_nostopfilter",
        "passthru_nolasterror"}) {
    SCOPED_TRACE(folder);
    AdapterInitRecord init = PtInit(4, 0, -1, 500000);
    // Each variant differs in one entry point, so a successful open here would mean that this
    // entry point is not checked while loading.
    EXPECT_EQ(Open(init, VariantPath(folder)), 0u);
    EXPECT_EQ(orv::ByValue(init.Channel1), -1);
    auto msg = Request(4);
    // After the refused open the exports must still be callable: send, read and the information
    // query report failure instead of reaching for an entry point that was not found.
    EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
    EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 0);
    DeviceInfoRecord info{};
    info.AdapterType = 4;
    Api().GetDeviceInfo(&info);
    EXPECT_EQ(info.Online, 0);
    Api().CloseDevice(4);
  }
  // An entry point the family never calls may be missing.
  AdapterInitRecord init = PtInit(4, 0, -1, 500000);
  EXPECT_EQ(Open(init, VariantPath("passthru_noioctl")), 1u);
}

TEST_F(PassThruTest, RefusedSecondConnectLeavesTheFirstChannelWorking) {
  auto monitor = Monitor(bus_);
  AdapterInitRecord init = PtInit(11, 0, 0, 500000, 333333);  // the second rate is refused
  // One connected channel is enough for a result of 1. The caller has to look at the handles to
  // learn which channel failed, here -1 for the second.
  ASSERT_EQ(Open(init, LoggerPath()), 1u);
  EXPECT_EQ(orv::ByValue(init.Channel1), 0);
  EXPECT_EQ(orv::ByValue(init.Channel2), -1);
  auto msg = Request();
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  EXPECT_EQ(Drain(*monitor).size(), 1u);

  // Scripted: the library refuses the very first connect as well; nothing is connected.
  Api().CloseDevice(11);
  // The refusals are used up one per call. Two entries make sure that a connect for the second
  // channel would be refused as well, so no channel can be left over.
  ctl_->refuse["PassThruConnect"] = {passthru::kFailed, passthru::kFailed};
  init = PtInit(11, 0, 0, 500000, 500000);
  EXPECT_EQ(Open(init, LoggerPath()), 0u);
  EXPECT_EQ(orv::ByValue(init.Channel1), -1);
  EXPECT_EQ(orv::ByValue(init.Channel2), -1);
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
}

// --- send and read ----------------------------------------------------------------------------

TEST_F(PassThruTest, FirstSendStartsTheReplyFilterAndAlwaysWritesEightBytes) {
  OpenLogger(0, false);
  auto monitor = Monitor(bus_);
  struct Case {
    int32_t length;
    uint32_t id;
    std::string write;
  };
  // A logged message reads flags/size/data. The size is 12 in all three cases, four identifier
  // bytes and eight data bytes, even where the host gave a length of 3. 0x12345 does not fit in 11
  // bits, so its flags become 256 for a 29-bit identifier.
  const std::vector<Case> cases = {
      {8, 0x7E5, "PassThruWriteMsgs(0, 0/12/000007E56000000000000000, 1, 0)"},
      {3, 0x7E5, "PassThruWriteMsgs(0, 0/12/000007E56000000000000000, 1, 0)"},
      {8, 0x12345, "PassThruWriteMsgs(0, 256/12/000123456000000000000000, 1, 0)"},
  };
  for (const Case& c : cases) {
    auto msg = Request();
    msg->Length = c.length;
    msg->TransmitId = static_cast<int32_t>(c.id);
    ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
    // The first send logs the filter start as well, so only the last entry is compared: the write
    // has to come after the filter.
    EXPECT_EQ(ctl_->calls.back(), c.write);
  }
  // One filter, started by the first send: all 32 identifier bits, eight zero bytes after them.
  EXPECT_EQ(ctl_->Calls("PassThruStartMsgFilter"),
            (std::vector<std::string>{"PassThruStartMsgFilter(0, 1, 0/12/FFFFFFFF0000000000000000, "
                                      "0/12/000007E40000000000000000, null)"}));
  const auto frames = Drain(*monitor);
  ASSERT_EQ(frames.size(), 3u);
  // This is the frame of the case with length 3: the bus too sees eight bytes, not three.
  EXPECT_EQ(Bytes(frames[1]), (std::vector<uint8_t>{96, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(frames[2].flags & vbus::kExtended);
  EXPECT_EQ(Received().size(), 3u);  // every sent frame reached the callback
}

TEST_F(PassThruTest, ReplyComesBackWithTheStampDividedAndTimeoutZeroReadsNothing) {
  OpenLogger();
  auto peer = Monitor(bus_);
  auto msg = Request();
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  // Send fills this with the frame as it went onto the bus. Its time is the reference for the
  // stamp check further down.
  vbus::Frame sent;
  ASSERT_TRUE(peer->Send(vbus::MakeFrame(0x7E4, {0x61, 1, 2, 3, 4, 5, 6, 7}), &sent));

  // Time-out 0: 1 at once, the record as it was.
  auto untouched = Request();
  untouched->TimeoutMs = 0;
  const auto before = Area(*untouched, 16);
  // A reply is already waiting at this point. The call must neither copy it nor use it up, because
  // the next read expects to find it.
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(untouched.get(), 500), 1);
  EXPECT_EQ(Area(*untouched, 16), before);
  EXPECT_EQ(orv::ByValue(untouched->Length), 8);

  auto reply = Request();
  // Request leaves the length at 8, so it is cleared here; otherwise the check for 8 would pass
  // without the read writing anything.
  reply->Length = 0;
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 8);
  EXPECT_EQ(Area(*reply, 8), (std::vector<uint8_t>{0x61, 1, 2, 3, 4, 5, 6, 7}));
  // The library stamps in ms; the family takes them as microseconds.
  EXPECT_EQ(orv::ByValue(reply->TimeStamp), static_cast<int32_t>(sent.timeUs / 1000 / 1000));

  // Nothing more within the time-out: 0, length 0.
  auto none = Request();
  none->TimeoutMs = 100;
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(none.get(), 0), 0);
  EXPECT_EQ(orv::ByValue(none->Length), 0);
  // The difference of two unsigned tick counts stays right even if the counter wraps in between.
  // Only the lower bound is checked, since a loaded machine may take longer.
  EXPECT_GE(win::GetTickCount() - start, 100u);
}

TEST_F(PassThruTest, MultiFrameReplyAndFirstByteQuirks) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.requestId = 0x7E5;
  cfg.replyId = 0x7E4;
  // Twenty bytes do not fit in one CAN frame, so the simulated ECU has to answer with a first
  // frame and consecutive frames, and waits for flow control in between.
  cfg.reply = Counting(20, 0x40);
  sim::SimEcu ecu(cfg);
  OpenLogger(0, false);
  auto monitor = Monitor(bus_);
  auto msg = Message(11, 0, 0x7E5, 0x7E4, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0});
  // With a flow control identifier set, the read answers the first frame itself and gathers the
  // rest of the message into the one record.
  msg->FlowControlId = 0x7E5;
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(msg.get(), 0), 1);
  // The host gets whole frames, control bytes included, not the bare message. The first frame
  // carries 6 of the 20 bytes and two more carry 7 each, so three frames of 8 bytes make 24.
  EXPECT_EQ(orv::ByValue(msg->Length), 24);
  const std::vector<uint8_t> want = {0x10, 20,   0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
                                     0x21, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C,
                                     0x22, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53};
  EXPECT_EQ(Area(*msg, 24), want);
  std::vector<vbus::Frame> flow;
  // The request goes out on 0x7E5 as well, so the first byte has to tell the two apart: 0x30 for
  // flow control, 0x02 for the request.
  for (const auto& f : Drain(*monitor))
    if (f.id == 0x7E5 && f.data[0] == 0x30) flow.push_back(f);
  ASSERT_EQ(flow.size(), 1u);
  EXPECT_EQ(Bytes(flow[0]), (std::vector<uint8_t>{0x30, 0, 0, 0, 0, 0, 0, 0}));

  // First bytes of replies with flow control asked for: the length the host is told.
  struct Case {
    uint8_t first;
    int32_t length;
  };
  auto peer = Monitor(bus_);
  // Each peer frame has eight bytes, yet the host is told the value of the first byte as the
  // length: 0x85 gives 133. A length above 8 here does not mean that so many bytes arrived.
  for (const Case& c : std::vector<Case>{{0x85, 0x85}, {0xFF, 0xFF}, {0x30, 0x30}, {0x05, 5}}) {
    SCOPED_TRACE(static_cast<int>(c.first));
    ASSERT_TRUE(peer->Send(vbus::MakeFrame(0x7E4, {c.first, 1, 2, 3, 4, 5, 6, 7})));
    auto r = Message(11, 0, 0x7E5, 0x7E4);
    r->FlowControlId = 0x7E5;
    ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(r.get(), 0), 1);
    EXPECT_EQ(orv::ByValue(r->Length), c.length);
  }
}

TEST_F(PassThruTest, RepeatedFirstFrameRestartsTheMessage) {
  OpenLogger(0, false);
  auto peer = Monitor(bus_);
  auto msg = Request();
  // The first send starts the reply filter. It has to come before the peer's frames, so that the
  // library lets them through to the later read.
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  for (int i = 0; i < 300; ++i)  // a peer repeating its first frame
    ASSERT_TRUE(peer->Send(vbus::MakeFrame(0x7E4, {0x10, 20, 1, 2, 3, 4, 5, 6})));
  ASSERT_TRUE(peer->Send(vbus::MakeFrame(0x7E4, {0x21, 7, 8, 9, 10, 11, 12, 13})));
  ASSERT_TRUE(peer->Send(vbus::MakeFrame(0x7E4, {0x22, 14, 15, 16, 17, 18, 19, 20})));
  auto r = Message(11, 0, 0x7E5, 0x7E4);
  r->FlowControlId = 0x7E5;
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(r.get(), 0), 1);
  // Each repeat has to overwrite the one before it. Appending them would already make 2400 bytes
  // of first frames, whereas the finished message is 24 bytes with the consecutive frames at
  // offsets 8 and 16.
  EXPECT_EQ(orv::ByValue(r->Length), 24);
  EXPECT_EQ(r->Data[8], 0x21);
  EXPECT_EQ(r->Data[16], 0x22);
}

TEST_F(PassThruTest, HostileReadResultsLeaveTheRecordIntact) {
  OpenLogger(0, false);
  auto msg = Request();
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  // Too short for an identifier, too long for a frame, and a count beyond what was asked.
  ctl_->inject[0].push_back(Raw(0x7E4, {0xAA}, 2, 5000));
  ctl_->inject[0].push_back(Raw(0x7E4, Counting(40, 0x10), 4000, 6000));
  // Makes the read report far more messages than it delivered, so the driver has to go by the
  // number it asked for and not by the count that comes back.
  ctl_->readCountExtra = 100000;
  auto r = Request();
  // The fill pattern makes a stray write visible: a byte beyond the eight of the frame that is no
  // longer 0xEE was overwritten.
  std::memset(r->Data, 0xEE, sizeof r->Data);
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(r.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(r->Length), 8);
  EXPECT_EQ(Area(*r, 8), Counting(8, 0x10));
  EXPECT_EQ(r->Data[8], 0xEE);  // nothing past the frame was written
  // The stamp shows which injected message was taken: 6000 becomes 6, whereas the one too short
  // for an identifier would have given 5.
  EXPECT_EQ(orv::ByValue(r->TimeStamp), 6);

  // A refused read is a failed read.
  ctl_->refuse["PassThruReadMsgs"] = {passthru::kFailed, passthru::kFailed, passthru::kFailed};
  auto f = Request();
  f->TimeoutMs = 30;
  EXPECT_EQ(Api().ReadSimpleMessageFromCANChannel(f.get(), 0), 0);
  EXPECT_EQ(orv::ByValue(f->Length), 0);
}

TEST_F(PassThruTest, FailedWriteClearsBusActive) {
  OpenLogger(0, false);
  // A single refusal, used up by the first write. The same message then goes out on the second
  // try, without a new open in between.
  ctl_->refuse["PassThruWriteMsgs"] = {passthru::kFailed};
  auto msg = Request();
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(11, 0, &st);
  EXPECT_EQ(st.Active, 0);
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  // One and not two: the failed send must not be reported to the callback.
  EXPECT_EQ(Received().size(), 1u);
}

// --- J1939 -----------------------------------------------------------------------------------

constexpr uint8_t kHost = 0xF9;

// Builds a J1939 request: 0xEA marks the request, the destination goes in the second-lowest byte
// and the host's own address in the lowest. Destination 0x05 gives 0x18EA05F9. The group number
// follows in the data, lowest byte first, so 0xFEEC is sent as EC FE 00.
std::unique_ptr<BusMessageRecord> J1939Request(uint8_t destination, uint32_t pgn) {
  return Message(11, 0, static_cast<int32_t>(0x18EA0000u | (destination << 8) | kHost), destination,
                 {uint8_t(pgn), uint8_t(pgn >> 8), uint8_t(pgn >> 16)});
}

TEST_F(PassThruTest, J1939ConnectionIsReceivedWholeWithClearToSendAndEndOfMessage) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x00;
  // Nine bytes are one more than a frame holds, which forces the transport protocol. Two packets
  // carry them, 7 bytes and then 2.
  cfg.groups[0xFEEC] = Counting(9, 0x30);
  sim::SimEcu ecu(cfg);
  OpenLogger(0, false);
  auto monitor = Monitor(bus_);
  auto req = J1939Request(0x00, 0xFEEC);
  ASSERT_EQ(Api().J1939SendSimpleMessage(*req), 1);
  auto reply = J1939Request(0x00, 0xFEEC);
  ASSERT_EQ(Api().J1939ReadSpecific(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 9);
  EXPECT_EQ(Area(*reply, 9), cfg.groups[0xFEEC]);
  // The record went in with the request's identifier in this field and comes back with the group
  // number instead.
  EXPECT_EQ(orv::ByValue(reply->TransmitId), 0xFEEC);
  EXPECT_EQ(ecu.ClearToSendReceived(), 1);
  EXPECT_EQ(ecu.EndOfMessageAcks(), (std::vector<uint32_t>{0xFEEC}));
  std::vector<vbus::Frame> ours, transfers;
  for (const auto& f : Drain(*monitor)) {
    // The lowest identifier byte is the sender's address, so this picks what the driver sent. The
    // byte at bits 16 to 23 is 0xEB for the data packets that come from the ECU.
    if ((f.id & 0xFF) == kHost) ours.push_back(f);
    if (((f.id >> 16) & 0xFF) == 0xEB) transfers.push_back(f);
  }
  ASSERT_EQ(ours.size(), 3u);  // request, clear to send, end of message
  EXPECT_EQ(ours[1].data[0], 0x11);
  // 0xEC marks connection management, 00 is the destination and F9 the sender. In the first data
  // byte 0x11 is clear to send and 0x13 the end of message acknowledgement.
  EXPECT_EQ(ours[2].id, 0x1CEC00F9u);
  EXPECT_EQ(ours[2].data[0], 0x13);
  EXPECT_EQ(transfers.size(), 2u);
}

TEST_F(PassThruTest, J1939OversizeAnnouncementIsRefused) {
  OpenLogger(0, false);
  auto peer = Monitor(bus_);
  auto reply = J1939Request(0x05, 0xFEEC);
  reply->TimeoutMs = 300;
  // Request to send of 2000 bytes (above 255 packets of 7), then a flood of transfers.
  const uint16_t size = 2000;
  // 2000 is 0x07D0, sent as D0 07. The largest message the protocol can carry is 255 packets of 7
  // bytes, 1785 in all, so the announced size contradicts its own packet count.
  ASSERT_TRUE(peer->Send(vbus::MakeFrame(
      0x1CECF905, {0x10, uint8_t(size), uint8_t(size >> 8), 255, 255, 0xEC, 0xFE, 0x00},
      vbus::kExtended)));
  for (int i = 1; i <= 255; ++i)
    ASSERT_TRUE(peer->Send(
        vbus::MakeFrame(0x1CEBF905, {uint8_t(i), 1, 2, 3, 4, 5, 6, 7}, vbus::kExtended)));
  EXPECT_EQ(Api().J1939ReadSpecific(reply.get(), 0), 0);
  EXPECT_EQ(orv::ByValue(reply->Length), 0);
  // This relies on the port not receiving the frames it sent itself: the transfer numbered 17 also
  // starts with 0x11.
  for (const auto& f : Drain(*peer))
    EXPECT_NE(f.data[0], 0x11) << "clear to send for a refused announcement";
}

TEST_F(PassThruTest, J1939CollectionFindsNoSourceWithoutTableEntry) {
  AdapterInitRecord init = PtInit(4, 0, -1, 500000);
  ASSERT_EQ(Open(init, StandinPath()), 1u);
  ExpectRefusedSourcesNotFound(Api(), 4, 0, bus_);
}

// --- statistics and information --------------------------------------------------------------

TEST_F(PassThruTest, StatisticsCountTheFramesSinceTheLastCall) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
  for (int32_t idMode : {0, 29}) {
    SCOPED_TRACE(idMode);
    AdapterInitRecord init = PtInit(11, 0, -1, 500000);
    init.IdMode = idMode;
    ASSERT_EQ(Open(init, LoggerPath()), 1u);
    BusStatisticsRecord st{};
    // Starts a fresh count, so that the next statistics call covers the burst and nothing before
    // it.
    Api().RequestBusStatustics(11, 0, &st);
    ecu.SendBurst(0x100, 50);
    win::Sleep(100);
    DeviceInfoRecord info{};
    info.AdapterType = 11;
    // Asked between the burst and the statistics on purpose: the online test must not use up the
    // 50 frames that are still to be counted.
    EXPECT_EQ(Api().GetDeviceInfo(&info), 1);
    EXPECT_EQ(info.Online, 1);
    Api().RequestBusStatustics(11, 0, &st);
    EXPECT_EQ(st.Received, 50u);
    // The bits per frame follow the IdMode of the open, as the burst is the same in both rounds. A
    // frame with eight data bytes takes 111 bits with an 11-bit identifier and 131 with a 29-bit
    // one. At 500000 bit/s, 50 frames give 50 * 111 * 2 = 11100 or 50 * 131 * 2 = 13100.
    EXPECT_EQ(st.BusLoad, idMode == 29 ? 13100u : 11100u);
    EXPECT_EQ(st.BitRate, 500000u);
    EXPECT_EQ(st.Active, 1);
    Api().RequestBusStatustics(11, 0, &st);
    EXPECT_EQ(st.BusLoad, 0u);  // nothing since the last call
    Api().CloseDevice(11);
  }
}

TEST_F(PassThruTest, StatisticsOfARateBelowOneHundredIsZeroLoad) {
  // The second channel's rate is remembered even though its connect is refused.
  AdapterInitRecord init = PtInit(11, 0, 0, 500000, 50);
  ASSERT_EQ(Open(init, LoggerPath()), 1u);
  auto msg = Request();
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(11, 0, &st);
  EXPECT_EQ(st.Sent, 1u);
  // A frame was counted and channel 0 itself runs at 500000, so the zero comes from the remembered
  // rate of 50.
  EXPECT_EQ(st.BusLoad, 0u);
}

// --- trace and close -------------------------------------------------------------------------

TEST_F(PassThruTest, TraceTakesLoggerStampsUnchangedAndStops) {
  sim::SimEcuConfig cfg;
  cfg.channel = bus_;
  cfg.isoTp = false;
  sim::SimEcu ecu(cfg);
  OpenLogger();
  Traced().clear();
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(3, 11, 0), 1);
  // Starting a trace that already runs succeeds without starting a second one. Otherwise the 30
  // frames below would arrive twice.
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(3, 11, 0), 1);
  auto tap = Monitor(bus_);
  ecu.SendBurst(0x123, 30);
  // Trace records are delivered from a timer through the message loop, so the test has to pump
  // messages rather than just sleep.
  PumpFor(200);
  ASSERT_EQ(Traced().size(), 30u);
  const auto heard = Drain(*tap);
  ASSERT_EQ(heard.size(), 30u);
  for (size_t i = 0; i < Traced().size(); ++i) {
    const TraceFrameRecord& r = Traced()[i];
    EXPECT_EQ(orv::ByValue(r.Id), 0x123u);
    // Only the change from microseconds to milliseconds is made here. The second division by 1000,
    // which the read path applies to its stamps, must not happen in the trace.
    EXPECT_EQ(orv::ByValue(r.TimeMs), static_cast<uint32_t>(heard[i].timeUs / 1000));
    EXPECT_EQ(r.StandardId, 1);
    EXPECT_EQ(r.Channel, 0);  // the first channel's identifier for the logger's library
    EXPECT_EQ(r.AdapterType, 11);
  }
  EXPECT_EQ(Api().StopCanTraceLogThreadEx(11), 1);
  // Lets anything still under way arrive before the list is cleared, so that records from before
  // the stop cannot spoil the check below.
  PumpFor(100);
  Traced().clear();
  ecu.SendBurst(0x124, 5);
  PumpFor(200);
  EXPECT_TRUE(Traced().empty());
  // A channel that is not connected cannot be traced.
  EXPECT_EQ(Api().TraceViewerStartLoggingEx(4, 11, 5), 0);
}

TEST_F(PassThruTest, CloseDisconnectsTheCurrentChannelAndUnloads) {
  OpenLogger();
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 11, 0), 1);
  ctl_->calls.clear();
  // Reads are logged from here on, so that a read by the still running trace would show up in the
  // list as well.
  ctl_->logReads = true;
  Api().CloseDevice(11);
  // Only the channel connected last is disconnected by name; channel 0 goes with the device. The
  // two numbers differ in kind: the first 1 is a channel, the second the device.
  EXPECT_EQ(ctl_->calls, (std::vector<std::string>{"PassThruDisconnect(1)", "PassThruClose(1)"}));
  auto msg = Request();
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  PumpFor(100);  // the trace timer must not call into the unloaded library
  EXPECT_EQ(ctl_->calls.size(), 2u);
  // Open again: the library is loaded afresh.
  OpenLogger();
}

TEST_F(PassThruTest, ReceiveFrameKeepsLaterMatchesBounded) {
  ctl_->zeroTimeoutReadsNothing = false;
  AdapterInitRecord init = PtInit(4, 0, -1, 500000);
  ASSERT_EQ(Open(init, StandinPath()), 1u);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 4, 0), 1);  // starts the pass-all filter
  PumpFor(30);
  auto peer = Monitor(bus_);
  // The first data byte numbers the frames from 0 to 99, which shows below which of them were kept
  // and in what order.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(peer->Send(vbus::MakeFrame(0x321, {uint8_t(i), 1, 2, 3, 4, 5, 6, 7})));
  uint8_t data[8] = {};
  ASSERT_EQ(Api().QuenbyGetSimpleMessageFromCAN(0x321, data, 0), 1);
  EXPECT_EQ(data[0], 0);
  // Later matches come newest first from the store, which keeps a bounded number.
  int served = 0;
  uint8_t last = 0xFF;
  // The limit of 200 is above the 100 frames sent and only ends the loop if the store should never
  // run empty.
  while (Api().QuenbyGetSimpleMessageFromCAN(0x321, data, 0) == 1 && served < 200) {
    ++served;
    last = data[0];
  }
  EXPECT_EQ(served, 64);  // the store holds 64 frames; later ones are dropped
  // Frame 0 went to the first call. Of the 99 behind it, 1 to 64 fill the store and the rest are
  // dropped. Served newest first, the store ends with frame 1.
  EXPECT_EQ(last, 1);
}

// --- FlexRay (type 12) -----------------------------------------------------------------------

std::vector<FlexRayTraceRecord>& FlexRayTraced() {
  // The trace callback is a plain function without a context argument, so its records have to be
  // collected in shared storage. It outlives a single test, which is why SetUp clears it.
  static std::vector<FlexRayTraceRecord> r;
  return r;
}
void OnFlexRay(uint16_t count, const FlexRayTraceRecord* frames) {
  // The records are copied out, so the later checks do not depend on how long the caller keeps its
  // buffer.
  FlexRayTraced().insert(FlexRayTraced().end(), frames, frames + count);
}

// Type 12 binds the logger's own library by name: Wendlow beside the driver, on Gorvale and the
// simulated logger's J2534 firmware, whose FlexRay channels join the test's cluster. The
// configuration file lies in the current folder. A type-11 open with the stand-in's path first
// binds the stand-in instead, which type 12 then shares.
class FlexRayTest : public PassThruTest {
 protected:
  void SetUp() override {
    PassThruTest::SetUp();
    usb::SelectBackend(usb::BackendKind::Simulated);
    usb::sim::Bus::Instance().Reset();
    logger_ = std::make_shared<sim::WinUsbLogger>();
    usb::sim::Bus::Instance().Plug(logger_);
    fw_ = std::make_unique<sim::J2534Firmware>(logger_);
    fw_->flexRayCluster = bus_ + "-fr";
    char cwd[4096];
    saved_ = ::getcwd(cwd, sizeof cwd);
    // Called while the start folder is still the current one; the result is not used here. Keep it
    // ahead of the chdir.
    DriverPath();
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
    ctl_->flexrayCluster = bus_ + "-fr";
    config_ = folder_ + "/CONF_REG.bin";
    // The file holds 20 words of four bytes, lowest byte first. These four are 0x12345678, and the
    // loop adds the values 4 to 79, so each later byte equals its own offset.
    std::vector<uint8_t> file = {0x78, 0x56, 0x34, 0x12};
    for (int i = 4; i < 80; ++i) file.push_back(static_cast<uint8_t>(i));
    WriteFile(config_, file);
    FlexRayTraced().clear();
  }
  void TearDown() override {
    // Empty if SetUp stopped before it read the folder; there is nothing to go back to then.
    if (!saved_.empty()) {
      EXPECT_EQ(::chdir(saved_.c_str()), 0);
    }
    // The logger's library goes while its logger is still plugged in.
    if (driver_ && driver_->Ok()) {
      Api().CloseDevice(12);
      Api().CloseDevice(11);
    }
    PassThruTest::TearDown();
    fw_.reset();
    usb::sim::Bus::Instance().Reset();
  }
  static void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // A node with `perCycle` slots of 8 bytes in every 1 ms cycle.
  std::unique_ptr<vbus::FlexRayNode> Transmitter(int perCycle) {
    vbus::FlexRayTiming t;
    t.cycleUs = 1000;
    t.staticSlots = 100;
    auto node =
        vbus::AttachFlexRay(bus_ + "-fr", vbus::kFlexRayChannelA | vbus::kFlexRayChannelB, t);
    for (int s = 1; s <= perCycle; ++s) {
      const uint8_t payload[8] = {uint8_t(s), 1, 2, 3, 4, 5, 6, 7};
      EXPECT_TRUE(node->SetSlot(static_cast<uint16_t>(s), payload, 8, true));
    }
    return node;
  }
  // The configuration path must be set before the init, which reads the file. A channel of -1 is
  // left out, and the handles come back in init_.
  uint32_t OpenFlexRay(int32_t ch1 = 0, int32_t ch2 = 0) {
    Api().SetFlexrayActiveBus(config_.c_str());
    init_ = PtInit(12, ch1, ch2, 10000000, 10000000);
    return Api().DR_Init_Device(&init_);
  }
  // The command codes the logger received (raw queries by their query code).
  std::vector<int> Codes() const {
    std::vector<int> out;
    // Framed requests have 0x48 in the second byte and the command in the third. A four-byte
    // request without that marker is a raw query, with its code in the second byte.
    for (const auto& r : fw_->Requests())
      out.push_back(r.size() == 4 && r[1] != 0x48 ? r[1] : r[2]);
    return out;
  }
  // Drops the four bytes ahead of the content (length, 0x48, command and one more) and the
  // checksum at the end. The request must therefore have at least five bytes.
  static std::vector<uint8_t> Body(const std::vector<uint8_t>& r) {
    return std::vector<uint8_t>(r.begin() + 4, r.end() - 1);
  }

  std::shared_ptr<sim::WinUsbLogger> logger_;
  std::unique_ptr<sim::J2534Firmware> fw_;
  std::string saved_;
  std::string config_;
  AdapterInitRecord init_{};
};

TEST_F(FlexRayTest, OpenReadsTheConfigurationAndSetsUpBothChannels) {
  ASSERT_EQ(OpenFlexRay(), 1u);
  EXPECT_EQ(orv::ByValue(init_.Channel1), 16);
  EXPECT_EQ(orv::ByValue(init_.Channel2), 17);
  std::vector<uint8_t> block = {0x12, 0x34, 0x56, 0x78};
  // The logger gets each word highest byte first, so the bytes of the file are reversed in groups
  // of four: word 1 is stored as 04 05 06 07 and sent as 07 06 05 04.
  for (int w = 1; w < 20; ++w)
    for (int b = 3; b >= 0; --b) block.push_back(static_cast<uint8_t>(4 * w + b));
  using namespace lunvar;
  EXPECT_EQ(Codes(),
            (std::vector<int>{kCmdClose, kCmdOpen, 0xBC, kCmdConnect, kCmdFrSetSlot, kCmdFrStart,
                              kCmdFrDiagSlot, kCmdConnect, kCmdFrSetSlot, kCmdFrStart}));
  // The indexes below follow the command order just checked: 3 to 6 are connect, slot set-up,
  // start and diagnostic slot of the first channel, 8 and 9 the slot set-up and start of the
  // second.
  const auto r = fw_->Requests();
  std::vector<uint8_t> connect = {0, 1, 0, 0};
  connect.insert(connect.end(), block.begin(), block.end());
  EXPECT_EQ(Body(r[3]), connect);
  EXPECT_EQ(fw_->FlexRayConfig(16), block);
  // After the channel and 0xFF come the first seven bytes of the configuration block, that is word
  // 0 and three bytes of word 1.
  EXPECT_EQ(Body(r[4]), (std::vector<uint8_t>{0, 0, 0, 16, 0xFF, 0x12, 0x34, 0x56, 0x78, 7, 6, 5}));
  EXPECT_EQ(Body(r[5]), (std::vector<uint8_t>{0, 0, 0, 16}));
  EXPECT_EQ(Body(r[6]), (std::vector<uint8_t>{0, 0, 0, 16, 0x00, 0x00, 0x46, 0xFE}));
  EXPECT_EQ(Body(r[8])[3], 17);
  EXPECT_EQ(Body(r[9]), (std::vector<uint8_t>{0, 0, 0, 17}));
}

// Type 11 on the logger's own library, named by path: both channels, a second apart, the reply
// filter before the first send, the request on the logger's bus and the module's answer.
TEST_F(FlexRayTest, CanType11RunsOnTheLoggersLibrary) {
  fw_->busPrefix = bus_ + "-logger";
  auto module = vbus::Attach(bus_ + "-logger0", {});
  vbus::Port* self = module.get();
  module->SetListener([self](const vbus::Frame& f) {
    if (f.id == 0x7E5) self->Send(vbus::MakeFrame(0x7E4, {0x61, 1, 2, 3, 4, 5, 6, 7}));
  });
  std::vector<uint32_t> connectTimes;
  // The script only looks on: it notes the time of each connect and returns nothing, which leaves
  // the answer to the firmware.
  fw_->script = [&](const std::vector<uint8_t>& r) -> std::optional<sim::J2534Firmware::Transfers> {
    if (r.size() > 2 && r[1] == 0x48 && r[2] == lunvar::kCmdConnect)
      connectTimes.push_back(win::GetTickCount());
    return std::nullopt;
  };
  // OutDir still gives the start folder here, although SetUp has already moved the current folder
  // to the temporary one.
  Api().ReceivePassThruDriverName((OutDir() + "/Wendlow.DLL").c_str());
  AdapterInitRecord init = PtInit(11, 0, 0, 500000, 500000);
  ASSERT_EQ(Api().DR_Init_Device(&init), 1u);
  EXPECT_EQ(orv::ByValue(init.Channel1), 0);
  EXPECT_EQ(orv::ByValue(init.Channel2), 1);
  ASSERT_EQ(connectTimes.size(), 2u);
  EXPECT_GE(connectTimes[1] - connectTimes[0], 1000u);
  EXPECT_LT(connectTimes[1] - connectTimes[0], 1100u);

  fw_->ClearRequests();
  auto msg = Request();
  ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  const auto filters = fw_->RequestsOf(lunvar::kCmdStartFilter);
  ASSERT_FALSE(filters.empty());
  EXPECT_EQ(Body(filters[0]),
            (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 7, 0xE4, 1}));
  const std::vector<uint8_t> write = fw_->RequestsOf(lunvar::kCmdWriteMsg).at(0);
  // The first byte is the length of the whole request: 28 bytes here and the checksum make 29, or
  // 0x1D. Byte 3 is copied from the received request because the test does not fix its value. The
  // checksum leaves out the length byte.
  std::vector<uint8_t> want = {0x1D, 0x48, 0x06, write[3], 0,    0,    0, 0, 0, 0, 0, 0, 0x01, 0x00,
                               0x08, 0,    0,    0x07,     0xE5, 0x60, 0, 0, 0, 0, 0, 0, 0,    0};
  want.push_back(lunvar::FrameChecksum(want.data() + 1, want.size() - 1));
  EXPECT_EQ(write, want);

  auto reply = Request();
  reply->Length = 0;
  ASSERT_EQ(Api().ReadSimpleMessageFromCANChannel(reply.get(), 0), 1);
  EXPECT_EQ(orv::ByValue(reply->Length), 8);
  EXPECT_EQ(Area(*reply, 8), (std::vector<uint8_t>{0x61, 1, 2, 3, 4, 5, 6, 7}));
  // The script holds a reference to a local vector, while the firmware lives on into TearDown,
  // where the closes send further requests. It has to be gone before the vector is.
  fw_->script = nullptr;
}

// Closing type 12 stops and disconnects both FlexRay channels on the logger.
TEST_F(FlexRayTest, CloseStopsAndDisconnectsBothChannelsOnTheLogger) {
  ASSERT_EQ(OpenFlexRay(), 1u);
  fw_->ClearRequests();
  Api().CloseDevice(12);
  using namespace lunvar;
  const std::vector<int> codes = Codes();
  ASSERT_GE(codes.size(), 4u);
  // Only the first four requests are compared, as closing the device may add more after them. The
  // size check above keeps the range valid.
  EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 4),
            (std::vector<int>{kCmdFrStop, kCmdFrDisconnect, kCmdFrStop, kCmdFrDisconnect}));
  const auto r = fw_->Requests();
  EXPECT_EQ(Body(r[0]), (std::vector<uint8_t>{0, 0, 0, 16}));
  EXPECT_EQ(Body(r[2]), (std::vector<uint8_t>{0, 0, 0, 17}));
}

TEST_F(FlexRayTest, OpenFailuresUndoOnlyWhatTheOpenDid) {
  using Fault = sim::J2534Firmware::Fault;
  struct Case {
    const char* name;
    std::string config;  // "" leaves the configuration unset
    uint8_t code;        // the command the logger spoils, 0 for none
    int times;
    uint32_t result;
    int32_t channel1, channel2;
  };
  const std::string missing = folder_ + "/none.bin";
  // With one refusal only the first slot set-up fails, so channel A reports -1 and the open still
  // succeeds with 17 on B. Refusing both connects leaves no channel, and the open fails as a
  // whole.
  const std::vector<Case> cases = {
      {"no configuration loads nothing", "", 0, 0, 0, -1, -1},
      {"overlong configuration path loads nothing", folder_ + "/" + std::string(260, 'c'), 0, 0, 0,
       -1, -1},
      {"configuration file missing", missing, 0, 0, 0, -1, -1},
      {"slot set-up refused on A", config_, lunvar::kCmdFrSetSlot, 1, 1, -1, 17},
      {"both connects refused", config_, lunvar::kCmdConnect, 2, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fw_->ClearRequests();
    fw_->ClearFaults();
    if (c.code) fw_->SetFault(c.code, Fault::StatusByte, 7, c.times);
    Api().SetFlexrayActiveBus(c.config.c_str());
    // The rates are 0 here, whereas OpenFlexRay passes 10000000: the result of the open does not
    // depend on them.
    AdapterInitRecord init = PtInit(12, 0, 0, 0, 0);
    EXPECT_EQ(Api().DR_Init_Device(&init), c.result);
    EXPECT_EQ(orv::ByValue(init.Channel1), c.channel1);
    EXPECT_EQ(orv::ByValue(init.Channel2), c.channel2);
    const std::vector<int> codes = Codes();
    const auto count = [&](int code) { return std::count(codes.begin(), codes.end(), code); };
    // The limit of 200 only separates the path with its 260 letters from the ordinary ones in the
    // temporary folder.
    if (c.config.empty() || c.config.size() > 200) {
      EXPECT_TRUE(codes.empty());  // nothing was loaded
    } else if (c.result == 0) {
      // The device this open opened is closed again.
      EXPECT_EQ(count(lunvar::kCmdOpen), 1);
      // The case with the missing configuration file ends up here too: the device is opened before
      // the file is read, so it has to be closed again when the reading fails.
      EXPECT_EQ(codes.back(), lunvar::kCmdClose);
    } else {
      // A refused slot set-up disconnects its channel again.
      EXPECT_EQ(count(lunvar::kCmdFrDisconnect), 1);
    }
    Api().CloseDevice(12);
  }
}

TEST_F(FlexRayTest, FailedOpenLeavesTheCanAdapterWorking) {
  auto monitor = Monitor(bus_);
  AdapterInitRecord can = PtInit(11, 0, -1, 500000);
  Api().ReceivePassThruDriverName(LoggerPath().c_str());
  ASSERT_EQ(Api().DR_Init_Device(&can), 1u);
  ctl_->calls.clear();
  Api().SetFlexrayActiveBus((folder_ + "/none.bin").c_str());
  AdapterInitRecord fr = PtInit(12, 0, 0, 0, 0);
  EXPECT_EQ(Api().DR_Init_Device(&fr), 0u);
  EXPECT_TRUE(ctl_->calls.empty());  // the device was shared, not opened or closed here
  auto msg = Request();
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
  EXPECT_EQ(Drain(*monitor).size(), 1u);
}

TEST_F(FlexRayTest, RequestFramesByTheirFirstByte) {
  ASSERT_EQ(OpenFlexRay(0, -1), 1u);
  struct Case {
    uint8_t d0;
    size_t length;
    std::string after;  // the bytes after the addresses 0x1234 and 0x0567 and 0x40
  };
  // The first digit of the first byte picks the layout. For 1 to 4 a length and 0x23 go in front:
  // 0x14 becomes 07 23 14 and five more bytes, seven after the length. 0x54 is split: 10 0A
  // announces ten bytes, six follow (with 0x44 in place of 0x54), then 21 and the other four. 0x99
  // goes out unchanged.
  const std::vector<Case> cases = {
      {0x14, 13, "0723141112131415"},
      {0x24, 14, "082324111213141516"},
      {0x34, 15, "09233411121314151617"},
      {0x44, 16, "0A234411121314001516 17"},
      {0x54, 18, "100A234411121314210015 1617"},
      {0x99, 13, "9911121314151617"},
  };
  auto hex = [](const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02X", p[i]);
      s += b;
    }
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.d0));
    // The second address is given as 0x10567 but only its low 16 bits are sent, so 0567 is
    // expected.
    auto msg = Message(12, 16, 0x1234, 0x10567, {c.d0, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
    // The library sends as many frame bytes as the length byte gives.
    msg->Length = 18;
    ASSERT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 1);
    std::string after = c.after;
    // Some strings in the table contain spaces for the reader's sake. They have to go before the
    // length check, which counts two digits per byte.
    after.erase(std::remove(after.begin(), after.end(), ' '), after.end());
    ASSERT_EQ(after.size(), 2 * (c.length - 5));
    const std::vector<uint8_t> w = fw_->RequestsOf(lunvar::kCmdFrWriteMsg).back();
    // ChannelID, the time-out, the frame length, 18 bytes of the frame.
    ASSERT_EQ(w.size(), 15u + 18);
    // The time-out is 0x01F4, 500 in decimal. The two bytes after it differ on purpose: the length
    // of the built frame, and the 18 bytes the host asked to have sent.
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 4, w.begin() + 14),
              (std::vector<uint8_t>{0, 0, 0, 16, 0, 0, 0x01, 0xF4, uint8_t(c.length), 18}));
    EXPECT_EQ(hex(w.data() + 14, c.length), "1234056740" + after);
  }
  // A refused write fails the send.
  fw_->SetFault(lunvar::kCmdFrWriteMsg, sim::J2534Firmware::Fault::StatusByte, 7);
  auto msg = Message(12, 16, 0x1234, 0x567, {0x14});
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
}

TEST_F(FlexRayTest, OnlineTestCountsFramesPerTenMillisecondsAndGivesTheLoad) {
  auto node = Transmitter(20);  // 200 frames in every 10 ms
  ASSERT_EQ(OpenFlexRay(0, -1), 1u);
  // The logger's buffer starts empty, so the test sees only its own 100 ms.
  win::HMODULE wendlow = win::LoadLibrary((OutDir() + "/Wendlow.so").c_str());
  ASSERT_NE(wendlow, nullptr);
  // This handle refers to the library instance the driver already uses, so the call empties the
  // very buffer the online test will read. The FreeLibrary below gives back the test's own
  // reference only.
  auto clear =
      win::GetProcAddressAs<passthru::PassThruFRChannelCall_t>(wendlow, "PassThruFRClearBuffer");
  ASSERT_EQ(clear(passthru::kFlexRayChannelA), 0);
  win::FreeLibrary(wendlow);
  DeviceInfoRecord info{};
  info.AdapterType = 12;
  EXPECT_EQ(Api().GetDeviceInfo(&info), 1);
  // Ten reads of 10 ms: 2000 frames, plus those of the transfers between the reads (the logger
  // buffers what comes meanwhile).
  EXPECT_NEAR(info.Online, 203, 5);
  BusStatisticsRecord st{};
  Api().RequestBusStatustics(12, 0, &st);
  EXPECT_EQ(st.BusLoad, 100u);
  Api().RequestBusStatustics(12, 0, &st);
  EXPECT_EQ(st.BusLoad, 100u);  // the counter is not used up by the statistics
}

TEST_F(FlexRayTest, TraceDeliversPaddedRecordsUntilStopped) {
  auto node = Transmitter(3);
  ASSERT_EQ(OpenFlexRay(0, -1), 1u);
  ASSERT_EQ(Api().CreateNewFlexrayTraceViewer(OnFlexRay), 1);
  Api().CreateNewTraceViewer(OnTrace);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(2, 12, 0), 1);
  PumpFor(100);
  // Three slots in each 1 ms cycle make about 300 records in 100 ms; the lower bound leaves room
  // for a slow start.
  ASSERT_GE(FlexRayTraced().size(), 200u);
  for (const FlexRayTraceRecord& r : FlexRayTraced()) {
    const uint32_t slot = orv::ByValue(r.Id);
    ASSERT_TRUE(slot >= 1 && slot <= 3) << slot;
    EXPECT_EQ(r.Length, 8);
    EXPECT_EQ(r.Payload[0], slot);
    EXPECT_EQ(r.Payload[7], 7);
    // The record has a fixed size. What lies beyond the received bytes is filled with 0xFF up to
    // index 253, the end of the largest FlexRay payload of 254 bytes.
    EXPECT_EQ(r.Payload[8], 0xFF);
    EXPECT_EQ(r.Payload[253], 0xFF);
    // The adapter type is read by its offset in the record, not by a field name, which pins down
    // the layout the host relies on.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r)[265], 12);
  }
  EXPECT_EQ(Api().StopCanTraceLogThreadEx(12), 1);
  PumpFor(50);
  FlexRayTraced().clear();
  PumpFor(100);
  EXPECT_TRUE(FlexRayTraced().empty());
}

TEST_F(FlexRayTest, EntriesAcrossAContinuationFrameReachTheTrace) {
  ASSERT_EQ(OpenFlexRay(0, -1), 1u);
  ASSERT_EQ(Api().CreateNewFlexrayTraceViewer(OnFlexRay), 1);
  Api().CreateNewTraceViewer(OnTrace);
  std::vector<uint8_t> stream;
  for (uint16_t id = 1; id <= 10; ++id) {
    const auto e =
        sim::J2534Firmware::FlexRayEntry(id, 3, 1000u + id, std::vector<uint8_t>(20, uint8_t(id)));
    stream.insert(stream.end(), e.begin(), e.end());
  }
  // An entry is 8 bytes of head and 20 of payload. A frame of 50 bytes therefore ends 22 bytes
  // into the second entry, and the rest has to be joined on from the next one.
  fw_->flexRayFrameMost = 50;  // entries are cut across frames
  fw_->QueueFlexRayForRead(stream);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 12, 0), 1);
  PumpFor(60);
  ASSERT_EQ(FlexRayTraced().size(), 10u);
  for (uint16_t i = 0; i < 10; ++i) {
    const FlexRayTraceRecord& r = FlexRayTraced()[i];
    EXPECT_EQ(orv::ByValue(r.Id), i + 1u);
    EXPECT_EQ(r.Length, 20);
    EXPECT_EQ(r.Payload[19], i + 1);
    EXPECT_EQ(orv::ByValue(r.TimeMs), 1001u + i);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r)[265], 12);
  }
}

TEST_F(FlexRayTest, HostileStreamsGiveOnlyWholeEntries) {
  ASSERT_EQ(OpenFlexRay(0, -1), 1u);
  ASSERT_EQ(Api().CreateNewFlexrayTraceViewer(OnFlexRay), 1);
  Api().CreateNewTraceViewer(OnTrace);
  // Builds an entry by hand: the identifier with its high byte first, the payload length, the time
  // in the last four head bytes (9 here), then the payload.
  auto entry = [](uint16_t id, uint8_t n, uint8_t fill) {
    std::vector<uint8_t> e = {uint8_t(id >> 8), uint8_t(id), n, 0, 0, 0, 0, 9};
    e.insert(e.end(), n, fill);
    return e;
  };
  std::vector<uint8_t> good = entry(5, 4, 0xAB);
  std::vector<uint8_t> oversized = entry(6, 255, 0xCD);  // more than a payload can hold
  std::vector<uint8_t> cut = entry(7, 20, 0xEF);
  // The head still promises 20 bytes, but after 8 bytes of head only 4 remain.
  cut.resize(12);
  std::vector<uint8_t> a = good;
  a.insert(a.end(), oversized.begin(), oversized.end());
  std::vector<uint8_t> b = good;
  b.insert(b.end(), cut.begin(), cut.end());
  std::vector<uint8_t> c = {0x00, 0x01, 0x02};  // three bytes: no entry at all
  // The three kinds take turns, so a cut or oversized tail is followed by another stream. Nothing
  // left over from one may be taken as the start of an entry in the next.
  for (int i = 0; i < 8; ++i) fw_->QueueFlexRayForRead(i % 3 == 0 ? b : i % 3 == 1 ? a : c);
  ASSERT_EQ(Api().TraceViewerStartLoggingEx(0, 12, 0), 1);
  PumpFor(100);
  // Without this the loop below would also pass if nothing had arrived. The exact number of
  // records is not checked, only that each is the good entry.
  ASSERT_FALSE(FlexRayTraced().empty());
  for (const FlexRayTraceRecord& r : FlexRayTraced()) {
    EXPECT_EQ(orv::ByValue(r.Id), 5u);
    EXPECT_EQ(r.Length, 4);
    EXPECT_EQ(r.Payload[3], 0xAB);
    EXPECT_EQ(r.Payload[4], 0xFF);
    EXPECT_EQ(orv::ByValue(r.TimeMs), 9u);
  }

  // A reply frame full of empty entries (the logger's longest) gives exactly its entries.
  FlexRayTraced().clear();
  fw_->flexRayFrameMost = 12288 - 6;
  // An entry without payload is just its 8 head bytes, and 12282 / 8 rounded down gives 1535
  // entries in 12280 bytes. Zero bytes are valid entries here, so all 1535 must reach the trace.
  fw_->QueueFlexRayForRead(std::vector<uint8_t>((12288 - 6) / 8 * 8, 0));
  PumpFor(60);
  EXPECT_EQ(FlexRayTraced().size(), (12288u - 6) / 8);
}

TEST_F(FlexRayTest, CloseStopsBothChannelsWithoutClosingTheDeviceAndClosesTheCanAdapter) {
  AdapterInitRecord can = PtInit(11, 0, -1, 500000);
  Api().ReceivePassThruDriverName(LoggerPath().c_str());
  ASSERT_EQ(Api().DR_Init_Device(&can), 1u);
  ASSERT_EQ(OpenFlexRay(), 1u);
  ctl_->calls.clear();
  Api().CloseDevice(12);
  // Each channel is stopped before it is disconnected, the first channel before the second. The
  // shared device gets no close call of its own.
  EXPECT_EQ(ctl_->calls,
            (std::vector<std::string>{"PassThruFRStop(16)", "PassThruFRDisconnect(16)",
                                      "PassThruFRStop(17)", "PassThruFRDisconnect(17)"}));
  // The shared library went: the CAN adapter is closed with it and calls nothing.
  auto msg = Request();
  EXPECT_EQ(Api().SendSimpleMessageToCANChannel(*msg), 0);
  Api().CloseDevice(11);
  // Still the four calls from closing type 12: neither the refused send nor the second close
  // reached the library.
  EXPECT_EQ(ctl_->calls.size(), 4u);
}

}  // namespace
}  // namespace sevriktest
