// The item manager over the hub's readers: the data-file list, the item information, single
// mode's result, the mixed-recording rules of the selection, recording tabs and the CAN debug
// export's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "MdfFixtureWriter.h"
#include "YvdFixtureWriter.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSData.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/workspace/AddSignal.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "viewer/workspace/SignalDetails.h"
#include "win/hooks.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

class ItemManager : public testing::Test {
 protected:
  void SetUp() override {
    ClearModalScripts();
    ClearDialogScripts();
    TakeMessageDlgLog();
    dir = orvtest::MakeTempDir("items");
    const std::string programDir = orvtest::MakeTempDir("program");
    std::ofstream(programDir + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", programDir + "/OrvathTolvane"}));
    form.reset(TCustomForm::Create<TfrmAddSignal>(nullptr));
  }
  void TearDown() override {
    form.reset();
    hub->MDFReader->CloseAll();
    hub->YVDReader->CloseAll();
    hub.reset();
    ResetScopeColumns();
    ClearModalScripts();
    ClearDialogScripts();
    win::ClearMessageBoxScript();
  }
  // A recording of Tabs tabs of one item "Speed", on days 1, 2, ... of March 2024.
  TyvdRoot* OpenYvd(const std::string& Name, int Tabs) {
    yvdtest::Recording rec;
    for (int t = 0; t < Tabs; ++t) {
      yvdtest::Tab tab = yvdtest::TabOf(1, 0x0101, 0, 10);
      tab.day = static_cast<uint8_t>(t + 1);
      tab.month = 3;
      rec.tabs.push_back(tab);
    }
    const std::string path = dir + "/" + Name + ".yvd";
    yvdtest::WriteFile(path, rec);
    EXPECT_TRUE(hub->YVDReader->LoadFile(path));
    return hub->YVDReader->FindFile(path);
  }
  // An MDF file of a time channel and a 64-bit string channel "Code".
  void OpenMdf() {
    mdffx::Group g = mdffx::TimedGroup(16, {0, 0.1}, 0.1);
    mdffx::Channel c;
    c.Name = "Code";
    c.StartBit = 64;
    c.Bits = 64;
    c.DataType = 7;
    g.Channels.push_back(c);
    mdffx::File f;
    f.DataGroups.resize(1);
    f.DataGroups[0].Groups.push_back(g);
    const std::string path = dir + "/codes.dat";
    mdffx::Save(mdffx::Build(f), path);
    ASSERT_TRUE(hub->MDFReader->LoadFile(path));
  }
  // Shows the form; Script acts as the user while it is shown.
  void Run(std::function<void()> Script) {
    ScriptModalForm(
        [&](TCustomForm& F) {
          Script();
          if (F.ModalResult() == mrNone) F.SetModalResult(mrCancel);
        },
        "frmAddSignal");
    form->ShowModal();
  }
  int FileRow(TObject* Root) { return form->lstFiles->Items().IndexOfObject(Root); }
  void ClickFile(TObject* Root) { user::Select(*form->lstFiles, FileRow(Root)); }
  std::vector<std::string> Selected() {
    std::vector<std::string> r;
    for (int i = 0; i < form->lstSelectedItems->Items().Count(); ++i)
      r.push_back(form->lstSelectedItems->Items().Strings(i));
    return r;
  }
  std::string dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TfrmAddSignal> form;
};

}  // namespace

// The empty default container is not listed; once it holds a signal it is listed first.
TEST_F(ItemManager, DefaultContainerListedOnceItHoldsASignal) {
  OpenMdf();
  form->Reload();
  ASSERT_EQ(form->lstFiles->Items().Count(), 1);
  EXPECT_EQ(form->lstFiles->Items().Strings(0), "codes.dat");
  TcsRoot* def = hub->CCSReader->GetDefaultRoot();
  auto* s = new TcsDataFormula(hub->CCSReader, def);
  s->Name = "Twice";
  s->Expression = "2*3";
  s->Compile();
  ASSERT_TRUE(def->AddSignal(s));
  form->Reload();
  ASSERT_EQ(form->lstFiles->Items().Count(), 2);
  EXPECT_EQ(form->lstFiles->Items().Objects(0), def);
  EXPECT_EQ(form->lstFileItems->Items().Strings(0), "Twice");
}

// A 64-bit string channel's type names its 8 characters; a double click shows its details;
// single mode returns the focused item.
TEST_F(ItemManager, StringChannelInfoAndSingleModeResult) {
  OpenMdf();
  form->SetSingleMode(true);
  ScriptModalForm(
      [](TCustomForm& F) {
        auto& f = dynamic_cast<TfrmAddSignal&>(F);
        EXPECT_FALSE(f.pnlSelectedItems->Visible());
        ASSERT_EQ(f.lstFileItems->Items().Count(), 1);
        EXPECT_NE(f.lblType->Caption().find("(8 characters)"), std::string::npos)
            << f.lblType->Caption();
        EXPECT_EQ(f.lblSamples->Caption(), "Samples count: 2");
        // A double click shows the item's details, without a "Chart" page.
        bool details = false;
        ScriptModalForm(
            [&](TCustomForm& D) {
              auto& d = dynamic_cast<TfrmSignalDetails&>(D);
              details = true;
              EXPECT_EQ(d.Caption(), "Item details [Code]");
              EXPECT_FALSE(d.tsChart->TabVisible());
              d.SetModalResult(mrCancel);
            },
            "frmSignalDetails");
        user::DblClick(*f.lstFileItems);
        EXPECT_TRUE(details);
        user::Click(*f.btnSelect);
      },
      "frmAddSignal");
  ASSERT_EQ(form->ShowModal(), mrOk);
  auto* c = dynamic_cast<TmdfCN*>(form->FocusedItem());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Name, "Code");
}

