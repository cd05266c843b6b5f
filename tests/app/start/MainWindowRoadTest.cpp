// The main window on the real driver and diagnostic library, the stand-in CAN library and a
// simulated module on the virtual bus: creation, the connection countdown, the device checks on
// and off line, identity reads and writes, wrongly programmed node IDs and the product codes.
// The timer handlers are called tick by tick; every wait runs on the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "DriverFixture.h"
#include "mainwindow/MainForm.h"
#include "PumpFor.h"
#include "process.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"
#include "sim/SimModule.h"
#include "module/ProgramImports.h"
#include "start/ViewerHub.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/workspace/Global.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/UserInput.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/messages.h"

namespace {

// Row of the last status line with that text and kind; 0 when none.
int FindLine(TfrmMain& f, const std::string& text, uint8_t kind) {
  // Rows are counted from 1, which leaves 0 free as the "not found" result; callers therefore test
  // for > 0. The search runs from the bottom up, so a message that was logged more than once gives
  // its last row. Text and icon must both match: the same words logged with another kind do not
  // count.
  packs::TAdvStringGrid& g = *f.asgStatusMessages;
  for (int row = f.StatusLineCount(); row >= 1; --row)
    if (g.Cells(3, row) == text && g.GetImageIdx(0, row) == StatusKindIcon(kind)) return row;
  return 0;
}
// Counts rows by exact text and ignores their kind; each comparison adds 0 or 1 to n. It looks at
// the whole status list, so a test that expects exactly one line also proves that nothing logged
// the message earlier.
int CountLines(TfrmMain& f, const std::string& text) {
  int n = 0;
  for (int row = 1; row <= f.StatusLineCount(); ++row)
    n += f.asgStatusMessages->Cells(3, row) == text;
  return n;
}

// Fixture shared by the window tests. Start joins four things on one virtual channel: the adapter,
// a simulated module, a listening port and the real form. A test then ticks the timers by hand,
// calls form methods or clicks controls, and compares what Requests() drained from the bus with
// what the form shows. The stored settings (groups, channelIds, parameters, sleepMode, sleepTime)
// are copied into the module's configuration inside Start, so a test must fill them before that
// call; later changes do not reach the module.
class MainWindowRoad : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros leave the function they stand in with a plain
  // return. A failed ASSERT here ends Start, not the test that called it. The active flag decides
  // whether devices.ini names the adapter as ON, and productCode decides which product the window
  // will find.
  void Start(bool active, uint32_t productCode = productcodes::kTestCode) {
    // One channel name goes to the adapter list, the module and the spy. If they differed, the
    // form would talk to an empty bus and the spy would record nothing.
    bus = sevriktest::TestChannel();
    vbus::SetHardware("canlib", {sevriktest::Leaf(bus)});
    sim::SimModuleConfig config;
    config.channel = bus;
    config.serial = 0x12345678;
    config.productCode = productCode;
    config.revision = {3, 3, 0, 0};
    // An empty list leaves the configuration's own default groups in place; a non-empty one
    // replaces them completely. A test that only wants to add groups therefore starts from
    // sim::DefaultGroups() and appends to it.
    if (!groups.empty()) config.groups = groups;
    config.channelIds = channelIds;
    config.parameters = parameters;
    config.sleepMode = sleepMode;
    config.sleepTime = sleepTime;
    module = std::make_unique<sim::SimModule>(config);
    // Attached before the form exists, so even the requests sent while the form is being created
    // are queued for the first Requests() call.
    spy = vbus::Attach(bus, {});

    // Each Start builds its own program folder below a temporary directory. Tests that loop over
    // several models thus do not inherit the ini files which the window wrote for the model
    // before. The trailing slash matters: file names are appended to this string directly.
    const std::string root = orvtest::MakeTempDir("mainroad") + "/";
    folder = root + "prog/";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "ini").c_str(), 0755);
    // The program folder is assembled from links: these two libraries come from the directory
    // above the test program's own folder.
    const std::string out = win::GetProgramFolder() + "/..";
    for (const char* lib : {"Sevrik.so", "Halcomb.so"})
      ASSERT_EQ(::symlink((out + "/" + lib).c_str(), (folder + lib).c_str()), 0);
    // The other two libraries are taken from the "complete" set of test fixtures. All four links
    // must be in place before BindProgramImports is given the folder.
    for (const char* lib : {"Ambrett.so", "Lintorn.so"})
      ASSERT_EQ(::symlink((std::string(START_FIXTURES) + "/complete/" + lib).c_str(),
                          (folder + lib).c_str()),
                0);
    std::string error;
    // Binding comes before the form is made, because the form only receives a pointer to imports
    // and uses the library through it. The error text is streamed into the failure message so that
    // a library that did not bind can be identified.
    ASSERT_TRUE(BindProgramImports(folder, imports, error)) << error;
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before FormCreate runs. ACTIVE is what separates the tests with a
    // countdown from the one with the interface off; RATE_1=500 is the rate the bit rate combo
    // later shows as "500 kbit/s".
    std::ofstream(folder + "ini/devices.ini")
        << "[Kvaser Leaf Light HS]\nACTIVE=" << (active ? "ON" : "OFF")
        << "\nACTIVE_1=1\nRATE_1=500\n";
    // Construction finished as the program's: a control changed as a user changes it fires.
    form.reset(vcl::TCustomForm::Create<TfrmMain>(nullptr));
    // The library table and the folder have to be set between construction and FormCreate.
    // FormCreate is called by hand for that reason: it is the step that starts to work with both.
    form->Libraries = &imports;
    form->ProgramFolderOverride = folder;
    form->FormCreate(form.get());
    // The tests tick the two timers themselves; pumping messages runs only the trace timers.
    form->tmrSafetyDelay->SetOnTimer(nullptr);
    // Only the handlers are removed, not the timers. Enabled() and Interval() still change as the
    // program sets them, so tests can check them as state while they decide themselves when a tick
    // happens.
    form->tmrCheckDevices->SetOnTimer(nullptr);
  }
  // Takes things down from the user to the used: the form first, since it holds a pointer to
  // imports and talks on the bus, then the device, the spy, the module and last the adapter.
  // CloseDevice is tested for null because Start may not have got as far as binding. Tests that
  // loop over models call TearDown themselves and gtest calls it once more at the end, so it has
  // to bear a second run; resetting an empty unique_ptr does nothing.
  void TearDown() override {
    form.reset();
    if (imports.Sevrik.CloseDevice) imports.Sevrik.CloseDevice(1);
    spy.reset();
    module.reset();
    vbus::ClearHardware("canlib");
  }
  // The requests the program sent since the last call.
  std::vector<sim::ModuleFrame> Requests() {
    // Reading is destructive: the spy's queue is emptied, and frames with another ID than 0x7E5
    // are dropped on the way. Many tests call this without using the result, just to discard
    // earlier traffic so that the next call shows only the requests of the step under test. Two
    // calls in one expression do not see the same frames.
    std::vector<sim::ModuleFrame> list;
    vbus::Frame f;
    while (spy->Receive(f))
      if (f.id == 0x7E5) {
        sim::ModuleFrame m{};
        std::copy(f.data, f.data + 8, m.begin());
        list.push_back(m);
      }
    return list;
  }
  // The connection countdown, then the device checks that leave the module alone after the
  // full read.
  void RunCountdown() {
    // Does nothing if no connection is pending, and stops at ten ticks even if ConnectPending
    // never clears, so a broken countdown cannot hang the test. Pumping 100 ms after each tick
    // gives the module time to answer and the trace timers time to run. The second loop ticks the
    // check timer until ReadHold is used up; the next check a test makes is then one that really
    // looks at the line.
    for (int tick = 0; tick < 10 && form->ConnectPending; ++tick) {
      form->tmrSafetyDelayTimer(nullptr);
      PumpFor(100);
    }
    while (form->ReadHold > 0) form->tmrCheckDevicesTimer(nullptr);
  }
  // Panels are counted from 0. As the tests use them, 0 shows the product, 1 the line state or bus
  // load, 2 the serial number, 5 the device or its fault, 6 the bit rate and 7 the channel.
  std::string Panel(int i) { return form->StatusBar->Panels()[i].Text; }
  // Only byte 0, the command, is compared. The helper tells that a command went out at least once,
  // not how often, in what order or with what data.
  static bool Sent(const std::vector<sim::ModuleFrame>& Frames, uint8_t Command) {
    return std::any_of(Frames.begin(), Frames.end(),
                       [Command](const sim::ModuleFrame& m) { return m[0] == Command; });
  }
  // The user's click on Load or Commit of the shown window.
  void ClickLoad() { ClickButton("atbbLoad"); }
  // Goes through the button as a user's click does. Tests that call epbCommitClick(nullptr) go
  // straight to the handler instead, and a null sender also marks the commit as started by the
  // program, which suppresses the bit rate question.
  void ClickCommit() { ClickButton("epbCommit"); }
  void ClickButton(const char* name) {
    // The click is meant for a window on screen, so the form is shown on first use. It is left
    // visible for the rest of the test.
    if (!form->Visible()) form->Show();
    vcl::user::Click(*form->Find<vcl::TControl>(name));
  }

  // folder ends with a slash; tests append "ini/..." to it without adding one.
  std::string bus, folder;
  std::vector<sim::GroupSetting> groups;  // the module's stored groups; empty: the defaults
  // The module's stored per-channel settings; both empty: the product's defaults.
  std::map<uint16_t, std::array<uint8_t, 5>> channelIds;
  // The key is the channel times 256 plus the parameter number: parameter 2 of channel 8 has the
  // key 8 << 8 | 2 = 2050. The value holds the four data bytes as they travel in the frame. In
  // channelIds the key is the bare channel, and the fifth byte is the use flag, 0x80 for a channel
  // in use and 0 for one that is not.
  std::map<uint16_t, std::array<uint8_t, 4>> parameters;
  uint8_t sleepMode = 1, sleepTime = 0;  // the module's stored 214 settings
  // The form keeps a pointer to this member, so it must live longer than the form. TearDown resets
  // the form first, and the order of declaration gives the same result should TearDown not have
  // done it.
  ProgramImports imports;
  std::unique_ptr<sim::SimModule> module;
  std::unique_ptr<vbus::Port> spy;
  std::unique_ptr<TfrmMain> form;
};

// Runs without a bus or module, hence TEST and not TEST_F. FormCreate is expected to do two things
// to the global viewer objects: hand them the accent colour and hang its progress handlers on the
// recording converter. The converter belongs to frmGlobal, which outlives the window, so the
// handlers must be gone when the window is; otherwise a later conversion would call into a
// destroyed form.
TEST(MainWindowHub, HubTakesTheAccentColourAndTheConverterProgressShowsInTheBar) {
  CreateViewerHub();
  ASSERT_TRUE(frmGlobal);
  ASSERT_TRUE(frmGlobal->RecordingConverter);
  {
    auto form = std::make_unique<TfrmMain>(nullptr);
    form->ProgramFolderOverride = orvtest::MakeTempDir("hubwin") + "/prog/";
    form->FormCreate(form.get());
    EXPECT_EQ(frmGlobal->HighlightColor, TfrmMain::GetAccentColor());
    // The handlers are called as the converter would call them, the range first and the position
    // after it, so that 20 lies within a bar that ends at 50.
    frmGlobal->RecordingConverter->OnLoadRange(50);
    EXPECT_EQ(form->pbProgress->Max(), 50);
    frmGlobal->RecordingConverter->OnLoadPosition(20);
    EXPECT_EQ(form->pbProgress->Position(), 20);
    EXPECT_TRUE(form->pbProgress->Visible());
  }
  // An unbound handler converts to false. The inner block above has ended here, so the form's
  // destructor has already run.
  EXPECT_FALSE(frmGlobal->RecordingConverter->OnLoadRange) << "unbound when the window goes";
  EXPECT_FALSE(frmGlobal->RecordingConverter->OnLoadPosition);
}

// Follows one connection through its whole life: countdown, full read, on line, product
// recognised, silence, return. The countdown is ticked here and not through RunCountdown, because
// the test has to look at the state after tick 1 and tick 9.
TEST_F(MainWindowRoad, CountdownThenOnLineWithTheTestModulesPages) {
  Start(true);
  TfrmMain& f = *form;
  ASSERT_TRUE(f.tmrSafetyDelay->Enabled());
  ASSERT_TRUE(f.ConnectPending);
  EXPECT_EQ(f.ConnectCountdown, 10);
  EXPECT_FALSE(f.actCommit->Enabled());
  EXPECT_FALSE(f.ChannelsModified);
  EXPECT_EQ(f.Caption(), "Pentrel Cal v.3.23");
  for (int tick = 1; tick <= 10; ++tick) {
    f.tmrSafetyDelayTimer(nullptr);
    // TraceRequests gets one entry per request, true to start the trace and false to stop it. The
    // first tick starts it; the stop may come only with the last tick, so the vector still has one
    // entry at tick 9 and reads {true, false} after the loop.
    if (tick == 1) EXPECT_EQ(f.TraceRequests, std::vector<bool>{true});
    if (tick == 9) {
      EXPECT_EQ(f.TraceRequests.size(), 1u);
      // This call also empties the spy. The list taken after the loop therefore holds only what
      // was sent after the ninth tick, and finding 211 in it proves that the tenth tick caused the
      // full read.
      EXPECT_FALSE(Sent(Requests(), 211)) << "no full read before the countdown ends";
      EXPECT_TRUE(f.tmrSafetyDelay->Enabled());
    }
    PumpFor(100);
  }
  EXPECT_EQ(f.TraceRequests, (std::vector<bool>{true, false}));
  // The full read at its end: identity, firmware information and the General page.
  const std::vector<sim::ModuleFrame> read = Requests();
  // Only the presence of these commands is checked, not their order.
  for (uint8_t c : {91, 93, 212, 92, 211}) EXPECT_TRUE(Sent(read, c)) << int{c};
  EXPECT_FALSE(f.ConnectPending);
  EXPECT_EQ(f.ecbBitRate->Text(), "500 kbit/s") << "the module answered: no scan";

  // The checks leave the module alone for a while after the full read.
  while (f.ReadHold > 0) f.tmrCheckDevicesTimer(nullptr);
  // The first check after the hold has run out. It finds the module on line, writes the status
  // line and lays the window out for the product.
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_GT(FindLine(f, "The device is Online", kStatusFrame), 0);
  EXPECT_EQ(f.StatusBar->Color(), vcl::clWhite);
  const std::string load = Panel(1);
  // Panel 1 shows either the plain state or a bus load that begins with " Bus ". Which of them
  // appears depends on the traffic measured at that moment, so both are accepted.
  EXPECT_TRUE(load == "ON Line" || load.rfind(" Bus ", 0) == 0) << load;
  EXPECT_EQ(Panel(5), "Kvaser Leaf Light HS");
  EXPECT_EQ(Panel(6), "500 kbit/s");
  EXPECT_EQ(Panel(7), "Channel 0");
  // The layout's re-inquiry read the product code; the identity display names the product.
  EXPECT_EQ(f.eeProductCode->Text(), "54455354");
  // The product code 54455354 is the text "TEST" in ASCII bytes: 0x54 T, 0x45 E, 0x53 S, 0x54 T.
  // The panel and the group caption name the product by it.
  EXPECT_EQ(Panel(0), "TEST");
  EXPECT_EQ(f.egbCAN->Caption(), " TEST device ");
  f.tmrCheckDevicesTimer(nullptr);
  // Compared as a prefix, because further text follows the version and the blanks in the caption.
  EXPECT_EQ(f.Caption().rfind("TEST Cal v.3.23   ", 0), 0u) << f.Caption();
  EXPECT_EQ(f.LaidOutProductType, productcodes::kTypeTest);
  // The layout depends on the product: for the test module the Analog and Calibration pages are
  // shown while Digital and Measurement stay hidden.
  EXPECT_TRUE(f.etsAnalog->TabVisible());
  EXPECT_TRUE(f.etsCalibration->TabVisible());
  EXPECT_FALSE(f.etsDigital->TabVisible());
  EXPECT_FALSE(f.etsMeasurement->TabVisible());
  EXPECT_EQ(f.egbCAN->Height(), 49);

  // Off line: the module silenced.
  module->SetSilent(true);
  PumpFor(300);
  f.tmrCheckDevicesTimer(nullptr);
  // VCL colours are stored as blue, green, red from the high byte down, so 0x80FF has red 0xFF,
  // green 0x80 and no blue: orange. It separates a silent device from the red bar of an interface
  // that was not initialised.
  EXPECT_EQ(f.StatusBar->Color(), 0x80FF);
  EXPECT_EQ(Panel(1), "OFF Line");
  EXPECT_EQ(Panel(5), "Device is Offline.");
  EXPECT_GT(FindLine(f, "The device is offline", kStatusNoResponse), 0);
  EXPECT_GT(FindLine(f, "Be sure the line is terminated.", kStatusPlain), 0);
  EXPECT_FALSE(f.FirmwareCheckDue);
  // DeviceLost records that a module which was on line has gone. The next check that hears it
  // again uses this to ask for a reload, as the following steps show.
  EXPECT_TRUE(f.DeviceLost);
  // Sending again.
  module->SetSilent(false);
  PumpFor(300);
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_EQ(f.StatusBar->Color(), vcl::clWhite);
  // The check only notes that the page must be read again; the reading itself is left to the
  // safety delay timer.
  EXPECT_TRUE(f.ReloadAfterReconnect);
  EXPECT_FALSE(f.DeviceLost);
  // Discards what the check itself sent, so that the 211 found after the next tick can only come
  // from the reload.
  Requests();
  f.tmrSafetyDelayTimer(nullptr);
  EXPECT_TRUE(Sent(Requests(), 211)) << "the page read again after the reconnection";
  EXPECT_FALSE(f.ReloadAfterReconnect);
}

