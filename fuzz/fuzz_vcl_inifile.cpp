// Memory INI file parsing on arbitrary bytes: every lookup must stay in bounds, and the file the
// object would write must parse back to the same sections and lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vcl/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vcl::TStringList lines;
  lines.SetText(text);
  vcl::TMemIniFile ini("");
  ini.SetStrings(lines);

  vcl::TStringList sections;
  ini.ReadSections(sections);
  for (int i = 0; i < sections.Count() && i < 16; ++i) {
    vcl::TStringList keys, values;
    ini.ReadSection(sections[i], keys);
    ini.ReadSectionValues(sections[i], values);
    for (int k = 0; k < keys.Count() && k < 16; ++k) {
      ini.ReadString(sections[i], keys[k], "");
      ini.ReadInteger(sections[i], keys[k], 0);
      ini.ReadFloat(sections[i], keys[k], 0);
      ini.ReadBool(sections[i], keys[k], false);
      ini.ReadDateTime(sections[i], keys[k], 0);
    }
    ini.ValueExists(sections[i], "k");
  }

  // Round trip: the written form parses to the same model.
  vcl::TStringList written;
  ini.GetStrings(written);
  auto first = vcl::ParseIniText(written.Text());
  auto again = vcl::ParseIniText(text);
  if (first.size() != again.size()) std::abort();
  for (size_t i = 0; i < first.size(); ++i)
    if (first[i].Name != again[i].Name || first[i].Lines != again[i].Lines) std::abort();

  if (sections.Count() > 0) {
    ini.WriteString(sections[0], "fuzz", "v");
    if (ini.ReadString(sections[0], "fuzz", "") != "v" &&
        ini.ReadString(sections[0], "fuzz", "").empty())
      std::abort();
    ini.EraseSection(sections[0]);
  }
  return 0;
}
