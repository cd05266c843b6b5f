// Product types and product codes, and the product layout of the pages: which model is
// connected decides which pages, groups and toolbar items are shown.
#include <algorithm>
#include <cctype>
#include <string>
#include <cstdio>
#include <cmath>
#include <functional>

#include "module/ControlWalks.h"
#include "mainwindow/MainForm.h"
#include "module/RateCodes.h"
#include "packs/AdvEdit.h"
#include "sim/ProductCodes.h"
#include "vcl/Menus.h"
#include "vcl/SysUtils.h"
#include "win/clock.h"

using namespace productcodes;

namespace {

// Finds out which product model is connected and shapes the form to it. DetectProductType turns
// the product code into ProductType, and ApplyProductLayout then shows, hides and moves pages,
// groups and grid rows to match, mostly through helpers that find controls by name; detection
// therefore has to come first. LaidOutProductType lets repeated calls return early, and
// LayoutChanging marks the events that the layout itself causes. Other methods look up node types
// in NodeList, which RefreshNodeProductTypes fills, size and check menu items, and take the
// signals of hidden channels off the scope.
bool TypeIn(uint8_t t, std::initializer_list<uint8_t> set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}
// A range test, so the thermocouple types must keep neighbouring numbers.
bool ThermoType(uint8_t t) { return t >= kTypeThermo8 && t <= kTypeThermo32; }

// Lets names be compared whether or not they are written with underscores: "Mode_Out" and
// "ModeOut" come out the same.
std::string WithoutUnderscores(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  return s;
}

// Writes the highest byte first, two upper-case digits each: 0x12, 0x34, 0xAB and 0x05 give
// "1234AB05". The leading zeros are needed for the exact match in TypeOfCodeText.
std::string HexCode(uint8_t b4, uint8_t b3, uint8_t b2, uint8_t b1) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", b4, b3, b2, b1);
  return text;
}

// Product type of a product-code text: an exact, case-sensitive match; 6 for any other text.
uint8_t TypeOfCodeText(const std::string& text) {
  for (const KnownModel& m : kKnownModels)
    if (text == m.hex) return m.type;
  return kTypeUnknown;
}

}  // namespace

// The type is the index into the table, so the order of the names must follow the type numbers.
// Types 0 and 1 and numbers past the end give an empty name. The compact form drops blanks and
// hyphens.
std::string TfrmMain::GetProductTypeName(uint8_t Type, bool Compact) {
  static const char* const kNames[] = {
      "",           "",         "TEST",   "Pentrel",  "Pentrel Pulse", "Pentrel Volt",
      "Orvath Box", "Colwen48", "Sarvik", "Ostrel08", "Ostrel16",      "Ostrel32",
      "Brenmoor8",  "Logger",   "GateWay"};
  std::string name = Type < std::size(kNames) ? kNames[Type] : "";
  if (Compact)
    name.erase(
        std::remove_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == '-'; }),
        name.end());
  return name;
}

uint8_t TfrmMain::DetectProductType() {
  // Skips one detection only. The 0 returned is not stored: ProductType and both names keep their
  // earlier values.
  if (SkipNextDetection) {
    SkipNextDetection = false;
    return 0;
  }
  uint8_t type = TypeOfCodeText(eeProductCode->Text());
  // A logger or gateway on the USB interface names itself; no adapter of ours reports one yet.
  if (InterfaceManager && InterfaceManager->UsbMode) {
    // The kind of a USB device outranks the type found from the code text.
    if (UsbDeviceKind == 3) type = kTypeGateway;
    if (UsbDeviceKind == 4) type = kTypeLogger;
  }
  ProductName = GetProductTypeName(type, false);
  CompactProductName = GetProductTypeName(type, true);
  ProductType = type;
  return type;
}

// Gives 0 for a node that is not in the list; if an id appears twice, the later entry counts.
uint8_t TfrmMain::GetNodeProductType(int32_t NodeId) const {
  uint8_t type = 0;
  for (const TNodeInfo& n : NodeList)
    if (n.NodeId == NodeId) type = n.ProductType;
  return type;
}

