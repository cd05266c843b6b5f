// Scripted signal sets for the scope frame's tests: items with their samples, a log of the
// range reads, and a hook that runs inside a read (to scroll, remove or wait meanwhile).
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/StrUtils.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "win/clock.h"

namespace scripted {

// One scripted signal, used by all the set kinds below; a field that a kind does not read has no
// effect there.
struct Item {
  std::string Name, Unit, File;
  const void* Source = nullptr;
  bool Time = false, Physical = true;
  uint8_t TextKind = 0;
  int Bytes = 2;
  double Factor = 1, Offset = 0;                   // physical = raw * Factor + Offset
  std::vector<std::pair<double, double>> Samples;  // (time s, raw); a YVD item's on its tab
  int Tab = -1;                                    // YVD: the recording tab, -1 all
  double End = 10;
  int32_t PeriodMs = 10;  // calculated items
  std::string TimeBase;
  // Taken by sample index; samples past its end fall back to the formula, so a short list
  // overrides only the first ones.
  std::vector<double> PhysOverride;  // physical values in place of raw * Factor + Offset
  struct Note {
    int Tab;
    double Time;
    std::string Text;
  };
  std::vector<Note> Notes;  // the source's notes, every tab's
  std::string EventList;    // YVD: the event list of an event-list signal
};

// The arguments of one ReadData call, as the frame passed them.
struct Read {
  int Points;
  double Start, End;
};

// Items and Custom run in parallel: entry i of both belongs to the same signal, so whatever adds,
// removes or reorders must treat both alike. Tests therefore add through Add and not to Items
// directly.
template <class Base>
class Set : public Base {
 public:
  // Shared, so that two sets can hold the same item after TakeFrom and its address stays the same
  // when the vector grows or is sorted.
  std::vector<std::shared_ptr<Item>> Items;
  std::vector<void*> Custom;
  std::vector<Read> Reads;
  // Runs at the first progress report of each read (Sleep to pass virtual time, scroll, ...).
  std::function<void()> DuringRead;
  int AbortedReads = 0;

  // The reference stays good after further Adds, for as long as some set holds the item.
  Item& Add(Item I) {
    Items.push_back(std::make_shared<Item>(std::move(I)));
    Custom.push_back(nullptr);
    return *Items.back();
  }
  // Custom data still attached is handed to OnBeforeDelete, as Delete does, but here the items are
  // still in the set during the calls.
  ~Set() override {
    for (void* c : Custom)
      if (c && this->OnBeforeDelete) this->OnBeforeDelete(c);
  }
  int Count() const override { return static_cast<int>(Items.size()); }
  std::string Name(int i) const override { return Items[i]->Name; }
  std::string Unit(int i) const override { return Items[i]->Unit; }
  std::string FileName(int i) const override { return Items[i]->File; }
  const void* Source(int i) const override { return Items[i]->Source; }
  // The item's address serves as the signal's identity, equal in all sets that share the item.
  const void* Signal(int i) const override { return Items[i].get(); }
  bool HasPhysical(int i) const override { return Items[i]->Physical; }
  uint8_t TextKind(int i) const override { return Items[i]->TextKind; }
  int ByteSize(int i) const override { return Items[i]->Bytes; }
  void* CustomData(int i) const override { return Custom[i]; }
  void SetCustomData(int i, void* d) override { Custom[i] = d; }
  // The entry is gone from both lists before the handler runs, so a handler that looks at the set
  // sees it without the item. The data pointer has to be fetched first for that.
  void Delete(int i) override {
    void* c = Custom[i];
    Items.erase(Items.begin() + i);
    Custom.erase(Custom.begin() + i);
    if (c && this->OnBeforeDelete) this->OnBeforeDelete(c);
  }
  // Sorts indices and then rebuilds both lists from them, which keeps custom data with its item.
  // Names B, A, B give the order 1, 0, 2: equal names keep their places.
  void SortByName() override {
    std::vector<size_t> order(Items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return vcl::CompareText(Items[a]->Name, Items[b]->Name) < 0;
    });
    std::vector<std::shared_ptr<Item>> items;
    std::vector<void*> custom;
    for (size_t k : order) {
      items.push_back(Items[k]);
      custom.push_back(Custom[k]);
    }
    Items = std::move(items);
    Custom = std::move(custom);
  }
  // Every stored note goes back with its tab, as a reader reports them; the frame sorts out the
  // tabs. A written note is stored and reported back.
  void ReadNotes(int i, int) override {
    // The handler must not write a note to the same item from here, since that would grow the list
    // being walked.
    for (const Item::Note& n : Items[i]->Notes)
      if (this->OnNoteRead) this->OnNoteRead(i, n.Tab, n.Time, n.Text);
  }
  void WriteNote(int i, int Tab, double Time, const std::string& Text) override {
    Items[i]->Notes.push_back({Tab, Time, Text});
    if (this->OnNoteRead) this->OnNoteRead(i, Tab, Time, Text);
  }
  // Shares an item of Other, which keeps it too, and returns its new index here. The result is -1
  // if Other is a different kind of set or the very item is already present; an equal name does
  // not count. Custom data is not taken along.
  int TakeFrom(IScopeSet& Other, int i) override {
    auto* o = dynamic_cast<Set*>(&Other);
    if (!o) return -1;
    for (auto& it : Items)
      if (it == o->Items[i]) return -1;
    Items.push_back(o->Items[i]);
    Custom.push_back(nullptr);
    return Count() - 1;
  }

