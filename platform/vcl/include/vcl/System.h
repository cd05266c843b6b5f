// Root of the run-time: the string type, TObject, TDateTime and the position-based string and
// rounding primitives the program's algorithms are written in. Positions are 1-based, as the
// program's code counts them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vcl {

// Text is bytes in the Windows code page (cp1252).
using String = std::string;

// Days since 1899-12-30; the fraction is the time of day (for negative values the fraction
// counts forward from the start of that day, as the platform's date code treats it).
using TDateTime = double;

// Root class of the program's classes.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject();

  // The most derived class name without namespaces, e.g. "TStringList".
  String ClassName() const;
  // True when this object is a T or derives from it.
  template <class T>
  bool InheritsFrom() const {
    return dynamic_cast<const T*>(this) != nullptr;
  }
  template <class T>
  bool Is() const {
    return InheritsFrom<T>();
  }
};

// Deletes the object and clears the pointer.
template <class T>
void FreeAndNil(T*& p) {
  T* q = p;
  p = nullptr;
  delete q;
}

// ---- position-based string primitives (1-based) ----

// 1-based index of the first occurrence of Sub in S, 0 when absent (or Sub empty).
int Pos(std::string_view Sub, std::string_view S);
// Count bytes from 1-based Index; Index below 1 counts as 1, the count is clamped to the text.
String Copy(std::string_view S, int64_t Index, int64_t Count);
// Removes Count bytes from 1-based Index (nothing when Index is outside the text).
void Delete(String& S, int64_t Index, int64_t Count);
// Inserts Source before 1-based Index (clamped to the text's ends).
void Insert(std::string_view Source, String& S, int64_t Index);
// Length of the text (for code written in those terms).
inline int64_t Length(std::string_view S) { return static_cast<int64_t>(S.size()); }
// Count copies of Ch.
String StringOfChar(char Ch, int64_t Count);
// ASCII upper case of one character.
char UpCase(char Ch);

// ---- rounding (as the platform does it) ----

// Nearest integer, halves to even: Round(2.5) = 2, Round(3.5) = 4. NaN or out-of-range values
// give INT64_MIN, as the FPU's integer-indefinite result.
int64_t Round(double X);
// Integer part towards zero (same out-of-range rule as Round).
int64_t Trunc(double X);
// Fractional part, with the sign of X.
double Frac(double X);
// Integer part as a double.
double Int(double X);

}  // namespace vcl
