// DIAdemFileLib stand-in: numbers the channels of the groups it is given (1, 2, ...), journals
// each call with its data as text lines, and writes the journal lines to the output file on
// close. An entry named by ORV_DIADEM_FAIL returns -5.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ExportLibRecords.h"
#include "win/library.h"

namespace {

// Set by DIAdemCreate and used again by DIAdemClose, which writes the collected gLines to this
// path.
std::string gFile;
std::string gLines;

// Reads a fixed-width field that may fill its whole width without a terminator; strnlen stops at
// Size.
std::string Fixed(const char* Text, size_t Size) { return std::string(Text, strnlen(Text, Size)); }

// Keeps the line in memory for DIAdemClose and, if the variable is set, appends it to a second
// file that is closed after each line, so earlier lines are on disk even when the host process
// dies.
void Journal(const std::string& Line) {
  gLines += Line + "\n";
  if (const char* j = std::getenv("ORV_DIADEM_JOURNAL")) {
    if (FILE* f = std::fopen(j, "ab")) {
      std::fputs((Line + "\n").c_str(), f);
      std::fclose(f);
    }
  }
}

// Matches the whole entry name, so one entry at a time can be made to fail.
bool Fails(const char* Entry) {
  const char* f = std::getenv("ORV_DIADEM_FAIL");
  return f != nullptr && std::strcmp(f, Entry) == 0;
}

// Nine significant digits: 1234567.891 gives 1234567.89.
std::string Num(double V) {
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", V);
  return b;
}

}  // namespace

extern "C" {

WIN_DLL_EXPORT int32_t DIAdemCreate(const char* Description, DIAdemChannelGroupStruct* Groups,
                                    int32_t Count) {
  return win::Shielded<int32_t>(-1, [&]() -> int32_t {
    gFile = Fixed(Description, 256);
    // Description is read as packed fixed-width fields: 256 bytes of file, 5 of extension at 256,
    // 50 of name at 261 and 50 at 461, so it must span at least 511 bytes.
    Journal("DIAdemCreate file=" + gFile + " ext=" + Fixed(Description + 256, 5) +
            " name=" + Fixed(Description + 261, 50) + " app=" + Fixed(Description + 461, 50) +
            " groups=" + std::to_string(Count));
    // Numbering runs on across groups: groups of 2 and 3 channels get 1, 2 and then 3, 4, 5. The
    // ids are written back into the caller's records.
    int32_t id = 0;
    for (int32_t g = 0; g < Count; ++g) {
      DIAdemChannelGroupStruct& group = Groups[g];
      Journal(" group key=" + std::to_string(group.Key) + " name=" + Fixed(group.Name, 50) +
              " description=" + Fixed(group.Description, 100) +
              " channels=" + std::to_string(group.ChannelCount));
      for (int32_t c = 0; c < group.ChannelCount; ++c) {
        group.Channels[c].Id = ++id;
        Journal("  channel " + std::to_string(id) + " " + Fixed(group.Channels[c].Name, 50) +
                " unit=" + Fixed(group.Channels[c].Unit, 50));
      }
    }
    // Tested after the ids are assigned and journaled but before the output file is created.
    if (Fails("DIAdemCreate")) return -5;
    // Creates or empties the output file at once, so a path that cannot be written is reported
    // here as -2.
    FILE* f = std::fopen(gFile.c_str(), "wb");
    if (f == nullptr) return -2;
    std::fclose(f);
    return 0;
  });
}

WIN_DLL_EXPORT int32_t DIAdemWriteTime(int32_t Channel, const DIAdemTimeData* T, int32_t Count) {
  return win::Shielded<int32_t>(-1, [&]() -> int32_t {
    std::string line = "DIAdemWriteTime " + std::to_string(Channel) + " " + std::to_string(Count);
    // Journals at most three samples, though the line carries the full Count; T holds parallel
    // arrays indexed by sample.
    for (int32_t i = 0; i < Count && i < 3; ++i)
      line += " " + std::to_string(T->Year[i]) + "-" + std::to_string(T->Month[i]) + "-" +
              std::to_string(T->Day[i]) + "T" + std::to_string(T->Hour[i]) + ":" +
              std::to_string(T->Minute[i]) + ":" + std::to_string(T->Second[i]) + "+" +
              Num(T->Millisecond[i]);
    Journal(line);
    return Fails("DIAdemWriteTime") ? -5 : 0;
  });
}

WIN_DLL_EXPORT int32_t DIAdemWrite(int32_t Channel, const double* Values, int32_t Count) {
  return win::Shielded<int32_t>(-1, [&]() -> int32_t {
    std::string line = "DIAdemWrite " + std::to_string(Channel) + " " + std::to_string(Count);
    // At most the first four values are journaled.
    for (int32_t i = 0; i < Count && i < 4; ++i) line += " " + Num(Values[i]);
    Journal(line);
    return Fails("DIAdemWrite") ? -5 : 0;
  });
}

WIN_DLL_EXPORT int32_t DIAdemClose() {
  Journal("DIAdemClose");
  if (FILE* f = std::fopen(gFile.c_str(), "wb")) {
    std::fputs(gLines.c_str(), f);
    std::fclose(f);
  }
  // Emptied so that the next export starts afresh; lines journaled after this point go into the
  // next file written.
  gLines.clear();
  // A forced failure gives -6 here, unlike the other entries, and comes after the file has been
  // handled.
  return Fails("DIAdemClose") ? -6 : 0;
}

WIN_DLL_EXPORT const char* DIAdemError(int32_t Code) {
  // Static so the returned pointer outlives the call; the next call overwrites the text, so
  // callers must copy it before then.
  static std::string text;
  Journal("DIAdemError " + std::to_string(Code));
  // Padded with two spaces on both sides, so callers see untrimmed text.
  text = "  DIAdem error " + std::to_string(Code) + "  ";
  return text.c_str();
}

}  // extern "C"