 protected:
  // Logs a read and hands every sample in [Start, End] to Emit (item, sample index), with the
  // progress after each; stops when the frame aborts.
  template <class F>
  void Walk(int Points, double Start, double End, F Emit) {
    // Logged before anything can abort, so Reads also counts aborted reads and reads without
    // samples.
    Reads.push_back({Points, Start, End});
    // One flag for the whole read, not one per item, so DuringRead runs once. A read started
    // inside the hook has its own flag and runs the hook again.
    bool first = true;
    for (int i = 0; i < Count(); ++i) {
      const Item& it = *Items[i];
      for (size_t k = 0; k < it.Samples.size(); ++k) {
        // Reported ahead of the sample it counts, also for samples outside the range, and starting
        // anew with each item: four samples give 25, 50, 75, 100. On an abort the item is not
        // touched again.
        if (!Progress(static_cast<int>(100 * (k + 1) / it.Samples.size()), first)) return;
        const double t = it.Samples[k].first;
        // Both ends belong to the range. Points is only logged and never thins the samples.
        if (t >= Start && t <= End) Emit(i, k);
      }
    }
  }
  // Progress of a read; false when the frame aborts it.
  bool Progress(int Percent, bool& First) {
    // The hook comes before OnProgress, so a frame that decides to abort because of what the hook
    // did can do so in this same report.
    if (First && DuringRead) DuringRead();
    First = false;
    // Without a handler the read goes on to its end.
    bool abort = false;
    if (this->OnProgress) this->OnProgress(Percent, abort);
    if (abort) ++AbortedReads;
    return !abort;
  }
  double Phys(const Item& I, size_t k) const {
    return k < I.PhysOverride.size() ? I.PhysOverride[k]
                                     : I.Samples[k].second * I.Factor + I.Offset;
  }
};

// Hands out raw and physical values together. Step, Steps and each item's End are set by the test
// and not derived from Samples.
class Mdf : public Set<IScopeMdfSet> {
 public:
  double Step = 0.01;
  int64_t Steps = 1000;
  bool IsTimeChannel(int i) const override { return Items[i]->Time; }
  bool NoSamples(int i) const override { return Items[i]->Samples.empty(); }
  double ChannelEndTime(int i) const override { return Items[i]->End; }
  void SetTimeOffset(int, double) override {}
  double EndTime() const override {
    // An empty set ends at 0.
    double e = 0;
    for (auto& i : Items) e = std::max(e, i->End);
    return e;
  }
  double TimeStep() const override { return Step; }
  int64_t StepCount() const override { return Steps; }
  void ReadData(int Points, double Start, double End) override {
    Walk(Points, Start, End, [&](int i, size_t k) {
      const Item& it = *Items[i];
      if (OnSample) OnSample(i, it.Samples[k].first, it.Samples[k].second, Phys(it, k));
    });
  }
};

