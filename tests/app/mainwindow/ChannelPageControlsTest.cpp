// The channel-page handlers without a bus: value limits, what a function or an ADC rate enables,
// the hexadecimal and default-state checks, the output channels' states, ranges and signals,
// the per-channel decodes and encodes of the output and 48-channel modules, and the import steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "module/ErrorManager.h"
#include "mainwindow/MainForm.h"
#include "process.h"
#include "sim/ProductCodes.h"
#include "vcl/IniFiles.h"
#include "vcl/UserInput.h"
#include "viewer/formats/CANSignal.h"

namespace fs = std::filesystem;

namespace {

// Exercises the main form's channel-page handlers with no bus behind them. SetUp builds a new form
// for every test, so nothing carries over between tests. A test usually picks a module with
// Product, sets controls found by name through C, calls a handler or fires its event, and then
// reads back control texts, enabled states, signals or encoded bytes. Reply puts bytes where the
// decode methods look for a module's answer, and LinesSince collects the status lines that a step
// added.
class ChannelPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = orvtest::MakeTempDir("chanpage") + "/";
    fs::create_directories(root + "prog/ini");
    form = std::make_unique<TfrmMain>(nullptr);
    // Set before AfterConstruction and FormCreate, so that whatever they derive from the program
    // folder lies in this test's temporary directory.
    form->ProgramFolderOverride = root + "prog/";
    form->AfterConstruction();  // as the application's form creation ends it: handlers may fire
    form->FormCreate(form.get());
    form->LayoutChanging = false;  // the layout of creation is over
  }
  // Selects the module by writing its code into the product code field, as the form detects the
  // type from there. A model missing from the table leaves the field as it was, which the check
  // then reports. A failed ASSERT here ends this helper and not the calling test.
  void Product(const char* model) {
    for (const auto& m : productcodes::kKnownModels)
      if (std::string(m.model) == model) form->eeProductCode->SetText(m.hex);
    ASSERT_EQ(productcodes::CodeOf(model), productcodes::ProductCodeOf(form->DetectProductType()));
  }
  // Looks a control up by its component name. The default type is a combo box; edits, labels,
  // check boxes and the like need the template argument.
  template <class T = vcl::TComboBox>
  T* C(const std::string& name) {
    T* c = form->Find<T>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // The status lines' texts from the first new row on.
  std::vector<std::string> LinesSince(int row) {
    // Rows count from 1, so the line count taken before a step is also the last old row. With 4
    // before and 6 after, rows 5 and 6 are returned.
    std::vector<std::string> out;
    for (int r = row + 1; r <= form->StatusLineCount(); ++r)
      out.push_back(form->asgStatusMessages->Cells(3, r));
    return out;
  }
  int Kind(int row) { return form->asgStatusMessages->GetImageIdx(0, row); }
  // Clears the whole buffer before copying, so bytes left from an earlier reply cannot leak into a
  // short one. Turning CollectedReplies off makes the decode read this buffer instead of
  // AllNodeReplies.
  void Reply(std::initializer_list<uint8_t> bytes) {
    form->Exchange.ReplyBytes = {};
    std::copy(bytes.begin(), bytes.end(), form->Exchange.ReplyBytes.begin());
    form->CollectedReplies = false;
  }
  std::unique_ptr<TfrmMain> form;
};

TEST_F(ChannelPage, FrequencyAndDutyCycleLimits) {
  TfrmMain& f = *form;
  auto* freq = C<packs::TAdvEdit>("aePulseFrequency1");
  // Creation may have recorded changes already; after the clear, the list shows just the edit made
  // here.
  f.ChangedControls.clear();
  freq->SetIntValue(10000);
  EXPECT_EQ(freq->IntValue(), 10000);
  EXPECT_EQ(f.ChangedControls, std::vector<std::string>{"aePulseFrequency1"});
  int row = f.StatusLineCount();
  freq->SetIntValue(10001);
  EXPECT_EQ(freq->IntValue(), 10000);
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"The frequency must be less than 10000 Hz"});
  EXPECT_EQ(Kind(row + 1), StatusKindIcon(kStatusWarning));

  // Out-of-range values go to the nearest limit and not back to the previous value: 100 is typed
  // when the field holds 1, and 99 is kept. The limits 1 and 99 are themselves accepted without a
  // line, which nullptr stands for.
  const struct {
    int typed, kept;
    const char* line;
  } duty[] = {{0, 1, "The Duty Cycle must be greater than 1 %"},
              {100, 99, "The Duty Cycle must be less than 99 %"},
              {99, 99, nullptr},
              {1, 1, nullptr}};
  auto* edit = C<packs::TAdvEdit>("aeSVDutyCycle2");
  for (const auto& c : duty) {
    row = f.StatusLineCount();
    edit->SetIntValue(c.typed);
    EXPECT_EQ(edit->IntValue(), c.kept) << c.typed;
    EXPECT_EQ(LinesSince(row),
              c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
        << c.typed;
  }
}

TEST_F(ChannelPage, HardwareVersionGivesTheRevision) {
  TfrmMain& f = *form;
  f.ecbHWVersion->SetText("4.2");
  f.HWVersionChange(f.ecbHWVersion);
  // Major and minor version become two digits each and the rest is zero: "4.2" gives 04, 02, 0000.
  EXPECT_EQ(f.eeRevisionNumber->Text(), "04020000");
  EXPECT_EQ(f.CalibrationManager->HWVersionText(), "4.2");
}

// A new product's layout holds the change handlers back until the refresh after the next read;
// from then on an edit counts as a change again.
TEST_F(ChannelPage, TheRefreshAfterAReadEndsTheLayoutsHold) {
  TfrmMain& f = *form;
  f.LayoutChanging = true;
  f.SetCommitEnabled(false);
  f.RefreshChannelControls(false);
  EXPECT_FALSE(f.LayoutChanging);
}

TEST_F(ChannelPage, PinFunctionEnablesItsControlsButPinFourNeverTheInputId) {
  Product("PNTL");
  TfrmMain& f = *form;
  for (int pin : {1, 4}) {
    auto* fn = C("ecbFunction" + std::to_string(pin));
    // IndexOf gives -1 for a missing text, and selecting -1 would clear the choice, so the entry
    // is added where a pin's list lacks it.
    if (fn->Items().IndexOf("Frequency") < 0) fn->Items().Add("Frequency");
    fn->SetItemIndex(fn->Items().IndexOf("Frequency"));
    ASSERT_EQ(fn->Text(), "Frequency");
    f.ecbFunctionChange(fn);
    // Both pins get the same function, so the difference comes from the pin number alone: pin 4
    // keeps its input ID and rate disabled.
    EXPECT_EQ(C("ecbCAN_ID_IN" + std::to_string(pin))->Enabled(), pin != 4) << pin;
    EXPECT_EQ(C("ecbPWM_Rate" + std::to_string(pin))->Enabled(), pin != 4) << pin;
    EXPECT_FALSE(C("ecbMode_Out" + std::to_string(pin))->Enabled());
  }
  auto* fn = C("ecbFunction2");
  fn->SetItemIndex(fn->Items().IndexOf("Output"));
  f.ecbFunctionChange(fn);
  EXPECT_TRUE(C("ecbMode_Out2")->Enabled());
  EXPECT_FALSE(C("ecbCAN_ID_IN2")->Enabled());
  // One pin set as an output is enough to raise this flag and to enable the ID field that the
  // digital outputs share.
  EXPECT_TRUE(f.PinOutputsUsed);
  EXPECT_TRUE(C("ecbDigit_ID_Out")->Enabled());
}

TEST_F(ChannelPage, SubMillisecondAdcRateDisablesTheDigitalPageAndThermocoupleRates) {
  Product("PNTL");
  TfrmMain& f = *form;
  auto* r03 = C("ecbADC_Rate03");
  auto* r47 = C("ecbADC_Rate47");
  // A rate below 1 ms turns off the digital page and both thermocouple rates at either bus index.
  // The second ADC rate depends on the index too: 500 us disables it at index 1 but not at index
  // 0, where it takes 200 us. The last row returns to 100 ms and shows that everything comes back.
  const struct {
    int bus;
    const char* rate;
    bool fast, r47Enabled;
  } cases[] = {{1, "500 us", true, false},
               {0, "500 us", true, true},
               {0, "200 us", true, false},
               {1, "100 ms", false, true}};
  for (const auto& c : cases) {
    f.BusBitRateIndex = c.bus;
    r03->SetText(c.rate);
    f.ecbADCRateChange(r03);
    EXPECT_EQ(f.etsDigital->Enabled(), !c.fast) << c.rate << " " << c.bus;
    EXPECT_EQ(C("ecbTC_Rate03")->Enabled(), !c.fast);
    EXPECT_EQ(C("ecbTC_Rate47")->Enabled(), !c.fast);
    EXPECT_EQ(r47->Enabled(), c.r47Enabled) << c.rate << " " << c.bus;
  }
}

