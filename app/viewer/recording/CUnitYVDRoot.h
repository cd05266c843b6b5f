// One opened logger recording: its description blocks, its signals, its tabs and the index of
// its data blocks. A root belongs to exactly one reader, which creates it, does all its file
// access and frees it; the root itself never outlives its place in the reader's list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vcl/IniFiles.h"
#include "vcl/System.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDSignal.h"

struct TyvdTab {
  vcl::TDateTime StartDateTime = 0;
  int64_t FirstEntry = -1;
  int64_t LastEntry = -1;
  uint32_t Duration = 0;
  uint32_t FirstTimeStamp = 0;
  int64_t Marker = -1;
  std::string TempFileName;
  TdvLaps Laps;
  // Index entries the signal set reads in this tab (-1: none), set anew at every read.
  int64_t ReadFirst = -1;
  int64_t ReadLast = -1;
  // The GPS map's points file of this tab (chosen by the scope) and the points written into it
  // (-1: not written yet).
  int64_t GpsPointCount = -1;
  std::string GpsPointsFileName;
};

// Buffered window of a file: the current position is CacheStart + Offset.
struct TyvdCursor {
  int64_t CacheStart = -1;
  std::vector<uint8_t> Cache;
  int64_t Fill = 0;
  int64_t Offset = 0;
};

// One recorded diagnostic trouble code and one recorded response of them.
struct TyvdDtcItem {
  uint16_t Code = 0;
  uint8_t HasStatus = 0;
  uint8_t Status = 0;
};
struct TyvdDtcTimePoint {
  uint16_t TabIndex = 0;
  uint16_t DtcHandle = 0;
  uint16_t RequestId = 0;
  uint16_t Kind = 0;
  double DateTime = 0;
  double Time = 0;  // ms from the tab start
  std::string KindText;
  std::vector<TyvdDtcItem> Items;
};
// A trigger area of the scans: the seconds before and after each occurrence of an event.
struct TdvrcTriggerArea {
  int32_t EventIndex = 0;
  float Before = 0;
  float After = 0;
};
// Per tab, merged (start, end) windows in ticks from the tab start.
using TyvdTabTimeRanges = std::vector<std::pair<int64_t, int64_t>>;
using TyvdFileTimeRanges = std::vector<TyvdTabTimeRanges>;

class TyvdSignalSet;

class TyvdRoot : public vcl::TObject {
 public:
  explicit TyvdRoot(TYVDReader* Reader);
  ~TyvdRoot() override;
  TyvdRoot(const TyvdRoot&) = delete;
  TyvdRoot& operator=(const TyvdRoot&) = delete;

  // The open sequence; the working file is already open.
  bool Open();
  void Release();

  int64_t GetHeaderSize() const;
  int64_t GetFirstSlotOffset() const { return GetHeaderSize() + 9; }
  bool IsDataBlockVersionSupported();
  void ScanDaqDefinitions();
  void CreateSignals();
  // The GPS handle from the DAQ list and one signal per allowed GPS value.
  void AddGpsSignals();
  void FilterSignals();
  bool BuildIndex();
  // A copy of the header as the reader writes it for its rewritten working copies: the blocks in
  // their current forms (DAQ version 2, broadcast version 1, event tables version 3) and the
  // configuration flags with SetFlags added.
  bool WriteHeaderCopy(TdvCacheFileProcessor& Out, uint32_t SetFlags) const;
  void BuildSignalTabInfo();
  bool WriteSignalTabInfo();
  void UpdateTabDurations();
  void SetSelected(bool Value);
  void SetTab(int TabIndex);
  bool IsCachedCopy() const;
  bool UsesTickScaling() const { return FYVS && FYVS->TickDiffers(); }

  TyvdSignal* FindSignalByName(const std::string& Name) const;
  TyvdSignal* FindSignalByHandle(uint16_t Handle) const;
  // Full path text (TyvdSignal::FullPath) and name, compared without regard to case.
  TyvdSignal* FindSignalByFullName(const std::string& FullName, const std::string& Name) const;
  TyvdSignal* FindSignalByPath(const std::string& Path1, const std::string& Path2,
                               const std::string& Path3, const std::string& Name) const;
  // Earliest absolute time stamp of a signal with points in Tab; 0 when none has points.
  uint32_t GetTabDataStart(int Tab) const;
  // Alarm 1 or 2 of the logger information when present and enabled, else -1.
  vcl::TDateTime GetAlarmTime(int Alarm) const;
  std::string GetLoggerModeText() const;
  std::string GetLoggerTypeText() const;
  int IndexOfHandle(uint16_t Handle) const;
  uint16_t GetFreeHandle() const;

