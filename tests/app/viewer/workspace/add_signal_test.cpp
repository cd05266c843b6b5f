// The item manager over the hub's readers: the data-file list, the item information, single
// mode's result, the mixed-recording rules of the selection, recording tabs, the CAN debug
// export's message, the calculated-signal buttons (the scope's editor interface, answered by the
// hub's editor form), the details of calculated signals and shared-frame recording items, the
// drawing of unavailable calculated signals and what closing a file does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "MdfFixtureWriter.h"
#include "ScriptedSets.h"
#include "SharedFrameItems.h"
#include "YvdFixtureWriter.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSConversion.h"
#include "viewer/formats/CSData.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/AddSignal.h"
#include "viewer/workspace/CFormDVCalculated.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "viewer/workspace/SignalDetails.h"
#include "win/hooks.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

const char* const kRecSpeed = "rec.yvd|0001|Speed";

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
    frame.reset();
    imported.reset();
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
  // An MDF file Name of a time channel and a 16-bit "Speed" of 20 records.
  TmdfRoot* OpenRamp(const std::string& Name) {
    mdffx::Group g = mdffx::RampGroup("Speed", 20, 10);
    mdffx::File f;
    f.DataGroups.resize(1);
    f.DataGroups[0].Groups.push_back(g);
    const std::string path = dir + "/" + Name;
    mdffx::Save(mdffx::Build(f), path);
    EXPECT_TRUE(hub->MDFReader->LoadFile(path));
    return hub->MDFReader->FindFile(path);
  }
  // A formula signal of the default container over Reference, selected.
  TcsData* AddFormula(const std::string& Name, const std::string& Reference) {
    TcsRoot* def = hub->CCSReader->GetDefaultRoot();
    auto* s = new TcsDataFormula(hub->CCSReader, def);
    s->Name = Name;
    s->Expression = "{" + Reference + "} * 2";
    s->Compile();
    s->SetRate(100);
    EXPECT_TRUE(def->AddSignal(s));
    s->SetSelected(true);
    return s;
  }
  std::vector<std::string> FileItems() {
    std::vector<std::string> r;
    for (int i = 0; i < form->lstFileItems->Items().Count(); ++i)
      r.push_back(form->lstFileItems->Items().Strings(i));
    return r;
  }
  // A double click on file item Row; Script acts in the details form it opens.
  void Details(int Row, std::function<void(TfrmSignalDetails&)> Script) {
    user::Select(*form->lstFileItems, Row);
    ScriptModalForm(
        [&](TCustomForm& F) {
          Script(dynamic_cast<TfrmSignalDetails&>(F));
          user::Click(*dynamic_cast<TfrmSignalDetails&>(F).btnClose);
        },
        "frmSignalDetails");
    user::DblClick(*form->lstFileItems);
    EXPECT_EQ(PendingModalScripts(), 0u) << "no details for row " << Row;
  }
  // The editor the "Add" or "Edit" button opens; Fill acts in it, then OK.
  void InEditor(std::function<void(TfrmCalculated&)> Fill) {
    ScriptModalForm(
        [Fill](TCustomForm& F) {
          auto& c = dynamic_cast<TfrmCalculated&>(F);
          Fill(c);
          user::Click(*c.btnOK);
          EXPECT_EQ(c.ModalResult(), mrOk) << "the editor refused";
          if (c.ModalResult() == mrNone) c.SetModalResult(mrCancel);
        },
        "frmCalculated");
  }
  // Picks the recording's "Speed" for Edit through the editor's "..." (the item manager in
  // single mode).
  static void Browse(TfrmCalculated& C, TEdit* Edit) {
    ScriptModalForm(
        [](TCustomForm& F) {
          auto& f = dynamic_cast<TfrmAddSignal&>(F);
          EXPECT_TRUE(f.SingleMode());
          for (int i = 0; i < f.lstFiles->Items().Count(); ++i)
            if (dynamic_cast<TyvdRoot*>(f.lstFiles->Items().Objects(i)))
              user::Select(*f.lstFiles, i);
          user::Select(*f.lstFileItems, f.lstFileItems->Items().IndexOf("Speed"));
          user::Click(*f.btnSelect);
        },
        "frmAddSignal");
    user::Focus(*Edit);
    user::Click(*C.btnBrowseCustom);
  }
  TButton* Button(const std::string& Name) {
    auto* b = dynamic_cast<TButton*>(form->FindComponent(Name));
    EXPECT_NE(b, nullptr) << Name;
    return b;
  }

  std::string dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TfrmAddSignal> form;
  std::unique_ptr<TdvFrameScope> frame;
  std::unique_ptr<TyvdSignalSet> imported;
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

