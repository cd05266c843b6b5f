/*
 * Finds the set of four operations for an adapter type and keeps what the families share: the
 * override and the library folder. The awaited identifier is not stored here but passed through to
 * the CAN controller's state.
 */
#include "adapters/Adapters.h"

#include "adapters/Families.h"
#include "can/CanController.h"
#include "win/hooks.h"

namespace yarrin {

namespace {
const AdapterFamily* gOverride = nullptr;
std::string gFolder = ".";
}  // namespace

const AdapterFamily* FamilyFor(uint8_t type) {
  if (type < 1 || type > kAdapterTypeMax) return nullptr;
  // The range check runs first, so type 0 or 7 gives null even while an override is set.
  if (gOverride) return gOverride;
  static const AdapterFamily* const kFamilies[kAdapterTypeMax] = {
      &kSoftingUsbFamily, &kSoftingCardFamily, &kVectorFamily,
      &kKvaserFamily,     &kWexlockFamily,     &kQuilletFamily};
  return kFamilies[type - 1];
}

void SetFamilyOverride(const AdapterFamily* family) { gOverride = family; }

// Kvaser is not released here: it is bound separately and has UnbindKvaserLibrary for that.
void ReleaseAdapterLibraries() {
  ReleaseSoftingLibrary();
  ReleaseVectorLibrary();
  ReleaseWexlockLibrary();
  ReleaseQuilletLibrary();
}

void SetAdapterLibraryFolder(const std::string& folder) { gFolder = folder.empty() ? "." : folder; }
const std::string& AdapterLibraryFolder() { return gFolder; }
std::string AdapterLibraryPath(const char* file) { return gFolder + "/dlls/" + file; }

void AdapterMessage(const std::string& text, const char* caption, win::UINT icon) {
  win::MessageBox(nullptr, text.c_str(), caption, win::MB_OK | icon);
}

uint32_t AwaitedIdentifier() { return Can().awaitedIdentifier; }
void SetAwaitedIdentifier(uint32_t id) { Can().awaitedIdentifier = id; }

}  // namespace yarrin
