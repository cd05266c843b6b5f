// The Qt application and the program's start on the screen.
#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <algorithm>

#include "Loop.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "vclqt/Widgetset.h"

namespace vclqt {

namespace {
int fallbackArgc = 1;
char fallbackName[] = "application";
char* fallbackArgv[] = {fallbackName, nullptr};
}  // namespace

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) {
    // Platforms that draw without a window system.
    for (const char* p : {"offscreen", "minimal", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"})
      if (std::strncmp(platform, p, std::strlen(p)) == 0) return true;
  }
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // A local display (":N", "unix:N") needs its server's socket; Qt would abort without it.
  std::string d = display;
  if (d.rfind("unix:", 0) == 0) d = d.substr(4);
  if (d[0] == ':') {
    std::string number =
        d.substr(1, d.find('.') == std::string::npos ? std::string::npos : d.find('.') - 1);
    return ::access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
  }
  return true;
}

std::string NoDisplayHelp(const std::string& programName) {
  return programName +
         ": no display found (DISPLAY is not set or its X server is not running).\n"
         "Run it on a desktop, or under a virtual display:\n"
         "  xvfb-run -a " +
         programName +
         "\n"
         "or without any window at all:\n"
         "  QT_QPA_PLATFORM=offscreen " +
         programName + "\n";
}

namespace {

// The model's monitor layout from Qt's screens, the primary one first.
void CopyScreens() {
  if (!vcl::Screen) return;
  std::vector<vcl::TMonitor> monitors;
  QList<QScreen*> screens = QGuiApplication::screens();
  std::stable_partition(screens.begin(), screens.end(),
                        [](QScreen* s) { return s == QGuiApplication::primaryScreen(); });
  for (QScreen* s : screens) {
    QRect g = s->geometry(), a = s->availableGeometry();
    vcl::TMonitor m;
    m.BoundsRect = vcl::Bounds(g.x(), g.y(), g.width(), g.height());
    m.WorkareaRect = vcl::Bounds(a.x(), a.y(), a.width(), a.height());
    m.Primary = s == QGuiApplication::primaryScreen();
    monitors.push_back(m);
  }
  if (!monitors.empty()) vcl::Screen->SetMonitors(monitors);
}

}  // namespace

bool ApplicationExists() { return qApp != nullptr; }

bool EnsureApplication(int* argc, char** argv) {
  if (qApp) {
    StartQueueDriver();
    return true;
  }
  if (!HasDisplay()) return false;
  static int* keptArgc = argc ? argc : &fallbackArgc;
  static char** keptArgv = argv ? argv : fallbackArgv;
  // Lives for the process: widgets of forms that outlive a run still need it.
  new QApplication(*keptArgc, keptArgv);
  if (vcl::Application) QApplication::setApplicationName(ToQt(vcl::Application->Title()));
  // The model closes the main window itself (Close ends the run); Qt must not end it on its own.
  QApplication::setQuitOnLastWindowClosed(false);
  CopyScreens();
  StartQueueDriver();
  return true;
}

int RunMainWindow(int argc, char** argv, const std::function<void()>& createForms) {
  std::string name = argc > 0 && argv && argv[0] ? argv[0] : vcl::Application->Title();
  if (!HasDisplay()) {
    std::fputs(NoDisplayHelp(name).c_str(), stderr);
    return 2;
  }
  static int keptArgc = argc;
  if (!EnsureApplication(&keptArgc, argv)) {
    std::fputs(NoDisplayHelp(name).c_str(), stderr);
    return 2;
  }
  InstallScreenHooks();
  if (createForms) createForms();
  vcl::TApplication* app = vcl::Application;
  if (!app->MainForm()) {
    // Nothing to show otherwise: an empty window titled with the application's title.
    vcl::TForm* main = nullptr;
    app->CreateForm(main);
    main->SetCaption(app->Title());
    main->Position = vcl::poScreenCenter;
  }
  int code = Run();
  RemoveScreenHooks();
  return code;
}

}  // namespace vclqt
