#include "qt_support.h"

#include <QApplication>

#include <cstdlib>

#include "vclqt/Screen.h"

// Qt's and fontconfig's own caches live until exit by design; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\n";
}

namespace qttest {

void QtTest::SetUp() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(vclqt::EnsureApplication());
}

void QtTest::TearDown() {
  // Forms a test left behind go now, so the next test starts with no widgets.
  while (vcl::Screen->FormCount() > 0) vcl::Screen->Forms(vcl::Screen->FormCount() - 1)->Free();
  ws().FlushDeletions();
  ws().Sync();
  EXPECT_EQ(ws().LiveWidgetCount(), 0);
}

void QtTest::Process() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

int EventLog::Count(const std::string& name) const {
  int n = 0;
  for (const auto& e : events) n += e == name;
  return n;
}

std::string EventLog::Joined() const {
  std::string s;
  for (const auto& e : events) s += (s.empty() ? "" : " ") + e;
  return s;
}

}  // namespace qttest
