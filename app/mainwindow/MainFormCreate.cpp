// Creation of the main window, its folders, its layout on resize, the close query and what it
// writes and frees when it goes.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "calibration/FormHelpers.h"
#include "module/ApplyAppManager.h"
#include "module/CommonFunc.h"
#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "module/MainFormHelpers.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"
#include "vcl/SysUtils.h"
#include "viewer/export/RecordingConverter.h"
#include "viewer/workspace/Colors.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "module/RateCodes.h"
#include "vcl/ExtCtrls.h"
#include <algorithm>
#include <functional>
#include "win/library.h"

namespace fs = std::filesystem;

namespace {

// True only when both files could be read and are equal. A file_size that fails yields the largest
// value, which differs from a real size; if both fail, the values agree and the error code
// decides. Equal sizes also keep the compare below, which checks only the end of the first file,
// inside the second.
bool SameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb));
}

void AddItems(vcl::TComboBox* combo, std::initializer_list<const char*> items, int selected) {
  if (!combo) return;
  combo->Items().Clear();
  for (const char* s : items) combo->Items().Add(s);
  combo->SetItemIndex(selected);
}

}  // namespace

// Builds the paths from the program folder, each with its closing slash, so that other methods
// append file names directly. ProgramFolderOverride, when set, takes the place of the executable's
// folder. It must run before the first method that opens an ini file, hence before LoadSignalsIni
// in FormCreate.
void TfrmMain::CreateFolders() {
  std::string program = ProgramFolderOverride.empty()
                            ? vcl::ExtractFilePath(win::GetModuleFileName(nullptr))
                            : ProgramFolderOverride;
  program = vcl::IncludeTrailingPathDelimiter(program);
  Folders.ProgramFolder = program;
  Folders.IniFolder = program + "ini/";
  Folders.LogFolder = program + "log/";
  Folders.EtcFolder = program + "etc/";
  Folders.FirmwareFolder = program + "firmware/";
  Folders.CommonFolder = ParentFolder(program) + "Common Files/Pentrel Cal/";
  Folders.ConvTablesFolder = Folders.CommonFolder + "ConvTables/";
  Folders.ChannelPropFolder = Folders.CommonFolder + "ChannelProp/";

  // The old channel-name folder moves into ChannelProp. A file is removed from the old folder
  // only once the target holds the same content; the folder goes when nothing is left in it.
  const std::string old = Folders.IniFolder + "chn_names/";
  if (vcl::DirectoryExists(old)) {
    vcl::ForceDirectories(Folders.ChannelPropFolder);
    CopyFilesByExtension(old, Folders.ChannelPropFolder, "*.*");
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(old, ec)) {
      // Subfolders and links are passed over; a single one is enough to keep the old folder from
      // being empty and so from being removed.
      if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
      const fs::path target = fs::path(Folders.ChannelPropFolder) / e.path().filename();
      // The comparison, not the copy call, decides: if the target is absent or holds other
      // content, the old file stays.
      if (SameContent(e.path(), target)) fs::remove(e.path(), ec);
    }
    if (fs::is_empty(old, ec) && !ec) {
      fs::remove(old, ec);
    } else {
      std::cerr << "The folder " << old << " is kept: some of its files differ from those in "
                << Folders.ChannelPropFolder << " or could not be copied.\n";
    }
  }
  for (const std::string& f : {Folders.IniFolder, Folders.ChannelPropFolder, Folders.LogFolder,
                               Folders.EtcFolder, Folders.FirmwareFolder, Folders.CommonFolder,
                               Folders.ConvTablesFolder, Folders.LogFolder + "Calibration"})
    if (!vcl::DirectoryExists(f)) vcl::ForceDirectories(f);
  const std::string table = "V-uA.yct";
  // The supplied table is copied only when the target folder has none, so a table changed by the
  // user is not replaced.
  if (!vcl::FileExists(Folders.ConvTablesFolder + table) &&
      vcl::FileExists(Folders.EtcFolder + table))
    vcl::CopyFile(Folders.EtcFolder + table, Folders.ConvTablesFolder + table, true);
}

void TfrmMain::ApplyFormStyleHook(vcl::TCustomForm* Form) { Ops().ApplyMainFormStyle(Form); }

void TfrmMain::ListBoxDrawItem(vcl::TWinControl* Control, int Index, vcl::TRect Rect,
                               vcl::TOwnerDrawState State) {
  auto* list = dynamic_cast<vcl::TCustomListBox*>(Control);
  // An owner-drawn list may ask for an item that is not there, for instance index -1 when it is
  // empty; drawing is skipped then.
  if (!list || Index < 0 || Index >= list->Items().Count()) return;
  vcl::TCanvas& canvas = list->Canvas();
  if (State.Contains(vcl::odSelected)) {
    if (ToolBarStyler) canvas.Brush().Color = ToolBarStyler->ButtonAppearance.Normal.BorderColor;
    canvas.Font().SetColor(vcl::clBlack);
  }
  canvas.FillRect(Rect);
  canvas.TextOut(Rect.Left + 2, Rect.Top, list->Items()[Index]);
}

