// TParser12: the formula parser of conversion descriptions, with the range of its input by the
// raw data type.
#pragma once

#include "parser/Parser10.h"

enum Idatatype { dtsingle, dtbyte, dtwordsigned, dtwordunsigned, dtlongsigned, dtlongunsigned };

class TParser12 : public parser::TParser {
 public:
  explicit TParser12(vcl::TComponent* AOwner = nullptr);

  float min = 1.4e-45f;
  float max = 3.4e38f;
  Idatatype datatype() const { return FDatatype; }
  void SetDatatype(Idatatype Value);
  double input() const { return X; }
  // Clamped to max first, then to min (a value that does not compare becomes min).
  void SetInput(double Value);

 private:
  Idatatype FDatatype = dtsingle;
};
