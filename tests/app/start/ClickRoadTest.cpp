// The main window driven as a user drives it: the bindings of its controls and actions walked on
// the constructed window, the page combos changed by the user's setter, Load and Commit clicked
// against a simulated base module.
#include <algorithm>
#include <string>
#include <vector>

#include "MaintenanceRoad.h"
#include "module/RateCodes.h"
#include "packs/AdvEdit.h"
#include "vcl/ActnList.h"
#include "vcl/ExtCtrls.h"
#include "vcl/UserInput.h"

namespace {

enum class Ev { Change, Click, Validate, Action, Moved };
struct TBindingRow {
  std::string Name;  // control, or action for Ev::Action
  Ev Event;
  std::string Control;  // the control an action runs from
};

// The handler tables of the window's controls and toolbar actions, row by row.
std::vector<TBindingRow> BindingTable() {
  std::vector<TBindingRow> rows = {{"epbInquire", Ev::Click, ""},
                                   {"actLoad", Ev::Action, "atbbLoad"},
                                   {"actCommit", Ev::Action, "epbCommit"},
                                   {"actExport", Ev::Action, "atbbExport"},
                                   {"actImport", Ev::Action, "atbbImport"},
                                   {"actEditPattern", Ev::Action, "atbbEditPattern"},
                                   {"actInterface", Ev::Action, "attbInterface"},
                                   {"actHelp", Ev::Action, "atbbHelp"},
                                   {"actDefault", Ev::Action, "atbbDefault"},
                                   {"actRateListConfig", Ev::Action, "agbRateListConfig"},
                                   {"actRateListConfig", Ev::Action, "agbTCRateListConfig"}};
  auto add = [&](Ev e, std::initializer_list<std::string> names) {
    for (const std::string& n : names) rows.push_back({n, e, ""});
  };
  auto range = [&](Ev e, const std::string& base, int from, int to) {
    for (int i = from; i <= to; ++i) rows.push_back({base + std::to_string(i), e, ""});
  };
  range(Ev::Change, "ecbFunction", 1, 4);
  range(Ev::Change, "ecbPulseFunction", 1, 4);
  add(Ev::Change, {"ecbMode_Out1", "ecbMode_Out2", "ecbMode_OutPulse1", "ecbMode_OutPulse2"});
  range(Ev::Change, "aeSVFrequency", 0, 7);
  range(Ev::Change, "aePulseFrequency", 1, 4);
  range(Ev::Change, "aeSVDutyCycle", 0, 7);
  range(Ev::Change, "aePulseDutyCycle", 1, 4);
  add(Ev::Change, {"ecbADC_Rate03",
                   "ecbADC_Rate47",
                   "ecbRTD_Rate03",
                   "ecbIEPE_Rate0",
                   "ecbIEPE_Rate2",
                   "ecbIEPE_Rate03",
                   "ecbHwRange",
                   "ecbAccelerometer_Scale",
                   "ecbTCType",
                   "ecbColwen48TCType",
                   "ecbOstrelxxTCType",
                   "ecbADCUnits",
                   "ecbTCUnits",
                   "ecbAdditionalSensors",
                   "ecbNodeID",
                   "ecbHWVersion",
                   "ecbProductCode",
                   "ecbEndian",
                   "ecbRateDummy",
                   "ecbDigit_Rate_In",
                   "ecbAccelerometer_Rate",
                   "ecbColwen48ADC_Rate03",
                   "ecbColwen48TC_Rate03",
                   "ecbColwen48TC_Rate47",
                   "ecbWakeUp",
                   "ecbSleep_",
                   "ecbSleep_ID"});
  range(Ev::Change, "ecbSR_ADC_", 0, 7);
  range(Ev::Change, "ecbColwen48SR_ADC_", 0, 3);
  range(Ev::Change, "ecbRTD_Type_", 0, 3);
  // The combos the shared change handler alone takes.
  add(Ev::Change, {"ecbBitRate", "ecbTC_Rate03", "ecbTC_Rate47", "ecbColwen48SW_Range0",
                   "ecbMode_Out3", "ecbMode_Out4", "ecbMode_OutPulse3", "ecbMode_OutPulse4"});
  range(Ev::Change, "ecbSW_Range", 0, 3);
  range(Ev::Change, "ecbPWM_Rate", 1, 3);
  range(Ev::Change, "ecbPulse_Pattern", 1, 4);
  add(Ev::Change, {"ae_PentrelSleepTime", "ae_SleepTime", "eeVendorID", "eeProductCode",
                   "eeRevisionNumber", "eeSerialNumber"});
  range(Ev::Change, "aeIEPE_Sens", 0, 3);
  range(Ev::Change, "aeIEPE_Offs", 0, 3);
  range(Ev::Validate, "aeIEPE_Sens", 0, 3);
  range(Ev::Click, "ergPWM_Edge", 1, 3);
  range(Ev::Click, "ergPulsePause_Level", 1, 4);
  range(Ev::Click, "ecbDAC_Use", 0, 3);
  add(Ev::Click, {"ergIEPETransmit", "ergSleepMode", "ecbCANActivity", "ecbDeepSleep"});
  // The single controls with a handler of their own.
  add(Ev::Change, {"ae_SwitchDelay", "ssbCalMainMore"});
  add(Ev::Click, {"cbNextChannel"});
  add(Ev::Moved, {"esStatusMesage"});
  return rows;
}

// The rows of the table that the window does not hold, each as "name: what is missing".
std::vector<std::string> WalkBindings(TfrmMain& f) {
  std::vector<std::string> missing;
  for (const TBindingRow& row : BindingTable()) {
    vcl::TComponent* c = f.FindComponent(row.Name);
    auto fail = [&](const std::string& what) { missing.push_back(row.Name + ": " + what); };
    if (!c) {
      fail("no such component");
      continue;
    }
    switch (row.Event) {
      case Ev::Action: {
        auto* action = dynamic_cast<vcl::TBasicAction*>(c);
        auto* control = f.Find<vcl::TControl>(row.Control);
        if (!action || !action->OnExecute) fail("no OnExecute");
        if (!control || control->Action() != action)
          fail(row.Control + " not bound to it");
        else if (control->OnClick)
          fail(row.Control + " has an OnClick of its own");
        break;
      }
      case Ev::Change:
        if (auto* combo = dynamic_cast<vcl::TCustomComboBox*>(c)) {
          if (!combo->OnChange) fail("no OnChange");
        } else if (auto* edit = dynamic_cast<vcl::TCustomEdit*>(c)) {
          if (!edit->OnChange) fail("no OnChange");
        } else if (auto* bar = dynamic_cast<vcl::TScrollBar*>(c)) {
          if (!bar->OnChange) fail("no OnChange");
        } else {
          fail("not a combo, edit or scroll bar");
        }
        break;
      case Ev::Moved: {
        auto* splitter = dynamic_cast<vcl::TSplitter*>(c);
        if (!splitter || !splitter->OnMoved) fail("no OnMoved");
        break;
      }
      case Ev::Validate: {
        auto* edit = dynamic_cast<packs::TAdvEdit*>(c);
        if (!edit || !edit->OnValueValidate) fail("no OnValueValidate");
        break;
      }
      case Ev::Click: {
        auto* control = dynamic_cast<vcl::TControl*>(c);
        if (!control || !control->OnClick) fail("no OnClick");
        break;
      }
    }
  }
  return missing;
}

class ClickRoad : public MaintenanceRoad {
 protected:
  void StartBase() {
    Start({BaseModule(0x0A)}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);  // on line
    form->Show();                         // a user clicks on a shown window
    ASSERT_EQ(form->PageCode, kPageGeneral);
    // Load names the product; the device check then lays the pages out for it, and the next
    // General page read ends that layout: the user's edits count from here.
    Click("atbbLoad");
    for (int tick = 0; tick < 10 && form->LaidOutProductType != form->ProductType; ++tick)
      form->tmrCheckDevicesTimer(nullptr);
    ASSERT_EQ(form->LaidOutProductType, productcodes::kTypeBase);
    Click("atbbLoad");
    ASSERT_FALSE(form->LayoutChanging);
    Requests();
  }
  // A click on a toolbar button; after Commit the two device-check ticks that end its cursor.
  void Click(const char* name) {
    vcl::user::Click(*form->Find<vcl::TControl>(name));
    if (std::string(name) == "epbCommit")
      for (int i = 0; i < 2; ++i) form->tmrCheckDevicesTimer(nullptr);
  }
  vcl::TComboBox* Combo(const char* name) { return form->Find<vcl::TComboBox>(name); }
  void ChooseText(const char* name, const char* text) {
    vcl::TComboBox* c = Combo(name);
    const int i = c->Items().IndexOf(text);
    ASSERT_GE(i, 0) << name << " " << text;
    c->UserSelect(i);
  }
};

TEST_F(ClickRoad, EveryBindingOfTheTablesHoldsAndARemovedOneIsFound) {
  StartBase();
  EXPECT_EQ(WalkBindings(*form), std::vector<std::string>{});
  // The same walk on the window with one binding removed each time.
  const vcl::TNotifyEvent bitRate = Combo("ecbBitRate")->OnChange;
  Combo("ecbBitRate")->OnChange = nullptr;
  EXPECT_EQ(WalkBindings(*form), std::vector<std::string>{"ecbBitRate: no OnChange"});
  Combo("ecbBitRate")->OnChange = bitRate;
  form->Find<vcl::TControl>("epbCommit")->SetAction(nullptr);
  EXPECT_EQ(WalkBindings(*form), std::vector<std::string>{"actCommit: epbCommit not bound to it"});
  form->Find<vcl::TControl>("epbCommit")->SetAction(form->actCommit);
  form->Find<vcl::TSplitter>("esStatusMesage")->OnMoved = nullptr;
  EXPECT_EQ(WalkBindings(*form), std::vector<std::string>{"esStatusMesage: no OnMoved"});
}

// Every page combo with no handler of its own, changed by the user, enables Commit and is
// recorded for it; the bit rate also marks the page change to commit first.
TEST_F(ClickRoad, EverySharedComboChangedByTheUserEnablesCommitAndIsRecorded) {
  StartBase();
  std::vector<std::string> names = {"ecbBitRate",           "ecbTC_Rate03",     "ecbTC_Rate47",
                                    "ecbColwen48SW_Range0", "ecbMode_Out3",     "ecbMode_Out4",
                                    "ecbMode_OutPulse3",    "ecbMode_OutPulse4"};
  for (const char* base : {"ecbSW_Range0", "ecbSW_Range1", "ecbSW_Range2", "ecbSW_Range3",
                           "ecbPWM_Rate1", "ecbPWM_Rate2", "ecbPWM_Rate3", "ecbPulse_Pattern1",
                           "ecbPulse_Pattern2", "ecbPulse_Pattern3", "ecbPulse_Pattern4"})
    names.push_back(base);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    vcl::TComboBox* c = form->Find<vcl::TComboBox>(name);
    ASSERT_TRUE(c);
    // The range texts come with the revision; a list of two stands for them.
    while (c->Items().Count() < 2)
      c->Items().Add("Range " + std::to_string(c->Items().Count() + 1));
    form->ChangedControls.clear();
    form->SetCommitEnabled(false);
    form->BitRateModified = false;
    c->UserSelect(c->ItemIndex() == 0 ? 1 : 0);
    EXPECT_TRUE(form->actCommit->Enabled());
    EXPECT_TRUE(form->Find<vcl::TControl>("epbCommit")->Enabled());
    EXPECT_TRUE(form->IsChangedControl(name));
    EXPECT_EQ(form->BitRateModified, name == "ecbBitRate");
  }
}

