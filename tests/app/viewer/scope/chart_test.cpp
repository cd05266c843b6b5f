// The scope chart, its line series and value axes, and the container binding output pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "viewer/scope/VarlowBraskChartContainer.h"
#include "viewer/workspace/Colors.h"
#include "win/hooks.h"

using namespace vcl;

namespace {

std::unique_ptr<TVarlowBaseOutputPin> Pin(const std::string& Label,
                                          const std::string& Units = "V") {
  auto p = std::make_unique<TVarlowBaseOutputPin>(nullptr, nullptr);
  p->SetItemLabel(Label);
  p->SetItemUnits(Units);
  return p;
}

std::unique_ptr<TVarlowBraskChart> MakeChart(int W = 800, int H = 400) {
  auto c = std::make_unique<TVarlowBraskChart>(nullptr);
  c->SetBounds(0, 0, W, H);
  return c;
}

}  // namespace

TEST(ScopeChart, TraceColoursAndAxisSharing) {
  auto c = MakeChart();
  // The default line colours of the scope settings, entries 7 to 18.
  const TColor lighter[12] = {0x0000C0, 0xC00000, 0x009900, 0x0073C0, 0xC000A8, 0xC07300,
                              0x0000C8, 0xC80000, 0x00B700, 0x008AC8, 0xC800C8, 0xC88A00};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(c->TraceColors[6 + i], lighter[i]) << i;
  EXPECT_EQ(c->TraceColors[0], 0x000080);
  EXPECT_EQ(c->PinCount(), 0);
  EXPECT_TRUE(std::isnan(c->Cursor1()));

  std::vector<std::unique_ptr<TVarlowBaseOutputPin>> pins;
  std::vector<TVarlowBraskFastLineInputPin*> inputs;
  for (int i = 0; i < 20; ++i) {
    pins.push_back(Pin("s" + std::to_string(i)));
    inputs.push_back(c->AddPin(pins.back().get()));
    EXPECT_EQ(inputs.back()->Series->Colour(), c->TraceColors[i % 18]) << i;
    EXPECT_EQ(pins.back()->Chart, c.get());
  }
  EXPECT_EQ(c->PinCount(), 20);
  EXPECT_EQ(c->CustomAxes().size(), 20u);
  // The same pin twice shares its axis; the axis survives the removal of one series.
  TVarlowBraskFastLineInputPin* again = c->AddPin(pins[3].get());
  EXPECT_EQ(again->Series->Axis(), inputs[3]->Series->Axis());
  EXPECT_EQ(c->CustomAxes().size(), 20u);
  c->RemovePin(inputs[3]);
  EXPECT_EQ(c->CustomAxes().size(), 20u);
  EXPECT_EQ(again->Series->Axis()->Series, again->Series);
  c->RemovePin(again);
  EXPECT_EQ(c->CustomAxes().size(), 19u);
  EXPECT_EQ(c->ShownPins.size(), 19u);
  int dummy = 0;
  c->RemovePin(reinterpret_cast<TVarlowBraskFastLineInputPin*>(&dummy));  // not ours: nothing
  EXPECT_EQ(c->PinCount(), 19);
}

TEST(ScopeChart, AddPinTakesThePinsStateAndSamples) {
  auto c = MakeChart();
  auto p = Pin("Speed", "km/h");
  p->SetMinimum(-5);
  p->SetMaximum(50);
  p->SetCursor1(7);
  for (int i = 0; i < 5; ++i) p->AddSample(i, i * 10);
  TVarlowBraskFastLineInputPin* in = c->AddPin(p.get());
  TBraskFastLineSeries* s = in->Series;
  EXPECT_EQ(s->Count(), 5);
  EXPECT_EQ(s->YValues()[4], 40);
  EXPECT_EQ(s->Minimum(), -5);
  EXPECT_EQ(s->Maximum(), 50);
  EXPECT_TRUE(s->ActiveSeries());  // the only series in single-axis mode
  EXPECT_EQ(s->Title, "Speed [km/h]");
  EXPECT_EQ(s->Axis()->Title.Caption, "Speed  [km/h]");
  EXPECT_EQ(s->BaseColour, c->TraceColors[0]);
  // Empty texts: three asterisks on the axis, a blank first in the series title.
  auto e = Pin("", "V");
  TBraskFastLineSeries* es = c->AddPin(e.get())->Series;
  EXPECT_EQ(es->Axis()->Title.Caption, "***  [V]");
  EXPECT_EQ(es->Title, " [V]");
  // New samples arrive through the pin.
  p->AddSample(5, 55);
  p->SetValue(55);
  EXPECT_EQ(s->Count(), 6);
  EXPECT_EQ(s->XValues()[5], 5);
  EXPECT_EQ(c->LastAdvancedTime(), 5);
  s->SetSilentMode(true);
  p->AddSample(6, 1);
  p->SetValue(1);
  EXPECT_EQ(s->Count(), 6);
}

