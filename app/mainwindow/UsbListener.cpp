// The USB arrival listener and the main window's handling of the maker's USB devices.
#include "mainwindow/UsbListener.h"

#include <algorithm>

#include "calibration/ReportPropForm.h"
#include "mainwindow/MainForm.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

namespace {

// Friendly names of the maker's devices by hardware ID part, where the registry names none.
struct KnownUsbDevice {
  const char* hardwareId;
  const char* friendlyName;
};
constexpr KnownUsbDevice kKnownUsbDevices[] = {
    {"VID_16D0&PID_07C2", "Orvath Technology Lunvar"},
    {"VID_16D0&PID_0D97", "Orvath Technology Ostrelxx"},
    {"VID_16D0&PID_0F14", "Orvath Technology Halvex"},
};

constexpr const char* kUsbDeviceClass = "{36FC9E60-C465-11CF-8056-444553540000}";

// The text between the Index-th and the next "#" (Index from 1); empty when there is none.
std::string NamePart(const std::string& Name, int Index) {
  size_t from = 0;
  for (int i = 0; i < Index; ++i) {
    from = Name.find('#', from);
    if (from == std::string::npos) return {};
    ++from;
  }
  const size_t to = Name.find('#', from);
  return Name.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Registry key names come from outside: a part that would step out of its key is not used.
bool IsPlainKeyPart(const std::string& Part) {
  return !Part.empty() && Part.find('\\') == std::string::npos && Part != "." && Part != "..";
}

}  // namespace

TUsbClass::TUsbClass(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  notify_ = win::RegisterDeviceNotification(
      [this](const win::DeviceChangeEvent& e) { HandleDeviceChange(e); },
      &win::GUID_DEVINTERFACE_USB_DEVICE);
}

TUsbClass::~TUsbClass() {
  if (notify_) win::UnregisterDeviceNotification(notify_);
}

std::string TUsbClass::DriveFromMask(uint32_t UnitMask) {
  if (UnitMask == 0 || (UnitMask & (UnitMask - 1)) != 0) return {};
  int bit = 0;
  while (!(UnitMask & 1u)) UnitMask >>= 1, ++bit;
  if (bit > 25) return {};
  return std::string(1, static_cast<char>('A' + bit)) + ":";
}

void TUsbClass::GetUsbDeviceInfo(const std::string& DeviceName, std::string& ClassGuid,
                                 std::string& Friendly, std::string& DeviceDesc) {
  ClassGuid.clear();
  Friendly.clear();
  DeviceDesc.clear();
  if (DeviceName.empty()) return;
  const std::string hardware = NamePart(DeviceName, 1), instance = NamePart(DeviceName, 2);
  if (IsPlainKeyPart(hardware) && IsPlainKeyPart(instance)) {
    try {
      vcl::TRegistry reg(win::KEY_READ);
      reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
      if (reg.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Enum\\USB\\" + hardware + "\\" +
                              instance)) {
        if (reg.ValueExists("ClassGUID")) ClassGuid = reg.ReadString("ClassGUID");
        reg.CloseKey();
        vcl::TStringList kinds;
        if (reg.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR")) {
          reg.GetKeyNames(kinds);
          reg.CloseKey();
        }
        for (int k = 0; k < kinds.Count(); ++k) {
          const std::string kind = kinds[k];
          if (!IsPlainKeyPart(kind)) continue;
          vcl::TStringList subs;
          if (!reg.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\" + kind)) continue;
          reg.GetKeyNames(subs);
          reg.CloseKey();
          bool matched = false;
          for (int s = 0; s < subs.Count(); ++s) {
            const std::string sub = subs[s];
            if (!IsPlainKeyPart(sub) || !vcl::MatchesMask(sub, instance + "*")) continue;
            if (!reg.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\" + kind + "\\" +
                                     sub))
              continue;
            matched = true;
            if (reg.ValueExists("DeviceDesc")) DeviceDesc = reg.ReadString("DeviceDesc");
            if (reg.ValueExists("FriendlyName")) Friendly = reg.ReadString("FriendlyName");
            reg.CloseKey();
          }
          if (matched) break;
        }
      }
    } catch (const std::exception&) {
      // A key or value that cannot be read leaves its result empty.
    }
  }
  if (Friendly.empty())
    for (const KnownUsbDevice& d : kKnownUsbDevices)
      if (hardware == d.hardwareId) Friendly = d.friendlyName;
}

