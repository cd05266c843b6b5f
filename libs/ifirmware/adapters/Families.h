// The six families behind FamilyFor, and what they share.
#pragma once

#include <string>

#include "adapters/Adapters.h"
#include "win/library.h"
#include "win/types.h"

namespace yarrin {

extern const AdapterFamily kSoftingUsbFamily;
extern const AdapterFamily kSoftingCardFamily;
extern const AdapterFamily kVectorFamily;
extern const AdapterFamily kKvaserFamily;
extern const AdapterFamily kWexlockFamily;
extern const AdapterFamily kQuilletFamily;

// Frees a family's library record and clears it.
template <class LibraryRecord>
void ReleaseLoaded(LibraryRecord& record) {
  if (record.module) win::FreeLibrary(record.module);
  record = LibraryRecord{};
}

void ReleaseSoftingLibrary();
void ReleaseVectorLibrary();
void ReleaseWexlockLibrary();
void ReleaseQuilletLibrary();

// A modal box of an adapter family.
void AdapterMessage(const std::string& text, const char* caption, win::UINT icon = 0);
// The awaited identifier of the CAN controller (the last receive set-up).
uint32_t AwaitedIdentifier();
// Sets the awaited identifier (Quillet sets a default when none was awaited yet).
void SetAwaitedIdentifier(uint32_t id);

}  // namespace yarrin
