// Items view: the item manager over the viewer hub with a recording the fixture writer makes
// (its "Speed" and two "Wheel" items that share FlexRay frames) and the default container's
// calculated signals, one of them without its inputs. A moment after it shows, the item manager
// opens on the container (the unavailable signal grey and struck out); with ITEMSVIEW_DETAILS=1
// the recording's first "Wheel" is double-clicked, with ITEMSVIEW_DETAILS=2 the container's
// "Low byte", and their details show. Used to look at both forms on screen
// (scripts/screenshot.sh).
#include <cstdlib>
#include <memory>
#include <string>

#include "SharedFrameItems.h"
#include "YvdFixtureWriter.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "vclqt/Screen.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSData.h"
#include "viewer/formats/CSFormula.h"
#include "viewer/formats/CSRoot.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/workspace/AddSignal.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

namespace {

class TfrmItemsView : public vcl::TForm {
 public:
  explicit TfrmItemsView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmItemsView");
    SetCaption("Items view");
    SetClientWidth(300);
    SetClientHeight(100);
    const std::string path = "/tmp/orvath-itemsview-drive.yvd";
    yvdtest::Recording r;
    r.tabs.push_back(yvdtest::TabOf(2, 0x0101, 0, 10));
    yvdtest::WriteFile(path, r);
    frmGlobal->YVDReader->LoadFile(path);
    TyvdRoot* root = frmGlobal->YVDReader->FindFile(path);
    if (root) Imported = root->ImportMonitorSignals(SharedFrameItems());
    TCCSReader* cs = frmGlobal->CCSReader;
    TcsRoot* def = cs->GetDefaultRoot();
    auto* twice = new TcsDataFormula(cs, def);
    twice->Name = "Twice";
    twice->Expression = "{orvath-itemsview-drive.yvd|0001|Speed} * 2";
    twice->Compile();
    def->AddSignal(twice);
    auto* low = new TcsDataCustom(cs, def);
    low->Name = "Low byte";
    low->SetMethodByKeyword("BinaryAND", {"orvath-itemsview-drive.yvd|0001|Speed", "", ""},
                            {0, 0, 0}, 0, 0xFF, 1);
    def->AddSignal(low);
    // "Loop" refers to itself: its input never resolves.
    auto* loop = new TcsDataFormula(cs, def);
    loop->Name = "Loop";
    loop->Expression = "{Loop} + 1";
    loop->Compile();
    def->AddSignal(loop);
    cs->ResolveAllInputs(false);
    const char* d = std::getenv("ITEMSVIEW_DETAILS");
    const std::string details = d ? d : "";
    auto* open = new vcl::TTimer(this);
    open->SetInterval(600);
    open->SetOnTimer([this, open, root, def, details](vcl::TObject*) {
      open->SetEnabled(false);
      // While the item manager shows (the timers run in its modal loop), it is used as a user
      // would.
      auto* use = new vcl::TTimer(this);
      use->SetInterval(500);
      use->SetOnTimer([use, root, def, details](vcl::TObject*) {
        auto* f = dynamic_cast<TfrmAddSignal*>(vcl::Screen->ActiveForm());
        if (!f) return;
        use->SetEnabled(false);
        TObject* file = details == "1" ? static_cast<TObject*>(root) : def;
        vcl::user::Select(*f->lstFiles, f->lstFiles->Items().IndexOfObject(file));
        if (details.empty()) {
          f->lstFileItems->SetSelected(2, true);
          return;
        }
        vcl::user::Select(*f->lstFileItems,
                          f->lstFileItems->Items().IndexOf(details == "1" ? "Wheel" : "Low byte"));
        vcl::user::DblClick(*f->lstFileItems);
      });
      std::unique_ptr<TfrmAddSignal> f(vcl::TCustomForm::Create<TfrmAddSignal>(this));
      f->OnChangeCS = [](TcsRoot*) {};
      f->ShowModal();
    });
  }
  std::unique_ptr<TyvdSignalSet> Imported;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-itemsview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Items view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmItemsView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
