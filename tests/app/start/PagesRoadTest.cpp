// Page changes of the main window (save questions, the device and revision checks of the
// measurement pages, the bit-rate commit first) and its small actions (status grid popup and
// save, clearing a channel's calibration, adding a scope tab) against a simulated module.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "MaintenanceRoad.h"
#include "packs/AdvMenus.h"
#include "packs/AdvEdit.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"

namespace {

class PagesRoad : public MaintenanceRoad {
 protected:
  void StartOnPage(vcl::TTabSheet* TfrmMain::*page,
                   sim::SimModuleConfig config = BaseModule(0x0A)) {
    Start({config}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    form->apcMain->SetActivePage(form.get()->*page);
    form->PageCode = form->PageCodeOf(form.get()->*page);
    Requests();
  }
};

TEST_F(PagesRoad, ChannelSaveQuestionOnlyTowardsTheSettingsPages) {
  StartOnPage(&TfrmMain::etsDigital);
  TfrmMain& f = *form;
  // No layout change under way (the product layout leaves its mark set once it ran).
  f.LayoutChanging = false;
  f.ChannelsModified = true;
  EXPECT_TRUE(f.SelectPage(f.etsAnalog)) << "no question between channel pages";
  EXPECT_TRUE(f.ChannelsModified);
  f.apcMain->SetActivePage(f.etsDigital);
  f.PageCode = kPageDigital;
  win::ScriptMessageBoxAnswer(win::IDNO,
                              "Some channels settings were changed.\r\nDo you want to "
                              "save to Pentrel device?");
  EXPECT_TRUE(f.SelectPage(f.etsMeasurement));
  EXPECT_FALSE(f.ChannelsModified) << "cleared whatever the answer";
  EXPECT_EQ(f.PageCode, kPageMeasurement);
  for (const sim::ModuleFrame& m : Requests()) EXPECT_NE(m[0], 23) << "No stores nothing";
}

// A click on a tab runs the same checks and steps as the window's own page changes.
TEST_F(PagesRoad, TabClicksAskRefuseAndChangeLikeThePageChange) {
  StartOnPage(&TfrmMain::etsDigital);
  TfrmMain& f = *form;
  if (f.Loading()) f.EndLoading();  // user actions fire on a loaded form only
  for (vcl::TTabSheet* page : {f.etsDigital, f.etsAnalog, f.etsMeasurement})
    page->SetTabVisible(true);
  auto click = [&f](vcl::TTabSheet* page) { f.apcMain->UserSelect(page->TabIndex()); };
  f.LayoutChanging = false;
  f.ChannelsModified = true;
  win::ScriptMessageBoxAnswer(win::IDNO,
                              "Some channels settings were changed.\r\nDo you want to "
                              "save to Pentrel device?");
  click(f.etsMeasurement);
  EXPECT_EQ(f.apcMain->ActivePage(), f.etsMeasurement);
  EXPECT_EQ(f.PageCode, kPageMeasurement);
  EXPECT_FALSE(f.ChannelsModified);
  EXPECT_TRUE(f.actScopeAdd->Enabled()) << "the page-change step ran";
  // While a Commit runs the change is refused.
  f.CommitCursor = true;
  click(f.etsAnalog);
  f.CommitCursor = false;
  EXPECT_EQ(f.apcMain->ActivePage(), f.etsMeasurement);
  EXPECT_EQ(f.PageCode, kPageMeasurement);
  click(f.etsAnalog);
  EXPECT_EQ(f.PageCode, kPageAnalog);
  EXPECT_FALSE(f.actScopeAdd->Enabled());
}

TEST_F(PagesRoad, MeasurementNeedsTheInterfaceInUse) {
  StartOnPage(&TfrmMain::etsAnalog);
  TfrmMain& f = *form;
  f.Devices[static_cast<size_t>(f.CurrentDeviceIndex)].State = 1;
  win::ScriptMessageBoxAnswer(win::IDOK,
                              "Interface device is not ready.\r\nCheck device is "
                              "connected.\r\nSelect device and proper baud rate.");
  f.SelectPage(f.etsMeasurement);
  EXPECT_EQ(f.apcMain->ActivePage(), f.etsDevice);
  EXPECT_EQ(f.PageCode, kPageGeneral);
}

TEST_F(PagesRoad, UnknownRevisionLeadsToTheManufacturerPage) {
  sim::SimModuleConfig config = BaseModule(0x0A);
  config.revision = {9, 9, 0, 0};
  StartOnPage(&TfrmMain::etsAnalog, config);
  TfrmMain& f = *form;
  f.eeRevisionNumber->SetText("0");
  win::ScriptMessageBoxAnswer(win::IDOK, "Unknown hardware version (Revision number).");
  f.SelectPage(f.etsCalibration);
  EXPECT_EQ(f.apcMain->ActivePage(), f.etsManufacturer);
  EXPECT_TRUE(f.IdentityModified);
  EXPECT_GT(FindLine("Unknown hardware version (Revision number).", kStatusError), 0);
  const std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_EQ(codes, (std::vector<uint8_t>{92, 90, 91}));
}

TEST_F(PagesRoad, LeavingGeneralAfterABitRateEditCommitsFirst) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  f.ecbBitRate->SetItemIndex(2);
  f.AddChangedControl("ecbBitRate");
  win::ScriptMessageBoxAnswer(win::IDNO, "This action will change the baud rate of Pentrel device");
  EXPECT_FALSE(f.SelectPage(f.etsAnalog));
  EXPECT_EQ(f.apcMain->ActivePage(), f.etsDevice);
  EXPECT_EQ(f.ReturnPage, f.etsAnalog) << "the page that follows the change";
}

// The status grid's right-click menu: Clear and Save are offered only while the grid holds lines;
// Save writes the lines to the chosen file and opens it, Clear empties the grid.
TEST_F(PagesRoad, StatusPopupSaveAndClear) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  if (!f.Visible()) f.Show();
  vcl::TPopupMenu* menu = f.asgStatusMessages->PopupMenu();
  ASSERT_NE(menu, nullptr) << "the grid has its menu";
  auto item = [menu](const char* caption) {
    vcl::TMenuItem* i = menu->Items()->Find(caption);
    EXPECT_NE(i, nullptr) << caption;
    return i;
  };
  vcl::TMenuItem* clear = item(" Clear  ");
  vcl::TMenuItem* save = item(" Save ...");
  ASSERT_TRUE(clear && save);
  f.ClearStatusGrid();
  vcl::user::RightClick(*f.asgStatusMessages);
  EXPECT_FALSE(clear->Enabled);
  EXPECT_FALSE(save->Enabled);
  const std::string comment(70, 'c');
  f.AddStatusMessage("01 02", "0x07E5", comment, kStatusInfo, false);
  vcl::user::RightClick(*f.asgStatusMessages);
  EXPECT_TRUE(clear->Enabled);
  EXPECT_TRUE(save->Enabled);
  const std::string path = orvtest::MakeTempDir("statussave") + "/status.txt";
  std::string initialName, initialDir;
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& dialog = dynamic_cast<vcl::TSaveDialog&>(d);
    initialName = dialog.FileName;
    initialDir = dialog.InitialDir;
    dialog.FileName = path;
    return true;
  });
  Opened.clear();
  save->Click();
  EXPECT_EQ(initialName.rfind("Status_Messages_", 0), 0u);
  EXPECT_EQ(initialDir, f.Folders.LogFolder);
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0].file, path);
  std::ifstream in(path);
  std::string head, rule, row;
  std::getline(in, head);
  std::getline(in, rule);
  std::getline(in, row);
  if (!head.empty() && head.back() == '\r') head.pop_back();
  if (!rule.empty() && rule.back() == '\r') rule.pop_back();
  EXPECT_EQ(rule, std::string(head.size(), '-'));
  const std::string time = f.asgStatusMessages->Cells(5, 1);
  EXPECT_EQ(
      row.rfind(std::string("Info    0x07E5    01 02") + std::string(21, ' ') + comment + time, 0),
      0u)
      << row;
  vcl::user::RightClick(*f.asgStatusMessages);
  clear->Click();
  EXPECT_EQ(f.StatusLineCount(), 0);
}

