#include "viewer/scope/ScopeCsSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"

namespace {

// Calculated items that take other calculated items as inputs nest; a cycle stops here.
constexpr int MaxCsNesting = 32;

// Binary masks and bit logic read their inputs as whole raw values.
bool ReadsRawInputs(const TcsData& Data) {
  if (Data.Kind == cskBitwise) return true;
  if (Data.Kind != cskPredefined) return false;
  return IsIntegerInputMethod(static_cast<const TcsDataCustom&>(Data).MethodId);
}

// The value-cache kind a predefined method reads its input from; -1 for methods that read
// their inputs at the item's time.
int CacheKindOfMethod(uint8_t MethodId) {
  switch (MethodId) {
    case csmAverage:
      return 0;
    case csmMaximum:
      return 1;
    case csmMinimum:
      return 2;
    case csmIntegral:
      return 3;
    case csmDelta:
    case csmGradient:
    case csmPhaseShift:
    // The weighted counter counts the plain values that lie in its range.
    case csmWeightedCounter:
      return 4;
    default:
      return -1;
  }
}

}  // namespace

TScopeCsSet::TScopeCsSet(TCCSReader* Reader, std::unique_ptr<TcsSignalSet> Set)
    : FSet(Set ? std::move(Set) : std::make_unique<TcsSignalSet>(Reader)) {
  FSet->OnCustomBeforeDelete = [this](void* Data) {
    if (OnBeforeDelete) OnBeforeDelete(Data);
  };
}

TScopeCsSet::~TScopeCsSet() {
  while (FSet->GetCount() > 0) Delete(FSet->GetCount() - 1);
}

std::string TScopeCsSet::FileName(int Index) const {
  const TcsRoot* r = Item(Index)->Root;
  return r ? r->FileName : "";
}

void TScopeCsSet::Delete(int Index) {
  TcsData* d = Item(Index);
  if (!d) return;
  // Caches opened for this scope's bindings go with the item.
  if (d->Kind == cskPredefined) static_cast<TcsDataCustom*>(d)->CloseItemReaders();
  FCachesOf.erase(d);
  for (TcsItemRecord* r : Records(*d)) FBound.erase(r);
  FOffsets.erase(d);
  FSet->Delete(Index);
}

int TScopeCsSet::TakeFrom(IScopeSet& Other, int Index) {
  auto* o = dynamic_cast<TScopeCsSet*>(&Other);
  if (!o || Index < 0 || Index >= o->Count()) return -1;
  TcsData* d = o->Item(Index);
  if (FSet->Contains(d)) return -1;
  return FSet->Add(d);
}

std::string TScopeCsSet::TimeBaseItem(int Index) const {
  const TcsData* d = Item(Index);
  if (d->RateSource.empty() || !d->RateSourceItem) return "";
  return d->RateSourceItem->SignalName;
}

std::vector<TcsItemRecord*> TScopeCsSet::Records(const TcsData& Data) {
  std::vector<TcsItemRecord*> r;
  for (TcsItemRecord* i : Data.GetInputRecords())
    if (i) r.push_back(i);
  if (Data.RateSourceItem && std::find(r.begin(), r.end(), Data.RateSourceItem) == r.end())
    r.push_back(Data.RateSourceItem);
  return r;
}

std::vector<TScopeCsInput> TScopeCsSet::Inputs(int Index) const {
  const TcsData* d = Item(Index);
  std::vector<TScopeCsInput> r;
  for (const TcsItemRecord* i : Records(*d))
    r.push_back({i->Kind, i->SignalName, i->Id, i == d->RateSourceItem && !d->RateSource.empty()});
  // A rate source whose reference did not parse can be bound to nothing.
  if (!d->RateSource.empty() && !d->RateSourceItem) r.push_back({0xFF, d->RateSource, 0, true});
  return r;
}

void TScopeCsSet::BindInput(int Index, int K, const void* Signal) {
  const std::vector<TcsItemRecord*> r = Records(*Item(Index));
  if (K < 0 || K >= static_cast<int>(r.size())) return;
  if (Signal)
    FBound[r[static_cast<size_t>(K)]] = Signal;
  else
    FBound.erase(r[static_cast<size_t>(K)]);
}

