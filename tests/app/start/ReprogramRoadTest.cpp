// Reprogramming a simulated module from an Intel HEX file through the main window: the update
// offer after the connection, the run one package per tick, its errors, Stop, the checks against
// the module and the refusals of images, package sizes and product codes.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "MaintenanceRoad.h"
#include "vcl/UserInput.h"
#include "module/NewHexFilesComponents.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

namespace {

using productcodes::CodeOf;

// A firmware image: bytes From to To (a pattern), the boot and flash blocks and the product code
// of Model at their places.
TByteCollection MakeImage(uint32_t from, uint32_t to, std::array<uint8_t, 3> boot,
                          std::array<uint8_t, 3> flash, const char* model = "PNTL") {
  TByteCollection image;
  std::vector<uint8_t> run(to - from + 1);
  for (uint32_t a = from; a <= to; ++a) run[a - from] = static_cast<uint8_t>(a * 13 + (a >> 9));
  auto put = [&](uint32_t at, uint8_t v) {
    if (at >= from && at <= to) run[at - from] = v;
  };
  for (int i = 0; i < 3; ++i) put(0x1800 + i, boot[i]), put(0x10400 + i, flash[i]);
  const uint32_t code = CodeOf(model);
  for (int i = 0; i < 4; ++i) put(0x103FC + i, static_cast<uint8_t>(code >> (8 * i)));
  image.AddRun(from, run.data(), run.size());
  return image;
}

void WriteHex(const std::string& path, TByteCollection image) {
  TNewIntelFile writer;
  ASSERT_TRUE(writer.SaveToFile(path, image));
}

// The module's flash as the image gives it: 0xFF where the image holds nothing, Size bytes.
std::vector<uint8_t> Flash(const TByteCollection& image, uint32_t size) {
  std::vector<uint8_t> v(size, 0xFF);
  for (uint32_t a = 0; a < size; ++a) image.GetByte(a, v[a]);
  return v;
}

// A base module one flash version behind the registered file (5.30 against 5.32).
sim::SimModuleConfig OldBase(uint32_t serial) {
  sim::SimModuleConfig c = BaseModule(serial);
  c.flashBlock = {'F', 0, 30};
  return c;
}

class ReprogramRoad : public MaintenanceRoad {
 protected:
  // A base module on line; Image written to the firmware folder and loaded on the
  // Reprogramming page (no offer).
  void StartLoaded(sim::SimModuleConfig config, const TByteCollection& image,
                   const std::string& name = "Pentrel_B05_F032.hex") {
    Start({config});
    RunCountdown();
    form->FirmwareCheckDue = false;
    form->tmrCheckDevicesTimer(nullptr);
    path = form->Folders.FirmwareFolder + name;
    WriteHex(path, image);
    form->apcMain->SetActivePage(form->etsReprogramming);
    form->PageCode = kPageReprogramming;
    ASSERT_TRUE(form->LoadFirmwareFile(path));
    Requests();
  }
  // Ticks the deferred-action timer while packages are sent; the ticks taken.
  int RunPackages(int limit = 2000) {
    int ticks = 0;
    while (form->ReprogrammingRunning && ticks < limit) {
      form->tmrSafetyDelayTimer(nullptr);
      ++ticks;
    }
    return ticks;
  }
  std::string path;
};

TEST_F(ReprogramRoad, OfferAtStartProgramsTheNewFirmwareAndRestoresTheSerial) {
  sim::SimModuleConfig config = OldBase(0x12345678);
  Start({config}, 500, true);
  TfrmMain& f = *form;
  const TByteCollection image = MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32});
  WriteHex(f.Folders.FirmwareFolder + "Pentrel_B05_F032.hex", image);
  // The offer loads from the firmware folder, not the last folder used.
  f.HexFileDir = orvtest::MakeTempDir("elsewhere") + "/";
  win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to reprogram with the new 5.32 version?");
  win::ScriptMessageBoxAnswer(
      win::IDYES, "The boot firmware version of Pentrel device is identical with loaded.");
  f.PacingCount = 16;  // measured for this machine: a short pause between data frames
  RunCountdown();
  ASSERT_TRUE(f.ReprogrammingRunning);
  EXPECT_EQ(f.PageCode, kPageReprogramming);
  EXPECT_EQ(Items(f.lbFileInfo->Items()).size(), 13u);
  const std::vector<std::string> info = Items(f.lbFileInfo->Items());
  for (const char* line : {"Size ,bytes  : 126976", "Last Address : 0x1FFFF", "Boot SW ver. : B05",
                           "Flash SW ver.: F032", "Product    : Pentrel"})
    EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
  EXPECT_EQ(info[1], "Full name   : " + f.Folders.FirmwareFolder + "Pentrel_B05_F032.hex");

  std::vector<sim::ModuleFrame> sent = Requests();
  // From the switch to configuration up to the first package.
  auto start = std::find_if(sent.begin(), sent.end(),
                            [](const sim::ModuleFrame& r) { return r[0] == 4 && r[1] == 1; });
  ASSERT_NE(start, sent.end());
  auto firstPackage = std::find_if(start, sent.end(), [](auto& r) { return r[0] == 133; });
  std::vector<sim::ModuleFrame> run(start, firstPackage);
  // The countdown's last tick sent the first package already.
  const std::vector<uint8_t> first = Codes({firstPackage, sent.end()});
  ASSERT_EQ(first.size(), 173u);
  EXPECT_EQ(std::count(first.begin(), first.end(), 134), 171);
  EXPECT_EQ(first.back(), 135);
  EXPECT_EQ(Codes(run),
            (std::vector<uint8_t>{4, 212, 91, 93, 147, 145, 23, 128, 129, 136, 132, 130}));
  EXPECT_EQ(run[4], (sim::ModuleFrame{147, 0x78, 0x00, 0x00, 0x00, 0, 0, 1}))
      << "the swapped serial: the first six digits zero";
  EXPECT_EQ(run[5], (sim::ModuleFrame{145, 'L', 'T', 'N', 'P', 0, 0, 1}));
  EXPECT_EQ(run[10], (sim::ModuleFrame{132, 0x00, 0x00, 0x02, 0, 0, 0, 0}));
  EXPECT_EQ(run[11], (sim::ModuleFrame{130, 0x78, 0x00, 0x00, 0x00, 0, 0, 0}));
  EXPECT_TRUE(module().InBootLoader());

  uint16_t sum = 0;
  for (uint32_t a = 0; a < 0x20000; ++a) {
    uint8_t b = 0xFF;
    image.GetByte(a, b);
    sum = static_cast<uint16_t>(sum + b);
  }
  // During the download the grid keeps its selection hidden, a click included.
  if (f.Loading()) f.EndLoading();  // user actions fire on a loaded form only
  f.asgStatusMessages->UserClickCell(1, 1);
  EXPECT_FALSE(f.asgStatusMessages->ShowSelection);
  EXPECT_EQ(RunPackages(), 127) << "128 packages of 1024 bytes";
  EXPECT_TRUE(f.asgStatusMessages->ShowSelection) << "back on at the end";
  // No data frame shows in the status grid, the erased ones of the first package included.
  for (int row = 1; row <= f.StatusLineCount(); ++row)
    EXPECT_NE(f.asgStatusMessages->Cells(2, row).rfind("86 ", 0), 0u)
        << f.asgStatusMessages->Cells(2, row);
  sent = Requests();
  const std::vector<uint8_t> codes = Codes(sent);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 135), 127);
  auto commit = std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 131; });
  ASSERT_NE(commit, sent.end());
  EXPECT_EQ(*commit,
            (sim::ModuleFrame{131, 0x78, 0x00, 0x00, 0x00, uint8_t(sum), uint8_t(sum >> 8), 0}));
  EXPECT_GT(FindLine("Programming is done.", kStatusDone), 0);
  EXPECT_EQ(module().Firmware(), Flash(image, 0x20000)) << "0xFF at 0 to 0xFFF, then the image";
  EXPECT_FALSE(module().InBootLoader());
  EXPECT_EQ(module().Serial(), 0x12345678u) << "the kept serial went back";
  EXPECT_EQ(f.eeFirmWareVer->Text(), "5.32");
  EXPECT_EQ(f.eeSerialNumber->Text(), "12345678");
  // The device check runs on: no second offer (an unscripted window would fail the test).
  for (int i = 0; i < 8; ++i) {
    f.tmrCheckDevicesTimer(nullptr);
    PumpFor(100);
  }
  EXPECT_FALSE(f.ReprogrammingSession);
  module().PowerCycle();
  EXPECT_EQ(module().Serial(), 0x12345678u) << "stored";
  const std::string log = f.Folders.LogFolder + "Reprogram_Messages_" +
                          vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt";
  std::ifstream in(log);
  ASSERT_TRUE(in.good()) << log;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Commit programming"), std::string::npos);
  EXPECT_NE(text.str().find("programing delay"), std::string::npos);
  // The trace holds the package frames around the data but none of the 134 data frames.
  int packageStarts = 0, dataFrames = 0;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    const std::string data = line.size() > 18 ? line.substr(18, 3) : "";
    packageStarts += data == "85 ";
    dataFrames += data == "86 ";
  }
  EXPECT_EQ(packageStarts, 2 * 128) << "each 133 request and its reply";
  EXPECT_EQ(dataFrames, 0);
}

