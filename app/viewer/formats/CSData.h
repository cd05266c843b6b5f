// Calculated signals: the base TcsData (name, units, data type, rate, conversion, selection,
// notes and the value function), the predefined methods (TcsDataCustom) and bit masks
// (TcsDataBitwise). A signal reads none of its inputs itself: every value function first fires
// OnBeforeCalculate, whose handler stores the current input values into the input records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/System.h"
#include "viewer/formats/CacheItemReader.h"
#include "viewer/formats/CSConversion.h"

class TCCSReader;
class TcsRoot;
class TcsData;

// One input of a calculated signal (an item reference and its parts, the source the viewer
// binds and the current value the viewer stores).
struct TcsItemRecord {
  uint8_t Kind = 0;  // 0 MDF channel, 1 YVD signal, 3 signal of the same container
  std::string Reference;
  std::string FileName;
  uint16_t Id = 0;
  std::string SignalName;
  vcl::TObject* Source = nullptr;
  int64_t IntValue = 0;
  double Value = 0;
};
using PcsItemRecord = TcsItemRecord*;
using PcsItemRecords = std::vector<TcsItemRecord*>;

// Sample times in seconds, one array per rate group (recording tab).
using csTimeArray = std::vector<std::vector<double>>;

using TOnCCSBeforeCalculate = std::function<void(TcsData* Sender)>;
using TOnCollectTimeArray = std::function<void(TcsData* cSignal, csTimeArray& RateTimeArray)>;

enum : uint8_t { csdtFloat64 = 0, csdtSigned32 = 1, csdtUnsigned32 = 2, csdtBool = 3 };
enum : uint8_t { cskFormula = 0, cskPredefined = 1, cskBitwise = 2 };
inline constexpr int CacheKindCount = 5;  // 0 average, 1 maximum, 2 minimum, 3 integral, 4 value

class TcsData : public vcl::TObject {
 public:
  TcsData(TCCSReader* Reader, TcsRoot* Root, uint8_t Kind);
  ~TcsData() override;
  TcsData(const TcsData&) = delete;
  TcsData& operator=(const TcsData&) = delete;

  // The value at Time (seconds); NaN when there is none.
  double ValueFunction() { return Compute(); }
  virtual bool HasValueFunction() const = 0;
  void CalculateAt(int16_t Group, bool Convert);
  double ApplyConversion(double X) const;
  bool HasTextConversion() const;
  bool HasNumericOutput() const;

  int GetBitSize() const;
  std::string GetDataTypeKeyword() const;
  std::string GetDataTypeText() const;
  std::string GetExportDataTypeText() const;
  std::string GetKindText() const;
  // The data type of a keyword; anything but the four keywords is FLOAT64.
  static uint8_t DataTypeOfKeyword(const std::string& Keyword);

  void SetSelected(bool Value);
  void ResolveRateSource();
  void ReadNotes();
  void WriteNote(const std::string& Note, double Time);

  // A rate of 0 or below is stored as -1 (at the sample times of the rate source).
  int32_t GetRate() const { return FRate; }
  void SetRate(int32_t Value) { FRate = Value > 0 ? Value : -1; }

  // The inputs in order, none for a reference that did not parse.
  virtual PcsItemRecords GetInputRecords() const = 0;
  // The reference texts of the inputs, also of those that did not parse.
  virtual std::vector<std::string> GetInputReferences() const = 0;

  TcsRoot* Root;
  TCCSReader* Reader;
  bool Selected = false;
  TOnCCSBeforeCalculate OnBeforeCalculate;
  TOnCollectTimeArray OnCollectTimeArray;
  std::string Name, Units, Description;
  uint8_t DataType = csdtFloat64;
  std::string RateSource;
  TcsItemRecord* RateSourceItem = nullptr;
  TcsConversion* Conversion = nullptr;
  const uint8_t Kind;
  bool Modified = false;
  bool Available = true;
  double Time = 0;
  double LastValue = 0;
  int16_t GroupIndex = 0;
  std::array<std::vector<std::string>, CacheKindCount> CacheFiles;

 protected:
  virtual double Compute() = 0;
  virtual TcsItemRecord* FindRateSourceItem() const;
  void FireBeforeCalculate() {
    if (OnBeforeCalculate) OnBeforeCalculate(this);
  }

 private:
  int32_t FRate = -1;
};

// ------------------------------------------------------------------------ predefined methods

enum : uint8_t {
  csmNone = 0,
  csmAverage,
  csmBinaryAND,
  csmBinaryXOR,
  csmConst,
  csmDelta,
  csmGradient,
  csmIntegral,
  csmMaximum,
  csmMinimum,
  csmMultiplex,
  csmPhaseShift,
  csmThreshold1,
  csmThreshold2,
  csmThreshold3,
  csmThreshold4,
  csmWeightedCounter
};
inline constexpr int csMethodCount = 16;

// Tables of the methods 1 to 16 (entry 0 belongs to method 1).
extern const std::array<const char*, csMethodCount> csMethodKeywords;
extern const std::array<const char*, csMethodCount> csMethodNames;
extern const std::array<uint8_t, csMethodCount> csMethodDataTypes;
extern const std::array<const char*, csMethodCount> csMethodDescriptions;
// Method keyword -> id; 0 for anything else (case-sensitive).
uint8_t MethodIdOfKeyword(const std::string& Keyword);
bool IsCacheReaderMethod(uint8_t Id);    // {1, 5, 6, 7, 8, 9, 11, 16}
bool IsRateFromInputMethod(uint8_t Id);  // {2, 3, 5, 6, 7}
bool IsNoInputMethod(uint8_t Id);        // {4}
bool IsIntegerInputMethod(uint8_t Id);   // {2, 3}

