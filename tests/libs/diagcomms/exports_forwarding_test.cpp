// The exports on the recording driver stand-in: the bound names, the device listing, the message
// records, straight forwarding, the trace table with its slot bounds, the
// form's lifetime, and a driver that lacks a bound name.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "HalcombFixture.h"
#include "SevrikRecorder.h"
#include "vcl/Forms.h"
#include "win/hooks.h"

namespace halcombtest {
namespace {

// Checks the library's exports against a recording driver: a test calls an export, then compares
// what it passed in with the calls and records that reached the driver. The fixture loads the
// library, opens the same driver module to reach its recorder state, resets that state and has the
// library create its form. The recorder keeps adding to one list of calls, so tests clear it
// between phases to make each count or emptiness check cover only the calls since then. FormWatch
// counts the forms made, which is how the tests tell a reused form from a fresh one.
constexpr char kLibrary[] = "variants/halcomb_recorder/Halcomb.so";
constexpr char kRecorder[] = "variants/halcomb_recorder/Sevrik.so";

class HalcombForwarding : public testing::Test {
 protected:
  // The order matters: the library loads first, the recorder is then reset to drop anything logged
  // during loading, and the form hook is in place before SendNewInterfaceMessage makes the form. A
  // hook set later would miss that form, and the tests that expect a count of 1 would fail.
  void SetUp() override {
    lib_ = std::make_unique<Library>(kLibrary);
    ASSERT_TRUE(lib_->Ok()) << lib_->Error();
    recorderModule_ = win::LoadLibrary(OutPath(kRecorder).c_str());
    ASSERT_NE(recorderModule_, nullptr);
    // GetProcAddress yields the export, and the trailing call runs it at once to get the State
    // pointer. The State belongs to the recorder module, so rec_ is valid only while that module
    // stays loaded.
    rec_ = reinterpret_cast<recorder::StateFn>(
        win::GetProcAddress(recorderModule_, recorder::kStateExport))();
    rec_->Reset();
    FormWatch::Get() = FormWatch{};
    (*lib_)->dllAfterCreateForm(&FormWatch::Hook, reinterpret_cast<uintptr_t>(&FormWatch::Get()));
    (*lib_)->SendNewInterfaceMessage(nullptr);
  }
  // The library goes first, so a driver call it makes while unloading still finds the recorder
  // loaded. The null check covers a SetUp that stopped at an assertion before the recorder was
  // loaded.
  void TearDown() override {
    lib_.reset();
    if (recorderModule_) win::FreeLibrary(recorderModule_);
  }
  const HalcombApi& Api() { return *lib_->operator->(); }

  static std::unique_ptr<DiagnosticRequestRecord> Request() {
    auto r = std::make_unique<DiagnosticRequestRecord>();
    // Zeroing the whole record gives the fields not set below a known value. The -7 in
    // TimeoutOrStatus is a marker: a message record that carried it on would show it in place of
    // the expected time-out.
    std::memset(r.get(), 0, sizeof *r);
    r->AdapterType = 1;
    r->Channel = 2;
    r->TransmitId = 0x7E0;
    r->ReplyId = 0x7E8;
    r->FlowControlId = 0x7E0;
    r->CallerTag = 0x55AA;
    r->TimeoutOrStatus = -7;
    return r;
  }

  std::unique_ptr<Library> lib_;
  win::HMODULE recorderModule_ = nullptr;
  recorder::State* rec_ = nullptr;
};

TEST(HalcombLoad, EveryExportIsThereAndAMissingDriverNameFailsTheLoad) {
  {
    Library lib(kLibrary);
    EXPECT_TRUE(lib.Ok()) << lib.Error();
  }
  // The answer is scripted before the load because the message box appears inside LoadLibrary;
  // afterwards it would be too late.
  win::ScriptMessageBoxAnswer(win::IDOK, "RequestBusStatustics");
  const win::HMODULE m = win::LoadLibrary(OutPath("variants/halcomb_missing/Halcomb.so").c_str());
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_DLL_INIT_FAILED);
  const auto boxes = win::TakeMessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("missing entry point RequestBusStatustics"), std::string::npos)
      << boxes[0].text;
}

