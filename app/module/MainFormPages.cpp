// Page changes with their save questions and page-specific start-up, and the small actions of
// the main window: the status grid's popup, Clear and Save, clearing a channel's calibration, the
// scope-tab Add action, the drop-down width of the combos and the reply byte as text.
#include <cstdio>

#include "module/MainForm.h"
#include "module/MainFormHelpers.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"
#include "win/shell.h"

namespace {

// Splits the pages into two groups for apcMainChanging: its question about changed channels comes
// up only on a move from a page outside this list to one inside it.
bool IsSettingsPage(uint8_t Code) {
  return Code == kPageGeneral || Code == kPageMeasurement || Code == kPageCalibration ||
         Code == kPageReprogramming || Code == kPageManufacturer;
}

// A field of the saved status file: the text, then blanks up to the width (a longer text whole).
std::string StatusField(const std::string& Text, size_t Width) {
  // The early test also keeps Width - Text.size() from wrapping round, since both are unsigned.
  return Text.size() >= Width ? Text : Text + std::string(Width - Text.size(), ' ');
}

}  // namespace

// The table is rebuilt from the sheet members on each call, so it follows their current values; a
// page that is not listed gives 0.
uint8_t TfrmMain::PageCodeOf(const vcl::TTabSheet* Page) const {
  const std::pair<vcl::TTabSheet*, uint8_t> codes[] = {
      {etsDevice, kPageGeneral},           {etsAnalog, kPageAnalog},
      {etsDigital, kPageDigital},          {etsReprogramming, kPageReprogramming},
      {etsCalibration, kPageCalibration},  {etsMeasurement, kPageMeasurement},
      {etsManufacturer, kPageManufacturer}, {etsDAC, kPageDAC},
      {etsPulse, kPagePulse},              {etsColwen48Analog, kPageColwen48Analog},
      {etsAccelerometer, kPageAccelerometer}, {etsSarvik, kPageSarvik},
      {etsTermoCouples, kPageThermoCouples}};
  for (auto [sheet, code] : codes)
    if (sheet == Page) return code;
  return 0;
}

// Needs actTabAdd, apcMain and twDevFilter to exist already, since it sets their texts and
// handlers. The new actions and the popup menu are owned by the form, which frees them.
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
  // actTabAdd is made with the form; these are its texts on the scope tabs.
  actTabAdd->SetCaption("Add");
  actTabAdd->SetHint("Start new Log in new Tab");
  actStatMsgClear->OnExecute = [this](vcl::TObject* s) { actStatMsgClearExecute(s); };
  actStatMsgSave->OnExecute = [this](vcl::TObject* s) { actStatMsgSaveExecute(s); };
  actClearSource->OnExecute = [this](vcl::TObject* s) { actClearSourceExecute(s); };
  apmStatusMessages = new vcl::TPopupMenu(this);
  apmStatusMessages->SetName("apmStatusMessages");
  apmStatusMessages->OnPopup = [this](vcl::TObject* s) { apmStatusMessagesPopup(s); };
  apcMain->OnChange = [this](vcl::TObject* s) { apcMainChange(s); };
  twDevFilter->OnChange = [this](vcl::TObject* s, vcl::TTreeNode* n) { twDevFilterChange(s, n); };
  twDevFilter->OnKeyUp = [this](vcl::TObject* s, vcl::Word& k, vcl::TShiftState sh) {
    twDevFilter_KeyUp(s, k, sh);
  };
}

// ---------------------------------------------------------------- device tree

