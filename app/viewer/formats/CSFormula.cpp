/*
 * Turns the text of a formula into an operator tree and evaluates that tree at the current Time.
 * Scanner cuts the text into tokens, Checker tests their order and reports a 1-based error
 * position, and Builder makes the nodes. Compile goes straight to Builder, which accepts some
 * texts that Checker refuses, then folds constant parts and lists the remaining operators,
 * functions and time nodes in FProgram. Compute fires the input handler, runs that list and
 * returns the root's value, so a changed Expression has no effect before the next Compile. NaN
 * stands for "no value" throughout.
 */
#include "viewer/formats/CSFormula.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vcl/SysUtils.h"
#include "viewer/formats/CCSReader.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

constexpr const char* OperatorTexts[] = {
    "+", "-", "*", "/", "^", "!=", "<=", "<", "=", ">=", ">", "and", "or"};
// The index is the function code that ApplyFunction switches on. The count of 11 is repeated in
// Scanner::Next and FunctionText.
constexpr const char* FunctionTexts[] = {"abs", "acos", "asin", "atan", "cos", "exp",
                                         "lg",  "ln",   "sin",  "sqrt", "tan"};
// Tried in this order, so "true" must stay ahead of "t", which would otherwise match its first
// letter.
constexpr const char* ConstantTexts[] = {"false", "true", "e", "g", "pi", "t"};
// Parallel to ConstantTexts. The 0 for "t" is only a placeholder: Compile keeps time nodes out of
// the folding and Compute fills in their value.
constexpr double ConstantValues[] = {0, 1, 2.718281828459045, 9.80665, 3.141592653589793, 0};
// Comparison and logic operators in the order they are tried ("<=" before "<").
constexpr uint8_t CompareCodes[] = {5, 6, 7, 8, 9, 10, 11, 12};
// Codes below this are arithmetic; Tighter relies on the split.
constexpr uint8_t FirstCompareCode = 5;

bool IsArithmetic(uint8_t Code) { return Code < FirstCompareCode; }

// True when B binds tighter than A: later in "+-*/^" among arithmetic operators, never among
// comparison and logic operators, and always for arithmetic against comparison or logic.
bool Tighter(uint8_t A, uint8_t B) {
  const bool a = IsArithmetic(A), b = IsArithmetic(B);
  if (a && b) return A < B;
  // Comparison and logic share one level and group from the left: a < b and c < d becomes ((a < b)
  // and c) < d unless brackets say otherwise.
  if (!a && !b) return false;
  // Mixed case: true only when A is comparison or logic and B is arithmetic, so a < b+1 compares a
  // with the whole sum.
  return A > B;
}

// Turns an overflow to infinity into NaN, so that infinity never travels further up the tree.
double Finite(double X) { return std::isfinite(X) ? X : NaN; }

double ApplyOperator(uint8_t Code, double L, double R) {
  // A missing operand makes the whole result missing, for comparisons and logic too: 0 and NaN is
  // NaN, not 0.
  if (!std::isfinite(L) || !std::isfinite(R)) return NaN;
  switch (Code) {
    case 0:
      return Finite(L + R);
    case 1:
      return Finite(L - R);
    case 2:
      return Finite(L * R);
    case 3:
      // Tested before dividing, so both 1/0 and 0/0 give NaN.
      return R == 0 ? NaN : Finite(L / R);
    case 4:
      return Finite(std::pow(L, R));
    case 5:
      return L != R ? 1 : 0;
    case 6:
      return L <= R ? 1 : 0;
    case 7:
      return L < R ? 1 : 0;
    case 8:
      return L == R ? 1 : 0;
    case 9:
      return L >= R ? 1 : 0;
    case 10:
      return L > R ? 1 : 0;
    case 11:
      // Any nonzero number counts as true, so 5 and -1 gives 1.
      return (L != 0 && R != 0) ? 1 : 0;
    case 12:
      return (L != 0 || R != 0) ? 1 : 0;
    default:
      return NaN;
  }
}