// In each channel group the voltage controls of the design serve as patterns: a row of kCopies
// makes a control of the same kind under another name, at the same place in the same group. The
// copies start hidden, since they lie on top of one another and of their source. If a pattern
// control is missing from the design, its rows are skipped for that channel.
void TfrmMain::BuildOutputChannelControls() {
  // name and source are name stems without the channel number. A null label makes no caption, and
  // a null text or suffix counts as empty.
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
    // rfind with position 0 tests only the start of the name. egbSVChannel has 12 letters, so the
    // rest is the number: egbSVChannel6 gives n as the text 6 and the Tag 7, because the Tags
    // count from 1.
    if (!group || group->Name().rfind("egbSVChannel", 0) != 0) continue;
    const std::string n = group->Name().substr(12);
    group->SetTag(vcl::StrToIntDef(n, 0) + 1);
    FillDefaultStateList(Find<vcl::TComboBox>("ecbSVDefault_State_Volt" + n));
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
        // Leaves room for text, suffix and one more character, but at least 10, or 13 for
        // frequencies. The longest period value needs 7 + 4 + 1 = 12 and gets 12; the highest
        // frequency needs 6 + 4 + 1 = 11 and gets 13.
        e->MaxLength =
            std::max<int>(std::string(c.name).find("Freq") != std::string::npos ? 13 : 10,
                          static_cast<int>(text.size() + e->Suffix.size()) + 1);
        e->SetText(text);
        copy = e;
      } else if (auto* combo = dynamic_cast<vcl::TComboBox*>(source)) {
        auto* cb = new vcl::TComboBox(this);
        // WriteControlValue and LoadDefaults look at HelpContext to choose combos, so a copy must
        // carry the value of its source.
        cb->HelpContext = combo->HelpContext;
        copy = cb;
      }
      if (!copy) continue;
      copy->SetName(std::string(c.name) + n);
      copy->SetParent(group);
      copy->SetBounds(source->Left(), source->Top(), source->Width(), source->Height());
      if (auto* cb = dynamic_cast<vcl::TComboBox*>(copy)) {
        const std::string name = cb->Name();
        // The copy starts with no entries, so lists of a known kind are filled here, chosen by the
        // name just given; the pattern combo matches neither test and stays empty for now.
        if (name.find("Default_State") != std::string::npos)
          FillDefaultStateList(cb);
        else if (name.find("Current_Range") != std::string::npos)
          FillCurrentRangeList(cb);
      }
      // The output function shows the set of its own kind.
      copy->SetVisible(false);
      if (c.label) {
        // Follows the names of the design's labels: ecbSVCurrent_Range loses its first three
        // letters and the underscore and becomes lSVCurrentRange plus the channel number, beside
        // the existing lSVVoltageRange.
        std::string label = std::string(c.name).substr(3);
        label.erase(std::remove(label.begin(), label.end(), '_'), label.end());
        auto* l = new vcl::TLabel(this);
        l->SetName("l" + label + n);
        l->SetParent(group);
        l->SetCaption(c.label);
        if (auto* over = Find<vcl::TControl>("lSVVoltageRange" + n))
          l->SetBounds(over->Left(), over->Top(), over->Width(), over->Height());
        l->SetVisible(false);
      }
    }
    // Duty cycle and frequency take the place and width of the range combo.
    if (auto* range = Find<vcl::TControl>("ecbSVVoltage_Range" + n))
      for (const char* e : {"aeSVDutyCycle", "aeSVFrequency"})
        if (auto* edit = Find<vcl::TControl>(e + n)) {
          edit->SetParent(group);
          edit->SetBounds(range->Left(), range->Top(), range->Width(), edit->Height());
        }
  }
}

namespace {

vcl::TControl* Named(const TfrmMain& f, const std::string& name) {
  return f.Find<vcl::TControl>(name);
}

// fromEnd counts back from the last item: with 8 items, 0 removes index 7 and 1 removes index 6. A
// list too short for it stays as it is.
void RemoveItem(vcl::TComboBox* combo, int fromEnd) {
  if (!combo) return;
  const int i = combo->Items().Count() - 1 - fromEnd;
  if (i >= 0) combo->Items().Delete(i);
}

// Every control below Root, depth first.
void VisitTree(vcl::TWinControl* Root, const std::function<void(vcl::TControl*)>& Step) {
  // Root itself is not passed to Step. The children are read by index while the walk runs, so Step
  // must not add, remove or reparent controls.
  if (!Root) return;
  for (int i = 0; i < Root->ControlCount(); ++i) {
    vcl::TControl* c = Root->Controls(i);
    Step(c);
    if (auto* w = dynamic_cast<vcl::TWinControl*>(c)) VisitTree(w, Step);
  }
}

// Places b at the position of a (left and top).
void PlaceAt(vcl::TControl* b, const vcl::TControl* a) {
  // Only the position is taken; b keeps its size. Either pointer may be null, so callers need not
  // check the names they look up.
  if (a && b) b->SetBounds(a->Left(), a->Top(), b->Width(), b->Height());
}

}  // namespace

void TfrmMain::FillCurrentRangeList(vcl::TComboBox* Combo) {
  if (!Combo) return;
  Combo->Items().Clear();
  for (const char* r : {"4-20 mA", "0-20 mA", "0-24 mA"}) Combo->Items().Add(r);
  Combo->SetItemIndex(0);
}

