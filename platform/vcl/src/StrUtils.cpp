// StrUtils: sub-strings, tests and replacements by name.
#include "vcl/StrUtils.h"

#include "vcl/SysUtils.h"

namespace vcl {

// Cuts, tests, replaces and splits strings, mostly by handing the work to string_view and the
// SysUtils text routines. Character positions are 1-based with 0 for "not found", while IndexText
// and IndexStr return 0-based vector indexes with -1 for "not found". The plain Text tests fold
// ASCII letters only, and their Ansi counterparts fold the accented cp1252 letters too.
String LeftStr(std::string_view S, int64_t Count) { return Copy(S, 1, Count); }
String RightStr(std::string_view S, int64_t Count) {
  int64_t len = static_cast<int64_t>(S.size());
  if (Count <= 0) return {};
  if (Count >= len) return String(S);
  return String(S.substr(static_cast<size_t>(len - Count)));
}
String MidStr(std::string_view S, int64_t Start, int64_t Count) { return Copy(S, Start, Count); }

// Offset is where the search begins, but the result still counts from the start of S: looking for
// "a" in "banana" from 3 searches from index 2, hits index 3 and returns 4.
int PosEx(std::string_view Sub, std::string_view S, int Offset) {
  if (Sub.empty() || Offset < 1 || static_cast<size_t>(Offset) > S.size()) return 0;
  size_t p = S.find(Sub, static_cast<size_t>(Offset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

bool StartsStr(std::string_view SubText, std::string_view Text) {
  // substr shortens the count when Text is the shorter one, so the comparison simply fails and no
  // length test is needed.
  return Text.substr(0, SubText.size()) == SubText;
}
bool EndsStr(std::string_view SubText, std::string_view Text) {
  // The length test must come first: the unsigned subtraction would wrap for a shorter Text and
  // substr would throw.
  return Text.size() >= SubText.size() && Text.substr(Text.size() - SubText.size()) == SubText;
}
bool ContainsStr(std::string_view Text, std::string_view SubText) {
  return Text.find(SubText) != std::string_view::npos;
}
bool StartsText(std::string_view SubText, std::string_view Text) {
  return Text.size() >= SubText.size() && SameText(Text.substr(0, SubText.size()), SubText);
}
bool EndsText(std::string_view SubText, std::string_view Text) {
  return Text.size() >= SubText.size() &&
         SameText(Text.substr(Text.size() - SubText.size()), SubText);
}
bool ContainsText(std::string_view Text, std::string_view SubText) {
  return UpperCase(Text).find(UpperCase(SubText)) != String::npos;
}
bool AnsiStartsText(std::string_view SubText, std::string_view Text) {
  return Text.size() >= SubText.size() && AnsiSameText(Text.substr(0, SubText.size()), SubText);
}
bool AnsiEndsText(std::string_view SubText, std::string_view Text) {
  return Text.size() >= SubText.size() &&
         AnsiSameText(Text.substr(Text.size() - SubText.size()), SubText);
}
bool AnsiContainsText(std::string_view Text, std::string_view SubText) {
  return AnsiUpperCase(Text).find(AnsiUpperCase(SubText)) != String::npos;
}
bool AnsiStartsStr(std::string_view SubText, std::string_view Text) {
  return StartsStr(SubText, Text);
}
bool AnsiEndsStr(std::string_view SubText, std::string_view Text) { return EndsStr(SubText, Text); }
bool AnsiContainsStr(std::string_view Text, std::string_view SubText) {
  return ContainsStr(Text, SubText);
}

String ReplaceStr(std::string_view Text, std::string_view From, std::string_view To) {
  return StringReplace(Text, From, To, rfReplaceAll);
}
String ReplaceText(std::string_view Text, std::string_view From, std::string_view To) {
  // StringReplace folds with AnsiUpperCase, so accented letters match here too, unlike in
  // ContainsText.
  return StringReplace(Text, From, To, rfReplaceAll | rfIgnoreCase);
}

String DupeString(std::string_view Text, int64_t Count) {
  String out;
  for (int64_t i = 0; i < Count; ++i) out.append(Text);
  return out;
}

String ReverseString(std::string_view S) { return String(S.rbegin(), S.rend()); }

String StuffString(std::string_view Text, int64_t Start, int64_t Length, std::string_view SubText) {
  String s(Text);
  // Deleting first leaves Start at the gap, so the insert puts SubText where the removed
  // characters were.
  Delete(s, Start, Length);
  Insert(SubText, s, Start);
  return s;
}

// The first match wins when Values holds duplicates.
int IndexText(std::string_view Text, const std::vector<String>& Values) {
  for (size_t i = 0; i < Values.size(); ++i)
    if (SameText(Values[i], Text)) return static_cast<int>(i);
  return -1;
}
int IndexStr(std::string_view Text, const std::vector<String>& Values) {
  for (size_t i = 0; i < Values.size(); ++i)
    if (Values[i] == Text) return static_cast<int>(i);
  return -1;
}

std::vector<String> SplitString(std::string_view S, std::string_view Delimiters) {
  std::vector<String> out;
  size_t start = 0;
  // Runs one step past the last character so that the final piece is stored as well: "a,b," gives
  // "a", "b" and "", and an empty S gives one empty string. The end test comes before S[i] is
  // read.
  for (size_t i = 0; i <= S.size(); ++i) {
    if (i == S.size() || Delimiters.find(S[i]) != std::string_view::npos) {
      out.emplace_back(S.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace vcl
