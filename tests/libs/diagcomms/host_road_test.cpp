// The program's road through the library on the real driver, the stand-in CAN library and the
// simulated module: callbacks, a module command, a trace, bus statistics and unloading; and
// OpenDevice with candevices.ini beside the program.
#include <filesystem>
#include <fstream>
#include <memory>

#include "DriverFixture.h"
#include "HalcombFixture.h"
#include "SevrikRecorder.h"
#include "sim/SimModule.h"
#include "vcl/ComCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "win/messages.h"

namespace halcombtest {
namespace {

using sevriktest::Received;

// Runs the library on the real driver over a simulated CAN bus where a module model answers
// commands and can send periodic frames. The callbacks are plain function pointers without a
// context argument, so they append to function-local static lists that SetUp empties. One test has
// the host open the adapter and the library trace it; the other lets the library open it from the
// ini file and close it again. Trace frames arrive only while the test thread pumps messages, so
// time has to pass through PumpFor.
std::vector<TraceFrameRecord>& Traced() {
  static std::vector<TraceFrameRecord> t;
  return t;
}
// Copies the frames, so that the test can read them after the callback has returned.
void OnTrace(uint16_t count, const TraceFrameRecord* frames) {
  Traced().insert(Traced().end(), frames, frames + count);
}

struct StatusLine {
  std::string text;
  int32_t status;
};
std::vector<StatusLine>& StatusLines() {
  static std::vector<StatusLine> s;
  return s;
}
void OnStatus(const char* text, int32_t status) { StatusLines().push_back({text, status}); }

// Pumps the calling thread's messages for ms of clock time (trace timers fire only here).
void PumpFor(uint32_t ms) {
  const uint32_t until = win::GetTickCount() + ms;
  for (;;) {
    const uint32_t now = win::GetTickCount();
    // The signed difference keeps this right when the tick count wraps: with until at 0x10 and now
    // at 0xFFFFFFF0 it gives 32 ms left. WaitMessage can return early for a message, so the
    // remaining time is worked out afresh each round.
    if (static_cast<int32_t>(until - now) <= 0) break;
    win::WaitMessage(until - now);
    win::PumpMessages();
  }
}

sim::SimModuleConfig ModuleOn(const std::string& bus, uint32_t rate, bool periodic) {
  sim::SimModuleConfig c;
  c.channel = bus;
  c.bitRate = rate;
  // Without groups the module sends nothing by itself but still answers commands, which gives a
  // silent bus with a live module.
  if (!periodic) c.groups.clear();
  return c;
}

class HalcombHostRoad : public testing::Test {
 protected:
  // The simulated adapter is registered before the driver loads, and the shared lists are emptied
  // because they outlive a single test.
  void SetUp() override {
    bus_ = sevriktest::TestChannel();
    vbus::SetHardware("canlib", {sevriktest::Leaf(bus_)});
    Received().clear();
    Traced().clear();
    StatusLines().clear();
    host_ = std::make_unique<sevriktest::Driver>();
    ASSERT_TRUE(host_->Ok());
  }
  // Takes things down in reverse order of use: the library, then the driver it calls, then the
  // simulated hardware under both.
  void TearDown() override {
    lib_.reset();
    host_.reset();
    vbus::ClearHardware("canlib");
  }
  const sevriktest::SevrikApi& Host() { return *host_->operator->(); }
  // Loading is left to the test, so the module can be on the bus first and one test can load the
  // library afresh for each pass.
  void LoadHalcomb() {
    lib_ = std::make_unique<Library>("Halcomb.so");
    ASSERT_TRUE(lib_->Ok()) << lib_->Error();
  }
  const HalcombApi& Api() { return *lib_->operator->(); }

  // A module command from the host's own driver handle; true when the module answered.
  bool Exchange(int32_t handle) {
    // The command goes out on 0x7E5 and the answer is awaited on 0x7E4. The same record serves for
    // both, and the answer must repeat the command byte 96.
    auto msg = sevriktest::Message(1, handle, 0x7E5, 0x7E4, {96, 0, 0, 0, 0, 0, 0, 0});
    if (!Host().SendSimpleMessageToCANChannel(*msg)) return false;
    return Host().ReadSimpleMessageFromCANChannel(msg.get(), 500) && msg->Data[0] == 96;
  }

