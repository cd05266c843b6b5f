// The main window's configuration files: config.ini (window, device, calibration and page
// settings), default.ini (the pages' factory values, rebuilt at every start), idlists.ini (the
// CAN ID and default-state lists), signals.ini (the eight output signals) and the patterns.ini
// seed. Page controls are stored under keys derived from their names.
#include <algorithm>
#include <memory>

#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "packs/AdvEdit.h"
#include "vcl/ExtCtrls.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/CANMessage.h"
#include "viewer/formats/CANSignal.h"

namespace {

constexpr int32_t kFixedSwitchDelay = 2048;

void EraseFirst(std::string& s, std::string_view what) {
  if (const size_t at = s.find(what); at != std::string::npos) s.erase(at, what.size());
}

// Decides which combos keep their entries in idlists.ini and have them emptied by LoadDefaults.
// The exact letters of the name count: ecbSleep_ID passes, ecbNodeID has no underscore before ID
// and does not.
bool IsListCombo(const std::string& name) {
  return name.find("_ID") != std::string::npos || name.find("SVDefault_State") != std::string::npos;
}

// Visits every value control of Page as the page walk does (hidden controls and labels skipped).
void WalkPage(vcl::TWinControl* Page, const std::function<void(vcl::TControl*)>& Step) {
  // A null page is walked as an empty one. What the walk skips is neither saved nor loaded by the
  // section methods below, which is why ReadConfigIni shows egbSleep while it loads.
  if (!Page) return;
  TReadWriteControlStruc context;
  context.Container = Page;
  context.Page = Page;
  ForEachControl(
      context, [&Step](vcl::TObject*, TReadWriteControlStruc& c) { Step(c.Control); }, nullptr);
}

// As WalkPage, hidden controls included (the lists of every combo are kept).
void WalkAll(vcl::TWinControl* Page, const std::function<void(vcl::TControl*)>& Step) {
  if (!Page) return;
  TReadWriteControlStruc context;
  context.Container = Page;
  context.Page = Page;
  context.VisitAll = true;
  ForEachControl(
      context, [&Step](vcl::TObject*, TReadWriteControlStruc& c) { Step(c.Control); }, nullptr);
}

}  // namespace

// Drops the first ecb, echb, erg and ae_ from the name and raises the rest to capitals:
// ae_SleepTime gives SLEEPTIME, while aeSVMin_Value_Volt0 has no ae_ and gives
// AESVMIN_VALUE_VOLT0. Saving and loading both go through here, so a change to the rule, or to a
// control's name, cuts the link to values already stored. Names that differ only in the prefix
// share one key within a section.
std::string TfrmMain::ControlKey(std::string_view Name) {
  std::string key(Name);
  EraseFirst(key, "ecb");
  EraseFirst(key, "echb");
  EraseFirst(key, "erg");
  EraseFirst(key, "ae_");
  return vcl::UpperCase(key);
}

// Stores one control according to its class. A combo is stored as its text, not its index, so a
// list filled in another order still finds the entry again. An edit is stored only when its type
// is numeric or float, and a control of another class leaves no key.
void TfrmMain::WriteControlValue(vcl::TCustomIniFile& Ini, const std::string& Section,
                                 bool SaveEveryCombo, vcl::TControl* Control) {
  const std::string key = ControlKey(Control->Name());
  if (auto* combo = dynamic_cast<vcl::TCustomComboBox*>(Control)) {
    if (SaveEveryCombo || combo->HelpContext == 1) Ini.WriteString(Section, key, combo->Text());
  } else if (auto* check = dynamic_cast<vcl::TCustomCheckBox*>(Control)) {
    Ini.WriteBool(Section, key, check->Checked());
  } else if (auto* radio = dynamic_cast<vcl::TCustomRadioGroup*>(Control)) {
    Ini.WriteInteger(Section, key, radio->ItemIndex());
  } else if (auto* edit = dynamic_cast<packs::TAdvEdit*>(Control)) {
    if (edit->EditType() == packs::etNumeric)
      Ini.WriteInteger(Section, key, static_cast<int32_t>(edit->IntValue()));
    else if (edit->EditType() == packs::etFloat)
      Ini.WriteFloat(Section, key, edit->FloatValue());
  }
}