TEST(ScopeChart, ScrollTimeAndZoom) {
  auto c = MakeChart();
  auto p = Pin("a");
  c->AddPin(p.get());
  c->SetTimeRange(100, 110);
  c->SetScrollTime(600);
  EXPECT_EQ(c->ScrollTimeDistance, 600);
  EXPECT_TRUE(c->ScrollFollow);
  EXPECT_EQ(c->BottomAxis().Minimum(), 100);
  EXPECT_EQ(c->BottomAxis().Maximum(), 700);
  c->SetTimeRange(0, 5);
  c->SetScrollTime(601);
  EXPECT_EQ(c->ScrollTimeDistance, 600);
  EXPECT_EQ(c->BottomAxis().Maximum(), 5);
  c->SetScrollTime(-1);
  EXPECT_EQ(c->ScrollTimeDistance, -1);
  EXPECT_FALSE(c->ScrollFollow);

  // While running: more than 30 s asks first; No keeps everything.
  c->StartOnline();
  EXPECT_TRUE(c->RealTimeRunMode());
  win::ScriptMessageBoxAnswer(win::IDNO, "Updating more than 30 seconds");
  c->SetScrollTime(31);
  EXPECT_EQ(c->ScrollTimeDistance, -1);
  auto log = win::TakeMessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text,
            "Updating more than 30 seconds of data in Online mode can slow down "
            "application!\r\nAre you sure?");
  EXPECT_EQ(log[0].type & win::MB_ICONMASK, win::MB_ICONWARNING);
  win::ScriptMessageBoxAnswer(win::IDYES);
  c->SetTimeRange(0, 50);
  c->SetScrollTime(31);
  EXPECT_EQ(c->ScrollTimeDistance, 31);
  EXPECT_EQ(c->BottomAxis().Minimum(), 19);  // max(50 - 31, 0)
  EXPECT_EQ(c->BottomAxis().Maximum(), 50);
  c->SetScrollTime(20);  // 30 or less: no question
  EXPECT_EQ(c->ScrollTimeDistance, 20);
  c->StopRun();

  // Following: [T - D, T + 0.05 D] once T passes 0.95 D.
  c->ScrollFollow = true;
  c->ScrollTimeDistance = 10;
  c->SetTimeRange(0, 10);
  c->AdvanceTime(9);
  EXPECT_EQ(c->BottomAxis().Maximum(), 10);
  c->AdvanceTime(25);
  EXPECT_DOUBLE_EQ(c->BottomAxis().Minimum(), 15);
  EXPECT_DOUBLE_EQ(c->BottomAxis().Maximum(), 25.5);
  // Not following: the window grows by 40 % of the data span at the right edge.
  c->ScrollFollow = false;
  c->SetTimeRange(10, 20);
  c->AdvanceTime(30);
  EXPECT_DOUBLE_EQ(c->BottomAxis().Maximum(), 38);
  EXPECT_DOUBLE_EQ(c->BottomAxis().Minimum(), 10);

  c->SetTimeRange(10, 20);
  c->ZoomIn();
  EXPECT_DOUBLE_EQ(c->BottomAxis().Minimum(), 11);
  EXPECT_DOUBLE_EQ(c->BottomAxis().Maximum(), 19);
  c->ZoomOut();
  EXPECT_DOUBLE_EQ(c->BottomAxis().Minimum(), 10.2);
  EXPECT_DOUBLE_EQ(c->BottomAxis().Maximum(), 19.8);
  c->SetTimeRange(0.5, 10.5);
  c->ZoomOut();
  EXPECT_EQ(c->BottomAxis().Minimum(), 0);
  EXPECT_DOUBLE_EQ(c->BottomAxis().Maximum(), 11.5);
  // Time0 at or above the maximum is ignored.
  c->SetTime0(11.5);
  EXPECT_EQ(c->BottomAxis().Minimum(), 0);
}