TEST_F(HalcombForwarding, AllDevicesAndDeviceStatus) {
  // The list starts with one element that owns device info, so the call has something old to
  // replace.
  PTCANDeviceSettings list{};
  TCANDeviceSettings stale{};
  orv::SetFixedText(stale.DeviceName, "stale");
  const uint8_t bytes[3] = {1, 2, 3};
  orv::AssignDeviceInfo(stale, bytes, 3);
  orv::AppendDeviceSettings(list, stale);
  // Releasing stale here is correct only because the list keeps its own copy of the info bytes;
  // the list's element is released separately by GetAllDevices.
  orv::ReleaseDeviceSettings(stale);
  Api().GetAllDevices(&list);  // the old element is released (the leak check sees it)
  ASSERT_EQ(list.Count, 11);
  // This set and the next together cover the 11 slots, 0 to 10, once each: six without a second
  // channel name and five with one.
  for (int s : {0, 1, 4, 8, 9, 10}) EXPECT_EQ(orv::FixedText(list.Items[s].Channel2Name), "") << s;
  for (int s : {2, 3, 5, 6, 7})
    EXPECT_EQ(orv::FixedText(list.Items[s].Channel2Name), "CAN Channel 1") << s;
  EXPECT_EQ(orv::FixedText(list.Items[3].DeviceName), "Komodo CAN DUO");
  orv::ReleaseDeviceSettingsList(list);

  TCANDeviceSettings rec;
  // The 0x5A pattern makes a stray write to the record visible. The info pointer and its count are
  // then cleared, because a patterned pointer would look like memory to release.
  std::memset(&rec, 0x5A, sizeof rec);
  rec.DeviceInfo = nullptr;
  rec.DeviceInfoCount = 0;
  TCANDeviceSettings before = rec;
  rec_->calls.clear();
  // The last slot is 10, so 11 is the first number out of range. The answer is AdapterType 255
  // with the other bytes unchanged, which is why the saved copy gets the same 255 before the
  // comparison.
  Api().GetDeviceStatus(11, &rec);
  EXPECT_EQ(rec.AdapterType, 255);
  before.AdapterType = 255;
  EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
  EXPECT_TRUE(rec_->calls.empty());

  // A slot's status keeps the caller's channel mode when neither channel is on.
  rec.ChannelMode = 77;
  Api().GetDeviceStatus(2, &rec);
  EXPECT_EQ(rec.AdapterType, 2);
  EXPECT_EQ(rec.ChannelMode, 77);
  EXPECT_EQ(orv::FixedText(rec.Channel2Name), "CAN Channel 1");
  // The call list was cleared before the out-of-range query, which logged nothing, so both
  // GetDeviceInfo calls come from this one status request.
  EXPECT_EQ(rec_->Named("GetDeviceInfo").size(), 2u);
}

TEST_F(HalcombForwarding, CurrentDeviceIsAlwaysEmpty) {
  // The buffer comes from malloc because the export releases it, and the replacement it hands back
  // is released with std::free below.
  char* text = static_cast<char*>(std::malloc(8));
  std::strcpy(text, "old");
  Api().GetCurrentDevice(&text);  // the old text is released here
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  std::free(text);
}

