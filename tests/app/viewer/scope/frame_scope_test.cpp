// The scope frame on scripted sets: data model and lifecycle, drawing, the item grid, value
// axes, action states, cursors and the chart's mouse selection.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "ScriptedSets.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/Jpeg.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/clock.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

// Builds N samples at times k * Step with raw values k * Slope, and sets End to the last sample's
// time. The defaults give 11 samples with value equal to time over [0, 10] s, which is why so many
// expectations below end at 10. N must be at least 1, or End turns negative.
scripted::Item Ramp(const std::string& Name, const std::string& Unit, int N = 11, double Step = 1,
                    double Slope = 1) {
  scripted::Item it;
  it.Name = Name;
  it.Unit = Unit;
  for (int k = 0; k < N; ++k) it.Samples.push_back({k * Step, k * Slope});
  it.End = (N - 1) * Step;
  return it;
}

// The frame owns the signal sets once they are handed over. The raw pointers here only look into
// them, so they go stale as soon as a set is replaced or the frame is destroyed.
struct Frame : ::testing::Test {
  std::unique_ptr<TdvFrameScope> f;
  scripted::Mdf* mdf = nullptr;
  scripted::Yvd* yvd = nullptr;
  scripted::Cs* cs = nullptr;
  scripted::Pin* pin = nullptr;
  // Used only by address, as the identity of the recording an item comes from. The values do not
  // matter.
  int root1 = 0, root2 = 0;

  // The scope columns are global state shared by the tests, so they are reset before the frame is
  // built and again in TearDown.
  void SetUp() override {
    ResetScopeColumns();
    f = std::make_unique<TdvFrameScope>(nullptr);
    // The chart's own size, not the frame's layout, sets the plot width here.
    f->scope->SetAlign(alNone);
    f->scope->SetBounds(0, 0, 1015, 400);
  }
  void TearDown() override {
    // The frame goes first, while the columns it was built with are still in place. Taking the
    // message log afterwards empties it, so a later test that counts messages starts from none.
    f.reset();
    ResetScopeColumns();
    TakeMessageDlgLog();
  }
  // All four sets given, each scripted.
  void GiveSets() {
    // The raw pointers have to be taken before the moves, which leave the unique_ptrs null. A
    // second call replaces all four sets and points the members at the new ones.
    auto m = std::make_unique<scripted::Mdf>();
    auto y = std::make_unique<scripted::Yvd>();
    auto c = std::make_unique<scripted::Cs>();
    auto p = std::make_unique<scripted::Pin>();
    mdf = m.get();
    yvd = y.get();
    cs = c.get();
    pin = p.get();
    f->SetMdfSignalSet(std::move(m));
    f->SetYvdSignalSet(std::move(y));
    f->SetCsSignalSet(std::move(c));
    f->SetPinSignalSet(std::move(p));
  }
  // The plot width in pixels. It shifts with the left margin, which the frame itself sets from the
  // axis mode and the labels, so take it close to where it is used.
  int Resolution() const {
    return f->scope->Width() - f->scope->MarginLeft - f->scope->MarginRight;
  }
  // The points the series really holds after a draw, in drawing order, not the scripted samples.
  std::vector<std::pair<double, double>> Points(TScopeCustomData* d) {
    std::vector<std::pair<double, double>> r;
    for (int i = 0; i < d->Series->Count(); ++i)
      r.push_back({d->Series->XValues()[i], d->Series->YValues()[i]});
    return r;
  }
  void Pump(unsigned Ms) {
    // Time has to pass before the messages are processed, so that a timer falling due within Ms
    // fires in this same call.
    win::Sleep(Ms);
    Application->ProcessMessages();
  }
};

}  // namespace

TEST_F(Frame, NewFrameStateSettingsAndModes) {
  EXPECT_TRUE(f->IsEmpty());
  EXPECT_TRUE(f->RecordingMode());
  EXPECT_EQ(f->TimeAxisFormat, 1);
  const TColor defaults[18] = {0x000080, 0x800000, 0x008000, 0x006080, 0x800070, 0x806000,
                               0x0000C0, 0xC00000, 0x009900, 0x0073C0, 0xC000A8, 0xC07300,
                               0x0000C8, 0xC80000, 0x00B700, 0x008AC8, 0xC800C8, 0xC88A00};
  // Trace colours are numbered from 1 while the array starts at 0. TColor keeps red in the lowest
  // byte, so 0x000080 is a dark red and 0x800000 a dark blue.
  for (int n = 1; n <= 18; ++n) EXPECT_EQ(f->TraceColor(n), defaults[n - 1]) << n;
  EXPECT_TRUE(f->GroupByUnits);
  EXPECT_TRUE(f->Action("actTextLabels")->Checked());
  EXPECT_TRUE(f->Action("actShowLocator")->Checked());
  EXPECT_FALSE(f->Separate());
  EXPECT_FALSE(f->AxisMode());
  for (const char* name :
       {"pnlClient", "pnlLeftPanels", "pnlGrid", "gridDetails", "pgAxisGroups", "pnlScope", "scope",
        "progressLoad", "scopeScrollBar", "DataScroll", "pnlSeparateTrackBar", "btnSeparateItems",
        "yvdTabs", "timerShowPoints", "timerHideScope"})
    EXPECT_NE(f->FindComponent(name), nullptr) << name;

  TMemIniFile ini("");
  // Only colour 3 is stored, so colour 4 has to keep its default. The value 255 is pure red and
  // reads back as 0x0000FF.
  ini.WriteInteger("dvOscilloscope", "Line3Color", 255);
  ini.WriteBool("dvOscilloscope", "AxisMode", true);
  ini.WriteBool("dvOscilloscope", "GroupByUnits", false);
  TdvFrameScope g(nullptr, &ini);
  EXPECT_EQ(g.TraceColor(3), 0x0000FF);
  EXPECT_EQ(g.TraceColor(4), 0x006080);
  EXPECT_TRUE(g.AxisMode());
  EXPECT_FALSE(g.GroupByUnits);

  // Pin layout without data files still reads as recording mode.
  f->SetRecordingMode(false);
  EXPECT_TRUE(f->RecordingMode());
  EXPECT_TRUE(f->DataScroll->Visible());
  f->AddDataFileName("a.csv");
  EXPECT_FALSE(f->RecordingMode());
  // File names are compared without regard to case, so this counts as the file already listed and
  // the list stays at one entry.
  f->AddDataFileName("A.CSV");
  EXPECT_EQ(f->DataFiles().size(), 1u);
  // Going back to recording mode also empties the list of data files.
  f->SetRecordingMode(true);
  EXPECT_TRUE(f->RecordingMode());
  EXPECT_TRUE(f->DataFiles().empty());
}

