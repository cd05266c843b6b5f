// The interface manager's adapter side against recording stand-ins of the library imports:
// devices.ini, the J2534 registry scan, opening adapters (and refusing texts the driver cannot
// take), presence, callbacks and the CAN trace.
#include "module/InterfaceManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Registry.h"
#include "win/registry.h"

namespace {

// What the stand-ins saw and what they answer.
struct LibraryLog {
  // Copies taken on entry to FakeInit, so they show what the manager asked for, not the handles
  // handed back.
  std::vector<AdapterInitRecord> inits;
  std::vector<std::string> passThruNames, flexRayConfigs, calls;
  uint32_t initResult = 1;
  // Handles given to wanted channels. They are non-zero and differ from each other, so a test can
  // tell a stored handle from the requested 0 and channel 1 from channel 2.
  int32_t handle1 = 3, handle2 = 4;
  // GetDeviceInfo: result, online byte, text length and text written.
  uint8_t infoResult = 1, infoOnline = 0;
  uint16_t infoLength = 5;
  std::vector<uint8_t> infoSeen;  // adapter types asked about
  std::vector<int32_t> infoChannels;
  std::vector<TStartTVRec> traceStarts;
};
LibraryLog gLog;

// Records the request first, then answers like a driver: a channel field of 0 means wanted and is
// overwritten with a handle, while any other value is left alone. With Channel1 = 0 and Channel2 =
// -1, the caller gets 3 and -1 back. When initResult is 0 the record stays untouched.
uint32_t FakeInit(AdapterInitRecord* r) {
  gLog.inits.push_back(*r);
  if (gLog.initResult) {
    if (r->Channel1 == 0) r->Channel1 = gLog.handle1;
    if (r->Channel2 == 0) r->Channel2 = gLog.handle2;
  }
  return gLog.initResult;
}
// Storing into a std::string copies the text, so the log stays valid after the caller's buffer is
// gone.
void FakePassThruName(const char* p) { gLog.passThruNames.push_back(p); }
void FakeFlexRay(const char* p) { gLog.flexRayConfigs.push_back(p); }
// Logs the question before looking at infoResult, so a query that fails still counts as asked.
uint8_t FakeDeviceInfo(DeviceInfoRecord* info) {
  gLog.infoSeen.push_back(info->AdapterType);
  // The unary plus yields a promoted copy, so push_back binds its reference to a temporary and not
  // to the record's own field.
  gLog.infoChannels.push_back(+info->Channel);
  if (!gLog.infoResult) return 0;
  info->Online = gLog.infoOnline;
  // The text starts with a two-byte length, high byte first: 8190 is 0x1FFE and goes out as 0x1F,
  // 0xFE. The characters follow from offset 2.
  info->Text[0] = static_cast<uint8_t>(gLog.infoLength >> 8);
  info->Text[1] = static_cast<uint8_t>(gLog.infoLength);
  std::memcpy(info->Text + 2, "Leaf!", 5);
  return 1;
}
void FakeStatusText(StatusTextCallback) { gLog.calls.push_back("SendNewInterfaceMessage"); }
uint8_t FakeReceive(ReceiveCallback) {
  gLog.calls.push_back("SendCallBackToQuenby");
  return 1;
}
int32_t FakeTraceCallback(TraceSlotCallback) {
  gLog.calls.push_back("SendCanTraceCallBack");
  return 1;
}
// Copies the entries out by value, because the array belongs to the caller and is not kept beyond
// this call.
uint8_t FakeStartLogging(const TStartTVRecArr* a) {
  gLog.calls.push_back("QuenbyTraceViewerStartLogging");
  for (int i = 0; i < a->Count; ++i) gLog.traceStarts.push_back(a->Items[i]);
  return 1;
}
uint8_t FakeStop() {
  gLog.calls.push_back("StopCanTraceLog");
  return 1;
}
void FakeFree() { gLog.calls.push_back("FreeCanTrace"); }
void FakeRecords(ModuleRecordsCallback) { gLog.calls.push_back("DllRcvCallBack"); }
void FakeReflash(ReflashStatusCallback) { gLog.calls.push_back("ReflashStatusCallBack"); }
void FakeCloseDriver() { gLog.calls.push_back("CloseOstrel16Driver"); }
// The slot number goes into the logged text, so one string comparison checks both the call and its
// argument.
void FakeAmbrettClose(int32_t slot) { gLog.calls.push_back("CloseDevice " + std::to_string(slot)); }

// Does nothing; the callback test needs just a valid function address to register.
void ModuleFrame(const TraceFrameRecord*) {}

ProgramImports RecordingImports() {
  ProgramImports p;
  p.Sevrik.DR_Init_Device = FakeInit;
  p.Sevrik.ReceivePassThruDriverName = FakePassThruName;
  p.Sevrik.SetFlexrayActiveBus = FakeFlexRay;
  p.Sevrik.GetDeviceInfo = FakeDeviceInfo;
  p.Halcomb.SendNewInterfaceMessage = FakeStatusText;
  p.Halcomb.SendCallBackToQuenby = FakeReceive;
  p.Halcomb.SendCanTraceCallBack = FakeTraceCallback;
  p.Halcomb.QuenbyTraceViewerStartLogging = FakeStartLogging;
  p.Halcomb.StopCanTraceLog = FakeStop;
  p.Halcomb.FreeCanTrace = FakeFree;
  p.Lintorn.DllRcvCallBack = FakeRecords;
  p.Lintorn.CloseOstrel16Driver = FakeCloseDriver;
  p.Ambrett.ReflashStatusCallBack = FakeReflash;
  p.Ambrett.CloseDevice = FakeAmbrettClose;
  return p;
}

class InterfaceManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The previous test's manager is destroyed after its TearDown and can still log closing calls.
    // Resetting here, before the new manager exists, drops those entries; a reset in TearDown
    // would come too early.
    gLog = LibraryLog{};
    imports = RecordingImports();
    manager = std::make_unique<TInterfaceManager>(imports);
    // The path is set but no file is written, so a test that does not call WriteIni runs on the
    // defaults.
    manager->SetSettingsFileName(orvtest::MakeTempDir("devices") + "/devices.ini");
  }
  // Registry keys are not owned by the fixture and would carry over into the next test. The scan
  // test begins by expecting an empty registry, so both roots that WriteRegistry is used with must
  // go.
  void TearDown() override {
    vcl::TRegistry reg(win::KEY_ALL_ACCESS);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    reg.DeleteKey("SOFTWARE\\PassThruSupport");
    reg.DeleteKey("SOFTWARE\\PassThruSupport.04.04");
  }
  // Opening the stream truncates the file, so each call replaces the earlier settings completely.
  // The temporary stream is closed at the end of the statement, which puts the text on disk before
  // the next load.
  void WriteIni(const std::string& text) {
    std::ofstream(manager->SettingsFileName, std::ios::binary) << text;
  }
  // Creates missing keys on the way; an empty name makes the key without a value. ASSERT_TRUE
  // returns from this helper alone, so after a failure the calling test is marked failed but keeps
  // running.
  static void WriteRegistry(const std::string& key, const std::string& name,
                            const std::string& value) {
    vcl::TRegistry reg(win::KEY_ALL_ACCESS);
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true)) << key;
    if (!name.empty()) reg.WriteString(name, value);
    reg.CloseKey();
  }
  // Declared before manager and therefore destroyed after it, so the imports outlive the manager
  // built from them. The firmware test changes this object after construction and needs the
  // manager to see the change.
  ProgramImports imports;
  std::unique_ptr<TInterfaceManager> manager;
  TAdapterSettingsList settings;
};

