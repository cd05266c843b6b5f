// The intermediate set of an export: every signal to be written, whatever its format, as one
// root with its name, unit and flags, the point-cache file (.ydd) that holds its points when it
// has one, and two temporary point files (.ymd) that the converter fills per volume. Files of
// both kinds are plain sequences of records: an 8-byte little-endian time in seconds, then an
// 8-byte double (or the value's bytes, a fixed number per file, for raw signals).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/recording/CUnitDVFileManipulator.h"

class TyvdRoot;
class TyvdSignalSet;
struct TdvExportExtractSettings;
class TcsSignalSet;
class TcsData;

// Root kinds.
inline constexpr int32_t yddkMdf = 1, yddkYvd = 2, yddkCalculated = 4, yddkPin = 8;
inline constexpr int32_t YddBufferSize = 40960;

class TyddRoot : public vcl::TObject {
 public:
  explicit TyddRoot(vcl::TObject* Signal);
  TyddRoot(vcl::TObject* Signal, const std::string& Name, const std::string& Unit);
  ~TyddRoot() override;
  TyddRoot(const TyddRoot&) = delete;
  TyddRoot& operator=(const TyddRoot&) = delete;

  vcl::TObject* Signal = nullptr;
  int32_t Kind = 0;
  TdvCacheFileProcessor* SourceFile = nullptr;
  TdvCacheFileProcessor* TempFile1 = nullptr;  // times of the current volume
  TdvCacheFileProcessor* TempFile2 = nullptr;  // values of the current volume
  std::string Name, Unit;
  bool IsGps = false;
  bool NonNumeric = false;
  bool IsText = false;  // the raw values are text
  // The values are states to be held rather than interpolated (event channels).
  bool Hold = false;
  double Min, Max, Extra1, Extra2;  // kept for the converter; NaN at creation
  uint32_t YvdKey = 0;
  // The logger message a YVD item comes in (0: none; roots of one message share a TDM group).
  uint32_t MessageKey = 0;

 private:
  void Init();
};

// One file an extraction wrote: the signal it holds, or without one an event channel (its
// event name) or a named channel (name, unit and GPS flag given here), and the file's name.
struct TyddExtractedFile {
  vcl::TObject* Signal = nullptr;
  std::string EventName;
  std::string FileName;
  std::string Name, Unit;
  bool IsGps = false;
  uint32_t MessageKey = 0;
  bool IsText = false;  // a text channel: ValueSize bytes of text per record
  uint8_t ValueSize = 8;
};

class TyddSignalSet : public vcl::TObject {
 public:
  TyddSignalSet() = default;
  ~TyddSignalSet() override { Clear(); }
  TyddSignalSet(const TyddSignalSet&) = delete;
  TyddSignalSet& operator=(const TyddSignalSet&) = delete;

  TyddRoot* AddRoot(vcl::TObject* Signal, TdvCacheFileProcessor* SourceFile);
  TyddRoot* AddNamedRoot(vcl::TObject* Signal, const std::string& Name,
                         TdvCacheFileProcessor* SourceFile, const std::string& Unit);
  // Adds the files of one extracted recording tab: signal files as roots of their signals,
  // event-channel files as "Trigger: " + name roots with unit "On/Off". Files that cannot be
  // opened are skipped.
  void AddExtractedFiles(const std::vector<TyddExtractedFile>& Files);
  // One recording tab (Settings.Tab) of Root: its signals of Settings.Handles, and the event
  // channels when asked, extracted and added. False when a file cannot be written.
  bool AddYvdRoot(TyvdRoot& Root, const TdvExportExtractSettings& Settings);
  // Per recording of YvdSet and per tab of it, the handles of the entries of that recording that
  // read the tab; nothing when an entry reads every tab (-1). False when a file cannot be written.
  bool AddYvdSignals(TyvdSignalSet& YvdSet, const TdvExportExtractSettings& Settings);
  // Computes each calculated signal of CsSet into a point-cache file and adds it as a root: a
  // signal with a rate at every rate step over its YVD inputs' span (every YVD item's span when
  // none of its inputs is one), one without at the sample times of its first input, a YVD
  // item of this set. False when a file cannot be written (its file is then removed).
  bool AddCalculatedSignals(TcsSignalSet* CsSet, int32_t Tab);

  void CreateTempFiles();
  void RecreateTempFiles();
  bool ReopenTempFiles();
  void ReopenSources();
  bool IsEndOfData();
  int32_t GetSourceKinds() const;
  int32_t GetChannelCount(int32_t GpsColumns);
  void RemoveNonNumeric();
  void Clear();

  int GetCount() const { return static_cast<int>(Roots.size()); }
  TyddRoot* GetRoot(int Index) const {
    return Index >= 0 && Index < GetCount() ? Roots[static_cast<size_t>(Index)].get() : nullptr;
  }

  std::vector<std::unique_ptr<TyddRoot>> Roots;
  int32_t MinCount = 0;

 private:
  TyddRoot* FindYvdRootOfHandle(uint16_t Handle) const;
  bool CalculateAtRate(TcsData& Signal);
  bool CalculateAtInputTimes(TcsData& Signal);
  std::function<void(TcsData*)> RecordingInputFeed(TcsData& Signal, int32_t Tab) const;
  bool AddCalculatedFile(TcsData& Signal, TdvCacheFileProcessor& Out, bool Written);

 public:
  int32_t Field1 = -1, Field2 = 0;  // kept for the converter
};

// Bytes a processor holds: what was written so far while writing, else the file's size.
int64_t YddBytesHeld(const TdvCacheFileProcessor* File);
// A processor with the buffer of the point files, opened for reading on FileName; null when
// the file cannot be opened.
TdvCacheFileProcessor* OpenYddForReading(const std::string& FileName);
