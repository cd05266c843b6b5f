// The component through which the viewer opens logger recordings: its list of opened roots,
// working and cached copies, buffered file access of its roots, the index and side files
// (.yif, .yts, indexes.map, notes), settings and events.
//
// Ownership: the reader owns every root (unique_ptr in its list) and hands each one an Id when it
// is created. The open sequence may replace a root by a new one (after sorting or gap
// processing); the loader therefore keeps only the Id of the root it created and, after
// TyvdRoot::Open returns, looks that Id up again before it touches the root, so a replaced root
// is never used after it was freed.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "vcl/SysUtils.h"
#include "vcl/System.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/recording/HeldRoots.h"

// One entry of indexes.map (374 bytes on disk).
struct TYvdIndexCollection {
  std::string DataFileName;  // up to 255 characters
  int64_t DataFileSize = -1;
  int32_t DataFileAge = -1;
  std::string IndexFileName;  // up to 50 characters
  int32_t IndexFileAge = -1;
  std::string TabInfoFileName;  // up to 50 characters
};
inline constexpr int64_t kIndexMapEntrySize = 374;

class TYVDReader : public vcl::TComponent {
 public:
  using TRootEvent = std::function<void(TyvdRoot*)>;
  using TIndexingStart = std::function<void(TyvdRoot*, const std::string&)>;
  using TProgressEvent = std::function<void(int8_t, const std::string&)>;
  using TBeforeReadExternal = std::function<void(const std::string&, std::string&, bool&)>;

  explicit TYVDReader(vcl::TComponent* Owner = nullptr);
  ~TYVDReader() override;

  bool LoadFile(const std::string& FileName) { return LoadFileEx(FileName, false); }
  bool LoadFileEx(const std::string& FileName, bool ForceCache);
  int GetFileCount() const { return static_cast<int>(FRoots.size()); }
  TyvdRoot* GetFile(int Index) const;
  TyvdRoot* FindFile(const std::string& FileName) const;
  TyvdRoot* FindRootById(uint64_t Id) const;
  int IndexOfRoot(const TyvdRoot* Root) const;
  bool CloseFile(int Index);
  bool CloseRoot(TyvdRoot* Root);
  void CloseAll();
  // A view reading Root holds it: closing it meanwhile tells OnBeforeRemoveYVD and takes it off
  // the list at once; its files are closed and it is freed when the last hold is dropped.
  void HoldRoot(const TyvdRoot* Root) { FHeld.Hold(Root); }
  void UnholdRoot(const TyvdRoot* Root);
  void SortRootsByShortName();

  void SetIndexFolder(const std::string& Value);
  std::string GetIndexFolder() const;
  void SetAlwaysCacheFiles(const std::string& Value);
  const std::string& GetAlwaysCacheFiles() const { return FAlwaysCacheFiles; }
  const std::vector<std::string>& AlwaysCacheList() const { return FAlwaysCacheList; }
  bool MatchesAlwaysCacheFiles(const std::string& FileName) const;
  bool CacheFile(TyvdRoot* Root);
  bool MakeWorkingCopy(TyvdRoot* Root);

  // Buffered access to a root's working file.
  bool OpenWorkingFile(TyvdRoot* Root);
  void CloseWorkingFile(TyvdRoot* Root);
  bool Seek(TyvdRoot* Root, bool FromStart, int64_t Offset);
  int64_t Read(TyvdRoot* Root, void* Buffer, int64_t Count);
  int64_t ReadAt(TyvdRoot* Root, void* Buffer, int64_t Count, int64_t Offset);
  int64_t ReadReversed(TyvdRoot* Root, void* Buffer, int64_t Count);
  int64_t Position(const TyvdRoot* Root) const;

