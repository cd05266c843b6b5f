/*
 * Turns the numbers in command, error and signal messages into readable text, and converts between
 * codes and the texts shown on the pages. The constructor fills the tables; the lookups scan them
 * from the front and take the first match. Command texts carry placeholders that GetCommandText
 * fills from the message bytes. SetParamTypeOnce swaps one parameter name, and the next
 * GetCommandText that finds a command puts the old one back, so the order of these two calls
 * matters. The functions after the class keep no state and map function, output type and rate
 * texts.
 */
#include "module/ErrorManager.h"

#include <array>
#include <utility>

#include "vcl/SysUtils.h"

using vcl::String;

namespace {

// Replaces the first occurrence of Placeholder (case-sensitive); false when there is none.
bool ReplaceFirst(String& Text, std::string_view Placeholder, std::string_view By) {
  const size_t at = Text.find(Placeholder);
  if (at == String::npos) return false;
  Text.replace(at, Placeholder.size(), By);
  return true;
}

String NameAt(const TArrayOfString& Names, uint8_t Index) {
  // An index beyond the list gives an empty name, so the placeholder vanishes from the text.
  return Index < Names.size() ? Names[Index] : String();
}

}  // namespace

TErrorManager::TErrorManager() {
  FillErrors();
  FillCommands();
  FillSignals();
  FillNames();
}

TErrorManager::~TErrorManager() = default;

void TErrorManager::AddCommand(uint8_t Code, std::string_view Text, uint8_t SubCode) {
  FCommands.push_back({Code, String(Text), SubCode});
}

// Low and High are both inclusive, and a single value is given as the same number twice. Extended
// marks a row whose value comes from the second error byte; GetErrorText never mixes the two
// kinds.
void TErrorManager::AddError(uint8_t Code, uint8_t Low, uint8_t High, bool Extended,
                             std::string_view Text) {
  FErrors.push_back({Code, Low, High, String(Text), static_cast<uint8_t>(Extended ? 1 : 0)});
}

// Adds the shared texts for one command: values 1 to 8 and 10, then 16 to 24. Value 9 is added for
// command 192 only, and 11 to 15 only for 240 and 241, so under the other codes passed here these
// values find no text.
void TErrorManager::AddChannelErrors(uint8_t Code) {
  static constexpr std::array<std::pair<uint8_t, const char*>, 9> kCommon = {{
      {1, "channel is not supported"},
      {2, "incorrect mode"},
      {3, "very little time sampling"},
      {4, "very great time sampling"},
      {5, "incorrect type of sampling"},
      {6, "incorrect type ID"},
      {7, "a smaller number of bytes in the accepted frame"},
      {8, "difference in the type ID, with that of the CAN bus"},
      {10, "incorrect output mode"},
  }};
  static constexpr std::array<std::pair<uint8_t, const char*>, 5> kCalibration = {{
      {11, "incorrect calibration command"},
      {12, "another node is in calibration mode"},
      {13, "incorrect channel number"},
      {14, "incorrect number of calibration points"},
      {15, "storage media access error"},
  }};
  static constexpr std::array<std::pair<uint8_t, const char*>, 9> kParameters = {{
      {16, "incorrect parameter"},
      {17, "incorrect time parameter"},
      {18, "mismatch in the values of parameters"},
      {19, "functional module is not available"},
      {20, "incorrect data parameter"},
      {21, "incorrect data 1 parameter"},
      {22, "incorrect data 2 parameter"},
      {23, "incorrect data 3 parameter"},
      {24, "there is an additional board described"},
  }};
  for (const auto& [e, text] : kCommon) AddError(Code, e, e, false, text);
  if (Code == 192) AddError(Code, 9, 9, false, "is not configured as an output");
  if (Code == 240 || Code == 241)
    for (const auto& [e, text] : kCalibration) AddError(Code, e, e, false, text);
  for (const auto& [e, text] : kParameters) AddError(Code, e, e, false, text);
}

