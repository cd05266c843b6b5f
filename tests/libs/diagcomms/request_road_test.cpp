// The diagnostic requests on the real driver, the stand-in CAN library and the simulated ECU:
// the library opens the Leaf from candevices.ini and runs UDS, KWP2000 and J1939 requests
// against the ECU's diagnostic server and J1939 node.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>

#include "DriverFixture.h"
#include "HalcombFixture.h"
#include "pcan_standin.h"
#include "process.h"
#include "sim/SeedKeyRule.h"
#include "sim/SimEcu.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "win/clock.h"

namespace halcombtest {
namespace {

namespace fs = std::filesystem;
using Data = std::vector<uint8_t>;
using sevriktest::Received;

Data Padded(Data d) {
  d.resize(8, 0);
  return d;
}

class RequestRoad : public testing::Test {
 protected:
  void SetUp() override {
    bus_ = sevriktest::TestChannel();
    vbus::SetHardware("canlib", {sevriktest::Leaf(bus_)});
    Received().clear();
    host_ = std::make_unique<sevriktest::Driver>();
    ASSERT_TRUE(host_->Ok());
    ini_ = fs::path(win::GetProgramFolder()) / "ini";
    fs::create_directories(ini_);
    std::ofstream(ini_ / "candevices.ini")
        << "[DEVICES]\nKvaser Leaf Light HS=ON\nKvaser Leaf Light HS Channel_1=ON\n"
           "Kvaser Leaf Light HS Channel_1_Rate=500\n";
  }
  void TearDown() override {
    lib_.reset();
    ecu_.reset();
    host_.reset();
    vbus::ClearHardware("canlib");
    fs::remove(ini_ / "candevices.ini");
  }

  // The ECU on the test's bus, the library loaded, the Leaf opened through OpenDevice, and the
  // request record on the handle the library lists.
  void Start(sim::SimEcuConfig cfg, uint8_t protocol = 2) {
    cfg.channel = bus_;
    cfg.bitRate = 500000;
    ecu_ = std::make_unique<sim::SimEcu>(cfg);
    lib_ = std::make_unique<Library>("Halcomb.so");
    ASSERT_TRUE(lib_->Ok()) << lib_->Error();
    FormWatch::Get() = FormWatch{};
    Api().dllAfterCreateForm(&FormWatch::Hook, reinterpret_cast<uintptr_t>(&FormWatch::Get()));
    Api().SendNewInterfaceMessage(nullptr);
    ASSERT_EQ(Api().SendCallBackToQuenby(sevriktest::OnReceive), 1);
    ASSERT_EQ(Api().OpenDevice(), 1);
    PTCANDeviceSettings list{};
    Api().GetActiveDevices(&list);
    ASSERT_EQ(list.Count, 1);
    const int32_t handle = list.Items[0].ChannelMode;  // offset 32: the channel handle
    orv::ReleaseDeviceSettingsList(list);
    rec_ = std::make_unique<DiagnosticRequestRecord>();
    std::memset(rec_.get(), 0, sizeof *rec_);
    rec_->AdapterType = 1;
    rec_->Channel = static_cast<uint8_t>(handle);
    rec_->TransmitId = 0x7E0;
    rec_->ReplyId = 0x7E8;
    rec_->FlowControlId = 0x7E0;
    rec_->Protocol = protocol;
    rec_->CallerTag = 7;
    auto* form = static_cast<vcl::TCustomForm*>(FormWatch::Get().last);
    log_ = dynamic_cast<vcl::TListBox*>(form->FindComponent("ListBoxMsg"));
    ASSERT_NE(log_, nullptr);
  }
  static sim::SimEcuConfig Uds(sim::DiagProtocol p = sim::DiagProtocol::Uds) {
    sim::SimEcuConfig c;
    c.diag = sim::DiagServerConfig{};
    c.diag->protocol = p;
    std::iota(c.diag->memory.begin(), c.diag->memory.end(), uint8_t{0});
    return c;
  }
  const HalcombApi& Api() { return *lib_->operator->(); }
  sim::DiagServer& Server() { return *ecu_->Diag(); }

