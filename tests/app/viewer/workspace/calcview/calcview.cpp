// Calculated view: a scope frame on the viewer hub with a recording the fixture writer makes; a
// moment after it shows, the frame's calculated-signal bar opens and "Add custom" shows the
// "Calculated signal" editor with a formula over the recording's "Speed". With CALCVIEW_OK=1 the
// editor's OK follows, and the new signal draws beside Speed. Used to look at the editor and the
// scope on screen (scripts/screenshot.sh).
#include <cstdlib>
#include <memory>
#include <string>

#include "YvdFixtureWriter.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeCsSet.h"
#include "viewer/scope/ScopeForms.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/CFormDVCalculated.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

namespace {

class TfrmCalcView : public vcl::TForm {
 public:
  explicit TfrmCalcView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmCalcView");
    SetCaption("Calculated view");
    SetClientWidth(1100);
    SetClientHeight(650);
    Frame = new TdvFrameScope(this);
    Frame->SetParent(this);
    Frame->SetAlign(vcl::alClient);
    Frame->Forms = new TScopeForms(Frame);
    frmGlobal->RegisterScope(Frame);
    // A recording of a rising "Speed" in one tab.
    const std::string path = "/tmp/orvath-calcview-drive.yvd";
    yvdtest::Recording r;
    r.tabs.push_back(yvdtest::TabOf(6, 0x0101, 0, 10));
    yvdtest::WriteFile(path, r);
    TYVDReader* reader = frmGlobal->YVDReader;
    reader->LoadFile(path);
    TyvdRoot* root = reader->FindFile(path);
    Frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(frmGlobal->MDFReader));
    Frame->SetYvdSignalSet(std::make_unique<TScopeYvdSet>(reader));
    Frame->SetCsSignalSet(std::make_unique<TScopeCsSet>(frmGlobal->CCSReader));
    Frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    Frame->SetRecordingMode(true);
    Frame->HookChartEvents();
    auto set = std::make_unique<TScopeYvdSet>(reader);
    if (root)
      for (auto& s : root->Signals) set->Set().Add(s.get());
    Frame->AddYvdSignals(std::move(set));
    Frame->ShowTimeRange(true, 0, -1);
    Frame->RefreshItemGrid();
    Frame->UpdateControls();
    const bool ok = std::getenv("CALCVIEW_OK") && std::string(std::getenv("CALCVIEW_OK")) == "1";
    // While the editor shows (the timers run in its modal loop), it is filled as a user would.
    auto* fill = new vcl::TTimer(this);
    fill->SetInterval(300);
    fill->SetOnTimer([fill, ok](vcl::TObject*) {
      auto* f = dynamic_cast<TfrmCalculated*>(vcl::Screen->ActiveForm());
      if (!f) return;
      fill->SetEnabled(false);
      vcl::user::Type(*f->edtName, "Double");
      vcl::user::Type(*f->edtUnits, "km/h");
      f->edtFormula->SetText("{orvath-calcview-drive.yvd|0001|Speed}");
      f->edtFormula->SetSelStart(static_cast<int>(f->edtFormula->Text().size()));
      f->InsertIntoFormula("*", false);
      f->InsertIntoFormula("2", false);
      if (ok) vcl::user::Click(*f->btnOK);
    });
    // In that mode the window takes its own title once the new signal is drawn, so the picture
    // finds the scope as it ends up.
    auto* done = new vcl::TTimer(this);
    done->SetInterval(300);
    done->SetEnabled(ok);
    done->SetOnTimer([this, done](vcl::TObject*) {
      if (Frame->CsSet()->Count() == 0 || Frame->Drawing() || Frame->HasDeferredWork()) return;
      done->SetEnabled(false);
      SetCaption("Calculated scope");
    });
    auto* timer = new vcl::TTimer(this);
    timer->SetInterval(800);
    timer->SetOnTimer([this, timer](vcl::TObject*) {
      timer->SetEnabled(false);
      vcl::user::Click(*Frame->ButtonOf(*Frame->gridToolbar, "actCalculated"));
      vcl::user::Click(*Frame->ButtonOf(*Frame->calcToolbar, "actAddCalculated"));
    });
  }
  ~TfrmCalcView() override {
    if (frmGlobal) frmGlobal->UnregisterScope(Frame);
  }
  TdvFrameScope* Frame = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-calcview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Calculated view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmCalcView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