void TErrorManager::FillErrors() {
  // CiA 305 layer-setting services.
  for (uint8_t code : {uint8_t{17}, uint8_t{19}}) {
    AddError(code, 1, 1, false, "Node-ID out of range");
    AddError(code, 2, 254, false, "reserved for further use by CiA");
    // Value 2 appears twice for the same code, and the Extended flag keeps the rows apart: error
    // byte 2 gives the reserved text, while error byte 255 with specific byte 2 gives "incorrect
    // mode".
    AddError(code, 2, 2, true, "incorrect mode");
    if (code == 19) {
      AddError(code, 3, 3, true, "out of range");
      AddError(code, 4, 4, true, "incorrect rate index");
    }
  }
  AddError(23, 1, 1, false, "store configuration is not supported");
  AddError(23, 2, 2, false, "storage media access error");
  AddError(23, 3, 254, false, "reserved for further use by CiA");
  AddError(23, 2, 2, true, "incorrect mode");

  // Channel, configuration and calibration commands.
  for (uint8_t code : {160, 162, 164, 166, 168, 170, 172, 174, 192, 240, 241, 214,
                       210, 242, 244, 245, 246, 176, 177, 178, 179, 180, 182, 183})
    AddChannelErrors(code);

  // Programming commands, one row per value.
  struct Row {
    uint8_t Code;
    uint8_t Error;
    const char* Text;
  };
  // Values are numbered separately for each code: 1 means programming mode under 128 but
  // configuration mode under 130.
  static constexpr Row kProgramming[] = {
      {128, 1, "programming mode"},
      {128, 2, "incorrect mode"},
      {128, 3, "security mode"},
      {130, 1, "configuration mode"},
      {130, 2, "incorrect mode"},
      {130, 3, "programming mode"},
      {131, 1, "configuration mode"},
      {131, 2, "incorrect mode"},
      {131, 3, "a smaller number of bytes in the accepted frame"},
      {131, 4, "received less bytes than expected"},
      {131, 5, "received more bytes than expected"},
      {131, 6, "incorrect package\t"},
      {131, 7, "error when saving package"},
      {131, 8, "different CRC"},
      {131, 9, "not accepted Firmware size"},
      {131, 10, "not accepted Package"},
      {131, 11, "security mode"},
      {131, 12, "not completed Start package"},
      {131, 13, "wrong status in EEPROM"},
      {132, 1, "programming mode"},
      {132, 2, "incorrect mode"},
      {132, 3, "a smaller number of bytes in the accepted frame"},
      {132, 4, "very small code length"},
      {132, 5, "very large code length"},
      {133, 1, "configuration mode"},
      {133, 2, "incorrect mode"},
      {133, 3, "a smaller number of bytes in the accepted frame"},
      {133, 4, "very small code length"},
      {133, 5, "very large code length"},
      {133, 6, "not completed previous Start package"},
      {133, 7, "error when saving package"},
      {133, 8, "wrong status in EEPROM"},
      {134, 1, "configuration mode"},
      {134, 2, "incorrect mode"},
      {134, 3, "a smaller number of bytes in the accepted frame"},
      {134, 4, "error serial transmission"},
      {134, 5, "not accepted Start package"},
      {134, 6, "error when saving package"},
      {134, 7, "wrong status in EEPROM"},
      {135, 1, "configuration mode"},
      {135, 2, "incorrect mode"},
      {135, 3, "a smaller number of bytes in the accepted frame"},
      {135, 4, "less received bytes for code"},
      {135, 5, "for code received more bytes than expected"},
      {135, 6, "error Serial Transmission"},
      {135, 7, "error when saving package"},
      {135, 8, "different CRC package"},
      {135, 9, "not accepted Start package"},
      {135, 10, "not accepted Send Data"},
      {135, 11, "security mode"},
      {135, 12, "wrong status in EEPROM"},
      {136, 1, "programming mode"},
      {136, 2, "incorrect mode"},
      {136, 3, "security mode"},
  };
  for (const Row& r : kProgramming) AddError(r.Code, r.Error, r.Error, false, r.Text);
}

