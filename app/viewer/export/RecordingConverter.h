// TRecordingConverter: turns the signals of a view into export files. It gathers the items of
// the MDF, YVD and PIN sets into an intermediate point-cache set, reads them row by row on one
// time base through the point reader and writes CSV directly or MAT through per-volume
// temporary files. Every write, flush and close is checked: a failed export gives 0 (or false),
// names the file, and leaves no partial file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "vcl/SysUtils.h"
#include "viewer/export/ConversionRule.h"
#include "viewer/export/ExportScope.h"
#include "viewer/export/PointReader.h"
#include "viewer/export/ScopeDataLoad.h"
#include "viewer/export/YvdExtraction.h"
#include "viewer/export/YddSignalSet.h"
#include "viewer/formats/MDFBlocks.h"

class TmdfSignalSet;
class TPinSignalSet;
class TcsSignalSet;
class TfrmProgress;
class TPinChannel;
class TyvdRoot;
class TyvdSignal;
class TyvdSignalSet;
struct TMatSourcePlan;
namespace vcl {
class TSaveDialog;
}

// Output format codes.
inline constexpr uint8_t ofYvd = 1, ofSimulation = 2, ofMdf = 3, ofMatlab = 4, ofMf4 = 5,
                         ofMatlabStructure = 6, ofMatlabExtended = 7, ofCsv = 8, ofNCode = 9,
                         ofTdm = 10, ofTdms = 11;
inline bool IsMatFormat(uint8_t Format) { return Format == 4 || Format == 6 || Format == 7; }

// Settings of the viewer hub the converter reads at each export.
struct TConverterHubSettings {
  bool UseMatlabSplit = false;
  int64_t MatlabMaxPoints = 0;
  bool UseHidingChart = true;
  int32_t ChartMinimumItemSamples = 20;
  bool UseVirtualTriggers = false;
  std::string EditionName = "OrvathTolvane";
  std::string FileVersion;
  std::string ViewerIniFile;  // holds [dvOscilloscope] "TimeAxisFormat"
  uint8_t TimePrecision = 0;
  vcl::TSaveDialog* SaveRecording = nullptr;
  std::string ProgramFolder;  // with a trailing delimiter; empty: the running program's folder
};

// Extraction request for one recording tab.
struct TdvExportExtractSettings {
  int32_t Tab = -1;
  double StartTime, EndTime;
  std::vector<uint16_t> Handles;
  bool IncludeVirtualTriggers = false;
  double TimeOffset = 0;
  int32_t MinCount = 0;
  int64_t ResamplingPeriod = -1;
  // Filters per signal, windows around logged events (none: the whole tab) and the ticks put
  // between tabs (and windows) joined into one file.
  std::vector<TdvCorrectionRule> CorrectionRules;
  std::vector<TdvrcTriggerArea> TriggerAreas;
  int32_t TabGap = 0;
  TdvExportExtractSettings();
};

// What the converter needs of a YVD signal set; the YVD signal set is bound to it.
class TYvdExportSource {
 public:
  virtual ~TYvdExportSource() = default;
  virtual std::vector<uint16_t> GetItemHandles() const = 0;
  virtual bool HasGpsPosition() const = 0;
  virtual int32_t GetTabCount() const = 0;
  virtual bool HasDataForHandles(int32_t Tab, int32_t MinCount,
                                 const std::vector<uint16_t>& Handles) const = 0;
  virtual double GetTabStartDateTime(int32_t Tab) const = 0;
  virtual bool UsesTickScaling() const = 0;
  // Writes one point-cache file per handle (and per event when asked) for the tab.
  virtual bool ExtractToCacheFiles(const TdvExportExtractSettings& Settings,
                                   std::vector<TyddExtractedFile>& Files) = 0;
  // The recording reader's signal set behind the source, for the writers that read messages
  // themselves (MDF, MF4); null when there is none.
  virtual TyvdSignalSet* GetSignalSet() const { return nullptr; }
};

