/*
 * Turns raw signal values into physical values or texts, by a formula or by a lookup in a table
 * held as parallel vectors. Additions find their place with InsertPosition and use that one index
 * for each vector of the table, and the lookups depend on the resulting order. Numeric conversions
 * compute a double first and format it afterwards, while the text tables find a text first and
 * parse it when a number is wanted. The functions at the end map the concrete class of a
 * conversion to its display texts.
 */
#include "viewer/formats/CSConversion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vcl/SysUtils.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Folds infinities into NaN, so that a caller of the formulas has a single failure value to test
// for.
double Finite(double X) { return std::isfinite(X) ? X : NaN; }

// Key order of the tables: for reals "below" is "not at or above", so NaN sorts first.
bool Below(double A, double B) { return !(A >= B); }
bool Below(int32_t A, int32_t B) { return A < B; }

// Position at which a new key joins keys already sorted: after every key it is not below.
template <class T>
size_t InsertPosition(const std::vector<T>& Keys, T Key) {
  // Equal keys keep the order in which they were added: joining 2 to 1, 2, 3 steps over the 3 only
  // and gives position 2, behind the existing 2.
  size_t p = Keys.size();
  while (p > 0 && Below(Key, Keys[p - 1])) --p;
  return p;
}

template <class T>
bool IsSorted(const std::vector<T>& Keys) {
  for (size_t j = 1; j < Keys.size(); ++j)
    if (Below(Keys[j], Keys[j - 1])) return false;
  return true;
}

// The exchange sort of the tables: every later entry whose key is below the one at i is
// swapped with it, all fields moving together. A sorted table is left as it is.
template <class K, class Swap>
void ExchangeSort(const std::vector<K>& Keys, size_t Count, Swap SwapEntries) {
  if (IsSorted(Keys)) return;
  // Keys has to be the same vector that SwapEntries changes, because later comparisons must see
  // the swapped order. With 3, 1, 2 the pass for i = 0 leaves 1, 3, 2 and the pass for i = 1
  // leaves 1, 2, 3.
  for (size_t i = 0; i < Count; ++i)
    for (size_t j = i + 1; j < Count; ++j)
      if (Below(Keys[j], Keys[i])) SwapEntries(i, j);
}

template <class T>
void InsertAt(std::vector<T>& V, size_t P, T Value) {
  V.insert(V.begin() + static_cast<std::ptrdiff_t>(P), std::move(Value));
}

}  // namespace

std::string TcsConversion::NumberText(double X) { return csRealText(X); }

std::string csRealText(double X) {
  std::string s = vcl::FloatToStr(X, vcl::InvariantFormatSettings());
  // Below 1E-4 the general format is scientific (1E-5, 1.5E-5); the run-time's general format
  // writes such values in fixed form, with every significant digit, so they are rewritten here.
  const size_t sign = s[0] == '-' ? 1 : 0;
  // 0.0001 differs in the sixth character and returns unchanged, while 0.00001 matches and is
  // rewritten. A text already in scientific form does not match either.
  if (s.compare(sign, 6, "0.0000") != 0) return s;
  const size_t first = s.find_first_not_of('0', sign + 2);
  if (first == std::string::npos) return s;
  // The exponent is the distance from the decimal point to the first non-zero digit. In -0.000015
  // the point is at index 2 and the 1 at index 7, which gives -5 and the result -1.5E-5.
  const int exponent = -static_cast<int>(first - (sign + 1));
  std::string out = s.substr(0, sign);
  out += s[first];
  if (first + 1 < s.size()) {
    out += '.';
    out.append(s, first + 1, std::string::npos);
  }
  out += 'E';
  out += std::to_string(exponent);
  return out;
}

double TcsConversion::TextNumber(const std::string& Text) {
  double v;
  return vcl::TryStrToFloat(Text, v, vcl::InvariantFormatSettings()) ? v : NaN;
}

// ---------------------------------------------------------------------------------- linear

std::unique_ptr<TcsConversion> TcsConversionLinear::Clone() const {
  // Only the reader and the coefficients reach the copy; Root, Id, Written and WriteId start at
  // their defaults. Direct assignment also carries over an A of 0, which SetParameters would
  // refuse.
  auto c = std::make_unique<TcsConversionLinear>(Reader);
  c->A = A;
  c->B = B;
  return c;
}

double TcsConversionLinear::Convert(double X) const { return Finite(A * X + B); }

