// Recognises the Kvaser pass-through library by its name, as the open does before it takes the
// hardware that library may hold.
#pragma once

#include <cstddef>

#include "PackedRecord.h"

namespace sevrik {

// True when the path held in a field of `room` bytes has 'k' and 'v' as its 11th and 10th
// characters from the end. A path shorter than 11 characters never matches, whatever lies
// before it in memory.
inline bool NamesKvaserPassThru(const char* path, std::size_t room) {
  const std::size_t n = orv::BoundedLength(path, room);
  return n >= 11 && path[n - 11] == 'k' && path[n - 10] == 'v';
}

}  // namespace sevrik