  // GPS and point queries over the statistics of a tab.
  TyvdSignal* FindGpsPositionSignal() const;
  bool HasGpsData(int Tab) const;
  // Some handle's signal (not the position signal) has statistics for Tab and, when MinCount is
  // not negative, at least MinCount points there.
  bool HasDataForHandles(int Tab, int MinCount, const std::vector<uint16_t>& Handles) const;
  // False when MinCount < 1; else every signal that is not a GPS signal has fewer than MinCount
  // points in Tab.
  bool TabHasTooFewPoints(int Tab, int MinCount) const;

  // ---- scans over the data blocks
  // Block BlockIndex into a 512-byte buffer with its slot time stamps in host order; a block that
  // does not start a tab completes Carry (its 14th byte) with its byte 8; a short block is
  // zero-filled. The bytes read (0 past the end).
  int64_t ReadBlock(int64_t BlockIndex, uint8_t* Block, TyvdSlot* Carry);
  // The trouble codes of the whole file, once unless forced.
  void ReadDtcs(bool Force);
  void AssembleDtcMessage(int Tab, uint16_t Handle, double Time, const uint8_t* Data);
  const std::vector<TyvdDtcTimePoint>& DtcTimePoints() const { return FDtcs; }
  // Reports the slots of Tab that Selector picks (0 all, 1 GPS, 2-5 GPS sub-frame 0-3, 6 system,
  // 7 event markers, 8 diagnostic or mapped) through the reader's events; Options bit 0 adds the
  // digital-monitor items, bit 1 the event items. Trigger areas limit the pass to windows around
  // their events.
  void ReadSpecificItems(int Tab, int Selector, uint32_t Options,
                         const std::vector<TdvrcTriggerArea>& TriggerAreas);
  TyvdFileTimeRanges BuildTimeRanges(const std::vector<TdvrcTriggerArea>& TriggerAreas) const;
  // The CAN identifiers present in Tab (-1: every tab), appended to CanIds once each.
  void CollectCanIds(int Tab);
  std::vector<uint32_t> CanIds;
  // Adds CAN-database messages and their signals to the import module; the set of the signals
  // found or made (null when nothing was imported).
  std::unique_ptr<TyvdSignalSet> ImportMonitorSignals(const Tmonitor_remote_list_struct& Messages);
  // Diagnostic listings of every block (FileName, "-blocks.txt" and "-gps.txt" beside it),
  // written whatever the debug switch says; false when any of the three cannot be created or
  // written.
  bool WriteBlockDump(const std::string& FileName);
  static std::string FormatGpsPosition(const uint8_t* Data);

  // Handle tests of the scans: a GPS frame of this recording (bits 8-9 are its sub-frame), an
  // event marker, a raw diagnostic identifier or an imported one.
  bool IsGpsMessage(uint16_t Handle) const {
    return GpsHandle != 0 && GpsHandle == (Handle & 0xFCFF);
  }
  static bool IsEventMarker(uint16_t Handle) { return (Handle & 0xFF) == 0xFB; }
  bool IsDiagnosticOrMapped(uint16_t Handle) const;

  // Handles made for imported CAN identifiers.
  struct TCanIdMapping {
    uint16_t Handle;
    uint32_t CanId;
    uint8_t Bus;
  };
  void AddCanIdMapping(uint16_t Handle, uint32_t CanId, uint8_t Bus);
  bool HasCanIdMapping(uint16_t Handle) const;
  uint32_t GetCanIdOfHandle(uint16_t Handle) const;
  bool FindHandleOfCanId(uint32_t CanId, uint8_t Bus, uint16_t& Handle) const;
  const std::vector<TCanIdMapping>& CanIdMap() const { return FCanIdMap; }
  // First signal of that item handle on the DBC bus with that bus number.
  TyvdSignal* FindDbcSignal(uint16_t Handle, uint8_t BusNumber) const;
  // Links the multiplexed signals of every handle to the handle's multiplexor.
  void LinkMultiplexedSignals();

  // The notes of a signal in a tab: every key of its section but "itemname", with the time from
  // characters 7 to 15 of the key; keys whose time is not above -1 are skipped.
  struct TNote {
    double Time;
    std::string Text;
  };
  std::vector<TNote> ListNotes(const TyvdSignal& Signal, int Tab) const;

  // Reads a data block (up to 512 bytes) at block number Block with its slot time stamps
  // converted to host order; the number of bytes read.
  int64_t ReadDataBlock(int64_t Block, uint8_t* Buffer);
  int64_t DataBlockCount() const;

