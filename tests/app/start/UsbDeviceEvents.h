// The maker's USB devices as the platform reports them: their device-interface names, their
// enumeration keys in the registry, and a simulated plug-in or removal through the platform's
// device-change notification.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vcl/Registry.h"
#include "win/hooks.h"

namespace usbtest {

inline constexpr const char* kOstrelName =
    "\\\\?\\USB#VID_16D0&PID_0D97#7&2A1B#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
inline constexpr const char* kLunvarName =
    "\\\\?\\USB#VID_16D0&PID_07C2#9&77#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
inline constexpr const char* kUsbClassGuid = "{36FC9E60-C465-11CF-8056-444553540000}";

inline void WriteKey(const std::string& key, const std::string& name, const std::string& value) {
  vcl::TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, value);
  reg.CloseKey();
}

// The enumeration keys of the thermocouple module and the logger: both of the USB device class.
inline void RegisterMakersDevices() {
  WriteKey("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_16D0&PID_0D97\\7&2A1B", "ClassGUID",
           kUsbClassGuid);
  WriteKey("SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_16D0&PID_07C2\\9&77", "ClassGUID",
           kUsbClassGuid);
}

// A device interface of the USB device class arrives or goes.
inline void Fire(const char* name, bool arrival = true) {
  win::DeviceChangeEvent e{};
  e.event = arrival ? win::DBT_DEVICEARRIVAL : win::DBT_DEVICEREMOVECOMPLETE;
  e.deviceType = win::DBT_DEVTYP_DEVICEINTERFACE;
  e.classGuid = win::GUID_DEVINTERFACE_USB_DEVICE;
  e.name = name;
  win::FireDeviceChange(e);
}

}  // namespace usbtest
