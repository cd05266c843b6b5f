// PIN files: little-endian time series of one or more channels, each with a header of texts,
// statistics and an optional raw-to-physical conversion, followed by fixed-size records (time in
// ms, optional physical double, raw bytes). TPinReader opens them into roots and channels; live
// channels of the module scope write them as temporary files and read them back through sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "vcl/IniFiles.h"
#include "viewer/formats/PinSamples.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"

class TPinReader;
class TPinRoot;
class TPinCore;
class TPinChannel;
class TPinChannelLive;
class TPinSignalSet;
class TPinLiveStreamCache;

// ---------------------------------------------------------------- format constants and helpers

inline constexpr char PinSignature[] = "Plain Input Nodes (developed by Orvath Technology LTD)";
inline constexpr int PinSignatureLength = 54;
inline constexpr uint16_t PinFormatVersion = 100;
inline constexpr int PinFileHeaderFixed = 15;     // + the three text lengths
inline constexpr int PinChannelHeaderFixed = 79;  // + name, unit and table bytes
inline constexpr const char* PinStructureError = "PIN structure cannot be read.";

// The quiet NaN (high word 0xFFF80000, low word 0) that marks a value as not known.
double PinNaN();
// "Run1 notes.ini" beside "Run1.pin".
std::string PinNotesFileName(const std::string& PinFileName);
// "Time: 00012.345 sec" for 12.345 s.
std::string PinNoteKey(double Time);
// Carriage returns become "\n" and '=' becomes "\eq"; DecodePinNote reverses both.
std::string EncodePinNote(const std::string& Note);
std::string DecodePinNote(const std::string& Value);

// ---------------------------------------------------------------- conversion

struct TPinConvTableRec {
  double Raw = 0;
  double Phys = 0;
};
struct TPinConvTextRec {
  double Value = 0;
  std::string Text;
};
struct TPinConvRangeRec {
  double Low = 0;
  double High = 0;
  std::string Text;
};

enum TPinConversionType : uint8_t {
  pctNone = 0,
  pctRational = 1,
  pctTable = 2,
  pctTableInterp = 3,
  pctValueText = 4,
  pctRangeText = 5,
};

class TPinConversion {
 public:
  using TNumericEvaluator = double (*)(const TPinConversion* Data, double X);
  using TTextEvaluator = std::string (*)(const TPinConversion* Data, double X);

  explicit TPinConversion(TPinCore* Owner) : Owner(Owner) {}

  // Binds both evaluators for the current type and entries.
  void Prepare();
  // The rational part of Prepare: zero pattern, quotients and one of sixteen forms.
  void PrepareRational();

  // The physical value and the text of raw value X (identity before Prepare).
  double Value(double X) const { return Numeric ? Numeric(this, X) : X; }
  std::string Text(double X) const;

  TPinCore* Owner;
  uint8_t ConvType = pctNone;
  uint8_t EntryCount = 0;
  std::vector<double> Params;  // rational: P0..P3 (the stored entries; the first four count)
  std::vector<TPinConvTableRec> Table;
  std::vector<TPinConvTextRec> Texts;
  std::vector<TPinConvRangeRec> Ranges;

  TNumericEvaluator Numeric = nullptr;
  TTextEvaluator TextSide = nullptr;

  // Rational: bit i set when Pi is not zero, the four parameters used and the quotients
  // P0/P2, P0/P3, P1/P2, P1/P3 and -P3/P2 (NaN when their divisor is zero).
  uint8_t ZeroPattern = 0;
  double P[4] = {0, 0, 0, 0};
  double Q02 = 0, Q03 = 0, Q12 = 0, Q13 = 0, Pole = 0;
};

// ---------------------------------------------------------------- reader component

using TPinRootDynArray = std::vector<TPinRoot*>;
using TOnPinFileBeforeRemove = std::function<void(TPinRoot* Root)>;
using TOnPinNoteRead =
    std::function<void(TPinChannel* Channel, double Time, const std::string& Note)>;

