// The scope's binding of an MDF signal set, and the empty sets the frame holds of the kinds it
// has nothing of yet.
#pragma once

#include <memory>

#include "viewer/formats/MDFSignalSet.h"
#include "viewer/scope/ScopeSets.h"

// Owns the signal set and forwards most calls to it or to the channel at the index. Source and
// Signal return plain pointers that serve as identities: NewSetOfNames compares its Root with
// those of the channels. The time figures and reads go through TimeBase, so they agree on the same
// sampling periods.
class TScopeMdfSet : public IScopeMdfSet {
 public:
  // Takes the set (a new empty one of Reader when none is given).
  explicit TScopeMdfSet(TMDFReader* Reader, std::unique_ptr<TmdfSignalSet> Set = nullptr);
  ~TScopeMdfSet() override;
  TmdfSignalSet& Set() const { return *FSet; }
  // Most members use the result without a check, so the index has to be from 0 to Count() - 1. An
  // index is a position in the set and may belong to another channel after Delete or SortByName.
  TmdfCN* Channel(int Index) const { return FSet->GetSignal(Index); }

  int Count() const override { return FSet->GetCount(); }
  std::string Name(int Index) const override { return Channel(Index)->Name; }
  std::string Unit(int Index) const override { return Channel(Index)->Unit; }
  std::string FileName(int Index) const override;
  const void* Source(int Index) const override { return Channel(Index)->Root; }
  const void* Signal(int Index) const override { return Channel(Index); }
  void ReadNotes(int Index, int Tab) override;
  void WriteNote(int Index, int Tab, double Time, const std::string& Note) override;
  // Only numeric channels have physical values; strings and byte arrays don't.
  bool HasPhysical(int Index) const override { return TextKind(Index) == 0; }
  uint8_t TextKind(int Index) const override;
  // Rounds up to whole bytes: 8 bits take 1 byte, 12 bits take (12 + 7) / 8 = 2.
  int ByteSize(int Index) const override { return (Channel(Index)->BitCount + 7) / 8; }
  void* CustomData(int Index) const override { return FSet->GetCustomData(Index); }
  // The frame frees the record it replaces itself: the set's release is held back here.
  void SetCustomData(int Index, void* Data) override {
    // With the handler moved out, the set has nothing to call for the old record, which would
    // otherwise be freed twice. It goes back right after, since Delete still relies on it to
    // release records.
    auto release = std::move(FSet->OnCustomBeforeDelete);
    FSet->SetCustomData(Index, Data);
    FSet->OnCustomBeforeDelete = std::move(release);
  }
  void Delete(int Index) override { FSet->Delete(Index); }
  void SortByName() override { FSet->SortByName(); }
  int TakeFrom(IScopeSet& Other, int Index) override;
  std::shared_ptr<void> HoldSources() override;
  // Type 1 is a time channel and type 0 a data channel; a channel of another type is neither, so
  // the two tests aren't opposites.
  bool IsTimeChannel(int Index) const override { return Channel(Index)->ChannelType == 1; }
  bool IsDataChannel(int Index) const override { return Channel(Index)->ChannelType == 0; }
  std::unique_ptr<IScopeMdfSet> NewSetOfNames(const void* Root,
                                              const std::vector<std::string>& Names) override;
  bool NoSamples(int Index) const override;
  double ChannelEndTime(int Index) const override;
  // The offset is kept in the channel itself, not in this set. ValueAt subtracts it before it
  // searches the records.
  void SetTimeOffset(int Index, double Offset) override { Channel(Index)->TimeOffset = Offset; }
  // Getting the duration, step or point count may first read record times from the file and update
  // the set's time base, in spite of const.
  double EndTime() const override { return TimeBase().LongestDuration; }
  double TimeStep() const override { return TimeBase().ShortestPeriod; }
  int64_t StepCount() const override { return TimeBase().PointCount; }
  void ReadData(int Points, double Start, double End) override;
  bool ValueAt(int Index, double T, bool Raw, double& Value) override;
  TmdfRoot* File(int Index) const override { return Channel(Index)->Root; }
  std::vector<std::string> CacheFiles(int Index, int Kind) const override;

 private:
  // Groups that give no sampling rate (0 in many MDF 3 files) get the mean period of their time
  // channel, so that the range read can place its records; the set's time base follows.
  const TmdfSignalSet& TimeBase() const;
  // Held by pointer, so the set keeps its address while the callbacks refer to it.
  std::unique_ptr<TmdfSignalSet> FSet;
};

// A set of any kind without items.
template <class Base>
class TScopeEmptySet : public Base {
 public:
  // With a count of 0, loops over the items never run. The other members ignore their index and
  // give neutral answers, so callers need no null check for a kind that has no items yet.
  int Count() const override { return 0; }
  std::string Name(int) const override { return ""; }
  std::string Unit(int) const override { return ""; }
  std::string FileName(int) const override { return ""; }
  const void* Source(int) const override { return nullptr; }
  const void* Signal(int) const override { return nullptr; }
  bool HasPhysical(int) const override { return false; }
  uint8_t TextKind(int) const override { return 0; }
  int ByteSize(int) const override { return 0; }
  void* CustomData(int) const override { return nullptr; }
  void SetCustomData(int, void*) override {}
  void Delete(int) override {}
  void SortByName() override {}
  // Takes nothing over, and reports it with the same -1 as a set that refuses an item.
  int TakeFrom(IScopeSet&, int) override { return -1; }
};

// Answers as a recording without tabs: no samples, no duration and no trouble codes. Tab gives -1
// because 0 could be taken for a first tab.
class TScopeEmptyYvdSet : public TScopeEmptySet<IScopeYvdSet> {
 public:
  int Tab(int) const override { return -1; }
  void SetTab(int, int) override {}
  bool HasSamples(int, int) const override { return false; }
  void SetTimeOffset(int, double) override {}
  // The limits are left untouched, so they mean nothing unless the result is true.
  bool RangeForTab(int, int, double&, double&) const override { return false; }
  bool HasConversion(int) const override { return false; }
  bool DecodeRaw(int, const std::vector<uint8_t>&, double&) const override { return false; }
  // Hands the raw value back unchanged, in line with HasConversion being false.
  double Convert(int, double Raw) const override { return Raw; }
  double TabEndTime(int) const override { return 0; }
  double LongestDuration() const override { return 0; }
  int TabCount(const void*) const override { return 0; }
  vcl::TDateTime TabStart(const void*, int) const override { return 0; }
  bool IsLive(const void*) const override { return false; }
  std::vector<TScopeDtcRecord> Dtcs(const void*, int) const override { return {}; }
  void ReadData(int, double, double) override {}
};

// Period -1 stands apart from a real period of 0 or more. Calculate and Convert fail without
// writing their output value.
class TScopeEmptyCsSet : public TScopeEmptySet<IScopeCsSet> {
 public:
  int32_t PeriodMs(int) const override { return -1; }
  std::string TimeBaseItem(int) const override { return ""; }
  int BitSize(int) const override { return 0; }
  bool Calculate(int, double, int, double&) override { return false; }
  bool Convert(int, double, double&) const override { return false; }
  void SetTab(int, int) override {}
  void SetTimeOffset(int, double) override {}
};

// Reports no live channels and a duration of 0, so it adds nothing to a longest duration taken
// over several sets.
class TScopeEmptyPinSet : public TScopeEmptySet<IScopePinSet> {
 public:
  bool HasLiveChannels() const override { return false; }
  double MaxDuration() const override { return 0; }
};
