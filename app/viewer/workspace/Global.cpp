/*
 * Sets up the hub that the rest of the viewer works through: it creates the recording readers and
 * writers, the shared dialogs and the converter, and binds their events to its own handlers. The
 * constructor runs Create_ first, then publishes itself in frmGlobal and registers the forms that
 * the scope frames open. In Create_ the order matters: program and data folders come first, then
 * the edition's defaults, then the INI values that override them. The helpers after that handle
 * temporary files, map pages, recent lists and templates, and work from the folders and settings
 * file fixed at start-up.
 */
#include "viewer/workspace/Global.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "vcl/IniFiles.h"
#include "vcl/Registry.h"
#include "viewer/recording/CUnitDVCommonDialog.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/CFormDVStatistic.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/formats/CSData.h"
#include "viewer/workspace/CFormDVCalculated.h"
#include "viewer/workspace/CFormDVConversion.h"
#include "viewer/scope/ScopeImportForms.h"
#include "viewer/workspace/ScopeSettings.h"
#include "viewer/workspace/SignalDetails.h"
#include "viewer/workspace/DataExportOptions.h"
#include "viewer/workspace/ImportSignals.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/library.h"
#include "win/threads.h"

using namespace vcl;

// Set at the end of Create_ in the constructor and reset by the destructor, so code that runs
// inside Create_ can't yet reach the new hub through it.
TfrmGlobal* frmGlobal = nullptr;

namespace {

const char* const kGeneral = "dvGeneral";
const char* const kOscilloscope = "dvOscilloscope";
const std::string kDelim(1, PathDelim);

// One row per template kind. TitleSuffix starts with a space because it is joined to "Save" or
// "Open". DefaultExt has no dot, as the dialog expects, while Extension has one because it is
// appended to file names and search patterns.
struct TTemplateKind {
  const char* TitleSuffix;
  const char* DefaultExt;
  const char* Folder;
  const char* Extension;
  const char* Filter;
  const char* MRUKey;  // null: no recent list
};
// The Kind argument of ExecuteTemplateDialog and ListTemplates is the index into this table, so
// the order of the rows must not change. The MRUKey texts must stay equal to the prefixes used by
// the AddToMRU and FillMRUMenu wrappers, or the dialog and the menus would use different lists.
const TTemplateKind kTemplateKinds[] = {
    {" oscilloscope template", "yst", "ScopeTemplates", ".yst",
     "Orvath Scope Template (*.yst)|*.yst", "TemplateFile"},
    {" vehicle conversion rules", "vcr", "ConversionRules", ".vcr",
     "Vehicle Conversion Rules (*.vcr)|*.vcr", nullptr},
    {" calculated signals file (CCS)", "ccs", "CalculatedSignals", ".ccs",
     "Container for calculated signals (*.ccs)|*.ccs", "CalculatedFile"},
    {" signal definitions file", "ysd", "SignalDefinitions", ".ysd",
     "Orvath Signal Definitions (*.ysd)|*.ysd", "SignalDefinitionsFile"},
};

// The temporary folder a setting names, as the viewer core resolves it (relative to the
// program folder; empty means "Temp").
std::string ResolveTempFolder(const std::string& Setting) {
  // Must give the same path as the core does, because ApplyTempFolder compares the two as strings.
  // With the program in /opt/viewer, " cache/ " becomes /opt/viewer/cache/, an empty setting
  // becomes /opt/viewer/Temp/, and /var/x becomes /var/x/.
  std::string f = Trim(ExcludeTrailingPathDelimiter(Trim(Setting)));
  if (f.empty()) f = "Temp";
  if (!f.empty() && (f[0] == '/' || f[0] == '\\')) return IncludeTrailingPathDelimiter(f);
  return IncludeTrailingPathDelimiter(win::GetProgramFolder()) + IncludeTrailingPathDelimiter(f);
}

}  // namespace

