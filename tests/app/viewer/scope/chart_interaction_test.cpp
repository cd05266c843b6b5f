// The scope chart's interaction: the popup menu and scale actions, free and sample notes with
// their editor and its delay, the item-select pick list, and the mouse and keys.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ScriptedSets.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/RichEdit.h"
#include "vcl/UserInput.h"
#include "viewer/scope/ItemSelect.h"
#include "viewer/scope/ModuleScopeActions.h"
#include "viewer/scope/VarlowBraskChart.h"
#include "viewer/scope/VarlowBraskNoteForm.h"
#include "viewer/scope/dvFrameScope.h"
#include "win/clock.h"

using namespace vcl;

namespace {

std::unique_ptr<TVarlowBaseOutputPin> NotePin(const std::string& Label) {
  auto p = std::make_unique<TVarlowBaseOutputPin>(nullptr, nullptr);
  p->SetItemLabel(Label);
  p->SetItemUnits("V");
  return p;
}

void PumpMs(unsigned Ms) {
  win::Sleep(Ms);
  Application->ProcessMessages();
}

// A chart of 800 x 400 with the time axis 0 to 10 and series fed by pins; the labels action the
// chart's notes need is the test's.
struct ChartInput : ::testing::Test {
  std::unique_ptr<TVarlowBraskChart> c;
  std::vector<std::unique_ptr<TVarlowBaseOutputPin>> pins;
  std::unique_ptr<TAction> labels = std::make_unique<TAction>(nullptr);
  // Notes confirmed in the editor: (series label, time, text).
  struct TNote {
    std::string Label;
    double Time;
    std::string Text;
  };
  std::vector<TNote> processed;

  void SetUp() override {
    ClearModalScripts();
    c = std::make_unique<TVarlowBraskChart>(nullptr);
    c->SetBounds(0, 0, 800, 400);
    c->SetTimeRange(0, 10);
    c->extShowLabelsAction = labels.get();
  }
  void TearDown() override {
    c.reset();
    EXPECT_EQ(PendingModalScripts(), 0u);
    ClearModalScripts();
  }
  // A series through (t, Y(t)) for t = 0 .. 10 on a 0 to 100 axis; the owner stores the notes.
  TBraskFastLineSeries* Add(const std::string& Label, std::function<double(double)> Y) {
    pins.push_back(NotePin(Label));
    for (int t = 0; t <= 10; ++t) pins.back()->AddSample(t, Y(t));
    TBraskFastLineSeries* s = c->AddPin(pins.back().get())->Series;
    s->Axis()->SetMinMax(0, 100);
    s->OnNoteProcess = [this](TBraskFastLineSeries* S, double T, const std::string& N) {
      processed.push_back({S->ItemLabel(), T, N});
      S->SetNote(N, T);
    };
    c->Layout();
    return s;
  }
  int X(double T) {
    c->Layout();
    return c->BottomAxis().CalcPosValue(T);
  }
  int Y(TBraskFastLineSeries* S, double V) { return S->Axis()->CalcPosValue(V); }
  void CtrlClick(int PX, int PY) {
    c->MouseDown(mbLeft, {ssLeft, ssCtrl}, PX, PY);
    c->MouseUp(mbLeft, {ssCtrl}, PX, PY);
  }
  // The note editor's next showing: Check sees it, then Text is typed and OK pressed (an empty
  // Text cancels unless Blank).
  void AnswerNote(std::function<void(TVarlowBraskNoteForm&)> Check, const std::string& Text,
                  bool Ok = true) {
    ScriptModalForm(
        [=](TCustomForm& F) {
          auto& n = dynamic_cast<TVarlowBraskNoteForm&>(F);
          if (Check) Check(n);
          n.memNote->SetText(Text);
          if (Ok && n.btnOK->Enabled())
            user::Click(*n.btnOK);
          else
            user::Click(*n.btnClose);
        },
        "VarlowBraskNoteForm");
  }
};

}  // namespace