TEST_F(Frame, ItemsWaitForAllSetsAndTabModeRefusesOtherRecordings) {
  auto m = std::make_unique<scripted::Mdf>();
  m->Add(Ramp("Speed", "km/h"));
  // The frame has no MDF set yet, so it keeps the one passed in and this pointer stays usable
  // after the move. When a set is already held, the added items end up in that set instead, as the
  // YVD count at the end shows.
  auto* raw = m.get();
  f->AddMdfSignals(std::move(m));
  EXPECT_FALSE(f->IsEmpty());
  EXPECT_EQ(raw->Reads.size(), 0u);  // no YVD and CS sets yet: stored, not drawn
  // True with an end before the start asks for the whole data. Once all sets are present this
  // resolves to [-0.001, 10] for a default ramp.
  f->ShowTimeRange(true, 0, -1);
  EXPECT_EQ(raw->Reads.size(), 0u);

  // Tab mode on one recording; an item of another one is refused by name.
  f->ClearScope();
  GiveSets();
  scripted::Item a = Ramp("Speed", "km/h"), b = Ramp("Rpm", "1/min");
  // Different source addresses make the two items belong to different recordings, although both
  // are YVD signals.
  a.Source = &root1;
  b.Source = &root2;
  auto y = std::make_unique<scripted::Yvd>();
  y->Add(a);
  f->AddYvdSignals(std::move(y));
  f->ShowTimeRange(true, 0, -1);
  // The first drawn item fixes the recording that tab mode is bound to. Later additions are
  // checked against it.
  ASSERT_EQ(f->TabRoot(), &root1);
  auto y2 = std::make_unique<scripted::Yvd>();
  y2->Add(b);
  // Renamed, but still from root1, so it fits the bound recording. The second set therefore holds
  // one item to refuse and one to accept, and the refusal must not take the good item with it.
  a.Name = "Temp";
  y2->Add(a);
  // The answer is scripted before the call because the message box opens inside it.
  win::ScriptMessageBoxAnswer(win::IDOK, "The following items are not added");
  f->AddYvdSignals(std::move(y2));
  auto log = TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text,
            "The following items are not added: \"Rpm\". When in Tab Mode only items from one yvd "
            "recording file can be showed.");
  EXPECT_EQ(log[0].DlgType, mtWarning);
  EXPECT_EQ(yvd->Count(), 2);  // Speed and Temp
}

TEST_F(Frame, ClearFiresOnEmptyScopeOnceAndRemovesEveryItemOfTheSet) {
  int fired = 0;
  f->OnEmptyScope = [&](TObject*) { ++fired; };
  // The event fires even when there was nothing to clear.
  f->ClearScope();
  EXPECT_EQ(fired, 1);

  // Under a group tab the filter hides items; undrawn items have no number: all go anyway.
  GiveSets();
  auto m = std::make_unique<scripted::Mdf>();
  m->Add(Ramp("Speed", "km/h"));
  m->Add(Ramp("Volt", "V"));
  f->AddMdfSignals(std::move(m));
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  // One tab for all items and one for each unit, km/h and V.
  ASSERT_EQ(f->pgAxisGroups->Tabs().Count(), 3);  // grouped by units after the reset draw
  f->pgAxisGroups->SetTabIndex(1);
  f->pgAxisGroupsChange();
  // The header row and the one item of the chosen group.
  EXPECT_EQ(f->gridDetails->RowCount(), 2);
  auto more = std::make_unique<scripted::Mdf>();
  more->Add(Ramp("Late", "A"));  // added, never drawn
  // Forgetting the earlier draw keeps the next addition from being drawn at once, which is how
  // "Late" comes to have no number in the grid.
  f->ResetDrawnOnce();
  f->AddMdfSignals(std::move(more));
  // Counted from zero again, so the final check covers this clear alone and shows that removing
  // three items still raises the event once.
  fired = 0;
  win::ScriptMessageBoxAnswer(win::IDYES, "remove all items");
  f->actClearExecute();
  EXPECT_EQ(mdf->Count(), 0);
  EXPECT_TRUE(f->IsEmpty());
  EXPECT_EQ(fired, 1);
}

TEST_F(Frame, TimeWindowsAndResolutionOfTheReads) {
  GiveSets();
  // 21 samples 0.5 s apart end at 20 * 0.5 = 10 s.
  mdf->Add(Ramp("Speed", "km/h", 21, 0.5));
  f->RefreshItemGrid();
  // A window without width is widened by 1 ms, so 5 to 5 is read as 5 to 5.001.
  f->ShowTimeRange(false, 5, 5);
  ASSERT_EQ(mdf->Reads.size(), 1u);
  EXPECT_DOUBLE_EQ(mdf->Reads[0].Start, 5);
  EXPECT_DOUBLE_EQ(mdf->Reads[0].End, 5.001);
  f->ShowTimeRange(true, 0, -1);
  ASSERT_EQ(mdf->Reads.size(), 2u);
  // The whole range starts 1 ms before zero, and the bottom axis shows that same start.
  EXPECT_DOUBLE_EQ(mdf->Reads[1].Start, -0.001);
  EXPECT_DOUBLE_EQ(mdf->Reads[1].End, 10);
  EXPECT_DOUBLE_EQ(f->scope->BottomAxis().Minimum(), -0.001);
  // A plot narrower than its margins still reads at one point per window.
  const int expected = Resolution();
  f->ShowTimeRange(false, 1, 2);
  // A read asks for one point per pixel of plot width.
  EXPECT_EQ(mdf->Reads.back().Points, expected);
  // Ten pixels are used up by the margins, so the plain subtraction would not leave a usable
  // count. It is held at 1 instead.
  f->scope->SetBounds(0, 0, 10, 100);
  f->ShowTimeRange(false, 1, 2);
  EXPECT_EQ(mdf->Reads.back().Points, 1);
  EXPECT_EQ(f->ScopeResolution(), 1);
}

TEST_F(Frame, SampleValuesByDisplayModeAndTimeRounding) {
  GiveSets();
  // Raw values 0, 10, 20 with a factor of 2 give physical values 0, 20, 40. The sample added below
  // has raw value 5 and so becomes 10.
  scripted::Item it = Ramp("Speed", "km/h", 3, 1, 10);
  it.Factor = 2;
  it.Samples.push_back({0.0625, 5});  // drawn at 0.063
  mdf->Add(it);
  f->ShowTimeRange(true, 0, -1);
  TScopeCustomData* d = f->ItemOf(skMdf, 0);
  ASSERT_NE(d, nullptr);
  // Mode 2 shows physical values, 1 decimal and 0 hexadecimal. The tests below switch the field
  // directly and redraw.
  EXPECT_EQ(d->DisplayMode, 2);
  auto p = Points(d);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_DOUBLE_EQ(p[1].second, 20);  // physical
  // Times are rounded to whole milliseconds with the half going up: 0.0625 becomes 0.063. The
  // sample stays fourth because points keep the order in which they were read.
  EXPECT_DOUBLE_EQ(p[3].first, 0.063);
  EXPECT_DOUBLE_EQ(p[3].second, 10);
  // Decimal: raw plus the raw offset.
  d->DisplayMode = 1;
  // In decimal mode the factor plays no part: raw 10 plus offset 100 gives 110.
  d->Tabs[0].Hex.Offset = 100;
  f->ShowTimeRange(false, 0, 2);
  p = Points(d);
  EXPECT_DOUBLE_EQ(p[1].second, 110);
  // The sample times hold this window's times only, redraw after redraw.
  const size_t n = d->Tabs[0].SampleTimes.size();
  f->ShowTimeRange(false, 0, 2);
  f->ShowTimeRange(false, 0, 2);
  EXPECT_EQ(d->Tabs[0].SampleTimes.size(), n);
  EXPECT_EQ(n, 4u);
}

