// Load and Commit of a page: which reads and writes run for a product type and page, the start
// and end states around them, the General page's device settings and the identity write.
#include <algorithm>
#include <cstdio>

#include "mainwindow/MainForm.h"
#include "mainwindow/MainFormMaintenance.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/IniFiles.h"

using namespace productcodes;

namespace {

constexpr int32_t kRequestIdLoadCommit = 0x7E5;

// The second half is a range test, so the numeric order of the page codes matters: any code from
// kPageColwen48Analog up to and including kPageThermoCouples counts as a channel page, and a new
// code placed between them joins the group.
bool IsChannelPage(uint8_t Page) {
  return Page == kPageAnalog || Page == kPageDigital || Page == kPageDAC || Page == kPagePulse ||
         (Page >= kPageColwen48Analog && Page <= kPageThermoCouples);
}

// A whole group of reads that goes on after a failure (each read logs its own).
template <class... F>
void ReadAll(F&&... Reads) {
  (Reads(), ...);
}

}  // namespace

// Button and action get the same state. Either may be missing: without the action the button alone
// is set, and without the button the action keeps its old hint.
void TfrmMain::SetCommitEnabled(bool Enabled) {
  auto* button = Find<vcl::TControl>("epbCommit");
  if (button) button->SetEnabled(Enabled);
  if (!actCommit) return;
  // The button follows its action: the action takes the button's hint first.
  if (button) actCommit->SetHint(button->Hint);
  actCommit->SetEnabled(Enabled);
}

// The list holds each name once. It is emptied when a Load has filled the page and when a Commit
// has ended without failures.
void TfrmMain::AddChangedControl(const std::string& Name) {
  if (!IsChangedControl(Name)) ChangedControls.push_back(Name);
}

bool TfrmMain::IsChangedControl(const std::string& Name) const {
  return std::find(ChangedControls.begin(), ChangedControls.end(), Name) != ChangedControls.end();
}

// Bit rate and switch delay count for every product; which sleep controls count depends on
// ProductType. epbCommitClick uses the answer on the General page to decide whether the channel
// writes are followed by command 23 at once.
bool TfrmMain::DeviceSettingsChanged() const {
  if (IsChangedControl("ecbBitRate") || IsChangedControl("ae_SwitchDelay")) return true;
  if (ProductType == kTypeTest || ProductType == kTypeBase)
    return IsChangedControl("ergSleepMode") || IsChangedControl("ae_PentrelSleepTime");
  return IsChangedControl("ecbCANActivity") || IsChangedControl("ae_SleepTime") ||
         IsChangedControl("ecbDeepSleep") || IsChangedControl("ecbSleep_ID");
}

// Parsing the text as hex and printing it again gives one fixed form: "1a2b" becomes "00001A2B",
// and an empty field becomes "00000000". IsSerialDuplicated needs this form for its text search.
std::string TfrmMain::SerialNumberHex8() const {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08X",
                static_cast<unsigned>(std::strtoul(eeSerialNumber->Text().c_str(), nullptr, 16)));
  return serial;
}

// Searches the texts of the node combo for the serial about to be written, leaving out the
// selected node, whose item may carry the same number. FactoryLevel 0 is let through because
// Commit then writes code 146 alone, not the serial.
bool TfrmMain::IsSerialDuplicated() const {
  if (FactoryLevel == 0 || !MultiNode || !eeSerialNumber || !ecbNodeID) return false;
  const std::string serial = SerialNumberHex8();
  for (int i = 0; i < ecbNodeID->Items().Count(); ++i) {
    if (i == ecbNodeID->ItemIndex()) continue;
    std::string entry = ecbNodeID->Items()[i];
    // The serial is printed with capital hex digits, so the item text is raised to capitals before
    // the search.
    std::transform(entry.begin(), entry.end(), entry.begin(), ::toupper);
    if (entry.find(serial) != std::string::npos) return true;
  }
  return false;
}

void TMaintenanceOperations::LoadClick() { form_.epbInquireClick(nullptr); }

bool TMaintenanceOperations::SupportsAdditionalBoard() { return form_.SupportsAdditionalBoard(); }

