// The modules' bit-rate change from the General page against a simulated base module: the
// question, the layer-setting commands, the wait with the page disabled, the re-opening at the
// new rate; declined, refused, and the ADC-rate warnings.
#include <algorithm>
#include <array>

#include "MaintenanceRoad.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"

namespace {

class BitRateRoad : public MaintenanceRoad {
 protected:
  void StartGeneral(sim::SimModuleConfig config = BaseModule(0x0A)) {
    Start({config}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    form->PageCode = kPageGeneral;
    form->AcceptedBitRateItem = 1;
    form->Show();  // a user clicks on a shown window
    // The General page read ends the new product's layout: the user's choices count from here.
    vcl::user::Click(*form->Find<vcl::TControl>("atbbLoad"));
    Requests();
  }
  // The user's choice of a rate in the combo (another one first when it is the shown one).
  void PickRate(const char* text) {
    vcl::TComboBox& rates = *form->ecbBitRate;
    const int i = rates.Items().IndexOf(text);
    ASSERT_GE(i, 0) << text;
    if (i == rates.ItemIndex()) rates.UserSelect(i == 0 ? 1 : 0);
    rates.UserSelect(i);
    ASSERT_TRUE(form->IsChangedControl("ecbBitRate"));
  }
  void ClickCommit() { vcl::user::Click(*form->Find<vcl::TControl>("epbCommit")); }
};

TEST_F(BitRateRoad, ChangeTo250WaitsTheSwitchDelayAndReopensAtTheNewRate) {
  StartGeneral();
  TfrmMain& f = *form;
  PickRate("250 kbit/s");
  f.ae_SwitchDelay->SetIntValue(2048);
  win::ScriptMessageBoxAnswer(win::IDYES,
                              "This action will change the baud rate of Pentrel device "
                              "to 250 kbit/s.\r\nDo you want continue?");
  ClickCommit();
  std::vector<sim::ModuleFrame> sent = Requests();
  // The probe and the ADC groups' rates, then the change.
  EXPECT_EQ(Codes(sent), (std::vector<uint8_t>{96, 161, 163, 4, 21, 19}));
  sent.erase(sent.begin(), sent.begin() + 3);
  EXPECT_EQ(sent,
            (std::vector<sim::ModuleFrame>{
                {4, 1, 0, 0, 0, 0, 0, 0}, {21, 0, 8, 0, 0, 0, 0, 0}, {19, 0, 3, 0, 0, 0, 0, 0}}));
  EXPECT_TRUE(f.BaudChangeWait);
  EXPECT_EQ(f.BaudChangeTicks, 20);
  for (int tick = 1; tick < 20; ++tick) {
    f.tmrSafetyDelayTimer(nullptr);
    PumpFor(100);
    ASSERT_FALSE(f.etsDevice->Enabled()) << tick;
    ASSERT_FALSE(f.actCommit->Enabled());
  }
  f.tmrSafetyDelayTimer(nullptr);
  EXPECT_TRUE(f.etsDevice->Enabled());
  EXPECT_GT(FindLine("Changing the baud rate is done.", kStatusDone), 0);
  EXPECT_EQ(module().BitRate(), 250000u);
  EXPECT_EQ(module().LastSwitchDelayMs(), 2048);
  PumpFor(300);
  vbus::Frame frame;
  int measured = 0;
  while (spy250->Receive(frame)) measured += frame.id == 0x181;
  EXPECT_GT(measured, 0) << "measurement frames at the new rate";
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_EQ(Panel(6), "250 kbit/s");
  EXPECT_EQ(Panel(1).rfind("OFF", 0), std::string::npos) << Panel(1);
  module().PowerCycle();
  EXPECT_EQ(module().BitRate(), 250000u) << "kept by the module";
}

// The switch delay travels in two bytes of command 21: a longer one typed into the delay edit
// is sent, shown and waited as 4096 ms; 65535 still goes as it is.
TEST_F(BitRateRoad, SwitchDelayBeyondTwoBytesIsSentAs4096) {
  const struct {
    const char* typed;
    std::array<uint8_t, 2> sent;
    const char* shown;
    int ticks;
  } cases[] = {{"65535", {0xFF, 0xFF}, "65535", 655}, {"70000", {0x00, 0x10}, "4096", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    modules.clear();
    form.reset();
    StartGeneral();
    TfrmMain& f = *form;
    f.ae_SwitchDelay->SelectAll();
    f.SetCommitEnabled(false);
    vcl::user::Type(*f.ae_SwitchDelay, c.typed);
    // A delay the command cannot carry becomes 4096 as it is typed; the typing enables Commit.
    ASSERT_EQ(f.ae_SwitchDelay->Text(), c.shown);
    EXPECT_TRUE(f.actCommit->Enabled());
    PickRate("250 kbit/s");
    win::ScriptMessageBoxAnswer(win::IDYES, "to 250 kbit/s.");
    ClickCommit();
    const std::vector<sim::ModuleFrame> sent = Requests();
    const auto delay = std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 21; });
    ASSERT_NE(delay, sent.end());
    EXPECT_EQ(*delay, (sim::ModuleFrame{21, c.sent[0], c.sent[1], 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.ae_SwitchDelay->Text(), c.shown);
    EXPECT_EQ(f.BaudChangeTicks, c.ticks) << "the wait is the delay sent";
  }
  // The module switches after the delay it was sent.
  for (int tick = 0; tick < 40 && form->BaudChangeWait; ++tick) {
    form->tmrSafetyDelayTimer(nullptr);
    PumpFor(100);
  }
  EXPECT_FALSE(form->BaudChangeWait);
  EXPECT_EQ(module().LastSwitchDelayMs(), 4096);
  EXPECT_EQ(module().BitRate(), 250000u);
}

// Right after start, once the module's product is laid out, a bit rate the user picks on the
// General page counts as a change without a Load first, and Commit changes it.
TEST_F(BitRateRoad, RateChosenRightAfterTheStartLayoutIsCommitted) {
  Start({BaseModule(0x0A)}, 500);
  RunCountdown();
  TfrmMain& f = *form;
  // The first device checks lay the module's product out.
  for (int tick = 0; tick < 3 && f.LaidOutProductType != productcodes::kTypeBase; ++tick)
    f.tmrCheckDevicesTimer(nullptr);
  ASSERT_EQ(f.LaidOutProductType, productcodes::kTypeBase);
  ASSERT_EQ(f.apcMain->ActivePage(), f.etsDevice);
  f.Show();
  Requests();
  PickRate("250 kbit/s");
  win::ScriptMessageBoxAnswer(win::IDYES, "to 250 kbit/s.");
  ClickCommit();
  const std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 19), codes.end()) << "the bit timing sent";
  EXPECT_TRUE(f.BaudChangeWait);
}

TEST_F(BitRateRoad, DeclinedRestoresTheItemAndSendsNothing) {
  StartGeneral();
  PickRate("250 kbit/s");
  win::ScriptMessageBoxAnswer(win::IDNO, "to 250 kbit/s.");
  ClickCommit();
  EXPECT_EQ(form->ecbBitRate->ItemIndex(), 1);
  EXPECT_FALSE(form->IsChangedControl("ecbBitRate"));
  const std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_EQ(std::count_if(codes.begin(), codes.end(),
                          [](uint8_t c) { return c == 4 || c == 21 || c == 19; }),
            0);
  EXPECT_FALSE(form->BaudChangeWait);
}

// A rate the bit-timing table does not have gives no index: nothing is sent.
TEST_F(BitRateRoad, RateWithoutBitTimingSendsNothing) {
  StartGeneral();
  PickRate("100 kbit/s");
  win::ScriptMessageBoxAnswer(win::IDYES, "to 100 kbit/s.");
  ClickCommit();
  EXPECT_EQ(Codes(Requests()), (std::vector<uint8_t>{96, 161, 163}));
  EXPECT_GT(FindLine("No bit timing for 100 kbit/s.", kStatusError), 0);
  EXPECT_EQ(form->ecbBitRate->ItemIndex(), 1);
  EXPECT_FALSE(form->BaudChangeWait);
}

TEST_F(BitRateRoad, RefusedBitTimingSwitchesBackToOperation) {
  StartGeneral();
  module().ScriptError(19, 4);
  PickRate("250 kbit/s");
  win::ScriptMessageBoxAnswer(win::IDYES, "to 250 kbit/s.");
  ClickCommit();
  const std::vector<sim::ModuleFrame> sent = Requests();
  ASSERT_EQ(Codes(sent), (std::vector<uint8_t>{96, 161, 163, 4, 21, 19, 4}));
  EXPECT_EQ(sent.back(), (sim::ModuleFrame{4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(form->BaudChangeWait);
  PumpFor(3000);
  EXPECT_EQ(module().BitRate(), 500000u);
  EXPECT_EQ(module().State(), sim::ModuleState::Operation);
}

TEST_F(BitRateRoad, FastAdcRatesAreNamedInTheQuestion) {
  const struct {
    uint8_t rate03, rate47;
    const char* pick;
    const char* warning;
  } cases[] = {
      {0x2F, 0x13, "1000 kbit/s", "On baud rate 1000 kbit/s, ADC03 channels will be transmitted."},
      {0x5F, 0x5F, "500 kbit/s",
       "To prevent CAN overloading on 500 kbit/s,\r\nonly ADC03 channels will be transmitted."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pick);
    modules.clear();
    form.reset();
    sim::SimModuleConfig config = BaseModule(0x0A);
    config.groups = sim::DefaultGroups();
    config.groups[0].frame[5] = c.rate03;
    config.groups[1].frame[5] = c.rate47;
    StartGeneral(config);
    form->AcceptedBitRateItem = 2;
    PickRate(c.pick);
    win::ScriptMessageBoxAnswer(win::IDNO);
    ClickCommit();
    const auto log = win::TakeMessageBoxLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(
        log.back().text.find(std::string("\r\n\r\n") + c.warning + "\r\n\r\nDo you want continue?"),
        std::string::npos)
        << log.back().text;
    EXPECT_TRUE(form->RateCheckPending);
    EXPECT_EQ(form->ecbBitRate->ItemIndex(), 2) << "the accepted item back";
  }
}

}  // namespace