TEST(ScopeChart, JoinedAndSeparateLayouts) {
  auto c = MakeChart();
  std::vector<std::unique_ptr<TVarlowBaseOutputPin>> pins;
  for (int i = 0; i < 4; ++i) {
    pins.push_back(Pin("p" + std::to_string(i)));
    c->AddPin(pins.back().get());
  }
  c->SetSingleAxisMode(false);
  c->JoinedLayoutNow();
  // Each axis at (10 + 4 i) % by its series' place i in the chart's series list (the point
  // series of each line series is in that list too).
  for (int k = 0; k < 4; ++k) {
    auto* a = c->LineSeries(k)->Axis();
    const int i = c->IndexOfSeries(c->LineSeries(k));
    EXPECT_EQ(i, 2 * k);
    EXPECT_DOUBLE_EQ(a->PositionPercent, 10 + 4 * i) << k;
    EXPECT_EQ(a->StartPosition, 0);
    EXPECT_EQ(a->EndPosition, 100);
  }
  // Single-axis mode only remembers the place.
  c->SetSingleAxisMode(true);
  c->JoinedLayoutNow();
  EXPECT_EQ(c->LineSeries(2)->Axis()->PositionPercent, 0);
  EXPECT_DOUBLE_EQ(c->LineSeries(2)->Axis()->RememberedPosition, 10 + 4 * 4);
  // A hidden series goes out of sight.
  c->LineSeries(1)->SetVisibleSeries(false);
  c->JoinedLayoutNow();
  EXPECT_EQ(c->LineSeries(1)->Axis()->StartPosition, -500);

  struct Case {
    int page, first;
    std::vector<double> starts;  // per series; -500 for out of sight
  } cases[] = {
      {10, 0, {0, 25, 50, 75}},
      {2, 0, {0, 50, -500, -500}},
      {2, 2, {-500, -500, 0, 50}},
      {3, 1, {-500, 0, 100.0 / 3, 200.0 / 3}},
  };
  c->LineSeries(1)->SetVisibleSeries(true);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.page * 10 + k.first);
    c->SeparatePageSize = k.page;
    c->SeparateFirst = k.first;
    c->ShowSeparate();
    EXPECT_TRUE(c->SeparateLayout);
    EXPECT_FALSE(c->LeftAxis().Visible);
    EXPECT_FALSE(c->SingleAxisMode());
    for (int i = 0; i < 4; ++i) {
      auto* a = c->LineSeries(i)->Axis();
      EXPECT_NEAR(a->StartPosition, k.starts[i], 1e-9) << i;
      if (k.starts[i] >= 0) {
        EXPECT_NEAR(a->EndPosition - a->StartPosition, 100.0 / std::min(4, k.page), 1e-9);
        EXPECT_TRUE(a->ColorBand()->Active);
      }
    }
  }
  // The group filter leaves other groups out.
  c->LineSeries(0)->GroupText = "g";
  c->GroupFilter = "g";
  c->SeparatePageSize = 10;
  c->ShowSeparate();
  EXPECT_EQ(c->VisibleValueAxisCount(), 1);
  EXPECT_EQ(c->LineSeries(0)->Axis()->EndPosition, 100);
  EXPECT_EQ(c->LineSeries(3)->Axis()->StartPosition, -500);
}

// Eight bands stacked in a short chart (the live log's 198 px): each band carries value labels,
// and no label box of one band touches another label box of its own or of a neighbouring band.
TEST(ScopeChart, SeparateBandsKeepTheirLabelsApart) {
  auto c = MakeChart(395, 198);
  std::vector<std::unique_ptr<TVarlowBaseOutputPin>> pins;
  const double ranges[][2] = {{2214.48, 4799.99}, {2645.4, 5222.65}, {-1, 1},   {0, 100},
                              {321.8, 696.2},     {-0.01, 0.01},     {0, 4000}, {-5.5, 0.5}};
  for (int i = 0; i < 8; ++i) {
    pins.push_back(Pin("ADC" + std::to_string(i), "mV"));
    c->AddPin(pins.back().get())->Series->Axis()->SetMinMax(ranges[i][0], ranges[i][1]);
  }
  c->MarginLeft = 60;
  c->ShowSeparate();
  c->Layout();
  TCanvas& canvas = c->Canvas();
  const int th = canvas.TextHeight("0");
  std::vector<std::pair<int, int>> boxes;  // label text rows [top, bottom) of every band
  int labelled = 0;
  for (int i = 0; i < 8; ++i) {
    auto* a = c->LineSeries(i)->Axis();
    ASSERT_TRUE(a->LabelsVisible) << i;
    const std::vector<double> labels = a->LabelValues(canvas);
    labelled += !labels.empty();
    for (double v : labels) {
      const int top = a->CalcPosValue(v) - th / 2;
      EXPECT_GE(top, std::min(a->IStartPos(), a->IEndPos())) << i << " " << v;
      EXPECT_LE(top + th, std::max(a->IStartPos(), a->IEndPos()) + 1) << i << " " << v;
      boxes.push_back({top, top + th});
    }
  }
  EXPECT_GE(labelled, 6);  // bands of about 19 px: room for one label in most
  std::sort(boxes.begin(), boxes.end());
  for (size_t k = 1; k < boxes.size(); ++k) EXPECT_LE(boxes[k - 1].second, boxes[k].first) << k;
  // Joined again, labels may reach past the span (the single axis stands alone).
  c->ShowJoined();
  EXPECT_FALSE(c->LineSeries(0)->Axis()->LabelsInsideSpan);
}