// The counterpart of WriteControlValue, with the same keys and the same choice by class. The
// control's present value is the default of each read, so an absent key leaves the control
// unchanged.
void TfrmMain::ReadControlValue(vcl::TCustomIniFile& Ini, const std::string& Section,
                                vcl::TControl* Control) {
  const std::string key = ControlKey(Control->Name());
  if (auto* combo = dynamic_cast<vcl::TCustomComboBox*>(Control)) {
    const std::string text = Ini.ReadString(Section, key, combo->Text());
    const int i = combo->Items().IndexOf(text);
    // A text that is not in the list is still shown as plain text, so a stored value survives even
    // when the list does not offer it.
    if (i >= 0)
      combo->SetItemIndex(i);
    else
      combo->SetText(text);
  } else if (auto* check = dynamic_cast<vcl::TCustomCheckBox*>(Control)) {
    check->SetChecked(Ini.ReadBool(Section, key, check->Checked()));
  } else if (auto* radio = dynamic_cast<vcl::TCustomRadioGroup*>(Control)) {
    radio->SetItemIndex(Ini.ReadInteger(Section, key, radio->ItemIndex()));
  } else if (auto* edit = dynamic_cast<packs::TAdvEdit*>(Control)) {
    if (edit->EditType() == packs::etNumeric)
      edit->SetIntValue(Ini.ReadInteger(Section, key, static_cast<int32_t>(edit->IntValue())));
    else if (edit->EditType() == packs::etFloat)
      edit->SetFloatValue(Ini.ReadFloat(Section, key, edit->FloatValue()));
  }
}

// Hidden controls are not written. In config.ini, which is opened with its old content, their
// earlier values stay; in default.ini, which starts empty, they have no key and ReadControlValue
// later keeps what the control shows.
void TfrmMain::SavePageSection(vcl::TCustomIniFile& Ini, const std::string& Section,
                               bool SaveEveryCombo, vcl::TWinControl* Page) {
  WalkPage(Page, [&](vcl::TControl* c) { WriteControlValue(Ini, Section, SaveEveryCombo, c); });
}

// With Channel below 0 the whole page is loaded. Otherwise only controls whose name contains the
// channel number are read, and the others keep their present values.
void TfrmMain::LoadPageSection(vcl::TCustomIniFile& Ini, const std::string& Section,
                               int32_t Channel, vcl::TWinControl* Page) {
  const std::string channel = Channel >= 0 ? std::to_string(Channel) : "";
  WalkPage(Page, [&](vcl::TControl* c) {
    if (!channel.empty() && c->Name().find(channel) == std::string::npos) return;
    ReadControlValue(Ini, Section, c);
  });
}

// ReadConfigIni and WriteConfigIni both take their sections from this list, so a page is loaded
// from the section it was saved to. The names are part of the file's format, and WriteConfigIni
// compares with MAIN by its exact text.
std::vector<std::pair<std::string, vcl::TTabSheet*>> TfrmMain::PageSections() {
  return {{"ANALOG_CHANNELS", etsAnalog},
          {"DIGITAL_CHANNELS", etsDigital},
          {"MAIN", etsDevice},
          {"DAC_CHANNELS", etsDAC},
          {"PULSE_CHANNELS", etsPulse},
          {"Colwen48_ANALOG_CHANNELS", etsColwen48Analog},
          {"OstrelXX_TERMO_COUPLES", etsTermoCouples},
          {"ACCELEROMETER", etsAccelerometer},
          {"SARVIK_CHANNELS", etsSarvik}};
}