TEST_F(InterfaceManagerTest, MissingSettingsFileGivesEveryDefault) {
  manager->LoadAdapterSettings(settings);
  // An assertion that ends the test, because the loop and the lines after it index up to element
  // 13.
  ASSERT_EQ(settings.size(), 14u);
  for (int i = 0; i < 14; ++i) {
    const TAdapterSettings& s = settings[static_cast<size_t>(i)];
    EXPECT_EQ(s.DeviceName, kAdapterTable[static_cast<size_t>(i)].Name);
    EXPECT_EQ(s.AdapterType, i);
    EXPECT_EQ(s.Active, "OFF");
    EXPECT_FALSE(s.Channel1On);
    EXPECT_FALSE(s.Channel2On);
    EXPECT_EQ(s.Rate1, "500");
    // The second rate gets its default just for two-channel adapters; otherwise it stays empty.
    EXPECT_EQ(s.Rate2, s.ChannelCount == 2 ? "500" : "") << s.DeviceName;
  }
  // Channel names count from zero, so the second channel of adapter 2 is "Channel 1".
  EXPECT_EQ(settings[2].Channel2Name, "Channel 1");
  EXPECT_EQ(settings[11].Channel1Name, "Channel HS");
  EXPECT_EQ(settings[4].Channel1Name, "") << "no J2534 device chosen";
  EXPECT_EQ(manager->J2534CanId, 11);
  EXPECT_EQ(manager->VectorCanId, 11);
  EXPECT_EQ(manager->FlexRayConfigFile, "FlexRayDefault.frr");
  std::string picture;
  // Index 13 is the last adapter. The string is still filled when 14 is asked for, so the empty
  // result shows that an index out of range clears the output instead of leaving the old name.
  AdapterPictureFileName(13, picture);
  EXPECT_EQ(picture, "Kvaser_4xHS.jpg");
  AdapterPictureFileName(14, picture);
  EXPECT_EQ(picture, "");
  AdapterPictureFileName(-1, picture);
  EXPECT_EQ(picture, "");
}

