// Creation of the main window, its folders, its layout on resize, the close query and what it
// writes and frees when it goes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "module/CommonFunc.h"
#include "module/ControlWalks.h"
#include "module/MainForm.h"
#include "module/MainFormHelpers.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"
#include "vcl/SysUtils.h"
#include "viewer/workspace/Colors.h"
#include "win/library.h"

namespace fs = std::filesystem;

namespace {

// Decides whether CreateFolders may delete an old file, so doubt must give false: a file that
// cannot be sized or opened counts as different.
bool SameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // If one size cannot be read, its error value differs from the other size; if both fail, ec
  // catches it. Equal sizes also matter below, where std::equal is given no end for the second
  // file.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb));
}

// Replaces the list instead of adding to it, so the items from the form description do not appear
// twice. A null combo is accepted because callers pass the result of Find unchecked.
void AddItems(vcl::TComboBox* combo, std::initializer_list<const char*> items, int selected) {
  if (!combo) return;
  combo->Items().Clear();
  for (const char* s : items) combo->Items().Add(s);
  combo->SetItemIndex(selected);
}

}  // namespace

void TfrmMain::CreateFolders() {
  std::string program = ProgramFolderOverride.empty()
                            ? vcl::ExtractFilePath(win::GetModuleFileName(nullptr))
                            : ProgramFolderOverride;
  // The folders below are made by plain joining, so the delimiter must be there: without it "ini/"
  // would run into the last folder name.
  program = vcl::IncludeTrailingPathDelimiter(program);
  Folders.ProgramFolder = program;
  Folders.IniFolder = program + "ini/";
  Folders.LogFolder = program + "log/";
  Folders.EtcFolder = program + "etc/";
  Folders.FirmwareFolder = program + "firmware/";
  // The common folder lies beside the program folder, not in it, so its tables and channel files
  // are kept apart from the program's own.
  Folders.CommonFolder = ParentFolder(program) + "Common Files/Pentrel Cal/";
  Folders.ConvTablesFolder = Folders.CommonFolder + "ConvTables/";
  Folders.ChannelPropFolder = Folders.CommonFolder + "ChannelProp/";

  // The old channel-name folder moves into ChannelProp. A file is removed from the old folder
  // only once the target holds the same content; the folder goes when nothing is left in it.
  const std::string old = Folders.IniFolder + "chn_names/";
  // Runs again at the next start for as long as the old folder exists, so a move that was only
  // partly possible is taken up again.
  if (vcl::DirectoryExists(old)) {
    vcl::ForceDirectories(Folders.ChannelPropFolder);
    CopyFilesByExtension(old, Folders.ChannelPropFolder, "*.*");
    std::error_code ec;
    // With the error code form a folder that cannot be opened gives an empty loop instead of an
    // exception during start.
    for (const fs::directory_entry& e : fs::directory_iterator(old, ec)) {
      // Subfolders and links are left in place, which also keeps the old folder from being empty
      // and so from being removed.
      if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
      const fs::path target = fs::path(Folders.ChannelPropFolder) / e.path().filename();
      if (SameContent(e.path(), target)) fs::remove(e.path(), ec);
    }
    if (fs::is_empty(old, ec) && !ec) {
      fs::remove(old, ec);
    } else {
      std::cerr << "The folder " << old << " is kept: some of its files differ from those in "
                << Folders.ChannelPropFolder << " or could not be copied.\n";
    }
  }
  // These folders must exist before the table copy below and before FormCreate writes its ini
  // files into them.
  for (const std::string& f : {Folders.IniFolder, Folders.ChannelPropFolder, Folders.LogFolder,
                               Folders.EtcFolder, Folders.FirmwareFolder, Folders.CommonFolder,
                               Folders.ConvTablesFolder, Folders.LogFolder + "Calibration"})
    if (!vcl::DirectoryExists(f)) vcl::ForceDirectories(f);
  // The table in the etc folder serves as a starting copy. One that is already in the conversion
  // folder is left alone, so changes made to it survive a restart.
  const std::string table = "V-uA.yct";
  if (!vcl::FileExists(Folders.ConvTablesFolder + table) && vcl::FileExists(Folders.EtcFolder + table))
    vcl::CopyFile(Folders.EtcFolder + table, Folders.ConvTablesFolder + table, true);
}

