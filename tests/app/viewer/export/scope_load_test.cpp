// Exports loaded back into a real scope frame: the converter writes CSV and MAT files of two
// channels, the frame opens each one in its pin layout, and the chart shows a series per
// channel with the exported samples.
#include "ExportTestSupport.h"
#include "vcl/Forms.h"
#include "viewer/scope/ScopeDataTarget.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace exporttest;

namespace {

class ScopeFrameLoad : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    ResetScopeColumns();
    GetDvUtils()->OnError = [this](const std::string& T) { Errors.push_back(T); };
    frame = std::make_unique<TdvFrameScope>(nullptr);
  }
  void TearDown() override {
    frame.reset();
    GetDvUtils()->OnError = nullptr;
    ResetScopeColumns();
    ExportTest::TearDown();
  }
  // Speed at 10 Hz (0, 2, 4, ...) and Volt at 5 Hz.
  FakeYvd Source() {
    FakeYvd y(Dir);
    Series speed, volt;
    for (int k = 0; k < 30; ++k) speed.T.push_back(k * 0.1), speed.V.push_back(2 * k);
    for (int k = 0; k < 15; ++k) volt.T.push_back(k * 0.2), volt.V.push_back(0.5 + k);
    y.Tabs = {{{"Speed", "km/h", speed}, {"Volt", "V", volt}}};
    return y;
  }
  // The chart's series of the pin labelled Label (null: none).
  TBraskFastLineSeries* SeriesOf(const std::string& Label) const {
    for (int i = 0; i < frame->scope->PinCount(); ++i)
      if (TBraskFastLineSeries* s = frame->scope->LineSeries(i);
          s && s->OutputPin()->ItemLabel() == Label)
        return s;
    return nullptr;
  }
  std::unique_ptr<TdvFrameScope> frame;
  std::vector<std::string> Errors;
};

TEST_F(ScopeFrameLoad, ExportsOpenAsSeriesOfTheFrame) {
  struct Case {
    uint8_t Format;
    const char* File;
    const char* SpeedUnits;
    double VoltTime2;  // the time of Volt's third sample
  };
  // The CSV and format 4 keep the written times; format 6 numbers samples at its rate.
  const Case cases[] = {
      {ofCsv, "back.csv", "km/h", 0.4},
      {ofMatlabStructure, "back6.mat", "km/h", 0.2},
      {ofMatlab, "back4.mat", "", 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    FakeYvd y = Source();
    Conv.Settings.RatePeriodCount = 100;
    ASSERT_EQ(Export(y, c.File, c.Format), 1);
    frame->SetShowPoints(true);
    ASSERT_TRUE(OpenScopeDataFile(*frame, Conv, Dir + "/" + c.File));
    EXPECT_FALSE(frame->RecordingMode());
    ASSERT_EQ(frame->DataFiles().size(), 1u);
    ASSERT_EQ(frame->scope->PinCount(), 2);  // an earlier file's pins went with the clearing
    TBraskFastLineSeries* speed = SeriesOf("Speed");
    TBraskFastLineSeries* volt = SeriesOf("Volt");
    ASSERT_TRUE(speed && volt);
    auto* out = dynamic_cast<TVarlowBaseOutputPin*>(speed->OutputPin());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->ItemUnits(), c.SpeedUnits);
    EXPECT_EQ(out->FromFile(), Dir + "/" + c.File);
    ASSERT_EQ(out->SampleCount(), 30);
    EXPECT_NEAR(out->Sample(29).Time, 2.9, 1e-9);
    EXPECT_EQ(out->Sample(29).Value, 58);
    auto* v = dynamic_cast<TVarlowBaseOutputPin*>(volt->OutputPin());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->SampleCount(), 15);
    EXPECT_NEAR(v->Sample(2).Time, c.VoltTime2, 1e-9);
    EXPECT_EQ(v->Sample(2).Value, 2.5);
    // After the load: separate layout, the chart shown again, a quick load keeps the points.
    EXPECT_TRUE(frame->Separate());
    EXPECT_TRUE(frame->scope->Visible());
    EXPECT_FALSE(frame->progressLoad->Visible());
    EXPECT_TRUE(frame->ShowPoints());
  }
  EXPECT_TRUE(Errors.empty());
}

// Quotes and line ends in names and units would merge or split the header lines that a CSV
// reader sees: Python's csv reads five header lines of three columns, and the file loads back.
TEST_F(ScopeFrameLoad, CsvHeaderWithQuotesAndLineEnds) {
  FakeYvd y = Source();
  y.Tabs[0][0].Name = "\"Quoted";
  y.Tabs[0][0].Unit = "\"km/h\"";
  y.Tabs[0][1].Name = "a\r\nb";
  y.Tabs[0][1].Unit = "V\n";
  ASSERT_EQ(Export(y, "quotes.csv", ofCsv), 1);
  const char* const script = R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='')))
print(len(rows), set(len(r) for r in rows[1:]))
for r in rows[1:5]:
    print('|'.join(r))
)";
  EXPECT_EQ(Python(script, Dir + "/quotes.csv"),
            "35 {3}\nTime|_Quoted|a__b\n||\n||\nsec|_km/h_|V_\n");
  ASSERT_TRUE(OpenScopeDataFile(*frame, Conv, Dir + "/quotes.csv"));
  ASSERT_EQ(frame->scope->PinCount(), 2);
  TBraskFastLineSeries* speed = SeriesOf("_Quoted");
  TBraskFastLineSeries* volt = SeriesOf("a__b");
  ASSERT_TRUE(speed && volt);
  auto* out = dynamic_cast<TVarlowBaseOutputPin*>(speed->OutputPin());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->ItemUnits(), "_km/h_");
  ASSERT_EQ(out->SampleCount(), 30);
  EXPECT_EQ(out->Sample(29).Value, 58);
  EXPECT_TRUE(Errors.empty());
}

// A file the loaders refuse gives false and leaves the frame with no pins; the cursor and the
// chart's undo-zoom handler are put back.
TEST_F(ScopeFrameLoad, RefusedFileLeavesNoPins) {
  const std::string bad = Dir + "/bad.mat";
  std::string text(128, ' ');
  text[124] = 0, text[125] = 1, text[126] = 'M', text[127] = 'I';
  std::ofstream(bad, std::ios::binary) << text;
  int undo = 0;
  frame->scope->OnUndoZoom = [&](vcl::TObject*) { ++undo; };
  const vcl::TCursor cursor = vcl::Screen ? vcl::Screen->Cursor : vcl::crDefault;
  EXPECT_FALSE(OpenScopeDataFile(*frame, Conv, bad));
  EXPECT_EQ(Errors, std::vector<std::string>{"Motorola byte order is not supported!"});
  EXPECT_EQ(frame->scope->PinCount(), 0);
  EXPECT_TRUE(frame->scope->Visible());
  ASSERT_TRUE(frame->scope->OnUndoZoom);
  frame->scope->OnUndoZoom(nullptr);
  EXPECT_EQ(undo, 1);
  if (vcl::Screen) EXPECT_EQ(vcl::Screen->Cursor, cursor);
  EXPECT_FALSE(OpenScopeDataFile(*frame, Conv, Dir + "/none.csv"));
}

}  // namespace
