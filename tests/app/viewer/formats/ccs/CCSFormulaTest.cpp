// The formula language: values, operator grouping, folding, inputs, the syntax check, and
// formulas nested or chained past the depth bound.
#include "CcsFixtures.h"

using namespace ccsfx;

namespace {

// Compiles the text on construction, so a test can look at the tree and the input nodes before any
// calculation. At() sets the time first because a formula may read it.
struct Formula {
  TcsDataFormula F{nullptr, nullptr};
  explicit Formula(const std::string& Text) {
    F.Expression = Text;
    F.Compile();
  }
  double At(double Time = 0) {
    F.Time = Time;
    return F.Calculate();
  }
};

// NaN differs from itself under ==, so two NaNs need their own test to count as equal. The
// tolerance absorbs rounding in results such as atan(1) * 4.
bool Same(double A, double B) {
  return (std::isnan(A) && std::isnan(B)) || std::fabs(A - B) < 1e-12;
}

}  // namespace

TEST(CsFormula, Values) {
  const double pi = 3.141592653589793;
  // Operators of one level group from the left, powers included: 2 ^ 3 ^ 2 is 8 ^ 2 = 64.
  // Comparisons and the logic words share one level, so 1 and 5 < 3 is (1 and 5) < 3, which is 1.
  // A leading minus applies after the power. Domain errors, overflow and unreadable text give NaN,
  // never infinity, while a leading operator as in "< 5" is dropped.
  const std::vector<std::pair<std::string, double>> cases = {
      {"10 - 4 - 3", 3},
      {"2 ^ 3 ^ 2", 64},
      {"8 / 4 * 2", 4},
      {"2 * 3 / 4", 1.5},
      {"1 + 2 - 3", 0},
      {"2 < 3 and 5", 1},
      {"1 and 5 < 3", 1},
      {"1 < 2 = 0", 0},
      {"3 > 2 or 0", 1},
      {"10 - (1 + 2) - 3", 4},
      {"10 - 2 * 3 - 1", 3},
      {"2 * 3 + 1 < 2 + 5 * 1", 0},
      {"1 + 2 * 3 ^ 2 - 4", 15},
      {"-2 ^ 2", -4},
      {"- 3 + 1", -2},
      {"2pi", 2 * pi},
      {"2 pi", 2 * pi},
      {"2(pi + 1)", 2 * (pi + 1)},
      {"2e3", 2000},
      {"2e-3", NaN},
      {".5 + 1", 1.5},
      {"1/0", NaN},
      {"sqrt(-1)", NaN},
      {"ln(0)", NaN},
      {"acos(2)", NaN},
      {"(-8) ^ 0.5", NaN},
      {"10 ^ 400", NaN},
      {"SQRT(16) + Abs(-2)", 6},
      {"lg(1000)", 3},
      {"exp(0) + e - e", 1},
      {"true + false + g", 10.80665},
      {"sin(pi / 2) * cos(0)", 1},
      {"atan(1) * 4", pi},
      {"1 != 2", 1},
      {"2 <= 2", 1},
      {"2 >= 3", 0},
      {"", NaN},
      {"  \t\r\n ", NaN},
      {"x", NaN},
      {"sin (1)", NaN},
      {"1 +", NaN},
      {"1 + * 2", NaN},
      {"()", NaN},
      {"sin()", NaN},
      {"< 5", 5},
      {"+ 4", 4},
  };
  for (auto& [text, want] : cases) {
    Formula f(text);
    EXPECT_TRUE(Same(f.At(), want)) << text << " gives " << f.At();
  }
}

TEST(CsFormula, FoldingTimeAndInputs) {
  Formula twoPi("2*pi");
  ASSERT_NE(twoPi.F.Tree, nullptr);
  // A subtree without time or inputs is folded into one constant while compiling. The time t below
  // prevents that.
  EXPECT_TRUE(twoPi.F.Tree->Constant);
  EXPECT_TRUE(twoPi.F.InputNodes.empty());
  Formula seconds("t/1000");
  EXPECT_FALSE(seconds.F.Tree->Constant);
  // 12.3456 s is 12345.6 ms, which rounds to 12346 before the division.
  EXPECT_EQ(seconds.At(12.3456), 12.346);  // t is whole milliseconds
  EXPECT_EQ(seconds.At(0.25), 0.25);

  // Input nodes are numbered in the order the references stand in the text, and the handlers below
  // rely on these indexes.
  Formula items("SIN({Speed}) + {a.dat|Rpm} * 2 > {trip.yvd|1F|Gear}");
  ASSERT_NE(items.F.Tree, nullptr);
  ASSERT_EQ(items.F.InputNodes.size(), 3u);
  const std::vector<std::string> refs = {"Speed", "a.dat|Rpm", "trip.yvd|1F|Gear"};
  for (size_t i = 0; i < refs.size(); ++i) {
    ASSERT_NE(items.F.InputNodes[i]->Item, nullptr);
    EXPECT_EQ(items.F.InputNodes[i]->Item->Reference, refs[i]);
  }
  EXPECT_EQ(items.F.InputNodes[2]->ItemKind, 1);
  // The middle part of a three-part reference is read as hexadecimal.
  EXPECT_EQ(items.F.InputNodes[2]->Item->Id, 0x1F);
  int fired = 0;
  // The handler runs inside Calculate, before the tree is evaluated, and supplies the inputs:
  // sin(0) + 3 * 2 = 6, and 6 > 5 gives 1.
  items.F.OnBeforeCalculate = [&](TcsData*) {
    ++fired;
    items.F.InputNodes[0]->Value = 0;
    items.F.InputNodes[1]->Value = 3;
    items.F.InputNodes[2]->Value = 5;
  };
  EXPECT_EQ(items.At(), 1);
  // Node values stay from one calculation to the next, so setting one node is enough: 6 > 7 gives
  // 0.
  items.F.OnBeforeCalculate = [&](TcsData*) { items.F.InputNodes[2]->Value = 7; };
  EXPECT_EQ(items.At(), 0);
  // A NaN operand makes the comparison NaN instead of false.
  items.F.OnBeforeCalculate = [&](TcsData*) { items.F.InputNodes[1]->Value = NaN; };
  EXPECT_TRUE(std::isnan(items.At()));
  EXPECT_EQ(fired, 1);
  items.F.RateSource = "a.dat|Rpm";
  items.F.ResolveRateSource();
  // The rate source points at the input node's own record and does not own it. Compiling again
  // frees that record, so the pointer has to be null afterwards, as checked below.
  EXPECT_EQ(items.F.RateSourceItem, items.F.InputNodes[1]->Item.get());
  // Recompiling frees the old tree.
  items.F.Expression = "{a}";
  items.F.Compile();
  EXPECT_EQ(items.F.InputNodes.size(), 1u);
  EXPECT_EQ(items.F.RateSourceItem, nullptr);
}

