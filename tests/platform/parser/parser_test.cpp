// Expressions in x: accepted texts and their values, rejected texts and what stays.
#include <gtest/gtest.h>

#include <cmath>

#include "parser/Parser10.h"

using parser::TParser;

// Feeds one reused parser a table of texts with known results, then a list of malformed ones. Each
// text goes through both the static check and SetExpression, so the two must agree on what is
// valid.
TEST(Parser, AcceptedExpressionsEvaluate) {
  struct Case {
    const char* text;
    double x, value;
  } cases[] = {
      {"x", 3, 3},
      {"2*x+3", 4, 11},
      {" ( 4 * X + 2 ) / 2 ", 1, 3},
      {"-x+5", 2, 3},
      {"12.5", 0, 12.5},
      {".5*x", 4, 2},
      {"2e-3*x", 1000, 2},
      {"1E+2", 0, 100},
      {"2^3^2", 0, 512},  // right associative
      {"-2^2", 0, -4},
      {"x/(x+1)", 1, 0.5},
      {"sqrt(x)+abs(-1)", 9, 4},
      {"sqr(x)-ln(exp(2))", 3, 7},
      {"log(1000)", 0, 3},
      {"--x", 5, 5},
  };
  TParser p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(TParser::IsValidExpression(c.text));
    p.SetExpression(c.text);
    p.X = c.x;
    EXPECT_NEAR(p.Value(), c.value, 1e-12);
  }
  p.SetExpression("1/x");
  p.X = 0;
  // Division by zero yields an infinity as IEEE doubles do; no exception is expected from Value.
  EXPECT_TRUE(std::isinf(p.Value()));
}

TEST(Parser, RejectedTextsKeepTheOldExpression) {
  const char* bad[] = {"",      " ",    "2*", "*2", "(x",  "x)",     "y",   "2x", "x x", "sin x",
                       "sin(x", "1..2", ".",  "e5", "3+-", "foo(x)", "x#2", "()", "2**x"};
  TParser p;
  p.SetExpression("x+1");
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(TParser::IsValidExpression(t));
    EXPECT_THROW(p.SetExpression(t), parser::EParserError);
    // A refused text must leave the stored expression alone, which is why x+1 still evaluates
    // after the loop.
    EXPECT_EQ(p.Expression(), "x+1");
  }
  p.X = 1;
  EXPECT_EQ(p.Value(), 2);
  try {
    p.SetExpression("2*(x+");
  } catch (const parser::EParserError& e) {
    // The text has five characters, so position 6, counted from one, is its end, where an operand
    // is missing.
    EXPECT_NE(std::string(e.what()).find("position 6"), std::string::npos) << e.what();
  }
}