// The null Sender has an effect: epbCommitClick then leaves out ChangeBitRate, even when the bit
// rate or the switch delay was edited.
void TMaintenanceOperations::CommitClick() { form_.epbCommitClick(nullptr); }

// ---------------------------------------------------------------- the toolbar actions

void TfrmMain::actLoadExecute(vcl::TObject*) {
  // A logger or gateway has no page to read; its Load opens a firmware file.
  if ((ProductType == kTypeLogger || ProductType == kTypeGateway) && PageCode != kPageReprogramming)
    return;
  asgStatusMessages->ShowSelection = false;
  epbInquireClick(Find<vcl::TControl>("epbInquire"));
  Inquiring = false;
  ReprogrammingOpenedByOffer = false;
}

void TfrmMain::actCommitExecute(vcl::TObject*) {
  if ((ProductType == kTypeLogger || ProductType == kTypeGateway) && PageCode != kPageReprogramming)
    return;
  // The two device-check ticks after a Commit let its writes settle before the next one.
  if (PageCode == kPageMeasurement || CommitCursor) return;
  asgStatusMessages->ShowSelection = false;
  // For this product a flash number of 14 sets CommitPending and 15 clears it. Other products and
  // pages leave the flag as it was.
  if (PageCode == kPageReprogramming && ProductType == kTypeBase)
    CommitPending = FlashFirmwareNumber < 15;
  // Set before the commit runs, so that a second Commit arriving meanwhile returns at the check
  // above.
  CommitCursor = true;
  CommitCursorTicks = 2;
  FirmwareCheckDue = true;
  Cursor = vcl::crHourGlass;
  epbCommitClick(Find<vcl::TControl>("epbCommit"));
  if (PageCode == kPageAnalog && AdditionalSensorKind == 2) Ops().UpdateIepeConversions();
  // The device check leaves the module alone while the stored settings come back.
  if (echbLoadData && echbLoadData->Checked()) ReadHold = 3;
}

// ---------------------------------------------------------------- Load