class TPinReader : public vcl::TComponent {
 public:
  explicit TPinReader(vcl::TComponent* AOwner);
  ~TPinReader() override;
  TPinReader(const TPinReader&) = delete;
  TPinReader& operator=(const TPinReader&) = delete;

  // The open root of that name (trimmed, any letter case), else a newly opened one; null and
  // "PIN structure cannot be read." when the file is not a readable PIN file.
  TPinRoot* LoadFile(const std::string& FileName);
  TPinRoot* FindFile(const std::string& FileName) const;
  int IndexOfRoot(const TPinRoot* Root) const;
  int GetFileCount() const { return static_cast<int>(Roots.size()); }
  TPinRoot* GetFile(int Index) const { return Roots[static_cast<size_t>(Index)]; }
  // Fires OnPinFileBeforeRemove, drops the root's channels from every set of this reader, frees
  // the root (and with it its channels) and moves the last root into its place.
  bool CloseFile(int Index);
  bool CloseRoot(TPinRoot* Root);
  void CloseAll();
  void SelectAll(bool Value);

  TPinSignalSet* NewSignalSet();
  TPinSignalSet* NewSelectedSignalSet();
  void CollectSelectedSignals(TPinSignalSet* Set);
  TPinChannelLive* NewLiveChannel();

  // A new temporary ".pin" opened for writing on Processor, with the signature and file header.
  bool WriteFileHeader(TdvCacheFileProcessor* Processor, const std::string& FileText,
                       double FileValue);
  // Clones (position 1 on) of an open root of that name that have a range take their live
  // source's last time as their start.
  void SyncLiveStart(const std::string& FileName);

  uint32_t CacheSize = 20480;
  uint32_t InitialLiveSamplesBuffer = 2048;
  uint32_t InitialLiveTimeWindow = 10000;  // ms
  TOnPinFileBeforeRemove OnPinFileBeforeRemove;
  TOnPinNoteRead OnPinNoteRead;
  std::string ApplicationName;
  std::string ApplicationVersion;
  TPinRootDynArray Roots;

  // Sets register themselves so that closing a root can drop their entries of it.
  void RegisterSet(TPinSignalSet* Set);
  void UnregisterSet(TPinSignalSet* Set);

 private:
  std::vector<TPinSignalSet*> FSets;
};

// ---------------------------------------------------------------- roots

class TPinRoot : public vcl::TObject {
 public:
  explicit TPinRoot(TPinReader* Reader);
  ~TPinRoot() override;
  TPinRoot(const TPinRoot&) = delete;
  TPinRoot& operator=(const TPinRoot&) = delete;

  bool Open(const std::string& FileName);
  bool ReadHeader();
  bool ReadChannels();
  bool ReadNextChannel();
  std::string GetFileName() const { return FFileName; }
  void RemoveChannel(TPinChannel* Channel);
  void SetSelected(bool Value);
  // Writes the notes to disk when they changed.
  void SaveNotes();

  TPinReader* Reader;
  TdvCacheFileProcessor Processor;
  bool Selected = false;
  std::vector<TPinChannel*> Channels;
  std::string ApplicationName;
  std::string ApplicationVersion;
  uint16_t FormatVersion = 0;
  double FileValue;
  std::string FileText;
  std::unique_ptr<vcl::TMemIniFile> Notes;
  bool NotesModified = false;

 private:
  std::string FFileName;
};

// ---------------------------------------------------------------- channels

class TPinCore : public vcl::TObject {
 public:
  explicit TPinCore(TPinRoot* Root);
  ~TPinCore() override;
  TPinCore(const TPinCore&) = delete;
  TPinCore& operator=(const TPinCore&) = delete;

  // A clone shares the conversion of its source; the last core holding it frees it, so a clone
  // may outlive its source and nothing is freed twice.
  void ShareConversion(const TPinCore& Source);