// "Add calculated signal" builds the editor's signal into the default container, which is then
// listed first; each kind shows its type, formula or labelled parameters in its details.
TEST_F(ItemManager, AddedCalculatedSignalsShowTheirParametersInTheirDetails) {
  ASSERT_NE(OpenYvd("rec", 1), nullptr);
  auto page = [](TfrmCalculated& C, TTabSheet* P) {
    user::Select(*C.pcCalculatedType, P->TabIndex());
  };
  auto method = [](TfrmCalculated& C, const std::string& Name) {
    user::Select(*C.cbMethod, C.cbMethod->Items().IndexOf(Name));
  };
  struct Case {
    std::string Name;
    std::function<void(TfrmCalculated&)> Fill;
    std::string SignalType;
    bool Formula;
    std::vector<std::string> Labels, Texts;  // of the parameter edits shown, in order
  };
  const std::string ref = kRecSpeed;
  const std::vector<Case> cases = {
      {"Twice",
       [&](TfrmCalculated& C) { C.edtFormula->SetText("{" + ref + "} * 2"); },
       "Generic formula",
       true,
       {},
       {}},
      {"Low byte",
       [&](TfrmCalculated& C) {
         page(C, C.tabCustom);
         method(C, "Binary AND");
         Browse(C, C.edtInput1);
         C.edtInput2->SetText("0xFF");
       },
       "Predefined\\Binary AND",
       false,
       {"Input", "Mask"},
       {ref, "0x000000FF"}},
      {"Steps",
       [&](TfrmCalculated& C) {
         page(C, C.tabCustom);
         method(C, "Delta");
         Browse(C, C.edtInput1);
         C.edtInput2->SetText("3");
       },
       "Predefined\\Delta",
       false,
       {"Input", "Count"},
       {ref, "3"}},
      {"Window",
       [&](TfrmCalculated& C) {
         page(C, C.tabCustom);
         method(C, "Threshold 3");
         C.edtInput1->SetText("1");
         C.edtInput2->SetText("5");
         Browse(C, C.edtInput3);
         Browse(C, C.edtInput4);
         Browse(C, C.edtInput5);
       },
       "Predefined\\Threshold 3",
       false,
       {"Constant 1", "Constant 2", "Input 1", "Input 2", "Input 3"},
       {"1", "5", ref, ref, ref}},
      {"Bit 3",
       [&](TfrmCalculated& C) {
         page(C, C.tabBitwise);
         C.edtSignal->SetText(ref);
         C.edtMask->SetText("0x008");
       },
       "Bitwise logic\\Mask",
       false,
       {"Input", "Mask"},
       {ref, "0x00000008"}},
  };
  TcsRoot* def = hub->CCSReader->GetDefaultRoot();
  Run([&] {
    EXPECT_EQ(form->lstFiles->Items().IndexOfObject(def), -1);
    EXPECT_TRUE(form->tbCalculated->Visible());
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.Name);
      InEditor([&](TfrmCalculated& C) {
        C.edtName->SetText(c.Name);
        c.Fill(C);
      });
      user::Click(*Button("btnAddCalculatedSignal"));
      ASSERT_EQ(def->Signals.size(), i + 1);
      ASSERT_EQ(form->lstFiles->Items().Objects(0), def);
      ClickFile(def);
      ASSERT_EQ(FileItems().size(), i + 1);
      ASSERT_EQ(FileItems()[i], c.Name);
      Details(static_cast<int>(i), [&](TfrmSignalDetails& D) {
        EXPECT_EQ(D.Caption(), "Item details [" + c.Name + "]");
        EXPECT_EQ(D.edtCsSignalType->Text(), c.SignalType);
        EXPECT_EQ(D.memCsFormula->Visible(), c.Formula);
        if (c.Formula) EXPECT_EQ(D.memCsFormula->Text(), "{" + ref + "} * 2");
        std::vector<std::string> labels, texts;
        for (TLabeledEdit* e : D.edtCsParams)
          if (e->Visible()) {
            labels.push_back(e->EditLabel()->Caption());
            texts.push_back(e->Text());
          }
        EXPECT_EQ(labels, c.Labels);
        EXPECT_EQ(texts, c.Texts);
      });
    }
    // A predefined method's description stands in the description memo.
    Details(1, [](TfrmSignalDetails& D) {
      EXPECT_EQ(D.memCsDescription->Text(), csMethodDescriptions[csmBinaryAND - 1]);
    });
  });
}