// Delivers samples as raw bytes, which DecodeRaw and Convert turn into values; PhysOverride plays
// no part here.
class Yvd : public Set<IScopeYvdSet> {
 public:
  int Tabs = 1;
  bool Live = false;
  std::vector<vcl::TDateTime> Starts;
  std::vector<TScopeDtcRecord> DtcRecords;
  int Tab(int i) const override { return Items[i]->Tab; }
  void SetTab(int i, int t) override { Items[i]->Tab = t; }
  std::string EventListName(int i) const override { return Items[i]->EventList; }
  // The tab is ignored: an item with samples has them on every tab.
  bool HasSamples(int i, int) const override { return !Items[i]->Samples.empty(); }
  void SetTimeOffset(int, double) override {}
  bool RangeForTab(int, int, double&, double&) const override { return false; }
  bool HasConversion(int i) const override {
    return Items[i]->Factor != 1 || Items[i]->Offset != 0;
  }
  bool DecodeRaw(int, const std::vector<uint8_t>& B, double& Raw) const override {
    // Exactly two bytes, low byte first and signed: FE FF gives -2. With any other length Raw is
    // left as it was.
    if (B.size() != 2) return false;
    Raw = static_cast<int16_t>(B[0] | (B[1] << 8));
    return true;
  }
  double Convert(int i, double Raw) const override {
    return Raw * Items[i]->Factor + Items[i]->Offset;
  }
  double TabEndTime(int i) const override { return Items[i]->End; }
  double LongestDuration() const override {
    double e = 0;
    for (auto& i : Items) e = std::max(e, i->End);
    return e;
  }
  int TabCount(const void*) const override { return Tabs; }
  vcl::TDateTime TabStart(const void*, int t) const override {
    // Tabs without a scripted start lie one day apart, as a TDateTime counts in days.
    return t < static_cast<int>(Starts.size()) ? Starts[t] : 45000.0 + t;
  }
  bool IsLive(const void*) const override { return Live; }
  std::vector<TScopeDtcRecord> Dtcs(const void*, int) const override { return DtcRecords; }
  void ReadData(int Points, double Start, double End) override {
    Walk(Points, Start, End, [&](int i, size_t k) {
      const Item& it = *Items[i];
      const double t = it.Samples[k].first;
      // The fraction is cut off, 2.7 becoming 2, so raw values must lie within -32768 to 32767.
      const auto raw = static_cast<int16_t>(it.Samples[k].second);
      const std::vector<uint8_t> bytes{static_cast<uint8_t>(raw & 0xFF),
                                       static_cast<uint8_t>((raw >> 8) & 0xFF)};
      if (OnSample) OnSample(i, -1, t, bytes);
    });
  }
};

// Values come from Formula at the time asked for, not from Samples, and CalculatedAt keeps those
// times in call order.
class Cs : public Set<IScopeCsSet> {
 public:
  std::function<double(double)> Formula = [](double t) { return t * 2; };
  std::vector<double> CalculatedAt;
  int32_t PeriodMs(int i) const override { return Items[i]->PeriodMs; }
  std::string TimeBaseItem(int i) const override { return Items[i]->TimeBase; }
  int BitSize(int i) const override { return Items[i]->Bytes * 8; }
  bool Calculate(int, double T, int, double& V) override {
    CalculatedAt.push_back(T);
    V = Formula(T);
    return true;
  }
  // Physical equals raw here, whatever Factor and Offset the item has.
  bool Convert(int, double V, double& P) const override {
    P = V;
    return true;
  }
  void SetTab(int, int) override {}
  void SetTimeOffset(int, double) override {}
};

class Pin : public Set<IScopePinSet> {
 public:
  bool HasLiveChannels() const override { return false; }
  double MaxDuration() const override { return 0; }
};

}  // namespace scripted