TEST_F(PagesRoad, CalibrationPageStartsAndEndsCalibrationMode) {
  StartOnPage(&TfrmMain::etsAnalog);
  TfrmMain& f = *form;
  auto sentCal = [](const std::vector<sim::ModuleFrame>& frames, uint8_t sub) {
    return std::any_of(frames.begin(), frames.end(),
                       [sub](const sim::ModuleFrame& m) { return m[0] == 240 && m[1] == sub; });
  };
  ASSERT_TRUE(f.SelectPage(f.etsCalibration));
  EXPECT_TRUE(sentCal(Requests(), 1)) << "entering the page starts calibration on the module";
  EXPECT_TRUE(f.CalibrationMode);
  // Commit on the page writes the calibration table: it ends with the flash write.
  f.epbCommitClick(nullptr);
  EXPECT_TRUE(sentCal(Requests(), 2)) << "commit stores the table in the module's flash";
  ASSERT_TRUE(f.SelectPage(f.etsAnalog));
  EXPECT_TRUE(sentCal(Requests(), 0)) << "leaving the page ends calibration on the module";
  EXPECT_FALSE(f.CalibrationMode);
  EXPECT_FALSE(f.CalibrationSession->CalibrationMode);
}

TEST_F(PagesRoad, ClearChannelCalibrationOnlyOnYes) {
  StartOnPage(&TfrmMain::etsCalibration);
  TfrmMain& f = *form;
  win::ScriptMessageBoxAnswer(win::IDNO, "Do you want to clear calibration for selected channel?");
  f.actClearSourceExecute(nullptr);
  EXPECT_TRUE(Requests().empty());
  win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to clear calibration for selected channel?");
  f.actClearSourceExecute(nullptr);
  const std::vector<sim::ModuleFrame> sent = Requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (sim::ModuleFrame{240, 2, 1, 0, 0, 0, 0, 0})) << "the flash write last";
  // The selected channel's points are cleared in the module first (inquiry 6 for that channel).
  const auto slot = static_cast<uint8_t>(f.CalibrationSession->Slot());
  EXPECT_NE(std::find(sent.begin(), sent.end(), sim::ModuleFrame{240, 6, 1, slot, 0, 0, 0, 0}),
            sent.end());
}