TEST(CsFormula, CheckSyntax) {
  TcsDataFormula f(nullptr, nullptr);
  // The result is the 1-based position of the fault, or 0 for a correct text. An operator lacking
  // its right side is reported at the operator itself, even with blanks after it. The check is
  // stricter than the compiler: "2 pi" and "< 1" are refused here, although Values calculates "2
  // pi" and "< 5".
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"1 + * 2", 5, ""},
      {"1 * -2", 5, ""},
      {"1 +", 3, ""},
      {"1 +   ", 3, ""},
      {"x", 1, ""},
      {"2 sin(1)", 3, "Missing operator or logic."},
      {"-2 + sin(1)", 0, ""},
      {"sin(1 +)", 7, ""},
      {"sin()", 5, ""},
      {"2 (1)", 6, ""},
      {"2 * (1 + * 3)", 10, ""},
      {"{a} {b}", 5, ""},
      {"1 < and 2", 5, ""},
      {"< 1", 1, ""},
      {"2 pi", 3, ""},
      {"sin ({speed})", 1, ""},
      {"(1 + 2", 1, ""},
      {"{speed} > 100 and {rpm} > 2000", 0, ""},
      {"", 1, ""},
  };
  for (auto& [text, pos, message] : cases) {
    // Cleared for each row so that a message from an earlier row cannot show up in this one.
    f.ErrorText.clear();
    EXPECT_EQ(f.CheckSyntax(text), pos) << text;
    EXPECT_EQ(f.ErrorText, message) << text;
  }
  f.Expression = "SIN({Speed})\r\n + 1";
  EXPECT_EQ(f.CheckExpression(), 0);
  f.Expression = " \t ";
  // Blank text passes here, unlike the empty text given to CheckSyntax above, which returns 1.
  EXPECT_EQ(f.CheckExpression(), 0);
  f.Expression = "2 SIN(1)";
  EXPECT_EQ(f.CheckExpression(), 3);
  EXPECT_EQ(f.ErrorText, "Missing operator or logic.");
}

// Both long brackets and long operator chains would otherwise make a tree too deep to walk
// recursively. Past the bound, compiling leaves Tree null and the syntax check reports a position.
TEST(CsFormula, DeepFormulasBuildNoTree) {
  const int limit = TcsDataFormula::MaxDepth;
  struct Case {
    std::string Name, Text;
    bool Tree;
    int Check;  // expected CheckSyntax result, -1: any position
  };
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string chain = "1";
  // A prefix of 2 * n + 1 characters holds n subtractions: for n = 3 it is "1-1-1-1". The substr
  // calls below use this to land on a chosen depth.
  for (int i = 0; i < 1000000; ++i) chain += "-1";
  // 1+2*(1+2*(...)): every level nests once and deepens the tree twice.
  auto groups = [](int Levels) {
    std::string s;
    for (int i = 0; i < Levels; ++i) s += "1+2*(";
    return s + "1" + std::string(static_cast<size_t>(Levels), ')');
  };
  // Brackets may nest exactly limit deep. In the deep text the first one too many is character
  // limit + 1, and that is the position expected.
  const std::vector<Case> cases = {
      {"10^5 nested brackets", deep, false, limit + 1},
      {"10^6-term chain", chain, false, -1},
      {"nesting at the bound", std::string(limit, '(') + "1" + std::string(limit, ')'), true, 0},
      {"chain within the bound", chain.substr(0, 2 * (limit - 2) + 1), true, 0},
      {"chain past the bound", chain.substr(0, 2 * (limit + 1) + 1), false, -1},
      {"groups past the depth bound", groups(600), false, -1},
      {"groups within the depth bound", groups(300), true, 0},
  };
  for (const auto& c : cases) {
    Formula f(c.Text);
    // Compiling and checking have to agree about each text. The formula is also destroyed on every
    // turn, so freeing the trees is exercised too.
    EXPECT_EQ(f.F.Tree != nullptr, c.Tree) << c.Name;
    const int r = f.F.CheckSyntax(c.Text);
    if (c.Check >= 0)
      EXPECT_EQ(r, c.Check) << c.Name;
    else
      EXPECT_GT(r, 0) << c.Name;
  }
  Formula ok(chain.substr(0, 2 * (limit - 2) + 1));
  // The longest accepted chain also has to calculate: 1 minus limit - 2 ones.
  EXPECT_EQ(ok.At(), 1 - (limit - 2));
}
