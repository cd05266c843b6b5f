// The module command protocol's vocabulary: the text tables that turn request and reply frames
// into status-grid texts (commands with placeholders, error messages, signal names, channel and
// parameter-type names), and the small code lists the channel pages exchange with the modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "module/CommonFunc.h"
#include "vcl/System.h"

// Channel slots of the channel-name table (0 to 93).
inline constexpr int kChannelNameCount = 94;

struct TOneCANOpenError {
  uint8_t Code = 0;
  uint8_t Low = 0;
  uint8_t High = 0;
  vcl::String Message;
  uint8_t Extended = 0;  // 1: matches the specific-error byte that follows an error 255
};
using TCANOpenErrorArr = std::vector<TOneCANOpenError>;

struct TOneCANOpenCommand {
  uint8_t Code = 0;
  vcl::String Text;
  uint8_t SubCode = 0;  // only used for code 240
};
using TCANOpenCommandArr = std::vector<TOneCANOpenCommand>;

struct TOneCANOpenSignal {
  uint32_t CanId = 0;
  vcl::String Name;
};
using TCANOpenSignalArr = std::vector<TOneCANOpenSignal>;

class TErrorManager : public vcl::TObject {
 public:
  TErrorManager();
  ~TErrorManager() override;

  // Step text of a request frame: callers pass request bytes 0, 1, 2, 3 and 7.
  void GetCommandText(uint8_t Code, uint8_t SubCode, uint8_t ChannelByte, uint8_t ParamByte,
                      uint8_t CombinedByte, vcl::String& Text);
  // Message of a reply: callers pass reply bytes 0, 1 and 2.
  void GetErrorText(uint8_t Code, uint8_t ErrorByte, uint8_t SpecificByte, vcl::String& Text) const;
  void GetSignalName(uint32_t CanId, vcl::String& Text) const;
  // The parameter-type name at Index reads Text for the next successful GetCommandText only.
  void SetParamTypeOnce(int Index, std::string_view Text);

  // Number of the firmware package being sent; below 1 it prints as nothing.
  int32_t PackageIndex = -1;

  const TArrayOfString& ChannelNames() const { return FChannelNames; }
  const TArrayOfString& ParamTypeNames() const { return FParamTypes; }
  const TCANOpenErrorArr& Errors() const { return FErrors; }
  const TCANOpenCommandArr& Commands() const { return FCommands; }

  // Append one row; used while the tables are filled.
  void AddCommand(uint8_t Code, std::string_view Text, uint8_t SubCode = 0);
  void AddError(uint8_t Code, uint8_t Low, uint8_t High, bool Extended, std::string_view Text);
  // The channel and calibration error rows of one command code.
  void AddChannelErrors(uint8_t Code);

 protected:
  void FillErrors();
  void FillCommands();
  void FillSignals();
  void FillNames();

 private:
  bool FParamOncePending = false;
  int FParamOnceIndex = 0;
  vcl::String FParamOnceSaved;
  TCANOpenErrorArr FErrors;
  TCANOpenCommandArr FCommands;
  TCANOpenSignalArr FSignals;
  TArrayOfString FChannelNames;
  TArrayOfString FParamTypes;
};

// ---- code lists of the channel pages ----

// Function code of a digital, pulse or output channel ("Not Use" 1 ... "Current" 20); 0 when
// unknown.
uint8_t FunctionTextToCode(std::string_view Text);
// Text of the low 7 bits of Code; Text is left unchanged for codes outside 1 to 20.
void FunctionCodeToText(uint8_t Code, vcl::String& Text);
uint8_t OutputTypeTextToCode(std::string_view Text);
void OutputTypeCodeToText(uint8_t Code, vcl::String& Text);
// Unit of a function code; Text is left unchanged for codes without one.
void FunctionUnitText(uint8_t Code, vcl::String& Text);
// "+1.5", "-2", or nothing for 0.
void OffsetText(double Value, vcl::String& Text);
// "x", "x+3", "2.5*x-1".
void LinearFormulaText(double Gain, double Offset, vcl::String& Text);

// Items of a rate combo and the item to select.
struct TRateList {
  TArrayOfString Items;
  int ItemIndex = -1;
};
// The slow rates "1 min" to "100 ms", with "Not Use" when asked.
TArrayOfString SlowRateItems(bool WithNotUse);
// The rates a channel group offers at a bus bit rate (the number in BitRateText, 500 when none);
// PreviousIndex is kept when still inside the list, else item 2.
TRateList RateListItems(std::string_view BitRateText, bool UpperGroup, bool FastOnly,
                        int PreviousIndex);

// CiA 305 bit-timing table index of a bit-rate text such as "500 kbit/s". Rates the table
// does not offer here (100 kbit/s among them), and texts without a number, give no index:
// the caller must not start a bit-rate change with them.
std::optional<uint8_t> BaudRateToLssIndex(std::string_view Text);