// Needs CalibrationManager to exist, since the tolerances are set on it. The order inside matters
// as well: bit rate first, then the rate lists that depend on it, then the page sections, whose
// combos look their stored texts up in those lists.
void TfrmMain::ReadConfigIni() {
  vcl::TMemIniFile ini(Folders.IniFolder + "config.ini");
  const std::string G = "GENERAL";
  ini.ReadInteger(G, "PAGE_IDX", apcMain->PageCount() - 1);
  apcMain->SetActivePage(etsDevice);  // the window always opens on the first page
  HexFileDir = ini.ReadString(G, "HEX_FILE_DIR", Folders.FirmwareFolder);
  DbcFileDir = ini.ReadString(G, "DBC_FILE_DIR", Folders.LogFolder);
  SelectComboItem(Find<vcl::TComboBox>("ecbEndian"), ini.ReadString(G, "FORMAT", "Intel"));
  auto check = [this](const char* n) { return Find<vcl::TCheckBox>(n); };
  echbLoadData->SetChecked(ini.ReadBool(G, "LOAD_DATA", true));
  check("echbLoadExport")->SetChecked(ini.ReadBool(G, "LOAD_EXPORT", true));
  auto* adcUnits = Find<vcl::TComboBox>("ecbADCUnits");
  SelectComboItem(adcUnits, ini.ReadString(G, "ADC_UNITS", "mVolts"));
  const std::string tcUnits = ini.ReadString(G, "TC_UNITS", "deg C");
  check("echbLoadNodeID")->SetChecked(true);
  ScanBaudRateOption = ini.ReadBool(G, "SCAN_BAUD_RATE", true);
  const std::string hw = ini.ReadString(G, "HW_VERSION", "4.3");
  const int hwIndex = ecbHWVersion->Items().IndexOf(hw);
  if (hwIndex >= 0)
    ecbHWVersion->SetItemIndex(hwIndex);
  else
    ecbHWVersion->SetText(hw);
  MonitorIndex = ini.ReadInteger(G, "MONITOR_INDEX", 0);
  if (MonitorIndex > 2 || MonitorIndex < 0) MonitorIndex = 0;
  int monitorLeft = 0, monitorTop = 0;
  // The origin of the chosen monitor is the default position for a file without one. If that
  // monitor is not connected now, the default stays 0, 0.
  if (vcl::Screen && MonitorIndex < vcl::Screen->MonitorCount()) {
    monitorLeft = vcl::Screen->Monitors(MonitorIndex).BoundsRect.Left;
    monitorTop = vcl::Screen->Monitors(MonitorIndex).BoundsRect.Top;
  }
  StoredLeft = ini.ReadInteger(G, "SCREEN_LEFT", monitorLeft);
  StoredTop = ini.ReadInteger(G, "SCREEN_TOP", monitorTop);
  // WriteConfigIni deletes this key, so a level entered in the file does not outlast the next
  // writing of the configuration.
  FactoryLevel = ini.ReadInteger(G, "MANUFACTURER", 0);
  const int32_t panel = ini.ReadInteger(G, "MSG_PANEL_HEIGHT", pStatusMessages->Height());
  ecbBitRate->SetText(ini.ReadString("DEVICE", "BAUD_RATE", "500 kBit"));
  ini.ReadInteger("DEVICE", "SWITCH_DELAY", kFixedSwitchDelay);
  // stale keys of earlier versions
  ini.DeleteKey("DEVICE", "BIT_RATE");
  ini.EraseSection("INTERFACE");
  for (int i = 0; i <= 22; ++i)
    ini.DeleteKey("MEASUREMENT", "CONV_TABLE_CHNL_" + std::to_string(i));
  ae_SwitchDelay->SetIntValue(kFixedSwitchDelay);
  SwitchDelayShown = kFixedSwitchDelay;
  if (panel > 0) {
    const int h = Height();
    // A panel that would take more than 70 percent of the window is cut to 30 percent: with a
    // height of 600, a stored 450 (4500 > 4200) becomes 180, while 400 stays.
    pStatusMessages->SetHeight(panel * 10 > h * 7 ? h * 3 / 10 : panel);
  }
  auto* tc = Find<vcl::TComboBox>("ecbTCUnits");
  const int tcIndex = tc->Items().IndexOf(tcUnits);
  tc->SetItemIndex(tcIndex >= 0 ? tcIndex : 0);
  CalibrationManager->SetToleranceTCMed(ini.ReadFloat("CALIBRATION", "TOLERANCE_TC_MED", 2.5));
  CalibrationManager->SetToleranceTCLow(ini.ReadFloat("CALIBRATION", "TOLERANCE_TC_LOW", 0.5));
  CalibrationManager->SetToleranceADCMed(ini.ReadFloat("CALIBRATION", "TOLERANCE_ADC_MED", 20));
  CalibrationManager->SetToleranceADCLow(ini.ReadFloat("CALIBRATION", "TOLERANCE_ADC_LOW", 10));
  auto* rates = Find<vcl::TComboBox>("ecbRateDummy");
  rates->Items().Clear();
  const int count = std::clamp(ini.ReadInteger("RATE", "COUNT", 0), 0, 10000);
  for (int i = 0; i < count; ++i) {
    const std::string r = ini.ReadString("RATE", std::to_string(i), "");
    if (!r.empty()) rates->Items().Add(r);
  }
  if (rates->Items().Count() == 0) FillSlowRateList(rates, true);
  FillRateList(Find<vcl::TComboBox>("ecbADC_Rate03"), ecbBitRate->Text(), false, false);
  FillRateList(Find<vcl::TComboBox>("ecbADC_Rate47"), ecbBitRate->Text(), true, false);
  // The page walk skips hidden controls, so the sleep group has to be visible while the sections
  // load; otherwise its settings would keep their creation values.
  egbSleep->SetVisible(true);
  for (const auto& [section, page] : PageSections()) LoadPageSection(ini, section, -1, page);
  egbSleep->SetVisible(false);
  Find<vcl::TCheckBox>("cbNextChannel")
      ->SetChecked(ini.ReadBool("CALIBRATION", "GOTO_NEXT_CHANNEL", false));
  CalibrationChannel = ini.ReadInteger("CALIBRATION", "CHANNEL_IDX", 0);
  MeasurementChannel = ini.ReadInteger("MEASUREMENT", "CHANNEL_IDX", 0);
  ConvTableManager = std::make_unique<mainmgr::TConvTableManager>(Folders);
  BindCalibrationManagers();
  Find<vcl::TRadioGroup>("ergSleepMode")->SetItemIndex(ini.ReadInteger("MAIN", "SLEEPMODE", 0));
  try {
    ini.UpdateFile();
  } catch (const vcl::Exception&) {
    // A read-only configuration stays as it is.
  }
}