void TfrmMain::ApplyFormStyleHook(vcl::TCustomForm* Form) { Ops().ApplyMainFormStyle(Form); }

// Just raises a flag, so no device is accessed from inside the USB notification.
void TfrmMain::UsbClass1UsbChange(vcl::TObject*) { FirmwareCheckDue = true; }

// Gives each output channel one hidden set of controls per function, modelled on the voltage
// controls of the same channel and lying exactly over them. BuildFormDescription must have made
// those first. It is meant to run once, since a second run would create the same names again.
void TfrmMain::BuildOutputChannelControls() {
  // A row names the new control and its model without the channel number, which is added to both.
  // The text and suffix are used for edits, and a null label means that no label is made.
  struct Copy {
    const char* name;
    const char* source;
    const char* label;
    const char* text;
    const char* suffix;
  };
  static const Copy kCopies[] = {
      {"ecbSVDefault_State_Current", "ecbSVDefault_State_Volt", nullptr, nullptr, nullptr},
      {"ecbSVDefault_State_PWM", "ecbSVDefault_State_Volt", nullptr, nullptr, nullptr},
      {"ecbSVDefault_State_Freq", "ecbSVDefault_State_Volt", nullptr, nullptr, nullptr},
      {"ecbSVDefault_State_Pattern", "ecbSVDefault_State_Volt", nullptr, nullptr, nullptr},
      {"ecbSVDefault_State_Period", "ecbSVDefault_State_Volt", nullptr, nullptr, nullptr},
      {"aeSVMin_Value_Current", "aeSVMin_Value_Volt", nullptr, "1", ", mA"},
      {"aeSVMin_Value_PWM", "aeSVMin_Value_Volt", nullptr, "0", ", %"},
      {"aeSVMin_Value_Freq", "aeSVMin_Value_Volt", nullptr, "1", ", Hz"},
      {"aeSVMin_Value_Pattern", "aeSVMin_Value_Volt", nullptr, "100", ", Hz"},
      {"aeSVMin_Value_Period", "aeSVMin_Value_Volt", nullptr, "10", ", us"},
      {"aeSVMax_Value_Current", "aeSVMax_Value_Volt", nullptr, "10", ", mA"},
      {"aeSVMax_Value_PWM", "aeSVMax_Value_Volt", nullptr, "100", ", %"},
      {"aeSVMax_Value_Freq", "aeSVMax_Value_Volt", nullptr, "100000", ", Hz"},
      {"aeSVMax_Value_Pattern", "aeSVMax_Value_Volt", nullptr, "10000", ", Hz"},
      {"aeSVMax_Value_Period", "aeSVMax_Value_Volt", nullptr, "1000000", ", us"},
      {"ecbSVCurrent_Range", "ecbSVVoltage_Range", "Range", nullptr, nullptr},
      {"ecbSVOutput_Pattern", "ecbSVVoltage_Range", "Pattern", nullptr, nullptr},
  };
  auto* panel = Find<vcl::TWinControl>("pSVChannels");
  if (!panel) return;
  for (int g = 0; g < panel->ControlCount(); ++g) {
    auto* group = dynamic_cast<vcl::TGroupBox*>(panel->Controls(g));
    if (!group || group->Name().rfind("egbSVChannel", 0) != 0) continue;
    // The prefix has 12 characters, so "egbSVChannel3" leaves "3". The number completes the
    // control names, and the group's Tag becomes 4, one above the channel.
    const std::string n = group->Name().substr(12);
    group->SetTag(vcl::StrToIntDef(n, 0) + 1);
    for (const Copy& c : kCopies) {
      auto* source = Find<vcl::TControl>(std::string(c.source) + n);
      if (!source) continue;
      vcl::TControl* copy = nullptr;
      if (auto* edit = dynamic_cast<packs::TAdvEdit*>(source)) {
        auto* e = new packs::TAdvEdit(this);
        e->SetEditType(packs::etFloat);
        e->SetPrecision(2);
        e->Signed = edit->Signed;
        e->Suffix = c.suffix ? c.suffix : "";
        const std::string text = c.text ? c.text : "";
        // The limit leaves room for the text, the suffix and one more character. "1000000" with ",
        // us" takes 7 + 4 + 1 = 12, above the usual 10; the frequency edits get 13.
        e->MaxLength = std::max<int>(std::string(c.name).find("Freq") != std::string::npos ? 13 : 10,
                                     static_cast<int>(text.size() + e->Suffix.size()) + 1);
        e->SetText(text);
        copy = e;
      } else if (auto* combo = dynamic_cast<vcl::TComboBox*>(source)) {
        auto* cb = new vcl::TComboBox(this);
        cb->Items().Assign(combo->Items());
        cb->HelpContext = combo->HelpContext;
        copy = cb;
      }
      // A source that is neither an edit nor a combo has no copy.
      if (!copy) continue;
      copy->SetName(std::string(c.name) + n);
      copy->SetParent(group);
      copy->SetBounds(source->Left(), source->Top(), source->Width(), source->Height());
      // The output function shows the set of its own kind.
      copy->SetVisible(false);
      if (c.label) {
        // Drops the "ecb" prefix and the underscores: "ecbSVCurrent_Range" on channel 0 gives
        // "lSVCurrentRange0", the same pattern as "lSVVoltageRange0" in the form description. The
        // rows with a label are combos, so three characters is the right prefix length.
        std::string label = std::string(c.name).substr(3);
        label.erase(std::remove(label.begin(), label.end(), '_'), label.end());
        auto* l = new vcl::TLabel(this);
        l->SetName("l" + label + n);
        l->SetParent(group);
        l->SetCaption(c.label);
        l->SetVisible(false);
      }
    }
  }
}