// "Edit calculated signal" is offered for a container's items only while OnChangeCS is set; the
// editor's changes reach the signal, the container is told and a new name is listed.
TEST_F(ItemManager, EditCalculatedSignalWritesBackAndTellsTheContainer) {
  TyvdRoot* rec = OpenYvd("rec", 1);
  ASSERT_NE(rec, nullptr);
  TcsData* s = AddFormula("Twice", kRecSpeed);
  TcsRoot* def = hub->CCSReader->GetDefaultRoot();
  Run([&] {
    ClickFile(def);
    EXPECT_FALSE(Button("btnEditCalculatedSignal")->Enabled());
  });
  std::vector<TcsRoot*> told;
  form->OnChangeCS = [&](TcsRoot* R) { told.push_back(R); };
  Run([&] {
    ClickFile(rec);
    EXPECT_FALSE(form->actEditCalculatedSignal->Enabled());
    ClickFile(def);
    EXPECT_TRUE(form->actEditCalculatedSignal->Enabled());
    InEditor([](TfrmCalculated& C) {
      EXPECT_EQ(C.edtName->Text(), "Twice");
      C.edtName->SetText("Double speed");
      C.edtUnits->SetText("km/h");
    });
    user::Click(*Button("btnEditCalculatedSignal"));
    EXPECT_EQ(FileItems(), (std::vector<std::string>{"Double speed"}));
  });
  EXPECT_EQ(told, (std::vector<TcsRoot*>{def}));
  EXPECT_EQ(s->Name, "Double speed");
  EXPECT_EQ(s->Units, "km/h");
  // In single mode the calculated-signal toolbar is gone.
  form->SetSingleMode(true);
  EXPECT_FALSE(form->tbCalculated->Visible());
}

// "Save calculated signals" is shown only with OnSaveCS, and its click runs it.
TEST_F(ItemManager, SaveCalculatedSignalsRunsOnSaveCS) {
  AddFormula("Twice", kRecSpeed);
  Run([&] { EXPECT_FALSE(form->actSaveCalculatedSignals->Visible()); });
  int saved = 0;
  form->OnSaveCS = [&](TObject*) { ++saved; };
  Run([&] {
    EXPECT_TRUE(form->actSaveCalculatedSignals->Visible());
    user::Click(*Button("btnSaveCalculatedSignals"));
  });
  EXPECT_EQ(saved, 1);
}

// Items sharing FlexRay frames: the item with sub-items lists their item and message handles
// (low byte first) and names its PDU; a sub-item shows its own; a CAN message names none.
TEST_F(ItemManager, SharedFrameItemsListTheirSubItemsHandles) {
  TyvdRoot* root = OpenYvd("rec", 1);
  ASSERT_NE(root, nullptr);
  const Tmonitor_remote_list_struct list = SharedFrameItems(std::string("PDU_Front\0\0", 11));
  imported = root->ImportMonitorSignals(list);
  ASSERT_NE(imported, nullptr);
  ASSERT_EQ(root->Signals.size(), 3u);
  auto* owner = dynamic_cast<TyvdSignalCanMonitor*>(root->Signals[1].get());
  ASSERT_TRUE(owner && owner->Partners().size() == 2u);
  struct Case {
    int Row;
    std::string Label, Name, ItemHandles, MessageHandles;
  };
  // Imported items take the free item handles 2 and 3; an identifier up to 0x7FF arrives under
  // its two bytes swapped, shown low byte first as the identifier again.
  const Case cases[] = {
      {0, "Message name", "", "0x0100", "0x0101"},
      {1, "PDU name", "PDU_Front", "0x0300, 0x0200", "0x0121, 0x0120"},
      {2, "Message name", "PDU_Rear", "0x0300", "0x0121"},
  };
  Run([&] {
    ClickFile(root);
    ASSERT_EQ(FileItems(), (std::vector<std::string>{"Speed", "Wheel", "Wheel"}));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Row);
      Details(c.Row, [&](TfrmSignalDetails& D) {
        EXPECT_EQ(D.edtMessageName->EditLabel()->Caption(), c.Label);
        EXPECT_EQ(D.edtMessageName->Visible(), !c.Name.empty());
        EXPECT_EQ(D.edtMessageName->Text(), c.Name);
        EXPECT_EQ(D.edtItemHandle->Text(), c.ItemHandles);
        EXPECT_EQ(D.edtMessageHandle->Text(), c.MessageHandles);
      });
    }
  });
}