// Error 8 on the package sum is retried up to four attempts in all.
// Entering the Reprogramming page without a loaded file opens the hex window in the last hex
// folder; Commit follows what the chosen file gave.
TEST_F(ReprogramRoad, ReprogrammingPageWithoutAFileOpensTheHexWindow) {
  Start({OldBase(0x12345678)});
  RunCountdown();
  TfrmMain& f = *form;
  f.apcMain->SetActivePage(f.etsDevice);
  f.PageCode = kPageGeneral;
  const std::string dir = orvtest::MakeTempDir("hexdir") + "/";
  WriteHex(dir + "Pentrel_B05_F032.hex", MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}));
  f.HexFileDir = dir;
  std::string filter, initial;
  vcl::ScriptDialog([&](vcl::TCommonDialog& d) {
    auto& open = dynamic_cast<vcl::TOpenDialog&>(d);
    filter = open.Filter;
    initial = open.InitialDir;
    open.FileName = dir + "Pentrel_B05_F032.hex";
    return true;
  });
  ASSERT_TRUE(f.SelectPage(f.etsReprogramming));
  EXPECT_EQ(filter, "Intel Hex Code (*.HEX;*.H16;*.H32)|*.HEX;*.H16;*.H32");
  EXPECT_EQ(initial, dir);
  EXPECT_TRUE(f.FirmwareReady());
  EXPECT_EQ(Items(f.lbFileInfo->Items())[1], "Full name   : " + dir + "Pentrel_B05_F032.hex");
  EXPECT_TRUE(f.actCommit->Enabled());
  // With the file loaded, coming back opens nothing.
  bool opened = false;
  vcl::ScriptDialog([&opened](vcl::TCommonDialog&) { return opened = true, false; });
  ASSERT_TRUE(f.SelectPage(f.etsDevice));
  ASSERT_TRUE(f.SelectPage(f.etsReprogramming));
  EXPECT_FALSE(opened);
  vcl::ClearDialogScripts();
  EXPECT_TRUE(f.actCommit->Enabled());
  // A refused image (past 512 KiB) leaves Commit disabled.
  TByteCollection big = MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 33});
  const uint8_t tail[2] = {1, 2};
  big.AddRun(0x7FFFF, tail, 2);
  WriteHex(dir + "Pentrel_B05_F033.hex", big);
  ASSERT_TRUE(f.SelectPage(f.etsDevice));
  EXPECT_FALSE(f.LoadFirmwareFile(dir + "Pentrel_B05_F033.hex"));
  vcl::ScriptDialog([](vcl::TCommonDialog&) { return false; });
  ASSERT_TRUE(f.SelectPage(f.etsReprogramming));
  EXPECT_FALSE(f.actCommit->Enabled());
}