bool TfrmMain::IsChannelSupported(int32_t Slot) const {
  // These two ranges are not offered by any product, so they are ruled out before the type is
  // looked at.
  if ((Slot >= 16 && Slot <= 39) || (Slot >= 64 && Slot <= 85)) return false;
  const uint8_t t = ProductType;
  if (t == kTypeBase) {
    // On the base module the extra board decides. Boards 1 and 2 take away slots 0 to 7, boards 1
    // and 3 bring 86 to 89, and only board 3 brings 90 to 93. So with board 1, slot 88 is
    // supported and slot 92 is not.
    const uint8_t b = AdditionalBoard;
    if ((b == 1 || b == 2) && Slot <= 7) return false;
    if (Slot >= 40 && Slot <= 63) return false;
    if (Slot >= 86 && Slot <= 89) return b == 1 || b == 3;
    if (Slot >= 90 && Slot <= 93) return b == 3;
    return true;
  }
  if (t == kTypeAnalog8) return Slot >= 0 && Slot <= 7;
  if (t == kTypeTest || t == kType48Channel)
    return (Slot >= 0 && Slot <= 3) || (Slot >= 8 && Slot <= 15);
  if (ThermoType(t)) {
    // The first eight thermocouples sit in slots 8 to 15. The 16-channel type adds eight from 40,
    // the 32-channel type adds 24 from 40, which makes 8, 16 and 32 channels.
    if (Slot >= 8 && Slot <= 15) return true;
    if (t == kTypeThermo16) return Slot >= 40 && Slot <= 47;
    if (t == kTypeThermo32) return Slot >= 40 && Slot <= 63;
    return false;
  }
  // Any other type accepts each slot that the first test let through.
  return true;
}

void TfrmMain::GetFirmwareProductCode(const std::vector<uint8_t>& Image, std::string& Code,
                                      std::string& DisplayName) {
  Code.clear();
  DisplayName.clear();
  // The highest byte read below is at 0x103FF, so the image must hold at least 0x10400 bytes. A
  // shorter one gives two empty texts.
  if (Image.size() < 0x10400) return;
  // Reads from the highest address down: the letters D, C, B, A stored from 0x103FC upward become
  // "ABCD".
  for (size_t a : {0x103FFu, 0x103FEu, 0x103FDu, 0x103FCu}) Code += static_cast<char>(Image[a]);
  // The voltage-output image holds its code in the opposite order, so it reads reversed.
  const std::string sarvik(ModelOf(kTypeVoltageOutput)->model);
  const std::string reversed(sarvik.rbegin(), sarvik.rend());
  if (Code == reversed) {
    DisplayName = GetProductTypeName(kTypeVoltageOutput, false);
    return;
  }
  // A code that matches none of these types leaves DisplayName empty, while Code still returns the
  // four characters.
  for (uint8_t t : {kTypePulse, kTypeVoltage, kTypeBase, kType48Channel, kTypeThermo8,
                    kTypeThermo16, kTypeThermo32})
    if (Code == ModelOf(t)->model) DisplayName = GetProductTypeName(t, false);
}

// ---- name-based control operations

void TfrmMain::SetControlsEnabled(std::string_view Name, vcl::TWinControl* Group, bool Enabled) {
  // Without a group there is nowhere to search, so nothing is changed.
  if (!Group) return;
  const std::string n(Name);
  // Only the label's name is built without underscores. For "Mode_Out1" the combo is sought as
  // ecbMode_Out1 and the label as lModeOut1.
  for (const std::string& key : {"erg" + n, "ecb" + n, "ae" + n, "l" + WithoutUnderscores(n)})
    if (vcl::TControl* c = ::FindChildControl(key, Group)) c->SetEnabled(Enabled);
}

void TfrmMain::SetGroupEnabled(vcl::TWinControl* Group, bool Enabled) {
  if (!Group) return;
  // Sets the group's direct children as well as the group, so that each of them carries the state
  // itself.
  for (int i = 0; i < Group->ControlCount(); ++i) Group->Controls(i)->SetEnabled(Enabled);
  Group->SetEnabled(Enabled);
}

void TfrmMain::SetGroupHidden(vcl::TWinControl* Group, bool Hidden) {
  if (!Group) return;
  for (int i = 0; i < Group->ControlCount(); ++i) Group->Controls(i)->SetVisible(!Hidden);
  Group->SetVisible(!Hidden);
}

void TfrmMain::SetChildrenVisible(std::string_view Name, vcl::TWinControl* Group, bool Visible) {
  if (!Group) return;
  // The name matches anywhere and in either case: "Mode_Out" becomes MODEOUT and finds
  // ecbMode_Out1. Each control containing the text is changed, so a short name can reach more
  // controls than meant.
  const std::string key = WithoutUnderscores(vcl::UpperCase(Name));
  for (int i = 0; i < Group->ControlCount(); ++i) {
    vcl::TControl* c = Group->Controls(i);
    if (WithoutUnderscores(vcl::UpperCase(c->Name())).find(key) != std::string::npos)
      c->SetVisible(Visible);
  }
}

