// Grouping view: the "Item grouping" form over a small recording that the program writes, with
// the vehicle's preset (three rules, two items assigned) in the conversion-rules folder. Used to
// look at the form on screen (scripts/screenshot.sh).
#include <filesystem>
#include <fstream>

#include "YvdFixtureWriter.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CUnitYVDSignal.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ItemGrouping.h"
#include "win/shell.h"

// Builds a one-bus recording of four items, loads it into a new hub, writes a rule preset named
// after the recording's vehicle and opens the grouping form on it. The order matters: the file
// must exist before it is loaded, the vehicle name comes from the loaded root, and the preset is
// complete before the form gets its vehicle.
int main(int argc, char** argv) {
  win::SetProductFolderName("orvath-groupingview");
  InitDataFolders();
  vcl::Application->Initialize();
  vcl::Application->SetTitle("Grouping view");
  return vclqt::RunMainWindow(argc, argv, [] {
    auto* hub = new TfrmGlobal(vcl::Application);
    yvdtest::Recording rec;
    rec.items = yvdtest::NamedItems({"VehicleSpeed", "EngineRpm", "CoolantTemp", "Throttle"});
    rec.tabs = {yvdtest::TabOf(1, 0x0101, 0)};
    const std::string yvd = DataFolder + "groupingview.yvd";
    yvdtest::WriteFile(yvd, rec);
    // Without a loaded recording there is no root to name the preset after, so no form is created.
    if (!hub->YVDReader->LoadFile(yvd)) return;
    TyvdRoot* root = hub->YVDReader->FindFile(yvd);
    const std::string folder = DataFolder + "ConversionRules/";
    std::filesystem::create_directories(folder);
    std::ofstream preset(folder + VehicleNameOf(*root) + ".vcr");
    preset << "[rule:Fast]\nMethod=resample data\nRate=50 ms\nDescription=Dynamics\n"
           << "[rule:Slow]\nMethod=interpolate samples\nRate=1 sec\n"
           << "[rule:Raw]\nMethod=extract original samples\nRate=\n";
    // The rule of the signal at the same index. "Do not extract" has no rule section above.
    const char* rules[] = {"Fast", "Fast", "Slow", "Do not extract"};
    for (int i = 0; i < 4; ++i) {
      const TyvdSignal& s = *root->Signals[static_cast<size_t>(i)];
      preset << "[item:" << s.GetItemHandle() << "]\nName=" << s.Name
             << "\nFullName=" << s.FullPath() << "\nRule=" << rules[i] << "\n";
    }
    // Flushes the text to disk; the stream would otherwise stay open until the callback ends,
    // after SetVehicle.
    preset.close();
    TfrmItemGrouping* form = nullptr;
    vcl::Application->CreateForm(form);
    form->SetVehicle(root, "");
  });
}
