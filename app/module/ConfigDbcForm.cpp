// The main window's Export and Import actions: the current module's settings read from the pages
// and managers into a configuration database, and such a database written back into the pages.
#include <filesystem>

#include "module/ConfigDbcExport.h"
#include "module/ConfigDbcImport.h"
#include "module/ControlWalks.h"
#include "module/ErrorManager.h"
#include "module/MainForm.h"
#include "module/SelectToExport.h"
#include "vcl/Dialogs.h"
#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"

namespace fs = std::filesystem;

namespace cfgform {

// Controls a page search may take: visible ones first, then any.
bool IsShown(const vcl::TControl* c) {
  // A control's own Visible flag says nothing about its ancestors, so the whole parent chain is
  // checked: a visible combo on a hidden page does not count as shown. A null control passes as
  // shown.
  for (; c; c = c->Parent())
    if (!c->Visible()) return false;
  return true;
}

vcl::TControl* FindShownFirst(vcl::TWinControl* Root, const std::string& Part) {
  // The first match among shown controls, else the first of all.
  vcl::TControl* first = FindControlByNamePart(Root, Part);
  // No match at all, or a first match that is already shown, ends the search here. A hidden first
  // match starts a second walk and is kept as the fallback.
  if (!first || IsShown(first)) return first;
  std::function<vcl::TControl*(vcl::TWinControl*)> shown = [&](vcl::TWinControl* w) -> vcl::TControl* {
    for (int i = 0; i < w->ControlCount(); ++i) {
      vcl::TControl* c = w->Controls(i);
      // A hidden child is dropped with everything inside it, so a result of this walk has no
      // hidden ancestor below Root.
      if (!c || !c->Visible()) continue;
      const std::string up = vcl::UpperCase(c->Name());
      if (up.find(vcl::UpperCase(Part)) != std::string::npos && !dynamic_cast<vcl::TLabel*>(c) &&
          !dynamic_cast<vcl::TCustomGroupBox*>(c) && !dynamic_cast<vcl::TTabSheet*>(c))
        return c;
      if (auto* cw = dynamic_cast<vcl::TWinControl*>(c))
        if (vcl::TControl* f = shown(cw)) return f;
    }
    return nullptr;
  };
  vcl::TControl* s = shown(Root);
  return s ? s : first;
}

// The import's writes into the main window's controls and status grid.
class TFormImportTarget : public IConfigImportTarget {
 public:
  explicit TFormImportTarget(TfrmMain& Form) : form_(Form) {}
  // Group chooses where to search: an empty one means the whole window, Inputs and Outputs select
  // by name suffix, and other names are looked up as a group box. With Part "ID" and Group
  // "Inputs" the search is for "ID_In".
  void WriteControl(const std::string& Group, const std::string& Part, const std::string& Value) override {
    if (Group.empty()) {
      WriteImportedValue(FindShownFirst(&form_, Part), Part, Value);
      return;
    }
    vcl::TWinControl* page = form_.etsDigital ? static_cast<vcl::TWinControl*>(form_.etsDigital) : &form_;
    const std::string key = "_" + Part;
    if (Group == "Inputs" || Group == "Outputs") {
      WriteImportedValue(FindControlByNamePart(page, Part + (Group == "Inputs" ? "_In" : "_Out")), key, Value);
      return;
    }
    // FindGroupByName looks at direct children only, so a group box nested deeper is not found,
    // and the value is then dropped without a message.
    vcl::TWinControl* box = FindGroupByName(Group, page);
    if (box) WriteImportedValue(FindControlByNamePart(box, Part), key, Value);
  }
  void SetUserName(int32_t Slot, const std::string& Name) override {
    if (form_.SetLiveSignalUserName) form_.SetLiveSignalUserName(Slot, Name);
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

std::string ComboText(TfrmMain& F, const char* Name, const std::string& Default) {
  vcl::TComboBox* c = Combo(F, Name);
  return c ? c->Text() : Default;
}

int32_t ComboIndex(TfrmMain& F, const char* Name, int32_t Default) {
  vcl::TComboBox* c = Combo(F, Name);
  // ItemIndex is -1 when nothing is selected, so Default covers both a missing combo and an empty
  // selection.
  return c && c->ItemIndex() >= 0 ? c->ItemIndex() : Default;
}

int32_t ComboId(TfrmMain& F, const std::string& Name, int32_t Default) {
  vcl::TComboBox* c = F.Find<vcl::TComboBox>(Name);
  // Default stands in only for a missing combo. A combo whose text holds no hexadecimal number
  // gives 0, because GetComboHexValue returns 0 then.
  return c ? GetComboHexValue(c) : Default;
}

}  // namespace cfgform

using namespace cfgform;

// An export calls this twice, first to list the channels in the selection dialog and then to build
// the messages. Controls are found by name, so a renamed combo silently falls back to the default
// given here.
TModuleExportSettings TfrmMain::ConfigExportSettings() {
  TModuleExportSettings s;
  s.ProductType = ProductType;
  s.Board = AdditionalBoard;
  vcl::TCheckBox* loadAtExport = Find<vcl::TCheckBox>("echbLoadExport");
  // With the load-at-export box ticked the byte order comes from ByteOrder, otherwise from the
  // endian combo; in both cases 1 means Motorola.
  s.Motorola = loadAtExport && loadAtExport->Checked() ? ByteOrder == 1 : ComboIndex(*this, "ecbEndian", 0) == 1;
  s.HwRange = ComboIndex(*this, "ecbHwRange", 0) + 1;
  s.Resolution = CalibrationManager ? CalibrationManager->GetResolution() : 1.0;
  s.AdcUnits = ComboIndex(*this, "ecbADCUnits", 0);
  s.TcUnits = ComboIndex(*this, "ecbTCUnits", 0);
  if (CalibrationManager) {
    double offset = 0, factor = 0.0625;
    CalibrationManager->GetDBCScaling(8, skTC, offset, factor);
    s.TcFactor = factor;
    s.TcOffset = offset;
    s.AccelerometerFactor = CalibrationManager->GetAccelerometerFactor();
  }
  auto analog = [&](const char* caption, char kind, int first, const std::string& id, const std::string& rate) {
    TModuleExportSettings::TAnalogGroup g;
    g.Caption = caption;
    g.Kind = kind;
    g.FirstChannel = first;
    g.Id = ComboId(*this, id, 0);
    g.RateText = ComboText(*this, rate.c_str(), "1000 ms");
    // The group is added even when its rate is "Not Use"; only Use records that it is off. A
    // missing rate combo counts as in use at 1000 ms.
    g.Use = g.RateText != "Not Use";
    s.Analog.push_back(g);
  };
  const uint8_t t = ProductType;
  const bool thermo = t >= 9 && t <= 11;
  if (t == 3 || t == 12) {
    if (t == 12 || AdditionalBoard == 0 || AdditionalBoard == 3) {
      analog("ADC (0-3)", 'A', 0, "ecbADC_ID03", "ecbADC_Rate03");
      analog("ADC (4-7)", 'A', 4, "ecbADC_ID47", "ecbADC_Rate47");
    }
  } else if (t == 7) {
    analog("ADC (0-3)", 'A', 0, "ecbColwen48ADC_ID03", "ecbADC_Rate03");
  }
  if (t == 3 || t == 7) {
    analog("TC (0-3)", 'T', 0, "ecbTC_ID03", "ecbTC_Rate03");
    analog("TC (4-7)", 'T', 4, "ecbTC_ID47", "ecbTC_Rate47");
  } else if (thermo) {
    static const char* const kGroups[] = {"03", "47", "811", "1215", "1619", "2023", "2427", "2831"};
    static const char* const kCaptions[] = {"TC (0-3)",   "TC (4-7)",   "TC (8-11)",  "TC (12-15)",
                                            "TC (16-19)", "TC (20-23)", "TC (24-27)", "TC (28-31)"};
    // Type 9 gives 2 groups, type 10 gives 4 and type 11 gives 8, each of four channels. For type
    // 10 the last pass has i = 3: caption "TC (12-15)", first channel 12 and combo names ending in
    // "1215".
    const int groups = t == 9 ? 2 : t == 10 ? 4 : 8;
    for (int i = 0; i < groups; ++i)
      analog(kCaptions[i], 'T', i * 4, std::string("ecbOstrelxxTC_ID") + kGroups[i],
             std::string("ecbOstrelxxTC_Rate") + kGroups[i]);
  }
  for (int n = 0; n < 8; ++n) {
    vcl::TComboBox* c = Find<vcl::TComboBox>("ecbSR_ADC_" + std::to_string(n));
    s.SwRanges[n] = c ? ComboNumber(c, 3) : 3;
  }
  const int32_t tcType = ComboIndex(*this, thermo ? "ecbOstrelxxTCType" : "ecbTCType", 0);
  std::fill(s.TcTypes.begin(), s.TcTypes.end(), tcType);
  s.DigitalGroups = t == 3 || t == 7 || t == 12;
  s.DigitalInputsId = ComboId(*this, "ecbDigit_ID_In", 0x185);
  s.DigitalOutputsId = ComboId(*this, "ecbDigit_ID_Out", 0x18A);
  s.DigitalInputsRate = ComboText(*this, "ecbDigit_Rate_In", "100 ms");
  if (s.DigitalGroups)
    for (int n = 1; n <= 4; ++n) {
      TModuleExportSettings::TPin p;
      const std::string d = std::to_string(n);
      p.Id = ComboId(*this, "ecbDigit_ID" + d, 0);
      p.FunctionText = ComboText(*this, ("ecbFunction" + d).c_str(), "Not Use");
      // A text outside the function table gives code 0, while a missing combo supplies "Not Use"
      // and so gives code 1.
      p.Function = FunctionTextToCode(p.FunctionText);
      p.ModeOut = ComboText(*this, ("ecbMode_Out" + d).c_str(), "Open collector");
      s.Pins.push_back(p);
    }
  s.Accelerometer = t == 7;
  s.AccelerometerId = ComboId(*this, "ecbAccelerometer_ID", 0x1A1);
  s.AccelerometerRate = ComboText(*this, "ecbAccelerometer_Rate", "100 ms");
  s.AccelerometerScale = ComboText(*this, "ecbAccelerometer_Scale", "+/- 2 G");
  // The settings borrow the table manager without owning it, so they must not be used after
  // ConvTableManager is gone.
  s.Tables = ConvTableManager.get();
  s.Node = ConvTableManager ? ConvTableManager->CurrentNode() : 0;
  s.UserName = LiveSignalUserName;
  return s;
}

// Builds the database anew from the pages and the stored selection. When no selected channel
// yields a message it returns false before the target file is touched. Both ini files are opened
// here, so the dialog's choices have to be stored before the call.
bool TfrmMain::ExportConfiguration(const std::string& FileName, const std::string& Suffix) {
  const std::string type = ConfigDeviceTypeName(ProductType, AdditionalBoard);
  TExportSelectionFile selection(Folders.IniFolder + "SelectToExport_" + type + ".ini");
  vcl::TMemIniFile options(Folders.IniFolder + "SelectToExport.ini");
  TExportOptions o;
  o.NodeName = type + Suffix;
  o.ProjectName = Suffix;
  o.IncludeSerial = options.ReadBool("MAIN", "INCLUDE-SER-NUM", false);
  DBCProcess->ClearProjects();
  TDBCProject* project = DBCProcess->NewProject(Suffix);
  AddExportMessages(*project, CollectExportGroups(ConfigExportSettings()), o,
                    [&](const std::string& g, const std::string& c) { return selection.IsSelected(g, c); });
  if (project->GetMessageCount() == 0) return false;
  project->Version = type + "_" + kConfigDbcVersion + Suffix;
  std::error_code ec;
  fs::copy_file(Folders.EtcFolder + "empty.dbc", FileName, fs::copy_options::overwrite_existing, ec);
  DBCProcess->SaveToFile(project, FileName);
  DbcFileDir = fs::path(FileName).parent_path().string() + "/";
  AddStatusMessage("", "Export DBC", "The Configuration was saved", kStatusDone, true);
  return true;
}

void TfrmMain::actExportExecute(vcl::TObject*) {
  // Blocks a second export while this one is still running. Each way out below has to clear the
  // flag, or the action would do nothing from then on.
  if (ExportRunning) return;
  ExportRunning = true;
  // "Load at export": the module's settings are read first; a silent module exports the pages.
  vcl::TCheckBox* loadAtExport = Find<vcl::TCheckBox>("echbLoadExport");
  // The module is asked for its firmware version whether or not the box is ticked; -1 counts as no
  // answer.
  const bool answered = InterfaceManager && InquireFirmwareVersion(false, true) != -1;
  if (loadAtExport && loadAtExport->Checked()) {
    if (answered)
      epbInquireClick(this);
    else
      vcl::MessageDlg("Can not load settings from " + ProductName + " device.\r\nDefault settings will be exported.",
                      vcl::mtWarning, {vcl::mbOK}, 0);
  }
  const std::string suffix = ConfigSerialSuffix(eeSerialNumber ? eeSerialNumber->Text() : "");
  const std::string type = ConfigDeviceTypeName(ProductType, AdditionalBoard);
  // The channel selection: nothing to choose ends the export silently; OK keeps the choices.
  {
    TfrmSelectToExport select(this, Folders.IniFolder);
    select.AddDevice(type, CollectExportGroups(ConfigExportSettings()));
    vcl::TMemIniFile options(Folders.IniFolder + "SelectToExport.ini");
    select.cbIncludeSerial->SetChecked(options.ReadBool("MAIN", "INCLUDE-SER-NUM", false));
    if (!select.AnyTabVisible() || select.ShowModal() != vcl::mrOk) {
      ExportRunning = false;
      return;
    }
    select.FormCloseOk();
    options.WriteBool("MAIN", "INCLUDE-SER-NUM", select.cbIncludeSerial->Checked());
    // TMemIniFile holds changes in memory until UpdateFile, and ExportConfiguration opens the same
    // file again, so the write must happen here.
    options.UpdateFile();
  }
  sdMain->InitialDir = DbcFileDir;
  sdMain->Filter = "DBC File (*.dbc)|*.dbc";
  sdMain->DefaultExt = "dbc";
  sdMain->FileName = ConfigDbcFileName(type, vcl::FormatDateTime("dd-mm-yy", vcl::Now()), suffix);
  if (sdMain->Execute()) {
    try {
      ExportConfiguration(sdMain->FileName, suffix);
    } catch (const std::exception& e) {
      AddStatusMessage("", "Export DBC", e.what(), kStatusError, true);
    }
  }
  // The dialog belongs to the form and outlives this export, so its default extension is set back
  // to txt.
  sdMain->DefaultExt = "txt";
  ExportRunning = false;
}

// Collects what the importer needs to know about this module, lets it write through
// TFormImportTarget and then stores changed tables. False means the import itself failed; an error
// while storing the tables is only reported, and the result is still true.
bool TfrmMain::ImportConfiguration(const std::string& FileName) {
  TFormImportTarget target(*this);
  TConfigImportContext c;
  c.ProductType = ProductType;
  c.Board = AdditionalBoard;
  c.DeviceName = GetProductTypeName(ProductType, true);
  c.Serial = eeSerialNumber ? eeSerialNumber->Text() : "";
  const double resolution = CalibrationManager ? CalibrationManager->GetResolution() : 1.0;
  const int32_t hw = ComboIndex(*this, "ecbHwRange", 0) + 1;
  for (int n = 0; n < 8; ++n) {
    vcl::TComboBox* sr = Find<vcl::TComboBox>("ecbSR_ADC_" + std::to_string(n));
    const int32_t range = sr ? ComboNumber(sr, 3) : 3;
    // Software range 1 multiplies by 4, range 2 by 2 and any other by 1. With hardware range 2,
    // resolution 1.0 and software range 1 the factor is 2 * 1.0 * 4 = 8.
    c.VoltageFactors[n] = hw * resolution * (range == 1 ? 4 : range == 2 ? 2 : 1);
  }
  c.Tables = ConvTableManager.get();
  c.Node = ConvTableManager ? ConvTableManager->CurrentNode() : 0;
  c.Target = &target;
  TConfigImportResult r;
  if (!ImportConfigurationFile(*DBCProcess, FileName, c, &r)) return false;
  DbcFileDir = fs::path(FileName).parent_path().string() + "/";
  if (r.TablesChanged && ConvTableManager) {
    try {
      // Saving has to come before loading: loading first would read files that lack the imported
      // tables.
      ConvTableManager->SaveToFiles(false);
      ConvTableManager->LoadFromFiles(false);
    } catch (const std::exception& e) {
      AddStatusMessage("", "Import DBC", e.what(), kStatusError, true);
    }
  }
  return true;
}

void TfrmMain::actImportExecute(vcl::TObject*) {
  vcl::TOpenDialog open(this);
  // Export and import share DbcFileDir, so the dialog opens in the folder last used successfully
  // by either of them.
  open.InitialDir = DbcFileDir;
  open.Filter = "CAN DBC Files (*.dbc)|*.dbc";
  if (open.Execute()) ImportConfiguration(open.FileName);
}