// With ACTIVE=OFF in devices.ini the window has no adapter to connect through. The countdown must
// not start and no trace may be asked for, while the device check runs on at one tick per 1000 ms,
// so that the fault is reported on the first check.
TEST_F(MainWindowRoad, InterfaceOffGivesTheRedBarAndNoCountdown) {
  Start(false);
  TfrmMain& f = *form;
  EXPECT_FALSE(f.tmrSafetyDelay->Enabled());
  EXPECT_TRUE(f.TraceRequests.empty());
  EXPECT_TRUE(f.tmrCheckDevices->Enabled());
  EXPECT_EQ(f.tmrCheckDevices->Interval(), 1000u);
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_EQ(f.StatusBar->Color(), vcl::clRed);
  EXPECT_TRUE(f.StatusBar->Font().Style().Contains(vcl::fsItalic));
  EXPECT_EQ(Panel(5), "Device NOT initialized.");
  EXPECT_GT(FindLine(f, "Interface is NOT initialized.", kStatusModuleError), 0);
  EXPECT_GT(FindLine(f, "Select device and proper baud rate.", kStatusPlain), 0);
  // Asserted a second time because the check in between must not start a countdown either.
  EXPECT_FALSE(f.tmrSafetyDelay->Enabled());
}

// Identity commands come in pairs: 91 reads and 145 writes the product code, 93 reads and 147
// writes the serial number. The edits show the values as hexadecimal digits without a prefix,
// while panel 2 adds "0x".
TEST_F(MainWindowRoad, IdentityReadsWritesAndRanges) {
  Start(true);
  TfrmMain& f = *form;
  RunCountdown();
  Requests();
  ASSERT_TRUE(f.InquireIdentity(93));
  EXPECT_EQ(f.eeSerialNumber->Text(), "12345678");
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_EQ(Panel(2), "S.N. 0x12345678");
  Requests();
  // Writes what the edit shows, here the serial number that was just read, so the expected frame
  // follows from the module's configuration.
  ASSERT_TRUE(f.WriteIdentity(147));
  PumpFor(50);
  const auto sent = Requests();
  ASSERT_FALSE(sent.empty());
  // The value travels with its lowest byte first: 0x12345678 becomes 78 56 34 12 in bytes 1 to 4.
  const sim::ModuleFrame expected{147, 0x78, 0x56, 0x34, 0x12, 0, 0, 1};
  EXPECT_EQ(sent.back(), expected) << "node 1 in byte 7";
  f.eeProductCode->SetText("504E544C");
  ASSERT_TRUE(f.WriteIdentity(145));
  PumpFor(50);
  // "504E544C" is parsed as one hexadecimal number and sent with the lowest byte first as well,
  // which gives 4C 54 4E 50.
  EXPECT_EQ(Requests().back(), (sim::ModuleFrame{145, 0x4C, 0x54, 0x4E, 0x50, 0, 0, 1}));

  // Hardware 3.3: the software ranges.
  const std::pair<int, const char*> ranges[] = {{1, "-150V +150VRange 1"},
                                                {0, "-75V +75V  Range 1"}};
  for (const auto& [hwRange, first] : ranges) {
    // The hardware range decides which software ranges are offered: item 1 gives lists that start
    // at 150 V, item 0 lists that start at 75 V. The stale flag is set by hand because the index
    // is changed by code here; FillRangeLists has to clear it again.
    f.ecbHwRange->SetItemIndex(hwRange);
    f.RangeListsStale = true;
    f.FillRangeLists(true);
    auto* combo = f.Find<vcl::TComboBox>("ecbSW_Range0");
    ASSERT_EQ(combo->Items().Count(), 3);
    EXPECT_EQ(combo->Items()[0], first);
    EXPECT_FALSE(f.RangeListsStale);
  }
  // The revision {3, 3, 0, 0} is turned into one number, major times 100 plus minor: 3 * 100 + 3 =
  // 303.
  EXPECT_EQ(f.CalibrationManager->HWVersionNumber(), 303);
  vcl::TMemIniFile defaults(folder + "ini/default.ini");
  // Start creates the ini folder with devices.ini alone, so this entry was written by the program.
  // The third argument is the default, returned if the key is missing.
  EXPECT_EQ(defaults.ReadString("DEFAULT", "SW_RANGE0", ""), "-19V +19V  Range 3");

  // A firmware query without reply keeps the caption; a module already lost is probed with the
  // short first wait.
  const std::string caption = f.Caption();
  module->SetSilent(true);
  // Both waits are measured on the virtual clock, so the limits do not depend on the speed of the
  // machine. Unsigned subtraction keeps the difference right even if the tick count wraps.
  uint32_t start = win::GetTickCount();
  EXPECT_EQ(f.InquireFirmwareVersion(true, false), -1);
  EXPECT_GE(win::GetTickCount() - start, 2000u);
  EXPECT_EQ(f.Caption(), caption);
  // Both flags are set by hand to put the window in the state of a module already known as lost.
  // Probing must then give up in under a second, where the ordinary query waits at least two.
  f.DeviceLost = f.OnlineEvaluationPending = true;
  start = win::GetTickCount();
  EXPECT_EQ(f.InquireFirmwareVersion(false, true), -1);
  EXPECT_LT(win::GetTickCount() - start, 1000u);
  // Put back before the module answers again, so that the multi-node part below starts from an
  // ordinary on-line state.
  f.DeviceLost = f.OnlineEvaluationPending = false;
  module->SetSilent(false);

  // Multi-node inquiry of the product code with a single reply.
  f.MultiNode = true;
  ASSERT_TRUE(f.InquireIdentity(91));
  // In multi-node mode the inquiry succeeds, but the reply does not fill the edit. The code is
  // therefore entered by hand before the product is detected.
  EXPECT_EQ(f.eeProductCode->Text(), "");
  f.eeProductCode->SetText("54455354");
  // The multi-node inquiry makes the next detection return 0, exactly once. The second call looks
  // at the code and finds the test module.
  EXPECT_EQ(f.DetectProductType(), 0) << "skipped once";
  EXPECT_EQ(f.DetectProductType(), productcodes::kTypeTest);
  f.MultiNode = false;
}

// Choosing another bit rate and initialising the interface must do two things: store the choice in
// devices.ini and reopen the adapter at that rate. The second is proved through the module, which
// stays at 500 kbit/s and so goes silent for the window at 250 and comes back at 500.
TEST_F(MainWindowRoad, SelectedInterfaceIsOpenedAgainAtTheChosenRate) {
  Start(true);
  TfrmMain& f = *form;
  RunCountdown();
  ASSERT_TRUE(f.twDevFilter->Selected());
  // Looked up by its text so that the test does not depend on the order of the list.
  f.ecbBitRate->SetItemIndex(f.ecbBitRate->Items().IndexOf("250 kbit/s"));
  EXPECT_TRUE(f.InitSelectedInterface()) << "the adapter channel is there";
  // A TMemIniFile reads its file when it is constructed and works in memory from then on. It has
  // to be created after InitSelectedInterface to see the new values.
  vcl::TMemIniFile ini(folder + "ini/devices.ini");
  EXPECT_EQ(ini.ReadString("Kvaser Leaf Light HS", "ACTIVE", ""), "ON");
  EXPECT_EQ(ini.ReadString("Kvaser Leaf Light HS", "RATE_1", ""), "250");
  // At 250 kbit/s the module is not heard: the next check finds the line silent.
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_EQ(Panel(1), "OFF Line");
  f.ecbBitRate->SetItemIndex(f.ecbBitRate->Items().IndexOf("500 kbit/s"));
  EXPECT_TRUE(f.InitSelectedInterface());
  f.tmrCheckDevicesTimer(nullptr);
  f.tmrCheckDevicesTimer(nullptr);
  EXPECT_EQ(f.StatusBar->Color(), vcl::clWhite);
  EXPECT_EQ(Panel(6), "500 kbit/s");
}

// A module may report a node ID that was programmed wrongly. The trace that runs during a
// countdown picks the report up, the window logs it once per node, and from then on the full read
// at the end of a countdown is held back.
TEST_F(MainWindowRoad, WronglyProgrammedNodeIdIsReportedOnce) {
  Start(true);
  TfrmMain& f = *form;
  RunCountdown();
  f.tmrCheckDevicesTimer(nullptr);
  // RunCountdown has already ended the first trace, so a second countdown is started to have a
  // trace listening when the reports arrive.
  f.StartConnectCountdown();
  f.tmrSafetyDelayTimer(nullptr);  // the countdown's trace runs
  module->SendNodeIdReport(3);
  module->SendNodeIdReport(3);
  PumpFor(200);
  // The module sent the report twice; one line proves that the node was remembered after the
  // first.
  EXPECT_EQ(CountLines(f, "Node ID 3 is not corect programed!"), 1);
  EXPECT_GT(FindLine(f, "Node ID 3 is not corect programed!", kStatusWarning), 0);
  EXPECT_FALSE(f.AllNodeIDsValid());
  Requests();
  RunCountdown();
  // The earlier requests were discarded above, so a 211 here would have to come from the second
  // countdown.
  EXPECT_FALSE(Sent(Requests(), 211)) << "only the first countdown read";
  // Called directly with on-line state and node 3, instead of through the check timer, to reach
  // the display for a wrongly programmed node. Load and Commit are locked on the normal pages,
  // since the module's product type is replaced by kTypeWrongNodeId.
  f.UpdateOnlineState(true, 3);
  EXPECT_EQ(Panel(5), "NOT Correct Programmed");
  EXPECT_EQ(f.ProductType, productcodes::kTypeWrongNodeId);
  EXPECT_FALSE(f.actLoad->Enabled());
  EXPECT_FALSE(f.actCommit->Enabled());
  // The reprogramming page is the exception: there both actions have to stay available, because it
  // is the place where the node ID can be put right.
  f.PageCode = kPageReprogramming;
  f.UpdateOnlineState(true, 3);
  EXPECT_TRUE(f.actLoad->Enabled());
  EXPECT_TRUE(f.actCommit->Enabled());
}

// A code that fits no product may be asked for again, but the window must not "repair" it. The
// loop rejects each step a write would need: the switch to configuration [4, 1], the product code
// write 145 and the store command 23.
TEST_F(MainWindowRoad, UnknownProductCodeIsReadAgainButNeverWritten) {
  Start(true, 0x11223344);
  TfrmMain& f = *form;
  RunCountdown();
  PumpFor(50);
  Requests();
  f.tmrCheckDevicesTimer(nullptr);
  f.tmrCheckDevicesTimer(nullptr);
  PumpFor(50);
  bool inquired = false;
  for (const sim::ModuleFrame& r : Requests()) {
    // Collected over the loop and asserted after it, as the inquiry may stand anywhere among the
    // requests.
    inquired = inquired || r[0] == 91;
    EXPECT_FALSE(r[0] == 4 && r[1] == 1) << "no switch to configuration";
    EXPECT_NE(r[0], 145) << "no product code written";
    EXPECT_NE(r[0], 23) << "nothing stored";
  }
  EXPECT_TRUE(inquired);
  EXPECT_EQ(f.eeProductCode->Text(), "11223344");
  EXPECT_EQ(f.ProductType, productcodes::kTypeUnknown);
  EXPECT_EQ(Panel(0), "OrvathBox");

  // In the node list the same code counts as the base module.
  f.NodeList = {TfrmMain::TNodeInfo{1, 0x12345678, 0, 0, false}};
  // The same code is judged in two ways: the detection for the connected module says unknown,
  // while the node list falls back to the base module. The entry is also marked for a refresh.
  f.RefreshNodeProductTypes(false);
  EXPECT_EQ(f.NodeList[0].ProductType, productcodes::kTypeBase);
  EXPECT_TRUE(f.NodeList[0].Refresh);
  EXPECT_TRUE(f.StatusLogEnabled) << "status messages back on";
}

// ---------------------------------------------------------------- Load and Commit

sim::GroupSetting Group(uint8_t command, uint32_t id, uint8_t rate, uint8_t flags, uint8_t b7 = 0) {
  // Builds the stored form of a group, which is the same eight bytes as its write frame: command,
  // the ID with its lowest byte first, rate code, flags, byte 7. Group(160, 0x2A1, 0x12, 0x82)
  // gives {160, 0xA1, 0x02, 0, 0, 0x12, 0x82, 0}. The command is the even write command; the
  // matching read is one higher, 161 here.
  sim::GroupSetting g;
  g.command = command;
  g.frame = {command,
             static_cast<uint8_t>(id),
             static_cast<uint8_t>(id >> 8),
             static_cast<uint8_t>(id >> 16),
             static_cast<uint8_t>(id >> 24),
             rate,
             flags,
             b7};
  return g;
}

// Reduces frames to their commands in the order sent, so that a whole Load or Commit can be
// compared with one list. A missing, extra or swapped request makes the comparison fail.
std::vector<uint8_t> Commands(const std::vector<sim::ModuleFrame>& frames) {
  std::vector<uint8_t> list;
  for (const sim::ModuleFrame& f : frames) list.push_back(f[0]);
  return list;
}