TEST_F(PagesRoad, ActionsAndHintsFollowThePage) {
  StartOnPage(&TfrmMain::etsAnalog);
  TfrmMain& f = *form;
  auto hint = [&f](const char* name) { return f.Find<vcl::TControl>(name)->Hint; };
  const struct {
    vcl::TTabSheet* TfrmMain::*page;
    bool defaults, scope;
    const char* commitHint;
  } cases[] = {
      {&TfrmMain::etsDigital, true, false, "Commit Pentrel parameters"},
      {&TfrmMain::etsMeasurement, true, true, "Write calibration table to Pentrel devive"},
      {&TfrmMain::etsDevice, false, false, "Commit Pentrel parameters"},
      {&TfrmMain::etsManufacturer, false, false, "Commit Pentrel parameters"},
      {&TfrmMain::etsReprogramming, false, false, "Reprograming device"},
      {&TfrmMain::etsAnalog, true, false, "Commit Pentrel parameters"},
  };
  // Reprogramming without a loaded file opens the hex window: cancelled here.
  vcl::ScriptDialog([](vcl::TCommonDialog&) { return false; });
  vcl::ScriptDialog([](vcl::TCommonDialog&) { return false; });
  for (const auto& c : cases) {
    ASSERT_TRUE(f.SelectPage(f.*c.page));
    const std::string page = (f.*c.page)->Name();
    EXPECT_EQ(f.actDefault->Enabled(), c.defaults) << page;
    EXPECT_EQ(f.actExport->Enabled(), c.defaults) << page;
    EXPECT_EQ(f.actScopeAdd->Enabled(), c.scope) << page;
    EXPECT_EQ(f.actScopeDel->Enabled(), c.scope) << page;
    EXPECT_EQ(f.actScopeDel->ShortCut(), c.scope ? 46 : 0) << page;
    // The measurement channel (ADC 0) takes conversion tables only on the Measurement page.
    EXPECT_EQ(f.actConvTable->Enabled(), c.scope) << page;
    EXPECT_EQ(hint("epbCommit"), c.commitHint) << page;
    EXPECT_EQ(f.actLoad->Hint(), hint("epbInquire")) << page;
    // Load is the toolbar's button on every page; the Inquire button stays hidden.
    EXPECT_FALSE(f.Find<vcl::TControl>("epbInquire")->Visible()) << page;
    EXPECT_TRUE(f.Find<vcl::TControl>("atbbLoad")->Visible()) << page;
  }
  vcl::TControl& load = *f.Find<vcl::TControl>("atbbLoad");
  ASSERT_TRUE(f.SelectPage(f.etsReprogramming));
  EXPECT_EQ(f.actLoad->Caption(), " Open ");
  EXPECT_EQ(load.Caption(), " Open ");
  EXPECT_EQ(f.actLoad->Hint(), "Open hex file");
  ASSERT_TRUE(f.SelectPage(f.etsAnalog));
  EXPECT_EQ(f.actLoad->Caption(), " Load  ");
  EXPECT_EQ(load.Caption(), " Load  ");
  EXPECT_EQ(vcl::PendingDialogScripts(), 0u) << "each visit without a file opened the window";
}