TEST_F(ChartInput, FreeNotesByCtrlClickEditedAfterTheDelay) {
  std::vector<TScopeNote*> added;
  c->OnScopeNoteAdd = [&](TScopeNote* N) { added.push_back(N); };
  AnswerNote(
      [](TVarlowBraskNoteForm& F) {
        EXPECT_TRUE(F.ScopeMode());
        EXPECT_FALSE(F.edtPointTime->Visible());
        EXPECT_EQ(F.pnlCaption->Caption(), "Create point note");
        EXPECT_FALSE(F.btnOK->Enabled());
      },
      "Brake\r\nhere");
  CtrlClick(X(4), 100);  // no series near
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(c->ScopeNotes.size(), 1u);
  TScopeNote* n = c->ScopeNotes[0].get();
  EXPECT_NEAR(n->Time, 4, 0.02);
  EXPECT_EQ(n->NoteText, "Brake\r\nhere");
  EXPECT_EQ(n->Text, "  Brake  \r    here");
  EXPECT_EQ(n->Left, X(4));
  // Off-screen while the window lies right of it, back when it includes it.
  c->SetTimeRange(5, 15);
  n->Place();
  EXPECT_EQ(n->Left, -900);
  c->SetTimeRange(0, 10);
  n->Place();
  TBitmap bmp;
  c->PaintTo(bmp);
  const TRect box = n->Bounds();
  ASSERT_GT(box.Right, box.Left);

  // A double click on it edits it once the delay is over; the held text turns OK into Delete.
  user::DblClick(*c, box.Left + 2, box.Top + 2);
  EXPECT_EQ(c->PendingNote(), n);
  AnswerNote(
      [](TVarlowBraskNoteForm& F) {
        EXPECT_EQ(F.pnlCaption->Caption(), "Edit point note");
        EXPECT_EQ(F.memNote->Text(), "Brake\r\nhere");
      },
      "Late brake");
  PumpMs(250);
  EXPECT_EQ(n->NoteText, "Late brake");
  c->PaintTo(bmp);
  user::DblClick(*c, n->Bounds().Left + 2, n->Bounds().Top + 2);
  AnswerNote(
      [](TVarlowBraskNoteForm& F) {
        F.memNote->SetText("   ");
        EXPECT_EQ(F.btnOK->Caption(), "Delete");
        EXPECT_TRUE(F.btnOK->Enabled());
      },
      "   ");
  PumpMs(250);
  EXPECT_TRUE(c->ScopeNotes.empty());
  EXPECT_EQ(added.size(), 1u);
}

TEST_F(ChartInput, SampleNotesByCtrlClickOnTheSampleHit) {
  TBraskFastLineSeries* s = Add("Speed", [](double t) { return t * 10; });
  c->SetTimeRange(-1, 11);  // the first sample clear of the value axis
  s->Axis()->SetMinMax(-10, 110);
  struct Case {
    double ClickTime;  // where the click lands on the line
    double NoteTime;   // the sample whose note is edited
  };
  // On a point: that sample (the first and the last too); between two: the later one.
  for (const Case& k : {Case{0, 0}, Case{10, 10}, Case{4, 4}, Case{6.5, 7}}) {
    AnswerNote(
        [&](TVarlowBraskNoteForm& F) {
          EXPECT_FALSE(F.ScopeMode());
          EXPECT_TRUE(F.edtPointTime->Visible());
          EXPECT_EQ(F.Caption(), "Item: Speed");
          EXPECT_EQ(F.pnlCaption->Caption(), "Create note");
          EXPECT_EQ(F.edtPointTime->Text(), FloatToStr(k.NoteTime));
          EXPECT_EQ(F.edtPointValue->Text(), FloatToStr(k.NoteTime * 10));
        },
        "mark");
    CtrlClick(X(k.ClickTime), Y(s, k.ClickTime * 10));
    ASSERT_FALSE(processed.empty()) << k.ClickTime;
    EXPECT_EQ(processed.back().Time, k.NoteTime) << k.ClickTime;
  }
  EXPECT_TRUE(c->ScopeNotes.empty());
  ASSERT_NE(s->NoteAt(10), nullptr);
  // The note's box and arrow: 11 px right and below the sample.
  TSampleNote* last = s->NoteAt(4);
  EXPECT_EQ(last->Callout.X, X(4));
  EXPECT_EQ(last->Left, X(4) + 11);
  EXPECT_EQ(last->Top, Y(s, 40) + 11);
  // Editing an existing note: "Edit note"; blanks pass an empty text, which the owner deletes.
  AnswerNote([](TVarlowBraskNoteForm& F) { EXPECT_EQ(F.pnlCaption->Caption(), "Edit note"); }, " ");
  CtrlClick(X(4), Y(s, 40));
  EXPECT_EQ(processed.back().Text, "");
  EXPECT_EQ(s->NoteAt(4), nullptr);
  // Without the labels action shown, Ctrl+click on the series makes a free note instead.
  labels->SetVisible(false);
  AnswerNote(nullptr, "free");
  CtrlClick(X(5), Y(s, 50));
  EXPECT_EQ(c->ScopeNotes.size(), 1u);
}

