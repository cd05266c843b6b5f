/*
 * Shows the distribution of one signal's values, or of the time steps between its samples, as a
 * bar chart with mean and deviation lines. A request for an item passes through Request to Take,
 * which spools the samples as time and value pairs to a temporary file and fills the statistics.
 * Recompute then derives the bin edges and counts from that file, and DrawLines and DrawBars put
 * them on the chart. A new bin count or a switch to bus timing reruns Recompute alone, so the file
 * must live until the next item is taken or the form is destroyed. Edges, counts and bin width are
 * shared by drawing, the sample list and the CSV report, so they have to change together.
 */
#include "viewer/scope/CFormDVHistograms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "vcl/Graphics.h"
#include "vcl/Jpeg.h"
#include "vcl/SysUtils.h"
#include "viewer/export/ExportFile.h"
#include "viewer/export/PointReader.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/export/YddSignalSet.h"
#include "viewer/export/YvdExtraction.h"
#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/OrvathPIN.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/scope/AnalysisForms.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// One record is two 8-byte doubles, the time and then the value. The writer in TakeByPointReader
// and the readers in Recompute and ShowBinSamples depend on this layout.
constexpr int kRecordSize = 16;
constexpr size_t kBlockRecords = 65536;  // 1 MiB of records per read
// Limits and step of the two bin count buttons. Clamping can leave the grid of fives: from 5 a
// decrement gives 2, and the next increment gives 7.
constexpr int kMinBins = 2, kMaxBins = 100, kBinStep = 5;

// Per time precision: resolution in s, ticks per second, time formats in ms and in s.
struct TPrecision {
  // The two numbers are reciprocals and must be changed together.
  double Resolution, Ticks;
  const char *MsFormat, *SFormat;
};
// Code 1 means microseconds, 2 nanoseconds, and any other value falls back to milliseconds. The
// millisecond format has three decimals fewer than the seconds format, so both show the same
// resolution.
TPrecision PrecisionOf(uint8_t P) {
  switch (P) {
    case 1:
      return {0.000001, 1000000, "0.000", "0.000000"};
    case 2:
      return {0.000000001, 1000000000, "0.000000", "0.000000000"};
    default:
      return {0.001, 1000, "0", "0.000"};
  }
}
// Reads the global setting at each call, so a changed precision takes effect at the next
// computation or label without being stored in the form.
TPrecision Precision() { return PrecisionOf(TfrmGlobal::TimePrecision()); }

// Seven significant digits, so 1234.56789 reads 1234.568.
std::string General7(double V) { return FloatToStrF(V, ffGeneral, 7, 0); }

// Running minimum, maximum, sum and sum of squares.
struct TSums {
  // Min and Max mean nothing until N is above 0; readers have to test N first.
  double Min = 0, Max = 0, Sum = 0, Squares = 0;
  int64_t N = 0;
  // The first sample sets both limits, so the zeros they start with never count as data. Callers
  // filter out NaN beforehand, as one NaN would spoil both sums for good.
  void Add(double X) {
    if (N == 0 || X < Min) Min = X;
    if (N == 0 || X > Max) Max = X;
    Sum += X;
    Squares += X * X;
    ++N;
  }
};

// Line colours as red, green, blue: mean, then the ±1, ±2, ±3 pairs.
TColor RGBColor(int R, int G, int B) { return static_cast<TColor>(R | (G << 8) | (B << 16)); }
// Index k here, in kLineFactor, in Lines and in Captions means the same line, so the order must
// stay the same in all four.
const char* const kLineCaptions[7] = {"Mean ",   "+1 Dev ", "+2 Dev ", "+3 Dev ",
                                      "-1 Dev ", "-2 Dev ", "-3 Dev "};
// Multiples of the deviation added to the mean; the absolute value also picks the line's colour.
const int kLineFactor[7] = {0, 1, 2, 3, -1, -2, -3};

// Toolbar order.
const TAnalysisAction kActions[] = {
    {"actPrint", "Print", "Print current view of histogram", false},
    {"actBusTiming", "Bus timing", "Show bus timing histogram", true},
    {"actExportImage", "Export image", "Export current view to image file", false},
    {"actExportCSV", "Export CSV", "Export data to Comma delimited file", false},
    {"actIntervalIncrement", "Increment bin count", "Increase number of bins", false},
    {"actIntervalDecrement", "Decrement bin count", "Decrease number of bins", false},
    {"actCumulative", "Cumulative distribution", "Show histogram as cumulative distribution", true},
    {"actFullLabels", "Full labels", "Show value range at histogram axis", true},
    {"actShowPercentAxis", "Percentage", "Show percent axis", true},
    {"actShowDeviations", "Show deviations", "Show Mean and Standard Deviations over histogram",
     true},
};

// The histogram's chart with its title centred above the plot.
class THistogramChart : public chart::TChart {
 public:
  THistogramChart(TComponent* Owner, const std::string& Title) : TChart(Owner), FTitle(Title) {}
  // The base class paints first, so that captions and title end up on top of the plot.
  void Paint(TCanvas& C) override {
    TChart::Paint(C);
    // The line captions stand above the plot, where the chart's clipped tools do not reach.
    C.ResetClip();
    for (int i = 0; i < ToolCount(); ++i)
      if (auto* a = dynamic_cast<chart::TAnnotationTool*>(Tools(i)); a && a->Active)
        a->Draw(C, ClientRect());
    if (FTitle.empty()) return;
    C.Font().SetSize(9);
    C.Font().SetColor(clNavy);
    // A clear brush keeps the text from painting a box behind itself; the solid style is put back
    // for whatever draws next on this canvas.
    C.Brush().Style = bsClear;
    C.TextOut((ClientWidth() - C.TextWidth(FTitle)) / 2, 4, FTitle);
    C.Brush().Style = bsSolid;
  }