TEST_F(HalcombForwarding, MessageRecordsCarryTheRequestRecord) {
  auto r = Request();
  const uint8_t data[8] = {2, 0x10, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Api().SendSimpleMessageToCAN(r.get(), data), 1);
  ASSERT_EQ(rec_->Named("SendSimpleMessageToCANChannel").size(), 1u);
  // lastMessage holds only the latest record sent, so a new reference is taken after each send.
  const BusMessageRecord& m = *rec_->lastMessage;
  EXPECT_EQ(m.AdapterType, 1);
  EXPECT_EQ(orv::ByValue(m.Channel), 2);
  EXPECT_EQ(orv::ByValue(m.TransmitId), 0x7E0);
  EXPECT_EQ(orv::ByValue(m.ReplyId), 0x7E8);
  EXPECT_EQ(orv::ByValue(m.FlowControlId), 0x7E0);
  // The request held -7, so the 5000 is the library's own time-out and not the caller's.
  EXPECT_EQ(orv::ByValue(m.TimeoutMs), 5000);
  EXPECT_EQ(orv::ByValue(m.Tag), 0x55AA);
  EXPECT_EQ(orv::ByValue(m.Length), 8);
  EXPECT_EQ(std::memcmp(m.Data, data, 8), 0);
  EXPECT_EQ(m.Data[8], 0);

  const uint8_t payload[20] = {0xF1, 0x90, 1,  2,  3,  4,  5,  6,  7,  8,
                               9,    10,   11, 12, 13, 14, 15, 16, 17, 18};
  // The last argument is the highest index of the payload array, not its size: 19 for 20 bytes.
  // The length 12 decides how much is copied, so Data[12] stays 0 although payload[12] is 11.
  EXPECT_EQ(Api().SendComplexMessageToCAN(0x2E, r.get(), 12, payload, 19), 1);
  const BusMessageRecord& c = *rec_->lastMessage;
  EXPECT_EQ(c.LeadByte, 0x2E);
  EXPECT_EQ(orv::ByValue(c.Length), 12);
  EXPECT_EQ(std::memcmp(c.Data, payload, 12), 0);
  EXPECT_EQ(c.Data[12], 0);
  EXPECT_EQ(orv::ByValue(c.TimeoutMs), 5000);
  EXPECT_EQ(orv::ByValue(c.Tag), 0x55AA);
  // A length past the array sends only what the array holds.
  EXPECT_EQ(Api().SendComplexMessageToCAN(0x2E, r.get(), 500, payload, 3), 1);
  // A highest index of 3 means four bytes are there, so the asked length of 500 is cut to 4.
  EXPECT_EQ(orv::ByValue(rec_->lastMessage->Length), 4);
}

TEST_F(HalcombForwarding, StraightForwardingAndInertExports) {
  EXPECT_EQ(Api().QuenbyCheckCANChannel(), 5);  // the driver's channel byte plus 1
  EXPECT_EQ(Api().QuenbyCheckLINDevice(), 1);
  EXPECT_EQ(Api().GetCANdoReadError(), 7);
  EXPECT_EQ(Api().GetCANdoWriteError(), 9);
  // Starting at 9 shows that the export really writes the 0.
  uint8_t count = 9;
  EXPECT_EQ(Api().GetActiveChannels(&count, nullptr), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Api().QuenbySetSecurityDll("seedkey.dll"), 1);
  ASSERT_EQ(rec_->Named("SetSecurityDll").size(), 1u);
  EXPECT_EQ(rec_->Named("SetSecurityDll")[0].text, "seedkey.dll");
  const uint8_t bytes[3] = {9, 8, 7};
  EXPECT_EQ(Api().QuenbyPythonSendMessage(4, bytes, 2, 6), 0);
  // The 2 is again a highest index, so three bytes follow the scalar arguments in the log.
  EXPECT_EQ(rec_->Named("PythonSendMessage")[0].args, (std::vector<int64_t>{4, 2, 6, 9, 8, 7}));
  const uint32_t ids[2] = {0x100, 0x200};
  EXPECT_EQ(Api().CanTraceSetNewFilter(3, ids, 1, 0), 1);
  // A highest index of 1 gives two identifiers, and the caller's last argument does not appear in
  // the logged call. The LIN filter below passes 0 and so forwards one identifier.
  EXPECT_EQ(rec_->Named("YarrinCanTraceSetNewFilter")[0].args,
            (std::vector<int64_t>{3, 1, 0x100, 0x200}));
  EXPECT_EQ(Api().LinTraceSetNewFilter(2, ids, 0, 0), 1);
  EXPECT_EQ(rec_->Named("YarrinLinTraceSetNewFilter")[0].args, (std::vector<int64_t>{2, 0, 0x100}));
  Api().QuenbyFreeSecurityDll();
  EXPECT_EQ(rec_->Named("FreeSecurityDll").size(), 1u);

  // From here to the end the exports may answer 1 but must not reach the driver; the empty list at
  // the end checks them all at once.
  rec_->calls.clear();
  EXPECT_EQ(Api().SendSetIdentsCmmd(1, 2, 3, 4), 1);
  EXPECT_EQ(Api().SendAddNewPid(1, 2, 3, 4, 5, 6, 7), 1);
  EXPECT_EQ(Api().RequestEndDownloadBlock(1), 1);
  EXPECT_EQ(Api().SendCheckConnections(), 1);
  EXPECT_EQ(Api().SendCheckInterface(), 1);
  EXPECT_EQ(Api().SetFlowControlIdent(0x7E0), 1);
  Api().OpenComms();
  Api().CloseComms();
  Api().RestartSequence();
  Api().SetAllowableCAN("x");
  Api().SetAllowableLIN("y");
  Api().dllBeforeInterfaceInitialize(1, 2);
  EXPECT_TRUE(rec_->calls.empty());
}

