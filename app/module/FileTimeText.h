// File-time texts of the interface manager: "dd.mm.yyyy hh:mm:ss" with a chosen date separator.
#pragma once

#include <cstdint>
#include <string_view>

#include "vcl/System.h"
#include "win/types.h"

// The file time (UTC) in local time: day, month, year (at least two digits each) joined by
// DateSeparator, a blank, then hour:minute:second.
vcl::String FileTimeToText(const win::FILETIME& FileTime, char DateSeparator);
// Which: 0 creation, 1 last write, 2 last access; any other value gives an empty text. A file
// that cannot be read raises EOSError.
vcl::String GetFileTimeText(std::string_view FileName, uint8_t Which, char DateSeparator);