double ApplyFunction(uint8_t Code, double X) {
  // Checked once here, so the domain tests below only ever see finite numbers.
  if (!std::isfinite(X)) return NaN;
  switch (Code) {
    case 0:
      return std::fabs(X);
    case 1:
      return X < -1 || X > 1 ? NaN : std::acos(X);
    case 2:
      return X < -1 || X > 1 ? NaN : std::asin(X);
    case 3:
      return std::atan(X);
    case 4:
      return std::cos(X);
    case 5:
      return Finite(std::exp(X));
    case 6:
      return X <= 0 ? NaN : std::log10(X);
    case 7:
      return X <= 0 ? NaN : std::log(X);
    case 8:
      return std::sin(X);
    case 9:
      return X < 0 ? NaN : std::sqrt(X);
    case 10:
      return Finite(std::tan(X));
    default:
      return NaN;
  }
}

enum TokenType { tkNone, tkFunction, tkGroup, tkItem, tkCompare, tkArith, tkConstant, tkNumber };

// Positions are offsets into the whole text, not into the segment being read. InnerStart and
// InnerEnd delimit the part that Checker and Builder recurse into, without its brackets or braces.
struct Token {
  TokenType Type = tkNone;
  int Start = 0;  // 0-based
  int End = 0;    // first position after the token
  uint8_t Code = 0;
  int InnerStart = 0, InnerEnd = 0;  // argument, group content or item reference
  double Number = 0;
};

// The tokens of one text. Bracket pairs are matched once over the whole text; a segment (a
// group's content, a function's argument) is always bracket-balanced, so the pairs hold there.
class Scanner {
 public:
  // Match holds, for each "(", the index of its ")", found with a stack of open positions; an
  // unpaired "(" keeps -1 and a surplus ")" is ignored. T is a reference, so the text must outlive
  // the Scanner and stay unchanged.
  explicit Scanner(const std::string& Text) : T(Text), Match(Text.size(), -1) {
    std::vector<int> open;
    for (int i = 0; i < static_cast<int>(T.size()); ++i) {
      if (T[static_cast<size_t>(i)] == '(') {
        open.push_back(i);
      } else if (T[static_cast<size_t>(i)] == ')' && !open.empty()) {
        Match[static_cast<size_t>(open.back())] = i;
        open.pop_back();
      }
    }
  }

  int SkipBlanks(int Pos, int End) const {
    while (Pos < End && T[static_cast<size_t>(Pos)] == ' ') ++Pos;
    return Pos;
  }

  bool At(int Pos, int End, const char* Word) const {
    const size_t n = std::char_traits<char>::length(Word);
    // The length test comes first so that a word can't match across the end of the segment.
    return Pos + static_cast<int>(n) <= End && T.compare(static_cast<size_t>(Pos), n, Word) == 0;
  }

  // The closing bracket of the "(" at Pos inside the segment, or -1.
  int Closing(int Pos, int End) const {
    const int m = Match[static_cast<size_t>(Pos)];
    return m >= 0 && m < End ? m : -1;
  }

