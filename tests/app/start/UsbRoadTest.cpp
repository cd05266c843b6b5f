// The USB arrival listener: the device-interface lookup in the registry, the drive text, and the
// main window's handling of the maker's thermocouple module and logger (re-addressing the module
// over the scripted USB driver, or on the CAN bus).
#include <algorithm>

#include "MaintenanceRoad.h"
#include "UsbDeviceEvents.h"
#include "calibration/ReportPropForm.h"
#include "mainwindow/UsbListener.h"
#include "vcl/Registry.h"
#include "win/library.h"

namespace {

using namespace usbtest;

TEST(UsbListener, DriveFromMaskNeedsExactlyOneBit) {
  const struct {
    uint32_t mask;
    const char* drive;
  } cases[] = {{0x1, "A:"}, {0x10, "E:"}, {1u << 25, "Z:"}, {0x11, ""}, {0, ""}, {1u << 26, ""}};
  for (const auto& c : cases) EXPECT_EQ(TUsbClass::DriveFromMask(c.mask), c.drive) << c.mask;
}

TEST(UsbListener, DeviceInfoFromTheRegistryAndTheFallbackNames) {
  WriteKey("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_0001\\55AA", "ClassGUID",
           "{36fc9e60-c465-11cf-8056-444553540000}");
  WriteKey("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_X\\55AA&0", "FriendlyName", "Stick");
  WriteKey("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_X\\55AA&0", "DeviceDesc",
           "Disk drive");
  std::string guid, friendly, desc;
  TUsbClass::GetUsbDeviceInfo("\\\\?\\USB#VID_1234&PID_0001#55AA#{A5DC}", guid, friendly, desc);
  EXPECT_EQ(guid, "{36fc9e60-c465-11cf-8056-444553540000}");
  EXPECT_EQ(friendly, "Stick");
  EXPECT_EQ(desc, "Disk drive");
  // Not in the registry: the maker's table by hardware ID, exact.
  TUsbClass::GetUsbDeviceInfo("\\\\?\\USB#VID_16D0&PID_0F14#1#{x}", guid, friendly, desc);
  EXPECT_EQ(guid, "");
  EXPECT_EQ(friendly, "Orvath Technology Halvex");
  TUsbClass::GetUsbDeviceInfo("\\\\?\\USB#vid_16d0&pid_0f14#1#{x}", guid, friendly, desc);
  EXPECT_EQ(friendly, "");
  // Names that are empty, without parts or stepping out of their key give nothing.
  for (const char* bad :
       {"", "plain", "#", "##", "\\\\?\\USB#..#..#", "\\\\?\\USB#VID_1234&PID_0001#55AA\\..#",
        "\\\\?\\USB#VID_1234&PID_0001\\55AA#x#"}) {
    TUsbClass::GetUsbDeviceInfo(bad, guid, friendly, desc);
    EXPECT_EQ(guid + friendly + desc, "") << bad;
  }
}

class UsbRoad : public MaintenanceRoad {
 protected:
  // The window on the bus with the scripted thermocouple-module library bound.
  void StartBound(std::vector<sim::SimModuleConfig> configs) {
    LintornFixture = "scripted";
    Start(std::move(configs), 500);
    lintorn = win::LoadLibrary((folder + "Lintorn.so").c_str());
    ASSERT_NE(lintorn, nullptr);
    script = win::GetProcAddressAs<void (*)(int32_t, int32_t, uint32_t)>(lintorn, "ScriptLintorn");
    take = win::GetProcAddressAs<int32_t (*)(ModuleCommandRecord*, int32_t)>(lintorn,
                                                                             "TakeLintornCommands");
    ASSERT_TRUE(script && take);
  }
  void StartScripted(std::vector<sim::SimModuleConfig> configs, bool present, bool answer,
                     uint32_t serial) {
    StartBound(std::move(configs));
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    script(present, answer, serial);
    RegisterMakersDevices();
    form->FirmwareCheckDue = false;
    Requests();
  }
  void TearDown() override {
    if (lintorn) win::FreeLibrary(lintorn);
    MaintenanceRoad::TearDown();
  }
  // The module's cable plugged in or pulled: the driver reports it, then the device event comes.
  void Plug(bool in) {
    script(in, in, 0x00C0FFEE);
    Fire(kOstrelName, in);
  }
  std::vector<std::vector<uint8_t>> UsbCommands() {
    ModuleCommandRecord r[64];
    const int32_t n = take(r, 64);
    std::vector<std::vector<uint8_t>> v;
    for (int32_t i = 0; i < n; ++i) v.emplace_back(r[i].command, r[i].command + 8);
    return v;
  }
  win::HMODULE lintorn = nullptr;
  void (*script)(int32_t, int32_t, uint32_t) = nullptr;
  int32_t (*take)(ModuleCommandRecord*, int32_t) = nullptr;
};

TEST_F(UsbRoad, ThermocoupleModuleArrivalReaddressesTheModuleOverUsb) {
  StartScripted({BaseModule(0x0A)}, true, true, 0x00C0FFEE);
  Fire(kOstrelName);
  EXPECT_TRUE(form->InterfaceManager->UsbMode);
  const std::vector<std::vector<uint8_t>> sent = UsbCommands();
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(std::vector<std::vector<uint8_t>>(sent.begin(), sent.begin() + 5),
            (std::vector<std::vector<uint8_t>>{{93, 0, 0, 0, 0, 0, 0, 0},
                                               {67, 0xEE, 0xFF, 0xC0, 0x00, 0, 0, 0},
                                               {17, 1, 0, 0, 0, 0, 0, 0},
                                               {23, 0, 0, 0, 0, 0, 0, 0},
                                               {4, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_TRUE(form->FirmwareCheckDue);
  EXPECT_FALSE(form->UsbBusy);
  EXPECT_FALSE(form->actNode->Enabled());
}

TEST_F(UsbRoad, NoSerialReplyAddressesNobody) {
  StartScripted({BaseModule(0x0A)}, true, false, 0);
  Fire(kOstrelName);
  const std::vector<std::vector<uint8_t>> sent = UsbCommands();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(
      std::vector<std::vector<uint8_t>>(sent.begin(), sent.begin() + 2),
      (std::vector<std::vector<uint8_t>>{{93, 0, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0}}));
  for (const auto& c : sent) EXPECT_TRUE(c[0] != 67 && c[0] != 17 && c[0] != 23) << int(c[0]);
}

// On the CAN bus (no USB device) several modules answer: none of them is renumbered.
TEST_F(UsbRoad, SeveralSerialRepliesOnTheBusAddressNobody) {
  StartScripted({BaseModule(0x0A), BaseModule(0x0B)}, false, false, 0);
  Fire(kLunvarName);
  EXPECT_FALSE(form->InterfaceManager->UsbMode);
  const std::vector<uint8_t> codes = Codes(Requests());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 93);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 67), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 17), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 23), 0);
  EXPECT_TRUE(form->FirmwareCheckDue);
}

