// The hub's text, time, number and sorting functions.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/workspace/Global.h"

using vcl::String;

namespace {

// Duration units, finest first; µ is byte 0xB5 of the Windows Latin-1 code page.
const char* const kUnitNames[] = {"ns", "\xB5s", "ms", "sec", "min", "hours"};
// Indexed by time precision (0 ms, 1 µs, 2 ns), which runs opposite to kUnitNames, so an index of
// one table must not be used in the other.
const char* const kPrecisionUnits[] = {"ms", "\xB5s", "ns"};

// Factors of each unit in the count of a family's finest unit (ns, µs, ms).
constexpr int64_t kNsFactors[] = {1, 1000, 1000000, 1000000000LL, 60000000000LL, 3600000000000LL};

// Changes only A to Z, so the µ byte stays as it is and still matches kUnitNames.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Appends "n unit " for every part that is not zero, hours first; Finest is the index of the
// family's finest unit in kUnitNames.
std::string FormatParts(const TfrmGlobal::TDurationParts& p, int Finest, const char* Empty,
                        const std::string& DefaultText) {
  // Must stay in the order of kUnitNames, as one index serves both arrays. For 61001 ms the loop
  // writes "1 min 1 sec 1 ms ".
  const uint16_t parts[] = {p.Nanoseconds, p.Microseconds, p.Milliseconds,
                            p.Seconds,     p.Minutes,      p.Hours};
  std::string out;
  for (int u = 5; u >= Finest; --u)
    if (parts[u] != 0) out += std::to_string(parts[u]) + " " + kUnitNames[u] + " ";
  out = vcl::Trim(out);
  // Reached when every part is zero. The replacement is set after the trim, so a text such as "0
  // ms " keeps its trailing space.
  if (out.empty()) out = DefaultText.empty() ? Empty : DefaultText;
  return out;
}

// Reads "n unit" pairs from hours down to the family's finest unit.
int64_t ParseUnits(const std::string& Text, int Finest) {
  // Units must stand in descending order, as FormatParts writes them, because each match also
  // removes the text before it. Without a unit name a number counts for nothing: "250" gives 0.
  std::string s = AsciiLower(Text);
  int64_t total = 0;
  for (int u = 5; u >= Finest; --u) {
    size_t at = s.find(kUnitNames[u]);
    if (at == std::string::npos) continue;
    // The number is all the text left before the unit; if it does not parse, it counts as 0. "1
    // min 30 sec" in milliseconds takes 1 * 60000, leaves " 30 sec", adds 30 * 1000 and ends at
    // 90000.
    const int64_t n = vcl::StrToInt64Def(vcl::Trim(s.substr(0, at)), 0);
    s.erase(0, at + std::strlen(kUnitNames[u]));
    const int64_t factor = kNsFactors[u] / kNsFactors[Finest];
    // Multiplied as unsigned because an oversized product then wraps, where a signed one would be
    // undefined behaviour.
    total += static_cast<int64_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(factor));
  }
  return total;
}

}  // namespace

void TfrmGlobal::SetTimePrecision(uint8_t Precision) {
  if (Precision > 2) return;  // no such precision: keep the current one
  // Index and seconds format change together, so the display format stays in step with the
  // precision used by the functions below.
  TimeResolution = Precision;
  CurrentSecondsFormat = SecondsFormats[Precision];
}

uint8_t TfrmGlobal::TimePrecision() { return TimeResolution; }

std::string TfrmGlobal::FormatTimeOfDay(vcl::TDateTime Time) {
  // Falls back to milliseconds so that the index stays within the tables read below.
  const uint8_t p = TimeResolution <= 2 ? TimeResolution : 0;
  const int64_t mult = TicksPerSecond[p];
  // The fraction of a TDateTime is the part of the day, so 0.75 becomes 64800 seconds.
  double seconds = std::fmod(Time, 1.0) * 86400.0;
  double frac = seconds - std::floor(seconds);
  int64_t units = std::llround(frac * static_cast<double>(mult));
  if (units >= mult) units = mult - 1;  // keeps the digits within the second
  std::string digits = std::to_string(units);
  // Pads with zeros on the left, so that 7 ticks do not read as seven tenths. The subtraction is
  // unsigned, so the digits must not be longer than the resolution's width; the limit above serves
  // that too.
  digits.insert(0, static_cast<size_t>(ResolutionDigits[p]) - digits.size(), '0');
  return vcl::FormatDateTime("hh:nn:ss", Time) + "." + digits;
}