void TfrmMain::FormCreate(vcl::TObject*) {
  // While this is set, FormResize leaves the layout alone. The width and bounds set during
  // creation would otherwise run it with half of the state missing.
  Creating = true;
  // 1-2: look and fixed layout
  AccentColor = GetAccentColor();
  AccentLightColor = GetAccentLightColor();
  Ops().ApplyMainFormStyle(this);
  SetWidth(710);
  // 3-4: folders
  CreateFolders();
  // 5: the output signals
  SVDBCProcess->NewProject("SVSignals");
  LoadSignalsIni();
  // 7: the viewer's forms get the main window's look
  vcl::TForm* self = this;
  // The hook is static and captures this form, so FormDestroy must clear it before the form goes
  // away.
  TfrmColors::FormStyleHook = [this, self](vcl::TComponent* c) {
    if (auto* f = dynamic_cast<vcl::TCustomForm*>(c)) ApplyFormStyleHook(f);
    (void)self;
  };
  // 8-9
  sdMain->DefaultExt = "txt";
  ThermocoupleTypeCombo = Find<vcl::TComboBox>("ecbTCType");
  ecbNodeID->Items().Clear();
  ecbNodeID->Items().Add("1");
  ecbNodeID->SetItemIndex(0);
  // 10: managers and the initial states
  PatternManager = std::make_unique<mainmgr::TPatternManager>();
  CalibrationManager = std::make_unique<mainmgr::TCalibrationManager>();
  FirmwareManager = std::make_unique<mainmgr::TFirmwareManager>();
  for (const char* f : {"Ostrel_XX_B08_F029.hex", "Colwen_48_B07_F004.hex", "Pentrel_B05_F032.hex",
                        "Sarvik_B09_F002.hex"})
    FirmwareManager->AddFile(f);
  // Puts the state part of the form back to its defaults. Creating is raised again right after it
  // so that the resize guard stays in force; values set into that state earlier would be lost
  // here.
  static_cast<TMainWindowState&>(*this) = TMainWindowState{};
  Creating = true;
  SetStatusLogEnabled(true);
  // 12: rate and function lists
  auto slowList = [this](const char* name, std::initializer_list<const char*> extra) {
    auto* c = Find<vcl::TComboBox>(name);
    if (!c) return;
    // The faster rates follow the slow ones; "Not Use" stays the last item.
    FillSlowRateList(c, false);
    for (const char* e : extra) c->Items().Add(e);
    c->Items().Add("Not Use");
    c->SetItemIndex(2);
  };
  for (const char* n : {"ecbTC_Rate03", "ecbTC_Rate47"}) slowList(n, {"50 ms"});
  for (const char* n : {"ecbOstrelxxTC_Rate03", "ecbOstrelxxTC_Rate47", "ecbOstrelxxTC_Rate811",
                        "ecbOstrelxxTC_Rate1215", "ecbOstrelxxTC_Rate1619", "ecbOstrelxxTC_Rate2023",
                        "ecbOstrelxxTC_Rate2427", "ecbOstrelxxTC_Rate2831"})
    slowList(n, {"50 ms"});
  for (const char* n : {"ecbADC_Rate03", "ecbADC_Rate47"}) slowList(n, {"50 ms", "10 ms", "5 ms", "1 ms"});
  if (auto* digit = Find<vcl::TComboBox>("ecbDigit_Rate_In")) {
    FillSlowRateList(digit, false);
    digit->SetItemIndex(1);
  }
  for (int i = 1; i <= 3; ++i) {
    auto* f = Find<vcl::TComboBox>("ecbFunction" + std::to_string(i));
    AddItems(f, {"Not Use", "Output", "Pulse duration", "Frequency", "High Frequency",
                 "Duty cycle/PWM", "Event counter", "Cycle duration", "RPM"}, 0);
  }
  for (int i = 1; i <= 4; ++i)
    AddItems(Find<vcl::TComboBox>("ecbPulseFunction" + std::to_string(i)),
             {"Not Use", "Frequency", "Pattern", "PWM", "Output State", "Period"}, 0);
  AddItems(Find<vcl::TComboBox>("ecbTCUnits"), {"deg C", "K", "deg F"}, 0);
  // Takes "Period" out of the function lists although its controls are still created. As the last
  // item it can go without shifting the indexes of the others. A missing combo gives -1, so the
  // test also guards the pointer.
  for (int i = 0; i < 8; ++i) {
    auto* f = Find<vcl::TComboBox>("ecbSVFunction" + std::to_string(i));
    const int period = f ? f->Items().IndexOf("Period") : -1;
    if (period > 0) f->Items().Delete(period);
  }
  // 13-14: not identified yet; the output channels
  ProductType = productcodes::kTypeUnknown;
  // Lays the pages out for an unknown module, so ProductType must be set first.
  ApplyProductLayout(false);
  // Must come before the pattern lists are loaded, because the pattern combos of the output page
  // are created here.
  BuildOutputChannelControls();
  // 15: output patterns
  SeedPatternsIni();
  LoadPatternCombos(etsSarvik, ReadPatternTexts(Folders.CommonFolder + "patterns.ini"));
  // 16: the RTD and IEPE groups live on the analog page
  etsAdditional->SetTabVisible(false);
  // Their own page is hidden just above, so they would not be visible if they stayed there.
  for (const char* g : {"egbRTDChannels", "egbIEPEChannels"})
    if (auto* group = Find<vcl::TControl>(g)) group->SetParent(etsAnalog);
  // 17
  SetCaption("Pentrel Cal v.3.23");
  actInterface->SetEnabled(false);
  actLoad->SetEnabled(true);
  actNode->SetEnabled(false);
  ClearStatusGrid();
  // 18: the interface manager, default.ini, the adapters
  if (Libraries) CreateInterfaceManager(*Libraries, Folders.IniFolder);
  WriteDefaultIni();
  if (InterfaceManager) {
    InterfaceManager->InitAdapters(AdapterSettings, -1);
    InterfaceManager->TraceCallback = OnCanTrace;
  }
  // 19: calibration edits are read-only but for the noise tolerances
  for (int i = 0; i < etsCalibration->ControlCount(); ++i) {
    // Looks at the groups directly on the page and the edits directly in them; deeper controls
    // keep their state.
    auto* group = dynamic_cast<vcl::TGroupBox*>(etsCalibration->Controls(i));
    if (!group || group->Name() == "egbNoiseTolerance") continue;
    for (int k = 0; k < group->ControlCount(); ++k)
      if (auto* e = dynamic_cast<packs::TAdvEdit*>(group->Controls(k))) e->SetEnabled(false);
  }
  CalibrationChannel = -1;
  // 22-23
  if (!ErrorManager) ErrorManager = std::make_unique<TErrorManager>();
  PageCode = kPageGeneral;
  FrameScopeList = std::make_unique<mainmgr::TFrameScopeList>();
  // FormResize does nothing while this list is empty, so one scope is added from the start.
  FrameScopeList->Add();
  // 24: config.ini
  ReadConfigIni();
  // 26
  Ops().RefreshChannelControls();
  // 28: stored position
  SetBounds(StoredLeft, StoredTop, Width(), Height());
  // 29: ID lists
  LoadIdLists();
  // 31: factory mode
  ApplyFactoryLevel();
  // 32
  DBCProcess->NewProject("tmpDBCProj");
  // 33-34: the interface, the bit rate and the connection countdown
  SetStatusLogEnabled(false);
  // The countdown timer runs only if an interface was found. The status log is off during this
  // first check and comes back on the next line.
  tmrSafetyDelay->SetEnabled(RefreshInterfaceState(false));
  SetStatusLogEnabled(true);
  if (CurrentDeviceIndex >= 0 && CurrentDeviceIndex < 3 && RefreshInterfaceState(true))
    SyncBitRateCombo();
  // If the device record holds another bit rate than the combo shows, the matching entry is
  // selected: "500" looks for "500 kbit/s". The analog rate lists are then filled again because
  // they depend on the bit rate.
  if (const TDeviceRec* d = GetDeviceRec(); tmrSafetyDelay->Enabled() && d &&
                                            ecbBitRate->Text().find(d->BaudText) == std::string::npos) {
    const int i = ecbBitRate->Items().IndexOf(d->BaudText + " kbit/s");
    if (i >= 0) ecbBitRate->SetItemIndex(i);
    FillRateList(Find<vcl::TComboBox>("ecbADC_Rate03"), ecbBitRate->Text(), false, false);
    FillRateList(Find<vcl::TComboBox>("ecbADC_Rate47"), ecbBitRate->Text(), true, false);
  }
  // Taken after the correction above, so it records the bit rate the form really starts with.
  SelectedBitRateIndex = ecbBitRate->ItemIndex();
  if (tmrSafetyDelay->Enabled()) StartConnectCountdown();
  // 36-37
  actCommit->SetEnabled(FactoryMode());
  tmrCheckDevices->SetEnabled(true);
  // Measured after the stored bounds are applied; FormResize compares later widths and the column
  // total with it.
  CreationWidth = Width();
  Creating = false;
  // Cleared at the end because filling the controls above may have marked channels as changed.
  ChannelsModified = false;
  actCommit->SetEnabled(false);
  // Set last: FormDestroy does nothing without it, so a creation that broke off does not write
  // half-loaded settings over the ini files.
  FormCreated = true;
}

