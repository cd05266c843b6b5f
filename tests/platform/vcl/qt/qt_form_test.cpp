// A form with an edit, a combo box, a check box, a page control, a string grid and a button,
// shown through the widgetset and driven with real Qt input events.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "qt_support.h"
#include "vcl/ComCtrls.h"
#include "vcl/Grids.h"
#include "vcl/Menus.h"
#include "vcl/StdCtrls.h"

namespace {

using qttest::EventLog;

// The form builds its whole control tree in the constructor, so a test has complete model controls
// before any widget exists. The form owns the controls, which makes the raw pointers below good
// for as long as the form lives. Sizes are fixed because the tests work out pixel positions from
// them: the client area is 480 by 360, the edit sits at top 8 and the button is 25 high.
class TInputForm : public vcl::TForm {
 public:
  explicit TInputForm(vcl::TComponent* AOwner) : TForm(AOwner) {
    SetName("frmInput");
    SetCaption("Input");
    SetClientWidth(480);
    SetClientHeight(360);
    edit = Make<vcl::TEdit>(this, "edtName", 8, 8, 160, 21);
    combo = Make<vcl::TComboBox>(this, "cbRate", 8, 40, 160, 21);
    combo->Style = vcl::csDropDownList;
    combo->Items().Add("125 kbit/s");
    combo->Items().Add("250 kbit/s");
    combo->Items().Add("500 kbit/s");
    check = Make<vcl::TCheckBox>(this, "chkOnline", 8, 72, 120, 17);
    check->SetCaption("Online");
    button = Make<vcl::TButton>(this, "btnInquire", 8, 100, 75, 25);
    button->SetCaption("&Inquire");
    pages = Make<vcl::TPageControl>(this, "pcMain", 180, 8, 290, 200);
    sheet1 = new vcl::TTabSheet(this);
    sheet1->SetName("tsDevice");
    sheet1->SetCaption("Device");
    // The order of these assignments sets the tab order: sheet1 becomes tab 0 and the page shown
    // at first, sheet2 becomes tab 1.
    sheet1->SetPageControl(pages);
    sheet2 = new vcl::TTabSheet(this);
    sheet2->SetName("tsChannels");
    sheet2->SetCaption("Channels");
    sheet2->SetPageControl(pages);
    grid = Make<vcl::TStringGrid>(this, "sgStatus", 8, 220, 460, 130);
    grid->SetColCount(3);
    grid->SetRowCount(4);
    // Cells are addressed column first, then row, the reverse of Qt's item(row, column). Row 0
    // carries the headings, so "Comment" at (2, 0) is item(0, 2) in the table.
    grid->SetCells(0, 0, "Time");
    grid->SetCells(1, 0, "Ident");
    grid->SetCells(2, 0, "Comment");
  }

  // The owner is the form whatever the parent is, and the bounds count from the parent's corner.
  // It is public so that a test can add a control to a form already on the screen.
  template <class C>
  C* Make(vcl::TWinControl* parent, const char* name, int l, int t, int w, int h) {
    auto* c = new C(this);
    c->SetName(name);
    c->SetParent(parent);
    c->SetBounds(l, t, w, h);
    return c;
  }

