// Every control class of the component model maps to a widget whose value goes both ways
// (model to screen, and the user's change back to the model), or is drawn by the model; none
// falls through to the placeholder.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

#include "Bindings.h"
#include "qt_support.h"
#include "vcl/ComCtrls.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Grids.h"
#include "vcl/Mask.h"
#include "packs/AdvControls.h"
#include "packs/AdvEdit.h"
#include "packs/AdvGrid.h"
#include "packs/AdvPanel.h"
#include "packs/AdvToolBar.h"
#include "vcl/StdCtrls.h"
#include "win/hooks.h"

namespace {

using vcl::TControl;

// The members are public because the case tables below are plain functions outside the class:
// their make lambdas get a MappingTest& and call Add on it or use its form as the owner of tab
// sheets.
class MappingTest : public qttest::QtTest {
 public:
  void SetUp() override {
    QtTest::SetUp();
    form = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
    form->SetClientWidth(400);
    form->SetClientHeight(300);
  }
  // The form is both owner and parent of the new control, and each one starts at the same 160 by
  // 80 rectangle. A test that needs another size or two controls side by side moves them after
  // this call.
  template <class C>
  C* Add() {
    auto* c = new C(form);
    c->SetParent(form);
    c->SetBounds(10, 10, 160, 80);
    return c;
  }
  // The sync stands between showing and looking up, so that the lookup sees the controls added
  // since the last one. The result can be null, and callers assert on it before they use it.
  QWidget* ShowAndGet(TControl* c) {
    form->Show();
    ws().Sync();
    return ws().WidgetFor(c);
  }
  vcl::TForm* form = nullptr;
};

// One model class: how to make it, and a check that its value goes both ways.
struct ClassCase {
  // Must equal what ClassName() returns for the made control. It is also the key by which a
  // PackCase names its base, so a renamed entry breaks that lookup.
  const char* name;
  std::function<TControl*(MappingTest&)> make;
  // Runs when the form is shown and synced once. A check that changes the model has to call Sync
  // before it reads the widget. Null means that the class gets only the mapping and placeholder
  // checks, as TBevel and TSplitter do.
  std::function<void(TControl*, QWidget*, vclqt::TQtWidgetset&)> roundTrip;
};

// Uses EXPECT because a gtest ASSERT can return only from a void function. After a mismatch the
// failure names the real widget class and the caller gets null.
template <class W>
W* As(QWidget* w) {
  auto* t = qobject_cast<W*>(w);
  EXPECT_NE(t, nullptr) << (w ? w->metaObject()->className() : "no widget");
  return t;
}

// Painted controls: the model's pixels reach the widget, and a change in the model repaints it.
void PaintedRoundTrip(TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
  auto* p = dynamic_cast<vclqt::TPaintedWidget*>(w);
  ASSERT_NE(p, nullptr) << w->metaObject()->className();
  ASSERT_FALSE(p->Image().isNull());
  // The reference picture: the model paints itself once more into a bitmap of its own size, and
  // the centre pixel of both is compared. For a control still 160 by 80 that is the pixel at (80,
  // 40).
  vcl::TBitmap model(c->Width(), c->Height());
  c->PaintTo(model);
  QColor px = p->Image().pixelColor(c->Width() / 2, c->Height() / 2);
  vcl::TColor mc = model.GetPixel(c->Width() / 2, c->Height() / 2);
  // TColor packs its channels with red in the lowest byte, so they are taken out one by one
  // instead of passing the number to QColor.
  EXPECT_EQ(px, QColor(vcl::GetRValue(mc), vcl::GetGValue(mc), vcl::GetBValue(mc)));
  // QImage shares its pixels until one side changes them, so this copy keeps the old picture when
  // the widget is drawn again.
  QImage before = p->Image();
  // Colour and caption change together and any difference in the picture passes, so a class that
  // draws only one of the two still meets the check.
  c->SetColor(vcl::clRed);
  c->SetCaption("Changed");
  ws.Sync();
  EXPECT_NE(p->Image(), before) << "the widget did not follow the model's drawing";
}

// The table is built on the first call and then shared by both tests that walk it. The lambdas
// capture nothing and work only on the control, widget and widgetset they are given, so no state
// passes from one case to the next through them.
const std::vector<ClassCase>& Cases() {
  static const std::vector<ClassCase> cases = {
      {"TLabel", [](MappingTest& t) { return t.Add<vcl::TLabel>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         // The ampersand marks the accelerator key in a caption and is not part of the text shown,
         // so "&Channel" must arrive as "Channel".
         c->SetCaption("&Channel");
         ws.Sync();
         EXPECT_EQ(As<QLabel>(w)->text(), "Channel");
       }},
      {"TEdit", [](MappingTest& t) { return t.Add<vcl::TEdit>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         c->SetText("12.5");
         ws.Sync();
         EXPECT_EQ(As<QLineEdit>(w)->text(), "12.5");
         // Text set by code leaves the caret at the start. Without the End key the typed 0 would
         // go in front and give "012.5" instead of "12.50".
         QTest::keyClick(w, Qt::Key_End);
         QTest::keyClicks(w, "0");
         EXPECT_EQ(c->Text(), "12.50");
       }},
      {"TMaskEdit", [](MappingTest& t) { return t.Add<vcl::TMaskEdit>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         c->SetText("7E5");
         ws.Sync();
         EXPECT_EQ(As<QLineEdit>(w)->text(), "7E5");
         // Text written by code leaves the caret at the start, as the platform does.
         EXPECT_EQ(As<QLineEdit>(w)->cursorPosition(), 0);
         // Backspace at the start of the text would delete nothing. From the end it removes the 5,
         // so "7E5" becomes "7E".
         QTest::keyClick(w, Qt::Key_End);
         QTest::keyClick(w, Qt::Key_Backspace);
         EXPECT_EQ(c->Text(), "7E");
       }},
      {"TLabeledEdit", [](MappingTest& t) { return t.Add<vcl::TLabeledEdit>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         c->SetText("x");
         ws.Sync();
         EXPECT_EQ(As<QLineEdit>(w)->text(), "x");
         // No End key is sent here, so the y lands at caret position 0, before the x, and the
         // model reads "yx".
         QTest::keyClicks(w, "y");
         EXPECT_EQ(c->Text(), "yx");
       }},
      {"TMemo", [](MappingTest& t) { return t.Add<vcl::TMemo>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* m = static_cast<vcl::TMemo*>(c);
         m->Lines().Add("one");
         m->Lines().Add("two");
         ws.Sync();
         auto* q = As<QPlainTextEdit>(w);
         // Only the first two pieces count, because a text that ends in a line break splits into
         // one more, empty piece: "one\ntwo\n" gives "one", "two" and "".
         EXPECT_EQ(q->toPlainText().split('\n').mid(0, 2), QStringList({"one", "two"}));
         q->moveCursor(QTextCursor::End);
         // Return is sent only when no empty last line is there yet. Either way the 3 is typed on
         // the third line, which keeps the expected count at 3.
         if (!q->toPlainText().endsWith('\n')) QTest::keyClick(q, Qt::Key_Return);
         QTest::keyClicks(q, "3");
         EXPECT_EQ(m->Lines().Count(), 3);
         EXPECT_EQ(m->Lines()[2], "3");
       }},
      {"TButton", [](MappingTest& t) { return t.Add<vcl::TButton>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         int clicks = 0;
         // The handler refers to a local counter, so the control must not be clicked after this
         // lambda returns. Both tests free the control soon after the round trip.
         c->OnClick = [&](vcl::TObject*) { ++clicks; };
         c->SetCaption("Go");
         ws.Sync();
         EXPECT_EQ(As<QPushButton>(w)->text(), "Go");
         QTest::mouseClick(w, Qt::LeftButton);
         EXPECT_EQ(clicks, 1);
       }},
      {"TCheckBox", [](MappingTest& t) { return t.Add<vcl::TCheckBox>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* b = static_cast<vcl::TCheckBox*>(c);
         b->AllowGrayed = true;
         b->SetState(vcl::cbGrayed);
         ws.Sync();
         EXPECT_EQ(As<QCheckBox>(w)->checkState(), Qt::PartiallyChecked);
         // Qt's check box reacts only over its indicator and label, not over its full width. The
         // click therefore goes 6 pixels from the left edge, since the widget's centre could miss.
         // One click moves the grayed box on to checked.
         QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
         EXPECT_EQ(b->State(), vcl::cbChecked);
         EXPECT_EQ(As<QCheckBox>(w)->checkState(), Qt::Checked);
       }},
      {"TRadioButton", [](MappingTest& t) { return t.Add<vcl::TRadioButton>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* r = static_cast<vcl::TRadioButton*>(c);
         ws.Sync();
         QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
         EXPECT_TRUE(r->Checked());
         r->SetChecked(false);
         ws.Sync();
         EXPECT_FALSE(As<QRadioButton>(w)->isChecked());
       }},
      {"TGroupBox", [](MappingTest& t) { return t.Add<vcl::TGroupBox>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         c->SetCaption("Channel 1");
         ws.Sync();
         EXPECT_EQ(As<QGroupBox>(w)->title(), "Channel 1");
       }},
      {"TRadioGroup", [](MappingTest& t) { return t.Add<vcl::TRadioGroup>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* g = static_cast<vcl::TRadioGroup*>(c);
         g->Items().Add("CAN");
         g->Items().Add("LIN");
         g->SetItemIndex(0);
         ws.Sync();
         // The children are taken to come in item order: buttons[0] is CAN and buttons[1] is LIN.
         // The size assert protects the indexing that follows.
         auto buttons = w->findChildren<QRadioButton*>();
         ASSERT_EQ(buttons.size(), 2);
         EXPECT_TRUE(buttons[0]->isChecked());
         QTest::mouseClick(buttons[1], Qt::LeftButton, {}, QPoint(6, buttons[1]->height() / 2));
         EXPECT_EQ(g->ItemIndex(), 1);
         EXPECT_TRUE(buttons[1]->isChecked());
         EXPECT_FALSE(buttons[0]->isChecked());
       }},
      {"TComboBox", [](MappingTest& t) { return t.Add<vcl::TComboBox>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* b = static_cast<vcl::TComboBox*>(c);
         b->Items().Add("a");
         b->Items().Add("b");
         // Starts on the second item so that the Up key has somewhere to go: index 1 becomes 0 in
         // the model.
         b->SetItemIndex(1);
         ws.Sync();
         auto* q = As<QComboBox>(w);
         EXPECT_EQ(q->count(), 2);
         EXPECT_EQ(q->currentIndex(), 1);
         QTest::keyClick(q, Qt::Key_Up);
         EXPECT_EQ(b->ItemIndex(), 0);
       }},
      {"TListBox", [](MappingTest& t) { return t.Add<vcl::TListBox>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* l = static_cast<vcl::TListBox*>(c);
         l->Items().Add("x");
         l->Items().Add("y");
         l->SetItemIndex(0);
         ws.Sync();
         auto* q = As<QListWidget>(w);
         EXPECT_EQ(q->currentRow(), 0);
         // Qt's item views take mouse input on their viewport, and visualItemRect is in viewport
         // coordinates. The same click sent to the list widget itself would not reach the row.
         QTest::mouseClick(q->viewport(), Qt::LeftButton, {},
                           q->visualItemRect(q->item(1)).center());
         EXPECT_EQ(l->ItemIndex(), 1);
       }},
      {"TCheckListBox", [](MappingTest& t) { return t.Add<vcl::TCheckListBox>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* l = static_cast<vcl::TCheckListBox*>(c);
         l->Items().Add("ch1");
         l->Items().Add("ch2");
         l->SetChecked(1, true);
         ws.Sync();
         auto* q = As<QListWidget>(w);
         EXPECT_EQ(q->item(1)->checkState(), Qt::Checked);
         q->item(0)->setCheckState(Qt::Checked);  // what the item's check box does on a click
         EXPECT_TRUE(l->Checked(0));
       }},
      {"TScrollBar", [](MappingTest& t) { return t.Add<vcl::TScrollBar>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* s = static_cast<vcl::TScrollBar*>(c);
         s->SetPosition(40);
         ws.Sync();
         auto* q = As<QScrollBar>(w);
         EXPECT_EQ(q->value(), 40);
         // Triggers the step as an action of the slider, the way an arrow button does, so one step
         // from 40 gives 41. The widget is read again afterwards to see that the model's answer
         // did not move it back.
         q->triggerAction(QAbstractSlider::SliderSingleStepAdd);
         EXPECT_EQ(s->Position(), 41);
         EXPECT_EQ(q->value(), 41);
       }},
      {"TPanel", [](MappingTest& t) { return t.Add<vcl::TPanel>(); }, PaintedRoundTrip},
      {"TStatusBar", [](MappingTest& t) { return t.Add<vcl::TStatusBar>(); }, PaintedRoundTrip},
      {"TPaintBox", [](MappingTest& t) { return t.Add<vcl::TPaintBox>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         int paints = 0;
         // The handler is set after the first sync, so only paints from here on are counted. The
         // check asks for at least one and leaves the number open.
         static_cast<vcl::TPaintBox*>(c)->OnPaint = [&](vcl::TObject*) { ++paints; };
         ws.Sync();
         EXPECT_GT(paints, 0);
         EXPECT_NE(dynamic_cast<vclqt::TPaintedWidget*>(w), nullptr);
       }},
      {"TBevel", [](MappingTest& t) { return t.Add<vcl::TBevel>(); }, nullptr},
      {"TSplitter", [](MappingTest& t) { return t.Add<vcl::TSplitter>(); }, nullptr},
      {"TImage", [](MappingTest& t) { return t.Add<vcl::TImage>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         vcl::TBitmap b(8, 8);
         b.Canvas().Brush().Color = vcl::clBlue;
         b.Canvas().FillRect(vcl::Rect(0, 0, 8, 8));
         static_cast<vcl::TImage*>(c)->Picture().SetGraphic(&b);
         ws.Sync();
         auto* p = dynamic_cast<vclqt::TPaintedWidget*>(w);
         ASSERT_NE(p, nullptr);
         // The picture is 8 by 8 in a much larger control, so the pixel is read close to the
         // corner. The centre, where PaintedRoundTrip looks, would lie outside it.
         EXPECT_EQ(p->Image().pixelColor(2, 2), QColor(0, 0, 255));
       }},
      {"TPageControl",
       [](MappingTest& t) {
         auto* p = t.Add<vcl::TPageControl>();
         // The round trip needs these two sheets: it names page 0 and activates page 1. They join
         // in loop order, so A has index 0 and B has index 1.
         for (const char* cap : {"A", "B"}) {
           auto* s = new vcl::TTabSheet(t.form);
           s->SetCaption(cap);
           s->SetPageControl(p);
         }
         return p;
       },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* p = static_cast<vcl::TPageControl*>(c);
         p->SetActivePageIndex(1);
         p->Pages(0)->SetCaption("Device");
         ws.Sync();
         auto* q = As<QTabWidget>(w);
         EXPECT_EQ(q->currentIndex(), 1);
         EXPECT_EQ(q->tabText(0), "Device");
         QTest::mouseClick(q->tabBar(), Qt::LeftButton, {}, q->tabBar()->tabRect(0).center());
         EXPECT_EQ(p->ActivePageIndex(), 0);
         // The click before this made page 0 active, so hiding the tab of page 1 does not touch
         // the active page. The tab keeps its index and is only invisible.
         p->Pages(1)->SetTabVisible(false);
         ws.Sync();
         EXPECT_FALSE(q->isTabVisible(1));
       }},
      {"TTreeView", [](MappingTest& t) { return t.Add<vcl::TTreeView>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* tv = static_cast<vcl::TTreeView*>(c);
         vcl::TTreeNode* root = tv->Items().Add(nullptr, "Modules");
         vcl::TTreeNode* child = tv->Items().AddChild(root, "Node 5");
         // The child must be visible before it can be clicked: Qt gives an empty rectangle for an
         // item under a collapsed parent, and its centre would miss the row.
         root->SetExpanded(true);
         ws.Sync();
         auto* q = As<QTreeWidget>(w);
         ASSERT_EQ(q->topLevelItemCount(), 1);
         EXPECT_EQ(q->topLevelItem(0)->child(0)->text(0), "Node 5");
         QRect r = q->visualItemRect(q->topLevelItem(0)->child(0));
         QTest::mouseClick(q->viewport(), Qt::LeftButton, {}, r.center());
         EXPECT_EQ(tv->Selected(), child);
         EXPECT_EQ(q->currentItem(), q->topLevelItem(0)->child(0));
       }},
      {"TProgressBar", [](MappingTest& t) { return t.Add<vcl::TProgressBar>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         static_cast<vcl::TProgressBar*>(c)->SetPosition(30);
         ws.Sync();
         // A progress bar takes no input from the user, so its value is checked in one direction
         // only.
         EXPECT_EQ(As<QProgressBar>(w)->value(), 30);
       }},
      {"TTrackBar", [](MappingTest& t) { return t.Add<vcl::TTrackBar>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* b = static_cast<vcl::TTrackBar*>(c);
         b->SetPosition(3);
         ws.Sync();
         auto* q = As<QSlider>(w);
         EXPECT_EQ(q->value(), 3);
         q->triggerAction(QAbstractSlider::SliderSingleStepAdd);
         EXPECT_EQ(b->Position(), 4);
       }},
      {"TStringGrid", [](MappingTest& t) { return t.Add<vcl::TStringGrid>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* g = static_cast<vcl::TStringGrid*>(c);
         g->Options.Include(vcl::goEditing);
         g->SetCells(1, 1, "a");
         ws.Sync();
         auto* q = As<QTableWidget>(w);
         EXPECT_EQ(q->item(1, 1)->text(), "a");
         // Qt addresses a cell as row, column and the model as column, row. Item (1, 2) on the
         // screen is therefore Cells(2, 1) in the model; the earlier cell (1, 1) could not show a
         // swap.
         q->item(1, 2)->setText("typed");  // what the cell editor does when it commits
         EXPECT_EQ(g->Cells(2, 1), "typed");
       }},
      {"TDrawGrid", [](MappingTest& t) { return t.Add<vcl::TDrawGrid>(); }, PaintedRoundTrip},
      {"TFrame", [](MappingTest& t) { return t.Add<vcl::TFrame>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         // The edit is owned by the frame's owner but parented to the frame, and it is added when
         // the frame is already on the screen. The next sync must build its widget inside the
         // frame's, which shows that nesting follows the parent and not the owner.
         auto* inner = new vcl::TEdit(c->Owner());
         inner->SetParent(static_cast<vcl::TFrame*>(c));
         inner->SetText("inside");
         ws.Sync();
         QWidget* iw = ws.WidgetFor(inner);
         ASSERT_NE(iw, nullptr);
         EXPECT_EQ(iw->parentWidget(), w);
       }},
  };
  return cases;
}