// Works with the window state recorded by the previous call, not with the current one, and records
// the current one at the end.
void TfrmMain::FormResize(vcl::TObject*) {
  const vcl::TWindowState before = RecordedWindowState;
  if (FrameScopeList && FrameScopeList->GetCount() > 0 && !Creating && !ConnectPending) {
    if (before == vcl::wsMaximized && Width() > CreationWidth) {
      // The fixed columns take 18 + 60 + 280 + 80 = 438. Column 2 gets what is left, 562 in a grid
      // 1000 wide, but at least 40.
      const int widths[6] = {18, 60, 0, 280, 0, 80};
      int total = 0;
      for (int i = 0; i < 6; ++i) total += asgStatusMessages->ColWidths(i);
      if (total > CreationWidth) {
        int rest = asgStatusMessages->Width();
        for (int i = 0; i < 6; ++i) rest -= widths[i];
        for (int i = 0; i < 6; ++i)
          asgStatusMessages->SetColWidths(i, i == 2 ? std::max(rest, 40) : widths[i]);
      }
    }
    if (auto* b = Find<vcl::TControl>("agbSVShowSignals")) b->SetVisible(before == vcl::wsMaximized);
    UpdateMeasChannelsScroll(true);
  }
  RecordedWindowState = WindowState;
}