// Opens the existing file and changes single keys, so keys not named here survive. FormDestroy
// must call it before it frees CalibrationManager, which is read for the tolerances, and after it
// has set StoredLeft and StoredTop.
void TfrmMain::WriteConfigIni() {
  vcl::TMemIniFile ini(Folders.IniFolder + "config.ini");
  const std::string G = "GENERAL";
  ini.WriteInteger(G, "PAGE_IDX", apcMain->ActivePageIndex());
  ini.WriteString(G, "HEX_FILE_DIR", HexFileDir);
  ini.WriteString(G, "DBC_FILE_DIR", DbcFileDir);
  ini.WriteString(G, "FORMAT", Find<vcl::TComboBox>("ecbEndian")->Text());
  ini.WriteBool(G, "LOAD_DATA", echbLoadData->Checked());
  ini.WriteBool(G, "LOAD_EXPORT", Find<vcl::TCheckBox>("echbLoadExport")->Checked());
  ini.WriteBool(G, "AUTO_ASSIGN_ID", Find<vcl::TCheckBox>("ecbAutoSiignIDs")->Checked());
  ini.WriteString(G, "ADC_UNITS", Find<vcl::TComboBox>("ecbADCUnits")->Text());
  ini.WriteString(G, "TC_UNITS", Find<vcl::TComboBox>("ecbTCUnits")->Text());
  ini.WriteBool(G, "LOAD_NODEID", Find<vcl::TCheckBox>("echbLoadNodeID")->Checked());
  ini.WriteBool(G, "SCAN_BAUD_RATE", ScanBaudRateOption);
  ini.WriteString(G, "HW_VERSION", ecbHWVersion->Text());
  ini.WriteInteger(G, "MONITOR_INDEX", MonitorIndex);
  ini.WriteInteger(G, "SCREEN_TOP", StoredTop);
  ini.WriteInteger(G, "SCREEN_LEFT", StoredLeft);
  ini.WriteInteger(G, "MSG_PANEL_HEIGHT", pStatusMessages->Height());
  ini.DeleteKey(G, "MANUFACTURER");
  ini.WriteFloat("CALIBRATION", "TOLERANCE_TC_MED", CalibrationManager->ToleranceTCMed());
  ini.WriteFloat("CALIBRATION", "TOLERANCE_TC_LOW", CalibrationManager->ToleranceTCLow());
  ini.WriteFloat("CALIBRATION", "TOLERANCE_ADC_MED", CalibrationManager->ToleranceADCMed());
  ini.WriteFloat("CALIBRATION", "TOLERANCE_ADC_LOW", CalibrationManager->ToleranceADCLow());
  // In MAIN only combos with HelpContext 1 are kept; the other sections keep the text of each
  // combo the walk reaches.
  for (const auto& [section, page] : PageSections())
    SavePageSection(ini, section, section != "MAIN", page);
  ini.WriteInteger("CALIBRATION", "CHANNEL_IDX", CalibrationChannel);
  ini.WriteBool("CALIBRATION", "GOTO_NEXT_CHANNEL",
                Find<vcl::TCheckBox>("cbNextChannel")->Checked());
  ini.WriteInteger("MEASUREMENT", "CHANNEL_IDX", MeasurementChannel);
  // Erased first because the list may have become shorter: going from 8 rates to 5 would leave
  // keys 5, 6 and 7 behind.
  ini.EraseSection("RATE");
  auto* rates = Find<vcl::TComboBox>("ecbRateDummy");
  ini.WriteInteger("RATE", "COUNT", rates->Items().Count());
  for (int i = 0; i < rates->Items().Count(); ++i)
    ini.WriteString("RATE", std::to_string(i), rates->Items()[i]);
  ini.UpdateFile();
}

