// Root class, position-based string primitives and rounding.
#include "vcl/System.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace vcl {

TObject::~TObject() = default;

// typeid on the dereferenced object gives the run-time class, so a derived object reports its own
// name.
String TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The demangler allocates its result with malloc, so the pointer must release it with free, not
  // delete.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  String name = status == 0 && demangled ? String(demangled.get()) : String(mangled);
  // Drop namespaces (but not those inside template arguments).
  size_t cut = 0;
  int depth = 0;
  // In "vcl::TList<vcl::TObject>" the first "::" sets cut to 5; the second sits at depth 1 and is
  // skipped, giving "TList<vcl::TObject>".
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') cut = i + 2;
  }
  return name.substr(cut);
}

// Positions count from 1, which leaves 0 for "not found"; an empty Sub also gives 0.
int Pos(std::string_view Sub, std::string_view S) {
  if (Sub.empty()) return 0;
  size_t p = S.find(Sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

String Copy(std::string_view S, int64_t Index, int64_t Count) {
  if (Index < 1) Index = 1;
  int64_t len = static_cast<int64_t>(S.size());
  if (Index > len || Count <= 0) return {};
  // Comparing with the remaining length avoids adding Index and Count, which could overflow.
  // Copy("abcdef", 5, 10) takes min(10, 2) characters: "ef".
  int64_t n = std::min(Count, len - Index + 1);
  return String(S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(n)));
}

void Delete(String& S, int64_t Index, int64_t Count) {
  int64_t len = static_cast<int64_t>(S.size());
  // Unlike Copy and Insert, an Index below 1 is not clamped: the string stays as it is.
  if (Index < 1 || Index > len || Count <= 0) return;
  S.erase(static_cast<size_t>(Index - 1), static_cast<size_t>(std::min(Count, len - Index + 1)));
}

void Insert(std::string_view Source, String& S, int64_t Index) {
  int64_t len = static_cast<int64_t>(S.size());
  if (Index < 1) Index = 1;
  // Position len + 1 appends.
  if (Index > len + 1) Index = len + 1;
  S.insert(static_cast<size_t>(Index - 1), Source);
}

String StringOfChar(char Ch, int64_t Count) {
  return Count > 0 ? String(static_cast<size_t>(Count), Ch) : String();
}

char UpCase(char Ch) { return (Ch >= 'a' && Ch <= 'z') ? static_cast<char>(Ch - 32) : Ch; }

namespace {
// 2^63 as a double: the first value out of int64 range.
constexpr double kTwo63 = 9223372036854775808.0;
int64_t ToInt64OrIndefinite(double r) {
  // The negated test also catches NaN; casting a value outside the range would be undefined
  // behaviour.
  if (!(r >= -kTwo63 && r < kTwo63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}
}  // namespace

// Rounds to nearest, halves to even: 2.5 gives 2, 3.5 gives 4, -1.5 gives -2.
int64_t Round(double X) {
  if (!std::isfinite(X)) return std::numeric_limits<int64_t>::min();
  double t = std::trunc(X);
  double diff = X - t;  // exact for doubles
  double r = t;
  if (std::fabs(diff) > 0.5) {
    r = t + (X < 0 ? -1 : 1);
  } else if (std::fabs(diff) == 0.5) {
    // Halves to even.
    if (std::fmod(t, 2.0) != 0) r = t + (X < 0 ? -1 : 1);
  }
  return ToInt64OrIndefinite(r);
}

int64_t Trunc(double X) {
  if (!std::isfinite(X)) return std::numeric_limits<int64_t>::min();
  return ToInt64OrIndefinite(std::trunc(X));
}

// The sign follows X: Frac(-2.5) is -0.5.
double Frac(double X) { return X - std::trunc(X); }

double Int(double X) { return std::trunc(X); }

}  // namespace vcl