void TfrmMain::epbInquireClick(vcl::TObject* /*Sender*/) {
  // Inquiring is raised for the whole read and lowered by the destructor on every way out, the
  // early return for an undetected product included.
  struct Hold {
    bool& flag;
    explicit Hold(bool& f) : flag(f) { flag = true; }
    ~Hold() { flag = false; }
  } inquiring(Inquiring);
  // The grid fills with the exchange's lines; its selection shows again on a click.
  asgStatusMessages->ShowSelection = false;
  PrepareCommandRecord(kRequestIdLoadCommit);
  const uint8_t type = DetectProductType();

  if (PageCode == kPageGeneral) {
    // Nothing is read here, and the return also skips the end of the function, so ChangedControls,
    // ChannelsModified and LayoutChanging keep their state.
    if (type == kTypeNone) return;
    InquireChannelConfig(215);
    if (type != kTypeBase) InquireChannelConfig(211);
    if (!ReadingAll && type == kTypeBase)
      InquireChannelConfig(AdditionalSensorKind != 0 ? 181 : 161);
    if (!ReadingAll && type == kTypeVoltageOutput)
      InquireChannelParameters(32, 0);
    else if (!ReadingAll && type != kTypeBase)
      InquireChannelParameters(8, 0);
    ApplyByteOrder();
    // The page now shows the module's settings: the user's edits count again (a new product's
    // layout would otherwise drop a bit-rate choice until a channel page was read).
    LayoutChanging = false;
  } else if (IsChannelPage(PageCode)) {
    CalibratePacing();
    ComputeFramePacing();
    if (type == kTypeBase || type == kTypeAnalog8) {
      // The reply to 95 goes through ApplyIdentityReplies, which passes the board to
      // ApplyAdditionalSensors. It is read before AdditionalSensorKind is tested below. During
      // ReadingAll the kind already held decides.
      if (type == kTypeBase && !ReadingAll) InquireIdentity(95);
      if (type == kTypeBase && AdditionalSensorKind != 0)
        InquireAdditionalSensors(false);
      else
        ReadAll([&] { InquireChannelConfig(161); }, [&] { InquireChannelConfig(163); },
                [&] { InquireAdcRanges(); });
      if (type == kTypeBase)
        ReadAll([&] { InquireChannelConfig(165); }, [&] { InquireChannelConfig(167); },
                [&] { InquireTcType(); });
      ClearPinOutputMarks();
      if (type == kTypeBase) {
        // The digital reads chain: a pin read needs the ones before it.
        InquireChannelConfig(169) && InquireChannelConfig(193) && InquireChannelConfig(171) &&
            InquireChannelConfig(173) && InquireChannelConfig(175);
      } else {
        // Unlike the chain above, these reads do not depend on one another: a failed one does not
        // stop the next.
        for (uint8_t c : {169, 193, 171, 173, 175}) InquireChannelConfig(c);
      }
      ecbADCRateChange(Find<vcl::TComboBox>("ecbADC_Rate03"));
      ecbADCRateChange(Find<vcl::TComboBox>("ecbADC_Rate47"));
    }
    // An unrecognised product is read like a pulse module, but epbCommitClick writes no channel
    // for it.
    if (type == kTypePulse || type == kTypeUnknown) {
      for (int i = 0; i < 4; ++i) PatternEntries[static_cast<size_t>(i)][0] = 0;
      for (int32_t ch = 16; ch <= 19; ++ch) {
        InquireChannelId(ch);
        InquireChannelParameters(ch, 0);
      }
    }
    if (type == kTypeVoltage)
      for (int32_t ch = 24; ch <= 27; ++ch) InquireChannelId(ch);
    if (type == kType48Channel) Inquire48ChannelPage();
    if (type == kTypeVoltageOutput) InquireOutputChannels();
    // The comparison relies on the thermocouple type codes being consecutive. ThermoGroupChannels
    // gives the first channel of each group; the ID and parameter 2 are read there, while
    // parameters 0 and 8 are read on channel 8.
    if (type >= kTypeThermo8 && type <= kTypeThermo32) {
      for (int32_t ch : ThermoGroupChannels(type)) {
        InquireChannelId(ch);
        InquireChannelParameters(ch, 2);
      }
      InquireChannelParameters(8, 0);
      InquireChannelParameters(8, 8);
    }
    RefreshChannelControls(false);
    ApplyByteOrder();
    SetCommitEnabled(false);
    PacingCount = 0;
  }
  if (PageCode == kPageManufacturer) {
    // InquireIdentity empties the matching field before it asks, so an identity value that gets no
    // answer shows as blank instead of keeping the previous module's value.
    for (uint8_t code : {90, 91, 92, 93}) InquireIdentity(code);
    Ops().InquireFirmwareInfo();
  }
  // The page shows the module's values: what the read's own handlers marked is no edit.
  ChannelsModified = false;
  ChangedControls.clear();
}

// ---------------------------------------------------------------- Commit