// Looks up the effective user of the process in the password database, with a local buffer for the
// strings. A failed lookup, a missing entry or an empty name gives "Unknown", so the result is
// never empty. Longer names are cut to 254 bytes.
std::string GetWindowsUserName() {
  char buffer[1024];
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found || !found->pw_name ||
      !*found->pw_name)
    return "Unknown";
  std::string name = found->pw_name;
  if (name.size() > 254) name.resize(254);
  return name;
}

TfrmGlobal::TfrmGlobal(TComponent* AOwner, const TSetup& Setup)
    : TfrmColors(AOwner, Setup.ProductName) {
  SetCaption("frmGlobal");
  Create_(Setup);
  // Assigned only after Create_ has finished, so that the global never points at a hub whose
  // readers and settings are still missing.
  frmGlobal = this;
  // The scope frames' item forms: item properties, the statistic window's item properties
  // and the track overlay's settings.
  TScopeForms::RegisterItemProperties(ShowSignalDetails);
  // The form gets an owner but is also held by a unique_ptr, so it is freed as soon as ShowModal
  // returns rather than living as long as the owner. A component that is destroyed removes itself
  // from its owner, so it isn't freed twice.
  TfrmStatistic::RegisterSignalDetails([](TComponent* Owner, TyvdSignal* Signal) {
    std::unique_ptr<TfrmSignalDetails> f(TCustomForm::Create<TfrmSignalDetails>(Owner));
    f->YvdSignal = Signal;
    f->ShowModal();
  });
  TScopeForms::RegisterFileProperties(
      [](TComponent* Owner, TmdfRoot* Mdf, TyvdRoot* Yvd, TcsRoot* Cs) {
        std::unique_ptr<TfrmSignalDetails> f(TCustomForm::Create<TfrmSignalDetails>(Owner));
        f->MdfRoot = Mdf;
        f->YvdRoot = Yvd;
        f->CsRoot = Cs;
        f->ShowModal();
      });
  TScopeForms::RegisterScopeSettings([](TComponent* Owner) {
    std::unique_ptr<TfrmScopeSettings> f(TCustomForm::Create<TfrmScopeSettings>(Owner));
    f->ShowModal();
  });
  TTrackOverlay::RegisterSettingsForm(
      [](TTrackOverlay& Overlay) { return std::make_unique<TTrackOverlaySettingsForm>(Overlay); });
  // The scope frames' calculated-signal editor.
  RegisterCalculatedEditorForm();
  // The calculated-signal editor's "Define conversion" opens the conversion editor.
  TfrmCalculated::OnDefineConversion = [](TfrmCalculated& F) {
    // The conversion made in the form wins over the one the edited signal already has. With
    // neither, the editor opens with a null current conversion.
    const TcsConversion* current = F.OwnConversion();
    if (!current && F.EditedSignal) current = F.EditedSignal->Conversion;
    TConversionChoice choice;
    if (!ExecuteConversionEditor(F.EditedSignal, F.ConversionSource(), current, choice))
      return false;
    // A choice is either a link to another item's conversion or a new conversion object. In the
    // second case release() hands the object to the form, which the unique_ptr in choice then no
    // longer frees.
    if (choice.FromItem)
      F.SetConversionSource(choice.Source);
    else if (choice.Conversion)
      F.TakeOwnConversion(choice.Conversion.release());
    return true;
  };
  // The scope frames' "Import signals" shows the signal importer.
  TScopeImportForms::RegisterSignalImporter(
      [](TComponent* Owner) { return std::make_unique<TSignalImporterForm>(Owner); });
}