// The packs' controls: each goes through the round trip of the vcl class it derives from, or
// its own for those with a mapping of their own.
struct PackCase {
  const char* name;
  const char* base;  // the vcl case whose round trip applies; null: own check below
  std::function<TControl*(MappingTest&)> make;
  // Null together with a null base leaves just the mapping and placeholder checks.
  // TAdvToolBarButton is such an entry, and its behaviour has a test of its own below.
  std::function<void(TControl*, QWidget*, vclqt::TQtWidgetset&)> own;
};

// A borrowed round trip casts the control with static_cast to the vcl class it was written for. An
// entry may therefore name a base only if its class really derives from it, otherwise the cast is
// undefined.
const std::vector<PackCase>& PackCases() {
  static const std::vector<PackCase> cases = {
      {"TAdvGlowButton", "TButton", [](MappingTest& t) { return t.Add<packs::TAdvGlowButton>(); },
       nullptr},
      {"TAdvComboBox", "TComboBox", [](MappingTest& t) { return t.Add<packs::TAdvComboBox>(); },
       nullptr},
      {"TAdvProgressBar", "TProgressBar",
       [](MappingTest& t) { return t.Add<packs::TAdvProgressBar>(); }, nullptr},
      {"TAdvEdit", "TEdit", [](MappingTest& t) { return t.Add<packs::TAdvEdit>(); }, nullptr},
      {"TAdvPanel", "TPanel", [](MappingTest& t) { return t.Add<packs::TAdvPanel>(); }, nullptr},
      {"TAdvPageControl", "TPageControl",
       [](MappingTest& t) {
         auto* p = t.Add<packs::TAdvPageControl>();
         for (const char* cap : {"A", "B"}) {
           auto* s = new packs::TAdvTabSheet(t.form);
           s->SetCaption(cap);
           s->SetPageControl(p);
         }
         return p;
       },
       nullptr},
      {"TElPageControl", "TPageControl",
       [](MappingTest& t) {
         auto* p = t.Add<packs::TElPageControl>();
         for (const char* cap : {"A", "B"}) {
           // Plain vcl sheets serve this page control, while the TAdvPageControl entry above uses
           // the pack's own sheet class.
           auto* s = new vcl::TTabSheet(t.form);
           s->SetCaption(cap);
           s->SetPageControl(p);
         }
         return p;
       },
       nullptr},
      {"TAdvColumnGrid", "TStringGrid",
       [](MappingTest& t) { return t.Add<packs::TAdvColumnGrid>(); }, nullptr},
      {"TAdvToolBar", nullptr, [](MappingTest& t) { return t.Add<packs::TAdvToolBar>(); },
       PaintedRoundTrip},
      {"TAdvDockPanel", nullptr, [](MappingTest& t) { return t.Add<packs::TAdvDockPanel>(); },
       PaintedRoundTrip},
      {"TAdvToolBarButton", nullptr,
       [](MappingTest& t) { return t.Add<packs::TAdvToolBarButton>(); }, nullptr},
      {"TAdvToolBarSeparator", nullptr,
       [](MappingTest& t) { return t.Add<packs::TAdvToolBarSeparator>(); }, nullptr},
      {"TAdvStringGrid", nullptr, [](MappingTest& t) { return t.Add<packs::TAdvStringGrid>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* g = static_cast<packs::TAdvStringGrid*>(c);
         // The cell holds markup in the model, but the Qt item must show plain text: the bold tags
         // go and the entity becomes a single ampersand.
         g->SetCells(1, 1, "<b>Done</b> &amp; saved");
         std::vector<std::pair<int, int>> clicked;
         // The event gives row before column, and the pair stores them the other way round. A
         // click on model index (2, 3), row 2 and column 3, is thus recorded as {3, 2}.
         g->OnClickCell = [&](vcl::TObject*, int row, int col) { clicked.emplace_back(col, row); };
         ws.Sync();
         auto* q = As<QTableWidget>(w);
         EXPECT_EQ(q->item(1, 1)->text(), "Done & saved");
         QTest::mouseClick(q->viewport(), Qt::LeftButton, {},
                           q->visualRect(q->model()->index(2, 3)).center());
         EXPECT_EQ(clicked, (std::vector<std::pair<int, int>>{{3, 2}}));
         EXPECT_EQ(g->Row(), 2);
       }},
      {"TAdvTabSet", nullptr, [](MappingTest& t) { return t.Add<packs::TAdvTabSet>(); },
       [](TControl* c, QWidget* w, vclqt::TQtWidgetset& ws) {
         auto* t = static_cast<packs::TAdvTabSet*>(c);
         t->Tabs().Add("Scope 1");
         t->Tabs().Add("Scope 2");
         t->SetTabIndex(0);
         bool allow = false;
         // Every attempt gets the current value of allow, so the same handler first refuses and
         // later accepts. A QTabBar switches tabs by itself on a click, which is why the refusal
         // is checked on the widget.
         t->OnChanging = [&](vcl::TObject*, bool& a) { a = allow; };
         ws.Sync();
         auto* q = As<QTabBar>(w);
         ASSERT_EQ(q->count(), 2);
         QTest::mouseClick(q, Qt::LeftButton, {}, q->tabRect(1).center());
         EXPECT_EQ(q->currentIndex(), 0);  // refused
         allow = true;
         QTest::mouseClick(q, Qt::LeftButton, {}, q->tabRect(1).center());
         EXPECT_EQ(t->TabIndex(), 1);
         EXPECT_EQ(q->currentIndex(), 1);
       }},
  };
  return cases;
}

