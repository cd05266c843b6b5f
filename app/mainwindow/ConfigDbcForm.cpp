// The main window's Export and Import actions: the current module's settings read from the pages
// and managers into a configuration database, and such a database written back into the pages.
#include <cctype>
#include <filesystem>

#include "module/CommonFunc.h"
#include "mainwindow/ConfigDbcExport.h"
#include "mainwindow/ConfigDbcImport.h"
#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/PatternEditor.h"
#include "mainwindow/SelectToExport.h"
#include "sim/ProductCodes.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"

namespace fs = std::filesystem;

namespace cfgform {

// The number of projects held by DBCProcess is added to this base for the fourth pin. With two
// projects the sum is 0x10000001, still within the 29 bits of an extended CAN identifier (at most
// 0x1FFFFFFF).
constexpr int32_t kPin4Identifier = 0x0FFFFFFF;

// Controls a page search may take: visible ones first, then any.
bool IsShown(const vcl::TControl* c) {
  // A control's own flag is not enough: it can be visible while the page holding it is hidden, so
  // each parent up to the top is tested. A null pointer passes as shown, so callers test for null
  // first.
  for (; c; c = c->Parent())
    if (!c->Visible()) return false;
  return true;
}

vcl::TControl* FindShownFirst(vcl::TWinControl* Root, const std::string& Part) {
  // The first match among shown controls, else the first of all.
  vcl::TControl* first = FindControlByNamePart(Root, Part);
  if (!first || IsShown(first)) return first;
  // The search calls itself for nested containers, hence a std::function and not a plain lambda.
  // It goes depth first and skips a hidden container with everything inside it. Only controls
  // below Root are tested, so when Root itself lies on a hidden page a match that is visible
  // within Root can still be found.
  std::function<vcl::TControl*(vcl::TWinControl*)> shown =
      [&](vcl::TWinControl* w) -> vcl::TControl* {
    for (int i = 0; i < w->ControlCount(); ++i) {
      vcl::TControl* c = w->Controls(i);
      if (!c || !c->Visible()) continue;
      const std::string up = vcl::UpperCase(c->Name());
      // Both names are compared in upper case. Labels are passed over because their names can
      // contain the same part as the control that holds the value.
      if (up.find(vcl::UpperCase(Part)) != std::string::npos && !dynamic_cast<vcl::TLabel*>(c) &&
          IsValueControl(c))
        return c;
      if (auto* cw = dynamic_cast<vcl::TWinControl*>(c))
        if (vcl::TControl* f = shown(cw)) return f;
    }
    return nullptr;
  };
  vcl::TControl* s = shown(Root);
  // With no shown match the hidden first match is still returned, so a value meant for a hidden
  // control is not lost.
  return s ? s : first;
}

// The import's writes into the main window's controls and status grid.
class TFormImportTarget : public IConfigImportTarget {
 public:
  explicit TFormImportTarget(TfrmMain& Form) : form_(Form) {}
  void WriteControl(const std::string& Group, const std::string& Part,
                    const std::string& Value) override {
    // Group decides where the search starts. An empty one searches the whole window and passes
    // Part on unchanged; one starting with "egb" is the exact name of a container; anything else
    // is a group on the digital page. In the last two cases the key handed to WriteImportedValue
    // is Part with "_" in front.
    if (Group.empty()) {
      WriteImportedValue(FindShownFirst(&form_, Part), Part, Value);
      return;
    }
    if (Group.rfind("egb", 0) == 0) {
      if (auto* box = form_.Find<vcl::TWinControl>(Group))
        WriteImportedValue(FindShownFirst(box, Part), "_" + Part, Value);
      return;
    }
    vcl::TWinControl* page =
        form_.etsDigital ? static_cast<vcl::TWinControl*>(form_.etsDigital) : &form_;
    const std::string key = "_" + Part;
    // These two groups are told apart by a name ending, not by a container: Part "Digit_Rate" of
    // "Inputs" looks for a control whose name contains "Digit_Rate_In".
    if (Group == "Inputs" || Group == "Outputs") {
      WriteImportedValue(FindControlByNamePart(page, Part + (Group == "Inputs" ? "_In" : "_Out")),
                         key, Value);
      return;
    }
    vcl::TWinControl* box = FindGroupByName(Group, page);
    if (box) WriteImportedValue(FindControlByNamePart(box, Part), key, Value);
  }
  void SetUserName(int32_t Slot, const std::string& Name) override {
    if (form_.SetLiveSignalUserName) form_.SetLiveSignalUserName(Slot, Name);
  }
  void SetOutputPattern(const std::string& Group, int32_t Entry,
                        const std::array<uint8_t, 9>& Pattern) override {
    // The entry number is checked before it is used as an index; a number outside PatternEntries
    // leaves everything unchanged.
    if (Entry < 0 || Entry >= static_cast<int32_t>(form_.PatternEntries.size())) return;
    // The file's mask is in the form the window keeps (PatternEditor.h).
    const TPatternArr& entry = Pattern;
    // The stored entry is what the export reads, so it is set first and even when the group or its
    // combo is not found; showing it in the combo comes second.
    form_.PatternEntries[static_cast<size_t>(Entry)] = entry;
    auto* box = form_.Find<vcl::TWinControl>(Group);
    if (auto* combo = dynamic_cast<vcl::TComboBox*>(box ? FindShownFirst(box, "Pattern") : nullptr))
      form_.ShowPatternInCombo(combo, entry);
  }
  void SetOutputDefinition(int32_t Channel, const TCANSignal& Signal,
                           const std::string& DataType) override {
    TCANSignal* s = form_.SvSignal(Channel);
    if (!s) return;
    static const char* const kTypes[] = {"Unsigned", "Signed", "IEEE Float", "Double"};
    // The type is taken from the DataType text, not from Signal.ValueType. The position in the
    // table is the type code, so "IEEE Float" gives 2, and a text that is not listed leaves the
    // signal signed. ConfigExportSettings uses the same order for the way back.
    uint8_t type = svtSigned;
    for (uint8_t i = 0; i < 4; ++i)
      if (DataType == kTypes[i]) type = i;
    s->SetStartBit(Signal.StartBit);
    s->SetBitLength(Signal.BitLength);
    s->SetByteOrder(Signal.ByteOrder);
    s->SetValueType(type);
    s->SetFactor(Signal.Factor);
    s->SetOffset(Signal.Offset);
    s->SetMinimum(Signal.Minimum);
    s->SetMaximum(Signal.Maximum);
    s->SetUnit(Signal.Unit);
  }
  // Without the board handler's question and its immediate commit: the pages follow, and the
  // next Commit sends the board with the channels.
  void ApplyBoard(uint8_t Board) override {
    // Board 2 is passed on together with the IEPE transmit mode: mode 0 gives 2, mode 1 gives 3.
    // Other board codes go through unchanged.
    form_.ApplyNodeBoard(Board == 2 ? static_cast<uint8_t>(2 + form_.IepeTransmitMode) : Board);
  }
  void Report(uint8_t Kind, const std::vector<std::string>& Lines) override {
    vcl::TStringList list;
    for (const std::string& l : Lines) list.Add(l);
    form_.AddStatusMessages("Import DBC", list, Kind);
  }