  std::string bus_;
  std::unique_ptr<sevriktest::Driver> host_;
  std::unique_ptr<Library> lib_;
};

TEST_F(HalcombHostRoad, TheProgramsCallingOrder) {
  sim::SimModule module(ModuleOn(bus_, 500000, true));
  LoadHalcomb();
  Api().SendNewInterfaceMessage(nullptr);
  EXPECT_EQ(Api().SendCallBackToQuenby(sevriktest::OnReceive), 1);

  AdapterInitRecord init = sevriktest::Init(1, 0, -1, 500000);
  ASSERT_EQ(Host().DR_Init_Device(&init), 1u);
  // DR_Init_Device writes the handle it opened into the record, replacing the wanted channel
  // number.
  const int32_t handle = init.Channel1;
  ASSERT_TRUE(Exchange(handle));
  std::vector<TraceFrameRecord> exchange;
  // The module's periodic frames reach this callback too, so only the two command identifiers are
  // kept; they must appear as request, then answer.
  for (const TraceFrameRecord& r : Received())
    if (orv::ByValue(r.Id) == 0x7E5 || orv::ByValue(r.Id) == 0x7E4) exchange.push_back(r);
  ASSERT_EQ(exchange.size(), 2u);
  EXPECT_EQ(orv::ByValue(exchange[0].Id), 0x7E5u);
  EXPECT_EQ(exchange[0].Data[0], 96);
  EXPECT_EQ(orv::ByValue(exchange[1].Id), 0x7E4u);
  EXPECT_EQ(exchange[1].Data[1], module.NodeId());

  // A trace of the current device, started as the program does.
  EXPECT_EQ(Api().SendCanTraceCallBack(OnTrace), 1);
  auto* records = new TStartTVRec[1]{{0, 1, static_cast<uint8_t>(handle)}};
  TStartTVRecArr arr{records, 1};
  EXPECT_EQ(Api().QuenbyTraceViewerStartLogging(&arr), 1);
  // The array is deleted before a single frame is pumped, so the trace must not depend on the
  // caller's memory.
  delete[] records;
  PumpFor(600);
  ASSERT_GT(Traced().size(), 5u);
  for (const TraceFrameRecord& r : Traced()) {
    EXPECT_EQ(orv::ByValue(r.Tag), 0);  // byte 20: the slot
    // The exchange was over before the trace began, so only the periodic identifiers 0x181 to
    // 0x184 are expected.
    EXPECT_GE(orv::ByValue(r.Id), 0x181u);
    EXPECT_LE(orv::ByValue(r.Id), 0x184u);
  }
  EXPECT_EQ(Api().StopCanTraceLog(), 1);
  // A short pump lets frames already under way arrive before the count is taken; otherwise they
  // would look like frames traced after the stop.
  PumpFor(50);
  const size_t stopped = Traced().size();
  PumpFor(600);
  EXPECT_EQ(Traced().size(), stopped);
  Api().FreeCanTrace();
  PumpFor(300);
  EXPECT_EQ(Traced().size(), stopped);

  BusStatisticsRecord st;
  std::memset(&st, 0xFF, sizeof st);
  EXPECT_EQ(Api().GetBusStatistics(1, 0, &st), 0);
  EXPECT_GT(orv::ByValue(st.Received), 0u);
  EXPECT_EQ(orv::ByValue(st.BitRate), 500000u);
  EXPECT_EQ(st.Active, 1);
  std::memset(&st, 0xFF, sizeof st);
  // The return value is 0 for the open adapter as well as for type 14, so only the contents tell
  // them apart: here the record is all zeros.
  EXPECT_EQ(Api().GetBusStatistics(14, 0, &st), 0);
  const BusStatisticsRecord zero{};
  EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);

