#include "viewer/formats/FileCache.h"

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"

bool MakeCachedCopy(const std::string& FileName, const TOnBeforeReadExternal& OnBeforeReadExternal,
                    std::string& Target) {
  TdvUtils& dv = *GetDvUtils();
  try {
    std::string folder = dv.GetTempFolder();
    if (folder.empty() || !vcl::DirectoryExists(folder)) {
      std::string path;
      bool allow = false;
      if (!OnBeforeReadExternal) return false;
      OnBeforeReadExternal(FileName, path, allow);
      if (allow) {
        Target = FileName;
        return true;
      }
      path = vcl::Trim(path);
      if (path.empty()) return false;
      folder = path;
    }
    folder = vcl::IncludeTrailingPathDelimiter(folder);
    if (!vcl::DirectoryExists(folder) && !vcl::ForceDirectories(folder)) return false;
    // Each try renames the previous candidate: trip (cached 1).ccs, trip (cached 1) (cached 2).ccs.
    const std::string ext = vcl::ExtractFileExt(FileName);
    std::string target = folder + vcl::ExtractFileName(FileName);
    for (int n = 1; vcl::FileExists(target); ++n)
      target = vcl::ChangeFileExt(target, " (cached " + std::to_string(n) + ")" + ext);
    // The system's own wordings.
    if (!vcl::CopyFile(FileName, target, false)) {
      dv.Error("An error occured while trying to cache file \"" + FileName + "\".");
      return false;
    }
    Target = target;
    return true;
  } catch (const std::exception&) {
    dv.Error("Unexpected error occures while trying to cache file \"" + FileName + "\".");
    return false;
  }
}