// Makes the neighbours of a combo or check box follow its state, by visibility or by enabling.
// Other kinds of source are ignored.
void TfrmMain::UpdateDependentControls(vcl::TControl* Source, bool ForceOff, bool Visibility) {
  if (!Source || !Source->Parent()) return;
  bool state = false;
  if (auto* combo = dynamic_cast<vcl::TCustomComboBox*>(Source)) {
    // A combo that has no "Not Use" entry has no off state, so its neighbours are left alone, even
    // with ForceOff.
    if (combo->Items().IndexOf("Not Use") < 0) return;
    state = combo->Text() != "Not Use";
  } else if (auto* check = dynamic_cast<vcl::TCustomCheckBox*>(Source)) {
    state = check->Checked();
  } else {
    return;
  }
  if (ForceOff) state = false;
  std::string key = Source->Name();
  // Dropping the prefix leaves the part that the combo shares with its label: ecbFunction4 gives
  // "Function4", which also fits lFunction4.
  if (const size_t at = key.find("ecb"); at != std::string::npos) key.erase(at, 3);
  key = WithoutUnderscores(key);
  vcl::TWinControl* parent = Source->Parent();
  for (int i = 0; i < parent->ControlCount(); ++i) {
    vcl::TControl* c = parent->Controls(i);
    // The source and the controls named after it are left out; otherwise switching it off would
    // disable the very control needed to switch it on again. Unlike SetChildrenVisible, this match
    // is case-sensitive.
    if (WithoutUnderscores(c->Name()).find(key) != std::string::npos) continue;
    if (Visibility)
      c->SetVisible(state);
    else
      c->SetEnabled(state);
  }
}

// ---- the layout

void TfrmMain::SetPageVisible(vcl::TTabSheet* Page, bool Visible) {
  if (!Page) return;
  // Read before the tab is hidden, because hiding it might already change the active page.
  const bool wasActive = apcMain->ActivePage() == Page;
  Page->SetTabVisible(Visible);
  if (!wasActive || Visible) return;
  // On the thermocouple module's USB driver the Measurement page stays while it is laid out.
  if (IsUSBDriverMode() && !FillingControls && Page == etsMeasurement &&
      ProductType != kTypeVoltageOutput)
    return;
  // The hidden page was the active one, so the form falls back to the General page, and PageCode
  // is set by hand to match.
  apcMain->SetActivePage(etsDevice);
  PageCode = kPageGeneral;
}