TEST_F(ReprogramRoad, PackageSumErrorsAreRetriedThreeTimesAndFailOnTheFourth) {
  for (int errors : {3, 4}) {
    SCOPED_TRACE(errors);
    modules.clear();
    form.reset();
    sim::SimModuleConfig config = OldBase(0x12345678);
    StartLoaded(config, MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}));
    TfrmMain& f = *form;
    f.PacingCount = 16;
    win::ScriptMessageBoxAnswer(win::IDYES, "boot firmware version of Pentrel device is identical");
    ClickCommit();
    ASSERT_TRUE(f.ReprogrammingRunning);
    f.tmrSafetyDelayTimer(nullptr);  // the first package
    module().ScriptErrorTimes(135, 8, errors);
    RunPackages();
    if (errors == 3) {
      EXPECT_GT(FindLine("Programming is done.", kStatusDone), 0);
      EXPECT_EQ(module().Firmware().size(), 0x20000u);
      continue;
    }
    EXPECT_GT(FindLine("Programming failed.", kStatusError), 0);
    EXPECT_EQ(FindLine("Programming is done.", kStatusDone), 0);
    const std::vector<uint8_t> codes = Codes(Requests());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 131), 0);
    EXPECT_TRUE(module().InBootLoader()) << "a failed run leaves the boot loader";
    EXPECT_TRUE(f.ReprogrammingFinished);
    f.tmrCheckDevicesTimer(nullptr);
    EXPECT_FALSE(f.ReprogrammingFinished) << "the device check ended the mode";
    EXPECT_FALSE(f.ReprogrammingSession);
  }
}

