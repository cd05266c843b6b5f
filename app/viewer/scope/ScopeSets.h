// What the scope frame needs of a signal set: one small interface per set kind (MDF, YVD,
// calculated, PIN). The frame reaches a set only through these: the items' names and fields,
// the custom data slot the set owns, the range read and its callbacks. Adapters bind the
// format sets; tests and benchmarks hand the frame scripted or synthetic sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vcl/SysUtils.h"

class TmdfRoot;
class TyvdRoot;

// Fields and custom data common to the four kinds.
class IScopeSet {
 public:
  virtual ~IScopeSet() = default;
  virtual int Count() const = 0;
  virtual std::string Name(int Index) const = 0;
  virtual std::string Unit(int Index) const = 0;
  // The file the item comes from (full path) and an identity of its file or recording root.
  virtual std::string FileName(int Index) const = 0;
  virtual const void* Source(int Index) const = 0;
  // The signal object itself (stored on the item's series; matches set entries).
  virtual const void* Signal(int Index) const = 0;
  // The item has a physical value (a conversion or a physical type).
  virtual bool HasPhysical(int Index) const = 0;
  // 0 numeric, 1 text values (ASCII), 2 byte arrays (RAW).
  virtual uint8_t TextKind(int Index) const = 0;
  // Bytes of a raw value (the hexadecimal labels' width).
  virtual int ByteSize(int Index) const = 0;
  virtual void* CustomData(int Index) const = 0;
  virtual void SetCustomData(int Index, void* Data) = 0;
  // The value-cache files (one per tab) of the item for a cache kind (0 average, 1 maximum,
  // 2 minimum, 3 integral, 4 plain), made by the item's reader on first request.
  virtual std::vector<std::string> CacheFiles(int, int) const { return {}; }
  // Keeps the files of the items from being freed by their readers until the returned hold
  // goes (a draw reads them while it pumps messages, and a close may come from one of them);
  // null when nothing needs holding.
  virtual std::shared_ptr<void> HoldSources() { return nullptr; }
  // Removes the entry; its custom data goes to OnBeforeDelete first.
  virtual void Delete(int Index) = 0;
  virtual void SortByName() = 0;
  // Adds entry Index of Other (a set of the same kind) without its custom data; the new index,
  // -1 when the signal is already here or Other is of another kind.
  virtual int TakeFrom(IScopeSet& Other, int Index) = 0;
  // Notes of the item's source on a recording tab (used by YVD items only). ReadNotes delivers
  // each through OnNoteRead, or, for sets over the hub's readers, through the reader's note
  // event and the hub's note message; WriteNote stores one and reports it back the same way.
  virtual void ReadNotes(int, int) {}
  virtual void WriteNote(int, int, double, const std::string&) {}
  // Item index, tab, time in s, text.
  std::function<void(int Index, int Tab, double Time, const std::string& Note)> OnNoteRead;
  std::function<void(void* CustomData)> OnBeforeDelete;
  // Load progress of a range read: a percentage (-1 none) and an abort flag.
  std::function<void(int Percent, bool& Abort)> OnProgress;
};

// A hold on each distinct (reader, root) pair of a set's items: HoldRoot now, UnholdRoot when the
// last copy of the result goes.
template <class Reader, class Root>
std::shared_ptr<void> HoldRootsOf(const std::vector<std::pair<Reader*, const Root*>>& Pairs) {
  struct THold {
    std::vector<std::pair<Reader*, const Root*>> Held;
    ~THold() {
      for (auto& [reader, root] : Held) reader->UnholdRoot(root);
    }
  };
  auto hold = std::make_shared<THold>();
  for (const auto& p : Pairs) {
    if (!p.first || !p.second) continue;
    bool seen = false;
    for (const auto& h : hold->Held) seen = seen || h == p;
    if (seen) continue;
    p.first->HoldRoot(p.second);
    hold->Held.push_back(p);
  }
  return hold;
}