  // Reads the token at Pos, which must be below End and not on a blank. The order of the tries
  // matters: functions come before constants, so "exp(" isn't read as the constant e. When nothing
  // matches, the type stays tkNone and End stays 0, so callers must stop rather than continue from
  // End.
  Token Next(int Pos, int End) const {
    Token k;
    k.Start = Pos;
    const char c = T[static_cast<size_t>(Pos)];
    // Digits, "." and the arithmetic characters start no other token, so they skip the tries.
    const bool digit = (c >= '0' && c <= '9') || c == '.';
    static constexpr const char* Arith = "+-*/^";
    const bool arith = std::char_traits<char>::find(Arith, 5, c) != nullptr;
    for (uint8_t f = 0; f < 11 && !digit && !arith; ++f) {
      const int n = static_cast<int>(std::char_traits<char>::length(FunctionTexts[f]));
      // The bracket must follow the name directly; "sin (1)" isn't a function call.
      if (At(Pos, End, FunctionTexts[f]) && Pos + n < End &&
          T[static_cast<size_t>(Pos + n)] == '(') {
        const int close = Closing(Pos + n, End);
        if (close < 0) break;
        return Set(k, tkFunction, f, Pos + n + 1, close, close + 1);
      }
    }
    if (c == '(') {
      const int close = Closing(Pos, End);
      if (close >= 0) return Set(k, tkGroup, 0, Pos + 1, close, close + 1);
    }
    if (c == '{') {
      for (int i = Pos + 1; i < End; ++i)
        if (T[static_cast<size_t>(i)] == '}') return Set(k, tkItem, 0, Pos + 1, i, i + 1);
    }
    if (arith)
      return Set(k, tkArith,
                 static_cast<uint8_t>(std::char_traits<char>::find(Arith, 5, c) - Arith), 0, 0,
                 Pos + 1);
    for (uint8_t code : CompareCodes) {
      const char* w = OperatorTexts[code];
      if (!digit && At(Pos, End, w))
        return Set(k, tkCompare, code, 0, 0,
                   Pos + static_cast<int>(std::char_traits<char>::length(w)));
    }
    for (uint8_t code = 0; code < 6 && !digit; ++code) {
      const char* w = ConstantTexts[code];
      if (At(Pos, End, w)) {
        // Number has to be set before Set, because Set returns a copy of the token.
        k.Number = ConstantValues[code];
        return Set(k, tkConstant, code, 0, 0,
                   Pos + static_cast<int>(std::char_traits<char>::length(w)));
      }
    }
    // The run may contain "e", so 2e3 is one number, 2000. A leading e never gets here, as it has
    // already matched a constant.
    int e = Pos;
    while (e < End && std::char_traits<char>::find("0123456789.e", 12, T[static_cast<size_t>(e)]))
      ++e;
    if (e > Pos) {
      // Plain digit runs (the usual case) are read directly; others through the run-time.
      if (e - Pos <= 15 && std::all_of(T.begin() + Pos, T.begin() + e,
                                       [](char d) { return d >= '0' && d <= '9'; })) {
        // At most 15 digits stay below 2^53, so this loop is exact at every step.
        double v = 0;
        for (int i = Pos; i < e; ++i) v = v * 10 + (T[static_cast<size_t>(i)] - '0');
        k.Number = v;
        return Set(k, tkNumber, csfcNumber, 0, 0, e);
      }
      double v;
      if (vcl::TryStrToFloat(T.substr(static_cast<size_t>(Pos), static_cast<size_t>(e - Pos)), v,
                             vcl::InvariantFormatSettings())) {
        k.Number = v;
        return Set(k, tkNumber, csfcNumber, 0, 0, e);
      }
    }
    return k;
  }

  const std::string& T;

 private:
  static Token Set(Token& K, TokenType Type, uint8_t Code, int InnerStart, int InnerEnd, int End) {
    K.Type = Type;
    K.Code = Code;
    K.InnerStart = InnerStart;
    K.InnerEnd = InnerEnd;
    K.End = End;
    return K;
  }

  std::vector<int> Match;
};

// The syntax check: states 0 start, 1 after a group, 2 after an operator, 3 after a function
// call, 4 after a constant or number, 5 after an item. Results are 1-based positions relative
// to the segment's start.
class Checker {
 public:
  explicit Checker(const Scanner& S) : S(S) {}

