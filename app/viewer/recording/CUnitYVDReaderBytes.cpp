// Byte, text, DTC and GPS helpers of the recording reader that the signal kinds use.
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

// The low byte must be 0xFA and the top four bits one of the listed values; bits 8 to 11 take no
// part. So 0x12FA and 0x1FFA are accepted, 0x32FA is not.
bool TYVDReader::IsDtcHandle(uint16_t Handle) {
  if ((Handle & 0xFF) != 0xFA) return false;
  switch (Handle >> 12) {
    case 0:
    case 1:
    case 2:
    case 6:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
      return true;
    default:
      return false;
  }
}

// The top two bits pick the letter and the other 14 become four hex digits: 0x4123 gives index 1
// and 0x0123, so "C0123". Code 0 is taken as "nothing stored", so "P0000" is never produced.
std::string TYVDReader::FormatDtcCode(uint16_t Code) {
  if (Code == 0) return "No freeze frame stored";
  static constexpr char kLetters[] = {'P', 'C', 'B', 'U'};
  return kLetters[Code >> 14] + vcl::IntToHex(Code & 0x3FFF, 4);
}

std::string TYVDReader::GetDtcKindText(uint8_t Kind) {
  switch (Kind) {
    case 1:
      return "Diagnostic Data";
    case 2:
      return "Freeze Frame Data";
    case 3:
      return "Emissions DTC - Confirmed";
    case 7:
      return "Emissions DTC - Pending";
    case 9:
      return "Vehicle Information";
    case 10:
      return "Emissions DTC - Permanent";
    case 24:
    case 25:
      return "Advanced DTC";
    case 34:
      return "Read Memory by Identifier";
    case 35:
      return "Read Memory by Address";
    default:
      return "";
  }
}

// The 16 bits are the upper half of an IEEE single; the missing mantissa bits count as zero. The
// value is then cut, not rounded, to two significant digits: 0x42F7 is 123.5, its decade d is 2,
// the scale 10, and trunc(12.35) * 10 gives 120.
double TYVDReader::ShortFloatToDouble(uint16_t Value) {
  if (Value == 0) return 0;
  const uint32_t bits = static_cast<uint32_t>(Value) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  const double x = f;
  if (!std::isfinite(x)) return 0;
  int d = static_cast<int>(std::floor(std::log10(std::fabs(x))));
  // Guard the decade against rounding of log10 at exact powers of ten.
  if (std::pow(10.0, d) > std::fabs(x))
    --d;
  else if (std::pow(10.0, d + 1) <= std::fabs(x))
    ++d;
  d = std::max(-45, std::min(38, d));
  const double scale = std::pow(10.0, d - 1);
  return std::trunc(x / scale) * scale;
}

// False does not mean that Text is empty: without a NUL it holds the full Count bytes. It is empty
// after a false result when Count was zero or an exception was caught.
bool TYVDReader::BytesToString(const uint8_t* Buffer, size_t Count, std::string& Text) {
  Text.clear();
  if (Count == 0) {
    GetDvUtils()->Warning("String value cannot be read because it's length is zero.");
    return false;
  }
  try {
    const void* nul = std::memchr(Buffer, 0, Count);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - Buffer) : Count;
    Text.assign(reinterpret_cast<const char*>(Buffer), n);
    return nul != nullptr;
  } catch (const std::exception&) {
    Text.clear();
    GetDvUtils()->Warning(yvd::msg::StringUnexpected);
    return false;
  }
}

// The result of BytesToString is dropped on purpose of use here: a field filled to its last byte
// has no NUL, and its text is still trimmed and returned.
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

// Reads 8 bytes whose fields cross byte borders. 4D 2D 80 gives hour 13, minute 2 + (5 << 3) = 42,
// and second 5 + (1 << 5) = 37. The clock fields are stored before they are checked, so after a
// false result the record must not be used.
bool TYVDReader::DecodeGpsTime(const uint8_t* b, TGpsTime& r) {
  r.Hour = b[0] & 0x1F;
  r.Minute = static_cast<uint8_t>((b[0] >> 5) | ((b[1] & 0x07) << 3));
  r.Second = static_cast<uint8_t>((b[1] >> 3) | ((b[2] >> 7) << 5));
  r.Hundredths = b[2] & 0x7F;
  r.Satellites = b[3] >> 4;
  r.Fix = b[3] & 0x0F;
  if (r.Hour > 23 || r.Minute >= 60 || r.Second >= 60 || r.Hundredths >= 100 || r.Fix > 6)
    return false;
  const int hundreds = b[4] & 0x7F, units = b[5] & 0x7F, tenths = b[6] & 0x0F,
            geoTenths = b[6] >> 4;
  if (hundreds >= 100 || units >= 100 || tenths > 9 || geoTenths > 9) return false;
  // Sign and magnitude: bit 7 of byte 4 applies to the whole sum. Bytes 83 19 with a low nibble of
  // 4 in byte 6 give -(300 + 25 + 0.4) = -325.4.
  r.Altitude = ((b[4] & 0x80) ? -1 : 1) * (hundreds * 100 + units + tenths / 10.0);
  r.GeoidSeparation = ((b[7] & 0x80) ? -1 : 1) * ((b[7] & 0x7F) + geoTenths / 10.0);
  return true;
}