TEST_F(ChartInput, ANoteGoneBeforeItsDelayIsNotEdited) {
  TBraskFastLineSeries* s = Add("Speed", [](double t) { return t * 10; });
  TBitmap bmp;
  // Each way a pending note can go: no editor opens afterwards, nothing freed is touched.
  const std::vector<std::function<void()>> removals = {
      [&] { s->ClearNotes(); },
      [&] { s->SetNote("", 5); },
      [&] { c->ClearScopeNotes(); },
  };
  for (size_t k = 0; k < removals.size(); ++k) {
    if (k < 2) {
      s->SetNote("five", 5);
      c->PaintTo(bmp);
      const TRect b = s->NoteAt(5)->Bounds();
      user::DblClick(*c, b.Left + 2, b.Top + 2);
    } else {
      AnswerNote(nullptr, "free");
      CtrlClick(X(2), 40);
      c->PaintTo(bmp);
      const TRect b = c->ScopeNotes[0]->Bounds();
      user::DblClick(*c, b.Left + 2, b.Top + 2);
    }
    ASSERT_NE(c->PendingNote(), nullptr) << k;
    removals[k]();
    EXPECT_EQ(c->PendingNote(), nullptr) << k;
    PumpMs(250);  // an editor here would be an unscripted modal form
  }
  // The series itself going takes its pending note along.
  s->SetNote("five", 5);
  c->PaintTo(bmp);
  user::DblClick(*c, s->NoteAt(5)->Bounds().Left + 2, s->NoteAt(5)->Bounds().Top + 2);
  c->RemovePin(s->InputPin());
  EXPECT_EQ(c->PendingNote(), nullptr);
  PumpMs(250);
}

TEST_F(ChartInput, CtrlClickWhereSeriesCrossOffersAPickList) {
  TBraskFastLineSeries* up = Add("Rising", [](double t) { return t * 10; });
  TBraskFastLineSeries* down = Add("Falling", [](double t) { return 100 - t * 10; });
  up->BaseColour = clRed;
  CtrlClick(X(5), Y(up, 50));
  auto* pick = dynamic_cast<TfrmItemSelect*>(c->ItemSelect);
  ASSERT_NE(pick, nullptr);
  ASSERT_EQ(pick->lstItems->Items().Count(), 2);
  EXPECT_EQ(pick->lstItems->Items()[1], "Falling");
  EXPECT_EQ(pick->lstItems->ItemIndex(), 0);
  EXPECT_EQ(pick->ClientHeight(), 2 * 13 + 4);
  EXPECT_EQ(pick->ClientWidth(), 150);
  // The second chosen, a double click edits its note; the list frees itself afterwards.
  user::Select(*pick->lstItems, 1);
  // The editor's modal loop handles the queued messages while it is open.
  AnswerNote([](TVarlowBraskNoteForm&) { Application->ProcessMessages(); }, "cross");
  user::DblClick(*pick->lstItems, 5, 20);
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].Label, "Falling");
  EXPECT_NE(down->NoteAt(5), nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(c->ItemSelect, nullptr);

  // Twenty series through one point: the list stays 150 pixels high.
  for (int i = 0; i < 18; ++i) Add("s" + std::to_string(i), [](double t) { return t * 10; });
  CtrlClick(X(5), Y(up, 50));
  pick = dynamic_cast<TfrmItemSelect*>(c->ItemSelect);
  ASSERT_NE(pick, nullptr);
  EXPECT_EQ(pick->lstItems->Items().Count(), 20);
  EXPECT_EQ(pick->ClientHeight(), 150);
  pick->Close();
  Application->ProcessMessages();
  EXPECT_EQ(c->ItemSelect, nullptr);
}

TEST_F(ChartInput, PopupShowsTheOwnersActionsAndTheSeriesUnderTheMouse) {
  TBraskFastLineSeries* up = Add("Rising", [](double t) { return t * 10; });
  Add("Falling", [](double t) { return 100 - t * 10; });
  TModuleScopeActions& m = *c->Actions();
  TAction cursors(nullptr);
  cursors.SetCaption("Cursors");
  c->extCursorsModeAction = &cursors;
  ASSERT_EQ(c->PopupMenu(), m.PopupMenuGeneral);
  user::RightClick(*c, X(5), Y(up, 50));
  EXPECT_TRUE(m.popupCursors->Visible);
  EXPECT_EQ(m.popupCursors->Caption(), "Cursors");
  EXPECT_FALSE(m.popupSeparate->Visible);  // no action
  ASSERT_TRUE(m.popupSetNoteTo->Visible);
  ASSERT_EQ(m.popupSetNoteTo->Count(), 2);
  EXPECT_EQ(m.popupSetNoteTo->Items(0)->Name(), "popupSeries0");
  EXPECT_EQ(m.popupSetNoteTo->Items(1)->Name(), "popupSeries1");
  EXPECT_EQ(m.popupSetNoteTo->Items(1)->Caption(), "Falling");
  AnswerNote(nullptr, "from the menu");
  m.popupSetNoteTo->Items(1)->Click();
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].Label, "Falling");
  EXPECT_EQ(processed[0].Time, 5);
  // Away from every series, or with the labels action hidden: no "Set note to".
  user::RightClick(*c, X(1), Y(up, 80));
  EXPECT_FALSE(m.popupSetNoteTo->Visible);
  labels->SetVisible(false);
  user::RightClick(*c, X(5), Y(up, 50));
  EXPECT_FALSE(m.popupSetNoteTo->Visible);
  EXPECT_FALSE(m.popupShowLabels->Visible);
  cursors.SetVisible(false);
  user::RightClick(*c, X(5), Y(up, 50));
  EXPECT_FALSE(m.popupCursors->Visible);

  // The scale actions pass their seconds; the owner's zoom-in runs after the change.
  int zoomIns = 0;
  TAction zoomIn(nullptr);
  zoomIn.OnExecute = [&](TObject*) { ++zoomIns; };
  c->extZoomInAction = &zoomIn;
  ASSERT_EQ(m.popupScale->Count(), 12);
  EXPECT_EQ(m.popupScale->Items(6)->Caption(), "5 minutes");
  m.popupScale->Items(6)->Click();
  EXPECT_EQ(c->ScrollTimeDistance, 300);
  EXPECT_EQ(c->BottomAxis().Maximum() - c->BottomAxis().Minimum(), 300);
  EXPECT_EQ(zoomIns, 1);
  EXPECT_EQ(m.imgChannel->Count(), 2);
}