TEST_F(Frame, NonFinitePhysicalValuesNeverWidenTheRange) {
  GiveSets();
  scripted::Item it = Ramp("Speed", "km/h", 4);
  // The NaN comes first on purpose. Comparisons with NaN are false, so a minimum that started from
  // it would not be corrected by later samples. Leaving out NaN and infinity gives 1 and 3.
  it.PhysOverride = {NAN, 1, INFINITY, 3};
  mdf->Add(it);
  f->ShowTimeRange(true, 0, -1);
  TScopeCustomData* d = f->ItemOf(skMdf, 0);
  EXPECT_DOUBLE_EQ(d->Tabs[0].Phys.InitMin, 1);
  EXPECT_DOUBLE_EQ(d->Tabs[0].Phys.InitMax, 3);
  EXPECT_EQ(d->Series->Count(), 2);  // the physical NaN and infinity are not drawn
}

TEST_F(Frame, CalculatedItemsTimeBase) {
  GiveSets();
  scripted::Item c;
  c.Name = "Twice";
  // A calculated item has a period but no samples, so it brings no end time of its own. Alone in
  // the scope it still has to get a range of at least 100 s.
  c.PeriodMs = 1;
  cs->Add(c);
  f->ShowTimeRange(true, 0, -1);
  EXPECT_GE(f->TabWindows()[0].ScopeEndTime, 100);
  EXPECT_GE(f->GetItemsEndTime(), 100);
  // At 1 ms over [0, 10] s with 1000 pixels: at most one time per pixel.
  f->scope->SetBounds(0, 0, 1000 + f->scope->MarginLeft + f->scope->MarginRight, 400);
  cs->CalculatedAt.clear();
  f->ShowTimeRange(false, 0, 10);
  TScopeCustomData* d = f->ItemOf(skCs, 0);
  const auto& times = d->Tabs[0].SampleTimes;
  ASSERT_FALSE(times.empty());
  // 10 s at 1 ms would be about 10,000 times. With 1000 pixels the step grows to 10 / 1000 = 0.01
  // s, which gives at most 1001 times counting both ends.
  EXPECT_LE(times.size(), 1001u);
  // The small allowance absorbs rounding in the differences of doubles.
  for (size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k] - times[k - 1], 0.01 - 1e-12);
  // The scripted set returns twice the time as the value, so the last point shows that values and
  // times stay paired.
  EXPECT_EQ(Points(d).back().second, times.back() * 2);
  // A rate of 0 gives no time base (and no division by it).
  cs->Items[0]->PeriodMs = 0;
  // Emptied first, so that the check below sees only the times asked for by this draw.
  cs->CalculatedAt.clear();
  f->ShowTimeRange(false, 0, 10);
  EXPECT_TRUE(cs->CalculatedAt.empty());
  EXPECT_EQ(d->Series->Count(), 0);
}

TEST_F(Frame, ProgressBarAfterTwoSecondsAndScrollAbortsTheRead) {
  GiveSets();
  mdf->Add(Ramp("Speed", "km/h", 101, 0.1));
  std::vector<bool> shown;
  int step = 0;
  mdf->DuringRead = [&] {
    if (mdf->Reads.size() != 1) return;
    // First progress at 1.5 s, later ones past 2 s of virtual time.
    win::Sleep(1500);
  };
  f->ShowTimeRange(true, 0, -1);  // resolves the end; drawn once
  mdf->OnProgress = nullptr;
  // Watch the bar through the frame's own callback.
  f->SetMdfSignalSet(nullptr);
  auto m = std::make_unique<scripted::Mdf>();
  mdf = m.get();
  mdf->Add(Ramp("Speed", "km/h", 101, 0.1));
  f->SetMdfSignalSet(std::move(m));
  // Handing the set over is what installs the frame's progress callback, so it can be copied only
  // now. The copy is called by the wrapper below and put back later to remove that wrapper.
  auto frameProgress = mdf->OnProgress;
  mdf->OnProgress = [&](int p, bool& abort) {
    // The read itself takes 1.5 s before the first report. Another 0.6 s at the second report
    // makes 2.1 s, just past the 2 s limit. Sleeping before the forwarded call lets the frame see
    // the new time.
    if (++step == 2) win::Sleep(600);
    frameProgress(p, abort);
    shown.push_back(f->progressLoad->Visible());
  };
  mdf->DuringRead = [] { win::Sleep(1500); };
  f->ShowTimeRange(false, 0, 10);
  ASSERT_GE(shown.size(), 3u);
  EXPECT_FALSE(shown[0]);  // 1.5 s
  EXPECT_TRUE(shown[1]);   // 2.1 s
  // The bar has to be hidden again when the read ends, however long it took.
  EXPECT_FALSE(f->progressLoad->Visible());

  // A scroll during a read aborts it; the new window is drawn once, after the timer.
  mdf->DuringRead = [&] {
    // The progress draw above was this set's first read, so the scroll happens in the second. The
    // redraw from the timer is the third and must not scroll again, or the reads would go on
    // aborting each other.
    if (mdf->Reads.size() != 2) return;
    f->scope->SetTimeRange(3, 6);
    f->scopeScroll();
  };
  mdf->OnProgress = frameProgress;
  f->ShowTimeRange(false, 0, 10);
  EXPECT_EQ(mdf->AbortedReads, 1);
  EXPECT_TRUE(f->timerShowPoints->Enabled());
  EXPECT_GE(f->timerShowPoints->Interval(), 70u);
  // A little more than the interval, so the timer is surely due.
  Pump(f->timerShowPoints->Interval() + 20);
  ASSERT_EQ(mdf->Reads.size(), 3u);
  EXPECT_DOUBLE_EQ(mdf->Reads[2].Start, 3);
  EXPECT_DOUBLE_EQ(mdf->Reads[2].End, 6);
  // Waiting on shows that the timer does not repeat: one scroll causes one redraw.
  Pump(500);
  EXPECT_EQ(mdf->Reads.size(), 3u);
}

TEST_F(Frame, ChangesDuringADrawWaitForItsEnd) {
  GiveSets();
  mdf->Add(Ramp("Speed", "km/h"));
  mdf->Add(Ramp("Torque", "Nm"));
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  int calls = 0;
  mdf->DuringRead = [&] {
    // Only the first read triggers the removal, so reads that follow from it do not remove a
    // further item.
    if (++calls > 1) return;
    // "Remove" and "Clear" inside the read: the items being read stay until it has unwound.
    f->ConfirmRemovals = false;
    f->gridDetails->SetRowSelect(1, true);
    f->actRemovePinExecute();
    // The read is still walking over these items, so deleting one now would leave it with a freed
    // object. The request is put off instead.
    EXPECT_EQ(mdf->Count(), 2);
    EXPECT_TRUE(f->HasDeferredWork());
  };
  f->ShowTimeRange(false, 0, 10);
  // The postponed removal is carried out before ShowTimeRange returns, so the caller already sees
  // one item less.
  EXPECT_FALSE(f->HasDeferredWork());
  EXPECT_EQ(mdf->Count(), 1);
  EXPECT_EQ(mdf->AbortedReads, 1);
}

