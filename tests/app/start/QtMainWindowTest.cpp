// The main window on the real Qt widgets (offscreen platform) against a simulated base module:
// the user's clicks on the toolbar, the page tabs and a combo arrive at the module on the
// virtual bus, and what the module answers appears in the widgets.
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

#include "MaintenanceRoad.h"
#include "module/RateCodes.h"
#include "vclqt/Screen.h"
#include "vclqt/Widgetset.h"

namespace {

class QtMainWindow : public MaintenanceRoad {
 protected:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ASSERT_TRUE(vclqt::EnsureApplication());
  }
  void TearDown() override {
    MaintenanceRoad::TearDown();
    ws().FlushDeletions();
    ws().Sync();
    EXPECT_EQ(ws().LiveWidgetCount(), 0);
  }
  static vclqt::TQtWidgetset& ws() { return vclqt::TQtWidgetset::Instance(); }
  // The widget a control of the window is shown by, as its Qt class.
  template <class W>
  W* Widget(const char* name) {
    auto* control = form->Find<vcl::TControl>(name);
    EXPECT_NE(control, nullptr) << name;
    auto* w = control ? qobject_cast<W*>(ws().WidgetFor(control)) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Codes of the frames the program sent since the last call.
  std::vector<uint8_t> Sent() { return Codes(Requests()); }
  static bool Has(const std::vector<uint8_t>& codes, uint8_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  // Text of the status grid's widget: every comment cell, as the user reads it.
  std::vector<std::string> GridComments() {
    std::vector<std::string> lines;
    auto* grid = Widget<QTableWidget>("asgStatusMessages");
    if (!grid) return lines;
    for (int row = 1; row < grid->rowCount(); ++row)
      if (QTableWidgetItem* item = grid->item(row, 3)) lines.push_back(item->text().toStdString());
    return lines;
  }
  void ClickTab(vcl::TTabSheet* page) {
    auto* tabs = Widget<QTabWidget>("apcMain");
    ASSERT_NE(tabs, nullptr);
    const int index = tabs->indexOf(ws().WidgetFor(page));
    ASSERT_GE(index, 0) << page->Name();
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  }
  // The user steps through the combo's list with the arrow keys to the entry with that text.
  void ChooseWithKeys(const char* name, const char* text) {
    auto* combo = Widget<QComboBox>(name);
    ASSERT_NE(combo, nullptr);
    const int target = combo->findText(text);
    ASSERT_GE(target, 0) << text;
    combo->setFocus();
    for (int guard = 0; combo->currentIndex() != target && guard < combo->count(); ++guard)
      QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(combo->currentIndex(), target);
  }
};

TEST_F(QtMainWindow, LoadAndCommitClickedOnTheWidgetsWriteTheChosenRateIntoTheModule) {
  Start({BaseModule(0x0A)}, 500);
  RunCountdown();
  form->tmrCheckDevicesTimer(nullptr);  // on line
  form->Show();
  ws().Sync();
  auto* load = Widget<QToolButton>("atbbLoad");
  auto* commit = Widget<QPushButton>("epbCommit");
  ASSERT_TRUE(load && commit);
  EXPECT_EQ(ws().WidgetFor(form->Find<vcl::TControl>("epbInquire"))->isVisible(), false);

  // Load on the General page reads the module; the device check then lays the pages out for
  // the product it named, and a second Load ends that layout.
  Requests();
  QTest::mouseClick(load, Qt::LeftButton);
  EXPECT_FALSE(Sent().empty()) << "the General page read from the module";
  for (int tick = 0; tick < 10 && form->LaidOutProductType != form->ProductType; ++tick)
    form->tmrCheckDevicesTimer(nullptr);
  ASSERT_EQ(form->LaidOutProductType, productcodes::kTypeBase);
  QTest::mouseClick(load, Qt::LeftButton);
  ws().Sync();
  // The grid's widget shows the lines of the read as the model holds them.
  const std::vector<std::string> lines = GridComments();
  ASSERT_GE(static_cast<int>(lines.size()), form->StatusLineCount());
  ASSERT_GT(form->StatusLineCount(), 0);
  for (int row = 1; row <= form->StatusLineCount(); ++row)
    EXPECT_EQ(lines[row - 1], form->asgStatusMessages->StrippedCells(3, row)) << row;

  // The Analog page's tab, Load, a rate chosen with the keys, Commit.
  ClickTab(form->etsAnalog);
  ASSERT_EQ(form->PageCode, kPageAnalog);
  Requests();
  QTest::mouseClick(load, Qt::LeftButton);
  std::vector<uint8_t> codes = Sent();
  EXPECT_TRUE(Has(codes, 161) && Has(codes, 163)) << "the ADC groups read";
  ASSERT_NE(module().Group(160).frame[5], RateTextToCode("500 ms"));
  ChooseWithKeys("ecbADC_Rate03", "500 ms");
  ws().Sync();
  ASSERT_TRUE(commit->isEnabled()) << "the edit enables Commit on the screen";
  QTest::mouseClick(commit, Qt::LeftButton);
  for (int i = 0; i < 2; ++i) form->tmrCheckDevicesTimer(nullptr);
  codes = Sent();
  EXPECT_TRUE(Has(codes, 160) && Has(codes, 23)) << "written and stored";
  EXPECT_EQ(module().Group(160).frame[5], RateTextToCode("500 ms"));

  // Another rate shown, then Load: the combo's widget shows what the module holds.
  ChooseWithKeys("ecbADC_Rate03", "100 ms");
  QTest::mouseClick(load, Qt::LeftButton);
  ws().Sync();
  EXPECT_EQ(Widget<QComboBox>("ecbADC_Rate03")->currentText().toStdString(), "500 ms");
}

// A right click on the status grid's cells shows its menu on the screen; Clear empties the grid.
TEST_F(QtMainWindow, StatusGridRightClickShowsItsMenuAndClearEmptiesTheGrid) {
  Start({BaseModule(0x0A)}, 500);
  RunCountdown();
  form->tmrCheckDevicesTimer(nullptr);
  form->Show();
  ws().Sync();
  ASSERT_GT(form->StatusLineCount(), 0);
  auto* grid = Widget<QTableWidget>("asgStatusMessages");
  ASSERT_NE(grid, nullptr);
  QStringList shown;
  QTimer::singleShot(0, [&shown] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    QAction* clear = nullptr;
    for (QAction* a : menu->actions()) {
      shown << a->text().trimmed();
      if (a->text().trimmed() == "Clear") clear = a;
    }
    if (clear && clear->isEnabled()) clear->trigger();
    menu->close();
  });
  QWidget* cells = grid->viewport();
  const QPoint at(20, 30);
  // The right press, then the context-menu event the platform sends after it (Qt's test mouse
  // events do not make one).
  QTest::mousePress(cells, Qt::RightButton, {}, at);
  QContextMenuEvent right(QContextMenuEvent::Mouse, at, cells->mapToGlobal(at));
  QCoreApplication::sendEvent(cells, &right);
  QTest::mouseRelease(cells, Qt::RightButton, {}, at);
  EXPECT_EQ(shown, (QStringList{"Clear", "Save ..."}));
  EXPECT_EQ(form->StatusLineCount(), 0);
}

}  // namespace
