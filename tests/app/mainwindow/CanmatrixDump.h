// What python3-canmatrix reads from a DBC file (tests/app/viewer/formats/canmatrix_dump.py):
// messages with their signals, the warnings it logged, and one frame decoded with the file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace cmtest {

// Runs the Python dump script on a DBC file and turns its text output into structs that a test can
// compare. Canmatrix starts the script, waits for it, then reads the dump line by line. The first
// character of a line tells its kind, and detail lines attach to the message or signal read last,
// so the order of lines matters.
struct TCmSig {
  int Start, Length, Intel, Signed;
  double Factor, Offset, Min, Max;
  std::string UnitHex, Name, Comment, Values;
};
struct TCmMsg {
  uint32_t Id;
  int Extended;
  int DLC;
  std::string Name, Comment;
  std::vector<TCmSig> Signals;
};
struct TCmResult {
  // Stays false when the command fails, and the other members are then empty.
  bool Ran = false;
  std::vector<TCmMsg> Messages;
  std::map<std::string, double> Decoded;  // physical values
  std::vector<std::string> Warnings;      // what canmatrix reported while reading
};

inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string h;
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before the table.
  // "AB" gives "4142".
  for (unsigned char c : s) h += {d[c >> 4], d[c & 15]};
  return h.empty() ? "-" : h;
}

inline TCmResult Canmatrix(const std::string& File, uint32_t DecodeId, const std::string& DataHex) {
  TCmResult r;
  const std::string script =
      (std::filesystem::path(orvtest::SourceDir()) / "tests/app/viewer/formats/canmatrix_dump.py")
          .string();
  const std::string out = orvtest::MakeTempDir("cm") + "/dump.txt";
  const std::string cmd = "/usr/bin/python3 '" + script + "' --full --decode " +
                          std::to_string(DecodeId) + " " + DataHex + " '" + out + "' '" + File +
                          "' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return r;
  r.Ran = true;
  std::ifstream in(out);
  std::string line;
  // Remembers whether a message or a signal came last, because both use 'c' for their comment.
  char last = 0;
  while (std::getline(in, line)) {
    if (line.size() < 2) continue;
    // Skips the kind character and one separator.
    const std::string rest = line.substr(2);
    std::istringstream ss(rest);
    switch (line[0]) {
      case 'M': {
        TCmMsg m{};
        int n;
        ss >> m.Id >> m.Extended >> m.DLC >> n;
        r.Messages.push_back(m);
        last = 'M';
        break;
      }
      case 'm':
        // Needs an 'M' line before it, as back() on an empty vector is undefined.
        r.Messages.back().Name = rest;
        break;
      case 'S': {
        TCmSig s{};
        ss >> s.Start >> s.Length >> s.Intel >> s.Signed >> s.Factor >> s.Offset >> s.Min >>
            s.Max >> s.UnitHex;
        r.Messages.back().Signals.push_back(s);
        last = 'S';
        break;
      }
      case 'n':
        r.Messages.back().Signals.back().Name = rest;
        break;
      case 'c':
        (last == 'M' ? r.Messages.back().Comment : r.Messages.back().Signals.back().Comment) = rest;
        break;
      case 'v':
        r.Messages.back().Signals.back().Values = rest;
        break;
      case 'W':
        r.Warnings.push_back(rest);
        break;
      case 'd': {
        std::string name;
        // The raw value is read just to get past it to the physical one.
        double raw, phys;
        ss >> name >> raw >> phys;
        r.Decoded[name] = phys;
        break;
      }
      default:
        break;
    }
  }
  return r;
}

}  // namespace cmtest