  // Frames of one side since the log's entry `from`.
  std::vector<Data> Frames(bool fromEcu, std::size_t from = 0) {
    std::vector<Data> out;
    const auto log = ecu_->FrameLog();
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i].sent == fromEcu && !(log[i].id > 0x7FF)) out.push_back(log[i].data);
    return out;
  }
  std::size_t Mark() { return ecu_->FrameLog().size(); }
  uint8_t At(std::size_t offset) { return reinterpret_cast<uint8_t*>(rec_.get())[offset]; }
  Data AnswerData(std::size_t n) { return Data(rec_->AnswerData, rec_->AnswerData + n); }
  // Lets a late answer arrive; the next single-frame send flushes it.
  static void Settle() { win::Sleep(1000); }

  std::string bus_;
  fs::path ini_;
  std::unique_ptr<sevriktest::Driver> host_;
  std::unique_ptr<sim::SimEcu> ecu_;
  std::unique_ptr<Library> lib_;
  std::unique_ptr<DiagnosticRequestRecord> rec_;
  vcl::TListBox* log_ = nullptr;
};

TEST_F(RequestRoad, UdsSessionAnswersAndNegativeCodes) {
  Start(Uds());
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, rec_.get()), 1);
  ASSERT_EQ(Frames(false).size(), 1u);
  EXPECT_EQ(Frames(false)[0], (Data{0x02, 0x10, 0x03, 0, 0, 0, 0, 0}));
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 6);
  EXPECT_EQ(AnswerData(5), (Data{0x03, 0x00, 0x32, 0x01, 0xF4}));
  EXPECT_EQ(At(20059), 0x50);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0);
  const TraceFrameRecord* answer = nullptr;
  const TraceFrameRecord* request = nullptr;
  for (const TraceFrameRecord& r : Received()) {
    if (orv::ByValue(r.Id) == 0x7E8) answer = &r;
    if (orv::ByValue(r.Id) == 0x7E0) request = &r;
  }
  ASSERT_TRUE(answer && request);
  EXPECT_EQ(orv::ByValue(rec_->AnswerTimeStamp),
            static_cast<int32_t>(orv::ByValue(answer->TimeMs)));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(answer)[20], 7);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(request)[20], 7);
  ASSERT_EQ(log_->Items().Count(), 1);
  EXPECT_EQ(log_->Items()[0], "Rx : FF : ");

  // A negative answer: False with its code, the answer kept.
  sim::ServiceScript refuse;
  refuse.forcedCode = 0x12;
  refuse.uses = 1;
  Server().SetScript(0x10, refuse);
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0x12);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 3);
  EXPECT_EQ(AnswerData(2), (Data{0x10, 0x12}));
  // The server's own code for a session it does not have.
  EXPECT_EQ(Api().SendStartDiagnostics(7, 0, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0x12);

  // Without flow control the driver reports the padded frame's length 8: still a single frame.
  rec_->FlowControlId = 0;
  EXPECT_EQ(Api().SendStartDiagnostics(3, 0, rec_.get()), 1);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 6);
}

