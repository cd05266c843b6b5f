// The main window without a bus: creation on a clean folder, the configuration files, the
// product types and the page layout, closing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <sstream>

#include "mainwindow/MainForm.h"
#include "process.h"
#include "sim/ProductCodes.h"
#include "vcl/IniFiles.h"
#include "vcl/Menus.h"
#include "vcl/SysUtils.h"
#include "vcl/UserInput.h"
#include "vcl/ExtCtrls.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/clock.h"
#include "win/hooks.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, since streaming from a closed buffer
// inserts nothing. The merge test therefore checks absence with fs::exists and uses this helper
// for contents.
std::string ReadText(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Ini file name -> contents. Named, since a single {name, contents} pair in braces would also
// read as the map's iterator-range constructor.
using TIniFiles = std::map<std::string, std::string>;

// A program folder "<temp>/prog/" with optional ini files written before creation.
struct Window {
  // The order matters: the ini files and ProgramFolderOverride must be in place before FormCreate,
  // which reads the configuration and creates the remaining folders. The form is made directly and
  // AfterConstruction is not called, so a test that needs the form's events to run calls it
  // itself.
  explicit Window(const TIniFiles& iniFiles = {}) {
    root = orvtest::MakeTempDir("mainwin") + "/";
    program = root + "prog/";
    fs::create_directories(program + "ini");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // FormCreate looks for it. The ini folder has to exist by then, as opening a stream does not
    // create folders.
    for (const auto& [name, text] : iniFiles) std::ofstream(program + "ini/" + name) << text;
    form = std::make_unique<TfrmMain>(nullptr);
    form->ProgramFolderOverride = program;
    form->FormCreate(form.get());
  }
  // Many callers use the result without a check, so a control renamed in the design stops the
  // whole run instead of failing one expectation. Lookups whose presence is itself under test go
  // through ASSERT_TRUE first.
  template <class T>
  T* Find(const char* name) const {
    return form->Find<T>(name);
  }
  // The shared "Common Files" folder is created beside the program folder, not in it. Keeping prog
  // one level below the temporary root therefore holds that folder inside this window's own
  // directory, and two windows never see each other's files.
  std::string root, program;
  // Destroying the form writes the configuration files. Tests call form.reset() and then open the
  // ini files to see what a close stores; after that, Find and the control pointers taken earlier
  // must not be used.
  std::unique_ptr<TfrmMain> form;
};

TEST(MainWindowCreate, CleanFolderGivesFoldersFilesAndTheInitialState) {
  Window w;
  for (const char* f :
       {"prog/ini", "prog/log", "prog/log/Calibration", "prog/etc", "prog/firmware",
        "Common Files/Pentrel Cal/ConvTables", "Common Files/Pentrel Cal/ChannelProp"})
    EXPECT_TRUE(fs::is_directory(w.root + f)) << f;
  EXPECT_TRUE(fs::exists(w.program + "ini/default.ini"));
  // No ini file is given to this window, so the four patterns come from creation itself, which
  // writes them to the shared folder.
  vcl::TMemIniFile patterns(w.root + "Common Files/Pentrel Cal/patterns.ini");
  EXPECT_EQ(patterns.ReadInteger("PATTERNS", "COUNT", 0), 4);
  EXPECT_EQ(patterns.ReadString("PATTERNS", "PATTERN_4", ""), "60 - 1, 10, 42, 50");
  EXPECT_EQ(w.form->Caption(), "Pentrel Cal v.3.23");
  EXPECT_EQ(w.form->Width(), 710);
  EXPECT_FALSE(w.form->actCommit->Enabled());
  EXPECT_FALSE(w.form->ChannelsModified);
  EXPECT_FALSE(w.form->Creating);
  EXPECT_FALSE(w.form->tmrSafetyDelay->Enabled()) << "no interface channel";
  EXPECT_TRUE(w.form->tmrCheckDevices->Enabled());
  EXPECT_FALSE(w.form->etsAdditional->TabVisible());
  EXPECT_EQ(w.form->apcMain->ActivePage(), w.form->etsDevice);
  EXPECT_EQ(w.form->ProductType, productcodes::kTypeUnknown);
  // No interface: the red italic bar.
  EXPECT_EQ(w.form->StatusBar->Color(), vcl::clRed);
  EXPECT_TRUE(w.form->StatusBar->Font().Style().Contains(vcl::fsItalic));
  EXPECT_EQ(w.form->StatusBar->Panels()[5].Text, "Device NOT initialized.");
  EXPECT_EQ(w.form->StatusBar->Panels().Count(), 8);
  // The status grid fills its panel, which sits below the page control and above the bar.
  EXPECT_NEAR(w.form->asgStatusMessages->Height(), w.form->pStatusMessages->ClientHeight(), 4);
  EXPECT_GE(w.form->pStatusMessages->Top(), w.form->apcMain->Top() + w.form->apcMain->Height());
  EXPECT_EQ(w.form->StatusBar->Top(),
            w.form->pStatusMessages->Top() + w.form->pStatusMessages->Height());
  // The output channels got their copies, each over its source.
  auto* src = w.Find<vcl::TControl>("aeSVMin_Value_Volt3");
  // The frequency edits are not placed by the design: creation copies each from its voltage
  // counterpart, so position must match the source while the suffix and the length limit are its
  // own.
  auto* copy = w.Find<packs::TAdvEdit>("aeSVMin_Value_Freq3");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->Left(), src->Left());
  EXPECT_EQ(copy->Top(), src->Top());
  EXPECT_EQ(copy->Suffix, ", Hz");
  EXPECT_EQ(copy->MaxLength, 13);
  // Tags hold the channel's index plus one, so channel 3 carries 4. The channel radio buttons
  // follow the same rule.
  EXPECT_EQ(w.Find<vcl::TControl>("egbSVChannel3")->Tag(), 4);
  EXPECT_TRUE(w.Find<vcl::TLabel>("lSVOutputPattern3"));
  // The rate and function lists of creation.
  auto* tc = w.Find<vcl::TComboBox>("ecbTC_Rate03");
  ASSERT_GT(tc->Items().Count(), 2);
  // "Not Use" has to be the last entry and the shortest thermocouple period the one before it.
  // Checking from the end leaves the longer periods free to change, apart from the default at
  // index 2.
  EXPECT_EQ(tc->Items()[tc->Items().Count() - 2], "50 ms");
  EXPECT_EQ(tc->Items()[tc->Items().Count() - 1], "Not Use");
  EXPECT_EQ(tc->ItemIndex(), 2);
  auto* function = w.Find<vcl::TComboBox>("ecbFunction1");
  ASSERT_EQ(function->Items().Count(), 9);
  EXPECT_EQ(function->Items()[8], "RPM");
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbPulseFunction4")->Items()[5], "Period");
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbSVFunction2")->Items().IndexOf("Period"), -1);
  EXPECT_EQ(w.form->ecbNodeID->Text(), "1");
}

// Three files cover the three outcomes of the merge: one equal in both folders is dropped from the
// old one, one that differs stays in both with its own contents, and one found only in the old
// folder is moved.
TEST(MainWindowCreate, OldChannelNameFolderIsMergedWithoutLosingFiles) {
  const std::string root = orvtest::MakeTempDir("chn") + "/";
  const std::string old = root + "prog/ini/chn_names/";
  const std::string target = root + "Common Files/Pentrel Cal/ChannelProp/";
  fs::create_directories(old);
  fs::create_directories(target);
  std::ofstream(old + "same.txt") << "A";
  std::ofstream(target + "same.txt") << "A";
  std::ofstream(old + "differs.txt") << "old";
  std::ofstream(target + "differs.txt") << "new";
  std::ofstream(old + "moved.txt") << "M";
  // CreateFolders is called on a bare form, without FormCreate, so the merge runs alone and can be
  // repeated on the same folder tree.
  TfrmMain form(nullptr);
  form.ProgramFolderOverride = root + "prog/";
  form.CreateFolders();
  EXPECT_EQ(ReadText(target + "moved.txt"), "M");
  EXPECT_EQ(ReadText(target + "differs.txt"), "new") << "never overwritten";
  EXPECT_FALSE(fs::exists(old + "same.txt"));
  EXPECT_FALSE(fs::exists(old + "moved.txt"));
  EXPECT_EQ(ReadText(old + "differs.txt"), "old") << "kept, not lost";
  // Once the differing file is resolved, the next start removes the old folder.
  fs::remove(target + "differs.txt");
  // With the target gone, differs.txt is now an ordinary move. It was the last file left, so the
  // old folder is empty afterwards and can be removed; as long as a conflict remains, the folder
  // stays.
  form.CreateFolders();
  EXPECT_EQ(ReadText(target + "differs.txt"), "old");
  EXPECT_FALSE(fs::exists(old));
}

// The resize handler acts on the window state recorded by the previous resize and records the new
// one for the next. Each effect of maximising therefore shows one resize late, which is why two
// SetBounds calls are needed.
TEST(MainWindowCreate, ResizeSeesTheStateBeforeIt) {
  Window w;
  TfrmMain& f = *w.form;
  f.AfterConstruction();  // the form's events run from here on
  auto* show = w.Find<vcl::TControl>("agbSVShowSignals");
  // A width of 200 differs from all the widths checked after the reset, so an untouched column and
  // a reset one cannot be confused.
  for (int c = 0; c < 6; ++c) f.asgStatusMessages->SetColWidths(c, 200);
  // Maximising: the handler still sees the normal state.
  f.WindowState = vcl::wsMaximized;
  f.SetBounds(0, 0, 1200, 900);
  EXPECT_FALSE(show->Visible());
  EXPECT_EQ(f.asgStatusMessages->ColWidths(0), 200);
  EXPECT_EQ(f.RecordedWindowState, vcl::wsMaximized);
  // The next resize sees the maximised state: the grid's columns are reset.
  f.SetBounds(0, 0, 1210, 900);
  EXPECT_TRUE(show->Visible());
  // A negative entry means the column's width is not checked; here that is column 2. Column 4 is
  // expected at width 0, which keeps it out of sight.
  const int expected[] = {18, 60, -1, 280, 0, 80};
  for (int c = 0; c < 6; ++c)
    if (expected[c] >= 0) EXPECT_EQ(f.asgStatusMessages->ColWidths(c), expected[c]) << c;
  // Nothing happens while the connection countdown runs.
  f.WindowState = vcl::wsNormal;
  f.ConnectPending = true;
  f.SetBounds(0, 0, 900, 700);
  EXPECT_TRUE(show->Visible());
}