TEST(ScopeChart, CursorValues) {
  auto c = MakeChart();
  auto p = Pin("v");
  for (auto [t, v] : std::vector<std::pair<double, double>>{{0, 0}, {1, 10}, {2, 30}, {4, 10}})
    p->AddSample(t, v);
  TBraskFastLineSeries* s = c->AddPin(p.get())->Series;
  struct Case {
    double t, interp, step;
  } cases[] = {{1, 10, 10}, {1.5, 20, 10}, {3, 20, 30}, {0, 0, 0}, {4, 10, 10}};
  for (const auto& k : cases) {
    EXPECT_DOUBLE_EQ(s->ValueAt(k.t, false), k.interp) << k.t;
    EXPECT_DOUBLE_EQ(s->ValueAt(k.t, true), k.step) << k.t;
  }
  EXPECT_TRUE(std::isnan(s->ValueAt(-0.5, false)));
  EXPECT_TRUE(std::isnan(s->ValueAt(4.5, true)));
  // Cursors write the value through to the output pin, stairs or not.
  c->ShowCursorsAt(1.5, 3);
  EXPECT_DOUBLE_EQ(c->Cursor1(), 1.5);
  EXPECT_DOUBLE_EQ(p->Cursor1(), 20);
  EXPECT_DOUBLE_EQ(p->Cursor2(), 20);
  c->SetStairMode(true);
  EXPECT_DOUBLE_EQ(p->Cursor1(), 10);
  EXPECT_DOUBLE_EQ(p->Cursor2(), 30);
  c->MoveCursor(0, 9);
  EXPECT_TRUE(std::isnan(p->Cursor1()));
  // Default places: a quarter and a half of the time axis.
  c->HideCursors();
  c->SetTimeRange(0, 8);
  c->ShowCursors();
  EXPECT_DOUBLE_EQ(c->Cursor1(), 2);
  EXPECT_DOUBLE_EQ(c->Cursor2(), 4);
  // One point only matches its own time.
  auto one = Pin("one");
  one->AddSample(2, 7);
  TBraskFastLineSeries* o = c->AddPin(one.get())->Series;
  EXPECT_EQ(o->ValueAt(2, false), 7);
  EXPECT_TRUE(std::isnan(o->ValueAt(2.1, false)));
  auto none = Pin("none");
  EXPECT_TRUE(std::isnan(c->AddPin(none.get())->Series->ValueAt(0, false)));
}

TEST(ScopeChart, FittingZoomAndTrimming) {
  auto c = MakeChart();
  struct Case {
    double v, lo, hi;
  } cases[] = {{5, -0.5, 5.5}, {0, -1.2, 1.2}, {-5, -5.5, 0.5}};
  for (const auto& k : cases) {
    auto p = Pin("c");
    p->AddSample(0, k.v);
    p->AddSample(1, k.v);
    TBraskFastLineSeries* s = c->AddPin(p.get())->Series;
    s->SetAutoScaleMode(false);
    EXPECT_DOUBLE_EQ(s->Axis()->Minimum(), k.lo) << k.v;
    EXPECT_DOUBLE_EQ(s->Axis()->Maximum(), k.hi) << k.v;
    EXPECT_DOUBLE_EQ(p->Minimum(), k.lo);
    EXPECT_DOUBLE_EQ(p->Maximum(), k.hi);
    c->RemovePin(s->InputPin());
  }
  // Zoom 10 on [0, 100]: [-10, 110], then automatic again on a free axis.
  auto z = Pin("z");
  TBraskFastLineSeries* s = c->AddPin(z.get())->Series;
  s->Axis()->SetMinMax(0, 100);
  s->SetZoom(10);
  EXPECT_DOUBLE_EQ(s->Axis()->Minimum(), -10);
  EXPECT_DOUBLE_EQ(s->Axis()->Maximum(), 110);
  EXPECT_TRUE(s->Axis()->Automatic);
  EXPECT_EQ(s->Zoom(), 10);

  // Live: D = 10 s, a sample every 0.1 s; trimming starts once the first point is over 20 s old.
  c->ScrollTimeDistance = 10;
  auto live = Pin("live");
  TBraskFastLineSeries* ls = c->AddPin(live.get())->Series;
  c->StartOnline();
  int maxCount = 0;
  double trimmedAt = -1, keptFirst = -1, keptSecond = -1;
  for (int i = 0; i <= 300; ++i) {
    const double t = 100 + i * 0.1;  // live times are drawn from the run's first sample
    live->AddSample(t, std::sin(i * 0.1));
    live->SetValue(std::sin(i * 0.1));
    maxCount = std::max(maxCount, ls->Count());
    if (trimmedAt < 0 && ls->XValues()[0] > 0) {
      trimmedAt = ls->XValues().back();
      keptFirst = trimmedAt - ls->XValues()[0];
      keptSecond = trimmedAt - ls->XValues()[1];
    }
  }
  EXPECT_DOUBLE_EQ(c->LiveStartTime, 100);
  // The first point is more than 20 s old at 20.1 s; then the point just before 12 s ago stays.
  EXPECT_NEAR(trimmedAt, 20.1, 1e-9);
  EXPECT_GE(keptFirst, 12 - 1e-9);
  EXPECT_LT(keptSecond, 12);
  EXPECT_LE(maxCount, 203);  // memory stays bounded by the window
  EXPECT_NEAR(ls->XValues().back(), 30, 1e-9);
  // Older live samples are dropped; the live range widened with the values.
  const int n = ls->Count();
  live->AddSample(50, 1);
  live->SetValue(1);
  EXPECT_EQ(ls->Count(), n);
  EXPECT_NEAR(ls->LiveMax, 1, 0.01);
  EXPECT_NEAR(ls->LiveMin, -1, 0.01);
  // Not running: samples only move the live time.
  c->StopRun();
  live->AddSample(200, 3);
  live->SetValue(3);
  EXPECT_EQ(ls->Count(), n);
  EXPECT_EQ(c->LastTime, 200);
}

