// The main window with its live side as the program builds it, on the real driver and a
// simulated module, driven by clicks: the toolbar's Export (read back by python3-canmatrix) and
// Import, Help, the rate list, Edit Pattern with the editor's own controls, and on the
// Measurement page the channel buttons, the table popup and the table editor, whose changes
// the channel's converted value follows.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "../mainwindow/CanmatrixDump.h"
#include "MaintenanceRoad.h"
#include "calibration/ConvTableEditors.h"
#include "mainwindow/PatternEditor.h"
#include "mainwindow/measurement/LiveScope.h"
#include "module/RateListForm.h"
#include "packs/AdvToolBar.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"

namespace fs = std::filesystem;

namespace {

class WindowRoad : public MaintenanceRoad {
 protected:
  // The module on line, its product laid out by two Loads, the live side attached as the program
  // attaches it, the window shown.
  void StartModule(sim::SimModuleConfig Config) {
    Start({Config}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    live = AttachLiveMeasurement(*form);
    form->Show();
    ::mkdir((folder + "etc").c_str(), 0755);
    fs::copy_file(fs::path(orvtest::SourceDir()) / "etc/empty.dbc", folder + "etc/empty.dbc",
                  fs::copy_options::overwrite_existing);
    form->Find<vcl::TCheckBox>("echbLoadExport")->SetChecked(false);
    Click("atbbLoad");
    for (int tick = 0; tick < 10 && form->LaidOutProductType != form->ProductType; ++tick)
      form->tmrCheckDevicesTimer(nullptr);
    Click("atbbLoad");
  }
  void TearDown() override {
    live.reset();
    MaintenanceRoad::TearDown();
  }
  void Click(const std::string& Name) {
    vcl::TControl* c = form->Find<vcl::TControl>(Name);
    ASSERT_NE(c, nullptr) << Name;
    vcl::user::Click(*c);
  }
  static void Click(vcl::TCustomForm& Window, const char* Name) {
    vcl::user::Click(*dynamic_cast<vcl::TControl*>(Window.FindComponent(Name)));
  }
  void ShowPage(vcl::TTabSheet* Page) {
    form->apcMain->UserSelect(Page->TabIndex());
    ASSERT_EQ(form->apcMain->ActivePage(), Page);
  }
  std::vector<std::string> ComboItems(const char* Name) {
    return Items(form->Find<vcl::TComboBox>(Name)->Items());
  }
  static bool Has(const std::vector<std::string>& List, const std::string& Item) {
    return std::find(List.begin(), List.end(), Item) != List.end();
  }
  // The table popup's item with that caption, clicked.
  void ClickTableItem(const std::string& Caption) {
    Click("atbbConvTables");
    vcl::TPopupMenu* menu = live->ConvTableMenu.get();
    ASSERT_GE(menu->PopupPoint().X, 0) << "the popup was shown";
    vcl::TMenuItem* item = menu->Items()->Find(Caption);
    ASSERT_NE(item, nullptr) << Caption;
    item->Click();
  }
  // The slots of the active log's signals, in list order.
  std::vector<int32_t> Slots() {
    std::vector<int32_t> v;
    TPentrelSignalList& list = live->GetScopeManager()->Signals();
    for (int32_t i = 0; i < list.GetCount(); ++i) v.push_back(list.GetItem(i)->Slot);
    return v;
  }
  // Measurement page, the channel's button and the toolbar's Scope button clicked.
  void AddChannel(int Slot) {
    Click("rbConvTblIn" + std::to_string(Slot));
    Click("atbbScope");
  }
  // The channel's converted value after the module's frames of half a second.
  double ConvertedAfterFrames() {
    PumpFor(500);
    return form->ConvTableManager->ConvertedValue;
  }
  std::shared_ptr<TLiveMeasurement> live;
};

// Every button of the toolbar and the pages carries its action; Help opens the manual, the rate
// list's window adds a rate that every thermocouple rate list then offers.
TEST_F(WindowRoad, ToolbarButtonsRunTheirActions) {
  StartModule(BaseModule(0x0A));
  TfrmMain& f = *form;
  const std::pair<const char*, const char*> bound[] = {
      {"actExport", "atbbExport"},
      {"actImport", "atbbImport"},
      {"actEditPattern", "atbbEditPattern"},
      {"actInterface", "attbInterface"},
      {"actHelp", "atbbHelp"},
      {"actDefault", "atbbDefault"},
      {"actRateListConfig", "agbTCRateListConfig"},
      {"actRateListConfig", "agbRateListConfig"},
      {"actConvTable", "atbbConvTables"},
      {"actFormula", "atbbFormula"},
  };
  for (const auto& [action, control] : bound) {
    SCOPED_TRACE(control);
    auto* a = f.Find<vcl::TCustomAction>(action);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->OnExecute);
    EXPECT_EQ(f.Find<vcl::TControl>(control)->Action(), a);
  }
  // The window's look reached its stylers.
  EXPECT_EQ(f.ToolBarStyler->GroupTabSelectedColor, TfrmMain::GetAccentColor());
  EXPECT_EQ(f.MenuStyler->SelectedItemColorMirror, TfrmMain::GetAccentLightColor());
  std::ofstream(folder + "etc/Pentrel Manual_V2.pdf") << "%PDF";
  Click("atbbHelp");
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0].operation, "open");
  EXPECT_EQ(Opened[0].file, f.Folders.EtcFolder + "Pentrel Manual_V2.pdf");

  ShowPage(f.etsAnalog);
  ASSERT_FALSE(Has(ComboItems("ecbTC_Rate03"), "2 sec"));
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& w) {
        dynamic_cast<TfrmRateListsConf&>(w).actValAdd->Execute();  // the first free "n sec"
        Click(w, "btnOk");
        // Ok closes the window (else it is cancelled here, so that the test goes on).
        EXPECT_EQ(w.ModalResult(), vcl::mrOk);
        if (w.ModalResult() == vcl::mrNone) w.SetModalResult(vcl::mrCancel);
      },
      "frmRateListsConf");
  Click("agbTCRateListConfig");
  EXPECT_TRUE(Has(ComboItems("ecbTC_Rate03"), "2 sec"));
  EXPECT_TRUE(Has(Items(f.Find<vcl::TComboBox>("ecbRateDummy")->Items()), "2 sec"));
}

