// Widgets live as long as their controls: made when the form is first shown, dropped when a
// control is freed (also from inside its own event), moved with a control's new parent. Controls
// and grid cells the model draws show the model's pixels.
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "Bindings.h"
#include "qt_support.h"
#include "vcl/Grids.h"
#include "vcl/ExtCtrls.h"
#include "vcl/StdCtrls.h"

namespace {

class LifetimeTest : public qttest::QtTest {};

vcl::TForm* MakeForm(int edits) {
  auto* f = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* panel = new vcl::TPanel(f);
  panel->SetName("pnlTop");
  panel->SetParent(f);
  for (int i = 0; i < edits; ++i) {
    auto* e = new vcl::TEdit(f);
    e->SetName("edt" + std::to_string(i));
    e->SetParent(panel);
  }
  return f;
}

TEST_F(LifetimeTest, WidgetsAppearWhenTheFormIsShownAndGoWhenItIsFreed) {
  vcl::TForm* f = MakeForm(3);
  ws().Sync();
  EXPECT_EQ(ws().LiveWidgetCount(), 0) << "a form never shown has no widgets";
  f->Show();
  ws().Sync();
  EXPECT_EQ(ws().LiveWidgetCount(), 5);  // form, panel, three edits
  f->Hide();
  ws().Sync();
  EXPECT_FALSE(ws().WidgetFor(f)->isVisible());
  EXPECT_EQ(ws().LiveWidgetCount(), 5);
  f->Free();
  EXPECT_EQ(ws().LiveWidgetCount(), 0);
  EXPECT_EQ(ws().WidgetFor(f), nullptr);
}

TEST_F(LifetimeTest, ControlsFreedInsideAUserEventLoseTheirWidgetsAfterIt) {
  vcl::TForm* f = MakeForm(2);
  auto* b = new vcl::TButton(f);
  b->SetParent(f);
  b->OnClick = [f](vcl::TObject*) { f->FindComponent("pnlTop")->Free(); };
  f->Show();
  ws().Sync();
  QWidget* panel = ws().WidgetFor(static_cast<vcl::TControl*>(f->FindComponent("pnlTop")));
  auto* qb = qobject_cast<QPushButton*>(ws().WidgetFor(b));
  ASSERT_TRUE(panel && qb);
  QTest::mouseClick(qb, Qt::LeftButton);
  // Gone from the screen at once; deleted once the click has returned.
  EXPECT_FALSE(panel->isVisible());
  ws().FlushDeletions();
  EXPECT_EQ(ws().LiveWidgetCount(), 2);  // the form and its button
}

TEST_F(LifetimeTest, FormReleasedFromItsOwnButtonGoesWithItsWidgets) {
  vcl::TForm* f = MakeForm(1);
  auto* b = new vcl::TButton(f);
  b->SetParent(f);
  b->OnClick = [f](vcl::TObject*) { f->Release(); };
  f->Show();
  ws().Sync();
  QTest::mouseClick(qobject_cast<QPushButton*>(ws().WidgetFor(b)), Qt::LeftButton);
  EXPECT_EQ(vcl::Screen->FormCount(), 1);
  Process();  // the queue's wake-up: the posted release frees the form
  EXPECT_EQ(vcl::Screen->FormCount(), 0);
  ws().FlushDeletions();
  EXPECT_EQ(ws().LiveWidgetCount(), 0);
}

TEST_F(LifetimeTest, FreedControlTakesOnlyItsOwnWidget) {
  vcl::TForm* f = MakeForm(2);
  f->Show();
  ws().Sync();
  auto* e0 = static_cast<vcl::TControl*>(f->FindComponent("edt0"));
  auto* e1 = static_cast<vcl::TControl*>(f->FindComponent("edt1"));
  e0->Free();
  EXPECT_EQ(ws().LiveWidgetCount(), 3);
  ws().Sync();
  EXPECT_NE(ws().WidgetFor(e1), nullptr);
  EXPECT_TRUE(ws().WidgetFor(e1)->isVisible());
}

TEST_F(LifetimeTest, ReparentedControlMovesItsWidget) {
  vcl::TForm* f = MakeForm(1);
  f->Show();
  ws().Sync();
  auto* e = static_cast<vcl::TEdit*>(f->FindComponent("edt0"));
  QWidget* panel = ws().WidgetFor(static_cast<vcl::TControl*>(f->FindComponent("pnlTop")));
  e->SetParent(f);
  ws().Sync();
  EXPECT_FALSE(panel->isAncestorOf(ws().WidgetFor(e)));
  EXPECT_EQ(ws().WidgetFor(e)->window(), ws().WidgetFor(f));
  // A control taken off every parent goes out of sight but keeps its widget.
  e->SetParent(nullptr);
  ws().Sync();
  EXPECT_FALSE(ws().WidgetFor(e)->isVisible());
  e->SetParent(f);
  ws().Sync();
  EXPECT_TRUE(ws().WidgetFor(e)->isVisible());
  EXPECT_EQ(ws().LiveWidgetCount(), 3);
}

// A control painted by the model: its pixels are what the widget shows.
class TSwatch : public vcl::TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  vcl::TColor colour = vcl::clRed;
  void Paint(vcl::TCanvas& c) override {
    c.Brush().Color = colour;
    c.FillRect(ClientRect());
  }
};