void TErrorManager::FillCommands() {
  struct Row {
    uint8_t Code;
    const char* Text;
  };
  // Words between # signs are placeholders that GetCommandText looks for letter by letter, so the
  // spelling has to agree in both places. A new placeholder needs its own replacement step there.
  static constexpr Row kCommands[] = {
      {17, "Configuration Node ID"},
      {19, "Select Bit Timing"},
      {21, "Activate Bit Timing Parameters"},
      {23, "Store Configuration Parameters"},
      {90, "Inquire Vendor ID"},
      {91, "Inquire Product Code"},
      {92, "Inquire Revision Number"},
      {93, "Inquire Serial Number"},
      {94, "Inquire Node ID"},
      {95, "Inquire Additional board"},
      {128, "Give me seed"},
      {129, "Send key. Input security mode"},
      {130, "Start programming"},
      {131, "Commit programming"},
      {132, "Firmware size"},
      {133, "Start package #PKGIDX#"},
      {134, "Send Data"},
      {135, "End package #PKGIDX#"},
      {136, "Size package"},
      {144, "Set Vendor ID"},
      {145, "Set Product Code"},
      {146, "Set Revision Number"},
      {147, "Set Serial Number"},
      {148, "Set Additional board"},
      {160, "ADC 0-3 configuration"},
      {161, "Inquire ID ADC 0-3"},
      {162, "ADC 4-7 configuration"},
      {163, "Inquire ID ADC 4-7"},
      {164, "TC 0-3 configuration"},
      {165, "Inquire ID TC 0-3"},
      {166, "TC 4-7 configuration"},
      {167, "Inquire ID TC 4-7"},
      {168, "Digital Inputs configuration"},
      {169, "Inquire ID Digital Inputs"},
      {170, "Digital Input 1 configuration"},
      {171, "Inquire ID Digital Input 1"},
      {172, "Digital Input 2 configuration"},
      {173, "Inquire ID Digital Input 2"},
      {174, "Digital Input 3 configuration"},
      {175, "Inquire ID Digital Input 3"},
      {176, "Channel #CHNAME# ID Config"},
      {177, "Inquire Channel #CHNAME# ID"},
      {178, "Channel #CHNAME# #PRMTYPE# Config"},
      {179, "Inquire #PRMTYPE# Channel #CHNAME#"},
      {180, "#COMBICHNAME# configuration"},
      {181, "Inquire ID #COMBICHNAME#"},
      {182, "Channel #COMBICHNAME# #COMBIPRMTYPE# Config"},
      {183, "Inquire #COMBIPRMTYPE# Channel #COMBICHNAME#"},
      {192, "Digital Output configuration"},
      {193, "Inquire Digital Output configuration"},
      {208, "Wake-up configuration"},
      {209, "Inquire Wake-up configuration"},
      {210, "Sleep ID configuration"},
      {211, "Inquire Sleep ID configuration"},
      {212, "Inquire Software version"},
      {214, "Sleep mode configuration"},
      {215, "Inquire Sleep mode configuration"},
  };
  for (const Row& r : kCommands) AddCommand(r.Code, r.Text);
  static constexpr const char* kCalibration[] = {
      "Exiting the calibration mode",
      "Start the calibration ID",
      "Write to Flash",
      "Deletes all calibration points for Channel #CHNAME3#",
      "Deletes calibration points (NCP) for this Channel",
      "Number of saved calibration points of Channel",
      "Get calibration points for Channel #CHNAME3#",
  };
  // These texts share code 240 and are told apart by the sub code, which is the position in the
  // list: "Write to Flash" is 2. Inserting a text in the middle would shift the ones after it.
  uint8_t sub = 0;
  for (const char* text : kCalibration) AddCommand(240, text, sub++);
  static constexpr Row kCalibrationTail[] = {
      {241, "Inquire Calibration Point"},
      {242, "Configuring hardware range chip ADC"},
      {243, "Inquire Hardware range chip ADC"},
      {244, "Configuring software range Channel #CHNAME#"},
      {245, "Inquire software range Channel #CHNAME#"},
      {246, "Configuring type of Thermo Couples"},
      {247, "Inquire type of Thermo Couples"},
  };
  for (const Row& r : kCalibrationTail) AddCommand(r.Code, r.Text);
}

void TErrorManager::FillSignals() { FSignals.push_back({755, "Set Calibration Point"}); }

