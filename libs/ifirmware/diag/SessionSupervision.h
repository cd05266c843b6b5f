// Supervision of each session context's ECU connection on request channel 1 (keep-alive):
// opening the diagnostic session, watching for lost answers, the KWP2000 common identifier
// whose change raises the trigger request, and the tester present. Nothing in the firmware
// pass drives these; the channel must have been set up by SetupListChannels.
#pragma once

#include <cstdint>

namespace yarrin {

inline constexpr uint8_t kSupervisionOpening = 2;  // the session request is due
inline constexpr uint8_t kSupervisionOpen = 1;     // the session is open
inline constexpr uint16_t kOpenSupervisionPeriod = 800;
inline constexpr uint8_t kSupervisionMissLimit = 10;

// One supervision step of the context: the tester present when the transmit object has been
// idle longer than the context's tester-present interval (session open), then, once per
// supervision period, the session request (opening) or the miss check and, with KWP2000, the
// read of common identifier 0x0202 (open). Returns the request's result, 0 when none was due.
uint8_t SuperviseSession(uint8_t context);

// Further keep-alive requests of the context on channel 1; each returns the request's result.
// Security access level 1 with key routine 0, after a pause of 8 ticks.
uint8_t SupervisionSecurityAccess(uint8_t context);
// Freeze frame request with the bytes 0, 4 and the 16-bit value (high byte first).
uint8_t SupervisionFreezeFrame(uint8_t context, uint16_t value);
// Sends each prepared request of the stored list table, its length byte set to 8; returns the
// number of requests answered.
uint8_t SendStoredListRequests(uint8_t context);

}  // namespace yarrin
