// The histogram window: reached through the scope frame's "Histogram " button on the corpus
// recording and through ShowMdfItem on fixture files; bins, statistics and marks checked against
// Debian's numpy where it is installed, the mends of non-finite values, short items, bus-timing
// labels and file names, the pending request, the exports and a closed file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "CommandOutput.h"
#include "MdfCorpusSupport.h"
#include "MdfFixtureWriter.h"
#include "PinFixtureWriter.h"
#include "YvdTestSupport.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/scope/CFormDVHistograms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/messages.h"

using namespace vcl;

namespace {

using scopetest::RunCommand;

bool HaveNumpy() { return scopetest::HavePythonModule("numpy"); }

std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An MDF file of one group: a double time channel and a double value channel named Name (or a
// one-bit channel when Bits is 1) with the given samples.
std::string WriteItem(const std::string& Dir, const std::string& File, const std::string& Name,
                      const std::vector<double>& T, const std::vector<double>& V, int Bits = 64) {
  mdffx::Group g = mdffx::TimedGroup(16, {}, 0.001);
  mdffx::Channel c;
  c.Name = Name;
  c.StartBit = 64;
  c.Bits = static_cast<uint16_t>(Bits);
  c.DataType = Bits == 64 ? 3 : 0;
  c.Conv = mdffx::ParamConversion(0, {0.0, 1.0}, "u");
  g.Channels.push_back(c);
  for (size_t i = 0; i < T.size(); ++i) {
    std::vector<uint8_t> r(16, 0);
    mdffx::PutDouble(r, 0, T[i]);
    if (Bits == 64)
      mdffx::PutDouble(r, 8, V[i]);
    else
      mdffx::PutInt(r, 64, Bits, static_cast<uint64_t>(V[i]));
    g.Records.push_back(r);
  }
  mdffx::File f;
  f.DataGroups.resize(1);
  f.DataGroups[0].Groups.push_back(g);
  const std::string path = Dir + "/" + File;
  mdffx::Save(mdffx::Build(f), path);
  return path;
}

class HistogramTest : public MdfCorpusTest {
 protected:
  void SetUp() override {
    MdfCorpusTest::SetUp();
    if (IsSkipped()) return;
    form = std::make_unique<TfrmHistograms>(nullptr);
    form->chartHistogram->SetAlign(alNone);
    form->chartHistogram->SetBounds(0, 0, 640, 360);
    form->Show();
  }
  void TearDown() override {
    form.reset();
    MdfCorpusTest::TearDown();
  }
  TmdfCN* ChannelOf(TmdfRoot* Root, const std::string& Name) {
    for (TmdfCN* c : Root->Channels)
      if (c->Name == Name) return c;
    return nullptr;
  }
  TmdfCN* Fixture(const std::string& Name, const std::vector<double>& T,
                  const std::vector<double>& V, int Bits = 64) {
    const std::string path =
        WriteItem(Dir, "fx" + std::to_string(++files) + ".dat", Name, T, V, Bits);
    if (!Reader.LoadFile(path)) return nullptr;
    return ChannelOf(Reader.FindFile(path), Name);
  }
  std::vector<double> Bars() const { return form->Series1->YValues(); }
  std::unique_ptr<TfrmHistograms> form;
  int files = 0;
};

// numpy's answer for samples V binned by the window's edges: counts by searchsorted over all
// edges but the last, mean and population deviation, as "count count ... | mean std".
std::string NumpyAnswer(const std::vector<double>& V, const std::vector<double>& Edges) {
  std::ostringstream py;
  py.precision(17);
  py << "import numpy as np\nv=np.array([";
  for (double x : V) py << x << ",";
  py << "])\ne=np.array([";
  for (double x : Edges) py << x << ",";
  py << "])\nc=np.bincount(np.searchsorted(e[:-1], v), minlength=len(e))\n"
        "print(' '.join(str(x) for x in c), '|', repr(float(np.mean(v))), "
        "repr(float(np.std(v))))\n";
  const std::string script = orvtest::MakeTempDir("np") + "/h.py";
  std::ofstream(script) << py.str();
  return RunCommand(scopetest::kPython + " " + script);
}

}  // namespace

TEST_F(HistogramTest, TorqueBinsMeanAndDeviationsAgreeWithNumpy) {
  TmdfRoot* root = Open("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  form->Action("actShowDeviations")->Execute();
  form->ShowMdfItem(ChannelOf(root, "Torque"));
  EXPECT_EQ(form->ChartTitle(), "Item: Torque / Bin size: 1192.92 Nm");
  ASSERT_EQ(form->Counts().size(), 50u);
  const std::vector<double> bars = Bars();
  ASSERT_EQ(bars.size(), 50u);
  EXPECT_EQ(std::vector<double>(bars.begin(), bars.begin() + 4),
            (std::vector<double>{9, 15, 6, 11}));
  double total = 0;
  for (double b : bars) total += b;
  EXPECT_EQ(total, 500);
  std::vector<std::string> shown;
  for (int k = 0; k < 7; ++k)
    if (form->Lines[k]->Active) shown.push_back(form->Captions[k]->Text);
  EXPECT_EQ(shown, (std::vector<std::string>{"Mean ", "+1 Dev ", "-1 Dev "}));

  if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
  const auto& v = All.at("vehicle_330.mdf").at("Torque").V;
  std::istringstream answer(NumpyAnswer(v, form->Edges()));
  for (size_t i = 0; i < bars.size(); ++i) {
    double c = -1;
    answer >> c;
    EXPECT_EQ(bars[i], c) << "bin " << i;
  }
  std::string bar;
  double mean = 0, dev = 0;
  answer >> bar >> mean >> dev;
  EXPECT_NEAR(form->Mean(), mean, 1e-9 * std::fabs(mean));
  EXPECT_NEAR(form->Deviation(), dev, 1e-9 * dev);
}

TEST_F(HistogramTest, BatteryBusTimingIsOneBarOf250Milliseconds) {
  TmdfRoot* root = Open("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  form->Action("actBusTiming")->Execute();
  form->Action("actShowPercentAxis")->Execute();
  form->ShowMdfItem(ChannelOf(root, "Battery"));
  EXPECT_EQ(form->ChartTitle(), "Item: Battery / Bin size: 0 ms");
  EXPECT_EQ(form->chartHistogram->BottomAxis().Title.Caption, "Milliseconds");
  ASSERT_EQ(form->Series1->Count(), 1);
  EXPECT_EQ(form->Series1->Label(0), "250");
  EXPECT_EQ(form->Series1->YValues()[0], 19);
  EXPECT_EQ(form->Series1->MarkText(0), "100.00 %");
}

// Bin edges, counts and bin-count actions on fixture items.
TEST_F(HistogramTest, BinsOfFixtureItems) {
  // Integers 0..10 on a span of 10 with 10 bins: every integer lies on an edge.
  {
    std::vector<double> t, v;
    for (int i = 0; i <= 10; ++i) t.push_back(i * 0.01), v.push_back(i);
    v.push_back(10), t.push_back(0.11);
    form->ShowMdfItem(Fixture("ints", t, v));
    for (int i = 0; i < 8; ++i) form->Action("actIntervalDecrement")->Execute();
    EXPECT_EQ(form->BinCount(), 10);
    // searchsorted(edges[:-1], v): 0 and 1 go to bin 0, each other integer k to bin k - 1.
    EXPECT_EQ(form->Counts(), (std::vector<uint32_t>{2, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
    // A click on the first bar lists its samples; one beside the bars hides them.
    TBitmap shot(640, 360);
    form->chartHistogram->PaintTo(shot);
    const TRect bar = form->Series1->BarRect(0);
    user::Click(*form->chartHistogram, (bar.Left + bar.Right) / 2, bar.Bottom - 2);
    EXPECT_TRUE(form->memoSamples->Visible());
    EXPECT_EQ(form->memoSamples->Lines().Text(),
              "Bin range: 0 .. 1\r\n" + std::string(40, '-') + "\r\n0.000 : 0\r\n0.010 : 1\r\n");
    user::Click(*form->chartHistogram, bar.Left + 2, 2);
    EXPECT_FALSE(form->memoSamples->Visible());
    for (int i = 0; i < 2; ++i) form->Action("actIntervalDecrement")->Execute();
    EXPECT_EQ(form->BinCount(), 2);  // 5 decremented is 2, not 0
    for (int i = 0; i < 25; ++i) form->Action("actIntervalIncrement")->Execute();
    EXPECT_EQ(form->BinCount(), 100);
  }
  // A two-state item: two bins of width 1, steady under both actions.
  {
    form->ShowMdfItem(Fixture("flag", {0, 0.1, 0.2, 0.3, 0.4}, {0, 1, 1, 0, 1}, 1));
    const int bins = form->BinCount();
    EXPECT_EQ(form->Counts(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(form->BinWidth(), 1);
    form->Action("actIntervalIncrement")->Execute();
    form->Action("actIntervalDecrement")->Execute();
    EXPECT_EQ(form->BinCount(), bins);
    EXPECT_EQ(form->Counts(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(form->ChartTitle(), "Item: flag / Bin size: 1 u");
  }
  // Bus timing over steps spanning 0.0095 s at millisecond precision: 11 bins.
  {
    form->ShowMdfItem(Fixture("steps", {0, 0.001, 0.0115}, {1, 2, 3}));
    if (!form->Action("actBusTiming")->Checked()) form->Action("actBusTiming")->Execute();
    EXPECT_EQ(form->BinCount(), 11);
    form->Action("actBusTiming")->Execute();
  }
}

// Non-finite values stay out of the statistics and the bins; their times still count as steps.
TEST_F(HistogramTest, NonFiniteValuesAreLeftOut) {
  const double inf = INFINITY, nan = NAN;
  form->ShowMdfItem(Fixture("raw", {0, 1, 2, 3, 4, 5}, {1, nan, 3, inf, 5, -inf}));
  EXPECT_EQ(form->Minimum(), 1);
  EXPECT_EQ(form->Maximum(), 5);
  EXPECT_DOUBLE_EQ(form->Mean(), 3);
  uint32_t counted = 0;
  for (uint32_t c : form->Counts()) counted += c;
  EXPECT_EQ(counted, 3u);
  for (double e : form->Edges()) EXPECT_TRUE(std::isfinite(e));
  form->Action("actBusTiming")->Execute();
  counted = 0;
  for (uint32_t c : form->Counts()) counted += c;
  EXPECT_EQ(counted, 5u);  // every step between the six samples
  form->Action("actBusTiming")->Execute();
}

// Fewer than two samples give no steps: an empty bus-timing histogram, finite statistics.
TEST_F(HistogramTest, OneSampleGivesAnEmptyBusTimingHistogram) {
  form->ShowMdfItem(Fixture("one", {0.5}, {7}));
  EXPECT_EQ(form->Counts(), (std::vector<uint32_t>{1}));
  form->Action("actBusTiming")->Execute();
  EXPECT_EQ(form->Series1->Count(), 0);
  EXPECT_TRUE(form->Counts().empty());
  EXPECT_TRUE(std::isfinite(form->Mean()));
  EXPECT_EQ(form->chartHistogram->BottomAxis().Title.Caption, "Milliseconds");
}

TEST_F(HistogramTest, CsvAndJpegExports) {
  TmdfRoot* root = Open("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  form->ShowMdfItem(ChannelOf(root, "Torque"));
  EXPECT_EQ(form->CsvFileName(), "vehicle_330[Torque]_histogram.csv");
  const std::string csv = Dir + "/h.csv";
  ScriptDialog([&](TCommonDialog& D) {
    auto& s = dynamic_cast<TSaveDialog&>(D);
    EXPECT_EQ(s.FileName, "vehicle_330[Torque]_histogram.csv");
    s.FileName = csv;
    return true;
  });
  win::ScriptMessageBoxAnswer(mrOk, "successfully exported");
  form->Action("actExportCSV")->Execute();
  const std::string text = ReadText(csv);
  const std::string head =
      "File: vehicle_330\r\nItem: Torque \r\nBin size: 1192.92 Nm\r\n"
      "Data type: Normal Samples\r\n\r\nValue range, Sample count, Frequency %\r\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The first bin: its upper edge, 9 samples, 9 of 500.
  const std::string first = text.substr(head.size(), text.find("\r\n", head.size()) - head.size());
  EXPECT_EQ(first, form->Series1->Label(0) + ",9,1.80 %");

  const std::string jpg = Dir + "/h.jpg";
  ScriptDialog([&](TCommonDialog& D) {
    auto& s = dynamic_cast<TSaveDialog&>(D);
    EXPECT_EQ(s.FileName, "vehicle_330[Torque]_histogram.jpg");
    EXPECT_EQ(s.Title, "Save histogram to image file");
    s.FileName = jpg;
    return true;
  });
  form->Action("actExportImage")->Execute();
  const std::string size = RunCommand("djpeg -pnm '" + jpg + "' | head -c 20 | sed -n 2p");
  EXPECT_EQ(size, "640 360\n");

  // No samples: the warning, no file.
  form->ShowMdfItem(Fixture("none", {}, {}));
  const std::string empty = Dir + "/empty.csv";
  ScriptDialog([&](TCommonDialog& D) {
    dynamic_cast<TSaveDialog&>(D).FileName = empty;
    return true;
  });
  win::ScriptMessageBoxAnswer(
      mrOk, "File cannot be created! Please ensure file is not in use by other applications!");
  form->Action("actExportCSV")->Execute();
  EXPECT_FALSE(std::ifstream(empty).good());
}

TEST_F(HistogramTest, FileNamesTakeTheItemNameFiltered) {
  form->ShowMdfItem(Fixture("Speed m/s", {0, 1}, {1, 2}));
  EXPECT_EQ(form->CsvFileName().find('/'), std::string::npos) << form->CsvFileName();
  EXPECT_EQ(form->ImageFileName().find('/'), std::string::npos) << form->ImageFileName();
}

// Requests made while a computation runs wait; only the last is shown, after it, once.
TEST_F(HistogramTest, RequestsDuringAComputationShowTheLastOnce) {
  std::vector<double> t, v;
  for (int i = 0; i < 140000; ++i) t.push_back(i * 0.001), v.push_back(i % 17);
  TmdfCN* big = Fixture("big", t, v);
  TmdfCN* second = Fixture("second", {0, 1}, {1, 2});
  TmdfCN* third = Fixture("third", {0, 1, 2}, {1, 2, 3});
  ASSERT_TRUE(big && second && third);
  std::vector<std::string> titles;
  form->chartHistogram->OnRepaint = [&](chart::TCustomChart*) {
    if (titles.empty() || titles.back() != form->ChartTitle()) titles.push_back(form->ChartTitle());
  };
  // The user's next two selections arrive while the big item is read.
  win::HWND wnd =
      win::AllocateHWnd([&](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT {
        form->ShowMdfItem(second);
        form->ShowMdfItem(third);
        return 0;
      });
  win::PostMessage(wnd, win::WM_APP + 9, 0, 0);
  form->ShowMdfItem(big);
  EXPECT_EQ(form->ChartTitle().substr(0, 10), "Item: big ");
  EXPECT_TRUE(form->timerRequest->Enabled());
  for (int i = 0; i < 20 && form->timerRequest->Enabled(); ++i) {
    win::Sleep(100);
    Application->ProcessMessages();
  }
  EXPECT_FALSE(form->timerRequest->Enabled());
  win::DeallocateHWnd(wnd);
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.back().substr(0, 12), "Item: third ");
  for (const std::string& s : titles) EXPECT_EQ(s.find("second"), std::string::npos) << s;
}

// The frame: "Histogram " shows the selected row's item; a closed file's items are forgotten,
// so that neither a waiting request nor the shown item outlives it.
TEST_F(HistogramTest, FramePanelFollowsTheGridAndForgetsAClosedFile) {
  ResetScopeColumns();
  auto frame = std::make_unique<TdvFrameScope>(nullptr);
  frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
  frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
  frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
  TmdfRoot* root = Open("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  auto set = std::make_unique<TScopeMdfSet>(&Reader);
  for (TmdfCN* c : root->Channels)
    if (c->ChannelType != 1) set->Set().Add(c);
  frame->scope->SetAlign(alNone);
  frame->scope->SetBounds(0, 0, 900, 400);
  frame->AddMdfSignals(std::move(set));
  frame->ShowTimeRange(true, 0, -1);
  frame->RefreshItemGrid();
  int torque = -1;
  for (int r = 1; r < frame->gridDetails->RowCount(); ++r)
    if (frame->gridDetails->Cells(frame->colName, r) == "Torque") torque = r;
  ASSERT_GT(torque, 0);
  frame->gridDetails->SetRow(torque);
  frame->gridDetailsSelectionChanged();
  frame->Action("actHistogram")->Execute();
  ASSERT_NE(frame->Histogram(), nullptr);
  EXPECT_TRUE(frame->pnlHistogram->Visible());
  EXPECT_EQ(frame->Histogram()->ChartTitle(), "Item: Torque / Bin size: 1192.92 Nm");
  EXPECT_GT(frame->Histogram()->Series1->Count(), 0);
  frame->Action("actHistogram")->Execute();
  EXPECT_FALSE(frame->pnlHistogram->Visible());

  // The file goes: the frame's WM_APP+1 makes the histogram forget its items.
  const std::string before = frame->Histogram()->TempFileName();
  win::SendMessage(frame->Handle(), win::WM_APP + 1, reinterpret_cast<win::WPARAM>(root), 0);
  frame->Histogram()->ShowMdfItem(ChannelOf(root, "Torque"));
  EXPECT_NE(frame->Histogram()->TempFileName(), before);  // taken again, not "already shown"
  frame.reset();
  ResetScopeColumns();
}

// A recording's item: extracted to the point cache, binned like its samples, with the
// recording's own statistics (deviation rounded half up to 2 decimals).
class HistogramYvdTest : public yvdtest::RecordingTest {};

TEST_F(HistogramYvdTest, RecordingItemIsExtractedAndBinned) {
  yvdtest::Recording r;
  yvdtest::Tab tab;
  // 100 messages 10 ms apart, values 0 .. 99 (36 to a block, 28 in the last).
  for (int k = 0; k < 100; k += 36)
    tab.blocks.push_back(
        yvdtest::Messages(0x0101, std::min(36, 100 - k), k * 10, 10, static_cast<uint16_t>(k)));
  r.tabs.push_back(tab);
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  TyvdSignal* speed = Root()->Signals.at(0).get();
  TfrmHistograms form(nullptr);
  form.ShowYvdItem(speed, 0);
  EXPECT_EQ(form.SampleCount(), 100);
  EXPECT_EQ(form.ChartTitle(), "Item: Speed / Bin size: 1.98 " + speed->Unit);
  uint32_t total = 0;
  for (uint32_t c : form.Counts()) total += c;
  EXPECT_EQ(total, 100u);
  // 0 and 1 in the first bin (edge 1.98), 98 and 99 in the last.
  EXPECT_EQ(form.Counts().front(), 2u);
  EXPECT_EQ(form.Counts().back(), 2u);
  EXPECT_DOUBLE_EQ(form.Mean(), 49.5);
  EXPECT_DOUBLE_EQ(form.Deviation(), 28.87);  // sqrt(833.25) = 28.866
  form.Action("actBusTiming")->Execute();
  ASSERT_EQ(form.Series1->Count(), 1);
  EXPECT_EQ(form.Series1->Label(0), "10");
  EXPECT_EQ(form.Series1->YValues()[0], 99);
  EXPECT_TRUE(std::ifstream(form.TempFileName()).good());
}

// A PIN channel through the point reader: values and steps binned, the record count telling a
// grown channel from the one shown.
TEST_F(HistogramTest, PinChannelIsBinned) {
  pinfx::File pin;
  pinfx::Channel c;
  c.Name = "pin";
  // A sample every 250 ms (steps exact in binary), values 0, 1, 2, 3 in turn.
  for (uint32_t k = 0; k < 40; ++k) c.Records.push_back({250 * k, static_cast<double>(k % 4), {}});
  pin.Channels.push_back(c);
  pinfx::Save(pinfx::Build(pin), Dir + "/p.pin");
  TPinReader reader(nullptr);
  TPinRoot* root = reader.LoadFile(Dir + "/p.pin");
  ASSERT_NE(root, nullptr);
  TPinChannel* ch = root->Channels.at(0);
  for (int i = 0; i < 9; ++i) form->Action("actIntervalDecrement")->Execute();
  form->ShowPinItem(ch);
  EXPECT_EQ(form->SampleCount(), 40);
  EXPECT_EQ(form->BinCount(), 5);
  EXPECT_DOUBLE_EQ(form->Mean(), 1.5);
  // Edges 0.6, 1.2, 1.8, 2.4, 3: 0 | 1 | - | 2 | 3.
  EXPECT_EQ(form->Counts(), (std::vector<uint32_t>{10, 10, 0, 10, 10}));
  EXPECT_EQ(form->CsvFileName(), "[pin]_histogram.csv");  // a PIN channel has no file name
  form->Action("actBusTiming")->Execute();
  ASSERT_EQ(form->Series1->Count(), 1);
  EXPECT_EQ(form->Series1->Label(0), "250");
  EXPECT_EQ(form->Series1->YValues()[0], 39);
  form->Action("actBusTiming")->Execute();
  reader.CloseAll();
}