TEST_F(ReprogramRoad, StopEndsTheRunWithoutCommit) {
  StartLoaded(OldBase(0x12345678), MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}));
  TfrmMain& f = *form;
  f.PacingCount = 16;
  win::ScriptMessageBoxAnswer(win::IDYES, "identical with loaded");
  f.Show();
  vcl::TControl& commit = *f.Find<vcl::TControl>("epbCommit");
  vcl::user::Click(commit);
  ASSERT_TRUE(f.ReprogrammingRunning);
  EXPECT_EQ(vcl::Trim(commit.Caption()), "Stop");
  f.tmrSafetyDelayTimer(nullptr);
  f.tmrSafetyDelayTimer(nullptr);
  // The commit cursor lasts two device checks; a click meanwhile does nothing.
  vcl::user::Click(commit);
  EXPECT_TRUE(f.ReprogrammingRunning);
  f.tmrCheckDevicesTimer(nullptr);
  f.tmrCheckDevicesTimer(nullptr);
  vcl::user::Click(commit);  // "Stop"
  EXPECT_FALSE(f.ReprogrammingRunning);
  EXPECT_EQ(commit.Caption(), "Commit");
  EXPECT_GT(FindLine("Stopped by User.", kStatusPlain), 0);
  const std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 135), 2);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 131), 0);
  EXPECT_EQ(f.actCommit->Caption(), "Commit");
  // The swapped serial went back although the module stays in its boot loader.
  EXPECT_EQ(module().Serial(), 0x12345678u);
}

// The firmware size is the image's end rounded up to whole packages; an image that ends one
// byte later takes one package more.
TEST_F(ReprogramRoad, FirmwareSizeIsRoundedUpToWholePackages) {
  const struct {
    uint32_t last;
    std::array<uint8_t, 3> size;
  } cases[] = {{0x1FFFF, {0x00, 0x00, 0x02}}, {0x20000, {0x00, 0x01, 0x02}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    modules.clear();
    form.reset();
    sim::SimModuleConfig config = OldBase(0x12345678);
    config.packageSize = 256;
    StartLoaded(config, MakeImage(0x1000, c.last, {'B', 0, 5}, {'F', 0, 32}));
    win::ScriptMessageBoxAnswer(win::IDYES, "identical with loaded");
    ClickCommit();
    ASSERT_TRUE(form->ReprogrammingRunning);
    EXPECT_EQ(form->PackagesLeft, (c.size[2] << 16 | c.size[1] << 8) / 256);
    const std::vector<sim::ModuleFrame> sent = Requests();
    auto size = std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 132; });
    ASSERT_NE(size, sent.end());
    EXPECT_EQ((std::array<uint8_t, 3>{(*size)[1], (*size)[2], (*size)[3]}), c.size);
    ClickCommit();
  }
}