  vcl::TEdit* edit;
  vcl::TComboBox* combo;
  vcl::TCheckBox* check;
  vcl::TButton* button;
  vcl::TPageControl* pages;
  vcl::TTabSheet* sheet1;
  vcl::TTabSheet* sheet2;
  vcl::TStringGrid* grid;
};

// Every handler writes to one shared log, so a test can check which events fired and also their
// order across controls. The two allow flags are read when the event fires, which lets a test
// switch a veto on or off between two clicks.
class FormTest : public qttest::QtTest {
 protected:
  void SetUp() override {
    QtTest::SetUp();
    form = vcl::TCustomForm::Create<TInputForm>(vcl::Application);
    auto* f = form;
    f->edit->OnKeyDown = [this](vcl::TObject*, vcl::Word&, vcl::TShiftState) {
      log.events.push_back("KeyDown");
    };
    f->edit->OnKeyPress = [this](vcl::TObject*, char&) { log.events.push_back("KeyPress"); };
    f->edit->OnKeyUp = [this](vcl::TObject*, vcl::Word&, vcl::TShiftState) {
      log.events.push_back("KeyUp");
    };
    f->edit->OnChange = log.Note("EditChange");
    f->combo->OnChange = log.Note("ComboChange");
    f->combo->OnClick = log.Note("ComboClick");
    f->check->OnClick = log.Note("CheckClick");
    f->button->OnClick = log.Note("ButtonClick");
    // The answer is logged before it is given, so a refused page change still leaves "Changing" in
    // the log, with no "PageChange" after it.
    f->pages->OnChanging = [this](vcl::TObject*, bool& allow) {
      log.events.push_back("Changing");
      allow = allowPageChange;
    };
    f->pages->OnChange = log.Note("PageChange");
    f->grid->OnSelectCell = [this](vcl::TObject*, int col, int row, bool& can) {
      // The log has column before row, as the handler receives them.
      log.events.push_back("SelectCell " + std::to_string(col) + "," + std::to_string(row));
      can = allowCell;
    };
    // Many tests compare the whole log, so showing the form must not fire any of the handlers set
    // above. The sync afterwards makes the widgets that the tests look up.
    form->Show();
    ws().Sync();
  }

  TInputForm* form = nullptr;
  EventLog log;
  bool allowPageChange = true;
  bool allowCell = true;
};

TEST_F(FormTest, TypingGoesThroughTheModelInItsOrder) {
  auto* le = Widget<QLineEdit>(form->edit);
  ASSERT_NE(le, nullptr);
  QTest::keyClicks(le, "ab");
  EXPECT_EQ(form->edit->Text(), "ab");
  EXPECT_EQ(le->text(), "ab");
  // Each character gives the same four events, with OnChange between the key press and the key
  // release. The log is compared before the Backspace below, whose events are therefore not in it.
  EXPECT_EQ(log.Joined(), "KeyDown KeyPress EditChange KeyUp KeyDown KeyPress EditChange KeyUp");
  QTest::keyClick(le, Qt::Key_Backspace);
  EXPECT_EQ(form->edit->Text(), "a");
  EXPECT_EQ(le->text(), "a");
  // Text written back from the model must leave the caret where the user's editing put it.
  EXPECT_EQ(le->cursorPosition(), 1);
}

TEST_F(FormTest, ModelRulesDecideWhatTypingDoes) {
  auto* le = Widget<QLineEdit>(form->edit);
  ASSERT_NE(le, nullptr);
  form->edit->MaxLength = 3;
  form->edit->CharCase = vcl::ecUpperCase;
  // A key refused in OnKeyPress never reaches the text.
  form->edit->OnKeyPress = [](vcl::TObject*, char& k) {
    if (k == 'x') k = 0;
  };
  // 'a' becomes "A", 'x' is zeroed by the handler, 'b' and 'c' bring the text to "ABC", and 'd' is
  // over the limit of 3. Only the three accepted keys count as changes.
  QTest::keyClicks(le, "axbcd");
  EXPECT_EQ(form->edit->Text(), "ABC");
  EXPECT_EQ(le->text(), "ABC");
  EXPECT_EQ(log.Count("EditChange"), 3);
}

TEST_F(FormTest, ClicksAndSelectionsFireOnceAndChangeTheModel) {
  auto* box = Widget<QCheckBox>(form->check);
  auto* button = Widget<QPushButton>(form->button);
  auto* combo = Widget<QComboBox>(form->combo);
  ASSERT_TRUE(box && button && combo);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));  // on the box itself
  EXPECT_TRUE(form->check->Checked());
  EXPECT_TRUE(box->isChecked());
  QTest::mouseClick(button, Qt::LeftButton);
  combo->setFocus();
  // Nothing is selected yet, so the first Down lands on entry 0 rather than 1.
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(form->combo->ItemIndex(), 0);
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(log.Count("CheckClick"), 1);
  EXPECT_EQ(log.Count("ButtonClick"), 1);
  EXPECT_EQ(log.Count("ComboClick"), 1);
  EXPECT_EQ(log.Count("ComboChange"), 1);
  // The ampersand marks the access key in both toolkits, so the caption passes through unchanged.
  EXPECT_EQ(button->text(), "&Inquire");
}