// FormCreate calls this before ReadConfigIni, while the controls still show what the creation gave
// them; called later it would record the user's own settings as factory values. The file is
// deleted before the memory file is opened, so nothing of an earlier run is carried over. The
// pages share the section DEFAULT, so their keys must differ across pages too.
void TfrmMain::WriteDefaultIni() {
  const std::string file = Folders.IniFolder + "default.ini";
  vcl::DeleteFile(file);
  vcl::TMemIniFile ini(file);
  for (vcl::TTabSheet* page : {etsAnalog, etsDigital, etsDAC, etsPulse, etsColwen48Analog,
                               etsTermoCouples, etsAccelerometer, etsSarvik})
    SavePageSection(ini, "DEFAULT", true, page);
  // Without a key, LoadDefaults finds no value for this control and leaves the user's choice as it
  // is.
  ini.DeleteKey("DEFAULT", "ADDITIONALSENSORS");
  auto* rates = Find<vcl::TComboBox>("ecbRateDummy");
  for (int i = 0; i < rates->Items().Count(); ++i)
    ini.WriteString("RATE", std::to_string(i), rates->Items()[i]);
  ini.UpdateFile();
}

// Reloads the active page from default.ini, whole or for one channel: lists emptied, values read,
// lists rebuilt, dependent controls refreshed. LoadingDefaults marks the whole span as a load.
// During creation the call does nothing.
void TfrmMain::LoadDefaults(int32_t Channel) {
  if (Creating) return;
  LoadingDefaults = true;
  vcl::TTabSheet* page = apcMain->ActivePage();
  // The lists of the controls about to be reloaded are emptied (with a channel, only its own:
  // the other channels keep their entries).
  const std::string channelText = Channel >= 0 ? vcl::IntToStr(Channel) : "";
  WalkPage(page, [&channelText](vcl::TControl* c) {
    auto* combo = dynamic_cast<vcl::TComboBox*>(c);
    // Without a channel the text is empty, and find with an empty text succeeds at position 0, so
    // each list combo passes this test.
    if (combo && IsListCombo(combo->Name()) &&
        combo->Name().find(channelText) != std::string::npos) {
      const std::string text = combo->Text();
      combo->Items().Clear();
      combo->SetText(text);
    }
  });
  ecbHwRange->SetItemIndex(0);
  vcl::TMemIniFile ini(Folders.IniFolder + "default.ini");
  LoadPageSection(ini, "DEFAULT", Channel, page);
  if (Channel < 0) {
    // The loaded identifiers pass the exit check (and enter their lists again); default states
    // get their standard lists.
    WalkPage(page, [this](vcl::TControl* c) {
      auto* combo = dynamic_cast<vcl::TComboBox*>(c);
      if (!combo) return;
      if (combo->HelpContext == 1 && combo->Name().find("_ID") != std::string::npos) {
        // Set by hand because no entry into the combo precedes this call; otherwise the exit
        // handler would work with the text of another combo.
        IdTextOnEntry = combo->Text();
        eComboIDExit(combo);
      } else if (combo->Name().find("SVDefault_State") != std::string::npos) {
        FillDefaultStateList(combo);
      }
    });
    // The click handler toggles, so with the panel shown this call closes it.
    if (SvSignalPanelShown) agbSVShowSignalsClick(this);
  }
  RefreshChannelControls(false);
  if (ProductType == 3 && Ops().SupportsAdditionalBoard()) {
    ecbADCRateChange(Find<vcl::TComboBox>("ecbADC_Rate03"));
    Ops().AdditionalSensorsChange();
  }
  actCommit->SetEnabled(true);
  LoadingDefaults = false;
}

