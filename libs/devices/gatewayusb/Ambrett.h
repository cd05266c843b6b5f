// Internal declarations shared by the library's sources: callback types and the update state.
#pragma once

#include <cstdint>

#include "AmbrettRecords.h"

typedef void (*ReflashProgressCallback)(uint8_t percent);
typedef void (*DeviceListCallback)();

namespace ambrett {

void ResetUpdate();
// Asks a running update to stop and waits for its worker.
void WaitForUpdate();

}  // namespace ambrett