TEST_F(UsbRoad, AnOpenReportSettingsWindowFollowsTheModule) {
  sim::SimModuleConfig rtd = BaseModule(0x0A);
  rtd.boardCode = 1;
  StartScripted({rtd}, false, false, 0);
  TfrmReportProp report(nullptr, folder + "ini/");
  report.SetProductType(12);  // the 8-channel analog model has no thermocouple panel
  report.SetAdditionalSensors(0);
  ASSERT_FALSE(report.NominalPanel(1)->Visible());
  Fire(kLunvarName);
  EXPECT_EQ(form->ProductType, productcodes::kTypeBase);
  EXPECT_TRUE(report.NominalPanel(1)->Visible()) << "thermocouples for the base module";
  EXPECT_TRUE(report.NominalPanel(2)->Visible()) << "RTD for its board";
  EXPECT_FALSE(report.NominalPanel(0)->Visible());
}

// Nothing is measured: the arrival refreshes the module's identity and the online display, the
// removal hands the window back to the CAN interface.
TEST_F(UsbRoad, PlugAndUnplugWhileNotMeasuringRefreshTheOnlineDisplay) {
  StartScripted({BaseModule(0x0A)}, false, false, 0);
  ASSERT_FALSE(form->MeasurementRunning);
  UsbCommands();
  Plug(true);
  std::vector<uint8_t> codes;
  for (const auto& c : UsbCommands()) codes.push_back(c[0]);
  const auto store = std::find(codes.begin(), codes.end(), 23);
  ASSERT_NE(store, codes.end());
  EXPECT_NE(std::find(store, codes.end(), 91), codes.end()) << "product code read after";
  EXPECT_EQ(Panel(5), "USB Driver");
  EXPECT_EQ(Panel(1), "ON Line");
  Plug(false);
  EXPECT_FALSE(form->InterfaceManager->UsbMode);
  EXPECT_EQ(Panel(5), "Kvaser Leaf Light HS") << "the CAN module's online display";
}