// Toggles between the full design width and a width 222 smaller, which makes room for the signal
// panel. Callers that want the panel closed rely on this: FormResize first sets SvSignalPanelShown
// to true, and LoadDefaults calls only when it is set. With a design width of 690 the channel
// panel shrinks to 468, and a button 80 wide moves to 468 - 80 - 10 = 378.
void TfrmMain::agbSVShowSignalsClick(vcl::TObject*) {
  auto* channels = Find<vcl::TControl>("pSVChannels");
  auto* button = Find<vcl::TControl>("agbSVShowSignals");
  if (!channels) return;
  if (SvChannelsDesignWidth == 0) SvChannelsDesignWidth = channels->Width();
  SvSignalPanelShown = !SvSignalPanelShown;
  channels->SetWidth(SvSignalPanelShown ? SvChannelsDesignWidth - 222 : SvChannelsDesignWidth);
  if (button) {
    button->Hint = SvSignalPanelShown ? "Hide signal properties" : "Show signal properties";
    button->SetLeft(channels->Width() - button->Width() - 10);
  }
  if (auto* signals = Find<vcl::TControl>("pSVSignals")) signals->SetVisible(SvSignalPanelShown);
}

namespace {

// The radio button of a channel label: the sibling with the label's Tag.
vcl::TRadioButton* RadioOfLabel(vcl::TControl* Label) {
  // Label and radio button are linked by nothing but an equal Tag under the same parent, so Tags
  // must be unique among the radio buttons of a group; the first match wins.
  auto* group = Label ? Label->Parent() : nullptr;
  if (!group) return nullptr;
  for (int i = 0; i < group->ControlCount(); ++i)
    if (auto* rb = dynamic_cast<vcl::TRadioButton*>(group->Controls(i));
        rb && rb->Tag() == Label->Tag())
      return rb;
  return nullptr;
}

}  // namespace

void TfrmMain::egbMeasureMouseDown(vcl::TObject* Sender, vcl::TMouseButton, vcl::TShiftState, int,
                                   int) {
  auto* rb = dynamic_cast<vcl::TRadioButton*>(Sender);
  if (!rb || !rb->Visible() || !rb->Enabled()) return;
  rb->SetChecked(true);
  // Tags count from 1 and channels from 0: the button with Tag 5 selects channel 4.
  MeasurementChannel = static_cast<int32_t>(rb->Tag()) - 1;
}

// Serves the labels of both the measurement and the calibration groups. It climbs from the radio
// button through its parents: if etsCalibration is among them the calibration channel is set,
// otherwise the measurement channel. A hidden or disabled button changes neither.
void TfrmMain::lConvTblClick(vcl::TObject* Sender) {
  auto* rb = RadioOfLabel(dynamic_cast<vcl::TControl*>(Sender));
  if (!rb || !rb->Visible() || !rb->Enabled()) return;
  rb->SetChecked(true);
  const int32_t slot = static_cast<int32_t>(rb->Tag()) - 1;
  for (vcl::TControl* p = rb->Parent(); p; p = p->Parent())
    if (p == etsCalibration) {
      CalibrationChannel = slot;
      return;
    }
  MeasurementChannel = slot;
}

// The click part runs first so that the channel is selected; the scope channel toggles only if the
// button ended up checked, and only when ToggleChannel has been set.
void TfrmMain::lConvTblDblClick(vcl::TObject* Sender) {
  lConvTblClick(Sender);
  if (auto* rb = RadioOfLabel(dynamic_cast<vcl::TControl*>(Sender)); rb && rb->Checked())
    if (ScopeLink.ToggleChannel) ScopeLink.ToggleChannel(static_cast<int32_t>(rb->Tag()) - 1);
}

// Each dependent control follows its switch, and a switch that is not found counts as off.
// FormCreate calls it after the configuration is loaded, because the loaded values decide.
void TfrmMain::SyncSleepControls() {
  auto enable = [this](const char* name, bool on) {
    if (auto* c = Find<vcl::TControl>(name)) c->SetEnabled(on);
  };
  auto* mode = Find<vcl::TRadioGroup>("ergSleepMode");
  enable("ae_PentrelSleepTime", mode && mode->ItemIndex() == 1);  // "After Time"
  auto* activity = Find<vcl::TCheckBox>("ecbCANActivity");
  enable("ae_SleepTime", activity && activity->Checked());
  auto* deep = Find<vcl::TCheckBox>("ecbDeepSleep");
  enable("ecbSleep_ID", deep && deep->Checked());
  enable("lSleepID", deep && deep->Checked());
}

void TfrmMain::ApplyStylerColors() {
  SetStylerColors(GetAccentColor(), GetAccentLightColor(), ToolBarStyler, MenuStyler);
}

