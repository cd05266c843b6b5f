// Bus supervision and controller start-up: both controllers from their stored settings, the
// record logs rescanned or erased around mode changes, two supervision messages watched for bus
// activity with the first activity logged, and the supervision state put back to its start.
#pragma once

#include <cstdint>

#include "adapters/Adapters.h"

namespace yarrin {

inline constexpr uint32_t kSupervisionAge = 500;
inline constexpr uint8_t kBusStartEvent = 2;
inline constexpr uint8_t kSupervisionOptions = 6;

struct SupervisionState {
  MessageDescriptor descriptor[2];
  uint8_t state = 0;
  uint32_t stateTick = 0;
};
SupervisionState& Supervision();

// The companion link handler's part; empty until that unit fills it.
struct CompanionHooks {
  void (*step)() = nullptr;
  void (*reset)() = nullptr;
  uint8_t state = 0;  // 1: enabled
};
CompanionHooks& Companion();

void InitControllersFromSettings();
void ReloadStoredSettings();
void ResetStoredSettings();
void RefreshStoredSettings();
void PollSupervision();
void ReportBusStart(MessageDescriptor& d);
bool BusStartReported(uint8_t a);
void ResetSupervision();
// Sets supervision descriptor a up on controller a to watch an identifier, and re-arms it.
// Nothing in the firmware calls it: it would move the awaited identifier away from the host's
// diagnostics.
bool SetupSupervision(uint8_t a, uint32_t identifier);

}  // namespace yarrin
