// Data type and array class codes of Level 5 MAT files, as the writers and the loader use them.
#pragma once

#include <cstdint>

namespace matcodes {
inline constexpr uint32_t miINT8 = 1, miUINT16 = 4, miINT32 = 5, miUINT32 = 6, miSINGLE = 7,
                          miDOUBLE = 9, miMATRIX = 14;
inline constexpr uint8_t mxSTRUCT = 2, mxCHAR = 4, mxDOUBLE = 6, mxSINGLE = 7, mxUINT32 = 13;
}  // namespace matcodes