TEST_F(MappingTest, EveryPackControlShowsThroughAMapping) {
  for (const PackCase& k : PackCases()) {
    SCOPED_TRACE(k.name);
    TControl* c = k.make(*this);
    EXPECT_EQ(c->ClassName(), k.name);
    EXPECT_NE(ws().MappingName(c), "placeholder");
    QWidget* w = ShowAndGet(c);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->property("vclPlaceholder").toBool());
    if (k.base) {
      // The names are C strings, so one side is made a std::string to compare the characters and
      // not the pointers. The end check that follows stops the test on a misspelt base before the
      // iterator is used.
      auto base = std::find_if(Cases().begin(), Cases().end(),
                               [&](const ClassCase& b) { return std::string(b.name) == k.base; });
      ASSERT_NE(base, Cases().end());
      if (base->roundTrip) base->roundTrip(c, w, ws());
    }
    if (k.own) k.own(c, w, ws());
    // Freed and synced before the next case, so that each class is tested without the widgets of
    // the earlier ones at the same place on the form.
    c->Free();
    ws().Sync();
  }
}

TEST_F(MappingTest, EveryControlClassHasAMappingWhoseValueGoesBothWays) {
  for (const ClassCase& k : Cases()) {
    SCOPED_TRACE(k.name);
    TControl* c = k.make(*this);
    EXPECT_EQ(c->ClassName(), k.name);
    EXPECT_NE(ws().MappingName(c), "placeholder");
    QWidget* w = ShowAndGet(c);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->property("vclPlaceholder").toBool());
    EXPECT_EQ(w->objectName(), QString::fromStdString(c->Name()));
    // A failed ASSERT inside a round trip leaves only that lambda, so the control is still freed
    // and the next class still runs. The assert on the widget above, in contrast, ends the whole
    // test.
    if (k.roundTrip) k.roundTrip(c, w, ws());
    c->Free();
    ws().Sync();
  }
}