TEST_F(ChannelPage, NonHexIdAndIllegalDefaultStateReturnTheOldText) {
  TfrmMain& f = *form;
  auto* id = C("ecbADC_ID03");
  id->SetText("0x181");
  // Entering the field stores the text that a refused edit returns to, so this call has to come
  // before the wrong text is set.
  f.eComboIDEnter(id);
  id->SetText("0x1G2");
  int row = f.StatusLineCount();
  f.eComboBoxChange(id);
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"Not a hexidecimal value."});
  EXPECT_EQ(Kind(row + 1), StatusKindIcon(kStatusEdit));
  EXPECT_EQ(id->Text(), "0x181");
  // The dollar sign is accepted as a hexadecimal prefix beside 0x.
  id->SetText("$1A2");
  row = f.StatusLineCount();
  f.eComboBoxChange(id);
  EXPECT_TRUE(LinesSince(row).empty());

  auto* state = C("ecbSVDefault_State_Volt1");
  f.eComboDefaultStateEnter(state);
  const std::string before = state->Text();
  state->SetText("abc");
  row = f.StatusLineCount();
  f.eComboBoxChange(state);
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"Ilegal value."});
  EXPECT_EQ(state->Text(), before);
  // The check runs while the user types, so a lone minus has to pass: it may be the start of a
  // negative number.
  for (const char* ok : {"GND", "Not Connected", "4.5", "-"}) {
    state->SetText(ok);
    row = f.StatusLineCount();
    f.eComboBoxChange(state);
    EXPECT_TRUE(LinesSince(row).empty()) << ok;
    EXPECT_EQ(state->Text(), ok);
  }
}

TEST_F(ChannelPage, NotUseResetsTheOutputSignalAndHidesTheChannelsControls) {
  Product("SRVK");
  TfrmMain& f = *form;
  TCANSignal* s = f.SvSignal(3);
  ASSERT_NE(s, nullptr);
  // These values differ from the defaults on purpose; otherwise the reset below could not be told
  // from a signal that was left alone.
  s->SetBitLength(32);
  s->SetValueType(svtUnsigned);
  s->SetFactor(2);
  s->SetMaximum(1);
  auto* fn = C("ecbSVFunction3");
  fn->SetItemIndex(fn->Items().IndexOf("Not Use"));
  f.ecbSVFuncChange(fn);
  EXPECT_EQ(s->BitLength, 16);
  EXPECT_EQ(s->ValueType, svtSigned);
  EXPECT_EQ(s->Factor, 1);
  // The reset writes its own limits of 32767.5 either way, which are not the 32767 that
  // UpdateSvSignalLimits works out for a signed 16-bit signal.
  EXPECT_EQ(s->Maximum, 32767.5);
  EXPECT_EQ(s->Minimum, -32767.5);
  // The default message ID is 256 plus the channel number, so channel 3 gets 259.
  EXPECT_EQ(s->Message->ID, 256 + 3);
  EXPECT_FALSE(C("ecbSVDefault_State_Volt3")->Visible());
  EXPECT_FALSE(C("ecbSVCAN_ID3")->Visible());
  // The function list and the channel label stay visible, since the user needs them to turn the
  // channel on again.
  EXPECT_TRUE(fn->Visible());
  EXPECT_TRUE(C<vcl::TLabel>("lSVChannel3")->Visible());

  fn->SetItemIndex(fn->Items().IndexOf("Voltage"));
  f.ecbSVFuncChange(fn);
  EXPECT_TRUE(C("ecbSVDefault_State_Volt3")->Visible());
  EXPECT_FALSE(C("ecbSVDefault_State_PWM3")->Visible());
  EXPECT_TRUE(C("ecbSVVoltage_Range3")->Visible());
  EXPECT_EQ(s->Unit, "mV");
}

TEST_F(ChannelPage, SignalLimitsFollowBitLengthTypeAndScale) {
  TfrmMain& f = *form;
  // UpdateSvSignalLimits takes no argument and works on the current channel, so this must match
  // the signal fetched next.
  f.CurrentSvChannel = 2;
  TCANSignal* s = f.SvSignal(2);
  // A limit is the raw limit times the factor plus the offset. For 8 unsigned bits, 0 * 0.5 + 10
  // gives 10 and 255 * 0.5 + 10 gives 137.5. Signed ranges are symmetric: 16 bits run from -32767,
  // not -32768.
  const struct {
    int bits;
    uint8_t type;
    double factor, offset, min, max;
  } cases[] = {{32, svtUnsigned, 1, 0, 0, 4294967295.0},
               {16, svtSigned, 1, 0, -32767, 32767},
               {8, svtUnsigned, 0.5, 10, 10, 137.5},
               {32, svtSigned, 1, 0, -2147483647.0, 2147483647.0}};
  for (const auto& c : cases) {
    s->SetBitLength(c.bits);
    s->SetValueType(c.type);
    s->SetFactor(c.factor);
    s->SetOffset(c.offset);
    f.UpdateSvSignalLimits();
    EXPECT_EQ(s->Minimum, c.min) << c.bits;
    EXPECT_EQ(s->Maximum, c.max) << c.bits;
  }
}

