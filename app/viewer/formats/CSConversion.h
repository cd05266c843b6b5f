// Conversions of calculated signals: linear, rational, table with interpolation, step table,
// value-to-text table and range-to-text table. The four table classes keep their entries sorted
// by key after every addition. A conversion whose result is not finite (a zero denominator, an
// overflow) gives NaN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/System.h"

class TCCSReader;
class TcsRoot;

class TcsConversion : public vcl::TObject {
 public:
  explicit TcsConversion(TCCSReader* Reader) : Reader(Reader) {}
  virtual std::unique_ptr<TcsConversion> Clone() const = 0;
  virtual double Convert(double X) const = 0;
  virtual std::string ConvertToText(double X) const = 0;

  TCCSReader* Reader;
  TcsRoot* Root = nullptr;
  int32_t Id = -1;
  bool IsText = false;
  bool Written = false;
  int32_t WriteId = -1;

 protected:
  // Text of a value: general format, 15 significant digits, '.' as decimal separator.
  static std::string NumberText(double X);
  // A text read as a real; NaN when it is no number.
  static double TextNumber(const std::string& Text);
};

class TcsConversionLinear : public TcsConversion {
 public:
  explicit TcsConversionLinear(TCCSReader* Reader) : TcsConversion(Reader) {}
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double X) const override;
  std::string ConvertToText(double X) const override { return NumberText(Convert(X)); }
  // Refused (false, unchanged) when A is 0 or not a number.
  bool SetParameters(double NewA, double NewB);
  double A = 1, B = 0;
};

class TcsConversionRational : public TcsConversion {
 public:
  explicit TcsConversionRational(TCCSReader* Reader) : TcsConversion(Reader) {}
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double X) const override;
  std::string ConvertToText(double X) const override { return NumberText(Convert(X)); }
  bool SetParameters(double NewA, double NewB, double NewC, double NewD, double NewE, double NewF);
  double A = 0, B = 1, C = 0, D = 0, E = 0, F = 1;
};

// Points (input, output) sorted by input; shared by the two numeric tables.
class TcsPointTable : public TcsConversion {
 public:
  using TcsConversion::TcsConversion;
  void AddPoint(double Input, double Output);
  void Clear();
  int GetCount() const;
  double GetInput(int Index) const { return FInputs.at(static_cast<size_t>(Index)); }
  double GetOutput(int Index) const { return FOutputs.at(static_cast<size_t>(Index)); }
  void SortByInput();
  std::string ConvertToText(double X) const override { return NumberText(Convert(X)); }

 protected:
  // Index of the last point whose input is at or below X; -1 when X is below the first input.
  int LastAtOrBelow(double X) const;
  std::vector<double> FInputs, FOutputs;
};

class TcsConversionInterpolation : public TcsPointTable {
 public:
  explicit TcsConversionInterpolation(TCCSReader* Reader) : TcsPointTable(Reader) {}
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double X) const override;
};

class TcsConversionTabular : public TcsPointTable {
 public:
  explicit TcsConversionTabular(TCCSReader* Reader) : TcsPointTable(Reader) {}
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double X) const override;
};

class TcsConversionText : public TcsConversion {
 public:
  explicit TcsConversionText(TCCSReader* Reader) : TcsConversion(Reader) { IsText = true; }
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double X) const override { return TextNumber(ConvertToText(X)); }
  std::string ConvertToText(double X) const override;
  void AddEntry(int32_t Value, const std::string& Text);
  void Clear();
  int GetCount() const;
  int32_t GetValue(int Index) const { return FValues.at(static_cast<size_t>(Index)); }
  const std::string& GetText(int Index) const { return FTexts.at(static_cast<size_t>(Index)); }
  void SortByValue();

 private:
  std::vector<int32_t> FValues;
  std::vector<std::string> FTexts;
};

class TcsConversionTextRange : public TcsConversion {
 public:
  explicit TcsConversionTextRange(TCCSReader* Reader) : TcsConversion(Reader) { IsText = true; }
  std::unique_ptr<TcsConversion> Clone() const override;
  double Convert(double X) const override { return TextNumber(ConvertToText(X)); }
  std::string ConvertToText(double X) const override;
  void AddRange(const std::string& Text, double Low, double High);
  void Clear();
  int GetCount() const;
  double GetLowBound(int Index) const { return FLows.at(static_cast<size_t>(Index)); }
  double GetHighBound(int Index) const { return FHighs.at(static_cast<size_t>(Index)); }
  const std::string& GetText(int Index) const { return FTexts.at(static_cast<size_t>(Index)); }
  void SortByLowBound();

 private:
  std::vector<double> FLows, FHighs;
  std::vector<std::string> FTexts;
};

// A real in the container's number format: general format with at most 15 significant digits,
// '.' as decimal separator, "E" and the exponent when needed (0.5, -273.15, 1E-5).
std::string csRealText(double X);

std::string GetConversionKindText(const TcsConversion* Conversion);
std::string GetConversionFormulaText(const TcsConversion* Conversion);
