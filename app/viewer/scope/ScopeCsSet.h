// The scope's binding of a calculated-signal set: items, their input references and the
// calculation at a time, whose inputs the frame answers through OnInputValue.
#pragma once

#include <map>
#include <memory>

#include "viewer/formats/CSSignalSet.h"
#include "viewer/scope/ScopeSets.h"

class TScopeCsSet : public IScopeCsSet {
 public:
  // Takes the set (a new empty one of Reader when none is given).
  explicit TScopeCsSet(TCCSReader* Reader, std::unique_ptr<TcsSignalSet> Set = nullptr);
  ~TScopeCsSet() override;
  TcsSignalSet& Set() const { return *FSet; }
  TcsData* Item(int Index) const { return FSet->GetSignal(Index); }

  int Count() const override { return FSet->GetCount(); }
  std::string Name(int Index) const override { return Item(Index)->Name; }
  std::string Unit(int Index) const override { return Item(Index)->Units; }
  std::string FileName(int Index) const override;
  const void* Source(int Index) const override { return Item(Index)->Root; }
  const void* Signal(int Index) const override { return Item(Index); }
  void ReadNotes(int Index, int Tab) override;
  void WriteNote(int Index, int Tab, double Time, const std::string& Note) override;
  bool HasPhysical(int Index) const override { return Item(Index)->HasNumericOutput(); }
  uint8_t TextKind(int Index) const override { return Item(Index)->HasTextConversion() ? 1 : 0; }
  int ByteSize(int Index) const override { return (BitSize(Index) + 7) / 8; }
  void* CustomData(int Index) const override { return FSet->GetCustomData(Index); }
  // The frame frees the record it replaces itself: the set's release is held back here.
  void SetCustomData(int Index, void* Data) override {
    auto release = std::move(FSet->OnCustomBeforeDelete);
    FSet->SetCustomData(Index, Data);
    FSet->OnCustomBeforeDelete = std::move(release);
  }
  void Delete(int Index) override;
  void SortByName() override { FSet->SortByName(); }
  int TakeFrom(IScopeSet& Other, int Index) override;

  int32_t PeriodMs(int Index) const override { return Item(Index)->GetRate(); }
  std::string TimeBaseItem(int Index) const override;
  int BitSize(int Index) const override { return Item(Index)->GetBitSize(); }
  bool Calculate(int Index, double T, int J, double& Value) override;
  bool Convert(int Index, double Value, double& Phys) const override;
  void SetTab(int Index, int Tab) override { Item(Index)->GroupIndex = static_cast<int16_t>(Tab); }
  void SetTimeOffset(int Index, double Offset) override { FOffsets[Item(Index)] = Offset; }

  std::vector<std::string> CacheFiles(int Index, int Kind) const override;
  std::vector<TScopeCsInput> Inputs(int Index) const override;
  void BindInput(int Index, int K, const void* Signal) override;

 private:
  // The input records of an item in the order of Inputs: its inputs, then its rate source when
  // that is none of them.
  static std::vector<TcsItemRecord*> Records(const TcsData& Data);
  // Stores the bound inputs' values at the item's time into its records (and formula nodes).
  void StoreInputs(TcsData& Data);
  // Predefined methods over value caches: opens the input's caches once, then reads the
  // method's input at the item's time from the cache of its tab.
  void ReadMethodInputFromCache(TcsDataCustom& Data);
  std::unique_ptr<TcsSignalSet> FSet;
  std::map<const TcsItemRecord*, const void*> FBound;
  std::map<const TcsData*, double> FOffsets;
  // The bound input signal whose value caches an item's readers were opened on.
  std::map<const TcsData*, const void*> FCachesOf;
  int FDepth = 0;
};