TEST_F(LifetimeTest, CanvasDrawnControlIsPaintedFromTheModelsBitmap) {
  auto* f = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* s = new TSwatch(f);
  s->SetParent(f);
  s->SetBounds(4, 4, 20, 10);
  f->Show();
  ws().Sync();
  QWidget* w = ws().WidgetFor(s);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ws().MappingName(s), "painted");
  QImage shot = w->grab().toImage();
  EXPECT_EQ(shot.size(), QSize(20, 10));
  EXPECT_EQ(shot.pixelColor(10, 5), QColor(255, 0, 0));
  s->colour = vcl::clLime;
  ws().Sync();
  EXPECT_EQ(w->grab().toImage().pixelColor(10, 5), QColor(0, 255, 0));
}

TEST_F(LifetimeTest, ModelDrawnCopyOfAChildNeverShowsThroughItsWidget) {
  // A panel is drawn by the model with its children; the children's own widgets cover that copy.
  auto* f = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* panel = new vcl::TPanel(f);
  panel->SetParent(f);
  panel->SetBounds(0, 0, 200, 60);
  auto* label = new vcl::TLabel(f);
  label->SetParent(panel);
  label->SetBounds(10, 10, 120, 20);
  label->SetCaption("Channel 1");
  f->Show();
  ws().Sync();
  QWidget* pw = ws().WidgetFor(panel);
  QWidget* lw = ws().WidgetFor(label);
  ASSERT_TRUE(pw && lw);
  QImage onScreen = pw->grab(lw->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
  QImage own = lw->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(onScreen, own);
}

TEST_F(LifetimeTest, OwnerDrawnGridCellsArePaintedByTheModel) {
  // OnDrawCell fills cell (1,1) red on the grid's canvas; the others keep the model's drawing.
  auto* f = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* g = new vcl::TStringGrid(f);
  g->SetParent(f);
  g->SetBounds(0, 0, 300, 150);
  g->SetColCount(3);
  g->SetRowCount(3);
  vcl::TColor alarm = vcl::clRed;
  int drawn = 0;
  g->OnDrawCell = [&](vcl::TObject*, int c, int r, vcl::TRect rect, vcl::TGridDrawState) {
    ++drawn;
    if (c == 1 && r == 1) {
      g->Canvas().Brush().Color = alarm;
      g->Canvas().FillRect(rect);
    }
  };
  f->Show();
  ws().Sync();
  auto* view = Widget<QTableWidget>(g);
  ASSERT_NE(view, nullptr);
  EXPECT_GT(drawn, 0);
  auto colourAt = [&](int c, int r) {
    QRect cell = view->visualRect(view->model()->index(r, c));
    QImage shot = view->viewport()->grab().toImage();
    return shot.pixelColor(cell.center());
  };
  EXPECT_EQ(colourAt(1, 1), QColor(255, 0, 0));
  EXPECT_NE(colourAt(2, 1), QColor(255, 0, 0));
  // A model change the handler reads shows after the next sync.
  alarm = vcl::clLime;
  ws().Sync();
  EXPECT_EQ(colourAt(1, 1), QColor(0, 255, 0));
  // Without owner drawing Qt draws the cell from its item again.
  g->OnDrawCell = nullptr;
  ws().Sync();
  EXPECT_NE(colourAt(1, 1), QColor(0, 255, 0));
}

TEST_F(LifetimeTest, TitleBarButtonsFollowTheBorderIcons) {
  // Close with the system menu, minimise and maximise with it on single and sizeable windows;
  // a window without border icons (a progress window) offers none of them.
  struct Case {
    vcl::TFormBorderStyle style;
    vcl::TBorderIcons icons;
    bool close, minimize, maximize;
  } cases[] = {
      {vcl::bsSizeable, {vcl::biSystemMenu, vcl::biMinimize, vcl::biMaximize}, true, true, true},
      {vcl::bsSingle, {vcl::biSystemMenu, vcl::biMinimize}, true, true, false},
      {vcl::bsSizeable, {vcl::biMinimize, vcl::biMaximize}, false, false, false},
      {vcl::bsToolWindow, {}, false, false, false},
      {vcl::bsDialog, {vcl::biSystemMenu, vcl::biMinimize, vcl::biMaximize}, true, false, false},
  };
  for (const Case& c : cases) {
    auto* f = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
    f->SetBorderStyle(c.style);
    f->BorderIcons = c.icons;
    f->Show();
    ws().Sync();
    QWidget* w = ws().WidgetFor(f);
    ASSERT_NE(w, nullptr);
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), c.close) << c.style;
    EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), c.minimize) << c.style;
    EXPECT_EQ(flags.testFlag(Qt::WindowMaximizeButtonHint), c.maximize) << c.style;
    f->Free();
  }
}

