/*
 * Keeps signals and their viewer pointers in two parallel vectors, so that one index addresses
 * both; adding, deleting, clearing and sorting change the two together. Lookups by signal go
 * through IndexOf, whose -1 fails the range checks of the index methods and so comes back as null
 * or false.
 */
#include "viewer/formats/CSSignalSet.h"

#include "vcl/SysUtils.h"

int TcsSignalSet::IndexOf(const TcsData* Signal) const {
  for (size_t i = 0; i < FSignals.size(); ++i)
    if (FSignals[i] == Signal) return static_cast<int>(i);
  return -1;
}

int TcsSignalSet::Add(TcsData* Signal) {
  if (Contains(Signal)) return -1;
  FSignals.push_back(Signal);
  FCustom.push_back(nullptr);
  return GetCount() - 1;
}

TcsData* TcsSignalSet::GetSignal(int Index) const {
  return Index >= 0 && Index < GetCount() ? FSignals[static_cast<size_t>(Index)] : nullptr;
}

void* TcsSignalSet::GetCustomData(int Index) const {
  return Index >= 0 && Index < GetCount() ? FCustom[static_cast<size_t>(Index)] : nullptr;
}

void* TcsSignalSet::FindCustomData(const TcsData* Signal) const {
  return GetCustomData(IndexOf(Signal));
}

bool TcsSignalSet::SetCustomData(int Index, void* Data) {
  if (Index < 0 || Index >= GetCount()) return false;
  void*& slot = FCustom[static_cast<size_t>(Index)];
  // An empty slot has nothing to hand back, so the handler is called here for a non-null pointer
  // only; Delete and Clear pass null on too.
  if (slot != nullptr && OnCustomBeforeDelete) OnCustomBeforeDelete(slot);
  slot = Data;
  return true;
}

bool TcsSignalSet::Delete(int Index) {
  if (Index < 0 || Index >= GetCount()) return false;
  FSignals.erase(FSignals.begin() + Index);
  // The pointer is saved and both entries are erased first, so the handler sees a set already
  // without this signal.
  void* data = FCustom[static_cast<size_t>(Index)];
  FCustom.erase(FCustom.begin() + Index);
  if (OnCustomBeforeDelete) OnCustomBeforeDelete(data);
  return true;
}

bool TcsSignalSet::Remove(const TcsData* Signal) { return Delete(IndexOf(Signal)); }

TcsData* TcsSignalSet::FindByName(const std::string& Name) const {
  for (TcsData* s : FSignals)
    if (s->Name == Name) return s;
  return nullptr;
}

void TcsSignalSet::Clear() {
  FSignals.clear();
  std::vector<void*> custom;
  // Swapping the pointers out leaves both vectors empty before the first handler call.
  custom.swap(FCustom);
  if (OnCustomBeforeDelete)
    for (void* d : custom) OnCustomBeforeDelete(d);
}

void TcsSignalSet::SortByName() {
  // An exchange sort, so each swap can move the viewer pointer along with its signal. Order
  // ignores case, while FindByName needs the exact name.
  for (size_t i = 0; i + 1 < FSignals.size(); ++i)
    for (size_t j = i + 1; j < FSignals.size(); ++j)
      if (vcl::CompareText(FSignals[j]->Name, FSignals[i]->Name) < 0) {
        std::swap(FSignals[i], FSignals[j]);
        std::swap(FCustom[i], FCustom[j]);
      }
}

bool IsCsSignal(const vcl::TObject* Object) {
  return dynamic_cast<const TcsData*>(Object) != nullptr;
}