TEST_F(ChartInput, MouseOnAxesNotesAndCursors) {
  TBraskFastLineSeries* a = Add("A", [](double t) { return t * 10; });
  TBraskFastLineSeries* b = Add("B", [](double t) { return 50 + t; });
  // A double click on an axis jumps no cursor and reports the axis.
  c->ShowCursors();
  const double c1 = c->Cursor1();
  std::vector<chart::TChartAxis*> doubled;
  c->OnAxisDoubleClick = [&](chart::TChartAxis* A) { doubled.push_back(A); };
  c->Layout();
  user::DblClick(*c, a->Axis()->PosAxis(), 200);
  EXPECT_EQ(doubled, std::vector<chart::TChartAxis*>{a->Axis()});
  EXPECT_EQ(c->Cursor1(), c1);
  // Elsewhere a double click brings the cursors one and two pixels right of it.
  user::DblClick(*c, 300, 350);
  EXPECT_DOUBLE_EQ(c->Cursor1(), c->TimeAtPixel(301));
  EXPECT_DOUBLE_EQ(c->Cursor2(), c->TimeAtPixel(302));
  EXPECT_EQ(doubled.size(), 1u);

  // An axis dragged across the plot sits where the pointer is, except in single-axis mode.
  c->SetSingleAxisMode(false);
  c->JoinedLayoutNow();
  c->Layout();
  const TRect plot = c->ChartRect();
  const int ax = b->Axis()->PosAxis();
  c->MouseDown(mbLeft, {ssLeft}, ax, (plot.Top + plot.Bottom) / 2);
  c->MouseMove({ssLeft}, plot.Left + (plot.Right - plot.Left) / 2, (plot.Top + plot.Bottom) / 2);
  c->MouseUp(mbLeft, {}, plot.Left + (plot.Right - plot.Left) / 2, 200);
  EXPECT_DOUBLE_EQ(b->Axis()->PositionPercent,
                   100.0 * ((plot.Right - plot.Left) / 2) / (plot.Right - plot.Left));
  c->SetSingleAxisMode(true);
  c->JoinedLayoutNow();
  c->Layout();
  const double before = a->Axis()->PositionPercent;
  c->MouseDown(mbLeft, {ssLeft}, a->Axis()->PosAxis(), 200);
  c->MouseMove({ssLeft}, 400, 200);
  c->MouseUp(mbLeft, {}, 400, 200);
  EXPECT_EQ(a->Axis()->PositionPercent, before);

  // A dragged free note follows the pointer with the hand cursor; no selection is reported.
  int selections = 0;
  c->OnMouseSelection = [&](TMouseSelectionKind, bool, double, double, double, double) {
    ++selections;
  };
  AnswerNote(nullptr, "drag me");
  CtrlClick(X(2), 60);
  TScopeNote* n = c->ScopeNotes.at(0).get();
  TBitmap bmp;
  c->PaintTo(bmp);
  const int nx = n->Left, ny = n->Top;
  c->MouseDown(mbLeft, {ssLeft}, nx + 2, ny + 2);
  c->MouseMove({ssLeft}, nx + 52, ny - 28);
  EXPECT_EQ(c->Cursor, 2020);
  c->MouseUp(mbLeft, {}, nx + 52, ny - 28);
  EXPECT_EQ(n->Left, nx + 50);
  EXPECT_EQ(n->Top, ny - 30);
  EXPECT_EQ(selections, 0);
  c->MouseDown(mbLeft, {ssLeft}, 300, 300);  // a plain drag still reports
  c->MouseUp(mbLeft, {}, 340, 300);
  EXPECT_EQ(selections, 1);
}