// Offers eight steps in the current unit, then 1, 2, 3, 5, 10 and so on up to 500 of each coarser
// unit through minutes, and last one hour. At millisecond precision that makes 8 + 2 * 12 + 1 = 33
// entries.
void TfrmGlobal::FillIntervalList(vcl::TStrings& List) {
  List.Clear();
  const uint8_t p = TimeResolution <= 2 ? TimeResolution : 0;
  for (int n : {10, 20, 30, 50, 100, 200, 300, 500})
    List.Add(std::to_string(n) + " " + kPrecisionUnits[p]);
  const int own = p == 0 ? 2 : p == 1 ? 1 : 0;  // index in kUnitNames
  for (int u = own + 1; u <= 4; ++u)
    for (int decade : {1, 10, 100})
      for (int first : {1, 2, 3, 5}) List.Add(std::to_string(first * decade) + " " + kUnitNames[u]);
  List.Add(std::string("1 ") + kUnitNames[5]);
}

// Hours take the whole quotient, while the smaller parts are reduced to their own range: 3723004
// gives 1 hour, 2 minutes, 3 seconds and 4 milliseconds. The fields are unsigned, so the count
// should not be negative.
TfrmGlobal::TDurationParts TfrmGlobal::SplitMilliseconds(int32_t Ms) {
  TDurationParts p;
  p.Hours = static_cast<uint16_t>(Ms / 3600000);
  p.Minutes = static_cast<uint16_t>((Ms / 60000) % 60);
  p.Seconds = static_cast<uint16_t>((Ms / 1000) % 60);
  p.Milliseconds = static_cast<uint16_t>(Ms % 1000);
  return p;
}

TfrmGlobal::TDurationParts TfrmGlobal::SplitMicroseconds(int64_t Us) {
  TDurationParts p;
  p.Hours = static_cast<uint16_t>(Us / 1000000 / 60 / 60);
  p.Minutes = static_cast<uint16_t>((Us / 1000000 / 60) % 60);
  p.Seconds = static_cast<uint16_t>((Us / 1000000) % 60);
  p.Milliseconds = static_cast<uint16_t>((Us / 1000) % 1000);
  p.Microseconds = static_cast<uint16_t>(Us % 1000);
  return p;
}

TfrmGlobal::TDurationParts TfrmGlobal::SplitNanoseconds(int64_t Ns) {
  TDurationParts p;
  p.Hours = static_cast<uint16_t>(Ns / 1000000000 / 3600);
  p.Minutes = static_cast<uint16_t>((Ns / 1000000000 / 60) % 60);
  p.Seconds = static_cast<uint16_t>((Ns / 1000000000) % 60);
  p.Milliseconds = static_cast<uint16_t>((Ns / 1000000) % 1000);
  p.Microseconds = static_cast<uint16_t>((Ns / 1000) % 1000);
  p.Nanoseconds = static_cast<uint16_t>(Ns % 1000);
  return p;
}

std::string TfrmGlobal::FormatMilliseconds(int32_t Ms, const std::string& DefaultText) {
  return FormatParts(SplitMilliseconds(Ms), 2, "0 ms ", DefaultText);
}
std::string TfrmGlobal::FormatMicroseconds(int64_t Us, const std::string& DefaultText) {
  return FormatParts(SplitMicroseconds(Us), 1, "0 \xB5s ", DefaultText);
}
std::string TfrmGlobal::FormatNanoseconds(int64_t Ns, const std::string& DefaultText) {
  return FormatParts(SplitNanoseconds(Ns), 0, "0 ns ", DefaultText);
}

int32_t TfrmGlobal::ParseMilliseconds(const std::string& Text) {
  return static_cast<int32_t>(static_cast<uint32_t>(ParseUnits(Text, 2)));
}
int64_t TfrmGlobal::ParseMicroseconds(const std::string& Text) { return ParseUnits(Text, 1); }
int64_t TfrmGlobal::ParseNanoseconds(const std::string& Text) { return ParseUnits(Text, 0); }

std::string TfrmGlobal::FormatDuration(uint8_t Precision, int64_t Count) {
  switch (Precision) {
    case 0:
      // Milliseconds are a 32-bit count, so only the low 32 bits of Count are used here.
      return FormatMilliseconds(static_cast<int32_t>(static_cast<uint32_t>(Count)));
    case 1:
      return FormatMicroseconds(Count);
    case 2:
      return FormatNanoseconds(Count);
    default:
      return "";
  }
}

int64_t TfrmGlobal::ParseDuration(uint8_t Precision, const std::string& Text) {
  switch (Precision) {
    case 0:
      return ParseMilliseconds(Text);
    case 1:
      return ParseMicroseconds(Text);
    case 2:
      return ParseNanoseconds(Text);
    default:
      return 0;
  }
}