  // Returns 0 when the segment is well formed. Recursion goes one level deeper for each function
  // or group, and Depth keeps it within MaxDepth.
  int Check(int Begin, int End, int Depth) {
    int state = 0;
    int pos = S.SkipBlanks(Begin, End);
    while (pos < End) {
      const Token k = S.Next(pos, End);
      const int here = k.Start - Begin + 1;
      switch (k.Type) {
        case tkFunction: {
          if (state != 0 && state != 2) {
            Message = "Missing operator or logic.";
            return here;
          }
          if (Depth + 1 > TcsDataFormula::MaxDepth) return here;
          // Shifts the inner result to this segment's start. In "1+(2*)" the inner check returns 2
          // and InnerStart is 3, giving 5, the position of the "*".
          if (int r = Inner(k, Depth); r != 0) return k.InnerStart - Begin + r;
          state = 3;
          break;
        }
        case tkGroup: {
          if (state != 0 && state != 2) return k.End - Begin + 1;
          if (Depth + 1 > TcsDataFormula::MaxDepth) return here;
          if (int r = Inner(k, Depth); r != 0) return k.InnerStart - Begin + r;
          state = 1;
          break;
        }
        case tkItem:
          if (state != 0 && state != 2) return here;
          state = 5;
          break;
        case tkCompare:
          if (state == 0 || state == 2) return here;
          state = 2;
          break;
        case tkArith:
          // The only sign allowed at the start is "-" (code 1), and no sign may follow another
          // operator: "-2" passes, "2*-3" is refused at the "-".
          if (state == 2 || (state == 0 && k.Code != 1)) return here;
          state = 2;
          break;
        case tkConstant:
        case tkNumber:
          if (state != 0 && state != 2) return here;
          state = 4;
          break;
        default:
          return here;
      }
      pos = S.SkipBlanks(k.End, End);
    }
    // The segment is empty or ends in an operator, so the last nonblank character is reported. The
    // lower limit of 1 keeps an empty group from returning 0, which would mean no error.
    if (state == 0 || state == 2) {
      int e = End;
      while (e > Begin && S.T[static_cast<size_t>(e - 1)] == ' ') --e;
      return std::max(1, e - Begin);
    }
    return 0;
  }

  std::string Message;

 private:
  int Inner(const Token& K, int Depth) { return Check(K.InnerStart, K.InnerEnd, Depth + 1); }

  const Scanner& S;
};

// Builds the tree of a segment. Operators are placed on the right spine: a new operator climbs
// past every spine operator that binds at least as tightly and takes the place of the node it
// stops at, so operators of one strength group from the left. Each spine entry keeps the height
// of its closed left part, so the depth of the tree is known at every step.
class Builder {
 public:
  Builder(const Scanner& S, std::vector<std::unique_ptr<TcsFormulaNode>>& Nodes, bool WithItems)
      : S(S), Nodes(Nodes), WithItems(WithItems) {}