// The bodies are empty because these tests need only the functions' addresses, to compare with
// what the recorder logged.
void OnTrace(uint16_t, const TraceFrameRecord*) {}
void OnReceive(const TraceFrameRecord*) {}

TEST_F(HalcombForwarding, TraceTable) {
  auto starts = [&] {
    std::vector<std::vector<int64_t>> out;
    for (const auto& c : rec_->Named("TraceViewerStartLoggingEx")) out.push_back(c.args);
    return out;
  };
  auto stops = [&] {
    std::vector<int64_t> out;
    for (const auto& c : rec_->Named("StopCanTraceLogThreadEx")) out.push_back(c.args[0]);
    return out;
  };
  EXPECT_EQ(Api().SendCanTraceCallBack(OnTrace), 1);
  EXPECT_EQ(rec_->Named("CreateNewTraceViewer")[0].args[0], reinterpret_cast<int64_t>(&OnTrace));
  EXPECT_EQ(Api().SendLINTraceCallBack(nullptr), -1);
  EXPECT_EQ(Api().SendFlexRayTraceCallBack(nullptr), -1);
  EXPECT_EQ(Api().SendCallBackToQuenby(OnReceive), 1);
  EXPECT_EQ(rec_->Named("YarrinRcvCallBack")[0].args[0], reinterpret_cast<int64_t>(&OnReceive));

  const TStartTVRec two[2] = {{0, 1, 0}, {0, 3, 1}};
  TStartTVRecArr arr{two, 2};
  EXPECT_EQ(Api().QuenbyTraceViewerStartLogging(&arr), 1);
  // The first number of each start is the record's position in the array, not its own first field,
  // which is 0 in both records. The other two fields pass through unchanged.
  EXPECT_EQ(starts(), (std::vector<std::vector<int64_t>>{{0, 1, 0}, {1, 3, 1}}));
  EXPECT_EQ(Api().StopCanTraceLog(), 1);
  // Stopping sends one stop per stored record, with the record's second field: 1 and 3.
  EXPECT_EQ(stops(), (std::vector<int64_t>{1, 3}));
  rec_->calls.clear();
  Api().FreeCanTrace();
  EXPECT_TRUE(rec_->calls.empty());

  // Play set-up stores without starting; the stop stops both types.
  rec_->calls.clear();
  const TStartTVRec play[2] = {{0, 2, 0}, {0, 7, 1}};
  TStartTVRecArr playArr{play, 2};
  Api().QuenbyInitPlay(&playArr);
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(Api().StopCanTraceLog(), 1);
  EXPECT_EQ(stops(), (std::vector<int64_t>{2, 7}));

  rec_->calls.clear();
  EXPECT_EQ(Api().StopCanTraceLogEx(11, 22, 4, 33), 1);
  // Of the four arguments only the third, 4, reaches the driver's stop call.
  EXPECT_EQ(stops(), (std::vector<int64_t>{4}));

  // An empty array starts nothing and empties the stored records.
  rec_->calls.clear();
  TStartTVRecArr empty{nullptr, 0};
  Api().QuenbyTraceViewerStartLogging(&empty);
  EXPECT_EQ(Api().StopCanTraceLog(), 1);
  EXPECT_TRUE(rec_->calls.empty());

  BusStatisticsRecord st;
  // Filling with 0xFF first means that an all-zero record afterwards must have been written by the
  // call.
  std::memset(&st, 0xFF, sizeof st);
  EXPECT_EQ(Api().GetBusStatistics(14, 0, &st), 0);
  const BusStatisticsRecord zero{};
  EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
  EXPECT_EQ(rec_->Named("RequestBusStatustics")[0].args, (std::vector<int64_t>{14, 0}));
}