 private:
  TfrmMain& form_;
};

vcl::TComboBox* Combo(TfrmMain& F, const char* Name) { return F.Find<vcl::TComboBox>(Name); }

// Default stands in for a missing combo only; an existing combo with an empty text returns that
// empty text.
std::string ComboText(TfrmMain& F, const char* Name, const std::string& Default) {
  vcl::TComboBox* c = Combo(F, Name);
  return c ? c->Text() : Default;
}

// An index of -1 (nothing selected) is treated like a missing combo, so with a Default of 0 or
// more the result can be used as an index or have 1 added.
int32_t ComboIndex(TfrmMain& F, const char* Name, int32_t Default) {
  vcl::TComboBox* c = Combo(F, Name);
  return c && c->ItemIndex() >= 0 ? c->ItemIndex() : Default;
}

// The first run of digits of a node-list entry ("2\t\t(S.N. 0x...)" gives "2").
std::string LeadingNumber(const std::string& Text) {
  // Anything before the first digit is skipped. Without a digit both positions end at the text's
  // length and the result is empty. The casts to unsigned char are needed because std::isdigit is
  // undefined for negative values.
  size_t i = 0;
  while (i < Text.size() && !std::isdigit(static_cast<unsigned char>(Text[i]))) ++i;
  size_t e = i;
  while (e < Text.size() && std::isdigit(static_cast<unsigned char>(Text[e]))) ++e;
  return Text.substr(i, e - i);
}

std::string ControlText(TfrmMain& F, const std::string& Name, const std::string& Default) {
  vcl::TControl* c = F.Find<vcl::TControl>(Name);
  return c ? c->Text() : Default;
}

// The selected item's text of a radio group; Default when none is selected.
std::string RadioText(TfrmMain& F, const std::string& Name, const std::string& Default) {
  auto* r = F.Find<vcl::TCustomRadioGroup>(Name);
  return r && r->ItemIndex() >= 0 ? std::string(r->Items()[r->ItemIndex()]) : Default;
}

// The first shown child of a group whose upper-case name contains Part; null when none.
vcl::TControl* ShownChild(vcl::TWinControl* Group, const std::string& Part) {
  // Only direct children are looked at, and only their own visible flag counts, so the result is
  // the same whether or not the page around the group is open. Part has to be given in upper case,
  // since only the control's name is converted.
  if (!Group) return nullptr;
  for (int i = 0; i < Group->ControlCount(); ++i) {
    vcl::TControl* c = Group->Controls(i);
    if (c && c->Visible() && !dynamic_cast<vcl::TLabel*>(c) &&
        vcl::UpperCase(c->Name()).find(Part) != std::string::npos)
      return c;
  }
  return nullptr;
}

int32_t ComboId(TfrmMain& F, const std::string& Name, int32_t Default) {
  vcl::TComboBox* c = F.Find<vcl::TComboBox>(Name);
  return c ? GetComboHexValue(c) : Default;
}

}  // namespace cfgform

using namespace cfgform;