// Lays the form out for ProductType. Without Force it first gives an unknown code another chance
// and stops when this type is already laid out; Force goes straight to the layout. Common settings
// come first and those of single models later, so later steps overrule earlier ones and their
// order matters.
void TfrmMain::ApplyProductLayout(bool Force) {
  if (!Force) {
    HiddenSignalsPending = false;
    RepairUnknownProductCode();
    if (LaidOutProductType == ProductType) return;
    Ops().RefreshFunctionLists();
    // Set before the first page is hidden, so that a page change caused by the layout asks no
    // question about channel settings.
    LayoutChanging = true;
  }
  const uint8_t t = ProductType;
  // pages
  SetPageVisible(etsCalibration, TypeIn(t, {2, 3, 7, 9, 10, 11, 12}));
  // The numbers here and below are product types, the same numbers that index the name table in
  // GetProductTypeName.
  SetPageVisible(etsMeasurement, TypeIn(t, {3, 7, 9, 10, 11, 12}));
  SetPageVisible(etsAnalog, TypeIn(t, {2, 3, 12}));
  SetPageVisible(etsDigital, TypeIn(t, {3, 7, 12}));
  SetPageVisible(etsDAC, t == kTypeVoltage);
  SetPageVisible(etsPulse, t == kTypePulse);
  SetPageVisible(etsColwen48Analog, t == kType48Channel);
  SetPageVisible(etsTermoCouples, ThermoType(t));
  SetPageVisible(etsAccelerometer, t == kType48Channel);
  SetPageVisible(etsSarvik, t == kTypeVoltageOutput);
  // The range takes in 6, the unknown type, which gets none of the other pages in this list.
  SetPageVisible(etsManufacturer, t >= 2 && t <= 12);
  // toolbar and General page
  auto show = [this](const char* name, bool visible) {
    if (auto* c = Find<vcl::TControl>(name)) c->SetVisible(visible);
  };
  show("atbbScope", TypeIn(t, {3, 7, 9, 10, 11, 12}));
  show("atbbConvTables", TypeIn(t, {3, 7, 12}));
  show("atbbFormula", TypeIn(t, {3, 7, 12}));
  show("atbbEditPattern", t == kTypeVoltageOutput);
  show("attbInterface", TypeIn(t, {3, 12}));
  show("atbsScope", TypeIn(t, {3, 7, 8, 9, 10, 11, 12}));
  show("atbsTableFormula", TypeIn(t, {3, 7, 12}));
  egbCAN->SetHeight(t == kTypeBase ? 119 : 49);
  egbData->SetHeight(t == kTypeVoltageOutput ? 49 : 81);
  egbSleep->SetVisible(t >= 7 && t <= 11);
  show("ergSleepMode", t == kTypeBase);
  // The extra board's groups need both the base module and the board support reported by Ops. The
  // result is used again near the end.
  const bool board = t == kTypeBase && Ops().SupportsAdditionalBoard();
  show("egbAdditional", board);
  show("egbMeasureRTD", board);
  show("egbMeasureIEPE", board);
  SetChildrenVisible("ADCUnits", egbData, !(t >= 8 && t <= 11));
  SetChildrenVisible("TCUnits", egbData, t != 8 && t != 12);
  // The product choice is offered only at the factory level for it; the hardware version combo and
  // its label take over the same visibility.
  ecbProductCode->SetVisible(FactoryLevel == kProductSelectLevel && !(t >= 8 && t <= 11));
  ecbHWVersion->SetVisible(ecbProductCode->Visible());
  show("lHWVersion", ecbHWVersion->Visible());
  // hardware versions
  ecbHWVersion->Items().Clear();
  if (t == kTypeBase) {
    for (const char* v : {"3.3", "4.2", "4.3"}) ecbHWVersion->Items().Add(v);
    // Index 2 is "4.3", the last of the three versions just added.
    ecbHWVersion->SetItemIndex(2);
  } else if (t == kType48Channel) {
    ecbHWVersion->Items().Add("4.8");
    ecbHWVersion->SetItemIndex(0);
    if (ConvTableManager) ConvTableManager->Handle48Channels = true;
  } else if (t == kTypeAnalog8) {
    ecbHWVersion->Items().Add("4.3");
    ecbHWVersion->SetItemIndex(0);
  } else if (!(t >= 8 && t <= 11)) {
    // Types 8 to 11 match none of these branches and keep an empty list.
    ecbHWVersion->Items().Add("0.1");
    ecbHWVersion->SetItemIndex(0);
  }
  PatternEntryCount = t == kTypeVoltageOutput ? 8 : 4;
  // 5: the calibration grid shows the ADC and thermocouple rows of the base module
  SetCalibrationRows(1, 16, true);
  // Together with the line above this resets the rows after an earlier product. Steps below hide
  // some again: 1 to 8 for thermocouple modules, 5 to 8 for reduced inputs, 9 to 16 for the
  // 8-channel analog module.
  SetCalibrationRows(17, 64, false);
  // 6: channel groups of the Measurement and Calibration pages
  auto* inputs = Find<vcl::TControl>("egbMeasureInputs");
  auto* digital = Find<vcl::TControl>("egbMeasureDigital");
  auto* measureTc = Find<vcl::TControl>("egbMeasureTC");
  auto* measureTc815 = Find<vcl::TControl>("egbMeasureTC815");
  auto* measureMain = Find<vcl::TControl>("pMeasChannelsMain");
  // Places and captions for the ordinary case, set each time so that nothing stays moved after a
  // thermocouple module; the thermocouple branch below replaces them.
  if (inputs && digital && measureTc) {
    measureTc->SetLeft(inputs->Width() + digital->Width() + 30);
    measureTc->SetCaption(" Thermo Couples   ");
    if (measureMain)
      measureMain->SetWidth(inputs->Width() + digital->Width() + measureTc->Width() + 30);
  }
  show("ssbMeasMainMore", t == kTypeThermo32);
  show("egbMeasureInputs", !ThermoType(t));
  show("egbMeasureDigital", !ThermoType(t));
  show("egbMeasureTC815", t == kTypeThermo16 || t == kTypeThermo32);
  show("egbMeasureTC1623", t == kTypeThermo32);
  show("egbMeasureTC2431", t == kTypeThermo32);
  auto* analog = Find<vcl::TControl>("egbAnalogInputs");
  auto* calTc = Find<vcl::TControl>("egbThermoCouples");
  auto* calTc815 = Find<vcl::TControl>("egbCalibrationTC815");
  // Shown first for each type, since a thermocouple module laid out earlier may have hidden it.
  show("egbAnalogInputs", true);
  if (analog && calTc) {
    calTc->SetLeft(analog->Width() + 20);
    calTc->SetCaption(" Thermo Couples   ");
  }
  show("ssbCalMainMore", t == kTypeThermo32);
  show("egbCalibrationTC815", t == kTypeThermo16 || t == kTypeThermo32);
  if (auto* grid = Find<packs::TAdvStringGrid>("asgCalTable"))
    for (int col : {3, 4})
      if (col < grid->ColCount()) grid->SetColWidths(col, grid->ColWidths(1));
  if (CalibrationManager) CalibrationManager->ThermocoupleModule = ThermoType(t);
  if (ThermoType(t)) {
    if (measureTc) measureTc->SetCaption(" Thermo Couples 0-7  ");
    if (calTc) calTc->SetCaption(" Thermo Couples 0-7  ");
    // The thermocouple groups take the place of the input groups, which are hidden for these
    // types.
    if (measureTc && inputs) measureTc->SetLeft(inputs->Left());
    if (measureTc815 && measureTc) {
      measureTc815->SetLeft(measureTc->Left() + measureTc->Width());
      if (measureMain) measureMain->SetWidth(measureTc->Width() + measureTc815->Width() + 30);
    }
    if (auto* a = Find<vcl::TControl>("egbMeasureTC1623"))
      if (auto* b = Find<vcl::TControl>("egbMeasureTC2431")) b->SetLeft(a->Width() + 20);
    show("egbAnalogInputs", false);
    if (calTc && analog) calTc->SetLeft(analog->Left());
    if (calTc815 && calTc) calTc815->SetLeft(calTc->Left() + calTc->Width());
    SetCalibrationRows(1, 8, false);
    if (auto* bar = Find<vcl::TScrollBar>("ssbCalMainMore")) {
      // Going to 1 and then to 0 makes the position really change, even if the bar already stood
      // at 0.
      bar->SetPosition(1);
      bar->SetPosition(0);
      // The first 16 thermocouples use slots 8 to 15 and 40 to 47, so a selected channel above 47
      // lies in the second position of the bar.
      if (CalibrationChannel > 47 && t == kTypeThermo32) bar->SetPosition(1);
    }
  }
  for (const char* g : {"egbOstrelxxTC811", "egbOstrelxxTC1215"})
    SetGroupEnabled(Find<vcl::TWinControl>(g), t == kTypeThermo16 || t == kTypeThermo32);
  for (const char* g :
       {"egbOstrelxxTC1619", "egbOstrelxxTC2023", "egbOstrelxxTC2427", "egbOstrelxxTC2831"})
    SetGroupEnabled(Find<vcl::TWinControl>(g), t == kTypeThermo32);
  // 7: measurement labels
  if (!ThermoType(t)) ApplyMeasurementLabels(!(t == kTypeTest || t == kType48Channel));
  // 8: the 8-channel analog module
  show("egbADCChannels", t == kTypeAnalog8);
  // Sets both directions, so these groups come back when another model follows the 8-channel
  // analog one.
  for (const char* g : {"egbADCThermoCouples", "egbRTDChannels", "egbIEPEChannels",
                        "egbThermoCouples", "egbMeasureTC", "ergIEPETransmit"})
    show(g, t != kTypeAnalog8);
  // Overrules the common settings above. With rows 9 to 16 hidden, rows 1 to 8 remain for its
  // eight inputs.
  if (t == kTypeAnalog8) {
    SetCalibrationRows(9, 16, false);
    SetCalibrationRows(87, 90, false);
    show("pCalChannelsMore", false);
    show("pCalChannelsMain", true);
    show("egbAnalogInputs", true);
    show("egbCalibrationRTD03", false);
    show("egbMeasureInputs", true);
    show("egbMeasureRTD", false);
    show("egbMeasureIEPE", false);
    SetChildrenVisible("Accelerometer", Find<vcl::TWinControl>("egbMeasureInputs"), false);
  }
  // digital output lists
  auto fill = [this](const char* name, std::initializer_list<const char*> list) {
    auto* c = Find<vcl::TComboBox>(name);
    if (!c) return;
    // The text is kept because clearing the list loses the selection. If the new list lacks it,
    // the first entry is taken: "3.3 V" on an output that now offers only "Open collector" becomes
    // "Open collector".
    const std::string text = c->Text();
    c->Items().Clear();
    for (const char* s : list) c->Items().Add(s);
    const int i = c->Items().IndexOf(text);
    c->SetItemIndex(i >= 0 ? i : 0);
  };
  // Types outside these three branches keep the lists they had and the present
  // ThermocoupleTypeCombo.
  if (TypeIn(t, {2, 3, 12})) {
    for (const char* n : {"ecbMode_Out1", "ecbMode_Out2", "ecbMode_Out3", "ecbMode_Out4"})
      fill(n, {"Open collector", "3.3 V"});
    fill("ecbFunction4", {"Not Use", "Output", "Wake UP", "Digit Out Power"});
    ThermocoupleTypeCombo = Find<vcl::TComboBox>("ecbTCType");
  } else if (t == kType48Channel) {
    for (const char* n : {"ecbMode_Out1", "ecbMode_Out2", "ecbMode_Out3"}) fill(n, {"3.3 V"});
    fill("ecbMode_Out4", {"Open collector"});
    fill("ecbFunction4", {"Not Use", "Output"});
    ThermocoupleTypeCombo = Find<vcl::TComboBox>("ecbColwen48TCType");
  } else if (ThermoType(t)) {
    ThermocoupleTypeCombo = Find<vcl::TComboBox>("ecbOstrelxxTCType");
  }
  LaidOutProductType = t;
  // After a measurement the scope may still hold signals of channels that are now hidden; the flag
  // makes the next RemoveHiddenChannelSignals call do its work.
  if (MeasurementStartedOnce) HiddenSignalsPending = true;
  if (FirmwareManager) FirmwareManager->SetProductType(t);
  // additional sensors: the board handler (disarmed, so the layout's own run asks and writes
  // nothing; it arms the next choice), or the board choice "none"
  if (t == kTypeBase) BoardChangeArmed = false;
  if (board) {
    // During a pending node change the board handler is not run, and the board groups stay as set
    // so far.
    if (!NodeChangePending)
      ecbAdditionalSensorsChange(Find<vcl::TComboBox>("ecbAdditionalSensors"));
  } else {
    for (const char* g : {"egbRTDChannels", "egbIEPEChannels", "egbMeasureRTD", "egbMeasureIEPE",
                          "egbCalibrationRTD03"})
      show(g, false);
    // The step for the 8-channel analog module hid this group for all other types, so a base
    // module without board support gets it back here.
    if (t == kTypeBase) show("egbADCChannels", true);
  }
  // The General page's groups follow each other down the page as their heights change.
  int top = egbCAN->Top() + egbCAN->Height() + 5;
  // Hidden groups take no space. With egbCAN at 10 and 49 high, the first visible group goes to
  // 64; if that one is 81 high, the next goes to 150.
  for (vcl::TControl* g : {static_cast<vcl::TControl*>(egbData), Find<vcl::TControl>("egbSleep"),
                           Find<vcl::TControl>("egbAdditional")})
    if (g && g->Visible()) {
      g->SetTop(top);
      top += g->Height() + 5;
    }
  UpdateMeasChannelsScroll(false);
  // Cleared only now, because handlers run by the layout may have set them without any change by
  // the user.
  OfferUnderWay = false;
  ChannelsModified = false;
  // The layout's own change events are behind it: what the user changes from here counts.
  LayoutChanging = false;
}

