/*
 * Makes the main window, keeps it in one file-level pointer and routes application activation and
 * bring-to-front requests to it. CreateProgramWindows must run first, since StartMainWindow works
 * on the window it returns. Until then ProgramMainWindow gives null and BringMainWindowToFront
 * returns without doing anything.
 */
#include "mainwindow/ProgramWindows.h"

#include "mainwindow/MainFormMaintenance.h"

#include "start/InstanceControl.h"
#include "start/ViewerHub.h"

namespace {
TfrmMain* gProgramMainWindow = nullptr;
}

TfrmMain* CreateProgramWindows() {
  IViewerHub& hub = CreateViewerHub();
  hub.SetKeepEmptiedScope(true);
  TfrmMain* main = nullptr;
  vcl::Application->CreateForm(main);
  // Set before the bring-to-front handler is registered, so a request that comes in straight after
  // finds the window.
  gProgramMainWindow = main;
  vcl::Application->OnActivate = [main](vcl::TObject* sender) { main->AppActivate(sender); };
  InstanceControl::SetBringToFrontHandler(BringMainWindowToFront);
  return main;
}

void StartMainWindow(TfrmMain& Main, ProgramImports* Libraries, const std::string& WorkFolder) {
  Main.Libraries = Libraries;
  Main.ProgramFolderOverride = WorkFolder;
  UseMaintenanceOperations(Main);
  Main.FormCreate(&Main);
}

TfrmMain* ProgramMainWindow() { return gProgramMainWindow; }

void BringMainWindowToFront() {
  TfrmMain* main = gProgramMainWindow;
  if (!main) return;
  if (main->WindowState == vcl::wsMinimized) main->WindowState = vcl::wsNormal;
  main->BringToFront();
  // Raising an application that is already active does not activate it again; the hand-over
  // is taken all the same.
  if (vcl::Application->Active()) {
    if (vcl::Application->OnActivate) vcl::Application->OnActivate(vcl::Application);
  } else {
    vcl::Application->SetActive(true);
  }
}
