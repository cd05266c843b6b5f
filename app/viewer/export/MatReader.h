// Level 5 MAT files read element by element: each variable's tag, flags, dimensions, name and
// real part, whatever the writer (our exports, MATLAB, scipy.io.savemat): small elements,
// padding, every numeric type as double, texts in UTF-16 or UTF-8, structure arrays with any
// field-name length, miCOMPRESSED variables through zlib. Every size is checked against the bytes
// that hold it; a malformed element ends the walk with false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TdvCacheFileProcessor;

namespace matfile {

struct TMatArray {
  uint8_t Class = 0;  // mx... class code; 0 for an empty element
  bool Complex = false;
  std::vector<uint32_t> Dims;
  std::string Name;
  std::vector<double> Real;             // numeric classes
  std::string Text;                     // char arrays, as this system's text (cp1252)
  std::vector<std::string> FieldNames;  // structure arrays
  std::vector<TMatArray> Fields;        // structure arrays: element e's field f at e * names + f
  bool IsNumeric() const;
  uint64_t Count() const;  // product of the dimensions
  uint32_t Rows() const { return Dims.empty() ? 0 : Dims[0]; }
  uint32_t Columns() const { return Dims.size() < 2 ? 0 : Dims[1]; }
  // Structure arrays: the field named Name of element Index, or null.
  const TMatArray* Field(uint64_t Index, const std::string& Name) const;
  // A numeric array's first value, or Default.
  double Scalar(double Default) const { return Real.empty() ? Default : Real.front(); }
};

// Parses the body of one miMATRIX element (after its tag).
bool ParseMatrix(const uint8_t* Data, size_t Size, TMatArray& Out);

// The top-level elements of a MAT file after its 128-byte header, read one at a time.
class TMatWalker {
 public:
  explicit TMatWalker(TdvCacheFileProcessor& File) : FFile(File) {}
  // The next variable: true with Out filled; false at the end (Failed() false) or on a malformed
  // or unreadable element (Failed() true). Elements that are no variable are skipped.
  bool Next(TMatArray& Out);
  bool Failed() const { return FFailed; }
  // Where the last variable started in the file, and its size there.
  int64_t ElementStart() const { return FStart; }
  int64_t ElementSize() const { return FSize; }

 private:
  bool Read(void* Data, int64_t Count);
  TdvCacheFileProcessor& FFile;
  bool FFailed = false;
  int64_t FStart = 0, FSize = 0;
};

}  // namespace matfile