// Adds the Load and Commit helpers. The usual course is: fill the stored settings, bring a model
// on line, Load or edit controls, Commit, then compare the requests and the controls. Commit
// sequences are framed by [4, 1], which puts the module into configuration, and by 23 (store) and
// [4, 0] (back to operation).
class LoadCommitRoad : public MainWindowRoad {
 protected:
  // A base module on line with non-default groups; the Analog page active.
  void StartBase() {
    // The values differ from one group to the next so that a reply shown in the wrong control is
    // noticed. In the flags, bit 7 stands for a transmitting group and bit 1 for Intel byte order
    // (0x82 Intel, 0x80 Motorola). The rate codes 0x12, 0x13 and 0x14 appear as 10 ms, 100 ms and
    // 1 sec.
    groups = {Group(160, 0x2A1, 0x12, 0x82), Group(162, 0x07, 0x13, 0x80),
              Group(164, 0x183, 0x13, 0x82), Group(166, 0x2A4, 0x14, 0x82),
              Group(168, 0x189, 0x13, 0x82), Group(170, 0x18B, 0, 0x98),
              Group(172, 0x18C, 0, 0x98),    Group(174, 0x18D, 0, 0x30),
              Group(192, 0x18A, 0, 0x80, 0)};
    // Relies on the 192 group being the last in the list. The assignment replaces the 0x80 passed
    // as flags, because byte 6 of this group holds output modes and not the flags of the other
    // groups.
    groups.back().frame[6] = 0x02;  // pin 1 an open-collector output
    BringOnLine("PNTL", productcodes::kTypeBase, kPageAnalog);
  }
  // The module of this model on line, its product detected and the page active.
  void BringOnLine(const char* model, uint8_t type, uint8_t page) {
    // The checks after the countdown let the window read the product code and lay itself out. The
    // type is then asserted, so a model that was not recognised is reported here and not as a
    // puzzling difference later. PageCode is set directly, without the question or reload that a
    // change of page may bring, and the last call empties the spy for the test.
    Start(true, productcodes::CodeOf(model));
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    form->tmrCheckDevicesTimer(nullptr);
    PumpFor(50);
    ASSERT_EQ(form->DetectProductType(), type);
    form->PageCode = page;
    Requests();
  }
  // Dereferences the found control, so the name must exist; Combo returns the pointer and leaves
  // the check to the caller.
  std::string Text(const char* name) { return form->Find<vcl::TComboBox>(name)->Text(); }
  vcl::TComboBox* Combo(const char* name) { return form->Find<vcl::TComboBox>(name); }
};

TEST_F(LoadCommitRoad, AnalogPageLoadReadsEveryGroupInOrderAndFillsTheControls) {
  StartBase();
  TfrmMain& f = *form;
  // Commit is enabled first so that the final check means something: a successful Load has to
  // disable it.
  f.SetCommitEnabled(true);
  ClickLoad();
  // Reads are the odd commands. After the two ADC groups and 243 comes one 245 for each of the
  // eight ADC channels; 193, the digital outputs, is asked before 171, 173 and 175, the three
  // pins.
  std::vector<uint8_t> want{161, 163, 243};
  for (int n = 0; n < 8; ++n) want.push_back(245);
  for (uint8_t c : {165, 167, 247, 169, 193, 171, 173, 175}) want.push_back(c);
  EXPECT_EQ(Commands(Requests()), want);
  EXPECT_EQ(Text("ecbADC_ID03"), "0x2A1");
  EXPECT_EQ(Text("ecbADC_ID47"), "0x07");
  EXPECT_EQ(Text("ecbADC_Rate03"), "10 ms");
  EXPECT_EQ(Text("ecbTC_ID47"), "0x2A4");
  EXPECT_EQ(Text("ecbTC_Rate47"), "1 sec");
  // Pin 1 is stored with flags 0x98, which alone would show as "Event counter", as pin 2 does. The
  // output reply 193 arrives earlier and claims the pin, and the later reply to 171 must not undo
  // that.
  EXPECT_EQ(Text("ecbFunction1"), "Output") << "the output decode wins over the input flags";
  EXPECT_EQ(Text("ecbMode_Out1"), "Open collector");
  EXPECT_EQ(Text("ecbFunction2"), "Event counter");
  EXPECT_EQ(Text("ecbFunction3"), "Not Use");
  EXPECT_EQ(f.ByteOrder, 0);
  EXPECT_FALSE(f.actCommit->Enabled());
}

// A Load consists of several independent chains of reads. A failed read ends its own chain, since
// the rest depends on it, but the other chains still run and controls that got no reply keep their
// contents.
TEST_F(LoadCommitRoad, FailedReadsStopTheirChainOnly) {
  StartBase();
  TfrmMain& f = *form;
  // A silent 169 leaves the pins unread; the rate handlers still run.
  module->ScriptSilence(169, true);
  // ADC 3's software range is refused: ADC 3 to 7 keep their ranges.
  module->ScriptError(245, 6, 3);
  // (The range lists hold the three ranges of the module's revision.)
  Combo("ecbSR_ADC_5")->SetItemIndex(2);
  ClickLoad();
  std::vector<uint8_t> sent = Commands(Requests());
  // Three answered reads for ADC 0, 1 and 2 plus the refused one for ADC 3 make four; 4 to 7 are
  // not asked.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 245), 4);
  for (uint8_t c : {193, 171, 173, 175})
    EXPECT_EQ(std::count(sent.begin(), sent.end(), c), 0) << int{c};
  // Item 2 is the third range, chosen before the Load. It is still there because ADC 5 was never
  // read.
  EXPECT_NE(Text("ecbSR_ADC_5").find("Range 3"), std::string::npos) << Text("ecbSR_ADC_5");
  EXPECT_FALSE(f.InquireAdcRanges());
  // Error 0 takes the scripted refusal away, and the same inquiry then succeeds.
  module->ScriptError(245, 0);
  EXPECT_TRUE(f.InquireAdcRanges());
}

// Commit writes the whole page and not just the edited control: each group, each range, the store
// command. The power cycle at the end tells stored settings from ones that were merely accepted.
TEST_F(LoadCommitRoad, AnalogPageCommitWritesEveryGroupAndSurvivesAPowerCycle) {
  StartBase();
  TfrmMain& f = *form;
  ClickLoad();
  Requests();
  Combo("ecbADC_ID03")->SetText("0x2B1");
  Combo("ecbSR_ADC_2")->SetItemIndex(0);
  // The controls were changed by code, so the test registers the edit itself: the name of the
  // control, the modified flag and the enabled Commit.
  f.AddChangedControl("ecbADC_ID03");
  f.ChannelsModified = true;
  f.SetCommitEnabled(true);
  ClickCommit();
  const std::vector<sim::ModuleFrame> frames = Requests();
  // Writes are the even commands, in the order of the page, with 148 first after the switch to
  // configuration.
  std::vector<uint8_t> want{4, 148, 160, 162, 242};
  for (int n = 0; n < 8; ++n) want.push_back(244);
  for (uint8_t c : {164, 166, 246, 168, 170, 172, 174, 192, 23, 4}) want.push_back(c);
  ASSERT_EQ(Commands(frames), want);
  EXPECT_EQ(frames.front(), (sim::ModuleFrame{4, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frames[1], (sim::ModuleFrame{148, 0, 0, 0, 0, 0, 0, 0}));
  // 0x2B1 travels as B1 02. Rate 0x12 and flags 0x82 are those loaded before, so an edit of the ID
  // leaves the rest of the group as it was.
  EXPECT_EQ(frames[2], (sim::ModuleFrame{160, 0xB1, 0x02, 0, 0, 0x12, 0x82, 0}));
  // Frames 0 to 4 are 4, 148, 160, 162 and 242, so ADC 0 has index 5 and ADC 2 index 7. Byte 2
  // carries the channel.
  EXPECT_EQ(frames[7], (sim::ModuleFrame{244, 1, 2, 0, 0, 0, 0, 0})) << "Range 1 is written as 0";
  EXPECT_EQ(frames.back(), (sim::ModuleFrame{4, 0, 0, 0, 0, 0, 0, 0}));
  // Pin 2 keeps "Event counter" falling edge, pin 1 is an open-collector output.
  const sim::ModuleFrame& pin2 = frames[frames.size() - 5];
  // Counted from the end, the frames are 4, 23, 192, 174 and 172; the fifth from the end is pin 2
  // and the third the digital outputs.
  EXPECT_EQ(pin2[0], 172);
  // The mask 0xB8 keeps bits 3, 4, 5 and 7, which carry the pin's function, and leaves out the
  // others.
  EXPECT_EQ(pin2[6] & 0xB8, 0x98);
  EXPECT_EQ(frames[frames.size() - 3][6], 0x02);
  EXPECT_FALSE(f.ChannelsModified);
  EXPECT_TRUE(f.ChangedControls.empty());
  EXPECT_FALSE(f.actCommit->Enabled());

  module->PowerCycle();
  // The controls are set to other values before the Load, so the values checked below can only
  // have come from the module.
  Combo("ecbADC_ID03")->SetText("0x181");
  Combo("ecbSR_ADC_2")->SetItemIndex(2);
  ClickLoad();
  EXPECT_EQ(Text("ecbADC_ID03"), "0x2B1");
  EXPECT_NE(Text("ecbSR_ADC_2").find("Range 1"), std::string::npos) << Text("ecbSR_ADC_2");
}

TEST_F(LoadCommitRoad, RefusedWriteKeepsThePageModified) {
  StartBase();
  TfrmMain& f = *form;
  ClickLoad();
  // One refused group is enough for the commit to count as failed. The modified flag, the list of
  // changed controls and the enabled button then stay as they were, so the user still sees the
  // page as unsaved and can commit again.
  module->ScriptError(160, 3);
  f.AddChangedControl("ecbADC_ID03");
  f.ChannelsModified = true;
  f.SetCommitEnabled(true);
  ClickCommit();
  EXPECT_TRUE(f.ChannelsModified);
  EXPECT_EQ(f.ChangedControls, std::vector<std::string>{"ecbADC_ID03"});
  EXPECT_TRUE(f.actCommit->Enabled());
}

// When one ADC group runs very fast the bus has no room for the rest. Commit then writes the other
// groups with bit 7, the transmit bit, cleared, and tells the user in the status lines.
TEST_F(LoadCommitRoad, FastAdcGroupSilencesTheOtherGroupsWithCommitLines) {
  StartBase();
  TfrmMain& f = *form;
  ClickLoad();
  Requests();
  auto* rate = Combo("ecbADC_Rate03");
  // IndexOf gives -1 for a missing text, which would clear the selection and make the test check
  // something else; hence the ASSERT.
  ASSERT_GE(rate->Items().IndexOf("200 us"), 0);
  rate->SetItemIndex(rate->Items().IndexOf("200 us"));
  f.BusBitRateIndex = 1;
  f.epbCommitClick(nullptr);
  // The groups are still written, with their ID and rate; only the transmit bit differs. 160 is
  // the fast group and keeps it.
  for (const sim::ModuleFrame& r : Requests()) {
    if (r[0] == 160) EXPECT_EQ(r[6] & 0x80, 0x80);
    if (r[0] == 162 || r[0] == 164 || r[0] == 166 || r[0] == 168)
      EXPECT_EQ(r[6] & 0x80, 0) << int{r[0]};
  }
  EXPECT_GT(FindLine(f, "To prevent CAN overloading,", kStatusInfo), 0);
  EXPECT_GT(FindLine(f, "only ADC0 and ADC1 channels will be transmitted.", kStatusPlain), 0);
  // Left set for the later step that silences the other nodes on the bus; SilenceOtherNodes uses
  // it and clears it.
  EXPECT_TRUE(f.RateCheckPending);
}

// Without a known product the commit has to stop before its first frame. Even the switch to
// configuration would interrupt the module's measurements, so the module's state is checked along
// with the empty request list. The page stays modified.
TEST_F(LoadCommitRoad, UnknownProductCommitsNothing) {
  Start(true, 0x11223344);
  RunCountdown();
  form->tmrCheckDevicesTimer(nullptr);
  PumpFor(50);
  ASSERT_EQ(form->DetectProductType(), productcodes::kTypeUnknown);
  form->PageCode = kPageAnalog;
  form->ChannelsModified = true;
  Requests();
  form->epbCommitClick(nullptr);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(module->State(), sim::ModuleState::Operation) << "the module keeps measuring";
  EXPECT_TRUE(form->ChannelsModified);
}

TEST_F(LoadCommitRoad, GeneralPageSleepModeWritesOnlyItsCommand) {
  StartBase();
  TfrmMain& f = *form;
  f.PageCode = kPageGeneral;
  f.Find<vcl::TRadioGroup>("ergSleepMode")->SetItemIndex(2);
  f.AddChangedControl("ergSleepMode");
  // With no device setting modified, only the control registered as changed is written: a single
  // 214 within the usual framing, and no channel groups.
  f.DeviceSettingsModified = false;
  f.epbCommitClick(nullptr);
  const std::vector<sim::ModuleFrame> frames = Requests();
  ASSERT_EQ(Commands(frames), (std::vector<uint8_t>{4, 214, 23, 4}));
  // The radio group counts from 0 and the module's modes from 1, so item 2 is sent as 3.
  EXPECT_EQ(frames[1][2], 3);

  // A program-started commit with an edited bit rate changes no bit rate: no question, no
  // layer-setting command; the user's Commit asks (and No leaves the rate).
  win::TakeMessageBoxLog();
  f.AddChangedControl("ecbBitRate");
  f.epbCommitClick(nullptr);
  // Reading the log also empties it. The earlier call threw away older boxes, so an empty log here
  // means that this commit asked nothing.
  EXPECT_TRUE(win::TakeMessageBoxLog().empty());
  const std::vector<uint8_t> sent = Commands(Requests());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 21), 0);
  f.AddChangedControl("ecbBitRate");
  win::ScriptMessageBoxAnswer(win::IDNO, "This action will change the baud rate");
  // A sender other than null stands for the user's own Commit. The scripted answer is used up when
  // the expected box appears, so no pending answer means that the question was put.
  f.epbCommitClick(&f);
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u) << "the bit-rate change asked";
}