TEST_F(ChannelPage, NarrowerRangeDropsDefaultStatesAndClampsTheLimits) {
  Product("SRVK");
  TfrmMain& f = *form;
  auto* range = C("ecbSVVoltage_Range0");
  range->SetItemIndex(range->Items().IndexOf("0-10 V"));
  auto* state = C("ecbSVDefault_State_Volt0");
  f.eComboDefaultStateEnter(state);
  state->SetItemIndex(state->Items().IndexOf("5 V"));
  // Entering again after the choice makes "5 V" the text on entry. It matters because typing over
  // "GND" is refused.
  f.eComboDefaultStateEnter(state);
  char key = '1';
  f.eComboDefaultStateKeyPress(state, key);
  state->SetText("10");
  f.eComboDefaultStateExit(state);
  // Leaving the field added the typed 10 to the list as "10 V". Without that entry the narrower
  // range would have nothing to delete.
  ASSERT_GE(state->Items().IndexOf("10 V"), 0);
  C<packs::TAdvEdit>("aeSVMax_Value_Volt0")->SetFloatValue(10);
  C<packs::TAdvEdit>("aeSVMin_Value_Volt0")->SetFloatValue(0);
  // The shown state lies within the new range, so the deletion must leave it standing.
  state->SetItemIndex(state->Items().IndexOf("5 V"));

  range->SetItemIndex(range->Items().IndexOf("0-5 V"));
  const int row = f.StatusLineCount();
  f.eComboBoxChange(range);
  const std::vector<std::string> lines = LinesSince(row);
  // Guards the two indexed reads below; the exact count follows after the values have been
  // checked.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "The Default output state 10V is out of range");
  EXPECT_EQ(lines[1], "and are deleted from the list");
  EXPECT_LT(state->Items().IndexOf("10 V"), 0);
  EXPECT_EQ(state->Text(), "5 V");
  EXPECT_EQ(C<packs::TAdvEdit>("aeSVMax_Value_Volt0")->FloatValue(), 5);
  EXPECT_EQ(C<packs::TAdvEdit>("aeSVMin_Value_Volt0")->FloatValue(), 0);
  // Two pairs of lines: one for the deleted "10 V", one for the maximum brought from 10 down to 5.
  // The minimum of 0 fits the new range and adds none.
  ASSERT_EQ(lines.size(), 4u);
  // rfind with position 0 tests the start of the line, so the wording after the number is left
  // open.
  EXPECT_EQ(lines[2].rfind("The Max Value 10", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("and are replaced to 5", 0), 0u) << lines[3];
}

TEST_F(ChannelPage, TypedDefaultStatesAreNormalisedOrRefused) {
  Product("SRVK");
  TfrmMain& f = *form;
  auto* range = C("ecbSVVoltage_Range1");
  range->SetItemIndex(range->Items().IndexOf("0-10 V"));
  auto* state = C("ecbSVDefault_State_Volt1");
  f.eComboDefaultStateEnter(state);
  state->SetItemIndex(state->Items().IndexOf("5 V"));
  // Accepted input is rewritten with its unit and without trailing zeros: "2.50" becomes "2.5 V".
  // Refused input ends at "GND" and not at the "5 V" that was there on entry. In the 0-10 V range
  // both 0 and 12 are refused.
  const struct {
    const char* typed;
    const char* shown;
    bool refused;
  } cases[] = {
      {"7", "7 V", false}, {"2.50", "2.5 V", false}, {"0", "GND", true}, {"12", "GND", true}};
  for (const auto& c : cases) {
    // Starts every case from "5 V", because a refused case leaves "GND", which cannot be typed
    // over.
    state->SetItemIndex(state->Items().IndexOf("5 V"));
    f.eComboDefaultStateEnter(state);
    char key = '7';
    f.eComboDefaultStateKeyPress(state, key);
    state->SetText(c.typed);
    const int row = f.StatusLineCount();
    f.eComboDefaultStateExit(state);
    EXPECT_EQ(state->Text(), c.shown) << c.typed;
    EXPECT_EQ(LinesSince(row), c.refused
                                   ? std::vector<std::string>{"Illegal Default output state Value "}
                                   : std::vector<std::string>{})
        << c.typed;
    // An accepted value also joins the list, so it can be picked later.
    if (!c.refused) EXPECT_GE(state->Items().IndexOf(c.shown), 0);
  }
  // "GND" cannot be overtyped.
  state->SetItemIndex(0);
  f.eComboDefaultStateEnter(state);
  char key = '3';
  f.eComboDefaultStateKeyPress(state, key);
  state->SetText("3");
  f.eComboDefaultStateExit(state);
  EXPECT_EQ(state->Text(), "GND");
}

TEST_F(ChannelPage, OutputAndAnalogParameterCodes) {
  TfrmMain& f = *form;
  // Filled with 9 so that a byte the call does not write would show up in the comparison.
  uint8_t v[4] = {9, 9, 9, 9};
  f.ByteOrder = 0;
  f.AnalogLayout(1, v);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{1, 0, 0xC7, 0x22}));
  f.AnalogLayout(10, v);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{3, 0, 0xC7, 0x42}));

  Product("SRVK");
  auto* fn = C("ecbSVFunction0");
  fn->SetItemIndex(fn->Items().IndexOf("Pattern"));
  f.SvSignal(0)->SetValueType(svtUnsigned);
  f.ByteOrder = 1;
  std::fill(v, v + 4, 0);
  // The pair given here matches bytes 2 and 3 of the replies further down: 32 and 0 for this
  // parameter, 17 and 0 or 2 and 8 in the 48-channel test.
  f.SetParamErrorContext(32, 0);
  ASSERT_TRUE(f.EncodeOutputParam(0, 0, v));
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{7, 131, 0, 0}));
  EXPECT_EQ(f.CurrentChannelFunction, 15);
  // The pattern parameters carry the length and the positions, 1 for High.
  C("ecbSVOutput_Pattern0")->SetText("60 - 1, 10, 42, 50");
  // Position p is bit p - 1, counted from the lowest bit of the first byte, and a listed position
  // is cleared. Position 1 gives 0xFE in byte 0 and position 10 gives 0xFD in byte 1. Positions 42
  // and 50 fall into bytes 5 and 6, which are the middle two of parameter 18. Parameter 16 carries
  // the length, 60.
  const struct {
    uint8_t param;
    std::vector<uint8_t> bytes;
  } wire[] = {{16, {60, 0, 0, 0}}, {17, {0xFE, 0xFD, 0xFF, 0xFF}}, {18, {0xFF, 0xFD, 0xFD, 0xFF}}};
  for (const auto& w : wire) {
    std::fill(v, v + 4, 0);
    f.SetParamErrorContext(32, 0);
    ASSERT_TRUE(f.EncodeOutputParam(0, w.param, v)) << int(w.param);
    EXPECT_EQ(std::vector<uint8_t>(v, v + 4), w.bytes) << int(w.param);
  }

  // The decode mirrors it.
  const struct {
    uint8_t b4, b5, b6;
    const char* text;
    int order;
    uint8_t type;
  } decodes[] = {{7, 131, 0, "Pattern", 1, svtUnsigned},
                 {8, 0, 3, "Voltage", 0, svtSigned},
                 {7, 133, 4, "Frequency", 1, svtSingle},
                 {0, 0, 1, "Not Use", 0, svtUnsigned},
                 {7, 99, 0, "Not Use", 1, svtUnsigned}};
  for (const auto& d : decodes) {
    // Byte 4 settles the byte order: 7 gives 1, while 8 and 0 give 0. Byte 5 selects the function
    // and byte 6 the value type. An unknown function such as 99 falls back to "Not Use", yet the
    // order is still taken over.
    Reply({179, 0, 32, 0, d.b4, d.b5, d.b6, 0});
    f.SetParamErrorContext(32, 0);
    f.DecodeOutputParam(0, 0, f.GetNodeId());
    EXPECT_EQ(fn->Text(), d.text);
    EXPECT_EQ(f.ByteOrder, d.order) << d.text;
    EXPECT_EQ(f.SvSignal(0)->ValueType, d.type) << d.text;
  }
}

TEST_F(ChannelPage, ColwenParametersDecodeAndEncodeTheSameBytes) {
  Product("CW48");
  TfrmMain& f = *form;
  const struct {
    uint8_t b4, b5;
    const char* function;
    const char* mode;
  } cases[] = {{4, 3, "Duty cycle/PWM", nullptr},
               {4, 4, "Event counter", nullptr},
               {10, 128, "Output", "Open collector"},
               {11, 128, "Output", "3.3 V"},
               {0, 0, "Not Use", nullptr}};
  for (const auto& c : cases) {
    // Parameter 17 belongs to pin 2. For an output, byte 4 tells the mode, 10 for open collector
    // and 11 for 3.3 V, with byte 5 at 128.
    Reply({179, 0, 17, 0, c.b4, c.b5, 0x45, 4});
    f.SetParamErrorContext(17, 0);
    f.Decode48ChannelParam(17, 0, f.GetNodeId());
    EXPECT_EQ(C("ecbFunction2")->Text(), c.function);
    if (c.mode) EXPECT_EQ(C("ecbMode_Out2")->Text(), c.mode);
    uint8_t v[4] = {};
    ASSERT_TRUE(f.Encode48ChannelParam(17, 0, v));
    // The encoder's first two bytes correspond to bytes 4 and 5 of the reply, so reading a
    // parameter and writing it back leaves the module's setting unchanged.
    EXPECT_EQ(v[0], c.b4) << c.function;
    EXPECT_EQ(v[1], std::string(c.function) == "Output" ? 128 : c.b5) << c.function;
  }
  // Software range of ADC 2 and the thermocouple type.
  auto* range = C("ecbColwen48SR_ADC_2");
  ASSERT_GE(range->Items().Count(), 2);
  // Starts at 0 so that the decoded index 1 is a visible change.
  range->SetItemIndex(0);
  Reply({179, 0, 2, 8, 1, 1, 0, 0});
  f.SetParamErrorContext(2, 8);
  f.Decode48ChannelParam(2, 8, f.GetNodeId());
  EXPECT_EQ(range->ItemIndex(), 1);
  Reply({179, 0, 2, 8, 1, 40, 0, 0});  // beyond the list: kept
  f.Decode48ChannelParam(2, 8, f.GetNodeId());
  EXPECT_EQ(range->ItemIndex(), 1);
  uint8_t v[4] = {};
  f.Encode48ChannelParam(2, 8, v);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 4), (std::vector<uint8_t>{1, 1, 0, 0}));
  Reply({179, 0, 9, 8, 3, 0, 0, 0});
  f.SetParamErrorContext(9, 8);
  f.Decode48ChannelParam(9, 8, f.GetNodeId());
  // The thermocouple type counts from 1 on the wire, so 3 selects index 2. The software range
  // above counts from 0, and its 1 selects index 1.
  EXPECT_EQ(C("ecbColwen48TCType")->ItemIndex(), 2);
}