  // Unloading the library leaves the host's channel working.
  lib_->Unload();
  EXPECT_TRUE(Exchange(handle));
}

// The text lines of a control of the library's form, found by name.
vcl::TTreeNode* TopNode(vcl::TCustomForm& form, const std::string& text) {
  // The cast gives null when the component is absent or of another class. Only top-level nodes are
  // searched, and no match also returns null.
  auto* tree = dynamic_cast<vcl::TTreeView*>(form.FindComponent("TreeView1"));
  if (!tree) return nullptr;
  for (vcl::TTreeNode* n : tree->Items().Roots())
    if (n->Text() == text) return n;
  return nullptr;
}

TEST_F(HalcombHostRoad, OpenDeviceOpensTheChosenAdapterAndCloseDeviceClosesIt) {
  // Another library with a CloseDevice of its own is loaded first: the library still closes the
  // driver's adapter.
  const win::HMODULE other =
      win::LoadLibrary(OutPath("variants/halcomb_recorder/Sevrik.so").c_str());
  ASSERT_NE(other, nullptr);
  auto* recorded =
      reinterpret_cast<recorder::StateFn>(win::GetProcAddress(other, recorder::kStateExport))();
  recorded->Reset();

  const std::filesystem::path ini = std::filesystem::path(win::GetProgramFolder()) / "ini";
  std::filesystem::create_directories(ini);
  // The rate is given in thousands: 250 here must match the module's 250000 bit/s and the BitRate1
  // checked below. The temporary stream closes at the end of the statement, so the file is
  // complete before OpenDevice reads it.
  std::ofstream(ini / "candevices.ini")
      << "[DEVICES]\nKvaser Leaf Light HS=ON\nKvaser Leaf Light HS Channel_1=ON\n"
         "Kvaser Leaf Light HS Channel_1_Rate=250\n";

  // Each pass loads the library anew. The first has bus traffic and closes through
  // QuenbyCloseDevice; the second is silent and closes by unloading.
  for (const bool periodic : {true, false}) {
    SCOPED_TRACE(periodic ? "module sending" : "module silent");
    StatusLines().clear();
    FormWatch::Get() = FormWatch{};
    auto module = std::make_unique<sim::SimModule>(ModuleOn(bus_, 250000, periodic));
    LoadHalcomb();
    Api().dllAfterCreateForm(&FormWatch::Hook, reinterpret_cast<uintptr_t>(&FormWatch::Get()));
    Api().SendNewInterfaceMessage(OnStatus);
    ASSERT_EQ(Api().OpenDevice(), 1);

    uint8_t count = 0;
    ConnectedChannelEntry entries[20];
    ASSERT_EQ(Host().GetConnectedChannels(&count, entries), 1);
    ASSERT_GE(count, 1);
    // The entry wanted is the last one; the check above keeps count - 1 from going below zero.
    const ConnectedChannelEntry& e = entries[count - 1];
    EXPECT_EQ(e.AdapterType, 1);
    EXPECT_EQ(orv::ByValue(e.Channel1), 0);
    EXPECT_EQ(orv::ByValue(e.Channel2), -1);
    EXPECT_EQ(orv::ByValue(e.BitRate1), 250000u);

    ASSERT_EQ(StatusLines().size(), 1u);
    if (periodic) {
      EXPECT_EQ(StatusLines()[0].text, "Kvaser Leaf Light HS. Channel 0 - ONLINE. ");
      EXPECT_EQ(StatusLines()[0].status, 1);
    } else {
      // The adapter opened, but nothing was heard on the bus, so the line says OFFLINE with status
      // 3 instead of 1.
      EXPECT_EQ(StatusLines()[0].text, "Kvaser Leaf Light HS. Channel 0 - OFFLINE. ");
      EXPECT_EQ(StatusLines()[0].status, 3);
    }

    PTCANDeviceSettings list{};
    Api().GetActiveDevices(&list);
    ASSERT_EQ(list.Count, 1);
    EXPECT_EQ(orv::FixedText(list.Items[0].DeviceName), "Kvaser Leaf Light HS , CAN Channel 0");
    EXPECT_EQ(list.Items[0].AdapterType, 1);
    EXPECT_EQ(list.Items[0].ChannelMode, orv::ByValue(e.Channel1));  // offset 32: the handle
    orv::ReleaseDeviceSettingsList(list);

    ASSERT_EQ(FormWatch::Get().made, 1);
    auto* form = static_cast<vcl::TCustomForm*>(FormWatch::Get().last);
    auto* tree = dynamic_cast<vcl::TTreeView*>(form->FindComponent("TreeView1"));
    auto* memo = dynamic_cast<vcl::TMemo*>(form->FindComponent("Memo1"));
    ASSERT_TRUE(tree && memo);
    // Selecting the node is what fills the memo, so the lines are read only afterwards.
    tree->SetSelected(TopNode(*form, "Kvaser Leaf Light HS"));
    ASSERT_GT(memo->Lines().Count(), 0);
    EXPECT_EQ(memo->Lines()[0].rfind("Manufacturer: ", 0), 0u) << memo->Lines()[0];

    // The module answers through the channel the library opened; closing the library's form,
    // or unloading the library with its form, closes the driver's adapter.
    ASSERT_TRUE(Exchange(0));
    if (periodic) {
      Api().QuenbyCloseDevice();
      // The module is still on the bus, so a failed exchange means that the channel was closed.
      EXPECT_FALSE(Exchange(0));
      Api().SendNewInterfaceMessage(nullptr);
      EXPECT_EQ(FormWatch::Get().made, 2);
      lib_.reset();
    } else {
      lib_.reset();
      EXPECT_FALSE(Exchange(0));
    }
    // The recorder exports the same function name; an empty log shows that the close did not go to
    // the wrong module.
    EXPECT_TRUE(recorded->Named("CloseDevice").empty());
  }
  // Removed so that later tests do not open an adapter from this file.
  std::filesystem::remove(ini / "candevices.ini");
  win::FreeLibrary(other);
}

}  // namespace
}  // namespace halcombtest