// The Measurement page stacks the channels, the log and the values; the log takes what room the
// page has after every resize of the window, also one made while another page was shown, and
// never less than its designed height.
TEST(MainWindowCreate, MeasurementLogTakesThePagesRoomOnEveryResize) {
  Window w;
  TfrmMain& f = *w.form;
  vcl::TTabSheet* page = f.etsMeasurement;
  auto* adc = w.Find<vcl::TControl>("pMeasureADC");
  auto* log = w.Find<vcl::TControl>("pMeasureScope");
  auto* values = w.Find<vcl::TControl>("pMeasureValues");
  ASSERT_TRUE(adc && log && values);
  // These five conditions fix the log's height completely: it equals the page's client height less
  // the heights of the channel and value panels, with no gap or overlap between the three.
  auto stacked = [&](const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(adc->Top(), 0);
    EXPECT_EQ(log->Top(), adc->Height());
    EXPECT_EQ(values->Top(), log->Top() + log->Height());
    EXPECT_EQ(values->Top() + values->Height(), page->ClientHeight());
    EXPECT_EQ(log->Width(), page->ClientWidth());
  };
  f.apcMain->SetActivePage(page);
  stacked("created");
  EXPECT_GT(log->Height(), page->ClientHeight() / 3);
  const int designed = 148;
  // The sizes are changes, not absolute values, and they add up over the loop: heights move by
  // +200, -120, +150 and -80, so the window ends 150 pixels taller and 80 wider than it began.
  // Growing and shrinking are both tried with the page shown and hidden.
  const struct {
    int dw, dh;
    bool shown;  // the Measurement page is the one shown while the window resizes
  } cases[] = {{100, 200, true}, {-50, -120, true}, {0, 150, false}, {30, -80, false}};
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.dw) + "x" + std::to_string(c.dh) + (c.shown ? " shown" : " hidden");
    // The log's size is taken before the other page is shown and compared once the Measurement
    // page is back, so both readings come from the page while it is active.
    const int height = log->Height(), width = log->Width();
    f.apcMain->SetActivePage(c.shown ? page : f.etsDevice);
    f.SetBounds(f.Left(), f.Top(), f.Width() + c.dw, f.Height() + c.dh);
    f.apcMain->SetActivePage(page);
    stacked(name);
    EXPECT_EQ(log->Height(), height + c.dh) << name;
    EXPECT_EQ(log->Width(), width + c.dw) << name;
  }
  // Too small a window: the log keeps its designed height.
  f.SetBounds(f.Left(), f.Top(), f.Width(), 300);
  // The log may not go below 148 pixels, so in a window 300 high the three panels need no longer
  // end at the page's bottom. That is why the log's height and top are checked here without the
  // stacking helper.
  EXPECT_EQ(log->Height(), designed);
  EXPECT_EQ(log->Top(), adc->Height());
}

// The flag set to true gives the longer wait, 1000 ms against 500 ms. Up to 100 ms on top is
// accepted for the tick resolution and the work around the wait.
TEST(MainWindowCreate, UsbResetWaitOfTheLoggerPassThru) {
  Window w;
  TfrmMain& f = *w.form;
  const std::pair<bool, uint32_t> cases[] = {{true, 1000}, {false, 500}};
  for (const auto& [fast, ms] : cases) {
    // The wait empties the device panel, so its text is put back for each case; otherwise the
    // second check for an empty panel would pass whatever the call did.
    f.StatusBar->Panels()[5].Text = "Kvaser Leaf Light HS";
    const uint32_t start = win::GetTickCount();
    f.WaitUsbInterfaceReset(fast);
    // The difference of two unsigned tick counts stays right even when the counter wraps to zero
    // between the readings.
    const uint32_t took = win::GetTickCount() - start;
    EXPECT_GE(took, ms) << fast;
    EXPECT_LT(took, ms + 100) << fast;
    EXPECT_EQ(f.StatusBar->Panels()[5].Text, "");
  }
}

// The manager's results are written straight into its fields and one timer tick is run by hand, so
// the display is tested without frames or a formula.
TEST(MainWindowCreate, MeasurementDisplayShowsTheRangeInColour) {
  Window w;
  TfrmMain& f = *w.form;
  ASSERT_TRUE(f.ConvTableManager);
  mainmgr::TConvTableManager& m = *f.ConvTableManager;
  m.MeasuredUnits = "mV";
  m.ConvertedUnits = "bar";
  m.Measured = 1234.5;
  m.Converted = 12.25;
  f.MeasurementRunning = true;
  // A defined range decides the colour first: green inside, red outside. Without a range the
  // conversion kind decides, black for 0 and green for 3, and the range label is hidden, so its
  // text is not looked at when the text is null.
  struct Case {
    bool hasRange, inRange;
    uint8_t kind;
    vcl::TColor colour;
    const char* text;
  } cases[] = {{true, true, 1, vcl::clGreen, "in range"},
               {true, false, 1, vcl::clRed, "out of range"},
               {false, false, 0, vcl::clBlack, nullptr},
               {false, false, 3, vcl::clGreen, nullptr}};
  for (const Case& c : cases) {
    m.HasRange = c.hasRange;
    m.InRange = c.inRange;
    m.ConversionKind = c.kind;
    f.tmrSafetyDelayTimer(nullptr);
    auto* ranged = w.Find<vcl::TLabel>("lRanged");
    EXPECT_EQ(ranged->Visible(), c.hasRange);
    if (c.text) {
      EXPECT_EQ(ranged->Caption(), c.text);
      EXPECT_EQ(ranged->Font().Color(), c.colour);
    }
    EXPECT_EQ(w.Find<packs::TAdvEdit>("aeValConversion")->Font().Color(), c.colour) << int(c.kind);
  }
  EXPECT_EQ(w.Find<packs::TAdvEdit>("aeValMeasure")->FloatValue(), 1234.5);
  EXPECT_EQ(w.Find<vcl::TLabel>("lUniitsConversion")->Caption(), "bar");
  EXPECT_TRUE(f.tmrSafetyDelay->Enabled()) << "measuring keeps the timer going";
}

// The key is the control's name in capitals without its type prefix: ecb, echb, erg or ae_ with
// the underscore. A name that starts with ae but has no underscore there keeps it, so
// aeSVMin_Value_Volt0 becomes AESVMIN_VALUE_VOLT0. Stored files depend on these keys, so a renamed
// control loses its saved value.
TEST(MainWindowConfig, ControlKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"ecbADC_Rate03", "ADC_RATE03"},
      {"echbLoadData", "LOADDATA"},
      {"ergSleepMode", "SLEEPMODE"},
      {"ae_SwitchDelay", "SWITCHDELAY"},
      {"aeSVMin_Value_Volt0", "AESVMIN_VALUE_VOLT0"}};
  for (const auto& [name, key] : cases) EXPECT_EQ(TfrmMain::ControlKey(name), key) << name;
}

// Values out of bounds are replaced rather than refused: the switch delay 1000 comes up as 2048,
// the message panel is cut to three tenths of the window, monitor 3 becomes monitor 0 and the unit
// Rankine becomes deg C. The valid Motorola setting is kept, and the stored page index does not
// move the window off General.
TEST(MainWindowConfig, ConfigIniValuesAreCappedAndNormalised) {
  Window w(TIniFiles{
      {"config.ini",
       "[GENERAL]\nPAGE_IDX=5\nMSG_PANEL_HEIGHT=100000\nMONITOR_INDEX=3\nTC_UNITS=Rankine\n"
       "FORMAT=Motorola\nLOAD_DATA=0\n"
       "[DEVICE]\nSWITCH_DELAY=1000\nBIT_RATE=9\n[INTERFACE]\nX=1\n"}});
  EXPECT_EQ(w.form->ae_SwitchDelay->IntValue(), 2048);
  EXPECT_EQ(w.form->apcMain->ActivePage(), w.form->etsDevice);
  EXPECT_EQ(w.form->pStatusMessages->Height(), w.form->Height() * 3 / 10);
  EXPECT_EQ(w.form->MonitorIndex, 0);
  EXPECT_EQ(w.form->Left(), vcl::Screen->Monitors(0).BoundsRect.Left);
  EXPECT_EQ(w.form->Top(), vcl::Screen->Monitors(0).BoundsRect.Top);
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbTCUnits")->Text(), "deg C");
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbEndian")->Text(), "Motorola");
  EXPECT_FALSE(w.form->echbLoadData->Checked());
  vcl::TMemIniFile ini(w.program + "ini/config.ini");
  // The form is still open here, so the BIT_RATE key and the INTERFACE section are taken out of
  // the file during creation, not at close.
  EXPECT_FALSE(ini.ValueExists("DEVICE", "BIT_RATE"));
  EXPECT_FALSE(ini.SectionExists("INTERFACE"));
}

// An absent key and an unreadable one give different results. Channel 3 has no section and gets
// Intel order and a signed value; "intel" in the wrong case becomes Motorola, and the unknown type
// "Float" becomes unsigned.
TEST(MainWindowConfig, SignalsIniDefaultsAndByteOrder) {
  Window w(TIniFiles{{"signals.ini",
                      "[CH_OUT_0]\nID=512\nACTIVE=true\nBYTE_ORDER=intel\nDATA_TYPE=Float\n"
                      "[CH_OUT_1]\nBYTE_ORDER=Intel\nDATA_TYPE=IEEE Float\nSCALE=0.5\n"}});
  TDBCProject* p = w.form->SVDBCProcess->GetCurrentProject();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->GetMessageCount(), 8);
  const TCANMessage* m3 = p->GetMessage(3);
  EXPECT_EQ(m3->Name, "CH_OUT_3");
  // The default identifier is 256 plus the channel number, so channel 3 gets 259 and channel 7
  // gets 0x107.
  EXPECT_EQ(m3->ID, 259);
  EXPECT_EQ(m3->Comment, "Active: false");
  const TCANSignal* s3 = m3->GetSignal(0);
  EXPECT_EQ(s3->BitLength, 16);
  EXPECT_EQ(s3->StartBit, 0);
  EXPECT_EQ(s3->ByteOrder, sboIntel);
  EXPECT_EQ(s3->Factor, 1);
  EXPECT_EQ(s3->Offset, 0);
  EXPECT_EQ(s3->ValueType, svtSigned);
  EXPECT_EQ(p->GetMessage(0)->ID, 512);
  EXPECT_EQ(p->GetMessage(0)->GetSignal(0)->ByteOrder, sboMotorola) << "\"intel\" is not \"Intel\"";
  EXPECT_EQ(p->GetMessage(0)->GetSignal(0)->ValueType, svtUnsigned) << "unknown data type";
  EXPECT_EQ(p->GetMessage(1)->GetSignal(0)->ValueType, svtSingle);
  // Written back at close as read.
  w.form.reset();
  // The file is opened after the form is gone, because closing is what writes it. The project,
  // message and signal pointers above came from the form and are finished with by now. The byte
  // order is stored as it was understood, so "intel" has turned into "Motorola".
  vcl::TMemIniFile ini(w.program + "ini/signals.ini");
  EXPECT_EQ(ini.ReadString("CH_OUT_0", "ACTIVE", ""), "true");
  EXPECT_EQ(ini.ReadString("CH_OUT_0", "BYTE_ORDER", ""), "Motorola");
  EXPECT_EQ(ini.ReadInteger("CH_OUT_3", "ID", 0), 259);
  EXPECT_EQ(ini.ReadFloat("CH_OUT_1", "SCALE", 0), 0.5);
}