  TPinRoot* Root;
  int32_t RecordSize = -1;
  std::string Name;
  std::string Units;
  uint8_t DataType = 0;
  uint8_t HasPhysicalValue = 0;
  uint32_t StartTime = 0;
  uint32_t EndTime = 0;
  uint32_t RecordCount = 0;
  double Minimum, Maximum, Sum, SumOfSquares, MinInterval, MaxInterval, SumOfSquaredIntervals;
  uint8_t RawSize = 0;
  uint8_t BitPosition = 0;
  uint8_t BitLength = 0;
  TPinConversion* Conversion;

 private:
  std::shared_ptr<TPinConversion> FConversionHolder;
};

class TPinChannel : public TPinCore {
 public:
  explicit TPinChannel(TPinRoot* Root);
  ~TPinChannel() override;

  bool ReadHeader();  // from Processor, positioned at the header
  void SetupRecordBuffer();
  TPinChannel* Clone();

  void BeginRead();
  bool SeekRecord(int64_t Index);
  bool ReadNextRecord(double& Time);
  bool ReadNextValue(double& Time, double& Value);
  bool ReadNextValueAndRaw(double& Time, double& Value, const uint8_t*& Raw);
  bool ReadNextRaw(double& Time, const uint8_t*& Raw);
  bool IsEndOfData() const { return CurrentRecord >= static_cast<int64_t>(RecordCount); }
  double GetReadProgress() const;

  int64_t FindRecordByTime(uint32_t TimeMs, int64_t First, int64_t Last);
  int64_t SearchRecord(uint32_t TimeMs, int64_t Lo, int64_t Hi);
  int64_t IndexOfTime(uint32_t TimeMs);

  void ReadData(TPinSignalSet* Set, int Index, double StartTime, double EndTime, int32_t Points);

  std::string ReadNote(double Time);
  void WriteNote(const std::string& Note, double Time);
  void ReadNotes();

  void AppendSample(double Time, double Value);
  void ClearSamples();
  void SetSelected(bool Value);

  // The record buffer's views.
  uint32_t RecordTime() const;
  double RecordValue() const;
  const uint8_t* RecordRaw() const;

  // Whole records the file holds after DataStart (by the file's current size).
  int64_t RecordsInFile();

  int IndexInRoot = -1;
  TdvCacheFileProcessor Processor;
  uint16_t HeaderLength = 0;
  int64_t DataStart = 0;
  vcl::THandle ReadHandle = vcl::INVALID_HANDLE_VALUE;
  bool Selected = false;
  std::vector<uint8_t> RecordBuffer;
  double CurrentValue;
  int64_t CurrentRecord = -1;
  uint32_t TimeOffset = 0;
  std::vector<TPinSamples> Samples;
  int32_t SampleCount = 0;
  TPinChannelLive* LiveSource = nullptr;
  int64_t FirstRecord = -1;
  int64_t LastRecord = -1;

 private:
  bool OpenReadHandle();
  bool ReadTimeAt(int64_t Index, uint32_t& Time);
  void ComputeCurrentValue();
  bool OpenRangeProcessor();
  bool SeekProcessor(int64_t Position);
};

// True for PIN channels of files and live channels; false for null and other formats' signals.
bool IsPinSignal(const vcl::TObject* Object);

// ---------------------------------------------------------------- live channels

class TPinLiveStreamCache : public vcl::TObject {
 public:
  explicit TPinLiveStreamCache(TPinChannelLive* Live);
  void Add(uint32_t Time, const uint8_t* Raw, double Value);
  // False before the first sample; true for the first; else the newest value differs from the
  // one before it.
  bool LastValueChanged() const;
  size_t GetLength() const { return Times.size(); }
  void SizeRawRing();

  TPinChannelLive* Live;
  std::vector<uint32_t> Times;
  std::vector<double> Values;
  std::vector<uint8_t> RawBytes;
  int32_t Oldest = -1;
  int32_t Newest = -1;
  uint8_t Busy = 0;
  // Samples the ring refused because Add was re-entered while it changed the rings.
  uint32_t Refused = 0;
};