using TcsItemPtr = std::unique_ptr<TcsItemRecord>;

class TcsDataCustom : public TcsData {
 public:
  TcsDataCustom(TCCSReader* Reader, TcsRoot* Root);
  ~TcsDataCustom() override;

  void SetMethodAverage(TcsItemPtr Input);
  void SetMethodBinaryAND(TcsItemPtr Input, uint32_t AMask);
  void SetMethodBinaryXOR(TcsItemPtr Input, uint32_t AMask);
  void SetMethodConst(double Value);
  void SetMethodDelta(TcsItemPtr Input, int32_t ACount);
  void SetMethodGradient(TcsItemPtr Input, int32_t ACount);
  void SetMethodIntegral(TcsItemPtr Input);
  void SetMethodMaximum(TcsItemPtr Input);
  void SetMethodMinimum(TcsItemPtr Input);
  void SetMethodMultiplex(TcsItemPtr AInput1, TcsItemPtr AInput2, TcsItemPtr AInput3);
  void SetMethodPhaseShift(TcsItemPtr Input, int32_t ACount);
  void SetMethodThreshold1(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1, double C2, double C3);
  void SetMethodThreshold2(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1, double C2);
  void SetMethodThreshold3(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1, double C2,
                           TcsItemPtr AInput3);
  void SetMethodThreshold4(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1, double C2);
  void SetMethodWeightedCounter(TcsItemPtr Input, double C1, double C2, double AFactor);
  // Installs a method by its keyword from reference texts (as a file holds them); false for
  // an unknown keyword.
  bool SetMethodByKeyword(const std::string& Keyword, const std::array<std::string, 3>& InputTexts,
                          const std::array<double, 3>& Constants, int32_t ACount, uint32_t AMask,
                          double AFactor);

  void SetMethodId(uint8_t Value);
  bool IsMethodSet() const { return MethodId != csmNone; }
  bool HasValueFunction() const override { return FValue != nullptr; }

  bool OpenItemReaders(const std::vector<std::string>& FileNames);
  int GetItemReaderCount() const { return static_cast<int>(ItemReaders.size()); }
  void CloseItemReaders();
  void ReadInputSample(int Index);
  void GetParameterTexts(std::vector<std::string>& Texts) const;

  PcsItemRecords GetInputRecords() const override { return Inputs; }
  std::vector<std::string> GetInputReferences() const override;

  uint8_t MethodId = csmNone;
  TcsItemPtr Input1, Input2, Input3;
  // Reference texts of the three inputs as given, kept also when one did not parse, so a
  // container is written back as it was read.
  std::array<std::string, 3> InputTexts;
  uint32_t Mask = 0xFFFFFFFFu;
  double Const1 = 0, Const2 = 0, Const3 = 0;
  int32_t Count = 0;
  double Factor = 1;
  PcsItemRecords Inputs;
  std::vector<std::unique_ptr<TCacheItemReader>> ItemReaders;

 protected:
  double Compute() override;
  TcsItemRecord* FindRateSourceItem() const override;

 private:
  using ValueFn = double (TcsDataCustom::*)();
  using InputFn = double (TcsDataCustom::*)(TCacheItemReader& R);
  bool Install(uint8_t Id, ValueFn Value, InputFn Input, TcsItemPtr A, TcsItemPtr B, TcsItemPtr C);
  bool InstallThreshold(uint8_t Id, ValueFn Value, TcsItemPtr A, TcsItemPtr B, TcsItemPtr C,
                        double C1, double C2, double C3);

  double X() const;  // input 1's value
  double Y() const;
  double Z() const;
  double ValueOfX();
  double ValueBinaryAND();
  double ValueBinaryXOR();
  double ValueConst();
  double ValueMultiplex();
  double ValueThreshold1();
  double ValueThreshold2();
  double ValueThreshold3();
  double ValueThreshold4();
  double InputCached(TCacheItemReader& R);
  double InputDeltaFn(TCacheItemReader& R);
  double InputGradient(TCacheItemReader& R);
  double InputIntegral(TCacheItemReader& R);
  double InputShift(TCacheItemReader& R);
  double InputWeighted(TCacheItemReader& R);

  ValueFn FValue = nullptr;
  InputFn FInput = nullptr;
};

// ------------------------------------------------------------------------ bit masks

class TcsDataBitwise : public TcsData {
 public:
  TcsDataBitwise(TCCSReader* Reader, TcsRoot* Root);

  void SetMode(uint8_t AMode, const std::string& InputReference, uint32_t AMask);
  void SetModeByName(const std::string& ModeName, const std::string& InputReference,
                     uint32_t AMask);
  std::string GetModeText() const;
  bool HasValueFunction() const override { return Mode == 1 || Mode == 2; }

  PcsItemRecords GetInputRecords() const override;
  std::vector<std::string> GetInputReferences() const override { return {InputText}; }

  uint8_t Mode = 0;  // 0 none, 1 Mask, 2 PerBit
  TcsItemPtr Input;
  std::string InputText;
  uint32_t Mask = 0xFFFFFFFFu;

 protected:
  double Compute() override;
  TcsItemRecord* FindRateSourceItem() const override { return Input.get(); }
};

// Low 32 bits of Value where Mask has its set bits, packed into the low bits in order (PerBit:
// mask 0x0F00 gives bits 8 to 11 as 0 to 15; a one-bit mask gives 0 or 1).
uint32_t ExtractMaskedBits(uint64_t Value, uint32_t Mask);