// Level 0 locks the identity fields. Level 1 shows the product list and frees the serial number
// but keeps the code read-only, while 857 frees the code itself and hides the list. The revision
// number stays locked at all three levels.
TEST(MainWindowConfig, FactoryLevelDecidesTheIdentityControls) {
  struct Case {
    int level;
    bool codeEnabled, listVisible, serialEnabled;
  } cases[] = {{0, false, false, false}, {1, false, true, true}, {857, true, false, true}};
  // One pacing value is collected for each level and the three are compared together at the end,
  // so a difference between levels shows up side by side.
  std::vector<int32_t> pacing;
  for (const Case& c : cases) {
    Window w({{"config.ini", "[GENERAL]\nMANUFACTURER=" + std::to_string(c.level) + "\n"}});
    EXPECT_EQ(w.form->FactoryLevel, c.level);
    // The frame pacing of programming never depends on the factory level.
    w.form->PacingCount = 1000;
    w.form->ecbBitRate->SetItemIndex(w.form->ecbBitRate->Items().IndexOf("125 kbit/s"));
    w.form->ComputeFramePacing();
    pacing.push_back(w.form->FramePacing);
    EXPECT_EQ(w.form->eeProductCode->Enabled(), c.codeEnabled) << c.level;
    EXPECT_EQ(w.form->ecbProductCode->Visible(), c.listVisible) << c.level;
    EXPECT_EQ(w.form->eeSerialNumber->Enabled(), c.serialEnabled) << c.level;
    EXPECT_FALSE(w.form->eeRevisionNumber->Enabled());
    w.form.reset();
    // The level's key is gone from the file after a close, so the next start does not inherit the
    // level unless the key is entered again.
    vcl::TMemIniFile ini(w.program + "ini/config.ini");
    EXPECT_FALSE(ini.ValueExists("GENERAL", "MANUFACTURER")) << "never written back";
    EXPECT_EQ(ini.ReadString("CALIBRATION", "TOLERANCE_TC_MED", ""), "2.5");
  }
  EXPECT_EQ(pacing, (std::vector<int32_t>{4000, 4000, 4000}));
}

// HelpContext works as a storage tag here. In the MAIN section a combo is saved if its value is 1,
// while combos with 0, 3 or 4 are left out; the byte order and thermocouple units are stored in
// GENERAL under their own keys instead.
TEST(MainWindowConfig, MainSectionSavesOnlyHelpContextOneCombos) {
  Window w;
  w.Find<vcl::TComboBox>("ecbWakeUp")->SetText("0x2F5");         // help context 1 (CAN ID)
  w.Find<vcl::TComboBox>("ecbEndian")->SetItemIndex(1);          // help context 3
  w.Find<vcl::TComboBox>("ecbTCUnits")->SetItemIndex(2);         // help context 3
  w.Find<vcl::TComboBox>("ecbADCUnits")->SetItemIndex(1);        // help context 0
  w.Find<vcl::TComboBox>("ecbDigit_Rate_In")->SetText("1 sec");  // a channel page: every combo
  // The sleep group is made visible before the form closes. Hidden controls are skipped by the
  // saving walk, and the check for the sleep identifier would then find no key.
  w.form->egbSleep->SetVisible(true);  // the page walk saves shown controls only
  w.form.reset();
  vcl::TMemIniFile ini(w.program + "ini/config.ini");
  EXPECT_EQ(ini.ReadString("MAIN", "WAKEUP", ""), "0x2F5");
  EXPECT_EQ(ini.ReadString("MAIN", "SLEEP_ID", ""), "0x7E2");
  for (const char* key : {"ENDIAN", "TCUNITS", "ADCUNITS", "BITRATE"})
    EXPECT_FALSE(ini.ValueExists("MAIN", key)) << key;
  EXPECT_EQ(ini.ReadString("GENERAL", "FORMAT", ""), "Motorola");
  EXPECT_EQ(ini.ReadString("GENERAL", "TC_UNITS", ""), "deg F");
  EXPECT_EQ(ini.ReadString("DIGITAL_CHANNELS", "DIGIT_RATE_IN", ""), "1 sec");
  // The switch delay is an edit, not a combo, so the help context rule does not keep it out of the
  // MAIN section.
  EXPECT_TRUE(ini.ValueExists("MAIN", "SWITCHDELAY"));
}

TEST(MainWindowConfig, PageSectionsAndIdListsComeBack) {
  std::string program;
  {
    // The inner scope ends the first window, and with it the identifier lists are written. Just
    // the folder's path is carried out of the block.
    Window w;
    program = w.program;
    w.Find<vcl::TComboBox>("ecbADC_ID03")->Items().Add("185");
    w.Find<vcl::TComboBox>("ecbADC_ID03")->Items().Add("186");
    w.Find<vcl::TComboBox>("ecbADC_ID03")->SetText("186");
  }
  // The second form is built by hand because Window would make a new, empty folder, and the stored
  // lists could not come back.
  auto form = std::make_unique<TfrmMain>(nullptr);
  form->ProgramFolderOverride = program;
  form->FormCreate(form.get());
  auto* ids = form->Find<vcl::TComboBox>("ecbADC_ID03");
  // Two entries are the ones added before the close. The identifier shown at first creation was
  // text in the edit part and never an item, so it does not appear here.
  ASSERT_EQ(ids->Items().Count(), 2);
  EXPECT_EQ(ids->Items()[1], "186");
}

TEST(MainWindowConfig, LoadDefaultsForOneChannelReloadsOnlyItsControls) {
  Window w;
  w.form->apcMain->SetActivePage(w.form->etsSarvik);
  // default.ini holds the values of creation; change two channels and reload channel 3.
  w.Find<vcl::TComboBox>("ecbSVFunction3")->SetItemIndex(4);
  // Item 4 of the function list is "Frequency". Channel 3 must return to "Voltage" while channel 2
  // keeps "Frequency", which shows that the channel argument limits the reload.
  w.Find<vcl::TComboBox>("ecbSVFunction2")->SetItemIndex(4);
  w.Find<packs::TAdvEdit>("aeSVMax_Value_Volt3")->SetFloatValue(7.5);
  w.form->LoadDefaults(3);
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbSVFunction3")->Text(), "Voltage");
  EXPECT_EQ(w.Find<packs::TAdvEdit>("aeSVMax_Value_Volt3")->FloatValue(), 10);
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbSVFunction2")->Text(), "Frequency") << "other channel kept";
  // Reloaded values differ from what the module holds, so the reload enables the commit action.
  // The loading mark has to be down again afterwards.
  EXPECT_TRUE(w.form->actCommit->Enabled());
  EXPECT_FALSE(w.form->LoadingDefaults);
}

// The code's text is compared with its case: "504E544C" is type 3, but the same digits with small
// letters give the unknown type 6, as does an empty field.
TEST(ProductTypes, CodesGiveTypes) {
  Window w;
  const std::pair<const char*, uint8_t> cases[] = {
      {"54455354", 2}, {"54455355", 6},  {"504e544c", 6},  {"", 6},          {"504E544C", 3},
      {"4F533038", 9}, {"4F533136", 10}, {"4F533332", 11}, {"424D3038", 12}, {"5352564B", 8},
      {"43573438", 7}, {"50564C54", 5},  {"50504C53", 4}};
  for (const auto& [code, type] : cases) {
    w.form->eeProductCode->SetText(code);
    EXPECT_EQ(w.form->DetectProductType(), type) << code;
  }
  // The shared header: four ASCII characters each, the thermocouple prefix shared, a letter in
  // some code's hex text.
  bool letter = false;
  for (const auto& m : productcodes::kKnownModels) {
    EXPECT_EQ(std::string(m.model).size(), 4u);
    // Eight hex digits and the closing zero fill the nine characters. The %08X format writes
    // capitals, and that is the spelling DetectProductType recognises.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", productcodes::CodeOf(m.model));
    EXPECT_STREQ(hex, m.hex);
    letter = letter || std::string(m.hex).find_first_of("ABCDEF") != std::string::npos;
  }
  // At least one known code must contain a letter, since a table of digits alone would make the
  // capital-letter rule impossible to check.
  EXPECT_TRUE(letter);
  for (uint8_t t : {9, 10, 11})
    EXPECT_EQ(std::string(productcodes::ModelOf(t)->model).substr(0, 2),
              productcodes::kThermoPrefix);
  EXPECT_EQ(TfrmMain::GetAccentColor(), 937704);
  EXPECT_EQ(TfrmMain::GetAccentLightColor(), 9354239);
}

