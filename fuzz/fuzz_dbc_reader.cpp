// The DBC reader on arbitrary text; whatever it reads is written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/formats/DBCProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TDBCProcess p;
  if (!p.LoadText(std::string(reinterpret_cast<const char*>(Data), Size), "fuzz.dbc")) return 0;
  std::string written = p.SaveToText(p.GetProject(0));
  TDBCProcess back;
  back.LoadText(written, "back.dbc");
  return 0;
}
