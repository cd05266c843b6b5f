// Program body of OrvathTolvane: reports its version, binds its libraries, makes sure it is the
// only instance of its installation, creates the viewer hub and then the main window with its
// live measurement, and runs the message loop. "--demo" runs on a simulated TEST module,
// "--demo=measurement" on a simulated base module and shows its channels live on the Measurement
// page, "--demo=recording FILE" on the same module shows FILE in a new log of that page.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mainwindow/measurement/LiveScope.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormMaintenance.h"
#include "mainwindow/ProgramWindows.h"
#include "start/DemoBus.h"
#include "start/InstanceControl.h"
#include "sim/ProductCodes.h"
#include "module/ProgramImports.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/SysUtils.h"
#include "vclqt/Screen.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "win/library.h"
#include "win/shell.h"

namespace {

// The measurement demo: once the module is on line, the Measurement page, every channel of the
// module in the log, ADC0 as the measurement channel, and the log on line.
void StartMeasurementDemo(TfrmMain& Main) {
  auto* step = new vcl::TTimer(&Main);
  step->SetInterval(500);
  step->SetOnTimer([&Main, step](vcl::TObject*) {
    const TDeviceRec* d = Main.GetDeviceRec();
    TLiveMeasurement* live = Main.LiveMeasurement.get();
    if (!live || Main.ConnectPending || !d || d->State != 2 ||
        Main.ProductType != productcodes::kTypeBase)
      return;
    step->SetEnabled(false);
    if (!Main.SelectPage(Main.etsMeasurement)) return;
    if (auto* adc0 = Main.Find<vcl::TRadioButton>("rbConvTblIn0")) adc0->SetChecked(true);
    live->rbConvTblClick(0);
    live->actAllAddExecute();
    if (!live->IsLiveDisplayOn()) live->ScopeOnlineExecute();
  });
}

// The recording demo: once the module is on line, the Measurement page; once its measurement
// mode runs (which gives the first log its stored channels), File in a new log, opened as the
// log's Open opens the file a user picks.
void StartRecordingDemo(TfrmMain& Main, const std::string& File) {
  auto* step = new vcl::TTimer(&Main);
  step->SetInterval(500);
  auto pageShown = std::make_shared<bool>(false);
  step->SetOnTimer([&Main, step, File, pageShown](vcl::TObject*) {
    const TDeviceRec* d = Main.GetDeviceRec();
    TLiveMeasurement* live = Main.LiveMeasurement.get();
    if (!live || Main.ConnectPending || !d || d->State != 2) return;
    if (!*pageShown) {
      *pageShown = true;
      if (!Main.SelectPage(Main.etsMeasurement)) step->SetEnabled(false);
      return;
    }
    if (!Main.MeasurementRunning || live->Busy) return;
    step->SetEnabled(false);
    live->AddScopeTab();
    live->OpenChosenScopeFile(File);
  });
}

}  // namespace

int main(int argc, char** argv) {
  bool demo = false, measurementDemo = false;
  std::string controlTree, recording;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) demo = true;
    if (std::strcmp(argv[i], "--demo=measurement") == 0) demo = measurementDemo = true;
    if (std::strcmp(argv[i], "--demo=recording") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "OrvathTolvane: --demo=recording needs a file\n");
        return 2;
      }
      demo = measurementDemo = true;
      recording = vcl::ExpandFileName(argv[++i]);
    }
    if (std::strncmp(argv[i], "--control-tree=", 15) == 0) controlTree = argv[i] + 15;
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf(
          "OrvathTolvane %s - module configurator, calibrator and measurement data viewer\n",
          ORV_VERSION);
      return 0;
    }
  }
  // The libraries are bound before anything of the program's own runs.
  std::string error;
  const std::string folder = vcl::ExtractFilePath(win::GetModuleFileName(nullptr));
  if (!BindProgramImports(folder, Imports(), error)) {
    std::fprintf(stderr, "OrvathTolvane cannot start: %s\n", error.c_str());
    return 3;
  }

  const std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> checkArgs = args;
  checkArgs[0] = win::GetModuleFileName(nullptr);  // the full program path names the record
  switch (InstanceControl::CheckSingleInstance(
      reinterpret_cast<win::HWND>(vcl::Application->Handle()), checkArgs)) {
    case InstanceControl::CheckResult::OtherInstanceRuns:
      return 0;
    case InstanceControl::CheckResult::Failed:
      std::fprintf(stderr, "OrvathTolvane cannot start: %s\n",
                   InstanceControl::LastError().c_str());
      return 4;
    case InstanceControl::CheckResult::FirstInstance:
      break;
  }

  // The platform's per-user folders and registry file are the program's own.
  win::SetProductFolderName("orvath");
  InitDataFolders();
  // The demo: a simulated module behind the stand-in Leaf and a working folder of its own.
  std::string workFolder = folder;
  if (demo && !StartDemoModule(workFolder, error, measurementDemo)) {
    std::fprintf(stderr, "OrvathTolvane cannot start the demo: %s\n", error.c_str());
    return 5;
  }
  vcl::Application->Initialize();
  vcl::Application->SetTitle("OrvathTolvane");
  const int result =
      vclqt::RunMainWindow(argc, argv, [&workFolder, &controlTree, &recording, measurementDemo] {
        TfrmMain* main = CreateProgramWindows();
        main->Position = vcl::poScreenCenter;
        // Creation makes the folders, reads the settings, opens every active adapter and starts the
        // connection countdown.
        StartMainWindow(*main, &Imports(), workFolder);
        // The Measurement page's live side: log tabs, measurement mode on the page change, the stop
        // on a USB change.
        AttachLiveMeasurement(*main);
        if (!recording.empty())
          StartRecordingDemo(*main, recording);
        else if (measurementDemo)
          StartMeasurementDemo(*main);
        // On request the control tree is written once a second, for checks that read the window's
        // model rather than its picture.
        if (!controlTree.empty()) {
          auto* dump = new vcl::TTimer(main);
          dump->SetInterval(1000);
          dump->SetOnTimer(
              [main, controlTree](vcl::TObject*) { WriteControlTree(main, controlTree); });
        }
      });
  InstanceControl::Finalize();
  StopDemoModule();
  return result;
}