void TfrmMain::epbCommitClick(vcl::TObject* Sender) {
  asgStatusMessages->ShowSelection = false;
  PrepareCommandRecord(kRequestIdLoadCommit);
  // The Reprogramming page writes no settings: Commit starts the run, or stops it ("Stop")
  // while packages are being sent.
  if (PageCode == kPageReprogramming) {
    if (ReprogrammingRunning)
      FinishReprogramming(false, true);
    else
      StartReprogramming();
    return;
  }
  const bool onGeneral = PageCode == kPageGeneral;
  const uint8_t type = DetectProductType();
  CommitFailures = 0;

  // The General page takes part in the channel writes only while a rate check is pending or its
  // device settings were modified. Otherwise Commit goes straight to the General block further
  // down.
  const bool channelSection =
      IsChannelPage(PageCode) || (onGeneral && (RateCheckPending || DeviceSettingsModified));
  // Duplicated IDs among the nodes are repaired, or reported and the commit refused while they
  // remain.
  if (IsChannelPage(PageCode) && MultiNode) {
    AutoAssignIds();
    CommitChecking = true;
    const bool duplicates = CheckDuplicateIds();
    CommitChecking = false;
    if (duplicates) return;
  }
  // An unrecognised product writes no channel; decided before any module leaves operation.
  const bool writesChannels = channelSection && type != kTypeUnknown;
  // Counting a failure makes the end of the function keep the page modified and Commit enabled, as
  // after a refused write.
  if (channelSection && type == kTypeUnknown) ++CommitFailures;
  // A refused duplicate ID blocks this commit once (the General page's included), before any
  // module leaves operation.
  if (channelSection && DuplicateRefused && !MultiNode) {
    DuplicateRefused = false;
    return;
  }
  if (writesChannels) {
    SwitchToConfigMode(true);
    // When d is set, the branches that test it leave out command 23 and the return to operation.
    // The General block below sends 23 itself after changed sleep settings. On a channel page d is
    // false, so the writes are always followed by 23.
    const bool d = onGeneral && DeviceSettingsChanged();
    // lbDummy collects the lines of this commit. It is emptied first, so that the status list gets
    // no lines of an earlier commit under "Commit".
    lbDummy->Items().Clear();
    bool store = false;
    if (type == kTypeTest || type == kTypeBase) {
      if (!onGeneral) SendAdditionalBoard();
      // Mirrors Load: a module with a board writes its additional sensors in place of groups 160
      // and 162 and the ADC ranges. Load makes the same choice for 161, 163 and the ranges.
      if (type == kTypeBase && AdditionalSensorKind != 0) {
        CommitAdditionalSensors(false);
      } else {
        CommitChannelGroup(160);
        CommitChannelGroup(162);
        if (!onGeneral) CommitAdcRanges();
      }
      CommitChannelGroup(164);
      CommitChannelGroup(166);
      if (!onGeneral) {
        CommitTcType();
        // Each write code is one below a code that Load reads, such as 168 and 169 or 192 and 193.
        // A group added here needs its partner in epbInquireClick, or the page would not show what
        // was written.
        for (uint8_t c : {168, 170, 172, 174, 192}) CommitChannelGroup(c);
      }
      store = !onGeneral || !d;
    } else if (type >= kTypeThermo8 && type <= kTypeThermo32) {
      // Each entry stands for four channels: for ch = 8 parameter 0 goes to 8, 9, 10 and 11, while
      // the ID and parameter 2 go to 8 alone. From the General page just parameter 0 is written.
      for (int32_t ch : ThermoGroupChannels(type)) {
        if (!onGeneral) CommitChannelId(ch);
        for (int32_t n = ch; n < ch + 4; ++n) CommitChannelParameter(n, 0);
        if (!onGeneral) CommitChannelParameter(ch, 2);
      }
      if (!onGeneral) {
        CommitChannelParameter(8, 0);
        CommitChannelParameter(8, 8);
      }
      store = !onGeneral || !d;
    } else if (type == kTypePulse) {
      for (int32_t ch = 16; ch <= 19; ++ch) {
        CommitChannelId(ch);
        for (uint8_t p : {0, 1, 8}) CommitChannelParameter(ch, p);
      }
      // The pulse and voltage branches write the same set from either kind of page and do not look
      // at d, so command 23 always follows.
      store = true;
    } else if (type == kTypeVoltage) {
      for (int32_t ch = 24; ch <= 27; ++ch) {
        CommitChannelId(ch);
        for (uint8_t p : {0, 1}) CommitChannelParameter(ch, p);
      }
      store = true;
    } else if (type == kType48Channel) {
      Commit48ChannelPage(onGeneral);
      store = !onGeneral || !d;
    } else if (type == kTypeVoltageOutput) {
      CommitOutputChannels(onGeneral);
      store = !onGeneral || !d;
    } else if (type == kTypeAnalog8) {
      CommitChannelGroup(160);
      CommitChannelGroup(162);
      if (!onGeneral) {
        CommitAdcRanges();
        for (uint8_t c : {168, 170, 172, 174, 192}) CommitChannelGroup(c);
      }
      store = !onGeneral || !d;
    }
    if (store) {
      SendCommandNoReply(23);
      SwitchAllToOperation();
    }
    RateCheckAtCommit = RateCheckPending;
    SilenceOtherNodes(-1);
    AddStatusMessages("Commit", lbDummy->Items(), kStatusInfo);
  }

  if (onGeneral) {
    // One of two ways is taken: with an edited bit rate or switch delay the sleep settings are not
    // sent here, and ChangeBitRate runs instead.
    const bool bitRate = IsChangedControl("ecbBitRate") || IsChangedControl("ae_SwitchDelay");
    if (!bitRate) {
      const uint8_t node = static_cast<uint8_t>(GetNodeId());
      bool switched = false;
      // Configuration mode is entered at the first setting that really changed, and once. If
      // nothing calls this, the module stays in operation and the 23 below is left out.
      auto config = [&] {
        if (!switched) SwitchToConfigMode(false);
        switched = true;
      };
      // The value travels as one byte, so the edit must hold 0 to 255. A missing edit gives 0.
      auto intOf = [&](const char* name) -> uint8_t {
        auto* e = Find<packs::TAdvEdit>(name);
        return e ? static_cast<uint8_t>(e->IntValue()) : 0;
      };
      if (type == kTypeTest || type == kTypeBase) {
        if (IsChangedControl("ergSleepMode") || IsChangedControl("ae_PentrelSleepTime")) {
          config();
          auto* mode = Find<vcl::TRadioGroup>("ergSleepMode");
          // The mode byte counts from 1: the first radio item has index 0 and sends 1, the second
          // sends 2. The check box of the other products uses the same two values, 1 when clear
          // and 2 when checked.
          if (!SendCommandChecked(214, node,
                                  static_cast<uint8_t>((mode ? mode->ItemIndex() : 0) + 1),
                                  intOf("ae_PentrelSleepTime")))
            ++CommitFailures;
        }
      } else if (type >= kType48Channel && type <= kTypeThermo32) {
        if (IsChangedControl("ecbCANActivity") || IsChangedControl("ae_SleepTime")) {
          config();
          auto* act = Find<vcl::TCheckBox>("ecbCANActivity");
          if (!SendCommandChecked(214, node, act && act->Checked() ? 2 : 1, intOf("ae_SleepTime")))
            ++CommitFailures;
        }
        if (IsChangedControl("ecbDeepSleep") || IsChangedControl("ecbSleep_ID")) {
          config();
          CommitChannelGroup(210);
        }
      }
      if (switched) {
        if (!SendCommandChecked(23)) ++CommitFailures;
        SwitchAllToOperation();
      }
    } else if (Sender != nullptr) {
      // Reached with a Sender alone, as the toolbar's Commit passes its button. A commit through
      // CommitClick does not change the bit rate.
      Ops().ChangeBitRate();
    }
  }

  if (PageCode == kPageManufacturer) {
    // Checked before SwitchToConfigMode, so a refused serial leaves the module in operation with
    // nothing written.
    if (IsSerialDuplicated()) {
      vcl::MessageDlg("Duplicated Serial number!", vcl::mtError, {vcl::mbOK}, 0);
      SetCommitEnabled(false);
      return;
    }
    SwitchToConfigMode(false);
    // These two levels write all four identity values; level 0 writes just the revision.
    if (FactoryLevel == kProductSelectLevel || FactoryLevel == kProductCodeEditLevel) {
      for (uint8_t code : {144, 145, 146, 147}) WriteIdentity(code);
    } else if (FactoryLevel == 0) {
      WriteIdentity(146);
    }
    SendCommandChecked(23);
    SwitchAllToOperation();
    IdentityModified = false;
    // The next node scan selects this module again by the serial number just written.
    SerialChanged = FactoryLevel > 0;
    ChangedSerialText = SerialNumberHex8();
    SetCommitEnabled(false);
    return;
  }
  if (PageCode == kPageCalibration) {
    WriteCalibrationTable();
    return;
  }
  // A write the module refused or left unanswered keeps the page modified and Commit enabled.
  if (CommitFailures > 0) {
    SetCommitEnabled(true);
    return;
  }
  ChannelsModified = false;
  DeviceSettingsModified = false;
  {
    // Reached after a commit without failures, so the file holds settings the module took.
    // TMemIniFile keeps its changes in memory, and without UpdateFile nothing would reach the
    // disk.
    vcl::TMemIniFile ini(Folders.IniFolder + "config.ini");
    ini.WriteString("DEVICE", "BAUD_RATE", ecbBitRate->Text());
    if (ae_SwitchDelay)
      ini.WriteInteger("DEVICE", "SWITCH_DELAY", static_cast<int32_t>(ae_SwitchDelay->IntValue()));
    ini.UpdateFile();
  }
  SetCommitEnabled(FactoryMode() || PageCode == kPageReprogramming);
  ChangedControls.clear();
}

