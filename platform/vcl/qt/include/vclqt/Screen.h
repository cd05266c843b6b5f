// The screen of the program: entry points that need no Qt header.
//
// The component model (vcl) runs the program; this library only shows it. The program starts
// with RunMainWindow, which makes the Qt application, installs the screen's message boxes and
// common dialogs, lets the caller create its forms, and runs the application's loop on Qt with
// the win queue (posted messages, thread timers, TTimer) pumped inside it.
#pragma once

#include <functional>
#include <string>

namespace vclqt {

// True when a display can be reached: QT_QPA_PLATFORM names a platform that needs none
// (offscreen, minimal, vnc...), WAYLAND_DISPLAY is set, or DISPLAY names a remote display or a
// local one whose X server socket exists.
bool HasDisplay();
// The text that tells how to run the program on a machine without a display.
std::string NoDisplayHelp(const std::string& programName);

// Makes the Qt application once (argc/argv must outlive it; null uses a built-in name).
// Returns false when Qt cannot open a display.
bool EnsureApplication(int* argc = nullptr, char** argv = nullptr);
bool ApplicationExists();

// Routes message boxes (win::MessageBox, the standard message form) and the open, save and
// colour dialogs to real Qt dialogs. Boxes raised on another thread are carried to the GUI
// thread. Returns false when no Qt application exists.
bool InstallScreenHooks();
// Puts back the hooks that were in place before InstallScreenHooks.
void RemoveScreenHooks();

// Runs the application's loop on Qt: shows the main form (when ShowMainForm), then pumps Qt and
// the win queue until Application->Terminate or WM_QUIT. Returns the exit code of WM_QUIT.
int Run();

// The program's start: without a display prints NoDisplayHelp and returns 2. Otherwise makes
// the Qt application, installs the screen hooks, runs createForms (which creates the main form
// through Application->CreateForm; when it leaves none, an empty main form titled with the
// application's title is made) and then Run.
int RunMainWindow(int argc, char** argv, const std::function<void()>& createForms = {});

}  // namespace vclqt