void TErrorManager::FillNames() {
  // A slot not set below reads as an empty name. The range steps write without a bounds check, and
  // the highest slot used is 93, so kChannelNameCount must be at least 94.
  FChannelNames.assign(kChannelNameCount, String());
  auto range = [this](int First, int Count, const char* Prefix, int FromNumber) {
    for (int i = 0; i < Count; ++i)
      FChannelNames[First + i] = Prefix + vcl::IntToStr(FromNumber + i);
  };
  range(0, 8, "Ain", 0);
  range(8, 8, "TC", 0);
  range(16, 8, "Dig", 0);
  range(24, 8, "DAC", 0);
  range(32, 8, "Sarvik Out", 0);
  // Thermocouples lie in two blocks: TC0 to TC7 in slots 8 to 15, and TC8 to TC31 here in slots 40
  // to 63. Slot 47 is therefore 8 + 7 = TC15.
  range(40, 24, "TC", 8);
  FChannelNames[72] = "Accelerometer";
  FChannelNames[78] = "Dig IN";
  FChannelNames[82] = "Dig Out";
  range(86, 4, "RTD", 0);
  range(90, 4, "IEPE", 0);

  // Types 3 to 7 and 12 stay without a name. They are still inside the list, so GetCommandText
  // puts in an empty text for them and uses "Parameter" only past the end.
  FParamTypes.assign(13, String());
  FParamTypes[0] = "Mode";
  FParamTypes[1] = "Data Format";
  FParamTypes[2] = "Sample Rate";
  FParamTypes[8] = "Frequency";
  FParamTypes[9] = "Pattern Length";
  FParamTypes[10] = "Pattern Low Mask";
  FParamTypes[11] = "Pattern High Mask";
}

// Finds the row, fills its placeholders and uses up a pending one-time name. With code 176 and
// channel byte 9 the row "Channel #CHNAME# ID Config" becomes "Channel TC1 ID Config".
void TErrorManager::GetCommandText(uint8_t Code, uint8_t SubCode, uint8_t ChannelByte,
                                   uint8_t ParamByte, uint8_t CombinedByte, String& Text) {
  Text.clear();
  const TOneCANOpenCommand* row = nullptr;
  for (const TOneCANOpenCommand& c : FCommands) {
    // SubCode counts only for 240, where several rows share the code.
    if (c.Code == Code && (Code != 240 || c.SubCode == SubCode)) {
      row = &c;
      break;
    }
  }
  // An unknown code leaves Text empty and returns before the end, so a one-time name waits for the
  // next call that finds a row.
  if (row == nullptr) return;
  Text = row->Text;
  // A replacement does nothing when its placeholder is absent, so these steps run on any row. The
  // # signs keep the names apart: #CHNAME# does not match inside #COMBICHNAME#.
  ReplaceFirst(Text, "#CHNAME#", NameAt(FChannelNames, ChannelByte));
  ReplaceFirst(Text, "#CHNAME3#", NameAt(FChannelNames, ParamByte));
  ReplaceFirst(Text, "#PRMTYPE#",
               ParamByte < FParamTypes.size() ? FParamTypes[ParamByte] : String("Parameter"));
  ReplaceFirst(Text, "#PKGIDX#", PackageIndex >= 1 ? vcl::IntToStr(PackageIndex) : String());
  if (Code >= 180 && Code <= 183) {
    // Code 180 takes the combined channel from a different byte than 181 to 183. Index 0 is the
    // whole RTD group and 5 the whole IEPE group, so 3 gives "RTD 2" and 7 gives "IEPE 1".
    const int index = Code == 180 ? CombinedByte : ChannelByte;
    String name;
    if (index == 0)
      name = "RTD 0-3";
    else if (index <= 4)
      name = "RTD " + vcl::IntToStr(index - 1);
    else if (index == 5)
      name = "IEPE 0-3";
    else if (index <= 9)
      name = "IEPE " + vcl::IntToStr(index - 6);
    // Past 9 there is no name and the placeholder stays in the text.
    if (index <= 9) ReplaceFirst(Text, "#COMBICHNAME#", name);
    if (ParamByte == 8)
      ReplaceFirst(Text, "#COMBIPRMTYPE#", "Mode");
    else if (ParamByte == 9)
      ReplaceFirst(Text, "#COMBIPRMTYPE#", "Min/Max");
  }
  // The replaced name is put back after one text, even when that text had no #PRMTYPE# in it.
  if (FParamOncePending) {
    FParamTypes[static_cast<size_t>(FParamOnceIndex)] = FParamOnceSaved;
    FParamOncePending = false;
  }
}