// An advanced grid whose selection is not shown (ShowSelection off) shows none on the screen: Qt
// selects no cell of a grid it draws, and the model paints no highlight into an owner-drawn one;
// shown again, the current cell is the selected one.
TEST_F(MappingTest, GridSelectionShowsOnlyWhileTheGridShowsIt) {
  for (bool ownerDrawn : {false, true}) {
    SCOPED_TRACE(ownerDrawn ? "owner-drawn" : "drawn by Qt");
    auto* g = Add<packs::TAdvStringGrid>();
    g->SetBounds(10, 10, 330, 130);
    g->SetColor(vcl::clWhite);
    // An assigned handler makes the grid owner-drawn. This one draws nothing, so on the white grid
    // a colour other than white in the cell's centre has to come from the model's highlight.
    if (ownerDrawn) g->OnDrawCell = [](vcl::TObject*, int, int, vcl::TRect, vcl::TGridDrawState) {};
    // Column 2, row 3 in the model, which is index(3, 2) for Qt below.
    g->UserSelectCell(2, 3);
    auto* q = As<QTableWidget>(ShowAndGet(g));
    ASSERT_NE(q, nullptr);
    const QModelIndex current = q->model()->index(3, 2);
    // What the screen shows in the middle of the current cell.
    auto shown = [&] {
      // The cell's rectangle is relative to the viewport, but grab() takes the whole widget with
      // headers and frame. Without the mapping the pixel would be read from another place.
      const QPoint at = q->viewport()->mapTo(q, q->visualRect(current).center());
      return q->grab().toImage().pixelColor(at);
    };
    const QColor white(255, 255, 255);
    // The second true checks that the highlight comes back although no cell is selected again in
    // between.
    for (bool show : {true, false, true}) {
      SCOPED_TRACE(show ? "shown" : "hidden");
      g->ShowSelection = show;
      ws().Sync();
      if (ownerDrawn) {
        // Here the model paints the cell, so the pixel on the screen is the evidence. In the other
        // branch Qt draws the highlight from its selection model, and asking that is enough.
        EXPECT_EQ(shown() != white, show);
      } else {
        EXPECT_EQ(q->selectionModel()->isSelected(current), show);
        EXPECT_EQ(q->selectionModel()->selectedIndexes().isEmpty(), !show);
      }
    }
    g->Free();
    ws().Sync();
  }
}