 private:
  // A reference to the form's title, not a copy: a text set by Recompute shows at the next paint
  // without a setter. The string has to be alive whenever the chart paints.
  const std::string& FTitle;
};

}  // namespace

TfrmHistograms::TfrmHistograms(TComponent* Owner) : TForm(Owner) {
  SetName("frmHistograms");
  SetCaption("Histogram");
  SetClientWidth(700);
  SetClientHeight(400);
  // The controls come first: BuildActions puts its buttons on the toolbar panel, and the colour
  // loop below needs the lines and captions to exist.
  BuildControls();
  BuildActions();
  if (frmGlobal) {
    frmGlobal->ApplyColorSchema(this);
    ActionList->Images = frmGlobal->dvImages;
  }
  const TColor colours[4] = {RGBColor(255, 233, 127), RGBColor(255, 216, 0), RGBColor(229, 191, 0),
                             RGBColor(175, 146, 0)};
  for (int k = 0; k < 7; ++k) {
    // The shade depends on the distance from the mean, so the lines at +2 and -2 deviations share
    // colours[2].
    const TColor c = colours[std::abs(kLineFactor[k])];
    Lines[k]->Pen.Color = c;
    Captions[k]->BoxColor = c;
  }
  FBinCount = 50;
}

TfrmHistograms::~TfrmHistograms() {
  if (!FTempFile.empty()) std::remove(FTempFile.c_str());
}

// Gives null for an unknown name. The callers use the result without a test, so each name they
// pass has to match an entry of kActions.
TAction* TfrmHistograms::Action(const std::string& Name) const {
  return dynamic_cast<TAction*>(FindComponent(Name));
}

void TfrmHistograms::BuildControls() {
  tbHistogram = new TPanel(this);
  tbHistogram->SetName("tbHistogram");
  tbHistogram->SetCaption("");
  tbHistogram->Hint = "Histogram actions";
  tbHistogram->SetParent(this);
  tbHistogram->SetAlign(alTop);
  tbHistogram->SetHeight(26);

  memoSamples = new TMemo(this);
  memoSamples->SetName("memoSamples");
  memoSamples->SetParent(this);
  memoSamples->SetAlign(alRight);
  memoSamples->SetWidth(220);
  memoSamples->ReadOnly = true;
  memoSamples->ScrollBars = ssVertical;
  memoSamples->SetVisible(false);
  // A click on the memo leaves no caret in it.
  memoSamples->OnClick = [this](TObject*) { memoSamples->SetSelLength(0); };
  splitSamples = new TSplitter(this);
  splitSamples->SetName("splitSamples");
  splitSamples->SetParent(this);
  splitSamples->SetAlign(alRight);
  splitSamples->SetVisible(false);

  chartHistogram = new THistogramChart(this, FTitle);
  chartHistogram->SetName("chartHistogram");
  chartHistogram->SetParent(this);
  chartHistogram->SetAlign(alClient);
  chartHistogram->ZoomAllowed = false;
  // Leaves room above the plot for the title at 4 pixels and the line captions at 23 pixels.
  chartHistogram->MarginTop = 44;
  chartHistogram->MarginLeft = 56;
  chartHistogram->MarginBottom = 44;
  chartHistogram->LeftAxis().Title.Caption = "Frequency";
  // The axis draws no labels of its own, because the bars bring theirs and place them on the axis.
  chartHistogram->BottomAxis().LabelsVisible = false;
  chartHistogram->BottomAxis().GridVisible = false;
  chartHistogram->BottomAxis().LabelsSize = 14;  // room for the bars' labels
  // Stands until the first Recompute, which replaces or clears it.
  FTitle = "Signal values";
  // Caption positions depend on the axis scale, so they are worked out anew before the axes are
  // drawn, which also covers a resized chart.
  chartHistogram->OnBeforeDrawAxes = [this](chart::TCustomChart*) { PlaceCaptions(); };
  chartHistogram->OnMouseDown = [this](TObject*, TMouseButton Button, TShiftState, int X, int Y) {
    if (Button == mbLeft) chartMouseDown(X, Y);
  };

  Series1 = new chart::TBarSeries(this);
  Series1->SetName("Series1");
  Series1->BarWidthPercent = 80;
  Series1->Marks.Angle = 90;
  Series1->LabelsOnAxis = true;
  Series1->SeriesColor = clRed;
  Series1->OnGetMarkText = [this](int, double V) -> String {
    // The percentage is taken from the bar's height: 25 of 200 samples give 12.5 percent, and a
    // cumulative bar gives its running share. Without a positive base the mark is empty.
    if (Action("actShowPercentAxis")->Checked()) {
      const double m = PercentBase();
      return m > 0 ? FormatFloat("0.00", V * 100 / m) + " %" : String();
    }
    // An empty bin gets no "0" mark in count mode.
    const String text = FloatToStr(V);
    return text == "0" ? String() : text;
  };
  Series1->OnGetAxisLabel = [this](int Index, const String& Label) -> String {
    // Tests the bin's own count, not the bar height. In cumulative mode a bin that adds nothing
    // therefore loses its label although its bar is as high as the one before.
    return Index < static_cast<int>(FCounts.size()) && FCounts[Index] == 0 ? String() : Label;
  };
  Series1->SetParentChart(chartHistogram);
  // Thin bars filled in cumulative mode alone, where they show each bin's own count inside the
  // running total of Series1.
  Series2 = new chart::TBarSeries(this);
  Series2->SetName("Series2");
  Series2->BarWidthPercent = 5;
  Series2->SeriesColor = clRed;
  Series2->BarPenColor = clNone;
  Series2->Marks.Visible = false;
  Series2->SetParentChart(chartHistogram);

  // Each line gets a caption with the same index. Both stay inactive until DrawLines decides that
  // the line is to be shown.
  for (int k = 0; k < 7; ++k) {
    Lines[k] = new chart::TColorLineTool(this);
    Lines[k]->SetName("ChartTool" + std::to_string(k + 1));
    Lines[k]->Axis = &chartHistogram->BottomAxis();
    Lines[k]->Pen.Width = 2;
    Lines[k]->Active = false;
    Lines[k]->SetParentChart(chartHistogram);
    Captions[k] = new chart::TAnnotationTool(this);
    Captions[k]->SetName("ChartCaption" + std::to_string(k + 1));
    Captions[k]->Text = kLineCaptions[k];
    Captions[k]->Top = 23;
    Captions[k]->Active = false;
    Captions[k]->SetParentChart(chartHistogram);
  }

  SaveDialog = new TSaveDialog(this);
  SaveDialog->SetName("SaveDialog");
  SaveDialog->Filter = "Comma delimited (*.csv)|*.csv";
  SaveDialog->DefaultExt = "csv";
  SaveDialog->Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
  SaveImageDialog = new TSaveDialog(this);
  SaveImageDialog->SetName("SaveImageDialog");
  SaveImageDialog->Title = "Save histogram to image file";
  SaveImageDialog->Filter = "JPEG image (*.jpg;*.jpeg;*.jpe;*.jfif)|*.jpg;*.jpeg;*.jpe;*.jfif";
  SaveImageDialog->DefaultExt = "jpg";
  SaveImageDialog->Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};

  // Runs only while a request is parked; Request switches it on.
  timerRequest = new TTimer(this);
  timerRequest->SetName("timerRequest");
  timerRequest->SetEnabled(false);
  timerRequest->SetInterval(500);
  timerRequest->SetOnTimer([this](TObject*) { timerRequestTimer(); });
}