// The toolbar's Default button runs the Default action on the pages that enable it.
TEST_F(PagesRoad, DefaultButtonRunsTheDefaultActionWhereItIsEnabled) {
  StartOnPage(&TfrmMain::etsAnalog);
  TfrmMain& f = *form;
  ASSERT_NE(f.atbbDefault, nullptr);
  EXPECT_EQ(f.atbbDefault->Parent(), f.Find<vcl::TWinControl>("pToolBar"));
  if (f.Loading()) f.EndLoading();  // user actions fire on a loaded form only
  int cleared = 0;
  f.SetLiveSignalUserName = [&cleared](int32_t, const std::string& name) {
    cleared += name.empty();
  };
  ASSERT_TRUE(f.SelectPage(f.etsDevice));
  EXPECT_EQ(f.atbbDefault->Action(), f.actDefault);
  f.atbbDefault->Click();
  EXPECT_EQ(cleared, 0) << "disabled on the General page";
  ASSERT_TRUE(f.SelectPage(f.etsMeasurement));
  f.atbbDefault->Click();
  EXPECT_EQ(cleared, TConvTableManager::kSlots) << "every live signal loses its user name";
}

// Leaving the Analog page with the IEPE board chosen stores the IEPE conversions.
TEST_F(PagesRoad, LeavingAnalogWithTheIepeBoardStoresItsConversions) {
  StartOnPage(&TfrmMain::etsDigital);
  TfrmMain& f = *form;
  const struct {
    uint8_t kind;
    vcl::TTabSheet* TfrmMain::*from;
    bool stored;
  } cases[] = {{2, &TfrmMain::etsAnalog, true},
               {1, &TfrmMain::etsAnalog, false},
               {0, &TfrmMain::etsAnalog, false},
               {2, &TfrmMain::etsDigital, false}};
  int sensitivity = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " " << (f.*c.from)->Name());
    ASSERT_TRUE(f.SelectPage(f.*c.from));
    f.AdditionalSensorKind = c.kind;
    f.ChannelsModified = false;
    // A new sensitivity typed on the page: 1 / sensitivity becomes the channel's factor.
    sensitivity += 5;
    f.Find<packs::TAdvEdit>("aeIEPE_Sens0")->SetText(std::to_string(sensitivity));
    auto factor = [&f] {
      TFormulaData formula;
      f.ConvTableManager->GetFormula(-1, 90, formula, false);
      return formula.A.size() == 2 ? formula.A[1] : 0.0;
    };
    const double before = factor();
    ASSERT_TRUE(f.SelectPage(f.etsDAC));
    EXPECT_DOUBLE_EQ(factor(), c.stored ? 1.0 / sensitivity : before);
  }
}

