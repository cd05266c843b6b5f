// Histogram view: the histogram window on the viewer hub, showing Torque of the corpus recording
// vehicle_330.mdf with its mean and deviations. Used to look at the window on screen
// (scripts/screenshot.sh).
#include <cstdio>

#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/CFormDVHistograms.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

#ifndef HISTOGRAMVIEW_RECORDING
#define HISTOGRAMVIEW_RECORDING "vehicle_330.mdf"
#endif

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-histogramview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Histogram view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmHistograms* view = nullptr;
    vcl::Application->CreateForm(view);
    view->SetClientWidth(900);
    view->SetClientHeight(520);
    TMDFReader* reader = frmGlobal->MDFReader;
    if (!reader->LoadFile(HISTOGRAMVIEW_RECORDING)) {
      std::fprintf(stderr, "histogramview: cannot open %s\n", HISTOGRAMVIEW_RECORDING);
      return;
    }
    view->Action("actShowDeviations")->Execute();
    for (TmdfCN* c : reader->FindFile(HISTOGRAMVIEW_RECORDING)->Channels)
      if (c->Name == "Torque") view->ShowMdfItem(c);
  });
}