TEST(ScopeChart, TwoSeriesOnABitmapActiveOnTop) {
  auto c = MakeChart(800, 400);
  c->SetSingleAxisMode(false);
  auto a = Pin("a"), b = Pin("b");
  for (int i = 0; i <= 100; ++i) {
    a->AddSample(i * 0.1, std::sin(i * 0.1));
    b->AddSample(i * 0.1, std::cos(i * 0.1) * 2);
  }
  TBraskFastLineSeries* sa = c->AddPin(a.get())->Series;
  TBraskFastLineSeries* sb = c->AddPin(b.get())->Series;
  sa->SetColour(clRed);
  sb->SetColour(clBlue);
  sa->Axis()->SetMinMax(-1, 1);
  sb->Axis()->SetMinMax(-2, 2);
  c->SetTimeRange(0, 10);
  c->JoinedLayoutNow();
  a->SetActiveSeries(true);  // through the node-less pin: set on the series directly too
  sa->SetActiveSeries(true);
  sb->SetActiveSeries(false);
  TBitmap bmp;
  c->PaintTo(bmp);
  EXPECT_FALSE(c->ExchangePending());
  EXPECT_EQ(c->Series(c->IndexOfSeries(sa)), sa);  // the list is back as it was
  c->Layout();
  auto near = [&](int x, int y, TColor col) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (bmp.GetPixel(x + dx, y + dy) == col) return true;
    return false;
  };
  // (From 2 s on: the two value axes stand at 10 % and 18 % of the plot, over the traces.)
  for (int i = 20; i <= 100; i += 10) {
    EXPECT_TRUE(near(c->BottomAxis().CalcPosValue(i * 0.1),
                     sa->Axis()->CalcPosValue(sa->YValues()[i]), clRed))
        << i << " at " << c->BottomAxis().CalcPosValue(i * 0.1) << ","
        << sa->Axis()->CalcPosValue(sa->YValues()[i]);
    EXPECT_TRUE(near(c->BottomAxis().CalcPosValue(i * 0.1),
                     sb->Axis()->CalcPosValue(sb->YValues()[i]), clBlue))
        << i;
  }
  const TRect p = c->ChartRect();
  int outside = 0, redOnBlue = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 800; ++x) {
      const TColor px = bmp.GetPixel(x, y);
      const bool in = x >= p.Left && x < p.Right && y >= p.Top && y < p.Bottom;
      if (!in && (px == clRed || px == clBlue)) {
        ++outside;
        ADD_FAILURE() << "series colour at " << x << "," << y;
      }
    }
  EXPECT_EQ(outside, 0);
  // Where the traces cross the active (red) one is on top; made inactive, blue wins there.
  TBitmap other;
  sa->SetActiveSeries(false);
  sb->SetActiveSeries(true);
  c->PaintTo(other);
  for (int y = p.Top; y < p.Bottom; ++y)
    for (int x = p.Left; x < p.Right; ++x)
      redOnBlue += bmp.GetPixel(x, y) == clRed && other.GetPixel(x, y) == clBlue;
  EXPECT_GT(redOnBlue, 0);
}

TEST(ChartContainer, NodesFollowTheirPins) {
  auto c = MakeChart();
  TVarlowBraskChartContainer box;
  auto p = Pin("Speed", "km/h");
  EXPECT_EQ(box.Add(p.get()), nullptr);  // no chart yet
  box.SetChart(c.get());
  auto off = Pin("off");
  off->SetAnalyserActive(false);
  EXPECT_EQ(box.Add(off.get()), nullptr);
  TVarlowBraskChartNode* n = box.Add(p.get());
  ASSERT_NE(n, nullptr);
  TBraskFastLineSeries* s = n->InputPin()->Series;
  p->SetItemLabel("Velocity");
  EXPECT_EQ(s->Title, "Velocity [km/h]");
  EXPECT_EQ(s->Axis()->Title.Caption, "Velocity  [km/h]");
  p->SetColour(clGreen);
  EXPECT_EQ(s->Colour(), clGreen);
  p->SetStairsActive(true);
  EXPECT_TRUE(s->StairsActive());
  p->SetNotesShow(true);
  p->SetNotesShow(false);
  EXPECT_FALSE(s->NotesVisible());
  p->SetNotesShow(true);
  EXPECT_TRUE(s->NotesVisible());
  p->SetMaximum(80);
  EXPECT_EQ(s->Maximum(), 80);
  c->ShowSeparate();
  const int before = c->RepaintCount();
  p->SetVisible(false);
  EXPECT_FALSE(s->Active());
  EXPECT_GT(c->RepaintCount(), before);
  // A selection made for another chart is not mirrored here.
  TVarlowBraskChart other(nullptr);
  p->Chart = &other;
  p->SetSelected(true);
  EXPECT_FALSE(s->Selected());
  p->Chart = c.get();
  p->SetSelected(true);
  EXPECT_TRUE(s->Selected());
  // Remove: false for a pin without a node.
  EXPECT_FALSE(box.Remove(off.get()));
  // Deleting the pin removes its series and its node.
  p->SetToDelete(true);
  EXPECT_EQ(c->PinCount(), 0);
  EXPECT_TRUE(box.Nodes().empty());
  EXPECT_EQ(p->SubscriberCount(), 0);
}

