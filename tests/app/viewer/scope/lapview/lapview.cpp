// Lap view: a window with one scope frame on the viewer hub showing the fixture circuit; once
// shown, its "Track overlay " panel button and the lap-mode button are clicked and laps 2 and 4
// checked beside lap 1. Used to look at lap mode on screen (scripts/screenshot.sh).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "TrackFixtures.h"
#include "../ViewerFrame.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

namespace {

class TfrmLapView : public vcl::TForm {
 public:
  explicit TfrmLapView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmLapView");
    SetCaption("Lap view");
    SetClientWidth(1200);
    SetClientHeight(700);
    Frame = new TdvFrameScope(this);
    Frame->SetParent(this);
    Frame->SetAlign(vcl::alClient);
    frmGlobal->RegisterScope(Frame);
    Frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    Frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    Frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    Frame->SetRecordingMode(true);
    Frame->HookChartEvents();
    const std::string folder = DataFolder + "LapView";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/circuit.mdf";
    trackfx::WriteMdf(file, trackfx::Circuit());
    std::filesystem::remove(frmGlobal->GetRacingTrackFileName(file, -1));
    if (!ShowMdfFileInFrame(*Frame, file, "lapview")) return;
    Frame->UpdateControls();
    // The clicks need the window on screen: they run from the loop once it shows.
    Start = new vcl::TTimer(this);
    Start->SetInterval(200);
    Start->SetOnTimer([this](vcl::TObject*) {
      Start->SetEnabled(false);
      Walk();
    });
    Start->SetEnabled(true);
  }
  ~TfrmLapView() override {
    if (frmGlobal) frmGlobal->UnregisterScope(Frame);
  }
  void Walk() {
    auto control = [this](const char* Name) {
      return dynamic_cast<vcl::TControl*>(Frame->FindComponent(Name));
    };
    try {
      vcl::user::Click(*control("btnControlTrackOverlay"));
      vcl::user::Click(*control("toolbtnLapView"));
      for (int n : {2, 4})
        if (vcl::TCheckBox* cb = Frame->LapCheck(n)) vcl::user::Click(*cb);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "lapview: %s\n", e.what());
    }
  }
  TdvFrameScope* Frame = nullptr;
  vcl::TTimer* Start = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-lapview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Lap view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmLapView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
