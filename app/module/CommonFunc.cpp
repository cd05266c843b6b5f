/*
 * Pulls numbers out of free text, splits key/value texts, packs bytes, sorts integers and handles
 * folders. The number extractors work in layers: ScanRun picks a run of characters, ParseDecimal64
 * or ParseHex32 turns it into a value, and ExtractFloat joins an integer run and a fraction run. A
 * missing number travels as a sentinel, MaxInt or NoFloat, so a caller has to compare before using
 * the result. With Consume set, scanned characters turn into blanks, which lets repeated calls
 * take several numbers from one text.
 */
#include "module/CommonFunc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"

using vcl::String;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDecimalRun = "-0123456789";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

bool InSet(char C, std::string_view Set) { return Set.find(C) != std::string_view::npos; }

// Digits as a 64-bit value; false when empty, not digits or beyond the 64-bit range.
bool ParseDecimal64(std::string_view Digits, uint64_t& Value) {
  if (Digits.empty()) return false;
  uint64_t v = 0;
  for (char c : Digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so v * 10 + d never passes INT64_MAX.
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
    v = v * 10 + d;
  }
  Value = v;
  return true;
}

// Hex digits as a 32-bit pattern (the platform reads "$FFFFFFFF" as -1); false beyond 32 bits.
bool ParseHex32(std::string_view Digits, uint32_t& Value) {
  if (Digits.empty()) return false;
  uint64_t v = 0;
  for (char c : Digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + static_cast<uint64_t>(d);
    // Checked after each digit: v stays below 2^36 here, so the 64-bit value cannot wrap however
    // long the text is, and leading zeros do no harm.
    if (v > 0xFFFFFFFFull) return false;
  }
  Value = static_cast<uint32_t>(v);
  return true;
}

// Every "$" and "0x" (any case) replaced by blanks of the same length.
String BlankHexPrefixes(std::string_view Text) {
  String s(Text);
  // Keeping the length leaves the other characters at their positions. "0x1F" becomes two blanks
  // and "1F"; with the prefix left in, a scan from the start would stop at the "x" and return just
  // "0".
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$') {
      s[i] = ' ';
    } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      s[i] = ' ';
      s[i + 1] = ' ';
    }
  }
  return s;
}

// Invariant settings make '.' the decimal point whatever the user's locale, which matches the
// texts ExtractFloat builds.
double TextToFloat(const String& Text) {
  double v;
  if (vcl::TryStrToFloat(Text, v, vcl::InvariantFormatSettings())) return v;
  return NoFloat;
}

}  // namespace

String ScanRun(String& Text, std::string_view Set, bool Consume, bool FromStart) {
  String run;
  const int64_t n = static_cast<int64_t>(Text.size());
  int64_t i = FromStart ? 0 : n - 1;
  const int64_t step = FromStart ? 1 : -1;
  bool started = false;
  for (; i >= 0 && i < n; i += step) {
    const char c = Text[static_cast<size_t>(i)];
    if (InSet(c, Set)) {
      started = true;
      // A backward scan meets the last character first, so each one goes in front to keep the run
      // in reading order.
      if (FromStart)
        run.push_back(c);
      else
        run.insert(run.begin(), c);
    } else if (started) {
      break;
    }
    // Skipped characters are blanked too: taking digits from "ab12c" from the start returns "12"
    // and leaves four blanks and "c". When no character belongs to Set, the whole text ends up
    // blank.
    if (Consume) Text[static_cast<size_t>(i)] = ' ';
  }
  return run;
}

// ---------------------------------------------------------------- number extraction

String ExtractNumberText(String& Text, bool Consume, bool FromStart) {
  // The run may hold '-' at any place and all of them are dropped, so "12-34" gives "1234". A run
  // of nothing but '-' gives "-", which ParseDecimal64 rejects and ExtractFloat tests for.
  String run = ScanRun(Text, kDecimalRun, Consume, FromStart);
  if (run.empty()) return run;
  String digits;
  for (char c : run)
    if (c != '-') digits.push_back(c);
  return digits.empty() ? String("-") : digits;
}

