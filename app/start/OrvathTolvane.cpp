// Program body of OrvathTolvane: reports its version, binds its libraries, makes sure it is the
// only instance of its installation, creates the viewer hub and then the main window, and runs
// the message loop.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/ProgramWindows.h"
#include "start/InstanceControl.h"
#include "start/ProgramImports.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "win/library.h"
#include "win/shell.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("OrvathTolvane %s - module configurator, calibrator and measurement data viewer\n",
                  ORV_VERSION);
      return 0;
    }
  }
  // The libraries are bound before anything of the program's own runs.
  std::string error;
  const std::string folder = vcl::ExtractFilePath(win::GetModuleFileName(nullptr));
  if (!BindProgramImports(folder, Imports(), error)) {
    std::fprintf(stderr, "OrvathTolvane cannot start: %s\n", error.c_str());
    return 3;
  }

  const std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> checkArgs = args;
  checkArgs[0] = win::GetModuleFileName(nullptr);  // the full program path names the record
  switch (InstanceControl::CheckSingleInstance(
      reinterpret_cast<win::HWND>(vcl::Application->Handle()), checkArgs)) {
    case InstanceControl::CheckResult::OtherInstanceRuns:
      return 0;
    case InstanceControl::CheckResult::Failed:
      std::fprintf(stderr, "OrvathTolvane cannot start: %s\n",
                   InstanceControl::LastError().c_str());
      return 4;
    case InstanceControl::CheckResult::FirstInstance:
      break;
  }

  // The platform's per-user folders and registry file are the program's own.
  win::SetProductFolderName("orvath");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("OrvathTolvane");
  const int result = vclqt::RunMainWindow(argc, argv, [&folder] {
    TfrmMain* main = CreateProgramWindows();
    main->Position = vcl::poScreenCenter;
    // Creation makes the folders, reads the settings, opens every active adapter and starts the
    // connection countdown.
    main->Libraries = &Imports();
    main->ProgramFolderOverride = folder;
    main->FormCreate(main);
  });
  InstanceControl::Finalize();
  return result;
}
