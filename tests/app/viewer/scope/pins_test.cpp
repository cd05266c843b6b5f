// Output and input pins of the scope: change events, subscribers, samples and display labels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "viewer/scope/VarlowBasePin.h"

namespace {

using E = TVarlowBasePinEvents;

// A subscriber whose events are logged as "<name>:<event>".
TVarlowBasePinEvents* Logger(std::vector<std::string>& Log, const std::string& Name) {
  // The record is allocated here and handed out without an owner. A pin frees the records still
  // subscribed when it goes, so a test deletes a record itself only after unsubscribing it.
  auto* e = new TVarlowBasePinEvents;
  // Log is captured by reference and Name by value, because Name ends with this call while the
  // slots live on. The log must outlive the pin, whose destruction still fires the "delete" slot.
  auto add = [&Log, Name](TVarlowPinEvent& slot, const char* what) {
    slot = [&Log, Name, what](TVarlowBaseOutputPinProperty*) { Log.push_back(Name + ":" + what); };
  };
  add(e->OnItemLabel, "label");
  add(e->OnItemUnits, "units");
  add(e->OnColour, "colour");
  add(e->OnSelected, "selected");
  add(e->OnActiveSeries, "active");
  add(e->OnVisible, "visible");
  add(e->OnMinimum, "min");
  add(e->OnMaximum, "max");
  add(e->OnFixedAxis, "fixed");
  add(e->OnFixedColorAxis, "fixedcolour");
  add(e->OnCursor1, "c1");
  add(e->OnCursor2, "c2");
  add(e->OnAnalyserActive, "analyser");
  add(e->OnStairsActive, "stairs");
  add(e->OnGroup, "group");
  add(e->OnGroupId, "groupid");
  add(e->OnGroupOverlay, "overlay");
  add(e->OnFromFile, "file");
  add(e->OnNotesShow, "notes");
  add(e->OnToDelete, "delete");
  return e;
}

// The count sits behind a pointer in the test's own variable, because the pin frees its chart
// element and a counter inside it would go too.
struct CountingElement : TVarlowChartElement {
  int* repaints;
  explicit CountingElement(int* r) : repaints(r) {}
  void Repaint() override { ++*repaints; }
};

}  // namespace

TEST(ScopePins, DefaultsOfAnOutputPin) {
  TVarlowBaseOutputPin p(nullptr, nullptr);
  EXPECT_EQ(p.Minimum(), -9999999999.0);
  EXPECT_EQ(p.Maximum(), 9999999999.0);
  EXPECT_TRUE(p.Visible());
  EXPECT_TRUE(p.AnalyserActive());
  EXPECT_TRUE(p.GroupOverlay());
  EXPECT_FALSE(p.StairsActive());
  // The first block of 1000 is there before a single sample is added, so capacity and count have
  // to be read separately.
  EXPECT_EQ(p.SampleCapacity(), 1000);
  EXPECT_EQ(p.SampleCount(), 0);
  EXPECT_TRUE(p.Configuration.Created);
  EXPECT_FALSE(p.LiveActive);
}

