// The common dialogs on the screen: a dialog no script answers is a real Qt dialog; scripts
// still come first.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QTimer>

#include <fstream>

#include "process.h"
#include "qt_support.h"
#include "vcl/Dialogs.h"
#include "vclqt/Screen.h"
#include "vclqt/ScreenDialogs.h"

namespace {

// Each test runs with the screen hooks installed on top of the Qt fixture, and teardown removes
// them before the base class goes down. Dialog scripts are cleared as well, so one test's script
// cannot answer another's dialog. A test queues its answer first and then calls Execute, which
// returns once that answer has closed the dialog.
class DialogsTest : public qttest::QtTest {
 protected:
  void SetUp() override {
    QtTest::SetUp();
    ASSERT_TRUE(vclqt::InstallScreenHooks());
  }
  void TearDown() override {
    vclqt::RemoveScreenHooks();
    vcl::ClearDialogScripts();
    QtTest::TearDown();
  }
  // Runs f on the modal dialog of class D once it is shown.
  template <class D>
  static void Answer(std::function<void(D*)> f) {
    // The zero timer fires only when an event loop runs, here the dialog's own, so Answer has to
    // be called before Execute. f is copied because Answer returns first. A failed assertion
    // leaves just this lambda.
    QTimer::singleShot(0, [f] {
      auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr) << "no dialog of the expected class is shown";
      f(d);
    });
  }
};

TEST(FileFilterTest, PlatformFiltersBecomeQtFilters) {
  struct Case {
    const char* filter;
    const char* qt;
  } cases[] = {
      {"Text files (*.txt)|*.txt|All files (*.*)|*.*", "Text files (*.txt);;All files (*.*)"},
      {"Recordings|*.yvd;*.mf4", "Recordings (*.yvd *.mf4)"},
      {"", ""},
      {"Dangling|", ""},
      {"Empty||All (*.*)|*.*", "All (*.*)"},
      {"No pattern", ""},
  };
  // Text and pattern come in pairs: "*.yvd;*.mf4" turns into "(*.yvd *.mf4)", a pattern already in
  // the text is not repeated, and a pair with no pattern is dropped.
  for (const Case& c : cases) EXPECT_EQ(vclqt::QtFileFilter(c.filter), QString(c.qt)) << c.filter;
  EXPECT_EQ(vclqt::QtFileFilter("", "dbc"), QString("*.dbc"));
}

TEST_F(DialogsTest, UnscriptedOpenDialogIsARealFileDialog) {
  std::string dir = orvtest::MakeTempDir("open");
  std::string file = dir + "/module.ini";
  std::ofstream(file) << "[Module]\n";
  vcl::TOpenDialog open(nullptr);
  open.Filter = "INI files (*.ini)|*.ini|All files (*.*)|*.*";
  open.InitialDir = dir;
  open.Options.Include(vcl::ofFileMustExist);
  QString title;
  Answer<QFileDialog>([&](QFileDialog* d) {
    title = d->windowTitle();
    EXPECT_EQ(d->nameFilters(), QStringList({"INI files (*.ini)", "All files (*.*)"}));
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    d->selectFile(QString::fromStdString(file));
    // QFileDialog::accept is protected, so the call goes through the public QDialog one and still
    // dispatches virtually.
    static_cast<QDialog*>(d)->accept();  // what the Open button does
  });
  open.Title = "Open configuration";
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(title, "Open configuration");
  EXPECT_EQ(open.FileName, file);
  EXPECT_EQ(open.Files().Count(), 1);
}

TEST_F(DialogsTest, CancelledSaveDialogReturnsFalse) {
  vcl::TSaveDialog save(nullptr);
  save.FileName = "signals.ini";
  Answer<QFileDialog>([](QFileDialog* d) {
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    d->reject();
  });
  EXPECT_FALSE(save.Execute());
  EXPECT_EQ(save.FileName, "signals.ini");
}

TEST_F(DialogsTest, ColourDialogStartsAtTheModelsColourAndReturnsTheChoice) {
  vcl::TColorDialog dlg(nullptr);
  dlg.Color = vcl::RGB(10, 20, 30);
  QColor initial;
  Answer<QColorDialog>([&](QColorDialog* d) {
    initial = d->currentColor();
    d->setCurrentColor(QColor(200, 100, 50));
    d->accept();
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(initial, QColor(10, 20, 30));
  EXPECT_EQ(dlg.Color, vcl::RGB(200, 100, 50));
}

TEST_F(DialogsTest, ScriptStillAnswersBeforeTheScreen) {
  // No Qt answer is queued here, so a dialog that did reach the screen would have nothing to close
  // it.
  vcl::ScriptDialog([](vcl::TCommonDialog& d) {
    static_cast<vcl::TOpenDialog&>(d).FileName = "scripted.hex";
    return true;
  });
  vcl::TOpenDialog open(nullptr);
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName, "scripted.hex");
}

}  // namespace
