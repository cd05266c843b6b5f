// MDF conversion blocks (CC) and their evaluators, which turn a channel's raw value into its
// physical value.
#pragma once

#include <stdexcept>

#include "viewer/formats/MDFBlocks.h"

// Raised by an evaluator for a division by zero or the logarithm of a non-positive number; the
// reading code catches it and reports "Reading data exception.".
class EMdfConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Internal conversion types.
enum : uint8_t {
  // The enum is unscoped with a uint8_t base, so these values fit TmdfCC::ConversionType, which
  // has the same width.
  mctLinear = 0,
  mctInterpolation = 1,
  mctTabular = 2,
  mctPolynomial = 3,
  mctExponential = 4,
  mctLogarithmic = 5,
  mctRational = 6,
  mctFormula = 7,
  mctText = 8,
  mctRangeText = 9,
  mctDate = 10,
  mctTime = 11,
  mctIdentical = 12,
};

// An evaluator takes no value and returns none: Convert works on the state of the channel reached
// through Channel(). Owner, Block and Buffer are plain pointers that it does not delete.
class TmdfConversionData : public vcl::TObject {
 public:
  TmdfConversionData(vcl::TObject* Owner, TmdfCC* Block) : Owner(Owner), Block(Block) {}
  virtual void SetBuffer(TmdfBufferValues* Value) { Buffer = Value; }
  // Converts the channel's current value in place and stores it in the buffer's physical slot.
  virtual void Convert() = 0;
  // The date, time and identical evaluators answer true without looking at Other, so the result
  // means something only once both sides are known to have the same conversion type.
  virtual bool SameAs(const TmdfConversionData& Other) const = 0;

  vcl::TObject* Owner = nullptr;
  TmdfCC* Block = nullptr;
  // Null until SetBuffer is called, so an evaluator can exist before there is a buffer to fill.
  TmdfBufferValues* Buffer = nullptr;

 protected:
  TmdfCN& Channel() const;
  // Stores a numeric result as the channel's current and physical value.
  void Store(Extended Value) const;
};

// One row of the value table, used by both the tabular and the interpolation evaluator.
struct TmdfCDTableRecord {
  double Raw = 0, Phys = 0;
};
using TmdfCDTableRecords = std::vector<TmdfCDTableRecord>;
struct TmdfCDTextRec {
  double Value = 0;
  std::string Text;
};
struct TmdfCDRangeRec {
  double Lower = 0, Upper = 0;
  std::string Text;
};

// Parameters P1..P7 of the formula evaluators.
class TmdfConversionDataParams : public TmdfConversionData {
 public:
  TmdfConversionDataParams(vcl::TObject* Owner, TmdfCC* Block, const uint8_t* Data, int Count);
  bool SameAs(const TmdfConversionData& Other) const override;
  std::vector<double> P;
};

class TmdfConversionDataLinear : public TmdfConversionDataParams {
 public:
  using TmdfConversionDataParams::TmdfConversionDataParams;
  void Convert() override;
};
class TmdfConversionDataPolynomial : public TmdfConversionDataParams {
 public:
  using TmdfConversionDataParams::TmdfConversionDataParams;
  void Convert() override;
};
class TmdfConversionDataExponential : public TmdfConversionDataParams {
 public:
  using TmdfConversionDataParams::TmdfConversionDataParams;
  void Convert() override;
};
class TmdfConversionDataLogaritmic : public TmdfConversionDataParams {
 public:
  using TmdfConversionDataParams::TmdfConversionDataParams;
  void Convert() override;
};
class TmdfConversionDataRational : public TmdfConversionDataParams {
 public:
  using TmdfConversionDataParams::TmdfConversionDataParams;
  void Convert() override;
};

class TmdfConversionDataTabular : public TmdfConversionData {
 public:
  TmdfConversionDataTabular(vcl::TObject* Owner, TmdfCC* Block, const uint8_t* Data, size_t Size);
  void Convert() override;
  bool SameAs(const TmdfConversionData& Other) const override;
  TmdfCDTableRecords Table;
};
// Takes the table, its constructor and SameAs from the tabular evaluator and replaces Convert
// alone, so a change to how the table is built affects both.
class TmdfConversionDataInterpolation : public TmdfConversionDataTabular {
 public:
  using TmdfConversionDataTabular::TmdfConversionDataTabular;
  void Convert() override;
};

class TmdfConversionDataFormula : public TmdfConversionData {
 public:
  // In the initializer, std::move(Formula) names the parameter, which hides the member of the same
  // name; the text is moved rather than copied a second time.
  TmdfConversionDataFormula(vcl::TObject* Owner, TmdfCC* Block, std::string Formula)
      : TmdfConversionData(Owner, Block), Formula(std::move(Formula)) {}
  void Convert() override;
  bool SameAs(const TmdfConversionData& Other) const override;
  std::string Formula;
};

class TmdfConversionDataText : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  void Convert() override;
  bool SameAs(const TmdfConversionData& Other) const override;
  // The inherited constructor leaves this empty, so whoever creates the evaluator has to fill it.
  std::vector<TmdfCDTextRec> Entries;
};

// Built empty like the text evaluator. The default text has to be added first, because entry 0 is
// not treated as a range.
class TmdfConversionDataRangeText : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  void Convert() override;
  bool SameAs(const TmdfConversionData& Other) const override;
  std::vector<TmdfCDRangeRec> Entries;  // entry 0 is the default text
};

class TmdfConversionDataDate : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  void Convert() override;
  bool SameAs(const TmdfConversionData&) const override { return true; }
};
class TmdfConversionDataTime : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  void Convert() override;
  bool SameAs(const TmdfConversionData&) const override { return true; }
};
class TmdfConversionDataIdentical : public TmdfConversionData {
 public:
  using TmdfConversionData::TmdfConversionData;
  // The raw value already is the physical value, so the channel's current value stays as it is and
  // nothing is stored from here.
  void Convert() override {}
  bool SameAs(const TmdfConversionData&) const override { return true; }
};

class TmdfCC : public TmdfBlock {
 public:
  TmdfCC(TMDFReader* Owner, TmdfRoot* Root, TmdfCN* Channel, int64_t Link);
  ~TmdfCC() override;
  bool Read() override;
  std::string GetConversionTypeText() const;
  std::string GetFormulaText() const;
  bool SameConversion(const TmdfCC* Other) const;

  TmdfCN* Channel = nullptr;
  uint16_t RangeValid = 0;
  double Minimum = 0, Maximum = 0;
  std::string Unit;
  // Stays at identical until a type is assigned, so a block whose type was not read claims no
  // conversion.
  uint8_t ConversionType = mctIdentical;
  uint16_t ParameterCount = 0;
  // Owned here, while the evaluator's Block pointer leads back without ownership. It can be null,
  // which TmdfCG::ReadTimeOfRecord tests before it calls Convert.
  std::unique_ptr<TmdfConversionData> Data;

 private:
  // FileType has 16 bits and ConversionType 8, so a file code cannot simply be assigned: 65535
  // would be cut to 255.
  bool CreateEvaluator(uint16_t FileType);
};