TEST_F(FormTest, TabClickChangesThePageThroughTheModel) {
  auto* tabs = Widget<QTabWidget>(form->pages);
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  EXPECT_EQ(tabs->tabText(1), "Channels");
  QTabBar* bar = tabs->tabBar();
  // The click goes to the tab bar, a child of the tab widget, so the position must be in the bar's
  // own coordinates.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  EXPECT_EQ(form->pages->ActivePage(), form->sheet2);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(tabs->currentWidget(),
            ws().WidgetFor(form->sheet2));  // the page itself, not just the tab
  EXPECT_EQ(log.Joined(), "Changing PageChange");
}

// Watches a widget for ever being shown.
class ShowSpy : public QObject {
 public:
  bool shown = false;
  // Returning false lets the event go on to the widget, so watching does not alter what is
  // watched.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) shown = true;
    return false;
  }
};

TEST_F(FormTest, VetoedTabChangeNeverShowsTheOtherPage) {
  auto* tabs = Widget<QTabWidget>(form->pages);
  ASSERT_NE(tabs, nullptr);
  QWidget* other = ws().WidgetFor(form->sheet2);
  ShowSpy spy;
  other->installEventFilter(&spy);
  allowPageChange = false;
  QTabBar* bar = tabs->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  // The second attempt uses the keyboard, since Ctrl+Tab switches pages without a click on the
  // bar. Both routes have to ask OnChanging, which gives the two "Changing" entries and no
  // "PageChange".
  tabs->setFocus();
  QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
  Process();
  EXPECT_FALSE(spy.shown);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(form->pages->ActivePage(), form->sheet1);
  EXPECT_EQ(log.Joined(), "Changing Changing");
  other->removeEventFilter(&spy);
}

TEST_F(FormTest, GridCellClickAsksTheModelFirst) {
  auto* table = Widget<QTableWidget>(form->grid);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->item(0, 2)->text(), "Comment");
  // Qt's index takes the row first, so index(2, 1) is the cell the model reports as "SelectCell
  // 1,2".
  QPoint cell = table->visualRect(table->model()->index(2, 1)).center();
  allowCell = false;
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
  // After the refusal both sides still stand on row 1, where the grid began. Checking the table
  // too catches a Qt selection that moved ahead of the model.
  EXPECT_EQ(form->grid->Row(), 1);
  EXPECT_EQ(table->currentRow(), 1);
  allowCell = true;
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
  EXPECT_EQ(form->grid->Col(), 1);
  EXPECT_EQ(form->grid->Row(), 2);
  EXPECT_EQ(table->currentRow(), 2);
  EXPECT_EQ(table->currentColumn(), 1);
  // One question for each click: putting Qt's selection back after the refusal must not ask the
  // model again.
  EXPECT_EQ(log.Joined(), "SelectCell 1,2 SelectCell 1,2");
}

TEST_F(FormTest, GridColumnSizedByDraggingItsHeaderEdgeOnScreen) {
  form->grid->Options.Include(vcl::goColSizing);
  ws().Sync();
  auto* table = Widget<QTableWidget>(form->grid);
  ASSERT_NE(table, nullptr);
  const int before = form->grid->ColWidths(1);
  // The right border of column 1, in viewport coordinates. The model's heading row is an ordinary
  // table row here, so the drag happens inside the viewport at row 0 and not on a Qt header.
  const int edge = table->columnViewportPosition(1) + table->columnWidth(1);
  const int y = table->rowViewportPosition(0) + 4;
  QTest::mousePress(table->viewport(), Qt::LeftButton, {}, QPoint(edge, y));
  for (int dx = 5; dx <= 30; dx += 5) {
    // During a drag no button changes state, hence NoButton, while the left one is still held,
    // hence LeftButton in the second place. Six steps of 5 pixels reach 30.
    QMouseEvent move(QEvent::MouseMove, QPointF(edge + dx, y),
                     table->viewport()->mapToGlobal(QPointF(edge + dx, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &move);
  }
  QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, y));
  Process();
  EXPECT_EQ(form->grid->ColWidths(1), before + 30);
  EXPECT_EQ(table->columnWidth(1), before + 30);
  // A press on a data row's edge selects, it sizes nothing.
  const int row2 = table->rowViewportPosition(2) + 4;
  // The border moved with the first drag, so the press is at edge + 30. Were this row to size
  // columns too, the release at edge + 60 would widen the column by another 30.
  QTest::mousePress(table->viewport(), Qt::LeftButton, {}, QPoint(edge + 30, row2));
  QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, QPoint(edge + 60, row2));
  Process();
  EXPECT_EQ(form->grid->ColWidths(1), before + 30);
}