// Hides rows by giving them height 0, so the row numbers of the channels do not move. Rows beyond
// the end of the grid are left out.
void TfrmMain::SetCalibrationRows(int First, int Last, bool Shown) {
  auto* grid = Find<packs::TAdvStringGrid>("asgCalTable");
  if (!grid) return;
  for (int r = First; r <= Last && r < grid->RowCount(); ++r)
    grid->SetRowHeights(r, Shown ? grid->DefaultRowHeight() : 0);
}

// Without Full, for the test and 48-channel types, only inputs 0 to 3 are shown and the
// accelerometer controls appear; with Full it is the other way round.
void TfrmMain::ApplyMeasurementLabels(bool Full) {
  auto* inputs = Find<vcl::TWinControl>("egbMeasureInputs");
  for (int i = 4; i < 8; ++i) SetChildrenVisible("ConvTblIn" + std::to_string(i), inputs, Full);
  SetChildrenVisible("MeasDigInpStatus", Find<vcl::TWinControl>("egbMeasureDigital"), Full);
  SetChildrenVisible("Accelerometer", inputs, !Full);
  for (int pin = 1; pin <= 4; ++pin)
    SetChildrenVisible("Mode_Out", Find<vcl::TWinControl>("egbPIN" + std::to_string(pin)), Full);
  auto* analog = Find<vcl::TWinControl>("egbAnalogInputs");
  for (int i = 0; i < 8; ++i) SetChildrenVisible("Ain" + std::to_string(i), analog, i < 4 || Full);
  // Only hides. Rows 5 to 8 come back through the row reset in ApplyProductLayout, which runs
  // before this.
  if (!Full) {
    SetCalibrationRows(5, 8, false);
    SetCalibrationRows(87, 90, false);
    if (auto* rtd = Find<vcl::TControl>("egbCalibrationRTD03")) rtd->SetVisible(false);
  }
  static const char* kAxes[] = {"AxisX", "AxisY", "AxisZ"};
  for (int i = 1; i <= 3; ++i) {
    // The control names count from 1 and the captions from 0, so aeValMeasure1 gets "AxisX".
    if (auto* e = Find<packs::TAdvEdit>("aeValMeasure" + std::to_string(i)))
      e->SetLabelCaption(kAxes[i - 1]);
    if (auto* u = Find<vcl::TLabel>("lUnitsMeasure" + std::to_string(i))) u->SetCaption("G");
  }
}

