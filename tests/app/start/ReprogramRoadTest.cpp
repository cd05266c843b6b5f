// Reprogramming a simulated module from an Intel HEX file through the main window: the update
// offer after the connection, the run one package per tick, its errors, Stop, the checks against
// the module and the refusals of images, package sizes and product codes.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "MaintenanceRoad.h"
#include "module/NewHexFilesComponents.h"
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

class ReprogramRoad : public MaintenanceRoad {
 protected:
  // A base module on line; Image written to the firmware folder and loaded on the
  // Reprogramming page (no offer).
  void StartLoaded(sim::SimModuleConfig config, const TByteCollection& image,
                   const std::string& name = "Pentrel_B05_F032.hex") {
    Start({config});
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    form->FirmwareCheckDue = false;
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
  sim::SimModuleConfig config = BaseModule(0x12345678);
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
  auto start = std::find_if(sent.begin(), sent.end(), [](const sim::ModuleFrame& r) {
    return r[0] == 4 && r[1] == 1;
  });
  ASSERT_NE(start, sent.end());
  auto firstPackage = std::find_if(start, sent.end(), [](auto& r) { return r[0] == 133; });
  std::vector<sim::ModuleFrame> run(start, firstPackage);
  // The countdown's last tick sent the first package already.
  const std::vector<uint8_t> first = Codes({firstPackage, sent.end()});
  ASSERT_EQ(first.size(), 173u);
  EXPECT_EQ(std::count(first.begin(), first.end(), 134), 171);
  EXPECT_EQ(first.back(), 135);
  EXPECT_EQ(Codes(run), (std::vector<uint8_t>{4, 212, 91, 93, 147, 145, 23, 128, 129, 136, 132,
                                               130}));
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
  EXPECT_EQ(RunPackages(), 127) << "128 packages of 1024 bytes";
  sent = Requests();
  const std::vector<uint8_t> codes = Codes(sent);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 135), 127);
  auto commit = std::find_if(sent.begin(), sent.end(), [](auto& r) { return r[0] == 131; });
  ASSERT_NE(commit, sent.end());
  EXPECT_EQ(*commit, (sim::ModuleFrame{131, 0x78, 0x00, 0x00, 0x00, uint8_t(sum),
                                       uint8_t(sum >> 8), 0}));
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
  const std::string log =
      f.Folders.LogFolder + "Reprogram_Messages_" + vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt";
  std::ifstream in(log);
  ASSERT_TRUE(in.good()) << log;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Commit programming"), std::string::npos);
  EXPECT_NE(text.str().find("programing delay"), std::string::npos);
}

}  // namespace
