/*
 * Finds, writes and reads the library's entry below the PassThruSupport key of the local machine.
 * A vendor key counts as ours when its Name value equals kVendorName exactly, and the details sit
 * in its Devices\Device1 subkey. RegisterEntry looks through the existing vendor keys before it
 * picks a number, and ReadEntryValue walks the same list. Failures are not reported: writing just
 * ends, and reading gives an empty string.
 */
#include "Registry.h"

#include <cstring>
#include <vector>

#include "win/registry.h"

namespace pimbrel {

namespace {

constexpr size_t kEntryTextRoom = 255;  // text values are read into 255 bytes
constexpr size_t kEntryTextMost = 254;  // longer texts are not written

// A missing value, one that does not fit the 255 bytes, or one of another type gives an empty
// string. REG_EXPAND_SZ text comes back with its variables unexpanded.
std::string TextValue(win::HKEY key, const char* name) {
  char buffer[kEntryTextRoom] = {};
  win::DWORD type = 0;
  win::DWORD size = sizeof buffer;
  if (win::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(buffer),
                           &size) != 0)
    return {};
  if (type != win::REG_SZ && type != win::REG_EXPAND_SZ) return {};
  // Registry text may be stored without a closing zero, so the stored size bounds the search for
  // it. "CAN" stored with its zero has size 4 and gives 3 characters.
  return std::string(buffer, ::strnlen(buffer, std::min<size_t>(size, kEntryTextRoom - 1)));
}

std::string DeviceValue(win::HKEY root, const std::string& vendorKey, const char* name) {
  win::HKEY device = nullptr;
  const std::string path = vendorKey + "\\Devices\\Device1";
  if (win::RegOpenKeyEx(root, path.c_str(), 0, win::KEY_READ, &device) != 0) return {};
  std::string value = TextValue(device, name);
  win::RegCloseKey(device);
  return value;
}

std::vector<std::string> VendorKeys(win::HKEY root) {
  std::vector<std::string> keys;
  for (win::DWORD i = 0;; ++i) {
    char name[256];
    // The call overwrites size with the name's length, without the zero, so it must be set to the
    // full room again for each key.
    win::DWORD size = sizeof name;
    const auto r = win::RegEnumKeyEx(root, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r != 0) break;
    keys.emplace_back(name, size);
  }
  return keys;
}

bool IsOurVendor(win::HKEY root, const std::string& key) {
  win::HKEY vendor = nullptr;
  if (win::RegOpenKeyEx(root, key.c_str(), 0, win::KEY_READ, &vendor) != 0) return false;
  const bool ours = TextValue(vendor, "Name") == kVendorName;
  win::RegCloseKey(vendor);
  return ours;
}

void SetText(win::HKEY key, const char* name, const std::string& text) {
  // 254 characters and the closing zero just fill the 255 bytes that TextValue reads; a longer
  // text could not be read back.
  if (text.size() > kEntryTextMost) return;
  win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                     static_cast<win::DWORD>(text.size() + 1));
}

void SetBinary(win::HKEY key, const char* name, uint32_t value) {
  // Lowest byte first: 0x33 is stored as 33 00 00 00. Being REG_BINARY, it is not text to
  // TextValue.
  const win::BYTE bytes[4] = {static_cast<win::BYTE>(value), static_cast<win::BYTE>(value >> 8),
                              static_cast<win::BYTE>(value >> 16),
                              static_cast<win::BYTE>(value >> 24)};
  win::RegSetValueEx(key, name, 0, win::REG_BINARY, bytes, 4);
}

bool KeyExists(win::HKEY root, const std::string& path) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyEx(root, path.c_str(), 0, win::KEY_READ, &key) != 0) return false;
  win::RegCloseKey(key);
  return true;
}

}  // namespace

void RegisterEntry(const std::string& folder) {
  const std::string functionLibrary = folder + "\\Pimbrel.dll";
  std::vector<std::string> keys;
  win::HKEY root = nullptr;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kPassThruKey, 0, win::KEY_READ, &root) == 0) {
    keys = VendorKeys(root);
    for (const auto& k : keys) {
      if (IsOurVendor(root, k) && DeviceValue(root, k, "FunctionLibrary") == functionLibrary) {
        win::RegCloseKey(root);
        return;
      }
    }
    win::RegCloseKey(root);
  }
  // Vendor<N> may already belong to another vendor (keys are not numbered without gaps).
  std::string vendorKey;
  // With Vendor0 and Vendor2 present the count is 2, Vendor2 is taken, and Vendor3 is used. When
  // PassThruSupport cannot be opened the list is empty and the search starts at Vendor0.
  for (size_t k = keys.size();; ++k) {
    vendorKey = std::string(kPassThruKey) + "\\Vendor" + std::to_string(k);
    if (!KeyExists(win::HKEY_LOCAL_MACHINE, vendorKey)) break;
  }
  win::HKEY vendor = nullptr;
  if (win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, vendorKey.c_str(), 0, nullptr, 0,
                          win::KEY_ALL_ACCESS, nullptr, &vendor, nullptr) != 0)
    return;
  SetBinary(vendor, "Id", 0x33);
  SetText(vendor, "Name", kVendorName);
  win::HKEY device = nullptr;
  const auto r = win::RegCreateKeyEx(vendor, "Devices\\Device1", 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                     nullptr, &device, nullptr);
  // Closed before the result is checked, so that both outcomes release the vendor key; the device
  // handle stays valid without it.
  win::RegCloseKey(vendor);
  if (r != 0) return;
  SetText(device, "ConfigApplication", "PimbrelClient.EXE");
  SetBinary(device, "DeviceID", 1);
  SetText(device, "FunctionLibrary", functionLibrary);
  SetText(device, "Quenby2TLibrary", folder + "\\Gorvale.dll");
  SetText(device, "VectorCardLibrary", folder + "\\Yarrin.dll");
  SetText(device, "RS232Library", folder + "\\Plessor.dll");
  SetText(device, "ErrorDescFile", folder + "\\Errors.txt");
  SetText(device, "Name", "Pimbrel");
  SetText(device, "ProtocolsSupported", "CAN");
  win::RegCloseKey(device);
}

std::string ReadEntryValue(const char* valueName) {
  win::HKEY root = nullptr;
  if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kPassThruKey, 0, win::KEY_READ, &root) != 0)
    return {};
  std::string value;
  for (const auto& k : VendorKeys(root)) {
    if (IsOurVendor(root, k)) {
      value = DeviceValue(root, k, valueName);
      // The first vendor key of ours decides, even when its value is empty.
      break;
    }
  }
  win::RegCloseKey(root);
  return value;
}

}  // namespace pimbrel