TEST_F(ChannelPage, ImportedValuesSetRatesIdsAndPatterns) {
  TfrmMain& f = *form;
  auto* rate = C("ecbColwen48TC_Rate03");
  rate->Items().Clear();
  // "1 sec" and "1000 ms" mean the same period, so the first import shows that the entry with the
  // exact text is taken.
  for (const char* t : {"1 sec", "1000 ms", "100 ms", "Not Use"}) rate->Items().Add(t);
  TReadWriteControlStruc c;
  c.Control = rate;
  c.NamePart = "TC_Rate03";
  c.TextValue = "1000 ms";
  f.ImportComboValue(c);
  EXPECT_EQ(rate->Text(), "1000 ms");
  // TextValue still says "1000 ms", but a set IntValue decides: 10000 ends at "Not Use" and 100
  // picks "100 ms".
  c.IntValue = 10000;
  f.ImportComboValue(c);
  EXPECT_EQ(rate->Text(), "Not Use");
  c.IntValue = 100;
  f.ImportComboValue(c);
  EXPECT_EQ(rate->Text(), "100 ms");

  auto* id = C("ecbADC_ID03");
  TReadWriteControlStruc i;
  i.Control = id;
  i.NamePart = "ADC_ID03";
  i.IntValue = 5;
  f.ImportComboValue(i);
  EXPECT_EQ(id->Text(), "0x05");
  // With Flag set, the name part has to end the control's name. "ADC_ID0" occurs inside
  // "ecbADC_ID03" but does not end it, so the 7 is ignored and "0x05" stays.
  i.NamePart = "ADC_ID0";
  i.Flag = 1;  // must end the name
  i.IntValue = 7;
  f.ImportComboValue(i);
  EXPECT_EQ(id->Text(), "0x05");

  // Patterns: a length of 1 stores nothing.
  Product("PPLS");
  f.PatternEntries[1] = {};
  TReadWriteControlStruc p;
  p.IntValue = 2;
  p.TextValue = "Pattern Lenght: 1, Pattern Mask: 1F 02";
  f.ImportPattern(p);
  EXPECT_EQ(f.PatternEntries[1], TPatternArr{});
  // The mask as an export writes it: positions 1 and 6 Low, every other bit High.
  p.TextValue = "Pattern Lenght: 6, Pattern Mask: DE FF FF FF FF FF FF FF";
  f.ImportPattern(p);
  // IntValue counts channels from 1, so 2 fills entry 1. The entry holds the length followed by
  // eight mask bytes. 0xDE is 1101 1110 in binary: bits 0 and 5 are clear, which are positions 1
  // and 6.
  EXPECT_EQ(f.PatternEntries[1], (TPatternArr{6, 0xDE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(C("ecbPulse_Pattern2")->Text(), "6 - 1, 6");
}

TEST_F(ChannelPage, HiddenDigitalStatusRadioRemovesItsFourSignals) {
  TfrmMain& f = *form;
  auto* tabs = dynamic_cast<mainmgr::TPlainScopeTabs*>(f.FrameScopeList.get());
  ASSERT_TRUE(tabs);
  tabs->AddTab();
  mainmgr::TPlainScopeTabs::TTab* scope = tabs->GetItem(tabs->GetCount() - 1);
  // The radio button stands for slots 78 to 81. Their neighbours 77 and 82 are included to show
  // that the removal stops at both ends.
  scope->SignalSlots = {72, 73, 77, 78, 79, 80, 81, 82};
  auto* radio = C<vcl::TRadioButton>("rbMeasDigInpStatus");
  TReadWriteControlStruc c;
  c.Control = radio;
  f.RemoveHiddenChannelSignal(c);
  EXPECT_EQ(scope->SignalSlots.size(), 8u) << "visible: nothing removed";
  radio->SetVisible(false);
  f.RemoveHiddenChannelSignal(c);
  EXPECT_EQ(scope->SignalSlots, (std::vector<int32_t>{72, 73, 77, 82}));
}

TEST_F(ChannelPage, ReplyNodeByteByCommandAndTheNodesReplyInMultiNodeMode) {
  TfrmMain& f = *form;
  // The command alone decides which byte of a reply holds the node number; 161 gives byte 7 with
  // and without multi-node mode. Collected replies need multi-node mode, and even then 181 reads
  // the direct reply.
  const struct {
    uint8_t command;
    bool multi;
    bool collected;
    int32_t byte;
  } cases[] = {{0, true, true, 0},    {90, true, true, 5},  {93, false, false, 5},
               {161, true, true, 7},  {175, true, true, 7}, {181, true, false, 7},
               {211, true, true, 6},  {215, true, true, 1}, {177, true, true, 1},
               {161, false, false, 7}};
  for (const auto& c : cases) {
    f.MultiNode = c.multi;
    f.SetReplyNodeByte(c.command);
    EXPECT_EQ(f.CollectedReplies, c.collected) << int{c.command};
    EXPECT_EQ(f.ReplyNodeByte, c.byte) << int{c.command};
  }
  // 193 leaves the byte as it was and reads the direct reply.
  f.MultiNode = true;
  f.SetReplyNodeByte(211);
  f.SetReplyNodeByte(193);
  EXPECT_FALSE(f.CollectedReplies);
  EXPECT_EQ(f.ReplyNodeByte, 6);

  // Three nodes answered 161: node 1's reply (byte 7 = 1) fills ADC 0-3.
  ASSERT_EQ(f.GetNodeId(), 1);
  // The current node's reply is second in the list, so taking the first one would show 0x1A2. The
  // ID is stored low byte first: A1 01 gives 0x1A1.
  f.AllNodeReplies = {{161, 0xA2, 0x01, 0, 0, 0x12, 0x82, 2},
                      {161, 0xA1, 0x01, 0, 0, 0x53, 0x82, 1},
                      {161, 0xA3, 0x01, 0, 0, 0x14, 0x82, 3}};
  // Has to run before ApplyGroupReply, because the byte set here is the one used to find the
  // node's own reply.
  f.SetReplyNodeByte(161);
  f.ApplyGroupReply(161);
  EXPECT_EQ(C("ecbADC_ID03")->Text(), "0x1A1");
  EXPECT_EQ(C("ecbADC_Rate03")->Text(), "500 ms");
}

TEST_F(ChannelPage, EmptiedIdFieldFallsBackToItsDefault) {
  TfrmMain& f = *form;
  auto* id = C("ecbADC_ID47");
  {
    vcl::TMemIniFile ini(f.Folders.IniFolder + "default.ini");
    // The key is the control's name without its "ecb" prefix.
    ini.WriteString("DEFAULT", "ADC_ID47", "0x192");
    ini.UpdateFile();
  }
  id->Items().Clear();
  id->Items().Add("0x1B2");
  id->SetItemIndex(0);
  f.eComboIDEnter(id);
  id->SetText("");
  f.eComboIDExit(id);
  EXPECT_EQ(id->Text(), "0x192");
  // Emptying the field also removes the entry that was selected on entry, so the old ID is no
  // longer offered.
  EXPECT_EQ(id->Items().IndexOf("0x1B2"), -1);
}

TEST_F(ChannelPage, BoardIsOfferedAboveFirmwareThirtyOrWhileCheckingIds) {
  TfrmMain& f = *form;
  // Firmware 30 is still refused and 31 is the first accepted. A running duplicate check offers
  // the board whatever the number, as 12 shows.
  const struct {
    uint16_t firmware;
    bool checking, offered;
  } cases[] = {{0, false, false}, {30, false, false}, {31, false, true}, {12, true, true}};
  for (const auto& c : cases) {
    f.FlashFirmwareNumber = c.firmware;
    f.DuplicateCheckRunning = c.checking;
    EXPECT_EQ(f.Ops().SupportsAdditionalBoard(), c.offered) << c.firmware;
  }
}

TEST_F(ChannelPage, AdcRatesFollowANewBitRate) {
  Product("PNTL");
  TfrmMain& f = *form;
  auto* r03 = C("ecbADC_Rate03");
  auto* r47 = C("ecbADC_Rate47");
  // A rate too fast for the bus moves up to the fastest one allowed: 500 us at 125 kbit becomes 1
  // ms, and 200 us at 250 kbit becomes 500 us. Slower rates stay. The second rate is disabled in
  // the one case where the first remains at 500 us on 500 kbit.
  const struct {
    int kbit, us03, us47;
    const char* want03;
    const char* want47;
    bool r47Enabled;
  } cases[] = {{125, 500, 100000, "1 ms", "100 ms", true},
               {500, 200, 100000, "200 us", "100 ms", true},
               {250, 200, 100000, "500 us", "100 ms", true},
               {500, 500, 500, "500 us", "500 us", false},
               {125, 100000, 200, "100 ms", "1 ms", true}};
  for (const auto& c : cases) {
    // The shown texts have to agree with the microsecond fields set below, since the form keeps
    // both.
    r03->SetText(c.us03 == 100000 ? "100 ms" : c.us03 == 500 ? "500 us" : "200 us");
    r47->SetText(c.us47 == 100000 ? "100 ms" : c.us47 == 500 ? "500 us" : "200 us");
    r47->SetEnabled(true);
    f.BusBitRateKbit = c.kbit;
    f.AdcRate03Us = c.us03;
    f.AdcRate47Us = c.us47;
    f.Adc47RateForced = true;
    // Arms the adjustment, which clears the flag again when it is done.
    f.RateCheckPending = true;
    f.AdjustAdcRatesToBitRate();
    EXPECT_EQ(r03->Text(), c.want03) << c.kbit << " " << c.us03;
    EXPECT_EQ(r47->Text(), c.want47) << c.kbit << " " << c.us47;
    EXPECT_EQ(r47->Enabled(), c.r47Enabled);
    EXPECT_FALSE(f.RateCheckPending);
  }
}

TEST_F(ChannelPage, SensitivityRangeAndIdentityWords) {
  TfrmMain& f = *form;
  auto* sens = C<packs::TAdvEdit>("aeIEPE_Sens1");
  int row = f.StatusLineCount();
  sens->SetIntValue(500);
  EXPECT_EQ(sens->IntValue(), 500);
  EXPECT_TRUE(LinesSince(row).empty());
  sens->SetIntValue(1001);
  // Unlike the duty cycle, a refused sensitivity goes to the default of 100. It takes neither the
  // nearest limit, 1000, nor the previous 500.
  EXPECT_EQ(sens->IntValue(), 100);
  EXPECT_EQ(LinesSince(row),
            std::vector<std::string>{"The Value 1001.00 is not in range [1, 1000]."});
  row = f.StatusLineCount();
  sens->SetIntValue(0);
  EXPECT_EQ(sens->IntValue(), 100);
  EXPECT_EQ(LinesSince(row).size(), 1u);

  f.ecbProductCode->Items().Clear();
  for (const char* t : {"Pentrel", "Colwen48", "Brenmoor8"}) f.ecbProductCode->Items().Add(t);
  f.ecbProductCode->SetItemIndex(1);
  f.ecbProductCodeChange(f.ecbProductCode);
  // The code is the model's four characters as hexadecimal ASCII: 43 57 34 38 is "CW48". The label
  // below goes the other way, from 504E544C to "PNTL".
  EXPECT_EQ(f.eeProductCode->Text(), "43573438");
  f.eeProductCode->SetText("504E544C");
  f.eeVendorID->SetText("000004A1");
  f.eeManufactureChange(f.eeProductCode);
  EXPECT_EQ(C<vcl::TLabel>("lProductCode")->Caption(), "PNTL");
  // Leading zero bytes are dropped, so 000004A1 leaves the two characters 04 and A1.
  EXPECT_EQ(C<vcl::TLabel>("lVendorCode")->Caption(), std::string("\x04\xA1"));
  EXPECT_FALSE(f.actCommit->Enabled()) << "no factory level, no identity edit";
  f.IdentityModified = true;
  f.eeManufactureChange(f.eeProductCode);
  EXPECT_TRUE(f.actCommit->Enabled());
}

TEST_F(ChannelPage, LimitEditsKeepTheirRangeAndOrder) {
  Product("SRVK");
  TfrmMain& f = *form;
  f.SvPageEntered = true;
  auto* pwmMax = C<packs::TAdvEdit>("aeSVMax_Value_PWM4");
  pwmMax->SetText("80");
  // The click stores the value that a refused edit goes back to, so 150 returns to 80 on leaving.
  f.aeSVEditValueClick(pwmMax);
  pwmMax->SetText("150.00");
  int row = f.StatusLineCount();
  f.aeSVEditValueExit(pwmMax);
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"The Value 150.00% is not in range."});
  EXPECT_EQ(pwmMax->Text(), "80");
  // A min above its max takes the max.
  auto* pwmMin = C<packs::TAdvEdit>("aeSVMin_Value_PWM4");
  f.aeSVEditValueClick(pwmMin);
  pwmMin->SetText("90");
  row = f.StatusLineCount();
  f.aeSVEditValueExit(pwmMin);
  // An order conflict is handled differently from a range error: the minimum becomes equal to the
  // maximum instead of returning to its old text.
  EXPECT_EQ(pwmMin->Text(), "80");
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"The Min Value must be less than 80%"});
  // -10 on a +/- 10 V channel stays.
  auto* range = C("ecbSVVoltage_Range4");
  for (const char* t : {"+/- 5 V", "+/- 10 V"})
    if (range->Items().IndexOf(t) < 0) range->Items().Add(t);
  range->SetItemIndex(range->Items().IndexOf("+/- 10 V"));
  auto* voltMin = C<packs::TAdvEdit>("aeSVMin_Value_Volt4");
  f.aeSVEditValueClick(voltMin);
  voltMin->SetText("-10");
  row = f.StatusLineCount();
  f.aeSVEditValueExit(voltMin);
  // The end of the range belongs to it, so -10 is accepted without a line.
  EXPECT_EQ(voltMin->Text(), "-10");
  EXPECT_TRUE(LinesSince(row).empty());
  // The high level stays within 10 V either way.
  auto* high = C<packs::TAdvEdit>("aeSVHigh_Level4");
  high->SetText("5");
  f.aeSVEditValueClick(high);
  high->SetText("12");
  f.aeSVHighLevelExit(high);
  EXPECT_EQ(high->Text(), "5");
  EXPECT_EQ(f.asgStatusMessages->Cells(3, f.StatusLineCount()),
            "The High Level Value must be between -/+ 10V");
}

