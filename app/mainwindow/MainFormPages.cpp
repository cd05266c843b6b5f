// Page changes with their save questions and page-specific start-up, and the small actions of
// the main window: the status grid's popup, Clear and Save, clearing a channel's calibration, the
// scope-tab Add action, the drop-down width of the combos and the reply byte as text.
#include <cstdio>

#include "mainwindow/MainForm.h"
#include "module/MainFormHelpers.h"
#include "packs/AdvMenus.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "win/shell.h"

namespace {

// Takes the main window from one page to another and runs its small actions. A change passes three
// steps: apcMainChanging may refuse it and ends what ran on the old page, the active page is
// switched, and apcMainChange starts the new page and lets ApplyPageEndStates set the enabled
// states. SelectPage runs these steps for changes made in code, while a user's tab click reaches
// the same handlers through the events wired in BuildPageActions. The steps share PageCode, which
// still names the old page during the first step, and the modified flags that decide whether to
// ask about saving.
bool IsSettingsPage(uint8_t Code) {
  return Code == kPageGeneral || Code == kPageMeasurement || Code == kPageCalibration ||
         Code == kPageReprogramming || Code == kPageManufacturer;
}

// A field of the saved status file: the text, then blanks up to the width (a longer text whole).
std::string StatusField(const std::string& Text, size_t Width) {
  // The size test must come first: the difference is unsigned, so for a longer text it would wrap
  // to a huge blank count. With width 8 a text of five characters gets three blanks.
  return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

}  // namespace

// Searches a small table for the sheet; a page that is not listed gives 0.
uint8_t TfrmMain::PageCodeOf(const vcl::TTabSheet* Page) const {
  const std::pair<vcl::TTabSheet*, uint8_t> codes[] = {{etsDevice, kPageGeneral},
                                                       {etsAnalog, kPageAnalog},
                                                       {etsDigital, kPageDigital},
                                                       {etsReprogramming, kPageReprogramming},
                                                       {etsCalibration, kPageCalibration},
                                                       {etsMeasurement, kPageMeasurement},
                                                       {etsManufacturer, kPageManufacturer},
                                                       {etsDAC, kPageDAC},
                                                       {etsPulse, kPagePulse},
                                                       {etsColwen48Analog, kPageColwen48Analog},
                                                       {etsAccelerometer, kPageAccelerometer},
                                                       {etsSarvik, kPageSarvik},
                                                       {etsTermoCouples, kPageThermoCouples}};
  for (auto [sheet, code] : codes)
    if (sheet == Page) return code;
  return 0;
}

// Makes the actions and wires the events. The page control, status grid, device tree, node combo
// and actTabAdd are used without a null test, so they must exist before this runs.
void TfrmMain::BuildPageActions() {
  auto action = [this](const char* name, const char* caption) {
    auto* a = new vcl::TAction(this);
    a->SetName(name);
    a->SetCaption(caption);
    return a;
  };
  actStatMsgClear = action("actStatMsgClear", " Clear  ");
  actStatMsgSave = action("actStatMsgSave", " Save ...");
  actClearSource = action("actClearSource", "Clear channel");
  // The page-dependent actions of the toolbar and the Measurement page, unless the form made them.
  auto own = [this, &action](const char* name, const char* caption) {
    // An action the form already owns under this name is reused with its own caption, so there are
    // never two components with one name.
    auto* found = Find<vcl::TAction>(name);
    return found ? found : action(name, caption);
  };
  // Each row ties a form field to a component name; the caption counts only when the action is
  // made here.
  const struct {
    vcl::TAction* TfrmMain::*field;
    const char *name, *caption;
  } pageActions[] = {
      {&TfrmMain::actDefault, "actDefault", "Default"},
      {&TfrmMain::actExport, "actExport", "Export"},
      {&TfrmMain::actImport, "actImport", "Import"},
      {&TfrmMain::actEditPattern, "actEditPattern", "Edit Pattern"},
      {&TfrmMain::actConvTable, "actConvTable", "Conversion Tables"},
      {&TfrmMain::actFormula, "actFormula", "Formula"},
      {&TfrmMain::actSCNotUse, "actSCNotUse", "Not Use"},
      {&TfrmMain::actScopeAdd, "actScopeAdd", "Add"},
      {&TfrmMain::actScopeDel, "actScopeDel", "Delete"},
      {&TfrmMain::actClearScopeData, "actClearScopeData", "Clear osciloscope data"},
  };
  // Each listed field is set after this loop, which is why actClearScopeData can take its handler
  // straight away.
  for (const auto& a : pageActions) this->*a.field = own(a.name, a.caption);
  actClearScopeData->OnExecute = [this](vcl::TObject* s) { actClearScopeDataExecute(s); };
  BuildDefaultButton();
  // actTabAdd is made with the form; these are its texts on the scope tabs.
  actTabAdd->SetCaption("Add");
  actTabAdd->SetHint("Start new Log in new Tab");
  actStatMsgClear->OnExecute = [this](vcl::TObject* s) { actStatMsgClearExecute(s); };
  actStatMsgSave->OnExecute = [this](vcl::TObject* s) { actStatMsgSaveExecute(s); };
  actClearSource->OnExecute = [this](vcl::TObject* s) { actClearSourceExecute(s); };
  apmStatusMessages = new vcl::TPopupMenu(this);
  apmStatusMessages->SetName("apmStatusMessages");
  apmStatusMessages->OnPopup = [this](vcl::TObject* s) { apmStatusMessagesPopup(s); };
  // The status grid's right-click menu: clear the lines or save them to a text file.
  for (vcl::TAction* a : {actStatMsgClear, actStatMsgSave}) {
    auto* item = new vcl::TMenuItem(apmStatusMessages);
    item->SetAction(a);
    apmStatusMessages->Items()->Add(item);
  }
  asgStatusMessages->SetPopupMenu(apmStatusMessages);
  apcMain->OnChange = [this](vcl::TObject* s) { apcMainChange(s); };
  // The user's tab change asks first; the change itself comes through the page-change step.
  apcMain->OnChanging = [this](vcl::TObject* s, bool& allow) {
    // The event itself carries no target page, so it is taken from ChangingTo and passed on as
    // NewPage.
    apcMainChanging(s, apcMain->ChangingTo(), allow);
  };
  ecbNodeID->OnChange = [this](vcl::TObject* s) { ecbNodeIDChange(s); };
  // Covers the combos that exist now; ApplyPageActions repeats the call at each page change for
  // those made later.
  HookComboDropDowns();
  for (const char* name : {"apmConvTable", "apmFormula", "apmScopeAll", "apmNodes"})
    if (auto* menu = Find<vcl::TPopupMenu>(name))
      if (!menu->OnPopup) menu->OnPopup = [this](vcl::TObject* s) { DropDownTablePopup(s); };
  twDevFilter->OnChange = [this](vcl::TObject* s, vcl::TTreeNode* n) { twDevFilterChange(s, n); };
  twDevFilter->OnKeyUp = [this](vcl::TObject* s, vcl::Word& k, vcl::TShiftState sh) {
    twDevFilter_KeyUp(s, k, sh);
  };
}

// ---------------------------------------------------------------- device tree

void TfrmMain::twDevFilterChange(vcl::TObject*, vcl::TTreeNode* Node) {
  // Shows the picture of the chosen node, then starts its interface when the choice came from the
  // user.
  if (!Node) return;
  // A node may carry no data; it is then treated like a device without a picture.
  const auto* data = static_cast<const TDeviceData*>(Node->Data);
  const std::string picture = data ? data->FindValue("PICTURE") : std::string();
  // Hidden and emptied before the new picture is tried, so that a missing or unreadable file does
  // not leave the previous device's picture on show.
  imgDevice->SetVisible(false);
  imgDevice->Picture().SetGraphic(nullptr);
  // Adapter pictures live in the folder of the program's pictures.
  const std::string file = Folders.EtcFolder + vcl::ExtractFileName(picture);
  // The name is tested as well as the file, because an empty name leaves only the folder in the
  // path.
  if (!picture.empty() && vcl::FileExists(file)) {
    try {
      imgDevice->Picture().LoadFromFile(file);
      imgDevice->SetVisible(true);
    } catch (const std::exception&) {
      // A picture that cannot be read stays hidden.
    }
  }
  // While the form is being made or filled, a selection updates the picture but must not start an
  // interface.
  if (FillingControls || Creating) return;
  DeviceSelecting = true;
  // Only nodes one level below a root start an interface here. DeviceSelecting is set just for the
  // length of that call.
  if (Node->Level() == 1) InitSelectedInterface();
  DeviceSelecting = false;
}

void TfrmMain::twDevFilter_KeyUp(vcl::TObject*, vcl::Word& Key, vcl::TShiftState) {
  // 13 is the Enter key. It starts the interface again even though the selection, and so the
  // change event, has not moved.
  if (Key == 13 && !Creating) InitSelectedInterface();
}

// ---------------------------------------------------------------- page changes

bool TfrmMain::SelectPage(vcl::TTabSheet* NewPage) {
  // Runs the question, the switch and the start-up in that order. True means only that the change
  // was allowed: apcMainChange may still move on to another page, so a caller that needs the final
  // page has to look at PageCode.
  bool allow = true;
  apcMainChanging(apcMain, NewPage, allow);
  if (!allow) return false;
  apcMain->SetActivePage(NewPage);
  apcMainChange(apcMain);
  return true;
}

// Decides whether the old page may be left and shuts down what ran on it. The refusals for a
// commit or a running calibration come before any shutdown, so a change refused there leaves the
// log, calibration mode and modified flags as they were.
void TfrmMain::apcMainChanging(vcl::TObject*, vcl::TTabSheet* NewPage, bool& AllowChange) {
  AllowChange = true;
  FromCalibration = false;
  // While CommitCursor is set, each change is refused without a message.
  if (CommitCursor) {
    AllowChange = false;
    return;
  }
  // PageCode is not updated until apcMainChange runs, so here it still gives the page being left.
  const uint8_t leaving = PageCode, entering = PageCodeOf(NewPage);
  if (leaving == kPageCalibration && CalibrationRunning) {
    AddStatusText("Cannot change the page! Stop first Calibration mode.", kStatusError);
    AllowChange = false;
    return;
  }
  // Leaving the Measurement page takes the live log off line (not while a log tab is made or
  // closed, nor while the form fills its controls).
  const bool tabWork =
      TabAdding || CloseTabRequested || (ScopeLink.TabWorkPending && ScopeLink.TabWorkPending());
  // ToggleOnline flips the state, so it is called only while the scope is on line; otherwise
  // leaving the page would switch the log on.
  if (leaving == kPageMeasurement && !tabWork && !FillingControls && ScopeOnline() &&
      ScopeLink.ToggleOnline)
    ScopeLink.ToggleOnline();

  if (leaving == kPageCalibration) {
    // -1 in both fields means that no grid cell is selected.
    if (CalibrationSession) CalibrationSession->SelectedRow = CalibrationSession->SelectedCol = -1;
    // Ends calibration on the module (asking to save changed points) and puts it back to operation.
    SetCalibrationMode(false);
    CalibrationMode = false;
    // Remembers a direct step from Calibration to Measurement, for which apcMainChange leaves out
    // its message about a device that is not ready.
    FromCalibration = entering == kPageMeasurement;
  }
  if (leaving == kPageMeasurement && MeasurementRunning) {
    // Off line and out of measurement mode (the live side does both when attached).
    if (MeasurementModeHook) MeasurementModeHook(false);
    // From here SetLiveChannelInfo ignores further channel data.
    MeasurementRunning = false;
  }
  // Asks only on the way from a channel page to a settings page. Going from Analog to Digital
  // keeps ChannelsModified and asks nothing; going from Analog to General asks. A layout change
  // asks nothing, since the user did not start it.
  if (ChannelsModified && !LayoutChanging && !IsSettingsPage(leaving) && IsSettingsPage(entering)) {
    if (vcl::MessageDlg("Some channels settings were changed.\r\nDo you want to save to " +
                            CompactProductName + " device?",
                        vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes)
      Ops().CommitClick();
    // Cleared for Yes and No alike, so the same changes are not asked about twice.
    ChannelsModified = false;
  }
  // Commit stays off during the change; the start-up of the new page works out its state again
  // from the flags.
  SetCommitEnabled(false);
  ReturnPage = nullptr;
  if (leaving == kPageGeneral) {
    // A changed bit rate or switch delay is not put to the user: this page change is refused and
    // the commit started at once. The target is stored before the commit call, so it is already
    // known while that runs.
    if (IsChangedControl("ecbBitRate") || IsChangedControl("ae_SwitchDelay")) {
      // The bit rate goes first; the chosen page follows when the change is done.
      ReturnPage = NewPage;
      AllowChange = false;
      epbCommitClick(this);
      return;
    }
    // The earlier question leaves out changes that start on a settings page, so leaving General
    // gets its own, and one answer covers both device and channel changes.
    if (DeviceSettingsModified || ChannelsModified) {
      if (vcl::MessageDlg("Some settings were changed.\r\nDo you want to save to " +
                              CompactProductName + " device?",
                          vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes)
        Ops().CommitClick();
      DeviceSettingsModified = ChannelsModified = false;
    }
  }
  // The IEPE sensitivities typed on the Analog page become the channels' conversions.
  if (leaving == kPageAnalog && AdditionalSensorKind == 2) Ops().UpdateIepeConversions();
}

// Starts the page that is now active, and may swap it for another: Digital for Analog, a page
// without a ready device for General, Calibration without a known hardware version for
// Manufacturer. Each swap sets PageCode by hand, because the end states are worked out from it.
void TfrmMain::apcMainChange(vcl::TObject*) {
  PageCode = PageCodeOf(apcMain->ActivePage());
  // Holds PageChangeRunning true for the whole method and clears it on each return and on an
  // exception.
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(PageChangeRunning);
  // The enabled states and hints of the page that the change ends on, whichever way it ends.
  struct PageEnd {
    // Declared after running, so it is destroyed first: the end states are applied while
    // PageChangeRunning is still true.
    TfrmMain& f;
    ~PageEnd() { f.ApplyPageEndStates(); }
  } pageEnd{*this};
  // Puts the common captions and hints back first; the page code below then replaces those that
  // differ.
  ApplyPageActions();
  Ops().PageChanged();
  const bool measureOrCal = PageCode == kPageCalibration || PageCode == kPageMeasurement;
  if (PageCode == kPageReprogramming) {
    // A count of 0 means pacing has not been measured yet, so a non-zero result is kept for later
    // visits.
    if (PacingCount == 0) CalibratePacing();
    // Without a file the open window comes at once; Commit follows what the file gave.
    if (!FirmwareReady() && !SuppressFirmwareOpen) OpenFirmwareFile();
    SetCommitEnabled(FirmwareReady());
    actLoad->SetEnabled(true);
    actLoad->SetCaption(" Open ");
    // ApplyPageEndStates copies the hint of epbInquire to actLoad, so this text also reaches the
    // Load action.
    SetHintByName("epbInquire", "Open hex file");
    SetHintByName("epbCommit", "Reprograming device");
    // Returns before the general Commit rule, because on this page Commit depends on the firmware
    // file and not on the modified flags.
    return;
  }
  actLoad->SetCaption(" Load  ");
  if (PageCode == kPageDigital && !etsDigital->Enabled()) {
    vcl::MessageDlg("Digital channels are not available in case of ADC rate below 1ms.",
                    vcl::mtInformation, {vcl::mbOK}, 0);
    apcMain->SetActivePage(etsAnalog);
    PageCode = kPageAnalog;
  }
  if (measureOrCal) SetHintByName("epbCommit", "Write calibration table to Pentrel devive");
  // The device checks are skipped in USB driver mode, and on the Calibration page when calibration
  // mode is already on.
  if (measureOrCal && !(CalibrationMode && PageCode == kPageCalibration) && !IsUSBDriverMode()) {
    const TDeviceRec* d = GetDeviceRec();
    // A missing device record counts as state 0 and so as not ready; the check below accepts only
    // state 2.
    const uint8_t state = d ? d->State : 0;
    if (!FromCalibration && state != 2) {
      vcl::MessageDlg(
          "Interface device is not ready.\r\nCheck device is connected.\r\nSelect "
          "device and proper baud rate.",
          vcl::mtWarning, {vcl::mbOK}, 0);
      apcMain->SetActivePage(etsDevice);
      PageCode = kPageGeneral;
      return;
    }
    // Straight from Calibration, state 1 ends the start-up quietly: no message, no identity
    // request and no start of measurement mode.
    if (FromCalibration && state == 1) return;
    const std::string rev = eeRevisionNumber->Text();
    // Asks again when the revision field is empty or "0", and each time when MultiNode is set.
    if (rev.empty() || rev == "0" || MultiNode) InquireIdentity(92);
    // The Measurement page starts measurement mode, whether the hardware version is known or not.
    if (PageCode == kPageMeasurement && MeasurementModeHook) MeasurementModeHook(true);
    // A missing manager is handled like an empty version text. The Measurement page then stays
    // open with a status line, while the Calibration page cannot go on and hands over to
    // Manufacturer.
    if (!CalibrationManager || CalibrationManager->HWVersionText().empty()) {
      ecbHWVersion->SetItemIndex(-1);
      AddStatusText("Unknown hardware version (Revision number).", kStatusError);
      if (PageCode == kPageCalibration) {
        AddStatusText("Select Revision number in 'Manufacturer' tab", kStatusPlain);
        AddStatusText("from combo.", kStatusPlain);
        vcl::MessageDlg(
            "Unknown hardware version (Revision number).\r\nSelect Revision number "
            "in Manufacturer tab from combo.",
            vcl::mtError, {vcl::mbOK}, 0);
        InquireIdentity(90);
        InquireIdentity(91);
        apcMain->SetActivePage(etsManufacturer);
        PageCode = kPageManufacturer;
        // Makes the end states enable Commit, so the revision chosen on the Manufacturer page can
        // be written.
        IdentityModified = true;
        CalibrationMode = false;
      }
      return;
    }
    SetCommitEnabled(false);
    // Reached only with a known hardware version, since the block above returns without one.
    if (PageCode == kPageCalibration) EnterCalibrationPage();
  }
  if (PageCode == kPageManufacturer) SelectManufacturerProduct();
  if (PageCode != kPageReprogramming)
    SetCommitEnabled(FactoryMode() || IdentityModified || ChannelsModified ||
                     DeviceSettingsModified);
}

// A name without a control is passed over, and HintByName gives an empty text for it.
void TfrmMain::SetHintByName(const char* Name, const std::string& Hint) {
  if (auto* c = Find<vcl::TControl>(Name)) c->Hint = Hint;
}

std::string TfrmMain::HintByName(const char* Name) const {
  const auto* c = Find<vcl::TControl>(Name);
  return c ? c->Hint : std::string();
}

// Brings the shared actions and buttons to their common state for the new PageCode, before any
// page-specific start-up.
void TfrmMain::ApplyPageActions() {
  if (atbbDefault) atbbDefault->SetAction(actDefault);
  // Shortcut 0 means none. ApplyPageEndStates gives the Delete key back on the Measurement page
  // only, so elsewhere the key does not reach this action.
  if (actScopeDel) actScopeDel->SetShortCut(0);
  // The button is hidden but still in use: its hint is where actLoad gets its own.
  if (auto* inquire = Find<vcl::TControl>("epbInquire")) inquire->SetVisible(false);
  HookComboDropDowns();
  if (auto* clearCal = Find<vcl::TAction>("actClearCal"))
    clearCal->SetEnabled(PageCode == kPageCalibration);
  // The last test leans on the numeric order of the page codes: a new page numbered from kPageDAC
  // upward gets these four actions without being listed.
  const bool defaults = PageCode == kPageAnalog || PageCode == kPageDigital ||
                        PageCode == kPageMeasurement || PageCode >= kPageDAC;
  for (vcl::TAction* a : {actDefault, actExport, actImport, actEditPattern})
    if (a) a->SetEnabled(defaults);
  actLoad->SetCaption(" Load  ");
  SetHintByName("epbCommit", "Commit Pentrel parameters");
  SetHintByName("epbInquire", "Inquire Pentrel parameters");
  if (auto* inquire = Find<vcl::TButton>("epbInquire")) inquire->SetCaption("Load");
  if (auto* commit = Find<vcl::TButton>("epbCommit")) commit->SetCaption("Commit");
}

// Runs from a destructor at the end of apcMainChange, so it sees PageCode after any swap. An
// exception must not leave it, as that would end the program.
void TfrmMain::ApplyPageEndStates() {
  const bool measurement = PageCode == kPageMeasurement;
  if (measurement || PageCode == kPageCalibration) {
    if (CalibrationManager && !CalibrationManager->HWVersionText().empty())
      if (auto* start = Find<vcl::TAction>("actStartStopCal")) start->SetEnabled(true);
    if (measurement) {
      if (ScopeLink.SetGridDrawing) ScopeLink.SetGridDrawing(true);
      if (actScopeDel) actScopeDel->SetShortCut(46);  // Delete
    }
    apcMain->SetEnabled(true);
    UpdateScopeTabs();
  }
  // Conversion tables and formulas depend on both the page and the kind of the channel selected
  // for measurement.
  const uint8_t kind = ChannelKindOf(MeasurementChannel);
  const bool tables = kind == 0 || kind == 2;  // voltage and digital channels
  if (actConvTable) actConvTable->SetEnabled(tables && measurement);
  if (actFormula) actFormula->SetEnabled(tables && measurement);
  if (actSCNotUse)
    actSCNotUse->SetEnabled(tables && measurement && ConvTableManager &&
                            ConvTableManager->HasConversion(MeasurementChannel));
  if (actScopeAdd) actScopeAdd->SetEnabled(measurement);
  if (actScopeDel) actScopeDel->SetEnabled(measurement);
  // Copied at the end, after the page has set its own text on epbInquire.
  actLoad->SetHint(HintByName("epbInquire"));
  // Repeats the rule from the end of apcMainChange because that method's early returns skip it.
  // Reprogramming is left out, or the result of FirmwareReady would be overwritten.
  if (PageCode != kPageReprogramming)
    SetCommitEnabled(FactoryMode() || IdentityModified || ChannelsModified ||
                     DeviceSettingsModified);
  if (auto* debug = Find<packs::TAdvEdit>("aeDebugInfo")) debug->SetText("");
  if (PageCode == kPageSarvik) SvPageEntered = true;
}

void TfrmMain::SelectManufacturerProduct() {
  // Works only at the factory level that offers the product choice.
  if (FactoryLevel != kProductSelectLevel || !ecbProductCode) return;
  // Item 0 "Pentrel" for the base model and for a code of no known model, item 2 "Brenmoor8"
  // for the 8-channel analog model, none for the other models.
  const std::string code = vcl::UpperCase(vcl::Trim(eeProductCode->Text()));
  // The code was trimmed and upper-cased before this comparison, unlike in the exact match that
  // finds the product type. -1 selects no item.
  int item = 0;
  for (const productcodes::KnownModel& m : productcodes::kKnownModels)
    if (code == m.hex)
      item = m.type == productcodes::kTypeBase ? 0 : m.type == productcodes::kTypeAnalog8 ? 2 : -1;
  ecbProductCode->SetItemIndex(item);
  // Called by hand so that the follow-up work is done for the item just set.
  ecbProductCodeChange(ecbProductCode);
}

// ---------------------------------------------------------------- small actions

void TfrmMain::actStatMsgClearExecute(vcl::TObject*) { ClearStatusGrid(); }

void TfrmMain::apmStatusMessagesPopup(vcl::TObject*) {
  // Row 0 holds the headings, so a grid with one row has nothing to clear or save.
  const bool lines = asgStatusMessages->RowCount() > 1 && StatusLineCount() > 0;
  actStatMsgClear->SetEnabled(lines);
  actStatMsgSave->SetEnabled(lines);
}

// Builds the text in fixed columns, with grid column 4 first and then 1, 2, 3 and 5. The widths 8,
// 10, 26, 60 and 12 add up to 116.
void TfrmMain::StatusFileLines(vcl::TStrings& Lines) const {
  const packs::TAdvStringGrid& g = *asgStatusMessages;
  auto line = [&g](int row) {
    return StatusField(g.Cells(4, row), 8) + StatusField(g.Cells(1, row), 10) +
           StatusField(g.Cells(2, row), 26) + StatusField(g.Cells(3, row), 60) +
           StatusField(g.Cells(5, row), 12);
  };
  Lines.Clear();
  const std::string head = line(0);
  Lines.Add(head);
  // The rule takes its length from the finished heading, so it also fits when a heading is wider
  // than its field.
  Lines.Add(std::string(head.size(), '-'));
  for (int row = 1; row <= StatusLineCount(); ++row) Lines.Add(line(row));
}

void TfrmMain::actStatMsgSaveExecute(vcl::TObject*) {
  sdMain->InitialDir = Folders.LogFolder;
  sdMain->Filter = "Text File (*.txt)|*.txt";
  // The name holds only the day, so a second save on one day proposes the same file.
  sdMain->FileName = "Status_Messages_" + vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt";
  if (!sdMain->Execute()) return;
  Cursor = vcl::crHourGlass;
  // Puts the normal cursor back on return and also when writing the file fails with an exception.
  struct Normal {
    TfrmMain& f;
    ~Normal() { f.Cursor = vcl::crDefault; }
  } normal{*this};
  // The items of lbDummy serve as a scratch list; StatusFileLines empties them first.
  StatusFileLines(lbDummy->Items());
  lbDummy->Items().SaveToFile(sdMain->FileName);
  win::ShellExecute(nullptr, "open", sdMain->FileName.c_str(), nullptr, nullptr,
                    win::SW_SHOWNORMAL);
}

void TfrmMain::actClearSourceExecute(vcl::TObject*) {
  if (vcl::MessageDlg("Do you want to clear calibration for selected channel?", vcl::mtWarning,
                      vcl::mbYesNo, 0) != vcl::mrYes)
    return;
  // The local points are cleared only when both objects exist, but the command to the module goes
  // out either way.
  if (CalibrationManager && CalibrationSession) {
    const int32_t slot = CalibrationSession->Slot();
    CalibrationManager->ResetData(false, slot, false);
    // The node is set before the points are cleared, so the session already works on the selected
    // node.
    CalibrationSession->SetNode(static_cast<uint8_t>(GetNodeId()));
    CalibrationSession->ClearCalibrationPoints(slot);
  }
  // The command record is prepared before the send, as in the other command methods here.
  PrepareCommandRecord(0x7E5);
  SendCommandChecked(240, 2, static_cast<uint8_t>(GetNodeId()));
}

void TfrmMain::actClearScopeDataExecute(vcl::TObject*) {
  // The scope side switches its item view off, clears the log and puts the time axis back.
  if (ScopeLink.ClearData) ScopeLink.ClearData();
  if (ScopeOnline() && ScopeLink.StampCaption) ScopeLink.StampCaption();
  // The tabs are left alone while the scope is rebuilding them.
  if (!(ScopeLink.Rebuilding && ScopeLink.Rebuilding())) UpdateScopeTabs();
}

void TfrmMain::ecbDropDown(vcl::TObject* Sender) {
  // Worked out at each opening, so the width follows the items the list holds at that moment.
  if (auto* combo = dynamic_cast<vcl::TCustomComboBox*>(Sender))
    combo->DropDownWidth = ComboDropDownWidth(combo);
}

void TfrmMain::HookComboDropDowns() {
  // A combo that has a handler keeps it. That also makes repeated calls harmless, because combos
  // hooked earlier are passed over.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* combo = dynamic_cast<vcl::TCustomComboBox*>(Components(i)))
      if (!combo->OnDropDown) combo->OnDropDown = [this](vcl::TObject* s) { ecbDropDown(s); };
}

void TfrmMain::DropDownTablePopup(vcl::TObject* Sender) {
  if (auto* menu = dynamic_cast<packs::TAdvPopupMenu*>(Sender)) menu->SetMenuStyler(MenuStyler);
}

std::string TfrmMain::GetReplyByteHex(int Pos, int Digits) const {
  char b[16];
  // The number of digits is a minimum, held between 0 and 8 so that the buffer is large enough.
  // With 2 digits the value 10 gives "0A"; with 1 digit the value 31 still gives "1F".
  std::snprintf(b, sizeof b, "%0*X",
                Digits < 0   ? 0
                : Digits > 8 ? 8
                             : Digits,
                GetReplyByte(Pos, -1));
  return b;
}

void TfrmMain::OfferToSaveChanges() {
  const std::string what = PageCode == kPageGeneral ? "Some settings were changed."
                                                    : "Some channels settings were changed.";
  if (vcl::MessageDlg(what + "\r\nDo you want to save to " + CompactProductName + " device?",
                      vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes)
    Ops().CommitClick();
  // Cleared after either answer, so the question does not come back for the same changes.
  ChannelsModified = false;
}

void TfrmMain::SetLiveChannelInfo(int Slot, unsigned CanId, int Function, unsigned RateUs) {
  // Channel data that arrives outside a running measurement is dropped.
  if (!MeasurementRunning) return;
  if (ConvTableManager)
    ConvTableManager->SetChannelInfo(Slot, static_cast<int32_t>(CanId),
                                     static_cast<int32_t>(RateUs), static_cast<uint8_t>(Function));
  // A CAN id of 0 is recorded with the channel's conversion data but not passed on to the scope.
  if (CanId != 0 && ScopeLink.SetSignalCanId)
    ScopeLink.SetSignalCanId(Slot, static_cast<int32_t>(CanId));
}
