// The scope template file (.yst, an INI text): its format marker and the codec of its
// [Notes] section. A note's key is "HexX(" + the time's 8 bytes + ") HexY(" + the value's
// 8 bytes + ")" (each byte as two upper-case hexadecimal digits, lowest byte first: 45
// characters); further notes at the same point add "#" and a count. The value is the text with
// line feeds dropped, carriage returns written as "\n" and "=" as "\eq".
#pragma once

#include <string>
#include <vector>

#include "vcl/IniFiles.h"

inline constexpr const char* kScopeTemplateFormat = "OrvathScopeTemplate";
inline constexpr const char* kScopeTemplateVersion = "1.0";

struct TTemplateNote {
  double Time = 0, Value = 0;
  std::string Text;
};

// Count 0 gives the plain 45-character key, Count n > 0 the key followed by "#n".
std::string EncodeTemplateNoteKey(double Time, double Value, int Count);
// False unless the key is a plain key or one followed by "#" and decimal digits, with 32
// hexadecimal digits in their places.
bool DecodeTemplateNoteKey(const std::string& Key, double& Time, double& Value);
std::string EncodeTemplateNoteText(const std::string& Text);
std::string DecodeTemplateNoteText(const std::string& Value);

// Writes every note under its own key (the count grows while a key is taken).
void WriteTemplateNotes(vcl::TCustomIniFile& Ini, const std::vector<TTemplateNote>& Notes);
// The notes of a template whose key is valid and whose text is not blank, in file order.
std::vector<TTemplateNote> ReadTemplateNotes(vcl::TCustomIniFile& Ini);
