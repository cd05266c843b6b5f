// A selection of logger-recording signals, possibly from several opened recordings, that a viewer
// window reads together. ReadData reads the messages of every entry between two times and hands
// each sample, thinned to the screen's resolution, to the owner's read-data event.
//
// The set keeps, per entry, the signal, its tab window and the viewer's custom data (never freed
// here: dropped custom data goes to the release event). It remembers each entry's recording by
// the reader's root Id and skips, at every read, entries whose recording was closed since.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vcl/System.h"
#include "viewer/recording/CUnitYVDSignal.h"

class TYVDReader;
class TyvdRoot;

// The part of a tab an entry reads: its tab and the index entries of the last read.
struct TyvdTabWindow {
  int32_t Tab = -1;
  int32_t FirstEntry = -1;
  int32_t LastEntry = -1;
};

class TyvdSignalSet : public vcl::TObject {
 public:
  // (signal index in the set, lap number or -1, raw value bytes, time in seconds)
  using TOnReadData = std::function<void(int SignalIndex, int LapId,
                                         const std::vector<uint8_t>& RawValue, double RealTime)>;
  using TOnRelease = std::function<void(void* CustomData)>;
  // (percentage, or -1 when it did not grow; set Cancel to end the read)
  using TOnProgress = std::function<void(int Percent, bool& Cancel)>;

  explicit TyvdSignalSet(TYVDReader* Reader);
  ~TyvdSignalSet() override;
  TyvdSignalSet(const TyvdSignalSet&) = delete;
  TyvdSignalSet& operator=(const TyvdSignalSet&) = delete;

  // The new entry's index; -1 for a signal already in the set, or one that is neither a CAN
  // monitor nor GPS and has data type 0.
  int Add(TyvdSignal* Signal);
  bool Delete(int Index);
  bool Remove(TyvdSignal* Signal);
  void Clear();
  int GetCount() const { return static_cast<int>(FSignals.size()); }
  int IndexOf(const TyvdSignal* Signal) const;
  TyvdSignal* GetSignal(int Index) const { return FSignals.at(static_cast<size_t>(Index)); }
  void* GetCustomData(int Index) const { return FCustomData.at(static_cast<size_t>(Index)); }
  bool SetCustomData(int Index, void* Data);
  void* FindCustomData(const TyvdSignal* Signal) const;
  TyvdTabWindow* FindTabWindow(const TyvdSignal* Signal);
  TyvdTabWindow* GetTabWindow(int Index) { return &FWindows.at(static_cast<size_t>(Index)); }
  void SetTab(int Tab);
  void SortByName();
  void GetItemHandles(std::vector<uint16_t>& Handles) const;
  // Longest tab duration of the entries in seconds.
  double GetMaxDuration() const;
  void UpdateTimeBase();
  double GetShortestPeriod() const { return FShortestPeriod; }
  uint32_t GetPointCount() const { return FPointCount; }
  // Every recording that ever owned an entry, in order of first appearance (roots still open).
  std::vector<TyvdRoot*> GetRoots() const;

  // Reads every entry between StartTime and EndTime (seconds from the tab start; EndTime -1 reads
  // to the end of each tab) at Resolution points across the span.
  void ReadData(int Resolution, double StartTime, double EndTime);
  // Reads the laps of the tab of a set whose entries all come from one recording; LapOffset is
  // where reading starts in each lap (seconds), LapLength how much of it is read (-1 the whole
  // lap). Returns 0 after a read, else the number of recordings minus 1 (1 for two, -1 for none).
  int ReadLapData(int Resolution, double LapOffset, double LapLength);

  TOnReadData OnReadData;
  TOnRelease OnReleaseCustomData;
  TOnProgress OnProgress;

 private:
  struct TTabRead {
    TyvdRoot* Root;
    int Tab;
  };
  void DecodeMessage(TyvdRoot* Root, int Tab, double MsPerPoint, int64_t RelativeTicks,
                     const TyvdSlot& Slot, int Lap);
  void Deliver(TyvdSignal* Signal, int Lap, double Time);
  void ResetSetIndexes(TyvdRoot* Root);
  bool EntryAlive(size_t Index) const;
  void Release(size_t Index);
  // Progress; true when the handler cancelled.
  bool Report(int Percent, int& LastReported);
  void EmptySampleBuffers();

  TYVDReader* FReader;
  std::vector<TyvdSignal*> FSignals;
  std::vector<uint64_t> FRootIds;  // root Id per entry
  std::vector<TyvdTabWindow> FWindows;
  std::vector<void*> FCustomData;
  std::vector<uint64_t> FRoots;  // root Ids, each once
  double FShortestPeriod = 0;
  uint32_t FPointCount = 0;
  bool FCancelled = false;
  std::vector<uint8_t> FBytes;  // raw bytes of the message being delivered
};