int32_t ExtractUnsignedInt(String& Text, bool Consume, bool FromStart) {
  uint64_t v;
  if (!ParseDecimal64(ExtractNumberText(Text, Consume, FromStart), v)) return MaxInt;
  // Keeps the low 32 bits: 4294967295 comes back as -1. The text 2147483647 gives the same result
  // as no number.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int32_t ExtractUnsignedIntDef(std::string_view Text, int32_t Default) {
  String s(Text);
  const int32_t v = ExtractUnsignedInt(s, false, true);
  return v == MaxInt ? Default : v;
}

int32_t ExtractSignedInt(String& Text, bool Consume, bool FromStart) {
  // The sign comes from the first character of the trimmed text, not from the run, so it also
  // applies to a number taken from the end. With Consume, the caller gets this trimmed copy back.
  String s = vcl::Trim(Text);
  const bool negative = !s.empty() && s[0] == '-';
  const int32_t v = ExtractUnsignedInt(s, Consume, FromStart);
  if (Consume) Text = s;
  if (v == MaxInt) return MaxInt;
  // Negating as unsigned avoids signed overflow: for "-2147483648" v is already the lowest
  // int32_t, which has no positive counterpart, and the subtraction gives the same bits again.
  return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

int32_t ExtractHexInt(String& Text, bool Consume, bool FromStart) {
  if (Consume) Text = BlankHexPrefixes(Text);
  uint32_t v;
  if (!ParseHex32(ScanRun(Text, kHexDigits, Consume, FromStart), v)) return MaxInt;
  return static_cast<int32_t>(v);
}

int32_t ExtractHexIntDef(std::string_view Text, int32_t Default, bool FromStart) {
  String s(Text);
  // Consume has to be true, because only then does ExtractHexInt blank the "$" and "0x" prefixes.
  // It works on the local copy, so the caller's text stays as it is.
  const int32_t v = ExtractHexInt(s, true, FromStart);
  return v == MaxInt ? Default : v;
}

double ExtractFloat(String& Text, bool FromStart, bool HandleSign) {
  Text = vcl::Trim(Text);
  bool negative = false;
  // The sign is taken off here and put back in the last line. Without HandleSign a leading '-'
  // still counts when scanning from the start, through minus below.
  if (HandleSign && !Text.empty() && Text[0] == '-') {
    negative = true;
    Text.erase(0, 1);
  }
  double result = NoFloat;
  // Integer part and fraction joined with '.' and read as one number.
  auto joined = [](bool Minus, int64_t IntPart, const String& Fraction) {
    const String sign = Minus ? "-" : "";
    // The sign is written separately because the integer part of "-0.5" is 0 and cannot carry it.
    // IntPart is 64 bits wide, so the lowest int32_t can be negated.
    return TextToFloat(sign + vcl::IntToStr(IntPart < 0 ? -IntPart : IntPart) + "." +
                       (Fraction.empty() ? String("0") : Fraction));
  };
  if (FromStart) {
    const bool minus = !Text.empty() && Text[0] == '-';
    const int32_t intPart = ExtractSignedInt(Text, true, true);
    // Trimming removes the blanks left by the integer digits, so a decimal point directly after
    // them lands at index 0. "2.5" becomes ".5" here, the fraction is "5", and joined reads "2.5".
    Text = vcl::Trim(Text);
    if (intPart != MaxInt) {
      if (!Text.empty() && Text[0] == '.') {
        Text[0] = ' ';
        const String fraction = ExtractNumberText(Text, true, true);
        result = fraction == "-" ? NoFloat : joined(minus, intPart, fraction);
      } else {
        result = intPart;
      }
    }
  } else {
    // From the end the fraction comes first. "12.5" yields "5" and leaves "12."; the trailing
    // point shows that an integer part precedes it, so 12 is taken next and joined as 12.5. For
    // "ab 7" there is no point and the run is the whole number.
    const String fraction = ExtractNumberText(Text, true, false);
    String rest = vcl::Trim(Text);
    if (!fraction.empty() && fraction != "-") {
      if (rest.empty()) {
        result = TextToFloat(fraction);
      } else if (rest.back() == '.') {
        rest.pop_back();
        const int32_t intPart = ExtractUnsignedInt(rest, true, false);
        result = intPart == MaxInt ? TextToFloat(fraction) : joined(false, intPart, fraction);
      } else {
        // A whole number at the end of other text.
        result = TextToFloat(fraction);
      }
    }
    Text = rest;
  }
  // Returned before the sign is applied, so a missing number is always positive infinity and can
  // be compared with NoFloat.
  if (std::isinf(result)) return NoFloat;
  return negative ? -result : result;
}

// True when a number can be pulled out of the text, not only when the text is nothing else: "V12"
// passes.
bool IsFloatText(std::string_view Text) {
  String s(Text);
  return !std::isinf(ExtractFloat(s, true, true));
}

bool IsHexText(std::string_view Text, bool Default) {
  String s = vcl::Trim(vcl::StringReplace(vcl::StringReplace(Text, "$", "", vcl::rfReplaceAll),
                                          "0x", "", vcl::rfReplaceAll | vcl::rfIgnoreCase));
  // Default also answers for a text that held only prefixes or blanks, such as "0x".
  if (s.empty()) return Default;
  return std::all_of(s.begin(), s.end(), [](char c) { return InSet(c, kHexDigits); });
}

// For "1A2B" and N = 2 the copy starts at character 3 and gives "2B", which is 43. An N below 1 is
// treated as an empty pair and gives MaxInt.
int32_t HexBytePair(std::string_view Text, int N) {
  String pair = vcl::Copy(Text, 2 * static_cast<int64_t>(N) - 1, 2);
  if (N < 1) pair.clear();
  return ExtractHexInt(pair, false, false);
}

void HexTextToBytes(std::string_view Text, uint8_t& B1, uint8_t& B2, uint8_t& B3, uint8_t& B4) {
  // A pair without hex digits arrives as MaxInt, whose low byte is 0xFF, so "1A2B" fills the bytes
  // with 1A, 2B, FF, FF.
  B1 = static_cast<uint8_t>(HexBytePair(Text, 1));
  B2 = static_cast<uint8_t>(HexBytePair(Text, 2));
  B3 = static_cast<uint8_t>(HexBytePair(Text, 3));
  B4 = static_cast<uint8_t>(HexBytePair(Text, 4));
}

void ExtractDigits(String& Text, bool BlankTaken, bool FromStart, String& Digits) {
  // Unlike ExtractNumberText, a '-' ends the run here: "12-34" from the start gives "12".
  Digits = ScanRun(Text, kDigits, BlankTaken, FromStart);
}

int32_t ExtractNumber(String& Text, bool BlankTaken, bool FromStart) {
  String digits;
  ExtractDigits(Text, BlankTaken, FromStart, digits);
  uint64_t v;
  // Values above MaxInt are refused, not cut to 32 bits as in ExtractUnsignedInt.
  if (!ParseDecimal64(digits, v) || v > static_cast<uint64_t>(MaxInt)) return MaxInt;
  return static_cast<int32_t>(v);
}

String TwoDigitText(int32_t Number) {
  String s = vcl::IntToStr(Number);
  return s.size() == 1 ? "0" + s : s;
}

// ---------------------------------------------------------------- key and separator texts

void SplitText(String& Text, std::string_view Separator, bool FromEnd, String& Rest, bool Swap) {
  // Text keeps the piece nearest the chosen end: "a=b=c" split at "=" gives Text "a" and Rest
  // "b=c" from the start, but Text "c" and Rest "a=b" with FromEnd. Without the separator Text
  // stays unchanged and Rest is empty.
  Rest.clear();
  if (Separator.empty()) return;
  const size_t at = FromEnd ? Text.rfind(Separator) : Text.find(Separator);
  if (at == String::npos) return;
  const String before = Text.substr(0, at);
  const String after = Text.substr(at + Separator.size());
  if (FromEnd) {
    Text = vcl::Trim(after);
    Rest = vcl::Trim(before);
  } else {
    Text = vcl::Trim(before);
    Rest = vcl::Trim(after);
  }
  // With an empty Rest the swap is skipped, as it would leave Text empty.
  if (Swap && !Rest.empty()) std::swap(Text, Rest);
}

void NextToken(String& Text, std::string_view Separator, bool TrimLeft, String& Token,
               bool TakeAfter) {
  const size_t at = Separator.empty() ? String::npos : Text.find(Separator);
  // The last piece has no separator after it, so it is returned whole and Text becomes empty,
  // which a calling loop can use as its end.
  if (at == String::npos) {
    Token = Text;
    Text.clear();
    return;
  }
  Token = Text.substr(0, at);
  Text = Text.substr(at + Separator.size());
  if (TrimLeft) Text = vcl::TrimLeft(Text);
  // The first piece is dropped in this case; Token and Text both hold the remainder.
  if (TakeAfter) Token = Text;
}

namespace {
// The text after the first occurrence of Key and one more character; false when Key is absent.
bool TextAfterKey(std::string_view Text, std::string_view Key, String& After) {
  if (Key.empty()) return false;
  const size_t at = Text.find(Key);
  if (at == std::string_view::npos) return false;
  const size_t from = at + Key.size() + 1;
  // When Key ends the text, from is one past its size and substr would throw. The key still counts
  // as found, with an empty value.
  After = from < Text.size() ? String(Text.substr(from)) : String();
  return true;
}
}  // namespace

String ValueAfterKey(std::string_view Text, std::string_view Key, std::string_view Default) {
  String after;
  if (!TextAfterKey(Text, Key, after)) return String(Default);
  // The value ends at the next comma: key "B" in "A=1,B= 2,C=3" gives "2".
  const size_t comma = after.find(',');
  if (comma != String::npos) after.resize(comma);
  return vcl::TrimLeft(after);
}

int32_t IntAfterKey(std::string_view Text, std::string_view Key, int32_t Default) {
  String after;
  // Default stands only for an absent key; a key with no digits anywhere after it gives MaxInt.
  if (!TextAfterKey(Text, Key, after)) return Default;
  return ExtractSignedInt(after, false, true);
}

String QuotedText(std::string_view Text) { return vcl::QuotedStr(Text); }

String QuotedListItem(std::string_view Text) { return QuotedText(Text) + ", "; }

String FloatToSignedStr(double Value) {
  String s = vcl::FloatToStr(Value);
  return Value > 0 ? "+" + s : s;
}

double RoundToDecimals(int Decimals, double Value) {
  // Two decimals of 0.125: 12.5 rounds to the even 12, giving 0.12.
  const double scale = std::pow(10.0, Decimals);
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  return std::nearbyint(Value * scale) / scale;
}

// ---------------------------------------------------------------- bits

void SetBit(uint32_t& Value, uint32_t N) { Value |= 1u << (N % 32); }
// N wraps at 32, not at 8: 32 addresses bit 0, while 8 to 31 lie above the byte and leave it
// unchanged.
void SetByteBit(uint8_t& Value, uint32_t N) {
  Value = static_cast<uint8_t>(Value | (1u << (N % 32)));
}
void ClearBit(uint32_t& Value, uint32_t N) { Value &= ~(1u << (N % 32)); }
void ClearByteBit(uint8_t& Value, uint32_t N) {
  Value = static_cast<uint8_t>(Value & ~(1u << (N % 32)));
}
bool IsBitSet(uint32_t Value, uint32_t N) { return (Value >> (N % 32)) & 1u; }
bool IsByteBitSet(uint8_t Value, uint32_t N) { return IsBitSet(Value, N); }

// ---------------------------------------------------------------- byte packing

void SplitDword(uint32_t Value, uint8_t& B0, uint8_t& B1, uint8_t& B2, uint8_t& B3) {
  B0 = static_cast<uint8_t>(Value);
  B1 = static_cast<uint8_t>(Value >> 8);
  B2 = static_cast<uint8_t>(Value >> 16);
  B3 = static_cast<uint8_t>(Value >> 24);
}

void SplitWord(uint16_t Value, uint8_t& Low, uint8_t& High) {
  Low = static_cast<uint8_t>(Value);
  High = static_cast<uint8_t>(Value >> 8);
}

void SplitSingle(float Value, uint8_t& B0, uint8_t& B1, uint8_t& B2, uint8_t& B3) {
  // Passes on the raw bit pattern without converting the number: 1.0f is 0x3F800000 and gives 00,
  // 00, 80, 3F.
  SplitDword(std::bit_cast<uint32_t>(Value), B0, B1, B2, B3);
}

uint32_t BytesToDword(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3) {
  // Widened before shifting, because a uint8_t promotes to int and a high B3 shifted by 24 would
  // reach the sign bit.
  return static_cast<uint32_t>(B0) | static_cast<uint32_t>(B1) << 8 |
         static_cast<uint32_t>(B2) << 16 | static_cast<uint32_t>(B3) << 24;
}

float BytesToSingle(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3) {
  return std::bit_cast<float>(BytesToDword(B0, B1, B2, B3));
}

uint16_t BytesToWord(uint8_t Low, uint8_t High) { return static_cast<uint16_t>(Low | High << 8); }

int16_t BytesToSmallInt(uint8_t Low, uint8_t High) {
  // Bytes FE, FF form 0xFFFE, which reads as -2.
  return static_cast<int16_t>(BytesToWord(Low, High));
}

// ---------------------------------------------------------------- integer arrays

namespace {
void QuickSort(TArrayOfInteger& A, int64_t Lo, int64_t Hi) {
  while (Lo < Hi) {
    // The pivot is copied by value because the swaps may move its element.
    const int32_t pivot = A[static_cast<size_t>(Lo + (Hi - Lo) / 2)];
    int64_t i = Lo, j = Hi;
    while (i <= j) {
      while (A[static_cast<size_t>(i)] < pivot) ++i;
      while (A[static_cast<size_t>(j)] > pivot) --j;
      // Elements equal to the pivot are swapped as well, and both indexes move on, so runs of
      // duplicates cannot stall the loop. {3, 1, 2} has pivot 1 and becomes {1, 3, 2} with i = 1
      // and j = 0; the part from 1 to 2 is sorted next.
      if (i <= j) {
        std::swap(A[static_cast<size_t>(i)], A[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part, loop over the larger, so the depth stays logarithmic.
    if (j - Lo < Hi - i) {
      QuickSort(A, Lo, j);
      Lo = i;
    } else {
      QuickSort(A, i, Hi);
      Hi = j;
    }
  }
}
}  // namespace

void SortIntegers(int First, int Last, TArrayOfInteger& Values) {
  if (Values.empty()) return;
  // Both bounds are inclusive and clamped to the array: -5 to 99 on four values sorts 0 to 3.
  const int64_t lo = std::max<int64_t>(First, 0);
  const int64_t hi = std::min<int64_t>(Last, static_cast<int64_t>(Values.size()) - 1);
  if (lo < hi) QuickSort(Values, lo, hi);
}

void AddInteger(int32_t Value, TArrayOfInteger& Values, bool ClearFirst, bool AllowDuplicates,
                bool SortAfter) {
  if (ClearFirst) Values.clear();
  // Checked after the clearing, so with ClearFirst the value is always added. A duplicate returns
  // before the sort, leaving the order as it was.
  if (!AllowDuplicates && std::find(Values.begin(), Values.end(), Value) != Values.end()) return;
  Values.push_back(Value);
  if (SortAfter) SortIntegers(0, static_cast<int>(Values.size()) - 1, Values);
}

void CopyIntegers(const TArrayOfInteger& Source, TArrayOfInteger& Target) { Target = Source; }

// ---------------------------------------------------------------- folders and file lists

namespace {
String Slashed(std::string_view Path) {
  // Outside Windows, std::filesystem takes a backslash as part of a name, not as a separator.
  String s(Path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}
}  // namespace

String ParentFolder(std::string_view Path) {
  return vcl::IncludeTrailingPathDelimiter(
      vcl::ExpandFileName(vcl::IncludeTrailingPathDelimiter(Path) + ".."));
}

void ListFilesByExtension(std::string_view Folder, std::string_view Extension, TArrayOfString& List,
                          bool AppendExtension) {
  String ext(Extension);
  // Dropping the first dot and star lets "txt", ".txt" and "*.txt" all mean the same extension.
  if (const size_t dot = ext.find('.'); dot != String::npos) ext.erase(dot, 1);
  if (const size_t star = ext.find('*'); star != String::npos) ext.erase(star, 1);
  vcl::TSearchRec rec;
  if (vcl::FindFirst(vcl::IncludeTrailingPathDelimiter(Folder) + "*." + ext, vcl::faAnyFile, rec) !=
      0)
    return;
  do {
    if (rec.Name.empty() || rec.Name == "." || rec.Name == "..") continue;
    // Case is ignored, so "A.TXT" is listed as "A", or as "A.txt" with AppendExtension.
    String name =
        vcl::StringReplace(rec.Name, "." + ext, "", vcl::rfReplaceAll | vcl::rfIgnoreCase);
    if (AppendExtension) name += "." + vcl::LowerCase(ext);
    List.push_back(name);
  } while (vcl::FindNext(rec) == 0);
  vcl::FindClose(rec);
}

void ListFilesByExtension(std::string_view Folder, std::string_view Extension, vcl::TStrings& List,
                          bool AppendExtension) {
  TArrayOfString names;
  ListFilesByExtension(Folder, Extension, names, AppendExtension);
  // Names are added after those already in List.
  for (const String& name : names) List.Add(name);
}

void CopyFilesByExtension(std::string_view SourceFolder, std::string_view TargetFolder,
                          std::string_view Pattern) {
  if (!vcl::DirectoryExists(SourceFolder)) return;
  if (!vcl::DirectoryExists(TargetFolder)) vcl::ForceDirectories(TargetFolder);
  const String source = vcl::IncludeTrailingPathDelimiter(SourceFolder);
  const String target = vcl::IncludeTrailingPathDelimiter(TargetFolder);
  vcl::TSearchRec rec;
  if (vcl::FindFirst(source + String(Pattern), vcl::faAnyFile & ~vcl::faDirectory, rec) != 0)
    return;
  do {
    if ((rec.Attr & vcl::faDirectory) != 0) continue;
    // The last argument makes the copy fail when the target exists, which keeps that file. A
    // failed copy does not stop the loop.
    vcl::CopyFile(source + rec.Name, target + rec.Name, true);
  } while (vcl::FindNext(rec) == 0);
  vcl::FindClose(rec);
}

bool RemoveFolderTree(std::string_view Folder) {
  const fs::path root(Slashed(Folder));
  std::error_code ec;
  // symlink_status looks at the link itself, so a Folder that is a link to a directory returns
  // false and nothing is deleted.
  const fs::file_status st = fs::symlink_status(root, ec);
  if (ec || !fs::is_directory(st)) return false;
  bool ok = true;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    // A separate error code keeps a failure on one entry from ending the loop, which tests ec.
    std::error_code e2;
    if (fs::is_directory(fs::symlink_status(p, e2))) {
      // The recursive call stands before ok; the other way round, one earlier failure would skip
      // the remaining subfolders.
      ok = RemoveFolderTree(p.string()) && ok;
    } else if (!fs::remove(p, e2)) {
      ok = false;
    }
  }
  if (ec) ok = false;
  // Tried even after a failure; a folder that still holds entries is not removed and the result is
  // false.
  const bool removed = fs::remove(root, ec) && !ec;
  return ok && removed;
}