// Everything is read from the controls and fields as they stand, so the wanted node must be
// selected, and its settings read, before the call. Products have different pages; a control that
// is not found gives the default passed beside its name.
TModuleExportSettings TfrmMain::ConfigExportSettings() {
  TModuleExportSettings s;
  s.ProductType = ProductType;
  s.Board = AdditionalBoard;
  vcl::TCheckBox* loadAtExport = Find<vcl::TCheckBox>("echbLoadExport");
  // With "load at export" ticked the byte order comes from the ByteOrder field, otherwise from the
  // combo. In both, 1 means Motorola.
  s.Motorola = loadAtExport && loadAtExport->Checked() ? ByteOrder == 1
                                                       : ComboIndex(*this, "ecbEndian", 0) == 1;
  // The combo counts from 0 and the range number from 1, so the first item, no selection and a
  // missing combo all give range 1.
  s.HwRange = ComboIndex(*this, "ecbHwRange", 0) + 1;
  s.Resolution = CalibrationManager ? CalibrationManager->GetResolution() : 1.0;
  s.AdcUnits = ComboIndex(*this, "ecbADCUnits", 0);
  s.TcUnits = ComboIndex(*this, "ecbTCUnits", 0);
  if (CalibrationManager) {
    // Slot 8 is thermocouple 0 (voltage channels take slots 0 to 7), and its scaling is used for
    // all thermocouples. The start values equal the defaults of TModuleExportSettings.
    double offset = 0, factor = 0.0625;
    CalibrationManager->GetDBCScaling(8, skTC, offset, factor);
    s.TcFactor = factor;
    s.TcOffset = offset;
    s.AccelerometerFactor = CalibrationManager->GetAccelerometerFactor();
  }
  // Appends one group to s.Analog. A group whose rate reads "Not Use" is still appended, with Use
  // false, so the decision is left to the code that builds the groups. A missing rate combo counts
  // as "1000 ms" and therefore as in use.
  auto analog = [&](const char* caption, char kind, int first, const std::string& id,
                    const std::string& rate) {
    TModuleExportSettings::TAnalogGroup g;
    g.Caption = caption;
    g.Kind = kind;
    g.FirstChannel = first;
    g.Id = ComboId(*this, id, 0);
    g.RateText = ComboText(*this, rate.c_str(), "1000 ms");
    g.Use = g.RateText != "Not Use";
    s.Analog.push_back(g);
  };
  const uint8_t t = ProductType;
  const bool thermo = t >= 9 && t <= 11;
  if (t == 3 || t == 12) {
    // On product type 3 the voltage inputs are listed only with board 0 or 3; boards 1 and 2 bring
    // RTD or IEPE groups in their place. Type 12 lists them whatever the board.
    if (t == 12 || AdditionalBoard == 0 || AdditionalBoard == 3) {
      analog("ADC (0-3)", 'A', 0, "ecbADC_ID03", "ecbADC_Rate03");
      analog("ADC (4-7)", 'A', 4, "ecbADC_ID47", "ecbADC_Rate47");
    }
    if (t == 3 && AdditionalBoard == 1) {
      analog("RTD (0-3)", 'R', 0, "ecbRTD_ID03", "ecbRTD_Rate03");
      for (int n = 0; n < 4; ++n)
        s.RtdTypes[n] = ComboText(*this, ("ecbRTD_Type_" + std::to_string(n)).c_str(), "Pt 100");
    }
    s.IepeTransmit = IepeTransmitMode;
    if (t == 3 && AdditionalBoard == 2) {
      // One group message, or one message per channel.
      if (IepeTransmitMode == 0) {
        analog("IEPE (0-3)", 'I', 0, "ecbIEPE_ID03", "ecbIEPE_Rate03");
      } else {
        for (int n = 0; n < 4; ++n) {
          const std::string d = std::to_string(n);
          analog(("IEPE_" + d).c_str(), 'I', n, "ecbIEPE_ID" + d, "ecbIEPE_Rate" + d);
          // back() is the group the call above has just appended. The 1 marks it as a single
          // channel's message; without it the default of 4 channels would stay.
          s.Analog.back().Channels = 1;
        }
      }
    }
  } else if (t == 7) {
    analog("ADC (0-3)", 'A', 0, "ecbColwen48ADC_ID03", "ecbADC_Rate03");
  }
  if (t == 3 || t == 7) {
    analog("TC (0-3)", 'T', 0, "ecbTC_ID03", "ecbTC_Rate03");
    analog("TC (4-7)", 'T', 4, "ecbTC_ID47", "ecbTC_Rate47");
  } else if (thermo) {
    static const char* const kGroups[] = {"03",   "47",   "811",  "1215",
                                          "1619", "2023", "2427", "2831"};
    static const char* const kCaptions[] = {"TC (0-3)",   "TC (4-7)",   "TC (8-11)",  "TC (12-15)",
                                            "TC (16-19)", "TC (20-23)", "TC (24-27)", "TC (28-31)"};
    // Types 9, 10 and 11 have 8, 16 and 32 thermocouples in groups of four. For type 10 the last
    // group is i = 3: caption "TC (12-15)", first channel 12, controls ending in "1215".
    const int groups = t == 9 ? 2 : t == 10 ? 4 : 8;
    for (int i = 0; i < groups; ++i)
      analog(kCaptions[i], 'T', i * 4, std::string("ecbOstrelxxTC_ID") + kGroups[i],
             std::string("ecbOstrelxxTC_Rate") + kGroups[i]);
  }
  for (int n = 0; n < 8; ++n) {
    vcl::TComboBox* c = Find<vcl::TComboBox>("ecbSR_ADC_" + std::to_string(n));
    // 3 is the fallback for a missing combo; ImportConfiguration gives that range the multiplier
    // 1.
    s.SwRanges[n] = c ? ComboNumber(c, 3) : 3;
  }
  const int32_t tcType = ComboIndex(*this, thermo ? "ecbOstrelxxTCType" : "ecbTCType", 0);
  // There is one type combo for the whole module, so all 32 entries get the same index.
  std::fill(s.TcTypes.begin(), s.TcTypes.end(), tcType);
  s.DigitalGroups = t == 3 || t == 7 || t == 12;
  s.DigitalInputsId = ComboId(*this, "ecbDigit_ID_In", 0x185);
  s.DigitalOutputsId = ComboId(*this, "ecbDigit_ID_Out", 0x18A);
  s.DigitalInputsRate = ComboText(*this, "ecbDigit_Rate_In", "100 ms");
  if (s.DigitalGroups)
    for (int n = 1; n <= 4; ++n) {
      TModuleExportSettings::TPin p;
      const std::string d = std::to_string(n);
      // Pin 4 has no identifier of its own: an extended one that stays apart per module.
      p.Id = n < 4 ? ComboId(*this, "ecbCAN_ID_IN" + d, 0)
                   : kPin4Identifier + (DBCProcess ? DBCProcess->GetProjectCount() : 0);
      // The fourth pin's value is far above 0x7FF, the largest standard identifier, so it can only
      // be sent as an extended one.
      p.Extended = n == 4;
      p.FunctionText = ComboText(*this, ("ecbFunction" + d).c_str(), "Not Use");
      p.Function = FunctionTextToCode(p.FunctionText);
      p.ModeOut = ComboText(*this, ("ecbMode_Out" + d).c_str(), "Open collector");
      p.RateText = ComboText(*this, ("ecbPWM_Rate" + d).c_str(), "100 ms");
      p.Edge = RadioText(*this, "ergPWM_Edge" + d, "Rising");
      s.Pins.push_back(p);
    }
  if (t == productcodes::kTypeVoltage)
    for (int n = 0; n < 4; ++n) {
      const std::string d = std::to_string(n);
      auto* use = Find<vcl::TCheckBox>("ecbDAC_Use" + d);
      // A missing check box counts as ticked. The fallback identifiers run from 0x171 for output 0
      // to 0x174 for output 3.
      s.Dacs.push_back({ComboId(*this, "ecbDAC_ID" + d, 0x171 + n), !use || use->Checked()});
    }
  // An output channel's controls: Page "Pulse" or "SV" names them ("ecbPulseFunction1").
  auto output = [&](const std::string& Prefix, int n, const std::string& Page,
                    const std::string& IdName, int32_t DefaultId, size_t Pattern) {
    // The control names are put together from the parts: Page "Pulse", IdName "CAN_ID_IN" and n =
    // 1 give "ecbPulseCAN_ID_IN1".
    const std::string d = std::to_string(n);
    TModuleExportSettings::TOutput o;
    o.Name = Prefix + d;
    o.Prefix = Prefix;
    o.Number = n;
    o.Id = ComboId(*this, "ecb" + Page + IdName + d, DefaultId);
    o.FunctionText = ComboText(*this, ("ecb" + Page + "Function" + d).c_str(), "Not Use");
    o.Function = FunctionTextToCode(o.FunctionText);
    o.Frequency = ControlText(*this, "ae" + Page + "Frequency" + d, "1000");
    o.DutyCycle = ControlText(*this, "ae" + Page + "DutyCycle" + d, "50");
    // The pattern comes from the stored entries and not from a control, so changes in the combos
    // have to be taken over by RefreshExportInputs beforehand. The index is not checked here; the
    // calls below pass 0 to 7 at most.
    o.Pattern = PatternEntries[Pattern];
    return o;
  };
  if (t == productcodes::kTypePulse || t == 6)
    for (int n = 1; n <= 4; ++n) {
      const std::string d = std::to_string(n);
      // The pins are numbered from 1 and the pattern entries from 0, so DIG_1 uses entry 0. The
      // fallback identifiers are 0x161 to 0x164.
      TModuleExportSettings::TOutput o =
          output("DIG_", n, "Pulse", "CAN_ID_IN", 0x160 + n, static_cast<size_t>(n - 1));
      o.PauseLevel = RadioText(*this, "ergPulsePause_Level" + d, "High");
      s.Outputs.push_back(o);
    }
  if (t == productcodes::kTypeVoltageOutput)
    for (int n = 0; n < 8; ++n) {
      const std::string d = std::to_string(n);
      TModuleExportSettings::TOutput o =
          output("CH_OUT_", n, "SV", "CAN_ID", 0x100 + n, static_cast<size_t>(n));
      o.VoltageRange = ComboText(*this, ("ecbSVVoltage_Range" + d).c_str(), "0-10 V");
      o.CurrentRange = ComboText(*this, ("ecbSVCurrent_Range" + d).c_str(), "4-20 mA");
      o.OutputDefinition = true;
      auto* group = Find<vcl::TWinControl>("egbSVChannel" + d);
      // Which controls a channel shows tells which settings it has. A hidden or missing one leaves
      // its Has flag false, and the text of a hidden control is not taken over. ShownChild also
      // accepts a null group and then finds nothing.
      if (vcl::TControl* c = ShownChild(group, "DEFAULT_STATE")) {
        o.HasDefaultState = true;
        o.DefaultState = c->Text();
      }
      vcl::TControl* mn = ShownChild(group, "MIN_VALUE");
      vcl::TControl* mx = ShownChild(group, "MAX_VALUE");
      // The limits count as a pair: with only one of the two edits shown neither is taken.
      if (mn && mx) {
        o.HasLimits = true;
        o.MinValue = mn->Text();
        o.MaxValue = mx->Text();
      }
      if (vcl::TControl* c = ShownChild(group, "HIGH_LEVEL")) {
        o.HasHighLevel = true;
        o.HighLevel = c->Text();
      }
      if (auto* c = dynamic_cast<vcl::TCheckBox*>(ShownChild(group, "INVERTED_LEVEL"))) {
        o.HasInverted = true;
        o.Inverted = c->Checked();
      }
      // Without a signal for the channel the defaults of TOutput stay: 16 bits from bit 0, signed,
      // factor 1.
      if (const TCANSignal* sig = SvSignal(n)) {
        static const char* const kTypes[] = {"Unsigned", "Signed", "IEEE Float", "Double"};
        // The test keeps the index inside the four texts; a code of 4 or more is named "Signed".
        o.DataType = kTypes[sig->ValueType < 4 ? sig->ValueType : 1];
        o.StartBit = sig->StartBit;
        o.BitLength = sig->BitLength;
        o.ValueType = sig->ValueType;
        o.Motorola = sig->ByteOrder == sboMotorola;
        o.Factor = sig->Factor;
        o.Offset = sig->Offset;
        o.Minimum = sig->Minimum;
        o.Maximum = sig->Maximum;
        o.Unit = sig->Unit;
      }
      s.Outputs.push_back(o);
    }
  s.Accelerometer = t == 7;
  s.AccelerometerId = ComboId(*this, "ecbAccelerometer_ID", 0x1A1);
  s.AccelerometerRate = ComboText(*this, "ecbAccelerometer_Rate", "100 ms");
  s.AccelerometerScale = ComboText(*this, "ecbAccelerometer_Scale", "+/- 2 G");
  // These are references to live objects, not copies: the tables belong to ConvTableManager, so
  // the settings are meant for use straight away and not for keeping.
  s.Tables = ConvTableManager.get();
  s.Node = ConvTableManager ? ConvTableManager->CurrentNode() : 0;
  s.UserName = LiveSignalUserName;
  return s;
}