  // Index and side files.
  bool OpenIndexFile(TyvdRoot* Root);
  void CloseIndexFile(TyvdRoot* Root);
  bool AppendIndexEntry(TyvdRoot* Root, const uint8_t* Bytes, int Count);
  bool FlushIndexEntries(TyvdRoot* Root);
  int64_t FindFirstEntryOfTab(TyvdRoot* Root, uint16_t Tab);
  bool ReadIndexEntry(TyvdRoot* Root, int64_t Entry, uint16_t& Tab, uint32_t& Block,
                      uint32_t& Time);
  int64_t FindMessageByTime(TyvdRoot* Root, int Tab, int64_t Last, int64_t First,
                            double TimeSeconds);
  void LoadSignalTabInfo(TyvdRoot* Root);
  void RegisterIndex(TyvdRoot* Root);
  std::string FindIndexFile(TyvdRoot* Root);
  std::string FindTabInfoFile(TyvdRoot* Root);
  void ForgetIndex(const std::string& FileName);
  void LoadIndexMap();
  void ValidateIndexMap();
  void SaveIndexMap();
  std::string MakeIndexFileName(TyvdRoot* Root, const std::string& Extension);
  const std::vector<TYvdIndexCollection>& IndexMap() const { return FIndexMap; }
  // Value-cache files (.ycf) of a signal, one per tab, made on first use: kind 0 running average,
  // 1 maximum, 2 minimum, 3 integral, 4 the value; any other kind gives none.
  std::vector<std::string> GetSignalCacheFiles(TyvdSignal* Signal, int Kind);
  void DeleteCacheFiles();

  // Time-stamp hook: a 32-bit big-endian time stamp into host order, in place. TimeStampHook
  // replaces the default (SwapLongWord) when set; an empty hook restores it.
  void ConvertTimeStamp(uint8_t* p) const {
    if (TimeStampHook)
      TimeStampHook(p);
    else
      SwapLongWord(p);
  }
  std::function<void(uint8_t*)> TimeStampHook;
  static void SwapLongWord(uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
  }
  static void SwapWord(uint8_t* p);
  static void ReverseBytes(uint8_t* p, size_t Count);
  static bool DecodeLatitude(const uint8_t* Data, double& Degrees);
  static bool DecodeLongitude(const uint8_t* Data, double& Degrees);
  static double DegreesMinutesToDegrees(double Degrees, uint8_t MinutesByte, double Fraction);
  static bool IsDiagnosticHandle(uint16_t Handle) { return Handle != 0 && (Handle & 0xF0) == 0; }
  static bool IsDtcHandle(uint16_t Handle);
  static bool IsSystemHandle(uint16_t Handle) { return (Handle & 0xFF) >= 0xE0; }
  static bool IsSpecialHandle(uint16_t Handle) {
    return IsDtcHandle(Handle) || IsDiagnosticHandle(Handle) || IsSystemHandle(Handle);
  }
  static std::string FormatDtcCode(uint16_t Code);
  static std::string GetDtcKindText(uint8_t Kind);
  static double ShortFloatToDouble(uint16_t Value);
  // Count bytes cut at the first NUL; true only when a NUL was found (warnings as the reader's).
  static bool BytesToString(const uint8_t* Buffer, size_t Count, std::string& Text);
  static void BytesToTrimmedString(const uint8_t* Buffer, size_t Count, std::string& Text);
  // Upper-case hex: layout 0 all digits, layout 1 pairs separated by single blanks.
  static std::string FormatBytesHexLayout(const uint8_t* Data, size_t Count, int Layout);
  static std::string FormatBytesHex(const uint8_t* Data, int Layout) {
    return FormatBytesHexLayout(Data, 8, Layout);
  }
  struct TGpsTime {
    uint8_t Hour = 0, Minute = 0, Second = 0, Hundredths = 0, Satellites = 0, Fix = 0;
    double Altitude = 0, GeoidSeparation = 0;
  };
  static bool DecodeGpsTime(const uint8_t* Data, TGpsTime& Record);
  struct TGpsDate {
    uint8_t Day = 0, Month = 0, Year = 0;  // Year 0..99 as the logger stores it
    double Speed = 0, Course = 0;
    int Temperature = 0;
  };
  static bool DecodeGpsDate(const uint8_t* Data, TGpsDate& Record);
  struct TGpsMotion {
    uint8_t Status = 0;  // 0 decoded, 1 no data, 2 raw
    uint8_t Kind = 0;
    int Direction = 0;
    int16_t AccelerationX = 0, AccelerationY = 0, AccelerationZ = 0;
  };
  static bool DecodeGpsMotion(const uint8_t* Data, TGpsMotion& Record);
  // Hex of a payload held as 8-byte frames (Count bytes): the whole first frame, then each
  // further frame without its leading sequence byte.
  static std::string FormatMultiFrameHex(const uint8_t* Data, size_t Count, int Layout);
  // "XX " for byte 0 and for every byte whose position is not a multiple of 7.
  static std::string FormatHandleBytes(const uint8_t* Data, size_t Count);
  // Names (without folder) of the "*.yvd" files beside Root's source file whose vehicle
  // structure equals Root's; small candidates are loaded to compare them as opened files.
  std::vector<std::string> ListFilesWithSameStructure(TyvdRoot* Root);