TEST_F(FormTest, PointerEnteringAndLeavingAWidgetReachesTheModel) {
  form->button->OnMouseEnter = log.Note("Enter");
  form->button->OnMouseLeave = log.Note("Leave");
  form->button->ShowCaption = false;
  ws().Sync();
  auto* b = Widget<QPushButton>(form->button);
  ASSERT_NE(b, nullptr);
  // A button that shows no caption keeps its caption in the model.
  EXPECT_EQ(b->text(), "");
  const QPointF at(4, 4);
  QEnterEvent enter(at, at, b->mapToGlobal(at));
  QApplication::sendEvent(b, &enter);
  EXPECT_TRUE(form->button->MouseInControl());
  // The caption changes while the pointer is over the button. The sync has to update the text
  // without losing the hover state or reporting a second enter, or the log below would differ.
  form->button->ShowCaption = true;
  ws().Sync();
  EXPECT_EQ(b->text(), "&Inquire");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  Process();
  EXPECT_EQ(log.Joined(), "Enter Leave");
  EXPECT_FALSE(form->button->MouseInControl());
}

TEST_F(FormTest, ModelWritesShowOnScreenAndFireNothingTwice) {
  form->edit->SetText("Kvaser \x80");  // the euro sign of cp1252
  form->combo->SetItemIndex(2);
  form->check->SetChecked(true);
  form->pages->SetActivePage(form->sheet2);
  form->grid->SetCells(1, 1, "0x7E4");
  form->button->SetCaption("Stop");
  form->edit->SetEnabled(false);
  form->SetCaption("Orvath \xFC");
  // The second sync follows a turn of the event loop, so anything the first one set off in Qt has
  // had its chance to come back to the model as an event.
  ws().Sync();
  Process();
  ws().Sync();
  // Model strings hold cp1252 bytes and Qt holds Unicode: byte 0x80 must arrive as U+20AC, and
  // 0xFC in the form's caption as U+00FC.
  EXPECT_EQ(Widget<QLineEdit>(form->edit)->text(), QString::fromUtf8("Kvaser \u20AC"));
  EXPECT_FALSE(Widget<QLineEdit>(form->edit)->isEnabled());
  EXPECT_EQ(Widget<QComboBox>(form->combo)->currentIndex(), 2);
  EXPECT_TRUE(Widget<QCheckBox>(form->check)->isChecked());
  EXPECT_EQ(Widget<QTabWidget>(form->pages)->currentIndex(), 1);
  EXPECT_EQ(Widget<QTableWidget>(form->grid)->item(1, 1)->text(), "0x7E4");
  EXPECT_EQ(Widget<QPushButton>(form->button)->text(), "Stop");
  EXPECT_EQ(ws().WidgetFor(form)->windowTitle(), QString::fromUtf8("Orvath \u00FC"));
  // Only the model's own events: the edit's OnChange and the check box's OnClick, once each.
  EXPECT_EQ(log.Joined(), "EditChange CheckClick");
}

TEST_F(FormTest, ModelLayoutAndUserResizeAgree) {
  form->button->SetAlign(vcl::alBottom);
  ws().Sync();
  QWidget* window = ws().WidgetFor(form);
  QWidget* button = ws().WidgetFor(form->button);
  EXPECT_EQ(window->size(), QSize(480, 360));
  // The aligned button keeps its height of 25 and takes the full width, so its top is 360 - 25 =
  // 335. After the resize below it is 400 - 25 = 375.
  EXPECT_EQ(button->geometry(), QRect(0, 335, 480, 25));
  // A resize that the widgetset did not make (the user's) goes to the model, which lays out
  // again.
  window->resize(600, 400);
  Process();
  EXPECT_EQ(form->ClientWidth(), 600);
  EXPECT_EQ(form->ClientHeight(), 400);
  EXPECT_EQ(button->geometry(), QRect(0, 375, 600, 25));
}