TDBCProject* TfrmMain::BuildExportProject(const std::string& Suffix, int32_t NodeNumber) {
  const std::string type = ConfigDeviceTypeName(ProductType, AdditionalBoard);
  // The file name holds the device type and not the serial number, so modules of the same type
  // share one set of ticked channels. The serial number option is kept in a separate file common
  // to all types.
  TExportSelectionFile selection(Folders.IniFolder + "SelectToExport_" + type + ".ini");
  vcl::TMemIniFile options(Folders.IniFolder + "SelectToExport.ini");
  TExportOptions o;
  o.NodeName = type + Suffix;
  o.ProjectName = Suffix;
  o.IncludeSerial = options.ReadBool("MAIN", "INCLUDE-SER-NUM", false);
  o.NodeNumber = NodeNumber;
  // The project is created before ConfigExportSettings runs, because the fourth pin's identifier
  // is calculated from the project count. Changing this order changes the identifiers written.
  TDBCProject* project = DBCProcess->NewProject(Suffix);
  AddExportMessages(
      *project, CollectExportGroups(ConfigExportSettings()), o,
      [&](const std::string& g, const std::string& c) { return selection.IsSelected(g, c); });
  // For type "Tolvane" and suffix "_SN_12" the text is "Tolvane_3_23_SN_12".
  project->Version = type + "_" + kConfigDbcVersion + Suffix;
  return project;
}