TEST_F(ChannelPage, ReadsWhileMeasuringFeedTheLiveSlots) {
  Product("PNTL");
  TfrmMain& f = *form;
  mainmgr::TConvTableManager& tables = *f.ConvTableManager;
  // Not measuring: the reads leave the live slots alone.
  Reply({163, 0x82, 0x01, 0, 0, 0x12, 0x82, 1});
  f.ApplyGroupReply(163);
  EXPECT_EQ(tables.GetChannelCANID(4), 0);
  f.MeasurementRunning = true;
  // Applies the reply already in the buffer a second time, so the changed result comes from
  // MeasurementRunning alone.
  f.ApplyGroupReply(163);
  Reply({173, 0x8C, 0x01, 0, 0, 0, 0x98, 1});
  f.ApplyGroupReply(173);
  // One group reply covers slots 4 to 7. The ID in bytes 1 and 2 is low byte first, 82 01 for
  // 0x182, and the four slots share it and the rate.
  for (int slot = 4; slot <= 7; ++slot) {
    EXPECT_EQ(tables.GetChannelCANID(slot), 0x182) << slot;
    EXPECT_EQ(tables.GetChannelRate(slot), 10000) << "the group's period reaches every channel";
  }
  EXPECT_EQ(tables.GetChannelCANID(17), 0x18C);
  f.MeasurementRunning = false;
}

