// The "Signal details" form, opened by a scope frame's "Item properties" through the hub's
// registration: the pages of MDF channels, groups and files and of recording items, and the
// "Chart" page's edits and what OK gives the scope item.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "MdfFixtureWriter.h"
#include "ScriptedSets.h"
#include "YvdFixtureWriter.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/BraskFastLineSeries.h"
#include "viewer/scope/CFormDVStatistic.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "viewer/workspace/SignalDetails.h"
#include "win/hooks.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// An MDF file of version Version: a time channel and "Speed" (16 bits, linear 0.5 x + 1) in a
// data group with Triggers trigger events (none: no trigger block).
std::string WriteMdf(const std::string& Dir, uint16_t Version, int Triggers) {
  mdffx::Group g = mdffx::RampGroup("Speed", 20, 10);
  g.Channels[1].Conv = mdffx::ParamConversion(0, {1, 0.5}, "km/h");
  mdffx::File f;
  f.Version = Version;
  f.DataGroups.resize(1);
  f.DataGroups[0].Groups.push_back(g);
  if (Triggers > 0) {
    f.DataGroups[0].WithTrigger = true;
    for (int i = 0; i < Triggers; ++i) f.DataGroups[0].Triggers.push_back({i + 1.0, 0.5, 0.25});
  }
  const std::string path =
      Dir + "/speed" + std::to_string(Version) + "_" + std::to_string(Triggers) + ".dat";
  mdffx::Save(mdffx::Build(f), path);
  return path;
}