// ---------------------------------------------------------------- per-product sequences

void TfrmMain::Inquire48ChannelPage() {
  // Parameter 2 is read at the first channel of a group (0, 8, 12), parameter 8 at 0 to 3, 8 and
  // 72. Commit48ChannelPage has its own list in a different order, so a parameter added here must
  // be added there too.
  auto id = [this](int32_t ch) { InquireChannelId(ch); };
  auto param = [this](int32_t ch, uint8_t p) { InquireChannelParameters(ch, p); };
  id(0);
  param(0, 2);
  for (int32_t ch = 0; ch <= 3; ++ch) param(ch, 8);
  for (int32_t ch : {8, 12}) {
    id(ch);
    param(ch, 2);
  }
  param(8, 8);
  param(78, 2);
  id(78);
  id(82);
  for (int32_t ch = 16; ch <= 18; ++ch) {
    id(ch);
    for (uint8_t p : {2, 0, 1}) param(ch, p);
  }
  param(19, 0);
  param(0, 0);
  id(72);
  param(72, 2);
  param(72, 8);
}

void TfrmMain::Commit48ChannelPage(bool OnGeneral) {
  auto id = [this](int32_t ch) { CommitChannelId(ch); };
  auto param = [this](int32_t ch, uint8_t p) { CommitChannelParameter(ch, p); };
  // The General page rewrites parameter 0 alone, for channels 0 to 3, 8 to 15, 16 to 18 and 72,
  // without touching IDs or the other parameters.
  if (OnGeneral) {
    for (int32_t first : {0, 8, 12})
      for (int32_t ch = first; ch < first + 4; ++ch) param(ch, 0);
    for (int32_t ch = 16; ch <= 18; ++ch) param(ch, 0);
    param(72, 0);
    return;
  }
  id(0);
  param(0, 2);
  for (int32_t ch = 0; ch <= 3; ++ch) {
    param(ch, 0);
    param(ch, 8);
  }
  // With first = 8 the ID goes to channel 8, parameter 0 to 8, 9, 10 and 11, and parameter 2 again
  // to 8 alone.
  for (int32_t first : {8, 12}) {
    id(first);
    for (int32_t ch = first; ch < first + 4; ++ch) param(ch, 0);
    param(first, 2);
  }
  param(8, 8);
  id(78);
  param(78, 2);
  id(82);
  for (int32_t ch = 16; ch <= 18; ++ch) {
    id(ch);
    for (uint8_t p : {0, 2, 1}) param(ch, p);
  }
  param(19, 0);
  id(72);
  for (uint8_t p : {0, 2, 8}) param(72, p);
}