void TfrmMain::FormCreate(vcl::TObject*) {
  Creating = true;
  // 1: look
  AccentColor = GetAccentColor();
  AccentLightColor = GetAccentLightColor();
  ApplyStylerColors();
  TMainFormLook look;
  look.ToolBarOfficeStyler = ToolBarStyler;
  look.MenuOfficeStyler = MenuStyler;
  // The look holds a lambda bound to this window, so FormDestroy replaces the look with an empty
  // one.
  look.ListBoxDrawItem = [this](vcl::TWinControl* c, int i, vcl::TRect r, vcl::TOwnerDrawState s) {
    ListBoxDrawItem(c, i, r, s);
  };
  SetMainFormLook(look);
  Ops().ApplyMainFormStyle(this);
  // 2: fixed layout
  SetWidth(710);
  if (auto* g = Named(*this, "egbSVChannel6")) g->SetBounds(6, 340, g->Width(), g->Height());
  if (auto* g = Named(*this, "egbSVChannel7")) g->SetBounds(6, 394, g->Width(), g->Height());
  auto* svChannels = Named(*this, "pSVChannels");
  if (auto* b = Named(*this, "agbSVShowSignals"); b && svChannels)
    b->SetLeft(svChannels->Width() - b->Width() - 10);
  if (svChannels) SvChannelsDesignWidth = svChannels->Width();
  LayoutRightEdge = Width() - 10;
  if (auto* c = Named(*this, "ecbSVDefault_State_Volt0")) SvDefaultStateLeft = c->Left();
  if (auto* g = Named(*this, "egbADCThermoCouples")) AdcThermoTop = g->Top();
  // 3: the design lists that end in rates the modules do not run at
  for (int i = 1; i <= 3; ++i)
    for (int k = 0; k < 2; ++k)
      RemoveItem(Find<vcl::TComboBox>("ecbPWM_Rate" + std::to_string(i)), 0);
  for (const char* n : {"ecbColwen48ADC_Rate03", "ecbDigit_Rate_In", "ecbColwen48TC_Rate03",
                        "ecbColwen48TC_Rate47"})
    RemoveItem(Find<vcl::TComboBox>(n), 1);
  // Each pass removes the last entry but one, so A, B, C, D becomes A, B, D and then A, D.
  for (int k = 0; k < 2; ++k) RemoveItem(Find<vcl::TComboBox>("ecbAccelerometer_Rate"), 1);
  // 4: folders
  CreateFolders();
  // 5: the output signals and their bit-layout view
  if (auto* grid = Find<packs::TAdvStringGrid>("asgSVSignal")) {
    DBCMsgCfg = std::make_unique<TDBCMsgCfg>(grid, true);
    DBCMsgCfg->SetSelectionColor(vcl::clSilver);
  }
  SVDBCProcess->NewProject("SVSignals");
  LoadSignalsIni();
  // 6: the cable picture of the USB interface
  if (auto* image = Find<vcl::TImage>("imgUSBDriver")) {
    image->SetVisible(false);
    const std::string picture = Folders.EtcFolder + "USBcable.jpg";
    if (vcl::FileExists(picture)) {
      try {
        image->Picture().LoadFromFile(picture);
      } catch (const std::exception& e) {
        std::cerr << picture << ": " << e.what() << "\n";
      }
    }
  }
  // 7: the viewer's forms get the main window's look and colour; the recording converter's
  // progress shows in the main window's bar
  TfrmColors::FormStyleHook = [this](vcl::TComponent* c) {
    // The hook is a static member and would outlive this window, so FormDestroy resets it, and
    // likewise the two callbacks given to the recording converter below.
    if (auto* f = dynamic_cast<vcl::TCustomForm*>(c)) ApplyFormStyleHook(f);
  };
  if (frmGlobal) {
    if (ToolBarStyler) frmGlobal->HighlightColor = ToolBarStyler->SelectedColor;
    if (TRecordingConverter* converter = frmGlobal->RecordingConverter) {
      converter->OnLoadRange = [this](int Max) { StartProgress(Max); };
      converter->OnLoadPosition = [this](int Position) {
        if (Position != pbProgress->Position()) StepProgress(Position);
      };
    }
  }
  // 8: save window, measurement and calibration panels
  sdMain->DefaultExt = "txt";
  if (auto* l = Named(*this, "lRanged")) l->SetCaption("");
  ThermocoupleTypeCombo = Find<vcl::TComboBox>("ecbTCType");
  auto* measureAdc = Named(*this, "pMeasureADC");
  if (auto* scope = Named(*this, "pMeasureScope"); scope && measureAdc)
    scope->SetTop(measureAdc->Top() + measureAdc->Height());
  auto* analogInputs = Named(*this, "egbAnalogInputs");
  for (const char* g : {"egbCalibrationTC1623", "egbCalibrationRTD03"})
    PlaceAt(Named(*this, g), analogInputs);
  if (auto* g = Named(*this, "egbCalibrationTC2431"); g && analogInputs)
    g->SetBounds(analogInputs->Left() + analogInputs->Width() + 10, analogInputs->Top(), g->Width(),
                 g->Height());
  // Panels and scroll bar share one edge derived from the tolerance group: with the group at 500,
  // right is 496, the panels become 480 wide and the bar starts at 480.
  if (auto* noise = Named(*this, "egbNoiseTolerance")) {
    int right = noise->Left() - 4;
    for (const char* p : {"pCalChannelsMain", "pCalChannelsMore"})
      if (auto* c = Named(*this, p)) c->SetWidth(right - 16);
    if (auto* bar = Named(*this, "ssbCalMainMore")) bar->SetLeft(right - 16);
  }
  // 9
  ecbNodeID->Items().Clear();
  ecbNodeID->Items().Add("1");
  ecbNodeID->SetItemIndex(0);
  // 10: managers and the initial states
  PatternManager = std::make_unique<TPatternManager>();
  CalibrationManager = std::make_unique<mainmgr::TCalibrationManager>();
  FirmwareManager = std::make_unique<mainmgr::TFirmwareManager>();
  for (const char* f : {"Ostrel_XX_B08_F029.hex", "Colwen_48_B07_F004.hex", "Pentrel_B05_F032.hex",
                        "Sarvik_B09_F002.hex"})
    FirmwareManager->AddFile(f);
  // Resets the whole state part of the window in one assignment, so a field of it that needs
  // another value must be set after this line; Creating is therefore raised again directly below.
  static_cast<TMainWindowState&>(*this) = TMainWindowState{};
  Creating = true;
  SetStatusLogEnabled(true);
  // 11: popup items measured in the menu styler's size
  for (const char* m : {"apmScopeAll", "apmFormula"}) HookMenuItemMeasure(Find<vcl::TMenu>(m));
  // 12: rate and function lists
  for (const char* n :
       {"ecbADC_Rate03", "ecbADC_Rate47", "ecbTC_Rate03", "ecbTC_Rate47", "ecbDigit_Rate_In"})
    if (auto* c = Find<vcl::TComboBox>(n)) {
      for (int k = 0; k < 2 && c->Items().Count() > 0; ++k) c->Items().Delete(0);
      c->SetItemIndex(1);
    }
  // Rebuilds a rate list as the slow rates, the given faster ones and the entry for an unused
  // channel, then selects the third item. It runs before WriteDefaultIni, so on the pages saved
  // there this selection is the one recorded as factory value.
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
  for (const char* n :
       {"ecbOstrelxxTC_Rate03", "ecbOstrelxxTC_Rate47", "ecbOstrelxxTC_Rate811",
        "ecbOstrelxxTC_Rate1215", "ecbOstrelxxTC_Rate1619", "ecbOstrelxxTC_Rate2023",
        "ecbOstrelxxTC_Rate2427", "ecbOstrelxxTC_Rate2831"})
    slowList(n, {"50 ms"});
  for (int i = 0; i < 8; ++i) {
    auto* f = Find<vcl::TComboBox>("ecbSVFunction" + std::to_string(i));
    const int period = f ? f->Items().IndexOf("Period") : -1;
    if (period > 0) f->Items().Delete(period);
  }
  for (const char* n : {"ecbADC_Rate03", "ecbADC_Rate47"})
    slowList(n, {"50 ms", "10 ms", "5 ms", "1 ms"});
  for (const char* n :
       {"ecbIEPE_Rate03", "ecbIEPE_Rate0", "ecbIEPE_Rate1", "ecbIEPE_Rate2", "ecbIEPE_Rate3"})
    AddItems(Find<vcl::TComboBox>(n), {"10 ms", "5 ms", "1 ms"}, 2);
  for (int i = 1; i <= 3; ++i)
    FillPulseFunctionList(Find<vcl::TComboBox>("ecbFunction" + std::to_string(i)), 3);
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    AddItems(Find<vcl::TComboBox>("ecbPulseFunction" + n),
             {"Not Use", "Frequency", "Pattern", "PWM", "Output State", "Period"}, 0);
    AddItems(Find<vcl::TComboBox>("ecbMode_OutPulse" + n), {"Single pulse", "Frequency", "Pattern"},
             0);
    AddItems(Find<vcl::TComboBox>("ecbPulse_Pattern" + n), {"60 - 1", "60 - 2", "36 - 1", "36 - 2"},
             0);
  }
  AddItems(Find<vcl::TComboBox>("ecbTCUnits"), {"deg C", "K", "deg F"}, 0);
  // 13-14: not identified yet; the output channels
  SetCalibrationRows(1, 16, true);
  ProductType = productcodes::kTypeUnknown;
  ApplyProductLayout(false);
  // The copies must exist before WriteDefaultIni, ReadConfigIni and LoadIdLists walk the pages,
  // and before BindOutputChannelCopies handles them.
  BuildOutputChannelControls();
  BindOutputChannelCopies();
  // 15: output patterns
  SeedPatternsIni();
  LoadPatternLists(ReadPatternTexts(Folders.CommonFolder + "patterns.ini"));
  // 16: the RTD and IEPE groups live on the analog page, at the place of the ADC group
  etsAdditional->SetTabVisible(false);
  auto* adcGroup = Named(*this, "egbADCChannels");
  for (const char* g : {"egbRTDChannels", "egbIEPEChannels"})
    if (auto* group = Find<vcl::TControl>(g)) {
      // The parent changes first, because a control's position is relative to its parent.
      group->SetParent(etsAnalog);
      PlaceAt(group, adcGroup);
    }
  auto* measureInputs = Named(*this, "egbMeasureInputs");
  for (const char* g : {"egbMeasureRTD", "egbMeasureIEPE"}) PlaceAt(Named(*this, g), measureInputs);
  if (auto* iepe = Find<vcl::TWinControl>("egbIEPEChannels")) {
    auto* all = Named(*this, "egbIEPE03");
    auto* first = Named(*this, "egbIEPE0");
    if (all && first) {
      all->SetParent(iepe);
      PlaceAt(all, first);
      const int left = all->Left(), top = all->Top() + all->Height() + 7;
      // The combined-mode groups in a two-by-two grid below it; each channel's own group (the
      // individual mode) at the place of its combined-mode group.
      for (int n = 0; n < 4; ++n) {
        const std::string s = std::to_string(n);
        auto* combi = Named(*this, "egbIEPECombi" + s);
        if (combi) {
          combi->SetParent(iepe);
          // With left 10, top 100 and groups of 200 by 50, group 0 goes to 10, 100; group 1 to 2 *
          // 10 + 200 = 220, 100; group 2 to 10, 157 and group 3 to 220, 157. The gap between the
          // columns equals the left margin, the gap between the rows is 7.
          combi->SetBounds(n % 2 == 0 ? left : 2 * left + combi->Width(),
                           top + (n / 2) * (combi->Height() + 7), combi->Width(), combi->Height());
        }
        if (auto* g = Named(*this, "egbIEPE" + s)) {
          g->SetParent(iepe);
          if (combi) g->SetBounds(combi->Left(), combi->Top(), g->Width(), g->Height());
        }
      }
    }
    UpdateIepeLayout();
  }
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
  VisitTree(etsCalibration, [](vcl::TControl* c) {
    // The whole chain of parents is searched, so an edit nested deeper inside the tolerance group
    // stays enabled as well.
    for (vcl::TControl* p = c->Parent(); p; p = p->Parent())
      if (p->Name() == "egbNoiseTolerance") return;
    if (auto* e = dynamic_cast<packs::TAdvEdit*>(c)) e->SetEnabled(false);
  });
  // 20
  CalibrationChannel = -1;
  if (auto* l = Named(*this, "lCalUnits")) l->SetCaption("");
  // 21: the nominal values of the calibration report settings are applied when the calibration
  // manager is bound to the window (config.ini below)
  // 22-23: no page change or version handling while values are loaded
  apcMain->OnChange = nullptr;
  ecbHWVersion->OnChange = nullptr;
  if (!ErrorManager) ErrorManager = std::make_unique<TErrorManager>();
  PageCode = kPageGeneral;
  FrameScopeList = std::make_unique<mainmgr::TPlainScopeTabs>();
  FrameScopeList->AddTab();
  CurrentScopeTab = PreviousScopeTab = 0;
  UpdateScopeTabs();
  // 24: config.ini
  ReadConfigIni();
  // 25: the IEPE conversions; an ADC group below 1 ms runs its rate handler
  Ops().UpdateIepeConversions();
  for (int g = 0; g < 2; ++g)
    if (auto* rate = Find<vcl::TComboBox>(g == 0 ? "ecbADC_Rate03" : "ecbADC_Rate47");
        rate && RateTextToMicroseconds(rate->Text()) < 1000)
      ecbADCRateChange(rate);
  // 26: page changes set the page code and go to the page-change step
  apcMain->OnChange = [this](vcl::TObject*) {
    // A page without a code yields 0 and leaves PageCode at the last page that had one.
    if (const uint8_t code = PageCodeOf(apcMain->ActivePage())) PageCode = code;
    Ops().PageChanged();
  };
  RefreshChannelControls(false);
  SyncSleepControls();
  Ops().AdditionalSensorsChange();
  // 27: the measurement values
  if (auto* rb = Named(*this, "rbAccelerometer")) PlaceAt(rb, Named(*this, "rbConvTblIn4"));
  if (auto* l = Named(*this, "lAccelerometer")) PlaceAt(l, Named(*this, "lConvTblIn4"));
  if (auto* measured = Named(*this, "aeMeasured")) {
    if (auto* units = Named(*this, "lUnitsMeasure")) units->SetTop(measured->Top() + 4);
    if (auto* debug = Named(*this, "aeDebugInfo")) {
      debug->SetTop(measured->Top() + measured->Height() + 10);
      debug->SetVisible(false);
    }
  }
  if (auto* multi = Find<vcl::TWinControl>("pMultyMeasure")) {
    multi->SetHeight(58);
    // The children go to one row, with labels 4 lower than the rest so that their text lines up
    // with the edits: a top of 6 puts the labels at 10.
    const int top = Named(*this, "aeValMeasure") ? Named(*this, "aeValMeasure")->Top() : 6;
    for (int i = 0; i < multi->ControlCount(); ++i)
      multi->Controls(i)->SetTop(dynamic_cast<vcl::TLabel*>(multi->Controls(i)) ? top + 4 : top);
    multi->SetVisible(false);
  }
  // 28: stored position
  SetBounds(StoredLeft, StoredTop, Width(), Height());
  // 29: ID lists
  LoadIdLists();
  // 30: channel choice by radio button and label
  for (const char* g : {"egbMeasureInputs", "egbMeasureDigital", "egbMeasureTC", "egbMeasureTC815",
                        "egbMeasureTC1623", "egbMeasureTC2431", "egbMeasureRTD", "egbMeasureIEPE"})
    if (auto* group = Find<vcl::TWinControl>(g))
      for (int i = 0; i < group->ControlCount(); ++i) {
        vcl::TControl* c = group->Controls(i);
        if (dynamic_cast<vcl::TRadioButton*>(c)) {
          c->OnMouseDown = [this](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x,
                                  int y) { egbMeasureMouseDown(s, b, sh, x, y); };
        } else if (dynamic_cast<vcl::TLabel*>(c)) {
          c->OnClick = [this](vcl::TObject* s) { lConvTblClick(s); };
          c->OnDblClick = [this](vcl::TObject* s) { lConvTblDblClick(s); };
        }
      }
  for (const char* g : {"egbAnalogInputs", "egbThermoCouples", "egbCalibrationTC815",
                        "egbCalibrationRTD03", "egbCalibrationTC1623", "egbCalibrationTC2431"})
    if (auto* group = Find<vcl::TWinControl>(g))
      for (int i = 0; i < group->ControlCount(); ++i) {
        vcl::TControl* c = group->Controls(i);
        if (dynamic_cast<vcl::TLabel*>(c))
          c->OnClick = [this](vcl::TObject* s) { lConvTblClick(s); };
        // A double click in the calibration groups does not toggle a scope channel, so a handler
        // already on the control is taken off.
        if (dynamic_cast<vcl::TRadioButton*>(c) || dynamic_cast<vcl::TLabel*>(c))
          c->OnDblClick = nullptr;
      }
  // 31: factory mode
  ApplyFactoryLevel();
  ecbHWVersion->OnChange = [this](vcl::TObject* s) { HWVersionChange(s); };
  ecbProductCode->OnChange = [this](vcl::TObject* s) { ecbProductCodeChange(s); };
  // Assigning the handler does not run it, so at a factory level it is called once to bring the
  // window in line with the product code shown.
  if (FactoryLevel > 0) ecbProductCodeChange(ecbProductCode);
  // 32
  DBCProcess->NewProject("tmpDBCProj");
  // 33-34: the interface, the bit rate and the connection countdown
  SetStatusLogEnabled(false);
  // The log is off around this first check, so its messages stay out of the status list. The
  // result decides whether the timer runs, and StartConnectCountdown below is called only if it
  // does.
  tmrSafetyDelay->SetEnabled(RefreshInterfaceState(false));
  SetStatusLogEnabled(true);
  if (CurrentDeviceIndex >= 0 && CurrentDeviceIndex < 3 && RefreshInterfaceState(true))
    SyncBitRateCombo();
  // If the displayed bit rate does not contain the device's rate, the matching entry is looked up:
  // a BaudText of 250 searches for "250 kbit/s". Without such an entry the selection stays. The
  // ADC rate lists depend on the bit rate and are therefore filled again.
  if (const TDeviceRec* d = GetDeviceRec();
      tmrSafetyDelay->Enabled() && d && ecbBitRate->Text().find(d->BaudText) == std::string::npos) {
    const int i = ecbBitRate->Items().IndexOf(d->BaudText + " kbit/s");
    if (i >= 0) ecbBitRate->SetItemIndex(i);
    FillRateList(Find<vcl::TComboBox>("ecbADC_Rate03"), ecbBitRate->Text(), false, false);
    FillRateList(Find<vcl::TComboBox>("ecbADC_Rate47"), ecbBitRate->Text(), true, false);
  }
  SelectedBitRateIndex = ecbBitRate->ItemIndex();
  if (tmrSafetyDelay->Enabled()) StartConnectCountdown();
  // 35: the scope table's sensor column (once per process)
  if (std::none_of(ScopeColumns.begin(), ScopeColumns.end(),
                   [](const TScopeColumn& c) { return c.Name == "colSensor"; }))
    AddSensorColumn(ScopeColumns, "", 60);
  // 36-37
  actCommit->SetEnabled(FactoryMode());
  tmrCheckDevices->SetEnabled(true);
  CreationWidth = Width();
  Creating = false;
  // What the creation's own value loads marked is no edit of the user's.
  ChannelsModified = false;
  ChangedControls.clear();
  actCommit->SetEnabled(false);
  // FormDestroy does its work only when this is set, so a creation that broke off writes no
  // configuration.
  FormCreated = true;
}