void TfrmHistograms::BuildActions() {
  ActionList = new TActionList(this);
  ActionList->SetName("ActionList");
  int left = 2;
  // The callback makes one toolbar button per action and moves left along, so the buttons stand in
  // the order of kActions.
  MakeAnalysisActions(
      this, ActionList, kActions, std::size(kActions), [&](const TAnalysisAction& d, TAction* a) {
        auto* b = new TButton(this);
        // Skips the three letters "act": actPrint gets the button btnPrint.
        b->SetName(std::string("btn") + (d.Name + 3));
        b->SetParent(tbHistogram);
        b->SetAction(a);
        // About 6 pixels per character plus 8, at least 60. "Print" would need 38 and gets 60,
        // while the 23 characters of "Cumulative distribution" get 146.
        const int width = std::max(60, 8 + static_cast<int>(std::string(d.Caption).size()) * 6);
        b->SetBounds(left, 1, width, 24);
        left += width + 2;
      });
  Action("actIntervalIncrement")->OnExecute = [this](TObject*) { actIntervalIncrementExecute(); };
  Action("actIntervalDecrement")->OnExecute = [this](TObject*) { actIntervalDecrementExecute(); };
  Action("actBusTiming")->OnExecute = [this](TObject*) { actBusTimingExecute(); };
  Action("actExportCSV")->OnExecute = [this](TObject*) { actExportCSVExecute(); };
  Action("actExportImage")->OnExecute = [this](TObject*) { actExportImageExecute(); };
  Action("actPrint")->OnExecute = [this](TObject*) { actPrintExecute(); };
  // Percentages change nothing but the mark texts, which come from the series' callback, so a
  // repaint is enough.
  Action("actShowPercentAxis")->OnExecute = [this](TObject*) { chartHistogram->Invalidate(); };
  // The counts per bin stay valid, so the bars are rebuilt from them without reading the file
  // again.
  Action("actCumulative")->OnExecute = [this](TObject*) { DrawBars(); };
  Action("actFullLabels")->OnExecute = [this](TObject*) { DrawBars(); };
  Action("actShowDeviations")->OnExecute = [this](TObject*) { DrawLines(); };
}

// The checked state of the action is the one place where the mode is kept.
bool TfrmHistograms::BusTiming() const { return Action("actBusTiming")->Checked(); }

// ---------------------------------------------------------------- requests

void TfrmHistograms::ShowYvdItem(TyvdSignal* Signal, int Tab) {
  if (!Signal) return;
  Request({ikYvd, Signal, Signal->Root, Tab, 0});
}