void TErrorManager::GetErrorText(uint8_t Code, uint8_t ErrorByte, uint8_t SpecificByte,
                                 String& Text) const {
  Text.clear();
  // An error byte of 255 means that the value to look up is in SpecificByte. For code 19, bytes
  // 255 and 4 give "incorrect rate index", while error byte 1 gives "Node-ID out of range".
  const bool extended = ErrorByte == 255;
  const uint8_t value = extended ? SpecificByte : ErrorByte;
  for (const TOneCANOpenError& e : FErrors) {
    if (e.Code == Code && (e.Extended == 1) == extended && value >= e.Low && value <= e.High) {
      Text = e.Message;
      return;
    }
  }
}

void TErrorManager::GetSignalName(uint32_t CanId, String& Text) const {
  Text.clear();
  for (const TOneCANOpenSignal& s : FSignals) {
    if (s.CanId == CanId) {
      Text = s.Name;
      return;
    }
  }
}

// Sets a name for the next command text only. One replacement can be pending at a time; a negative
// Index is ignored and leaves a pending one alone.
void TErrorManager::SetParamTypeOnce(int Index, std::string_view Text) {
  if (Index < 0) return;
  // A replacement still pending is undone first, so the saved name is always the real one.
  if (FParamOncePending) {
    FParamTypes[static_cast<size_t>(FParamOnceIndex)] = FParamOnceSaved;
    FParamOncePending = false;
  }
  // New entries are empty, and the list is not made shorter again when the saved name is put back.
  if (FParamTypes.size() < static_cast<size_t>(Index) + 1)
    FParamTypes.resize(static_cast<size_t>(Index) + 1);
  FParamOnceIndex = Index;
  FParamOnceSaved = FParamTypes[static_cast<size_t>(Index)];
  FParamTypes[static_cast<size_t>(Index)] = String(Text);
  FParamOncePending = true;
}

// ---------------------------------------------------------------- code lists

namespace {

struct CodeText {
  uint8_t Code;
  const char* Text;
};

constexpr CodeText kFunctions[] = {
    {1, "Not Use"},        {2, "Output"},         {3, "Relay In"},        {4, "Pulse duration"},
    {5, "Frequency"},      {6, "High Frequency"}, {7, "Wake UP"},         {8, "Digit Out Power"},
    {9, "Duty cycle/PWM"}, {10, "Event counter"}, {11, "Cycle duration"}, {12, "RPM"},
    {13, "PWM"},           {14, "PWM 3.3 V"},     {15, "Pattern"},        {16, "Output State"},
    {17, "Period"},        {18, "Analog"},        {19, "Digital"},        {20, "Current"},
};

constexpr CodeText kOutputTypes[] = {
    {1, "Open collector"}, {2, "3.3 V"}, {3, "Single pulse"}, {4, "Frequency"}, {5, "Pattern"},
};

template <size_t N>
uint8_t CodeOf(const CodeText (&Table)[N], std::string_view Text) {
  // The text must match exactly, letter case included. The 0 returned below means not found, so no
  // table may use it as a code.
  for (const CodeText& c : Table)
    if (Text == c.Text) return c.Code;
  return 0;
}

template <size_t N>
void TextOf(const CodeText (&Table)[N], uint8_t Code, String& Text) {
  // The top bit is ignored: 0x85 becomes 5 and reads as "Frequency" in the function table. When no
  // row fits, Text keeps what the caller had in it.
  const uint8_t code = Code & 0x7F;
  for (const CodeText& c : Table)
    if (c.Code == code) {
      Text = c.Text;
      return;
    }
}

}  // namespace