TEST_F(LifetimeTest, OwnerDrawnListEntriesArePaintedByTheModel) {
  // OnDrawItem fills entry 1 red (the handler draws on the list's canvas), others white, at the
  // model's entry height; a model change the handler reads shows after the next sync, and a
  // standard list is Qt's own again.
  auto* f = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* l = new vcl::TListBox(f);
  l->SetParent(f);
  l->SetBounds(0, 0, 200, 120);
  l->Items().Add("one");
  l->Items().Add("two");
  l->Items().Add("three");
  l->Style = vcl::lbOwnerDrawFixed;
  l->ItemHeight = 20;
  vcl::TColor alarm = vcl::clRed;
  l->OnDrawItem = [&](vcl::TWinControl*, int i, vcl::TRect r, vcl::TOwnerDrawState) {
    l->Canvas().Brush().Color = i == 1 ? alarm : vcl::clWhite;
    l->Canvas().FillRect(r);
  };
  f->Show();
  ws().Sync();
  auto* view = Widget<QListWidget>(l);
  ASSERT_NE(view, nullptr);
  auto colourAt = [&](int i) {
    QRect r = view->visualItemRect(view->item(i));
    return view->viewport()->grab().toImage().pixelColor(r.center());
  };
  EXPECT_EQ(view->visualItemRect(view->item(1)).height(), 20);
  EXPECT_EQ(colourAt(1), QColor(255, 0, 0));
  EXPECT_EQ(colourAt(2), QColor(255, 255, 255));
  alarm = vcl::clLime;
  ws().Sync();
  EXPECT_EQ(colourAt(1), QColor(0, 255, 0));
  l->Style = vcl::lbStandard;
  ws().Sync();
  EXPECT_NE(colourAt(1), QColor(0, 255, 0));
}

TEST_F(LifetimeTest, GridWithoutDefaultDrawingShowsOnlyWhatTheHandlerDraws) {
  // DefaultDrawing off: the model draws no text or fill, so an untouched cell shows the
  // canvas's own background and a handler's text is the only ink.
  auto* f = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* g = new vcl::TStringGrid(f);
  g->SetParent(f);
  g->SetBounds(0, 0, 300, 150);
  g->DefaultDrawing = false;
  g->SetCells(1, 1, "text no one draws");
  f->Show();
  ws().Sync();
  auto* view = Widget<QTableWidget>(g);
  ASSERT_NE(view, nullptr);
  QRect cell = view->visualRect(view->model()->index(1, 1));
  QImage shot = view->viewport()
                    ->grab(cell.adjusted(1, 1, -1, -1))
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32);
  vcl::TBitmap blank(cell.width(), cell.height());
  QColor expected = vclqt::ToQImage(blank).pixelColor(0, 0);
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      ASSERT_EQ(shot.pixelColor(x, y), expected) << x << "," << y;
}

}  // namespace