// Load and Commit hide the status grid's selection; a click on the grid shows it again, unless
// a download runs.
TEST_F(PagesRoad, StatusGridSelectionHiddenByLoadAndCommitShownByAClickOutsideADownload) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  if (f.Loading()) f.EndLoading();
  f.AddStatusText("line", kStatusInfo);
  for (bool running : {true, false}) {
    f.asgStatusMessages->ShowSelection = false;
    f.ReprogrammingRunning = running;
    f.asgStatusMessages->UserClickCell(1, 1);
    EXPECT_EQ(f.asgStatusMessages->ShowSelection, !running);
  }
  for (auto run : {&TfrmMain::epbInquireClick, &TfrmMain::epbCommitClick}) {
    f.asgStatusMessages->ShowSelection = true;
    (f.*run)(nullptr);
    EXPECT_FALSE(f.asgStatusMessages->ShowSelection)
        << (run == &TfrmMain::epbInquireClick ? "Load" : "Commit");
  }
}

TEST_F(PagesRoad, ManufacturerPageSelectsTheProductAtTheSelectionLevel) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  const struct {
    const char* code;
    int item;
    const char* after;  // the product code the selection leaves
  } cases[] = {
      {"504E544C", 0, "504E544C"},   // base model
      {"424D3038", 2, "424D3038"},   // 8-channel analog
      {"43573438", -1, "43573438"},  // 48-channel: known, not offered
      {"12345678", 0, "504E544C"},   // no known model: the base model's code
  };
  f.FactoryLevel = kProductSelectLevel;
  for (const auto& c : cases) {
    f.eeProductCode->SetText(c.code);
    // In factory mode the code's edit counts as a change that leaving General offers to save.
    win::ScriptMessageBoxAnswer(win::IDNO, "Some settings were changed.");
    ASSERT_TRUE(f.SelectPage(f.etsManufacturer));
    EXPECT_EQ(f.ecbProductCode->ItemIndex(), c.item) << c.code;
    EXPECT_EQ(f.eeProductCode->Text(), c.after) << c.code;
    ASSERT_TRUE(f.SelectPage(f.etsDevice));
  }
  // Another factory level leaves the list alone.
  f.FactoryLevel = kProductCodeEditLevel;
  f.ecbProductCode->SetItemIndex(1);
  f.eeProductCode->SetText("424D3038");
  ASSERT_TRUE(f.SelectPage(f.etsManufacturer));
  EXPECT_EQ(f.ecbProductCode->ItemIndex(), 1);
}

TEST_F(PagesRoad, LeavingMeasurementTakesTheLiveLogOffline) {
  StartOnPage(&TfrmMain::etsMeasurement);
  TfrmMain& f = *form;
  bool online = true;
  int toggles = 0, drawOn = 0;
  f.ScopeLink.IsOnline = [&online] { return online; };
  f.ScopeLink.ToggleOnline = [&] {
    online = !online;
    ++toggles;
  };
  f.ScopeLink.SetGridDrawing = [&drawOn](bool on) { drawOn += on; };
  ASSERT_TRUE(f.SelectPage(f.etsAnalog));
  EXPECT_EQ(toggles, 1);
  EXPECT_FALSE(online);
  ASSERT_TRUE(f.SelectPage(f.etsMeasurement));
  EXPECT_EQ(drawOn, 1) << "the log grid draws its own cells again";
  EXPECT_EQ(toggles, 1) << "entering does not switch the log";
  // An offline log stays offline; a log tab being added keeps it as it is.
  ASSERT_TRUE(f.SelectPage(f.etsAnalog));
  EXPECT_EQ(toggles, 1);
  ASSERT_TRUE(f.SelectPage(f.etsMeasurement));
  online = true;
  f.TabAdding = true;
  ASSERT_TRUE(f.SelectPage(f.etsAnalog));
  f.TabAdding = false;
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(online);
}