// A press and release on a link of an owner-drawn grid's cell, where the model draws it, is a
// click on that link; beside it, no link is clicked.
TEST_F(MappingTest, GridLinkClickedOnScreenReachesTheModel) {
  auto* g = Add<packs::TAdvStringGrid>();
  g->SetBounds(10, 10, 330, 130);
  g->SetColCount(3);
  g->SetRowCount(3);
  // Wide enough for the whole text, so that both click points computed below fall inside the cell.
  g->SetColWidths(1, 200);
  g->OnDrawCell = [](vcl::TObject*, int, int, vcl::TRect, vcl::TGridDrawState) {};
  g->SetCells(1, 2, "(<a href=\"/d/run.mdf\">7</a>)&nbsp;Speed");
  std::vector<std::string> clicked;
  g->OnAnchorClick = [&](vcl::TObject*, int r, int c, const std::string& a, bool& Auto) {
    clicked.push_back(std::to_string(r) + "," + std::to_string(c) + " " + a);
    Auto = false;
  };
  auto* q = As<QTableWidget>(ShowAndGet(g));
  ASSERT_NE(q, nullptr);
  const QRect cell = q->visualRect(q->model()->index(2, 1));
  // The canvas must measure with the grid's font, or the widths below would not match the drawn
  // text.
  g->Canvas().Font().Assign(&g->Font());
  // The cell reads "(7) Speed", and both offsets take its text to begin 2 pixels into the cell.
  // This one is a pixel past the bracket, on the linked 7; the next ends inside "Speed", beside
  // the link.
  const int onLink = 2 + g->Canvas().TextWidth("(") + 1;
  const int onName = 2 + g->Canvas().TextWidth("(7) Sp");
  // The point beside the link is clicked first. The list compared below has a single entry, so a
  // click there that counted as a link would fail the test.
  for (int dx : {onName, onLink}) {
    const QPoint at(cell.left() + dx, cell.top() + 4);
    QTest::mousePress(q->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(q->viewport(), Qt::LeftButton, {}, at);
  }
  Process();
  EXPECT_EQ(clicked, std::vector<std::string>{"2,1 /d/run.mdf"});
  // The press was the model's cell click as before.
  EXPECT_EQ(g->Row(), 2);
  EXPECT_EQ(g->Col(), 1);
}

// A windowed class the widgetset does not know shows as a marked placeholder that still
// holds the class's children.
class TUnknownControl : public vcl::TWinControl {
 public:
  using TWinControl::TWinControl;
};

TEST_F(MappingTest, ToolBarButtonShowsItsCaptionHintAndImageAndAClickIsTheModelsClick) {
  // One on a toolbar with an image list, one on a plain panel (no image): both show and click.
  auto* bar = Add<packs::TAdvToolBar>();
  auto* images = new vcl::TImageList(form);
  vcl::TBitmap picture(16, 16);
  bar->Images = images;
  // The picture is added after the list was assigned to the toolbar, and before the buttons exist.
  images->Add(picture);
  auto* panel = Add<vcl::TPanel>();
  panel->SetTop(100);
  qttest::EventLog log;
  auto make = [&](vcl::TWinControl* parent, const char* caption, const char* hint) {
    auto* b = new packs::TAdvToolBarButton(form);
    b->SetParent(parent);
    b->SetBounds(2, 2, 60, 24);
    b->SetCaption(caption);
    b->Hint = hint;
    b->ShowHint = true;
    // Both buttons ask for image 0, but only the toolbar has an image list. The one on the panel
    // must show without an icon and still work.
    b->ImageIndex = 0;
    b->OnClick = log.Note(caption);
    return b;
  };
  auto* tables = make(bar, "Tables", "Conversion tables|Edits the tables");
  auto* help = make(panel, "Help", "");
  form->Show();
  ws().Sync();
  auto* qt = Widget<QToolButton>(tables);
  auto* qh = Widget<QToolButton>(help);
  ASSERT_TRUE(qt && qh);
  EXPECT_TRUE(qt->isVisible());
  EXPECT_TRUE(qh->isVisible());
  EXPECT_EQ(qt->text(), "Tables");
  // A hint has a short and a long part divided by a bar. The tool tip is the short one, the text
  // before it.
  EXPECT_EQ(qt->toolTip(), "Conversion tables");
  EXPECT_FALSE(qt->icon().isNull());
  EXPECT_TRUE(qh->icon().isNull());
  QTest::mouseClick(qt, Qt::LeftButton);
  QTest::mouseClick(qh, Qt::LeftButton);
  EXPECT_EQ(log.Joined(), "Tables Help");
  // Down is the model's: a click does not toggle it on the screen.
  tables->GroupIndex = 1;
  tables->Down = true;
  ws().Sync();
  EXPECT_TRUE(qt->isChecked());
  tables->Down = false;
  ws().Sync();
  EXPECT_FALSE(qt->isChecked());
  QTest::mouseClick(qt, Qt::LeftButton);
  ws().Sync();
  EXPECT_FALSE(qt->isChecked());
  // The first click and the one just made. Setting Down from code must not count as a click.
  EXPECT_EQ(log.Count("Tables"), 2);
}

TEST_F(MappingTest, UnknownClassShowsAsMarkedPlaceholderWithItsChildren) {
  auto* u = Add<TUnknownControl>();
  auto* e = new vcl::TEdit(form);
  // The edit is a child of the unknown control, so its widget has to end up inside the placeholder
  // and not directly on the form.
  e->SetParent(u);
  QWidget* w = ShowAndGet(u);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ws().MappingName(u), "placeholder");
  EXPECT_TRUE(w->property("vclPlaceholder").toBool());
  EXPECT_TRUE(As<QLabel>(w)->text().contains("TUnknownControl"));
  EXPECT_EQ(ws().WidgetFor(e)->parentWidget(), w);
}