// The "Export options" form as the converter drives it.
class TExportOptionsForm {
 public:
  virtual ~TExportOptionsForm() = default;
  virtual void SetSampleProcessing(bool Resample, bool FixedRate, int32_t Rate, bool AlignFirst,
                                   bool AlignLast) = 0;
  virtual void SetAllowMixedRate(bool Value) = 0;
  virtual void DisableOwnSampling() = 0;
  virtual bool ShowModal() = 0;  // true for OK
  virtual void GetSampleProcessing(bool& Resample, bool& FixedRate, int32_t& Rate, uint8_t& Method,
                                   bool& AlignFirst, bool& AlignLast) = 0;
  virtual TdvChannelsSettings GetChannelSettings() = 0;
  virtual double GetStartTime() = 0;
  virtual double GetEndTime() = 0;
  // The scope whose items and time range are exported.
  virtual void SetScope(TExportScope*) {}
  // The sets chosen on the form; true when they were made for the export.
  virtual bool GetExportSets(TExportSets&) { return false; }
};

// One recording as the GPS route export reads it (the YVD reader is bound to it): per tab its
// start, duration, decoded GPS positions and logged events.
struct TKmlEvent {
  std::string Name, Action, SampleMethod, Options;
  double PostLogTime = -1;
  double Latitude = 0, Longitude = 0;  // NaN: no position
};
struct TKmlTab {
  vcl::TDateTime Start = 0;
  double DurationSeconds = 0;
  std::vector<std::pair<double, double>> Positions;  // latitude, longitude; NaN: undecodable
  int EventTableVersion = 2;
  std::vector<TKmlEvent> Events;
};
struct TKmlRecording {
  std::string Name;
  bool HasGpsPosition = true;
  std::vector<TKmlTab> Tabs;
};

struct TdvrcFileName {
  std::string Path, FileName, Ext;
  int32_t RecordingIndex = -1, RecordingCount = -1;
  std::string RecordingText;
  int32_t Volume = 0;
  std::string VolumeText;
};

class TRecordingConverter : public vcl::TComponent {
 public:
  using TProgressEvent = std::function<void(int64_t Value)>;
  using TRootAddedEvent = std::function<void(TyddRoot* Root)>;

  explicit TRecordingConverter(vcl::TComponent* AOwner);
  ~TRecordingConverter() override;

  static std::string GetFormatExtension(uint8_t Format);
  static std::string GetFormatName(uint8_t Format);
  static std::string GetFormatFilter(uint8_t Format);
  static uint8_t FormatFromExtension(const std::string& FileName);
  void PrepareSaveFilter(const std::string& FileName, uint8_t Format, bool OfferMdf);
  bool ExecuteExportOptions(uint8_t Format, uint8_t Mode, int64_t Period, uint8_t Method,
                            bool& SetsAreNew);
  // With a scope the form also chooses the items: Sets then holds the chosen sets (left as
  // given when no form ran).
  bool ExecuteExportOptions(uint8_t Format, uint8_t Mode, int64_t Period, uint8_t Method,
                            TExportScope* Scope, bool& SetsAreNew, TExportSets& Sets);
  uint8_t ExportToFile(std::string FileName, uint8_t Format, TmdfSignalSet* MdfSet,
                       TYvdExportSource* YvdSet, TcsSignalSet* CsSet, TPinSignalSet* PinSet,
                       int32_t Tab, bool IncludeGps, bool FileNameFixed);

  // MDF 3.x of the channels of several MDF files merged: 1 when written, 0 when the user
  // aborted a merge form or the write failed.
  uint8_t ExportMergedMdf(const std::string& FileName, TmdfSignalSet* MdfSet);
  // Asks which copies of duplicated signals are merged and in which order the files follow
  // (the merge forms); false when the user aborted.
  bool ResolveMergeConflicts(TmdfSignalSet& MdfSet);
  // MDF 3.x and MDF 4.11 of the items of a logger-recording set, read message by message: 1
  // when written, 0 otherwise.
  uint8_t ExportYvdToMdf(const std::string& FileName, TyvdSignalSet* YvdSet);
  uint8_t ExportYvdToMf4(const std::string& FileName, TyvdSignalSet* YvdSet);
  // The 55-byte records of the events of a tab whose trigger the recording defines; false when
  // the tab has no event table or it holds no event.
  static bool BuildYvdEventRecords(TyvdRoot& Root, int32_t Tab, std::vector<TmdfPREvent>& Events);
  // The program data of those records: the structure's tag, their count and the records.
  static std::string YvdEventProgramData(const std::vector<TmdfPREvent>& Events);
  // MDF 3.x of PIN channels, each in a data group of its own: 1 when written, 0 otherwise.
  uint8_t ExportPinToMdf(const std::string& FileName, TPinSignalSet* PinSet);
  // Seconds between a PIN channel's records: (last - first) / 1000 / (count - 1); 0 below two.
  static double PinRecordRate(uint32_t FirstMs, uint32_t LastMs, int64_t Count);
  void SetOutputName(const std::string& FileName, int32_t Index, int32_t Count);
  std::string BuildOutputName();
  static void ApplyConversionRule(double& Value, const TConversionRule& Rule, double Time);
  std::string MakeMatVariableName(const std::string& Text);

