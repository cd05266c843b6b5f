// StrUtils: sub-strings, tests and replacements by name, as the platform's StrUtils unit gives
// them. Positions are 1-based.
#pragma once

#include <string_view>
#include <vector>

#include "vcl/System.h"

namespace vcl {

String LeftStr(std::string_view S, int64_t Count);
String RightStr(std::string_view S, int64_t Count);
String MidStr(std::string_view S, int64_t Start, int64_t Count);
// 1-based index of Sub in S at or after Offset, 0 when absent.
int PosEx(std::string_view Sub, std::string_view S, int Offset = 1);

bool StartsStr(std::string_view SubText, std::string_view Text);
bool EndsStr(std::string_view SubText, std::string_view Text);
bool ContainsStr(std::string_view Text, std::string_view SubText);
// ASCII without regard to case.
bool StartsText(std::string_view SubText, std::string_view Text);
bool EndsText(std::string_view SubText, std::string_view Text);
bool ContainsText(std::string_view Text, std::string_view SubText);
// cp1252 without regard to case.
bool AnsiStartsText(std::string_view SubText, std::string_view Text);
bool AnsiEndsText(std::string_view SubText, std::string_view Text);
bool AnsiContainsText(std::string_view Text, std::string_view SubText);
bool AnsiStartsStr(std::string_view SubText, std::string_view Text);
bool AnsiEndsStr(std::string_view SubText, std::string_view Text);
bool AnsiContainsStr(std::string_view Text, std::string_view SubText);

String ReplaceStr(std::string_view Text, std::string_view From, std::string_view To);
String ReplaceText(std::string_view Text, std::string_view From, std::string_view To);
inline String AnsiReplaceStr(std::string_view Text, std::string_view From, std::string_view To) {
  return ReplaceStr(Text, From, To);
}
inline String AnsiReplaceText(std::string_view Text, std::string_view From, std::string_view To) {
  return ReplaceText(Text, From, To);
}

String DupeString(std::string_view Text, int64_t Count);
String ReverseString(std::string_view S);
// Replaces Length bytes at 1-based Start with SubText.
String StuffString(std::string_view Text, int64_t Start, int64_t Length, std::string_view SubText);

// Index of Text in Values without regard to case (ASCII), -1 when absent.
int IndexText(std::string_view Text, const std::vector<String>& Values);
int IndexStr(std::string_view Text, const std::vector<String>& Values);
inline int AnsiIndexText(std::string_view Text, const std::vector<String>& Values) {
  return IndexText(Text, Values);
}
inline int AnsiIndexStr(std::string_view Text, const std::vector<String>& Values) {
  return IndexStr(Text, Values);
}
inline bool MatchText(std::string_view Text, const std::vector<String>& Values) {
  return IndexText(Text, Values) >= 0;
}
inline bool MatchStr(std::string_view Text, const std::vector<String>& Values) {
  return IndexStr(Text, Values) >= 0;
}

// Splits at every byte of Delimiters (empty parts kept).
std::vector<String> SplitString(std::string_view S, std::string_view Delimiters);

inline String IfThen(bool AValue, std::string_view ATrue, std::string_view AFalse = {}) {
  return String(AValue ? ATrue : AFalse);
}

}  // namespace vcl
