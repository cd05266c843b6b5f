#include "viewer/scope/CDataConvert.h"

#include <cctype>
#include <cmath>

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

bool TDataConvert::ReadWrittenForm(const std::string& s, double& Factor, double& Offset) {
  // [number "*"] "x" [signed number], as GetFormula and the module side write it.
  const size_t x = s.find('x');
  if (x == std::string::npos) return false;
  Factor = 1;
  Offset = 0;
  if (x > 0) {
    if (x < 2 || s[x - 1] != '*' || !vcl::TryStrToFloat(s.substr(0, x - 1), Factor, Dot()))
      return false;
  }
  const std::string rest = s.substr(x + 1);
  if (rest.empty()) return true;
  return (rest[0] == '+' || rest[0] == '-') && vcl::TryStrToFloat(rest, Offset, Dot());
}

bool TDataConvert::EvaluateLinear(double& Factor, double& Offset) {
  const double keep = FParser->X;
  auto at = [this](double x) {
    FParser->X = x;
    return FParser->Value();
  };
  const double f0 = at(0), f1 = at(1);
  // A point off 0 and 1, below zero, so that abs() and even powers show.
  const double t = -2.5, ft = at(t);
  FParser->X = keep;
  if (!std::isfinite(f0) || !std::isfinite(f1) || !std::isfinite(ft)) return false;
  Offset = f0;
  Factor = f1 - f0;
  const double expected = Offset + Factor * t;
  const double tolerance = 1e-9 * (std::fabs(f0) + std::fabs(f1) + std::fabs(ft));
  return std::fabs(ft - expected) <= tolerance;
}

void TDataConvert::SetFormula(const std::string& Text) {
  std::string text = Text;
  try {
    FParser->SetExpression(text);
  } catch (const parser::EParserError&) {
    text = "x";
  }
  FFormula = text;
  try {
    std::string s;
    for (char c : text)
      if (c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (s.empty()) s = "x";
    FFormula = s;
    FParser->SetExpression(s);
    // The written form is read as written, so its numbers keep every digit; any other text is
    // evaluated: offset f(0), scale f(1)-f(0), and a third point that must lie on that line.
    double factor = 1, offset = 0;
    if (!ReadWrittenForm(s, factor, offset) && !EvaluateLinear(factor, offset)) {
      // No linear conversion (x below the line, a power, a function): the text is refused.
      FFormula = "x";
      FParser->SetExpression("x");
      factor = 1;
      offset = 0;
    }
    FormulaScale = factor;
    FormulaOffset = offset;
  } catch (const std::exception&) {
    FormulaScale = 1;
    FormulaOffset = 0;
  }
}