// A form below the chart with a drop target that logs what reaches it.
struct DropTarget {
  TForm* form = TCustomForm::Create<TForm>(nullptr);
  TPanel* panel = new TPanel(form);
  std::vector<std::string> log;
  explicit DropTarget(int Top) {
    form->SetBounds(0, Top, 900, 300);
    panel->SetParent(form);
    panel->SetAlign(alClient);
    form->Show();
  }
  ~DropTarget() { form->Free(); }
  void Listen(TControl& Target) {
    Target.OnDragOver = [this](TObject*, TObject* Src, int, int, TDragState S, bool&) {
      if (S == dsDragEnter) log.push_back(std::string("enter ") + (Src ? Src->ClassName() : ""));
    };
    Target.OnDragDrop = [this](TObject*, TObject* Src, int, int) {
      log.push_back(std::string("drop ") + (Src ? Src->ClassName() : ""));
    };
  }
  // The point of the target straight below the chart's pixel X.
  TPoint Below(int X) { return panel->ScreenToClient({X, form->ClientOrigin().Y + 100}); }
};

TEST_F(ChartInput, AnAxisDraggedOutOfThePlotDragsTheChartOntoADropTarget) {
  Add("A", [](double t) { return t * 10; });
  std::vector<TVarlowBaseOutputPinProperty*> changed;
  pins.push_back(std::make_unique<TVarlowBaseOutputPin>(
      nullptr, [&](TVarlowBaseOutputPinProperty* P) { changed.push_back(P); }));
  TVarlowBaseOutputPin* pinB = pins.back().get();
  pinB->SetItemLabel("B");
  for (int t = 0; t <= 10; ++t) pinB->AddSample(t, 50 + t);
  TBraskFastLineSeries* b = c->AddPin(pinB)->Series;
  int selections = 0;
  c->OnMouseSelection = [&](TMouseSelectionKind, bool, double, double, double, double) {
    ++selections;
  };
  DropTarget target(500);
  target.Listen(*target.panel);
  c->SetSingleAxisMode(false);
  c->JoinedLayoutNow();
  c->Layout();
  const TRect plot = c->ChartRect();

  // Pressed on B's axis and pulled down out of the chart: B's pin is marked and told, and the
  // chart itself is what the drop target receives.
  const int ax = b->Axis()->PosAxis();
  changed.clear();
  user::DragTo(*c, {ax, (plot.Top + plot.Bottom) / 2}, *target.panel, target.Below(ax));
  EXPECT_EQ(target.log,
            (std::vector<std::string>{"enter TVarlowBraskChart", "drop TVarlowBraskChart"}));
  EXPECT_TRUE(pinB->ToSave());
  EXPECT_FALSE(pins[0]->ToSave());
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.front(), pinB);
  // The release went to the drop: no selection, no rubber band left behind.
  EXPECT_EQ(selections, 0);
  EXPECT_FALSE(c->Zooming());
  EXPECT_EQ(DragControl(), nullptr);

  // The same pull without an axis under the press is a selection, not a drag.
  target.log.clear();
  user::DragTo(*c, {300, (plot.Top + plot.Bottom) / 2}, *target.panel, target.Below(340));
  EXPECT_TRUE(target.log.empty());
  EXPECT_EQ(selections, 1);
}

TEST(ScopeFrameChart, AnItemsAxisDraggedOntoAnotherScopeReachesThatFramesOwner) {
  // Each frame on a form of its own, one above the other.
  std::vector<TForm*> forms;
  auto frame = [&forms](int Top) {
    TForm* form = TCustomForm::Create<TForm>(nullptr);
    forms.push_back(form);
    form->SetBounds(0, Top, 1300, 480);
    form->Show();
    auto* f = new TdvFrameScope(form);
    f->SetParent(form);
    f->SetBounds(0, 0, 1200, 450);
    auto m = std::make_unique<scripted::Mdf>();
    scripted::Item it;
    it.Name = "Speed";
    it.Unit = "km/h";
    it.File = "/data/run1.mdf";
    for (int k = 0; k < 11; ++k) it.Samples.push_back({k * 1.0, k * 2.0});
    it.End = 10;
    m->Add(it);
    f->SetMdfSignalSet(std::move(m));
    f->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    f->SetCsSignalSet(std::make_unique<scripted::Cs>());
    f->SetPinSignalSet(std::make_unique<scripted::Pin>());
    f->ShowTimeRange(true, 0, -1);
    f->RefreshItemGrid();
    return f;
  };
  TdvFrameScope* from = frame(0);
  TdvFrameScope* to = frame(500);
  std::vector<std::string> log;
  to->OnScopeDragOver = [&](TObject* Sender, TObject* Src, int, int, TDragState S, bool& Accept) {
    Accept = Src == from->scope;
    if (S == dsDragEnter) log.push_back(Sender == to->scope ? "over the chart" : "over elsewhere");
  };
  to->OnScopeDragDrop = [&](TObject*, TObject* Src, int, int) {
    auto* chart = dynamic_cast<TVarlowBraskChart*>(Src);
    ASSERT_NE(chart, nullptr);
    for (int i = 0; i < chart->PinCount(); ++i)
      if (chart->LineSeries(i)->OutputPin()->ToSave())
        log.push_back("dropped " + chart->LineSeries(i)->OutputPin()->ItemLabel());
  };
  TVarlowBraskChart& c = *from->scope;
  ASSERT_EQ(c.PinCount(), 1);
  c.Layout();
  const TRect plot = c.ChartRect();
  const TPoint press{c.LineSeries(0)->Axis()->PosAxis(), (plot.Top + plot.Bottom) / 2};
  const TPoint onto = to->scope->ScreenToClient(c.ClientToScreen({press.X + 200, 0}));
  user::DragTo(c, press, *to->scope, {onto.X, to->scope->Height() / 2});
  EXPECT_EQ(log, (std::vector<std::string>{"over the chart", "dropped Speed"}));
  for (TForm* f : forms) f->Free();
}

