// The library's J2534 entry in the registry: writing it, and reading its values back.
#pragma once

#include <string>

namespace pimbrel {

inline constexpr const char* kPassThruKey = "SOFTWARE\\PassThruSupport";
inline constexpr const char* kVendorName = "OrvathTechnology";

// Writes the entry under the first free Vendor<k>, k not below the number of vendor keys,
// unless a vendor key of ours names this folder's library already.
void RegisterEntry(const std::string& folder);

// A value of the entry's Devices\Device1 key; empty when there is no entry, no such value, or
// the value is not text.
std::string ReadEntryValue(const char* valueName);

}  // namespace pimbrel