TEST(ChartContainer, APinInTwoChartsDeleted) {
  auto c1 = MakeChart(), c2 = MakeChart();
  TVarlowBraskChartContainer b1, b2;
  b1.SetChart(c1.get());
  b2.SetChart(c2.get());
  auto p = Pin("shared");
  auto q = Pin("kept");
  b1.Add(p.get());
  b2.Add(p.get());
  b1.Add(q.get());
  EXPECT_EQ(p->SubscriberCount(), 2);
  EXPECT_EQ(p->SinkCount(), 2);
  p.reset();  // the pin goes: both nodes hear of it and remove their series
  EXPECT_EQ(c1->PinCount(), 1);
  EXPECT_EQ(c2->PinCount(), 0);
  EXPECT_EQ(b1.Nodes().size(), 1u);
  EXPECT_TRUE(b2.Nodes().empty());
  // The other pin still works through its node.
  q->SetItemLabel("still");
  EXPECT_EQ(c1->LineSeries(0)->ItemLabel(), "still");
  // Remove and Clear take the series away and free only their own subscriptions.
  auto r = Pin("r");
  b1.Add(r.get());
  b2.Add(r.get());
  EXPECT_TRUE(b1.Remove(r.get()));
  EXPECT_EQ(r->SubscriberCount(), 1);
  b2.Clear();
  EXPECT_EQ(r->SubscriberCount(), 0);
  EXPECT_EQ(c2->PinCount(), 0);
}

TEST(ChartContainer, ConnectPinsStopsAtARefusedPin) {
  auto c = MakeChart();
  TVarlowBraskChartContainer box;
  box.SetChart(c.get());
  auto a = Pin("a"), b = Pin("b"), d = Pin("d");
  for (int i = 0; i < 10; ++i) a->AddSample(i, i);
  b->SetAnalyserActive(false);
  EXPECT_EQ(c->ConnectPins({a.get(), b.get(), d.get()}, box), 1);
  EXPECT_EQ(c->PinCount(), 1);
  EXPECT_TRUE(c->AutoScaleMode());
  EXPECT_FALSE(c->SeparateLayout);
  b->SetAnalyserActive(true);
  EXPECT_EQ(c->ConnectPins({b.get(), d.get()}, box), -1);
  EXPECT_EQ(c->PinCount(), 3);
  box.Clear();
  EXPECT_EQ(c->PinCount(), 0);
  EXPECT_EQ(c->BottomAxis().Maximum(), 10);
}

