// TParser: an expression in the variable x, checked when it is set and evaluated on demand.
//
// Grammar: numbers ("12", "1.5", ".5", "2e-3"), x (any case), + - * / ^ (power, right
// associative, above the unary signs), unary + and -, parentheses, and the functions sin, cos,
// tan, arctan, exp, ln, log (base 10), sqrt, sqr and abs of one argument in parentheses. Blanks
// between tokens are ignored. A text that does not parse raises EParserError with the position
// (1-based) where parsing stopped; the previous expression stays.
#pragma once

#include <memory>
#include <string>

#include "vcl/Components.h"

namespace parser {

class EParserError : public vcl::Exception {
 public:
  using vcl::Exception::Exception;
  ~EParserError() override;
};

class TParser : public vcl::TComponent {
 public:
  explicit TParser(vcl::TComponent* AOwner = nullptr);
  ~TParser() override;

  const std::string& Expression() const { return expression_; }
  // Raises EParserError for a text that is not an expression.
  virtual void SetExpression(const std::string& Text);
  // True when the text parses (nothing changes).
  static bool IsValidExpression(const std::string& Text);

  double X = 0;
  // The expression at X (NaN or infinity where the arithmetic gives them).
  double Value() const;

  struct TNode;

 private:
  std::string expression_;
  std::unique_ptr<TNode> tree_;
};

}  // namespace parser
