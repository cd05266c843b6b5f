#include "adapters/Adapters.h"

namespace yarrin {

namespace {

// Interim family for every type until the vendor families are bound: it opens nothing and
// reports ready, sends and receives nothing.
int32_t InterimOpen(const AdapterConfig&) { return 1; }
int32_t InterimTransmit(MessageDescriptor&) { return 0; }
int32_t InterimReceive(MessageDescriptor&) { return 0; }
void InterimClose() {}

constexpr AdapterFamily kInterim{InterimOpen, InterimTransmit, InterimReceive, InterimClose};

const AdapterFamily* gOverride = nullptr;

}  // namespace

const AdapterFamily* FamilyFor(uint8_t type) {
  if (type < 1 || type > kAdapterTypeMax) return nullptr;
  return gOverride ? gOverride : &kInterim;
}

void SetFamilyOverride(const AdapterFamily* family) { gOverride = family; }

}  // namespace yarrin