void TfrmMain::SaveExportProject(TDBCProject& Project, const std::string& FileName,
                                 bool NameTheFile) {
  std::error_code ec;
  // With the error_code argument a failed copy does not throw, and SaveToFile is called either
  // way.
  fs::copy_file(Folders.EtcFolder + "empty.dbc", FileName, fs::copy_options::overwrite_existing,
                ec);
  DBCProcess->SaveToFile(&Project, FileName);
  // Kept as the folder in which the next export or import dialog opens.
  DbcFileDir = fs::path(FileName).parent_path().string() + "/";
  vcl::TStringList lines;
  lines.Add("The Configuration was saved");
  if (NameTheFile) lines.Add("in file: " + std::string(QuotedText(FileName)));
  AddStatusMessages("Export DBC", lines, kStatusDone);
}

bool TfrmMain::ExportConfiguration(const std::string& FileName, const std::string& Suffix) {
  // This path shows no dialog: it drops earlier projects, builds one from the pages as they are
  // with node number 0 (single node), and returns false without writing a file when no group ended
  // up in it.
  DBCProcess->ClearProjects();
  TDBCProject* project = BuildExportProject(Suffix, 0);
  if (project->GetMessageCount() == 0) return false;
  SaveExportProject(*project, FileName, false);
  return true;
}