void TfrmMain::HookMenuItemMeasure(vcl::TMenu* Menu) {
  if (!Menu) return;
  // Needs a std::function because the lambda calls itself for submenus. Capturing it by reference
  // works only because hook is used nowhere after this method ends.
  std::function<void(vcl::TMenuItem*)> hook = [&](vcl::TMenuItem* item) {
    for (int i = 0; i < item->Count(); ++i) {
      vcl::TMenuItem* sub = item->Items(i);
      // Captures just the form, since this handler lives on in the menu after hook is gone.
      sub->OnMeasureItem = [this](vcl::TObject* s, vcl::TCanvas* c, int& w, int& h) {
        MenuItemMeasure(s, c, w, h);
      };
      hook(sub);
    }
  };
  hook(Menu->Items());
}

void TfrmMain::MenuItemMeasure(vcl::TObject* Sender, vcl::TCanvas* ACanvas, int& Width,
                               int& Height) {
  auto* item = dynamic_cast<vcl::TMenuItem*>(Sender);
  // Separator lines keep the size they come with.
  if (!item || item->IsLine()) return;
  // Without a styler the height is 24.
  Height = MenuStyler ? MenuStyler->IconBarSize : 24;
  std::string caption = item->Caption();
  // The ampersand marks the shortcut letter and is not drawn, so it must not count toward the
  // width.
  caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
  const int text = ACanvas ? ACanvas->TextWidth(caption) : 0;
  // Adds 50 pixels to the text and then a fifth of the sum, rounded up: a caption 100 wide gives
  // 180.
  Width = static_cast<int>(std::ceil(1.2 * (text + 50)));
}