// Without mixed content a second recording adds nothing; with items of two recordings the
// switch cannot be turned off; tabs list and suffix with zero-padded numbers.
TEST_F(ItemManager, MixedRecordingsRules) {
  TyvdRoot* first = OpenYvd("first", 12);
  TyvdRoot* second = OpenYvd("second", 3);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->Tabs.size(), 12u);
  Run([&] {
    ClickFile(first);
    form->actInsert->Execute();
    EXPECT_EQ(Selected(), (std::vector<std::string>{"Speed"}));
    ClickFile(second);
    form->actInsert->Execute();
    form->actInsertAll->Execute();
    EXPECT_EQ(Selected(), (std::vector<std::string>{"Speed"}));
    EXPECT_FALSE(second->Signals[0]->Selected);

    form->actMixedYVD->Execute();  // on
    ASSERT_TRUE(form->actMixedYVD->Checked());
    EXPECT_TRUE(form->pnlRecordings->Visible());
    ASSERT_EQ(form->lstRecordings->Items().Count(), 3);
    user::Select(*form->lstRecordings, 2);
    form->actInsert->Execute();
    EXPECT_EQ(Selected(), (std::vector<std::string>{"Speed [Rec 01]", "Speed [Rec 3]"}));
    ClickFile(first);
    ASSERT_EQ(form->lstRecordings->Items().Count(), 12);
    EXPECT_EQ(form->lstRecordings->Items().Strings(0).rfind("Recording 01 at ", 0), 0u)
        << form->lstRecordings->Items().Strings(0);
    user::Select(*form->lstRecordings, 2);
    form->actInsertAll->Execute();
    EXPECT_EQ(Selected(), (std::vector<std::string>{"Speed [Rec 03]", "Speed [Rec 3]"}));

    win::ScriptMessageBoxAnswer(win::IDOK, "conflicted");
    form->actMixedYVD->Execute();  // refused
    EXPECT_TRUE(form->actMixedYVD->Checked());
    const auto log = TakeMessageDlgLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Text,
              "Please remove conflicted items from selection before switch off multi YVD file "
              "support.");
  });
}

// "1" on a recording writes its CAN debug listing: the message on success, an error naming the
// file when it cannot be written.
TEST_F(ItemManager, CanDebugExportMessageFollowsTheDump) {
  TyvdRoot* root = OpenYvd("debug", 1);
  ASSERT_NE(root, nullptr);
  Run([&] {
    ClickFile(root);
    struct Case {
      std::string File;
      std::string Message;
    };
    const std::string bad = dir + "/missing/folder/debug.txt";
    for (const Case& c :
         {Case{dir + "/debug.txt", "Can debug information is successfully exported!"},
          Case{bad, "Can debug information cannot be exported to \"" + bad + "\"!"}}) {
      SCOPED_TRACE(c.File);
      ScriptDialog([&](TCommonDialog& D) {
        auto& s = static_cast<TSaveDialog&>(D);
        EXPECT_EQ(s.Filter, "Can Debug (*.txt)|*.txt");
        EXPECT_EQ(s.FileName, ChangeFileExt(root->SourceFileName, ".txt"));
        s.FileName = c.File;
        return true;
      });
      win::ScriptMessageBoxAnswer(win::IDOK);
      user::PressKey(*form->lstFiles, '1');
      const auto log = TakeMessageDlgLog();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].Text, c.Message);
    }
  });
  EXPECT_TRUE(fs::exists(dir + "/debug.txt"));
}

// "Templates ": a click from 60 px on drops the recent templates, further left it browses; the
// chosen template closes the form with OK.
TEST_F(ItemManager, TemplatesButtonMenuOrOpenWindow) {
  OpenMdf();
  TPopupMenu* shown = nullptr;
  TPopupMenuHook old = SetPopupMenuHook([&](TPopupMenu& M, int, int) { shown = &M; });
  const std::string chosen = dir + "/run.yst";
  std::ofstream(chosen) << "[x]\n";
  ScriptDialog([&](TCommonDialog& D) {
    static_cast<TOpenDialog&>(D).FileName = chosen;
    return true;
  });
  ScriptModalForm(
      [&](TCustomForm& F) {
        auto& f = dynamic_cast<TfrmAddSignal&>(F);
        user::Click(*f.btnTemplates, 70, 5);
        EXPECT_EQ(shown, f.popupTemplates);
        EXPECT_EQ(f.ModalResult(), mrNone);
        EXPECT_EQ(PendingDialogScripts(), 1u);
        user::Click(*f.btnTemplates, 59, 5);
        if (f.ModalResult() == mrNone) f.SetModalResult(mrCancel);
      },
      "frmAddSignal");
  EXPECT_EQ(form->ShowModal(), mrOk);
  SetPopupMenuHook(old);
  EXPECT_EQ(form->TemplateFile, chosen);
}