uint8_t FunctionTextToCode(std::string_view Text) {
  // "Voltage" is a second word for code 18. The way back differs: FunctionCodeToText gives
  // "Analog" for 18.
  if (Text == "Voltage") return 18;
  return CodeOf(kFunctions, Text);
}

void FunctionCodeToText(uint8_t Code, String& Text) { TextOf(kFunctions, Code, Text); }

// Output types have their own numbering: "Frequency" is 4 here and 5 among the functions, so the
// two kinds of code must not be mixed.
uint8_t OutputTypeTextToCode(std::string_view Text) { return CodeOf(kOutputTypes, Text); }

void OutputTypeCodeToText(uint8_t Code, String& Text) { TextOf(kOutputTypes, Code, Text); }

void FunctionUnitText(uint8_t Code, String& Text) {
  // The codes are those of the function table. A function without a unit, such as 7, leaves Text
  // unchanged.
  static constexpr CodeText kUnits[] = {{5, "Hz"},  {15, "Hz"}, {13, "%"},
                                        {17, "uS"}, {18, "mV"}, {20, "mA"}};
  TextOf(kUnits, Code, Text);
}

void OffsetText(double Value, String& Text) {
  Text = Value == 0 ? String() : FloatToSignedStr(Value);
}

void LinearFormulaText(double Gain, double Offset, String& Text) {
  String offset;
  OffsetText(Offset, offset);
  // No operator is written between the two parts, so the offset text has to bring its own sign,
  // and a zero offset adds nothing. Gain 1 with offset 0 gives "x"; gain 2 with offset 0 gives
  // "2*x".
  Text = (Gain == 1 ? String("x") : vcl::FloatToStr(Gain) + "*x") + offset;
}

TArrayOfString SlowRateItems(bool WithNotUse) {
  // Order matters: RateListItems starts with this list and takes item 2, "1 sec", as its default.
  TArrayOfString items = {"1 min", "20 sec", "1 sec", "500 ms", "200 ms", "100 ms"};
  if (WithNotUse) items.push_back("Not Use");
  return items;
}

TRateList RateListItems(std::string_view BitRateText, bool UpperGroup, bool FastOnly,
                        int PreviousIndex) {
  TRateList list;
  if (FastOnly) {
    list.Items = {"10 ms", "5 ms", "1 ms"};
    list.ItemIndex = 2;
    return list;
  }
  list.Items = SlowRateItems(false);
  for (const char* r : {"50 ms", "10 ms", "5 ms", "1 ms"}) list.Items.push_back(r);
  const int32_t kbit = ExtractUnsignedIntDef(BitRateText, 500);
  // Faster rates are only added at the end, so an index means the same rate at each bit rate: the
  // ten common items come first, then 500 us, 200 us and 100 us as 10, 11 and 12.
  if (kbit == 250 || kbit == 500 || kbit == 1000) list.Items.push_back("500 us");
  if (!UpperGroup && (kbit == 500 || kbit == 1000)) list.Items.push_back("200 us");
  if (!UpperGroup && kbit == 1000) list.Items.push_back("100 us");
  // The selection is kept by position. Index 12 from a 1000 kbit list does not fit at 250 kbit,
  // where there are 11 items, so it falls back to 2; a PreviousIndex of -1 does so too.
  const bool inside = PreviousIndex >= 0 && static_cast<size_t>(PreviousIndex) < list.Items.size();
  list.ItemIndex = inside ? PreviousIndex : 2;
  return list;
}

std::optional<uint8_t> BaudRateToLssIndex(std::string_view Text) {
  static constexpr std::pair<int32_t, uint8_t> kTable[] = {{1000, 0}, {800, 1}, {500, 2}, {250, 3},
                                                           {125, 4},  {50, 6},  {20, 7},  {10, 8}};
  String s(Text);
  const int32_t kbit = ExtractUnsignedInt(s, false, true);
  // The result is optional because 0 is a real index, the one for 1000. A rate outside the table,
  // such as 100, gives no value. Index 5 does not occur: 125 has 4 and 50 has 6.
  for (const auto& [rate, index] : kTable)
    if (rate == kbit) return index;
  return std::nullopt;
}