// Slots are the index shared by rows, tags and managers. Slots 0-7 are analog inputs, 8-15
// thermocouples 0-7, 40-63 thermocouples 8-31, 86-89 the RTD channels and 90-93 the IEPE channels.
// Thermocouples are split over two ranges, so code that loops over them cannot count straight on
// from 15.
TEST(ProductTypes, SupportedChannelSlots) {
  Window w;
  auto supported = [&w](uint8_t type, uint8_t board) {
    w.form->ProductType = type;
    w.form->AdditionalBoard = board;
    std::string s;
    for (int slot = 0; slot < 94; ++slot) s += w.form->IsChannelSupported(slot) ? '1' : '0';
    return s;
  };
  // Both ends of each range are included, so {8, 15} marks eight slots. The result has the same 94
  // characters as the other helper's, and a failure prints both strings for comparison.
  auto slots = [](std::initializer_list<std::pair<int, int>> ranges) {
    std::string s(94, '0');
    for (auto [a, b] : ranges)
      for (int i = a; i <= b; ++i) s[static_cast<size_t>(i)] = '1';
    return s;
  };
  EXPECT_EQ(supported(12, 0), slots({{0, 7}}));
  EXPECT_EQ(supported(3, 0), slots({{0, 15}}));
  // On type 3 the additional board changes the set: with none the inputs 0-7 are there, board 1
  // replaces them by the RTD slots 86-89, board 2 leaves the thermocouples alone, and board 3
  // gives the inputs and all eight slots 86-93.
  EXPECT_EQ(supported(3, 1), slots({{8, 15}, {86, 89}}));
  EXPECT_EQ(supported(3, 2), slots({{8, 15}}));
  EXPECT_EQ(supported(3, 3), slots({{0, 15}, {86, 93}}));
  EXPECT_EQ(supported(2, 0), slots({{0, 3}, {8, 15}}));
  EXPECT_EQ(supported(9, 0), slots({{8, 15}}));
  EXPECT_EQ(supported(10, 0), slots({{8, 15}, {40, 47}}));
  EXPECT_EQ(supported(11, 0), slots({{8, 15}, {40, 63}}));
  EXPECT_EQ(supported(5, 0), slots({{0, 15}, {40, 63}, {86, 93}}));
}

TEST(ProductLayout, PagesAndToolbarForEveryType) {
  // The table is indexed by product type, 0 to 14. For type 3 the text "11110000001 1110111"
  // reads: Calibration, Measurement, Analog, Digital and Manufacturer shown, and all toolbar items
  // but the fourth. General and Reprogramming are not in the text because they stay visible for
  // each type.
  Window w;
  // Visible tabs in the order: Calibration, Measurement, Analog, Digital, DAC, Pulse, Colwen48,
  // Thermo Couples, Accelerometer, output Channels, Manufacturer; then the toolbar items.
  const char* expected[15] = {"00000000000 0000000", "00000000000 0000000", "10100000001 0000000",
                              "11110000001 1110111", "00000100001 0000000", "00001000001 0000000",
                              "00000000001 0000000", "11010010101 1110011", "00000000011 0001010",
                              "11000001001 1000010", "11000001001 1000010", "11000001001 1000010",
                              "11110000001 1110111", "00000000000 0000000", "00000000000 0000000"};
  TfrmMain& f = *w.form;
  for (uint8_t t = 0; t < 15; ++t) {
    f.ProductType = t;
    f.ApplyProductLayout(true);
    std::string got;
    for (vcl::TTabSheet* p : {f.etsCalibration, f.etsMeasurement, f.etsAnalog, f.etsDigital,
                              f.etsDAC, f.etsPulse, f.etsColwen48Analog, f.etsTermoCouples,
                              f.etsAccelerometer, f.etsSarvik, f.etsManufacturer})
      got += p->TabVisible() ? '1' : '0';
    got += ' ';
    for (const char* n : {"atbbScope", "atbbConvTables", "atbbFormula", "atbbEditPattern",
                          "attbInterface", "atbsScope", "atbsTableFormula"})
      got += w.Find<vcl::TControl>(n)->Visible() ? '1' : '0';
    EXPECT_EQ(got, expected[t]) << "type " << int(t);
    EXPECT_TRUE(f.etsDevice->TabVisible());
    EXPECT_TRUE(f.etsReprogramming->TabVisible());
    EXPECT_EQ(f.egbCAN->Height(), t == 3 ? 119 : 49) << int(t);
    // The layout records the type it was made for. A later call with the same type compares
    // against this record and can leave the window alone.
    EXPECT_EQ(f.LaidOutProductType, t);
  }
  const std::pair<uint8_t, const char*> versions[] = {
      {3, "3.3|4.2|4.3|=4.3"}, {7, "4.8|=4.8"}, {9, "="}, {12, "4.3|=4.3"}, {2, "0.1|=0.1"}};
  // The text joins the version list with the current choice after an equals sign. Type 3 gives
  // three versions with the newest chosen; type 9 has no versions and no choice, so a bare "=" is
  // expected.
  for (const auto& [t, list] : versions) {
    f.ProductType = t;
    f.ApplyProductLayout(true);
    std::string got;
    for (int i = 0; i < f.ecbHWVersion->Items().Count(); ++i)
      got += f.ecbHWVersion->Items()[i] + "|";
    got += "=" + (f.ecbHWVersion->ItemIndex() >= 0 ? f.ecbHWVersion->Text() : std::string());
    EXPECT_EQ(got, list) << int(t);
  }
}

TEST(ProductLayout, HiddenActivePageFallsBackToGeneral) {
  Window w;
  TfrmMain& f = *w.form;
  f.ProductType = 3;
  f.ApplyProductLayout(true);
  f.apcMain->SetActivePage(f.etsAnalog);
  // Going from type 3 to type 8 takes away the page that is active. The page control must not keep
  // showing a hidden page, so General becomes the active one.
  f.ProductType = 8;
  f.ApplyProductLayout(false);
  for (vcl::TTabSheet* p : {f.etsAnalog, f.etsDigital, f.etsCalibration, f.etsMeasurement})
    EXPECT_FALSE(p->TabVisible()) << p->Name();
  EXPECT_EQ(f.apcMain->ActivePage(), f.etsDevice);
  // The same type again changes nothing.
  f.etsAnalog->SetTabVisible(true);
  // A tab shown by hand beforehand proves the point: had the layout run again for type 8, it would
  // have hidden the Analog tab.
  f.ApplyProductLayout(false);
  EXPECT_TRUE(f.etsAnalog->TabVisible());
}

TEST(ProductLayout, SignalsOfHiddenChannelsLeaveTheScope) {
  Window w;
  TfrmMain& f = *w.form;
  // The slot list is a member of the plain tab list, so the cast is needed to fill and read it; a
  // form with another implementation stops here.
  auto* tabs = dynamic_cast<mainmgr::TPlainScopeTabs*>(f.FrameScopeList.get());
  ASSERT_TRUE(tabs);
  mainmgr::TPlainScopeTabs::TTab* scope = tabs->GetItem(0);
  ASSERT_TRUE(scope);
  // The slots stand for two analog inputs, thermocouple 0, the three accelerometer axes 72-74 and
  // the four status slots 78-81. For type 9 the thermocouple alone survives.
  scope->SignalSlots = {0, 5, 8, 72, 73, 74, 78, 79, 80, 81};
  f.ProductType = 3;
  f.ApplyProductLayout(true);
  f.RemoveHiddenChannelSignals(false);
  EXPECT_EQ(scope->SignalSlots.size(), 10u) << "nothing pending, not forced";
  // The thermocouple module hides the inputs and digital groups (ADC, accelerometer, status).
  f.ProductType = 9;
  f.ApplyProductLayout(true);
  f.RemoveHiddenChannelSignals(true);
  EXPECT_EQ(scope->SignalSlots, std::vector<int32_t>{8})
      << "ADC 0 and 5, the three axes, the four status slots go";
}

TEST(ProductLayout, NameBasedControlRules) {
  Window w;
  TfrmMain& f = *w.form;
  auto* group = w.Find<vcl::TWinControl>("egbPIN3");
  // The name part matches both ecbMode_Out3 and lModeOut3 although the label has no underscore, so
  // a control and its label are switched together. The combo ecbFunction3 in the same group is not
  // touched.
  f.SetChildrenVisible("Mode_Out", group, false);
  EXPECT_FALSE(w.Find<vcl::TControl>("ecbMode_Out3")->Visible());
  EXPECT_FALSE(w.Find<vcl::TControl>("lModeOut3")->Visible());
  EXPECT_TRUE(w.Find<vcl::TControl>("ecbFunction3")->Visible());
  // The combo's enabled state is remembered rather than assumed, because the rule under test is
  // that a control with another name is left as it was.
  const bool functionEnabled = w.Find<vcl::TControl>("ecbFunction3")->Enabled();
  f.SetControlsEnabled("Mode_Out", group, false);
  EXPECT_FALSE(w.Find<vcl::TControl>("ecbMode_Out3")->Enabled());
  EXPECT_FALSE(w.Find<vcl::TControl>("lModeOut3")->Enabled());
  EXPECT_EQ(w.Find<vcl::TControl>("ecbFunction3")->Enabled(), functionEnabled) << "another name";
  // The dependent-control rule: "Not Use" hides the siblings; a combo without it changes none.
  auto* function = w.Find<vcl::TComboBox>("ecbFunction2");
  // Item 0 is "Not Use". The combo that made the choice and its own label have to stay visible,
  // otherwise the user could not switch the channel on again.
  function->SetItemIndex(0);
  f.UpdateDependentControls(function, false, true);
  EXPECT_FALSE(w.Find<vcl::TControl>("ecbMode_Out2")->Visible());
  EXPECT_TRUE(function->Visible());
  EXPECT_TRUE(w.Find<vcl::TControl>("lFunction2")->Visible());
  w.Find<vcl::TControl>("ecbMode_Out2")->SetVisible(true);
  f.UpdateDependentControls(w.Find<vcl::TControl>("ecbMode_Out2"), true, true);
  EXPECT_TRUE(function->Visible());
}