std::vector<std::string> TScopeCsSet::CacheFiles(int Index, int Kind) const {
  std::vector<std::string> files;
  TcsData* d = Item(Index);
  if (d && d->Reader) d->Reader->GetSignalCacheFiles(d, Kind, files);
  return files;
}

void TScopeCsSet::ReadMethodInputFromCache(TcsDataCustom& Data) {
  const int kind = CacheKindOfMethod(Data.MethodId);
  if (kind < 0 || !Data.Input1) return;
  const auto b = FBound.find(Data.Input1.get());
  if (b == FBound.end() || !OnInputCacheFiles) {
    // An input bound to nothing (its file closed) reads no caches, not even ones opened before.
    Data.CloseItemReaders();
    FCachesOf.erase(&Data);
    Data.Input1->Value = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  const auto opened = FCachesOf.find(&Data);
  if (Data.GetItemReaderCount() == 0 || opened == FCachesOf.end() || opened->second != b->second) {
    Data.OpenItemReaders(OnInputCacheFiles(b->second, kind));
    FCachesOf[&Data] = b->second;
  }
  // An MDF channel has one cache; other inputs one per recording tab.
  const int tab = Data.Input1->Kind == 0 ? 0 : Data.GroupIndex < 0 ? CurrentTab : Data.GroupIndex;
  Data.ReadInputSample(tab);
}

void TScopeCsSet::StoreInputs(TcsData& Data) {
  if (Data.Kind == cskPredefined) {
    auto& custom = static_cast<TcsDataCustom&>(Data);
    if (IsCacheReaderMethod(custom.MethodId)) {
      ReadMethodInputFromCache(custom);
      return;
    }
  }
  const bool raw = ReadsRawInputs(Data);
  for (TcsItemRecord* r : Data.GetInputRecords()) {
    if (!r) continue;
    const auto b = FBound.find(r);
    // Unbound inputs keep what they hold.
    if (b == FBound.end()) continue;
    double v = std::numeric_limits<double>::quiet_NaN();
    if (!OnInputValue || !OnInputValue(b->second, Data.Time, raw, v))
      v = std::numeric_limits<double>::quiet_NaN();
    r->Value = v;
    r->IntValue = std::isfinite(v) && std::fabs(v) < 9.0e18 ? std::llround(v) : 0;
  }
  if (Data.Kind == cskFormula)
    for (TcsFormulaNode* n : static_cast<TcsDataFormula&>(Data).InputNodes)
      if (n->Item && FBound.count(n->Item.get())) n->Value = n->Item->Value;
}

bool TScopeCsSet::Calculate(int Index, double T, int, double& Value) {
  TcsData* d = Item(Index);
  if (!d || FDepth >= MaxCsNesting) return false;
  const auto o = FOffsets.find(d);
  // The signal belongs to its container and may serve other views: this set's input hook is
  // in place only while it calculates.
  TOnCCSBeforeCalculate previous = std::move(d->OnBeforeCalculate);
  d->OnBeforeCalculate = [this](TcsData* s) { StoreInputs(*s); };
  ++FDepth;
  d->Time = T - (o == FOffsets.end() ? 0.0 : o->second);
  Value = d->ValueFunction();
  --FDepth;
  d->OnBeforeCalculate = std::move(previous);
  return std::isfinite(Value);
}

bool TScopeCsSet::Convert(int Index, double Value, double& Phys) const {
  const TcsData* d = Item(Index);
  if (d->HasTextConversion()) {
    Phys = Value;
    return true;
  }
  Phys = d->ApplyConversion(Value);
  return std::isfinite(Phys);
}

void TScopeCsSet::ReadNotes(int Index, int) { Item(Index)->ReadNotes(); }

void TScopeCsSet::WriteNote(int Index, int, double Time, const std::string& Note) {
  Item(Index)->WriteNote(Note, Time);
}