class SignalDetails : public testing::Test {
 protected:
  void SetUp() override {
    ClearModalScripts();
    ResetScopeColumns();
    TakeMessageDlgLog();
    dir = orvtest::MakeTempDir("details");
    const std::string programDir = orvtest::MakeTempDir("program");
    std::ofstream(programDir + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", programDir + "/OrvathTolvane"}));
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->gridDetails->SetAlign(alNone);
    frame->gridDetails->SetBounds(0, 0, 600, 300);
    frame->Forms = new TScopeForms(frame.get());
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
  }
  void TearDown() override {
    frame.reset();
    hub.reset();
    ResetScopeColumns();
    ClearModalScripts();
  }
  // The file's data channels as the frame's MDF items.
  void OpenMdf(const std::string& Path) {
    ASSERT_TRUE(hub->MDFReader->LoadFile(Path));
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(hub->MDFReader));
    auto set = std::make_unique<TScopeMdfSet>(hub->MDFReader);
    for (TmdfCN* c : hub->MDFReader->FindFile(Path)->Channels)
      if (c->ChannelType != 1) set->Set().Add(c);
    frame->AddMdfSignals(std::move(set));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
  }
  // A double click on the item's name in the grid (the frame's "Item properties"); Script acts
  // while the form is shown.
  TModalResult OpenDetails(int Row, std::function<void(TfrmSignalDetails&)> Script) {
    TModalResult result = mrNone;
    ScriptModalForm(
        [&](TCustomForm& F) {
          Script(dynamic_cast<TfrmSignalDetails&>(F));
          if (F.ModalResult() == mrNone) F.SetModalResult(mrAbort);
          result = F.ModalResult();
        },
        "frmSignalDetails");
    frame->gridDetails->UserDblClickCell(frame->colName, Row);
    EXPECT_EQ(PendingModalScripts(), 0u) << "the form did not open";
    return result;
  }
  TScopeCustomData& Item(int Row = 1) { return *frame->ItemOfRow(Row); }
  // A click on the page's tab.
  static void ShowPage(TfrmSignalDetails& F, TTabSheet* Page) {
    user::Select(*F.pgDetails, Page->TabIndex());
    ASSERT_EQ(F.pgDetails->ActivePage(), Page);
  }
  static std::vector<std::string> VisibleTabs(TfrmSignalDetails& F) {
    std::vector<std::string> r;
    for (int i = 0; i < F.pgDetails->PageCount(); ++i)
      if (F.pgDetails->Pages(i)->TabVisible()) r.push_back(F.pgDetails->Pages(i)->Caption());
    return r;
  }
  std::string dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace

// The MDF pages of a channel, its group's triggers and the file's version-dependent fields.
TEST_F(SignalDetails, MdfChannelPagesGroupTriggersAndFileVersion) {
  struct Case {
    uint16_t Version;
    int Triggers;
    bool TimeQuality;
  };
  for (const Case& c : {Case{300, 0, false}, Case{320, 3, true}}) {
    SCOPED_TRACE(c.Version);
    OpenMdf(WriteMdf(dir, c.Version, c.Triggers));
    OpenDetails(1, [&](TfrmSignalDetails& F) {
      EXPECT_EQ(F.Caption(), "Item details [Speed]");
      EXPECT_EQ(F.pnlCaption->Caption(), "Specific item properties");
      EXPECT_EQ(VisibleTabs(F),
                (std::vector<std::string>{"Basic", "Conversion", "Extension", "Dependency", "Group",
                                          "Recording", "Chart"}));
      EXPECT_EQ(F.pgDetails->ActivePage(), F.tsMdfBasic);
      EXPECT_FALSE(F.tsMdfExtension->Enabled());  // no extension block
      EXPECT_EQ(F.edtMdfBits->Text(), "16");
      EXPECT_EQ(F.edtConversion->Text(), "Linear (parametric)");
      EXPECT_EQ(F.edtConversionUnits->Text(), "km/h");
      EXPECT_EQ(F.edtParams[0]->Text(), "1");
      EXPECT_EQ(F.edtParams[1]->Text(), "0.5");
      EXPECT_TRUE(F.edtParams[1]->Visible());
      EXPECT_FALSE(F.edtParams[2]->Visible());
      EXPECT_FALSE(F.gridConversion->Visible());
      EXPECT_EQ(F.edtRecordSize->Text(), "10 Bytes");
      EXPECT_EQ(F.edtRecordsNumber->Text(), "20");
      EXPECT_EQ(F.edtRecordedSignals->Text(), "1");
      EXPECT_EQ(F.lstRecordedSignals->Items().Count(), 1);
      EXPECT_EQ(F.edtTriggerEvents->Text(), std::to_string(c.Triggers));
      EXPECT_EQ(F.gridTriggers->Visible(), c.Triggers > 0);
      if (c.Triggers > 0) {
        EXPECT_EQ(F.gridTriggers->RowCount(), 1 + c.Triggers);
        EXPECT_EQ(F.gridTriggers->Cells(0, 3), "3");
        EXPECT_EQ(F.gridTriggers->Cells(1, 3), "0.5");
      }
      EXPECT_EQ(F.edtMdfTimeQuality->Visible(), c.TimeQuality);
      EXPECT_EQ(F.edtMdfTimerId->Visible(), c.TimeQuality);
      EXPECT_FALSE(F.btnOK->Enabled());
      // A recorded signal opens in the same form, without the "Chart" page.
      ShowPage(F, F.tsMdfGroup);
      F.lstRecordedSignals->SetItemIndex(0);
      F.actSignalProperties->Execute();
      EXPECT_EQ(F.ItemData, nullptr);
      EXPECT_FALSE(F.tsChart->TabVisible());
      EXPECT_EQ(F.Caption(), "Item details [Speed]");
      EXPECT_FALSE(F.btnOK->Enabled());
      user::Click(*F.btnClose);
    });
    hub->MDFReader->CloseAll();
  }
}

// "Line width" and "Line style" keep each other consistent; OK writes them to the series.
TEST_F(SignalDetails, LineWidthAndStyleExcludeEachOther) {
  OpenMdf(WriteMdf(dir, 330, 0));
  const TModalResult r = OpenDetails(1, [](TfrmSignalDetails& F) {
    ShowPage(F, F.tsChart);
    user::Select(*F.cbLineStyle, 0);  // "Dash"
    EXPECT_EQ(F.cbLineWidth->ItemIndex(), 0);
    user::Select(*F.cbLineWidth, 1);  // "2 px"
    EXPECT_EQ(F.cbLineStyle->Items().Strings(F.cbLineStyle->ItemIndex()), "Solid");
    user::Select(*F.cbLineWidth, 2);  // "3 px"
    user::Select(*F.cbLineStyle, 3);  // "Dot"
    EXPECT_EQ(F.cbLineWidth->Items().Strings(F.cbLineWidth->ItemIndex()), "1 px");
    EXPECT_TRUE(F.btnOK->Enabled());
    EXPECT_FALSE(F.DataChanged);
    user::Click(*F.btnOK);
  });
  EXPECT_EQ(r, mrOk);
  EXPECT_EQ(Item().Series->LineStyle(), psDot);
  EXPECT_EQ(Item().Series->LineWidth(), 1);
}

// The raw offset shows as 32-bit hex and reads back signed; the time offset marks the data
// changed; "hidden" hides the series; numbers that are none fall back.
TEST_F(SignalDetails, OffsetsAndDisplayReachTheItem) {
  OpenMdf(WriteMdf(dir, 330, 0));
  Item().DisplayMode = 1;  // raw decimal: the raw offset is the one shown
  EXPECT_EQ(OpenDetails(1,
                        [](TfrmSignalDetails& F) {
                          ShowPage(F, F.tsChart);
                          EXPECT_TRUE(F.edtRawOffset->Visible());
                          EXPECT_FALSE(F.edtPhysOffset->Visible());
                          EXPECT_EQ(F.edtRawOffset->Text(), "0x00000000");
                          F.edtRawOffset->SetText("-1");
                          F.edtTimeOffset->SetText("2.5");
                          EXPECT_TRUE(F.DataChanged);
                          F.edtAxisMin->SetText("abc");
                          F.edtAxisMax->SetText("40");
                          user::Select(*F.cbDisplay, 1);
                          user::Click(*F.btnOK);
                        }),
            mrOk);
  TScopeCustomData& d = Item();
  EXPECT_EQ(d.Tabs[0].Hex.Offset, -1);
  EXPECT_EQ(d.Tabs[0].OffsetTime, 2.5);
  EXPECT_EQ(d.Visible, 0);
  EXPECT_FALSE(d.Series->ActiveSeries());
  EXPECT_EQ(d.Tabs[0].Hex.MaxVal, 40);
  const double min = d.Tabs[0].Hex.MinVal;
  OpenDetails(1, [&](TfrmSignalDetails& F) {
    ShowPage(F, F.tsChart);
    EXPECT_EQ(F.cbDisplay->ItemIndex(), 1);
    EXPECT_EQ(F.edtRawOffset->Text(), "0xFFFFFFFF");
    EXPECT_EQ(F.edtAxisMin->Text(), FloatToStr(min, GetDvUtils()->FormatSettings));
    user::Select(*F.cbDisplay, 0);
    EXPECT_FALSE(F.DataChanged);
    user::Click(*F.btnOK);
  });
  EXPECT_EQ(d.Tabs[0].Hex.Offset, -1);
  EXPECT_EQ(d.Visible, 1);
}

// A "Values" change of an item in an axis group asks; Yes ungroups at once (also when the form
// is then closed), Cancel restores the previous mode, No keeps the group.
TEST_F(SignalDetails, ValuesChangeInAnAxisGroupAsks) {
  OpenMdf(WriteMdf(dir, 330, 0));
  TScopeCustomData& d = Item();
  auto group = [&] {
    d.GroupId = 0;
    d.GroupName = "A";
  };
  group();
  const std::string question =
      "This item belongs to axis group 'A'. Do you want to remove item from axis group for better "
      "scaling?\nRaw value range is different from physical value range, which will rescale "
      "entire axis group.";
  struct Case {
    int Answer;
    int Mode;  // the selection after the answer
    int GroupId;
    TModalResult Close;
  };
  for (const Case& c : {Case{win::IDCANCEL, 2, 0, mrCancel}, Case{win::IDNO, 1, 0, mrCancel},
                        Case{win::IDYES, 1, -1, mrCancel}}) {
    SCOPED_TRACE(c.Answer);
    group();
    TakeMessageDlgLog();
    OpenDetails(1, [&](TfrmSignalDetails& F) {
      ShowPage(F, F.tsChart);
      EXPECT_EQ(F.edtAxisMin->EditLabel()->Caption(), "Group axis scale Min");
      EXPECT_EQ(F.cbValues->Items().Count(), 3);
      win::ScriptMessageBoxAnswer(c.Answer, "axis group");
      user::Select(*F.cbValues, 1);
      EXPECT_EQ(F.cbValues->ItemIndex(), c.Mode);
      EXPECT_EQ(d.GroupId, c.GroupId);
      EXPECT_EQ(F.DataChanged, c.Answer != win::IDCANCEL);
      user::Click(*F.btnClose);
    });
    auto log = TakeMessageDlgLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Text, question);
    EXPECT_EQ(d.DisplayMode, 2);  // closed: the mode stays
  }
  EXPECT_EQ(d.GroupId, -1);
  EXPECT_TRUE(d.GroupName.empty());
}

