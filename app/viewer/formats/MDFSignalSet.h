// TmdfSignalSet: the MDF channels one view reads. Per channel a sample buffer and the view's
// custom data; per channel group an ordered list with the group's time channel first. The range
// read fills the buffers with about a requested number of points per channel over a time
// window; the merging operations prepare a merged MDF export.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/formats/MDFReader.h"

class TmdfSignalSet : public vcl::TObject {
 public:
  using TCustomEvent = std::function<void(void* CustomData)>;
  using TProgressEvent = std::function<void(int Progress, bool& Stop)>;

  explicit TmdfSignalSet(TMDFReader* Reader);
  ~TmdfSignalSet() override;
  TmdfSignalSet(const TmdfSignalSet&) = delete;
  TmdfSignalSet& operator=(const TmdfSignalSet&) = delete;

  int Add(TmdfCN* Channel);
  void Clear();
  int GetCount() const { return static_cast<int>(FEntries.size()); }
  int GetDataSignalCount() const;
  TmdfCN* GetSignal(int Index) const;
  TmdfBufferValues* GetBuffer(int Index) const;
  void* GetCustomData(int Index) const;
  bool SetCustomData(int Index, void* Data);
  void* FindCustomData(const TmdfCN* Channel) const;
  TmdfBufferValues* FindBuffer(const TmdfCN* Channel) const;
  bool Contains(const TmdfCN* Channel) const { return IndexOf(Channel) >= 0; }
  TmdfCN* FindByName(const std::string& Name) const;
  int IndexOf(const TmdfCN* Channel) const;
  bool Delete(int Index);
  bool Remove(TmdfCN* Channel);
  void SortByName();
  void SetPointBuffer(int32_t Capacity);
  void BindBuffers(bool Reset);
  void UnbindBuffers();
  void UpdateTimeBase();
  void ReadData(int32_t PointCount, double StartTime, double EndTime);
  void ReadLapData(int32_t PointCount, double StartTime, double EndTime);

  // Merging (before TMDFWriter::WriteMerged).
  void ResetMerge();
  void CollectDuplicateNames();
  bool SameFormatOfName(const std::string& Name) const;
  void AddFile(TmdfRoot* Root);
  void CollectFilesOfName(const std::string& Name);
  void KeepIncludedOfName(const std::string& Name);
  int64_t CountRecordsOfName(const std::string& Name) const;
  void SetRecordCountOfName(const std::string& Name, int64_t Count);
  void SumRecordCountsOfName(const std::string& Name);
  void SortFilesByTime();
  void ApplyFileOrder();
  void ChainDuplicates();
  bool RemoveByName(const std::string& Name);

  TMDFReader* Reader = nullptr;
  // Range reads have the file blocks of their points read ahead in batches (the same values,
  // fewer system calls).
  bool ReadAhead = true;
  int32_t Capacity = 1;
  TmdfReadMethod ReadMethod = mdfrmBuffers;
  TOnMDFReadData OnReadData;
  TCustomEvent OnCustomBeforeDelete;
  TProgressEvent OnReadProgress;
  double LongestDuration = 0;
  double ShortestPeriod = 0;
  int64_t PointCount = 0;
  int64_t WindowPoints = 0;
  std::vector<TmdfRoot*> Roots;
  std::vector<TmdfCN*> DuplicateNames;
  std::vector<TmdfRoot*> FileOrder;

  // The group lists, in order of creation: each the group's time channel (when it has one)
  // followed by its channels.
  const std::vector<std::vector<TmdfCN*>>& GetGroupLists() const { return FGroupLists; }

 private:
  struct Entry {
    TmdfCN* Channel = nullptr;
    std::unique_ptr<TmdfBufferValues> Buffer;
    void* CustomData = nullptr;
  };
  // One lap of a lap read; the plain read is one lap without bounds.
  struct Lap {
    int Index = -1;
    int Count = 1;
    double Start = 0, End = 0;
  };
  Entry MakeEntry(TmdfCN* Channel) const;
  void AddToGroupList(TmdfCN* Channel);
  void TakeFromGroupList(TmdfCN* Channel);
  void TakeTimeBaseOf(const TmdfCG* Group);
  void DropCustomData(void* Data) const;
  std::vector<TmdfCN*> DataChannelsNamed(const std::string& Name) const;
  // Fills the groups' reading state; false when nothing is to be read.
  bool PrepareGroups(int32_t PointCount, double StartTime, double EndTime, double Shift);
  // Reads one window; false when the progress handler stopped it.
  bool ReadWindow(int32_t PointCount, double StartTime, double EndTime, const Lap& L);

  std::vector<Entry> FEntries;
  std::vector<std::vector<TmdfCN*>> FGroupLists;
  int FLastProgress = -1;
};