void TfrmHistograms::ShowMdfItem(TmdfCN* Signal) {
  if (!Signal) return;
  Request({ikMdf, Signal, Signal->Root, 0, 0});
}

void TfrmHistograms::ShowPinItem(TPinChannel* Channel) {
  if (!Channel) return;
  // The record count is part of the request, so a channel that has grown is taken again although
  // its pointer is the same.
  Request({ikPin, Channel, Channel->Root, 0, Channel->RecordCount});
}

void TfrmHistograms::Request(const TRequest& R) {
  // A repeat of the shown item is dropped here, which saves reading the samples again.
  if (FShown.Kind == R.Kind && FShown.Item == R.Item && FShown.Tab == R.Tab &&
      FShown.RecordCount == R.RecordCount)
    return;
  if (FBusy) {
    // There is one waiting place: a newer request replaces an older one, so after a quick run
    // through several items the last one is taken.
    FPending = R;
    timerRequest->SetEnabled(true);
    return;
  }
  Take(R);
}

void TfrmHistograms::timerRequestTimer() {
  // The timer is left running, so the parked request is tried again at the next tick.
  if (FBusy) return;
  timerRequest->SetEnabled(false);
  // Copied and cleared before the call: taking an item can process messages, and a request parked
  // during that must not be wiped afterwards.
  const TRequest r = FPending;
  FPending = TRequest();
  if (r.Kind != ikNone) Request(r);
}

// To be called before the objects of a root are destroyed, since both requests hold bare pointers
// to its items.
void TfrmHistograms::ForgetRoot(const void* Root) {
  if (!Root) return;
  // A parked request would otherwise have its item dereferenced by the timer later on.
  if (FPending.Root == Root) {
    FPending = TRequest();
    timerRequest->SetEnabled(false);
  }
  // The shown item's address may be taken by an item of a file opened later: it must not count
  // as already shown then. The bars stay until another item is taken.
  if (FShown.Root == Root) FShown = TRequest();
}

// Drops what belongs to the previous item, including its file. Edges and counts are left to
// Recompute, which has to follow.
void TfrmHistograms::ResetItem() {
  HideMemo();
  if (!FTempFile.empty()) std::remove(FTempFile.c_str());
  FTempFile.clear();
  FCount = FValueCount = 0;
  FValue = FStep = FWork = TStats();
  FTwoState = FNonNumeric = false;
  FItemName.clear();
  FItemUnits.clear();
  FSourceName.clear();
}

void TfrmHistograms::Take(const TRequest& R) {
  // Set for the whole run, because reading can process messages and a selection made then would
  // start a second run on the same members.
  FBusy = true;
  try {
    ResetItem();
    // Noted before the reading, so an item that yields no data also counts as shown and is not
    // read again on each repeat.
    FShown = R;
    switch (R.Kind) {
      case ikYvd:
        TakeYvd(static_cast<TyvdSignal*>(R.Item), R.Tab);
        break;
      case ikMdf: {
        auto* c = static_cast<TmdfCN*>(R.Item);
        FItemName = c->Name;
        FItemUnits = c->Unit;
        FSourceName = TfrmGlobal::ExtractFileNameWithoutExt(c->Root ? c->Root->FileName : "");
        FTwoState = c->BitCount == 1;
        // Strings and byte arrays have no value to bin, but their sample times still serve bus
        // timing.
        FNonNumeric = c->DataType == mdtString || c->DataType == mdtByteArray;
        TakeByPointReader(c, FNonNumeric);
        break;
      }
      case ikPin: {
        auto* c = static_cast<TPinChannel*>(R.Item);
        FItemName = c->Name;
        FItemUnits = c->Units;
        FTwoState = c->BitLength == 1;
        FNonNumeric = c->DataType == 1 || c->DataType == 2;
        TakeByPointReader(c, FNonNumeric);
        break;
      }
      case ikNone:
        break;
    }
    // Runs even when taking failed; the counts are still zero from ResetItem then, and the chart
    // is cleared.
    Recompute();
  } catch (...) {
    // Without this reset an exception would leave the form busy, and each later request for
    // another item would be parked for good.
    FBusy = false;
    throw;
  }
  FBusy = false;
}

