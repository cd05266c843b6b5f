#include "viewer/scope/CDataConvert.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

const vcl::TFormatSettings& Dot() {
  static const vcl::TFormatSettings fs = [] {
    vcl::TFormatSettings f;
    f.DecimalSeparator = '.';
    f.ThousandSeparator = 0;
    return f;
  }();
  return fs;
}

// A number ends at a character that is no digit, no '.', no sign right after an exponent letter
// and no exponent letter right before a sign.
bool PartOfNumber(const std::string& s, size_t i) {
  const char c = s[i];
  if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return true;
  if ((c == '+' || c == '-') && i > 0 && (s[i - 1] == 'e' || s[i - 1] == 'E')) return true;
  if ((c == 'e' || c == 'E') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-'))
    return true;
  return false;
}

double ToNumber(const std::string& t) {
  double v = 0;
  if (!vcl::TryStrToFloat(t, v, Dot())) throw std::invalid_argument("not a number: " + t);
  return v;
}

// The type code and byte count of a fixed-size type row (MSB First / other).
struct TRow {
  const char* label;
  int32_t msbFirst, other;
  int bytes;  // 0: by Size (3 when Size is 3, else 4)
};
const TRow kRows[] = {
    {"DTC", 15, 15, 4},
    {"Bitfield", 14, 14, 1},
    {"Unsigned Byte", 0, 0, 1},
    {"Signed Byte", 1, 1, 1},
    {"Unsigned Word", 4, 2, 2},
    {"Signed Word", 5, 3, 2},
    {"Unsigned Long Word", 8, 6, 0},
    {"Signed Long Word", 9, 7, 0},
    {"Half-Precision Float", 19, 18, 2},
    {"Single-Precision Float", 11, 10, 4},
    {"Double-Precision Float", 13, 12, 8},
};

const TRow* FindRow(const std::string& Label) {
  for (const auto& r : kRows)
    if (Label == r.label) return &r;
  return nullptr;
}

}  // namespace

TDataConvert::TDataConvert() : FParser(std::make_unique<TParser12>()) {
  const auto& p = ::PowersOfTen();
  FPowersOfTen.assign(p.begin(), p.end());
}

TDataConvert::~TDataConvert() = default;

void TDataConvert::SetDataType(const std::string& Text) {
  FDatatypeLabel = Text;
  UpdateTypeCode();
}

void TDataConvert::SetByteOrder(const std::string& Text) {
  FEndianLabel = Text;
  UpdateTypeCode();
}

void TDataConvert::SetBitLength(uint16_t N) {
  FNoOfBits = N;
  UpdateTypeCode();
}

void TDataConvert::SetPrecision(int32_t N) {
  FPrecision = N;
  FPrecisionFormat = "0." + std::string(N > 0 ? static_cast<size_t>(N) : 0, '#');
}

bool TDataConvert::IsFloatType() const { return TypeCode >= 10 && TypeCode <= 13; }

bool TDataConvert::IsSignedType() const {
  return TypeCode == 1 || TypeCode == 3 || TypeCode == 5 || TypeCode == 7 || TypeCode == 9;
}

void TDataConvert::UpdateTypeCode() {
  const bool msbFirst = FEndianLabel == "MSB First";
  std::string label = FDatatypeLabel;
  bool resize = true;
  if (label == "Raw Data") {
    TypeCode = 17;
    ByteCount = Size;
  } else if (label == "ASCII") {
    TypeCode = 16;
    ByteCount = Size;
    resize = false;
  } else if (label == "SPN") {
    TypeCode = 20;
    resize = false;
  } else {
    const int n = (FNoOfBits + 7) / 8;
    if (label == "Signed" || label == "Unsigned" || label == "IEEE Float") {
      const bool sign = label == "Signed";
      std::string mapped;
      if (label == "IEEE Float") {
        if (n == 2) mapped = "Half-Precision Float";
        if (n == 4) mapped = "Single-Precision Float";
        if (n == 8) mapped = "Double-Precision Float";
      } else {
        if (n == 1) mapped = sign ? "Signed Byte" : "Unsigned Byte";
        if (n == 2) mapped = sign ? "Signed Word" : "Unsigned Word";
        if (n == 3 || n == 4) mapped = sign ? "Signed Long Word" : "Unsigned Long Word";
      }
      if (mapped.empty()) {
        // No row for this width: the code stays, the byte count follows the bits.
        ByteCount = static_cast<uint16_t>(n);
        return;
      }
      label = mapped;
    }
    if (const TRow* r = FindRow(label)) {
      TypeCode = msbFirst ? r->msbFirst : r->other;
      ByteCount = static_cast<uint16_t>(r->bytes ? r->bytes : (Size == 3 ? 3 : 4));
    }
  }
  if (resize) RawBytes.resize(ByteCount);
}