TEST_F(PagesRoad, ClearScopeDataStampsTheCaptionOnlyWhileOnline) {
  StartOnPage(&TfrmMain::etsMeasurement);
  TfrmMain& f = *form;
  bool online = false;
  int cleared = 0, stamped = 0;
  f.ScopeLink.IsOnline = [&online] { return online; };
  f.ScopeLink.ClearData = [&cleared] { ++cleared; };
  f.ScopeLink.StampCaption = [&stamped] { ++stamped; };
  f.actClearScopeData->Execute();
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(stamped, 0);
  online = true;
  f.actClearScopeData->Execute();
  EXPECT_EQ(cleared, 2);
  EXPECT_EQ(stamped, 1);
  EXPECT_EQ(f.actClearScopeData->Caption(), "Clear osciloscope data");
}

TEST_F(PagesRoad, CombosDropTheirListAsWideAsTheWidestItemAndPopupsTakeTheStyler) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  vcl::TComboBox& rate = *f.ecbBitRate;
  ASSERT_TRUE(rate.OnDropDown) << "the window's combos share the drop-down handler";
  rate.SetWidth(20);
  rate.OnDropDown(&rate);
  const int narrow = rate.DropDownWidth;
  EXPECT_GT(narrow, 20) << "the list is wider than the narrow combo";
  rate.SetWidth(2000);
  rate.OnDropDown(&rate);
  EXPECT_EQ(rate.DropDownWidth, 2000) << "never narrower than the combo";
  auto* nodes = f.Find<packs::TAdvPopupMenu>("apmNodes");
  ASSERT_NE(nodes, nullptr);
  nodes->SetMenuStyler(nullptr);
  ASSERT_TRUE(nodes->OnPopup);
  nodes->OnPopup(nodes);
  EXPECT_EQ(nodes->MenuStyler(), f.MenuStyler);
}

TEST_F(PagesRoad, AddingAScopeTabTwiceMakesOneTab) {
  StartOnPage(&TfrmMain::etsMeasurement);
  TfrmMain& f = *form;
  ASSERT_TRUE(f.FrameScopeList);
  const int before = f.FrameScopeList->GetCount();
  f.actTabAddExecute(nullptr);
  f.actTabAddExecute(nullptr);
  EXPECT_EQ(f.FrameScopeList->GetCount(), before + 1);
  EXPECT_TRUE(f.tmrSafetyDelay->Enabled());
  f.tmrSafetyDelayTimer(nullptr);  // the new tab's scope change
  f.tmrSafetyDelayTimer(nullptr);  // this tick ends the adding
  EXPECT_FALSE(f.TabAdding);
  f.actTabAddExecute(nullptr);
  EXPECT_EQ(f.FrameScopeList->GetCount(), before + 2);
}

TEST_F(PagesRoad, DigitalPageDisabledLeadsToAnalog) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  f.etsDigital->SetEnabled(false);
  win::ScriptMessageBoxAnswer(win::IDOK,
                              "Digital channels are not available in case of ADC rate below 1ms.");
  f.SelectPage(f.etsDigital);
  EXPECT_EQ(f.apcMain->ActivePage(), f.etsAnalog);
  EXPECT_EQ(f.PageCode, kPageAnalog);
}