  uint8_t PrepareAndWrite(TyddSignalSet& Set, TmdfSignalSet* MdfSet, TPinSignalSet* PinSet,
                          double StartDateTime, bool PinSetGiven);
  bool ExtractAndWrite(TyddSignalSet& Set, double StartDateTime);
  bool WritePoint(TyddRoot& Root, const void* Value, double Time);
  bool WriteVolume(TyddSignalSet& Set);
  bool WriteCsv(TyddSignalSet& Set, bool AbsoluteTimes, bool WithProgress, double StartDateTime);
  bool WriteMatMatrices(const std::string& FileName, TyddSignalSet& Set);
  bool WriteMatStructure(const std::string& FileName, TyddSignalSet& Set);
  bool WriteMatExtended(const std::string& FileName, TyddSignalSet& Set);
  bool WriteNCode(const std::string& FileName, TyddSignalSet& Set);
  bool WriteDIAdem(const std::string& FileName, TyddSignalSet& Set);

  TConverterHubSettings Hub() const;

  // GPS routes as KML. ExportKml loads each file through OnLoadKmlRecording.
  bool AskOutputFileName(std::string& FileName, const std::string& Filter, bool Fixed);
  bool ExportKml(std::string FileName, const std::vector<std::string>& Files, bool Fixed);
  bool ExportKmlRecordings(std::string FileName,
                           const std::vector<const TKmlRecording*>& Recordings, bool Fixed);
  std::function<bool(const std::string& FileName, TKmlRecording& Recording)> OnLoadKmlRecording;
  // The route of one open recording (the scope's), under FileName.
  bool ExportGpsRoute(std::string FileName, TyvdRoot* Recording, bool Fixed);

  // Text reports of one item and label filter files. The reports return false when nothing
  // or not all could be written (the partial file is then removed).
  bool ExportMdfItemToText(const std::string& FileName, TmdfSignalSet* MdfSet);
  bool ExportPinItemToText(const std::string& FileName, TPinChannel* Channel);
  // The first Count messages of a YVD item in one tab of its recording.
  bool ExportYvdMessagesToText(const std::string& FileName, TyvdSignal* Signal, int32_t Tab,
                               int64_t Count);
  static bool ReadFilterFile(const std::string& FileName, std::vector<std::string>& Names);
  // Asks for the file in the save window, then writes it.
  bool WriteFilterFile(const std::string& FileName, const std::vector<std::string>& Names);
  static bool WriteFilterFileTo(const std::string& FileName, const std::vector<std::string>& Names);
  static std::string FormatIntColumn(int64_t Value, int Width, bool Cut, bool LeftAlign);
  static std::string FormatFloatColumn(int Width, int IntDigits, bool Cut, double Value);
  static std::string PadTextColumn(const std::string& Text, int Width, bool LeftAlign);
  // The time-of-day text of the report's time column (the hub binds its own); unset: seconds.
  std::function<std::string(vcl::TDateTime Time)> OnFormatTimeOfDay;