TEST_F(HalcombForwarding, TraceSlotNumbersStayWithinTheTwentySlots) {
  // Slots outside 0 to 19 are dropped without a driver call, so of these five only 0 and 19
  // arrive, the latter with 19 * 10 = 190.
  for (int32_t slot : {-2, 20, 1000, 0, 19}) Api().SendStopCANSignal(slot, slot * 10);
  const auto busOff = rec_->Named("GetCanBusOffCallBack");
  ASSERT_EQ(busOff.size(), 2u);
  EXPECT_EQ(busOff[0].args, (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(busOff[1].args, (std::vector<int64_t>{19, 190}));

  struct {
    int32_t a, b;
    std::vector<int64_t> forwarded;
  } rates[] = {
      {0, 19, {0, 19, 5}}, {20, 1000, {-1, -1, 5}}, {-2, 3, {-2, 3, 5}}, {-1, 20, {-1, -1, 5}}};
  for (const auto& r : rates) {
    rec_->calls.clear();
    Api().SetCANSignalRate(r.a, r.b, 5);
    ASSERT_EQ(rec_->Named("SetCanTraceInterval").size(), 1u);
    EXPECT_EQ(rec_->Named("SetCanTraceInterval")[0].args, r.forwarded);
  }

  rec_->calls.clear();
  std::vector<TStartTVRec> many(25);
  // The third field numbers the records, so the log shows which record landed in which slot.
  for (size_t i = 0; i < many.size(); ++i) many[i] = TStartTVRec{0, 1, static_cast<uint8_t>(i)};
  auto* heap = new TStartTVRec[25];
  std::copy(many.begin(), many.end(), heap);
  TStartTVRecArr arr{heap, 25};
  Api().QuenbyTraceViewerStartLogging(&arr);
  delete[] heap;  // the host releases its array after the call
  const auto starts = rec_->Named("TraceViewerStartLoggingEx");
  // Twenty-five records go in and the table takes the first 20; records 20 to 24 start nothing.
  ASSERT_EQ(starts.size(), 20u);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(starts[static_cast<size_t>(i)].args, (std::vector<int64_t>{i, 1, i}));
  EXPECT_EQ(Api().StopCanTraceLog(), 1);  // reads the library's own copy
}

TEST_F(HalcombForwarding, OpenSettingsShowsTheSameWindowWhateverTheText) {
  std::vector<std::string> shown;
  for (const char* text : {"", "anything"}) {
    vcl::ScriptModalForm(
        [&](vcl::TCustomForm& f) {
          shown.push_back(f.Caption());
          EXPECT_EQ(&f, FormWatch::Get().last);
          // Setting a modal result ends the modal loop; without it OpenSettings would not return.
          f.SetModalResult(vcl::mrCancel);
        },
        "FormSerialCommunication");
    EXPECT_EQ(Api().OpenSettings(text), 1);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"Settings", "Settings"}));
  // Still one form: both calls showed the form that SetUp had the library create.
  EXPECT_EQ(FormWatch::Get().made, 1);
}

TEST_F(HalcombForwarding, CloseDestroysTheFormAndTheNextRegistrationMakesAFreshOne) {
  EXPECT_EQ(FormWatch::Get().made, 1);
  Api().SendCallBackToQuenby(OnReceive);
  // Registering a callback while a form exists reuses it, so the count stays at 1.
  EXPECT_EQ(FormWatch::Get().made, 1);
  rec_->calls.clear();
  Api().QuenbyCloseDevice();
  EXPECT_TRUE(rec_->Named("CloseDevice").empty());  // nothing was marked on
  Api().SendNewInterfaceMessage(nullptr);
  // Closing destroyed the first form, so this registration had to make a second one.
  EXPECT_EQ(FormWatch::Get().made, 2);
  // Unloading with a form that opened nothing closes nothing.
  rec_->calls.clear();
  lib_->Unload();
  EXPECT_TRUE(rec_->Named("CloseDevice").empty());
}

}  // namespace
}  // namespace halcombtest