// Copies the samples to the temporary file and gathers both statistics in the same pass. On false
// FTempFile and the counts stay as ResetItem left them.
bool TfrmHistograms::TakeByPointReader(void* Signal, bool NonNumeric) {
  const std::string name = GetDvUtils()->NewTempFileName(".ydd");
  TExportFile out;
  if (!out.Create(name)) return false;
  TdvPointReader reader;
  reader.SetTimeCompare(0);
  reader.AddItem(static_cast<TObject*>(Signal), 0);
  reader.PrepareRows();
  TSums values, steps;
  double previous = 0;
  int64_t n = 0;
  bool ok = true;
  TValueList row;
  for (bool end = false; !end && ok;) {
    double progress = 0;
    // The row is handled before the end flag is tested, so a last row delivered together with the
    // flag is not lost.
    end = reader.ReadNextRow(row, progress);
    const double t = reader.Options.RowTime;
    // Rows without a time or a value are skipped altogether; the next step is then measured from
    // the last row that was kept.
    if (std::isnan(t) || row.empty() || row[0] == nullptr) continue;
    // Zero is a placeholder for non-numeric samples: the record keeps its size and its time, and
    // Recompute does not bin the value.
    const double v = NonNumeric ? 0.0 : *static_cast<const double*>(row[0]);
    ok = out.WriteDouble(t) && out.WriteDouble(v);
    // NaN and infinite values go to the file, as their times count for the steps, but stay out of
    // the statistics. FCount can therefore be larger than FValueCount.
    if (std::isfinite(v)) values.Add(v);
    if (n > 0) steps.Add(t - previous);
    previous = t;
    ++n;
    // Requests made meanwhile (a new grid selection) wait for the timer.
    if (n % kBlockRecords == 0 && Application) Application->ProcessMessages();
  }
  if (!ok || !out.Finish()) {
    // A partly written file is removed here because its name has not reached FTempFile, so no
    // later cleanup would find it.
    std::remove(name.c_str());
    return false;
  }
  FTempFile = name;
  FCount = n;
  FValueCount = values.N;
  if (values.N > 0) {
    const double mean = values.Sum / values.N;
    // The deviation is the root of the mean square less the squared mean: 2 and 4 give 10 - 9,
    // hence 1. Rounding can push the difference just below zero for nearly constant data, which
    // max() catches.
    FValue = {values.Min, values.Max, mean,
              std::sqrt(std::max(0.0, values.Squares / values.N - mean * mean))};
  }
  if (steps.N > 0) {
    const double mean = steps.Sum / steps.N;
    FStep = {steps.Min, steps.Max, mean,
             std::sqrt(std::max(0.0, steps.Squares / steps.N - mean * mean))};
  }
  return true;
}

bool TfrmHistograms::TakeYvd(TyvdSignal* Signal, int Tab) {
  TyvdRoot* root = Signal->Root;
  FItemName = Signal->Name;
  FItemUnits = Signal->Unit;
  FSourceName = TfrmGlobal::ExtractFileNameWithoutExt(root ? root->SourceFileName : "");
  FTwoState = Signal->GetBitSize() == 1;
  FNonNumeric = Signal->GetDataType() == 1 || Signal->GetDataType() == 2;
  // The names are already set at this point, but without a root there are no samples, so the chart
  // ends up empty.
  if (!root) return false;
  // Has to run before TabInfo is read in the next lines.
  root->BuildSignalTabInfo();
  if (Tab < 0 || Tab >= static_cast<int>(Signal->TabInfo.size())) return false;
  const TyvdSignalTabPointInfo info = Signal->TabInfo[static_cast<size_t>(Tab)];
  if (info.PointCount == 0) return false;
  TdvExportExtractSettings settings;
  settings.Tab = Tab;
  settings.Handles = {Signal->GetItemHandle()};
  std::vector<TyddExtractedFile> files;
  // One handle alone is requested, so the lookup can return this signal without looking at its
  // argument.
  const auto signalOf = [Signal](uint16_t) { return Signal; };
  if (!ExtractYvdRoot(*root, settings, signalOf, files) || files.empty()) return false;
  // The first extracted file serves as the sample file; further ones are deleted at once, since
  // nothing else would remove them.
  for (size_t i = 1; i < files.size(); ++i) std::remove(files[i].FileName.c_str());
  FTempFile = files[0].FileName;
  std::FILE* f = std::fopen(FTempFile.c_str(), "rb");
  if (f) {
    std::fseek(f, 0, SEEK_END);
    // The record count follows from the file size: 160 bytes are 10 records.
    FCount = std::ftell(f) / kRecordSize;
    std::fclose(f);
  }
  // The statistics are the recording's own of that tab.
  const double c = info.PointCount;
  FValueCount = info.PointCount;
  const double mean = info.Sum / c;
  // Rounding can make the difference slightly negative, and the root is then NaN; the finite test
  // in the next line turns that into 0.
  const double dev = std::sqrt(info.SumOfSquares / c - mean * mean);
  FValue = {info.MinValue, info.MaxValue, mean, std::isfinite(dev) ? RoundHalfUp2(dev) : 0};
  // One point fewer than samples, as steps lie between them. A single point has no step, and its
  // NaN becomes a deviation of 0.
  const double steps = c - 1;
  const double stepDev =
      steps > 0
          ? std::sqrt(info.SumOfSquaredIntervals / steps - info.MeanInterval * info.MeanInterval)
          : NAN;
  FStep = {info.ShortestInterval, info.LongestInterval, info.MeanInterval,
           std::isfinite(stepDev) ? RoundHalfUp2(stepDev) : 0};
  return true;
}

// ---------------------------------------------------------------- computing

double TfrmHistograms::PercentBase() const {
  // 101 samples have 100 steps between them. With no samples bus timing gives -1, which is why
  // callers test for a value above 0.
  return BusTiming() ? static_cast<double>(FCount - 1) : static_cast<double>(FValueCount);
}

