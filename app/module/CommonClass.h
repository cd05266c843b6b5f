// Small shared records of the module side: the name-value list and the pin record reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vcl/System.h"

// One named value; the reserved numbers are copied along and 0 in this system.
struct TNameValue {
  vcl::String Name;
  vcl::String Value;
  int32_t Reserved1 = 0;
  int32_t Reserved2 = 0;
  int16_t Reserved3 = 0;
  int32_t IntValue = 0;  // the value as a number when it was given as one
  int32_t Reserved4 = 0;
  int16_t Tag = 0;
  uint8_t Ordered = 0;
};
using TNameValueArr = std::vector<TNameValue>;

// Owns separately allocated records; names are unique (compared with regard to case).
class TNameValueList : public vcl::TObject {
 public:
  TNameValueList();
  ~TNameValueList() override;
  // Appends a copy unless a record with exactly this name is there.
  void Add(const TNameValue& Value);
  void Clear();
  // A copy of record Index; an empty record when out of range.
  TNameValue GetItem(int Index) const;
  // A copy of the first record named Name exactly; an empty record when none.
  TNameValue Find(std::string_view Name) const;
  int Count() const { return static_cast<int>(FItems.size()); }

 private:
  std::vector<std::unique_ptr<TNameValue>> FItems;
};

// The packed pin record of a live PIN channel's output pin: seven byte fields and a 32-bit one.
#pragma pack(push, 1)
struct TPinRecord {
  uint8_t Field1;
  uint8_t Field2;
  uint8_t Field3;
  uint8_t Field4;
  uint8_t Field5;  // kept by ResetPinRecord
  uint8_t Field6;
  uint8_t Field7;
  uint32_t Value;
};
#pragma pack(pop)
static_assert(sizeof(TPinRecord) == 11);
static_assert(offsetof(TPinRecord, Field5) == 4);
static_assert(offsetof(TPinRecord, Value) == 7);

// Every field to 0 except the fifth byte field.
void ResetPinRecord(TPinRecord& Record);