// A package size of 0 (a division by zero) or above 1536 (the one-byte frame numbers wrap) ends
// the run before the firmware size is sent.
TEST_F(ReprogramRoad, PackageSizeOutsideSixTo1536IsRefused) {
  for (uint32_t size : {0u, 1537u, 5u}) {
    SCOPED_TRACE(size);
    modules.clear();
    form.reset();
    sim::SimModuleConfig config = OldBase(0x12345678);
    config.packageSize = size;
    StartLoaded(config, MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}));
    win::ScriptMessageBoxAnswer(win::IDYES, "identical with loaded");
    ClickCommit();
    EXPECT_FALSE(form->ReprogrammingRunning);
    EXPECT_GT(FindLine("Package size " + std::to_string(size) + " is not accepted.", kStatusError),
              0);
    const std::vector<uint8_t> codes = Codes(Requests());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 132), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 130), 0);
    EXPECT_FALSE(module().InBootLoader());
    EXPECT_EQ(module().Serial(), 0x12345678u);
  }
}

TEST_F(ReprogramRoad, BootSixCannotGoOntoBootFive) {
  StartLoaded(OldBase(0x12345678), MakeImage(0x1000, 0x1FFFF, {'B', 0, 6}, {'F', 0, 32}));
  win::ScriptMessageBoxAnswer(win::IDOK, "You can NOT program boot version 6 into boot 5.");
  ClickCommit();
  EXPECT_FALSE(form->ReprogrammingSession);
  std::vector<sim::ModuleFrame> sent = Requests();
  auto version = std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 212; });
  ASSERT_NE(version, sent.end());
  EXPECT_EQ(std::vector<sim::ModuleFrame>(version + 1, sent.end()),
            (std::vector<sim::ModuleFrame>{{4, 0, 0, 0, 0, 0, 0, 0}}))
      << "no swap, so nothing to restore";
}

// Flash versions equal, boot versions differ: only the flash question; No ends the run.
TEST_F(ReprogramRoad, EqualFlashAsksOnlyTheFlashQuestion) {
  sim::SimModuleConfig config = OldBase(0x12345678);
  config.flashBlock = {'F', 0, 32};
  StartLoaded(config, MakeImage(0x1000, 0x1FFFF, {'B', 0, 4}, {'F', 0, 32}));
  win::ScriptMessageBoxAnswer(win::IDNO);
  ClickCommit();
  const auto log = win::TakeMessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text,
            "The flash firmware version of Pentrel device is identical with loaded.\r\n"
            "Do you want to continue?");
  EXPECT_FALSE(form->ReprogrammingSession);
}

// A pulse image: refused on a 48-channel module, asked on a voltage module.
TEST_F(ReprogramRoad, ForeignProductCodeRefusedOrAskedByProductType) {
  const struct {
    const char* model;
    int answer;
    const char* text;
  } cases[] = {{"CW48", win::IDOK, "You cannot continue programming."},
               {"PVLT", win::IDNO, "Do you want to continue programming?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    modules.clear();
    form.reset();
    sim::SimModuleConfig config = OldBase(0x12345678);
    config.productCode = CodeOf(c.model);
    StartLoaded(config, MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}, "PPLS"),
                "Pentrel_pulse.hex");
    win::ScriptMessageBoxAnswer(win::IDYES, "identical with loaded");
    win::ScriptMessageBoxAnswer(c.answer, c.text);
    ClickCommit();
    EXPECT_FALSE(form->ReprogrammingSession);
    const std::vector<uint8_t> codes = Codes(Requests());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 128), 0);
  }
}

