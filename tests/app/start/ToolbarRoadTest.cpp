// The toolbar's Interface action against a simulated module on the real driver: a silent module
// on an adapter that is up starts the bit-rate scan, an answering one does not, and the logger
// pass-through is closed and given its USB reset before it is opened again.
#include "MaintenanceRoad.h"

namespace {

std::vector<uint8_t> gClosed;
Sevrik_CloseDevice gRealClose = nullptr;
void RecordingClose(uint8_t Type) {
  gClosed.push_back(Type);
  gRealClose(Type);
}

class ToolbarRoad : public MaintenanceRoad {
 protected:
  void StartOnLine() {
    Start({BaseModule(0x0A)}, 500);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    gClosed.clear();
    gRealClose = imports.Sevrik.CloseDevice;
    imports.Sevrik.CloseDevice = RecordingClose;
  }
  // The bit-rate scans begun so far (each starts with its status line).
  int ScanLines() {
    int n = 0;
    for (int row = 1; row <= form->StatusLineCount(); ++row)
      n += form->asgStatusMessages->Cells(3, row) == "Baud rate scanning ...";
    return n;
  }
  void TearDown() override {
    if (gRealClose) imports.Sevrik.CloseDevice = gRealClose;
    MaintenanceRoad::TearDown();
  }
};

TEST_F(ToolbarRoad, InterfaceScansTheBitRateOnlyWhenTheModuleIsSilent) {
  const struct {
    bool silent;
    int scans;
  } cases[] = {{false, 0}, {true, 1}};
  StartOnLine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silent);
    module().SetSilent(c.silent);
    const int before = ScanLines();
    form->actInterfaceExecute(nullptr);
    EXPECT_EQ(ScanLines() - before, c.scans);
    EXPECT_TRUE(form->tmrSafetyDelay->Enabled()) << "the deferred actions follow";
    EXPECT_FALSE(form->InterfaceActionRunning);
    if (!c.silent) EXPECT_TRUE(gClosed.empty()) << "an adapter that is up stays open";
  }
}

TEST_F(ToolbarRoad, InterfaceClosesTheLoggerPassThroughAndWaitsForItsReset) {
  StartOnLine();
  TfrmMain& f = *form;
  vcl::TTreeNode* logger = f.twDevFilter->Items().Add(nullptr, "Orvath Lunvar CT/LT");
  // The tree shows the logger while the Kvaser channel stays open (a choice the tree's own
  // handler would act on at once).
  const auto change = f.twDevFilter->OnChange;
  f.twDevFilter->OnChange = nullptr;
  f.twDevFilter->SetSelected(f.twDevFilter->Items().AddChild(logger, "Channel 0"));
  f.twDevFilter->OnChange = change;
  const int32_t adapter = f.CurrentAdapterType;
  ASSERT_GE(adapter, 0);
  const uint32_t start = win::GetTickCount();
  const int scans = ScanLines();
  // The fixture's pass-through library has no device behind it.
  win::ScriptMessageBoxAnswer(win::IDOK, "PassThru Device Dynamic Library not found");
  f.actInterfaceExecute(nullptr);
  ASSERT_FALSE(gClosed.empty());
  EXPECT_EQ(gClosed.front(), adapter) << "the open adapter closed first";
  EXPECT_GE(win::GetTickCount() - start, 1000u) << "the USB reset awaited";
  EXPECT_EQ(ScanLines(), scans);
  EXPECT_FALSE(f.InterfaceActionRunning);
}

}  // namespace
