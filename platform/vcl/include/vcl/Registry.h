// Registry: TRegistry over the win layer's registry (one key open at a time, paths relative to
// the open key unless they start with '\').
#pragma once

#include <cstdint>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "win/registry.h"

namespace vcl {

// A registry call failed: "Failed to get data for 'name'", "Invalid data type for 'name'",
// "Failed to set data for 'name'", "Failed to create key name".
VCL_EXCEPTION(ERegistryException, Exception)

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry : public TObject {
 public:
  // HKEY_CURRENT_USER with KEY_ALL_ACCESS.
  TRegistry();
  explicit TRegistry(win::REGSAM AAccess);
  ~TRegistry() override;
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  win::HKEY RootKey() const { return rootKey_; }
  // Closes the open key.
  void SetRootKey(win::HKEY Value);
  win::REGSAM Access() const { return access_; }
  void SetAccess(win::REGSAM Value) { access_ = Value; }
  win::HKEY CurrentKey() const { return currentKey_; }
  // Path of the open key below the root, without a leading '\'.
  const String& CurrentPath() const { return currentPath_; }

  // Opens Key (creating it when CanCreate) with Access; the previous key is closed on success.
  bool OpenKey(const String& Key, bool CanCreate);
  bool OpenKeyReadOnly(const String& Key);
  // Creates the key without opening it; ERegistryException when it cannot be created.
  bool CreateKey(const String& Key);
  // Deletes the key with all its sub-keys.
  bool DeleteKey(const String& Key);
  bool KeyExists(const String& Key);
  void CloseKey();

  bool HasSubKeys();
  void GetKeyNames(TStrings& Strings);
  void GetValueNames(TStrings& Strings);
  bool ValueExists(const String& Name);
  bool DeleteValue(const String& Name);
  // Size in bytes (strings count their terminating zero), -1 when the value does not exist.
  int GetDataSize(const String& Name);
  TRegDataType GetDataType(const String& Name);

  // "" when the value does not exist; ERegistryException when it is not a string.
  String ReadString(const String& Name);
  void WriteString(const String& Name, const String& Value);
  void WriteExpandString(const String& Name, const String& Value);
  // ERegistryException when the value does not exist or is not a DWORD.
  int32_t ReadInteger(const String& Name);
  void WriteInteger(const String& Name, int32_t Value);
  bool ReadBool(const String& Name) { return ReadInteger(Name) != 0; }
  void WriteBool(const String& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }
  // Doubles are stored as 8 binary bytes.
  double ReadFloat(const String& Name);
  void WriteFloat(const String& Name, double Value);
  // Bytes read; ERegistryException when the value is missing, not binary or larger than BufSize.
  int ReadBinaryData(const String& Name, void* Buffer, int BufSize);
  void WriteBinaryData(const String& Name, const void* Buffer, int BufSize);

 private:
  // Opens Key relative to the open key (or the root for '\' paths); null on failure.
  win::HKEY OpenRelative(const String& Key, bool create, win::REGSAM access, String& fullPath);
  bool QueryInfo(const String& Name, win::DWORD& type, win::DWORD& size);
  void PutData(const String& Name, const void* Data, win::DWORD Size, win::DWORD Type);

  win::HKEY rootKey_;
  win::REGSAM access_;
  win::HKEY currentKey_ = nullptr;
  String currentPath_;
};

}  // namespace vcl