TEST_F(RequestRoad, SecurityAccessAndSecuredWrites) {
  Start(Uds());
  ASSERT_EQ(Api().SendStartDiagnostics(3, 0, rec_.get()), 1);
  // A secured identifier before unlocking.
  Data vin{0xF1, 0x90};
  for (int i = 0; i < 17; ++i) vin.push_back(static_cast<uint8_t>('A' + i));
  EXPECT_EQ(Api().WriteDataByCommonID(vin.data(), static_cast<int32_t>(vin.size()) - 1, rec_.get()),
            0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0x33);

  // The sample library in the Security folder of the working folder.
  const std::string dir = orvtest::MakeTempDir("halcomb-security");
  fs::create_directories(fs::path(dir) / "Security");
  fs::copy_file(fs::current_path() / "samples" / "security" / "sample.so",
                fs::path(dir) / "Security" / "sample.so");
  const fs::path out = fs::current_path();
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  const uint8_t loaded = Api().QuenbySetSecurityDll("sample.dll");
  ASSERT_EQ(::chdir(out.c_str()), 0);
  ASSERT_EQ(loaded, 1);

  // Key mode 1 with a prefix: the library computes the key from another buffer: invalid key.
  const uint8_t prefix[2] = {0xAA, 0xBB};
  std::size_t mark = Mark();
  EXPECT_EQ(Api().ExRequestKeySession(1, 1, 2, prefix, 1, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0x35);
  ASSERT_EQ(Frames(true, mark).size(), 2u);
  EXPECT_EQ(Frames(true, mark)[1], Padded({0x03, 0x7F, 0x27, 0x35}));
  EXPECT_FALSE(Server().Unlocked());

  mark = Mark();
  EXPECT_EQ(Api().ExRequestKeySession(1, 0, 0, nullptr, -1, rec_.get()), 1);
  const auto sent = Frames(false, mark);
  const auto got = Frames(true, mark);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(sent[0], Padded({0x02, 0x27, 0x01}));
  ASSERT_EQ(got[0][0], 0x06);  // a 4-byte seed
  const Data key = sim::SampleKey(got[0].data() + 3, 4);
  EXPECT_EQ(sent[1], Padded({0x05, 0x27, 0x02, key[0], key[1], key[2]}));
  EXPECT_TRUE(Server().Unlocked());

  // Unlocked: the 19-byte write goes multi-frame and is stored.
  mark = Mark();
  EXPECT_EQ(Api().WriteDataByCommonID(vin.data(), static_cast<int32_t>(vin.size()) - 1, rec_.get()),
            1);
  EXPECT_EQ(Frames(false, mark)[0][0], 0x10);
  EXPECT_EQ(Server().Identifiers().at(0xF190), Data(vin.begin() + 2, vin.end()));

  // Without a library only the seed request goes out.
  Api().QuenbyFreeSecurityDll();
  mark = Mark();
  EXPECT_EQ(Api().ExRequestKeySession(1, 0, 0, nullptr, -1, rec_.get()), 0);
  EXPECT_EQ(Frames(false, mark).size(), 1u);
}

TEST_F(RequestRoad, ReadMemoryWaitsHalfASecond) {
  Start(Uds());
  const uint8_t four[5] = {0x22, 0x10, 0x20, 0x00, 0x10};
  sim::ServiceScript late;
  late.uses = 1;
  late.delayMs = 400;
  Server().SetScript(0x23, late);
  std::size_t mark = Mark();
  EXPECT_EQ(Api().RequestMode23(four, 4, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], (Data{0x06, 0x23, 0x22, 0x10, 0x20, 0x00, 0x10, 0}));
  EXPECT_EQ(AnswerData(6), (Data{0x20, 0x21, 0x22, 0x23, 0x24, 0x25}));
  late.delayMs = 600;
  Server().SetScript(0x23, late);
  EXPECT_EQ(Api().RequestMode23(four, 4, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0);
  Settle();

  // Format 0x44: an 8-byte address and size, one 9-byte multi-frame request, a 20-byte answer.
  const uint8_t eight[9] = {0x44, 0x00, 0x00, 0x10, 0x05, 0x00, 0x00, 0x00, 0x13};
  mark = Mark();
  EXPECT_EQ(Api().RequestMode23(eight, 8, rec_.get()), 1);
  ASSERT_EQ(ecu_->Requests().back().size(), 10u);
  EXPECT_EQ(Frames(false, mark)[0], (Data{0x10, 0x0A, 0x23, 0x44, 0x00, 0x00, 0x10, 0x05}));
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 20);
  Data want(19);
  std::iota(want.begin(), want.end(), uint8_t{5});
  EXPECT_EQ(AnswerData(19), want);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(At(20053 + 12 * s), 0xFF) << s;
  EXPECT_EQ(At(20059), 0x63);
}

TEST_F(RequestRoad, TroubleCodesAndDownload) {
  Start(Uds());
  std::size_t mark = Mark();
  EXPECT_EQ(Api().SendReadDTCByStatus(0, 0xFF00, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x03, 0x19, 0x02, 0xFF}));
  EXPECT_EQ(AnswerData(6), (Data{0x02, 0xFF, 0x12, 0x34, 0x56, 0x09}));
  mark = Mark();
  EXPECT_EQ(Api().SendClearDiagnosticInfo(0, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x04, 0x14, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(Server().Dtcs().empty());

  // Download five bytes to 0x1100 in the programming session: data format 0, address and size
  // of three bytes each.
  ASSERT_EQ(Api().SendStartDiagnostics(2, 0, rec_.get()), 1);
  mark = Mark();
  EXPECT_EQ(Api().RequestDownloadAddress(0, 0x0000, 0x0500, 0x0033, 0x0011, 0, rec_.get()), 1);
  EXPECT_EQ(ecu_->Requests().back(), (Data{0x34, 0x00, 0x33, 0x00, 0x11, 0x00, 0x00, 0x00, 0x05}));
  const uint8_t block1[4] = {0, 0x01, 0xAA, 0xBB};
  const uint8_t block2[5] = {0, 0x02, 0xCC, 0xDD, 0xEE};
  mark = Mark();
  EXPECT_EQ(Api().DownloadData(0, 0, 3, block1, 3, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x04, 0x36, 0x01, 0xAA, 0xBB}));
  EXPECT_EQ(Api().DownloadData(0, 0, 4, block2, 4, rec_.get()), 1);
  EXPECT_EQ(Api().RequestTransferExit(rec_.get()), 1);
  const Data& mem = Server().Memory();
  EXPECT_EQ(Data(mem.begin() + 0x100, mem.begin() + 0x105), (Data{0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
  // After the exit no transfer runs: the standard's sequence error.
  EXPECT_EQ(Api().DownloadData(0, 0, 3, block1, 3, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0x24);
}

TEST_F(RequestRoad, DynamicDefinitions) {
  Start(Uds());
  // By identifier: the first byte counts the array, the request starts at the sub-function.
  const uint8_t byId[9] = {9, 0, 0x01, 0xF2, 0x00, 0xF1, 0x87, 0x02, 0x02};
  EXPECT_EQ(Api().DynamicDefineDataIdent(byId, 8, rec_.get()), 1);
  EXPECT_EQ(ecu_->Requests().back(), (Data{0x2C, 0x01, 0xF2, 0x00, 0xF1, 0x87, 0x02, 0x02}));
  const uint8_t byMemory[9] = {0, 0, 0x02, 0xF2, 0x00, 0x12, 0x10, 0x00, 0x02};
  EXPECT_EQ(Api().DynamicDefineDataIdentEx(byMemory, 8, rec_.get()), 1);
  EXPECT_EQ(ecu_->Requests().back(), (Data{0x2C, 0x02, 0xF2, 0x00, 0x12, 0x10, 0x00, 0x02}));
  EXPECT_EQ(Api().SendGeneralCmmd(0, 0x03, 0x22, 0xF2, 0x00, 0, 0, 0, 0, 2000, rec_.get()), 1);
  EXPECT_EQ(AnswerData(6), (Data{0xF2, 0x00, 'N', '1', 0x00, 0x01}));
  const uint8_t clear[5] = {0, 0, 0x03, 0xF2, 0x00};
  std::size_t mark = Mark();
  EXPECT_EQ(Api().DynamicDefineDataIdent(clear, 4, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x04, 0x2C, 0x03, 0xF2, 0x00}));
  EXPECT_EQ(Api().SendGeneralCmmd(0, 0x03, 0x22, 0xF2, 0x00, 0, 0, 0, 0, 2000, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0x31);
}

TEST_F(RequestRoad, ObdModesAndRawFrames) {
  Start(Uds());
  std::size_t mark = Mark();
  EXPECT_EQ(Api().SendRequestPids(3, 0, 0, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x01, 0x03}));
  EXPECT_EQ(At(20059), 0x43);
  mark = Mark();
  EXPECT_EQ(Api().SendRequestPids(1, 0x0C, 0, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], (Data{0x02, 0x01, 0x0C, 0, 0, 0, 0, 0}));
  EXPECT_EQ(AnswerData(3), (Data{0x0C, 0x1A, 0xF8}));

  // Time-out 0: True as soon as the frame is out, the answer fields untouched.
  std::memset(rec_->AnswerData, 0xEE, 8);
  rec_->AnswerLength = 99;
  EXPECT_EQ(Api().SendGeneralCmmd(0, 0x02, 0x3E, 0, 0, 0, 0, 0, 0, 0, rec_.get()), 1);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 99);
  EXPECT_EQ(rec_->AnswerData[0], 0xEE);
  Settle();

  const uint8_t present[8] = {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0};
  EXPECT_EQ(Api().SendSimpleMessageToCAN(rec_.get(), present), 1);
  uint8_t got[8] = {};
  EXPECT_EQ(Api().GetSimpleMessageFromCAN(rec_.get(), got, 0), 1);
  EXPECT_EQ(Data(got, got + 8), (Data{0x02, 0x7E, 0x00, 0, 0, 0, 0, 0}));
}

TEST_F(RequestRoad, Kwp2000Services) {
  Start(Uds(sim::DiagProtocol::Kwp2000), 1);
  std::size_t mark = Mark();
  EXPECT_EQ(Api().SendClearDiagnosticInfo(0, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x03, 0x14, 0xFF, 0x00}));

  // DTCs by status: the first wait is 5000 ms under KWP2000, the request's 2000 under UDS.
  sim::ServiceScript late;
  late.delayMs = 3000;
  Server().SetScript(0x18, late);
  Server().SetScript(0x19, late);
  mark = Mark();
  EXPECT_EQ(Api().SendReadDTCByStatus(0, 0xFF00, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x04, 0x18, 0x00, 0xFF, 0x00}));
  rec_->Protocol = 2;
  EXPECT_EQ(Api().SendReadDTCByStatus(0, 0xFF00, rec_.get()), 0);
  rec_->Protocol = 1;
  Settle();
  Settle();

  mark = Mark();
  EXPECT_EQ(Api().SendReadFreezeFrameData(0, 0x0171, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x05, 0x12, 0x00, 0x04, 0x01, 0x71}));
  EXPECT_EQ(AnswerData(5), (Data{0x00, 0x01, 0x0C, 0x1A, 0xF8}));
  const uint8_t memory[5] = {0x00, 0x00, 0x10, 0x08, 0x04};
  mark = Mark();
  EXPECT_EQ(Api().RequestMode23(memory, 4, rec_.get()), 1);
  EXPECT_EQ(Frames(false, mark)[0], Padded({0x05, 0x23, 0x00, 0x10, 0x08, 0x04}));
  EXPECT_EQ(AnswerData(4), (Data{0x08, 0x09, 0x0A, 0x0B}));

  // Response pending, then the session: True with the two-byte answer; pendings 6 s apart lose.
  sim::ServiceScript pending;
  pending.pendingCount = 1;
  pending.pendingSpacingMs = 4000;
  pending.uses = 1;
  Server().SetScript(0x10, pending);
  EXPECT_EQ(Api().SendStartDiagnostics(0x81, 0, rec_.get()), 1);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 2);
  pending.pendingCount = 2;
  pending.pendingSpacingMs = 6000;
  Server().SetScript(0x10, pending);
  EXPECT_EQ(Api().SendStartDiagnostics(0x81, 0, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0);
  win::Sleep(8000);

  // No traffic: freeze frames under UDS, the services the engine lacks, an unknown definition.
  mark = Mark();
  rec_->Protocol = 2;
  EXPECT_EQ(Api().SendReadFreezeFrameData(0, 0, rec_.get()), 0);
  const uint8_t ids[3] = {8, 0, 4};
  EXPECT_EQ(Api().SendRequestEndSequenceEx(0, rec_.get()), 0);
  EXPECT_EQ(Api().SendRequestStartSequence(1, 2, 3, rec_.get()), 0);
  EXPECT_EQ(Api().ReadDataByPeriodicDataIdentEx(ids, 2, rec_.get()), 0);
  EXPECT_EQ(Api().DynamicDefineDataIdent(ids, 2, rec_.get()), 0);
  EXPECT_TRUE(Frames(false, mark).empty());

  // An ECU that answers "pending" every 4 s for ever: the call ends after a minute.
  rec_->Protocol = 1;
  pending.pendingCount = 40;
  pending.pendingSpacingMs = 4000;
  Server().SetScript(0x10, pending);
  const uint32_t start = win::GetTickCount();
  EXPECT_EQ(Api().SendStartDiagnostics(0x81, 0, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 0);
  EXPECT_LT(win::GetTickCount() - start, 70000u);
}

TEST_F(RequestRoad, J1939Requests) {
  sim::SimEcuConfig cfg;
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0x00;
  Data twelve(12);
  std::iota(twelve.begin(), twelve.end(), uint8_t{0x40});
  cfg.groups[0xFEEC] = twelve;
  cfg.groups[0xFEF1] = {1, 2, 3, 4, 5, 6, 7, 8};
  cfg.dm1 = {0x00, 0xFF, 0x11, 0x22, 0x33, 0x04, 0x55, 0x66, 0x77, 0x08};
  cfg.dm1PeriodMs = 500;
  cfg.dm14Memory = Data(64, 0x5A);
  Start(cfg);
  rec_->TransmitId = 0x18EA00F9;
  rec_->ReplyId = 0x18FEEC00;
  rec_->FlowControlId = 0;

  auto requests = [&] {
    std::vector<Data> out;
    for (const sim::LoggedFrame& f : ecu_->FrameLog())
      if (!f.sent && ((f.id >> 16) & 0xFF) == 0xEA) out.push_back(f.data);
    return out;
  };
  EXPECT_EQ(Api().J1939SendGeneralCmmd(0xFEEC, 0, rec_.get()), 1);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0], (Data{0xEC, 0xFE, 0x00}));
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 0);

  std::memset(reinterpret_cast<uint8_t*>(rec_.get()) + orv::kReceivedFrameOffset, 0xEE, 8);
  EXPECT_EQ(Api().J1939SendGeneralCmmd(0xFEEC, 1000, rec_.get()), 1);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 12);
  EXPECT_EQ(AnswerData(12), twelve);
  EXPECT_EQ(At(orv::kReceivedFrameOffset), 0xEE);
  EXPECT_GE(ecu_->EndOfMessageAcks().size(), 1u);

  EXPECT_EQ(Api().J1939SendGeneralCmmd(0xFEF1, 1000, rec_.get()), 1);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 8);
  EXPECT_EQ(AnswerData(8), (Data{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(At(orv::kReceivedFrameOffset + 7), 8);

  // A group the node does not have: its negative acknowledgement is the refusal.
  EXPECT_EQ(Api().J1939SendGeneralCmmd(0xFE00, 1000, rec_.get()), 255);
  EXPECT_EQ(orv::ByValue(rec_->TimeoutOrStatus), 255);

  // The broadcast DM1, with nothing sent.
  const std::size_t before = requests().size();
  EXPECT_EQ(Api().J1939GetBAMSpecific(0xFECA, 1000, rec_.get()), 1);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 10);
  EXPECT_EQ(AnswerData(10), cfg.dm1);
  EXPECT_EQ(requests().size(), before);

  // DM14 reaches the node, but the awaited identifiers never select its DM15.
  rec_->TransmitId = 0x18D900F9;
  const uint8_t dm14[8] = {0x04, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(Api().SendJ1939ReadMemory(dm14, rec_.get()), 0);
  ASSERT_EQ(ecu_->MemoryRequests().size(), 1u);
  EXPECT_EQ(ecu_->MemoryRequests()[0], Data(dm14, dm14 + 8));
}

// The collection of every source's diagnostic message (ReplyId 255) on a PCAN-USB adapter that
// the host opened, while only a node at source address 255, which has no table entry, broadcasts:
// the request fails and the answer fields keep their contents.
TEST_F(RequestRoad, J1939CollectionOfRefusedSourcesFails) {
  win::HMODULE pcan = win::LoadLibrary("dlls\\PCAN_USB.dll");
  ASSERT_NE(pcan, nullptr);
  auto reset = win::GetProcAddressAs<pcan::PcanStandinReset_t>(pcan, "PcanStandinReset");
  reset();
  win::GetProcAddressAs<pcan::PcanStandinControl_t>(pcan, "PcanStandinControl")()->bus = bus_;
  sim::SimEcuConfig cfg;
  cfg.isoTp = false;
  cfg.j1939 = true;
  cfg.sourceAddress = 0xFF;
  cfg.dm1 = {1, 2, 3, 4, 5, 6, 7, 8};
  cfg.dm1PeriodMs = 100;
  Start(cfg);
  AdapterInitRecord init = sevriktest::Init(5, 0, -1, 500000);
  ASSERT_EQ((*host_)->DR_Init_Device(&init), 1u);
  rec_->AdapterType = 5;
  rec_->Channel = 0;
  rec_->TransmitId = 0x18EAFFF9;
  rec_->ReplyId = 0xFF;
  rec_->AnswerLength = 77;
  EXPECT_EQ(Api().J1939GetBAMSpecific(0xFECA, 1000, rec_.get()), 0);
  EXPECT_EQ(orv::ByValue(rec_->AnswerLength), 77);
  (*host_)->CloseDevice(5);
  reset();
  win::FreeLibrary(pcan);
}

}  // namespace
}  // namespace halcombtest
