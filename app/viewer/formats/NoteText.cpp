/*
 * Turns a note into one line of text for an INI file and back, and builds the section and key it
 * is stored under. NoteTime finds the number in a key by its position, so it depends on the layout
 * NoteKey writes.
 */
#include "viewer/formats/NoteText.h"

#include "vcl/SysUtils.h"

namespace notetext {

std::string EncodeNote(const std::string& Note) {
  std::string out;
  for (char c : Note) {
    if (c == '\r')
      out += "\\n";
    else if (c == '\n')
      out += "\\l";
    else if (c == '=')
      out += "\\eq";
    else
      out += c;
  }
  return out;
}

std::string DecodeNote(const std::string& Value) {
  std::string out;
  for (size_t i = 0; i < Value.size(); ++i) {
    if (Value[i] == '\\' && Value.compare(i, 3, "\\eq") == 0) {
      out += '=';
      i += 2;
    } else if (Value[i] == '\\' && Value.compare(i, 2, "\\n") == 0) {
      out += '\r';
      ++i;
    } else if (Value[i] == '\\' && Value.compare(i, 2, "\\l") == 0) {
      out += '\n';
      ++i;
    } else {
      out += Value[i];
    }
  }
  return out;
}

std::string NoteSection(const std::string& SignalName) { return "Item: " + SignalName; }

std::string NoteKey(double Time) { return "Time: " + vcl::FormatFloat("00000.000", Time) + " sec"; }

double NoteTime(const std::string& Key) {
  double time = -1;
  // Copy counts characters from 1, so position 7 is the first digit after "Time: "; "Time:
  // 00012.500 sec" gives 12.5.
  if (!vcl::TryStrToFloat(vcl::Copy(Key, 7, 9), time)) time = -1;
  return time;
}

}  // namespace notetext