TEST_F(ChannelPage, HighFrequencyIsListedOnlyWhereTheFirmwareMeasuresIt) {
  Product("PNTL");
  TfrmMain& f = *form;
  auto* fn = C("ecbFunction2");
  fn->SetItemIndex(fn->Items().IndexOf("High Frequency"));
  f.FlashFirmwareNumber = 0;
  f.RefreshFunctionLists(nullptr);
  EXPECT_EQ(fn->Text(), "High Frequency") << "firmware unread: nothing changes";
  f.FlashFirmwareNumber = 29;
  f.RefreshFunctionLists(nullptr);
  EXPECT_LT(fn->Items().IndexOf("High Frequency"), 0);
  // When the selected entry disappears, the selection moves to plain "Frequency" instead of
  // becoming empty.
  EXPECT_EQ(fn->Text(), "Frequency");
  f.FlashFirmwareNumber = 30;
  f.RefreshFunctionLists(nullptr);
  // From firmware 30 the entry returns right behind "Frequency", but the earlier selection is not
  // restored.
  EXPECT_EQ(fn->Items().IndexOf("High Frequency"), fn->Items().IndexOf("Frequency") + 1);
  EXPECT_EQ(fn->Text(), "Frequency");
  Product("CW48");
  f.FlashFirmwareNumber = 4;
  f.RefreshFunctionLists(fn);
  EXPECT_GE(fn->Items().IndexOf("High Frequency"), 0) << "the 48-channel module always measures it";
}

TEST_F(ChannelPage, VoltageMaxValueIsCheckedAsTyped) {
  Product("SRVK");
  TfrmMain& f = *form;
  auto* range = C("ecbSVVoltage_Range5");
  range->SetItemIndex(range->Items().IndexOf("0-10 V"));
  auto* max = C<packs::TAdvEdit>("aeSVMax_Value_Volt5");
  // Minimum 2 and maximum 8 are set before the page counts as entered, so they are the starting
  // point and not edits under test.
  C<packs::TAdvEdit>("aeSVMin_Value_Volt5")->SetFloatValue(2);
  max->SetFloatValue(8);
  f.SvPageEntered = true;
  f.ChangedControls.clear();
  int row = f.StatusLineCount();
  max->SetFloatValue(9);
  EXPECT_EQ(max->FloatValue(), 9);
  EXPECT_TRUE(f.IsChangedControl("aeSVMax_Value_Volt5"));
  max->SetFloatValue(12);
  // 12 lies outside the 0-10 V range and 1 lies below the minimum of 2. Both return to 9, the last
  // accepted value, with a different line for each reason.
  EXPECT_EQ(max->FloatValue(), 9);
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"The Value 12.00 is not in range."});
  row = f.StatusLineCount();
  max->SetFloatValue(1);
  EXPECT_EQ(max->FloatValue(), 9);
  ASSERT_EQ(LinesSince(row).size(), 1u);
  EXPECT_EQ(LinesSince(row)[0].rfind("The Max Value must be greater than 2", 0), 0u)
      << LinesSince(row)[0];
}

TEST_F(ChannelPage, PulseFunctionListsByKind) {
  TfrmMain& f = *form;
  const std::vector<std::string> inputs{"Pulse duration", "Frequency",      "Duty cycle/PWM",
                                        "Event counter",  "Cycle duration", "RPM"};
  const struct {
    int kind;
    bool output, highFrequency;
  } cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {7, false, false}};
  auto* combo = C("ecbFunction4");
  for (const auto& c : cases) {
    combo->Items().Clear();
    // A leftover entry shows that the fill clears the list first.
    combo->Items().Add("stale");
    f.FillPulseFunctionList(combo, c.kind);
    std::vector<std::string> want{"Not Use"};
    if (c.output) want.push_back("Output");
    want.insert(want.end(), inputs.begin(), inputs.end());
    // "High Frequency" belongs right after "Frequency". That is index 4 when "Output" is in the
    // list and 3 when it is not.
    if (c.highFrequency) want.insert(want.begin() + (c.output ? 4 : 3), "High Frequency");
    std::vector<std::string> got;
    for (int i = 0; i < combo->Items().Count(); ++i) got.push_back(combo->Items()[i]);
    EXPECT_EQ(got, want) << c.kind;
    EXPECT_EQ(combo->ItemIndex(), 0);
    // The drop-down is made as long as the list, so it opens without scrolling.
    EXPECT_EQ(combo->DropDownCount, combo->Items().Count());
  }
  // The digital pins 1 to 3 get the full list at creation.
  EXPECT_EQ(C("ecbFunction2")->Items().IndexOf("High Frequency"), 4);
}

TEST_F(ChannelPage, UnitsAndTheNodeChoiceReachTheManagers) {
  Product("PNTL");
  TfrmMain& f = *form;
  TFormulaData formula;
  formula.Defined = true;
  formula.A = {0, 2};
  formula.Count = 2;
  formula.UnitsY = "mV";
  // SetFormula takes the slot before the node, while GetFormula below takes the node first: slot 5
  // and node -1 in both.
  f.ConvTableManager->SetFormula(formula, 5, -1);
  formula.UnitsY = "bar";
  f.ConvTableManager->SetFormula(formula, 6, -1);
  auto* adc = C("ecbADCUnits");
  adc->SetItemIndex(1);
  // Calls the bound event itself, which also shows that the control was connected at creation.
  adc->OnChange(adc);
  EXPECT_EQ(f.ConvTableManager->VoltageDivisor(), 1000);
  f.ConvTableManager->GetFormula(-1, 5, formula, false);
  EXPECT_EQ(formula.UnitsY, "V");
  f.ConvTableManager->GetFormula(-1, 6, formula, false);
  EXPECT_EQ(formula.UnitsY, "bar") << "a unit of the user's own stays";
  adc->SetItemIndex(0);
  adc->OnChange(adc);
  EXPECT_EQ(f.ConvTableManager->VoltageDivisor(), 1);
  f.ConvTableManager->GetFormula(-1, 5, formula, false);
  EXPECT_EQ(formula.UnitsY, "mV");

  auto* tc = C("ecbTCUnits");
  tc->SetItemIndex(2);
  tc->OnChange(tc);
  // The unit is kept in two managers, and both have to follow the choice.
  EXPECT_EQ(f.ConvTableManager->TemperatureUnit(), 2);
  EXPECT_EQ(f.CalibrationManager->TemperatureUnit(), 2);
  // Typing the product code holds the device check off it.
  f.eeProductCode->OnEnter(f.eeProductCode);
  EXPECT_TRUE(f.ProductCodeEditing);
  f.eeProductCode->OnExit(f.eeProductCode);
  EXPECT_FALSE(f.ProductCodeEditing);

  // The node choice: the first change only arms; a later one to another node with "Load at change
  // Node" reloads on the next device check.
  f.ecbNodeID->Items().Clear();
  f.ecbNodeID->Items().Add("1\t(0x00000011)");
  f.ecbNodeID->Items().Add("2\t(0x00000022)");
  for (int i = 0; i < 2; ++i) {
    // The popup menu is passed as the owner and frees the item, so the test must not delete it.
    auto* item = new vcl::TMenuItem(f.apmNodes);
    item->SetCaption(i == 0 ? "1(0x00000011) Pentrel" : "2(0x00000022) Pentrel");
    // The tag is the node's index in the list, matching the combo box entry with the same
    // position.
    item->SetTag(i);
    f.apmNodes->Items()->Add(item);
  }
  C<vcl::TCheckBox>("echbLoadNodeID")->SetChecked(true);
  f.ecbNodeID->SetItemIndex(0);
  f.ecbNodeID->OnChange(f.ecbNodeID);
  EXPECT_FALSE(f.NodeChangePending);
  f.ecbNodeID->SetItemIndex(1);
  f.ecbNodeID->OnChange(f.ecbNodeID);
  EXPECT_TRUE(f.NodeChangePending);
  EXPECT_EQ(f.CurrentNodeIndex, 1);
  EXPECT_EQ(f.ConvTableManager->CurrentNode(), 1);
  EXPECT_TRUE(f.apmNodes->Items()->Items(1)->Checked());
  EXPECT_FALSE(f.apmNodes->Items()->Items(0)->Checked());
  // The same node again, or without the option off the Calibration page: no reload.
  f.NodeChangePending = false;
  f.ecbNodeID->OnChange(f.ecbNodeID);
  C<vcl::TCheckBox>("echbLoadNodeID")->SetChecked(false);
  f.ecbNodeID->SetItemIndex(0);
  f.ecbNodeID->OnChange(f.ecbNodeID);
  EXPECT_FALSE(f.NodeChangePending);
  // On the Calibration page a node change asks for a reload even with the check box off.
  f.PageCode = kPageCalibration;
  f.ecbNodeID->SetItemIndex(1);
  f.ecbNodeID->OnChange(f.ecbNodeID);
  EXPECT_TRUE(f.NodeChangePending);

  // A board change in multi-node mode renames the current node's menu entry.
  f.MultiNode = true;
  f.NodeList = {{1, 0x11, productcodes::kTypeBase, 0, true},
                {2, 0x22, productcodes::kTypeBase, 0, true}};
  auto* boards = C("ecbAdditionalSensors");
  boards->SetItemIndex(1);  // the RTD board
  f.ecbAdditionalSensorsChange(boards);
  EXPECT_EQ(f.AdditionalSensorKind, 1);
  // Node index 1 is still current from the steps above, so the board's name goes to the second
  // entry and the first keeps its caption.
  EXPECT_EQ(f.apmNodes->Items()->Items(1)->Caption(), "2(0x00000022) Pentrel+RTD");
  EXPECT_EQ(f.apmNodes->Items()->Items(0)->Caption(), "1(0x00000011) Pentrel");
  f.MultiNode = false;
  // A different board kind would change the caption if the menu were updated, so the old text
  // proves that the call left it alone.
  f.AdditionalSensorKind = 2;
  f.UpdateBoardMenuCaption();
  EXPECT_EQ(f.apmNodes->Items()->Items(1)->Caption(), "2(0x00000022) Pentrel+RTD")
      << "one module: no menu";
}