bool TfrmMain::AdcRateBelowOneMs() const {
  for (const char* name : {"ecbADC_Rate03", "ecbADC_Rate47"}) {
    auto* rate = Find<vcl::TComboBox>(name);
    // A rate combo that is disabled or missing has no say in the result.
    if (!rate || !rate->Enabled()) continue;
    const uint32_t us = RateTextToMicroseconds(rate->Text());
    // 0 does not count as a rate. 500 microseconds is below the limit, while exactly 1000 is not.
    if (us > 0 && us < 1000) return true;
  }
  return false;
}

void TfrmMain::RepairUnknownProductCode() {
  // Only a code that was read but not recognised is followed up, and not while the form is still
  // being made.
  if (ProductType != kTypeUnknown || Creating || !InterfaceManager) return;
  // With MultiNode set the code is asked for at once, without the conditions that hold for a
  // single module.
  if (MultiNode) {
    InquireIdentity(91);
    return;
  }
  if (FillingControls || BaudScanRan || FactoryMode()) return;
  // The code is read again; a code that is still unknown stays as the module has it. Product
  // codes are written only by the Manufacturer page's Commit in factory mode.
  InquireIdentity(91);
}

// Asks the nodes for their product codes and stores the resulting types in NodeList. Quiet is for
// background use, with the status log switched off during the query.
void TfrmMain::RefreshNodeProductTypes(bool Quiet) {
  const bool logWas = StatusLogEnabled;
  const bool hadUnknown = std::any_of(NodeList.begin(), NodeList.end(), [](const TNodeInfo& n) {
    return n.ProductType == kTypeNone || n.ProductType == kTypeUnknown;
  });
  if (Quiet) {
    // The quiet run is needed only behind a logger and only while some node has no known type;
    // this test comes before the log is switched off.
    if (!LoggerPassThru || !hadUnknown) return;
    StatusLogEnabled = false;
  }
  if (!InterfaceManager) return;
  for (TNodeInfo& n : NodeList) n.Refresh = true;
  // The ordinary run waits 700 ms before asking; the quiet one does not.
  if (!Quiet) win::Sleep(700);
  PrepareCommandRecord(0x7E5);
  if (QueryAllNodes(91)) {
    TakeReplyFrames(false);
    for (const TReplyFrame& r : AllNodeReplies) {
      // The first reply to another command ends the evaluation.
      if (r[0] != 91) break;
      // The code arrives lowest byte first, so it is put together from r[4] down to r[1]: the
      // bytes 05 AB 34 12 give "1234AB05".
      const uint8_t known = TypeOfCodeText(HexCode(r[4], r[3], r[2], r[1]));
      // In the node list every code that is not a known product's counts as the base module.
      const uint8_t type =
          known == kTypeUnknown || known == kTypeTest ? static_cast<uint8_t>(kTypeBase) : known;
      for (TNodeInfo& n : NodeList)
        if (n.NodeId == r[5]) n.ProductType = type;
    }
  }
  StatusLogEnabled = logWas;
}

namespace {

// The first hexadecimal number in Text; 0 when it holds none.
uint32_t FirstHexNumber(const std::string& text) {
  // Skips to the first hexadecimal digit. The letters A to F count as digits too, so a leading
  // word such as "Device" would be read as DE.
  size_t i = 0;
  while (i < text.size() && !std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
  uint32_t value = 0;
  // Stops after eight digits, which is as much as 32 bits hold. Each digit shifts the value by
  // four bits, so "1F" gives 1 and then 31.
  for (int digits = 0;
       i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) && digits < 8;
       ++i, ++digits)
    value = value << 4 | static_cast<uint32_t>(std::stoi(std::string(1, text[i]), nullptr, 16));
  return value;
}

}  // namespace

