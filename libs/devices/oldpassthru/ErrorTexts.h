// The error texts of PassThruGetLastError: one text per last-error code at a fixed byte offset
// and length of the file "Errors.txt" that ships beside the library.
#pragma once

#include <cstdint>
#include <string>

namespace pimbrel {

struct ErrorTextSlot {
  int code;  // -1: every code without a slot of its own
  uint32_t offset;
  uint32_t length;
  const char* text;  // padded with spaces or cut to `length` in the file
};

// The slot of a last-error code (the "any other" slot for codes without one).
const ErrorTextSlot& ErrorSlotOf(int code);

// The whole file: every text at its offset, CR LF after a text where the next offset leaves room
// for it, spaces in any other gap. A text that runs into the next offset is overwritten there.
std::string BuildErrorFile();

}  // namespace pimbrel
