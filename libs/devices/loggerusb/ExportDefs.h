// The export marker of the library's sources: GORVALE_EXPORT(result, name, (args)) { ... }.
#pragma once

#define GORVALE_DECLARE_EXPORTS
#include "Gorvale.h"
#include "win/library.h"

#define GORVALE_EXPORT(result, name, args) extern "C" WIN_DLL_EXPORT result name args
#define GORVALE_MARK(result, name, args) GORVALE_EXPORT(result, name, args);
GORVALE_EXPORTS(GORVALE_MARK)
#undef GORVALE_MARK