void TfrmMain::UpdateMeasChannelsScroll(bool FromResize) {
  if (ProductType != productcodes::kTypeThermo32 || !MeasurementRunning) return;
  // FormResize calls this before it records the new state, so a recorded normal state means that
  // the window is just leaving it. Callers outside a resize see the current state and therefore
  // test for maximized.
  const vcl::TWindowState test = FromResize ? vcl::wsNormal : vcl::wsMaximized;
  auto show = [this](const char* n, bool v) {
    if (auto* c = Find<vcl::TControl>(n)) c->SetVisible(v);
  };
  if (RecordedWindowState == test) {
    show("ssbMeasMainMore", false);
    show("pMeasChannelsMain", true);
    show("pMeasChannelsMore", true);
  } else {
    // The two panels keep their visibility here; just the control for the further channels
    // appears.
    show("ssbMeasMainMore", true);
  }
}

// Closing is refused while calibration or reprogramming runs, and each is tested together with its
// own page being active.
void TfrmMain::FormCloseQuery(vcl::TObject*, bool& CanClose) {
  vcl::TTabSheet* active = apcMain->ActivePage();
  if (active == etsCalibration && CalibrationRunning) {
    AddStatusText("Can NOT close! Stop Calibration mode first.", kStatusError);
    CanClose = false;
    return;
  }
  // Detached so that no USB event reaches a window about to close. The calibration refusal returns
  // before this point and has nothing to restore, while the reprogramming refusal below must
  // attach the handler again.
  UsbClass1->OnUsbChange = nullptr;
  Closing = true;
  if (active == etsCalibration && CalibrationMode) CalibrationMode = false;
  Closing = false;
  if (active == etsReprogramming && ReprogrammingRunning) {
    AddStatusText("Cannot close! Stop first Reprogramming mode.", kStatusError);
    CanClose = false;
    UsbClass1->OnUsbChange = [this](vcl::TObject* s) { UsbClass1UsbChange(s); };
    return;
  }
  CanClose = true;
}

