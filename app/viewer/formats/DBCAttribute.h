// User-defined attributes of a CAN database: the definitions (name, value type, range, default,
// the kind of object they apply to) and the values that objects carry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/System.h"
#include "viewer/formats/DBCNamedList.h"

// Value types of an attribute definition.
enum : uint8_t { avtInt = 0, avtHex = 1, avtFloat = 2, avtEnum = 3, avtString = 4 };
// Object kinds an attribute definition applies to.
enum : uint8_t { aokNetwork = 0, aokNode = 1, aokMessage = 2, aokSignal = 3, aokEnvVar = 4 };

class TDBCAttribute : public vcl::TObject {
 public:
  std::string Name;
  uint8_t ValueType = avtInt;
  std::string Minimum = "0";
  std::string Maximum = "1";
  std::string Default = "0";
  std::vector<std::string> EnumValues;
  uint8_t ObjectKind = aokNetwork;

  void SetName(std::string Value) { Name = std::move(Value); }
  void SetDefault(std::string Value) { Default = std::move(Value); }
  // ENUM and STRING have no range: they also clear minimum and maximum.
  void SetValueType(uint8_t Type);
  // "ENUM", "INT", "HEX", "FLOAT" without regard to case; anything else is STRING.
  static uint8_t ParseValueType(std::string_view Keyword);
  // The keyword of the value type ("STRING" for any unknown type).
  std::string GetValueTypeText() const;
  // Reads the part of a BA_DEF_ statement after the name: type keyword and range or enum values.
  void ParseDefinition(std::string_view Text);
  void AddEnumValue(std::string Text) { EnumValues.push_back(std::move(Text)); }
  // Position of Text among the enum values without regard to case, -1 when absent.
  int IndexOfEnumValue(std::string_view Text) const;
};

class TDBCAttrValue : public vcl::TObject {
 public:
  std::string Name;
  std::string Value;
  void SetName(std::string V) { Name = std::move(V); }
  void SetValue(std::string V) { Value = std::move(V); }
};

// The attribute values of one object. Add appends and never replaces; GetValue takes the first.
class TDBCAttrValueList : public vcl::TObject {
 public:
  void Add(std::string Name, std::string Value);
  int GetCount() const { return static_cast<int>(FItems.size()); }
  TDBCAttrValue* GetItem(int Index) const;
  void Clear() {
    FItems.clear();
    FStore.Clear();
  }
  // Value of the first entry named exactly Name, else Default.
  std::string GetValue(std::string_view Name, std::string_view Default) const;

 private:
  TDBCSmallArray<TDBCAttrValue*, 4> FItems;  // made in FStore, in order
  TDBCBlockStore<TDBCAttrValue> FStore;
};