// Export clicked on the Analog page: python3-canmatrix reads the file without a warning and
// finds the configuration of the pages in it; Import clicked puts a changed identifier back.
TEST_F(WindowRoad, ExportClickedIsReadByCanmatrixAndImportClickedReadsItBack) {
  StartModule(BaseModule(0x0A));
  TfrmMain& f = *form;
  ShowPage(f.etsAnalog);
  const std::string out = orvtest::MakeTempDir("winexp") + "/";
  vcl::ScriptModalForm([](vcl::TCustomForm& w) { w.SetModalResult(vcl::mrOk); },
                       "frmSelectToExport");
  std::string file;
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& save = static_cast<vcl::TSaveDialog&>(d);
    file = out + save.FileName;
    save.FileName = file;
    return true;
  });
  Click("atbbExport");
  ASSERT_TRUE(fs::exists(file));
  const cmtest::TCmResult cm = cmtest::Canmatrix(file, 0x181, "0000000000000000");
  ASSERT_TRUE(cm.Ran) << "python3-canmatrix";
  EXPECT_EQ(cm.Warnings, std::vector<std::string>{});
  // What the pages hold: each group's identifier, and the layout of the module's frames.
  auto id = [&f](const char* combo) {
    return static_cast<uint32_t>(GetComboHexValue(f.Find<vcl::TComboBox>(combo)));
  };
  const struct {
    const char* name;
    uint32_t id;
    int dlc, signals, length;
    bool isSigned;
  } want[] = {{"ADC_0_3", id("ecbADC_ID03"), 8, 4, 16, true},
              {"ADC_4_7", id("ecbADC_ID47"), 8, 4, 16, true},
              {"TC_0_3", id("ecbTC_ID03"), 8, 4, 16, true},
              {"TC_4_7", id("ecbTC_ID47"), 8, 4, 16, true},
              {"DigitalInputsStatus", id("ecbDigit_ID_In"), 1, 4, 1, false},
              {"DigitalOutputsControl", id("ecbDigit_ID_Out"), 1, 4, 1, false}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    auto m = std::find_if(cm.Messages.begin(), cm.Messages.end(),
                          [&](const cmtest::TCmMsg& x) { return x.Name == w.name; });
    ASSERT_NE(m, cm.Messages.end());
    EXPECT_EQ(m->Id, w.id);
    EXPECT_EQ(m->Extended, 0);
    EXPECT_EQ(m->DLC, w.dlc);
    ASSERT_EQ(static_cast<int>(m->Signals.size()), w.signals);
    for (int i = 0; i < w.signals; ++i) {
      const cmtest::TCmSig& s = m->Signals[static_cast<size_t>(i)];
      EXPECT_EQ(s.Start, w.length == 16 ? i * 16 : i) << i;
      EXPECT_EQ(s.Length, w.length);
      EXPECT_EQ(s.Intel, 1) << "the pages' Intel byte order";
      EXPECT_EQ(s.Signed, w.isSigned ? 1 : 0);
      if (w.length == 1) EXPECT_EQ(s.Values, "0=Low|1=High");
    }
  }
  auto signal = [&](const char* message, size_t i) -> const cmtest::TCmSig& {
    return std::find_if(cm.Messages.begin(), cm.Messages.end(),
                        [&](const cmtest::TCmMsg& x) { return x.Name == message; })
        ->Signals.at(i);
  };
  EXPECT_EQ(signal("ADC_0_3", 0).Name, "ADC_0");
  EXPECT_EQ(signal("ADC_0_3", 0).UnitHex, cmtest::Hex("mV"));
  EXPECT_EQ(signal("TC_4_7", 1).Name, "TC_5");
  EXPECT_DOUBLE_EQ(signal("TC_4_7", 1).Factor, 0.0625);
  EXPECT_EQ(signal("TC_4_7", 1).UnitHex, cmtest::Hex("deg C"));

  auto* adc = f.Find<vcl::TComboBox>("ecbADC_ID03");
  const std::string exported = adc->Text();
  adc->SetText("0x1F0");
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    static_cast<vcl::TOpenDialog&>(d).FileName = file;
    return true;
  });
  const int before = f.StatusLineCount();
  Click("atbbImport");
  EXPECT_EQ(adc->Text(), exported);
  bool reported = false;
  for (int r = before + 1; r <= f.StatusLineCount(); ++r)
    reported = reported || f.asgStatusMessages->Cells(3, r) == "Configuration version 3.23";
  EXPECT_TRUE(reported);
}

