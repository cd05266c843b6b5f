// Statistic view: a window with one scope frame on the viewer hub, showing a recording of three
// items (many samples, one, none) with the statistic panel open below the chart. Used to look at
// the statistic window on screen (scripts/screenshot.sh).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "YvdFixtureWriter.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "win/shell.h"

namespace {

// Speed: 80 messages of an uneven wave; Rpm: one message; Gear: none.
yvdtest::Recording ThreeItems() {
  yvdtest::Recording r;
  r.items = {yvdtest::Item{}, yvdtest::Item{}, yvdtest::Item{}};
  r.items[1].itemHandle = 2, r.items[1].messageHandle = 0x0202, r.items[1].name = "Rpm";
  r.items[2].itemHandle = 3, r.items[2].messageHandle = 0x0303, r.items[2].name = "Gear";
  yvdtest::Tab tab;
  const int count = 80;
  for (int k = 0; k < count; k += 35) {
    yvdtest::Block b;
    for (int i = k; i < std::min(count, k + 35); ++i) {
      yvdtest::Slot s;
      s.handle = 0x0101;
      s.time = 1000 + static_cast<uint32_t>(i) * 20 + static_cast<uint32_t>(i % 3) * 5;
      const unsigned v = (static_cast<unsigned>(i * i) * 37 + 11) % 1000;
      s.data[0] = static_cast<uint8_t>(v);
      s.data[1] = static_cast<uint8_t>(v >> 8);
      b.push_back(s);
    }
    if (k == 35) {
      yvdtest::Slot rpm;
      rpm.handle = 0x0202;
      rpm.time = 2395;  // after the block's last Speed message
      rpm.data[0] = 42;
      b.push_back(rpm);
    }
    tab.blocks.push_back(b);
  }
  r.tabs.push_back(tab);
  return r;
}

class TfrmStatisticView : public vcl::TForm {
 public:
  explicit TfrmStatisticView(vcl::TComponent* Owner) : vcl::TForm(Owner) {
    SetName("frmStatisticView");
    SetCaption("Statistic view");
    SetClientWidth(1240);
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
    const std::string folder =
        (std::filesystem::temp_directory_path() / "orvath-statisticview").string();
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/three_items.yvd";
    yvdtest::WriteFile(file, ThreeItems());
    if (!frmGlobal->YVDReader->LoadFile(file)) {
      std::fprintf(stderr, "statisticview: the recording does not load\n");
      return;
    }
    TyvdRoot* root = frmGlobal->YVDReader->FindFile(file);
    auto set = std::make_unique<TScopeYvdSet>(frmGlobal->YVDReader);
    for (auto& s : root->Signals) set->Set().Add(s.get());
    Frame->AddYvdSignals(std::move(set));
    Frame->ShowTimeRange(true, 0, -1);
    Frame->RefreshItemGrid();
    Frame->UpdateControls();
    // The user's click on the right "Panel control" bar's "Statistic " button, once the first
    // draw has set up the recording tabs (the button is off until then).
    auto* click = new vcl::TTimer(this);
    click->SetInterval(1000);
    click->SetOnTimer([this, click](vcl::TObject*) {
      click->SetEnabled(false);
      if (vcl::TButton* b = Frame->ButtonOf(*Frame->panelControlRight, "actStatistic")) b->Click();
    });
  }
  TdvFrameScope* Frame = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-statisticview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Statistic view");
  return vclqt::RunMainWindow(argc, argv, [] {
    new TfrmGlobal(vcl::Application);
    TfrmStatisticView* view = nullptr;
    vcl::Application->CreateForm(view);
  });
}