// The branches go by the state recorded at the previous resize, not by the present one. The new
// state is recorded at the very end, even when the layout part is skipped, because
// UpdateMeasChannelsScroll, called in between, relies on the old value as well.
void TfrmMain::FormResize(vcl::TObject*) {
  const vcl::TWindowState before = RecordedWindowState;
  if (FrameScopeList && FrameScopeList->GetCount() > 0 && !Creating && !ConnectPending) {
    auto* tc1623 = Named(*this, "egbMeasureTC1623");
    auto* tc2431 = Named(*this, "egbMeasureTC2431");
    // 1: the log's side panel keeps its width when the maximised window grew; its toolbar fits.
    // The log itself fills the page by its alignment.
    if (MeasurementRunning && ScopeLink.FitToWindow)
      ScopeLink.FitToWindow(before == vcl::wsMaximized && Width() > CreationWidth,
                            before == vcl::wsNormal);
    if (before == vcl::wsMaximized) {
      // 2: the status grid's columns fit the window again
      int total = 0;
      for (int i = 0; i < 6; ++i) total += asgStatusMessages->ColWidths(i);
      // The columns are reset only if together they are wider than the window was at creation. The
      // fixed ones take 18 + 60 + 280 + 80 = 438; the Data column has 0 in the table and gets the
      // remainder, 262 in a grid of 700, but no less than 40.
      if (total > CreationWidth) {
        const int widths[6] = {18, 60, 0, 280, 0, 80};  // icon, Ident, Data, Comment, Type, Time
        int rest = asgStatusMessages->Width();
        for (int w : widths) rest -= w;
        for (int i = 0; i < 6; ++i)
          asgStatusMessages->SetColWidths(i, i == 2 ? std::max(rest, 40) : widths[i]);
      }
      if (auto* b = Named(*this, "agbSVShowSignals")) {
        b->SetVisible(true);
        if (auto* p = Named(*this, "pSVChannels")) b->SetLeft(p->Width() - b->Width() - 10);
      }
      if (tc1623) tc1623->SetLeft(10);
      if (tc2431) {
        auto* cal = Named(*this, "egbCalibrationTC1623");
        tc2431->SetLeft((cal ? cal->Width() : 0) + 20);
      }
    } else if (before == vcl::wsNormal) {
      // 3: the signal panel closes and its button goes
      SvSignalPanelShown = true;
      // The handler toggles, so the flag is raised first: the call then ends with the panel closed
      // and the channels at full design width, whatever the state was before.
      agbSVShowSignalsClick(this);
      if (auto* b = Named(*this, "agbSVShowSignals")) b->SetVisible(false);
      if (tc1623) tc1623->SetLeft(0);
      if (tc2431 && tc1623) tc2431->SetLeft(tc1623->Width() + 10);
    }
    // 4: the log's grid keeps its parent's height by its alignment
    UpdateMeasChannelsScroll(true);
    if (ScopeLink.HideLoadedControls) ScopeLink.HideLoadedControls();
  }
  RecordedWindowState = WindowState;
}