// The driver's USB status is polled at every device check: a module plugged in before the
// window started is found at the first check, and the General page shows the USB cable instead
// of the adapter tree; pulling it gives the tree back.
TEST_F(UsbRoad, ModulePresentAtStartIsFoundAtTheFirstDeviceCheck) {
  StartBound({BaseModule(0x0A)});
  script(true, true, 0x00C0FFEE);
  RunCountdown();
  ASSERT_FALSE(form->InterfaceManager->UsbMode);
  form->Show();
  form->tmrCheckDevicesTimer(nullptr);
  EXPECT_TRUE(form->InterfaceManager->UsbMode);
  EXPECT_TRUE(form->imgUSBDriver->Visible());
  EXPECT_FALSE(form->twDevFilter->Visible());
  EXPECT_FALSE(form->imgDevice->Visible());
  EXPECT_FALSE(form->actInterface->Visible());
  script(false, false, 0);
  form->tmrCheckDevicesTimer(nullptr);
  EXPECT_FALSE(form->InterfaceManager->UsbMode);
  EXPECT_FALSE(form->imgUSBDriver->Visible());
  EXPECT_TRUE(form->twDevFilter->Visible());
  EXPECT_TRUE(form->actInterface->Visible());
  EXPECT_FALSE(form->imgDevice->Visible()) << "the adapter has no picture: no blank image";
}

TEST_F(UsbRoad, IgnoredWhileReprogrammingAndForOtherDevices) {
  StartScripted({BaseModule(0x0A)}, true, true, 0x00C0FFEE);
  form->ReprogrammingRunning = true;
  Fire(kOstrelName);
  EXPECT_TRUE(UsbCommands().empty());
  EXPECT_FALSE(form->FirmwareCheckDue);
  form->ReprogrammingRunning = false;
  // The logger model's fallback name is not one the window handles; a stick neither.
  Fire("\\\\?\\USB#VID_16D0&PID_0F14#3#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  Fire("\\\\?\\USB#VID_0781&PID_5567#4#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  EXPECT_TRUE(UsbCommands().empty());
  // A volume event reaches the volume handler only.
  std::vector<std::string> drives;
  form->UsbClass1->OnDevVolume = [&drives](vcl::TObject*, bool, const std::string& d) {
    drives.push_back(d);
  };
  win::DeviceChangeEvent e{};
  e.event = win::DBT_DEVICEARRIVAL;
  e.deviceType = win::DBT_DEVTYP_VOLUME;
  e.unitMask = 0x10;
  win::FireDeviceChange(e);
  EXPECT_EQ(drives, std::vector<std::string>{"E:"});
  EXPECT_TRUE(UsbCommands().empty());
}

}  // namespace