// The output module's Edit Pattern: an entry chosen, a position double-clicked, "New" and Ok
// clicked in the editor; the list is written without the duplicate, the status grid says so,
// and the output channels' pattern lists offer the edited pattern.
TEST_F(WindowRoad, EditPatternClickedEditsTheListWithTheEditorsControls) {
  sim::SimModuleConfig c = BaseModule(0x0B);
  c.productCode = productcodes::CodeOf("SRVK");
  StartModule(c);
  TfrmMain& f = *form;
  ASSERT_EQ(f.ProductType, productcodes::kTypeVoltageOutput);
  ShowPage(f.etsSarvik);
  vcl::ScriptModalForm(
      [](vcl::TCustomForm& w) {
        auto& e = dynamic_cast<TfrmEditPattern&>(w);
        vcl::user::Select(*e.lbPatternName, 0);  // "60 - 1"
        ASSERT_EQ(e.aePattrenLen->Text(), "60");
        e.asgPattern->UserDblClickCell(2, 1);  // position 2 goes Low
        Click(w, "btnNew");                    // a copy: a duplicate
        Click(w, "btnOk");
      },
      "frmEditPattern");
  const int before = f.StatusLineCount();
  Click("atbbEditPattern");
  vcl::TMemIniFile ini(f.Folders.CommonFolder + "patterns.ini");
  EXPECT_EQ(ini.ReadString("PATTERNS", "PATTERN_1", ""), "60 - 1, 2");
  EXPECT_EQ(ini.ReadInteger("PATTERNS", "COUNT", 0), 4) << "the duplicate removed";
  ASSERT_GT(f.StatusLineCount(), before);
  EXPECT_EQ(f.asgStatusMessages->Cells(1, before + 1), "Pattern");
  EXPECT_EQ(f.asgStatusMessages->Cells(3, before + 1), "Duplicated Patterns was removed.");
  EXPECT_TRUE(Has(ComboItems("ecbSVOutput_Pattern0"), "60 - 1, 2"));
}

