/*
 * Looks up entry points in a loaded library and collects the required ones that were not found
 * into one readable message.
 */
#include "win/imports.h"

namespace win {

FARPROC ImportTable::Resolve(const char* name, bool required) {
  FARPROC proc = library_ ? GetProcAddress(library_, name) : nullptr;
  // Without a library nothing is recorded, because Error() reports that case by itself.
  if (!proc && required && library_) missing_.emplace_back(name ? name : "");
  return proc;
}

std::string ImportTable::Error() const {
  if (!library_) return "library not loaded";
  if (missing_.empty()) return {};
  std::string file = GetModuleFileName(library_);
  const auto slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  std::string text = file + ": missing entry point";
  for (size_t i = 0; i < missing_.size(); ++i) text += (i ? ", " : " ") + missing_[i];
  return text;
}

}  // namespace win