// An image beyond 512 KiB would be programmed cut and reported done: refused at load.
TEST_F(ReprogramRoad, ImageBeyond512KiBIsRefusedAtLoad) {
  StartLoaded(OldBase(0x12345678), MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}));
  TByteCollection big = MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32});
  const uint8_t tail[2] = {1, 2};
  big.AddRun(0x7FFFF, tail, 2);
  WriteHex(path, big);
  form->SetCommitEnabled(true);
  EXPECT_FALSE(form->LoadFirmwareFile(path));
  EXPECT_GT(FindLine("The firmware image ends at 0x80000, beyond the 512 KiB a module takes.",
                     kStatusError),
            0);
  EXPECT_FALSE(form->actCommit->Enabled());
  EXPECT_FALSE(form->Find<vcl::TControl>("epbCommit")->Enabled()) << "the button cannot be clicked";
  EXPECT_FALSE(form->actCommit->Execute()) << "nor the action run";
  EXPECT_FALSE(form->ReprogrammingSession);
  EXPECT_TRUE(Requests().empty());
  // The last byte a module takes is accepted.
  big = MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32});
  big.AddRun(0x7FFFF, tail, 1);
  WriteHex(path, big);
  EXPECT_TRUE(form->LoadFirmwareFile(path));
  EXPECT_TRUE(form->actCommit->Enabled());
}

// The offer loads from the firmware folder; a failed load says so, clears the due mark and
// leaves the device check running. Declined, it offers nothing more.
TEST_F(ReprogramRoad, FailedOfferLoadRestartsTheDeviceCheck) {
  Start({OldBase(0x12345678)}, 500, true);
  TfrmMain& f = *form;
  std::ofstream(f.Folders.FirmwareFolder + "Pentrel_B05_F032.hex") << ":10000000ZZ\n";
  // The same name in the last folder used is not what the offer reads.
  f.HexFileDir = orvtest::MakeTempDir("lastused") + "/";
  WriteHex(f.HexFileDir + "Pentrel_B05_F032.hex",
           MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}));
  win::ScriptMessageBoxAnswer(win::IDYES, "reprogram with the new 5.32 version?");
  RunCountdown();
  EXPECT_GT(FindLine("The new version Pentrel_B05_F032.hex", kStatusWarning), 0);
  EXPECT_GT(FindLine("Open manually Pentrel_B05_F032.hex file.", kStatusError), 0);
  EXPECT_FALSE(f.ReprogrammingSession);
  EXPECT_FALSE(f.FirmwareCheckDue);
  EXPECT_TRUE(f.tmrCheckDevices->Enabled());
  // An empty file: the reader gives False.
  std::ofstream(f.Folders.FirmwareFolder + "Pentrel_B05_F032.hex", std::ios::trunc).close();
  f.FirmwareCheckDue = true;
  win::ScriptMessageBoxAnswer(win::IDYES, "reprogram with the new 5.32 version?");
  EXPECT_TRUE(f.OfferFirmwareUpdate());
  EXPECT_EQ(f.StatusLineCount() > 0 ? f.asgStatusMessages->Cells(3, f.StatusLineCount()) : "",
            "Open manually Pentrel_B05_F032.hex file.");
  EXPECT_TRUE(f.tmrCheckDevices->Enabled());
  // Declined: the offer is done, nothing loaded.
  f.FirmwareCheckDue = true;
  win::ScriptMessageBoxAnswer(win::IDNO, "reprogram with the new 5.32 version?");
  EXPECT_TRUE(f.OfferFirmwareUpdate());
  EXPECT_FALSE(f.FirmwareCheckDue);
  EXPECT_FALSE(f.OfferFirmwareUpdate()) << "not due";
}