// A recording item: handles low byte first, the creation date with its century, the pages.
TEST_F(SignalDetails, RecordingItemAndRecording) {
  yvdtest::Recording rec;
  rec.items[0].itemHandle = 0x0102;
  rec.items[0].messageHandle = 0x0A0B;
  rec.tabs.push_back(yvdtest::TabOf(1, 0x0A0B, 0, 10));
  const std::string path = dir + "/rec.yvd";
  yvdtest::WriteFile(path, rec);
  ASSERT_TRUE(hub->YVDReader->LoadFile(path));
  TyvdRoot* root = hub->YVDReader->FindFile(path);
  ASSERT_NE(root, nullptr);
  // The stored ddmmyy of the structure.
  std::memcpy(root->FYVS->Structure().header_2.data(), "150324", 6);
  frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(hub->MDFReader));
  frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(hub->YVDReader));
  auto set = std::make_unique<TScopeYvdSet>(hub->YVDReader);
  for (auto& s : root->Signals) set->Set().Add(s.get());
  frame->AddYvdSignals(std::move(set));
  frame->ShowTimeRange(true, 0, -1);
  frame->RefreshItemGrid();
  OpenDetails(1, [](TfrmSignalDetails& F) {
    EXPECT_EQ(F.Caption(), "Item details [Speed]");
    EXPECT_EQ(VisibleTabs(F), (std::vector<std::string>{"Basic", "Recording", "Chart"}));
    EXPECT_EQ(F.edtItemHandle->Text(), "0x0201");
    EXPECT_EQ(F.edtMessageHandle->Text(), "0x0B0A");
    EXPECT_EQ(F.edtCreationDate->Text(), "15/03/2024");
    EXPECT_EQ(F.edtVehicleName->Text(), "Test vehicle");
    user::Click(*F.btnClose);
  });
  // The statistic window's item properties open the same details through the hub.
  frame->UpdateControls();
  user::Click(*frame->ButtonOf(*frame->panelControlRight, "actStatistic"));
  ASSERT_NE(frame->Statistic(), nullptr);
  std::string shown;
  ScriptModalForm(
      [&](TCustomForm& F) {
        shown = F.Caption();
        user::Click(*dynamic_cast<TfrmSignalDetails&>(F).btnClose);
      },
      "frmSignalDetails");
  frame->Statistic()->gridStatistic->UserDblClickCell(3, 1);
  EXPECT_EQ(shown, "Item details [Speed]");
}