TEST(ScopeChart, SeparateBandsCarryTheirTitles) {
  auto c = MakeChart(800, 400);
  auto a = Pin("Alpha"), b = Pin("Beta");
  for (int i = 0; i < 10; ++i) {
    a->AddSample(i, i);
    b->AddSample(i, -i);
  }
  c->AddPin(a.get());
  c->AddPin(b.get());
  c->SetAutoScaleMode(true);
  c->ShowSeparate();
  TBitmap bmp;
  c->PaintTo(bmp);
  const TRect p = c->ChartRect();
  // Band 2 starts at half the plot height; its title is written 10 px in and 5 px down.
  auto inked = [&](int x0, int y0) {
    int n = 0;
    for (int y = y0; y < y0 + 12; ++y)
      for (int x = x0; x < x0 + 40; ++x) n += bmp.GetPixel(x, y) == clBlack;
    return n;
  };
  const int band2 = p.Top + static_cast<int>(std::ceil((p.Bottom - p.Top) * 0.5));
  EXPECT_GT(inked(p.Left + 10, p.Top + 5), 10);
  EXPECT_GT(inked(p.Left + 10, band2 + 5), 10);
  EXPECT_EQ(inked(p.Left + 10, band2 - 40), 0);
  EXPECT_FALSE(c->LineSeries(0)->Axis()->Title.Visible);
  EXPECT_EQ(c->LineSeries(0)->Axis()->SettingsButton.Right, 0);  // no handlers, no buttons

  // With both handlers each band shows a settings and a close button right of its title; a
  // release at the press point inside one reports the band's series.
  std::vector<std::string> clicks;
  c->OnSettingsToolbtnClick = [&](TBraskFastLineSeries* S) {
    clicks.push_back("s " + S->ItemLabel());
  };
  c->OnCloseToolbtnClick = [&](TBraskFastLineSeries* S) {
    clicks.push_back("c " + S->ItemLabel());
  };
  TBitmap bmp2;
  c->PaintTo(bmp2);
  TBraskFastChartAxis* ax = c->LineSeries(1)->Axis();
  const int w = bmp2.Canvas().TextWidth(ax->Title.Caption);
  EXPECT_EQ(ax->SettingsButton, (TRect{p.Left + w + 15, band2 + 8, p.Left + w + 25, band2 + 18}));
  EXPECT_EQ(ax->CloseButton, (TRect{p.Left + w + 28, band2 + 8, p.Left + w + 38, band2 + 18}));
  int ink = 0;
  for (int y = band2 + 8; y < band2 + 18; ++y)
    for (int x = p.Left + w + 28; x < p.Left + w + 38; ++x)
      ink += bmp2.GetPixel(x, y) != bmp.GetPixel(x, y);
  EXPECT_GT(ink, 10);
  auto click = [&](int X0, int Y0, int X1, int Y1) {
    c->ChartMouseDown(mbLeft, {}, X0, Y0);
    c->ChartMouseUp(mbLeft, {}, X1, Y1);
  };
  click(ax->CloseButton.Left + 4, band2 + 12, ax->CloseButton.Left + 4, band2 + 12);
  click(ax->SettingsButton.Left + 1, band2 + 9, ax->SettingsButton.Left + 1, band2 + 9);
  click(ax->CloseButton.Left + 4, band2 + 12, ax->CloseButton.Left + 6, band2 + 12);    // moved
  click(ax->CloseButton.Right + 2, band2 + 12, ax->CloseButton.Right + 2, band2 + 12);  // beside
  EXPECT_EQ(clicks, (std::vector<std::string>{"c Beta", "s Beta"}));
  // Without a settings handler the close button sits 15 px further right.
  c->OnSettingsToolbtnClick = nullptr;
  c->PaintTo(bmp2);
  EXPECT_EQ(ax->SettingsButton.Right, 0);
  EXPECT_EQ(ax->CloseButton.Left, p.Left + w + 43);
  c->ShowJoined();
  EXPECT_TRUE(c->LineSeries(0)->Axis()->Title.Visible);
  click(ax->CloseButton.Left + 4, band2 + 12, ax->CloseButton.Left + 4, band2 + 12);
  EXPECT_EQ(clicks.size(), 2u);  // no buttons in the joined layout
}

TEST(ScopeChart, TheColourSchemaStylesTheChart) {
  for (const char* product : {"", "ZelvorViewer"}) {
    SCOPED_TRACE(product);
    TfrmColors colours(nullptr, product);
    TVarlowBraskChart c(nullptr);
    c.SetColor(clRed);
    colours.ApplyColorSchema(&c);
    EXPECT_EQ(c.Color(), colours.Color());
    EXPECT_EQ(c.ZoomBrushColor, colours.ToolbarStyler->ButtonHotColor);
    const TColor f = colours.Color();
    EXPECT_EQ(c.ZoomPenColor, RGB(std::max(0, GetRValue(f) - 20), std::max(0, GetGValue(f) - 13),
                                  std::max(0, GetBValue(f) - 4)));
  }
}

TEST(ScopeChart, SortResetAndPainting) {
  auto c = MakeChart();
  auto b = Pin("beta"), a = Pin("Alpha"), g = Pin("gamma");
  a->AddSample(0, 1);
  c->AddPin(b.get());
  c->AddPin(g.get());
  c->AddPin(a.get());
  c->SortByLabel();
  EXPECT_EQ(c->LineSeries(0)->ItemLabel(), "Alpha");
  EXPECT_EQ(c->LineSeries(1)->ItemLabel(), "beta");
  EXPECT_EQ(c->LineSeries(2)->ItemLabel(), "gamma");
  // The value axes follow their series in the axis list.
  auto place = [&](int i) { return c->IndexOfCustomAxis(c->LineSeries(i)->Axis()); };
  EXPECT_GE(place(0), 0);
  EXPECT_LT(place(0), place(1));
  EXPECT_LT(place(1), place(2));
  c->SetAutoScaleMode(true);
  c->ResetEmptyAxes();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(c->LineSeries(i)->Axis()->Automatic);
  EXPECT_EQ(c->LineSeries(1)->Axis()->Minimum(), 0);
  EXPECT_EQ(c->LineSeries(1)->Axis()->Maximum(), 0);
  // Update brackets on every series hold the repaints back.
  c->BeginSeriesUpdate();
  const int r0 = c->RepaintCount();
  c->LineSeries(0)->AddXY(1, 2);
  EXPECT_EQ(c->RepaintCount(), r0);
  c->EndSeriesUpdate();
  EXPECT_GT(c->RepaintCount(), r0);
  // Painting off: the bitmap keeps what it had.
  c->SetPaintingEnabled(false);
  TBitmap bmp(800, 400);
  bmp.Canvas().Brush().Color = clFuchsia;
  bmp.Canvas().FillRect(Rect(0, 0, 800, 400));
  c->Paint(bmp.Canvas());
  EXPECT_EQ(bmp.GetPixel(400, 200), clFuchsia);
  c->SetPaintingEnabled(true);
  c->Paint(bmp.Canvas());
  EXPECT_NE(bmp.GetPixel(400, 200), clFuchsia);
}