  double TicksToMs(double Ticks) const {
    return FYVS && FYVS->TickDiffers() ? Ticks * FYVS->MillisecondsPerTick() : Ticks;
  }
  double MsToTicks(double Ms) const {
    return FYVS && FYVS->TickDiffers() ? Ms * FYVS->TicksPerMillisecond() : Ms;
  }

  TYVDReader* Reader;
  uint64_t Id = 0;  // the reader's handle of this root
  std::string SourceFileName;
  int32_t SourceFileAge = -1;
  std::string WorkingFileName;
  int64_t WorkingFileSize = 0;
  TyvdCursor ReadCursor;
  std::string IndexFileName;
  int64_t IndexSize = 0;
  std::vector<uint8_t> IndexWriteCache;
  std::string TabInfoFileName;
  bool Selected = false;
  uint16_t GpsHandle = 0;
  vcl::THandle WorkingHandle = vcl::INVALID_HANDLE_VALUE;
  vcl::THandle IndexReadHandle = vcl::INVALID_HANDLE_VALUE;
  vcl::THandle IndexWriteHandle = vcl::INVALID_HANDLE_VALUE;
  int64_t IndexEntryCount = 0;
  bool OpenedInPlace = false;
  bool NotesModified = false;
  std::unique_ptr<vcl::TMemIniFile> Notes;
  std::string ShortName;

  std::unique_ptr<TyvdYVS> FYVS;
  std::unique_ptr<TyvdDAQ> FDAQ;
  std::unique_ptr<TyvdBroadcastStructure> FBroadcast;
  std::unique_ptr<TyvdEventsStructure> FEvents;
  std::unique_ptr<TyvdPreTriggerStructure> FPreTrigger;
  std::unique_ptr<TyvdConfigurationStructure> FConfiguration;
  std::vector<std::unique_ptr<TyvdSignal>> Signals;
  // The digital-monitor signals again (owned by Signals); the position is the digital item index.
  std::vector<TyvdSignalDigitalMonitor*> DigitalSignals;
  std::vector<TyvdTab> Tabs;
  TyvdGpsValueSet AllowedGps;

 private:
  bool OpenSequence();
  // The reading part of the statistics pass, from the open working file F: every message of a
  // registered signal updates that signal's element of its tab (times still absolute).
  void GatherTabStatistics(vcl::THandle F);
  // One pass over all blocks in file order, for the signals of Table (by handle; null: all
  // registered signals); Progress fires OnYvdIndexing per block.
  void GatherSequential(vcl::THandle F, const std::vector<std::vector<TyvdSignal*>>* Table,
                        bool Progress);
  // The same figures from ranges of blocks read by several threads and merged in file order;
  // false (nothing done) when the pass cannot be split.
  bool GatherInRanges(vcl::THandle F, int Threads);
  // Refuses (reported) a recording whose tab statistics, signals x tabs x 76 bytes, would be
  // larger than its size allows.
  bool TabStatisticsFit() const;
  std::vector<TCanIdMapping> FCanIdMap;
  // Look-ups into FCanIdMap: by handle, and the first entry of an identifier on a bus
  // (CanId << 8 | Bus). A structure of many monitor items maps tens of thousands of handles.
  std::unordered_map<uint16_t, size_t> FCanIdOfHandle;
  std::unordered_map<uint64_t, uint16_t> FHandleOfCanId;
  int FRewrites = 0;  // rewrites of the working copy during this open
  // Trouble-code assembly.
  void CompleteDtcResponse();
  void DecodeDtcItems(TyvdDtcTimePoint& Point, int Skip, int ItemSize);
  std::vector<TyvdDtcTimePoint> FDtcs;
  std::vector<uint8_t> FDtcPayload;
  uint8_t FDtcPendingKind = 0;
  int FDtcLastSequence = 0;
  uint16_t FDtcRequest[3] = {};  // oldest, middle, newest
  double FDtcPendingTime = 0;
  int FDtcPendingTab = 0;
  bool FDtcsRead = false;
  // The messages of Tab, 5 MiB at a time through a handle of their own: OnSlot(slot, time
  // from the tab start in ticks) returns false to end the pass.
  template <class F>
  void WalkTab(int Tab, F&& OnSlot);
};

// Reads a .yts of exactly the root's signal and tab counts into its signals; false (nothing
// changed) for a file of any other size or one that cannot be read.
bool ReadSignalTabInfoFile(TyvdRoot& Root, const std::string& FileName);