class IScopeMdfSet : public IScopeSet {
 public:
  virtual bool IsTimeChannel(int Index) const = 0;
  // A plain data channel (neither a time channel nor the GPS position channel).
  virtual bool IsDataChannel(int Index) const { return !IsTimeChannel(Index); }
  // A new set of the channels of Root (the source of some item here) found by the given names,
  // through the reader of this set's items; null when none can be made.
  virtual std::unique_ptr<IScopeMdfSet> NewSetOfNames(const void*,
                                                      const std::vector<std::string>&) {
    return nullptr;
  }
  // The channel's file holds no samples.
  virtual bool NoSamples(int Index) const = 0;
  virtual double ChannelEndTime(int Index) const = 0;
  virtual void SetTimeOffset(int Index, double Offset) = 0;
  // The set's end time (s), shortest time step (s) and number of time steps.
  virtual double EndTime() const = 0;
  virtual double TimeStep() const = 0;
  virtual int64_t StepCount() const = 0;
  // Reads about Points samples per channel over [Start, End]; every sample goes to OnSample
  // (item index, time in s, raw value, physical value).
  virtual void ReadData(int Points, double Start, double End) = 0;
  std::function<void(int Index, double Time, double Raw, double Phys)> OnSample;
  // The channel's value at T (s), raw or physical; false when it has none there.
  virtual bool ValueAt(int, double, bool, double&) { return false; }
  // GPS map: the open file of an item (null when the set has no reader behind it).
  virtual TmdfRoot* File(int) const { return nullptr; }
};

struct TScopeDtcRecord {
  vcl::TDateTime Time = 0;
  std::string Code, Description1, Description2;
};

// How a template names a recording signal: its name, full path name and item handle (-1 none).
struct TScopeYvdKey {
  std::string Name, Path;
  int Handle = -1;
};

class IScopeYvdSet : public IScopeSet {
 public:
  // The signal's full path name and 16-bit item handle.
  virtual std::string FullPath(int) const { return ""; }
  virtual int Handle(int) const { return -1; }
  // The name of the event list an event-list signal belongs to; empty for other signals.
  virtual std::string EventListName(int) const { return ""; }
  // A new set of the signals of Root found by the keys (by full path and name when the path is
  // given, else by name when the handle is -1, else by handle); null when none can be made.
  virtual std::unique_ptr<IScopeYvdSet> NewSetOfKeys(const void*,
                                                     const std::vector<TScopeYvdKey>&) {
    return nullptr;
  }
  virtual int Tab(int Index) const = 0;
  virtual void SetTab(int Index, int Tab) = 0;
  virtual bool HasSamples(int Index, int Tab) const = 0;
  virtual void SetTimeOffset(int Index, double Offset) = 0;
  // The signal's physical range on a tab when the recording gives one.
  virtual bool RangeForTab(int Index, int Tab, double& Min, double& Max) const = 0;
  virtual bool HasConversion(int Index) const = 0;
  // Raw value of a sample's data bytes; false when they do not decode.
  virtual bool DecodeRaw(int Index, const std::vector<uint8_t>& Bytes, double& Raw) const = 0;
  virtual double Convert(int Index, double Raw) const = 0;
  // End of the item's tab in seconds.
  virtual double TabEndTime(int Index) const = 0;
  virtual double LongestDuration() const = 0;
  // Recording roots: tabs, their start date-times, the live flag and the DTCs of a tab.
  virtual int TabCount(const void* Root) const = 0;
  virtual vcl::TDateTime TabStart(const void* Root, int Tab) const = 0;
  virtual bool IsLive(const void* Root) const = 0;
  virtual std::vector<TScopeDtcRecord> Dtcs(const void* Root, int Tab) const = 0;
  virtual void ReadData(int Points, double Start, double End) = 0;
  // Signals of a recording root by item handle (null when none), which the set need not hold:
  // their value at T (s) on a tab, raw or physical, and their value-cache files.
  virtual const void* FindByHandle(const void*, uint16_t) const { return nullptr; }
  virtual bool SignalValueAt(const void*, int, double, bool, double&) const { return false; }
  virtual std::vector<std::string> SignalCacheFiles(const void*, int) const { return {}; }
  // Item index, lap index (-1 the plain series), time in s, data bytes.
  std::function<void(int Index, int Lap, double Time, const std::vector<uint8_t>& Bytes)> OnSample;
  // GPS map: the open recording a root of the set's items stands for (null when closed or
  // when the set has no reader behind it).
  virtual TyvdRoot* Recording(const void*) const { return nullptr; }
};