bool TcsConversionLinear::SetParameters(double NewA, double NewB) {
  // B is not tested: a NaN B is accepted and makes Convert return NaN.
  if (NewA == 0 || std::isnan(NewA)) return false;
  A = NewA;
  B = NewB;
  return true;
}

// ---------------------------------------------------------------------------------- rational

std::unique_ptr<TcsConversion> TcsConversionRational::Clone() const {
  auto c = std::make_unique<TcsConversionRational>(Reader);
  c->SetParameters(A, B, C, D, E, F);
  return c;
}

double TcsConversionRational::Convert(double X) const {
  // A long double x makes the products below long double too. Where that type is wider than
  // double, a large square need not overflow before the division.
  const long double x = X;
  const long double num = A * x * x + B * x + C;
  const long double den = D * x * x + E * x + F;
  if (den == 0) return NaN;
  return Finite(static_cast<double>(num / den));
}

bool TcsConversionRational::SetParameters(double NewA, double NewB, double NewC, double NewD,
                                          double NewE, double NewF) {
  A = NewA;
  B = NewB;
  C = NewC;
  D = NewD;
  E = NewE;
  F = NewF;
  return true;
}

// ---------------------------------------------------------------------------------- tables

void TcsPointTable::AddPoint(double Input, double Output) {
  // The position is taken before either vector grows and serves both, which keeps each input
  // paired with its output.
  const size_t p = InsertPosition(FInputs, Input);
  InsertAt(FInputs, p, Input);
  InsertAt(FOutputs, p, Output);
}

void TcsPointTable::Clear() {
  FInputs.clear();
  FOutputs.clear();
}

int TcsPointTable::GetCount() const {
  return static_cast<int>(std::min(FInputs.size(), FOutputs.size()));
}

void TcsPointTable::SortByInput() {
  ExchangeSort(FInputs, static_cast<size_t>(GetCount()), [this](size_t i, size_t j) {
    std::swap(FInputs[i], FInputs[j]);
    std::swap(FOutputs[i], FOutputs[j]);
  });
}

