// GPS map view: a window with one scope frame on the viewer hub, showing a recording of a
// 300-position loop with the cursors on and the GPS map panel open below the chart. Used to
// look at the map on screen (scripts/screenshot.sh).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "GpsRecordings.h"
#include "VehicleStructureWriter.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

namespace {

// A recording of one tab with the loop's positions, in a structure with a GPS module.
TyvdRoot* LoadLoop(TYVDReader& Reader, const std::string& Folder) {
  Reader.UseFixedGPSHandle = true;
  const std::string file = Folder + "/loop.yvd";
  for (const std::string& s : vstest::SampleStructures()) {
    Reader.CloseAll();
    yvdtest::Recording r;
    r.structure = s;
    r.tabs.push_back(gpstest::GpsTab(gpstest::Loop(300)));
    yvdtest::WriteFile(file, r);
    if (!Reader.LoadFile(file)) continue;
    TyvdRoot* root = Reader.FindFile(file);
    if (root && root->FindGpsPositionSignal()) return root;
  }
  return nullptr;
}

class TfrmGpsView : public vcl::TForm {
 public:
  explicit TfrmGpsView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmGpsView");
    SetCaption("GPS map view");
    SetClientWidth(1200);
    SetClientHeight(800);
    Frame = new TdvFrameScope(this);
    Frame->SetParent(this);
    Frame->SetAlign(vcl::alClient);
    Frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(frmGlobal->MDFReader));
    Frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(frmGlobal->YVDReader));
    Frame->SetCsSignalSet(std::make_unique<TScopeEmptyCsSet>());
    Frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    Frame->SetRecordingMode(true);
    Frame->HookChartEvents();
    const std::string folder = (std::filesystem::temp_directory_path() / "orvath-gpsview").string();
    std::filesystem::create_directories(folder);
    TyvdRoot* root = LoadLoop(*frmGlobal->YVDReader, folder);
    if (!root) {
      std::fprintf(stderr, "gpsview: no recording with GPS positions\n");
      return;
    }
    auto set = std::make_unique<TScopeYvdSet>(frmGlobal->YVDReader);
    for (auto& s : root->Signals) set->Set().Add(s.get());
    Frame->AddYvdSignals(std::move(set));
    Frame->ShowTimeRange(true, 0, -1);
    Frame->RefreshItemGrid();
    Frame->Action("actCursors")->SetChecked(true);
    Frame->SetCursors(true);
    Frame->scope->MoveCursor(0, 10);
    Frame->scope->MoveCursor(1, 35);
    Frame->scopeChangeCursors();
    Frame->UpdateControls();
    Frame->ShowGpsMap(true);
  }
  TdvFrameScope* Frame = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-gpsview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("GPS map view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmGpsView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
