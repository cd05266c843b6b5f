// TcsSignalSet: the calculated signals one view works on, with one pointer of viewer data per
// signal. The signals belong to their roots; the viewer data to the viewer, which gets every
// pointer the set drops through OnCustomBeforeDelete.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "viewer/formats/CSData.h"

using TOnCSCustomBeforeDelete = std::function<void(void* Custom)>;

class TcsSignalSet : public vcl::TObject {
 public:
  explicit TcsSignalSet(TCCSReader* Reader) : Reader(Reader) {}
  ~TcsSignalSet() override { Clear(); }
  TcsSignalSet(const TcsSignalSet&) = delete;
  TcsSignalSet& operator=(const TcsSignalSet&) = delete;

  int Add(TcsData* Signal);
  int GetCount() const { return static_cast<int>(FSignals.size()); }
  TcsData* GetSignal(int Index) const;
  void* GetCustomData(int Index) const;
  void* FindCustomData(const TcsData* Signal) const;
  bool SetCustomData(int Index, void* Data);
  bool Delete(int Index);
  bool Remove(const TcsData* Signal);
  bool Contains(const TcsData* Signal) const { return IndexOf(Signal) >= 0; }
  int IndexOf(const TcsData* Signal) const;
  TcsData* FindByName(const std::string& Name) const;
  void Clear();
  void SortByName();

  TCCSReader* Reader;
  TOnCSCustomBeforeDelete OnCustomBeforeDelete;

 private:
  std::vector<TcsData*> FSignals;
  std::vector<void*> FCustom;
};

// True for a calculated signal of any kind; false for none.
bool IsCsSignal(const vcl::TObject* Object);