TEST_F(Frame, RemovalsFreeEachPinOnce) {
  GiveSets();
  // Add returns the stored item, so the source can still be set after adding.
  mdf->Add(Ramp("Speed", "km/h")).Source = &root1;
  mdf->Add(Ramp("Torque", "Nm")).Source = &root2;
  scripted::Item y = Ramp("Rpm", "1/min");
  y.Source = &root1;
  yvd->Add(y);
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  // Each drawn item has one pin in the chart, which makes the pin count a measure of what was
  // freed.
  EXPECT_EQ(f->scope->PinCount(), 3);
  // A closed file leaves no item behind (WM_APP+1).
  f->HandleViewerMessage(win::WM_APP + 1, &root1);
  EXPECT_EQ(mdf->Count(), 1);
  EXPECT_EQ(yvd->Count(), 0);
  EXPECT_EQ(f->scope->PinCount(), 1);
  // "Remove" asks first; No keeps everything.
  f->gridDetails->SetRowSelect(1, true);
  win::ScriptMessageBoxAnswer(win::IDNO, "remove selected items");
  f->actRemovePinExecute();
  EXPECT_EQ(TakeMessageDlgLog().at(0).Text,
            "This operation will remove selected items from the oscilloscope. Do you want to "
            "continue?");
  EXPECT_EQ(mdf->Count(), 1);
  win::ScriptMessageBoxAnswer(win::IDYES, "remove selected items");
  f->actRemovePinExecute();
  EXPECT_EQ(mdf->Count(), 0);
  EXPECT_EQ(f->scope->PinCount(), 0);
  // Replacing a set frees its items once.
  mdf->Add(Ramp("Speed", "km/h"));
  f->ShowTimeRange(true, 0, -1);
  EXPECT_EQ(f->scope->PinCount(), 1);
  // The old set goes together with its items, and their pins have to leave the chart with them.
  f->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
  EXPECT_EQ(f->scope->PinCount(), 0);
}

TEST_F(Frame, RecordingTabsAndDtcLines) {
  GiveSets();
  yvd->Tabs = 12;
  // There are 12 recordings but room for 10 tabs, so tabs and tab windows both stop at 10.
  f->MaxVisualRecordingTabs = 10;
  scripted::Item a = Ramp("Speed", "km/h");
  a.Source = &root1;
  yvd->Add(a);
  yvd->Starts = {EncodeDate(2024, 3, 1) + EncodeTime(8, 0, 0, 0),
                 EncodeDate(2024, 3, 2) + EncodeTime(9, 30, 0, 0)};
  const TDateTime t0 = yvd->Starts[0];
  // A TDateTime counts days, so 10.0 / 86400 is ten seconds. The two records at 10 s share one
  // line, the one at 25 s gets its own, and the record without a time gets none: two lines in all.
  yvd->DtcRecords = {{t0 + 10.0 / 86400, "P0100", "Mass air flow", ""},
                     {t0 + 10.0 / 86400, "P0200", "Injector", "circuit"},
                     {t0 + 25.0 / 86400, "U0001", "CAN bus", ""},
                     {0, "P0300", "no time", ""}};
  f->ShowTimeRange(true, 0, -1);
  EXPECT_TRUE(f->yvdTabs->Visible());
  EXPECT_EQ(f->yvdTabs->Tabs().Count(), 10);
  EXPECT_EQ(f->yvdTabs->Tabs().Strings(0), "01/03/2024 08:00:00");
  EXPECT_EQ(f->yvdTabs->Tabs().Strings(1), "02/03/2024 09:30:00");
  EXPECT_EQ(f->TabWindows().size(), 10u);
  ASSERT_EQ(f->scope->DTCLines.size(), 2u);
  // Adding a fraction of a day to a date of many days loses some digits, hence the tolerance.
  EXPECT_NEAR(f->scope->DTCLines[0]->Value, 10, 1e-6);
  EXPECT_EQ(f->scope->DTCLines[0]->Caption.Text, "01/03/2024 08:00:10");
  // The added one is the header row.
  EXPECT_EQ(f->scope->DTCLines[0]->Preview->sgDTCs->RowCount(), 2 + 1);
  EXPECT_EQ(f->scope->DTCLines[1]->Preview->sgDTCs->RowCount(), 1 + 1);

  f->ClearScope();
  f->ResetDrawnOnce();
  GiveSets();
  yvd->Tabs = 12;
  // A live recording gets a tab beyond the limit: 10 + 1 = 11. It is the one selected, index 10
  // counted from zero.
  yvd->Live = true;
  yvd->Add(a);
  f->ShowTimeRange(true, 0, -1);
  EXPECT_EQ(f->yvdTabs->Tabs().Count(), 11);
  EXPECT_EQ(f->CurrentTab(), 10);

  // Items of two recordings: no tabs, one time axis; the grid names the tab window.
  f->ClearScope();
  f->ResetDrawnOnce();
  GiveSets();
  // Tabs are counted from zero but named from one, so tab 2 appears as "Rec 3" in the grid.
  a.Tab = 2;
  yvd->Add(a);
  scripted::Item b = Ramp("Rpm", "1/min");
  b.Source = &root2;
  yvd->Add(b);
  f->ShowTimeRange(true, 0, -1);
  EXPECT_FALSE(f->yvdTabs->Visible());
  EXPECT_EQ(f->TabRoot(), nullptr);
  f->RefreshItemGrid();
  EXPECT_EQ(f->gridDetails->Cells(f->colName, 2), "Speed [Rec 3]");
}

TEST_F(Frame, ZoomAndTimeScrollBar) {
  GiveSets();
  mdf->Add(Ramp("Speed", "km/h", 201, 0.01));
  f->scope->SetBounds(0, 0, 1000, 400);
  f->ShowTimeRange(true, 0, -1);
  f->scope->SetTimeRange(0, 10);
  // Zooming in cuts a tenth of the width from each side: [0, 10] becomes [1, 9].
  f->actZoomInHorizExecute();
  EXPECT_DOUBLE_EQ(mdf->Reads.back().Start, 1);
  EXPECT_DOUBLE_EQ(mdf->Reads.back().End, 9);
  f->ShowTimeRange(false, 0, 10);
  EXPECT_DOUBLE_EQ(f->scope->BottomAxis().Minimum(), -0.001);
  // The axis now starts at -0.001, so the width is 10.001 and a tenth of it 1.0001. That gives
  // -0.001 + 1.0001 = 0.9991 and 10 - 1.0001 = 8.9999.
  f->actZoomInHorizExecute();
  EXPECT_NEAR(mdf->Reads.back().Start, 0.9991, 1e-12);
  EXPECT_NEAR(mdf->Reads.back().End, 8.9999, 1e-12);
  f->scope->SetTimeRange(0.5, 10);
  // Zooming out adds a tenth of 9.5 to each side. The start would be -0.45 and is held at -0.001,
  // while the end moves freely to 10 + 0.95 = 10.95.
  f->actZoomOutHorizExecute();
  EXPECT_DOUBLE_EQ(mdf->Reads.back().Start, -0.001);
  EXPECT_NEAR(mdf->Reads.back().End, 10.95, 1e-12);

  // 0.01 s steps, 1000 of them, [0, 2] at 1000 pixels.
  f->scope->SetBounds(0, 0, 1000 + f->scope->MarginLeft + f->scope->MarginRight, 400);
  f->ShowTimeRange(false, 0, 2);
  EXPECT_EQ(f->scopeScrollBar->Max(), 999);
  // The page is the window in steps: 2 / 0.01 = 200.
  EXPECT_EQ(f->scopeScrollBar->PageSize, 200);
  EXPECT_EQ(f->scopeScrollBar->Position(), 0);
  EXPECT_EQ(f->scopeScrollBar->SmallChange, 1);
  // Position 300 is 300 * 0.01 = 3 s. The width of 2 s is kept, so [3, 5] is read.
  f->scopeScrollBar->SetPosition(300);
  EXPECT_DOUBLE_EQ(mdf->Reads.back().Start, 3);
  EXPECT_DOUBLE_EQ(mdf->Reads.back().End, 5);
}

