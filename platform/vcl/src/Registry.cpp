// Registry: TRegistry over the win layer's key store.
#include "vcl/Registry.h"

#include <cstring>
#include <vector>

namespace vcl {

namespace {

// The predefined root handles lie in this range; CloseKey uses the test to leave them open.
bool IsRoot(win::HKEY k) {
  auto v = reinterpret_cast<uintptr_t>(k);
  return v >= 0x80000000u && v <= 0x80000006u;
}

// Brings paths to one form: "Software/App/" becomes "Software\App". Leading backslashes stay,
// because OpenRelative reads them as the mark of an absolute path.
String NormalisePath(std::string_view p) {
  String s(p);
  for (char& c : s)
    if (c == '/') c = '\\';
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

}  // namespace

ERegistryException::~ERegistryException() = default;

TRegistry::TRegistry() : rootKey_(win::HKEY_CURRENT_USER), access_(win::KEY_ALL_ACCESS) {}
TRegistry::TRegistry(win::REGSAM AAccess) : rootKey_(win::HKEY_CURRENT_USER), access_(AAccess) {}
TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(win::HKEY Value) {
  if (Value == rootKey_) return;
  // The open key and its path belong to the old root, so they are dropped before the switch.
  CloseKey();
  rootKey_ = Value;
}

void TRegistry::CloseKey() {
  if (currentKey_ && !IsRoot(currentKey_)) win::RegCloseKey(currentKey_);
  currentKey_ = nullptr;
  currentPath_.clear();
}

// Opens a key without touching the current one and returns null on failure. The caller owns the
// handle. fullPath receives the path from the root key, which is also where the opening starts,
// even for a relative Key.
win::HKEY TRegistry::OpenRelative(const String& Key, bool create, win::REGSAM access,
                                  String& fullPath) {
  String k = NormalisePath(Key);
  bool absolute = !k.empty() && k[0] == '\\';
  size_t lead = 0;
  while (lead < k.size() && k[lead] == '\\') ++lead;
  String rel = k.substr(lead);
  String base = absolute || !currentKey_ ? String() : currentPath_;
  // With "Software\App" current, "Sub" gives "Software\App\Sub", while "\Other" gives "Other".
  fullPath = base.empty() ? rel : (rel.empty() ? base : base + "\\" + rel);
  win::HKEY result = nullptr;
  win::LONG rc;
  if (create) {
    win::DWORD disp = 0;
    // Opens the key if it already exists, so creating it twice is no error.
    rc = win::RegCreateKeyEx(rootKey_, fullPath.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                             access, nullptr, &result, &disp);
  } else {
    rc = win::RegOpenKeyEx(rootKey_, fullPath.c_str(), 0, access, &result);
  }
  return rc == 0 ? result : nullptr;
}

bool TRegistry::OpenKey(const String& Key, bool CanCreate) {
  String path;
  win::HKEY k = OpenRelative(Key, CanCreate, access_, path);
  if (!k) return false;
  // The old key is closed after the new one has opened: a failure keeps the current key, and a
  // relative path needed the old currentPath_. CloseKey clears that path, so the new one is stored
  // afterwards.
  CloseKey();
  currentKey_ = k;
  currentPath_ = path;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const String& Key) {
  String path;
  win::HKEY k = OpenRelative(Key, false, win::KEY_READ, path);
  if (!k) return false;
  CloseKey();
  currentKey_ = k;
  currentPath_ = path;
  // Stays in force for the object, so later OpenKey calls ask for read access too.
  access_ = win::KEY_READ;
  return true;
}

// Leaves the current key as it is; the new handle is closed at once. Failure is reported by
// exception, not by the result.
bool TRegistry::CreateKey(const String& Key) {
  String path;
  win::HKEY k = OpenRelative(Key, true, win::KEY_ALL_ACCESS, path);
  if (!k) throw ERegistryException("Failed to create key " + Key);
  win::RegCloseKey(k);
  return true;
}

bool TRegistry::KeyExists(const String& Key) {
  String path;
  win::HKEY k = OpenRelative(Key, false, win::KEY_READ, path);
  if (!k) return false;
  win::RegCloseKey(k);
  return true;
}

bool TRegistry::DeleteKey(const String& Key) {
  String path;
  win::HKEY k = OpenRelative(Key, false, win::KEY_ALL_ACCESS, path);
  if (!k) return false;
  // Sub-keys first: the store deletes only keys without sub-keys.
  std::vector<String> subs;
  char name[1024];
  for (win::DWORD i = 0;; ++i) {
    // The call takes the buffer size in n and returns the name length in it, so n is set again for
    // every name.
    win::DWORD n = sizeof name;
    if (win::RegEnumKeyEx(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0) break;
    subs.emplace_back(name, n);
  }
  win::RegCloseKey(k);
  // The names were gathered first, because deleting during the enumeration would shift the
  // indexes. The leading backslash makes the path absolute, so the recursion does not depend on
  // the current key.
  for (const auto& s : subs) DeleteKey("\\" + path + "\\" + s);
  // The object must not keep a handle to a key that is about to go.
  if (!currentPath_.empty() && SameText(currentPath_, path)) CloseKey();
  return win::RegDeleteKey(rootKey_, path.c_str()) == 0;
}

bool TRegistry::HasSubKeys() {
  if (!currentKey_) return false;
  win::DWORD subKeys = 0;
  if (win::RegQueryInfoKey(currentKey_, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
    return false;
  return subKeys > 0;
}

namespace {

// Lists names through RegEnumKeyEx or RegEnumValue, growing the buffer for long names.
template <class Enum>
void EnumNames(TStrings& Strings, Enum enumerate) {
  Strings.Clear();
  std::vector<char> name(256);
  // The index moves on after a success only. A name too long for the buffer is asked for again
  // with 1024 bytes, then 4096; any other error code, such as the one for no more items, ends the
  // list.
  for (win::DWORD i = 0;;) {
    win::DWORD n = static_cast<win::DWORD>(name.size());
    win::LONG rc = enumerate(i, name.data(), &n);
    if (rc == win::ERROR_MORE_DATA) {
      name.resize(name.size() * 4);
      continue;
    }
    if (rc != 0) break;
    Strings.Add(String(name.data(), n));
    ++i;
  }
}

}  // namespace

void TRegistry::GetKeyNames(TStrings& Strings) {
  // Without an open key the caller gets an empty list, not the former contents.
  if (!currentKey_) return Strings.Clear();
  EnumNames(Strings, [this](win::DWORD i, char* name, win::DWORD* n) {
    return win::RegEnumKeyEx(currentKey_, i, name, n, nullptr, nullptr, nullptr, nullptr);
  });
}

void TRegistry::GetValueNames(TStrings& Strings) {
  if (!currentKey_) return Strings.Clear();
  EnumNames(Strings, [this](win::DWORD i, char* name, win::DWORD* n) {
    return win::RegEnumValue(currentKey_, i, name, n, nullptr, nullptr, nullptr, nullptr);
  });
}

// Passing no data buffer fetches type and size alone. With no key open both outputs stay unset, so
// callers must look at the result first.
bool TRegistry::QueryInfo(const String& Name, win::DWORD& type, win::DWORD& size) {
  if (!currentKey_) return false;
  type = 0;
  size = 0;
  return win::RegQueryValueEx(currentKey_, Name.c_str(), nullptr, &type, nullptr, &size) == 0;
}

bool TRegistry::ValueExists(const String& Name) {
  win::DWORD t, s;
  return QueryInfo(Name, t, s);
}

bool TRegistry::DeleteValue(const String& Name) {
  return currentKey_ && win::RegDeleteValue(currentKey_, Name.c_str()) == 0;
}

int TRegistry::GetDataSize(const String& Name) {
  win::DWORD t, s;
  // -1 means that the value could not be queried; 0 is a value that exists but is empty.
  return QueryInfo(Name, t, s) ? static_cast<int>(s) : -1;
}

TRegDataType TRegistry::GetDataType(const String& Name) {
  win::DWORD t, s;
  // A missing value and a type outside the list below both give rdUnknown.
  if (!QueryInfo(Name, t, s)) return rdUnknown;
  switch (t) {
    case win::REG_SZ:
      return rdString;
    case win::REG_EXPAND_SZ:
      return rdExpandString;
    case win::REG_DWORD:
      return rdInteger;
    case win::REG_BINARY:
      return rdBinary;
    default:
      return rdUnknown;
  }
}

// The write methods end up here. It turns a missing open key and a failed write into the same
// exception.
void TRegistry::PutData(const String& Name, const void* Data, win::DWORD Size, win::DWORD Type) {
  if (!currentKey_ || win::RegSetValueEx(currentKey_, Name.c_str(), 0, Type,
                                         static_cast<const win::BYTE*>(Data), Size) != 0)
    throw ERegistryException("Failed to set data for '" + Name + "'");
}

String TRegistry::ReadString(const String& Name) {
  win::DWORD type, size;
  // A missing value reads as an empty string, whereas ReadInteger throws in that case.
  if (!QueryInfo(Name, type, size)) return {};
  if (type != win::REG_SZ && type != win::REG_EXPAND_SZ)
    throw ERegistryException("Invalid data type for '" + Name + "'");
  // One zeroed byte more than the data, and strnlen below limits the text to the n bytes actually
  // read.
  std::vector<char> buf(size + 1, 0);
  win::DWORD n = size;
  if (win::RegQueryValueEx(currentKey_, Name.c_str(), nullptr, &type,
                           reinterpret_cast<win::BYTE*>(buf.data()), &n) != 0)
    throw ERegistryException("Failed to get data for '" + Name + "'");
  // The text ends at its terminating zero.
  return String(buf.data(), strnlen(buf.data(), n));
}

void TRegistry::WriteString(const String& Name, const String& Value) {
  // The size includes the terminating zero, which is stored with the text.
  PutData(Name, Value.c_str(), static_cast<win::DWORD>(Value.size() + 1), win::REG_SZ);
}

void TRegistry::WriteExpandString(const String& Name, const String& Value) {
  PutData(Name, Value.c_str(), static_cast<win::DWORD>(Value.size() + 1), win::REG_EXPAND_SZ);
}

int32_t TRegistry::ReadInteger(const String& Name) {
  win::DWORD type, size;
  if (!QueryInfo(Name, type, size))
    throw ERegistryException("Failed to get data for '" + Name + "'");
  if (type != win::REG_DWORD || size != 4)
    throw ERegistryException("Invalid data type for '" + Name + "'");
  win::DWORD v = 0, n = 4;
  if (win::RegQueryValueEx(currentKey_, Name.c_str(), nullptr, &type,
                           reinterpret_cast<win::BYTE*>(&v), &n) != 0)
    throw ERegistryException("Failed to get data for '" + Name + "'");
  // Undoes the cast in WriteInteger: -1 is stored as 4294967295 and comes back as -1.
  return static_cast<int32_t>(v);
}

void TRegistry::WriteInteger(const String& Name, int32_t Value) {
  win::DWORD v = static_cast<win::DWORD>(Value);
  PutData(Name, &v, 4, win::REG_DWORD);
}

double TRegistry::ReadFloat(const String& Name) {
  double v = 0;
  // A float is stored as the raw bytes of a double. Longer data is refused inside ReadBinaryData,
  // shorter data by this comparison.
  if (ReadBinaryData(Name, &v, sizeof v) != static_cast<int>(sizeof v))
    throw ERegistryException("Invalid data type for '" + Name + "'");
  return v;
}

void TRegistry::WriteFloat(const String& Name, double Value) {
  WriteBinaryData(Name, &Value, sizeof Value);
}

int TRegistry::ReadBinaryData(const String& Name, void* Buffer, int BufSize) {
  win::DWORD type, size;
  // QueryInfo comes first because it fills type and size. BufSize is tested for a negative value
  // before the cast, which would turn -1 into 4294967295.
  if (!QueryInfo(Name, type, size) || type != win::REG_BINARY || BufSize < 0 ||
      size > static_cast<win::DWORD>(BufSize))
    throw ERegistryException("Invalid data type for '" + Name + "'");
  win::DWORD n = size;
  if (win::RegQueryValueEx(currentKey_, Name.c_str(), nullptr, &type,
                           static_cast<win::BYTE*>(Buffer), &n) != 0)
    throw ERegistryException("Failed to get data for '" + Name + "'");
  // May be less than BufSize; the rest of Buffer is not filled here.
  return static_cast<int>(n);
}

void TRegistry::WriteBinaryData(const String& Name, const void* Buffer, int BufSize) {
  if (BufSize < 0) throw ERegistryException("Failed to set data for '" + Name + "'");
  PutData(Name, Buffer, static_cast<win::DWORD>(BufSize), win::REG_BINARY);
}

}  // namespace vcl
