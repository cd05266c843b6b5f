// TfrmGlobal: the viewer hub. One non-visual form, created before the main window and kept for
// the whole process: it owns the format readers and writers, the file windows, the viewer
// settings and folders, the recent-file lists, the registration lists of scope frames and table
// windows and the viewer messages sent to them, and the shared text and time functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Contnrs.h"
#include "vcl/Dialogs.h"
#include "vcl/Menus.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/ViewerServices.h"
#include "win/hooks.h"

enum TdvMapProvider : uint8_t { dvmpGoogle, dvmpCloudMade };

// Viewer messages.
inline constexpr win::UINT WM_DV_REMOVEROOT = win::WM_APP + 1;
inline constexpr win::UINT WM_DV_NOTEREAD = win::WM_APP + 2;
inline constexpr win::UINT WM_DV_FILEINDICATOR = win::WM_APP + 3;
inline constexpr win::UINT WM_DV_BROWSERCLICK = win::WM_APP + 4;

// Trace bus kinds of YVD recordings: bits of CAN 0, 1, 2 and 3 to 6; all seven is 0x7807.
inline constexpr uint32_t kAllTraceBuses = 0x7807;

class TfrmGlobal;
// The hub reference of the process (set by the hub's constructor).
extern TfrmGlobal* frmGlobal;

class TfrmGlobal : public TfrmColors {
 public:
  struct TSetup {
    std::string ProductName;  // product name of the version information (empty in this build)
    std::string FileVersion;  // file version of the version information
    std::string ProgramFile;  // the program; empty: the running one
  };

  explicit TfrmGlobal(vcl::TComponent* AOwner, const TSetup& Setup = {});
  ~TfrmGlobal() override;

  // Components.
  vcl::TSaveDialog* SaveRecording = nullptr;
  vcl::TOpenDialog* OpenRecording = nullptr;
  vcl::TSaveDialog* askSave = nullptr;
  vcl::TOpenDialog* askOpen = nullptr;
  TMDFReader* MDFReader = nullptr;
  TMDFWriter* MDFWriter = nullptr;
  TYVDReader* YVDReader = nullptr;
  TCCSReader* CCSReader = nullptr;
  TCCSWriter* CCSWriter = nullptr;
  TPinReader* PinReader = nullptr;

  // Published properties.
  TdvMapProvider MapProvider() const { return FMapProvider; }
  void SetMapProvider(TdvMapProvider Value);
  std::string WinOrganization, WinUser, WinAccount;
  bool ScopeGridFileIndicator() const { return FScopeGridFileIndicator; }
  void SetScopeGridFileIndicator(bool Value);

  // Settings and fields.
  TfrmProgress* IndexingProgress = nullptr;
  TfrmProgress* CopyProgress = nullptr;
  bool RegistrationEnabled = false;
  bool KeepEmptyScopes = false;
  bool UseHidingChart = true;
  int32_t ChartMinumumItemSamples = 20;
  bool UseMatlabSplit = false;
  int64_t MatlabMaxPoints = 0;
  int32_t MaxVisualRecordingTabs = 500;
  bool ShowBatchReports = true, mdfResampleCCPOnly = false, AddSignalsInTrace = false;
  uint32_t TraceBusSet = kAllTraceBuses;
  std::string MapCoordinateConstructor;
  TRecordingConverter* RecordingConverter = nullptr;
  int32_t BuiltInColumnSum = 0;
  // The program's folder (with a trailing delimiter) and the INI beside the program.
  std::string ProgramFolder() const { return FProgramFolder; }
  std::string ProgramIniFileName() const;
  // True when the temporary folder was made by the viewer (and so may be emptied at start).
  bool OwnsTempFolder() const { return FOwnsTempFolder; }
  win::HHOOK MouseHook() const { return FMouseHook; }