TfrmGlobal::~TfrmGlobal() {
  // The hook procedure was installed for this thread in Create_. It has to go before the hub does;
  // the test skips a hook that could not be installed.
  if (FMouseHook) win::UnhookWindowsHookEx(FMouseHook);
  // The readers close their files while the hub is still whole; their events end here.
  YVDReader->CloseAll();
  // The readers are owned components, so they are destroyed by the base class after this body and
  // after the hub's own members. Their handlers capture this, and a call at that stage would reach
  // members that are gone.
  YVDReader->OnBeforeRemoveYVD = nullptr;
  YVDReader->OnYvdNoteRead = nullptr;
  YVDReader->OnYvdProgressInfo = YVDReader->OnYvdCopyInfo = nullptr;
  MDFReader->OnBeforeRemoveMDF = nullptr;
  MDFReader->OnMDFNoteRead = nullptr;
  CCSReader->CloseAll();
  CCSReader->OnBeforeRemoveCS = nullptr;
  CCSReader->OnCSNoteRead = nullptr;
  CCSReader->OnCCSExternalSignal = nullptr;
  CCSReader->OnCCSSelectSubItems = nullptr;
  PinReader->OnPinFileBeforeRemove = nullptr;
  PinReader->OnPinNoteRead = nullptr;
  FScopes.clear();
  FTables.clear();
  // Another hub may have taken over the global in the meantime; it is reset only when it still
  // points here.
  if (frmGlobal == this) frmGlobal = nullptr;
}

// The INI file beside the program, such as /opt/viewer/viewer.ini for /opt/viewer/viewer.
// ApplyTempFolder reads it; the other settings come from SettingsFileName.
std::string TfrmGlobal::ProgramIniFileName() const {
  return FProgramFolder + FProgramName + ".ini";
}