  // First-open rewrites of the working copy: sorting by time (flags 0x81), gaps to tabs (0x60),
  // and moving out-of-order block runs to a tab of their own. SortBlocks and ProcessGaps leave
  // the root open on the rewritten file (true) or the previous working copy untouched (false).
  bool SortBlocks(TyvdRoot* Root);
  bool ProcessGaps(TyvdRoot* Root);
  void SeparateIncorrectBlocks(TyvdRoot* Root);
  // Platform policy of the rewrites; each hook replaces the platform's answer when set.
  std::function<uint64_t(const std::string& FileName)> FreeDiskSpace;
  std::function<uint64_t()> FreePhysicalMemory;
  std::function<bool(const std::string& FileName)> IsFixedDrive;
  uint64_t GetFreeDiskSpace(const std::string& FileName) const;
  uint64_t GetFreePhysicalMemory() const;
  bool IsOnFixedDrive(const std::string& FileName) const;
  // The mount point of the file system holding FileName (the drive in messages).
  static std::string MountPointOf(const std::string& FileName);

  // Signal sets: an empty one, and one of every selected signal of every root (the caller owns
  // both).
  std::unique_ptr<TyvdSignalSet> NewSignalSet();
  std::unique_ptr<TyvdSignalSet> NewSelectedSignalSet();

  // Selection over all roots.
  void SelectAll(bool Value);
  bool AnySelected() const;
  static bool IsGpsPositionSignal(const TyvdSignal* Signal);

  // Size in bytes of each root's read cache and index cache; the setter resizes the read cache
  // of every opened root (its position is kept).
  uint32_t GetCacheSize() const { return CacheSize; }
  // Threads that read the data blocks of the first open's statistics pass (0: one per core, at
  // most 8; 1: a single sequential pass). Any count gives the same statistics.
  int PassThreads = 0;
  void SetCacheSize(uint32_t Value);

  // Debug output of the loads (block dumps, unroll logs): set at each load from the Boolean
  // "OutputDebugInfo" in "dvGeneral" of the INI file named after the program, or while
  // DebugKeyDown reports the Pause or "1" key held. This platform has no asynchronous keyboard
  // state, so the key test is a hook the host installs; without it only the INI key counts.
  bool DebugOutput = false;
  std::function<bool()> DebugKeyDown;
  static std::string DebugIniFileName();

  // The reader's own number and date formats ('.' decimals, ':' separators, "DD:MM:YYYY",
  // "HH:MM:SS").
  const vcl::TFormatSettings& GetFormatSettings() const { return FFormatSettings; }

