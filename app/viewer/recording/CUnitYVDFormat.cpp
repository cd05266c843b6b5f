/*
 * Passes reports to the viewer core, counts the slots of a possibly short block and turns a tab
 * header's bytes into a date.
 */
#include "viewer/recording/CUnitYVDFormat.h"

#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace yvd {

void ReportError(const std::string& Text) { GetDvUtils()->Error(Text); }
void ReportWarning(const std::string& Text) { GetDvUtils()->Warning(Text); }
std::string Lower(const std::string& Text) { return vcl::LowerCase(Text); }

int SlotCountOfBlock(int64_t BytesRead) {
  if (BytesRead <= 8) return 0;
  if (BytesRead > kBlockSize) BytesRead = kBlockSize;
  // Rounds up, so a slot cut by the file's end counts too: 23 bytes give (23 - 8 + 13) / 14 = 2.
  const int64_t n = (BytesRead - 8 + kSlotSize - 1) / kSlotSize;
  return static_cast<int>(n > kSlotsPerBlock ? kSlotsPerBlock : n);
}

bool DecodeTabHeader(const uint8_t* h, vcl::TDateTime& Start) {
  const int day = h[1], month = h[2], year = 2000 + h[3];
  const int second = h[4], minute = h[5], hour = h[6];
  vcl::TDateTime d = 0;
  return vcl::TryEncodeDateTime(year, month, day, hour, minute, second, 0, d) && (Start = d, true);
}

}  // namespace yvd