// Called once, from the constructor. The components made here have the hub as owner, so they are
// not deleted by hand. An empty Setup.ProgramFile falls back to the path of the running module,
// from which the program folder and INI name are derived.
void TfrmGlobal::Create_(const TSetup& Setup) {
  const std::string program =
      Setup.ProgramFile.empty() ? win::GetModuleFileName(nullptr) : Setup.ProgramFile;
  FProgramFolder = IncludeTrailingPathDelimiter(ExtractFilePath(program));
  FProgramName = ExtractFileNameWithoutExt(program);
  FFileVersion = Setup.FileVersion;

  SaveRecording = new TSaveDialog(this);
  SaveRecording->SetName("SaveRecording");
  SaveRecording->Title = "Save recording";
  SaveRecording->Filter =
      "Matlab files (*.mat)|*.mat|CSV (Comma delimited) (*.csv)|*.csv|Vector MDF files "
      "(*.dat)|*.dat";
  OpenRecording = new TOpenDialog(this);
  OpenRecording->SetName("OpenRecording");
  OpenRecording->Title = "Open recording";
  OpenRecording->Filter =
      "Orvath recording files (*.yvd)|*.yvd|Vector MDF files (*.dat)|*.dat|Container for "
      "calculated signals (*.ccs)|*.ccs|Matlab files (*.mat)|*.mat|CSV (Comma delimited) "
      "(*.csv)|*.csv|All recording files (*.dat; *.yvd; *.ccs)|*.yvd;*.dat;*.ccs|All supported "
      "files (*.yvd; *.dat; *.ccs; *.mat; *.csv)|*.yvd;*.dat;*.ccs;*.mat;*.csv";
  askSave = new TSaveDialog(this);
  askSave->SetName("askSave");
  askOpen = new TOpenDialog(this);
  askOpen->SetName("askOpen");
  MDFReader = new TMDFReader(this);
  MDFReader->SetName("MDFReader");
  MDFWriter = new TMDFWriter(this);
  MDFWriter->SetName("MDFWriter");
  YVDReader = new TYVDReader(this);
  YVDReader->SetName("YVDReader");
  CCSReader = new TCCSReader(this);
  CCSReader->SetName("CCSReader");
  CCSWriter = new TCCSWriter(this);
  CCSWriter->SetName("CCSWriter");
  PinReader = new TPinReader(this);
  PinReader->SetName("PinReader");
  // No pointers are kept: the form owns these lists, and their component names are what identifies
  // them. No images are loaded here.
  for (const char* name : {"ImageList1_DR", "imgFrameDTCModes", "imgServiceCommon",
                           "imgFrameDTCTest", "imgTraceViewer", "ImageList1"}) {
    auto* list = new TImageList(this);
    list->SetName(name);
  }
  // Reader events bound by name.
  MDFReader->OnBeforeRemoveMDF = [this](TmdfRoot* r) { MDFReaderBeforeRemoveMDF(r); };
  MDFReader->OnMDFNoteRead = [this](TmdfCN* c, double t, const std::string& n) {
    MDFReaderMDFNoteRead(reinterpret_cast<TObject*>(c), t, n);
  };
  YVDReader->OnBeforeRemoveYVD = [this](TyvdRoot* r) { YVDReaderBeforeRemoveYVD(r); };
  YVDReader->OnYvdNoteRead = [this](TyvdSignal* s, uint16_t tab, double t, const std::string& n) {
    YVDReaderYvdNoteRead(s, tab, t, n);
  };
  CCSReader->OnBeforeRemoveCS = [this](TObject* r) { CCSReaderBeforeRemoveCS(r); };
  CCSReader->OnCSNoteRead = [this](TObject* s, double t, const std::string& n) {
    CCSReaderCSNoteRead(s, t, n);
  };
  CCSReader->OnCCSExternalSignal = [this](TObject* r, void* i, bool a, bool& ok) {
    CCSReaderCCSExternalSignal(r, i, a, ok);
  };
  CCSReader->OnCCSSelectSubItems = [this](TObject* s) { CCSReaderCCSSelectSubItems(s); };
  PinReader->OnPinFileBeforeRemove = [this](TPinRoot* r) { PINReaderBeforeRemovePIN(r); };
  PinReader->OnPinNoteRead = [this](TPinChannel* c, double t, const std::string& n) {
    PINReaderPINNoteRead(c, t, n);
  };

  // 2-5: data folder and settings file, hint pause, the browser mouse hook.
  InitDataFolders();
  if (Application) Application->HintPause = 100;
  // A null module with the current thread's id limits the hook to mouse messages of this thread,
  // so Create_ must run on the thread whose windows it is meant to watch.
  FMouseHook =
      win::SetWindowsHookEx(win::WH_MOUSE, GPSBrowserMouseHook, nullptr, win::GetCurrentThreadId());
  // 6-7: converter, registration lists.
  RecordingConverter = new TRecordingConverter(this);
  RecordingConverter->SetName("RecordingConverter");
  // The converter gets the settings through a callback that copies the hub's values at the time of
  // the call, so later changes to them are picked up. SaveRecording is passed as a pointer and
  // stays owned by the hub.
  RecordingConverter->OnReadHubSettings = [this](TConverterHubSettings& S) {
    S.UseMatlabSplit = UseMatlabSplit;
    S.MatlabMaxPoints = MatlabMaxPoints;
    S.UseHidingChart = UseHidingChart;
    S.ChartMinimumItemSamples = ChartMinumumItemSamples;
    S.UseVirtualTriggers = YVDReader->AutoIncludeVirtualTriggerChannels;
    S.EditionName = EditionName;
    S.FileVersion = FFileVersion;
    S.ViewerIniFile = SettingsFileName;
    S.TimePrecision = TimePrecision();
    S.SaveRecording = SaveRecording;
    S.ProgramFolder = ProgramFolder();
  };
  RecordingConverter->OnFormatTimeOfDay = [](vcl::TDateTime T) { return FormatTimeOfDay(T); };
  RecordingConverter->OnCreateOptionsForm = [] {
    return std::unique_ptr<TExportOptionsForm>(new TDataExportOptionsDialog);
  };
  RegistrationEnabled = true;
  // 8: the YVD reader's index folder and progress events.
  YVDReader->SetIndexFolder(DataFolder + "Indexes" + kDelim + "Version2" + kDelim);
  YVDReader->OnYvdIndexingStart = [this](TyvdRoot* r, const std::string& t) {
    YvdIndexingStart(r, t);
  };
  YVDReader->OnYvdIndexing = [this] { YvdIndexingStep(); };
  YVDReader->OnYvdIndexingEnd = [this] { YvdIndexingEnd(); };
  YVDReader->OnYvdProgressInfo = [this](int8_t p, const std::string& t) { YvdProgressInfo(p, t); };
  YVDReader->OnYvdCopyInfo = [this](int8_t p, const std::string& t) { YvdCopyInfo(p, t); };
  IndexingProgress = CopyProgress = nullptr;
  // 9: user and registered owner.
  WinAccount = GetWindowsUserName();
  {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    // The false argument opens the key without creating it. If it can't be opened, the two names
    // keep their previous values.
    if (reg.OpenKey("Software\\Microsoft\\Windows NT\\CurrentVersion", false)) {
      WinOrganization = reg.ReadString("RegisteredOrganization");
      WinUser = reg.ReadString("RegisteredOwner");
    }
  }
  // 10-11: defaults and the edition.
  bool closeEmptyScopeDefault = true;
  FScopeGridFileIndicator = false;
  if (EditionName == "ZelvorViewer") {
    YVDReader->SetAlwaysCacheFiles("");
    FScopeGridFileIndicator = true;
  } else if (EditionName == "Zelvor") {
    YVDReader->SetAlwaysCacheFiles("%apppath%/datalogged.yvd");
    FScopeGridFileIndicator = true;
    closeEmptyScopeDefault = false;
    SetTimePrecision(1);
  }
  // 12-13: the built-in column sum; the temporary folder from the INI beside the program.
  BuiltInColumnSum = ScopeColumnsIndexSum(ScopeColumns);
  ApplyTempFolder();
  // 14: settings.
  if (EditionName == "unknown") {
    YVDReader->UseGapToTabConvert = false;
    YVDReader->AllowEmptyBuffers = false;
    YVDReader->AutoDeleteYDF = false;
    ChartMinumumItemSamples = 20;
    UseHidingChart = true;
    UseMatlabSplit = false;
    ShowBatchReports = true;
    mdfResampleCCPOnly = false;
    SetTimePrecision(TimePrecision());
    AddSignalsInTrace = false;
    TraceBusSet = kAllTraceBuses;
    MaxVisualRecordingTabs = 500;
  } else {
    TMemIniFile ini(SettingsFileName);
    YVDReader->MaximumGapAllowed = ini.ReadInteger(kGeneral, "MaximumGapSize", 60000);
    YVDReader->UseGapToTabConvert = ini.ReadBool(kGeneral, "UseMaximumGapSize", false);
    YVDReader->AllowEmptyBuffers = ini.ReadBool(kGeneral, "UseEmptyBuffers", false);
    YVDReader->AutoIncludeVirtualTriggerChannels =
        ini.ReadBool(kGeneral, "UseVirtualTriggers", false);
    // A stored value below 2 is raised to 2, so 0 or 1 in the INI acts like 2.
    ChartMinumumItemSamples = std::max(2, ini.ReadInteger(kGeneral, "ChartMinumumItemSamples", 20));
    UseHidingChart = ini.ReadBool(kGeneral, "UseHidingChart", true);
    UseMatlabSplit = ini.ReadBool(kGeneral, "UseMatlabSplit", false);
    MatlabMaxPoints = ini.ReadInteger(kGeneral, "MatlabMaxPoints", 30000);
    YVDReader->AutoDeleteYDF = ini.ReadBool(kGeneral, "AutoDeleteIDF", false);
    ShowBatchReports = ini.ReadBool(kGeneral, "ShowBatchReports", true);
    mdfResampleCCPOnly = ini.ReadBool(kGeneral, "mdfResampleCCPOnly", false);
    // The current precision is the default, so a value set for the edition above survives when the
    // key is missing. The range is tested before the cast to uint8_t: a stored 256 would otherwise
    // wrap to 0 and pass as valid.
    const int32_t precision = ini.ReadInteger(kGeneral, "TimePrecision", TimePrecision());
    if (precision >= 0 && precision <= 2) SetTimePrecision(static_cast<uint8_t>(precision));
    YVDReader->ShowSpikes = ini.ReadBool(kGeneral, "ShowSpikes", false);
    AddSignalsInTrace = ini.ReadBool(kGeneral, "AddSignalsInTrace", false);
    // The position is the number in the INI key and the value is the bit in TraceBusSet. They
    // don't run in step: TraceBus1 sets 0x4 and TraceBus2 sets 0x2. A missing key counts as on, so
    // with no keys stored the set is 0x7807.
    static const uint32_t busBits[7] = {0x1, 0x4, 0x2, 0x800, 0x1000, 0x2000, 0x4000};
    TraceBusSet = 0;
    for (int i = 0; i < 7; ++i)
      if (ini.ReadBool(kGeneral, "TraceBus" + std::to_string(i), true)) TraceBusSet |= busBits[i];
    MaxVisualRecordingTabs =
        std::max(10, ini.ReadInteger(kOscilloscope, "MaxVisualRecordingTabs", 500));
    KeepEmptyScopes = !ini.ReadBool(kOscilloscope, "CloseEmptyScope", closeEmptyScopeDefault);
    ReadScopeColumns(ini, ScopeColumns, ScopeColumnsTotalWidth);
  }
  // 15-17: defaults of new calculated-signal containers, PIN headers, the map provider.
  CCSReader->SetDefaultFileName("Unsaved container");
  CCSReader->SetDefaultAppVersion(FFileVersion);
  CCSReader->SetDefaultProjectName("Unsaved container");
  CCSReader->SetDefaultDescription("Container for calculated signals");
  CCSReader->SetDefaultAuthor(WinAccount);
  CCSReader->SetDefaultOrganization(WinOrganization + "\\" + WinUser);
  PinReader->ApplicationName = EditionName;
  PinReader->ApplicationVersion = FFileVersion;
  SetMapProvider(dvmpCloudMade);
  // 18: map point files of earlier runs; the temporary folder, when it is the viewer's own.
  DeleteFiles(FProgramFolder + "Templates" + kDelim + "_*.js", true, false);
  // Depends on ApplyTempFolder having run. In a folder that isn't the viewer's own, nothing is
  // deleted.
  if (FOwnsTempFolder) {
    const std::string folder = dvUtils->GetTempFolder();
    DeleteFiles(folder + "*.*", true, false);
    // The sweep above can remove the marker as well, so it is written again; without it the next
    // run would no longer recognise a folder named by the setting as the viewer's own.
    std::ofstream(folder + kOwnTempFolderMarker).put('\n');
  }
}