// On the Measurement page: the channel's button clicked, a table made in the editor opened from
// the table popup's "Edit", then chosen in the popup; the converted value follows the table, and
// a point changed in the editor changes it again. Measurement pauses while the editor is open.
TEST_F(WindowRoad, TableEditorFromTheWindowChangesTheChannelsConversion) {
  StartModule(BaseModule(0x0C));
  TfrmMain& f = *form;
  ShowPage(f.etsMeasurement);
  ASSERT_TRUE(f.MeasurementRunning);
  Click("rbConvTblIn2");
  ASSERT_EQ(f.MeasurementChannel, 2);
  EXPECT_EQ(f.ConvTableManager->CurrentChannel(), 2);
  const double raw = ConvertedAfterFrames();
  ASSERT_GT(std::fabs(f.ConvTableManager->RawValue), 0.0) << "the module's ADC2 reading";

  // A new table "Oil" with the points (0 mV, 0) and (100000 mV, 100).
  auto point = [](const char* x, const char* y) {
    vcl::ScriptModalForm(
        [x, y](vcl::TCustomForm& w) {
          auto& p = dynamic_cast<TfrmPointAdd&>(w);
          p.aeTblXVal->SetText(x);
          p.aeTblYVal->SetText(y);
          Click(w, "btnOk");
        },
        "frmPointAdd");
  };
  bool measuringWhileOpen = true;
  vcl::ScriptModalForm(
      [&](vcl::TCustomForm& w) {
        measuringWhileOpen = f.MeasurementRunning;
        auto& e = dynamic_cast<TfrmEditConvTable&>(w);
        Click(w, "btnNew");
        e.aeTblName->SetText("Oil");
        e.aeTblYUnits->SetText(
            "\xB0"
            "C");
        point("0", "0");
        Click(w, "btnValAdd");
        point("100000", "100");
        Click(w, "btnValAdd");
        Click(w, "btnOk");
      },
      "frmEditConvTable");
  ClickTableItem("Edit");
  EXPECT_FALSE(measuringWhileOpen);
  EXPECT_TRUE(fs::exists(f.Folders.ConvTablesFolder + "Oil.yct"));
  EXPECT_EQ(f.asgStatusMessages->Cells(3, f.StatusLineCount()), "Changes are saved.");
  f.tmrSafetyDelayTimer(nullptr);  // the deferred restart
  EXPECT_TRUE(f.MeasurementRunning);

  ClickTableItem("Oil");
  std::string table;
  f.ConvTableManager->GetChannelTable(-1, 2, table);
  ASSERT_EQ(table, "Oil");
  const double first = ConvertedAfterFrames();
  const double mv = f.ConvTableManager->RawValue;
  EXPECT_NEAR(first, mv / 1000.0, 1e-6 + std::fabs(mv) * 1e-9);
  EXPECT_NE(first, raw);

  // The second point becomes (100000 mV, 200): the value doubles.
  vcl::ScriptModalForm(
      [&](vcl::TCustomForm& w) {
        auto& e = dynamic_cast<TfrmEditConvTable&>(w);
        ASSERT_EQ(e.aeTblName->Text(), "Oil") << "the channel's table is shown";
        e.GridValuePairs->UserSelectCell(1, 2);
        point("100000", "200");
        Click(w, "btnValEdit");
        Click(w, "btnOk");
      },
      "frmEditConvTable");
  ClickTableItem("Edit");
  f.tmrSafetyDelayTimer(nullptr);
  const double second = ConvertedAfterFrames();
  EXPECT_NEAR(second, 2 * f.ConvTableManager->RawValue / 1000.0, 1e-6 + std::fabs(second) * 1e-9);
}

