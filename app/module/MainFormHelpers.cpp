/*
 * Each result is worked out from the arguments alone, apart from the pattern reader, which opens
 * the named ini file; nothing is kept between calls.
 */
#include "module/MainFormHelpers.h"

#include <algorithm>

#include "vcl/IniFiles.h"

uint16_t SignalStartBit(int ByteIndex, int Width, bool Motorola) {
  uint16_t bit = static_cast<uint16_t>(ByteIndex * Width);
  // The +7 stays inside the low byte, with no carry into the high one: 0x0008 becomes 0x000F, but
  // 0x00FC becomes 0x0003.
  if (Motorola) bit = static_cast<uint16_t>((bit & 0xFF00) | ((bit + 7) & 0xFF));
  return bit;
}

bool IsFirmwareUpToDate(std::string_view ModuleVersion, std::string_view FileVersion) {
  const std::string_view module = ModuleVersion == "0" ? std::string_view() : ModuleVersion;
  uint8_t m1, m2, m3, m4, f1, f2, f3, f4;
  HexTextToBytes(module, m1, m2, m3, m4);
  HexTextToBytes(FileVersion, f1, f2, f3, f4);
  // A different first pair gives true, and the last two pairs have no say.
  return !(m1 == f1 && m2 < f2);
}

int ComboDropDownWidth(int ComboWidth, const std::vector<int>& ItemWidths, int DropDownCount,
                       int ScrollBarWidth) {
  // Exactly DropDownCount items already take two: widest 100 and bar 17 ask for 134.
  const int bars = static_cast<int>(ItemWidths.size()) < DropDownCount ? 1 : 2;
  int width = ComboWidth;
  for (int w : ItemWidths) width = std::max(width, w + bars * ScrollBarWidth);
  return width;
}

int ReselectItem(const TArrayOfString& Items, std::string_view Remembered, int Fallback) {
  auto it = std::find(Items.begin(), Items.end(), Remembered);
  return it == Items.end() ? Fallback : static_cast<int>(it - Items.begin());
}

TArrayOfString ReadPatternTexts(const vcl::String& FileName) {
  vcl::TMemIniFile ini(FileName);
  // A negative count becomes 0, which keeps the size_t cast below from turning huge.
  const int count = std::clamp(ini.ReadInteger("PATTERNS", "COUNT", 0), 0, kMaxPatternCount);
  TArrayOfString texts;
  texts.reserve(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i)
    texts.push_back(ini.ReadString("PATTERNS", "PATTERN_" + vcl::IntToStr(i), ""));
  return texts;
}
