// The scope's binding of a PIN signal set: channels of PIN files and live channels, their
// range read at the plot's resolution and the samples they hold in memory.
#pragma once

#include <algorithm>
#include <map>
#include <memory>

#include "viewer/formats/OrvathPIN.h"
#include "viewer/scope/ScopeSets.h"

class TScopePinSet : public IScopePinSet {
 public:
  // Takes the set (a new empty one of Reader when none is given).
  explicit TScopePinSet(TPinReader* Reader, std::unique_ptr<TPinSignalSet> Set = nullptr);
  ~TScopePinSet() override;
  TPinSignalSet& Set() const { return *FSet; }
  TPinChannel* Channel(int Index) const { return FSet->GetSignal(Index); }

  int Count() const override { return FSet->GetCount(); }
  std::string Name(int Index) const override { return Channel(Index)->Name; }
  std::string Unit(int Index) const override { return Channel(Index)->Units; }
  std::string FileName(int Index) const override;
  const void* Source(int Index) const override { return Channel(Index)->Root; }
  const void* Signal(int Index) const override { return Channel(Index); }
  void ReadNotes(int Index, int Tab) override;
  void WriteNote(int Index, int Tab, double Time, const std::string& Note) override;
  // Data-type codes 3 to 7 carry a physical value; 1 is raw bytes, 2 text.
  bool HasPhysical(int Index) const override;
  uint8_t TextKind(int Index) const override;
  int ByteSize(int Index) const override { return Channel(Index)->RawSize; }
  void* CustomData(int Index) const override { return FSet->GetCustomData(Index); }
  void SetCustomData(int Index, void* Data) override { FSet->SetCustomData(Index, Data); }
  void Delete(int Index) override;
  void SortByName() override { FSet->SortByName(); }
  int TakeFrom(IScopeSet& Other, int Index) override;

  bool HasLiveChannels() const override { return FSet->HasLiveChannels(); }
  double MaxDuration() const override { return FSet->GetMaxDuration(); }
  bool HasRecords(int Index) const override;
  double ChannelEndTime(int Index) const override;
  bool ValueRange(int Index, double& Min, double& Max) const override;
  std::vector<std::pair<double, double>> MemorySamples(int Index) const override;
  int MemorySampleCount(int Index) const override;
  bool Streaming() const override { return FSet->Online && FSet->HasLiveChannels(); }
  void SetTimeOffset(int Index, double Offset) override;
  void ClearLiveData() override { FSet->ClearLiveData(); }
  void SetOnline(bool Value) override { FSet->SetOnlineMode(Value); }
  bool LiveStart(uint32_t& Ms) const override {
    Ms = FSet->TimeBase;
    return Ms != 0xFFFFFFFFu;
  }
  void SetLiveStart(uint32_t Ms) override { FSet->TimeBase = Ms; }
  void WidenLiveWindow(uint32_t Ms) override {
    if (FSet->Reader)
      FSet->Reader->InitialLiveTimeWindow = std::max(FSet->Reader->InitialLiveTimeWindow, Ms);
  }
  void ReadData(int Points, double Start, double End) override;

 private:
  std::unique_ptr<TPinSignalSet> FSet;
  std::map<const TPinChannel*, double> FOffsets;
};