TEST(ScopePins, EachWriteFiresItsEventLastSubscriberFirst) {
  std::vector<std::string> log;
  int changes = 0, repaints = 0;
  TVarlowBaseOutputPin p(nullptr, [&](TVarlowBaseOutputPinProperty*) { ++changes; });
  p.ChartElement = new CountingElement(&repaints);
  auto* a = Logger(log, "a");
  auto* b = Logger(log, "b");
  // The subscription order a, then b decides the log below: each event reaches b first and a
  // second.
  p.Subscribe(a);
  p.Subscribe(b);
  p.Subscribe(a);  // once only
  EXPECT_EQ(p.SubscriberCount(), 2);

  // repaint and change are the increments one write must cause, not running totals. Label, units
  // and colour raise both, the selection, range and visibility writes only repaint, and the rest
  // only fire their event.
  struct Case {
    const char* event;
    std::function<void()> write;
    int repaint, change;
  } cases[] = {
      {"label", [&] { p.SetItemLabel("Speed"); }, 1, 1},
      {"units", [&] { p.SetItemUnits("km/h"); }, 1, 1},
      {"colour", [&] { p.SetColour(vcl::clRed); }, 1, 1},
      {"selected", [&] { p.SetSelected(true); }, 1, 0},
      {"active", [&] { p.SetActiveSeries(true); }, 1, 0},
      {"min", [&] { p.SetMinimum(-5); }, 1, 0},
      {"max", [&] { p.SetMaximum(5); }, 1, 0},
      {"visible", [&] { p.SetVisible(false); }, 1, 0},
      {"fixed", [&] { p.SetFixedAxis(true); }, 0, 0},
      {"fixedcolour", [&] { p.SetFixedColorAxis(true); }, 0, 0},
      {"c1", [&] { p.SetCursor1(1.5); }, 0, 0},
      {"c2", [&] { p.SetCursor2(2.5); }, 0, 0},
      {"analyser", [&] { p.SetAnalyserActive(false); }, 0, 0},
      {"stairs", [&] { p.SetStairsActive(true); }, 0, 0},
      {"group", [&] { p.SetGroup("engine"); }, 0, 0},
      {"groupid", [&] { p.SetGroupId(4); }, 0, 0},
      {"overlay", [&] { p.SetGroupOverlay(false); }, 0, 0},
      {"file", [&] { p.SetFromFile("a.yvd"); }, 0, 0},
      {"notes", [&] { p.SetNotesShow(true); }, 0, 0},
      {"delete", [&] { p.SetToDelete(true); }, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    log.clear();
    // The cases share one pin and its counters, so each is measured against the counts just before
    // its own write.
    const int r0 = repaints, n0 = changes;
    c.write();
    EXPECT_EQ(log,
              (std::vector<std::string>{std::string("b:") + c.event, std::string("a:") + c.event}));
    EXPECT_EQ(repaints - r0, c.repaint);
    EXPECT_EQ(changes - n0, c.change);
  }
  // A description repaints and notifies without an event; ToSave only notifies.
  log.clear();
  p.SetItemDescription("d");
  p.SetToSave(true);
  EXPECT_TRUE(log.empty());
  // Label, units and colour gave three notifications in the table; the description and ToSave add
  // one each, which makes 5.
  EXPECT_EQ(changes, 5);
  EXPECT_TRUE(p.ToSave());
  p.Unsubscribe(a);
  // A record that is no longer subscribed may be unsubscribed again: the count stays at 1, with b
  // left for the pin to free.
  p.Unsubscribe(a);
  EXPECT_EQ(p.SubscriberCount(), 1);
  delete a;  // given back, not freed by the pin
}

TEST(ScopePins, OnlyAChangedLabelFires) {
  std::vector<std::string> log, shown;
  TVarlowBaseOutputPin p(nullptr, nullptr);
  p.Subscribe(Logger(log, "s"));
  p.LabelDisplay = [&](const std::string& t) { shown.push_back(t); };
  p.SetItemLabel("Druck \xB5");
  p.SetItemLabel("Druck \xB5");
  p.SetItemUnits("V");
  p.SetItemUnits("V");
  // The repeated label is dropped while the repeated units fire again, so only the label is
  // compared with its old value.
  EXPECT_EQ(log, (std::vector<std::string>{"s:label", "s:units", "s:units"}));
  // The display callback ran once, for the label that changed, and not for the units. The single
  // byte B5 arrives as the UTF-8 pair C2 B5, so the text is converted on its way to the display.
  EXPECT_EQ(shown, (std::vector<std::string>{"Druck \xC2\xB5"}));
}

TEST(ScopePins, ToDeleteWalkSurvivesSubscribersLeaving) {
  // Four subscribers; the second from the top frees itself, the third also takes the lowest one
  // with it. Each remaining subscriber is called once.
  auto p = std::make_unique<TVarlowBaseOutputPin>(nullptr, nullptr);
  // This vector is declared after the pin and would be destroyed before it at the end of the
  // scope. The explicit reset further down lets the pin's last event write to it while it still
  // exists.
  std::vector<std::string> calls;
  TVarlowBasePinEvents* subs[4];
  for (int i = 0; i < 4; ++i) subs[i] = new TVarlowBasePinEvents;
  for (int i = 0; i < 4; ++i) p->Subscribe(subs[i]);
  subs[3]->OnToDelete = [&](TVarlowBaseOutputPinProperty*) { calls.push_back("3"); };
  // s is copied into the handler, so it does not depend on the subs array. Deleting s frees the
  // record that holds this very handler, so it has to be the last statement.
  subs[2]->OnToDelete = [&, s = subs[2]](TVarlowBaseOutputPinProperty* pin) {
    calls.push_back("2");
    pin->Unsubscribe(s);
    delete s;
  };
  subs[1]->OnToDelete = [&, s = subs[1], low = subs[0]](TVarlowBaseOutputPinProperty* pin) {
    calls.push_back("1");
    // The lower record leaves before the walk gets to it, so the walk must not go on to a pointer
    // it noted earlier. Its own record goes last, since low is read from this handler's captures.
    pin->Unsubscribe(low);
    delete low;
    pin->Unsubscribe(s);
    delete s;
  };
  subs[0]->OnToDelete = [&](TVarlowBaseOutputPinProperty*) { calls.push_back("0"); };
  p->SetToDelete(true);
  // The walk runs from the top: 3 stays, 2 removes itself, 1 removes 0 and then itself. So "0" is
  // missing from the calls and only subs[3] is left.
  EXPECT_EQ(calls, (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(p->SubscriberCount(), 1);
  // Freeing the pin fires once more and frees the remaining record (ASan checks the rest).
  calls.clear();
  p.reset();
  EXPECT_EQ(calls, (std::vector<std::string>{"3"}));
}

TEST(ScopePins, DestroyFiresOnDestroyThenToDelete) {
  std::vector<std::string> log;
  int repaints = 0;
  auto p = std::make_unique<TVarlowBaseOutputPin>(nullptr, nullptr);
  p->ChartElement = new CountingElement(&repaints);  // freed with the pin
  p->OnDestroy = [&](vcl::TObject*) { log.push_back("destroy"); };
  p->Subscribe(Logger(log, "s"));
  // SetToDelete was not called here: destruction itself runs OnDestroy first and then tells the
  // subscribers, which must therefore still be subscribed at that point.
  p.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"destroy", "s:delete"}));
}