TEST_F(FormTest, MainMenuShowsAboveTheClientAreaAndRunsItsItems) {
  auto* menu = new vcl::TMainMenu(form);
  auto* file = new vcl::TMenuItem(form);
  file->SetCaption("&File");
  menu->Items()->Add(file);
  auto* save = new vcl::TMenuItem(form);
  save->SetCaption("&Save");
  save->ShortCut = vcl::ShortCut('S', {vcl::ssCtrl});
  save->OnClick = log.Note("Save");
  file->Add(save);
  auto* locked = new vcl::TMenuItem(form);
  locked->SetCaption("Reprogram");
  locked->Enabled = false;
  file->Add(locked);
  form->Menu = menu;
  ws().Sync();
  QWidget* window = ws().WidgetFor(form);
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisibleTo(window));
  ASSERT_EQ(bar->actions().size(), 1);
  QMenu* fileMenu = bar->actions()[0]->menu();
  ASSERT_NE(fileMenu, nullptr);
  ASSERT_EQ(fileMenu->actions().size(), 2);
  EXPECT_EQ(fileMenu->actions()[0]->shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_FALSE(fileMenu->actions()[1]->isEnabled());
  // The controls keep the model's client coordinates below the bar.
  EXPECT_EQ(window->height(), 360 + bar->sizeHint().height());
  EXPECT_EQ(ws().WidgetFor(form->edit)->mapTo(window, QPoint(0, 0)).y(),
            8 + bar->sizeHint().height());
  fileMenu->actions()[0]->trigger();
  EXPECT_EQ(log.Joined(), "Save");
  // An item added by the model appears in the bar's menu.
  auto* close = new vcl::TMenuItem(form);
  close->SetCaption("Close");
  file->Add(close);
  ws().Sync();
  // The menu is looked up again, so the check does not depend on the same QMenu object surviving
  // the sync.
  fileMenu = bar->actions()[0]->menu();
  EXPECT_EQ(fileMenu->actions().size(), 3);
}

TEST_F(FormTest, PopupMenuShowsOnARightClickAndWhereTheProgramPopsItUp) {
  // The same menu two ways: a right click on the edit (its PopupMenu), and the button's click
  // handler calling Popup itself. Each time the menu is on the screen and its item runs.
  auto* popup = new vcl::TPopupMenu(form);
  auto* rename = new vcl::TMenuItem(form);
  rename->SetCaption("Rename");
  rename->OnClick = log.Note("Rename");
  popup->Items()->Add(rename);
  popup->OnPopup = log.Note("OnPopup");
  form->edit->SetPopupMenu(popup);
  // This replaces the fixture's logging handler, so the click itself adds no "ButtonClick" to the
  // log.
  form->button->OnClick = [popup](vcl::TObject*) { popup->Popup(200, 150); };
  QStringList shown;
  QPoint where;
  // Call this before whatever opens the menu: the timer then fires while the menu is up. If no
  // menu is active it returns quietly, and the empty list makes the check on shown fail. The item
  // is triggered before the menu is closed, and closing it lets the opening call finish.
  auto pickFirst = [&] {
    QTimer::singleShot(0, [&] {
      auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!m) return;
      where = m->pos();
      for (QAction* a : m->actions()) shown << a->text();
      m->actions()[0]->trigger();
      m->close();
    });
  };
  QWidget* edit = ws().WidgetFor(form->edit);
  const QPoint inEdit(5, 5);
  pickFirst();
  QContextMenuEvent right(QContextMenuEvent::Mouse, inEdit, edit->mapToGlobal(inEdit));
  QCoreApplication::sendEvent(edit, &right);
  EXPECT_EQ(shown, QStringList{"Rename"});
  EXPECT_EQ(log.Joined(), "OnPopup Rename");
  // On a grid the right click lands on its viewport; the menu shows all the same.
  shown.clear();
  log.events.clear();
  form->grid->SetPopupMenu(popup);
  ws().Sync();
  // The viewport is a separate child widget covering the cells, so the event is sent there and not
  // to the table itself.
  QWidget* cells = qobject_cast<QAbstractScrollArea*>(ws().WidgetFor(form->grid))->viewport();
  pickFirst();
  QContextMenuEvent onCells(QContextMenuEvent::Mouse, inEdit, cells->mapToGlobal(inEdit));
  QCoreApplication::sendEvent(cells, &onCells);
  EXPECT_EQ(shown, QStringList{"Rename"});
  EXPECT_EQ(log.Joined(), "OnPopup Rename");
  shown.clear();
  log.events.clear();
  pickFirst();
  QTest::mouseClick(ws().WidgetFor(form->button), Qt::LeftButton);
  EXPECT_EQ(shown, QStringList{"Rename"});
  EXPECT_EQ(where, QPoint(200, 150));
  EXPECT_EQ(log.Joined(), "OnPopup Rename");
}