// Shows both channel panels at once, without the scroll bar, when the recorded state matches.
// During a resize that state is still the one from before, so wsNormal is tested; called from
// elsewhere it is the last recorded state, and wsMaximized is tested. In the other case only the
// bar is shown and the panels are left as they are.
void TfrmMain::UpdateMeasChannelsScroll(bool FromResize) {
  if (ProductType != productcodes::kTypeThermo32 || !MeasurementRunning) return;
  const vcl::TWindowState test = FromResize ? vcl::wsNormal : vcl::wsMaximized;
  auto show = [this](const char* n, bool v) {
    if (auto* c = Find<vcl::TControl>(n)) c->SetVisible(v);
  };
  if (RecordedWindowState == test) {
    show("ssbMeasMainMore", false);
    show("pMeasChannelsMain", true);
    show("pMeasChannelsMore", true);
  } else {
    show("ssbMeasMainMore", true);
  }
}

// Refuses while a calibration or reprogramming runs; otherwise it ends the calibration mode and
// offers to save changed channels. The calibration test comes before anything is altered, so that
// refusal has nothing to undo, whereas the later one must restore the USB handler. Within this
// method Closing is true only while those questions may be asked.
void TfrmMain::FormCloseQuery(vcl::TObject*, bool& CanClose) {
  vcl::TTabSheet* active = apcMain->ActivePage();
  if (active == etsCalibration && CalibrationRunning) {
    AddStatusText("Can NOT close! Stop Calibration mode first.", kStatusError);
    CanClose = false;
    return;
  }
  // Detached so that plugging a device in or out does not run the handler while the window is
  // closing. When the close is granted it stays detached.
  UsbClass1->OnUsbChange = nullptr;
  Closing = true;
  // Calibration ends on the module (asking to save changed points) before the window goes.
  if (active == etsCalibration &&
      (CalibrationMode || (CalibrationSession && CalibrationSession->CalibrationMode))) {
    SetCalibrationMode(false);
    CalibrationMode = false;
  }
  if ((active == etsDevice || active == etsAnalog || active == etsDigital ||
       active == etsManufacturer) &&
      ChannelsModified)
    Ops().OfferToSaveChanges();
  Closing = false;
  if (active == etsReprogramming && ReprogrammingRunning) {
    AddStatusText("Cannot close! Stop first Reprogramming mode.", kStatusError);
    CanClose = false;
    UsbClass1->OnUsbChange = [this](vcl::TObject* s) { UsbClass1UsbChange(s); };
    return;
  }
  CanClose = true;
}

