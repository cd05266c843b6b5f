// Files of the hub's readers closed while a scope draws them: the close comes from the messages
// the draw's progress pumps (as a click the toolkit delivers then), and another file is opened
// into the view in the same breath. The draw ends, the closed file's items go, the new file
// shows, and the closed file is freed only after its items are gone (the sanitizers watch it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "PinFixtureWriter.h"
#include "YvdTestSupport.h"
#include "process.h"
#include "vcl/Forms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"

namespace {

namespace fs = std::filesystem;

// Runs Work once, the first time a message loop pumps after it is made.
class TOnNextPump {
 public:
  explicit TOnNextPump(std::function<void()> Work) : FWork(std::move(Work)) {
    FSaved = vcl::SetProcessEventsHook([this] {
      if (FRan) return;
      FRan = true;
      FWork();
    });
  }
  ~TOnNextPump() { vcl::SetProcessEventsHook(FSaved); }
  bool Ran() const { return FRan; }

 private:
  std::function<void()> FWork;
  vcl::TMessageLoopHook FSaved;
  bool FRan = false;
};

class HubCloseDuringDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScopeColumns();
    Dir = orvtest::MakeTempDir("hubclose");
    const std::string program = Dir + "/program";
    fs::create_directories(program);
    std::ofstream(program + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << Dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", program + "/OrvathTolvane"}));
    // The view registers with the hub, which forwards the readers' closes to it.
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(vcl::alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->ShowLoadProgress = false;
    frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(hub->MDFReader));
    frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(hub->YVDReader));
    frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    frame->SetPinSignalSet(std::make_unique<TScopePinSet>(hub->PinReader));
  }
  void TearDown() override {
    frame.reset();
    hub.reset();
    ResetScopeColumns();
  }
  // Draws the view; During runs inside the draw's first pump.
  void DrawWith(std::function<void()> During) {
    TOnNextPump pump(std::move(During));
    frame->ShowTimeRange(true, 0, -1);
    EXPECT_TRUE(pump.Ran()) << "the draw pumped no messages";
    EXPECT_FALSE(frame->Drawing());
    EXPECT_FALSE(frame->HasDeferredWork());
  }
  // The distinct sources of a set's items.
  static std::vector<const void*> Sources(const IScopeSet* Set) {
    std::vector<const void*> s;
    for (int i = 0; Set && i < Set->Count(); ++i)
      if (std::find(s.begin(), s.end(), Set->Source(i)) == s.end()) s.push_back(Set->Source(i));
    return s;
  }
  std::string WriteYvd(const std::string& Name) {
    const std::string path = Dir + "/" + Name;
    yvdtest::WriteLarge(path, 256 * 1024, 1);
    return path;
  }
  std::string WritePin(const std::string& Name) {
    pinfx::File f;
    pinfx::Channel c;
    c.Name = "Pressure";
    c.DataType = 6;
    c.RawSize = 2;
    c.Records = pinfx::Records({}, 2);
    for (uint32_t k = 0; k < 2000; ++k) {
      pinfx::Record r;
      r.Time = 1000 + 10 * k;
      r.Value = k;
      r.Raw = {static_cast<uint8_t>(k), 0};
      c.Records.push_back(r);
    }
    c.StartTime = c.Records.front().Time;
    c.EndTime = c.Records.back().Time;
    for (const char* name : {"Pressure", "Flow", "Level"}) {
      c.Name = name;
      f.Channels.push_back(c);
    }
    const std::string path = Dir + "/" + Name;
    pinfx::Save(pinfx::Build(f), path);
    return path;
  }

  std::string Dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace

TEST_F(HubCloseDuringDraw, MdfFile) {
  TMDFReader& reader = *hub->MDFReader;
  const std::string first = orvtest::CorpusDir() + "/mdf/vehicle_330.mdf";
  const std::string second = orvtest::CorpusDir() + "/mdf/vehicle_320.mdf";
  ASSERT_TRUE(reader.LoadFile(first));
  reader.SelectAll(true);
  frame->AddMdfSignals(std::make_unique<TScopeMdfSet>(&reader, reader.NewSelectedSignalSet()));
  TmdfRoot* closed = reader.FindFile(first);
  DrawWith([&] {
    ASSERT_TRUE(reader.CloseRoot(closed));
    EXPECT_EQ(reader.FindFile(first), nullptr) << "off the list at once";
    ASSERT_TRUE(reader.LoadFile(second));
    reader.FindFile(second)->SetSelected(true);
    frame->AddMdfSignals(std::make_unique<TScopeMdfSet>(&reader, reader.NewSelectedSignalSet()));
  });
  ASSERT_EQ(reader.GetFileCount(), 1);
  EXPECT_EQ(Sources(frame->MdfSet()), std::vector<const void*>{reader.GetFile(0)});
  EXPECT_EQ(frame->AllItems().size(), 8u) << "the second file's eight channels are drawn";
}

TEST_F(HubCloseDuringDraw, YvdFile) {
  TYVDReader& reader = *hub->YVDReader;
  const std::string first = WriteYvd("first.yvd"), second = WriteYvd("second.yvd");
  ASSERT_TRUE(reader.LoadFile(first));
  reader.SelectAll(true);
  frame->AddYvdSignals(std::make_unique<TScopeYvdSet>(&reader, reader.NewSelectedSignalSet()));
  ASSERT_GT(frame->YvdSet()->Count(), 0);
  TyvdRoot* closed = reader.GetFile(0);
  DrawWith([&] {
    ASSERT_TRUE(reader.CloseRoot(closed));
    EXPECT_EQ(reader.GetFileCount(), 0) << "off the list at once";
    ASSERT_TRUE(reader.LoadFile(second));
    reader.SelectAll(true);
    frame->AddYvdSignals(std::make_unique<TScopeYvdSet>(&reader, reader.NewSelectedSignalSet()));
  });
  ASSERT_EQ(reader.GetFileCount(), 1);
  EXPECT_EQ(Sources(frame->YvdSet()), std::vector<const void*>{reader.GetFile(0)});
  EXPECT_FALSE(frame->AllItems().empty());
}

TEST_F(HubCloseDuringDraw, PinFile) {
  TPinReader& reader = *hub->PinReader;
  const std::string first = WritePin("first.pin"), second = WritePin("second.pin");
  TPinRoot* closed = reader.LoadFile(first);
  ASSERT_NE(closed, nullptr);
  auto setOf = [&reader](TPinRoot* Root) {
    auto s = std::make_unique<TScopePinSet>(&reader);
    for (TPinChannel* c : Root->Channels) s->Set().Add(c);
    return s;
  };
  frame->AddPinSignals(setOf(closed));
  ASSERT_EQ(frame->PinSet()->Count(), 3);
  TPinRoot* opened = nullptr;
  DrawWith([&] {
    ASSERT_TRUE(reader.CloseRoot(closed));
    opened = reader.LoadFile(second);
    ASSERT_NE(opened, nullptr);
    frame->AddPinSignals(setOf(opened));
  });
  EXPECT_EQ(Sources(frame->PinSet()), std::vector<const void*>{opened});
  EXPECT_EQ(frame->PinSet()->Count(), 3);
}

// The hub goes with a PIN file still open: the reader closes it after the hub's own part is gone,
// and tells no one (the sanitizers watch that the gone hub is not called).
TEST_F(HubCloseDuringDraw, HubGoesWithAnOpenPinFile) {
  ASSERT_NE(hub->PinReader->LoadFile(WritePin("open.pin")), nullptr);
  frame.reset();
  hub.reset();
  EXPECT_EQ(frmGlobal, nullptr);
}