TEST(ScopePins, SamplesGrowInBlocks) {
  TVarlowBaseOutputPin p(nullptr, nullptr);
  // Exactly fills the first block: indexes 0 to 999, the last at time 9.99. The next sample is the
  // one that has to make the array grow.
  for (int i = 0; i < 1000; ++i) p.AddSample(i * 0.01, i);
  EXPECT_EQ(p.SampleCapacity(), 1000);
  p.AddSample(5.0, -1);
  EXPECT_EQ(p.SampleCapacity(), 2000);
  EXPECT_EQ(p.SampleCount(), 1001);
  p.AddSample(2.0, -2);  // earlier than the one before: still the last
  EXPECT_EQ(p.LastSampleTime(), 2.0);
  // Samples keep the order they were added in, not time order: index 1000 holds the -1 written at
  // 5.0, although index 999 has the later time 9.99.
  EXPECT_EQ(p.Sample(1000).Value, -1);
  EXPECT_EQ(p.Sample(999).Time, 9.99);
  // 1002 samples were added, so 1001 is the last valid index. The check goes by the count, since
  // 1002 still lies within the capacity of 2000.
  EXPECT_THROW(p.Sample(1002), std::out_of_range);
}

TEST(ScopePins, DisplayLabels) {
  struct Case {
    const char* units;
    const char* label;
  } cases[] = {{"[V]", "Speed [V]"},
               {"V", "Speed [V]"},
               {"", "Speed"},
               {"]V[", "Speed ]V["},
               {"[V", "Speed [[V]"}};
  // Both pin kinds must build the same text. Units with both brackets are kept as they are, even
  // in reverse order, units with one or none are wrapped whole, and empty units add nothing.
  TVarlowBaseOutputPin out(nullptr, nullptr);
  TVarlowBaseInputPin in(nullptr);
  out.SetItemLabel("Speed");
  in.Label = "Speed";
  for (const auto& c : cases) {
    out.SetItemUnits(c.units);
    in.Units = c.units;
    EXPECT_EQ(out.DisplayLabel(), c.label);
    EXPECT_EQ(in.DisplayLabel(), c.label);
  }
}

