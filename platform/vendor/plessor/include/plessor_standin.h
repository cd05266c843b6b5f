// The RS-232-to-CAN library stand-in (Plessor.so beside the program) on the virtual bus: its
// entry points and the test controls.
//
// InitConnection(tx, rx) joins "can0" at 500000 bit/s (result scripted, 0 by default);
// WriteMsg(length, bytes) sends one frame of up to 8 bytes on tx; ReadMsg(&length, buffer)
// gives the next frame on rx within 100 ms, else length 0; SetCommPortParams() is logged.
// Every call goes to a log that PlessorStandinLog hands out one line at a time.
#pragma once

#include <cstdint>

// Test controls (PlessorStandinControl).
inline constexpr int kPlessorInitResult = 1;  // InitConnection's result
inline constexpr int kPlessorClaimedLength =
    2;                                   // >0: ReadMsg reports this length (bytes: 1024 at most)
inline constexpr int kPlessorReset = 3;  // drops the log, the port and the scripts

using Plessor_StandinControl = int32_t (*)(int32_t what, int32_t value);
// Copies the oldest log line (zero-terminated, cut to size) and removes it; 0 when none.
using Plessor_StandinLog = int32_t (*)(char* buffer, uint32_t size);