// Load clicked on the Analog page reads the groups; a rate chosen by the user and Commit clicked
// write it into the module, and a second Load reads it back.
TEST_F(ClickRoad, LoadAndCommitClickedWriteTheChosenRateIntoTheModule) {
  StartBase();
  TfrmMain& f = *form;
  f.apcMain->SetActivePage(f.etsAnalog);
  f.PageCode = kPageAnalog;
  Requests();
  Click("atbbLoad");
  std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 161), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 163), codes.end());
  EXPECT_FALSE(f.actCommit->Enabled()) << "nothing edited yet";
  ASSERT_NE(module().Group(160).frame[5], RateTextToCode("500 ms"));
  ChooseText("ecbADC_Rate03", "500 ms");
  ASSERT_TRUE(f.actCommit->Enabled());
  Click("epbCommit");
  codes = Codes(Requests());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 160), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 23), codes.end()) << "stored";
  EXPECT_EQ(module().Group(160).frame[5], RateTextToCode("500 ms"));
  EXPECT_FALSE(f.actCommit->Enabled()) << "committed";
  ChooseText("ecbADC_Rate03", "100 ms");  // the window forgets; the module remembers
  Click("atbbLoad");
  EXPECT_EQ(Combo("ecbADC_Rate03")->Text(), "500 ms");
}

