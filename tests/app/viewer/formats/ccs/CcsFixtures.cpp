/*
 * Supplies the tests with documents, files and measured data without a real recording. CcsTest
 * gathers the program's messages in lists and loads texts through its reader, while Binder answers
 * the callbacks a signal raises during calculation from series held in memory. A signal must be
 * bound before it is calculated, and the Binder must live as long as calculations run, because the
 * callbacks keep a pointer to it. References are looked up by their full text first and then by
 * signal name.
 */
#include "CcsFixtures.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "viewer/recording/CUnitDVUtils.h"

namespace ccsfx {

std::string Doc(const std::string& Body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<CCS FILENAME=\"t.ccs\">"
         "<CCS-BODY>" +
         Body + "</CCS-BODY></CCS>";
}

void SaveText(const std::string& Path, const std::string& Text) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // Binary mode keeps CR LF as given.
  std::ofstream(Path, std::ios::binary) << Text;
}

std::string LoadText(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes records of 12 bytes without a header: the time in milliseconds as 4 bytes, then the bits
// of the double as 8, both lowest byte first. A time of 1500 becomes DC 05 00 00.
void WriteYcf(const std::string& Path, const std::vector<std::pair<uint32_t, double>>& Records) {
  std::string bytes;
  for (auto& [t, v] : Records) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(t >> (8 * i) & 0xFF);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(bits >> (8 * i) & 0xFF);
  }
  SaveText(Path, bytes);
}

// Holds each value until the next time; Times must ascend. With times 0 and 1 and values 5 and 7,
// At(0.5) gives 5 and At(1) gives 7. Before the first time it is NaN.
double Series::At(double Time) const {
  double v = NaN;
  for (size_t i = 0; i < Times.size() && Times[i] <= Time + 1e-12; ++i) v = Values[i];
  return v;
}

double Binder::Lookup(TcsItemRecord* Item, double Time, int16_t Group) {
  if (Item == nullptr) return NaN;
  auto it = Items.find(Item->Reference);
  if (it != Items.end()) return it->second.At(Time);
  for (TcsData* s : Signals)
    if (s->Name == Item->SignalName) {
      s->Time = Time;
      // The other signal is calculated on the spot, which may lead back into Lookup for its own
      // inputs. Signals must therefore not refer to each other in a circle.
      s->CalculateAt(Group, true);
      return s->LastValue;
    }
  return NaN;
}

void Binder::Bind(TcsData* Signal) {
  Signal->OnCollectTimeArray = [this](TcsData* S, csTimeArray& Times) {
    Times.assign(1, {});
    if (S->GetRate() > 0) {
      // The rate is in milliseconds, the times in seconds. The small margin keeps the end point
      // despite rounding: a rate of 500 over a duration of 1 gives 0, 0.5 and 1.
      for (double t = 0; t <= Duration + 1e-9; t += S->GetRate() / 1000.0) Times[0].push_back(t);
    } else if (S->RateSourceItem) {
      auto it = Items.find(S->RateSourceItem->Reference);
      if (it != Items.end()) Times[0] = it->second.Times;
    }
  };
  if (auto* f = dynamic_cast<TcsDataFormula*>(Signal)) {
    f->OnBeforeCalculate = [this, f](TcsData*) {
      for (TcsFormulaNode* n : f->InputNodes)
        n->Value = Lookup(n->Item.get(), f->Time, f->GroupIndex);
    };
  } else if (auto* c = dynamic_cast<TcsDataCustom*>(Signal)) {
    c->OnBeforeCalculate = [this, c](TcsData*) {
      if (!IsCacheReaderMethod(c->MethodId)) {
        for (TcsItemRecord* r : c->Inputs) {
          if (!r) continue;
          r->Value = Lookup(r, c->Time, c->GroupIndex);
          // NaN and infinity have no integer form, so they become 0.
          r->IntValue = std::isfinite(r->Value) ? std::llround(r->Value) : 0;
        }
        return;
      }
      // Done once, at the first calculation, as the readers stay open afterwards. Seconds become
      // milliseconds for the file, and the counter gives every cache its own name.
      if (c->GetItemReaderCount() == 0 && c->Input1) {
        // The history comes from a cache of the plain values of input 1.
        const Series& s = Items[c->Input1->Reference];
        std::vector<std::pair<uint32_t, double>> records;
        for (size_t i = 0; i < s.Times.size(); ++i)
          records.push_back({static_cast<uint32_t>(std::llround(s.Times[i] * 1000)), s.Values[i]});
        const std::string path = FFolder + "/input" + std::to_string(CacheFilesMade++) + ".ycf";
        WriteYcf(path, records);
        c->OpenItemReaders({path});
      }
      c->ReadInputSample(c->GroupIndex);
    };
  } else if (auto* b = dynamic_cast<TcsDataBitwise*>(Signal)) {
    b->OnBeforeCalculate = [this, b](TcsData*) {
      if (!b->Input) return;
      const double v = Lookup(b->Input.get(), b->Time, b->GroupIndex);
      b->Input->IntValue = std::isfinite(v) ? std::llround(v) : 0;
    };
  }
}

void CcsTest::SetUp() {
  Dir = orvtest::MakeTempDir("ccs");
  TdvUtils* dv = GetDvUtils();
  dv->OnError = [this](const std::string& t) { Errors.push_back(t); };
  dv->OnWarning = [this](const std::string& t) { Warnings.push_back(t); };
  dv->OnInfo = [this](const std::string& t) { Infos.push_back(t); };
}

void CcsTest::TearDown() {
  // The reader goes first, so that messages raised while it closes still find their handlers.
  // These capture this fixture and must then be removed, since the utilities object outlives it.
  Reader.reset();
  TdvUtils* dv = GetDvUtils();
  dv->OnError = nullptr;
  dv->OnWarning = nullptr;
  dv->OnInfo = nullptr;
}

std::string CcsTest::Write(const std::string& Text, const std::string& Name) {
  const std::string path = Dir + "/" + Name;
  SaveText(path, Text);
  return path;
}

TcsRoot* CcsTest::Load(const std::string& Text, const std::string& Name) {
  const std::string path = Write(Text, Name);
  // Gives null when loading fails, so tests check the result before using it.
  return Reader->LoadFile(path) ? Reader->FindFile(path) : nullptr;
}

}  // namespace ccsfx