TEST(ProductTypes, NodesBySerialAndTheNodeMenu) {
  Window w;
  TfrmMain& f = *w.form;
  // Nodes 1 and 3 carry the same serial number with different boards. The lookup runs to the end
  // of the list, so the board of node 3 is the one kept.
  f.NodeList = {TfrmMain::TNodeInfo{1, 0x00A1B2C3, 3, 1, false},
                TfrmMain::TNodeInfo{2, 0x00000777, 10, 0, false},
                TfrmMain::TNodeInfo{3, 0x00A1B2C3, 3, 2, false}};
  // The serial is looked for as hex text inside the caption without leading zeros, so 0x00A1B2C3
  // is found as A1B2C3. No match gives type 0.
  EXPECT_EQ(f.GetDeviceTypeBySerial("S.N. A1B2C3 (node 1)"), 3);
  EXPECT_EQ(f.SerialBoard, 2) << "the last node with that serial";
  EXPECT_EQ(f.GetDeviceTypeBySerial("777"), 10);
  EXPECT_EQ(f.GetDeviceTypeBySerial("none"), 0);
  EXPECT_EQ(f.GetNodeProductType(2), 10);
  EXPECT_EQ(f.GetNodeProductType(9), 0);
  std::string name;
  f.GetDeviceTypeName("A1B2C3", name);
  EXPECT_EQ(name, "PentrelIEPE");
  // The last node with the serial is changed, since its board decides the name: board 2 gave
  // PentrelIEPE and board 1 now gives PentrelRTD.
  f.NodeList[2].Board = 1;
  f.GetDeviceTypeName("A1B2C3", name);
  EXPECT_EQ(name, "PentrelRTD");
  f.GetDeviceTypeName("777", name);
  EXPECT_EQ(name, "Ostrel16");
  f.GetDeviceTypeName("12", name);
  EXPECT_EQ(name, "Tolvane");

  vcl::TPopupMenu menu(nullptr);
  const std::pair<const char*, intptr_t> items[] = {
      {"Node &1 (Pentrel)", 0}, {"Node 2 (Ostrel16)", 0}, {"Scan", -1}};
  for (const auto& [caption, tag] : items) {
    auto* item = new vcl::TMenuItem(&menu);
    item->SetCaption(caption);
    item->SetTag(tag);
    item->ImageIndex = 4;
    menu.Items()->Add(item);
  }
  menu.Items()->Items(2)->SetChecked(true);
  // The call ticks the matching item, unticks the others and returns whether one was found. The &
  // of a menu shortcut does not count in the comparison. With the last argument true the whole
  // caption must match; with false a part such as "Node 2" is enough.
  EXPECT_TRUE(f.CheckMenuItemByCaption("Node 1 (Pentrel)", &menu, true));
  EXPECT_TRUE(menu.Items()->Items(0)->Checked());
  EXPECT_EQ(menu.Items()->Items(0)->ImageIndex, -1);
  EXPECT_FALSE(menu.Items()->Items(1)->Checked());
  EXPECT_TRUE(menu.Items()->Items(2)->Checked()) << "negative tags are left alone";
  EXPECT_EQ(menu.Items()->Items(2)->ImageIndex, 4);
  EXPECT_FALSE(f.CheckMenuItemByCaption("Node 3", &menu, false));
  EXPECT_TRUE(f.CheckMenuItemByCaption("Node 2", &menu, false));
  EXPECT_FALSE(f.CheckMenuItemByCaption("Node 2", &menu, true));

  // The node menu picks the node combo's item; a ticked item does nothing.
  f.ecbNodeID->Items().Clear();
  for (const char* n : {"1 (Pentrel)", "2 (Ostrel16)"}) f.ecbNodeID->Items().Add(n);
  f.ecbNodeID->SetItemIndex(0);
  f.CurrentNodeIndex = 0;
  f.NodeChangeArmed = true;  // past the start-up selection
  // The searches above ticked this item, and a click on a ticked item is ignored, so the tick has
  // to come off before the click can be tested.
  menu.Items()->Items(1)->SetChecked(false);
  // The click searches the node combo for the menu caption. "Node 2 (Ostrel16)" is not part of "2
  // (Ostrel16)", so the selection stays; after the caption is shortened the same click works.
  f.NodeMenuItemClick(menu.Items()->Items(1));
  EXPECT_EQ(f.ecbNodeID->ItemIndex(), 0) << "\"Node 2\" is in no item";
  menu.Items()->Items(1)->SetCaption("2 (Ostrel16)");
  f.NodeMenuItemClick(menu.Items()->Items(1));
  EXPECT_EQ(f.ecbNodeID->ItemIndex(), 1);
  EXPECT_TRUE(f.NodeChangePending);
  // The mark is cleared so that the last check shows whether the click on the ticked item would
  // have set it again.
  f.NodeChangePending = false;
  menu.Items()->Items(0)->SetCaption("1 (Pentrel)");
  menu.Items()->Items(0)->SetChecked(true);
  f.NodeMenuItemClick(menu.Items()->Items(0));
  EXPECT_EQ(f.ecbNodeID->ItemIndex(), 1);
  EXPECT_FALSE(f.NodeChangePending);
}

TEST(ProductLayout, FirmwareImageProductCode) {
  // The image is 0x10400 bytes, so the code at 0x103FC fills its last four bytes. For "OS16" they
  // hold 6, 1, S, O in rising order.
  std::vector<uint8_t> image(0x10400, 0xFF);
  auto put = [&image](const char* model) {  // least significant byte first, as the module sends it
    for (int i = 0; i < 4; ++i)
      image[0x103FC + static_cast<size_t>(i)] = static_cast<uint8_t>(model[3 - i]);
  };
  const std::pair<const char*, const char*> cases[] = {
      {"OS16", "Ostrel16"}, {"PNTL", "Pentrel"}, {"OSxx", ""}, {"TEST", ""},
      {"KVRS", "Sarvik"},   {"SRVK", ""},        {"BM08", ""}};
  // The code is returned even if it has no display name: TEST, SRVK and BM08 come back as codes
  // with an empty name. Only the four code bytes change between the cases.
  for (const auto& [model, name] : cases) {
    put(model);
    std::string code, display;
    TfrmMain::GetFirmwareProductCode(image, code, display);
    EXPECT_EQ(code, model);
    EXPECT_EQ(display, name) << model;
  }
  std::string code = "x", display = "y";
  // An image of 16 bytes ends long before the code's place. The result is an empty code, and the
  // "x" put in beforehand shows that the old text is really cleared.
  TfrmMain::GetFirmwareProductCode(std::vector<uint8_t>(16), code, display);
  EXPECT_EQ(code, "");
}

TEST(MainWindowClose, RefusalsAndStoredPosition) {
  Window w;
  TfrmMain& f = *w.form;
  bool can = true;
  f.apcMain->SetActivePage(f.etsCalibration);
  // A running calibration or programming refuses the close. The page and the running mark are both
  // set here, as they would be in use, and the reason for the refusal appears as the last status
  // line.
  f.CalibrationRunning = true;
  f.FormCloseQuery(nullptr, can);
  EXPECT_FALSE(can);
  EXPECT_EQ(f.asgStatusMessages->Cells(3, f.StatusLineCount()),
            "Can NOT close! Stop Calibration mode first.");
  f.CalibrationRunning = false;
  f.apcMain->SetActivePage(f.etsReprogramming);
  f.ReprogrammingRunning = true;
  f.FormCloseQuery(nullptr, can);
  EXPECT_FALSE(can);
  EXPECT_EQ(f.asgStatusMessages->Cells(3, f.StatusLineCount()),
            "Cannot close! Stop first Reprogramming mode.");
  EXPECT_TRUE(static_cast<bool>(f.UsbClass1->OnUsbChange)) << "bound again";
  f.ReprogrammingRunning = false;
  f.FormCloseQuery(nullptr, can);
  EXPECT_TRUE(can);
  EXPECT_FALSE(static_cast<bool>(f.UsbClass1->OnUsbChange)) << "no USB event while closing";
  // Unsaved channel changes are offered for saving on the settings pages only; No keeps the
  // module as it is and closes.
  struct {
    vcl::TTabSheet* page;
    uint8_t code;
    const char* question;  // empty: none asked
  } const pages[] = {
      {f.etsReprogramming, kPageReprogramming, ""},
      {f.etsDevice, kPageGeneral, "Some settings were changed."},
      {f.etsCalibration, kPageCalibration, ""},
      {f.etsManufacturer, kPageManufacturer, "Some channels settings were changed."}};
  for (const auto& p : pages) {
    f.apcMain->SetActivePage(p.page);
    // The page code is set by hand together with the active page, because assigning the page in
    // code does not go through a user's page change.
    f.PageCode = p.code;
    f.ChannelsModified = true;
    // Taking the log empties it, so the count read after the close query belongs to this page
    // alone.
    win::TakeMessageBoxLog();
    if (*p.question) win::ScriptMessageBoxAnswer(win::IDNO, p.question);
    f.FormCloseQuery(nullptr, can);
    EXPECT_TRUE(can);
    const auto boxes = win::TakeMessageBoxLog();
    EXPECT_EQ(boxes.size(), *p.question ? 1u : 0u) << p.question;
    // Where a question was asked, the mark is cleared even though the answer was No. Where none
    // was asked it stays set, as the changes are still waiting.
    EXPECT_EQ(f.ChannelsModified, !*p.question) << "the question clears the mark";
  }
  f.ChannelsModified = false;

  // A window lying off the screen is not stored at its place: the saved position is the one that
  // centres it, half of the screen size less the window size in each direction.
  f.SetBounds(-40, -3, f.Width(), f.Height());
  f.FormDestroy(nullptr);
  const std::vector<std::string> order = {
      "TErrorManager",     "TCalibrationManager", "TPatternManager",  "TFirmwareManager",
      "TInterfaceManager", "TFrameScopeList",     "TConvTableManager"};
  // The managers have to be freed in this order. A new manager needs its place in the list, and a
  // changed order is a change of behaviour, not a detail.
  EXPECT_EQ(f.FreedManagers, order);
  vcl::TMemIniFile ini(w.program + "ini/config.ini");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "SCREEN_LEFT", -1), (vcl::Screen->Width() - f.Width()) / 2);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "SCREEN_TOP", -1), (vcl::Screen->Height() - f.Height()) / 2);
  EXPECT_TRUE(fs::exists(w.program + "ini/idlists.ini"));
  EXPECT_TRUE(fs::exists(w.program + "ini/signals.ini"));
}

