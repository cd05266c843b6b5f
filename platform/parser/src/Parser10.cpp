/*
 * Turns expression text into a tree of nodes and computes that tree for a given x. Reader descends
 * through one method per precedence level, from Sum down to Atom, while a single position moves
 * forward over the text. SetExpression keeps the resulting tree, so Value walks nodes and does not
 * read the text again. A syntax failure travels as an EParserError, which IsValidExpression turns
 * into false.
 */
#include "parser/Parser10.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace parser {

EParserError::~EParserError() = default;

struct TParser::TNode {
  char op = 0;  // 'n' number, 'x', '+', '-', '*', '/', '^', 'u' (negate), 'f' (function)
  double number = 0;
  double (*fn)(double) = nullptr;
  // Each node owns its operands. Unary minus and functions use only a; numbers and x use neither.
  std::unique_ptr<TNode> a, b;
  double Eval(double x) const {
    switch (op) {
      case 'n':
        return number;
      case 'x':
        return x;
      case 'u':
        return -a->Eval(x);
      case 'f':
        return fn(a->Eval(x));
      case '+':
        return a->Eval(x) + b->Eval(x);
      case '-':
        return a->Eval(x) - b->Eval(x);
      case '*':
        return a->Eval(x) * b->Eval(x);
      case '/':
        return a->Eval(x) / b->Eval(x);
      case '^':
        return std::pow(a->Eval(x), b->Eval(x));
    }
    return NAN;
  }
};

namespace {

using Node = std::unique_ptr<TParser::TNode>;

double Sqr(double v) { return v * v; }
double Log10(double v) { return std::log10(v); }
struct Function {
  const char* name;
  double (*fn)(double);
};
const Function kFunctions[] = {
    {"arctan", [](double v) { return std::atan(v); }},
    {"sin", [](double v) { return std::sin(v); }},
    {"cos", [](double v) { return std::cos(v); }},
    {"tan", [](double v) { return std::tan(v); }},
    {"exp", [](double v) { return std::exp(v); }},
    {"ln", [](double v) { return std::log(v); }},
    {"log", Log10},
    {"sqrt", [](double v) { return std::sqrt(v); }},
    {"sqr", Sqr},
    {"abs", [](double v) { return std::fabs(v); }},
};

// Recursive descent over the text; every failure throws with the position reached.
class Reader {
 public:
  explicit Reader(const std::string& t) : s_(t) {}
  Node Parse() {
    Node n = Sum();
    Skip();
    // Text left over after a complete expression is an error, so "2x" fails at position 2 instead
    // of multiplying.
    if (i_ != s_.size()) Fail();
    return n;
  }

 private:
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool Take(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  [[noreturn]] void Fail() const {
    // i_ counts from 0 and the message from 1. Nodes built so far are freed as the exception
    // unwinds.
    throw EParserError("Syntax error at position " + std::to_string(i_ + 1));
  }
  static Node Make(char op, Node a, Node b = nullptr) {
    auto n = std::make_unique<TParser::TNode>();
    n->op = op;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
  }
  Node Sum() {
    Node n = Product();
    for (;;) {
      if (Take('+'))
        n = Make('+', std::move(n), Product());
      else if (Take('-'))
        n = Make('-', std::move(n), Product());
      else
        return n;
    }
  }
  Node Product() {
    Node n = Signed();
    for (;;) {
      if (Take('*'))
        n = Make('*', std::move(n), Signed());
      else if (Take('/'))
        n = Make('/', std::move(n), Signed());
      else
        return n;
    }
  }
  Node Signed() {
    // The sign applies to a whole power, so -2^2 is -(2^2) = -4.
    if (Take('-')) return Make('u', Signed());
    if (Take('+')) return Signed();
    return Power();
  }
  Node Power() {
    Node n = Atom();
    // Reading the exponent through Signed allows 2^-1 and groups from the right: 2^3^2 is 2^9 =
    // 512.
    if (Take('^')) return Make('^', std::move(n), Signed());
    return n;
  }
  Node Atom() {
    Skip();
    if (i_ >= s_.size()) Fail();
    const char c = s_[i_];
    if (Take('(')) {
      Node n = Sum();
      if (!Take(')')) Fail();
      return n;
    }
    // The cast matters because isdigit and isalpha are undefined for negative char values other
    // than EOF.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number();
    if (std::isalpha(static_cast<unsigned char>(c))) {
      size_t j = i_;
      while (j < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j]))) ++j;
      // The whole run of letters is compared, so "sinx" matches neither sin nor x. i_ moves only
      // on a match, which makes the error point at the start of the word.
      std::string word = s_.substr(i_, j - i_);
      for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (word == "x") {
        i_ = j;
        return Make('x', nullptr);
      }
      for (const auto& f : kFunctions)
        if (word == f.name) {
          i_ = j;
          if (!Take('(')) Fail();
          Node n = Make('f', Sum());
          n->fn = f.fn;
          if (!Take(')')) Fail();
          return n;
        }
    }
    Fail();
  }
  Node Number() {
    size_t j = i_;
    bool digits = false;
    while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j, digits = true;
    if (j < s_.size() && s_[j] == '.') {
      ++j;
      while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j, digits = true;
    }
    // A lone "." has no digit on either side and is refused here, while "1." and ".5" pass.
    if (!digits) Fail();
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
        while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
        // The exponent is taken only when a digit follows it. In "2e" the number ends after 2, and
        // the stray e then fails in Parse at position 2.
        j = k;
      }
    }
    Node n = Make('n', nullptr);
    n->number = std::strtod(s_.substr(i_, j - i_).c_str(), nullptr);
    i_ = j;
    return n;
  }

  // Held by reference, so the text must outlive the Reader.
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

// Starting with "x" gives a new parser a tree, and Value returns X until another expression is
// set.
TParser::TParser(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) { SetExpression("x"); }
TParser::~TParser() = default;

void TParser::SetExpression(const std::string& Text) {
  // Parsing into a local first means a throw leaves both tree_ and expression_ as they were.
  Node tree = Reader(Text).Parse();
  tree_ = std::move(tree);
  expression_ = Text;
}

bool TParser::IsValidExpression(const std::string& Text) {
  try {
    Reader(Text).Parse();
    return true;
  } catch (const EParserError&) {
    return false;
  }
}

double TParser::Value() const { return tree_ ? tree_->Eval(X) : NAN; }

}  // namespace parser
