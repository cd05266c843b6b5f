// Scope view: a window with one scope frame on the viewer hub, showing every data channel of the
// corpus recording vehicle_330.mdf with the cursors on. Used to look at the frame on screen
// (scripts/screenshot.sh). With SCOPEVIEW_EXPLORER=FOLDER it writes three fixture recordings of
// one structure there, shows the first one's signals and opens the left bar's "Explorer".
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "YvdFixtureWriter.h"
#include "../ViewerFrame.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

#ifndef SCOPEVIEW_RECORDING
#define SCOPEVIEW_RECORDING "vehicle_330.mdf"
#endif

namespace {

class TfrmScopeView : public vcl::TForm {
 public:
  explicit TfrmScopeView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmScopeView");
    SetCaption("Scope view");
    SetClientWidth(1200);
    SetClientHeight(700);
    Frame = new TdvFrameScope(this);
    Frame->SetParent(this);
    Frame->SetAlign(vcl::alClient);
    frmGlobal->RegisterScope(Frame);
    if (const char* folder = std::getenv("SCOPEVIEW_EXPLORER")) {
      ShowExplorer(folder);
      return;
    }
    Frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    Frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    Frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    Frame->SetRecordingMode(true);
    Frame->HookChartEvents();
    if (!ShowMdfFileInFrame(*Frame, SCOPEVIEW_RECORDING, "scopeview")) return;
    Frame->gridDetailsSelectionChanged();
    Frame->Action("actCursors")->SetChecked(true);
    Frame->SetCursors(true);
    Frame->scope->MoveCursor(0, 0.5);
    Frame->scope->MoveCursor(1, 1.5);
    Frame->scopeChangeCursors();
    Frame->UpdateControls();
    // SCOPEVIEW_MARKERS: an event line (1 s) and a trouble code line (2 s) whose labels show their
    // previews under the mouse.
    if (std::getenv("SCOPEVIEW_MARKERS")) AddMarkers();
  }
  void ShowExplorer(const std::string& Folder) {
    for (const char* name : {"/drive_a.yvd", "/drive_b.yvd", "/drive_c.yvd"})
      yvdtest::WriteFile(Folder + name, yvdtest::EventsRecording());
    TYVDReader& reader = *frmGlobal->YVDReader;
    const std::string first = Folder + "/drive_a.yvd";
    if (!reader.LoadFile(first)) {
      std::fprintf(stderr, "scopeview: cannot open %s\n", first.c_str());
      return;
    }
    Frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(frmGlobal->MDFReader));
    Frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(&reader));
    Frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    Frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    Frame->HookChartEvents();
    auto set = std::make_unique<TScopeYvdSet>(&reader);
    for (auto& s : reader.FindFile(first)->Signals) set->Set().Add(s.get());
    Frame->AddYvdSignals(std::move(set));
    Frame->ShowTimeRange(true, 0, -1);
    Frame->RefreshItemGrid();
    Frame->UpdateControls();
    // Clicked once the window is on screen (a control not shown takes no click).
    auto* later = new vcl::TTimer(this);
    later->SetInterval(300);
    later->SetOnTimer([this, later](vcl::TObject*) {
      later->SetEnabled(false);
      vcl::user::Click(*Frame->ButtonOf(*Frame->panelControlLeft, "actExplorer"));
    });
  }
  void AddMarkers() {
    TVarlowBraskChart* c = Frame->scope;
    c->SetShowEvents(true);
    TScopeEvent* e = c->AddEventLine("Trigger", 1.0);
    e->AddEventInfo("Overtake", "Start logging", "Fast", "Cyclic", "5 s", "10 s");
    e->AddEventInfo("Brake", "", "", "", "", "");
    c->SetShowDTCs(true);
    TScopeDTCLine* l = c->AddDtcLine(2.0, "18/12/2026 03:40:00");
    l->SetRowCount(2);
    l->AddRow(1, "P0300", "Random misfire detected", "Active");
    l->AddRow(2, "U0100", "Lost communication with ECM", "");
    l->FitColumns();
  }
  ~TfrmScopeView() override {
    if (frmGlobal) frmGlobal->UnregisterScope(Frame);
  }
  TdvFrameScope* Frame = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-scopeview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Scope view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmScopeView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