TEST_F(Frame, GridRowsNamesAndColumns) {
  GiveSets();
  ScopeColumns[0].Visible = true;  // colNr
  f->GroupByUnits = false;
  // Starting at 1000 gives the names equal length, so their text order matches the order of
  // adding.
  for (int i = 0; i < 120; ++i) mdf->Add(Ramp("S" + std::to_string(1000 + i), "V", 2));
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  // The number column grows with the digits it has to show: 30 for numbers up to 120, and 20 once
  // only 5 items are left.
  EXPECT_EQ(f->gridDetails->ColWidths(f->colNr), 30);
  EXPECT_EQ(f->gridDetails->RowCount(), 121);
  while (mdf->Count() > 5) mdf->Delete(mdf->Count() - 1);
  f->RefreshItemGrid();
  EXPECT_EQ(f->gridDetails->ColWidths(f->colNr), 20);
  // A row finds its item by number; bad rows find nothing.
  TScopeCustomData* first = f->ItemOfRow(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(f->MdfIndexOfRow(1), 0);
  // The header, the row after the last item and a negative row.
  for (int row : {0, 6, -1}) EXPECT_EQ(f->ItemOfRow(row), nullptr) << row;
  // The link from row to item runs through the text of this cell, so a cell that holds no number
  // leads to no item.
  f->gridDetails->SetCells(f->colNr, 2, "x");
  EXPECT_EQ(f->ItemOfRow(2), nullptr);

  // A group tab shows only its items; a group no row belongs to leaves the header.
  first->GroupId = 1;
  first->GroupName = "A";
  f->ItemOfRow(3)->GroupId = 1;
  f->ItemOfRow(3)->GroupName = "a";
  f->RefreshItemGrid();
  // Both items carry group id 1 and their names differ only in case, so they share one tab next to
  // the tab for all items.
  ASSERT_EQ(f->pgAxisGroups->Tabs().Count(), 2);
  f->pgAxisGroups->SetTabIndex(1);
  f->pgAxisGroupsChange();
  EXPECT_EQ(f->gridDetails->RowCount(), 3);
  // Closing the tab ungroups the items named exactly as its caption ("a" stays grouped).
  f->CloseGroupTab(1);
  EXPECT_EQ(first->GroupId, -1);
  EXPECT_EQ(f->ItemOfRow(3)->GroupName, "a");
  // The item named "a" is still grouped and keeps a group tab alive. The selection falls back to
  // the first tab, which lists all five items below the header.
  EXPECT_EQ(f->pgAxisGroups->Tabs().Count(), 2);
  EXPECT_EQ(f->pgAxisGroups->TabIndex(), 0);
  EXPECT_EQ(f->gridDetails->RowCount(), 6);

  // The last visible column cannot be hidden.
  for (auto& c : ScopeColumns) c.Visible = false;
  ScopeColumns[3].Visible = true;
  win::ScriptMessageBoxAnswer(win::IDOK, "at least one visible column");
  f->popupColClick(3);
  EXPECT_EQ(TakeMessageDlgLog().at(0).Text, "You have to leave at least one visible column!");
  EXPECT_TRUE(ScopeColumns[3].Visible);
  // Clicking a hidden column shows it, which is allowed at any time. Only hiding the last one is
  // refused.
  f->popupColClick(4);
  EXPECT_TRUE(ScopeColumns[4].Visible);
}

TEST_F(Frame, FileIndicatorEscapesMarkup) {
  GiveSets();
  f->ScopeGridFileIndicator = true;
  // The name itself looks like markup and the first path contains quotes. Unescaped, the quotes
  // would end the link's attribute early and the name would be swallowed as tags.
  scripted::Item a = Ramp("A<b> & </font>", "V"), b = Ramp("Plain name", "V");
  a.File = "/data/run \"1\".mdf";
  b.File = "/data/run2.mdf";
  mdf->Add(a);
  mdf->Add(b);
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  const std::string cell = f->gridDetails->Cells(f->colName, 1);
  EXPECT_EQ(cell,
            "(<a href=\"/data/run &quot;1&quot;.mdf\" title=\"/data/run &quot;1&quot;.mdf\">1</a>)"
            "&nbsp;A&lt;b&gt;&nbsp;&amp;&nbsp;&lt;/font&gt;");
  // Stripping the markup must give back the exact name, with the non-breaking spaces turned into
  // plain ones.
  EXPECT_EQ(packs::StripHTML(cell), "(1) A<b> & </font>");
  EXPECT_EQ(f->gridDetails->Cells(f->colName, 2).find("Plain&nbsp;name") != std::string::npos,
            true);
}

TEST_F(Frame, PaddingGroupsAndMargin) {
  // A range is widened by a tenth of its width on each side: 0 to 10 becomes -1 to 11. One without
  // width gets 0.01 each way. A NaN bound takes the value of the other, and two NaNs count as
  // zero.
  struct Case {
    double Min, Max, WantMin, WantMax;
  } cases[] = {{0, 10, -1, 11}, {5, 5, 4.99, 5.01}, {NAN, 3, 2.99, 3.01}, {NAN, NAN, -0.01, 0.01}};
  for (const Case& c : cases) {
    double mn = c.Min, mx = c.Max;
    TdvFrameScope::PadRange(mn, mx);
    EXPECT_NEAR(mn, c.WantMin, 1e-12) << c.Min << " " << c.Max;
    EXPECT_NEAR(mx, c.WantMax, 1e-12) << c.Min << " " << c.Max;
  }
  EXPECT_EQ(TdvFrameScope::GroupLetters(1), "A");
  EXPECT_EQ(TdvFrameScope::GroupLetters(4), "D");
  EXPECT_EQ(TdvFrameScope::GroupLetters(26), "Z");
  // The letters are the number less one written in base 26 with A as the digit zero: 27 gives 26,
  // which is 1 and 0, hence "BA" and not "AA".
  EXPECT_EQ(TdvFrameScope::GroupLetters(27), "BA");

  GiveSets();
  f->GroupByUnits = false;
  mdf->Add(Ramp("A", "V", 11, 1, 1));  // [0, 10]
  // Unit names are compared without outer blanks and case, so " v " later joins the group of "V".
  scripted::Item b = Ramp("B", " v ", 16, 1, 1);
  for (auto& s : b.Samples) s.second += 5;  // [5, 20]
  mdf->Add(b);
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  EXPECT_EQ(f->NextGroupId(), 1);
  f->actSelectAllExecute();
  f->actGroupScalingExecute();
  for (int k = 0; k < 2; ++k) {
    TScopeCustomData* d = f->ItemOf(skMdf, k);
    // The common range of [0, 10] and [5, 20] is [0, 20]. A tenth of 20 on each side makes it -2
    // to 22 for both items, and the series follow.
    EXPECT_NEAR(d->Scale(0).MinVal, -2, 1e-12);
    EXPECT_NEAR(d->Scale(0).MaxVal, 22, 1e-12);
    EXPECT_EQ(d->GroupName, "A");
    EXPECT_NEAR(d->Series->Minimum(), -2, 1e-12);
  }
  // Ids need not be consecutive. The next one is the highest plus one, so 0 and 3 give 4.
  f->ItemOf(skMdf, 0)->GroupId = 0;
  f->ItemOf(skMdf, 1)->GroupId = 3;
  EXPECT_EQ(f->NextGroupId(), 4);
  f->actGroupScalingByUnitsExecute();
  EXPECT_EQ(f->ItemOf(skMdf, 0)->GroupName, "[V]");
  EXPECT_EQ(f->ItemOf(skMdf, 1)->GroupName, "[V]");
  EXPECT_EQ(f->ItemOf(skMdf, 0)->GroupId, f->ItemOf(skMdf, 1)->GroupId);

  // Axis mode on and separate off: 5 px; otherwise the widest range label plus 20.
  f->SetAxisMode(true);
  f->SetSeparate(false);
  EXPECT_EQ(f->scope->MarginLeft, 5);
  f->SetAxisMode(false);
  EXPECT_GT(f->scope->MarginLeft, 25);
}

// A hidden item's axis shows no line, labels or title, and the separate layout gives bands to
// the shown items only; showing it again brings its band back.
TEST_F(Frame, HiddenItemsHaveNoAxisAndNoBand) {
  GiveSets();
  for (const char* n : {"A", "B", "C"}) mdf->Add(Ramp(n, "V"));
  f->ShowTimeRange(true, 0, -1);
  TScopeCustomData* b = f->ItemOf(skMdf, 1);
  ASSERT_NE(b, nullptr);
  f->SetItemShown(*b, false);
  // Held through all the changes below: hiding and showing alters this axis object and does not
  // replace it.
  TBraskFastChartAxis& ax = *b->Series->Axis();
  EXPECT_EQ(ax.AxisPen.Style, psClear);
  EXPECT_FALSE(ax.LabelsVisible);
  EXPECT_FALSE(ax.Title.Visible);
  f->SetSeparate(true);
  EXPECT_EQ(f->scope->VisibleValueAxisCount(), 2);
  EXPECT_LT(ax.EndPosition, 0);  // out of sight
  TBraskFastChartAxis& c = *f->ItemOf(skMdf, 2)->Series->Axis();
  // Positions are percentages of the chart height. With two items shown, C gets the second half,
  // and with three, B's band starts at 100 / 3.
  EXPECT_DOUBLE_EQ(c.StartPosition, 50);
  EXPECT_DOUBLE_EQ(c.EndPosition, 100);
  f->SetItemShown(*b, true);
  // The layout is applied again so that the bands are shared out anew among three items.
  f->SetSeparate(true);
  EXPECT_EQ(f->scope->VisibleValueAxisCount(), 3);
  EXPECT_NEAR(ax.StartPosition, 100.0 / 3, 1e-9);
  EXPECT_EQ(ax.AxisPen.Style, psSolid);
  // Joined again, the shown axis gets its labels and title back.
  f->SetSeparate(false);
  EXPECT_TRUE(ax.LabelsVisible);
  EXPECT_TRUE(ax.Title.Visible);
}

TEST_F(Frame, ActionStatesCursorsAndLabels) {
  f->UpdateControls();
  for (const char* a : {"actClear", "actSeparate", "actCursors", "actPrint", "actShow", "actHide",
                        "actSelectAll", "actCustomColor", "actSignalProperties"})
    EXPECT_FALSE(f->Action(a)->Enabled()) << a;
  EXPECT_TRUE(f->Action("actAddPin")->Enabled());

  GiveSets();
  mdf->Add(Ramp("Speed", "km/h"));
  mdf->Add(Ramp("Torque", "Nm"));
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  f->UpdateControls();
  EXPECT_TRUE(f->Action("actCursors")->Enabled());
  EXPECT_TRUE(f->Action("actPrint")->Enabled());
  f->gridDetails->ClearRowSelect();
  f->gridDetails->SetRowSelect(1, true);
  // The handler is called by hand after each change made in code, so that the action states are
  // worked out again. Group scaling needs at least two selected rows.
  f->gridDetailsSelectionChanged();
  EXPECT_FALSE(f->Action("actGroupScaling")->Enabled());
  f->gridDetails->SetRowSelect(2, true);
  f->gridDetailsSelectionChanged();
  EXPECT_TRUE(f->Action("actGroupScaling")->Enabled());

  // Cursors 1.5 s apart: caption and cells.
  f->Action("actCursors")->Execute();
  ASSERT_TRUE(f->Cursors());
  // The ramp's value equals its time, so the cells show the cursor times. 3.5 lies between two
  // samples 1 s apart, so the value there is interpolated.
  f->scope->MoveCursor(0, 2);
  f->scope->MoveCursor(1, 3.5);
  f->scopeChangeCursors();
  EXPECT_EQ(f->pnlScope->Caption(), "Oscilloscope [Cursor difference: 1.500 sec]");
  EXPECT_EQ(f->gridDetails->Cells(f->colCursor1, 1), "2");
  EXPECT_EQ(f->gridDetails->Cells(f->colCursor2, 1), "3.5");
  EXPECT_EQ(f->gridDetails->Cells(f->colDifference, 1), "1.5");
  // Locked, the cursors keep their distance whichever moves; unlocked, each moves alone.
  ASSERT_TRUE(f->Action("actLockedCursors")->Enabled());
  f->Action("actLockedCursors")->Execute();
  EXPECT_TRUE(f->LockedCursors());
  // The lock keeps the distance of 1.5 s: moving the first cursor to 5 takes the second to 6.5,
  // and moving the second to 4 takes the first to 2.5.
  f->scope->MoveCursor(0, 5);
  EXPECT_DOUBLE_EQ(f->scope->Cursor2(), 6.5);
  f->scope->MoveCursor(1, 4);
  EXPECT_DOUBLE_EQ(f->scope->Cursor1(), 2.5);
  f->Action("actLockedCursors")->Execute();
  EXPECT_FALSE(f->LockedCursors());
  f->scope->MoveCursor(0, 3);
  EXPECT_DOUBLE_EQ(f->scope->Cursor2(), 4);
  // Switching the cursors off also restores the plain caption, puts dashes in the cells and
  // disables the lock.
  f->Action("actCursors")->Execute();
  EXPECT_EQ(f->pnlScope->Caption(), "Oscilloscope");
  EXPECT_EQ(f->gridDetails->Cells(f->colCursor1, 1), "--");
  EXPECT_FALSE(f->Action("actLockedCursors")->Enabled());

  // Online unchecks the cursors and disables print and time zoom.
  f->Action("actCursors")->Execute();
  f->SetOnlineMode(true);
  EXPECT_FALSE(f->Action("actCursors")->Checked());
  EXPECT_FALSE(f->Cursors());
  EXPECT_FALSE(f->Action("actPrint")->Enabled());
  EXPECT_FALSE(f->Action("actZoomInHoriz")->Enabled());
  f->SetOnlineMode(false);

  // Time labels and hexadecimal value labels.
  f->TimeAxisFormat = 2;
  // The label arrives as formatted text, so the thousands comma has to be removed first. 3725.5 s
  // is 3600 + 120 + 5.5, that is 1 h, 2 min, 5 s and 500 ms.
  EXPECT_EQ(f->TimeAxisLabel("3,725.5"), "1h 2m 5s 500ms");
  EXPECT_EQ(f->TimeAxisLabel("0"), "");
  // Time before zero gets no label in any of the three formats.
  for (int fmt : {0, 1, 2}) {
    f->TimeAxisFormat = fmt;
    EXPECT_EQ(f->TimeAxisLabel("-1"), "") << fmt;
  }
  TScopeCustomData* d = f->ItemOf(skMdf, 0);
  d->DisplayMode = 0;
  EXPECT_EQ(f->scopeGetAxisLabel(d->Series->Axis(), 255), "0x00FF");
  // Hexadecimal labels have four digits, so -1 appears as its 16-bit two's complement.
  EXPECT_EQ(f->scopeGetAxisLabel(d->Series->Axis(), -1), "0xFFFF");
}

TEST_F(Frame, MouseSelectionDrawsTheWindowOrTheBand) {
  GiveSets();
  mdf->Add(Ramp("Speed", "km/h"));
  f->ShowTimeRange(true, 0, -1);
  TRect plot = f->scope->ChartRect();
  // Halfway down the plot, so the drags start and end inside it.
  const int y = (plot.Top + plot.Bottom) / 2;
  const size_t reads = mdf->Reads.size();
  f->scope->ChartMouseDown(mbLeft, {}, 100, y);
  f->scope->ChartMouseUp(mbLeft, {}, 108, y);  // 8 px: nothing
  EXPECT_EQ(mdf->Reads.size(), reads);
  // Taken before the drag, because the redraw changes the axis and with it the time under a pixel.
  // Nine pixels is the shortest drag that counts as a selection.
  const double t0 = f->scope->TimeAtPixel(100), t1 = f->scope->TimeAtPixel(109);
  f->scope->ChartMouseDown(mbLeft, {}, 100, y);
  f->scope->ChartMouseUp(mbLeft, {}, 109, y);
  ASSERT_EQ(mdf->Reads.size(), reads + 1);
  EXPECT_NEAR(mdf->Reads.back().Start, t0, 1e-9);
  EXPECT_NEAR(mdf->Reads.back().End, t1, 1e-9);
  // Right to left: the whole data.
  f->scope->ChartMouseDown(mbLeft, {}, 300, y);
  f->scope->ChartMouseUp(mbLeft, {}, 200, y);
  EXPECT_DOUBLE_EQ(mdf->Reads.back().Start, -0.001);
  EXPECT_DOUBLE_EQ(mdf->Reads.back().End, 10);
  // A value band 25 to 75 on an axis showing 0 to 100.
  TScopeCustomData* d = f->ItemOf(skMdf, 0);
  // With the axis at 0 to 100, the bounds of the band reappear unchanged as the new limits of the
  // axis.
  d->Series->SetMinimum(0);
  d->Series->SetMaximum(100);
  f->scopeMouseSelection(msVertical, false, -1, -1, 25, 75);
  EXPECT_DOUBLE_EQ(d->Series->Minimum(), 25);
  EXPECT_DOUBLE_EQ(d->Series->Maximum(), 75);
}

TEST_F(Frame, JpegHasTheChartsSizeAndCursorsComeBack) {
  GiveSets();
  mdf->Add(Ramp("Speed", "km/h"));
  f->ShowTimeRange(true, 0, -1);
  f->Action("actCursors")->Execute();
  f->scope->MoveCursor(0, 2);
  f->scope->MoveCursor(1, 4);
  const std::string file = orvtest::MakeTempDir("scope") + "/scope.jpg";
  ASSERT_TRUE(f->SaveImage(file));
  TJPEGImage jpg;
  jpg.LoadFromFile(file);
  // JPEG compression is lossy, so the size is compared and not the pixels.
  EXPECT_EQ(jpg.Width(), f->scope->Width());
  EXPECT_EQ(jpg.Height(), f->scope->Height());
  // Saving must not disturb the screen: the cursors are on again and at their old times.
  EXPECT_TRUE(f->Cursors());
  EXPECT_DOUBLE_EQ(f->scope->Cursor1(), 2);
  EXPECT_DOUBLE_EQ(f->scope->Cursor2(), 4);
  std::filesystem::remove(file);
}

TEST_F(Frame, PrintPreviewShowsTheChartWithPrintLooksAndRestoresThem) {
  GiveSets();
  mdf->Add(Ramp("Speed", "km/h"));
  f->ShowTimeRange(true, 0, -1);
  // The separate layout is what makes the colour bands active, so there is something to switch off
  // for printing.
  f->SetSeparate(true);
  f->scope->ForegroundColor = 0x404040;
  TBraskFastLineSeries* s = f->ItemOf(skMdf, 0)->Series;
  // These start with values that fail the checks below, so the test cannot pass if the scripted
  // form is not opened.
  bool bandsDuring = true;
  TColor axesDuring = clNone;
  int width = 0;
  // The form is modal and blocks inside actPrintExecute, so the script that inspects and closes it
  // has to be in place beforehand.
  ScriptModalForm(
      [&](TCustomForm& form) {
        EXPECT_EQ(form.Caption(), "Print Preview");
        auto* image = dynamic_cast<TImage*>(form.FindComponent("imgChart"));
        ASSERT_NE(image, nullptr);
        width = image->Picture().Bitmap().Width();
        bandsDuring = s->Axis()->ColorBand()->Active;
        axesDuring = f->scope->ForegroundColor;
        form.SetModalResult(mrOk);
      },
      "frmPrintPreview");
  f->actPrintExecute();
  EXPECT_EQ(width, f->scope->Width());
  EXPECT_FALSE(bandsDuring);
  EXPECT_EQ(axesDuring, clBlack);
  EXPECT_EQ(f->scope->ForegroundColor, 0x404040);
  EXPECT_TRUE(s->Axis()->ColorBand()->Active);
}

TEST_F(Frame, CursorDragReportsTheCursorAndNoSelection) {
  GiveSets();
  mdf->Add(Ramp("Speed", "km/h"));
  f->ShowTimeRange(true, 0, -1);
  int changed = 0;
  f->scope->OnCursorChanged = [&](TObject*) { ++changed; };
  const size_t reads = mdf->Reads.size();
  f->scope->ChartMouseDown(mbLeft, {}, 100, 100);
  // A cursor moved between press and release claims the drag. Without this the 100 pixels would be
  // a time selection and cause another read.
  f->scope->CursorMoved(0);
  f->scope->ChartMouseUp(mbLeft, {}, 200, 100);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(mdf->Reads.size(), reads);
}

TEST_F(Frame, GridDragSelection) {
  GiveSets();
  for (const char* n : {"A", "B", "C", "D", "E"}) mdf->Add(Ramp(n, "V"));
  f->ShowTimeRange(true, 0, -1);
  f->RefreshItemGrid();
  packs::TAdvColumnGrid& g = *f->gridDetails;
  // Freed from the frame's layout and given a size large enough for all rows, so that the cell
  // rectangles used as mouse positions are real ones.
  g.SetAlign(alNone);
  g.SetBounds(0, 0, 600, 400);
  g.SetTopRow(1);
  auto at = [&](int Row) {
    const TRect r = g.CellRect(f->colName, Row);
    return TPoint{(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2};
  };
  auto selected = [&] {
    std::vector<int> rows;
    for (int r = 1; r < g.RowCount(); ++r)
      if (g.RowSelect(r)) rows.push_back(r);
    return rows;
  };
  g.ClearRowSelect();
  // The press fixes row 2 as the anchor, and each plain drag then selects from there to the row
  // under the mouse.
  f->gridDetailsMouseDown(mbLeft, {}, at(2).X, at(2).Y);
  f->gridDetailsMouseMove(TShiftState{ssLeft}, at(4).X, at(4).Y);
  EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4}));
  f->gridDetailsMouseMove(TShiftState{ssLeft}, at(3).X, at(3).Y);  // back: the range shrinks
  EXPECT_EQ(selected(), (std::vector<int>{2, 3}));
  f->gridDetailsMouseMove({}, at(5).X, at(5).Y);  // button not held: nothing
  EXPECT_EQ(selected(), (std::vector<int>{2, 3}));
  // With Ctrl the rows passed over flip; the one under the mouse stays selected.
  f->gridDetailsMouseMove(TShiftState{ssLeft, ssCtrl}, at(5).X, at(5).Y);
  EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(g.Row(), 5);
}