// Sample notes: kept in time order, replaced or deleted by text, placed 11 pixels right of and
// below the series' value at their time, off-screen where that value is unknown, shown with the
// pin's notes setting.
TEST(ScopeChart, SampleNotesSitAtTheirSamples) {
  auto c = MakeChart(800, 400);
  auto p = Pin("Speed");
  for (int i = 0; i <= 10; ++i) p->AddSample(i, i * 10);
  c->AddPin(p.get());
  TBraskFastLineSeries* s = c->LineSeries(0);
  c->SetTimeRange(0, 10);
  s->Axis()->SetMinMax(0, 100);
  std::vector<double> added;
  s->OnAddLabel = [&](TSampleNote* N) { added.push_back(N->Time); };
  s->SetNote(" late\n ", 8);
  s->SetNote("early", 2);
  s->SetNote("mid", 5);  // between the two
  auto times = [&] {
    std::vector<double> t;
    for (auto& n : s->SampleNotes) t.push_back(n->Time);
    return t;
  };
  EXPECT_EQ(times(), (std::vector<double>{2, 5, 8}));
  EXPECT_EQ(added, (std::vector<double>{8, 2, 5}));
  ASSERT_NE(s->NoteAt(8), nullptr);
  EXPECT_EQ(s->NoteAt(8)->Text, "late");
  s->SetNote("again", 5);
  EXPECT_EQ(s->NoteAt(5)->Text, "again");
  s->SetNote("  \n", 2);
  EXPECT_EQ(s->NoteAt(2), nullptr);
  EXPECT_EQ(times(), (std::vector<double>{5, 8}));
  EXPECT_EQ(added.size(), 3u);

  // Values at the note times: the sample, the interpolation, NaN outside the data or hidden.
  EXPECT_EQ(s->NoteAt(5)->ValueAtTime(), 50);
  s->SetNote("between", 5.5);
  EXPECT_DOUBLE_EQ(s->NoteAt(5.5)->ValueAtTime(), 55);
  s->SetNote("before", -1);
  TSampleNote* before = s->NoteAt(-1);
  EXPECT_TRUE(std::isnan(before->ValueAtTime()));
  EXPECT_TRUE(before->OffScreen());
  EXPECT_FALSE(before->Callout.Visible);
  s->SetVisibleSeries(false);
  EXPECT_TRUE(std::isnan(s->NoteAt(5)->ValueAtTime()));
  s->SetVisibleSeries(true);

  // Placement and drawing.
  TBitmap bmp;
  c->PaintTo(bmp);
  TSampleNote* mid = s->NoteAt(5);
  const int x = c->BottomAxis().CalcPosValue(5), y = s->Axis()->CalcPosValue(50);
  EXPECT_EQ(mid->Callout.X, x);
  EXPECT_EQ(mid->Callout.Y, y);
  EXPECT_TRUE(mid->Callout.Visible);
  EXPECT_EQ(mid->Left, x + 11);
  EXPECT_EQ(mid->Top, y + 11);
  const TRect box = mid->Bounds();
  ASSERT_GT(box.Right, box.Left);
  int ink = 0;
  for (int yy = box.Top; yy < box.Bottom; ++yy)
    for (int xx = box.Left; xx < box.Right; ++xx) ink += bmp.GetPixel(xx, yy) == mid->FontColor;
  EXPECT_GT(ink, 20);  // frame and text in the axis colour
  EXPECT_EQ(before->Bounds().Right, 0);
  // Below the value axis' minimum: off-screen until the range includes it again.
  s->Axis()->SetMinMax(60, 100);
  mid->Place();
  EXPECT_TRUE(mid->OffScreen());
  s->Axis()->SetMinMax(0, 100);
  mid->Place();
  EXPECT_FALSE(mid->OffScreen());

  // The item's colour goes to its notes; the pin's notes setting shows or hides them.
  s->SetColour(clBlue);
  EXPECT_EQ(mid->FontColor, clBlue);
  EXPECT_TRUE(s->NotesVisible());
  s->InputPin()->ApplyNotesShow(false);
  EXPECT_FALSE(s->NotesVisible());
  EXPECT_FALSE(mid->MarkVisible());
  EXPECT_FALSE(mid->Callout.Visible);
  s->SetNote("hidden", 9);
  EXPECT_FALSE(s->NoteAt(9)->MarkVisible());  // new notes follow the setting
  s->InputPin()->ApplyNotesShow(true);
  EXPECT_TRUE(s->NoteAt(9)->MarkVisible());
  s->ClearNotes();
  EXPECT_TRUE(s->SampleNotes.empty());
  s->SetNote("kept", 3);
  const int tools = c->ToolCount();
  c->RemovePin(c->LineSeries(0)->InputPin());  // the series frees its notes with its own tools
  EXPECT_LT(c->ToolCount(), tools - 1);
}