// Passes the INI setting to the core and decides whether the resulting folder may be emptied at
// start-up. For example, a setting of /data/shared that already exists without a marker is used,
// but FOwnsTempFolder stays false and its files are kept.
void TfrmGlobal::ApplyTempFolder() {
  TMemIniFile ini(ProgramIniFileName());
  const std::string setting = ini.ReadString("dvCommonSettings", "TempFolder", "");
  const std::string wanted = ResolveTempFolder(setting);
  // Must be asked before SetTempFolder, which may create the folder; afterwards a new folder would
  // look like one that was there before.
  const bool existed = DirectoryExists(wanted);
  dvUtils->SetTempFolder(setting);
  const std::string folder = dvUtils->GetTempFolder();
  if (folder != wanted) {
    FOwnsTempFolder = false;  // the folder could not be made; the core kept its former one
    return;
  }
  const std::string marker = folder + kOwnTempFolderMarker;
  // A folder counts as the viewer's when the viewer made it (now or in an earlier run, which left
  // the marker) or when it is the default folder beside the program. Any other folder that the
  // setting names is used but never emptied.
  const bool isDefault = Trim(setting).empty();
  if (!existed || isDefault) std::ofstream(marker).put('\n');
  // Ownership is read back from the disk rather than assumed, so if the marker could not be
  // written the folder isn't treated as the viewer's and isn't emptied.
  FOwnsTempFolder = FileExists(marker);
}

