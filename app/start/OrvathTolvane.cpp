// Program body of OrvathTolvane: reports its version, or opens the main window through the
// screen's widgetset and runs the message loop. The viewer hub and the main window's own forms
// join it as they are built.
#include <cstdio>
#include <cstring>

#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "win/shell.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("OrvathTolvane %s - module configurator, calibrator and measurement data viewer\n",
                  ORV_VERSION);
      return 0;
    }
  }
  // The platform's per-user folders and registry file are the program's own.
  win::SetProductFolderName("orvath");
  // The viewer's data folder and settings file are known from the start on.
  InitDataFolders();
  vcl::Application->SetTitle("OrvathTolvane");
  return vclqt::RunMainWindow(argc, argv, [] {
    // Until the main window's own unit joins, an empty main window of its name and size.
    vcl::TForm* main = nullptr;
    vcl::Application->CreateForm(main);
    main->SetName("frmMain");
    main->SetCaption(vcl::Application->Title());
    main->Position = vcl::poScreenCenter;
    main->SetClientWidth(800);
    main->SetClientHeight(560);
  });
}