void TfrmMain::twDevFilterChange(vcl::TObject*, vcl::TTreeNode* Node) {
  if (!Node) return;
  const auto* data = static_cast<const TDeviceData*>(Node->Data);
  const std::string picture = data ? data->FindValue("PICTURE") : std::string();
  // Hidden first, so that a node without a usable picture does not keep showing the one of the
  // node before; it is shown again only after a successful load.
  imgDevice->SetVisible(false);
  // Adapter pictures live in the folder of the program's pictures.
  const std::string file = Folders.EtcFolder + vcl::ExtractFileName(picture);
  if (!picture.empty() && vcl::FileExists(file)) {
    try {
      imgDevice->Picture().LoadFromFile(file);
      imgDevice->SetVisible(true);
    } catch (const std::exception&) {
      // A picture that cannot be read stays hidden.
    }
  }
  // While the controls are being filled or the form is being created, only the picture follows the
  // node.
  if (FillingControls || Creating) return;
  // The flag is up just while the selection is handled, so code called from InitSelectedInterface
  // can tell that a node change started it. Only nodes directly below a top-level node (level 1)
  // start it.
  DeviceSelecting = true;
  if (Node->Level() == 1) InitSelectedInterface();
  DeviceSelecting = false;
}

void TfrmMain::twDevFilter_KeyUp(vcl::TObject*, vcl::Word& Key, vcl::TShiftState) {
  // Unlike a change of node, key 13 initialises the interface whatever the node's level, so the
  // current node can be taken again without moving away.
  if (Key == 13 && !Creating) InitSelectedInterface();
}

// ---------------------------------------------------------------- page changes

bool TfrmMain::SelectPage(vcl::TTabSheet* NewPage) {
  // Runs both page handlers around the switch, so a page chosen by code gets the same questions
  // and start-up as one chosen by the user. False means the change was refused and the old page
  // stays. True does not promise that NewPage is showing, as apcMainChange may move on to another
  // page.
  bool allow = true;
  apcMainChanging(apcMain, NewPage, allow);
  if (!allow) return false;
  apcMain->SetActivePage(NewPage);
  apcMainChange(apcMain);
  return true;
}

