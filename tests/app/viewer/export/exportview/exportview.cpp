// Export view: a window that, once shown, writes a logger recording of two messages (Speed and
// Rpm on one, Temp on another, EXPORTVIEW_RECORDS records each) and exports its items as MDF
// 3.20 through the converter, so that the export's progress window shows on screen
// (scripts/screenshot.sh, title part "Writing"). The window then shows the export's result.
#include <cstdlib>
#include <memory>
#include <string>

#include "YvdFixtureWriter.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vclqt/Screen.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/export/YvdExportSource.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "win/shell.h"

namespace {

// Everything runs from one timer tick: the form starts the timer, the tick runs Export, and Export
// builds the recording here, writes it to the temp folder, loads it back through Reader and hands
// a signal set to the converter. The outcome, good or bad, ends up in the label.
yvdtest::Recording TwoMessages(uint32_t Records) {
  yvdtest::Recording r;
  r.items = yvdtest::SpeedRpmTemp();
  r.tabs.resize(1);
  for (uint32_t k = 0; k < Records; ++k)
    for (uint16_t handle : {0x0101, 0x0102}) {
      // A block holds at most 35 slots, so the two messages straddle blocks: slot 35 of the first
      // block is handle 0x0101 of k = 17, and 0x0102 of the same k opens the second.
      if (r.tabs[0].blocks.empty() || r.tabs[0].blocks.back().size() == 35)
        r.tabs[0].blocks.emplace_back();
      yvdtest::Slot s;
      s.handle = handle;
      s.time = 10 * k;
      // The low 16 bits of k fill the first two bytes, low byte first, so the value starts again
      // from 0 at k = 65536.
      s.data = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), 0x20, 0x03};
      r.tabs[0].blocks.back().push_back(s);
    }
  return r;
}

class TfrmExportView : public vcl::TForm {
 public:
  explicit TfrmExportView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmExportView");
    SetCaption("Export view");
    SetClientWidth(480);
    SetClientHeight(120);
    Result = new vcl::TLabel(this);
    Result->SetParent(this);
    Result->SetBounds(16, 16, 440, 24);
    Result->SetCaption("Writing the recording...");
    Start = new vcl::TTimer(this);
    Start->SetInterval(500);
    Start->SetOnTimer([this](vcl::TObject*) {
      // A timer keeps firing until it is disabled; left on, a later tick would start the export
      // again.
      Start->SetEnabled(false);
      Export();
    });
  }

 private:
  void Export() {
    const std::string dir = GetDvUtils()->GetTempFolder();
    const char* records = std::getenv("EXPORTVIEW_RECORDS");
    // Without the variable 400000 records are written; text that is not a number gives 0, which
    // leaves the tab without blocks.
    yvdtest::WriteFile(dir + "/exportview.yvd",
                       TwoMessages(records ? std::strtoul(records, nullptr, 10) : 400000));
    Reader.SetIndexFolder(dir);
    if (!Reader.LoadFile(dir + "/exportview.yvd")) {
      Result->SetCaption("The recording cannot be read.");
      return;
    }
    TyvdRoot* root = Reader.GetFile(0);
    // Declared before the source and the converter, so the set is destroyed after both.
    std::unique_ptr<TyvdSignalSet> set = Reader.NewSignalSet();
    for (const char* n : {"Speed", "Rpm", "Temp"}) set->Add(root->FindSignalByName(n));
    set->SetTab(0);
    TYvdSignalSetExport source(*set);
    TRecordingConverter converter(nullptr);
    const std::string out = dir + "/exportview.mdf";
    const uint8_t r =
        converter.ExportToFile(out, ofMdf, nullptr, &source, nullptr, nullptr, 0, false, true);
    Result->SetCaption(r == 1 ? "Exported: " + out : "The export failed.");
  }

  TYVDReader Reader;
  vcl::TLabel* Result = nullptr;
  vcl::TTimer* Start = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-exportview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Export view");
  return vclqt::RunMainWindow(argc, argv, [] {
    TfrmExportView* form = nullptr;
    vcl::Application->CreateForm(form);
  });
}
