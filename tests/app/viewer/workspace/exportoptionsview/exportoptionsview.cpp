// Export options view: the "Export options" form on the viewer hub, preset as a CSV export of a
// scope with three items, a time window and cursors. Used to look at the form on screen
// (scripts/screenshot.sh).
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/workspace/DataExportOptions.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

namespace {

class ViewScope : public TExportScope {
 public:
  int Items[3] = {};
  std::vector<TItem> ExportItems() const override {
    return {{"Speed", &Items[0]}, {"EngineLoad", &Items[1]}, {"Torque", &Items[2]}};
  }
  TyvdRoot* Recording() const override { return nullptr; }
  bool CursorsShown() const override { return true; }
  double Cursor1() const override { return 12.5; }
  double Cursor2() const override { return 4.25; }
  double WindowStart() const override { return 0; }
  double WindowEnd() const override { return 30; }
  double DataEndTime() const override { return 120; }
  TExportSets SetsOf(TExportItemChoice, const void*) override { return {}; }
  TExportSets SetsOfYvdSignals(const std::vector<const void*>&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-exportoptionsview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Export options view");
  static ViewScope scope;
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmDataExportOptions* form = nullptr;
    vcl::Application->CreateForm(form);
    form->SetSampleProcessing(true, true, 100, false, false);
    form->SetScope(&scope);
  });
}