int TcsPointTable::LastAtOrBelow(double X) const {
  const int n = GetCount();
  // The negated test also catches a NaN X. After it, point 0 is known to qualify, which the
  // bisection relies on.
  if (n == 0 || !(X >= FInputs[0])) return -1;
  // Inputs are sorted, so the last point at or below X is found by bisection.
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    // Mid is rounded up, since with hi = lo + 1 a mid rounded down would be lo again and the loop
    // would not end. For inputs 1, 3, 5 and X = 4, mid = 1 raises lo to 1, then mid = 2 lowers hi
    // to 1.
    const int mid = lo + (hi - lo + 1) / 2;
    if (FInputs[static_cast<size_t>(mid)] <= X)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

std::unique_ptr<TcsConversion> TcsConversionInterpolation::Clone() const {
  auto c = std::make_unique<TcsConversionInterpolation>(Reader);
  for (int i = 0; i < GetCount(); ++i) c->AddPoint(GetInput(i), GetOutput(i));
  return c;
}

double TcsConversionInterpolation::Convert(double X) const {
  const int n = GetCount();
  if (n == 0) return 0;
  const int i = LastAtOrBelow(X);
  // There is no extrapolation: an X below the first point, or a NaN, gives the first output, and
  // an X past the last point gives the last output.
  if (i < 0) return FOutputs[0];
  const size_t k = static_cast<size_t>(i);
  // Among points with the same input, k is the last, so its output wins at exactly that X. Beyond
  // this line point k + 1 exists and its input lies above X, so the divisor is not zero.
  if (FInputs[k] == X || i == n - 1) return FOutputs[k];
  // Points (0, 0) and (10, 100) give 0 + 2.5 * 100 / 10 = 25 for X = 2.5.
  return Finite(FOutputs[k] +
                (X - FInputs[k]) * (FOutputs[k + 1] - FOutputs[k]) / (FInputs[k + 1] - FInputs[k]));
}

std::unique_ptr<TcsConversion> TcsConversionTabular::Clone() const {
  auto c = std::make_unique<TcsConversionTabular>(Reader);
  for (int i = 0; i < GetCount(); ++i) c->AddPoint(GetInput(i), GetOutput(i));
  return c;
}

double TcsConversionTabular::Convert(double X) const {
  if (GetCount() == 0) return 0;
  const int i = LastAtOrBelow(X);
  // The output holds until the next point: with (0, 5) and (10, 7), X = 9.9 gives 5, X = 10 gives
  // 7 and X = -1 gives 5.
  return FOutputs[static_cast<size_t>(i < 0 ? 0 : i)];
}

// ---------------------------------------------------------------------------------- text tables

std::unique_ptr<TcsConversion> TcsConversionText::Clone() const {
  auto c = std::make_unique<TcsConversionText>(Reader);
  for (int i = 0; i < GetCount(); ++i) c->AddEntry(GetValue(i), GetText(i));
  return c;
}

void TcsConversionText::AddEntry(int32_t Value, const std::string& Text) {
  const size_t p = InsertPosition(FValues, Value);
  InsertAt(FValues, p, Value);
  InsertAt(FTexts, p, Text);
}

void TcsConversionText::Clear() {
  FValues.clear();
  FTexts.clear();
}

int TcsConversionText::GetCount() const {
  return static_cast<int>(std::min(FValues.size(), FTexts.size()));
}

void TcsConversionText::SortByValue() {
  ExchangeSort(FValues, static_cast<size_t>(GetCount()), [this](size_t i, size_t j) {
    std::swap(FValues[i], FValues[j]);
    std::swap(FTexts[i], FTexts[j]);
  });
}

std::string TcsConversionText::ConvertToText(double X) const {
  // A NaN counts as equal to every value, so it gives the first entry's text.
  for (int i = 0; i < GetCount(); ++i) {
    // The match is exact, so 1.5 finds neither 1 nor 2. Of entries with equal values, the one
    // added first is found.
    const double v = FValues[static_cast<size_t>(i)];
    if (std::isnan(X) || v == X) return FTexts[static_cast<size_t>(i)];
  }
  return std::string();
}

std::unique_ptr<TcsConversion> TcsConversionTextRange::Clone() const {
  auto c = std::make_unique<TcsConversionTextRange>(Reader);
  for (int i = 0; i < GetCount(); ++i) c->AddRange(GetText(i), GetLowBound(i), GetHighBound(i));
  return c;
}

void TcsConversionTextRange::AddRange(const std::string& Text, double Low, double High) {
  const size_t p = InsertPosition(FLows, Low);
  InsertAt(FLows, p, Low);
  InsertAt(FHighs, p, High);
  InsertAt(FTexts, p, Text);
}

void TcsConversionTextRange::Clear() {
  FLows.clear();
  FHighs.clear();
  FTexts.clear();
}

int TcsConversionTextRange::GetCount() const {
  return static_cast<int>(std::min({FLows.size(), FHighs.size(), FTexts.size()}));
}

void TcsConversionTextRange::SortByLowBound() {
  ExchangeSort(FLows, static_cast<size_t>(GetCount()), [this](size_t i, size_t j) {
    std::swap(FLows[i], FLows[j]);
    std::swap(FHighs[i], FHighs[j]);
    std::swap(FTexts[i], FTexts[j]);
  });
}

std::string TcsConversionTextRange::ConvertToText(double X) const {
  const int n = GetCount();
  if (n == 0) return std::string();
  // Entry 0, the lowest low bound, is the default text and never tested as a range.
  for (int i = 1; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    // The high bound is excluded: a range from 10 to 20 takes X = 10 but not X = 20. Where ranges
    // overlap, the earlier entry wins, and a NaN X fails both tests and ends at the default text.
    if (FLows[k] <= X && FHighs[k] > X) return FTexts[k];
  }
  return FTexts[0];
}

// ---------------------------------------------------------------------------------- texts

std::string GetConversionKindText(const TcsConversion* Conversion) {
  // The system's own wordings.
  if (dynamic_cast<const TcsConversionLinear*>(Conversion)) return "Linear (parametric)";
  if (dynamic_cast<const TcsConversionRational*>(Conversion)) return "Rational conversion formula";
  if (dynamic_cast<const TcsConversionInterpolation*>(Conversion))
    return "Tabular with interpolation";
  if (dynamic_cast<const TcsConversionTabular*>(Conversion)) return "Tabular";
  if (dynamic_cast<const TcsConversionText*>(Conversion))
    return "Text table (ASAM-MCD2: COMPU_VTAB)";
  if (dynamic_cast<const TcsConversionTextRange*>(Conversion))
    return "Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)";
  // A null Conversion ends here too, because dynamic_cast of a null pointer gives null.
  return "Unknown";
}

std::string GetConversionFormulaText(const TcsConversion* Conversion) {
  if (dynamic_cast<const TcsConversionLinear*>(Conversion)) return "A * x + B";
  if (dynamic_cast<const TcsConversionRational*>(Conversion))
    return "(A * x^2 + B * x + C) / (D * x^2 + E * x + F)";
  return std::string();
}