  // CSV and MAT files of a scope's data-file list back into the scope as output pins; true
  // when every file loaded. Without PinList every CSV column becomes a new pin of the scope;
  // with it a column takes the pin of its handle and type tag and is handed to OnPinLoaded.
  using TPinLoadedEvent = std::function<void(void* Owner, TScopeDataPin* Pin)>;
  bool LoadScopeDataFiles(IScopeDataTarget& Scope, std::vector<TScopeDataPin*>* PinList,
                          TPinLoadedEvent OnPinLoaded, void* Owner);
  bool LoadCsvIntoScope(const std::string& FileName, IScopeDataTarget& Scope,
                        TPinLoadedEvent OnPinLoaded, void* Owner,
                        std::vector<TScopeDataPin*>* PinList);
  bool LoadMatIntoScope(const std::string& FileName, IScopeDataTarget& Scope);
  static void ShowLoadProgress(int32_t Percent, IScopeDataTarget& Scope);
  // Maps a CSV column's handle and type tag while loading.
  std::function<void(int32_t& Handle, int32_t& TypeTag)> OnMapHandle;

  double MinValue, MaxValue;
  TProgressEvent OnLoadRange, OnLoadPosition;
  TRootAddedEvent OnRootAdded;
  std::vector<std::string> UsedNames;
  TdvSampleOptions Settings;  // Resample = ChangeSamplingRate, Period = RatePeriodCount, ...
  TdvChannelsSettings ChannelSettings;
  TdvrcFileName OutputName;
  uint8_t OutputFormat = 0;
  int32_t ValueType = 0;  // 0, 7 single, 9 double
  // The hub's settings, read at each export; unset: the defaults.
  std::function<void(TConverterHubSettings& Settings)> OnReadHubSettings;
  // The options form; unset: exports that need the form keep the current settings.
  std::function<std::unique_ptr<TExportOptionsForm>()> OnCreateOptionsForm;
  // Files written by the last export, for the caller's report.
  std::vector<std::string> WrittenFiles;
  // MAT volumes are written straight from the items' files where the export allows (off: always
  // through the temporary files); VolumesFromSources counts those written so.
  bool MatFromSources = true;
  int32_t VolumesFromSources = 0;

 private:
  uint8_t IntermediateRoute(const std::string& FileName, TmdfSignalSet* MdfSet,
                            TYvdExportSource* YvdSet, TcsSignalSet* CsSet, TPinSignalSet* PinSet,
                            int32_t Tab, bool IncludeGps);
  TdvChannelsSettings ReaderChannels(const TyddSignalSet& Set) const;
  void ReportWriteFailure(const std::string& FileName, const std::string& Why);
  // The end of a data file's load: progress off, file closed, pins connected (with the
  // warning when the chart's channel limit was reached), chart shown again.
  void EndFileLoad(TdvCacheFileProcessor& File, IScopeDataTarget& Scope, const char* Kind);
  // Formats 4, 6 and 7 of items that are all plain numeric point-cache files: at their own
  // samples (4, 7) each item's rows are exactly its records up to the first without a time; at
  // a fixed rate (6) each item's rows are computed on their own, as the point reader gives them,
  // their counts known beforehand. The file is then written straight from the sources, with no
  // temporary files, the items on several threads. False when the export does not qualify (or
  // the rows turn out otherwise: nothing is kept then); Ok is the result when it does.
  bool WriteVolumeFromSources(TyddSignalSet& Set, bool& Ok);
  bool PlanResampledRows(TyddSignalSet& Set, TMatSourcePlan& Plan);
  // Formats 3 and 5 of YVD items: the given tab, or each tab with data, one file each.
  uint8_t YvdMdfRoute(const std::string& FileName, TYvdExportSource& YvdSet, int32_t Tab,
                      bool Version4);
  uint8_t ExportYvdToMdfVersion(const std::string& FileName, TyvdSignalSet* YvdSet, bool Version4);
  TConverterHubSettings FHub;
  TdvExportExtractSettings FExtract;
  // The volume being written straight from the sources (null: the temporary files).
  TMatSourcePlan* FSourcePlan = nullptr;
  // The width of values in the caches (4 or 8).
  int ValueWidth() const { return ValueType == 7 ? 4 : 8; }
};

// Text helpers of the writers.
std::string Cp1252ToUtf16(const std::string& Text);  // little-endian UTF-16 bytes
std::string Cp1252ToUtf8(const std::string& Text);
std::string Utf16ToCp1252(const std::string& Bytes);  // up to the first zero; '?' for others