  // Registration lists and broadcasts.
  int RegisterScope(vcl::TWinControl* Scope);
  bool UnregisterScope(vcl::TWinControl* Scope);
  int RegisterTable(vcl::TWinControl* Table);
  bool UnregisterTable(vcl::TWinControl* Table);
  bool IsScopeRegistered(vcl::TWinControl* Scope) const;
  int ScopeCount() const { return static_cast<int>(FScopes.size()); }
  vcl::TWinControl* Scope(int Index) const { return FScopes.at(static_cast<size_t>(Index)); }
  int TableCount() const { return static_cast<int>(FTables.size()); }
  // WM_APP+1 and WM_APP+2: tables last to first, then scopes last to first.
  void BroadcastToAll(win::UINT Msg, win::WPARAM WParam);
  // Every scope with a parent control, first to last.
  void SendBrowserClick(win::HWND Browser);

  // Reader events.
  void YVDReaderBeforeRemoveYVD(TyvdRoot* Root);
  void YVDReaderYvdNoteRead(vcl::TObject* Signal, uint16_t TabIndex, double Time,
                            const std::string& Note);
  void MDFReaderBeforeRemoveMDF(TmdfRoot* Root);
  void MDFReaderMDFNoteRead(vcl::TObject* Channel, double Time, const std::string& Note);
  void CCSReaderBeforeRemoveCS(vcl::TObject* Root);
  void CCSReaderCSNoteRead(vcl::TObject* Signal, double Time, const std::string& Note);
  void CCSReaderCCSExternalSignal(vcl::TObject* Root, void* ItemRec, bool AllowLoadExternal,
                                  bool& Success);
  void CCSReaderCCSSelectSubItems(vcl::TObject* Signal);
  void PINReaderBeforeRemovePIN(TPinRoot* Root);
  void PINReaderPINNoteRead(TPinChannel* Channel, double Time, const std::string& Note);
  void YvdIndexingStart(TyvdRoot* Root, const std::string& Title);
  void YvdIndexingStep();
  void YvdIndexingEnd();
  void YvdProgressInfo(int8_t Progress, const std::string& Title);
  void YvdCopyInfo(int8_t Progress, const std::string& Title);

  // Templates, folders and recent lists.
  bool ExecuteTemplateDialog(uint8_t Kind, const std::string& DefaultName, std::string& FileName,
                             bool Save);
  std::vector<std::string> ListTemplates(uint8_t Kind) const;
  void AddTemplateToMRU(const std::string& FileName);
  void AddCalculatedFileToMRU(const std::string& FileName);
  void AddSignalDefinitionsFileToMRU(const std::string& FileName);
  void FillTemplateMRUMenu(vcl::TMenuItem* Menu);
  void FillCalculatedMRUMenu(vcl::TMenuItem* Menu);
  void FillSignalDefinitionsMRUMenu(vcl::TMenuItem* Menu);
  // The ten entries of a recent list ("TemplateFile", "CalculatedFile", "SignalDefinitionsFile").
  std::vector<std::string> ReadMRU(const std::string& KeyPrefix) const;
  // Any recent list by its key prefix: add a file on top; show entries from menu item First.
  void AddToMRU(const std::string& KeyPrefix, const std::string& FileName);
  void FillMRUMenu(const std::string& KeyPrefix, vcl::TMenuItem* Menu, int First, int Image);
  std::string GetRacingTrackFileName(const std::string& RecordingFileName, int Index) const;
  std::string GetGPSMapTemplateFile(uint8_t PageKind) const;
  static bool DeleteFiles(const std::string& Pattern, bool FilesOnly, bool AllowUndo);

  // Calculated-signal containers: offer to write a changed container back to its file; save the
  // signals of the default root into a new or an existing container.
  void ApplyCalculatedSignalChanges(TcsRoot* Root);
  void SaveUnsavedCalculatedSignals(vcl::TWinControl* Scope);
  // The vehicle name stored in the YVD recording a scope frame shows; false when the control is
  // no scope frame or shows no YVD recording. Set by the scope unit (the hub cannot see it).
  std::function<bool(vcl::TWinControl* Scope, std::string& VehicleName)> ScopeYvdVehicleName;