// Keeps the JavaScript constructor for map coordinates in step with the provider, since each map
// library has its own. Any other provider clears the text, just as GetGPSMapTemplateFile returns
// no page for it.
void TfrmGlobal::SetMapProvider(TdvMapProvider Value) {
  FMapProvider = Value;
  switch (Value) {
    case dvmpGoogle:
      MapCoordinateConstructor = "new GLatLng";
      break;
    case dvmpCloudMade:
      MapCoordinateConstructor = "new L.LatLng";
      break;
    default:
      MapCoordinateConstructor.clear();
      break;
  }
}

// Google gives GPSMap.html and CloudMade gives GPSMapCloudMade.html. PageKind is only checked for
// range: 0 and 1 lead to the same page, and higher values give an empty name.
std::string TfrmGlobal::GetGPSMapTemplateFile(uint8_t PageKind) const {
  if (PageKind > 1) return "";
  std::string provider;
  if (FMapProvider == dvmpCloudMade)
    provider = "CloudMade";
  else if (FMapProvider != dvmpGoogle)
    return "";
  return FProgramFolder + "Templates" + kDelim + "GPSMap" + provider + ".html";
}

// For run.yvd, Index 2 gives run[2].ytp and -1 gives run[mdf].ytp. Although const, the call
// creates the RacingTracks folder when it is missing.
std::string TfrmGlobal::GetRacingTrackFileName(const std::string& RecordingFileName,
                                               int Index) const {
  const std::string folder = DataFolder + "RacingTracks" + kDelim;
  if (!DirectoryExists(folder)) ForceDirectories(folder);
  return folder + ExtractFileNameWithoutExt(RecordingFileName) +
         (Index == -1 ? std::string("[mdf]") : "[" + std::to_string(Index) + "]") + ".ytp";
}