// Looks up the type of the node with this serial number. In USB driver mode the connected product
// answers instead and the list is not searched.
uint8_t TfrmMain::GetDeviceTypeBySerial(const std::string& SerialText) {
  if (IsUSBDriverMode()) return ProductType;
  const uint32_t serial = FirstHexNumber(SerialText);
  // 0 stays when no node has the serial.
  uint8_t type = 0;
  for (const TNodeInfo& n : NodeList)
    if (n.Serial == serial) {
      type = n.ProductType;
      // Besides the result, the board of the matching node is left in SerialBoard; without a match
      // it keeps its old value.
      SerialBoard = n.Board;
    }
  return type;
}

void TfrmMain::GetDeviceTypeName(const std::string& SerialText, std::string& Name) {
  // This name stands when the serial belongs to no node in the list.
  Name = "Tolvane";
  if (IsUSBDriverMode()) {
    Name = GetProductTypeName(ProductType, true);
    return;
  }
  const uint32_t serial = FirstHexNumber(SerialText);
  for (const TNodeInfo& n : NodeList) {
    if (n.Serial != serial) continue;
    Name = GetProductTypeName(n.ProductType, true);
    // The type alone does not tell which extra board a base module carries, so the board is added
    // to the name.
    if (n.ProductType == kTypeBase && n.Board != 0) {
      if (Name.find("Pentrel") == std::string::npos) Name += "Pentrel";
      Name += n.Board == 1 ? "+RTD" : "+IEPE";
      // The plus sign is taken out again, so board 1 ends in "RTD" and any other non-zero board in
      // "IEPE", with nothing in between.
      Name.erase(std::remove(Name.begin(), Name.end(), '+'), Name.end());
    }
  }
}

// Moves the check mark to the matching items at the top level of the menu and tells whether there
// was one; submenus are not searched.
bool TfrmMain::CheckMenuItemByCaption(const std::string& Text, vcl::TMenu* Menu, bool Exact) {
  if (!Menu) return false;
  bool checked = false;
  vcl::TMenuItem* root = Menu->Items();
  for (int i = 0; i < root->Count(); ++i) {
    vcl::TMenuItem* item = root->Items(i);
    // Items with a negative tag take no part: they are neither unchecked nor compared.
    if (item->Tag() < 0) continue;
    item->ImageIndex = -1;
    item->SetChecked(false);
    std::string caption = item->Caption();
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    // The loop goes on after a match, so without Exact each item containing the text is checked,
    // and an empty text checks them all.
    if (Exact ? caption == Text : caption.find(Text) != std::string::npos) {
      item->SetChecked(true);
      checked = true;
    }
  }
  return checked;
}

// Takes the signals of channels that the present layout hides off the scope. Without Force it
// works only after a layout has set the pending flag.
void TfrmMain::RemoveHiddenChannelSignals(bool Force) {
  if (!Force && !HiddenSignalsPending) return;
  // Cleared before the scope is looked at, so the request is used up even when there are no tabs.
  HiddenSignalsPending = false;
  // A list without tabs is treated like no list.
  mainmgr::TScopeTabList* scope =
      FrameScopeList && FrameScopeList->GetCount() > 0 ? FrameScopeList.get() : nullptr;
  if (!scope) return;
  for (const char* name :
       {"egbMeasureInputs", "egbMeasureDigital", "egbMeasureTC", "egbMeasureTC815",
        "egbMeasureTC1623", "egbMeasureTC2431", "egbMeasureRTD", "egbMeasureIEPE"}) {
    auto* group = Find<vcl::TWinControl>(name);
    if (!group) continue;
    // A button counts as hidden when it or its group is.
    for (int i = 0; i < group->ControlCount(); ++i) {
      auto* radio = dynamic_cast<vcl::TRadioButton*>(group->Controls(i));
      if (!radio || (radio->Visible() && group->Visible())) continue;
      // The tag of a button is its slot plus one, so tag 1 stands for slot 0.
      const int32_t slot = static_cast<int32_t>(radio->Tag()) - 1;
      scope->RemoveSignal(slot);
      // This button stands for four slots: 78 is removed by the line above, and 79 to 81 follow
      // here.
      if (radio->Tag() == 79)
        for (int32_t s : {79, 80, 81}) scope->RemoveSignal(s);
      // In the same way tag 73 covers slots 72 to 74.
      if (radio->Tag() == 73)
        for (int32_t s : {73, 74}) scope->RemoveSignal(s);
    }
  }
}
