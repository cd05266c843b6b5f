// TDataConvert: how a channel's raw bytes become a physical value: the raw data type and byte
// order (a type code and a byte count), the bit layout, and an algebraic (a*x+b) or table
// conversion. It describes; the live channel converts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "viewer/scope/Parser12.h"

class TDataConvert : public vcl::TObject {
 public:
  TDataConvert();
  ~TDataConvert() override;

  int32_t TypeCode = 0;
  const std::string& DatatypeLabel() const { return FDatatypeLabel; }
  void SetDataType(const std::string& Text);
  const std::string& EndianLabel() const { return FEndianLabel; }
  void SetByteOrder(const std::string& Text);
  const std::string& FormulaType() const { return FFormulaType; }
  void SetConversionKind(const std::string& Text) { FFormulaType = Text; }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t N);
  const std::string& PrecisionFormat() const { return FPrecisionFormat; }
  uint16_t NoOfBits() const { return FNoOfBits; }
  void SetBitLength(uint16_t N);
  std::string Formula() const { return GetFormula(); }
  // The formula text as stored (SetFormula keeps its cleaned form).
  const std::string& FormulaText() const { return FFormula; }
  std::string GetFormula() const;
  void SetFormula(const std::string& Text);

  uint8_t FirstBitPos = 0;
  uint8_t BytePosition = 0;
  uint16_t Size = 0;
  uint32_t BitMask = 0;
  uint8_t Shleft = 0;
  uint8_t Shright = 0;
  double FormulaScale = 0;
  double FormulaOffset = 0;
  vcl::TStringList TableLines;
  uint16_t ByteCount = 8;
  std::vector<uint8_t> RawBytes;
  TParser12& Parser() { return *FParser; }
  const std::vector<long double>& PowersOfTen() const { return FPowersOfTen; }

  bool IsFloatType() const;
  bool IsSignedType() const;
  bool IsAlgebraic() const { return FFormulaType == "Algebric"; }
  void UpdateTypeCode();

 private:
  // The written form a*x+b ("x", "x-2.5", "0.5*x", "%.17g*x%+.17g"): (factor, offset).
  static bool ReadWrittenForm(const std::string& Text, double& Factor, double& Offset);
  // The parser's expression as a line through f(0) and f(1); false when it is not one.
  bool EvaluateLinear(double& Factor, double& Offset);

  std::string FDatatypeLabel;
  std::string FEndianLabel = "MSB First";
  std::string FFormula = "x";
  std::string FFormulaType;
  int32_t FPrecision = 10;
  std::string FPrecisionFormat;
  uint16_t FNoOfBits = 0;
  std::unique_ptr<TParser12> FParser;
  std::vector<long double> FPowersOfTen;
};