void TfrmMain::RefreshExportInputs() {
  // The output channels' patterns as their combos show them, and the IEPE conversions as their
  // edits give them.
  if (ProductType == productcodes::kTypePulse)
    for (int32_t n = 0; n < 4; ++n) ReadChannelPattern(n, 16);
  if (ProductType == productcodes::kTypeVoltageOutput)
    for (int32_t n = 0; n < 8; ++n) ReadChannelPattern(n, 32);
  if (ProductType == productcodes::kTypeBase && AdditionalBoard == 2) Ops().UpdateIepeConversions();
}

void TfrmMain::ReadExportIdentity() {
  // The order matters: the record is prepared before the inquiries, the product type is detected
  // after the three answers, and code 95 is asked only once the type is known to be the base
  // module.
  PrepareCommandRecord(0x7E5);
  for (uint8_t code : {91, 92, 93}) InquireIdentity(code);
  DetectProductType();
  if (ProductType == productcodes::kTypeBase) InquireIdentity(95);
}

void TfrmMain::InquireAllForExport() {
  // Every channel group of the module, as the channel pages read them.
  const uint8_t page = PageCode;
  // epbInquireClick is run with the analog page's code in place of the open page's. The old code
  // is put back on both ways out, and an exception goes on to the caller, so a failed inquiry does
  // not leave the window with the wrong page code.
  PageCode = kPageAnalog;
  try {
    epbInquireClick(this);
  } catch (...) {
    PageCode = page;
    throw;
  }
  PageCode = page;
}

void TfrmMain::SelectExportNode(size_t Entry) {
  if (Entry >= NodeList.size()) return;
  const std::string id = std::to_string(NodeList[Entry].NodeId);
  // The combo is matched by the number in its text, not by position. The whole number is compared,
  // so node 2 does not match an item starting with "12".
  for (int i = 0; i < ecbNodeID->Items().Count(); ++i)
    if (LeadingNumber(ecbNodeID->Items()[i]) == id) ecbNodeID->SetItemIndex(i);
  // The table manager counts nodes by their place in the list, not by node number, hence Entry and
  // not id.
  if (ConvTableManager && Entry < ConvTableManager->NodeCount())
    ConvTableManager->SetCurrentNode(static_cast<uint8_t>(Entry));
  // This comes last because the inquiry is meant for the node just selected. It also renews
  // ProductType, on which the choice of groups depends.
  ReadExportIdentity();
}