// An update accepted on the Calibration page ends calibration on the module before the run
// takes the modules to configuration.
TEST_F(ReprogramRoad, OfferAcceptedOnTheCalibrationPageEndsCalibrationFirst) {
  Start({OldBase(0x12345678)});
  TfrmMain& f = *form;
  RunCountdown();
  f.FirmwareCheckDue = false;
  f.tmrCheckDevicesTimer(nullptr);
  WriteHex(f.Folders.FirmwareFolder + "Pentrel_B05_F032.hex",
           MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32}));
  ASSERT_TRUE(f.SelectPage(f.etsCalibration));
  ASSERT_TRUE(module().Calibration().Active());
  Requests();
  // The module back on line with "Load at startup" ticked, a check due after a Commit: the
  // reconnection's read offers the update.
  f.FirmwareCheckDue = true;
  f.ReloadAfterReconnect = true;
  f.PacingCount = 16;
  win::ScriptMessageBoxAnswer(win::IDYES, "Do you want to reprogram with the new 5.32 version?");
  win::ScriptMessageBoxAnswer(win::IDYES, "identical with loaded");
  f.tmrSafetyDelayTimer(nullptr);
  ASSERT_TRUE(f.ReprogrammingRunning);
  const std::vector<sim::ModuleFrame> sent = Requests();
  const auto calEnd =
      std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 240 && r[1] == 0; });
  const auto config =
      std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 4 && r[1] == 1; });
  ASSERT_NE(calEnd, sent.end()) << "calibration ended on the module";
  ASSERT_NE(config, sent.end());
  EXPECT_LT(calEnd - sent.begin(), config - sent.begin());
  EXPECT_FALSE(f.CalibrationMode);
  EXPECT_FALSE(f.CalibrationSession->CalibrationMode);
  EXPECT_FALSE(module().Calibration().Active());
  EXPECT_TRUE(module().InBootLoader());
  EXPECT_EQ(f.PageCode, kPageReprogramming);
}

// With several modules only the programmed node leaves operation, so the swap's serial (no node
// byte) reaches it alone and the others keep theirs.
TEST_F(ReprogramRoad, OnAMultiNodeBusOnlyTheProgrammedNodeIsSelected) {
  Start({OldBase(0x0012340A), OldBase(0x0012340B)});
  TfrmMain& f = *form;
  f.PacingCount = 16;
  RunCountdown();
  f.FirmwareCheckDue = false;
  f.tmrCheckDevicesTimer(nullptr);
  ASSERT_TRUE(f.MultiNode);
  ASSERT_EQ(f.GetNodeId(), 1);
  const TByteCollection image = MakeImage(0x1000, 0x1FFFF, {'B', 0, 5}, {'F', 0, 32});
  path = f.Folders.FirmwareFolder + "Pentrel_B05_F032.hex";
  WriteHex(path, image);
  f.apcMain->SetActivePage(f.etsReprogramming);
  f.PageCode = kPageReprogramming;
  ASSERT_TRUE(f.LoadFirmwareFile(path));
  Requests();
  win::ScriptMessageBoxAnswer(win::IDYES, "identical with loaded");
  ClickCommit();
  ASSERT_TRUE(f.ReprogrammingRunning);
  const std::vector<sim::ModuleFrame> sent = Requests();
  auto select =
      std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 4 && r[1] == 92; });
  ASSERT_NE(select, sent.end());
  EXPECT_EQ(*(select + 1), (sim::ModuleFrame{67, 0x0A, 0x34, 0x12, 0, 0, 0, 0}));
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 4 && r[1] == 1; }),
            0)
      << "no global switch to configuration";
  EXPECT_EQ(module(1).Serial(), 0x0012340Bu) << "the other module kept its serial";
  EXPECT_TRUE(module(0).InBootLoader());
  EXPECT_FALSE(module(1).InBootLoader());
  RunPackages();
  EXPECT_GT(FindLine("Programming is done.", kStatusDone), 0);
  EXPECT_EQ(module(0).Serial(), 0x0012340Au);
  EXPECT_EQ(module(1).Serial(), 0x0012340Bu);
  EXPECT_EQ(module(0).Firmware(), Flash(image, 0x20000));
  EXPECT_TRUE(module(1).Firmware().empty());
}

}  // namespace