void TfrmMain::FormDestroy(vcl::TObject*) {
  if (!FormCreated) return;
  FormCreated = false;
  ClearStatusGrid();
  if (TfrmColors::FormStyleHook) TfrmColors::FormStyleHook = nullptr;
  // the position to store; a window pushed off the top left corner is stored centred
  MonitorIndex = 0;
  StoredLeft = Left();
  StoredTop = Top();
  // Both coordinates must be below 1: a window at -5, 40 is stored as it is. On a screen 1920
  // wide, a 710 wide window is stored with left 605.
  if (StoredLeft < 1 && StoredTop < 1 && vcl::Screen) {
    StoredLeft = (vcl::Screen->Width() - Width()) / 2;
    StoredTop = (vcl::Screen->Height() - Height()) / 2;
  }
  // The files are written while the managers still exist, and after the position above is settled;
  // the resets follow from here.
  WriteConfigIni();
  SaveIdLists();
  SaveSignalsIni();
  ErrorManager.reset();
  FreedManagers.push_back("TErrorManager");
  CalibrationManager.reset();
  FreedManagers.push_back("TCalibrationManager");
  PatternManager.reset();
  FreedManagers.push_back("TPatternManager");
  FirmwareManager.reset();
  FreedManagers.push_back("TFirmwareManager");
  // Freeing the interface manager closes no adapter (only the USB driver of the thermocouple
  // module).
  InterfaceManager.reset();
  FreedManagers.push_back("TInterfaceManager");
  LiveMeasurement.reset();  // the live logs write their files while the tables still exist
  FrameScopeList.reset();
  FreedManagers.push_back("TFrameScopeList");
  // Goes after LiveMeasurement, whose logs still need the tables while they are being written.
  ConvTableManager.reset();
  FreedManagers.push_back("TConvTableManager");
}