// Leaving an ID combo checks the typed text: a valid ID is normalised to "0x" and upper case and
// sorted into the list, an invalid or duplicate one is replaced by the text from before.
TEST_F(LoadCommitRoad, CanIdExitCheckNormalisesSortsAndRefuses) {
  StartBase();
  TfrmMain& f = *form;
  vcl::TComboBox* id = Combo("ecbADC_ID47");
  // The list is cut down to two known entries so that the place of an inserted one can be told
  // exactly.
  id->Items().Clear();
  for (const char* t : {"0x182", "0x7F0"}) id->Items().Add(t);
  // Entering remembers the current text, and leaving compares and, if need be, restores it. Both
  // handlers must therefore run in this order, with the typing between them.
  auto leave = [&](const std::string& before, const std::string& typed) {
    id->SetText(before);
    f.eComboIDEnter(id);
    id->SetText(typed);
    f.eComboIDExit(id);
  };
  // Input is read as hexadecimal with or without a prefix. 0x7E2 lies between 0x182 and 0x7F0 and
  // so gets index 1.
  leave("0x182", "7e2");
  EXPECT_EQ(id->Text(), "0x7E2");
  EXPECT_EQ(id->Items().IndexOf("0x7E2"), 1) << "inserted in ascending order";
  // Refused are, among others, 0x7E5, on which the program sends its own requests, 0x800, which is
  // beyond the 11 bits of a standard CAN ID, and text that is no number.
  for (const char* bad : {"0x7E4", "0x7E5", "0x81", "0", "0x800", "zz"}) {
    leave("0x182", bad);
    EXPECT_EQ(id->Text(), "0x182") << bad;
    EXPECT_GT(FindLine(f, std::string("Illegal CAN ID 0x") + bad, kStatusError), 0) << bad;
  }
  // An emptied field drops its old value and takes the list's first entry.
  leave("0x182", " ");
  // A blank counts as empty. The list held 0x182, 0x7E2 and 0x7F0; once the old value 0x182 is
  // removed, 0x7E2 is the first entry and is taken.
  EXPECT_EQ(id->Items().IndexOf("0x182"), -1);
  EXPECT_EQ(id->Text(), "0x7E2");

  // The same ID as the visible ADC 0-3 group is refused once and blocks the next Commit.
  Combo("ecbADC_ID03")->SetText("0x181");
  leave("0x7F0", "0x181");
  EXPECT_EQ(id->Text(), "0x7F0");
  EXPECT_GT(FindLine(f, "CAN ID 0x181 exists.", kStatusWarning), 0);
  Requests();
  // The refusal is remembered and uses up the next commit, before any frame is sent. The user thus
  // gets a chance to notice that the ID is not the one typed; the commit after that goes through.
  f.epbCommitClick(nullptr);
  EXPECT_TRUE(Requests().empty()) << "nothing written while the duplicate was refused";
  EXPECT_EQ(module->State(), sim::ModuleState::Operation);
  f.epbCommitClick(nullptr);
  EXPECT_FALSE(Requests().empty()) << "only once";

  // A hidden group does not count; Enter runs the check.
  Combo("ecbADC_ID03")->SetVisible(false);
  id->SetText("0x7F0");
  f.eComboIDEnter(id);
  // The same number was refused above as a duplicate. It is accepted now, since the ADC 0-3 combo
  // that holds it is hidden.
  id->SetText("181");
  char enter = '\r';
  f.eComboIDKeyPress(id, enter);
  EXPECT_EQ(id->Text(), "0x181");
}

// A duplicate ID refused on a channel page also stops the next Commit of the General page's
// channel groups, once, before any module leaves operation.
TEST_F(LoadCommitRoad, RefusedDuplicateStopsTheGeneralPagesCommitOnce) {
  // The same rule as in the test before, but driven through real user input and across pages: the
  // refusal happens on the Analog page and the commit on the General page.
  StartBase();
  TfrmMain& f = *form;
  ClickLoad();
  ASSERT_EQ(Text("ecbADC_ID03"), "0x2A1");
  if (f.Loading()) f.EndLoading();  // user actions fire on a loaded form only
  f.SetVisible(true);
  f.LayoutChanging = false;
  ASSERT_TRUE(f.SelectPage(f.etsAnalog));
  vcl::TComboBox* id = Combo("ecbADC_ID47");
  // A control is only visible if its parents are, so each loop walks up from the combo to the
  // form. The duplicate check counts visible groups only; a hidden parent would let the ID pass.
  for (vcl::TControl* c = id; c; c = c->Parent()) c->SetVisible(true);
  for (vcl::TControl* c = Combo("ecbADC_ID03"); c; c = c->Parent()) c->SetVisible(true);
  vcl::user::Focus(*id);
  id->SetText("");
  vcl::user::Type(*id, "2a1");
  // 13 is the Enter key, which runs the exit check without leaving the field. The text falls back
  // to 0x07, the ID that was loaded.
  vcl::user::PressKey(*id, 13);
  EXPECT_EQ(Text("ecbADC_ID47"), "0x07");
  ASSERT_GT(FindLine(f, "CAN ID 0x2A1 exists.", kStatusWarning), 0);
  // Changing the page with unsaved edits asks a question. The answer has to be scripted before
  // SelectPage, and the pending count of 0 below proves that the question came.
  win::ScriptMessageBoxAnswer(win::IDNO, "Some channels settings were changed.");
  ASSERT_TRUE(f.SelectPage(f.etsDevice));
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
  // The byte order is a device setting that the channel groups carry.
  auto* endian = Combo("ecbEndian");
  vcl::user::Select(*endian, endian->Items().IndexOf("Motorola"));
  ASSERT_TRUE(f.DeviceSettingsModified);
  Requests();
  f.epbCommitClick(f.Find<vcl::TControl>("epbCommit"));
  EXPECT_TRUE(Requests().empty()) << "nothing written while the duplicate was refused";
  EXPECT_EQ(module->State(), sim::ModuleState::Operation);
  // The refused commit clears the flag itself; that is what makes the next one pass.
  EXPECT_FALSE(f.DuplicateRefused);
  f.epbCommitClick(f.Find<vcl::TControl>("epbCommit"));
  const std::vector<uint8_t> codes = Commands(Requests());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 160), 1) << "only once";
  // Read from the module and not from the sent frame: bit 1 of the flags is clear, so the group
  // was accepted in Motorola order.
  EXPECT_EQ(module->Group(160).frame[6] & 0x02, 0) << "Motorola order";
}

// Covers three rules of these two pages: a Load without a detected product sends nothing, the
// factory level selects which identity values may be written, and a serial number already on the
// bus blocks the write.
TEST_F(LoadCommitRoad, GeneralLoadAndManufacturerWriteByFactoryLevel) {
  StartBase();
  TfrmMain& f = *form;
  f.PageCode = kPageGeneral;
  // No product detected: the General Load sends nothing.
  f.SkipNextDetection = true;
  // The skip applies to one detection only. The first click meets it and sends nothing; the second
  // detects the base module and reads 215 and 161.
  ClickLoad();
  EXPECT_TRUE(Requests().empty());
  ClickLoad();
  EXPECT_EQ(Commands(Requests()), (std::vector<uint8_t>{215, 161}));
  EXPECT_EQ(Text("ecbADC_ID03"), "0x2A1");

  f.PageCode = kPageManufacturer;
  struct Case {
    int32_t level;
    std::vector<uint8_t> writes;
  };
  // Level 0 writes 146 alone, level 857 the whole set 144 to 147, and another level such as 5 none
  // of them.
  for (const Case& c : {Case{0, {146}}, Case{857, {144, 145, 146, 147}}, Case{5, {}}}) {
    f.FactoryLevel = c.level;
    f.epbCommitClick(nullptr);
    std::vector<uint8_t> writes;
    // Keeps just the identity writes, so the framing commands around them do not matter for the
    // comparison.
    for (uint8_t cmd : Commands(Requests()))
      if (cmd >= 144 && cmd <= 147) writes.push_back(cmd);
    EXPECT_EQ(writes, c.writes) << c.level;
  }

  // A serial that another node of the list carries is refused before anything is sent.
  f.FactoryLevel = 857;
  f.MultiNode = true;
  // The serial in the edit also stands in the list's text for node 2, while node 1 is the selected
  // one. The clash is found from these texts, without asking the bus.
  f.eeSerialNumber->SetText("12345678");
  f.ecbNodeID->Items().Clear();
  f.ecbNodeID->Items().Add("1 (Pentrel 12345678)");
  f.ecbNodeID->Items().Add("2 (Pentrel 12345678)");
  f.ecbNodeID->SetItemIndex(0);
  // Empties the dialog log so that the single entry expected below is the one from this commit.
  vcl::TakeMessageDlgLog();
  win::ScriptMessageBoxAnswer(win::IDOK, "Duplicated Serial number!");
  f.SetCommitEnabled(true);
  f.epbCommitClick(nullptr);
  EXPECT_TRUE(Requests().empty());
  EXPECT_FALSE(f.actCommit->Enabled());
  const auto log = vcl::TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "Duplicated Serial number!");
}

// Tests the load rule without a commit, through GroupMayTransmit. A group at 500 us is allowed to
// transmit and silences the slower ones; if both ADC groups are fast, both stay; if neither is,
// nothing is silenced and no line is written.
TEST_F(LoadCommitRoad, CanLoadRuleByAdcRates) {
  StartBase();
  TfrmMain& f = *form;
  struct Case {
    const char *rate03, *rate47;
    std::vector<uint8_t> transmitting;  // of 160, 162, 164, 168
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"100 ms", "100 ms", {160, 162, 164, 168}, {}},
      {"500 us",
       "500 us",
       {160, 162},
       {"To prevent CAN overloading,", "only ADC03 and ADC47", "channels will be transmitted."}},
      {"100 ms",
       "500 us",
       {162},
       {"To prevent CAN overloading,", "only ADC47 channels will be transmitted."}},
      {"500 us",
       "100 ms",
       {160},
       {"To prevent CAN overloading,", "only ADC03 channels will be transmitted."}},
  };
  f.BusBitRateIndex = 1;
  for (const Case& c : cases) {
    for (auto [name, rate] :
         {std::pair{"ecbADC_Rate03", c.rate03}, std::pair{"ecbADC_Rate47", c.rate47}}) {
      vcl::TComboBox* combo = Combo(name);
      ASSERT_GE(combo->Items().IndexOf(rate), 0) << rate;
      combo->SetItemIndex(combo->Items().IndexOf(rate));
    }
    // The lines go to this list box. It is cleared per case, as the comparison is with its full
    // contents.
    f.lbDummy->Items().Clear();
    std::vector<uint8_t> transmitting;
    // Four questions are asked per case, yet each line is expected once, so the message must not
    // be repeated for every group.
    for (uint8_t cmd : {160, 162, 164, 168})
      if (f.GroupMayTransmit(cmd)) transmitting.push_back(cmd);
    EXPECT_EQ(transmitting, c.transmitting) << c.rate03 << " " << c.rate47;
    std::vector<std::string> lines;
    for (int i = 0; i < f.lbDummy->Items().Count(); ++i) lines.push_back(f.lbDummy->Items()[i]);
    EXPECT_EQ(lines, c.lines) << c.rate03 << " " << c.rate47;
  }
}

// The group decodes and encodes of the listed reply and control values.
TEST_F(LoadCommitRoad, GroupRepliesDecodeAndControlsEncodeTheirBytes) {
  StartBase();
  TfrmMain& f = *form;
  // Puts a reply where the exchange would leave it. The buffer is zeroed first so that no bytes of
  // an earlier reply remain, and CollectedReplies is cleared so that this single buffer is the one
  // decoded.
  auto reply = [&](std::initializer_list<uint8_t> bytes) {
    f.Exchange.ReplyBytes = {};
    std::copy(bytes.begin(), bytes.end(), f.Exchange.ReplyBytes.begin());
    f.CollectedReplies = false;
  };
  Combo("ecbADC_Rate03")->Items().Add("10 sec");  // a list that holds the slowest rate
  // Each row holds a reply, the combo it must change and the text expected. Byte 5 is the rate
  // code and byte 6 the flags. The code 21 shows how the two work together: an ADC group with bit
  // 7 set reads it as "10 sec", the digital inputs with bit 7 clear as "Not Use".
  const struct {
    std::vector<uint8_t> bytes;
    const char* combo;
    const char* text;
  } decodes[] = {
      {{161, 0x81, 0x01, 0, 0, 0x5F, 0x82, 1}, "ecbADC_ID03", "0x181"},
      {{161, 0x81, 0x01, 0, 0, 0x5F, 0x82, 1}, "ecbADC_Rate03", "500 us"},
      {{161, 0x81, 0x01, 0, 0, 0x53, 0x82, 1}, "ecbADC_Rate03", "500 ms"},
      {{161, 0x81, 0x01, 0, 0, 0x12, 0x82, 1}, "ecbADC_Rate03", "10 ms"},
      {{161, 0x81, 0x01, 0, 0, 0x14, 0x82, 1}, "ecbADC_Rate03", "1 sec"},
      {{161, 0x81, 0x01, 0, 0, 21, 0x82, 1}, "ecbADC_Rate03", "10 sec"},
      {{163, 0x07, 0, 0, 0, 0x13, 0x82, 1}, "ecbADC_ID47", "0x07"},
      {{169, 0x85, 0x01, 0, 0, 21, 0x02, 1}, "ecbDigit_Rate_In", "Not Use"},
      {{171, 0x86, 0x01, 0, 0, 0x13, 0x98, 1}, "ecbFunction1", "Event counter"},
      {{171, 0x86, 0x01, 0, 0, 0x13, 0x30, 1}, "ecbFunction1", "Not Use"},
      {{171, 0x86, 0x01, 0, 0, 0x13, 0x40, 1}, "ecbFunction1", "Output"},
  };
  for (const auto& d : decodes) {
    // An output mark left by an earlier reply would win over the input flags and spoil the rows
    // for pin 1, so the marks are cleared before each row.
    f.ClearPinOutputMarks();
    f.Exchange.ReplyBytes = {};
    std::copy(d.bytes.begin(), d.bytes.end(), f.Exchange.ReplyBytes.begin());
    f.CollectedReplies = false;
    f.ApplyGroupReply(d.bytes[0]);
    EXPECT_EQ(Text(d.combo), d.text)
        << int{d.bytes[0]} << " " << int{d.bytes[5]} << " " << int{d.bytes[6]};
  }
  f.ClearPinOutputMarks();
  // Byte 6 describes two pins, one per half: the 2 in 0x62 makes pin 1 an open-collector output,
  // the 6 makes pin 2 a PWM output.
  reply({193, 0x8A, 0x01, 0, 0, 0x80, 0x62, 0x00});
  f.ApplyGroupReply(193);
  EXPECT_EQ(Text("ecbFunction1"), "Output");
  EXPECT_EQ(Text("ecbMode_Out1"), "Open collector");
  EXPECT_EQ(Text("ecbFunction2"), "PWM") << "an output function the list lacks joins it";
  // Encoding the controls has to return the byte that was decoded. This also covers the function
  // that was missing in the list of pin 2 and had to be added.
  uint8_t low = 0, high = 0;
  f.EncodeDigitalOutputs(low, high);
  EXPECT_EQ(low, 0x62) << "and is written back as read";

  // Encodes: the frames as sent (outside configuration the module takes none of them).
  Requests();
  Combo("ecbADC_ID03")->SetText("0x181");
  Combo("ecbADC_Rate03")->SetItemIndex(Combo("ecbADC_Rate03")->Items().IndexOf("100 ms"));
  f.ByteOrder = 0;
  // CommitChannelGroup builds and sends one frame from the controls. 0x181 becomes 81 01, "100 ms"
  // becomes 0x13, and byte order 0 (Intel) with a transmitting group gives 0x82.
  f.CommitChannelGroup(160);
  std::vector<sim::ModuleFrame> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (sim::ModuleFrame{160, 0x81, 0x01, 0, 0, 0x13, 0x82, 0}));
  Combo("ecbFunction2")->SetItemIndex(Combo("ecbFunction2")->Items().IndexOf("Event counter"));
  f.Find<vcl::TRadioGroup>("ergPWM_Edge2")->SetItemIndex(0);  // Rising
  f.CommitChannelGroup(172);
  sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][6], 0x9E);
  // The reverse of the decoding above: "Not Use" is sent as rate code 21 with the transmit bit
  // cleared.
  Combo("ecbDigit_Rate_In")->SetItemIndex(Combo("ecbDigit_Rate_In")->Items().IndexOf("Not Use"));
  f.CommitChannelGroup(168);
  sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][5], 21);
  EXPECT_EQ(sent[0][6] & 0x80, 0);
  Combo("ecbADC_ID47")->SetText("");
  // False is the result for a group that could not be written; the frame is not sent with a zero
  // ID instead.
  EXPECT_FALSE(f.CommitChannelGroup(162));
  EXPECT_TRUE(Requests().empty()) << "an empty ID sends nothing";
}

