// Test helper: while it lives, paths under a folder named "removable" count as a removable drive.
#pragma once

#include <string>

#include "win/files.h"

class RemovableDrive {
 public:
  RemovableDrive() {
    win::SetDriveTypePolicy([](const std::string& Path) {
      return Path.find("/removable") != std::string::npos ? win::DRIVE_REMOVABLE : win::DRIVE_FIXED;
    });
  }
  ~RemovableDrive() { win::SetDriveTypePolicy(nullptr); }
  RemovableDrive(const RemovableDrive&) = delete;
  RemovableDrive& operator=(const RemovableDrive&) = delete;
};