// Goes on after a failure and reports it at the end, so false can mean that part of the files are
// gone. A pattern without matches gives true, a missing folder gives false. With FilesOnly,
// matching directories are left alone and don't count as failures.
bool TfrmGlobal::DeleteFiles(const std::string& Pattern, bool FilesOnly, bool /*AllowUndo*/) {
  // One delete operation over a pattern of at most 255 characters; no recycle bin here.
  if (Pattern.empty() || Pattern.size() > 255) return false;
  const std::string folder = ExtractFilePath(Pattern);
  if (!DirectoryExists(folder)) return false;
  TSearchRec sr;
  bool ok = true;
  if (FindFirst(Pattern, faAnyFile, sr) == 0) {
    do {
      // In a do-while loop, continue jumps to the condition, so FindNext still advances past these
      // entries.
      if (sr.Name == "." || sr.Name == "..") continue;
      const std::string path = folder + sr.Name;
      if (sr.Attr & faDirectory) {
        if (!FilesOnly && !DeleteFolderTree(path)) ok = false;
      } else if (!DeleteFile(path)) {
        ok = false;
      }
    } while (FindNext(sr) == 0);
    FindClose(sr);
  }
  return ok;
}

// ---- recent lists ----

std::vector<std::string> TfrmGlobal::ReadMRU(const std::string& KeyPrefix) const {
  // Returns exactly ten entries, newest first, read from keys such as TemplateFile0 to
  // TemplateFile9. Missing keys give empty strings, so callers can index without checking the
  // size.
  TMemIniFile ini(SettingsFileName);
  std::vector<std::string> e(10);
  for (int i = 0; i < 10; ++i) e[i] = ini.ReadString(kGeneral, KeyPrefix + std::to_string(i), "");
  return e;
}

// Moves the file to the front and drops an earlier entry that differs at most in case. Adding "B"
// to a, b, c first closes the gap to a, c and then shifts to B, a, c, so the new spelling is the
// one kept.
void TfrmGlobal::AddToMRU(const std::string& KeyPrefix, const std::string& FileName) {
  std::vector<std::string> e = ReadMRU(KeyPrefix);
  const std::string lower = AnsiLowerCase(FileName);
  // The tenth entry needs no check, because a match there is pushed out by the shift below anyway.
  for (int k = 0; k < 9; ++k)
    if (AnsiLowerCase(e[k]) == lower) {
      for (int i = k; i < 9; ++i) e[i] = e[i + 1];
      break;
    }
  for (int i = 9; i > 0; --i) e[i] = e[i - 1];
  e[0] = FileName;
  TMemIniFile ini(SettingsFileName);
  for (int i = 0; i < 10; ++i) ini.WriteString(kGeneral, KeyPrefix + std::to_string(i), e[i]);
  // TMemIniFile keeps writes in memory; without this call the new list would be lost.
  ini.UpdateFile();
}