  // Null when the segment does not parse (empty, an operator without operand, a bound passed).
  TcsFormulaNode* Build(int Begin, int End, int Depth, int Offset, int& Height) {
    // The spine runs from the root along the Right links to the newest node, so a node's index is
    // its depth in this segment. Everything off the spine is finished and only its height matters.
    struct Entry {
      TcsFormulaNode* Node;
      int Closed;  // height of the closed part below the node
    };
    std::vector<Entry> spine;
    bool lastOperand = false;
    // Keeps only the first position where the depth bound was passed.
    auto fail = [this](int Position) {
      if (FailPosition == 0) FailPosition = Position;
      return false;
    };
    // Hangs the operand under the last operator. Its own node is on the spine, so H-1 levels lie
    // below it; a leaf has Closed 0.
    auto pushOperand = [&](TcsFormulaNode* O, int H) {
      if (!spine.empty()) {
        spine.back().Node->Right = O;
        O->Parent = spine.back().Node;
      }
      spine.push_back({O, H - 1});
      lastOperand = true;
      return static_cast<int>(spine.size()) - 1 + H + Offset <= TcsDataFormula::MaxDepth ||
             fail(O->Position);
    };
    // In 1+2*3 the "*" stops at the 2, because "+" binds less tightly, and becomes the right child
    // of "+" with 2 as its left. In 1*2+3 the "+" climbs to the root and takes the whole product
    // as its left.
    auto placeOperator = [&](TcsFormulaNode* N) {
      size_t d = spine.size() - 1;
      while (d > 0 && !Tighter(spine[d - 1].Node->Code, N->Code)) --d;
      // Height of the part cut off at d, which becomes the new operator's closed left side. An
      // entry i-d levels further down counts that much more.
      int h = 0;
      for (size_t i = d; i < spine.size(); ++i)
        h = std::max(h, spine[i].Closed + 1 + static_cast<int>(i - d));
      TcsFormulaNode* x = spine[d].Node;
      TcsFormulaNode* parent = d > 0 ? spine[d - 1].Node : nullptr;
      N->Left = x;
      x->Parent = N;
      N->Parent = parent;
      if (parent) parent->Right = N;
      spine.resize(d);
      spine.push_back({N, h});
      lastOperand = false;
      return static_cast<int>(d) + 1 + h + Offset <= TcsDataFormula::MaxDepth || fail(N->Position);
    };

    int pos = S.SkipBlanks(Begin, End);
    while (pos < End) {
      const Token k = S.Next(pos, End);
      if (k.Type == tkNone) return nullptr;
      if (k.Type == tkCompare || k.Type == tkArith) {
        if (spine.empty()) {
          if (k.Type == tkCompare) {  // dropped at the start
            pos = S.SkipBlanks(k.End, End);
            continue;
          }
          // A leading sign is built as a binary operator on zero: -2^2 becomes 0-(2^2) = -4.
          TcsFormulaNode* zero = NewNode(csnConstant, csfcNumber, k.Start);
          if (!pushOperand(zero, 1)) return nullptr;
        }
        // Two operators in a row end the build without a FailPosition, since no depth bound was
        // passed.
        if (!lastOperand) return nullptr;
        if (!placeOperator(NewNode(csnBinary, k.Code, k.Start))) return nullptr;
      } else {
        int h = 1;
        // Built before it is attached, so the levels already above it are passed down as Offset
        // and the depth bound also holds inside brackets.
        TcsFormulaNode* o = Operand(k, Depth, Offset + static_cast<int>(spine.size()), h);
        if (o == nullptr) return nullptr;
        // Two operands side by side are multiplied (code 2), so 2(3+4) gives 14. Checker refuses
        // such a text, but Compile accepts it.
        if (lastOperand && !placeOperator(NewNode(csnBinary, 2, k.Start))) return nullptr;
        if (!pushOperand(o, h)) return nullptr;
      }
      pos = S.SkipBlanks(k.End, End);
    }
    if (spine.empty() || !lastOperand) return nullptr;
    Height = 0;
    for (size_t i = 0; i < spine.size(); ++i)
      Height = std::max(Height, spine[i].Closed + 1 + static_cast<int>(i));
    return spine.front().Node;
  }

  int FailPosition = 0;  // 1-based, 0 when no bound was passed

 private:
  TcsFormulaNode* NewNode(uint8_t Kind, uint8_t Code, int Start) {
    // Nodes owns every node; Left, Right and Parent are plain pointers. Each node is allocated
    // separately, so these pointers stay valid while the vector grows.
    Nodes.push_back(std::make_unique<TcsFormulaNode>());
    TcsFormulaNode* n = Nodes.back().get();
    n->NodeKind = Kind;
    n->Code = Code;
    n->Position = Start + 1;
    return n;
  }