void TfrmHistograms::Recompute() {
  const bool bus = BusTiming();
  const TPrecision p = Precision();
  FEdges.clear();
  FCounts.clear();
  FBinWidth = 0;
  chartHistogram->BottomAxis().Title.Caption = bus ? "Milliseconds" : FItemUnits;
  // The statistics of the current mode; the lines and the bin edges work from this copy without
  // asking for the mode.
  FWork = bus ? FStep : FValue;
  // Nothing to bin: no samples, no steps (bus timing) or no finite value.
  const bool empty = bus ? FCount < 2 : FValueCount == 0;
  if (empty) {
    FTitle.clear();
    Series1->Clear();
    Series2->Clear();
    for (int k = 0; k < 7; ++k) Lines[k]->Active = Captions[k]->Active = false;
    chartHistogram->Invalidate();
    return;
  }
  const double span = FWork.Max - FWork.Min;
  // Steps cannot be told apart below one tick, so a short span lowers the bin count. At 1 ms
  // resolution 50 bins need 0.05 s; a span of 0.0104 s gives ceil(11.4) = 12 bins. The lowered
  // count stays in FBinCount for later computations.
  if (bus && FBinCount / p.Ticks > span)
    FBinCount = static_cast<int>(std::ceil((span + p.Resolution) * p.Ticks));
  const bool twoState = FTwoState && !bus;
  FBinWidth = twoState ? 1 : span / FBinCount;
  if (bus && !(span < FBinCount / p.Ticks)) FBinWidth -= p.Resolution;
  if (bus)
    FTitle =
        "Item: " + FItemName + " / Bin size: " + FormatFloat(p.MsFormat, FBinWidth * 1000) + " ms";
  else
    FTitle = "Item: " + FItemName + " / Bin size: " + General7(FBinWidth) + " " + FItemUnits;
  if (twoState) {
    // A one-bit signal gets one bar at each of its two values instead of ranges, whatever the bin
    // count is.
    FEdges = {FWork.Min, FWork.Max};
  } else {
    // Equal values give a width of 0, and one bin with the maximum as its edge is enough.
    const int edges = FBinWidth != 0 ? FBinCount : 1;
    // Each edge is the upper end of its bin: 0 to 10 in 5 bins gives 2, 4, 6, 8 and then 10. The
    // last one is the maximum itself rather than a product, so rounding cannot move it.
    for (int i = 1; i < edges; ++i) FEdges.push_back(i * FBinWidth + FWork.Min);
    FEdges.push_back(FWork.Max);
  }
  FCounts.assign(FEdges.size(), 0);
  // Values of a non-numeric item are the zeros written as placeholders, so its counts stay 0
  // outside bus timing.
  if (!FNonNumeric || bus) {
    std::FILE* f = FTempFile.empty() ? nullptr : std::fopen(FTempFile.c_str(), "rb");
    if (!f) return;
    std::vector<double> block(kBlockRecords * 2);
    bool first = true;
    // Declared outside the block loop, so the step across a block boundary is measured like the
    // others.
    double previous = 0;
    for (size_t got; (got = std::fread(block.data(), kRecordSize, kBlockRecords, f)) > 0;) {
      for (size_t i = 0; i < got; ++i) {
        const double t = block[2 * i], v = block[2 * i + 1];
        if (bus) {
          if (!first) AddSample(t - previous);
          previous = t;
          first = false;
        } else if (std::isfinite(v)) {
          AddSample(v);
        }
      }
    }
    std::fclose(f);
  }
  // The captions are placed here before DrawBars sets the axis range; the chart's handler places
  // them again before it draws.
  DrawLines();
  DrawBars();
}

// FEdges must not be empty. With edges 2, 4, 6, 8, 10 the value 4 goes to the second bin, 4.1 to
// the third, and 11 to the last, so no sample is dropped.
void TfrmHistograms::AddSample(double X) {
  const size_t last = FEdges.size() - 1;
  // The first edge (the last one aside) at or above X takes it; anything else the last bin.
  const auto it = std::lower_bound(FEdges.begin(), FEdges.begin() + last, X);
  ++FCounts[static_cast<size_t>(it - FEdges.begin())];
}

// ---------------------------------------------------------------- drawing

std::string TfrmHistograms::BarLabel(int Index) const {
  const double edge = FEdges[static_cast<size_t>(Index)];
  const bool full = Action("actFullLabels")->Checked();
  std::string label, lower;
  if (!BusTiming()) {
    label = General7(edge);
    // An edge is the upper end of its bin, so the lower end is one bin width below.
    lower = General7(edge - FBinWidth);
  } else {
    // Milliseconds, as the axis title and the bin size say.
    const TPrecision p = Precision();
    const bool upper = full || FBinWidth > p.Resolution;
    label = FormatFloat(p.MsFormat, (upper ? edge : edge - FBinWidth) * 1000);
    lower = FormatFloat(p.MsFormat, (edge - FBinWidth) * 1000);
  }
  // A range is written only when its two ends differ as text, and not for a one-bit signal, whose
  // bars stand for single values.
  if (full && !(FTwoState && !BusTiming()) && lower != label) label = lower + " .. " + label;
  return label;
}