TEST_F(ChartInput, KeysChangeTheLiveWindow) {
  Add("A", [](double t) { return t; });
  struct Case {
    Word Key;
    TShiftState Shift;
    double Before, After;
  };
  for (const Case& k : {Case{0x6B, {}, 10, 20}, Case{0x6D, {}, 10, 5}, Case{0x6D, {}, 1, 1},
                        Case{0x6B, {}, 2.4, 5}}) {
    c->ScrollTimeDistance = k.Before;
    c->ScrollFollow = false;
    user::PressKey(*c, k.Key, k.Shift);
    EXPECT_EQ(c->ScrollTimeDistance, k.After) << k.Key << " at " << k.Before;
    EXPECT_TRUE(c->ScrollFollow);
  }
  user::PressKey(*c, 'M', {ssCtrl});
  EXPECT_FALSE(c->ScrollFollow);
  user::PressKey(*c, 'M', {ssCtrl});
  EXPECT_TRUE(c->ScrollFollow);
}

TEST(ScopeFrameChart, ARightClickOnTheChartOpensTheFramesPopup) {
  TdvFrameScope f(nullptr);
  f.scope->SetAlign(alNone);
  f.scope->SetBounds(0, 0, 800, 400);
  user::RightClick(*f.scope, 400, 200);
  TModuleScopeActions& m = *f.scope->Actions();
  EXPECT_TRUE(m.popupCursors->Visible);
  EXPECT_EQ(m.popupCursors->Caption(), "Cursors");
  EXPECT_EQ(m.popupCursors->Action(), f.Action("actCursors"));
  EXPECT_EQ(m.popupZoomIn->Action(), f.Action("actZoomInHoriz"));
  EXPECT_EQ(m.popupClear->Action(), f.Action("actClear"));
  EXPECT_EQ(m.popupShowLabels->Caption(), "Show labels");
}

TEST_F(ChartInput, CursorsEventsAndLocatorLabels) {
  TBraskFastLineSeries* a = Add("A", [](double t) { return t * 10; });
  TBraskFastLineSeries* b = Add("B", [](double t) { return 50 + t; });
  c->SetTimeRange(0, 8);
  c->ShowCursors();
  ASSERT_EQ(c->CursorTools.size(), 2u);
  for (int n = 1; n <= 2; ++n) {
    TScopeCursor& k = *c->CursorTools[n - 1];
    EXPECT_EQ(k.XValue, n * 2.0) << n;  // min + n (max - min) / 4
    EXPECT_EQ(k.Caption.Text, std::to_string(n));
    EXPECT_EQ(k.Caption.Box.Top, 1);
    EXPECT_EQ(k.Caption.Box.Bottom, 13);
    EXPECT_EQ(k.TimeLabel.Text, n == 1 ? "2.000" : "4.000");
    EXPECT_EQ(k.TimeLabel.Box.Bottom - k.TimeLabel.Box.Top, 12);
    EXPECT_EQ((k.Caption.Box.Left + k.Caption.Box.Right) / 2, X(n * 2.0));
  }
  c->SetTimeRange(0, 10);
  c->CursorTools[0]->SetTime(0);
  EXPECT_EQ(c->CursorTools[0]->TimeLabel.Text, "0.000");
  c->CursorTools[1]->JumpTo(X(5));
  EXPECT_EQ(c->CursorTools[1]->PixelX, X(5) + 2);

  // Events: a three-line caption reaches y 37; an event at either end of the window is hidden.
  c->SetShowEvents(true);
  TScopeEvent* e = c->AddEventLine("Trigger\rStart\rEnd", 5);
  EXPECT_EQ(e->CaptionLines(), 3);
  e->UpdateVisibility();
  EXPECT_TRUE(e->Active);
  EXPECT_EQ(e->Caption.Box.Top, 1);
  EXPECT_EQ(e->Caption.Box.Bottom, 37);
  EXPECT_EQ(c->AddEventLine("Last\r", 7)->CaptionLines(), 1);
  for (double t : {0.0, 10.0}) {
    TScopeEvent* edge = c->AddEventLine("Edge", t);
    edge->UpdateVisibility();
    EXPECT_FALSE(edge->Active) << t;
  }
  c->SetShowEvents(false);
  EXPECT_FALSE(e->Active);
  c->ClearEventLines();
  EXPECT_TRUE(c->EventLines.empty());

  // The locator reads the value in hexadecimal or decimal, dims the other series while joined,
  // and gives their colours back when it goes.
  TObject sigA, sigB;
  a->Signal = &sigA;
  b->Signal = &sigB;
  a->BaseColour = clRed;
  b->BaseColour = clBlue;
  b->DimmedColour = clSilver;
  a->SetColour(clRed);
  b->SetColour(clBlue);
  c->SetShowLocator(true);
  c->SetSampleLocator(4, "A", &sigA, 4660.7, 5);
  ASSERT_NE(c->Locator, nullptr);
  EXPECT_EQ(c->Locator->ValueText(), "0x1234");
  EXPECT_TRUE(c->Locator->Active);
  EXPECT_EQ(a->Colour(), clRed);
  EXPECT_EQ(b->Colour(), clSilver);
  c->SetSampleLocator(-1, "A", &sigA, 4660.7, 5);
  EXPECT_EQ(c->Locator->ValueText(), "4660.7");
  TBitmap bmp;
  c->PaintTo(bmp);
  EXPECT_EQ(c->Locator->ValueLabel.Box.Right, X(10));
  c->SetSampleLocator(-1, "", nullptr, NAN, NAN);
  EXPECT_EQ(c->Locator, nullptr);
  EXPECT_EQ(b->Colour(), clBlue);
}

