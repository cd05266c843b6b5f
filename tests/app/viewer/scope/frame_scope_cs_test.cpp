// Calculated items in the scope frame: formulas and predefined methods over channels of a real
// MDF file, their inputs bound by name before each draw, the rate source giving the time base.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "MdfCorpusSupport.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"

namespace {

class FrameOnCalculated : public MdfCorpusTest {
 protected:
  void SetUp() override {
    MdfCorpusTest::SetUp();
    ResetScopeColumns();
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(vcl::alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetCsSignalSet(std::make_unique<TScopeCsSet>(nullptr));
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  }
  void TearDown() override {
    frame.reset();
    methods.clear();
    ResetScopeColumns();
    Reader.DeleteCacheFiles();
    Reader.CloseAll();
    MdfCorpusTest::TearDown();
  }
  TcsDataFormula* Formula(const std::string& Name, const std::string& Text,
                          const std::string& RateSource, int32_t Rate = -1) {
    auto f = std::make_unique<TcsDataFormula>(nullptr, nullptr);
    f->Name = Name;
    f->Expression = Text;
    f->Compile();
    f->RateSource = RateSource;
    f->ResolveRateSource();
    f->SetRate(Rate);
    formulas.push_back(std::move(f));
    return formulas.back().get();
  }
  // The channels of the file, then the formulas, drawn over the whole data.
  void Show(const std::vector<TcsData*>& Items) {
    ASSERT_NE(Open("vehicle_330.mdf"), nullptr);
    Reader.SelectAll(true);
    std::vector<TmdfCN*> signals;
    Reader.CollectSelectedSignals(signals);
    auto mdf = std::make_unique<TScopeMdfSet>(&Reader);
    for (TmdfCN* c : signals) mdf->Set().Add(c);
    frame->AddMdfSignals(std::move(mdf));
    auto cs = std::make_unique<TScopeCsSet>(nullptr);
    for (TcsData* d : Items) cs->Set().Add(d);
    frame->AddCsSignals(std::move(cs));
    frame->ShowTimeRange(true, 0, -1);
  }
  TScopeCustomData* Calculated(const std::string& Name) {
    IScopeCsSet* s = frame->CsSet();
    for (int i = 0; i < s->Count(); ++i)
      if (s->Name(i) == Name) return frame->ItemOf(skCs, i);
    return nullptr;
  }
  std::vector<std::unique_ptr<TcsDataFormula>> formulas;
  std::vector<std::unique_ptr<TcsDataCustom>> methods;
  std::unique_ptr<TdvFrameScope> frame;
};

}  // namespace

TEST_F(FrameOnCalculated, FormulaOverAChannelIsDrawnAtItsSampleTimes) {
  TcsDataFormula* twice = Formula("Twice", "{vehicle_330.dat|Speed} * 2", "vehicle_330.dat|Speed");
  // A calculated input: bound by name in the frame's calculated items.
  TcsDataFormula* plus = Formula("Plus", "{Twice} + 1", "Twice");
  Show({twice, plus});
  TScopeCustomData* d = Calculated("Twice");
  TScopeCustomData* p = Calculated("Plus");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_GT(d->Series->Count(), 1);
  TScopeCustomData* sp = nullptr;
  for (int i = 0; i < frame->MdfSet()->Count(); ++i)
    if (frame->MdfSet()->Name(i) == "Speed") sp = frame->ItemOf(skMdf, i);
  ASSERT_NE(sp, nullptr);
  // Speed's own drawn points (checked against the recording elsewhere) are the time base.
  ASSERT_EQ(d->Series->Count(), sp->Series->Count());
  ASSERT_EQ(p->Series->Count(), d->Series->Count());
  // Each point is twice the recorded Speed sample at its time, and Plus adds one to it.
  const auto& speed = All.at("vehicle_330.mdf").at("Speed");
  int checked = 0;
  for (int k = 0; k < d->Series->Count(); ++k) {
    const double t = d->Series->XValues()[k], y = d->Series->YValues()[k];
    ASSERT_EQ(t, sp->Series->XValues()[k]);
    EXPECT_EQ(p->Series->XValues()[k], t);
    EXPECT_NEAR(p->Series->YValues()[k], y + 1, 1e-9 * (1 + std::fabs(y))) << "at " << t;
    for (size_t j = 0; j < speed.T.size(); ++j) {
      if (std::fabs(speed.T[j] - t) > 1e-9) continue;
      EXPECT_NEAR(y, speed.V[j] * 2, 1e-9 * (1 + std::fabs(y))) << "at " << t;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10);
  // The sample values differ along the recording, so the inputs really were read at each time.
  double lo, hi;
  ASSERT_TRUE(d->Series->MinMaxY(lo, hi));
  EXPECT_LT(lo, hi);
  // A second reset draw makes every item's record anew, each old one freed once (the plot
  // is narrower now that the value axes are laid out).
  frame->ShowTimeRange(true, 0, -1);
  for (int i = 0; i < frame->MdfSet()->Count(); ++i)
    if (frame->MdfSet()->Name(i) == "Speed") sp = frame->ItemOf(skMdf, i);
  ASSERT_GT(sp->Series->Count(), 10);
  EXPECT_EQ(Calculated("Twice")->Series->Count(), sp->Series->Count());
  EXPECT_EQ(Calculated("Plus")->Series->Count(), sp->Series->Count());
}

TEST_F(FrameOnCalculated, UnboundInputsGiveNoPoints) {
  // The rate source names no item of the frame: the item is skipped, nothing is drawn.
  TcsDataFormula* noRate = Formula("NoRate", "{vehicle_330.dat|Speed}", "other.dat|Nope");
  // A fixed rate and an input that names no channel: every value fails.
  TcsDataFormula* noInput = Formula("NoInput", "{vehicle_330.dat|Nope} + 1", "", 100);
  // A fixed rate of 100 ms over a channel: drawn at the multiples of 0.1 s.
  // MDF references name the recording by its ".dat" file; channels bind by name.
  TcsDataFormula* fixed = Formula("Fixed", "{vehicle_330.dat|Speed}", "", 100);
  Show({noRate, noInput, fixed});
  EXPECT_EQ(Calculated("NoRate")->Series->Count(), 0);
  EXPECT_EQ(Calculated("NoInput")->Series->Count(), 0);
  TScopeCustomData* f = Calculated("Fixed");
  ASSERT_GT(f->Series->Count(), 10);
  for (int k = 0; k < f->Series->Count(); ++k) {
    const double t = f->Series->XValues()[k];
    EXPECT_NEAR(std::remainder(t * 10, 1.0), 0, 1e-6) << t;
  }
}

TEST_F(FrameOnCalculated, CacheMethodsReadTheirInputsRunningValues) {
  // Predefined methods over value caches of the channel, drawn at Speed's times.
  auto method = [&](const std::string& Name, void (TcsDataCustom::*Set)(TcsItemPtr)) {
    auto m = std::make_unique<TcsDataCustom>(nullptr, nullptr);
    m->Name = Name;
    (m.get()->*Set)(TCCSReader::NewItemRecord("vehicle_330.dat|Speed"));
    m->RateSource = "vehicle_330.dat|Speed";
    m->ResolveRateSource();
    methods.push_back(std::move(m));
    return methods.back().get();
  };
  TcsDataCustom* mx = method("RunMax", &TcsDataCustom::SetMethodMaximum);
  TcsDataCustom* avg = method("RunAvg", &TcsDataCustom::SetMethodAverage);
  Show({mx, avg});
  const auto& speed = All.at("vehicle_330.mdf").at("Speed");
  for (const char* name : {"RunMax", "RunAvg"}) {
    SCOPED_TRACE(name);
    TScopeCustomData* d = Calculated(name);
    ASSERT_NE(d, nullptr);
    ASSERT_GT(d->Series->Count(), 10);
    int checked = 0;
    for (int k = 0; k < d->Series->Count(); ++k) {
      const double t = d->Series->XValues()[k], y = d->Series->YValues()[k];
      double run = -INFINITY, sum = 0;
      size_t n = 0;
      for (size_t j = 0; j < speed.T.size() && speed.T[j] <= t + 1e-9; ++j) {
        run = std::max(run, speed.V[j]);
        sum += speed.V[j];
        ++n;
      }
      if (n == 0 || std::fabs(speed.T[n - 1] - t) > 1e-9) continue;
      const double want = std::string(name) == "RunMax" ? run : sum / n;
      EXPECT_NEAR(y, want, 1e-6 * (1 + std::fabs(want))) << "at " << t;
      ++checked;
    }
    EXPECT_GT(checked, 10);
  }
  // The caches were opened once, for the channel's one file.
  EXPECT_EQ(mx->GetItemReaderCount(), 1);
  // Once the file's channels leave the frame, the input binds to nothing and the caches
  // opened on it are not read any more.
  // (Its own fixed rate keeps it computing.)
  mx->RateSource.clear();
  mx->ResolveRateSource();
  mx->SetRate(100);
  frame->ShowTimeRange(true, 0, 4);
  ASSERT_GT(Calculated("RunMax")->Series->Count(), 10);
  frame->RemoveMdfItemsOfFile(frame->MdfSet()->Source(0));
  frame->ShowTimeRange(true, 0, 4);
  EXPECT_EQ(Calculated("RunMax")->Series->Count(), 0);
  EXPECT_EQ(mx->GetItemReaderCount(), 0);
}
