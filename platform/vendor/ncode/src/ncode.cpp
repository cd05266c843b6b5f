// nCodeFileLib stand-in: keeps the channel records of the open file, journals each call with its
// data as text lines and writes the journal lines of the file to the output file on close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ExportLibRecords.h"
#include "win/library.h"

namespace {

// Replaces an export library with a text recorder whose state is three global strings, so one file
// is handled at a time. nCodeCreate remembers the file name, each call adds its line through
// Journal, and nCodeClose writes the collected lines out and starts over. Fails lets an
// environment variable force an entry point to fail, and nCodeError hands out the resulting text.
std::string gFile;
std::string gLines;
std::string gError;

// Record text may fill its whole field without a terminator, so the length is bounded by Size.
std::string Fixed(const char* Text, size_t Size) { return std::string(Text, strnlen(Text, Size)); }

void Journal(const std::string& Line) {
  gLines += Line + "\n";
  // This second journal is opened for appending on each line, so it gathers lines across several
  // output files, while gLines is emptied at each close.
  if (const char* j = std::getenv("ORV_NCODE_JOURNAL")) {
    if (FILE* f = std::fopen(j, "ab")) {
      std::fputs((Line + "\n").c_str(), f);
      std::fclose(f);
    }
  }
}

// Only an exact entry name matches, such as "nCodeWrite". The error text stays until the next
// forced failure replaces it.
bool Fails(const char* Entry) {
  const char* f = std::getenv("ORV_NCODE_FAIL");
  if (f == nullptr || std::strcmp(f, Entry) != 0) return false;
  gError = std::string(Entry) + " failed on request";
  return true;
}

std::string Num(double V) {
  char b[40];
  // Nine significant digits are enough to tell any two float values apart; 0.1f prints as
  // 0.100000001.
  std::snprintf(b, sizeof b, "%.9g", V);
  return b;
}

}  // namespace

extern "C" {

WIN_DLL_EXPORT uint8_t nCodeCreate(const char* FileName, const nCodeChannels* Channels,
                                   int32_t Count) {
  return win::Shielded<uint8_t>(0, [&]() -> uint8_t {
    Journal("nCodeCreate " + std::string(FileName) + " " + std::to_string(Count));
    for (int32_t i = 0; i < Count; ++i) {
      const nCodeChannels& c = Channels[i];
      Journal(" channel " + std::to_string(c.Number) + " name=" + Fixed(c.Name, 50) +
              " namebytes=" + std::to_string(strnlen(c.Name, 50)) + " title=" + Fixed(c.Title, 50) +
              " unit=" + Fixed(c.Unit, 50) + " samples=" + std::to_string(c.Samples) +
              " rate=" + Num(c.SampleRate) + " base=" + Num(c.BaseTime));
    }
    // Tested after journaling, so a refused call still appears in the journal, and gFile keeps its
    // earlier name.
    if (Fails("nCodeCreate")) return 0;
    gFile = FileName;
    // Creates or empties the file right away, so a path that cannot be written fails here and not
    // first at close.
    FILE* f = std::fopen(FileName, "wb");
    if (f == nullptr) return 0;
    std::fclose(f);
    return 1;
  });
}

WIN_DLL_EXPORT uint8_t nCodeWrite(const nCodeChannels* Channel, const float* Values,
                                  int32_t Count) {
  return win::Shielded<uint8_t>(0, [&]() -> uint8_t {
    std::string line =
        "nCodeWrite " + std::to_string(Channel->Number) + " " + std::to_string(Count);
    // Only the first four values are listed; the full count stands before them.
    for (int32_t i = 0; i < Count && i < 4; ++i) line += " " + Num(Values[i]);
    Journal(line);
    return Fails("nCodeWrite") ? 0 : 1;
  });
}

WIN_DLL_EXPORT void nCodeClose() {
  Journal("nCodeClose");
  if (FILE* f = std::fopen(gFile.c_str(), "wb")) {
    std::fputs(gLines.c_str(), f);
    std::fclose(f);
  }
  gLines.clear();
}

WIN_DLL_EXPORT void nCodeWriteMeta() { Journal("nCodeWriteMeta"); }

WIN_DLL_EXPORT void nCodeError(char* Buffer) {
  Journal("nCodeError");
  // Zeroing first supplies the terminators that strncpy leaves out for long text. The short
  // message starts at 0 and the details at 256, so Buffer must hold kNCodeErrorSize bytes.
  std::memset(Buffer, 0, kNCodeErrorSize);
  std::strncpy(Buffer, gError.c_str(), 255);
  std::strncpy(Buffer + 256, ("Details: " + gError).c_str(), 1023);
}

}  // extern "C"