// Text that is not a number reads as 11, just as 0 does. The same manager is reloaded for each
// case, so the third one also shows that the 29 read for J2534 in the second does not linger.
TEST_F(InterfaceManagerTest, IdentifierModesZeroReadsElevenOthersAsGiven) {
  const struct {
    const char* j2534;
    const char* vector;
    int32_t j, v;
  } cases[] = {{"0", "0", 11, 11}, {"29", "11", 29, 11}, {"x", "29", 11, 29}};
  for (const auto& c : cases) {
    WriteIni(std::string("[J2534]\nCAN_ID=") + c.j2534 +
             "\n[VectorXL PCMCIA Card]\nCAN_ID=" + c.vector + "\n");
    manager->LoadAdapterSettings(settings);
    EXPECT_EQ(manager->J2534CanId, c.j) << c.j2534;
    EXPECT_EQ(manager->VectorCanId, c.v) << c.vector;
  }
}

TEST_F(InterfaceManagerTest, ActiveLeafChannelOpensAtFiveHundredKilobit) {
  WriteIni("[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500\n");
  manager->LoadAdapterSettings(settings);
  // -1 opens every adapter that is switched on; an index of zero or more restricts the call to
  // that adapter.
  manager->InitAdapters(settings, -1);
  ASSERT_EQ(gLog.inits.size(), 1u);
  const AdapterInitRecord& r = gLog.inits[0];
  EXPECT_EQ(+r.AdapterType, 1);
  EXPECT_EQ(+r.SubMode, 1);
  EXPECT_EQ(+r.IdMode, 0);
  EXPECT_EQ(+r.Channel1, 0);
  EXPECT_EQ(+r.Channel2, -1);
  // The settings hold kilobits and the driver takes bits per second: 500 * 1000 = 500000. The
  // unwanted second channel is passed as handle -1 with rate 0.
  EXPECT_EQ(+r.BitRate1, 500000u);
  EXPECT_EQ(+r.BitRate2, 0u);
  EXPECT_EQ(settings[1].Handle1, 3);
  EXPECT_TRUE(settings[1].Channel1On);
  EXPECT_FALSE(settings[1].Channel2On);
  // Only the chosen index when one is given.
  manager->InitAdapters(settings, 2);
  // Adapter 2 is not active in the file, so choosing it opens nothing and the count stays at 1.
  EXPECT_EQ(gLog.inits.size(), 1u);
  manager->InitAdapters(settings, 1);
  // Adapter 1 already holds a handle from the first call, yet choosing it by index initialises it
  // once more.
  EXPECT_EQ(gLog.inits.size(), 2u);
}

// ACTIVE is matched without regard to case: "on" opens the adapter here just as "ON" does
// elsewhere. A refused open clears both channel flags of that adapter.
TEST_F(InterfaceManagerTest, FailedOrOffAdaptersStayClosed) {
  WriteIni(
      "[Kvaser Memorator HS/HS]\nACTIVE=on\nACTIVE_1=1\nACTIVE_2=1\nRATE_2=250\n"
      "[Kvaser Leaf Light HS]\nACTIVE=off\nACTIVE_1=1\n");
  manager->LoadAdapterSettings(settings);
  gLog.initResult = 0;
  manager->InitAdapters(settings, -1);
  ASSERT_EQ(gLog.inits.size(), 1u) << "ACTIVE=off is not opened";
  EXPECT_EQ(+gLog.inits[0].AdapterType, 2);
  EXPECT_EQ(+gLog.inits[0].BitRate2, 250000u);
  EXPECT_FALSE(settings[2].Channel1On);
  EXPECT_FALSE(settings[2].Channel2On);
  EXPECT_TRUE(settings[1].Channel1On) << "left until the next query";
  TDeviceRecArr devices;
  // The query clears the flag of the inactive adapter that InitAdapters skipped. After that no
  // channel is wanted in any adapter, so the library is not called.
  manager->QueryAdapterChannels(settings, devices);
  EXPECT_FALSE(settings[1].Channel1On);
  EXPECT_TRUE(gLog.infoSeen.empty()) << "nothing wanted, nothing asked";
}