  TcsFormulaNode* Operand(const Token& K, int Depth, int Offset, int& Height) {
    switch (K.Type) {
      case tkFunction: {
        if (Depth + 1 > TcsDataFormula::MaxDepth) {
          if (FailPosition == 0) FailPosition = K.Start + 1;
          return nullptr;
        }
        int h = 0;
        TcsFormulaNode* arg = Build(K.InnerStart, K.InnerEnd, Depth + 1, Offset + 1, h);
        if (arg == nullptr) return nullptr;
        TcsFormulaNode* f = NewNode(csnFunction, K.Code, K.Start);
        f->Left = arg;
        arg->Parent = f;
        // A function adds a level to the tree, whereas a group makes no node of its own and passes
        // Offset and Height through unchanged. Depth rises for both, because it limits the
        // recursion.
        Height = h + 1;
        return f;
      }
      case tkGroup: {
        if (Depth + 1 > TcsDataFormula::MaxDepth) {
          if (FailPosition == 0) FailPosition = K.Start + 1;
          return nullptr;
        }
        return Build(K.InnerStart, K.InnerEnd, Depth + 1, Offset, Height);
      }
      case tkItem: {
        TcsFormulaNode* n = NewNode(csnItem, 0, K.Start);
        // CheckSyntax builds without item records, as it only needs the shape of the tree.
        if (WithItems) {
          n->Item = TCCSReader::NewItemRecord(S.T.substr(
              static_cast<size_t>(K.InnerStart), static_cast<size_t>(K.InnerEnd - K.InnerStart)));
          if (n->Item) n->ItemKind = n->Item->Kind;
        }
        return n;
      }
      case tkConstant:
      case tkNumber: {
        TcsFormulaNode* n = NewNode(csnConstant, K.Code, K.Start);
        n->Number = K.Number;
        return n;
      }
      default:
        return nullptr;
    }
  }

  const Scanner& S;
  std::vector<std::unique_ptr<TcsFormulaNode>>& Nodes;
  bool WithItems;
};

// Nodes of a tree, children before their parent, left before right.
PcsFormulaNodes PostOrder(TcsFormulaNode* Root) {
  PcsFormulaNodes out;
  std::vector<std::pair<TcsFormulaNode*, bool>> stack;
  if (Root) stack.push_back({Root, false});
  while (!stack.empty()) {
    auto [n, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      out.push_back(n);
      continue;
    }
    stack.push_back({n, true});
    if (n->Right) stack.push_back({n->Right, false});
    if (n->Left) stack.push_back({n->Left, false});
  }
  return out;
}

}  // namespace

const char* TcsDataFormula::OperatorText(uint8_t Code) {
  return Code < 13 ? OperatorTexts[Code] : "";
}
const char* TcsDataFormula::FunctionText(uint8_t Code) {
  return Code < 11 ? FunctionTexts[Code] : "";
}

TcsDataFormula::TcsDataFormula(TCCSReader* Reader, TcsRoot* Root)
    : TcsData(Reader, Root, cskFormula) {}

TcsDataFormula::~TcsDataFormula() { FreeTree(); }

// Clears the plain pointers before the nodes they refer to. RateSourceItem is dropped too, so that
// it can't outlast a record owned by a node; after Compile it is null until it is set again.
void TcsDataFormula::FreeTree() {
  Tree = nullptr;
  InputNodes.clear();
  FProgram.clear();
  RateSourceItem = nullptr;
  FNodes.clear();
}