// Every list combo of the pages that keep ID lists, hidden ones included.
void TfrmMain::ForEachListCombo(const std::function<void(vcl::TComboBox*)>& Step) {
  for (vcl::TTabSheet* page :
       {etsAnalog, etsDigital, etsColwen48Analog, etsTermoCouples, etsAccelerometer, etsSarvik})
    WalkAll(page, [&Step](vcl::TControl* c) {
      auto* combo = dynamic_cast<vcl::TComboBox*>(c);
      if (combo && IsListCombo(combo->Name())) Step(combo);
    });
}

// Each list gets its own section, named by the full control name in capitals and not by
// ControlKey: ecbSVDefault_State_Volt0 gives ECBSVDEFAULT_STATE_VOLT0. LoadIdLists must form the
// name the same way.
void TfrmMain::SaveIdLists() {
  vcl::TMemIniFile ini(Folders.IniFolder + "idlists.ini");
  ForEachListCombo([&ini](vcl::TComboBox* combo) {
    const std::string section = vcl::UpperCase(combo->Name());
    ini.EraseSection(section);
    ini.WriteInteger(section, "COUNT", combo->Items().Count());
    for (int i = 0; i < combo->Items().Count(); ++i)
      ini.WriteString(section, std::to_string(i), combo->Items()[i]);
  });
  ini.UpdateFile();
}

// Runs after ReadConfigIni, so each combo already shows its configured value. That value is saved
// before the list is cleared and restored afterwards; only the entries come from this file.
void TfrmMain::LoadIdLists() {
  vcl::TMemIniFile ini(Folders.IniFolder + "idlists.ini");
  ForEachListCombo([this, &ini](vcl::TComboBox* combo) {
    const std::string section = vcl::UpperCase(combo->Name());
    const std::string text = combo->Text();
    combo->Items().Clear();
    const int count = std::clamp(ini.ReadInteger(section, "COUNT", 0), 0, 10000);
    for (int i = 0; i < count; ++i) {
      const std::string entry = ini.ReadString(section, std::to_string(i), "");
      if (!entry.empty()) combo->Items().Add(entry);
    }
    // A default-state combo without stored entries gets its standard list.
    if (combo->Items().Count() == 0 && combo->Name().find("SVDefault_State") != std::string::npos) {
      FillDefaultStateList(combo);
      const int i = combo->Items().IndexOf(text);
      if (i >= 0) combo->SetItemIndex(i);
      return;
    }
    combo->SetText(text);
  });
}

// Builds one message with one signal for each output. Absent keys give defaults: CH_OUT_3 gets ID
// 256 + 3 = 259 and a signed Intel signal of 16 bits from bit 0 with factor 1 and offset 0.
void TfrmMain::LoadSignalsIni() {
  TDBCProject* project = SVDBCProcess->GetCurrentProject();
  if (!project) project = SVDBCProcess->NewProject("SVSignals");
  project->ClearMessages();
  vcl::TMemIniFile ini(Folders.IniFolder + "signals.ini");
  for (int k = 0; k < 8; ++k) {
    const std::string section = "CH_OUT_" + std::to_string(k);
    TCANMessage* m = project->AddMessage(section);
    m->SetID(ini.ReadInteger(section, "ID", 256 + k));
    m->SetDLC(8);
    // The active flag travels in the comment text; SaveSignalsIni takes it out again, so both must
    // keep this wording.
    m->SetComment("Active: " + ini.ReadString(section, "ACTIVE", "false"));
    TCANSignal* s = m->AddSignal(section);
    s->SetUnit(ini.ReadString(section, "UNITS", ""));
    s->SetBitLength(ini.ReadInteger(section, "BIT_COUNT", 16));
    s->SetStartBit(ini.ReadInteger(section, "START_BIT", 0));
    s->SetByteOrder(ini.ReadString(section, "BYTE_ORDER", "Intel") == "Intel" ? sboIntel
                                                                              : sboMotorola);
    s->SetFactor(ini.ReadFloat(section, "SCALE", 1.0));
    s->SetOffset(ini.ReadFloat(section, "OFFSET", 0.0));
    const std::string type = ini.ReadString(section, "DATA_TYPE", "Signed");
    s->SetValueType(type == "Signed"       ? svtSigned
                    : type == "IEEE Float" ? svtSingle
                    : type == "Double"     ? svtDouble
                                           : svtUnsigned);
    s->SetMinimum(-32767.5);
    s->Maximum = 32767.5;
  }
}