TEST_F(Frame, RecordingItemsDecodeConvertAndScrollInMilliseconds) {
  GiveSets();
  scripted::Item it = Ramp("Speed", "km/h", 11, 1, 3);  // raw 0, 3, ... 30 over [0, 10] s
  it.Factor = 0.5;
  it.Source = &root1;
  it.Tab = 0;  // one tab chosen: no tab bar
  yvd->Add(it);
  f->ShowTimeRange(true, 0, -1);
  TScopeCustomData* d = f->ItemOf(skYvd, 0);
  ASSERT_NE(d, nullptr);
  auto p = Points(d);
  ASSERT_EQ(p.size(), 11u);
  EXPECT_DOUBLE_EQ(p[2].second, 3);  // physical: 6 × 0.5
  // The physical and raw ranges are kept side by side: 30 * 0.5 = 15 and the raw 30.
  EXPECT_DOUBLE_EQ(d->Tabs[0].Phys.InitMax, 15);
  EXPECT_DOUBLE_EQ(d->Tabs[0].Hex.InitMax, 30);
  // For recordings one scroll step is a millisecond, so 10 s make 10,000. The page is 10,001
  // because the whole window starts at -0.001.
  EXPECT_EQ(f->scopeScrollBar->Max(), 10000);
  EXPECT_EQ(f->scopeScrollBar->PageSize, 10001);
  f->ShowTimeRange(false, 2, 4);
  EXPECT_EQ(f->scopeScrollBar->PageSize, 2000);
  EXPECT_EQ(f->scopeScrollBar->Position(), 2000);
  // 5000 steps are 5 s, and the window keeps its width of 2 s.
  f->scopeScrollBar->SetPosition(5000);
  EXPECT_DOUBLE_EQ(yvd->Reads.back().Start, 5);
  EXPECT_DOUBLE_EQ(yvd->Reads.back().End, 7);
}