TEST_F(ChannelPage, OutputChannelFocusShowsItsSignalAndThePanelEditsIt) {
  Product("SRVK");
  TfrmMain& f = *form;
  TCANSignal* s5 = f.SvSignal(5);
  ASSERT_NE(s5, nullptr);
  s5->Message->SetID(0x125);
  s5->SetFactor(0.5);
  s5->SetOffset(2);
  s5->SetBitLength(12);
  s5->SetStartBit(4);
  s5->SetValueType(svtUnsigned);
  s5->SetUnit("mV");
  auto* label5 = C<vcl::TLabel>("lSVDefaultState5");
  // Focusing a channel makes its label bold and moves it 8 to the left; the starting position is
  // kept to see it restored later.
  const int left = label5->Left();
  // Entering any control of channel 5's group makes it current.
  auto* inverted = C<vcl::TCheckBox>("ecbSVInverted_Level5");
  ASSERT_TRUE(inverted->OnEnter);
  inverted->OnEnter(inverted);
  EXPECT_EQ(f.CurrentSvChannel, 5);
  EXPECT_TRUE(C<vcl::TLabel>("lSVChannel5")->Font().Style().Contains(vcl::fsBold));
  EXPECT_EQ(label5->Left(), left - 8);
  // The panel shows the ID in hexadecimal without the 0x prefix.
  EXPECT_EQ(C<packs::TAdvEdit>("aeSVSignalID")->Text(), "125");
  vcl::String formula;
  // The expected text comes from the same helper, so this checks which factor and offset are shown
  // and not how they are formatted.
  LinearFormulaText(0.5, 2, formula);
  EXPECT_EQ(C<packs::TAdvEdit>("aeSVSignalFormula")->Text(), formula);
  EXPECT_EQ(C<packs::TAdvEdit>("aeSVSignalUnits")->Text(), "mV");
  EXPECT_EQ(C<packs::TAdvEdit>("aeSVSignalBitCount")->Text(), "12");
  EXPECT_EQ(C<packs::TAdvEdit>("aeSVSignalBitStart")->Text(), "4");
  EXPECT_EQ(C("ecbSVSignalDataType")->ItemIndex(), 0);
  // The message editor has to hold the channel's own message object, or edits there would not
  // reach the signal.
  EXPECT_EQ(f.DBCMsgCfg->Message(), s5->Message);
  EXPECT_EQ(s5->Factor, 0.5) << "showing a signal changes nothing";

  // Another channel: the first loses its marks.
  f.eComboDefaultStateEnter(C("ecbSVDefault_State_Volt2"));
  EXPECT_EQ(f.CurrentSvChannel, 2);
  EXPECT_FALSE(C<vcl::TLabel>("lSVChannel5")->Font().Style().Contains(vcl::fsBold));
  EXPECT_EQ(label5->Left(), left);
  EXPECT_TRUE(C<vcl::TLabel>("lSVChannel2")->Font().Style().Contains(vcl::fsBold));

  // The panel's edits change the current channel's signal and its limits.
  TCANSignal* s2 = f.SvSignal(2);
  s2->SetValueType(svtUnsigned);
  // Each panel edit applies at once and recomputes the limits: 255 for 8 unsigned bits, 510 with
  // factor 2, and a minimum of -10 once the offset is -10. With the type changed to signed the
  // maximum is 127 * 2 - 10, or 244.
  C<packs::TAdvEdit>("aeSVSignalBitCount")->SetText("8");
  EXPECT_EQ(s2->BitLength, 8);
  EXPECT_EQ(s2->Maximum, 255);
  C<packs::TAdvEdit>("aeSVSignalScale")->SetText("2");
  EXPECT_EQ(s2->Factor, 2);
  EXPECT_EQ(s2->Maximum, 510);
  C<packs::TAdvEdit>("aeSVSignalOffset")->SetText("-");
  EXPECT_EQ(s2->Offset, 0) << "a lone minus is no number yet";
  C<packs::TAdvEdit>("aeSVSignalOffset")->SetText("-10");
  EXPECT_EQ(s2->Offset, -10);
  EXPECT_EQ(s2->Minimum, -10);
  C<packs::TAdvEdit>("aeSVSignalBitStart")->SetText("16");
  EXPECT_EQ(s2->StartBit, 16);
  auto* type = C("ecbSVSignalDataType");
  type->SetItemIndex(type->Items().IndexOf("Signed"));
  type->OnChange(type);
  EXPECT_EQ(s2->ValueType, svtSigned);
  EXPECT_EQ(s2->Maximum, 127 * 2 - 10);
  EXPECT_EQ(s5->BitLength, 12) << "the other channel's signal is left alone";

  // A typed ID moves the channel's message.
  auto* id = C("ecbSVCAN_ID2");
  id->SetText("0x2A0");
  f.eComboBoxChange(id);
  // The ID is stored both in the message and in the signal, and the two must agree.
  EXPECT_EQ(s2->Message->ID, 0x2A0);
  EXPECT_EQ(s2->MessageID, 0x2A0);

  // The function decides whether the panel shows and whether its layout may be edited.
  auto* fn = C("ecbSVFunction2");
  // A pattern fixes the signal's layout, so the panel shows but its fields are locked. "Not Use"
  // hides the panel and leaves the fields enabled.
  const struct {
    const char* function;
    bool shown, editable;
  } cases[] = {{"Voltage", true, true}, {"Pattern", true, false}, {"Not Use", false, true}};
  for (const auto& c : cases) {
    fn->SetItemIndex(fn->Items().IndexOf(c.function));
    f.ecbSVFuncChange(fn);
    EXPECT_EQ(C<vcl::TPanel>("pSVSignals")->Visible(), c.shown) << c.function;
    EXPECT_EQ(C<packs::TAdvEdit>("aeSVSignalBitCount")->Enabled(), c.editable) << c.function;
  }

  // Another product's page has no channel focus.
  Product("PNTL");
  f.eComboDefaultStateEnter(C("ecbSVDefault_State_Volt4"));
  // Entering channel 4 has no effect with this product, so channel 2 stays current from before.
  EXPECT_EQ(f.CurrentSvChannel, 2);
}