namespace {
double Sign(uint8_t b) { return (b & 0x80) ? -1.0 : 1.0; }
int Hi(uint8_t b) { return b >> 4; }
int Lo(uint8_t b) { return b & 0x0F; }
}  // namespace

bool TYVDReader::DecodeGpsDate(const uint8_t* b, TGpsDate& r) {
  r.Day = b[0] & 0x1F;
  r.Month = static_cast<uint8_t>((b[0] >> 5) | ((b[1] >> 7) << 3));
  r.Year = b[1] & 0x7F;
  if (r.Day > 31 || r.Month < 1 || r.Month > 12 || r.Year > 99) return false;
  // One decimal digit per nibble. Byte 4 is shared: its low nibble is the last speed digit, its
  // high nibble the first course digit. Speed digits 1 2 3 4 5 give 123.45.
  const int speed[] = {Hi(b[2]), Lo(b[2]), Hi(b[3]), Lo(b[3]), Lo(b[4])};
  const int course[] = {Hi(b[4]), Hi(b[5]), Lo(b[5]), Hi(b[6]), Lo(b[6])};
  for (int i = 0; i < 5; ++i)
    if (speed[i] > 9 || course[i] > 9) return false;
  r.Speed = speed[0] * 100 + speed[1] * 10 + speed[2] + speed[3] / 10.0 + speed[4] / 100.0;
  r.Course = course[0] * 100 + course[1] * 10 + course[2] + course[3] / 10.0 + course[4] / 100.0;
  r.Temperature = static_cast<int>(Sign(b[7])) * (b[7] & 0x7F);
  return true;
}

bool TYVDReader::DecodeGpsMotion(const uint8_t* b, TGpsMotion& r) {
  // These two marker values carry the accelerations as plain 16-bit numbers, copied in host byte
  // order. Direction is not written on this path and keeps what the record held before.
  if (b[0] == 255 || b[0] == 254) {
    r.Status = b[0] == 255 ? 1 : 2;
    r.Kind = b[1];
    std::memcpy(&r.AccelerationX, b + 2, 2);
    std::memcpy(&r.AccelerationY, b + 4, 2);
    std::memcpy(&r.AccelerationZ, b + 6, 2);
    return true;
  }
  r.Status = 0;
  r.Kind = 2;
  const int d0 = (b[0] >> 4) & 3, d1 = Lo(b[0]), d2 = Lo(b[1]);
  if (d1 > 9 || d2 > 9) return false;
  const int direction = d0 * 100 + d1 * 10 + d2;
  if (direction >= 360) return false;
  // Sign byte (bit 7, hundreds in bits 4-6), then the tens and units digits.
  const auto axis = [](uint8_t s, int tens, int units, int16_t& out) {
    const int hundreds = (s >> 4) & 7;
    if (hundreds >= 6 || tens > 9 || units > 9) return false;
    const int v = static_cast<int>(Sign(s)) * (hundreds * 100 + tens * 10 + units);
    // The digits could express up to 599, so the range is tested on the finished number, before it
    // is stored. With s = 0x92 and digits 3 and 4 the value is -134.
    if (v < -512 || v > 511) return false;
    out = static_cast<int16_t>(v);
    return true;
  };
  // Bytes 1, 3 and 4 each serve two fields: the axis takes sign and hundreds from the high nibble,
  // while the low nibble is a digit of the direction or of Y. Axes are stored one by one, so a bad
  // Y leaves a new X in the record; Direction is set after all three pass.
  if (!axis(b[1], Hi(b[2]), Lo(b[2]), r.AccelerationX) ||
      !axis(b[3], Lo(b[3]), Lo(b[4]), r.AccelerationY) ||
      !axis(b[4], Hi(b[5]), Lo(b[5]), r.AccelerationZ))
    return false;
  r.Direction = direction;
  return true;
}

std::string TYVDReader::FormatMultiFrameHex(const uint8_t* Data, size_t Count, int Layout) {
  std::vector<uint8_t> payload;
  payload.reserve(Count);
  // For 16 bytes, positions 0 to 7 and 9 to 15 are kept and position 8 is dropped, which leaves 15
  // bytes to print.
  for (size_t i = 0; i < Count; ++i)
    if (i < 8 || i % 8 != 0) payload.push_back(Data[i]);
  return FormatBytesHexLayout(payload.data(), payload.size(), Layout);
}

std::string TYVDReader::FormatHandleBytes(const uint8_t* Data, size_t Count) {
  std::string out;
  for (size_t i = 0; i < Count; ++i)
    if (i == 0 || i % 7 != 0) out += vcl::IntToHex(Data[i], 2) + ' ';
  return out;
}