  uint8_t LoadStatus = 0;
  bool AutoSortByShortName = true;
  bool UseFixedGPSHandle = false;
  bool UseGapToTabConvert = false;
  int32_t MaximumGapAllowed = 60000;
  bool AllowSeparateIncorrectBlocks = true;
  bool AllowEmptyBuffers = false;
  bool AutoDeleteYDF = false;
  bool ShowSpikes = false;
  // The viewer's time precision (0 ms, 1 us, 2 ns); it picks the value tolerance of ShowSpikes.
  uint8_t TimePrecision = 0;
  std::vector<uint8_t> AllowedBusses;  // bus types; empty = all
  std::vector<uint8_t> AllowedTypes;   // item types; empty = all
  TyvdGpsValueSet AllowedGpsData = DefaultAllowedGpsData();
  bool AutoIncludeVirtualTriggerChannels = false;

  TRootEvent OnBeforeRemoveYVD;
  TIndexingStart OnYvdIndexingStart;
  std::function<void()> OnYvdIndexing;
  std::function<void()> OnYvdIndexingEnd;
  TProgressEvent OnYvdCopyInfo;
  TBeforeReadExternal OnYvdBeforeReadExternal;
  // Raised by the extraction to cache files, the scans, the initialisation and the signals
  // (signal set, scans and initialisation are not in this reader yet).
  TProgressEvent OnYvdProgressInfo;
  std::function<void(const void* DtcItem)> OnYvdReadDTCItem;
  std::function<void(uint16_t MessageHandle, const TyvdSlot* Item, uint32_t RealTime)>
      OnYvdReadSpecificItem;
  std::function<void(uint8_t DaIndex, const void* Data, uint32_t RealTime)> OnYvdReadDAItem;
  std::function<void(const void* EventItem)> OnYvdReadEventItem;
  std::function<void(TyvdRoot*, const TyvdSlot*)> OnYvdInvalidMessage;
  std::function<void(TyvdRoot*, const TyvdSlot*)> OnYvdConflictMessage;
  std::function<void(TyvdSignal*, uint16_t TabIndex, double Time, const std::string& Note)>
      OnYvdNoteRead;
  std::function<void(int SignalIndex, int LapId, const std::vector<uint8_t>& RawValue,
                     double RealTime)>
      OnYvdReadData;
  // Published for the hosts; nothing in the reader raises them.
  std::function<void(TyvdSignal*, const std::vector<uint8_t>& RawValue, double RealTime)>
      OnReadData;
  std::function<void(TyvdRoot*, int TabIndex)> OnYvdNewTab;
  std::function<void(TyvdRoot*, int64_t Block)> OnYvdDataBlockBegin;
  std::function<void(int8_t Percent, const std::string& Title)> OnYvdMergingProgress;
  std::function<void(TyvdSignal*)> OnLiveDataUpdate;

 private:
  uint32_t CacheSize = 5120;
  vcl::TFormatSettings FFormatSettings = MakeFormatSettings();
  static vcl::TFormatSettings MakeFormatSettings();
  void SetDebugFlag();
  void Refill(TyvdRoot* Root);
  bool HasSpaceFor(TyvdRoot* Root, int64_t Needed, const char* Purpose);
  // The rewritten NewFile takes the working file's place; the root's index goes with the old one.
  bool ReplaceWorkingFile(TyvdRoot* Root, const std::string& NewFile);
  static bool AppendFile(const std::string& Target, const std::string& Source);
  // The header file followed by the data file becomes the working file (both removed on failure).
  bool FinishRewrite(TyvdRoot* Root, const std::string& HeaderFile, const std::string& DataFile,
                     bool HeaderWritten);
  // Closes the files of a root taken off the list (and deletes its working copy and index as
  // the close says).
  void FinishClose(TyvdRoot* Root);
  std::vector<std::unique_ptr<TyvdRoot>> FRoots;
  THeldRoots<TyvdRoot> FHeld;
  uint64_t FNextId = 1;
  std::string FIndexFolder;
  std::string FAlwaysCacheFiles;
  std::vector<std::string> FAlwaysCacheList;
  std::vector<TYvdIndexCollection> FIndexMap;
};

// indexes.map entries to and from their 374-byte form.
void EncodeIndexMapEntry(const TYvdIndexCollection& Entry, uint8_t* Out);
TYvdIndexCollection DecodeIndexMapEntry(const uint8_t* In);
