// A scope frame on a form beside the program's hub, showing logger recordings written into a
// test folder and opened by the hub's recording reader.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ScriptedSets.h"
#include "YvdTestSupport.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

namespace scopetest {

class HubRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScopeColumns();
    win::ClearMessageBoxScript();
    dir = orvtest::MakeTempDir("scoperec");
    const std::string program = dir + "/program";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(dir + "/rec");
    std::ofstream(program + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", program + "/OrvathTolvane"}));
    form = std::make_unique<vcl::TForm>(nullptr);
    form->AfterConstruction();
    form->SetBounds(0, 0, 1000, 700);
    form->Show();
  }
  void TearDown() override {
    frame.reset();
    form.reset();
    hub.reset();
    ResetScopeColumns();
    win::ClearMessageBoxScript();
    vcl::TakeMessageDlgLog();
  }
  // R written as Name in the recordings folder; its path.
  std::string WriteRecording(const std::string& Name, const yvdtest::Recording& R) {
    const std::string path = dir + "/rec/" + Name;
    yvdtest::WriteFile(path, R);
    return path;
  }
  // A frame on the form with every signal of the recording Path, drawn whole.
  TdvFrameScope& Show(const std::string& Path) {
    TYVDReader& reader = *hub->YVDReader;
    EXPECT_TRUE(reader.LoadFile(Path));
    TyvdRoot* root = reader.FindFile(Path);
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->SetParent(form.get());
    frame->SetAlign(vcl::alClient);
    frame->ShowLoadProgress = false;
    frame->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
    frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(&reader));
    frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
    frame->SetPinSignalSet(std::make_unique<scripted::Pin>());
    auto set = std::make_unique<TScopeYvdSet>(&reader);
    if (root)
      for (auto& s : root->Signals) set->Set().Add(s.get());
    frame->AddYvdSignals(std::move(set));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
    return *frame;
  }
  // The grid row of the item named Name; -1 when none.
  int RowOf(const std::string& Name) const {
    for (int r = 1; r < frame->gridDetails->RowCount(); ++r)
      if (frame->gridDetails->Cells(frame->colName, r) == Name) return r;
    return -1;
  }
  TyvdRoot* Opened(const std::string& Name) const {
    return hub->YVDReader->FindFile(dir + "/rec/" + Name);
  }

  std::string dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<vcl::TForm> form;
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace scopetest