TEST(Managers, PatternsHardwareVersionsAndFirmwareFiles) {
  // The window's pattern entries are in the module's form: a bit is 1 for High.
  TPatternArr e{};
  ASSERT_TRUE(TPatternManager::TextToBytes("60 - 1, 10, 42, 50", e));
  // The first byte is the pattern length and the listed positions, counted from 1, are the low
  // bits. Position 10 is bit 1 of the second data byte, hence 0xFD; 42 and 50 are bit 1 of the
  // sixth and seventh, and position 1 gives 0xFE. All other bits are 1.
  EXPECT_EQ(e, (TPatternArr{60, 0xFE, 0xFD, 0xFF, 0xFF, 0xFF, 0xFD, 0xFD, 0xFF}));
  std::string text;
  TPatternManager::FormatPattern(e, text);
  EXPECT_EQ(text, "60 - 1, 10, 42, 50");
  // The entry still holds the pattern above on the first pass, so the check also shows that a
  // refused text clears it. A length of 0 is refused, and so is 65, since eight data bytes hold 64
  // positions.
  for (const char* bad : {"", "x - 1", "0", "65 - 1"}) {
    EXPECT_FALSE(TPatternManager::TextToBytes(bad, e)) << bad;
    EXPECT_EQ(e, TPatternArr{}) << bad;
  }
  mainmgr::TCustomManager m;
  const std::tuple<uint8_t, uint8_t, int, const char*> hw[] = {
      {3, 3, 303, "3.3"}, {4, 2, 402, "4.2"}, {4, 3, 403, "4.3"}, {5, 1, 501, ""}};
  // The number is the major version times 100 plus the minor, so 4.2 gives 402. It is computed for
  // any pair, but a version that is not known, such as 5.1, has an empty text.
  for (const auto& [major, minor, number, t] : hw) {
    m.SetHWVersion(major, minor);
    EXPECT_EQ(m.HWVersionNumber(), number);
    EXPECT_EQ(m.HWVersionText(), t);
  }
  mainmgr::TFirmwareManager fw;
  for (const char* f : {"Ostrel_XX_B08_F029.hex", "Colwen_48_B07_F004.hex", "Pentrel_B05_F032.hex"})
    fw.AddFile(f);
  fw.SetProductType(10);
  fw.GetFileName(text);
  EXPECT_EQ(text, "Ostrel_XX_B08_F029.hex");
  // The version is read from the file name: B08 and F029 become 8.29, without the leading zeros.
  // For type 8 none of the added names fits, and 0.0 stands for no file.
  fw.GetVersion(text);
  EXPECT_EQ(text, "8.29");
  fw.SetProductType(8);
  fw.GetVersion(text);
  EXPECT_EQ(text, "0.0");
}

}  // namespace

