// The scope's binding of a logger-recording signal set: items, tabs and DTCs of their
// recordings, and the range read with its samples as raw value bytes.
#pragma once

#include <memory>

#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/scope/ScopeSets.h"

// Owns the wrapped signal set, but holds the reader as a plain pointer that it never deletes.
// Recordings and signals leave as untyped pointers and come back as arguments of later calls,
// which is how callers name them without knowing their classes. Indexes are passed on without a
// range check, except in TakeFrom and in the sample hook.
class TScopeYvdSet : public IScopeYvdSet {
 public:
  // Takes the set (a new empty one of Reader when none is given).
  explicit TScopeYvdSet(TYVDReader* Reader, std::unique_ptr<TyvdSignalSet> Set = nullptr);
  ~TScopeYvdSet() override;
  // The set stays owned by this object, so the reference ends with it.
  TyvdSignalSet& Set() const { return *FSet; }
  TyvdSignal* Item(int Index) const { return FSet->GetSignal(Index); }

  int Count() const override { return FSet->GetCount(); }
  std::string Name(int Index) const override { return Item(Index)->Name; }
  std::string Unit(int Index) const override { return Item(Index)->Unit; }
  std::string FileName(int Index) const override;
  const void* Source(int Index) const override { return Item(Index)->Root; }
  // Converted from exactly a TyvdSignal pointer, as in FindByHandle. SignalValueAt and
  // SignalCacheFiles cast back to that type, so they must be given a pointer from one of these
  // two.
  const void* Signal(int Index) const override { return Item(Index); }
  void ReadNotes(int Index, int Tab) override;
  void WriteNote(int Index, int Tab, double Time, const std::string& Note) override;
  bool HasPhysical(int Index) const override { return TextKind(Index) == 0; }
  uint8_t TextKind(int Index) const override;
  // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2, and 8 bits give 1.
  int ByteSize(int Index) const override { return (Item(Index)->GetBitSize() + 7) / 8; }
  void* CustomData(int Index) const override { return FSet->GetCustomData(Index); }
  // The data comes back through OnBeforeDelete when the wrapped set releases it, at the latest
  // while this object is being destroyed.
  void SetCustomData(int Index, void* Data) override { FSet->SetCustomData(Index, Data); }
  // Later items may move to other indexes, so an index kept from before the call must not be
  // reused.
  void Delete(int Index) override { FSet->Delete(Index); }
  void SortByName() override { FSet->SortByName(); }
  int TakeFrom(IScopeSet& Other, int Index) override;
  std::shared_ptr<void> HoldSources() override;

  std::string FullPath(int Index) const override { return Item(Index)->FullPath(); }
  int Handle(int Index) const override { return Item(Index)->GetItemHandle(); }
  std::string EventListName(int Index) const override;
  std::unique_ptr<IScopeYvdSet> NewSetOfKeys(const void* Root,
                                             const std::vector<TScopeYvdKey>& Keys) override;
  int Tab(int Index) const override { return FSet->GetTabWindow(Index)->Tab; }
  // Stored as given, without a check against the recording's tabs; the queries check it when they
  // use it.
  void SetTab(int Index, int Tab) override { FSet->GetTabWindow(Index)->Tab = Tab; }
  bool HasSamples(int Index, int Tab) const override;
  // Stored in the signal itself, so another set that shares the signal through TakeFrom sees the
  // same offset.
  void SetTimeOffset(int Index, double Offset) override { Item(Index)->TimeOffset = Offset; }
  bool RangeForTab(int Index, int Tab, double& Min, double& Max) const override;
  bool HasConversion(int Index) const override { return HasPhysical(Index); }
  // First step from sample bytes to a number; Convert then turns Raw into the physical value. Raw
  // is of use only when the result is true.
  bool DecodeRaw(int Index, const std::vector<uint8_t>& Bytes, double& Raw) const override {
    return Item(Index)->GetRawValue(Bytes, Raw);
  }
  double Convert(int Index, double Raw) const override { return Item(Index)->Convert(Raw); }
  double TabEndTime(int Index) const override;
  double LongestDuration() const override { return FSet->GetMaxDuration(); }
  int TabCount(const void* Root) const override;
  vcl::TDateTime TabStart(const void* Root, int Tab) const override;
  // Recordings opened from files are never live.
  bool IsLive(const void*) const override { return false; }
  std::vector<TScopeDtcRecord> Dtcs(const void* Root, int Tab) const override;
  // Returns nothing itself: the samples arrive through the OnSample handler, which must be
  // assigned before the call.
  void ReadData(int Points, double Start, double End) override {
    FSet->ReadData(Points, Start, End);
  }
  const void* FindByHandle(const void* Root, uint16_t Handle) const override;
  bool SignalValueAt(const void* Signal, int Tab, double T, bool Raw, double& Value) const override;
  std::vector<std::string> SignalCacheFiles(const void* Signal, int Kind) const override;
  // Gives null once the recording was closed, so ask again instead of keeping the pointer.
  TyvdRoot* Recording(const void* Root) const override { return OpenRoot(Root); }

 private:
  // The open recording Root stands for, or null once it was closed.
  TyvdRoot* OpenRoot(const void* Root) const;
  // May be null: OpenRoot then finds nothing, and the methods that call the reader directly test
  // it.
  TYVDReader* FReader;
  // The destructor empties it item by item while its hooks still work.
  std::unique_ptr<TyvdSignalSet> FSet;
};
