// Unit CUnitUSBListener: TUsbClass tells its owner when a USB device interface or a drive
// arrives or goes. It subscribes to the platform's device-change notification (in place of a
// hidden message window) for the USB device interface class, and looks a device up in the
// registry's enumeration keys by its interface name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vcl/Components.h"
#include "win/hooks.h"

class TUsbClass : public vcl::TComponent {
 public:
  explicit TUsbClass(vcl::TComponent* AOwner);
  ~TUsbClass() override;

  // A device interface arrived (Inserted) or went: while the event runs, the fields below hold
  // its class GUID, device description and friendly name.
  vcl::TNotifyEvent OnUsbChange;
  bool Inserted = false;
  std::string DevType, DriverName, FriendlyName;
  // A drive arrived or went, with its drive text ("A:" to "Z:").
  std::function<void(vcl::TObject* Sender, bool Inserted, const std::string& Drive)> OnDevVolume;

  // Class GUID, friendly name and device description of a device interface name ("\\?\USB#
  // VID_..&PID_..#instance#{class}"); empty texts where nothing is found.
  static void GetUsbDeviceInfo(const std::string& DeviceName, std::string& ClassGuid,
                               std::string& Friendly, std::string& DeviceDesc);
  // "A:" to "Z:" for a mask with exactly one bit set; empty otherwise.
  static std::string DriveFromMask(uint32_t UnitMask);
  void HandleDeviceChange(const win::DeviceChangeEvent& Event);

 private:
  win::HDEVNOTIFY notify_ = nullptr;
};
