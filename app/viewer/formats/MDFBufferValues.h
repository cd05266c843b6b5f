// Sample buffer of one MDF channel: the raw and physical values of the points of one read.
// Only the arrays that the channel's data type and storage kind need are allocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/System.h"

using Extended = long double;

class TmdfBufferValues : public vcl::TObject {
 public:
  TmdfBufferValues(int32_t Capacity, uint8_t RawDataType, uint8_t StorageKind);
  // Sizes the selected arrays (values kept); the count is not changed.
  void SetCapacity(int32_t Capacity);
  // Takes the next point when there is room.
  bool NextSlot();
  void StoreRaw(Extended Value);
  void StoreRawText(const std::string& Value);
  void StorePhys(Extended Value);
  void StorePhysText(const std::string& Value);
  void StoreValue(Extended Value) {
    StoreRaw(Value);
    StorePhys(Value);
  }

  double GetDoubleValue(int32_t Index) const;
  Extended GetPhysValue(int32_t Index) const;
  Extended GetRawValue(int32_t Index) const;
  std::string GetRawString(int32_t Index) const;
  std::string GetRawText(int32_t Index) const;
  std::string GetPhysText(int32_t Index) const;
  std::string GetLastRawString() const;

  int32_t Capacity = 0;
  uint8_t RawDataType = 0;
  uint8_t StorageKind = 1;
  int32_t Count = 0;
  std::vector<Extended> RawNumbers;
  std::vector<std::string> RawTexts;
  std::vector<Extended> PhysNumbers;
  std::vector<double> PhysDoubles;
  std::vector<std::string> PhysTexts;
  uint32_t RecordIndex = 0;

 private:
  bool RawIsText() const { return RawDataType == 8 || RawDataType == 9; }
  bool HasRaw() const { return RawDataType != 0; }
};
