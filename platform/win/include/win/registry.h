// The registry: a file-backed key store with the two roots HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER.
//
// File: $ORV_REGISTRY_FILE, else <XDG config home>/<product folder>/registry.txt (shell.h
// GetProductFolderName; created user-only).
// Every change takes an exclusive lock on "<file>.lock", re-reads the file, applies the change
// and replaces the file atomically (write to a temporary file, rename), so two processes writing
// at the same time lose nothing; reads re-read the file whenever it changed on disk.
//
// Keys and values are named without regard to case (ASCII) and keep the spelling they were
// created with. RegEnumKeyEx lists sub-keys sorted by name without regard to case; RegEnumValue
// lists values in the order they were first written. REG_SZ data is stored without its
// terminating zero and read back with one (the reported size counts it). A key handle names a
// path: a key deleted by someone else gives ERROR_KEY_DELETED on its handle. A file that does
// not parse makes every call fail with ERROR_BADDB and is never overwritten.
//
// File format (text, one item per line; ';' starts a comment line):
//   [HKEY_LOCAL_MACHINE\SOFTWARE\PassThruSupport]   key, components percent-escaped (%, ], [,
//                                                   control bytes)
//   "Name"=1:"Example Maker"                        value: "name"=type:data; names and REG_SZ /
//                                                   REG_EXPAND_SZ data in quotes with \\ \" \n
//   "Id"=3:33000000                                 \r \t \xHH escapes; other types as hex bytes
#pragma once

#include <string>

#include "win/process.h"
#include "win/types.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t{0x80000003u});

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results are ERROR_* codes (ERROR_SUCCESS = 0). Values need KEY_QUERY_VALUE to read,
// KEY_SET_VALUE to write or delete; sub-keys need KEY_ENUMERATE_SUB_KEYS to list and
// KEY_CREATE_SUB_KEY on the parent to create; refusals give ERROR_ACCESS_DENIED.
LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                    REGSAM desired, const void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// data null: only the size; a buffer too small: ERROR_MORE_DATA with the size needed.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* dataSize);
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataSize);
LONG RegDeleteValue(HKEY key, const char* valueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKey(HKEY key, const char* subKey);
// nameSize: in, buffer size in bytes; out, the length without the zero. ERROR_MORE_DATA when the
// name does not fit, ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                  char* keyClass, DWORD* classSize, FILETIME* lastWrite);
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type,
                  BYTE* data, DWORD* dataSize);
LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classSize, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen,
                     DWORD* maxValueLen, DWORD* securityDescriptor, FILETIME* lastWrite);

inline LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired,
                          HKEY* result) {
  return RegOpenKeyEx(key, subKey, options, desired, result);
}
inline LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass,
                            DWORD options, REGSAM desired, const void* security, HKEY* result,
                            DWORD* disposition) {
  return RegCreateKeyEx(key, subKey, reserved, keyClass, options, desired, security, result,
                        disposition);
}
inline LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                             BYTE* data, DWORD* dataSize) {
  return RegQueryValueEx(key, valueName, reserved, type, data, dataSize);
}
inline LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                           const BYTE* data, DWORD dataSize) {
  return RegSetValueEx(key, valueName, reserved, type, data, dataSize);
}
inline LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                          char* keyClass, DWORD* classSize, FILETIME* lastWrite) {
  return RegEnumKeyEx(key, index, name, nameSize, reserved, keyClass, classSize, lastWrite);
}
inline LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                          DWORD* type, BYTE* data, DWORD* dataSize) {
  return RegEnumValue(key, index, name, nameSize, reserved, type, data, dataSize);
}
inline LONG RegDeleteKeyA(HKEY key, const char* subKey) { return RegDeleteKey(key, subKey); }
inline LONG RegDeleteValueA(HKEY key, const char* valueName) {
  return RegDeleteValue(key, valueName);
}

// The file the registry lives in (see above).
std::string GetRegistryFileName();

}  // namespace win
