/*
 * Converts notes to and from the key and value pairs of a template's [Notes] section. Doubles are
 * stored as the hexadecimal digits of their memory bytes, so a time or value comes back bit for
 * bit, with no decimal rounding. Writing looks for a free key in the section and stores the
 * escaped text under it; reading goes through the keys, skips the entries it can't use and undoes
 * the escapes.
 */
#include "viewer/scope/ScopeTemplate.h"

#include <cstdint>
#include <cstring>

#include "vcl/StrUtils.h"

using namespace vcl;

namespace {

// 5 + 16 + 7 + 16 + 1 characters: the time's digits start at 5, the second opening at 21, the
// value's digits at 28, and the closing bracket is at 44. The decoder uses these positions as
// plain numbers, so they change together with the two openings.
constexpr size_t kKeyLength = 45;
constexpr char kXOpen[] = "HexX(";
constexpr char kYOpen[] = ") HexY(";

// Goes through the bytes in memory order, high half of each byte first: 1.0 gives
// "000000000000F03F" on a little-endian machine.
std::string HexBytes(double V) {
  static const char digits[] = "0123456789ABCDEF";
  uint8_t b[8];
  std::memcpy(b, &V, 8);
  std::string r;
  for (uint8_t x : b) {
    r += digits[x >> 4];
    r += digits[x & 15];
  }
  return r;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// 16 digits from Pos as the 8 bytes of a double (lowest byte first).
bool ParseHexDouble(const std::string& S, size_t Pos, double& V) {
  // The caller has checked the length, so 16 characters exist from Pos on. V is set only after all
  // of them proved to be digits.
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) {
    const int hi = HexDigit(S[Pos + 2 * i]), lo = HexDigit(S[Pos + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    b[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  std::memcpy(&V, b, 8);
  return true;
}

}  // namespace

std::string EncodeTemplateNoteKey(double Time, double Value, int Count) {
  std::string k = kXOpen + HexBytes(Time) + kYOpen + HexBytes(Value) + ")";
  if (Count > 0) k += "#" + std::to_string(Count);
  return k;
}

bool DecodeTemplateNoteKey(const std::string& Key, double& Time, double& Value) {
  // The length test comes first, because the tests after it read fixed positions up to 44.
  if (Key.size() < kKeyLength || Key.compare(0, 5, kXOpen) != 0 ||
      Key.compare(21, 7, kYOpen) != 0 || Key[44] != ')')
    return false;
  if (Key.size() > kKeyLength) {
    // Only "#" and a count may follow.
    if (Key[kKeyLength] != '#' || Key.size() == kKeyLength + 1) return false;
    for (size_t i = kKeyLength + 1; i < Key.size(); ++i)
      if (Key[i] < '0' || Key[i] > '9') return false;
  }
  // Time may already be set when the value's digits turn out bad, so both results count only after
  // true.
  return ParseHexDouble(Key, 5, Time) && ParseHexDouble(Key, 28, Value);
}

// "a=b", carriage return, line feed, "c" becomes "a\eqb\nc", a single line.
std::string EncodeTemplateNoteText(const std::string& Text) {
  std::string r;
  for (char c : Text) {
    if (c == '\n') continue;
    if (c == '\r')
      r += "\\n";
    else if (c == '=')
      r += "\\eq";
    else
      r += c;
  }
  return r;
}

// A line break comes back as a lone carriage return, since the line feed was dropped on writing.
std::string DecodeTemplateNoteText(const std::string& Value) {
  return StringReplace(StringReplace(Value, "\\n", "\r", rfReplaceAll), "\\eq", "=", rfReplaceAll);
}

void WriteTemplateNotes(TCustomIniFile& Ini, const std::vector<TTemplateNote>& Notes) {
  for (const TTemplateNote& n : Notes) {
    // Three notes at one point get the plain key, then "#1" and "#2". Keys already in the file
    // count as taken too, so existing notes are kept and not overwritten.
    int count = 0;
    std::string key = EncodeTemplateNoteKey(n.Time, n.Value, 0);
    while (Ini.ValueExists("Notes", key)) key = EncodeTemplateNoteKey(n.Time, n.Value, ++count);
    Ini.WriteString("Notes", key, EncodeTemplateNoteText(n.Text));
  }
}

std::vector<TTemplateNote> ReadTemplateNotes(TCustomIniFile& Ini) {
  std::vector<TTemplateNote> notes;
  TStringList keys;
  Ini.ReadSection("Notes", keys);
  for (int i = 0; i < keys.Count(); ++i) {
    // A fresh note for each key, so a time left by a half-decoded key can't reach the next one.
    TTemplateNote n;
    if (!DecodeTemplateNoteKey(keys.Strings(i), n.Time, n.Value)) continue;
    const std::string v = Ini.ReadString("Notes", keys.Strings(i), "");
    if (Trim(v).empty()) continue;
    n.Text = DecodeTemplateNoteText(v);
    notes.push_back(std::move(n));
  }
  return notes;
}