// Saves first and frees afterwards: WriteConfigIni reads CalibrationManager, so the writes must
// stay above the resets. FormCreated is lowered at once, so a second call does nothing. Callbacks
// bound to this window are taken off objects that may live longer. FreedManagers records the order
// in which the managers went.
void TfrmMain::FormDestroy(vcl::TObject*) {
  if (!FormCreated) return;
  FormCreated = false;
  ClearStatusGrid();
  DBCMsgCfg.reset();
  if (TfrmColors::FormStyleHook) TfrmColors::FormStyleHook = nullptr;
  SetMainFormLook(TMainFormLook{});
  if (frmGlobal && frmGlobal->RecordingConverter) {
    frmGlobal->RecordingConverter->OnLoadRange = nullptr;
    frmGlobal->RecordingConverter->OnLoadPosition = nullptr;
  }
  // the position to store; a window pushed off the top left corner is stored centred
  MonitorIndex = 0;
  StoredLeft = Left();
  StoredTop = Top();
  // Centred only if both coordinates are below 1: on a screen of 1920 by 1080 a window of 710 by
  // 600 is stored at 605, 240. A window at left 0 and top 50 is stored as it stands.
  if (StoredLeft < 1 && StoredTop < 1 && vcl::Screen) {
    StoredLeft = (vcl::Screen->Width() - Width()) / 2;
    StoredTop = (vcl::Screen->Height() - Height()) / 2;
  }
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
  ConvTableManager.reset();
  FreedManagers.push_back("TConvTableManager");
}