// The CAN ID fields as the user meets them: typing is checked as hexadecimal, Enter and leaving
// run the exit check; text written by a read fires neither.
TEST_F(ChannelPage, IdFieldsCheckWhatTheUserTypes) {
  Product("PNTL");
  TfrmMain& f = *form;
  auto* id = C("ecbADC_ID47");
  auto* other = C("ecbTC_ID03");
  f.SetVisible(true);
  f.apcMain->SetActivePage(f.etsAnalog);
  // A control can take focus just when its whole chain of parents is visible, so the loop walks up
  // from the field to the form.
  for (vcl::TControl* c = id; c; c = c->Parent()) c->SetVisible(true);
  for (vcl::TControl* c = other; c; c = c->Parent()) c->SetVisible(true);
  ASSERT_TRUE(id->CanFocus());
  f.LayoutChanging = false;
  f.ChangedControls.clear();
  id->SetText("0x2B2");
  EXPECT_TRUE(f.ChangedControls.empty()) << "a read is no edit";
  vcl::user::Focus(*id);
  // The field is emptied after it got the focus, so the text on entry is still "0x2B2" and the
  // typed characters stand alone.
  id->SetText("");
  vcl::user::Type(*id, "7e2");
  EXPECT_EQ(id->Text(), "7e2");
  // Three typed characters leave one entry, so a control is recorded once however often it
  // changes.
  EXPECT_EQ(f.ChangedControls, std::vector<std::string>{"ecbADC_ID47"});
  vcl::user::PressKey(*id, 13);
  // The exit check adds the prefix, writes the digits in upper case and puts the result into the
  // list.
  EXPECT_EQ(id->Text(), "0x7E2");
  EXPECT_GE(id->Items().IndexOf("0x7E2"), 0);
  int row = f.StatusLineCount();
  vcl::user::Type(*id, "g");
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"Not a hexidecimal value."});
  EXPECT_EQ(id->Text(), "0x7E2");
  // Leaving runs the check too: a reserved ID is refused and the text on entry returns.
  id->SetText("0x7E4");
  row = f.StatusLineCount();
  vcl::user::Focus(*other);
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"Illegal CAN ID 0x0x7E4"});
  EXPECT_EQ(id->Text(), "0x7E2");
}

// The user's choice in the remaining channel-page controls counts as an edit.
TEST_F(ChannelPage, UserChoicesInTheChannelControlsEnableCommit) {
  Product("OS32");
  TfrmMain& f = *form;
  f.LayoutChanging = false;
  // The user reaches only shown and enabled controls.
  auto reach = [](vcl::TControl* c) {
    // A disabled or hidden parent blocks its children, so both states are set all the way up.
    for (; c; c = c->Parent()) c->SetVisible(true), c->SetEnabled(true);
  };
  const char* combos[] = {"ecbOstrelxxTC_Rate2831", "ecbOstrelxxTC_Rate03", "ecbMode_OutPulse2"};
  for (const char* name : combos) {
    // Cleared for each control, so that a commit enabled by the one before cannot pass for this
    // one.
    f.SetCommitEnabled(false);
    f.ChangedControls.clear();
    auto* c = C(name);
    ASSERT_GT(c->Items().Count(), 1) << name;
    reach(c);
    // Picks an index other than the current one, because choosing the same entry again would be no
    // change. This needs at least two items, as checked above.
    vcl::user::Select(*c, c->ItemIndex() == 1 ? 0 : 1);
    EXPECT_TRUE(f.actCommit->Enabled()) << name;
    EXPECT_EQ(f.ChangedControls, std::vector<std::string>{name});
  }
  for (const char* name : {"ergPWM_Edge3", "ergPulsePause_Level4"}) {
    f.SetCommitEnabled(false);
    f.ChannelsModified = false;
    auto* r = C<vcl::TRadioGroup>(name);
    reach(r);
    vcl::user::Select(*r, r->ItemIndex() == 1 ? 0 : 1);
    EXPECT_TRUE(f.actCommit->Enabled()) << name;
    // The radio groups report through this flag, whereas the combo boxes above add their name to
    // ChangedControls.
    EXPECT_TRUE(f.ChannelsModified) << name;
  }
  f.SetCommitEnabled(false);
  auto* use = C<vcl::TCheckBox>("ecbDAC_Use2");
  use->SetChecked(!use->Checked());
  EXPECT_TRUE(f.actCommit->Enabled());
}

// The output controls made at creation as copies of the voltage ones work as those do, and a
// change in an output group counts as an edit (not while a read fills the page).
TEST_F(ChannelPage, OutputCopiesAndGroupChangesAreBound) {
  Product("SRVK");
  TfrmMain& f = *form;
  auto* fn = C("ecbSVFunction1");
  fn->SetItemIndex(fn->Items().IndexOf("PWM"));
  f.ecbSVFuncChange(fn);
  // The PWM default state refuses 0 as typed, through its bound handlers.
  auto* state = C("ecbSVDefault_State_PWM1");
  // The copies get their handlers at creation; calling an empty one would end the test with an
  // exception instead of a clear failure.
  ASSERT_TRUE(state->OnEnter && state->OnExit && state->OnKeyPress);
  ASSERT_GE(state->Items().IndexOf("50 %"), 0);
  state->SetItemIndex(state->Items().IndexOf("50 %"));
  state->OnEnter(state);
  char key = '0';
  state->OnKeyPress(state, key);
  state->SetText("0");
  int row = f.StatusLineCount();
  state->OnExit(state);
  EXPECT_EQ(LinesSince(row), std::vector<std::string>{"Illegal Default output state Value "});
  // The refused 0 changed the shown state, so "50 %" is chosen and entered again to give the next
  // typing a valid start.
  state->SetItemIndex(state->Items().IndexOf("50 %"));
  state->OnEnter(state);
  state->OnKeyPress(state, key);
  state->SetText("40");
  state->OnExit(state);
  EXPECT_EQ(state->Text(), "40 %");
  EXPECT_EQ(f.CurrentSvChannel, 1) << "entering it focused the channel";
  // Enter in a limit copy runs its check: out of range, the value at the click returns.
  f.SvPageEntered = true;
  auto* pwmMax = C<packs::TAdvEdit>("aeSVMax_Value_PWM1");
  // Stores the value that the refused 150 has to return to.
  pwmMax->OnEnter(pwmMax);
  const std::string before = pwmMax->Text();
  pwmMax->SetText("150");
  char enter = '\r';
  ASSERT_TRUE(pwmMax->OnKeyPress);
  // Enter runs the same check as leaving the field, so no exit event is needed here.
  pwmMax->OnKeyPress(pwmMax, enter);
  EXPECT_EQ(pwmMax->Text(), before);
  // The pattern copy sets the channel signal from its pattern.
  auto* pattern = C("ecbSVOutput_Pattern1");
  ASSERT_TRUE(pattern->OnChange);
  pattern->SetText("6 - 1, 6");
  // The first number of the pattern is its length, which becomes the signal's bit length.
  EXPECT_EQ(f.SvSignal(1)->BitLength, 6);
  EXPECT_EQ(f.SvSignal(1)->ValueType, svtUnsigned);
  // The current range copy runs the range step.
  auto* range = C("ecbSVCurrent_Range1");
  ASSERT_TRUE(range->OnChange);
  auto* max = C<packs::TAdvEdit>("aeSVMax_Value_Current1");
  max->SetText("24");
  row = f.StatusLineCount();
  range->SetItemIndex(range->Items().IndexOf("4-20 mA"));
  range->OnChange(range);
  // The new range ends at 20 mA, so the maximum of 24 is brought down to 20 and a status line says
  // so.
  EXPECT_EQ(max->FloatValue(), 20);
  EXPECT_GT(f.StatusLineCount(), row);

  // Changes in the group: an edit, unless a read fills the page.
  auto* inverted = C<vcl::TCheckBox>("ecbSVInverted_Level1");
  auto* high = C<packs::TAdvEdit>("aeSVHigh_Level1");
  // Marks a read as filling the page. It has to be set before the controls change, so that their
  // handlers do not enable the commit.
  f.Inquiring = true;
  f.SetCommitEnabled(false);
  f.ChangedControls.clear();
  inverted->SetChecked(!inverted->Checked());
  high->SetText("3.5");
  EXPECT_FALSE(f.actCommit->Enabled());
  EXPECT_TRUE(f.ChangedControls.empty());
  f.Inquiring = false;
  inverted->SetChecked(!inverted->Checked());
  // A value other than the 3.5 set before, since writing the same text again might not count as a
  // change.
  high->SetText("4.5");
  EXPECT_TRUE(f.actCommit->Enabled());
  // The names stand in the order of the edits, and neither edit made during the read appears.
  EXPECT_EQ(f.ChangedControls,
            (std::vector<std::string>{"ecbSVInverted_Level1", "aeSVHigh_Level1"}));
}

}  // namespace