// Count must already be in the unit of the current precision; nothing is converted, so the same
// number reads as ms, µs or ns.
std::string TfrmGlobal::FormatDurationAtPrecision(int64_t Count) {
  return FormatDuration(TimeResolution, Count);
}

std::string TfrmGlobal::JoinVariantArray(const std::vector<std::string>* Elements, char Separator) {
  if (Elements == nullptr) return "";
  std::string text;
  for (const std::string& e : *Elements) text += e + Separator;
  // Removes the separator after the last element; the check is needed because an empty array adds
  // nothing to remove.
  if (!text.empty()) text.pop_back();
  return text;
}

std::vector<std::string> TfrmGlobal::SplitString(const std::string& Text, char Separator) {
  std::vector<std::string> parts;
  // An empty text gives no parts, where the loop below would give one empty part.
  if (Text.empty()) return parts;
  size_t start = 0;
  // The added separator closes the last part inside the loop. Empty parts are kept: "a,,b" gives
  // three parts and "a," gives two.
  const std::string s = Text + Separator;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == Separator) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

std::string TfrmGlobal::RemoveInvalidFileNameChars(const std::string& Text,
                                                   const std::string& Extra) {
  std::string out;
  const std::string bad = std::string("\\/:*?\"<>|") + Extra;
  for (char c : Text)
    if (bad.find(c) == std::string::npos) out += c;
  return out;
}

std::string TfrmGlobal::ExtractFileNameWithoutExt(const std::string& Path) {
  return vcl::ChangeFileExt(vcl::ExtractFileName(Path), "");
}

bool TfrmGlobal::TextFoundFrom(const std::string& SubText, const std::string& Text, int StartPos) {
  // StartPos counts from 1, and anything below that also means the start. The comparison ignores
  // case, as both texts are lowercased.
  const size_t from = StartPos > 1 ? static_cast<size_t>(StartPos - 1) : 0;
  if (from > Text.size()) return false;
  return vcl::AnsiLowerCase(Text).find(vcl::AnsiLowerCase(SubText), from) != std::string::npos;
}

void TfrmGlobal::StringToFixedBuffer(const std::string& Text, void* Buffer, size_t Size) {
  if (!Buffer) return;
  // Clearing first fills the rest with zeros. A text of Size bytes or more is cut to Size and
  // leaves no terminating zero, so readers must go by the size.
  std::memset(Buffer, 0, Size);
  std::memcpy(Buffer, Text.data(), std::min(Size, Text.size()));
}

std::string TfrmGlobal::FormatMetricDistance(double Metres) {
  // The unit is chosen before rounding: 1500 gives kilometres (1.50), while 999.999 stays in
  // metres and is shown as 1000.00.
  if (Metres >= 1000) return vcl::FormatFloat("0.00", Metres / 1000) + " km";
  return vcl::FormatFloat("0.00", Metres) + " m";
}

std::string TfrmGlobal::FormatImperialDistance(double Metres) {
  // Metres to miles; below one mile the result is turned into feet, so 100 m is about 328.08 ft.
  const double miles = Metres * 0.621371192237334 / 1000;
  if (miles >= 1) return vcl::FormatFloat("0.00", miles) + " mi";
  return vcl::FormatFloat("0.00", miles * 5280) + " ft";
}

// For example, 2.5 gives 3 and -2.5 gives -2.
int64_t TfrmGlobal::RoundToInteger(long double Value) {
  // Halves round up and everything else to the nearest whole number, negatives included.
  return static_cast<int64_t>(std::floor(Value + 0.5L));
}

// Sorts the inclusive range Lo to Hi in place by byte values, so capitals come before small
// letters. A range outside the list or with fewer than two entries is left as it is.
void TfrmGlobal::SortStrings(std::vector<std::string>& S, int Lo, int Hi) {
  if (Lo < 0 || Hi >= static_cast<int>(S.size()) || Lo >= Hi) return;
  int i = Lo, j = Hi;
  // A copy, because the swaps below may move the middle element while it is still being compared
  // against.
  const std::string pivot = S[(Lo + Hi) / 2];
  while (i <= j) {
    while (S[i] < pivot) ++i;
    while (S[j] > pivot) --j;
    if (i <= j) {
      std::swap(S[i], S[j]);
      ++i;
      --j;
    }
  }
  // The scans have crossed, so Lo to j holds nothing above the pivot and i to Hi nothing below it;
  // an entry left between them equals the pivot and is already in place.
  if (Lo < j) SortStrings(S, Lo, j);
  if (i < Hi) SortStrings(S, i, Hi);
}