// Commit is refused while the two device-check ticks after the previous one run.
TEST_F(ClickRoad, CommitIsNotRunAgainBeforeTwoDeviceChecks) {
  StartBase();
  TfrmMain& f = *form;
  f.apcMain->SetActivePage(f.etsAnalog);
  f.PageCode = kPageAnalog;
  ChooseText("ecbADC_Rate03", "500 ms");
  vcl::user::Click(*f.Find<vcl::TControl>("epbCommit"));
  EXPECT_TRUE(f.CommitCursor);
  Requests();
  f.SetCommitEnabled(true);
  vcl::user::Click(*f.Find<vcl::TControl>("epbCommit"));
  EXPECT_EQ(Requests().size(), 0u);
  f.tmrCheckDevicesTimer(nullptr);
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_FALSE(f.CommitCursor);
  Requests();
  f.SetCommitEnabled(true);
  vcl::user::Click(*f.Find<vcl::TControl>("epbCommit"));
  EXPECT_GT(Requests().size(), 0u);
}

// A bit rate chosen on the General page and Commit clicked move the module to it.
TEST_F(ClickRoad, BitRateChosenAndCommitClickedChangesTheModulesRate) {
  StartBase();
  TfrmMain& f = *form;
  f.PageCode = kPageGeneral;
  f.AcceptedBitRateItem = 1;
  ChooseText("ecbBitRate", "250 kbit/s");
  win::ScriptMessageBoxAnswer(win::IDYES, "to 250 kbit/s.");
  Requests();
  vcl::user::Click(*f.Find<vcl::TControl>("epbCommit"));
  const std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 19), codes.end()) << "the bit timing";
  for (int tick = 0; tick < 40 && f.BaudChangeWait; ++tick) {
    f.tmrSafetyDelayTimer(nullptr);
    PumpFor(100);
  }
  EXPECT_FALSE(f.BaudChangeWait);
  EXPECT_EQ(module().BitRate(), 250000u);
}

}  // namespace