TEST_F(InterfaceManagerTest, TextsTheDriverCannotTakeKeepTheAdapterClosed) {
  // The logger's library path: folder, delimiter and "Wendlow.DLL" (11 characters).
  const std::string folder243(243, 'f'), folder244(244, 'f');
  // The limits are tested on both sides. A rate is multiplied by 1000 into 32 bits: 4294967000
  // fits below 4294967295, 4294968000 does not. A library path may have 255 characters, so a
  // folder of 243 gives 243 + 1 + 11 = 255 and passes, while 244 gives 256. The FlexRay
  // configuration name may have 239. A bad rate on a channel that is not wanted does not matter.
  const struct {
    const char* what;
    std::string ini;
    std::string library;  // J2534 library (type 4) or program folder (type 11)
    bool opened;
  } cases[] = {
      {"whole rate", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=4294967\n", "", true},
      {"rate overflows", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=4294968\n", "",
       false},
      {"rate with unit", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=500k\n", "", false},
      {"fraction", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=12.5\n", "", false},
      {"negative", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=-500\n", "", false},
      {"empty rate", "[Kvaser Leaf Light HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_1=\n", "", false},
      {"unwanted channel's rate", "[Kvaser Memorator HS/HS]\nACTIVE=ON\nACTIVE_1=1\nRATE_2=bad\n",
       "", true},
      {"library 255", "[J2534]\nDEVICE_NAME=N (v.04.04)\nACTIVE=ON\n", std::string(255, 'l'), true},
      {"library 256", "[J2534]\nDEVICE_NAME=N (v.04.04)\nACTIVE=ON\n", std::string(256, 'l'),
       false},
      {"logger folder", "[Orvath Lunvar CT/LT]\nACTIVE=ON\nACTIVE_1=1\n", folder243, true},
      {"logger folder too long", "[Orvath Lunvar CT/LT]\nACTIVE=ON\nACTIVE_1=1\n", folder244,
       false},
      {"config 239", "[Flex Ray]\nACTIVE=ON\nACTIVE_1=1\nCONF_REG=" + std::string(239, 'c') + "\n",
       "", true},
      {"config 240", "[Flex Ray]\nACTIVE=ON\nACTIVE_1=1\nCONF_REG=" + std::string(240, 'c') + "\n",
       "", false},
  };
  for (const auto& c : cases) {
    gLog = LibraryLog{};
    WriteIni(c.ini);
    manager->LoadAdapterSettings(settings);
    // Library and folder are set after loading and stay set for later cases. This does no harm,
    // because each case's file activates a single adapter.
    if (c.ini.find("[J2534]") != std::string::npos) manager->SetPassThruLibrary(c.library);
    if (c.ini.find("Lunvar") != std::string::npos) manager->ProgramFolder = c.library;
    manager->InitAdapters(settings, -1);
    EXPECT_EQ(gLog.inits.size(), c.opened ? 1u : 0u) << c.what;
    // Checks more than the missing driver call: a refused adapter must also have its channel flags
    // cleared, so that later steps do not treat it as open.
    bool anyOn = false;
    for (const auto& s : settings) anyOn = anyOn || s.Channel1On || s.Channel2On;
    EXPECT_EQ(anyOn, c.opened) << c.what;
  }
}

// Adapters are opened by ascending type, 4, 6, 11, 12, and not in the order of the file's
// sections, where the Vector card comes last. The checks on inits and passThruNames depend on that
// order.
TEST_F(InterfaceManagerTest, PassThruFamiliesHandTheirLibraryAndModes) {
  WriteIni(
      "[J2534]\nACTIVE=ON\nDEVICE_NAME=N (v.04.04)\nCAN_ID=29\n"
      "[Orvath Lunvar CT/LT]\nACTIVE=ON\nACTIVE_1=1\nACTIVE_2=1\nRATE_2=125\n"
      "[Flex Ray]\nACTIVE=ON\nACTIVE_1=1\nCONF_REG=bus.frr\n"
      "[VectorXL PCMCIA Card]\nACTIVE=ON\nACTIVE_1=1\nCAN_ID=29\n");
  WriteRegistry("SOFTWARE\\PassThruSupport.04.04\\X", "Name", "N");
  WriteRegistry("SOFTWARE\\PassThruSupport.04.04\\X", "FunctionLibrary", "C:\\j\\x.dll");
  manager->LoadAdapterSettings(settings);
  manager->ScanPassThruDevices();
  std::string text;
  // The details are read before the device is selected, the same order as in the scan test. The
  // text itself is not checked here.
  manager->GetPassThruDeviceInfo(0, text);
  manager->SelectPassThruDevice("N (v.04.04)");
  manager->ProgramFolder = "/opt/orvath";
  manager->InitAdapters(settings, -1);
  ASSERT_EQ(gLog.inits.size(), 4u);
  EXPECT_EQ(+gLog.inits[0].AdapterType, 4);
  // The J2534 record carries the selected device's interface version, 4 for 04.04. The logger's
  // record carries 0, although it is opened afterwards in the same run.
  EXPECT_EQ(+gLog.inits[0].SubMode, 4);
  EXPECT_EQ(+gLog.inits[0].IdMode, 29);
  EXPECT_EQ(+gLog.inits[0].Channel1, 0) << "a chosen J2534 device is wanted";
  EXPECT_EQ(+gLog.inits[1].AdapterType, 6);
  EXPECT_EQ(+gLog.inits[1].IdMode, 29);
  EXPECT_EQ(+gLog.inits[2].AdapterType, 11);
  EXPECT_EQ(+gLog.inits[2].SubMode, 0);
  EXPECT_EQ(+gLog.inits[2].BitRate2, 125000u);
  EXPECT_EQ(+gLog.inits[3].AdapterType, 12);
  EXPECT_EQ(gLog.passThruNames,
            (std::vector<std::string>{"C:\\j\\x.dll", "/opt/orvath/Wendlow.DLL"}));
  EXPECT_EQ(gLog.flexRayConfigs, (std::vector<std::string>{"bus.frr"}));
  EXPECT_EQ(manager->PassThruMode, 0) << "the logger's own pass-through";
}

// The two registry layouts differ. Under the 04.04 root the device's values lie directly in the
// vendor key; under the older root they lie in Devices\Device1 below it. "NoDevice" has a name but
// no such subkey and is left out, so three vendor keys give two devices.
TEST_F(InterfaceManagerTest, RegistryScanFindsVersionedDevices) {
  manager->ScanPassThruDevices();
  EXPECT_TRUE(manager->PassThruDevices.empty()) << "empty registry";

  WriteRegistry("SOFTWARE\\PassThruSupport.04.04\\X", "Name", "N");
  WriteRegistry("SOFTWARE\\PassThruSupport.04.04\\X", "ConfigApplication", "C:\\a\\cfg.exe");
  WriteRegistry("SOFTWARE\\PassThruSupport.04.04\\X", "FunctionLibrary", "C:\\a\\lib.dll");
  WriteRegistry("SOFTWARE\\PassThruSupport\\NoDevice", "Name", "Lost");
  WriteRegistry("SOFTWARE\\PassThruSupport\\Vend", "Name", "Old");
  WriteRegistry("SOFTWARE\\PassThruSupport\\Vend\\Devices\\Device1", "FunctionLibrary", "o.dll");
  manager->ScanPassThruDevices();
  ASSERT_EQ(manager->PassThruDevices.size(), 2u);
  // The 02.02 devices come first in the list, although their keys are written last here.
  const TPassThruDevice& old = manager->PassThruDevices[0];
  EXPECT_EQ(old.DisplayName, "Old (v.02.02)");
  // In the old layout the vendor shown is the Name value "Old", not the key name "Vend"; in the
  // new one it is the key name "X".
  EXPECT_EQ(old.Vendor, "Old");
  EXPECT_EQ(old.Version, 2);
  EXPECT_EQ(old.KeyPath, "SOFTWARE\\PassThruSupport\\Vend\\Devices\\Device1");
  const TPassThruDevice& now = manager->PassThruDevices[1];
  EXPECT_EQ(now.DisplayName, "N (v.04.04)");
  EXPECT_EQ(now.Vendor, "X");
  EXPECT_EQ(now.Version, 4);

  std::string text;
  manager->GetPassThruDeviceInfo(1, text);
  // Lines end in a bare carriage return, and paths are cut to their file name for display.
  // FunctionLibrary keeps the full path, since that is what gets handed to the driver.
  EXPECT_EQ(text,
            "Manufacturer  : X\rDevice Name   : N\rConfig. App.  : cfg.exe\r"
            "Driver        : lib.dll\r");
  EXPECT_EQ(manager->PassThruDevices[1].FunctionLibrary, "C:\\a\\lib.dll");
  manager->SelectPassThruDevice("N (v.04.04)");
  EXPECT_EQ(manager->PassThruLibrary, "C:\\a\\lib.dll");
  EXPECT_EQ(manager->PassThruMode, 4);
  // An unknown name clears the earlier choice, so a stale library is not used for the next open.
  manager->SelectPassThruDevice("unknown");
  EXPECT_EQ(manager->PassThruLibrary, "");
  EXPECT_EQ(manager->PassThruMode, 0);
}

TEST_F(InterfaceManagerTest, UnreadableDeviceKeyShowsAMessageAndGivesNoText) {
  WriteRegistry("SOFTWARE\\PassThruSupport.04.04\\X", "Name", "N");
  manager->ScanPassThruDevices();
  ASSERT_EQ(manager->PassThruDevices.size(), 1u);
  vcl::TRegistry reg(win::KEY_ALL_ACCESS);
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // Deleted after the scan, so the list still names a key that can no longer be opened.
  reg.DeleteKey("SOFTWARE\\PassThruSupport.04.04\\X");
  std::vector<std::string> shown;
  // Catches the message box, which would otherwise wait for a user, and answers OK.
  auto previous =
      vcl::SetMessageDlgRoutine([&](const vcl::String& msg, vcl::TMsgDlgType, vcl::TMsgDlgButtons,
                                    int, int, int, const vcl::String&) {
        shown.push_back(msg);
        return static_cast<int>(vcl::mrOk);
      });
  std::string text = "old";
  manager->GetPassThruDeviceInfo(0, text);
  // Must run before the test ends, because the routine holds a reference to the local vector. No
  // assertion that could return early stands between installing and restoring it.
  vcl::SetMessageDlgRoutine(previous);
  EXPECT_EQ(text, "");
  EXPECT_EQ(shown, (std::vector<std::string>{"Error reading Passthru device Registry entries"}));
  EXPECT_EQ(manager->PassThruDevices.size(), 1u) << "the device stays listed";
}

// A failed query gives state 0 and switches the channel off; an answer gives 1 when offline and 2
// when online, and the channel stays on. The text is cut by the announced length and not by a
// terminator: length 3 turns "Leaf!" into "Lea". 8190 is the longest length accepted.
TEST_F(InterfaceManagerTest, PresenceStatesAndDeviceInformation) {
  const struct {
    uint8_t result, online;
    uint16_t length;
    int32_t type;
    uint8_t state;
    bool stillOn;
    std::string info;
  } cases[] = {
      {1, 1, 5, 1, 2, true, "Leaf!"},   {1, 0, 3, 1, 1, true, "Lea"},
      {1, 0, 8190, 1, 1, true, ""},      // copied whole (checked by size below)
      {1, 0, 8191, 1, 1, true, "keep"},  // too long: left as it was
      {1, 0, 5, 12, 1, true, "keep"},    // FlexRay: left as it was
      {0, 0, 5, 1, 0, false, "keep"},
  };
  for (const auto& c : cases) {
    gLog = LibraryLog{};
    gLog.infoResult = c.result;
    gLog.infoOnline = c.online;
    gLog.infoLength = c.length;
    // No file exists in this test, so this restores the defaults and undoes what the previous case
    // changed. It comes before taking the reference s, which a reload could leave dangling.
    manager->LoadAdapterSettings(settings);
    TAdapterSettings& s = settings[static_cast<size_t>(c.type)];
    s.Active = "ON";
    s.Channel1On = true;
    // Set by hand without opening anything. The value differs from channel number 0, so the check
    // on infoChannels proves that the library is asked with the handle.
    s.Handle1 = 7;
    s.DeviceInfo = {'k', 'e', 'e', 'p'};
    TDeviceRecArr devices(1);
    devices[0].AdapterType = c.type;
    devices[0].Channel = 0;
    manager->QueryAdapterChannels(settings, devices);
    ASSERT_EQ(gLog.infoSeen.size(), 1u);
    EXPECT_EQ(gLog.infoSeen[0], c.type);
    EXPECT_EQ(gLog.infoChannels[0], 7);
    EXPECT_EQ(s.ChannelState1, c.state) << c.length;
    EXPECT_EQ(s.Channel1On, c.stillOn);
    if (c.length == 8190)
      EXPECT_EQ(s.DeviceInfo.size(), 8190u);
    else
      EXPECT_EQ(std::string(s.DeviceInfo.begin(), s.DeviceInfo.end()), c.info) << c.length;
    EXPECT_EQ(devices[0].State, c.state);
    EXPECT_EQ(devices[0].Handle, 7);
    // Carries the state over unchanged and adds the rate as text and number. Both are filled even
    // for the case whose query failed.
    manager->UpdateDeviceStates(settings, devices);
    EXPECT_EQ(devices[0].State, c.state);
    EXPECT_EQ(devices[0].BaudText, "500");
    EXPECT_EQ(devices[0].BaudRate, 500);
  }
}

TEST_F(InterfaceManagerTest, CallbacksAndTraceGoThroughTheLibraries) {
  manager->ModuleFrameCallback = ModuleFrame;
  manager->RegisterCallbacks();
  // Registration order matters to this comparison, as the log is one list across three libraries.
  EXPECT_EQ(gLog.calls, (std::vector<std::string>{"SendNewInterfaceMessage", "SendCallBackToQuenby",
                                                  "DllRcvCallBack", "ReflashStatusCallBack"}));
  gLog.calls.clear();
  TDeviceRec device;
  device.AdapterType = 2;
  device.Channel = 1;
  // Starting hands over the callback before logging begins; stopping ends the log before the trace
  // is freed. The shared call list fixes both orders.
  manager->StartCanTrace(true, device, false);
  manager->StartCanTrace(false, device, false);
  EXPECT_EQ(gLog.calls,
            (std::vector<std::string>{"SendCanTraceCallBack", "QuenbyTraceViewerStartLogging",
                                      "StopCanTraceLog", "FreeCanTrace"}));
  ASSERT_EQ(gLog.traceStarts.size(), 1u);
  EXPECT_EQ(gLog.traceStarts[0].AdapterType, 2);
  EXPECT_EQ(gLog.traceStarts[0].Channel, 1);
  gLog.calls.clear();
  // In USB mode a start request is ignored unless the last argument forces it. A forced start
  // makes the same two calls as a normal one.
  manager->SetUsbMode(true);
  manager->StartCanTrace(true, device, false);
  EXPECT_TRUE(gLog.calls.empty()) << "USB mode without force";
  manager->StartCanTrace(true, device, true);
  EXPECT_EQ(gLog.calls.size(), 2u);
  gLog.calls.clear();
  manager->CloseUsbDevice();
  // Destroyed inside the test so that calls made by the destructor can be checked. TearDown runs
  // afterwards and does not touch the manager.
  manager.reset();
  EXPECT_EQ(gLog.calls, (std::vector<std::string>{"CloseDevice 0", "CloseOstrel16Driver"}));
}

}  // namespace

namespace {

// Items lists nodes of every level in one sequence, so nodes with a parent are skipped.
std::vector<std::string> RootCaptions(vcl::TTreeView& view) {
  std::vector<std::string> out;
  for (int i = 0; i < view.Items().Count(); ++i)
    if (!view.Items().Item(i)->Parent()) out.push_back(view.Items().Item(i)->Text());
  return out;
}

TEST_F(InterfaceManagerTest, TreeOffersOnlyTheUsableAdaptersAndNamesTheirChannels) {
  vcl::TTreeView view(nullptr);
  // Both passes fill the same view, so the second also shows that a refill replaces the old nodes.
  // The registry key is written before loading, and the test makes no scan call of its own.
  for (bool withDevice : {false, true}) {
    if (withDevice) WriteRegistry("SOFTWARE\\PassThruSupport.04.04\\X", "Name", "N");
    WriteIni("[Kvaser Memorator HS/HS]\nACTIVE=on\nACTIVE_2=1\nRATE_2=250\n");
    manager->LoadAdapterSettings(settings);
    TPropDataList tree;
    manager->BuildDeviceTree(settings, tree, false);
    TDeviceRecArr devices;
    manager->FillDeviceTree(tree, view, devices);
    std::vector<std::string> roots{"Kvaser Leaf Light HS", "Kvaser Memorator HS/HS"};
    if (withDevice) roots.push_back("J2534");
    roots.insert(roots.end(), {"Orvath Lunvar CT/LT", "Kvaser USBcan Light 4xHS"});
    EXPECT_EQ(RootCaptions(view), roots);
    std::vector<std::string> names;
    for (const TDeviceRec& d : devices) names.push_back(d.Name);
    // A one-channel adapter is listed under its plain name and a J2534 device under its display
    // name; two-channel adapters get one entry per channel. That makes seven entries, or eight
    // with the J2534 device.
    std::vector<std::string> expected{"Kvaser Leaf Light HS", "Kvaser Memorator HS/HS, Channel 0",
                                      "Kvaser Memorator HS/HS, Channel 1"};
    if (withDevice) expected.push_back("N (v.04.04)");
    expected.insert(expected.end(),
                    {"Orvath Lunvar CT/LT, Channel HS", "Orvath Lunvar CT/LT, Channel MS",
                     "Kvaser USBcan Light 4xHS, Channel 0", "Kvaser USBcan Light 4xHS, Channel 1"});
    EXPECT_EQ(names, expected);
    for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].DeviceIndex, int32_t(i));
    // Index 2 is the Memorator's second channel in both passes, because the J2534 entry comes
    // after it.
    const TDeviceRec& second = devices[2];
    EXPECT_EQ(second.AdapterType, 2);
    EXPECT_EQ(second.Channel, 1);
    EXPECT_TRUE(second.IsActive);
    EXPECT_FALSE(devices[1].IsActive);
    // The channel node carries its properties and its parent's caption.
    vcl::TTreeNode* memorator = view.Items().Item(2);
    // Item counts nodes of all levels: 0 is the Leaf root, 1 its child, 2 the Memorator root.
    ASSERT_EQ(memorator->Text(), "Kvaser Memorator HS/HS");
    ASSERT_EQ(memorator->Count(), 2);
    const auto* data = static_cast<const TDeviceData*>(memorator->Item(1)->Data);
    // Data is an untyped pointer and the cast checks nothing, so a null must end the test before
    // data is used.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Kind, TDeviceData::kChannel);
    EXPECT_EQ(data->FindValue("baud-rate"), "250");
    // The test makes no InitAdapters call, so this status comes from the channel being switched on
    // in the settings.
    EXPECT_EQ(data->FindValue("STATUS"), "Initialized");
    EXPECT_EQ(data->FindValue("PARENT"), "Kvaser Memorator HS/HS");
    EXPECT_EQ(data->FindValue("missing"), "");
  }
}

}  // namespace

namespace {

struct AmbrettLog {
  // The defaults describe an absent logger: not ready, and a non-zero connection result, which
  // means failure. The case loop sets 1 and 0 to get a connected one.
  int32_t ready = 0, connected = 7;
  // Byte 0 holds the kind of logger, and its identifier starts at byte 5 and takes up to ten
  // bytes.
  std::array<uint8_t, 16> record{};
  int32_t versionResult = 1;
  std::vector<std::string> calls;
};
AmbrettLog gAmbrett;
uint8_t AmbrettReady() { return gAmbrett.ready; }
uint8_t AmbrettConnected(uint8_t* r) {
  std::memcpy(r, gAmbrett.record.data(), 16);
  return gAmbrett.connected;
}
// The literal is 14 bytes long: 11 characters, a zero at index 11, the Z at index 12 and the
// closing zero. The manager takes a fixed 12 bytes, so the expected text includes the zero at
// index 11.
uint8_t AmbrettVersion(const char*, uint8_t* b) {
  std::memcpy(b, "1.2.3_4.5.6\0Z", 14);  // byte 12 must not reach the text
  return gAmbrett.versionResult;
}
// Logs whether a file was passed and not its path, which lies in a temporary folder. The null
// check is needed because adding a null pointer to a std::string is undefined.
uint8_t AmbrettUpdate(const char* file, const char* log) {
  gAmbrett.calls.push_back(std::string("UpdateFirmware ") + log + " " + (file ? "file" : ""));
  return 1;
}
uint8_t AmbrettLoggerUpdate(const char*, const char* log) {
  gAmbrett.calls.push_back(std::string("UpdateLoggerFirmware ") + log);
  return 1;
}
void AmbrettReflash(ReflashStatusCallback) { gAmbrett.calls.push_back("ReflashStatusCallBack"); }

TEST_F(InterfaceManagerTest, LoggerFirmwareGoesByTheConnectedKind) {
  // Assigned to the fixture's imports after SetUp has already built the manager from them.
  imports.Ambrett.DeviceIsReady = AmbrettReady;
  imports.Ambrett.GetConnected = AmbrettConnected;
  imports.Ambrett.GetFileNameFirmwareVersion = AmbrettVersion;
  imports.Ambrett.UpdateFirmware = AmbrettUpdate;
  imports.Ambrett.UpdateLoggerFirmware = AmbrettLoggerUpdate;
  imports.Ambrett.ReflashStatusCallBack = AmbrettReflash;
  const std::string image = orvtest::MakeTempDir("fw") + "/logger.bin";
  std::string text = "x";
  manager->SetFirmwareFileName(image);
  manager->GetFirmwareFileVersion(text);
  EXPECT_EQ(text, "") << "no such file";
  // The file name was set while the file was missing; creating it is enough for the next call to
  // find it, without setting the name again.
  std::ofstream(image) << "image";
  manager->GetFirmwareFileVersion(text);
  EXPECT_EQ(text, std::string("1.2.3_4.5.6\0", 12));
  gAmbrett.versionResult = 0;
  manager->GetFirmwareFileVersion(text);
  EXPECT_EQ(text, "");

  // No device: nothing connected, no update.
  gAmbrett = AmbrettLog{};
  EXPECT_FALSE(manager->ReadConnectedDevice());
  manager->GetConnectedLoggerId(text);
  EXPECT_EQ(text, "");
  manager->UpdateLoggerFirmware();
  EXPECT_TRUE(gAmbrett.calls.empty());

  // Kinds 0, 1 and 3 go to the general firmware update, 4 to the logger's own. Kind 2 and the
  // unknown 9 start no update, yet the status callback is still registered first.
  const struct {
    uint8_t kind;
    std::vector<std::string> calls;
  } cases[] = {
      {0, {"ReflashStatusCallBack", "UpdateFirmware Reflash.log file"}},
      {1, {"ReflashStatusCallBack", "UpdateFirmware Reflash.log file"}},
      {2, {"ReflashStatusCallBack"}},
      {3, {"ReflashStatusCallBack", "UpdateFirmware Reflash.log file"}},
      {4, {"ReflashStatusCallBack", "UpdateLoggerFirmware Reflash.log"}},
      {9, {"ReflashStatusCallBack"}},
  };
  for (const auto& c : cases) {
    gAmbrett = AmbrettLog{};
    gAmbrett.ready = 1;
    gAmbrett.connected = 0;
    gAmbrett.record[0] = c.kind;
    std::memcpy(gAmbrett.record.data() + 5, "LV1234\0\0\0\0", 10);
    // Has to succeed before the next two calls, which work from the connected device it has read.
    ASSERT_TRUE(manager->ReadConnectedDevice());
    manager->GetConnectedLoggerId(text);
    // The ten identifier bytes are padded with zeros, and the padding must not reach the text.
    EXPECT_EQ(text, "LV1234");
    manager->UpdateLoggerFirmware();
    EXPECT_EQ(gAmbrett.calls, c.calls) << int(c.kind);
  }
}

}  // namespace
