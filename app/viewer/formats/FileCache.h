// Cached copies of files on removable and network drives: the viewer's readers copy such a file
// into the temporary folder under a free name ("trip.ccs", "trip (cached 1).ccs", ...) and read
// the copy.
#pragma once

#include <functional>
#include <string>

// Asked for a folder when there is no temporary folder: names one in TempPath, or allows
// reading the file in place.
using TOnBeforeReadExternal =
    std::function<void(const std::string& FileName, std::string& TempPath, bool& AllowInPlace)>;

// Target := the cached copy of FileName, or FileName itself when the handler allows reading in
// place. False when no folder is given or the copy fails (with the error message). A temporary
// folder that does not exist (any more) counts as none.
bool MakeCachedCopy(const std::string& FileName, const TOnBeforeReadExternal& OnBeforeReadExternal,
                    std::string& Target);