void TUsbClass::HandleDeviceChange(const win::DeviceChangeEvent& Event) {
  if (Event.event != win::DBT_DEVICEARRIVAL && Event.event != win::DBT_DEVICEREMOVECOMPLETE) return;
  const bool inserted = Event.event == win::DBT_DEVICEARRIVAL;
  if (Event.deviceType == win::DBT_DEVTYP_VOLUME) {
    if (OnDevVolume) OnDevVolume(this, inserted, DriveFromMask(Event.unitMask));
  } else if (Event.deviceType == win::DBT_DEVTYP_DEVICEINTERFACE) {
    Inserted = inserted;
    GetUsbDeviceInfo(Event.name, DevType, FriendlyName, DriverName);
    if (OnUsbChange) OnUsbChange(this);
  }
}

// ---------------------------------------------------------------- the main window's handling

void TfrmMain::UsbClass1UsbChange(vcl::TObject* Sender) {
  auto* usb = dynamic_cast<TUsbClass*>(Sender);
  if (!usb || ReprogrammingRunning) return;
  if (vcl::UpperCase(usb->DevType) != kUsbDeviceClass) return;
  if (usb->FriendlyName != "Orvath Technology Lunvar" &&
      usb->FriendlyName != "Orvath Technology Ostrelxx")
    return;
  UsbBusy = true;
  CheckUsbInterface();
  if (usb->Inserted && InterfaceManager) {
    SetStatusLogEnabled(false);
    PrepareCommandRecord(0x7E5);
    ReceivedReplies.clear();
    // The module is addressed by the serial of the one reply; with none or several the frames
    // would address nobody or the wrong module.
    if (QueryAllNodes(93)) {
      TakeReplyFrames(false);
      std::vector<TReplyFrame> serials;
      for (const TReplyFrame& r : AllNodeReplies)
        if (r[0] == 93) serials.push_back(r);
      if (serials.size() == 1) {
        const TReplyFrame& r = serials.front();
        SendCommandNoReply(67, r[1], r[2], r[3], r[4]);
        SendCommandChecked(17, 1);
        SendCommandChecked(23);
      }
    }
    SwitchAllToOperation();
    win::Sleep(500);
    SetStatusLogEnabled(true);
    FirmwareCheckDue = true;
  }
  if (MeasurementRunning) {
    // The measurement stops (offering to save the log) unless the CAN device arrived absent.
    const TDeviceRec* d = GetDeviceRec();
    if (StopMeasurementHook && !(usb->Inserted && (!d || d->State == 0)))
      StopMeasurementHook(false);
    tmrUSBDriver->SetEnabled(IsUSBDriverMode());
    StartCanTrace(!IsUSBDriverMode());
    win::Sleep(100);
    if (!IsUSBDriverMode()) {
      win::Sleep(500);
      NodeScanCounter = 6;
      SerialChanged = true;
      LaidOutProductType = 6;
      InquireFirmwareVersion(true, false);
      InquireIdentity(91);
      ecbNodeIDChange(ecbNodeID);
    }
    // An arrival restarts the measurement: measurement mode on again (the module's channel
    // settings read anew), then the signals of channels the module does not carry leave the log.
    if (usb->Inserted && PageCode == kPageMeasurement && MeasurementModeHook) {
      MeasurementModeHook(true);
      RemoveHiddenChannelSignals(true);
    }
  }
  if (!MeasurementRunning) {
    // Nothing is measured: the restart only refreshes the module's identity (offering a
    // firmware update when one is due), the online display and the pages of the module now in
    // use.
    Ops().OfferFirmwareUpdate();
    UpdateOnlineState(true, 3);
    ApplyProductLayout(false);
  }
  if (IsUSBDriverMode()) actNode->SetEnabled(false);
  // An open report-settings window adapts its panels to the module now connected.
  if (vcl::Screen)
    for (int i = 0; i < vcl::Screen->FormCount(); ++i)
      if (auto* report = dynamic_cast<TfrmReportProp*>(vcl::Screen->Forms(i))) {
        report->SetProductType(ProductType);
        report->SetAdditionalSensors(AdditionalSensorKind);
      }
  UsbBusy = false;
}
