// Byte, text, DTC and GPS helpers of the recording reader that the signal kinds use.
#include <cmath>
#include <cstring>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

bool TYVDReader::IsDtcHandle(uint16_t Handle) {
  if ((Handle & 0xFF) != 0xFA) return false;
  switch (Handle >> 12) {
    case 0: case 1: case 2: case 6: case 7: case 8: case 10: case 11: case 12: return true;
    default: return false;
  }
}

std::string TYVDReader::FormatDtcCode(uint16_t Code) {
  if (Code == 0) return "No freeze frame stored";
  static constexpr char kLetters[] = {'P', 'C', 'B', 'U'};
  return kLetters[Code >> 14] + vcl::IntToHex(Code & 0x3FFF, 4);
}

std::string TYVDReader::GetDtcKindText(uint8_t Kind) {
  switch (Kind) {
    case 1: return "Diagnostic Data";
    case 2: return "Freeze Frame Data";
    case 3: return "Emissions DTC - Confirmed";
    case 7: return "Emissions DTC - Pending";
    case 9: return "Vehicle Information";
    case 10: return "Emissions DTC - Permanent";
    case 24: case 25: return "Advanced DTC";
    case 34: return "Read Memory by Identifier";
    case 35: return "Read Memory by Address";
    default: return "";
  }
}

double TYVDReader::ShortFloatToDouble(uint16_t Value) {
  if (Value == 0) return 0;
  const uint32_t bits = static_cast<uint32_t>(Value) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  const double x = f;
  if (!std::isfinite(x)) return 0;
  int d = static_cast<int>(std::floor(std::log10(std::fabs(x))));
  // Guard the decade against rounding of log10 at exact powers of ten.
  if (std::pow(10.0, d) > std::fabs(x)) --d;
  else if (std::pow(10.0, d + 1) <= std::fabs(x)) ++d;
  d = std::max(-45, std::min(38, d));
  const double scale = std::pow(10.0, d - 1);
  return std::trunc(x / scale) * scale;
}

bool TYVDReader::BytesToString(const uint8_t* Buffer, size_t Count, std::string& Text) {
  Text.clear();
  if (Count == 0) {
    GetDvUtils()->Warning("String value cannot be read because it's length is zero.");
    return false;
  }
  const void* nul = std::memchr(Buffer, 0, Count);
  const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - Buffer) : Count;
  Text.assign(reinterpret_cast<const char*>(Buffer), n);
  return nul != nullptr;
}

void TYVDReader::BytesToTrimmedString(const uint8_t* Buffer, size_t Count, std::string& Text) {
  BytesToString(Buffer, Count, Text);
  Text = vcl::Trim(Text);
}

std::string TYVDReader::FormatBytesHexLayout(const uint8_t* Data, size_t Count, int Layout) {
  std::string out;
  for (size_t i = 0; i < Count; ++i) {
    if (Layout == 1 && i) out += ' ';
    out += vcl::IntToHex(Data[i], 2);
  }
  return out;
}

bool TYVDReader::DecodeGpsTime(const uint8_t* b, TGpsTime& r) {
  r.Hour = b[0] & 0x1F;
  r.Minute = static_cast<uint8_t>((b[0] >> 5) | ((b[1] & 0x07) << 3));
  r.Second = static_cast<uint8_t>((b[1] >> 3) | ((b[2] >> 7) << 5));
  r.Hundredths = b[2] & 0x7F;
  r.Satellites = b[3] >> 4;
  r.Fix = b[3] & 0x0F;
  if (r.Hour > 23 || r.Minute >= 60 || r.Second >= 60 || r.Hundredths >= 100 || r.Fix > 6) return false;
  const int hundreds = b[4] & 0x7F, units = b[5] & 0x7F, tenths = b[6] & 0x0F, geoTenths = b[6] >> 4;
  if (hundreds >= 100 || units >= 100 || tenths > 9 || geoTenths > 9) return false;
  r.Altitude = ((b[4] & 0x80) ? -1 : 1) * (hundreds * 100 + units + tenths / 10.0);
  r.GeoidSeparation = ((b[7] & 0x80) ? -1 : 1) * ((b[7] & 0x7F) + geoTenths / 10.0);
  return true;
}