// Mouse input of a model-drawn control passes the thread's mouse hooks first.
namespace {
// A hook procedure is a plain function and cannot capture, so what it sees is kept in these
// variables. They outlive a test, so the list is cleared before the hook is set.
win::HHOOK mappingHook = nullptr;
std::vector<win::UINT> hookedMessages;
win::HWND hookedWindow = nullptr;
// For a mouse hook w is the message and l points to its details. Each message is noted before the
// decision, so the swallowed release is listed too. A non-zero result keeps the message from the
// control; the others go on to the next hook.
win::LRESULT SwallowRightUp(int code, win::WPARAM w, win::LPARAM l) {
  hookedMessages.push_back(static_cast<win::UINT>(w));
  hookedWindow = reinterpret_cast<const win::MOUSEHOOKSTRUCT*>(l)->hwnd;
  if (w == win::WM_RBUTTONUP) return 1;
  return win::CallNextHookEx(mappingHook, code, w, l);
}
}  // namespace

TEST_F(MappingTest, PaintedControlsFeedTheMouseHooks) {
  auto* panel = Add<vcl::TPanel>();
  std::vector<std::string> seen;
  panel->OnMouseUp = [&](vcl::TObject*, vcl::TMouseButton b, vcl::TShiftState, int, int) {
    seen.push_back(b == vcl::mbRight ? "right" : "left");
  };
  QWidget* w = ShowAndGet(panel);
  hookedMessages.clear();
  mappingHook = win::SetWindowsHookEx(win::WH_MOUSE, SwallowRightUp, nullptr, 0);
  // Each click is a press and a release, so the two make the four messages expected below. Only
  // the last of them is held back.
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseClick(w, Qt::RightButton, {}, QPoint(20, 20));
  ws().Sync();
  win::UnhookWindowsHookEx(mappingHook);
  EXPECT_EQ(seen, (std::vector<std::string>{"left"}));  // the right release was swallowed
  EXPECT_EQ(hookedMessages, (std::vector<win::UINT>{win::WM_LBUTTONDOWN, win::WM_LBUTTONUP,
                                                    win::WM_RBUTTONDOWN, win::WM_RBUTTONUP}));
  EXPECT_EQ(hookedWindow, panel->Handle());
  // The same right click without the hook now reaches the panel, which shows that the hook alone
  // had stopped the earlier release.
  QTest::mouseClick(w, Qt::RightButton, {}, QPoint(20, 20));
  ws().Sync();
  EXPECT_EQ(seen, (std::vector<std::string>{"left", "right"}));
}