void TfrmGlobal::AddTemplateToMRU(const std::string& F) { AddToMRU("TemplateFile", F); }
void TfrmGlobal::AddCalculatedFileToMRU(const std::string& F) { AddToMRU("CalculatedFile", F); }
void TfrmGlobal::AddSignalDefinitionsFileToMRU(const std::string& F) {
  AddToMRU("SignalDefinitionsFile", F);
}

// Reuses menu items that already exist, starting at First, and creates none: a menu with fewer
// places shows fewer files. The caption holds only the file name, so the full path is kept in
// Hint. Items for empty entries are hidden.
void TfrmGlobal::FillMRUMenu(const std::string& KeyPrefix, TMenuItem* Menu, int First, int Image) {
  if (!Menu) return;
  const std::vector<std::string> e = ReadMRU(KeyPrefix);
  for (int k = 0; k < 10 && First + k < Menu->Count(); ++k) {
    TMenuItem* item = Menu->Items(First + k);
    item->SetCaption(ExtractFileName(e[k]));
    item->Hint = e[k];
    item->ImageIndex = Image;
    item->Visible = !item->Caption().empty();
  }
}

void TfrmGlobal::FillTemplateMRUMenu(TMenuItem* M) { FillMRUMenu("TemplateFile", M, 0, 72); }
void TfrmGlobal::FillCalculatedMRUMenu(TMenuItem* M) { FillMRUMenu("CalculatedFile", M, 0, 145); }
void TfrmGlobal::FillSignalDefinitionsMRUMenu(TMenuItem* M) {
  // Starts at 2, so the first two items of this menu are left untouched.
  FillMRUMenu("SignalDefinitionsFile", M, 2, 72);
}

// ---- templates ----

bool TfrmGlobal::ExecuteTemplateDialog(uint8_t Kind, const std::string& DefaultName,
                                       std::string& FileName, bool Save) {
  // Cleared first, so that a bad Kind or a cancelled dialog leaves the caller with an empty name
  // rather than an old one.
  FileName.clear();
  if (Kind > 3) return false;
  const TTemplateKind& k = kTemplateKinds[Kind];
  TOpenDialog* dialog = Save ? askSave : askOpen;
  dialog->Title = std::string(Save ? "Save" : "Open") + k.TitleSuffix;
  // Keeps the dialog from changing the current directory of the process as the user browses.
  dialog->Options.Include(ofNoChangeDir);
  dialog->Filter = k.Filter;
  dialog->DefaultExt = k.DefaultExt;
  dialog->InitialDir = DataFolder + k.Folder + kDelim;
  const std::string name = Trim(DefaultName);
  // The extension of the suggested name is replaced by that of the kind: "Run.old" becomes Run.yst
  // for kind 0.
  dialog->FileName =
      name.empty() ? std::string()
                   : RemoveInvalidFileNameChars(ExtractFileNameWithoutExt(name)) + k.Extension;
  dialog->FilterIndex = 1;
  if (!DirectoryExists(dialog->InitialDir)) ForceDirectories(dialog->InitialDir);
  if (!ExecuteCommonDialog(*dialog)) return false;
  // Only opened files enter the recent list here; after a save the caller has to add the file
  // itself if it wants it there. Conversion rules have no key and so no list.
  if (!Save && k.MRUKey) AddToMRU(k.MRUKey, dialog->FileName);
  FileName = dialog->FileName;
  return !FileName.empty();
}

// Gives bare names without folder or extension, in the order the directory search returns them.
// Kind 2, the calculated signals, isn't listed and gives an empty result, as does a kind outside
// the table.
std::vector<std::string> TfrmGlobal::ListTemplates(uint8_t Kind) const {
  std::vector<std::string> names;
  if (Kind != 0 && Kind != 1 && Kind != 3) return names;
  const TTemplateKind& k = kTemplateKinds[Kind];
  TSearchRec sr;
  if (FindFirst(DataFolder + k.Folder + kDelim + "*" + k.Extension, faArchive, sr) == 0) {
    do names.push_back(ExtractFileNameWithoutExt(sr.Name));
    while (FindNext(sr) == 0);
    FindClose(sr);
  }
  return names;
}