  // Text, time and number functions.
  static void SetTimePrecision(uint8_t Precision);
  static uint8_t TimePrecision();
  static std::string FormatTimeOfDay(vcl::TDateTime Time);
  static void FillIntervalList(vcl::TStrings& List);
  struct TDurationParts {
    uint16_t Hours = 0, Minutes = 0, Seconds = 0, Milliseconds = 0, Microseconds = 0,
             Nanoseconds = 0;
  };
  static TDurationParts SplitMilliseconds(int32_t Ms);
  static TDurationParts SplitMicroseconds(int64_t Us);
  static TDurationParts SplitNanoseconds(int64_t Ns);
  static std::string FormatMilliseconds(int32_t Ms, const std::string& DefaultText = "");
  static std::string FormatMicroseconds(int64_t Us, const std::string& DefaultText = "");
  static std::string FormatNanoseconds(int64_t Ns, const std::string& DefaultText = "");
  static int32_t ParseMilliseconds(const std::string& Text);
  static int64_t ParseMicroseconds(const std::string& Text);
  static int64_t ParseNanoseconds(const std::string& Text);
  static std::string FormatDuration(uint8_t Precision, int64_t Count);
  static int64_t ParseDuration(uint8_t Precision, const std::string& Text);
  static std::string FormatDurationAtPrecision(int64_t Count);
  static std::vector<std::string> SplitString(const std::string& Text, char Separator);
  // The texts of a one-dimensional array's elements, each followed by Separator, the last
  // character dropped; not an array (null) gives an empty text.
  static std::string JoinVariantArray(const std::vector<std::string>* Elements, char Separator);
  static std::string RemoveInvalidFileNameChars(const std::string& Text,
                                                const std::string& Extra = "");
  static std::string ExtractFileNameWithoutExt(const std::string& Path);
  static bool TextFoundFrom(const std::string& SubText, const std::string& Text, int StartPos);
  static void StringToFixedBuffer(const std::string& Text, void* Buffer, size_t Size);
  static std::string FormatMetricDistance(double Metres);
  static std::string FormatImperialDistance(double Metres);
  static int64_t RoundToInteger(long double Value);
  static void SortStrings(std::vector<std::string>& Strings, int Lo, int Hi);
  template <class T, class Compare>
  static void SortList(std::vector<T>& List, int Lo, int Hi, Compare Cmp);

 private:
  void Create_(const TSetup& Setup);
  void ReadSettingsFile();
  void ApplyTempFolder();
  void PercentProgress(int8_t Progress, const std::string& Title, vcl::TComponent* Owner);
  static win::LRESULT GPSBrowserMouseHook(int Code, win::WPARAM WParam, win::LPARAM LParam);

  std::string FProgramFolder, FProgramName, FFileVersion;
  TdvMapProvider FMapProvider = dvmpCloudMade;
  bool FScopeGridFileIndicator = false;
  bool FOwnsTempFolder = false;
  std::vector<vcl::TWinControl*> FScopes, FTables;
  win::HHOOK FMouseHook = nullptr;
};

// The logon name of the user; "Unknown" when it cannot be read.
std::string GetWindowsUserName();
// Name of the marker file by which the viewer knows a temporary folder as its own.
inline constexpr const char* kOwnTempFolderMarker = ".orvath-viewer-temp";

template <class T, class Compare>
void TfrmGlobal::SortList(std::vector<T>& List, int Lo, int Hi, Compare Cmp) {
  // Quicksort: the left part by recursion, the right part by iteration.
  while (Lo < Hi) {
    int i = Lo, j = Hi;
    T pivot = List[(Lo + Hi) / 2];
    while (i <= j) {
      while (Cmp(List[i], pivot) < 0) ++i;
      while (Cmp(List[j], pivot) > 0) --j;
      if (i <= j) {
        std::swap(List[i], List[j]);
        ++i;
        --j;
      }
    }
    if (Lo < j) SortList(List, Lo, j, Cmp);
    Lo = i;
  }
}
