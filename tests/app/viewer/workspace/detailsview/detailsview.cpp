// Details view: a scope frame on the viewer hub with the corpus recording vehicle_330.mdf; a
// moment after it shows, a double click on the "Speed" row opens the item's "Signal details"
// on its "Chart" page. Used to look at the form on screen (scripts/screenshot.sh).
#include <cstdio>
#include <memory>
#include <vector>

#include "../../scope/ViewerFrame.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/SignalDetails.h"
#include "win/shell.h"

#ifndef DETAILSVIEW_RECORDING
#define DETAILSVIEW_RECORDING "vehicle_330.mdf"
#endif

namespace {

class TfrmDetailsView : public vcl::TForm {
 public:
  explicit TfrmDetailsView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmDetailsView");
    SetCaption("Details view");
    SetClientWidth(1100);
    SetClientHeight(650);
    Frame = new TdvFrameScope(this);
    Frame->SetParent(this);
    Frame->SetAlign(vcl::alClient);
    Frame->Forms = new TScopeForms(Frame);
    frmGlobal->RegisterScope(Frame);
    Frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    Frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    Frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    Frame->SetRecordingMode(true);
    Frame->HookChartEvents();
    if (!ShowMdfFileInFrame(*Frame, DETAILSVIEW_RECORDING, "detailsview")) return;
    Frame->UpdateControls();
    auto* timer = new vcl::TTimer(this);
    timer->SetInterval(800);
    // While the form shows (the timers run in its modal loop), its Chart page comes to front.
    auto* page = new vcl::TTimer(this);
    page->SetInterval(1500);
    page->SetOnTimer([page](vcl::TObject*) {
      if (auto* f = dynamic_cast<TfrmSignalDetails*>(vcl::Screen->ActiveForm())) {
        page->SetEnabled(false);
        f->pgDetails->SetActivePage(f->tsChart);
      }
    });
    timer->SetOnTimer([this, timer](vcl::TObject*) {
      timer->SetEnabled(false);
      for (int r = 1; r < Frame->gridDetails->RowCount(); ++r)
        if (Frame->gridDetails->Cells(Frame->colName, r) == "Speed") {
          Frame->gridDetails->UserDblClickCell(Frame->colName, r);
        }
    });
  }
  ~TfrmDetailsView() override {
    if (frmGlobal) frmGlobal->UnregisterScope(Frame);
  }
  TdvFrameScope* Frame = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-detailsview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Details view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmDetailsView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
