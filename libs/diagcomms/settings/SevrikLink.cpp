/*
 * Keeps the process-wide table of driver functions, which BindSevrik fills from a loaded library,
 * Sevrik() hands out and UnbindSevrik clears.
 */
#include "SevrikLink.h"

#include "win/imports.h"

namespace halcomb {
namespace {
SevrikImports g_imports;
}

const SevrikImports& Sevrik() { return g_imports; }

std::string BindSevrik(win::HMODULE library) {
  SevrikImports bound;
  win::ImportTable table(library);
#define HALCOMB_IMPORT_BIND(name) table.Bind(bound.name, #name);
  HALCOMB_SEVRIK_IMPORTS(HALCOMB_IMPORT_BIND)
#undef HALCOMB_IMPORT_BIND
  if (!table.Ok()) return table.Error();
  // Copied only once all names resolved.
  g_imports = bound;
  return {};
}

void UnbindSevrik() { g_imports = SevrikImports{}; }

}  // namespace halcomb
