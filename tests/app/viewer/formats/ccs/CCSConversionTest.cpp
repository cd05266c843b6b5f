// The six conversions: values at and between points, outside the tables, texts, sorting,
// cloning and the kind texts.
#include "CcsFixtures.h"

using namespace ccsfx;

namespace {

// The constructor argument is null, so a conversion stands alone here, and the returned unique_ptr
// is what frees it.
template <class T>
std::unique_ptr<T> Make() {
  return std::make_unique<T>(nullptr);
}

}  // namespace

TEST(CsConversion, NumericTables) {
  auto interp = Make<TcsConversionInterpolation>();
  interp->AddPoint(10, 100);
  interp->AddPoint(0, 0);  // added out of order, held sorted
  auto step = Make<TcsConversionTabular>();
  // The points go in backwards, so index 0 holding input 0 below proves that the table sorts on
  // adding.
  step->AddPoint(10, 2);
  step->AddPoint(0, 1);
  EXPECT_EQ(step->GetInput(0), 0);
  EXPECT_EQ(step->GetOutput(0), 1);
  struct Case {
    TcsConversion* C;
    double X, Y;
  };
  // Outside its points the interpolating table holds the end values: -5 gives 0 and 20 gives 100.
  // Between them it is linear, so 2.5 gives 0 + 2.5 * 100 / 10 = 25, and NaN gives the first
  // output. The step table takes the last point at or below the input, so 9.99 still gives 1, and
  // inputs below the first point also give 1.
  const std::vector<Case> cases = {
      {interp.get(), -5, 0},   {interp.get(), 5, 50},   {interp.get(), 10, 100},
      {interp.get(), 20, 100}, {interp.get(), 2.5, 25}, {interp.get(), NaN, 0},
      {step.get(), 9.99, 1},   {step.get(), 10, 2},     {step.get(), -1, 1},
      {step.get(), 1e9, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.C->Convert(c.X), c.Y) << c.X;
  EXPECT_EQ(interp->ConvertToText(5), "50");
  // A table without points gives 0, not NaN.
  EXPECT_EQ(Make<TcsConversionInterpolation>()->Convert(3), 0);
  EXPECT_EQ(Make<TcsConversionTabular>()->Convert(3), 0);
  // Repeated inputs: the last point of that input gives the value.
  auto rep = Make<TcsConversionInterpolation>();
  rep->AddPoint(0, 0);
  rep->AddPoint(5, 1);
  rep->AddPoint(5, 2);
  rep->AddPoint(10, 12);
  EXPECT_EQ(rep->Convert(5), 2);
  // The segment starts at the second point of input 5: 2 + 2.5 * (12 - 2) / 5 = 7. Starting from
  // output 1 would give 6.5.
  EXPECT_EQ(rep->Convert(7.5), 7);
}

TEST(CsConversion, TextTables) {
  auto text = Make<TcsConversionText>();
  text->AddEntry(1, "On");
  text->AddEntry(0, "Off");
  EXPECT_EQ(text->ConvertToText(1), "On");
  EXPECT_EQ(text->ConvertToText(0), "Off");
  // Entries match exactly, with no rounding to the nearest one. NaN is different: it gets the text
  // of 0.
  EXPECT_EQ(text->ConvertToText(0.5), "");
  EXPECT_EQ(text->ConvertToText(NaN), "Off");
  // Convert reads the entry's text as a number, so "On" gives NaN while "2.5" below gives 2.5.
  EXPECT_TRUE(std::isnan(text->Convert(1)));
  auto numbers = Make<TcsConversionText>();
  numbers->AddEntry(3, "2.5");
  EXPECT_EQ(numbers->Convert(3), 2.5);

  auto range = Make<TcsConversionTextRange>();
  range->AddRange("High", 5, 10);
  range->AddRange("Low", 1, 5);
  range->AddRange("Default", 0, 0);
  // A range includes its low bound and excludes its high one: 5 is "High", not "Low", and 10 is
  // already outside. An input in no range gets the text of the first range after sorting.
  const std::vector<std::pair<double, std::string>> cases = {
      {5, "High"}, {0.5, "Default"}, {10, "Default"}, {1, "Low"}, {9.999, "High"}, {-3, "Default"}};
  for (auto& [x, t] : cases) EXPECT_EQ(range->ConvertToText(x), t) << x;
  // A real lowest range becomes the default text after sorting.
  auto negative = Make<TcsConversionTextRange>();
  negative->AddRange("Default", 0, 0);
  negative->AddRange("Negative", -10, 0);
  negative->AddRange("Low", 1, 5);
  EXPECT_EQ(negative->GetText(0), "Negative");
  EXPECT_EQ(negative->ConvertToText(0.5), "Negative");
  EXPECT_EQ(negative->ConvertToText(100), "Negative");
  EXPECT_EQ(negative->ConvertToText(2), "Low");
  EXPECT_EQ(Make<TcsConversionTextRange>()->ConvertToText(1), "");
}

TEST(CsConversion, ParametricConversionsAndFailures) {
  auto lin = Make<TcsConversionLinear>();
  // A refused factor, 0 or NaN, leaves the conversion as it was, here still the identity.
  EXPECT_FALSE(lin->SetParameters(0, 5));
  EXPECT_FALSE(lin->SetParameters(NaN, 5));
  EXPECT_EQ(lin->Convert(3), 3);
  EXPECT_TRUE(lin->SetParameters(2, -1));
  EXPECT_EQ(lin->Convert(3), 5);
  EXPECT_TRUE(std::isnan(lin->Convert(1e308)));  // overflow
  auto rat = Make<TcsConversionRational>();
  EXPECT_EQ(rat->Convert(-123.5), -123.5);
  // The numerator's coefficients come first, then the denominator's, both from the square down to
  // the constant. For 4 that is 16 / 2 = 8.
  rat->SetParameters(1, 0, 0, 0, 1, -2);  // x^2 / (x - 2)
  EXPECT_EQ(rat->Convert(4), 8);
  EXPECT_TRUE(std::isnan(rat->Convert(2)));  // zero denominator
  EXPECT_EQ(rat->ConvertToText(4), "8");
}

TEST(CsConversion, ClonesAndTexts) {
  auto range = Make<TcsConversionTextRange>();
  range->AddRange("a", 1, 2);
  range->AddRange("b", 0, 0);
  auto copy = range->Clone();
  auto* r = dynamic_cast<TcsConversionTextRange*>(copy.get());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->GetCount(), 2);
  // The copy has the sorted order too: "b" starts at 0 and so precedes "a".
  EXPECT_EQ(r->GetText(0), "b");
  EXPECT_EQ(r->ConvertToText(1.5), "a");
  auto lin = Make<TcsConversionLinear>();
  lin->SetParameters(4, 1);
  EXPECT_EQ(lin->Clone()->Convert(1), 5);

  // A lambda fills the vector because an initializer list would have to copy its elements, and a
  // unique_ptr cannot be copied.
  const std::vector<std::pair<std::unique_ptr<TcsConversion>, std::string>> kinds = [] {
    std::vector<std::pair<std::unique_ptr<TcsConversion>, std::string>> v;
    v.emplace_back(Make<TcsConversionLinear>(), "Linear (parametric)");
    v.emplace_back(Make<TcsConversionRational>(), "Rational conversion formula");
    v.emplace_back(Make<TcsConversionInterpolation>(), "Tabular with interpolation");
    v.emplace_back(Make<TcsConversionTabular>(), "Tabular");
    v.emplace_back(Make<TcsConversionText>(), "Text table (ASAM-MCD2: COMPU_VTAB)");
    v.emplace_back(Make<TcsConversionTextRange>(),
                   "Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)");
    return v;
  }();
  for (auto& [c, text] : kinds) EXPECT_EQ(GetConversionKindText(c.get()), text);
  EXPECT_EQ(GetConversionKindText(nullptr), "Unknown");
  // These indexes depend on the order above: 0 is the linear conversion and 2 the interpolating
  // table, which has no formula text.
  EXPECT_EQ(GetConversionFormulaText(kinds[0].first.get()), "A * x + B");
  EXPECT_EQ(GetConversionFormulaText(kinds[2].first.get()), "");
}