// One input reference of a calculated item: the kind of its source (0 MDF, 1 YVD, 3 calculated),
// the signal name, the item handle and whether it is the item's rate source.
struct TScopeCsInput {
  uint8_t Kind = 0;
  std::string Name;
  uint16_t Handle = 0;
  bool RateSource = false;
};

class IScopeCsSet : public IScopeSet {
 public:
  virtual std::vector<TScopeCsInput> Inputs(int) const { return {}; }
  // Binds input K of the item to a signal of the frame's sets (none: unbound).
  virtual void BindInput(int, int, const void*) {}
  // The value of a bound input signal at T (s), raw or physical, asked of the frame.
  std::function<bool(const void* Signal, double T, bool Raw, double& Value)> OnInputValue;
  // The value-cache files of a bound input signal for a cache kind, asked of the frame.
  std::function<std::vector<std::string>(const void* Signal, int Kind)> OnInputCacheFiles;
  // The recording tab whose caches a method reads when its item names none.
  int CurrentTab = 0;
  // Period in ms (-1 none) and the name of the item that gives the time base (empty: none).
  virtual int32_t PeriodMs(int Index) const = 0;
  virtual std::string TimeBaseItem(int Index) const = 0;
  virtual int BitSize(int Index) const = 0;
  // The value at time T (s), the J-th of the window; false when the calculation fails.
  virtual bool Calculate(int Index, double T, int J, double& Value) = 0;
  // The converted value; false when the conversion fails.
  virtual bool Convert(int Index, double Value, double& Phys) const = 0;
  virtual void SetTab(int Index, int Tab) = 0;
  virtual void SetTimeOffset(int Index, double Offset) = 0;
};

class IScopePinSet : public IScopeSet {
 public:
  virtual bool HasLiveChannels() const = 0;
  virtual double MaxDuration() const = 0;
  // The channel holds records (in its file) or is fed by a live source.
  virtual bool HasRecords(int) const { return false; }
  // The channel's last time (s from the set's time origin): its last sample held in memory,
  // else the end of its records.
  virtual double ChannelEndTime(int) const { return MaxDuration(); }
  // The physical range the channel's header gives (false: none known).
  virtual bool ValueRange(int, double&, double&) const { return false; }
  // Samples the channel holds in memory (times in s).
  virtual std::vector<std::pair<double, double>> MemorySamples(int) const { return {}; }
  virtual int MemorySampleCount(int) const { return 0; }
  // The set follows its live channels as they are written.
  virtual bool Streaming() const { return false; }
  virtual void SetTimeOffset(int, double) {}
  // Forgets the live time range and the ranges of the live-fed entries.
  virtual void ClearLiveData() {}
  // Live display on (live channels follow their sources) or off (their ranges frozen).
  virtual void SetOnline(bool) {}
  // The set's time origin in ms (the live start); false when it has none.
  virtual bool LiveStart(uint32_t&) const { return false; }
  virtual void SetLiveStart(uint32_t) {}
  // The live window a new live run keeps in memory grows to at least Ms.
  virtual void WidenLiveWindow(uint32_t) {}
  // Reads about Points samples per channel over [Start, End] (s from the set's time origin);
  // every sample goes to OnSample (item index, time in ms, physical value).
  virtual void ReadData(int, double, double) {}
  std::function<void(int Index, double TimeMs, double Value)> OnSample;
};