// Closing a file shown in a scope takes its items off the scope; closing one that no scope
// shows leaves the scope alone; either way the root leaves its reader and the form, the inputs
// are resolved again and calculated signals that lost them are deselected and drawn grey and
// struck out (selected ones on the list's own background). The default container is emptied,
// not closed.
TEST_F(ItemManager, ClosingFilesDropsTheirItemsRootsAndDependentSignals) {
  TmdfRoot* shown = OpenRamp("shown.dat");
  TmdfRoot* other = OpenRamp("other.dat");
  ASSERT_TRUE(shown && other);
  frame = std::make_unique<TdvFrameScope>(nullptr);
  frame->KeepEmptyScopes = true;
  frame->Forms = new TScopeForms(frame.get());
  frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
  frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
  frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(hub->MDFReader));
  auto set = std::make_unique<TScopeMdfSet>(hub->MDFReader);
  for (TmdfCN* c : shown->Channels)
    if (c->ChannelType == 0) set->Set().Add(c);
  frame->AddMdfSignals(std::move(set));
  hub->RegisterScope(frame.get());
  const int items = frame->MdfSet()->Count();
  ASSERT_GT(items, 0);

  // "Loop A" refers to "Loop B", which comes only after the inputs were resolved: "Loop A" is
  // selected, the next resolution finds the cycle.
  TcsData* onShown = AddFormula("On shown", "shown.dat|Speed");
  TcsData* loopA = AddFormula("Loop A", "Loop B");
  hub->CCSReader->ResolveAllInputs(false);
  ASSERT_TRUE(onShown->Available && loopA->Available && loopA->Selected);
  TcsData* loopB = AddFormula("Loop B", "Loop A");
  TcsRoot* def = hub->CCSReader->GetDefaultRoot();

  // The darkest channel, the pixels of Color and the longest horizontal run of grey pixels in
  // file item Row as the list draws it.
  struct Look {
    int Darkest, OfColor, GreyRun;
  };
  auto look = [&](int Row, TColor Color) {
    TBitmap bmp;
    form->lstFileItems->PaintTo(bmp);
    const TRect r = form->lstFileItems->ItemRect(Row);
    Look l{255, 0, 0};
    for (int y = r.Top; y < r.Bottom; ++y) {
      int run = 0;
      for (int x = r.Left; x < r.Right; ++x) {
        const TColor c = ColorToRGB(bmp.Canvas().Pixels(x, y));
        l.Darkest = std::min({l.Darkest, int(GetRValue(c)), int(GetGValue(c)), int(GetBValue(c))});
        l.OfColor += c == ColorToRGB(Color);
        run = c == ColorToRGB(clGray) ? run + 1 : 0;
        l.GreyRun = std::max(l.GreyRun, run);
      }
    }
    return l;
  };
  Run([&] {
    ClickFile(other);
    user::Click(*Button("btnCloseFile"));
    EXPECT_EQ(hub->MDFReader->FindFile(dir + "/other.dat"), nullptr);
    EXPECT_EQ(form->lstFiles->Items().IndexOfObject(other), -1);
    EXPECT_EQ(frame->MdfSet()->Count(), items) << "a file no scope shows leaves the scope alone";
    EXPECT_FALSE(loopA->Available || loopB->Available);
    EXPECT_FALSE(loopA->Selected) << "a signal whose inputs vanished is deselected";
    EXPECT_TRUE(onShown->Available && onShown->Selected);

    ClickFile(def);
    ASSERT_EQ(FileItems(), (std::vector<std::string>{"On shown", "Loop A", "Loop B"}));
    form->lstFileItems->SetSelected(1, true);  // "On shown" and "Loop A" selected
    ASSERT_TRUE(form->lstFileItems->Selected(0));
    const TColor high = hub->HighlightColor;
    const Look gone = look(1, high), there = look(0, high);
    EXPECT_EQ(gone.OfColor, 0) << "an unavailable entry keeps the list's background";
    EXPECT_GE(gone.Darkest, 0x60) << "an unavailable entry is drawn grey";
    EXPECT_GE(gone.GreyRun, 20) << "an unavailable entry is struck out";
    EXPECT_GT(there.OfColor, 0) << "a selected entry has the hub's selection colour";
    EXPECT_LT(there.GreyRun, 5);

    ClickFile(shown);
    user::Click(*Button("btnCloseFile"));
    EXPECT_EQ(hub->MDFReader->GetFileCount(), 0);
    EXPECT_EQ(frame->MdfSet()->Count(), 0) << "the scope drops the closed file's items";
    EXPECT_EQ(frame->ItemOfRow(1), nullptr);
    // The hub resolves every input of an open container (the viewer binds them when it
    // computes): the signal over the closed file stays as it was.
    EXPECT_TRUE(onShown->Available);

    // The default container is emptied and so no longer listed; the reader keeps it.
    ClickFile(def);
    user::Click(*Button("btnCloseFile"));
    EXPECT_EQ(hub->CCSReader->GetDefaultRoot(), def);
    EXPECT_TRUE(def->Signals.empty());
    EXPECT_EQ(form->lstFiles->Items().Count(), 0);
    EXPECT_FALSE(form->actCloseFile->Enabled());
  });
}