// The thermocouple modules: per-channel IDs, layouts, periods and the thermocouple type.
class ThermoLoadCommitRoad : public LoadCommitRoad {
 protected:
  // A thermocouple module of this model on line with non-default settings; its page active.
  void StartThermo(const char* model, uint8_t type) {
    // The maps are first filled with the product's own defaults and then changed in places. Two
    // empty maps would mean the defaults, but as soon as one entry is added they are no longer
    // empty, so the remaining channels have to be supplied here.
    sim::ChannelDefaults(productcodes::CodeOf(model), channelIds, parameters);
    channelIds[8] = {0xC1, 0x02, 0, 0, 0x80};
    channelIds[12] = {0xC5, 0x02, 0, 0, 0x00};       // not in use
    // Periods are in microseconds, lowest byte first: 20 A1 07 is 0x07A120 = 500000.
    parameters[8 << 8 | 2] = {0x20, 0xA1, 0x07, 0};  // 500000 us
    parameters[8 << 8 | 0] = {3, 0, 0xC6, 0x02};     // Motorola
    parameters[8 << 8 | 8] = {4, 0, 0, 0};           // "E"
    // The smallest model ends with the group at channel 12, so channel 40 exists on the two larger
    // ones only.
    if (type != productcodes::kTypeThermo8) {
      channelIds[40] = {0xA0, 0x03, 0, 0, 0x80};
      parameters[40 << 8 | 2] = {0x40, 0x42, 0x0F, 0};  // 1 s
    }
    BringOnLine(model, type, kPageThermoCouples);
  }
};

