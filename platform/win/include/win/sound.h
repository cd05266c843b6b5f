// System sounds. Nothing is heard here: every sound asked for is written to a journal, which
// tests read and empty (the program's sounds are cues, so a journal is what can be checked).
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace win {

inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_ALIAS = 0x00010000;
inline constexpr DWORD SND_FILENAME = 0x00020000;

// Plays a sound by alias or file name (Flags as the SND_ values); false for an empty name.
BOOL PlaySound(const std::string& Sound, void* Module, DWORD Flags);
// The sounds played since the last call, oldest first; the journal is emptied.
std::vector<std::string> TakeSoundJournal();

}  // namespace win