// A calculated signal's conversion page: the parameters of a formula kind, the table of a
// table kind with its columns.
TEST_F(ItemManager, CalculatedConversionPageShowsParametersOrTable) {
  ASSERT_NE(OpenYvd("rec", 1), nullptr);
  TcsRoot* def = hub->CCSReader->GetDefaultRoot();
  TCCSReader* reader = hub->CCSReader;
  struct Case {
    std::function<TcsConversion*()> Make;
    std::string Kind;
    std::vector<std::string> Params;              // the parameter edits shown
    std::vector<std::vector<std::string>> Table;  // titles first; empty: no table
  };
  const std::vector<Case> cases = {
      {[&] {
         auto* c = new TcsConversionLinear(reader);
         c->SetParameters(2, 0.5);
         return c;
       },
       "Linear (parametric)",
       {"2", "0.5"},
       {}},
      {[&] {
         auto* c = new TcsConversionRational(reader);
         c->SetParameters(1, 2, 3, 4, 5, 6);
         return c;
       },
       "Rational conversion formula",
       {"1", "2", "3", "4", "5", "6"},
       {}},
      {[&] {
         auto* c = new TcsConversionInterpolation(reader);
         c->AddPoint(0, 10);
         c->AddPoint(1.5, 20);
         return c;
       },
       "Tabular with interpolation",
       {},
       {{"Input (Double)", "Output (Double)"}, {"0", "10"}, {"1.5", "20"}}},
      {[&] {
         auto* c = new TcsConversionText(reader);
         c->AddEntry(0, "Off");
         c->AddEntry(1, "On");
         return c;
       },
       "Text table (ASAM-MCD2: COMPU_VTAB)",
       {},
       {{"Input (Integer)", "Output (Text)"}, {"0", "Off"}, {"1", "On"}}},
      {[&] {
         auto* c = new TcsConversionTextRange(reader);
         c->AddRange("Low", 0, 9.5);
         return c;
       },
       "Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)",
       {},
       {{"Low (Double)", "High (Double)", "Output (Text)"}, {"0", "9.5", "Low"}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TcsData* s = AddFormula("Converted " + std::to_string(i), kRecSpeed);
    TcsConversion* c = cases[i].Make();
    def->AppendConversion(c);
    s->Conversion = c;
  }
  Run([&] {
    ClickFile(def);
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.Kind);
      Details(static_cast<int>(i), [&](TfrmSignalDetails& D) {
        EXPECT_TRUE(D.tsCsConversion->Enabled());
        EXPECT_EQ(D.edtCsConversion->Text(), c.Kind);
        EXPECT_EQ(D.edtCsConversionFormula->Visible(), !c.Params.empty());
        std::vector<std::string> params;
        for (TLabeledEdit* e : D.edtCsConvParams)
          if (e->Visible()) params.push_back(e->Text());
        EXPECT_EQ(params, c.Params);
        EXPECT_EQ(D.lblCsConversionTable->Visible(), !c.Table.empty());
        EXPECT_EQ(D.gridCsConversion->Visible(), !c.Table.empty());
        if (c.Table.empty()) return;
        std::vector<std::vector<std::string>> table;
        for (int r = 0; r < D.gridCsConversion->RowCount(); ++r) {
          table.emplace_back();
          for (int k = 0; k < D.gridCsConversion->ColCount(); ++k)
            table.back().push_back(D.gridCsConversion->Cells(k, r));
        }
        EXPECT_EQ(table, c.Table);
      });
    }
  });
}

