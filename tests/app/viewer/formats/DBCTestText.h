// Small helpers for the DBC tests: a database header and loading a text.
#pragma once

#include <memory>
#include <string>

#include "viewer/formats/DBCProcess.h"

namespace dbctest {

// VERSION, an empty NS_ section, BS_ and a node list, CR LF line ends.
inline const std::string kHead =
    "VERSION \"1.0\"\r\n\r\nNS_ : \r\n\r\nBS_:\r\n\r\nBU_: ECU1 ECU2\r\n\r\n";

// Replaces every CR LF of Text by Eol.
inline std::string WithLineEnds(const std::string& Text, const std::string& Eol) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
      out += Eol;
      ++i;
    } else {
      out += Text[i];
    }
  }
  return out;
}

struct TLoaded {
  std::unique_ptr<TDBCProcess> Process = std::make_unique<TDBCProcess>();
  bool Ok = false;
  TDBCProject* Project() const { return Process->GetProject(0); }
  TCANMessage* Message(int i) const { return Project() ? Project()->GetMessage(i) : nullptr; }
};

inline TLoaded Load(const std::string& Text, bool Raw = false) {
  TLoaded l;
  l.Process->SetRawIdentifiers(Raw);
  l.Ok = l.Process->LoadText(Text, "test.dbc");
  return l;
}

}  // namespace dbctest