void TfrmMain::InquireOutputChannels() {
  // The eight outputs are channels 32 to 39 and the steps run from 0 to 7, hence the maximum of 7.
  // The last StepProgress(0) sets the bar back.
  StartProgress(7);
  for (int32_t i = 0; i < 8; ++i) {
    StepProgress(i);
    const int32_t ch = 32 + i;
    InquireChannelId(ch);
    InquireChannelParameters(ch, 0);
    // Tested anew for each output after its first two reads: an output with function 1 skips the
    // other fourteen parameters, which shortens the Load.
    if (CurrentChannelFunction != 1)
      for (uint8_t p : {3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18})
        InquireChannelParameters(ch, p);
    ecbSVFuncChange(Find<vcl::TComboBox>("ecbSVFunction" + std::to_string(i)));
  }
  StepProgress(0);
  CurrentSvChannel = 0;
  SvFocusChannel(nullptr);
}

// From the General page parameter 0 of channel 32 stands for the module, the same one Load reads
// there. From the output page all fifteen parameters are written for each output, whatever its
// function.
void TfrmMain::CommitOutputChannels(bool OnGeneral) {
  if (OnGeneral) {
    CommitChannelParameter(32, 0);
    return;
  }
  StartProgress(7);
  for (int32_t i = 0; i < 8; ++i) {
    StepProgress(i);
    const int32_t ch = 32 + i;
    CommitChannelId(ch);
    for (uint8_t p : {0, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18})
      CommitChannelParameter(ch, p);
  }
  StepProgress(0);
}