TEST_F(FormTest, ScrollRefusedInOnScrollNeverMovesTheBar) {
  auto* bar = form->Make<vcl::TScrollBar>(form, "sbTime", 8, 140, 160, 17);
  // Position 10 in a range of 0 to 100.
  bar->SetParams(10, 0, 100);
  bar->OnChange = log.Note("ScrollChange");
  bar->OnScroll = [this, bar](vcl::TObject*, vcl::TScrollCode code, int& pos) {
    log.events.push_back("Scroll " + std::to_string(code) + " " + std::to_string(pos));
    // pos is passed by reference, and what the handler leaves in it is the position taken. Writing
    // the current one back cancels the move.
    if (pos > 50) pos = bar->Position();  // refused
  };
  ws().Sync();
  auto* q = Widget<QScrollBar>(bar);
  ASSERT_NE(q, nullptr);
  std::vector<int> shown;
  // Each value the Qt bar takes is recorded, so a jump to 100 that was undone straight away would
  // still be caught.
  QObject::connect(q, &QScrollBar::valueChanged, [&](int v) { shown.push_back(v); });
  q->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(bar->Position(), 11);  // a page is LargeChange (1) here
  // The model is offered 100, which is over 50, and stays at 11. The refused move logs its
  // "Scroll" entry but no "ScrollChange".
  q->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(bar->Position(), 11);
  EXPECT_EQ(q->value(), 11);
  EXPECT_EQ(log.Joined(), "Scroll 3 11 ScrollChange Scroll 7 100");
  // The refused position was never shown.
  for (int v : shown) EXPECT_LE(v, 50);
}

TEST_F(FormTest, KeysOnOtherControlsReachTheFormPreviewAndCanBeRefused) {
  // With the preview on, the form's handler sees F5 although the key is sent to the button.
  // Setting the key to 0 marks it as used up.
  form->KeyPreview = true;
  form->OnKeyDown = [this](vcl::TObject*, vcl::Word& key, vcl::TShiftState) {
    if (key == vcl::VK_F5) {
      log.events.push_back("F5");
      key = 0;
    }
  };
  form->combo->OnKeyDown = [this](vcl::TObject*, vcl::Word& key, vcl::TShiftState) {
    if (key == vcl::VK_DOWN) {
      log.events.push_back("Down refused");
      key = 0;
    }
  };
  // Starting from entry 0 gives Down somewhere to go: if the refusal were ignored, the index would
  // become 1.
  form->combo->SetItemIndex(0);
  ws().Sync();
  auto* combo = Widget<QComboBox>(form->combo);
  ASSERT_NE(combo, nullptr);
  QTest::keyClick(Widget<QPushButton>(form->button), Qt::Key_F5);
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(form->combo->ItemIndex(), 0);
  EXPECT_EQ(log.Joined(), "F5 Down refused");
}

TEST_F(FormTest, ScreenCursorCoversTheApplicationWhileSet) {
  vcl::Screen->Cursor = vcl::crHourGlass;
  form->edit->Cursor = vcl::crHandPoint;
  ws().Sync();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // The edit keeps its own cursor underneath the application-wide one, ready for when that is
  // lifted.
  EXPECT_EQ(ws().WidgetFor(form->edit)->cursor().shape(), Qt::PointingHandCursor);
  // The override cursor belongs to the whole application and not to this form, so it has to be
  // taken off again before the test ends.
  vcl::Screen->Cursor = vcl::crDefault;
  ws().Sync();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
