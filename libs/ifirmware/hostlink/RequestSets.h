// The nine host request sets with their SAE J1979 (OBD-II) defaults, services 01 to 09.
#pragma once

#include <cstdint>

#include "frame/Device.h"

namespace yarrin {

void InitRequestSets();
// Sets are numbered 1..9; other numbers change nothing.
void ClearRequestSet(uint8_t set);
// A nonzero byte becomes the next item's parameter (items past 25 are ignored); 0 marks the set
// complete. The position goes back to 0.
void AddRequestItem(uint8_t set, uint8_t b);
RequestSet* FindRequestSet(uint8_t set);

}  // namespace yarrin
