// The viewer's data folder under the common application-data folder (here the user's own XDG
// data folder: the folder belongs to the user instead of being open to everyone), its settings
// file name, the folder helpers that move an older data folder into place, and the placement of
// common windows over the window that opened them.
#pragma once

#include <string>

// The data folder with a trailing delimiter and the viewer settings file.
extern std::string DataFolder;
extern std::string SettingsFileName;

std::string GetCommonDataFolder();
// The same for a given common application-data folder and program file (GetCommonDataFolder
// passes the shell's folder and the running program).
std::string GetCommonDataFolderIn(const std::string& CommonAppData, const std::string& ProgramFile);
void InitDataFolders();
void InitSettingsFileName();

std::string ExtractFileNameNoExt(const std::string& Path);
// Creates one folder that belongs to the user alone; false when it exists or cannot be made.
bool CreateFolderForEveryone(const std::string& Path);
// Copies one file through a 5,120-byte buffer, creating the target's folders; false when either
// file cannot be opened or a write falls short.
bool CopyFileBuffered(const std::string& Source, const std::string& Target);
// Copies every sub-folder (recursively) and file of Source into Target; a link to a folder is
// copied as a link and not followed.
void CopyFolderTree(const std::string& Source, const std::string& Target);
// True when every file below Source is below Target with the same bytes.
bool SameFolderContents(const std::string& Source, const std::string& Target);
bool DeleteFolderTree(const std::string& Folder);

// Window placement of a common window over its owner, inside the work area of the owner's monitor.
struct TdvWindowRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};
// The top-left corner at which Window (only its size counts) is centred over Owner and kept
// inside WorkArea.
void CenterWindowOver(const TdvWindowRect& WorkArea, const TdvWindowRect& Owner,
                      const TdvWindowRect& Window, int& X, int& Y);