void TfrmMain::apcMainChanging(vcl::TObject*, vcl::TTabSheet* NewPage, bool& AllowChange) {
  AllowChange = true;
  FromCalibration = false;
  // While CommitCursor is set no page change is let through, and nothing else is touched.
  if (CommitCursor) {
    AllowChange = false;
    return;
  }
  // PageCode still names the page being left, because apcMainChange updates it only after the
  // switch.
  const uint8_t leaving = PageCode, entering = PageCodeOf(NewPage);
  if (leaving == kPageCalibration && CalibrationRunning) {
    AddStatusText("Cannot change the page! Stop first Calibration mode.", kStatusError);
    AllowChange = false;
    return;
  }
  if (leaving == kPageCalibration) {
    // Ends calibration on the module (asking to save changed points) and puts it back to operation.
    SetCalibrationMode(false);
    CalibrationMode = false;
    // Remembered for apcMainChange, which then skips its device-ready check on the direct way from
    // Calibration to Measurement.
    FromCalibration = entering == kPageMeasurement;
  }
  if (leaving == kPageMeasurement && MeasurementRunning) {
    // Off line and out of measurement mode (the live side does both when attached).
    if (MeasurementModeHook) MeasurementModeHook(false);
    MeasurementRunning = false;
  }
  // Moving between two channel pages asks nothing and keeps the mark, so the question comes once,
  // on the way to a settings page. LayoutChanging suppresses it.
  if (ChannelsModified && !LayoutChanging && !IsSettingsPage(leaving) && IsSettingsPage(entering)) {
    if (vcl::MessageDlg("Some channels settings were changed.\r\nDo you want to save to " +
                            CompactProductName + " device?",
                        vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes)
      Ops().CommitClick();
    // Cleared after No as well, so a declined save is not offered again until something else
    // changes.
    ChannelsModified = false;
  }
  // Commit starts disabled on the new page; apcMainChange enables it again where there is
  // something to commit.
  SetCommitEnabled(false);
  // Drops a page still waiting from an earlier, refused change.
  ReturnPage = nullptr;
  if (leaving == kPageGeneral) {
    if (IsChangedControl("ecbBitRate") || IsChangedControl("ae_SwitchDelay")) {
      // The bit rate goes first; the chosen page follows when the change is done.
      ReturnPage = NewPage;
      AllowChange = false;
      epbCommitClick(this);
      // Leaves before the save question below, so the modified marks survive until the page change
      // is tried again.
      return;
    }
    // One question covers both marks, and one commit serves both; either answer clears them.
    if (DeviceSettingsModified || ChannelsModified) {
      if (vcl::MessageDlg("Some settings were changed.\r\nDo you want to save to " +
                              CompactProductName + " device?",
                          vcl::mtWarning, vcl::mbYesNo, 0) == vcl::mrYes)
        Ops().CommitClick();
      DeviceSettingsModified = ChannelsModified = false;
    }
  }
}

// Sets up the page that has just become active. Where that page cannot be used, it activates
// another and sets PageCode by hand to match, so the two must be changed together. The early
// returns skip the Commit rule at the end.
void TfrmMain::apcMainChange(vcl::TObject*) {
  PageCode = PageCodeOf(apcMain->ActivePage());
  Ops().PageChanged();
  const bool measureOrCal = PageCode == kPageCalibration || PageCode == kPageMeasurement;
  if (PageCode == kPageReprogramming) {
    // Pacing is calibrated only while there is no count yet, so later visits to the page skip it.
    if (PacingCount == 0) CalibratePacing();
    // Commit needs a loaded image with content; the null test must come first.
    SetCommitEnabled(FirmwareImage && FirmwareImage->Count() > 0);
    actLoad->SetEnabled(true);
    actLoad->SetCaption(" Open ");
    return;
  }
  actLoad->SetCaption(" Load  ");
  if (PageCode == kPageDigital && !etsDigital->Enabled()) {
    vcl::MessageDlg("Digital channels are not available in case of ADC rate below 1ms.",
                    vcl::mtInformation, {vcl::mbOK}, 0);
    apcMain->SetActivePage(etsAnalog);
    // No return here: the Analog page still gets its Commit state at the end.
    PageCode = kPageAnalog;
  }
  // A Calibration page already in calibration mode is not started a second time, and USB driver
  // mode skips the whole start-up.
  if (measureOrCal && !(CalibrationMode && PageCode == kPageCalibration) && !IsUSBDriverMode()) {
    const TDeviceRec* d = GetDeviceRec();
    // A missing device record counts as state 0 and so fails the check below, unless the user
    // comes from Calibration.
    const uint8_t state = d ? d->State : 0;
    if (!FromCalibration && state != 2) {
      vcl::MessageDlg("Interface device is not ready.\r\nCheck device is connected.\r\nSelect "
                      "device and proper baud rate.",
                      vcl::mtWarning, {vcl::mbOK}, 0);
      apcMain->SetActivePage(etsDevice);
      PageCode = kPageGeneral;
      return;
    }
    // Coming from Calibration, state 1 ends the start-up quietly, before any inquiry or
    // measurement mode.
    if (FromCalibration && state == 1) return;
    const std::string rev = eeRevisionNumber->Text();
    // Asked before the version test below. With several nodes it is asked even when a revision is
    // shown, since that text may belong to another node.
    if (rev.empty() || rev == "0" || MultiNode) InquireIdentity(92);
    // The Measurement page starts measurement mode, whether the hardware version is known or not.
    if (PageCode == kPageMeasurement && MeasurementModeHook) MeasurementModeHook(true);
    // With no known version, Measurement keeps its page and only gets the message, while
    // Calibration cannot go on and is sent to the Manufacturer page to have a revision picked.
    if (!CalibrationManager || CalibrationManager->HWVersionText().empty()) {
      ecbHWVersion->SetItemIndex(-1);
      AddStatusText("Unknown hardware version (Revision number).", kStatusError);
      if (PageCode == kPageCalibration) {
        AddStatusText("Select Revision number in 'Manufacturer' tab", kStatusPlain);
        AddStatusText("from combo.", kStatusPlain);
        vcl::MessageDlg("Unknown hardware version (Revision number).\r\nSelect Revision number "
                        "in Manufacturer tab from combo.",
                        vcl::mtError, {vcl::mbOK}, 0);
        InquireIdentity(90);
        InquireIdentity(91);
        apcMain->SetActivePage(etsManufacturer);
        PageCode = kPageManufacturer;
        IdentityModified = true;
        CalibrationMode = false;
      }
      return;
    }
    SetCommitEnabled(false);
    if (PageCode == kPageCalibration) EnterCalibrationPage();
  }
  // Reprogramming has its own rule above, based on the image; elsewhere factory mode or any
  // unsaved change enables Commit.
  if (PageCode != kPageReprogramming)
    SetCommitEnabled(FactoryMode() || IdentityModified || ChannelsModified ||
                     DeviceSettingsModified);
}

// ---------------------------------------------------------------- small actions

void TfrmMain::actStatMsgClearExecute(vcl::TObject*) { ClearStatusGrid(); }

void TfrmMain::apmStatusMessagesPopup(vcl::TObject*) {
  // Row 0 holds the headings, so one row alone means there is nothing to clear or save.
  const bool lines = asgStatusMessages->RowCount() > 1 && StatusLineCount() > 0;
  actStatMsgClear->SetEnabled(lines);
  actStatMsgSave->SetEnabled(lines);
}

// Writes grid columns 4, 1, 2, 3 and 5 in that order as fixed-width text. Lines is emptied first,
// so a list used before can be passed again.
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
  // The rule takes the heading's real length: 116 characters (8 + 10 + 26 + 60 + 12) unless a
  // heading overflows its field.
  Lines.Add(std::string(head.size(), '-'));
  for (int row = 1; row <= StatusLineCount(); ++row) Lines.Add(line(row));
}