void TfrmMain::actExportExecute(vcl::TObject*) {
  // The export shows several dialogs, during which the action could be started again; the flag
  // turns such a second start away.
  if (ExportRunning) return;
  ExportRunning = true;
  // The destructor does the resetting, so it happens on the early return after a cancelled
  // selection as well as at the normal end. -1 in either number means there was nothing to
  // restore.
  struct End {
    TfrmMain& f;
    int node, convNode;
    ~End() {
      f.ExportRunning = false;
      f.sdMain->DefaultExt = "txt";
      if (node >= 0 && node < f.ecbNodeID->Items().Count()) f.ecbNodeID->SetItemIndex(node);
      if (f.ConvTableManager && convNode >= 0)
        f.ConvTableManager->SetCurrentNode(static_cast<uint8_t>(convNode));
    }
  } end{*this, ecbNodeID->ItemIndex(), ConvTableManager ? ConvTableManager->CurrentNode() : -1};

  // Taken before SelectExportNode changes the combo; the node is looked up again by this number
  // when the export ends.
  const int32_t startNode = GetNodeId();
  RefreshExportInputs();
  // "Load at export": the module's settings are read first; a silent module exports the pages.
  vcl::TCheckBox* loadAtExport = Find<vcl::TCheckBox>("echbLoadExport");
  const bool loadFirst = loadAtExport && loadAtExport->Checked();
  // -1 means the module did not reply. Without an interface manager nothing is asked and the
  // module counts as silent.
  const bool answered = InterfaceManager && InquireFirmwareVersion(false, true) != -1;
  // A multi-node setup with just one listed node is exported like a single module.
  const bool multi = answered && MultiNode && NodeList.size() > 1;
  if (!answered) {
    if (loadFirst)
      vcl::MessageDlg("Can not load settings from " + ProductName +
                          " device.\r\nDefault settings will be exported.",
                      vcl::mtWarning, {vcl::mbOK}, 0);
    if (ecbHWVersion) HWVersionChange(ecbHWVersion);
  } else if (!multi) {
    // Only a single module is read here. With several nodes, readNode reads each one just before
    // its project is built, since the pages hold one module at a time.
    if (loadFirst) {
      SwitchToConfigMode(false);
      InquireAllForExport();
      SwitchAllToOperation();
    }
    PrepareCommandRecord(0x7E5);
    for (uint8_t code : {92, 93}) InquireIdentity(code);
  }

  sdMain->InitialDir = DbcFileDir;
  sdMain->Filter = "DBC File (*.dbc)|*.dbc";
  sdMain->DefaultExt = "dbc";
  DBCProcess->ClearProjects();
  // One entry per module: its node-list entry (-1 single node), suffix and device type name.
  struct Entry {
    int32_t node = -1;
    std::string suffix, type;
  };
  std::vector<Entry> entries;
  bool separateFiles = true;
  if (multi) {
    if (ConvTableManager) {
      // A failed load is reported and the export goes on.
      try {
        ConvTableManager->LoadFromFiles(false);
      } catch (const std::exception& e) {
        AddStatusMessage("", "Export DBC", e.what(), kStatusError, true);
      }
    }
    // The answer decides only about the files per module. The combined file is offered in both
    // cases, after the loop in exportAll.
    separateFiles = vcl::MessageDlg("Do you want to export all configurations in different files?",
                                    vcl::mtConfirmation, vcl::mbYesNo, 0) == vcl::mrYes;
    // This first pass reads only the identities. The serial number is taken after
    // SelectExportNode, when the edit shows that node's value.
    for (size_t i = 0; i < NodeList.size(); ++i) {
      SelectExportNode(i);
      entries.push_back({static_cast<int32_t>(i), ConfigSerialSuffix(eeSerialNumber->Text()),
                         ConfigDeviceTypeName(ProductType, AdditionalBoard)});
    }
  } else {
    entries.push_back({-1, ConfigSerialSuffix(eeSerialNumber ? eeSerialNumber->Text() : ""),
                       ConfigDeviceTypeName(ProductType, AdditionalBoard)});
  }

  // The channel selection: nothing to choose ends the export silently; OK keeps the choices.
  {
    TfrmSelectToExport select(this, Folders.IniFolder);
    for (const Entry& e : entries) {
      // The groups depend on product type and board, so the node is selected again before its
      // settings are collected.
      if (e.node >= 0) SelectExportNode(static_cast<size_t>(e.node));
      select.AddDevice(e.type, CollectExportGroups(ConfigExportSettings()));
    }
    vcl::TMemIniFile options(Folders.IniFolder + "SelectToExport.ini");
    select.cbIncludeSerial->SetChecked(options.ReadBool("MAIN", "INCLUDE-SER-NUM", false));
    if (!select.AnyTabVisible() || select.ShowModal() != vcl::mrOk) {
      // Only identities were read: the node selected before shows its own again.
      if (multi)
        for (size_t i = 0; i < NodeList.size(); ++i)
          if (NodeList[i].NodeId == startNode) SelectExportNode(i);
      return;
    }
    // The choices are stored before any project is built, because BuildExportProject reads both
    // the ticked channels and the serial number option back from the files.
    select.FormCloseOk();
    options.WriteBool("MAIN", "INCLUDE-SER-NUM", select.cbIncludeSerial->Checked());
    // TMemIniFile keeps changes in memory until this call; without it BuildExportProject would
    // open the file and find the old option.
    options.UpdateFile();
  }

  const std::string date = vcl::FormatDateTime("dd-mm-yy", vcl::Now());
  std::vector<const TDBCProject*> projects;
  std::vector<std::string> suffixes;
  std::vector<const Entry*> kept;
  auto readNode = [&](const Entry& e) {
    // A single module has entry -1 and was already read above if that was wanted. For a node, the
    // module is put in configuration mode for the inquiry and everything returns to operation
    // afterwards.
    if (e.node < 0) return;
    SelectExportNode(static_cast<size_t>(e.node));
    SwitchToConfigMode(true);
    InquireAllForExport();
    SwitchAllToOperation();
  };
  auto exportAll = [&] {
    for (const Entry& e : entries) {
      readNode(e);
      TDBCProject* project = nullptr;
      if (separateFiles) {
        sdMain->FileName = ConfigDbcFileName(e.type, date, e.suffix);
        // A cancelled dialog skips this module entirely: it is not added to the lists below and so
        // is missing from the combined file too.
        if (!sdMain->Execute()) continue;
        project = BuildExportProject(
            e.suffix, e.node >= 0 ? NodeList[static_cast<size_t>(e.node)].NodeId : 0);
        SaveExportProject(*project, sdMain->FileName, entries.size() > 1);
      } else {
        // separateFiles is false only with several nodes, where each entry has a valid list
        // position, so the index needs no test here.
        project = BuildExportProject(e.suffix, NodeList[static_cast<size_t>(e.node)].NodeId);
      }
      projects.push_back(project);
      suffixes.push_back(e.suffix);
      // The pointers stay valid because entries does not grow any more once the selection form has
      // been shown.
      kept.push_back(&e);
    }
    if (!multi || projects.empty()) return;

    // The combined file: refused while two modules share an identifier. A repair gives the
    // modules new IDs: their messages are read again.
    bool duplicates = false;
    // When identifiers were reassigned, the projects built above still hold the old ones, so they
    // are dropped and built again from fresh readings. Going through kept retains the order, and
    // suffixes still fits. Only when nothing was reassigned is the check for duplicates needed.
    if (AutoAssignIds()) {
      projects.clear();
      for (const Entry* e : kept) {
        readNode(*e);
        projects.push_back(
            BuildExportProject(e->suffix, NodeList[static_cast<size_t>(e->node)].NodeId));
      }
    } else {
      duplicates = CheckDuplicateIds();
    }
    TDBCProject* all = duplicates ? nullptr : DBCProcess->NewProject("All");
    // Two tests lead to the same message: the check on the modules' identifiers, and
    // CombineNodeProjects finding an identifier in two projects.
    if (!all || !CombineNodeProjects(projects, *all)) {
      AddStatusMessage("", "Export DBC", "Not exported. Duplicate ID found.", kStatusError, true);
      return;
    }
    all->Version = CombinedVersionText(suffixes);
    sdMain->FileName = CombinedDbcFileName(date);
    if (sdMain->Execute()) SaveExportProject(*all, sdMain->FileName, true);
  };
  try {
    exportAll();
    // The pages show the node selected before the export again.
    if (multi)
      for (size_t i = 0; i < NodeList.size(); ++i)
        if (NodeList[i].NodeId == startNode) {
          // A full reading is needed, unlike after a cancelled selection, because the pages now
          // hold the settings of the last exported module.
          readNode({static_cast<int32_t>(i), "", ""});
        }
  } catch (const std::exception& e) {
    AddStatusMessage("", "Export DBC", e.what(), kStatusError, true);
  }
}