// Writes each message under its own name, which has to be one of CH_OUT_0 to CH_OUT_7 for
// LoadSignalsIni to find it. The value type itself is the index into kTypes, so the texts must
// stay in the order of the enumeration.
void TfrmMain::SaveSignalsIni() {
  TDBCProject* project = SVDBCProcess->GetCurrentProject();
  if (!project) return;
  vcl::TMemIniFile ini(Folders.IniFolder + "signals.ini");
  static const char* const kTypes[] = {"Unsigned", "Signed", "IEEE Float", "Double"};
  for (int i = 0; i < project->GetMessageCount(); ++i) {
    TCANMessage* m = project->GetMessage(i);
    ini.WriteInteger(m->Name, "ID", m->ID);
    std::string active = "false";
    // Skips the six letters and the colon: from "Active: true, x" the tail " true, x" is cut at
    // the comma and loses its leading blank, giving "true". Without a comma the whole tail is
    // taken. A comment that ends with "Active" is too short and leaves "false".
    if (const size_t at = m->Comment.find("Active");
        at != std::string::npos && at + 7 <= m->Comment.size()) {
      active = m->Comment.substr(at + 7);
      active = active.substr(0, active.find(','));
      active.erase(0, active.find_first_not_of(' '));
    }
    ini.WriteString(m->Name, "ACTIVE", active);
    if (m->GetSignalCount() == 0) continue;
    const TCANSignal* s = m->GetSignal(0);
    ini.WriteString(m->Name, "UNITS", s->Unit);
    ini.WriteInteger(m->Name, "BIT_COUNT", s->BitLength);
    ini.WriteInteger(m->Name, "START_BIT", s->StartBit);
    ini.WriteString(m->Name, "BYTE_ORDER", s->ByteOrder == sboIntel ? "Intel" : "Motorola");
    ini.WriteFloat(m->Name, "SCALE", s->Factor);
    ini.WriteFloat(m->Name, "OFFSET", s->Offset);
    ini.WriteString(m->Name, "DATA_TYPE", kTypes[s->ValueType < 4 ? s->ValueType : 0]);
  }
  ini.UpdateFile();
}

// An existing file is left alone, so edited patterns survive. FormCreate calls this just before it
// reads the patterns for its lists.
void TfrmMain::SeedPatternsIni() {
  const std::string file = Folders.CommonFolder + "patterns.ini";
  if (vcl::FileExists(file)) return;
  vcl::TMemIniFile ini(file);
  ini.WriteInteger("PATTERNS", "COUNT", 4);
  ini.WriteString("PATTERNS", "PATTERN_1", "60 - 1");
  ini.WriteString("PATTERNS", "PATTERN_2", "60 - 2");
  ini.WriteString("PATTERNS", "PATTERN_3", "36 - 1");
  ini.WriteString("PATTERNS", "PATTERN_4", "60 - 1, 10, 42, 50");
  try {
    ini.UpdateFile();
  } catch (const vcl::Exception&) {
    // The common folder may be read-only; the pattern lists then stay empty.
  }
}

// Must run after ReadConfigIni, which reads the level. A level other than 0 opens serial number,
// vendor and hardware version. The product code has two forms with a level each:
// kProductCodeEditLevel enables the edit, kProductSelectLevel shows the combo. The revision number
// stays disabled at each level.
void TfrmMain::ApplyFactoryLevel() {
  const bool on = FactoryLevel != 0;
  eeSerialNumber->SetEnabled(on);
  eeVendorID->SetEnabled(on);
  if (auto* l = Find<vcl::TControl>("lVendorCode")) l->SetVisible(on);
  ecbHWVersion->SetVisible(on);
  // Only identity editing reads the product-code service value.
  const bool codeEditing = FactoryLevel == kProductCodeEditLevel;
  eeProductCode->SetEnabled(codeEditing);
  if (auto* l = Find<vcl::TControl>("lProductCode")) l->SetVisible(codeEditing);
  ecbProductCode->SetVisible(FactoryLevel == kProductSelectLevel);
  eeRevisionNumber->SetEnabled(false);
}