// Runs the same course for three sizes of one product family. Channels are handled in groups of
// four that share one ID and one period, and models lists the first channel of each group.
TEST_F(ThermoLoadCommitRoad, LoadCommitAndPowerCycleForEachThermocoupleModel) {
  const struct {
    const char* model;
    uint8_t type;
    std::vector<int32_t> groups;
  } models[] = {{"OS08", productcodes::kTypeThermo8, {8, 12}},
                {"OS16", productcodes::kTypeThermo16, {8, 12, 40, 44}},
                {"OS32", productcodes::kTypeThermo32, {8, 12, 40, 44, 48, 52, 56, 60}}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    // The maps still hold the previous model's entries at this point and would mix with the new
    // defaults.
    channelIds.clear();
    parameters.clear();
    StartThermo(m.model, m.type);
    TfrmMain& f = *form;
    f.SetCommitEnabled(true);
    ClickLoad();
    // ID and rate per group; the rate of the unused group 12 is not read.
    std::vector<std::array<uint8_t, 3>> want;
    for (int32_t ch : m.groups) {
      want.push_back({177, static_cast<uint8_t>(ch), 0});
      // Parameter 2 is the period. Group 12 is stored with a use byte of 0, so its period is not
      // asked for and the rate shows "Not Use", though its ID is still loaded.
      if (ch != 12) want.push_back({179, static_cast<uint8_t>(ch), 2});
    }
    // The layout (parameter 0) and the thermocouple type (parameter 8) are read from channel 8
    // only and stand for the whole module.
    want.push_back({179, 8, 0});
    want.push_back({179, 8, 8});
    std::vector<std::array<uint8_t, 3>> sent;
    for (const sim::ModuleFrame& r : Requests()) {
      EXPECT_EQ(r[1], 1) << "node byte";
      // Byte 3 is a parameter number in 179 requests only, so it is replaced by 0 for the ID
      // request.
      sent.push_back({r[0], r[2], r[0] == 177 ? uint8_t{0} : r[3]});
    }
    EXPECT_EQ(sent, want);
    EXPECT_EQ(Text("ecbOstrelxxTC_ID03"), "0x2C1");
    EXPECT_EQ(Text("ecbOstrelxxTC_Rate03"), "500 ms");
    EXPECT_EQ(Text("ecbOstrelxxTC_ID47"), "0x2C5");
    EXPECT_EQ(Text("ecbOstrelxxTC_Rate47"), "Not Use");
    EXPECT_EQ(Text("ecbOstrelxxTCType"), "E");
    // The stored layout has 0xC6 in its third byte. Bit 0 is clear, which means Motorola and is
    // shown as byte order 1.
    EXPECT_EQ(f.ByteOrder, 1);
    if (m.type != productcodes::kTypeThermo8) {
      EXPECT_EQ(Text("ecbOstrelxxTC_ID811"), "0x3A0");
      EXPECT_EQ(Text("ecbOstrelxxTC_Rate811"), "1 sec");
      EXPECT_EQ(Text("ecbOstrelxxTC_ID1215"), "0x284");
    }
    EXPECT_FALSE(f.actCommit->Enabled());

    // One edit per kind: an ID, a rate and the type.
    Combo("ecbOstrelxxTC_ID03")->SetText("0x2D1");
    Combo("ecbOstrelxxTC_Rate03")
        ->SetItemIndex(Combo("ecbOstrelxxTC_Rate03")->Items().IndexOf("1 sec"));
    Combo("ecbOstrelxxTCType")->SetItemIndex(0);
    f.AddChangedControl("ecbOstrelxxTC_ID03");
    f.ChannelsModified = true;
    f.SetCommitEnabled(true);
    ClickCommit();
    const std::vector<sim::ModuleFrame> frames = Requests();
    std::vector<uint8_t> cmds{4};
    // Six frames per group: the ID, a layout for each of its four channels, and one period.
    for (size_t g = 0; g < m.groups.size(); ++g)
      cmds.insert(cmds.end(), {176, 178, 178, 178, 178, 178});
    cmds.insert(cmds.end(), {178, 178, 23, 4});
    ASSERT_EQ(Commands(frames), cmds);
    EXPECT_EQ(frames.front(), (sim::ModuleFrame{4, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(frames[1], (sim::ModuleFrame{176, 1, 8, 0xD1, 0x02, 0, 0, 0x80}));
    // The four layouts of a group differ in the last byte, which grows by 0x20 per channel: 0x02,
    // 0x22, then 0x62 for the fourth. Each channel thereby gets its own place in the common
    // message.
    EXPECT_EQ(frames[2], (sim::ModuleFrame{178, 1, 8, 0, 3, 0, 0xC6, 0x02}));
    EXPECT_EQ(frames[3], (sim::ModuleFrame{178, 1, 9, 0, 3, 0, 0xC6, 0x22}));
    EXPECT_EQ(frames[5], (sim::ModuleFrame{178, 1, 11, 0, 3, 0, 0xC6, 0x62}));
    EXPECT_EQ(frames[6], (sim::ModuleFrame{178, 1, 8, 2, 0x40, 0x42, 0x0F, 0}));
    EXPECT_EQ(frames[7], (sim::ModuleFrame{176, 1, 12, 0xC5, 0x02, 0, 0, 0}))
        << "unused: bit 7 clear";
    // The second group begins at frame 7: the ID, layouts in 8 to 11, the period in 12. An unused
    // group still gets a valid period, 1 s = 0x0F4240 us.
    EXPECT_EQ(frames[12], (sim::ModuleFrame{178, 1, 12, 2, 0x40, 0x42, 0x0F, 0})) << "Not Use: 1 s";
    // The type list counts from 0 and the module from 1, so the first entry, "J", is sent as 1.
    EXPECT_EQ(frames[frames.size() - 3], (sim::ModuleFrame{178, 1, 8, 8, 1, 0, 0, 0}));
    EXPECT_EQ(frames.back(), (sim::ModuleFrame{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(f.ChannelsModified);
    EXPECT_TRUE(f.ChangedControls.empty());
    EXPECT_FALSE(f.actCommit->Enabled());

    module->PowerCycle();
    Combo("ecbOstrelxxTC_ID03")->SetText("0x281");
    // Item 3 is "E", the type from before the commit, so the "J" found after the Load must come
    // from the module.
    Combo("ecbOstrelxxTCType")->SetItemIndex(3);
    ClickLoad();
    EXPECT_EQ(Text("ecbOstrelxxTC_ID03"), "0x2D1");
    EXPECT_EQ(Text("ecbOstrelxxTC_Rate03"), "1 sec");
    EXPECT_EQ(Text("ecbOstrelxxTCType"), "J");
    // Ends this model's set-up so that the next pass can call Start again.
    TearDown();
  }
}

TEST_F(ThermoLoadCommitRoad, RefusedChannelWritesKeepThePageModified) {
  StartThermo("OS08", productcodes::kTypeThermo8);
  TfrmMain& f = *form;
  ClickLoad();
  // A single refused channel among many accepted writes is enough: the commit counts as failed and
  // the edit stays marked.
  module->ScriptError(178, 3, 9);  // only channel 9's layout is refused
  f.AddChangedControl("ecbOstrelxxTC_ID03");
  f.ChannelsModified = true;
  f.SetCommitEnabled(true);
  ClickCommit();
  EXPECT_TRUE(f.ChannelsModified);
  EXPECT_EQ(f.ChangedControls, std::vector<std::string>{"ecbOstrelxxTC_ID03"});
  EXPECT_TRUE(f.actCommit->Enabled());
  // A refused read is a failed read: the ID combo keeps its text.
  module->ScriptError(177, 4);
  // Set to an ID the module does not hold, so any overwriting by the refused reply would show.
  Combo("ecbOstrelxxTC_ID03")->SetText("0x2E0");
  EXPECT_FALSE(f.InquireChannelId(8));
  EXPECT_EQ(Text("ecbOstrelxxTC_ID03"), "0x2E0");
}

// The per-channel products: pulse pins, analog outputs, the 48-channel and the voltage-output
// module. Each starts with non-default stored settings on its channel page.
class ChannelTypeRoad : public LoadCommitRoad {
 protected:
  using Step = std::array<uint8_t, 3>;  // command, channel, parameter type (0 for 176/177)
  void StartModel(const char* model, uint8_t type, uint8_t page) { BringOnLine(model, type, page); }
  // Gives the four bytes of an IEEE single with the lowest first, as the module stores them: 0.5
  // is 0x3F000000 and becomes 00 00 00 3F. memcpy reads the bits without breaking the aliasing
  // rules.
  static std::array<uint8_t, 4> Float(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b >> 16),
            static_cast<uint8_t>(b >> 24)};
  }
  // The channel commands among frames; every frame must carry node 1.
  static std::vector<Step> Steps(const std::vector<sim::ModuleFrame>& frames) {
    // Shortens frames to command, channel and parameter. Of 176 to 183, all but 180 and 181 carry
    // the node in byte 1 and the channel in byte 2, and 176 and 177 have no parameter. So {179, 1,
    // 16, 8, ...} becomes {179, 16, 8}, while a 215 or 181 keeps only its command and zeros.
    std::vector<Step> out;
    for (const sim::ModuleFrame& r : frames) {
      const bool perChannel = r[0] >= 176 && r[0] <= 183 && r[0] != 180 && r[0] != 181;
      const bool parameter = perChannel && r[0] != 176 && r[0] != 177;
      if (perChannel) EXPECT_EQ(r[1], 1) << int{r[0]};
      out.push_back({r[0], perChannel ? r[2] : uint8_t{0}, parameter ? r[3] : uint8_t{0}});
    }
    return out;
  }
  static const sim::ModuleFrame* Frame(const std::vector<sim::ModuleFrame>& frames, uint8_t cmd,
                                       uint8_t ch, uint8_t param) {
    // Finds the first matching frame. The pointer leads into the vector passed in and is good only
    // as long as that vector lives unchanged. Null means that no such frame was sent, which some
    // tests expect; the others dereference the result and rely on an earlier comparison of the
    // steps. For 176 the parameter is ignored.
    for (const sim::ModuleFrame& r : frames)
      if (r[0] == cmd && r[2] == ch && (cmd == 176 || r[3] == param)) return &r;
    return nullptr;
  }
  // Load, then the state a Load leaves.
  std::vector<Step> Load() {
    // Enabled on purpose, so that finding it disabled after the click shows that the Load
    // succeeded.
    form->SetCommitEnabled(true);
    ClickLoad();
    EXPECT_FALSE(form->actCommit->Enabled());
    return Steps(Requests());
  }
  // Commit after one edit: framed by [4, 1] and 23, [4, 0]; the page left unmodified.
  std::vector<sim::ModuleFrame> Commit(const std::string& edited) {
    // Registers the edit by name, since controls set by code are not recorded as changed, and
    // calls the handler without a sender. It also checks what a successful commit must leave
    // behind.
    form->AddChangedControl(edited);
    form->ChannelsModified = true;
    form->SetCommitEnabled(true);
    form->epbCommitClick(nullptr);
    std::vector<sim::ModuleFrame> frames = Requests();
    EXPECT_GE(frames.size(), 3u);
    // The checks that follow index from the end, and the cut below removes three frames. With
    // fewer than three there is nothing to cut, so the list is returned as it is after the failed
    // expectation.
    if (frames.size() < 3) return frames;
    EXPECT_EQ(frames.front(), (sim::ModuleFrame{4, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(frames[frames.size() - 2][0], 23);
    EXPECT_EQ(frames.back(), (sim::ModuleFrame{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(form->ChannelsModified);
    EXPECT_TRUE(form->ChangedControls.empty());
    EXPECT_FALSE(form->actCommit->Enabled());
    // Only the frames between the framing are returned. Index 0 in the tests is thus the first
    // real write, not [4, 1].
    return std::vector<sim::ModuleFrame>(frames.begin() + 1, frames.end() - 2);
  }
  packs::TAdvEdit* Edit(const std::string& name) { return form->Find<packs::TAdvEdit>(name); }
  void Select(const std::string& combo, const char* text) {
    auto* c = form->Find<vcl::TComboBox>(combo);
    // A wrong name or a text that the list lacks fails here. Without the checks, an index of -1
    // would silently clear the combo.
    ASSERT_NE(c, nullptr) << combo;
    ASSERT_GE(c->Items().IndexOf(text), 0) << combo << " " << text;
    c->SetItemIndex(c->Items().IndexOf(text));
  }
};

// The four pins sit on channels 16 to 19, and each gets another function, so that one Load passes
// through every branch: frequency, pattern, not in use and PWM.
TEST_F(ChannelTypeRoad, PulsePinsLoadCommitAndPowerCycle) {
  channelIds[16] = {0x61, 0x01, 0, 0, 0x80};
  parameters[16 << 8 | 0] = {12, 130, 0x45, 2};   // Frequency
  parameters[16 << 8 | 1] = {14, 0, 0x08, 0};     // pause level Low
  // Parameter 8 holds the frequency in its lower bytes and the duty cycle in the last: E8 03 is
  // 0x03E8 = 1000 Hz, 40 is 40 %.
  parameters[16 << 8 | 8] = {0xE8, 0x03, 0, 40};  // 1000 Hz, 40 %
  channelIds[17] = {0x62, 0x01, 0, 0, 0x80};
  parameters[17 << 8 | 0] = {12, 131, 0x45, 2};  // Pattern
  parameters[17 << 8 | 1] = {14, 0, 0x04, 0};
  parameters[17 << 8 | 9] = {6, 0, 0, 0};
  // Positions 1 and 6 Low: their bits clear, every other bit set (1 is High).
  parameters[17 << 8 | 10] = {0xDE, 0xFF, 0xFF, 0xFF};
  // Parameters 10 and 11 together hold 64 pattern bits. Positions beyond the first 32 are all High
  // here.
  parameters[17 << 8 | 11] = {0xFF, 0xFF, 0xFF, 0xFF};
  parameters[17 << 8 | 8] = {0x64, 0, 0, 0};  // duty 0 shows 50
  channelIds[18] = {0x63, 0x01, 0, 0, 0x00};  // not in use
  parameters[18 << 8 | 0] = {12, 128, 0x45, 2};
  channelIds[19] = {0x64, 0x01, 0, 0, 0x80};
  parameters[19 << 8 | 0] = {12, 132, 0x45, 1};  // PWM
  parameters[19 << 8 | 1] = {17, 0, 0x04, 0};
  parameters[19 << 8 | 8] = {0xD0, 0x07, 0, 25};
  StartModel("PPLS", productcodes::kTypePulse, kPagePulse);
  TfrmMain& f = *form;
  const std::vector<Step> read = Load();
  // The function decides what is read next. Each pin starts with its ID and parameter 0; a pin in
  // use goes on with 1 and 8, a pattern adds 9 to 11 before 8, and the unused pin stops after
  // parameter 0.
  EXPECT_EQ(read, (std::vector<Step>{{177, 16, 0},
                                     {179, 16, 0},
                                     {179, 16, 1},
                                     {179, 16, 8},
                                     {177, 17, 0},
                                     {179, 17, 0},
                                     {179, 17, 1},
                                     {179, 17, 9},
                                     {179, 17, 10},
                                     {179, 17, 11},
                                     {179, 17, 8},
                                     {177, 18, 0},
                                     {179, 18, 0},
                                     {177, 19, 0},
                                     {179, 19, 0},
                                     {179, 19, 1},
                                     {179, 19, 8}}));
  EXPECT_EQ(Text("ecbPulseCAN_ID_IN1"), "0x161");
  EXPECT_EQ(Text("ecbPulseFunction1"), "Frequency");
  EXPECT_EQ(f.Find<vcl::TRadioGroup>("ergPulsePause_Level1")->ItemIndex(), 1);
  EXPECT_EQ(Edit("aePulseFrequency1")->IntValue(), 1000);
  EXPECT_EQ(Edit("aePulseDutyCycle1")->IntValue(), 40);
  EXPECT_EQ(Text("ecbPulseFunction2"), "Pattern");
  // The text is made from the stored bits: length 6 from parameter 9, then the Low positions. 0xDE
  // is 1101 1110 in binary, so bits 0 and 5 are clear, which are positions 1 and 6.
  EXPECT_EQ(Text("ecbPulse_Pattern2"), "6 - 1, 6");
  EXPECT_EQ(Edit("aePulseDutyCycle2")->IntValue(), 50);
  EXPECT_EQ(Text("ecbPulseFunction3"), "Not Use");
  EXPECT_EQ(Text("ecbPulseFunction4"), "PWM");
  EXPECT_EQ(Edit("aePulseFrequency4")->IntValue(), 2000);
  {
    // The new pattern joined the list in patterns.ini.
    vcl::TMemIniFile patterns(f.Folders.CommonFolder + "patterns.ini");
    // The pattern read from the module was not in the list, so it is appended as number 5 and kept
    // for later sessions.
    EXPECT_EQ(patterns.ReadInteger("PATTERNS", "COUNT", 0), 5);
    EXPECT_EQ(patterns.ReadString("PATTERNS", "PATTERN_5", ""), "6 - 1, 6");
  }

  // One edit per pin kind: a frequency and a function.
  Edit("aePulseFrequency1")->SetIntValue(1500);
  Select("ecbPulseFunction3", "Output State");
  const std::vector<sim::ModuleFrame> frames = Commit("aePulseFrequency1");
  EXPECT_EQ(Steps(frames), (std::vector<Step>{{176, 16, 0},
                                              {178, 16, 0},
                                              {178, 16, 1},
                                              {178, 16, 8},
                                              {176, 17, 0},
                                              {178, 17, 0},
                                              {178, 17, 1},
                                              {178, 17, 9},
                                              {178, 17, 10},
                                              {178, 17, 11},
                                              {178, 17, 8},
                                              {176, 18, 0},
                                              {178, 18, 0},
                                              {176, 19, 0},
                                              {178, 19, 0},
                                              {178, 19, 1},
                                              {178, 19, 8}}));
  // 1500 Hz is 0x05DC, sent as DC 05; the duty cycle of 40 in the last byte is unchanged.
  EXPECT_EQ(*Frame(frames, 178, 16, 8), (sim::ModuleFrame{178, 1, 16, 8, 0xDC, 0x05, 0, 40}));
  EXPECT_EQ(*Frame(frames, 178, 16, 1), (sim::ModuleFrame{178, 1, 16, 1, 14, 0, 0x08, 0}));
  EXPECT_EQ(*Frame(frames, 178, 17, 9), (sim::ModuleFrame{178, 1, 17, 9, 6, 0, 0, 0}));
  EXPECT_EQ(*Frame(frames, 178, 17, 10),
            (sim::ModuleFrame{178, 1, 17, 10, 0xDE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(*Frame(frames, 178, 17, 11),
            (sim::ModuleFrame{178, 1, 17, 11, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Changing the pin from "Not Use" to "Output State" sets its use byte to 0x80, while the ID
  // 0x163 stays as loaded.
  EXPECT_EQ(*Frame(frames, 176, 18, 0), (sim::ModuleFrame{176, 1, 18, 0x63, 0x01, 0, 0, 0x80}));
  EXPECT_EQ(*Frame(frames, 178, 18, 0), (sim::ModuleFrame{178, 1, 18, 0, 12, 128, 0x25, 1}));
  EXPECT_EQ(*Frame(frames, 178, 19, 0), (sim::ModuleFrame{178, 1, 19, 0, 12, 132, 0x45, 1}));
  EXPECT_EQ(
      vcl::TMemIniFile(f.Folders.IniFolder + "config.ini").ReadString("DEVICE", "BAUD_RATE", ""),
      f.ecbBitRate->Text());

  module->PowerCycle();
  Edit("aePulseFrequency1")->SetIntValue(10);
  Select("ecbPulseFunction3", "Not Use");
  Load();
  EXPECT_EQ(Edit("aePulseFrequency1")->IntValue(), 1500);
  EXPECT_EQ(Text("ecbPulseFunction3"), "Output State");
  EXPECT_EQ(Text("ecbPulse_Pattern2"), "6 - 1, 6");
  // A pin set to "Not Use" goes out with its use bit clear and no timing.
  Select("ecbPulseFunction1", "Not Use");
  const std::vector<sim::ModuleFrame> unused = Commit("ecbPulseFunction1");
  // The pattern for a pin taken out of use: use byte 0, parameter 0 in its plain form, and no
  // frames for level or timing, hence the two null results.
  EXPECT_EQ((*Frame(unused, 176, 16, 0))[7], 0);
  EXPECT_EQ(*Frame(unused, 178, 16, 0), (sim::ModuleFrame{178, 1, 16, 0, 12, 128, 0x45, 2}));
  EXPECT_EQ(Frame(unused, 178, 16, 1), nullptr);
  EXPECT_EQ(Frame(unused, 178, 16, 8), nullptr);
  module->PowerCycle();
  Load();
  EXPECT_EQ(Text("ecbPulseFunction1"), "Not Use");
  // The Manufacturer page's Load ends with the firmware-information inquiry.
  f.PageCode = kPageManufacturer;
  f.eeFirmWareVer->SetText("");
  ClickLoad();
  EXPECT_FALSE(f.eeFirmWareVer->Text().empty()) << "the module's boot and flash versions";
}

TEST_F(ChannelTypeRoad, AnalogOutputsLoadCommitAndPowerCycle) {
  // The outputs are channels 24 to 27 with the IDs 0x351 to 0x354. Channel 26 is stored as unused,
  // to tell the check boxes apart.
  for (uint8_t ch = 24; ch < 28; ++ch)
    channelIds[ch] = {static_cast<uint8_t>(0x51 + ch - 24), 0x03, 0, 0,
                      static_cast<uint8_t>(ch == 26 ? 0 : 0x80)};
  StartModel("PVLT", productcodes::kTypeVoltage, kPageDAC);
  TfrmMain& f = *form;
  // Outputs have no further settings on the page, so the ID requests with their use flag are all
  // that is read.
  EXPECT_EQ(Load(), (std::vector<Step>{{177, 24, 0}, {177, 25, 0}, {177, 26, 0}, {177, 27, 0}}));
  EXPECT_EQ(Text("ecbDAC_ID0"), "0x351");
  EXPECT_EQ(Text("ecbDAC_ID3"), "0x354");
  EXPECT_TRUE(f.Find<vcl::TCheckBox>("ecbDAC_Use1")->Checked());
  EXPECT_FALSE(f.Find<vcl::TCheckBox>("ecbDAC_Use2")->Checked());

  Combo("ecbDAC_ID1")->SetText("0x360");
  f.Find<vcl::TCheckBox>("ecbDAC_Use0")->SetChecked(false);
  const std::vector<sim::ModuleFrame> frames = Commit("ecbDAC_ID1");
  std::vector<Step> want;
  for (uint8_t ch = 24; ch < 28; ++ch)
    want.insert(want.end(), {{176, ch, 0}, {178, ch, 0}, {178, ch, 1}});
  EXPECT_EQ(Steps(frames), want);
  EXPECT_EQ(*Frame(frames, 176, 25, 0), (sim::ModuleFrame{176, 1, 25, 0x60, 0x03, 0, 0, 0x80}));
  // Clearing the check box only clears the use byte. The ID 0x351 is still sent, so it is not lost
  // when the output is used again.
  EXPECT_EQ(*Frame(frames, 176, 24, 0), (sim::ModuleFrame{176, 1, 24, 0x51, 0x03, 0, 0, 0}));
  EXPECT_EQ(*Frame(frames, 178, 24, 0), (sim::ModuleFrame{178, 1, 24, 0, 8, 0, 0x45, 2}));
  EXPECT_EQ(*Frame(frames, 178, 24, 1), (sim::ModuleFrame{178, 1, 24, 1, 4, 0, 0, 0}));

  module->PowerCycle();
  Combo("ecbDAC_ID1")->SetText("0x352");
  Load();
  EXPECT_EQ(Text("ecbDAC_ID1"), "0x360");
  EXPECT_FALSE(f.Find<vcl::TCheckBox>("ecbDAC_Use0")->Checked());
}

TEST_F(ChannelTypeRoad, ColwenChannelsLoadCommitAndPowerCycle) {
  channelIds[0] = {0xC0, 0x02, 0, 0, 0x80};
  // 50 C3 is 0xC350 = 50000 us, shown as "50 ms".
  parameters[0 << 8 | 2] = {0x50, 0xC3, 0, 0};  // 50 ms
  parameters[0 << 8 | 0] = {1, 0, 0xC6, 0x02};  // Motorola
  parameters[2 << 8 | 8] = {1, 1, 0, 0};        // ADC 2 on its second range
  channelIds[8] = {0xC3, 0x02, 0, 0, 0x80};
  parameters[8 << 8 | 2] = {0x40, 0x42, 0x0F, 0};  // 1 s
  parameters[8 << 8 | 8] = {3, 0, 0, 0};
  channelIds[17] = {0xD1, 0x02, 0, 0, 0x80};
  parameters[17 << 8 | 0] = {4, 4, 0x45, 4};        // Event counter
  parameters[17 << 8 | 1] = {0, 0, 0x02, 0};        // falling
  parameters[17 << 8 | 2] = {0xA0, 0x86, 0x01, 0};  // 100 ms
  channelIds[72] = {0xA1, 0x01, 0, 0, 0x80};
  parameters[72 << 8 | 8] = {3, 0, 0, 0};  // +/- 8 G
  StartModel("CW48", productcodes::kType48Channel, kPageColwen48Analog);
  TfrmMain& f = *form;
  const std::vector<Step> read = Load();
  // The order is that of the page: ADC group with its ranges, thermocouples, the IDs at 78 and 82,
  // the digital pins, the layout of channel 0 for the byte order, and the accelerometer at 72.
  EXPECT_EQ(read, (std::vector<Step>{
                      {177, 0, 0},  {179, 0, 2},  {179, 0, 8},  {179, 1, 8},  {179, 2, 8},
                      {179, 3, 8},  {177, 8, 0},  {179, 8, 2},  {177, 12, 0}, {179, 8, 8},
                      {179, 78, 2}, {177, 78, 0}, {177, 82, 0}, {177, 16, 0}, {179, 16, 2},
                      {179, 16, 0}, {179, 16, 1}, {177, 17, 0}, {179, 17, 2}, {179, 17, 0},
                      {179, 17, 1}, {177, 18, 0}, {179, 18, 2}, {179, 18, 0}, {179, 18, 1},
                      {179, 19, 0}, {179, 0, 0},  {177, 72, 0}, {179, 72, 2}, {179, 72, 8}}))
      << "channel 12 is not in use: its rate is not read";
  EXPECT_EQ(Text("ecbColwen48ADC_ID03"), "0x2C0");
  EXPECT_EQ(Text("ecbColwen48ADC_Rate03"), "50 ms");
  EXPECT_EQ(Combo("ecbColwen48SR_ADC_2")->ItemIndex(), 1);
  EXPECT_EQ(Text("ecbColwen48TC_Rate03"), "1 sec");
  EXPECT_EQ(Text("ecbColwen48TC_Rate47"), "Not Use");
  // The stored type is 3 and the list counts from 0, so item 2 is selected.
  EXPECT_EQ(Combo("ecbColwen48TCType")->ItemIndex(), 2);
  EXPECT_EQ(Text("ecbFunction2"), "Event counter");
  EXPECT_EQ(f.Find<vcl::TRadioGroup>("ergPWM_Edge2")->ItemIndex(), 1);
  EXPECT_EQ(Text("ecbAccelerometer_Scale"), "+/- 8 G");
  EXPECT_EQ(f.ByteOrder, 1);

  Combo("ecbColwen48TC_ID03")->SetText("0x2E3");
  Select("ecbFunction2", "Frequency");
  Select("ecbAccelerometer_Scale", "+/- 4 G");
  const std::vector<sim::ModuleFrame> frames = Commit("ecbColwen48TC_ID03");
  std::vector<Step> want{{176, 0, 0}, {178, 0, 2}};
  // Each ADC channel gets its own layout and range, though the four share one ID and one period.
  for (uint8_t ch = 0; ch < 4; ++ch) want.insert(want.end(), {{178, ch, 0}, {178, ch, 8}});
  for (uint8_t g : {8, 12}) {
    want.push_back({176, g, 0});
    for (uint8_t ch = g; ch < g + 4; ++ch) want.push_back({178, ch, 0});
    want.push_back({178, g, 2});
  }
  want.insert(want.end(), {{178, 8, 8}, {176, 78, 0}, {178, 78, 2}, {176, 82, 0}});
  // Pin 1 and 3 are "Not Use": no rate and no edge.
  want.insert(want.end(), {{176, 16, 0},
                           {178, 16, 0},
                           {176, 17, 0},
                           {178, 17, 0},
                           {178, 17, 2},
                           {178, 17, 1},
                           {176, 18, 0},
                           {178, 18, 0},
                           {178, 19, 0},
                           {176, 72, 0},
                           {178, 72, 0},
                           {178, 72, 2},
                           {178, 72, 8}});
  EXPECT_EQ(Steps(frames), want);
  EXPECT_EQ(*Frame(frames, 178, 1, 0), (sim::ModuleFrame{178, 1, 1, 0, 1, 0, 0xC6, 0x22}));
  // Pin 2 went from "Event counter" to "Frequency", which changes the second data byte from 4 to
  // 2. Its edge, checked in the next frame, is kept as loaded.
  EXPECT_EQ(*Frame(frames, 178, 17, 0), (sim::ModuleFrame{178, 1, 17, 0, 4, 2, 0x44, 4}));
  EXPECT_EQ(*Frame(frames, 178, 17, 1), (sim::ModuleFrame{178, 1, 17, 1, 0, 0, 0x02, 0}));
  EXPECT_EQ(*Frame(frames, 176, 8, 0), (sim::ModuleFrame{176, 1, 8, 0xE3, 0x02, 0, 0, 0x80}));
  // "+/- 4 G" is sent as 2; the stored value for "+/- 8 G" was 3.
  EXPECT_EQ(*Frame(frames, 178, 72, 8), (sim::ModuleFrame{178, 1, 72, 8, 2, 0, 0, 0}));
  EXPECT_EQ(*Frame(frames, 178, 72, 0), (sim::ModuleFrame{178, 1, 72, 0, 13, 0, 0xC6, 6}));

  module->PowerCycle();
  Combo("ecbColwen48TC_ID03")->SetText("0x2C3");
  Select("ecbFunction2", "RPM");
  Load();
  EXPECT_EQ(Text("ecbColwen48TC_ID03"), "0x2E3");
  EXPECT_EQ(Text("ecbFunction2"), "Frequency");
  EXPECT_EQ(Text("ecbAccelerometer_Scale"), "+/- 4 G");
}

TEST_F(ChannelTypeRoad, OutputChannelsLoadCommitAndPowerCycle) {
  // Shortens the entries below by forming the map key from channel and parameter.
  auto put = [this](uint8_t ch, uint8_t p, std::array<uint8_t, 4> v) {
    parameters[ch << 8 | p] = v;
  };
  channelIds[32] = {0x00, 0x01, 0, 0, 0x80};
  put(32, 0, {8, 0, 1, 0});  // Voltage, Intel, unsigned
  put(32, 3, {0, 0, 16, 0});
  put(32, 4, Float(0.5f));
  put(32, 9, {1, 0, 0, 0});  // a number follows
  put(32, 11, Float(0));
  put(32, 12, Float(8));
  // Of the voltage output's numbers, parameter 12 is the maximum (8), 13 the default state (2.5,
  // shown as "2.5 V"), and 14 and 15 are the ends of the range, 0 and 10, shown as "0-10 V".
  put(32, 13, Float(2.5f));
  put(32, 14, Float(0));
  put(32, 15, Float(10));
  channelIds[33] = {0x01, 0x01, 0, 0, 0x80};
  put(33, 0, {7, 131, 1, 0});  // Pattern
  put(33, 3, {0, 0, 6, 0});
  put(33, 4, Float(1));
  put(33, 10, Float(4.5f));
  put(33, 16, {6, 0, 0, 0});
  put(33, 17, {0xDE, 0xFF, 0xFF, 0xFF});
  put(33, 18, {0xFF, 0xFF, 0xFF, 0xFF});
  for (uint8_t ch = 34; ch < 40; ++ch) put(ch, 0, {0, 0, 1, 0});  // not in use, Intel
  StartModel("SRVK", productcodes::kTypeVoltageOutput, kPageSarvik);
  TfrmMain& f = *form;
  const std::vector<Step> read = Load();
  std::vector<Step> want{{177, 32, 0}, {179, 32, 0}};
  // A voltage output reads 13 to 15 for default and range. The pattern output below reads 10 for
  // its High level and 16 to 18 for length and bits instead.
  for (uint8_t p : {3, 4, 5, 9, 11, 12, 13, 14, 15}) want.push_back({179, 32, p});
  want.insert(want.end(), {{177, 33, 0}, {179, 33, 0}});
  for (uint8_t p : {3, 4, 5, 9, 10, 11, 12, 16, 17, 18}) want.push_back({179, 33, p});
  for (uint8_t ch = 34; ch < 40; ++ch) want.insert(want.end(), {{177, ch, 0}, {179, ch, 0}});
  EXPECT_EQ(read, want);
  EXPECT_EQ(Text("ecbSVFunction0"), "Voltage");
  EXPECT_EQ(Text("ecbSVDefault_State_Volt0"), "2.5 V");
  EXPECT_EQ(Text("ecbSVVoltage_Range0"), "0-10 V");
  EXPECT_EQ(Edit("aeSVMax_Value_Volt0")->FloatValue(), 8);
  EXPECT_EQ(f.SvSignal(0)->BitLength, 16);
  EXPECT_EQ(f.SvSignal(0)->Factor, 0.5);
  EXPECT_EQ(Text("ecbSVFunction1"), "Pattern");
  EXPECT_EQ(Text("ecbSVOutput_Pattern1"), "6 - 1, 6");
  EXPECT_EQ(Edit("aeSVHigh_Level1")->FloatValue(), 4.5);
  EXPECT_EQ(Text("ecbSVFunction2"), "Not Use");
  EXPECT_EQ(f.ByteOrder, 0);

  Edit("aeSVMax_Value_Volt0")->SetFloatValue(9);
  const std::vector<sim::ModuleFrame> frames = Commit("aeSVMax_Value_Volt0");
  std::vector<Step> wrote{{176, 32, 0}, {178, 32, 0}};
  for (uint8_t p : {3, 4, 5, 9, 11, 12, 13, 14, 15}) wrote.push_back({178, 32, p});
  wrote.insert(wrote.end(), {{176, 33, 0}, {178, 33, 0}});
  // Not a copy of the read list: parameter 8 is written for the pattern output although the Load
  // does not ask for it.
  for (uint8_t p : {3, 4, 5, 8, 9, 10, 11, 12, 16, 17, 18}) wrote.push_back({178, 33, p});
  for (uint8_t ch = 34; ch < 40; ++ch) wrote.insert(wrote.end(), {{176, ch, 0}, {178, ch, 0}});
  EXPECT_EQ(Steps(frames), wrote);
  // 9.0 as an IEEE single is 0x41100000, so the four bytes are 00 00 10 41.
  const auto nine = Float(9);
  EXPECT_EQ(*Frame(frames, 178, 32, 12),
            (sim::ModuleFrame{178, 1, 32, 12, nine[0], nine[1], nine[2], nine[3]}));
  EXPECT_EQ(*Frame(frames, 178, 32, 0), (sim::ModuleFrame{178, 1, 32, 0, 8, 0, 1, 0}));
  EXPECT_EQ(*Frame(frames, 178, 32, 9), (sim::ModuleFrame{178, 1, 32, 9, 1, 0, 0, 0}));
  EXPECT_EQ(*Frame(frames, 178, 33, 0), (sim::ModuleFrame{178, 1, 33, 0, 7, 131, 1, 0}));
  EXPECT_EQ(*Frame(frames, 178, 33, 16), (sim::ModuleFrame{178, 1, 33, 16, 6, 0, 0, 0}));
  EXPECT_EQ(*Frame(frames, 178, 33, 17),
            (sim::ModuleFrame{178, 1, 33, 17, 0xDE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(*Frame(frames, 178, 34, 0), (sim::ModuleFrame{178, 1, 34, 0, 0, 0, 1, 0}));

  module->PowerCycle();
  Edit("aeSVMax_Value_Volt0")->SetFloatValue(1);
  Load();
  EXPECT_EQ(Edit("aeSVMax_Value_Volt0")->FloatValue(), 9);
  EXPECT_EQ(Text("ecbSVOutput_Pattern1"), "6 - 1, 6");
}

TEST_F(ChannelTypeRoad, BaseModuleBoardsReadAndWriteTheirGroupsAndSensorTypes) {
  // A non-empty list replaces the module's defaults, so the defaults are taken first and the
  // board's groups added. They share command 180 and differ in byte 7: 0 for the RTD group, 6 to 9
  // for the four IEPE channels.
  groups = sim::DefaultGroups();
  groups.push_back(Group(180, 0x2F5, 0x12, 0x82, 0));  // RTD group
  for (uint8_t code = 6; code <= 9; ++code)
    groups.push_back(Group(180, 0x2F0u + code, 0x13, 0x82, code));
  StartModel("PNTL", productcodes::kTypeBase, kPageAnalog);
  TfrmMain& f = *form;
  // The kind of the plugged board is set by hand: 1 for RTD, 2 for IEPE below. With a board, its
  // groups take the place of the ADC groups and ranges in both Load and Commit.
  f.AdditionalSensorKind = 1;
  std::vector<Step> read = Load();
  std::vector<Step> want{{181, 0, 0}};
  // The four sensors are numbered from 1 on the wire, each with parameters 8 and 9.
  for (uint8_t n = 1; n <= 4; ++n) want.insert(want.end(), {{183, n, 8}, {183, n, 9}});
  for (uint8_t c : {165, 167, 247, 169, 193, 171, 173, 175}) want.push_back({c, 0, 0});
  EXPECT_EQ(read, want);
  EXPECT_EQ(Text("ecbRTD_ID03"), "0x2F5");
  EXPECT_EQ(Text("ecbRTD_Rate03"), "10 ms");
  EXPECT_EQ(Text("ecbRTD_Type_1"), "Pt 100") << "a type beyond the list shows the first";

  Select("ecbRTD_Type_1", "Pt 1000");
  std::vector<sim::ModuleFrame> frames = Commit("ecbRTD_Type_1");
  ASSERT_GE(frames.size(), 10u);
  // 148 tells the module which board is in use: byte 1 is 1 here, 3 for the IEPE board further
  // down, and 0 in the commit without a board.
  EXPECT_EQ(frames[0], (sim::ModuleFrame{148, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frames[1], (sim::ModuleFrame{180, 0xF5, 0x02, 0, 0, 0x12, 0x82, 0}));
  std::vector<uint8_t> boardCmds;
  for (size_t i = 2; i < 10; ++i) boardCmds.push_back(frames[i][0]);
  EXPECT_EQ(boardCmds, std::vector<uint8_t>(8, 182));
  // The sensor frames start at index 2 with two per sensor, so index 4 is parameter 8 of sensor 2.
  // That is the combo "ecbRTD_Type_1", whose name counts from 0.
  EXPECT_EQ(frames[4], (sim::ModuleFrame{182, 1, 2, 8, 2, 1, 0, 0}));
  EXPECT_EQ(frames[5][3], 9);
  EXPECT_EQ(frames[10][0], 164) << "no ADC groups or ranges with a board";

  module->PowerCycle();
  Select("ecbRTD_Type_1", "Pt 100");
  Load();
  EXPECT_EQ(Text("ecbRTD_Type_1"), "Pt 1000");

  // The IEPE board with an ID per channel: one group read and write per channel, no 183/182.
  f.AdditionalSensorKind = 2;
  f.IepeTransmitMode = 1;
  read = Load();
  std::vector<Step> iepe(read.begin(), read.begin() + 4);
  EXPECT_EQ(iepe, (std::vector<Step>(4, Step{181, 0, 0})));
  EXPECT_EQ(read[4], (Step{165, 0, 0}));
  EXPECT_EQ(Text("ecbIEPE_ID0"), "0x2F6");
  EXPECT_EQ(Text("ecbIEPE_ID3"), "0x2F9");
  Combo("ecbIEPE_ID2")->SetText("0x2E8");
  frames = Commit("ecbIEPE_ID2");
  EXPECT_EQ(frames[0], (sim::ModuleFrame{148, 3, 0, 0, 0, 0, 0, 0}));
  // Byte 7 names the channel's group, 6 to 9, and so tells the four writes with the same command
  // apart.
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(frames[1 + i][7], 6 + i);
  // The IEPE rate lists hold "10 ms", "5 ms" and "1 ms"; the group's rate is the list's.
  EXPECT_EQ(frames[3], (sim::ModuleFrame{180, 0xE8, 0x02, 0, 0, 0x12, 0x82, 8}));
  EXPECT_EQ(frames[5][0], 164);
}

// How a module is brought into configuration depends on the number of nodes. Alone it is switched
// with [4, 1], which addresses everyone; with several nodes only the one with the right serial
// number may change state, so it is selected by 67 and its serial.
TEST_F(ChannelTypeRoad, LayerSettingIsSelectiveInMultiNodeModeAndFastGroupsSilenceTheOthers) {
  StartModel("PNTL", productcodes::kTypeBase, kPageAnalog);
  TfrmMain& f = *form;
  f.NodeList.clear();
  f.NodeList.push_back({1, 0x12345678, 3, 0, false});
  f.NodeList.push_back({2, 0x0000ABCD, 3, 0, false});
  f.MultiNode = true;
  f.SwitchToConfigMode(true);
  // The serial follows 67 with its lowest byte first, 78 56 34 12 for node 1. The call is repeated
  // below and must send nothing, as the node is already selected.
  EXPECT_EQ(Requests(), (std::vector<sim::ModuleFrame>{{4, 92, 0, 0, 0, 0, 0, 0},
                                                       {67, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}}));
  EXPECT_EQ(module->State(), sim::ModuleState::Configuration);
  f.SwitchToConfigMode(false);
  EXPECT_TRUE(Requests().empty()) << "already selected";
  // A commit that met a fast ADC group leaves only this module transmitting.
  f.RateCheckPending = true;
  f.SilenceOtherNodes(-1);
  // Here 67 carries the serial of node 2, 0xABCD as CD AB: the other module is taken out of
  // operation, not the one that was committed. The flag is used up, so the second call sends
  // nothing.
  EXPECT_EQ(Requests(), (std::vector<sim::ModuleFrame>{{67, 0xCD, 0xAB, 0, 0, 0, 0, 0}}));
  EXPECT_FALSE(f.RateCheckPending);
  f.SilenceOtherNodes(-1);
  EXPECT_TRUE(Requests().empty());
  f.SwitchAllToOperation();
  EXPECT_EQ(Requests(), (std::vector<sim::ModuleFrame>{{4, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(module->State(), sim::ModuleState::Operation);
  f.SelectNodesExcept(2);
  // All nodes are first sent back to operation; then each node except number 2 is selected, which
  // leaves node 1.
  EXPECT_EQ(Requests(), (std::vector<sim::ModuleFrame>{{4, 0, 0, 0, 0, 0, 0, 0},
                                                       {67, 0x78, 0x56, 0x34, 0x12, 0, 0, 0}}));
  f.SwitchAllToOperation();
  // One module: [4, 1] once until the modules return to operation.
  f.MultiNode = false;
  Requests();
  f.SwitchToConfigMode(true);
  f.SwitchToConfigMode(false);
  f.SilenceOtherNodes(-1);
  // Three calls, one frame: the second switch finds the module already in configuration, and with
  // one module there is no other node to silence.
  EXPECT_EQ(Requests(), (std::vector<sim::ModuleFrame>{{4, 1, 0, 0, 0, 0, 0, 0}}));
  f.SwitchAllToOperation();
  f.SwitchToConfigMode(false);
  // After the return to operation the switch has to be sent again, even when it is called with
  // false.
  EXPECT_EQ(Requests(),
            (std::vector<sim::ModuleFrame>{{4, 0, 0, 0, 0, 0, 0, 0}, {4, 1, 0, 0, 0, 0, 0, 0}}));
  f.SwitchAllToOperation();
}

// Inputs stored as "High Frequency" are turned into "Frequency". Each pin is read and only one
// that needs it is written back; the store command 23 is sent only if something was written.
TEST_F(ChannelTypeRoad, HighFrequencyInputsAreRewrittenAsFrequency) {
  groups = sim::DefaultGroups();
  groups.push_back(Group(170, 0x18B, 0x13, 0x9A));  // Event counter
  groups.push_back(Group(172, 0x18C, 0x13, 0xB2));  // High Frequency
  groups.push_back(Group(174, 0x18D, 0x13, 0x30));  // Not Use
  StartModel("PNTL", productcodes::kTypeBase, kPageDigital);
  TfrmMain& f = *form;
  f.HighFrequencyRepairPending = true;
  f.FixHighFrequencyInputs();
  // 173 is the read of pin 2 and 172 its repair, sent before the next pin is read.
  EXPECT_EQ(Commands(Requests()), (std::vector<uint8_t>{4, 171, 173, 172, 175, 23, 4}));
  EXPECT_FALSE(f.HighFrequencyRepairPending);
  // Under the mask 0xB8 the stored 0xB2 gives 0xB0, and the repaired value must give 0x88.
  EXPECT_EQ(module->Group(172).frame[6] & 0xB8, 0x88) << "Frequency: bits 3 and 7";
  EXPECT_EQ(module->Group(170).frame[6], 0x9A) << "the other pins are left alone";
  // A power cycle drops whatever was not stored, so the repeated check proves that 23 took effect.
  module->PowerCycle();
  EXPECT_EQ(module->Group(172).frame[6] & 0xB8, 0x88) << "stored";
  // Nothing to repair: no store.
  f.FixHighFrequencyInputs();
  EXPECT_EQ(Commands(Requests()), (std::vector<uint8_t>{4, 171, 173, 175, 4}));
}

// channel is where the product keeps the layout that the General page asks for: 32 on the
// voltage-output module, 8 on the others in the table.
TEST_F(ChannelTypeRoad, GeneralPageLoadPerProductAndTheSleepSettingsOverAPowerCycle) {
  const struct {
    const char* model;
    uint8_t type;
    uint8_t channel;
  } models[] = {{"PPLS", productcodes::kTypePulse, 8},
                {"PVLT", productcodes::kTypeVoltage, 8},
                {"CW48", productcodes::kType48Channel, 8},
                {"SRVK", productcodes::kTypeVoltageOutput, 32},
                {"BM08", productcodes::kTypeAnalog8, 8}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    StartModel(m.model, m.type, kPageGeneral);
    TfrmMain& f = *form;
    ClickLoad();
    EXPECT_EQ(Steps(Requests()),
              (std::vector<Step>{{215, 0, 0}, {211, 0, 0}, {179, m.channel, 0}}));
    if (m.type == productcodes::kType48Channel) {
      // The sleep settings: one 214 between configuration and operation, kept over a power cycle.
      // The user ticks CAN activity, types the sleep time and clicks Commit.
      f.Show();
      auto* activity = f.Find<vcl::TCheckBox>("ecbCANActivity");
      // The click toggles the box, so it must start unticked for the steps after it to hold.
      ASSERT_FALSE(activity->Checked());
      vcl::user::Click(*activity);
      ASSERT_TRUE(Edit("ae_SleepTime")->Enabled());
      // Selecting the old text makes the typed digits replace it instead of being added to it.
      Edit("ae_SleepTime")->SelectAll();
      vcl::user::Type(*Edit("ae_SleepTime"), "30");
      EXPECT_TRUE(f.IsChangedControl("ecbCANActivity"));
      EXPECT_TRUE(f.IsChangedControl("ae_SleepTime"));
      vcl::user::Click(*f.Find<vcl::TControl>("epbCommit"));
      // Byte 2 is the sleep mode, 2 for waking by CAN activity, and byte 3 the time, 30.
      EXPECT_EQ(Requests(), (std::vector<sim::ModuleFrame>{{4, 1, 0, 0, 0, 0, 0, 0},
                                                           {214, 1, 2, 30, 0, 0, 0, 0},
                                                           {23, 0, 0, 0, 0, 0, 0, 0},
                                                           {4, 0, 0, 0, 0, 0, 0, 0}}));
      EXPECT_TRUE(f.ChangedControls.empty());
      module->PowerCycle();
      // The window forgets (no user edit), then Load reads the module's settings back.
      f.Find<vcl::TCheckBox>("ecbCANActivity")->SetChecked(false);
      Edit("ae_SleepTime")->SetIntValue(0);
      // The window's record of edits is emptied as well, so the last check shows that filling
      // controls from the module adds none.
      f.ChangedControls.clear();
      vcl::user::Click(*f.Find<vcl::TControl>("atbbLoad"));
      EXPECT_TRUE(f.Find<vcl::TCheckBox>("ecbCANActivity")->Checked());
      EXPECT_EQ(Edit("ae_SleepTime")->IntValue(), 30);
      EXPECT_TRUE(Edit("ae_SleepTime")->Enabled());
      EXPECT_TRUE(f.ChangedControls.empty()) << "a read is no edit";
    }
    TearDown();
  }
}

TEST_F(ChannelTypeRoad, AnalogEightLoadCommitAndPowerCycle) {
  // This module has no groups 164 and 166, so neither their commands nor 246 and 247 may appear in
  // its Load and Commit.
  groups = {Group(160, 0x2A1, 0x12, 0x82), Group(162, 0x2A2, 0x13, 0x80),
            Group(168, 0x189, 0x13, 0x82), Group(170, 0x18B, 0, 0x98),
            Group(172, 0x18C, 0, 0x98),    Group(174, 0x18D, 0, 0x30),
            Group(192, 0x18A, 0x80, 0, 0)};
  StartModel("BM08", productcodes::kTypeAnalog8, kPageAnalog);
  TfrmMain& f = *form;
  std::vector<uint8_t> want{161, 163, 243};
  want.insert(want.end(), 8, 245);
  want.insert(want.end(), {169, 193, 171, 173, 175});
  // BringOnLine has emptied the spy, so the condition is expected to hold; the Load is then
  // started through its handler and the comma passes on the requests it made. Any leftover request
  // would be consumed by the condition and the comparison would fail.
  EXPECT_EQ(Commands(Requests().empty() ? (f.epbInquireClick(nullptr), Requests()) : Requests()),
            want);
  EXPECT_FALSE(f.actCommit->Enabled());
  EXPECT_EQ(Text("ecbADC_ID03"), "0x2A1");
  {
    // Collects the list's entries just for the failure message, to show what the combo offered if
    // the text is wrong.
    std::string items;
    for (int i = 0; i < Combo("ecbFunction2")->Items().Count(); ++i)
      items += Combo("ecbFunction2")->Items()[i] + "|";
    EXPECT_EQ(Text("ecbFunction2"), "Event counter") << items;
  }
  Combo("ecbADC_ID47")->SetText("0x2C2");
  const std::vector<sim::ModuleFrame> frames = Commit("ecbADC_ID47");
  std::vector<uint8_t> wrote{160, 162, 242};
  wrote.insert(wrote.end(), 8, 244);
  wrote.insert(wrote.end(), {168, 170, 172, 174, 192});
  EXPECT_EQ(Commands(frames), wrote);
  EXPECT_EQ(frames[1], (sim::ModuleFrame{162, 0xC2, 0x02, 0, 0, 0x13, 0x80, 0}))
      << "Motorola, as read";
  module->PowerCycle();
  Combo("ecbADC_ID47")->SetText("0x182");
  Load();
  EXPECT_EQ(Text("ecbADC_ID47"), "0x2C2");
}

// The test module behaves in two ways: on the Analog page Load asks for nothing, yet Commit sends
// the same sequence as for a base module.
TEST_F(ChannelTypeRoad, TestModuleLoadsOnlyItsGeneralPageAndCommitsAsTheBaseModule) {
  StartModel("TEST", productcodes::kTypeTest, kPageAnalog);
  TfrmMain& f = *form;
  EXPECT_TRUE(Load().empty()) << "no channel reads";
  f.PageCode = kPageGeneral;
  ClickLoad();
  EXPECT_EQ(Steps(Requests()), (std::vector<Step>{{215, 0, 0}, {211, 0, 0}, {179, 8, 0}}));
  f.PageCode = kPageAnalog;
  Combo("ecbADC_ID03")->SetText("0x2B1");
  const std::vector<sim::ModuleFrame> frames = Commit("ecbADC_ID03");
  std::vector<uint8_t> want{148, 160, 162, 242};
  want.insert(want.end(), 8, 244);
  want.insert(want.end(), {164, 166, 246, 168, 170, 172, 174, 192});
  EXPECT_EQ(Commands(frames), want);
  module->PowerCycle();
  // Looks into the module itself, since a Load on this page would read nothing back. 0xB1 is the
  // low byte of 0x2B1.
  EXPECT_EQ(module->Group(160).frame[1], 0xB1);
}

// Every product's General page: Load fills the sleep settings (215), the sleep ID and deep sleep
// (211, all but the base module) and the byte order where the product's reply carries it (161 on
// the base module, channel 8 or 32 parameter 0 on the per-channel analog and output modules).
TEST_F(ChannelTypeRoad, GeneralPageLoadFillsEachProductsValues) {
  const struct {
    const char* model;
    uint8_t type;
    bool byteOrderRead;
  } models[] = {{"TEST", productcodes::kTypeTest, false},
                {"PNTL", productcodes::kTypeBase, true},
                {"PPLS", productcodes::kTypePulse, false},
                {"PVLT", productcodes::kTypeVoltage, false},
                {"CW48", productcodes::kType48Channel, true},
                {"SRVK", productcodes::kTypeVoltageOutput, true},
                {"OS08", productcodes::kTypeThermo8, true},
                {"OS16", productcodes::kTypeThermo16, true},
                {"OS32", productcodes::kTypeThermo32, true},
                {"BM08", productcodes::kTypeAnalog8, false}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    const bool base = m.type == productcodes::kTypeBase;
    // Replaces the default groups with two: an ADC group in Motorola order, from which the base
    // module's byte order is taken, and group 210, which holds the sleep ID 0x7A0.
    groups = {Group(160, 0x181, 0x13, 0x80), Group(210, 0x7A0, 0x02, 0)};  // ADC 0-3 Motorola
    parameters.clear();
    channelIds.clear();
    // Motorola layouts: byte 6 bit 0 clear.
    parameters[8 << 8 | 0] = {3, 0, 0xC6, 2};
    parameters[32 << 8 | 0] = {8, 0, 0x02, 0};
    sleepMode = 2;
    sleepTime = 45;
    StartModel(m.model, m.type, kPageGeneral);
    TfrmMain& f = *form;
    // Starts from Intel, so a 1 afterwards must have been read. Products whose byteOrderRead is
    // false have to leave the 0 alone, although the same Motorola layouts are stored for them.
    f.ByteOrder = 0;
    ClickLoad();
    std::vector<uint8_t> read = Commands(Requests());
    const std::vector<uint8_t> want =
        base ? std::vector<uint8_t>{215, 161} : std::vector<uint8_t>{215, 211, 179};
    EXPECT_EQ(read, want);
    if (m.type == productcodes::kTypeBase) {
      // The module's modes count from 1, so the stored 2 selects item 1. The base module has its
      // own sleep controls; the other products use the check boxes below.
      EXPECT_EQ(f.Find<vcl::TRadioGroup>("ergSleepMode")->ItemIndex(), 1);
      EXPECT_EQ(Edit("ae_PentrelSleepTime")->IntValue(), 45);
      EXPECT_TRUE(Edit("ae_PentrelSleepTime")->Enabled());
    } else {
      EXPECT_TRUE(f.Find<vcl::TCheckBox>("ecbCANActivity")->Checked());
      EXPECT_EQ(Edit("ae_SleepTime")->IntValue(), 45);
      EXPECT_TRUE(Edit("ae_SleepTime")->Enabled());
      EXPECT_TRUE(f.Find<vcl::TCheckBox>("ecbDeepSleep")->Checked());
      EXPECT_EQ(Text("ecbSleep_ID"), "0x7A0");
      EXPECT_TRUE(Combo("ecbSleep_ID")->Enabled());
    }
    EXPECT_EQ(f.ByteOrder, m.byteOrderRead ? 1 : 0);
    // The combo has to follow the value also where it was not read.
    EXPECT_EQ(Combo("ecbEndian")->ItemIndex(), f.ByteOrder);
    EXPECT_TRUE(f.ChangedControls.empty()) << "a read is no edit";
    TearDown();
  }
}

// A module of each per-channel product that nobody configured: Load shows the settings it starts
// with (the fields held other texts before).
TEST_F(ChannelTypeRoad, EachProductsPowerUpSettingsLoad) {
  // before is put into the control ahead of the Load and differs from loaded, so a field that the
  // Load skipped is caught.
  struct Field {
    const char* name;
    const char* before;
    const char* loaded;
  };
  const struct {
    const char* model;
    uint8_t type, page;
    std::vector<Field> fields;
  } models[] = {
      {"PPLS",
       productcodes::kTypePulse,
       kPagePulse,
       {{"ecbPulseCAN_ID_IN1", "0x7A1", "0x161"},
        {"ecbPulseCAN_ID_IN4", "0x7A4", "0x164"},
        {"ecbPulseFunction2", "Not Use", "Frequency"}}},
      {"PVLT",
       productcodes::kTypeVoltage,
       kPageDAC,
       {{"ecbDAC_ID0", "0x7A0", "0x171"}, {"ecbDAC_ID3", "0x7A3", "0x174"}}},
      {"CW48",
       productcodes::kType48Channel,
       kPageColwen48Analog,
       {{"ecbColwen48ADC_ID03", "0x7A0", "0x181"},
        {"ecbColwen48ADC_Rate03", "1 sec", "100 ms"},
        {"ecbColwen48TC_ID47", "0x7A2", "0x282"},
        {"ecbAccelerometer_ID", "0x7A5", "0x500"}}},
      {"SRVK",
       productcodes::kTypeVoltageOutput,
       kPageSarvik,
       {{"ecbSVCAN_ID0", "0x7A0", "0x100"},
        {"ecbSVCAN_ID7", "0x7A7", "0x107"},
        {"ecbSVFunction3", "Not Use", "Voltage"}}},
      {"OS32",
       productcodes::kTypeThermo32,
       kPageThermoCouples,
       {{"ecbOstrelxxTC_ID03", "0x7A0", "0x281"},
        {"ecbOstrelxxTC_ID2831", "0x7A7", "0x288"},
        {"ecbOstrelxxTC_Rate2831", "1 sec", "100 ms"},
        {"ecbOstrelxxTCType", "J", "K"}}},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    // With all three containers empty the module starts from its product's own defaults. Clearing
    // them in each pass keeps the test independent of what an earlier pass may have left.
    groups.clear();
    channelIds.clear();
    parameters.clear();
    StartModel(m.model, m.type, m.page);
    for (const Field& field : m.fields) {
      auto* c = Combo(field.name);
      ASSERT_NE(c, nullptr) << field.name;
      // A text that the list knows is selected by index, one it lacks is entered as free text.
      // Rates and functions are taken from the list, while IDs may be missing in it.
      const int item = c->Items().IndexOf(field.before);
      if (item >= 0)
        c->SetItemIndex(item);
      else
        c->SetText(field.before);
    }
    Load();
    for (const Field& field : m.fields) EXPECT_EQ(Text(field.name), field.loaded) << field.name;
    TearDown();
  }
}

}  // namespace