bool TfrmMain::ImportConfiguration(const std::string& FileName) {
  TFormImportTarget target(*this);
  TConfigImportContext c;
  c.ProductType = ProductType;
  c.Board = AdditionalBoard;
  c.DeviceName = GetProductTypeName(ProductType, true);
  c.Serial = eeSerialNumber ? eeSerialNumber->Text() : "";
  c.MultiNode = MultiNode && NodeList.size() > 1;
  const double resolution = CalibrationManager ? CalibrationManager->GetResolution() : 1.0;
  const int32_t hw = ComboIndex(*this, "ecbHwRange", 0) + 1;
  for (int n = 0; n < 8; ++n) {
    vcl::TComboBox* sr = Find<vcl::TComboBox>("ecbSR_ADC_" + std::to_string(n));
    const int32_t range = sr ? ComboNumber(sr, 3) : 3;
    // Range 1 multiplies by 4, range 2 by 2 and the others by 1. With hardware range 2, a
    // resolution of 0.5 and range 1 the factor is 2 * 0.5 * 4 = 4 millivolts per count.
    c.VoltageFactors[n] = hw * resolution * (range == 1 ? 4 : range == 2 ? 2 : 1);
  }
  c.Tables = ConvTableManager.get();
  c.Node = ConvTableManager ? ConvTableManager->CurrentNode() : 0;
  c.Target = &target;
  TConfigImportResult r;
  ImportRunning = true;
  // The flag stays set through the table writing and the refresh hook below and is cleared on each
  // way out, exceptions included.
  struct End {
    bool& flag;
    ~End() { flag = false; }
  } end{ImportRunning};
  // When the import fails the function ends here: the folder is not remembered, no tables are
  // written and the refresh hook is not called.
  if (!ImportConfigurationFile(*DBCProcess, FileName, c, &r)) return false;
  DbcFileDir = fs::path(FileName).parent_path().string() + "/";
  if (r.TablesChanged && ConvTableManager) {
    // A running measurement stops while the tables are written and read back, then restarts
    // on the imported pages (the module is not read again).
    const bool measuring = MeasurementRunning && MeasurementModeHook;
    if (measuring) MeasurementModeHook(false);
    try {
      // Saving comes first: loading first would replace the imported tables with the old contents
      // of the files. An error is reported, after which the measurement still restarts and the
      // import still counts as done.
      ConvTableManager->SaveToFiles(false);
      ConvTableManager->LoadFromFiles(false);
    } catch (const std::exception& e) {
      AddStatusMessage("", "Import DBC", e.what(), kStatusError, true);
    }
    if (measuring) {
      // Set before the hook starts the measurement, so that the start can already see it.
      MeasurementRestartPending = true;
      MeasurementModeHook(true);
    }
  }
  // Called last, so the refresh works with the tables as they were read back.
  if (ImportRefreshHook) ImportRefreshHook();
  return true;
}

void TfrmMain::actImportExecute(vcl::TObject*) {
  vcl::TOpenDialog open(this);
  open.InitialDir = DbcFileDir;
  open.Filter = "CAN DBC Files (*.dbc)|*.dbc";
  if (!open.Execute()) return;
  // Remembered beforehand because the import writes into the window's controls and can change the
  // selection.
  const int node = ecbNodeID->ItemIndex();
  const bool imported = ImportConfiguration(open.FileName);
  // The node selection returns and the controls that follow the node and the ADC rates do.
  if (node >= 0 && node < ecbNodeID->Items().Count()) ecbNodeID->SetItemIndex(node);
  if (!imported) return;
  for (int group = 0; group < 2; ++group) {
    ecbADCRateChange(Find<vcl::TComboBox>(group == 0 ? "ecbADC_Rate03" : "ecbADC_Rate47"));
  }
}