// The lists' popup menus carry their lists' actions; "Item properties" needs a focused entry;
// "Close all data files" closes the MDF files and recordings and keeps the containers.
TEST_F(ItemManager, PopupMenusOfTheLists) {
  OpenMdf();
  TyvdRoot* rec = OpenYvd("rec", 1);
  ASSERT_NE(rec, nullptr);
  AddFormula("Twice", kRecSpeed);
  auto shown = [](TPopupMenu* M) {
    std::vector<std::string> r;
    for (int i = 0; i < M->Items()->Count(); ++i)
      if (M->Items()->Items(i)->Visible) r.push_back(M->Items()->Items(i)->Caption());
    return r;
  };
  auto item = [](TPopupMenu* M, const char* Caption) {
    TMenuItem* mi = M->Items()->Find(Caption);
    EXPECT_NE(mi, nullptr) << Caption;
    return mi;
  };
  Run([&] {
    EXPECT_EQ(shown(form->popupFiles),
              (std::vector<std::string>{"Close data file(s)", "Close all data files",
                                        "Recording properties"}));  // no OnLoadFile
    EXPECT_EQ(shown(form->popupFileItems),
              (std::vector<std::string>{"Insert item(s)", "Insert all", "Item properties"}));
    EXPECT_EQ(shown(form->popupSelectedItems),
              (std::vector<std::string>{"Remove item(s)", "Remove all items", "Item properties"}));
    ClickFile(rec);
    user::RightClick(*form->lstFileItems);
    item(form->popupFileItems, "Insert all")->Click();
    EXPECT_EQ(Selected(), (std::vector<std::string>{"Twice", "Speed"}));
    std::vector<std::string> details;
    auto script = [&] {
      ScriptModalForm(
          [&](TCustomForm& F) {
            details.push_back(F.Caption());
            user::Click(*dynamic_cast<TfrmSignalDetails&>(F).btnClose);
          },
          "frmSignalDetails");
    };
    script();
    user::Select(*form->lstSelectedItems, 1);
    user::RightClick(*form->lstSelectedItems);
    item(form->popupSelectedItems, "Item properties")->Click();
    script();
    user::RightClick(*form->lstFileItems);
    item(form->popupFileItems, "Item properties")->Click();
    EXPECT_EQ(details, (std::vector<std::string>{"Item details [Speed]", "Item details [Speed]"}));
    item(form->popupSelectedItems, "Remove all items")->Click();
    EXPECT_TRUE(Selected().empty());
    EXPECT_FALSE(item(form->popupSelectedItems, "Item properties")->Enabled);

    user::RightClick(*form->lstFiles);
    item(form->popupFiles, "Close all data files")->Click();
    EXPECT_EQ(hub->MDFReader->GetFileCount(), 0);
    EXPECT_EQ(hub->YVDReader->GetFileCount(), 0);
    ASSERT_EQ(form->lstFiles->Items().Count(), 1);
    EXPECT_EQ(form->lstFiles->Items().Objects(0), hub->CCSReader->GetDefaultRoot());
    EXPECT_EQ(FileItems(), (std::vector<std::string>{"Twice"}));
  });
  EXPECT_EQ(PendingModalScripts(), 0u);
}

// Multi mode: the file items and the selected items share the width beside the lists' toolbar;
// single mode: the file items fill it, the toolbar and the selected items are gone.
TEST_F(ItemManager, ItemPanelsFollowTheMode) {
  OpenMdf();
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single);
    form->SetSingleMode(single);
    Run([&] {
      const int w = form->ClientWidth();
      EXPECT_EQ(form->tbItems->Visible(), !single);
      EXPECT_EQ(form->pnlSelectedItems->Visible(), !single);
      if (single) {
        EXPECT_EQ(form->pnlFileItems->Width(), w);
        EXPECT_EQ(form->lstFileItems->Width(), w);
        return;
      }
      const int half = (w - form->tbItems->Width()) / 2;
      EXPECT_EQ(form->pnlFileItems->Width(), half);
      EXPECT_EQ(form->tbItems->Left(), half);
      EXPECT_EQ(form->pnlSelectedItems->Left(), half + form->tbItems->Width());
      EXPECT_EQ(form->pnlSelectedItems->Width(), half);
    });
  }
}