// Choosing an adapter channel in the device tree opens that interface again; a scope tab
// closes on the next tick and cannot be closed twice meanwhile.
TEST_F(PagesRoad, DeviceTreeChannelOpensTheInterfaceAndScopeTabsCloseByTick) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  vcl::TTreeNode* channel = nullptr;
  for (int i = 0; i < f.twDevFilter->Items().Count() && !channel; ++i)
    if (f.twDevFilter->Items().Item(i)->Level() == 1) channel = f.twDevFilter->Items().Item(i);
  ASSERT_NE(channel, nullptr);
  f.twDevFilterChange(f.twDevFilter, channel);
  const std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 96), codes.end()) << "the module probed again";
  ASSERT_TRUE(f.FrameScopeList);
  f.actTabAddExecute(nullptr);
  f.tmrSafetyDelayTimer(nullptr);
  const int tabs = f.FrameScopeList->GetCount();
  f.ScopeTabClose(tabs - 1);
  EXPECT_FALSE(f.ScopeTabCanClose());
  f.tmrSafetyDelayTimer(nullptr);
  EXPECT_EQ(f.FrameScopeList->GetCount(), tabs - 1);
  EXPECT_TRUE(f.ScopeTabCanClose());
}

}  // namespace

namespace {

// Closing the window with an unsaved edit on the Analog page asks to save it; Yes commits it,
// so the module holds the new ID.
TEST_F(PagesRoad, ClosingWithAnUnsavedEditAsksAndYesCommitsIt) {
  StartOnPage(&TfrmMain::etsAnalog);
  TfrmMain& f = *form;
  f.Show();
  ClickLoad();
  Requests();
  // The user picks another rate for ADC 0-3.
  vcl::TComboBox& rate = *f.Find<vcl::TComboBox>("ecbADC_Rate03");
  const int pick = rate.ItemIndex() == 4 ? 5 : 4;
  rate.UserSelect(pick);
  ASSERT_TRUE(f.ChannelsModified);
  const uint8_t before = module().Group(160).frame[5];
  win::ScriptMessageBoxAnswer(win::IDYES, "Some channels settings were changed.");
  EXPECT_TRUE(f.CloseQuery());
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << "asked";
  EXPECT_NE(module().Group(160).frame[5], before) << "the module holds the new rate";
  EXPECT_FALSE(f.ChannelsModified);
}

// The user's board choice on the General page: the RTD board shows its channels in place of the
// ADC groups (and its calibration group), the IEPE board its channels and transmit mode, and its
// readings convert to g; the module is told the board.
TEST_F(PagesRoad, BoardChoiceShowsItsGroupsAndIepeReadsInG) {
  StartOnPage(&TfrmMain::etsDevice);
  TfrmMain& f = *form;
  for (int tick = 0; tick < 3 && f.LaidOutProductType != productcodes::kTypeBase; ++tick)
    f.tmrCheckDevicesTimer(nullptr);
  f.Show();
  auto shown = [&f](const char* name) { return f.Find<vcl::TControl>(name)->Visible(); };
  ASSERT_TRUE(shown("egbAdditional")) << "firmware 32 takes a board";
  vcl::TComboBox& board = *f.Find<vcl::TComboBox>("ecbAdditionalSensors");
  struct {
    const char* item;
    uint8_t code;
    bool rtd, iepe, adc;
  } const cases[] = {{"Sensor board - RTD", 1, true, false, false},
                     {"Sensor board - IEPE", 2, false, true, false},
                     {"Not Connected", 0, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to change additional sensors?");
    board.UserSelect(board.Items().IndexOf(c.item));
    win::TakeMessageBoxLog();
    win::ClearMessageBoxScript();
    EXPECT_EQ(shown("egbRTDChannels"), c.rtd);
    EXPECT_EQ(shown("egbCalibrationRTD03"), c.rtd);
    EXPECT_EQ(shown("egbIEPEChannels"), c.iepe);
    EXPECT_EQ(shown("ergIEPETransmit"), c.iepe);
    EXPECT_EQ(shown("egbADCChannels"), c.adc);
    EXPECT_EQ(shown("egbMeasureInputs"), c.adc);
    EXPECT_EQ(module().BoardCode(), c.code) << "the module was told";
    if (c.iepe) {
      // 200 mV at 100 mV/g reads 2 g.
      f.Find<packs::TAdvEdit>("aeIEPE_Sens0")->SetText("100");
      f.Ops().UpdateIepeConversions();
      EXPECT_DOUBLE_EQ(f.ConvTableManager->ApplyFormula(90, 200), 2.0);
    }
  }
}

}  // namespace
