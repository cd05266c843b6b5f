/*
 * Keeps a channel's points in parallel arrays, raw and physical, sized to Capacity. NextSlot takes
 * a slot, then the Store methods write to index Count - 1, so a point's raw and physical values
 * share one index. Readers pass an index, and one outside the array gives zero or an empty string.
 */
#include "viewer/formats/MDFBufferValues.h"

#include "viewer/recording/CUnitDVUtils.h"

TmdfBufferValues::TmdfBufferValues(int32_t Capacity, uint8_t RawDataType, uint8_t StorageKind)
    : RawDataType(RawDataType), StorageKind(StorageKind) {
  SetCapacity(Capacity);
}

void TmdfBufferValues::SetCapacity(int32_t NewCapacity) {
  Capacity = NewCapacity < 0 ? 0 : NewCapacity;
  const size_t n = static_cast<size_t>(Capacity);
  // Only the arrays in use are sized; the others stay empty, which the Store methods test before
  // indexing.
  if (HasRaw()) {
    if (RawIsText())
      RawTexts.resize(n);
    else
      RawNumbers.resize(n);
  }
  switch (StorageKind) {
    case 1:
      PhysNumbers.resize(n);
      break;
    case 2:
      PhysTexts.resize(n);
      break;
    case 3:
      PhysDoubles.resize(n);
      break;
    default:
      break;
  }
  // Keeps Count - 1 inside the shrunken arrays: 10 points cut to capacity 4 leave Count at 4.
  if (Count > Capacity) Count = Capacity;
}

// After false nothing may be stored, since Count still points at the last accepted point and a
// store would overwrite it.
bool TmdfBufferValues::NextSlot() {
  if (Count >= Capacity) return false;
  ++Count;
  return true;
}

void TmdfBufferValues::StoreRaw(Extended Value) {
  if (Count > 0 && !RawNumbers.empty()) RawNumbers[Count - 1] = Value;
}

void TmdfBufferValues::StoreRawText(const std::string& Value) {
  if (Count > 0 && !RawTexts.empty()) RawTexts[Count - 1] = Value;
}

void TmdfBufferValues::StorePhys(Extended Value) {
  if (Count <= 0) return;
  if (StorageKind == 1 && !PhysNumbers.empty()) PhysNumbers[Count - 1] = Value;
  if (StorageKind == 3 && !PhysDoubles.empty()) PhysDoubles[Count - 1] = static_cast<double>(Value);
}

void TmdfBufferValues::StorePhysText(const std::string& Value) {
  if (Count > 0 && StorageKind == 2 && !PhysTexts.empty()) PhysTexts[Count - 1] = Value;
}

namespace {
template <class V>
auto At(const V& v, int32_t i) -> typename V::value_type {
  // The bound is the array's size, not Count.
  return i >= 0 && static_cast<size_t>(i) < v.size() ? v[i] : typename V::value_type{};
}
}  // namespace

double TmdfBufferValues::GetDoubleValue(int32_t Index) const { return At(PhysDoubles, Index); }
Extended TmdfBufferValues::GetPhysValue(int32_t Index) const { return At(PhysNumbers, Index); }
Extended TmdfBufferValues::GetRawValue(int32_t Index) const { return At(RawNumbers, Index); }
std::string TmdfBufferValues::GetRawString(int32_t Index) const { return At(RawTexts, Index); }
std::string TmdfBufferValues::GetPhysText(int32_t Index) const { return At(PhysTexts, Index); }

std::string TmdfBufferValues::GetRawText(int32_t Index) const {
  // 8 is mdtString; a byte array (9) passes false.
  return TdvUtils::FormatByteString(GetRawString(Index), RawDataType == 8);
}

// With no points the index is -1, which yields an empty string.
std::string TmdfBufferValues::GetLastRawString() const { return GetRawString(Count - 1); }