// A blank or unparsable expression leaves Tree null, and Compute then returns NaN. ErrorText is
// cleared but not filled here; the messages come from CheckExpression.
void TcsDataFormula::Compile() {
  FreeTree();
  ErrorText.clear();
  // Letters outside braces are lowered (braces nest); line breaks and tabs become blanks.
  std::string text = Expression;
  // Text inside braces keeps its case because it becomes an item reference, while the scanner's
  // words are all lower case.
  int braces = 0;
  for (char& c : text) {
    if (c == '{')
      ++braces;
    else if (c == '}' && braces > 0)
      --braces;
    else if (braces == 0 && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (vcl::Trim(text).empty()) return;
  Scanner scanner(text);
  Builder builder(scanner, FNodes, true);
  int height = 0;
  TcsFormulaNode* root = builder.Build(0, static_cast<int>(text.size()), 0, 0, height);
  if (root == nullptr) {
    // A failed build can leave nodes behind, so they are released here.
    FreeTree();
    return;
  }
  Tree = root;
  // Constant folding, children first; the non-constant nodes make the evaluation list.
  for (TcsFormulaNode* n : PostOrder(root)) {
    switch (n->NodeKind) {
      case csnBinary:
        n->Constant = n->Left->Constant && n->Right->Constant;
        if (n->Constant) n->Value = ApplyOperator(n->Code, n->Left->Value, n->Right->Value);
        break;
      case csnFunction:
        n->Constant = n->Left->Constant;
        if (n->Constant) n->Value = ApplyFunction(n->Code, n->Left->Value);
        break;
      case csnConstant:
        // Time is the one constant node that changes between calls. For 2*3+t the product is
        // folded to 6, and FProgram holds just t and "+".
        n->Constant = n->Code != csfcTime;
        n->Value = n->Number;
        break;
      default:
        n->Constant = false;
        // An item counts as missing until a value has been stored in its node.
        n->Value = NaN;
        InputNodes.push_back(n);
        break;
    }
    // Children come first in this list, so Compute can run it front to back with the operands of
    // each node already up to date.
    if (!n->Constant && n->NodeKind != csnItem) FProgram.push_back(n);
  }
}

double TcsDataFormula::Compute() {
  if (Tree == nullptr) return NaN;
  // Must come before the loop, which reads the input values this handler supplies. A fully
  // constant formula has an empty list and returns its folded value.
  FireBeforeCalculate();
  for (TcsFormulaNode* n : FProgram) {
    switch (n->NodeKind) {
      case csnBinary:
        n->Value = ApplyOperator(n->Code, n->Left->Value, n->Right->Value);
        break;
      case csnFunction:
        n->Value = ApplyFunction(n->Code, n->Left->Value);
        break;
      default: {
        // In a formula t is whole milliseconds, while Time is in seconds: 1.2346 s gives 1235. The
        // limit of 9.0e18 keeps the rounded value within 64 bits.
        const double ms = Time * 1000;
        n->Value =
            std::isfinite(ms) && std::fabs(ms) < 9.0e18 ? static_cast<double>(vcl::Round(ms)) : NaN;
        break;
      }
    }
  }
  return Tree->Value;
}

// Takes the text as it stands, so letters must already be lower case and tabs replaced by blanks,
// as CheckExpression does. Returns 0 or a 1-based position; ErrorText changes only when Checker
// has a message.
int TcsDataFormula::CheckSyntax(const std::string& Text) {
  Scanner scanner(Text);
  Checker checker(scanner);
  const int n = static_cast<int>(Text.size());
  const int r = checker.Check(0, n, 0);
  if (!checker.Message.empty()) ErrorText = checker.Message;
  if (r != 0) return r;
  // A formula deeper than the bound builds no tree; the check says where it is passed.
  std::vector<std::unique_ptr<TcsFormulaNode>> nodes;
  Builder builder(scanner, nodes, false);
  int height = 0;
  builder.Build(0, n, 0, 0, height);
  return builder.FailPosition;
}

// Returns 0 for a blank expression. Characters are replaced one for one, so the position also fits
// Expression. Lowering the braces' content does no harm, as no item records are made.
int TcsDataFormula::CheckExpression() {
  ErrorText.clear();
  std::string text = Expression;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (vcl::Trim(text).empty()) return 0;
  return CheckSyntax(text);
}

// One entry for each item node, in the order of the text, so an item used twice appears twice. An
// entry is null when its reference gave no record.
PcsItemRecords TcsDataFormula::GetInputRecords() const {
  PcsItemRecords r;
  for (TcsFormulaNode* n : InputNodes) r.push_back(n->Item.get());
  return r;
}

std::vector<std::string> TcsDataFormula::GetInputReferences() const {
  std::vector<std::string> r;
  for (TcsFormulaNode* n : InputNodes) r.push_back(n->Item ? n->Item->Reference : std::string());
  return r;
}
