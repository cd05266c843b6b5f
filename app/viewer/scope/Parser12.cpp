#include "viewer/scope/Parser12.h"

TParser12::TParser12(vcl::TComponent* AOwner) : parser::TParser(AOwner) { SetDatatype(dtsingle); }

void TParser12::SetDatatype(Idatatype Value) {
  FDatatype = Value;
  // The ranges as the raw types have them here (the single's lower end is its smallest positive
  // value, the word range runs to 32768).
  switch (Value) {
    case dtsingle:
      min = 1.4e-45f;
      max = 3.4e38f;
      break;
    case dtbyte:
      min = 0;
      max = 255;
      break;
    case dtwordsigned:
      min = -32767;
      max = 32768;
      break;
    case dtwordunsigned:
      min = 0;
      max = 65535;
      break;
    case dtlongsigned:
      min = -2147483648.0f;
      max = 2147483648.0f;
      break;
    case dtlongunsigned:
      min = 0;
      max = 4294967296.0f;
      break;
  }
}

void TParser12::SetInput(double Value) {
  if (Value > max) Value = max;
  if (!(Value >= min)) Value = min;
  X = Value;
}