// "File properties" of the loaded-files panel and a double click on a file row show the file's
// recording details.
TEST_F(SignalDetails, FilePropertiesShowTheFilesRecording) {
  const std::string path = WriteMdf(dir, 320, 0);
  OpenMdf(path);
  frame->RefreshFilesGrid();
  ASSERT_EQ(frame->gridFiles->RowCount(), 2);
  std::vector<std::string> shown;
  auto script = [&] {
    ScriptModalForm(
        [&](TCustomForm& F) {
          auto& d = dynamic_cast<TfrmSignalDetails&>(F);
          shown.push_back(F.Caption() + " / " + d.pnlCaption->Caption());
          user::Click(*d.btnClose);
        },
        "frmSignalDetails");
  };
  script();
  frame->gridFiles->UserDblClickCell(1, 1);
  script();
  frame->gridFiles->UserClickCell(1, 1);
  frame->popupFiles->Items()->Find("File properties")->Click();
  const std::string want = "Recording details [" + path + "] / Specific recording properties";
  EXPECT_EQ(shown, (std::vector<std::string>{want, want}));
}

// Without a scope item there is no "Chart" page and OK stays disabled; only Close ends it.
TEST_F(SignalDetails, WithoutItemDataOkStaysDisabled) {
  const std::string path = WriteMdf(dir, 330, 2);
  ASSERT_TRUE(hub->MDFReader->LoadFile(path));
  TmdfRoot* root = hub->MDFReader->FindFile(path);
  std::unique_ptr<TfrmSignalDetails> f(TCustomForm::Create<TfrmSignalDetails>(nullptr));
  f->MdfGroup = root->DataGroups[0]->Groups[0].get();
  ScriptModalForm([](TCustomForm& F) {
    auto& d = dynamic_cast<TfrmSignalDetails&>(F);
    EXPECT_EQ(d.Caption(), "Signal group details");
    EXPECT_EQ(d.pnlCaption->Caption(), "Specific item group properties");
    EXPECT_EQ(VisibleTabs(d), (std::vector<std::string>{"Group", "Recording"}));
    EXPECT_EQ(d.edtTriggerEvents->Text(), "2");
    EXPECT_FALSE(d.btnOK->Enabled());
    user::Click(*d.btnClose);
  });
  EXPECT_EQ(f->ShowModal(), mrCancel);
}
