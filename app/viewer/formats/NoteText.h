// Notes files of the viewer's formats: one INI section per signal ("Item: " + name), one key
// per note ("Time: 00012.500 sec"), the text on one line with CR as "\n", LF as "\l" and "="
// as "\eq".
#pragma once

#include <string>

namespace notetext {

std::string EncodeNote(const std::string& Note);
std::string DecodeNote(const std::string& Value);
std::string NoteSection(const std::string& SignalName);
std::string NoteKey(double Time);
// The time of a key (characters 7 to 15 read as a real); -1 when they are no number.
double NoteTime(const std::string& Key);

}  // namespace notetext