// A trouble code line's table: 11 rows at most in view, the state column only when used, and the
// table up while the mouse is over the line's labels (never while a button is down).
TEST_F(ChartInput, TroubleCodeTableOnLabelHover) {
  c->SetShowDTCs(true);
  TScopeDTCLine* l = c->AddDtcLine(5, "01/03/2024 08:00:10");
  TfrmDTCPreview& p = *l->Preview;
  l->SetRowCount(15);
  for (int r = 1; r <= 15; ++r)
    l->AddRow(r, "P0" + std::to_string(100 + r), "Sensor " + std::to_string(r), "");
  l->FitColumns();
  EXPECT_EQ(p.Height(), 202);  // 11 x 18 + 4
  EXPECT_LT(p.sgDTCs->VisibleRowCount(), 15);
  EXPECT_EQ(p.sgDTCs->ColCount(), 2);
  EXPECT_EQ(p.sgDTCs->ColWidths(1), p.sgDTCs->Width() - 48 - 4 - TfrmDTCPreview::kScrollBarWidth);
  EXPECT_EQ(p.sgDTCs->Cells(0, 15), "P0115");
  EXPECT_EQ(p.sgDTCs->Cells(1, 0), "Description");

  TScopeDTCLine* s = c->AddDtcLine(3, "01/03/2024 08:00:08");
  s->SetRowCount(2);
  s->AddRow(1, "U0100", "Lost communication", "");
  s->AddRow(2, "P0300", "Misfire", "Active");
  s->AddRow(3, "P9999", "past the table", "x");  // no such row: ignored
  s->FitColumns();
  EXPECT_EQ(s->Preview->Height(), 3 * 18 + 4);
  EXPECT_EQ(s->Preview->sgDTCs->ColCount(), 3);
  EXPECT_EQ(s->Preview->sgDTCs->Cells(2, 2), "Active");
  EXPECT_EQ(s->Preview->sgDTCs->ColWidths(1), s->Preview->sgDTCs->Width() - 48 - 4 - 151);
  // Shown strictly inside the time window only.
  c->SetTimeRange(0, 10);
  for (double t : {0.0, 10.0}) {
    TScopeDTCLine* edge = c->AddDtcLine(t, "edge");
    c->RefreshMarkers();
    EXPECT_FALSE(edge->Active) << t;
    EXPECT_FALSE(edge->LabelAt(X(t), 5)) << t;
  }
  c->RefreshMarkers();
  ASSERT_TRUE(l->Active);

  const int x = X(5);
  c->MouseMove({}, x, 5);  // over the caption box
  EXPECT_TRUE(p.Visible());
  const TPoint at = c->ClientToScreen(Point(x, 5));
  EXPECT_EQ(p.Left(), at.X);
  EXPECT_EQ(p.Top(), at.Y);
  EXPECT_FALSE(s->Preview->Visible());
  c->MouseMove({}, x, 200);  // off the labels
  EXPECT_FALSE(p.Visible());
  c->MouseMove({}, x, l->TimeLabel.Box.Top + 3);  // over the time box
  EXPECT_TRUE(p.Visible());
  // The user sizes a column of the shown table by its header edge: the form follows the
  // columns, with the scroll bar while the table scrolls.
  const TRect head = p.sgDTCs->CellRect(0, 0);
  user::Drag(*p.sgDTCs, {head.Right, head.Top + 3}, {head.Right + 22, head.Top + 3});
  EXPECT_EQ(p.sgDTCs->ColWidths(0), 48 + 22);
  EXPECT_EQ(p.ClientWidth(), 4 + 70 + p.sgDTCs->ColWidths(1) + TfrmDTCPreview::kScrollBarWidth);
  // A press hides the labels (and the table); the release shows them again.
  c->MouseDown(mbLeft, {ssLeft}, x, 200);
  EXPECT_FALSE(p.Visible());
  EXPECT_FALSE(l->LabelAt(x, 5));
  c->MouseUp(mbLeft, {}, x, 200);
  EXPECT_TRUE(l->LabelAt(x, 5));
  c->SetShowDTCs(false);
  EXPECT_FALSE(l->Active);
  c->ClearDtcLines();
}