class TPinChannelLive : public TPinCore {
 public:
  explicit TPinChannelLive(TPinReader* Reader);
  ~TPinChannelLive() override;

  bool IsFileOpen() const { return Processor.GetMode() == cfpWriting; }
  bool BeginFile();
  void AddSample(uint32_t Time, const uint8_t* Raw, double Value);
  std::string GetFileName() const { return Processor.GetFileName(); }
  bool FlushFile();
  // The channel stops: the header takes the record count, so the file reads as a finished one
  // until the next sample makes it live again (count 0).
  bool StopFile();

  TPinReader* Reader;
  TdvCacheFileProcessor Processor;
  std::unique_ptr<TPinLiveStreamCache> Stream;
  double FileValue = 0;
  std::string FileText;
  uint32_t LastTime = 0xFFFFFFFFu;
  // Samples whose write failed (they are not in RecordCount); the first loss is reported.
  uint32_t LostCount = 0;
  // Told of every sample written (time in ms): the live display follows the channel through it.
  std::function<void(uint32_t Time, double Value)> OnLiveSample;

 private:
  bool PatchRecordCount(uint32_t Count);
  // After a failed write: the file keeps its whole records, the rest count as lost.
  void WriteFailed(uint32_t Offered);
  int64_t FCountOffset = 0;  // the channel header's record count field
  int64_t FDataStart = 0;    // the first record
  bool FStopped = false;
  bool FLossReported = false;
};

// ---------------------------------------------------------------- signal sets

class TPinSignalSet : public vcl::TObject {
 public:
  using TOnPinReadData = std::function<void(TPinChannel* Channel, int Index, uint32_t Time,
                                            double Value, const uint8_t* Raw)>;
  using TCustomEvent = std::function<void(void* CustomData)>;

  explicit TPinSignalSet(TPinReader* Reader);
  ~TPinSignalSet() override;
  TPinSignalSet(const TPinSignalSet&) = delete;
  TPinSignalSet& operator=(const TPinSignalSet&) = delete;

  int Add(TPinChannel* Signal);
  void Clear();
  bool Delete(int Index);
  bool Remove(TPinChannel* Signal);
  bool Contains(const TPinChannel* Signal) const { return IndexOf(Signal) >= 0; }
  int IndexOf(const TPinChannel* Signal) const;
  int GetCount() const { return static_cast<int>(FEntries.size()); }
  TPinChannel* GetSignal(int Index) const { return FEntries[static_cast<size_t>(Index)].Signal; }
  void* GetCustomData(int Index) const { return FEntries[static_cast<size_t>(Index)].Data; }
  void* FindCustomData(const TPinChannel* Signal) const;
  bool SetCustomData(int Index, void* Data);
  void SortByName();
  double GetMaxDuration() const;
  void ReadData(int32_t Points, double StartTime, double EndTime);

  int AddLiveChannel(TPinChannelLive* Live);
  int IndexOfLiveChannel(const TPinChannelLive* Live) const;
  bool HasLiveChannels() const;
  void SetOnlineMode(bool Value);
  void ClearLiveData();
  void ClearAllSamples();

  // Called by the reader before it frees Root: drops the entries of its channels.
  void ForgetRoot(TPinRoot* Root);

  TPinReader* Reader;
  bool Online = false;
  TOnPinReadData OnReadData;
  TCustomEvent OnCustomBeforeDelete;
  std::function<void()> OnScopeEvent;  // assigned by the scope, never fired here
  TPinRootDynArray Roots;
  bool FullPass = false;
  uint32_t TimeBase = 0xFFFFFFFFu;
  uint32_t LiveEndTime = 0;

 private:
  struct Entry {
    TPinChannel* Signal;
    void* Data;
  };
  void RefreshLive(TPinChannel* Channel);
  std::vector<Entry> FEntries;
};
