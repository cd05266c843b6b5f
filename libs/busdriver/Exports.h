#pragma once
// Marks the definitions of the library's exported functions.
#include "win/library.h"

#define SEVRIK_API extern "C" WIN_DLL_EXPORT