void TfrmHistograms::DrawBars() {
  Series1->Clear();
  Series2->Clear();
  // Nothing to draw before the first item or after an empty one.
  if (FEdges.empty()) {
    chartHistogram->Invalidate();
    return;
  }
  const bool cumulative = Action("actCumulative")->Checked();
  // The value axis from 0 with room for the marks; the bottom axis half a bar beyond the ends.
  double top = 0, total = 0;
  // In cumulative mode the assignment inside max() adds up the total on the way: counts 3, 5, 2
  // give a top of 10, otherwise 5.
  for (uint32_t c : FCounts) top = std::max(top, cumulative ? (total += c) : c);
  chartHistogram->LeftAxis().Automatic = false;
  // 15 percent of headroom, so a top of 10 gives an axis to 11.5. The lower bound of 1 keeps a
  // valid range when all counts are 0.
  chartHistogram->LeftAxis().SetMinMax(0, std::max(1.0, top * 1.15));
  // A single bin has no neighbour to measure from, so a tenth of its edge is used, at least 0.5:
  // edge 20 gives 2, edge 0 gives 0.5.
  const double half =
      FEdges.size() > 1 ? (FEdges[1] - FEdges[0]) / 2 : std::max(std::fabs(FEdges[0]) * 0.1, 0.5);
  chartHistogram->BottomAxis().Automatic = false;
  chartHistogram->BottomAxis().SetMinMax(FEdges.front() - half, FEdges.back() + half);
  double running = 0;
  for (size_t i = 0; i < FEdges.size(); ++i) {
    running += FCounts[i];
    const std::string label = BarLabel(static_cast<int>(i));
    if (cumulative) {
      Series1->AddBar(FEdges[i], running, label);
      // The label is left empty, as the bar of Series1 at the same place already carries it.
      Series2->AddBar(FEdges[i], FCounts[i], "");
    } else {
      Series1->AddBar(FEdges[i], FCounts[i], label);
    }
  }
  chartHistogram->Invalidate();
}

void TfrmHistograms::DrawLines() {
  const bool twoState = FTwoState && !BusTiming();
  const bool show = Action("actShowDeviations")->Checked();
  const bool meanActive = FCount > 0;
  // Bars are centred on the upper edge of their bin, half a width above the middle of the values
  // they hold. The lines are moved by the same amount: with width 2 a mean of 3 is drawn at 4, on
  // the bar for 2 to 4. One-bit bars stand on the values themselves and need no shift.
  const double meanValue = twoState ? FWork.Mean : FWork.Mean + FBinWidth / 2;
  for (int k = 0; k < 7; ++k) {
    const double v = meanValue + kLineFactor[k] * FWork.Deviation;
    // With a deviation of 0 the six outer lines would lie on the mean line, so they are left out.
    const bool base = k == 0 ? meanActive : meanActive && FWork.Deviation > 0;
    // Lines outside the range of the data are hidden, for example the one at -3 deviations when it
    // lies below the minimum.
    const bool shown = base && show && v >= FWork.Min && v <= FWork.Max;
    Lines[k]->Value = v;
    Lines[k]->Active = shown;
    Captions[k]->Active = shown;
  }
  PlaceCaptions();
  chartHistogram->Invalidate();
}

void TfrmHistograms::PlaceCaptions() {
  // Serves just as a canvas to measure text on; nothing is drawn into it.
  TBitmap probe(1, 1);
  for (int k = 0; k < 7; ++k) {
    if (!Captions[k]->Active) continue;
    probe.Canvas().Font().SetSize(Captions[k]->FontSize);
    const int w = probe.Canvas().TextWidth(Captions[k]->Text) + 4;
    const int x = chartHistogram->BottomAxis().CalcPosValue(Lines[k]->Value);
    // Centres the caption on its line: at x = 200 and a width of 40 the left side is 178.
    Captions[k]->Left = x - w / 2 - 2;
    Captions[k]->Top = 23;
  }
}

// ---------------------------------------------------------------- bins, memo

std::string TfrmHistograms::RangeText(int Index) const {
  const double edge = FEdges[static_cast<size_t>(Index)];
  // One-bit bins stand for a value, not for a range.
  if (FTwoState) return General7(edge);
  return General7(edge - FBinWidth) + " .. " + General7(edge);
}

void TfrmHistograms::HideMemo() {
  memoSamples->SetVisible(false);
  splitSamples->SetVisible(false);
}

void TfrmHistograms::chartMouseDown(int X, int Y) {
  const int bar = Series1->Clicked(X, Y);
  // A click beside the bars closes the sample list.
  if (bar < 0) {
    HideMemo();
    return;
  }
  // Bus timing bins hold steps rather than samples, so there is nothing to list. Empty bins are
  // passed over too, and a list already open stays.
  if (BusTiming() || bar >= static_cast<int>(FCounts.size()) || FCounts[bar] == 0) return;
  ShowBinSamples(bar);
}

void TfrmHistograms::ShowBinSamples(int Bin) {
  memoSamples->Lines().Clear();
  memoSamples->Lines().Add("Bin range: " + RangeText(Bin));
  memoSamples->Lines().Add(std::string(40, '-'));
  const TPrecision p = Precision();
  if (std::FILE* f = std::fopen(FTempFile.c_str(), "rb")) {
    std::vector<double> block(kBlockRecords * 2);
    const size_t last = FEdges.size() - 1;
    for (size_t got; (got = std::fread(block.data(), kRecordSize, kBlockRecords, f)) > 0;)
      for (size_t i = 0; i < got; ++i) {
        const double t = block[2 * i], v = block[2 * i + 1];
        // Left out as in Recompute, where such values were not counted either.
        if (!std::isfinite(v)) continue;
        // The same search as in AddSample. Both must stay alike, or the list would not match the
        // height of the bar.
        const auto it = std::lower_bound(FEdges.begin(), FEdges.begin() + last, v);
        if (it - FEdges.begin() != Bin) continue;
        memoSamples->Lines().Add(FormatFloat(p.SFormat, t) + " : " + General7(v));
      }
    std::fclose(f);
  }
  memoSamples->SetVisible(true);
  splitSamples->SetVisible(true);
  // Puts the splitter directly left of the memo, between it and the chart, so that dragging it
  // resizes the memo.
  splitSamples->SetLeft(memoSamples->Left() - splitSamples->Width());
}

