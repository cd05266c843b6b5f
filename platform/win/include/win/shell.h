// Shell folders and ShellExecute.
//
// SHGetFolderPath maps the Windows folder ids onto the XDG folders of the user (the standard safe
// form of the per-machine folders: the user owns them):
//   CSIDL_COMMON_APPDATA, CSIDL_LOCAL_APPDATA -> $XDG_DATA_HOME (default ~/.local/share)
//   CSIDL_APPDATA                             -> $XDG_CONFIG_HOME (default ~/.config)
//   CSIDL_PERSONAL                            -> $XDG_DOCUMENTS_DIR, else ~/Documents
//   CSIDL_SYSTEM, CSIDL_WINDOWS               -> $ORV_SYSTEM_DIR, else /usr/lib
//   CSIDL_PROGRAM_FILES                       -> the program's parent folder
// Paths use '/' and have no trailing separator. SetShellFolderOverride replaces one folder for the
// process (tests); the environment variables above are read at each call, so a helper process
// started with them set sees the same folders.
#pragma once

#include <functional>
#include <string>

#include "win/process.h"
#include "win/types.h"

namespace win {

using HRESULT = int32_t;
using HINSTANCE = HANDLE;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;  // create the folder (user-only) when missing

inline constexpr DWORD MAX_PATH = 260;

// Writes the folder into `path` (MAX_PATH bytes, zero-terminated). E_INVALIDARG for an unknown id
// or a null buffer, E_FAIL when the folder does not fit or cannot be created.
HRESULT SHGetFolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, char* path);
HRESULT SHGetFolderPathA(HWND owner, int csidl, HANDLE token, DWORD flags, char* path);
// The folder of an id (flags of csidl honoured), empty for an unknown id or a failure.
std::string GetShellFolder(int csidl);

// Replaces the folder of one id for this process; an empty path removes the override.
void SetShellFolderOverride(int csidl, const std::string& path);

// The name of the program's own folder under the per-user folders below and the registry's.
// The program hands it over at start, before it uses any of them; until then it is the name of
// the program file. (An extension of the layer: Windows has no such setting.)
void SetProductFolderName(const std::string& name);
std::string GetProductFolderName();

// The user's XDG base folders and the folder for per-user run-time files ($ORV_RUNTIME_DIR,
// else $XDG_RUNTIME_DIR/<product folder>, else /tmp/<product folder>-<uid>; created user-only,
// refused when another user owns it). Empty on failure.
std::string GetXdgDataHome();
std::string GetXdgConfigHome();
std::string GetRuntimeFolder();

// Creates a folder and its parents with user-only permissions (existing ones are kept).
bool CreateUserFolder(const std::string& path);

// ShellExecute: opens a document or address with the desktop's handler. Results above 32 mean
// success, as on Windows. The call goes through one replaceable hook: the default runs
// "xdg-open <file>" (operation "open" or none) detached, without a shell; a test or the GUI
// replaces it.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_NOASSOC = 31;

struct ShellExecuteRequest {
  HWND owner;
  std::string operation;
  std::string file;
  std::string parameters;
  std::string directory;
  int show;
};
// Returns the Windows-style result (> 32 success).
using ShellExecuteHook = std::function<intptr_t(const ShellExecuteRequest&)>;

HINSTANCE ShellExecute(HWND owner, const char* operation, const char* file, const char* parameters,
                       const char* directory, int show);
HINSTANCE ShellExecuteA(HWND owner, const char* operation, const char* file, const char* parameters,
                        const char* directory, int show);
// Installs a hook (empty: the default again); returns the previous one.
ShellExecuteHook SetShellExecuteHook(ShellExecuteHook hook);

}  // namespace win