TEST_F(MappingTest, DerivedClassUsesTheNearestRegisteredBase) {
  // A local class with the same name as the pack's control but no mapping of its own. The lookup
  // climbs past TEdit to the entry for TCustomEdit.
  class TAdvEdit : public vcl::TEdit {
   public:
    using TEdit::TEdit;
  };
  auto* a = Add<TAdvEdit>();
  EXPECT_EQ(ws().MappingName(a), "TCustomEdit");
  // The lookup stops at the nearest entry: memo and check list box have their own and must not
  // fall back to that of a more general class.
  EXPECT_EQ(ws().MappingName(Add<vcl::TMemo>()), "TMemo");
  EXPECT_EQ(ws().MappingName(Add<vcl::TCheckListBox>()), "TCheckListBox");
}

TEST(TextTest, Cp1252RoundTripsThroughQt) {
  // Each pair is checked in both directions. In the model 0x80 is the euro sign and 0x93 and 0x94
  // are curly quotes, unlike in Latin-1. Byte 0x81 has no character in the code page and must
  // survive as U+0081.
  struct Case {
    const char* model;
    const char* utf8;
  } cases[] = {{"abc", "abc"},
               {"\x80 5", "\u20AC 5"},
               {"\xE4\xF6\xFC\xDF", "\u00E4\u00F6\u00FC\u00DF"},
               {"\x93q\x94", "\u201Cq\u201D"},
               {"\x81", "\u0081"},
               {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(vclqt::ToQt(c.model), QString::fromUtf8(c.utf8)) << c.utf8;
    EXPECT_EQ(vclqt::FromQt(QString::fromUtf8(c.utf8)), c.model) << c.utf8;
  }
  // Characters outside the code page become '?'.
  EXPECT_EQ(vclqt::FromQt(QString::fromUtf8("\u4E2D x")), "? x");
}

}  // namespace