// ---------------------------------------------------------------- actions

void TfrmHistograms::actIntervalIncrementExecute() {
  // The two bars of a one-bit signal do not depend on the bin count.
  if (FTwoState) return;
  // The list belongs to a bin of the old division, so it is closed before the bins change.
  HideMemo();
  FBinCount = std::min(FBinCount + kBinStep, kMaxBins);
  Recompute();
}

void TfrmHistograms::actIntervalDecrementExecute() {
  if (FTwoState) return;
  if (BusTiming() && FBinCount / 1000.0 > FWork.Max - FWork.Min) return;
  HideMemo();
  FBinCount = std::max(FBinCount - kBinStep, kMinBins);
  Recompute();
}

void TfrmHistograms::actBusTimingExecute() {
  HideMemo();
  // The sample file holds times as well as values, so the recording need not be read again for the
  // other mode.
  Recompute();
}

std::string TfrmHistograms::CsvFileName() const {
  return FSourceName + "[" + TfrmGlobal::RemoveInvalidFileNameChars(FItemName) + "]_histogram.csv";
}

std::string TfrmHistograms::ImageFileName() const {
  return FSourceName + "[" + TfrmGlobal::RemoveInvalidFileNameChars(FItemName) + "]_histogram.jpg";
}

bool TfrmHistograms::WriteCsvReport(const std::string& FileName) {
  if (FCount == 0) return false;
  std::string title = Trim(FTitle);
  // Breaks the title into lines at each slash followed by a space; a unit such as km/h stays
  // whole. The loop ends because the inserted text never contains the searched one.
  for (size_t at; (at = title.find("/ ")) != std::string::npos;) title.replace(at, 2, "\r\n");
  const bool cumulative = Action("actCumulative")->Checked();
  std::string text = "File: " + FSourceName + "\r\n" + title + "\r\n";
  text += std::string("Data type: ") + (cumulative ? "Cumulative " : "Normal ") +
          (BusTiming() ? "Bus timings" : "Samples") + "\r\n\r\n";
  text += "Value range, Sample count, Frequency %\r\n";
  const double m = PercentBase();
  // Taken from the drawn bars, so the report follows the cumulative and full label switches as the
  // chart does.
  for (int i = 0; i < Series1->Count(); ++i) {
    const double v = Series1->YValues()[i];
    text += Series1->Label(i) + "," + std::to_string(static_cast<int64_t>(std::floor(v))) + "," +
            (m > 0 ? FormatFloat("0.00", v * 100 / m) : std::string("0.00")) + " %\r\n";
  }
  TExportFile out;
  // The first step that fails ends the chain, and the caller reports the failure.
  return out.Create(FileName) && out.Write(text) && out.Finish();
}

void TfrmHistograms::actExportCSVExecute() {
  SaveDialog->FileName = CsvFileName();
  if (!SaveDialog->Execute()) return;
  const TCursor cursor = Screen->Cursor;
  Screen->Cursor = crHourGlass;
  const bool ok = WriteCsvReport(SaveDialog->FileName);
  Screen->Cursor = cursor;
  if (ok)
    ProgramMessageDlg("Histogram data report successfully exported!", mtInformation, {mbOK}, 0, -1,
                      -1, "");
  else
    ProgramMessageDlg(
        "File cannot be created! Please ensure file is not in use by other applications!",
        mtWarning, {mbOK}, 0, -1, -1, "");
}

void TfrmHistograms::actExportImageExecute() {
  SaveImageDialog->FileName = ImageFileName();
  if (!SaveImageDialog->Execute()) return;
  TBitmap bmp;
  bmp.SetSize(chartHistogram->Width(), chartHistogram->Height());
  bmp.Canvas().Brush().Color = clWhite;
  // Pixels that the chart does not paint itself come out white in the image.
  bmp.Canvas().FillRect(Rect(0, 0, bmp.Width(), bmp.Height()));
  chartHistogram->PaintTo(bmp);
  TJPEGImage jpg;
  jpg.Assign(&bmp);
  jpg.CompressionQuality = 80;
  jpg.SaveToFile(SaveImageDialog->FileName);
}

void TfrmHistograms::actPrintExecute() {
  // Has no owner, so the unique_ptr alone frees the form, and the image it owns, once the modal
  // preview is closed.
  auto preview = std::make_unique<TForm>(nullptr);
  preview->SetName("frmPrintPreview");
  preview->SetCaption("Print Preview");
  auto* image = new TImage(preview.get());
  image->SetName("imgChart");
  image->SetParent(preview.get());
  image->SetAlign(alClient);
  image->Picture().Bitmap().SetSize(chartHistogram->Width(), chartHistogram->Height());
  // The preview shows a snapshot of the chart at its present size.
  chartHistogram->PaintTo(image->Picture().Bitmap());
  preview->ShowModal();
}