TEST(MainWindowCreate, DesignTextsListsTagsAndPlacesAfterCreation) {
  Window w;
  // The CAN ID fields start with the module's default identifiers, tagged as CAN IDs.
  const std::pair<const char*, const char*> ids[] = {{"ecbWakeUp", "0x2F1"},
                                                     {"ecbSleep_", "0x2F0"},
                                                     {"ecbSleep_ID", "0x7E2"},
                                                     {"ecbADC_ID03", "0x181"},
                                                     {"ecbADC_ID47", "0x182"},
                                                     {"ecbRTD_ID03", "0x183"},
                                                     {"ecbIEPE_ID03", "0x184"},
                                                     {"ecbIEPE_ID3", "0x188"},
                                                     {"ecbDigit_ID_In", "0x300"},
                                                     {"ecbDigit_ID_Out", "0x400"},
                                                     {"ecbCAN_ID_IN2", "0x320"},
                                                     {"ecbPulse_ID_Out", "0x160"},
                                                     {"ecbPulseCAN_ID_IN4", "0x164"},
                                                     {"ecbDAC_ID3", "0x174"},
                                                     {"ecbAccelerometer_ID", "0x500"},
                                                     {"ecbSVCAN_ID7", "0x107"},
                                                     {"ecbOstrelxxTC_ID2831", "0x288"},
                                                     {"ecbColwen48ADC_ID03", "0x181"}};
  for (const auto& [name, text] : ids) {
    auto* c = w.Find<vcl::TComboBox>(name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(c->Text(), text) << name;
    EXPECT_EQ(c->HelpContext, 1) << name;
  }
  const std::pair<const char*, int> helps[] = {{"ecbEndian", 3},
                                               {"ecbTCUnits", 3},
                                               {"ecbBitRate", 4},
                                               {"ecbHwRange", 1},
                                               {"ecbTCType", 1},
                                               {"ecbSVSignalDataType", 1},
                                               {"ecbDigit_Rate_In", 2},
                                               {"ecbAccelerometer_Rate", 2},
                                               {"ergSleepMode", 2},
                                               {"ergIEPETransmit", 2},
                                               {"ergPulsePause_Level3", 2},
                                               {"ecbADCUnits", 0}};
  // These numbers decide how a control is handled, not just its help page. In particular a 1 marks
  // a combo for saving in the MAIN section, so a changed value in the design changes what
  // config.ini holds.
  for (const auto& [name, help] : helps)
    EXPECT_EQ(w.Find<vcl::TControl>(name)->HelpContext, help) << name;

  // Lists after creation: the shortened design lists and the lists creation fills.
  auto list = [&](const char* name) {
    // The helper gives the items joined by bars, then "=" and the current text. One comparison
    // thus covers the entries, their order and the default choice.
    auto* c = w.Find<vcl::TComboBox>(name);
    std::string s;
    for (int i = 0; i < c->Items().Count(); ++i) s += (i ? "|" : "") + c->Items()[i];
    return s + " =" + c->Text();
  };
  EXPECT_EQ(list("ecbPWM_Rate1"), "1 sec|500 ms|200 ms|100 ms|50 ms|20 ms|10 ms =100 ms");
  EXPECT_EQ(list("ecbColwen48TC_Rate47"),
            "1 min|20 sec|1 sec|500 ms|200 ms|100 ms|50 ms|10 ms|5 ms|Not Use =100 ms");
  EXPECT_EQ(list("ecbAccelerometer_Rate"),
            "1 min|20 sec|1 sec|500 ms|200 ms|100 ms|50 ms|10 ms|5 ms|Not Use =100 ms");
  EXPECT_EQ(list("ecbDigit_Rate_In"),
            "1 sec|500 ms|200 ms|100 ms|50 ms|10 ms|5 ms|Not Use =500 ms");
  EXPECT_EQ(list("ecbIEPE_Rate2"), "10 ms|5 ms|1 ms =1 ms");
  EXPECT_EQ(list("ecbMode_OutPulse2"), "Single pulse|Frequency|Pattern =Single pulse");
  EXPECT_EQ(list("ecbSVDefault_State_PWM2"), "GND|Not Connected|50 % =GND");
  EXPECT_EQ(list("ecbSVDefault_State_Volt0"), "GND|Not Connected|5 V =GND");
  EXPECT_EQ(list("ecbSVCurrent_Range5"), "4-20 mA|0-20 mA|0-24 mA =4-20 mA");
  EXPECT_EQ(list("ecbSVFunction1"), "Not Use|Voltage|Current|PWM|Frequency|Pattern =Voltage");
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbFunction2")->DropDownCount, 9);

  // Channel slots of the radio buttons.
  const std::pair<const char*, int> tags[] = {{"rbConvTblIn3", 4},        {"rbConvTblTC8", 41},
                                              {"rbConvTblTC31", 64},      {"rbConvTblRTD2", 89},
                                              {"rbConvTblIEPE0", 91},     {"rbAccelerometer", 73},
                                              {"rbMeasDigInpStatus", 79}, {"rbAin7", 8},
                                              {"rbCalTC23", 56},          {"rbCalRTD0", 87}};
  // A tag is the channel slot plus one. Calibration thermocouple 23 lies in the second
  // thermocouple range at slot 40 + 23 - 8 = 55, so its tag is 56.
  for (const auto& [name, tag] : tags) EXPECT_EQ(w.Find<vcl::TControl>(name)->Tag(), tag) << name;

  // Places: the board groups on the analog page at the ADC group, the IEPE groups two by two,
  // the output groups 6 and 7, duty cycle over the range combo, the accelerometer at ADC 4.
  auto* adc = w.Find<vcl::TControl>("egbADCChannels");
  for (const char* g : {"egbRTDChannels", "egbIEPEChannels"}) {
    auto* c = w.Find<vcl::TControl>(g);
    EXPECT_EQ(c->Parent(), w.form->etsAnalog) << g;
    EXPECT_EQ(c->Left(), adc->Left()) << g;
    EXPECT_EQ(c->Top(), adc->Top()) << g;
  }
  auto* all = w.Find<vcl::TControl>("egbIEPE03");
  auto* c0 = w.Find<vcl::TControl>("egbIEPECombi0");
  auto* c3 = w.Find<vcl::TControl>("egbIEPECombi3");
  EXPECT_EQ(c0->Left(), all->Left());
  EXPECT_EQ(c0->Top(), all->Top() + all->Height() + 7);
  // The right column starts after the left margin, one group's width and the same margin again;
  // rows are 7 pixels apart. Group 3 is therefore in the second row on the right.
  EXPECT_EQ(c3->Left(), 2 * all->Left() + c3->Width());
  EXPECT_EQ(c3->Top(), c0->Top() + c0->Height() + 7);
  // Each channel's own group (individual transmission) lies where its combined group is.
  for (int n = 0; n < 4; ++n) {
    const std::string s = std::to_string(n);
    auto* own = w.form->Find<vcl::TControl>("egbIEPE" + s);
    auto* combi = w.form->Find<vcl::TControl>("egbIEPECombi" + s);
    EXPECT_EQ(own->Left(), combi->Left()) << n;
    EXPECT_EQ(own->Top(), combi->Top()) << n;
  }
  EXPECT_EQ(w.Find<vcl::TControl>("egbSVChannel6")->Top(), 340);
  EXPECT_EQ(w.Find<vcl::TControl>("egbSVChannel7")->Top(), 394);
  EXPECT_EQ(w.Find<vcl::TControl>("aeSVDutyCycle2")->Left(),
            w.Find<vcl::TControl>("ecbSVVoltage_Range2")->Left());
  EXPECT_EQ(w.Find<vcl::TControl>("rbAccelerometer")->Top(),
            w.Find<vcl::TControl>("rbConvTblIn4")->Top());
  EXPECT_FALSE(w.Find<vcl::TControl>("imgUSBDriver")->Visible());
  EXPECT_FALSE(w.Find<vcl::TControl>("pMultyMeasure")->Visible());
  EXPECT_EQ(w.Find<vcl::TControl>("pMultyMeasure")->Height(), 58);
  // A page change sets the page code and reaches the page-change step.
  w.form->AfterConstruction();
  w.form->ProductType = productcodes::kTypeBase;
  w.form->ApplyProductLayout(true);
  auto click = [&](vcl::TTabSheet* page) {
    // The page control counts visible tabs when a user clicks, while PageIndex counts hidden ones
    // too. Adding up the visible pages before the wanted one turns one number into the other.
    int tab = 0;
    for (int i = 0; i < page->PageIndex(); ++i) tab += w.form->apcMain->Pages(i)->TabVisible();
    w.form->apcMain->UserSelect(tab);
  };
  // Without an interface in use the Calibration page warns and sends the user back to General.
  win::ScriptMessageBoxAnswer(win::IDOK, "Interface device is not ready.");
  click(w.form->etsCalibration);
  // No answer left over means the warning was really shown and took the prepared one.
  EXPECT_EQ(win::PendingMessageBoxAnswers(), 0u);
  EXPECT_EQ(w.form->apcMain->ActivePage(), w.form->etsDevice);
  EXPECT_EQ(w.form->PageCode, kPageGeneral);
  click(w.form->etsDigital);
  EXPECT_EQ(w.form->PageCode, kPageDigital);
  EXPECT_EQ(w.Find<vcl::TControl>("epbCommit")->Hint, "Commit Pentrel parameters");
  // The sleep fields start as their choices make them meaningful.
  EXPECT_FALSE(w.Find<vcl::TControl>("ae_PentrelSleepTime")->Enabled()) << "sleep mode Always on";
  EXPECT_FALSE(w.Find<vcl::TControl>("ecbSleep_ID")->Enabled()) << "no deep sleep";
  w.Find<vcl::TRadioGroup>("ergSleepMode")->SetItemIndex(1);
  // Setting the item in code is followed by an explicit call that brings the dependent fields in
  // line with the sleep mode; the sleep time becomes editable as soon as the mode is no longer
  // "Always on".
  w.form->SyncSleepControls();
  EXPECT_TRUE(w.Find<vcl::TControl>("ae_PentrelSleepTime")->Enabled());
  // The output signal's bit layout is drawn in its grid.
  ASSERT_TRUE(w.form->DBCMsgCfg);
  EXPECT_EQ(w.form->DBCMsgCfg->SelectionColor(), vcl::clSilver);
  EXPECT_EQ(w.Find<packs::TAdvStringGrid>("asgSVSignal")->ColCount(), 9);
  // The stylers carry the accent colours.
  EXPECT_EQ(w.form->ToolBarStyler->SelectedColor, TfrmMain::GetAccentColor());
  EXPECT_EQ(w.form->MenuStyler->ButtonHoverColor, TfrmMain::GetAccentLightColor());
  // Calibration edits are read-only except the noise tolerances.
  EXPECT_TRUE(w.Find<vcl::TControl>("aeToleranceGreen")->Enabled());

  // The scope table's sensor column is added once, however many windows the process makes.
  Window second;
  // The column table belongs to the process, not to a window, and the first window is still alive.
  // A creation that added the sensor column without looking for it would leave two of them and a
  // table longer than 14.
  int sensors = 0;
  for (const TScopeColumn& c : ScopeColumns)
    if (c.Name == "colSensor") {
      ++sensors;
      EXPECT_EQ(c.Index, 7);
      EXPECT_TRUE(c.Visible);
      EXPECT_EQ(c.Caption, "");
    }
  EXPECT_EQ(sensors, 1);
  EXPECT_EQ(ScopeColumns.size(), 14u);
}

// The calibration page's scroll bar shows the main or the further channels with their rows; "Go
// to next channel" unchecked drops an armed move; the status splitter on the Measurement page
// gives the status panel no more than the window leaves.
TEST(MainWindowCreate, CalibrationScrollBarNextChannelAndStatusSplitter) {
  Window w;
  TfrmMain& f = *w.form;
  f.AfterConstruction();
  f.ProductType = productcodes::kTypeThermo32;
  auto* bar = w.Find<vcl::TScrollBar>("ssbCalMainMore");
  auto* main = w.Find<vcl::TControl>("pCalChannelsMain");
  auto* more = w.Find<vcl::TControl>("pCalChannelsMore");
  auto* grid = w.Find<packs::TAdvStringGrid>("asgCalTable");
  // The bar has two positions, 0 for the main channels and 1 for the further ones, so one line
  // down or up is a full change of view.
  bar->SetParams(0, 0, 1);
  bar->UserScroll(vcl::scLineDown);
  EXPECT_FALSE(main->Visible());
  EXPECT_TRUE(more->Visible());
  EXPECT_GT(grid->RowHeights(50), 0);
  EXPECT_EQ(grid->RowHeights(10), 0);
  bar->UserScroll(vcl::scLineUp);
  EXPECT_TRUE(main->Visible());
  EXPECT_FALSE(more->Visible());
  EXPECT_EQ(grid->RowHeights(50), 0);
  // Grid rows are the slot plus one. Row 42 is thermocouple 9, which belongs to the main view,
  // while row 50 is thermocouple 17 in the further view and row 10 is thermocouple 1 in the main
  // one.
  EXPECT_GT(grid->RowHeights(42), 0);
  EXPECT_EQ(bar->Left(), main->Left() + main->Width());

  auto* next = w.Find<vcl::TCheckBox>("cbNextChannel");
  f.Show();
  f.apcMain->SetActivePage(f.etsCalibration);
  // A simulated click needs a control that can be seen, so the check box and all its parents are
  // made visible after the form is shown and the page is active.
  for (vcl::TControl* c = next; c; c = c->Parent()) c->SetVisible(true);
  next->SetChecked(true);
  vcl::user::Click(*next);  // unchecks it
  ASSERT_FALSE(next->Checked());
  // The box is unchecked at this point, so the first click checks it and the second unchecks it
  // again. It is the unchecking that must drop the armed request.
  f.CalibrationSession->NextChannelRequest = true;
  vcl::user::Click(*next);
  vcl::user::Click(*next);
  EXPECT_FALSE(f.CalibrationSession->NextChannelRequest);

  f.apcMain->SetActivePage(f.etsMeasurement);
  f.PageCode = kPageMeasurement;
  // The third value of the constraints is the least height: 600 for the window and 100 for the
  // log. These fixed numbers make the limit independent of the window's present size.
  f.SetConstraints({0, 0, 600, 0});
  w.Find<vcl::TControl>("pMeasureScope")->SetConstraints({0, 0, 100, 0});
  f.pStatusMessages->SetHeight(400);
  auto* splitter = w.Find<vcl::TSplitter>("esStatusMesage");
  splitter->OnMoved(splitter);
  // The log at its least height, the other fixed parts, 70 pixels of margin: the rest.
  int others = 100;
  for (const char* n : {"esStatusMesage", "pMeasureADC", "pbProgress", "StatusBar"})
    others += w.Find<vcl::TControl>(n)->Height();
  EXPECT_EQ(f.pStatusMessages->Height(), 600 - others - 70);
}

TEST(MainWindowCreate, NominalValuesAndIepeConversionsAtCreation) {
  for (const bool nominal : {false, true}) {
    std::map<std::string, std::string> files;
    if (nominal) files["nominal.ini"] = "[ADC0]\nVAL=1234\nUSE=1\n";
    Window w(files);
    // The third argument set to true asks for the built-in value. Without nominal.ini the current
    // value must equal it, and with the file it must be the stored 1234.
    const TCalibrationManager& cal = *w.form->CalibrationManager;
    // The stored value replaces the first ADC nominal.
    EXPECT_EQ(cal.GetNominalValue(skADC, 0, false),
              nominal ? 1234 : cal.GetNominalValue(skADC, 0, true));
    // Each IEPE channel reads in g from creation on: offset 0, 1 / 100 mV/g.
    for (int n = 0; n < 4; ++n) {
      // Slots 90 to 93 are the four IEPE channels. The coefficients run from the constant upwards,
      // so a reading of 100 mV gives 0 + 0.01 * 100 = 1 g.
      TFormulaData f;
      w.form->ConvTableManager->GetFormula(-1, 90 + n, f, false);
      EXPECT_TRUE(f.Defined && f.Use) << n;
      EXPECT_EQ(f.UnitsY, "g");
      ASSERT_EQ(f.A.size(), 2u);
      EXPECT_DOUBLE_EQ(f.A[0], 0);
      EXPECT_DOUBLE_EQ(f.A[1], 0.01);
    }
  }
}

TEST(MainWindowTimers, ScopeTabsAddCloseAndTheAddTab) {
  Window w;
  TfrmMain& f = *w.form;
  f.AfterConstruction();  // the form's events run from here on
  auto tabs = [&] {
    std::string s;
    for (int i = 0; i < f.atsScope->Tabs().Count(); ++i)
      s += (i ? "|" : "") + f.atsScope->Tabs()[i];
    return s;
  };
  EXPECT_EQ(tabs(), "Start New Log|+");
  // Choosing the "add" tab asks for a tab; the next tick adds it, the scope change waits a tick.
  f.atsScope->UserSelect(1);
  EXPECT_TRUE(f.AddTabRequested);
  EXPECT_TRUE(f.tmrSafetyDelay->Enabled());
  // A request is carried out by the timer, not by the tab's own event. This tick adds the tab and
  // selects it, the next one is used up by the busy scope, and the one after that clears the
  // adding mark, so an add takes three ticks to finish.
  f.tmrSafetyDelayTimer(&f);
  EXPECT_EQ(f.FrameScopeList->GetCount(), 2);
  EXPECT_EQ(f.atsScope->TabIndex(), 1);
  EXPECT_TRUE(f.TabAdding);
  f.tmrSafetyDelayTimer(&f);  // ScopeBusy: nothing else
  EXPECT_TRUE(f.TabAdding);
  f.tmrSafetyDelayTimer(&f);
  EXPECT_FALSE(f.TabAdding);
  // Ten tabs at most: the add action and the "add" tab's image say so.
  // (An Add while one is under way adds nothing: each of these starts after the last ended.)
  while (f.FrameScopeList->GetCount() < 10) {
    // No ticks run in this loop, so nothing would clear the adding mark. Without the reset each
    // further add would be ignored and the loop would not end.
    f.TabAdding = false;
    f.actTabAddExecute(&f);
  }
  EXPECT_FALSE(f.actTabAdd->Enabled());
  EXPECT_FALSE(f.actSCNewLog->Enabled());
  EXPECT_EQ(f.AddTabImageIndex, 18);
  f.TabAdding = false;
  // With ten logs at indexes 0 to 9, index 10 is the "+" tab. Choosing it at the limit must leave
  // the count at ten.
  f.atsScope->UserSelect(10);
  f.tmrSafetyDelayTimer(&f);
  EXPECT_EQ(f.FrameScopeList->GetCount(), 10);
  // A close waits for a pending scope change, then frees the tab and unregisters its frame.
  f.ScopeBusy = true;
  f.ScopeTabClose(3);
  f.tmrSafetyDelayTimer(&f);
  EXPECT_EQ(f.FrameScopeList->GetCount(), 10);
  EXPECT_TRUE(f.CloseTabRequested);
  f.tmrSafetyDelayTimer(&f);
  EXPECT_EQ(f.FrameScopeList->GetCount(), 9);
  EXPECT_FALSE(f.CloseTabRequested);
  EXPECT_TRUE(f.actTabAdd->Enabled());
  EXPECT_EQ(f.AddTabImageIndex, 17);
  // The "add" tab shown without a request goes back to the tab before it.
  f.atsScope->UserSelect(2);
  // Nine logs are left, so index 9 is the "+" tab. Setting the index in code is not a user's
  // choice and raises no request, so the tick returns to tab 2, the last one chosen.
  f.atsScope->SetTabIndex(9);
  f.tmrSafetyDelayTimer(&f);
  EXPECT_EQ(f.atsScope->TabIndex(), 2);
}

TEST(ProductLayout, MeasurementLabelsAndCalibrationRows) {
  // Rows 1, 5, 9, 17, 87 shown; then rbConvTblIn5, rbAccelerometer, rbMeasDigInpStatus, rbAin5,
  // rbAin2, egbAnalogInputs visible.
  const std::pair<uint8_t, const char*> cases[] = {{2, "10100 010011"},
                                                   {3, "11101 101111"},
                                                   {7, "10100 010011"},
                                                   {10, "00101 101110"},
                                                   {12, "11000 101111"}};
  for (const auto& [type, expected] : cases) {
    Window w;
    TfrmMain& f = *w.form;
    char code[16];
    // The product code field is filled to agree with the type set next, so that detecting the type
    // from the field gives the same answer as the test's own setting.
    std::snprintf(code, sizeof code, "%08X", productcodes::ProductCodeOf(type));
    f.eeProductCode->SetText(code);
    f.ProductType = type;
    f.ApplyProductLayout(false);
    auto* grid = w.Find<packs::TAdvStringGrid>("asgCalTable");
    std::string got;
    // Rows are the slot plus one. For type 2 row 1 (input 0) and row 9 (thermocouple 0) are shown
    // and row 5 (input 4) is not, because that module has inputs 0-3 and thermocouples 0-7.
    for (int row : {1, 5, 9, 17, 87}) got += grid->RowHeights(row) > 0 ? '1' : '0';
    got += ' ';
    for (const char* n : {"rbConvTblIn5", "rbAccelerometer", "rbMeasDigInpStatus", "rbAin5",
                          "rbAin2", "egbAnalogInputs"})
      got += w.Find<vcl::TControl>(n)->Visible() ? '1' : '0';
    EXPECT_EQ(got, expected) << int(type);
    if (type == 2) {
      EXPECT_EQ(w.Find<packs::TAdvEdit>("aeValMeasure1")->LabelCaption(), "AxisX");
      EXPECT_EQ(w.Find<vcl::TLabel>("lUnitsMeasure3")->Caption(), "G");
      EXPECT_FALSE(w.Find<vcl::TControl>("lModeOut2")->Visible());
    }
    if (type == 3)
      EXPECT_FALSE(w.Find<vcl::TControl>("egbCalibrationRTD03")->Visible()) << "no board";
    if (type == 10) {
      EXPECT_EQ(w.Find<vcl::TControl>("egbThermoCouples")->Left(),
                w.Find<vcl::TControl>("egbAnalogInputs")->Left());
      EXPECT_EQ(w.Find<vcl::TControl>("egbMeasureTC")->Caption(), " Thermo Couples 0-7  ");
    }
  }
}

TEST(ProductLayout, MenuItemsAreMeasuredByTheStyler) {
  Window w;
  TfrmMain& f = *w.form;
  auto* menu = w.Find<vcl::TMenu>("apmScopeAll");
  for (const char* caption : {"&Remove", "-"}) {
    auto* item = new vcl::TMenuItem(menu);
    item->SetCaption(caption);
    menu->Items()->Add(item);
  }
  f.MenuStyler->IconBarSize = 30;
  f.HookMenuItemMeasure(menu);
  vcl::TCanvas canvas;
  // Both sizes start at 7, a value the styler would not produce, so an untouched separator can be
  // told from a measured item.
  int width = 7, height = 7;
  menu->Items()->Items(1)->OnMeasureItem(menu->Items()->Items(1), &canvas, width, height);
  EXPECT_EQ(width, 7) << "a separator keeps its size";
  EXPECT_EQ(height, 7);
  menu->Items()->Items(0)->OnMeasureItem(menu->Items()->Items(0), &canvas, width, height);
  EXPECT_EQ(height, 30);
  // The item's width is that of its text without the & mark plus 50 pixels, enlarged by a fifth
  // and rounded up; its height is the icon bar's 30.
  EXPECT_EQ(width, static_cast<int>(std::ceil(1.2 * (canvas.TextWidth("Remove") + 50))));
}

TEST(ProductTypes, NodeMenuIsRefusedWhileAnAdcGroupRunsBelowOneMs) {
  Window w;
  TfrmMain& f = *w.form;
  f.ProductType = productcodes::kTypeBase;
  f.ApplyProductLayout(true);
  f.ecbNodeID->Items().Clear();
  for (const char* n : {"1 (Pentrel)", "2 (Pentrel)"}) f.ecbNodeID->Items().Add(n);
  f.ecbNodeID->SetItemIndex(0);
  vcl::TPopupMenu menu(nullptr);
  auto* item = new vcl::TMenuItem(&menu);
  item->SetCaption("2 (Pentrel)");
  menu.Items()->Add(item);
  for (const char* rate : {"500", "Not Use", "1 ms"}) {
    SCOPED_TRACE(rate);
    // An accepted node change alters the selection and the pending mark, so all of the starting
    // state is set again for each rate and no case depends on the one before.
    f.ecbNodeID->SetItemIndex(0);
    f.CurrentNodeIndex = 0;
    f.NodeChangeArmed = true;
    f.NodeChangePending = false;
    f.apcMain->SetActivePage(f.etsDevice);
    w.Find<vcl::TComboBox>("ecbADC_Rate03")->SetText(rate);
    const bool refused = std::string(rate) == "500";
    // A rate below 1 ms is refused with a message, the old node stays selected and the Analog page
    // opens, where the rate can be changed. "Not Use" and exactly 1 ms do not block the change.
    if (refused)
      win::ScriptMessageBoxAnswer(win::IDOK,
                                  "This action is not available in case of ADC rate below 1ms.");
    f.NodeMenuItemClick(item);
    EXPECT_EQ(f.ecbNodeID->ItemIndex(), refused ? 0 : 1);
    EXPECT_EQ(f.NodeChangePending, !refused);
    EXPECT_EQ(f.apcMain->ActivePage(), refused ? f.etsAnalog : f.etsDevice);
  }
}

TEST(MainWindowConfig, HardwareVersionAndProductCodeChoices) {
  Window w(TIniFiles{{"config.ini", "[GENERAL]\nMANUFACTURER=1\n"}});
  TfrmMain& f = *w.form;
  EXPECT_EQ(f.eeProductCode->Text(), "504E544C") << "the list's first model at start";
  f.AfterConstruction();
  f.ProductType = productcodes::kTypeBase;
  f.ApplyProductLayout(true);
  const std::pair<const char*, int> versions[] = {{"4.2", 402}, {"3.3", 303}, {"4.3", 403}};
  for (const auto& [text, number] : versions) {
    f.ecbHWVersion->UserSelect(f.ecbHWVersion->Items().IndexOf(text));
    // The revision text takes two digits for each part of the version and four zeros after them,
    // so 4.2 gives 04020000.
    EXPECT_EQ(f.eeRevisionNumber->Text(), std::string("0") + text[0] + "0" + text[2] + "0000");
    EXPECT_EQ(f.CalibrationManager->HWVersionNumber(), number);
    EXPECT_FALSE(f.RangeListsStale) << "the software ranges follow";
  }
  // The range texts depend on the version chosen last, so 4.3 has to be the final entry of the
  // list above.
  EXPECT_EQ(w.Find<vcl::TComboBox>("ecbSW_Range0")->Items()[0], "-40V +40V  Range 1")
      << "4.3, low range";
  f.ecbProductCode->UserSelect(2);
  EXPECT_EQ(f.eeProductCode->Text(), "424D3038");
}

TEST(MainWindowConfig, LoadDefaultsValidatesIdsAndRestoresDefaultStateLists) {
  Window w;
  TfrmMain& f = *w.form;
  f.ProductType = productcodes::kTypeBase;
  f.ApplyProductLayout(true);
  f.apcMain->SetActivePage(f.etsAnalog);
  auto* id = w.Find<vcl::TComboBox>("ecbTC_ID03");
  id->Items().Add("0x2B1");
  id->SetText("0x2B1");
  // The argument -1 reloads the whole active page. The identifier 0x2B1 is replaced by the stored
  // 0x281, and the list is rebuilt from that value alone.
  f.LoadDefaults(-1);
  EXPECT_EQ(id->Text(), "0x281");
  ASSERT_EQ(id->Items().Count(), 1) << "the old entries are gone, the default entered the list";
  EXPECT_EQ(id->Items()[0], "0x281");

  f.ProductType = productcodes::kTypeVoltageOutput;
  f.ApplyProductLayout(true);
  f.apcMain->SetActivePage(f.etsSarvik);
  auto* state = w.Find<vcl::TComboBox>("ecbSVDefault_State_Volt1");
  state->Items().Add("7 V");
  f.agbSVShowSignalsClick(&f);
  ASSERT_TRUE(f.SvSignalPanelShown);
  f.LoadDefaults(-1);
  // The added "7 V" made four entries; the full reload brings back the three of the design, with
  // "5 V" as the last.
  ASSERT_EQ(state->Items().Count(), 3);
  EXPECT_EQ(state->Items()[2], "5 V");
  EXPECT_FALSE(f.SvSignalPanelShown) << "the signal panel is closed";
  // With a channel only that channel's lists are emptied; the others keep their entries.
  auto* other = w.Find<vcl::TComboBox>("ecbSVDefault_State_Volt2");
  other->Items().Add("8 V");
  f.LoadDefaults(1);
  EXPECT_EQ(state->Items().Count(), 0);
  // Three design entries and the added "8 V" make four: reloading channel 1 leaves channel 2's
  // list alone, while channel 1's own list ends up empty and is not refilled.
  EXPECT_EQ(other->Items().Count(), 4);
}
