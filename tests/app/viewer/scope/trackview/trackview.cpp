// Track view: a window with the track overlay on the viewer hub, showing the fixture circuit with
// markers A, B and C, speed colouring and the lap list. Used to look at the overlay on screen
// (scripts/screenshot.sh).
#include <cstdio>
#include <filesystem>
#include <memory>

#include "TrackFixtures.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/scope/CUnitDVTrackOverlay.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

namespace {

class TfrmTrackView : public vcl::TForm {
 public:
  explicit TfrmTrackView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmTrackView");
    SetCaption("Track overlay");
    SetClientWidth(900);
    SetClientHeight(640);
    auto* panel = new vcl::TPanel(this);
    panel->SetName("pnlTrackOverlay");
    panel->SetParent(this);
    panel->SetAlign(vcl::alClient);
    Overlay = new TTrackOverlay(panel);
    Overlay->SetAlign(vcl::alClient);
    panel->Realign();
    const std::string folder = DataFolder + "TrackView";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/circuit.mdf";
    trackfx::WriteMdf(file, trackfx::Circuit());
    TMDFReader* reader = frmGlobal->MDFReader;
    std::filesystem::remove(frmGlobal->GetRacingTrackFileName(file, -1));
    if (!reader->LoadFile(file) || !Overlay->LoadFromMdfRoot(reader->FindFile(file))) {
      std::fprintf(stderr, "trackview: cannot show %s\n", file.c_str());
      return;
    }
    Overlay->AddMarker("A", vcl::RGB(200, 0, 0), 2, 37, 0);
    Overlay->AddMarker("B", vcl::RGB(0, 140, 0), 2, 75, 1);
    Overlay->AddMarker("C", vcl::RGB(128, 0, 128), 2, 113, 2);
    Overlay->SetTrackColorMode(tcmSpeed);
    // The point under a mouse at point 60, so the tool tip shows.
    const TTrackGPSPoint& p = Overlay->Point(60);
    Overlay->MouseMove({}, Overlay->BottomAxis().CalcPosValue(p.Longitude),
                       Overlay->LeftAxis().CalcPosValue(p.Latitude));
  }
  TTrackOverlay* Overlay = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-trackview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Track overlay");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmTrackView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