TEST_F(Frame, SampleNotesComeFromTheItemsSourcesAndGoBackToThem) {
  GiveSets();
  // A reference to the item inside the set, so notes pushed into it later are found when the frame
  // reads its source again.
  scripted::Item& speed = mdf->Add(Ramp("Speed", "km/h"));
  speed.Notes.push_back({0, 2.0, "gear change"});
  // A YVD signal of recording tab 1: only its notes of tab 1 belong to it.
  scripted::Item rpmItem = Ramp("Rpm", "1/min");
  rpmItem.Tab = 1;
  rpmItem.Notes = {{1, 3.0, "on tab 1"}, {0, 4.0, "on tab 0"}};
  scripted::Item& rpm = yvd->Add(rpmItem);
  f->RefreshItemGrid();
  f->ShowTimeRange(true, 0, -1);
  auto* ds = static_cast<TScopeCustomData*>(mdf->Custom[0]);
  auto* dr = static_cast<TScopeCustomData*>(yvd->Custom[0]);
  ASSERT_TRUE(ds && ds->Series && dr && dr->Series);
  // Sorted by time and then text, so the checks do not depend on the order in which the notes were
  // attached.
  auto texts = [](TScopeCustomData* d) {
    std::vector<std::pair<double, std::string>> r;
    for (const auto& n : d->Series->SampleNotes) r.push_back({n->Time, n->Text});
    std::sort(r.begin(), r.end());
    return r;
  };
  using TNotes = std::vector<std::pair<double, std::string>>;
  EXPECT_EQ(texts(ds), (TNotes{{2.0, "gear change"}}));
  EXPECT_EQ(texts(dr), (TNotes{{3.0, "on tab 1"}}));

  // A note the user confirms on a series: "Show labels" turns on, the note goes to the item's
  // source (with the item's tab) and shows when the source reports it back.
  f->Action("actTextLabels")->SetChecked(false);
  // Turned off first, so that confirming a note is seen to turn it on.
  f->actTextLabelsExecute();
  ASSERT_TRUE(dr->Series->OnNoteProcess);
  dr->Series->OnNoteProcess(dr->Series, 5.0, "written");
  EXPECT_TRUE(f->Action("actTextLabels")->Checked());
  ASSERT_EQ(rpm.Notes.size(), 3u);
  EXPECT_EQ(rpm.Notes.back().Tab, 1);
  EXPECT_EQ(rpm.Notes.back().Text, "written");
  // The new note appears once: the series shows what the source reports back and adds no second
  // copy of its own.
  EXPECT_EQ(texts(dr), (TNotes{{3.0, "on tab 1"}, {5.0, "written"}}));
  EXPECT_EQ(texts(ds), (TNotes{{2.0, "gear change"}}));

  // The hub's note message: set on the item holding the signal, for a YVD signal only on its tab;
  // a signal the frame does not hold changes nothing.
  struct TCase {
    const void* Signal;
    int16_t Tab;
    double Time;
    size_t SpeedNotes, RpmNotes;
  };
  scripted::Item stranger;
  // The counts build on each other, so the order of the cases matters. Speed is an MDF item and
  // takes the note despite tab 7. Rpm refuses tab 0 and accepts tab 1.
  for (const TCase& k : {TCase{&speed, 7, 6.0, 2, 2}, TCase{&rpm, 0, 7.0, 2, 2},
                         TCase{&rpm, 1, 7.0, 2, 3}, TCase{&stranger, 1, 8.0, 2, 3}}) {
    TdvmsgNoteRead rec;
    // Signals are recognised by their address. The record lives on the stack, which is enough
    // because WndProc handles it before returning.
    rec.Signal = static_cast<TObject*>(const_cast<void*>(k.Signal));
    rec.TabIndex = k.Tab;
    rec.Time = k.Time;
    rec.Note = "from the hub";
    f->WndProc(win::WM_APP + 2, reinterpret_cast<win::WPARAM>(&rec), 0);
    EXPECT_EQ(ds->Series->SampleNotes.size(), k.SpeedNotes) << k.Time;
    EXPECT_EQ(dr->Series->SampleNotes.size(), k.RpmNotes) << k.Time;
  }
  f->WndProc(win::WM_APP + 2, 0, 0);  // no record: nothing

  // Reloading drops what the sources do not hold and reads what they do.
  speed.Notes.push_back({0, 9.0, "added meanwhile"});
  f->ReloadNotes();
  // The notes from the hub at 6 and 7 s were shown but not stored in a source, so the reload
  // removes them. The one written through the series was stored and stays.
  EXPECT_EQ(texts(ds), (TNotes{{2.0, "gear change"}, {9.0, "added meanwhile"}}));
  EXPECT_EQ(texts(dr), (TNotes{{3.0, "on tab 1"}, {5.0, "written"}}));
}
