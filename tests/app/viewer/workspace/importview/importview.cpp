// Import view: the "Signal importer" on the viewer hub for a fixture recording with one CAN bus,
// a corpus database loaded, its SAS11 message checked and inserted under the bus. Used to look at
// the form on screen (scripts/screenshot.sh).
#include <cstdlib>
#include <string>

#include "YvdFixtureWriter.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ImportSignals.h"
#include "win/shell.h"

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-importview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Signal importer view");
  return vclqt::RunMainWindow(argc, argv, [] {
    auto* hub = new TfrmGlobal(vcl::Application);
    const std::string recording = DataFolder + "importview.yvd";
    yvdtest::Recording r;
    r.tabs = {yvdtest::TabOf(1, 0x0111, 0)};
    yvdtest::WriteFile(recording, r);
    hub->YVDReader->LoadFile(recording);
    TfrmImportSignals* form = nullptr;
    vcl::Application->CreateForm(form);
    form->Root = hub->YVDReader->FindFile(recording);
    form->LoadDbcFiles({IMPORTVIEW_DATABASE});
    for (packs::TElTreeItem* n = form->treeDBC->Items().GetFirstNode(); n; n = n->GetNext())
      if (n->Text == "[0x000002B0] SAS11") {
        const vcl::TPoint p = form->treeDBC->CheckBoxPoint(n);
        form->treeDBC->MouseDown(vcl::mbLeft, {}, p.X, p.Y);
      }
    // Once shown (the bus nodes come with the show), the checked message goes under its bus.
    const vcl::TNotifyEvent shown = form->OnShow;
    form->OnShow = [shown, form](vcl::TObject* Sender) {
      shown(Sender);
      form->actInsert->Execute();
    };
  });
}