TEST(ScopePins, InputPinReadsAndWritesTheConnectedPin) {
  TVarlowBaseInputPin in(nullptr);
  // Not connected: the fixed answers, and writes go nowhere.
  EXPECT_EQ(in.Minimum(), -10000);
  EXPECT_EQ(in.Maximum(), 10000);
  EXPECT_FALSE(in.Visible());
  EXPECT_FALSE(in.GroupOverlay());
  EXPECT_EQ(in.Group(), "");
  in.SetMinimum(3);
  in.ApplySelected(true);
  in.ApplyItemLabel("x");
  in.MarkToDelete();
  // The minimum of 3 written above was dropped, not kept for a later connection.
  EXPECT_EQ(in.Minimum(), -10000);

  std::vector<std::string> log;
  TVarlowBaseOutputPin out(nullptr, nullptr);
  out.Subscribe(Logger(log, "s"));
  // The connection is made from the output side, yet the input pin learns its partner. From here
  // its getters and setters work on out.
  out.Connect(&in);
  EXPECT_EQ(in.ConnectedPin(), &out);
  in.SetMinimum(3);
  in.SetGroup("g");
  in.SetStairsActive(true);
  EXPECT_EQ(out.Minimum(), 3);
  EXPECT_EQ(in.Minimum(), 3);
  EXPECT_EQ(in.Group(), "g");
  EXPECT_TRUE(in.Visible());
  in.ApplyItemUnits("bar");
  in.ApplyColour(vcl::clBlue);
  in.ApplyTag(9);
  in.ApplyCoefficients({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(out.ItemUnits(), "bar");
  EXPECT_EQ(out.Colour(), vcl::clBlue);
  EXPECT_EQ(out.Tag, 9);
  EXPECT_EQ(out.Coefficients[5], 6);
  // The tag and the coefficients reached the pin but left no entry here, so they are plain values
  // without an event.
  EXPECT_EQ(log, (std::vector<std::string>{"s:min", "s:group", "s:stairs", "s:units", "s:colour"}));

  // The chart is recorded before OnSelected and OnActiveSeries fire.
  auto* chart = reinterpret_cast<TVarlowBraskChart*>(&log);
  // chart is just the address of log under another type. It serves as a recognisable value to
  // compare and must never be dereferenced.
  in.Chart = chart;
  TVarlowBraskChart* seen = nullptr;
  auto* watcher = new TVarlowBasePinEvents;
  watcher->OnSelected = [&](TVarlowBaseOutputPinProperty* s) { seen = s->Chart; };
  out.Subscribe(watcher);
  in.ApplySelected(true);
  EXPECT_EQ(seen, chart);
  EXPECT_TRUE(out.Selected());
  // Cleared so that the next check cannot pass on the chart left by ApplySelected:
  // ApplyActiveSeries has to record it again itself.
  out.Chart = nullptr;
  watcher->OnActiveSeries = [&](TVarlowBaseOutputPinProperty* s) {
    seen = s->Chart ? chart : nullptr;
  };
  seen = nullptr;
  in.ApplyActiveSeries(true);
  EXPECT_EQ(seen, chart);
  in.MarkToSave();
  EXPECT_TRUE(out.ToSave());
  in.MarkToDelete();
  EXPECT_TRUE(out.ToDelete());
  // Values pushed by the output pin arrive.
  out.SetValue(4.25);
  EXPECT_EQ(in.Value(), 4.25);
  in.Disconnect();
  // Once disconnected the input pin returns to its fixed answer, and does not keep the last values
  // of the pin it was connected to.
  EXPECT_EQ(in.Maximum(), 10000);
}