// A log's grid: its popup carries the channel actions of the group popup and the log's own
// ones; a click and the Down key select their rows' channels, a double click renames, Inactive
// hides the selected row; the formula button switches the channel's formula.
TEST_F(WindowRoad, LogGridPopupKeysRenameAndTheFormulaButton) {
  StartModule(BaseModule(0x0D));
  TfrmMain& f = *form;
  ShowPage(f.etsMeasurement);
  AddChannel(0);
  ASSERT_EQ(Slots(), std::vector<int32_t>{0});
  EXPECT_EQ(f.Find<vcl::TControl>("atbbScope")->Caption(), "Scope Del");
  TFrameScope& log = *live->Current();
  vcl::TMenuItem& popup = *log.Scope->popupScopeGrid->Items();
  std::vector<std::string> items;
  for (int i = 0; i < popup.Count(); ++i) {
    const vcl::TMenuItem& m = *popup.Items(i);
    items.push_back(m.Name() + "=" + (m.Action() ? m.Action()->Name() : std::string()));
  }
  // The frame's own item menu comes first; the copied channel actions follow it.
  const auto first = std::find(items.begin(), items.end(), "miAddGroup=actAddGroup");
  ASSERT_NE(first, items.end());
  const int at = static_cast<int>(first - items.begin());
  EXPECT_EQ(std::vector<std::string>(first, items.end()),
            (std::vector<std::string>{
                "miAddGroup=actAddGroup", "miDelScope=actSCDel", "miDelGroup=actDelGroup",
                "miAddAll=actAllAdd", "miDelAll=actAllDel", "=", "miNotUse=actSCNotUse",
                "miSCNewLog=actSCNewLog", "miSCRename=actSCRename", "miSCSelectAll=actSCSelectAll",
                "miSCDeselctAll=actSCDeselctAll", "miSCInvertSelection=actSCInvertSelection",
                "miSCActive=actSCActive", "miSCInActive=actSCInActive"}));
  EXPECT_EQ(popup.Items(at + 1)->ShortCut, 46) << "Delete removes the rows";
  popup.Items(at + 3)->Click();  // Add all
  ASSERT_GE(Slots().size(), 4u);

  packs::TAdvColumnGrid& grid = *log.Scope->gridDetails;
  auto rowSlot = [&grid](int row) { return std::atoi(grid.Cells(3, row).c_str()); };
  grid.UserClickCell(4, 2);
  EXPECT_EQ(f.MeasurementChannel, rowSlot(2));
  vcl::user::PressKey(grid, 40);  // Down
  EXPECT_EQ(f.MeasurementChannel, rowSlot(3));

  vcl::ScriptModalForm(
      [](vcl::TCustomForm& w) {
        dynamic_cast<TfrmRenameSignal&>(w).aeName->SetText("Oil front");
        Click(w, "btnOk");
      },
      "frmRenameSignal");
  grid.UserClickCell(7, 3);
  vcl::user::DblClick(grid);
  const int32_t renamed = rowSlot(3);
  EXPECT_EQ(live->GetScopeManager()->FindSignal(renamed)->Name, "Oil front");
  EXPECT_EQ(grid.Cells(7, 3), "Oil front");
  vcl::TMemIniFile device(f.Folders.ChannelPropFolder + "SN_0x0000000D.ini");
  EXPECT_EQ(device.ReadString("CHANNEL_NAMES", "CHANNEL_" + std::to_string(renamed), ""),
            "Oil front");

  grid.UserClickCell(4, 2);
  popup.Find("Inactive")->Click();
  ASSERT_NE(log.Scope->ItemOfRow(2), nullptr);
  EXPECT_EQ(log.Scope->ItemOfRow(2)->Visible, 0);

  Click("rbConvTblIn0");
  TFormulaData formula;
  for (bool use : {true, false}) {
    Click("atbbFormula");
    f.ConvTableManager->GetFormula(-1, 0, formula, false);
    EXPECT_EQ(formula.Use, use);
    EXPECT_EQ(f.Find<packs::TAdvToolBarButton>("atbbFormula")->Down, use);
  }
}

// Logs: a new one from the grid popup, the first shown again by the user with its first
// selected row's channel, no change while a tab operation runs, the older log's close button,
// Save and Open off while the live display runs, and no channel added without a device.
TEST_F(WindowRoad, LogTabsNewSwitchCloseOnlineAndTheDeviceCheck) {
  StartModule(BaseModule(0x0E));
  TfrmMain& f = *form;
  ShowPage(f.etsMeasurement);
  AddChannel(0);
  AddChannel(1);
  TFrameScope* first = live->Current();
  first->Scope->popupScopeGrid->Items()->Find("Start New Log")->Click();
  ASSERT_EQ(live->Holders().GetCount(), 2);
  TFrameScope* second = live->Current();
  ASSERT_NE(second, first);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, 1})) << "the new log goes on with the channels";
  EXPECT_TRUE(first->CloseLogButton->Visible());
  EXPECT_FALSE(second->CloseLogButton->Visible());

  first->Scope->gridDetails->ClearRowSelect();
  first->Scope->gridDetails->SetRowSelect(2, true);
  Click("rbConvTblIn0");
  vcl::TPageControl& tabs = *live->apcScope;
  tabs.UserSelect(0);
  ASSERT_EQ(live->Current(), first);
  EXPECT_EQ(f.MeasurementChannel, std::atoi(first->Scope->gridDetails->Cells(3, 2).c_str()));
  live->Busy = true;  // a tab operation runs
  tabs.UserSelect(1);
  EXPECT_EQ(live->Current(), first);
  live->Busy = false;

  vcl::user::Click(*first->CloseLogButton);
  f.tmrSafetyDelayTimer(nullptr);
  ASSERT_EQ(live->Holders().GetCount(), 1);
  EXPECT_EQ(live->Current(), second);

  vcl::user::Click(*second->OnlineBox);
  ASSERT_TRUE(live->IsLiveDisplayOn());
  EXPECT_FALSE(second->SaveButton->Enabled());
  EXPECT_FALSE(second->OpenButton->Enabled());
  vcl::user::Click(*second->OnlineBox);
  ASSERT_FALSE(live->IsLiveDisplayOn());
  EXPECT_TRUE(second->SaveButton->Enabled());
  EXPECT_TRUE(second->OpenButton->Enabled());

  f.Devices[static_cast<size_t>(f.CurrentDeviceIndex)].State = 0;  // the adapter went away
  AddChannel(2);
  EXPECT_EQ(Slots(), (std::vector<int32_t>{0, 1}));
}

}  // namespace
