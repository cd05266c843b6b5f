// The libusb backend on a machine without the devices (or without USB access): nothing listed,
// nothing opens. Runs last in its process, so the simulated tests keep their backend.
#include <gtest/gtest.h>

#include "usb/usb.h"

namespace {

TEST(UsbLibusb, NoDeviceListedOrOpened) {
  usb::SelectBackend(usb::BackendKind::Libusb);
  EXPECT_EQ(usb::CurrentBackendKind(), usb::BackendKind::Libusb);
  for (const char* guid :
       {"{240A3AE0-096F-4075-9C34-ADE66710C4E9}", "{E655E440-919D-4456-97BC-F7CC9DB1884C}",
        "{6D8F0864-5440-4B58-B9B4-5F7FE434DEF3}", "{00000000-0000-0000-0000-000000000000}"})
    EXPECT_TRUE(usb::ListInterfacePaths(guid).empty()) << guid;
  usb::DWORD error = 0;
  EXPECT_EQ(usb::OpenDevice(
                "\\\\?\\usb#vid_16d0&pid_0d97#1-1#{240a3ae0-096f-4075-9c34-ade66710c4e9}", &error),
            usb::kNoHandle);
  EXPECT_EQ(error, usb::kErrorFileNotFound);
  uint8_t speed = 0;
  EXPECT_FALSE(usb::QueryDeviceSpeed(0x1000, &speed));
  usb::SelectBackend(usb::BackendKind::Simulated);
}

}  // namespace
