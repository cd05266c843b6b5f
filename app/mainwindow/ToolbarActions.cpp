// Toolbar actions of the main window: Default, Edit Pattern, Interface and Help.
#include <filesystem>

#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "module/MainFormHelpers.h"
#include "mainwindow/PatternEditor.h"
#include "vcl/Dialogs.h"
#include "win/shell.h"

namespace {
constexpr const char* kLoggerInterface = "Orvath Lunvar CT/LT";
constexpr const char* kManual = "Pentrel Manual_V2.pdf";
}  // namespace

void TfrmMain::actDefaultExecute(vcl::TObject*) {
  if (apcMain->ActivePage() != etsMeasurement) {
    LoadDefaults(-1);
    // The internal output definition's eight signals return to their plain form.
    for (int32_t n = 0; n < 8; ++n) ResetSvSignal(n);
    return;
  }
  // Measurement: tables and formulas of channels 0-23 of the node are no longer used, and every
  // live signal loses its user name.
  if (ConvTableManager) {
    const int32_t node = ConvTableManager->CurrentNode();
    for (int32_t slot = 0; slot < 24; ++slot) {
      ConvTableManager->SetChannelTable("", slot, node);
      TFormulaData f;
      ConvTableManager->GetFormula(node, slot, f, false);
      if (f.Use) {
        f.Use = false;
        ConvTableManager->SetFormula(f, slot, node);
      }
    }
  }
  if (SetLiveSignalUserName)
    for (int32_t slot = 0; slot < TConvTableManager::kSlots; ++slot)
      SetLiveSignalUserName(slot, "");
  // The live scope adds its signals again, saves its settings, refreshes and runs "Not Use".
  if (ScopeDefaultsHook) ScopeDefaultsHook();
}

void TfrmMain::actEditPatternExecute(vcl::TObject*) {
  const std::string file = Folders.CommonFolder + "patterns.ini";
  TfrmEditPattern editor(this, file);
  // Closing the editor checks and writes the list (PatternEditor.cpp).
  if (editor.ShowModal() != vcl::mrOk) return;
  if (editor.lbDummy->Items().Count() > 0)
    AddStatusMessages("Pattern", editor.lbDummy->Items(), kStatusEdit);
  LoadPatternLists(ReadPatternTexts(file));
}

void TfrmMain::actInterfaceExecute(vcl::TObject*) {
  if (InterfaceActionRunning) return;
  InterfaceActionRunning = true;
  vcl::TTreeNode* node = twDevFilter ? twDevFilter->Selected() : nullptr;
  vcl::TTreeNode* adapter = node && node->Level() > 0 ? node->Parent() : node;
  const std::string name = adapter ? adapter->Text() : "";
  try {
    if (name != kLoggerInterface) {
      if (!RefreshInterfaceState(false))
        InitSelectedInterface();
      else if (InquireFirmwareVersion(false, true) == -1)
        Ops().ScanBaudRate();
      if (tmrSafetyDelay) tmrSafetyDelay->SetEnabled(true);
    } else {
      if (!Initializing) {
        if (Libraries && Libraries->Sevrik.CloseDevice && CurrentAdapterType >= 0)
          Libraries->Sevrik.CloseDevice(static_cast<uint8_t>(CurrentAdapterType));
        WaitUsbInterfaceReset(false);
      }
      InitSelectedInterface();
    }
  } catch (...) {
    InterfaceActionRunning = false;
    throw;
  }
  InterfaceActionRunning = false;
}

void TfrmMain::actHelpExecute(vcl::TObject*) {
  const std::string file = Folders.EtcFolder + kManual;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    vcl::MessageDlg("File " + std::string(QuotedText(file)) + " do not exists in specified path.",
                    vcl::mtError, {vcl::mbOK}, 0);
    return;
  }
  win::ShellExecute(nullptr, "open", file.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
}