// An event line's text box: each event's title and its non-empty settings; shown on hover only
// with text, sized to its content at first showing, and kept up while the chart has the focus.
TEST_F(ChartInput, EventTextOnLabelHover) {
  auto host = std::make_unique<TForm>(nullptr);
  host->SetBounds(100, 100, 800, 400);
  c->SetParent(host.get());
  host->Show();
  c->SetShowEvents(true);
  TScopeEvent* e = c->AddEventLine("Trigger", 5);
  TfrmEventsPreview& p = *e->Preview;
  c->RefreshMarkers();
  ASSERT_TRUE(e->Active);
  const int x = X(5);
  c->MouseMove({}, x, 5);
  EXPECT_FALSE(p.Visible());  // nothing to show
  c->MouseMove({}, x, 200);

  e->AddEventInfo("Start", "", "", "", "", "");
  const TRichEdit& re = *p.reInfo;
  ASSERT_EQ(re.LineCount(), 2);
  EXPECT_EQ(re.Lines()[0].Text(), "Start");
  EXPECT_EQ(re.Lines()[0].Alignment, taCenter);
  const TTextAttributes& title = re.Lines()[0].Runs[0].Attributes;
  EXPECT_TRUE(title.Style.Contains(fsBold));
  EXPECT_EQ(title.Color, clNavy);
  EXPECT_EQ(title.Size, re.Lines()[1].Runs[1].Attributes.Size + 1);
  EXPECT_EQ(re.Lines()[1].Alignment, taLeftJustify);
  ASSERT_EQ(re.Lines()[1].Runs.size(), 2u);
  EXPECT_EQ(re.Lines()[1].Runs[0].Text, "  Info: ");
  EXPECT_TRUE(re.Lines()[1].Runs[0].Attributes.Style.Contains(fsBold));
  EXPECT_EQ(re.Lines()[1].Runs[1].Text, "Not valid data!  ");
  EXPECT_FALSE(re.Lines()[1].Runs[1].Attributes.Style.Contains(fsBold));
  const int oneHeight = p.ContentHeight;

  e->AddEventInfo("Stop", "Log", "", "Cyclic", "5 s", "");
  // Two empty lines apart, then only the settings with a value.
  ASSERT_EQ(re.LineCount(), 7);
  EXPECT_EQ(re.Lines()[2].Text(), "");
  EXPECT_EQ(re.Lines()[3].Text(), "Stop");
  EXPECT_EQ(re.Lines()[4].Text(), "  Action: Log  ");
  EXPECT_EQ(re.Lines()[5].Text(), "  Options: Cyclic  ");
  EXPECT_EQ(re.Lines()[6].Text(), "  Pre log: 5 s  ");
  EXPECT_GT(p.ContentHeight, 2 * oneHeight + 14);
  EXPECT_EQ(re.SelStart(), 0);
  EXPECT_EQ(re.TopLine(), 0);
  TRichEdit& measure = *p.reInfo;
  const TTextAttributes bold{TFontStyles{fsBold}, clBlack, 8}, plain{{}, clBlack, 8};
  EXPECT_EQ(p.ContentWidth, std::max(measure.TextExtent("  Options: ", bold).X +
                                         measure.TextExtent("Cyclic  ", plain).X,
                                     measure.TextExtent("  Info: ", bold).X +
                                         measure.TextExtent("Not valid data!  ", plain).X));

  c->MouseMove({}, x, 5);
  ASSERT_TRUE(p.Visible());
  EXPECT_TRUE(host->Active());       // the chart took the focus back, the text stayed up
  EXPECT_EQ(p.ClientHeight(), 100);  // content + 8 is taller: it scrolls
  EXPECT_EQ(p.ClientWidth(), p.ContentWidth + 10 + TfrmEventsPreview::kScrollBarWidth);
  c->MouseMove({}, x, 200);
  EXPECT_FALSE(p.Visible());
  // Sized once only; losing the focus later hides it.
  c->MouseMove({}, x, 5);
  EXPECT_EQ(p.ClientHeight(), 100);
  p.Activate();
  host->Activate();
  EXPECT_FALSE(p.Visible());
  c->SetParent(nullptr);
}
