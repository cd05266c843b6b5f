// The main window's form description: the page control with its pages, the groups and controls
// the module side finds by name (class, Tag, HelpContext, design text and initial list), the
// toolbar items, the eight-panel status bar, the three timers (disabled), the USB listener, the
// two CAN database components and the save window.
#include <cstring>
#include <string>

#include "module/MainForm.h"
#include "packs/AdvEdit.h"
#include "packs/AdvToolBar.h"
#include "vcl/ExtCtrls.h"

namespace {

// BuildFormDescription turns each kind into one control class. A new kind needs a case in its
// switch, otherwise the control pointer stays null and is used right after.
enum class K { Group, Radio, Combo, Check, Edit, IntEdit, FloatEdit, Label, RadioButton, Panel,
               Grid, ToolButton, ToolSeparator, Button };

// One row is one control. The strings are held as plain pointers, so they must stay in place until
// the build is done: literals do, and generated names need the storage set up in
// BuildFormDescription.
struct DesignItem {
  K kind;
  // The rest of the form finds the control by this name, at times by a part of it, so the spelling
  // must be kept even where it looks odd.
  const char* name;
  // Name of a page or of a row further up. The parent must already exist when the row is built; a
  // name that is not found puts the control on the form itself. Toolbar kinds ignore this field.
  const char* parent;
  const char* text;   // caption or edit text
  int help;           // HelpContext of combos: 1 CAN ID, 2 rate or function, 3 byte order, 4 bit rate
  const char* items;  // initial list, '|' separated
  // Copied to the control's Tag. The channel radio buttons and their labels carry a number here,
  // and the rows of the fixed table have 0.
  intptr_t tag;
};

// clang-format off
const DesignItem kDesign[] = {
    // General page
    {K::Group, "egbCAN", "etsDevice", " Device ", 0, nullptr, 0},
    {K::Group, "egbData", "etsDevice", " Tool options ", 0, nullptr, 0},
    {K::Group, "egbSleep", "etsDevice", " Sleep Modes  ", 0, nullptr, 0},
    {K::Group, "egbAdditional", "etsDevice", " Additional sensors ", 0, nullptr, 0},
    {K::Radio, "ergSleepMode", "etsDevice", " Sleep mode ", 0, "Off|Sleep|Deep sleep", 0},
    {K::IntEdit, "ae_SwitchDelay", "egbCAN", "2048", 0, nullptr, 0},
    {K::Combo, "ecbEndian", "egbData", "Intel", 1, "Intel|Motorola", 0},
    {K::Check, "echbLoadData", "egbData", "Load at startup", 0, nullptr, 0},
    {K::Check, "echbLoadExport", "egbData", "Load at export", 0, nullptr, 0},
    {K::Check, "echbLoadNodeID", "egbData", "Load at change Node", 0, nullptr, 0},
    {K::Check, "ecbAutoSiignIDs", "egbData", "Auto assign ID", 0, nullptr, 0},
    {K::Label, "lADCUnits", "egbData", "ADC units", 0, nullptr, 0},
    {K::Combo, "ecbADCUnits", "egbData", "mVolts", 1, "mVolts|Volts", 0},
    {K::Label, "lTCUnits", "egbData", "TC units", 0, nullptr, 0},
    {K::Combo, "ecbTCUnits", "egbData", "deg C", 0, "deg C|K|deg F", 0},
    {K::Combo, "ecbHWVersion", "egbCAN", "4.3", 0, "3.3|4.2|4.3", 0},
    {K::Combo, "ecbProductCode", "egbCAN", "", 0, nullptr, 0},
    {K::Combo, "ecbAdditionalSensors", "egbAdditional", "None", 0, "RTD|IEPE|RTD + IEPE|None", 0},
    {K::Button, "btnManualSpeedScan", "egbCAN", "Scan", 0, nullptr, 0},
    {K::Combo, "ecbRateDummy", "etsReprogramming", "", 0, nullptr, 0},
    // Manufacturer page
    {K::Label, "lVendorCode", "etsManufacturer", "Vendor ID", 0, nullptr, 0},
    {K::Edit, "eeVendorID", "etsManufacturer", "", 0, nullptr, 0},
    {K::Label, "lProductCode", "etsManufacturer", "Product Code", 0, nullptr, 0},
    {K::Edit, "eeProductCode", "etsManufacturer", "", 0, nullptr, 0},
    {K::Edit, "eeRevisionNumber", "etsManufacturer", "", 0, nullptr, 0},
    {K::Edit, "eeFirmWareVer", "etsManufacturer", "", 0, nullptr, 0},
    // Analog page
    {K::Group, "egbADCChannels", "etsAnalog", " ADC ", 0, nullptr, 0},
    {K::Combo, "ecbADC_ID03", "egbADCChannels", "181", 1, nullptr, 0},
    {K::Combo, "ecbADC_ID47", "egbADCChannels", "182", 1, nullptr, 0},
    {K::Combo, "ecbADC_Rate03", "egbADCChannels", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbADC_Rate47", "egbADCChannels", "100 ms", 2, nullptr, 0},
    {K::Group, "egbSwRanges", "egbADCChannels", " Ranges ", 0, nullptr, 0},
    {K::Combo, "ecbSW_Range0", "egbSwRanges", "", 0, nullptr, 0},
    {K::Combo, "ecbSW_Range1", "egbSwRanges", "", 0, nullptr, 0},
    {K::Combo, "ecbSW_Range2", "egbSwRanges", "", 0, nullptr, 0},
    {K::Combo, "ecbSW_Range3", "egbSwRanges", "", 0, nullptr, 0},
    {K::Combo, "ecbHwRange", "egbADCChannels", "Low", 0, "Low|High", 0},
    {K::Combo, "ecbSR_ADC_0", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Combo, "ecbSR_ADC_1", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Combo, "ecbSR_ADC_2", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Combo, "ecbSR_ADC_3", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Combo, "ecbSR_ADC_4", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Combo, "ecbSR_ADC_5", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Combo, "ecbSR_ADC_6", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Combo, "ecbSR_ADC_7", "egbSwRanges", "Range 3", 0, "Range 1|Range 2|Range 3|Range 4", 0},
    {K::Group, "egbADCThermoCouples", "etsAnalog", " Thermo Couples ", 0, nullptr, 0},
    {K::Combo, "ecbTC_ID03", "egbADCThermoCouples", "183", 1, nullptr, 0},
    {K::Combo, "ecbTC_ID47", "egbADCThermoCouples", "184", 1, nullptr, 0},
    {K::Combo, "ecbTC_Rate03", "egbADCThermoCouples", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbTC_Rate47", "egbADCThermoCouples", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbTCType", "egbADCThermoCouples", "K", 0, "J|K|T|E|N|R|S|B", 0},
    {K::Group, "egbRTDChannels", "etsAdditional", " RTD ", 0, nullptr, 0},
    {K::Group, "egbIEPEChannels", "etsAdditional", " IEPE ", 0, nullptr, 0},
    {K::Radio, "ergIEPETransmit", "egbIEPEChannels", " Transmit ", 0, "Group|Individual", 0},
    // 48-channel, thermocouple, accelerometer, DAC and pulse pages
    {K::Group, "egbColwen48SwRanges", "etsColwen48Analog", " Ranges ", 0, nullptr, 0},
    {K::Combo, "ecbColwen48SW_Range0", "egbColwen48SwRanges", "", 0, nullptr, 0},
    {K::Combo, "ecbColwen48ADC_ID03", "etsColwen48Analog", "191", 1, nullptr, 0},
    {K::Combo, "ecbColwen48TCType", "etsColwen48Analog", "K", 0, "J|K|T|E|N|R|S|B", 0},
    {K::Combo, "ecbOstrelxxTCType", "etsTermoCouples", "K", 0, "J|K|T|E|N|R|S|B", 0},
    {K::Group, "egbOstrelxxTC03", "etsTermoCouples", " TC 0-3 ", 0, nullptr, 0},
    {K::Group, "egbOstrelxxTC47", "etsTermoCouples", " TC 4-7 ", 0, nullptr, 0},
    {K::Group, "egbOstrelxxTC811", "etsTermoCouples", " TC 8-11 ", 0, nullptr, 0},
    {K::Group, "egbOstrelxxTC1215", "etsTermoCouples", " TC 12-15 ", 0, nullptr, 0},
    {K::Group, "egbOstrelxxTC1619", "etsTermoCouples", " TC 16-19 ", 0, nullptr, 0},
    {K::Group, "egbOstrelxxTC2023", "etsTermoCouples", " TC 20-23 ", 0, nullptr, 0},
    {K::Group, "egbOstrelxxTC2427", "etsTermoCouples", " TC 24-27 ", 0, nullptr, 0},
    {K::Group, "egbOstrelxxTC2831", "etsTermoCouples", " TC 28-31 ", 0, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID03", "egbOstrelxxTC03", "281", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate03", "egbOstrelxxTC03", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID47", "egbOstrelxxTC47", "282", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate47", "egbOstrelxxTC47", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID811", "egbOstrelxxTC811", "283", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate811", "egbOstrelxxTC811", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID1215", "egbOstrelxxTC1215", "284", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate1215", "egbOstrelxxTC1215", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID1619", "egbOstrelxxTC1619", "285", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate1619", "egbOstrelxxTC1619", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID2023", "egbOstrelxxTC2023", "286", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate2023", "egbOstrelxxTC2023", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID2427", "egbOstrelxxTC2427", "287", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate2427", "egbOstrelxxTC2427", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_ID2831", "egbOstrelxxTC2831", "288", 1, nullptr, 0},
    {K::Combo, "ecbOstrelxxTC_Rate2831", "egbOstrelxxTC2831", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbAccelerometer_ID", "etsAccelerometer", "1A1", 1, nullptr, 0},
    {K::Combo, "ecbAccelerometer_Rate", "etsAccelerometer", "100 ms", 2, nullptr, 0},
    {K::Combo, "ecbDAC_ID", "etsDAC", "201", 1, nullptr, 0},
    {K::Combo, "ecbPulse_ID", "etsPulse", "211", 1, nullptr, 0},
    // Calibration page
    {K::Group, "egbAnalogInputs", "etsCalibration", " Analog Inputs ", 0, nullptr, 0},
    {K::Group, "egbThermoCouples", "etsCalibration", " Thermo Couples   ", 0, nullptr, 0},
    {K::Group, "egbCalibrationTC815", "etsCalibration", " Thermo Couples 8-15 ", 0, nullptr, 0},
    {K::Group, "egbCalibrationRTD03", "etsCalibration", " RTD 0-3 ", 0, nullptr, 0},
    {K::Group, "egbNoiseTolerance", "etsCalibration", " Noise tolerance ", 0, nullptr, 0},
    {K::FloatEdit, "aeToleranceTCMed", "egbNoiseTolerance", "2.5", 0, nullptr, 0},
    {K::Check, "cbNextChannel", "etsCalibration", "Go to next channel", 0, nullptr, 0},
    {K::Grid, "asgCalTable", "etsCalibration", "", 0, nullptr, 0},
    // Measurement page
    {K::Group, "egbMeasureInputs", "etsMeasurement", " Inputs ", 0, nullptr, 0},
    {K::Group, "egbMeasureDigital", "etsMeasurement", " Digital ", 0, nullptr, 0},
    {K::Group, "egbMeasureTC", "etsMeasurement", " Thermo Couples   ", 0, nullptr, 0},
    {K::Group, "egbMeasureTC815", "etsMeasurement", " Thermo Couples 8-15 ", 0, nullptr, 0},
    {K::Group, "egbMeasureTC1623", "etsMeasurement", " Thermo Couples 16-23 ", 0, nullptr, 0},
    {K::Group, "egbMeasureTC2431", "etsMeasurement", " Thermo Couples 24-31 ", 0, nullptr, 0},
    {K::Group, "egbMeasureRTD", "etsMeasurement", " RTD ", 0, nullptr, 0},
    {K::Group, "egbMeasureIEPE", "etsMeasurement", " IEPE ", 0, nullptr, 0},
    {K::Panel, "pMeasureValues", "etsMeasurement", "", 0, nullptr, 0},
    {K::FloatEdit, "aeValMeasure", "pMeasureValues", "0", 0, nullptr, 0},
    {K::Label, "lUnitsMeasure", "pMeasureValues", "", 0, nullptr, 0},
    {K::FloatEdit, "aeValConversion", "pMeasureValues", "0", 0, nullptr, 0},
    {K::Label, "lUniitsConversion", "pMeasureValues", "", 0, nullptr, 0},
    {K::Label, "lRanged", "pMeasureValues", "", 0, nullptr, 0},
    {K::FloatEdit, "aeValMeasure1", "pMeasureValues", "0", 0, nullptr, 0},
    {K::FloatEdit, "aeValMeasure2", "pMeasureValues", "0", 0, nullptr, 0},
    {K::FloatEdit, "aeValMeasure3", "pMeasureValues", "0", 0, nullptr, 0},
    // Output channels page
    {K::Panel, "pSVChannels", "etsSarvik", "", 0, nullptr, 0},
    {K::Button, "agbSVShowSignals", "pSVChannels", "Signals", 0, nullptr, 0},
    {K::Grid, "asgSVSignal", "etsSarvik", "", 0, nullptr, 0},
    // toolbar
    {K::ToolButton, "atbbScope", "", "Scope", 0, nullptr, 0},
    {K::ToolButton, "atbbConvTables", "", "Tables", 0, nullptr, 0},
    {K::ToolButton, "atbbFormula", "", "Formula", 0, nullptr, 0},
    {K::ToolButton, "atbbEditPattern", "", "Patterns", 0, nullptr, 0},
    {K::ToolButton, "attbInterface", "", "Help", 0, nullptr, 0},
    {K::ToolSeparator, "atbsScope", "", "", 0, nullptr, 0},
    {K::ToolSeparator, "atbsTableFormula", "", "", 0, nullptr, 0},
};
// clang-format on

struct PageItem {
  // The name identifies a page, because two pages share the caption "Analog Channels". Rows of the
  // design table use it as their parent.
  const char* name;
  const char* caption;
};
// The order here is the order in which the pages are added to the page control.
const PageItem kPages[] = {
    {"etsDevice", "General"},          {"etsAnalog", "Analog Channels"},
    {"etsDigital", "Digital Channels"}, {"etsDAC", " DAC"},
    {"etsPulse", " Pulse "},            {"etsColwen48Analog", "Analog Channels"},
    {"etsTermoCouples", "Thermo Couples"}, {"etsAccelerometer", "Accelerometer"},
    {"etsSarvik", "Channels "},         {"etsCalibration", "Calibration"},
    {"etsMeasurement", "Measurement"},  {"etsManufacturer", "Manufacturer"},
    {"etsReprogramming", "Reprogramming"}, {"etsAdditional", "Additional"},
};

// Splits at the bars and adds the pieces in order, without clearing the list first. "Low|High"
// adds "Low" up to the bar at 3, goes on from 4, finds no further bar, adds "High" and stops. A
// null pointer leaves the list empty, for lists that are filled later.
void FillItems(vcl::TStrings& list, const char* items) {
  if (!items) return;
  std::string s(items);
  size_t from = 0;
  for (;;) {
    const size_t bar = s.find('|', from);
    // The piece after the last bar has no end mark, so it is taken up to the end of the string
    // before the loop is left.
    list.Add(s.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
}

}  // namespace

// Builds from the outside in: pages, toolbar, table rows, then the status area, timers and
// handlers. It must run before FormCreate, which uses these pointers unchecked. The bit rate and
// node combos, serial number, device filter and message grid must already exist, since they are
// only moved here. Objects created with this form as owner are freed with it.
void TfrmMain::BuildFormDescription() {
  apcMain = new vcl::TPageControl(this);
  apcMain->SetName("apcMain");
  apcMain->SetParent(this);
  apcMain->SetBounds(0, 30, 1000, 420);
  // The pages come before the table rows because the rows look up their parent page by name.
  for (const PageItem& p : kPages) {
    auto* sheet = new vcl::TTabSheet(this);
    sheet->SetName(p.name);
    sheet->SetPageControl(apcMain);
    sheet->SetCaption(p.caption);
  }
  // Finds the pages again by the names from kPages. A name missing there would leave its pointer
  // null, and FormCreate uses several of them without a test.
  auto sheet = [this](const char* n) { return Find<vcl::TTabSheet>(n); };
  etsDevice = sheet("etsDevice");
  etsReprogramming = sheet("etsReprogramming");
  etsAdditional = sheet("etsAdditional");
  etsCalibration = sheet("etsCalibration");
  etsMeasurement = sheet("etsMeasurement");
  etsAnalog = sheet("etsAnalog");
  etsDigital = sheet("etsDigital");
  etsDAC = sheet("etsDAC");
  etsPulse = sheet("etsPulse");
  etsColwen48Analog = sheet("etsColwen48Analog");
  etsTermoCouples = sheet("etsTermoCouples");
  etsAccelerometer = sheet("etsAccelerometer");
  etsSarvik = sheet("etsSarvik");
  etsManufacturer = sheet("etsManufacturer");

  auto* toolbar = new vcl::TPanel(this);
  toolbar->SetName("pToolBar");
  toolbar->SetParent(this);
  toolbar->SetBounds(0, 0, 1000, 28);
  // A VCL panel can take over its name as caption, so the caption is cleared after the name is
  // set.
  toolbar->SetCaption("");

  // The fixed table is copied so that the numbered rows can be added behind it and go through the
  // same build loop.
  std::vector<DesignItem> items(std::begin(kDesign), std::end(kDesign));
  // The digital pins, the output channels and the measurement radio buttons repeat by number.
  static std::vector<std::string> names;  // storage for the generated names
  // The storage is static, so names from an earlier build are dropped before new ones are stored.
  names.clear();
  // The rows keep pointers into these strings, and growing the vector would move short strings and
  // leave the pointers dangling. The loops store 4 x 8 + 8 x 11 + 16 x 4 = 184 names, so 200 is
  // enough. Raise it before adding names beyond that.
  names.reserve(200);
  // The returned pointer stays valid as long as the vector neither grows past its reserve nor is
  // cleared.
  auto keep = [](std::string s) { names.push_back(std::move(s)); return names.back().c_str(); };
  for (int n = 1; n <= 4; ++n) {
    const std::string d = std::to_string(n);
    // The group row is added before its children, since the build loop needs the parent first. The
    // pointer is kept and used as the parent name of the rows that follow.
    const char* group = keep("egbPIN" + d);
    items.push_back({K::Group, group, "etsDigital", keep(" PIN " + d + " "), 0, nullptr, 0});
    items.push_back({K::Label, keep("lFunction" + d), group, "Function", 0, nullptr, 0});
    items.push_back({K::Combo, keep("ecbFunction" + d), group, "Not Use", 2, nullptr, 0});
    items.push_back({K::Label, keep("lModeOut" + d), group, "Output mode", 0, nullptr, 0});
    items.push_back({K::Combo, keep("ecbMode_Out" + d), group, "Open collector", 0,
                     "Open collector|3.3 V", 0});
    items.push_back({K::Combo, keep("ecbDigit_ID" + d), group, "185", 1, nullptr, 0});
    // Shares the pin's number but lies on the pulse page, not in the pin's group.
    items.push_back({K::Combo, keep("ecbPulseFunction" + d), "etsPulse", "Not Use", 2, nullptr, 0});
  }
  // One input rate, one input ID and one output ID for the whole page, so they have no number and
  // no pin group.
  items.push_back({K::Combo, "ecbDigit_Rate_In", "etsDigital", "100 ms", 2, nullptr, 0});
  items.push_back({K::Combo, "ecbDigit_ID_In", "etsDigital", "189", 1, nullptr, 0});
  items.push_back({K::Combo, "ecbDigit_ID_Out", "etsDigital", "18A", 1, nullptr, 0});
  // Output channels count from 0, the pins above from 1. BuildOutputChannelControls relies on
  // these names: it reads the number behind "egbSVChannel" and adds it to the names of the
  // controls it copies.
  for (int n = 0; n < 8; ++n) {
    const std::string d = std::to_string(n);
    const char* group = keep("egbSVChannel" + d);
    items.push_back({K::Group, group, "pSVChannels", keep(" Channel " + d + " "), 0, nullptr, 0});
    items.push_back({K::Combo, keep("ecbSVFunction" + d), group, "Voltage", 2,
                     "Not Use|Voltage|Current|PWM|Frequency|Pattern|Period", 0});
    items.push_back({K::Label, keep("lSVDefaultState" + d), group, "Default state", 0, nullptr, 0});
    // The default state, minimum, maximum and range made here for voltage are the models for the
    // hidden controls of the other output functions. A renamed model would be skipped there
    // without a message.
    items.push_back({K::Combo, keep("ecbSVDefault_State_Volt" + d), group, "", 0, nullptr, 0});
    items.push_back({K::FloatEdit, keep("aeSVMin_Value_Volt" + d), group, "0", 0, nullptr, 0});
    items.push_back({K::FloatEdit, keep("aeSVMax_Value_Volt" + d), group, "10", 0, nullptr, 0});
    items.push_back({K::Label, keep("lSVVoltageRange" + d), group, "Range", 0, nullptr, 0});
    items.push_back({K::Combo, keep("ecbSVVoltage_Range" + d), group, "0-10 V", 0,
                     "0-5 V|0-10 V", 0});
    items.push_back({K::Combo, keep("ecbSV_ID" + d), group, keep(std::to_string(256 + n)), 1,
                     nullptr, 0});
  }
  // Measurement and calibration radio buttons: tag = channel slot + 1.
  for (int slot = 0; slot < 16; ++slot) {
    // Slots 0 to 7 are analog inputs and 8 to 15 thermocouples 0 to 7. Slot 10 therefore gives
    // "rbConvTblTC2" with Tag 11.
    const bool adc = slot < 8;
    const std::string d = std::to_string(adc ? slot : slot - 8);
    items.push_back({K::RadioButton, keep((adc ? "rbConvTblIn" : "rbConvTblTC") + d),
                     adc ? "egbMeasureInputs" : "egbMeasureTC", "", 0, nullptr, slot + 1});
    // The label has the same Tag as its radio button, so both lead to the same channel.
    items.push_back({K::Label, keep((adc ? "lConvTblIn" : "lConvTblTC") + d),
                     adc ? "egbMeasureInputs" : "egbMeasureTC", keep((adc ? "ADC " : "TC ") + d), 0,
                     nullptr, slot + 1});
    // The calibration page repeats the slots with buttons of its own; names differ, but Tags match
    // those of the measurement page.
    items.push_back({K::RadioButton, keep((adc ? "rbAin" : "rbCalTC") + d),
                     adc ? "egbAnalogInputs" : "egbThermoCouples", "", 0, nullptr, slot + 1});
  }
  // Tags 73 and 79 lie above the 1 to 16 given out by the loop, so these two buttons cannot be
  // taken for one of its channels.
  items.push_back({K::RadioButton, "rbAccelerometer", "egbMeasureInputs", "", 0, nullptr, 73});
  items.push_back({K::RadioButton, "rbMeasDigInpStatus", "egbMeasureDigital", "", 0, nullptr, 79});

  int toolLeft = 4;
  // Counts the groups, panels and grids over all pages together, so the first one on a page need
  // not start at the top.
  int row = 0;
  // Rows are built in table order, which is why a parent has to stand before its children.
  for (const DesignItem& d : items) {
    // The form is the fallback when the parent's name is not found.
    vcl::TWinControl* parent = this;
    if (d.kind == K::ToolButton || d.kind == K::ToolSeparator) parent = toolbar;
    else if (auto* p = Find<vcl::TWinControl>(d.parent)) parent = p;
    vcl::TControl* c = nullptr;
    switch (d.kind) {
      case K::Group: c = new vcl::TGroupBox(this); break;
      case K::Radio: {
        auto* r = new vcl::TRadioGroup(this);
        FillItems(r->Items(), d.items);
        c = r;
        break;
      }
      case K::Combo: {
        auto* cb = new vcl::TComboBox(this);
        FillItems(cb->Items(), d.items);
        // Lets other code tell what a combo holds without knowing its name; copies made for the
        // output channels take it over.
        cb->HelpContext = d.help;
        c = cb;
        break;
      }
      case K::Check: c = new vcl::TCheckBox(this); break;
      case K::Edit: c = new vcl::TEdit(this); break;
      case K::IntEdit:
      case K::FloatEdit: {
        auto* e = new packs::TAdvEdit(this);
        // Both edit kinds share one class and differ in the type set here; decimals are set for
        // the float kind.
        e->SetEditType(d.kind == K::IntEdit ? packs::etNumeric : packs::etFloat);
        if (d.kind == K::FloatEdit) e->SetPrecision(2);
        c = e;
        break;
      }
      case K::Label: c = new vcl::TLabel(this); break;
      case K::RadioButton: c = new vcl::TRadioButton(this); break;
      case K::Panel: c = new vcl::TPanel(this); break;
      case K::Grid: c = new packs::TAdvStringGrid(this); break;
      case K::ToolButton: c = new packs::TAdvToolBarButton(this); break;
      case K::ToolSeparator: c = new packs::TAdvToolBarSeparator(this); break;
      case K::Button: c = new vcl::TButton(this); break;
    }
    // The name must be set in this pass because later rows find their parent by it.
    c->SetName(d.name);
    // Comes before the bounds, which are computed from the number of controls the parent holds,
    // this one included.
    c->SetParent(parent);
    c->SetTag(d.tag);
    if (d.kind == K::ToolButton || d.kind == K::ToolSeparator) {
      // Toolbar items are placed one after another with a gap of 2: the first button starts at 4
      // and is 60 wide, so the next starts at 66. A separator moves the position on by 8.
      c->SetBounds(toolLeft, 2, d.kind == K::ToolButton ? 60 : 6, 24);
      toolLeft += c->Width() + 2;
    } else if (d.kind == K::Group || d.kind == K::Radio || d.kind == K::Panel || d.kind == K::Grid) {
      // Six rows, 60 apart, from 6 to 306; the seventh starts at 6 again. These are starting
      // positions, and the device and tool option groups get their own bounds below.
      c->SetBounds(6, 6 + (row++ % 6) * 60, 330, 56);
    } else {
      // The parent already counts this control, so one is taken off: the first lies at 16, the
      // second at 42, and the ninth is back at 16.
      c->SetBounds(8, 16 + (parent->ControlCount() - 1) % 8 * 26, 150, 22);
    }
    if (d.text) {
      // The design text of a combo picks the matching item, as "K" picks index 1 of the
      // thermocouple types. If the list does not have it, for example an ID such as "181" in an
      // empty list, the text itself is shown.
      if (auto* cb = dynamic_cast<vcl::TComboBox*>(c)) {
        const int i = cb->Items().IndexOf(d.text);
        if (i >= 0) cb->SetItemIndex(i);
        else cb->SetText(d.text);
      } else {
        // In the VCL, caption and text are the same property of a control, so this also fills the
        // edits.
        c->SetCaption(d.text);
      }
    }
  }
  // From here on the pointers are used without a test, so these names must remain in the table
  // with the class asked for.
  egbCAN = Find<vcl::TGroupBox>("egbCAN");
  egbData = Find<vcl::TGroupBox>("egbData");
  egbSleep = Find<vcl::TGroupBox>("egbSleep");
  // Replaces the positions from the loop: this group ends at 125 and the next starts at 130.
  egbCAN->SetBounds(6, 6, 480, 119);
  egbData->SetBounds(6, 130, 480, 81);
  ecbHWVersion = Find<vcl::TComboBox>("ecbHWVersion");
  ecbProductCode = Find<vcl::TComboBox>("ecbProductCode");
  ecbHwRange = Find<vcl::TComboBox>("ecbHwRange");
  ecbHwRange->SetItemIndex(0);
  eeVendorID = Find<vcl::TEdit>("eeVendorID");
  eeProductCode = Find<vcl::TEdit>("eeProductCode");
  eeRevisionNumber = Find<vcl::TEdit>("eeRevisionNumber");
  eeFirmWareVer = Find<vcl::TEdit>("eeFirmWareVer");
  echbLoadData = Find<vcl::TCheckBox>("echbLoadData");
  ae_SwitchDelay = Find<packs::TAdvEdit>("ae_SwitchDelay");
  btnManualSpeedScan = Find<vcl::TButton>("btnManualSpeedScan");
  // The bit rate, node list and serial number made by the frame move onto their pages.
  ecbBitRate->SetParent(egbCAN);
  // Marks the combo as a bit rate list, as the help values in the table do for the other combos.
  ecbBitRate->HelpContext = 4;
  ecbBitRate->SetBounds(8, 16, 140, 22);
  ecbNodeID->SetParent(egbCAN);
  // Stands in the same row as the bit rate combo, which ends at 148.
  ecbNodeID->SetBounds(160, 16, 80, 22);
  eeSerialNumber->SetParent(etsManufacturer);
  twDevFilter->SetParent(etsDevice);
  // Starts to the right of the two groups, which end at 486.
  twDevFilter->SetBounds(500, 6, 280, 300);

  pStatusMessages = new vcl::TPanel(this);
  pStatusMessages->SetName("pStatusMessages");
  pStatusMessages->SetParent(this);
  pStatusMessages->SetAlign(vcl::alBottom);
  pStatusMessages->SetHeight(140);
  // The message grid moves into the bottom panel and fills it, so the panel's height decides how
  // much of it is seen.
  asgStatusMessages->SetParent(pStatusMessages);
  asgStatusMessages->SetAlign(vcl::alClient);

  StatusBar = new vcl::TStatusBar(this);
  StatusBar->SetName("StatusBar");
  StatusBar->SetParent(this);
  // Below the message panel, as designed, so that bottom alignment keeps it the lowest.
  StatusBar->SetBounds(0, pStatusMessages->Top() + pStatusMessages->Height(), ClientWidth(), 20);
  StatusBar->SetAlign(vcl::alBottom);
  // Panel 5 is twice as wide as the others; together the eight take 7 x 90 + 180 = 810.
  for (int i = 0; i < 8; ++i) StatusBar->Panels().Add().Width = i == 5 ? 180 : 90;

  // Timers are created switched off and get their handlers at the end, so none can fire while the
  // form is being built.
  auto timer = [this](const char* n, unsigned ms) {
    auto* t = new vcl::TTimer(this);
    t->SetName(n);
    t->SetEnabled(false);
    t->SetInterval(ms);
    return t;
  };
  // Ten ticks a second; FormCreate switches it on when an interface was found and then starts the
  // connection countdown.
  tmrSafetyDelay = timer("tmrSafetyDelay", 100);
  // One tick a second, switched on near the end of FormCreate, once the form it works on is ready.
  tmrCheckDevices = timer("tmrCheckDevices", 1000);
  tmrUSBDriver = timer("tmrUSBDriver", 20);
  UsbClass1 = new TUsbClass(this);
  UsbClass1->SetName("UsbClass1");
  // The two components hold separate projects: FormCreate opens "tmpDBCProj" in this one and
  // "SVSignals" in the other.
  DBCProcess = new TDBCProcess(this);
  DBCProcess->SetName("DBCProcess");
  SVDBCProcess = new TDBCProcess(this);
  SVDBCProcess->SetName("SVDBCProcess");
  sdMain = new vcl::TSaveDialog(this);
  sdMain->SetName("sdMain");
  alMain = new vcl::TActionList(this);
  alMain->SetName("alMain");
  // The actions start with their default state; FormCreate decides which of them are enabled.
  auto action = [this](const char* n, const char* caption) {
    auto* a = new vcl::TAction(this);
    a->SetName(n);
    a->SetCaption(caption);
    return a;
  };
  actCommit = action("actCommit", "Commit");
  actLoad = action("actLoad", "Load");
  actInterface = action("actInterface", "Interface");
  actNode = action("actNode", "Node");
  // The combo stays in the form although it is not shown, so a lookup by name still finds it.
  Find<vcl::TControl>("ecbRateDummy")->SetVisible(false);
  btnManualSpeedScan->SetVisible(false);
  // Handlers are attached after the controls are in place, as they work on the form's members.
  // They capture this form, which owns the timers.
  tmrSafetyDelay->SetOnTimer([this](vcl::TObject* s) { tmrSafetyDelayTimer(s); });
  tmrCheckDevices->SetOnTimer([this](vcl::TObject* s) { tmrCheckDevicesTimer(s); });
  tmrUSBDriver->SetOnTimer([this](vcl::TObject* s) { tmrUSBDriverTimer(s); });
  // FormCloseQuery takes this same handler off and, if closing is refused during reprogramming,
  // puts it back; a change here must be made there too.
  UsbClass1->OnUsbChange = [this](vcl::TObject* s) { UsbClass1UsbChange(s); };
  // The General page is in front at the start, whatever order the pages were built in.
  apcMain->SetActivePage(etsDevice);
}