std::string TDataConvert::GetFormula() const {
  std::string offset;
  if (FormulaOffset > 0) offset = "+" + vcl::FloatToStr(FormulaOffset, Dot());
  if (FormulaOffset < 0) offset = vcl::FloatToStr(FormulaOffset, Dot());
  if (FormulaScale != 1) return vcl::FloatToStr(FormulaScale, Dot()) + "*x" + offset;
  return "x" + offset;
}

void TDataConvert::ReadLinearTerm(std::string t, double& Factor, double& Offset) {
  Factor = 1;
  Offset = 0;
  std::string s;
  for (char c : t)
    if (c != '(' && c != ')') s += c;
  const size_t p = s.find('x');
  const size_t q = s.find('*');
  if (q != std::string::npos && p != std::string::npos && p < q) {
    // factor after the '*'
    size_t end = q + 1;
    if (end < s.size() && s[end] == '-') ++end;
    while (end < s.size() && PartOfNumber(s, end)) ++end;
    Factor = ToNumber(s.substr(q + 1, end - q - 1));
    s.erase(q, end - q);  // the number and its '*'
  } else if (q != std::string::npos && p != std::string::npos && q < p) {
    // factor before the '*'
    size_t begin = q;
    while (begin > 0 && PartOfNumber(s, begin - 1)) --begin;
    if (begin > 0 && s[begin - 1] == '-') --begin;
    Factor = ToNumber(s.substr(begin, q - begin));
    s.erase(begin, q + 1 - begin);
  }
  if (s.find('x') == std::string::npos) {
    Factor = 0;
  } else if (size_t m = s.find("-x"); m != std::string::npos && m + 1 == s.find('x')) {
    s.erase(m, 2);
    Factor = -Factor;
  }
  if (size_t x = s.find('x'); x != std::string::npos) s.erase(x, 1);
  if (size_t plus = s.find('+'); plus != std::string::npos) s.erase(plus, 1);
  double v = 0;
  Offset = vcl::TryStrToFloat(s, v, Dot()) ? v : 0;
}

void TDataConvert::SetFormula(const std::string& Text) {
  std::string text = Text;
  try {
    FParser->SetExpression(text);
  } catch (const parser::EParserError&) {
    text = "x";
  }
  FFormula = text;
  double nf = 1, no = 0, df = 0, dd = 1;
  try {
    std::string s;
    for (char c : text)
      if (c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.empty()) s = "x";
    if (s != "x") {
      // Every text is read the same way, however short ("-x", "7").
      const size_t slash = s.find('/');
      const std::string num = s.substr(0, slash);
      const std::string den = slash == std::string::npos ? std::string() : s.substr(slash + 1);
      if (den.find('x') != std::string::npos) {
        // An x below the line is no linear conversion: the text is refused.
        FFormula = "x";
        FParser->SetExpression("x");
        FormulaScale = 1;
        FormulaOffset = 0;
        return;
      }
      ReadLinearTerm(num, nf, no);
      if (!den.empty()) ReadLinearTerm(den, df, dd);
    }
    FormulaScale = nf;
    FormulaOffset = no;
    FFormula = s;
    FParser->SetExpression(s);
    if (dd != 0) {
      FormulaScale = nf / dd;
      FormulaOffset = no / dd;
    }
  } catch (const std::exception&) {
    FormulaScale = 1;
    FormulaOffset = 0;
  }
}