void TfrmMain::actStatMsgSaveExecute(vcl::TObject*) {
  sdMain->InitialDir = Folders.LogFolder;
  sdMain->Filter = "Text File (*.txt)|*.txt";
  sdMain->FileName = "Status_Messages_" + vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt";
  if (!sdMain->Execute()) return;
  Cursor = vcl::crHourGlass;
  // The destructor puts the cursor back on every way out, also when saving the file throws.
  struct Normal {
    TfrmMain& f;
    ~Normal() { f.Cursor = vcl::crDefault; }
  } normal{*this};
  // The list box's items serve as the text buffer that is written to the file.
  StatusFileLines(lbDummy->Items());
  lbDummy->Items().SaveToFile(sdMain->FileName);
  win::ShellExecute(nullptr, "open", sdMain->FileName.c_str(), nullptr, nullptr, win::SW_SHOWNORMAL);
}

// Any answer but Yes leaves before a command is prepared. The record must be prepared before the
// send that follows it.
void TfrmMain::actClearSourceExecute(vcl::TObject*) {
  if (vcl::MessageDlg("Do you want to clear calibration for selected channel?", vcl::mtWarning,
                      vcl::mbYesNo, 0) != vcl::mrYes)
    return;
  PrepareCommandRecord(0x7E5);
  SendCommandChecked(240, 2, static_cast<uint8_t>(GetNodeId()));
}

std::string TfrmMain::GetReplyByteHex(int Pos, int Digits) const {
  char b[16];
  // Digits is a minimum width, padded with zeros: 0x1F gives 001F for 4 and 1F for 1. Holding it
  // to 0..8 keeps the text within the buffer, and a negative width would otherwise mean left
  // alignment to snprintf.
  std::snprintf(b, sizeof b, "%0*X", Digits < 0 ? 0 : Digits > 8 ? 8 : Digits, GetReplyByte(Pos, -1));
  return b;
}
