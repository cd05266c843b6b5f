// The scope's binary signal-definitions reader on arbitrary bytes: it reads a list whole or
// leaves it empty, and every item it keeps has its two texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/scope/ScopeImportForms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  Tmonitor_remote_list_struct list;
  list.messages.emplace_back();  // what a failed read must not leave behind
  const bool ok = ReadSignalDefinitions(bytes, list);
  if (!ok && !list.messages.empty()) std::abort();
  if (ok && (Size == 0 || list.messages.size() != Data[0])) std::abort();
  size_t texts = 0;
  for (const auto& m : list.messages)
    for (const auto& i : m.items) texts += i.info.name.size() + i.info.unit.size();
  if (texts > Size) std::abort();
  return 0;
}
