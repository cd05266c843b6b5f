/*
 * Turns raw channel values into physical ones. TmdfCC reads a conversion block and CreateEvaluator
 * builds the evaluator for its type, checking the data size first. TmdfCN::ReadValue then calls
 * Convert for each value: the evaluator takes its input from the channel's CurrentValue or RawText
 * and puts the result back into the channel. If the value was granted a slot, the result also goes
 * to the buffer. The evaluators share this state with the channel, so Convert is only meaningful
 * right after a value was decoded.
 */
#include "viewer/formats/MDFConversion.h"

#include <cmath>
#include <cstring>

#include "viewer/formats/MDFBufferValues.h"
#include "viewer/formats/MDFReader.h"

namespace {

// Parameters can lie at any byte of the block, so they are copied out and not read through a cast
// pointer.
double ReadDouble(const uint8_t* p) {
  double d;
  std::memcpy(&d, p, 8);
  return d;
}

Extended Divide(Extended A, Extended B) {
  // Throwing keeps an infinity or NaN out of the results; the exception leaves Convert before
  // Store runs, so CurrentValue still holds the raw value.
  if (B == 0) throw EMdfConversionError("division by zero");
  return A / B;
}

Extended Ln(Extended A) {
  // Written as a negated test so that NaN is refused as well.
  if (!(A > 0)) throw EMdfConversionError("logarithm of a non-positive number");
  return std::log(A);
}

// Cuts a fixed-width field at its first null; the length given to the constructor keeps a field
// without one from being read past its end.
std::string FixedText(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  TMDFReader::TrimAtNull(s);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------- evaluators

TmdfCN& TmdfConversionData::Channel() const { return *Block->Channel; }

// Common end of the numeric conversions. SlotGranted keeps a value for which the buffer had no
// room from being stored there.
void TmdfConversionData::Store(Extended Value) const {
  TmdfCN& c = Channel();
  c.CurrentValue = Value;
  if (Buffer != nullptr && c.SlotGranted) Buffer->StorePhys(Value);
}

TmdfConversionDataParams::TmdfConversionDataParams(vcl::TObject* Owner, TmdfCC* Block,
                                                   const uint8_t* Data, int Count)
    : TmdfConversionData(Owner, Block) {
  // The caller must have made sure that 8 * Count bytes are there, as CreateEvaluator does before
  // each use.
  for (int i = 0; i < Count; ++i) P.push_back(ReadDouble(Data + 8 * i));
}

bool TmdfConversionDataParams::SameAs(const TmdfConversionData& Other) const {
  auto* o = dynamic_cast<const TmdfConversionDataParams*>(&Other);
  // Different conversions with equal parameters would match here; SameConversion rules that out by
  // comparing the types first. A NaN parameter makes the lists unequal.
  return o != nullptr && o->P == P;
}

void TmdfConversionDataLinear::Convert() {
  const Extended x = Channel().CurrentValue;
  // P[0] is the offset and P[1] the factor: with -40 and 0.5, raw 100 gives 10. ReadValuesInto
  // repeats this formula for whole blocks, so both must change together.
  Store(static_cast<Extended>(P[1]) * x + P[0]);
}

void TmdfConversionDataPolynomial::Convert() {
  const TmdfCN& c = Channel();
  const Extended x = c.CurrentValue;
  // The sign offset P6 applies only to signed integers wider than 16 bits, and only to values in
  // the upper half of its range.
  const bool signedWide =
      (c.DataType == 2 || c.DataType == 11 || c.DataType == 15) && c.BitCount > 16;
  // With P[5] = 65536 the limit is 32767, so 40000 is taken as 40000 - 65536 = -25536 before P[4]
  // is subtracted.
  const Extended s = signedWide && x > P[5] / 2 - 1 ? P[5] : 0;
  const Extended d = x - P[4] - s;
  Store(Divide(P[1] - P[3] * d, P[2] * d - P[0]));
}

// P[0] and P[3] choose the form: P[0] = 0 uses the reciprocal form, P[3] = 0 the direct one, and
// with both nonzero the parameters fit neither and the result is 0. Direct form with P = 2, 1, 0,
// 0, 0, 1, 0: raw 2 gives ln(2 / 2) / 1 = 0.
void TmdfConversionDataExponential::Convert() {
  const Extended x = Channel().CurrentValue;
  if (P[0] == 0)
    Store(Divide(Ln(Divide(Divide(P[2], x - P[6]) - P[5], P[3])), P[4]));
  else if (P[3] != 0)
    Store(0);
  else
    Store(Divide(Ln(Divide((x - P[6]) * P[5] - P[2], P[0])), P[1]));
}

// Has the same three cases as the exponential conversion, with exp in place of the logarithm, so
// no input is refused for its sign. Only a zero divisor throws.
void TmdfConversionDataLogaritmic::Convert() {
  const Extended x = Channel().CurrentValue;
  if (P[0] == 0)
    Store(Divide(std::exp(Divide(Divide(P[2], x - P[6]) - P[5], P[3])), P[4]));
  else if (P[3] != 0)
    Store(0);
  else
    Store(Divide(std::exp(Divide((x - P[6]) * P[5] - P[2], P[0])), P[1]));
}

void TmdfConversionDataRational::Convert() {
  const Extended x = Channel().CurrentValue;
  Store(Divide(P[0] * x * x + P[1] * x + P[2], P[3] * x * x + P[4] * x + P[5]));
}

TmdfConversionDataTabular::TmdfConversionDataTabular(vcl::TObject* Owner, TmdfCC* Block,
                                                     const uint8_t* Data, size_t Size)
    : TmdfConversionData(Owner, Block) {
  // Takes whole pairs of 16 bytes; a shorter rest at the end is ignored, so 40 bytes give two
  // pairs.
  for (size_t i = 0; i + 16 <= Size; i += 16)
    Table.push_back({ReadDouble(Data + i), ReadDouble(Data + i + 8)});
}

bool TmdfConversionDataTabular::SameAs(const TmdfConversionData& Other) const {
  auto* o = dynamic_cast<const TmdfConversionDataTabular*>(&Other);
  if (o == nullptr || o->Table.size() != Table.size()) return false;
  for (size_t i = 0; i < Table.size(); ++i)
    if (Table[i].Raw != o->Table[i].Raw || Table[i].Phys != o->Table[i].Phys) return false;
  return true;
}

// Gives the value of the last entry whose Raw is not above x, relying on a table sorted by Raw.
// With entries at 0, 10 and 20, x = 15 takes the one at 10. Inputs below the table take the first
// entry, and an empty table leaves the value unconverted.
void TmdfConversionDataTabular::Convert() {
  if (Table.empty()) return;
  const Extended x = Channel().CurrentValue;
  if (x < Table.front().Raw) return Store(Table.front().Phys);
  size_t i = Table.size() - 1;
  while (i > 0 && Table[i].Raw > x) --i;
  Store(Table[i].Phys);
}

void TmdfConversionDataInterpolation::Convert() {
  if (Table.empty()) return;
  const Extended x = Channel().CurrentValue;
  if (x < Table.front().Raw) return Store(Table.front().Phys);
  size_t i = Table.size() - 1;
  while (i > 0 && Table[i].Raw > x) --i;
  // Past the last entry the value stays at its end without extrapolation; this return also
  // guarantees that entry i + 1 exists below.
  if (x == Table[i].Raw || i == Table.size() - 1) return Store(Table[i].Phys);
  const auto& a = Table[i];
  const auto& b = Table[i + 1];
  // Between (0, 0) and (10, 100), x = 2.5 gives 0 + 2.5 * 10 = 25. The search leaves b.Raw above x
  // and a.Raw not above it, so the divisor is positive even when the table repeats a Raw value.
  Store(a.Phys + (x - a.Raw) * Divide(static_cast<Extended>(b.Phys) - a.Phys,
                                      static_cast<Extended>(b.Raw) - a.Raw));
}

void TmdfConversionDataFormula::Convert() {}

bool TmdfConversionDataFormula::SameAs(const TmdfConversionData& Other) const {
  auto* o = dynamic_cast<const TmdfConversionDataFormula*>(&Other);
  // Blanks around the formula do not count as a difference, but those inside it do.
  return o != nullptr && vcl::Trim(o->Formula) == vcl::Trim(Formula);
}

void TmdfConversionDataText::Convert() {
  TmdfCN& c = Channel();
  for (const auto& e : Entries) {
    // The match is exact and the first one wins. Without a match PhysText keeps what ReadValue put
    // there, which is empty for a numeric channel, and CurrentValue stays the raw number in either
    // case.
    if (e.Value == c.CurrentValue) {
      c.PhysText = e.Text;
      if (Buffer != nullptr && c.SlotGranted) Buffer->StorePhysText(e.Text);
      return;
    }
  }
}

bool TmdfConversionDataText::SameAs(const TmdfConversionData& Other) const {
  auto* o = dynamic_cast<const TmdfConversionDataText*>(&Other);
  if (o == nullptr || o->Entries.size() != Entries.size()) return false;
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Value != o->Entries[i].Value ||
        vcl::Trim(Entries[i].Text) != vcl::Trim(o->Entries[i].Text))
      return false;
  return true;
}

void TmdfConversionDataRangeText::Convert() {
  if (Entries.empty()) return;
  TmdfCN& c = Channel();
  const Extended x = c.CurrentValue;
  // Entry 0 is the default text, used when no range matches; its own limits are not looked at, so
  // the search starts at 1.
  const std::string* text = &Entries[0].Text;
  const bool integer = IsMdfIntegerType(c.DataType);
  const bool floating = IsMdfFloatType(c.DataType);
  if (integer || floating) {
    for (size_t i = 1; i < Entries.size(); ++i) {
      const auto& e = Entries[i];
      // Integers include the upper limit and floats exclude it. With ranges 1 to 3 and 3 to 5,
      // integer 3 falls into the first and float 3.0 into the second, so adjoining float ranges do
      // not overlap.
      if (e.Lower <= x && (integer ? x <= e.Upper : x < e.Upper)) {
        text = &e.Text;
        break;
      }
    }
  }
  c.PhysText = *text;
  if (Buffer != nullptr && c.SlotGranted) Buffer->StorePhysText(*text);
}

bool TmdfConversionDataRangeText::SameAs(const TmdfConversionData& Other) const {
  auto* o = dynamic_cast<const TmdfConversionDataRangeText*>(&Other);
  if (o == nullptr || o->Entries.size() != Entries.size()) return false;
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i].Lower != o->Entries[i].Lower || Entries[i].Upper != o->Entries[i].Upper ||
        vcl::Trim(Entries[i].Text) != vcl::Trim(o->Entries[i].Text))
      return false;
  return true;
}

void TmdfConversionDataDate::Convert() {
  // Works on the raw bytes that DecodeText left in RawText; without a buffer CurrentValue keeps
  // the 0 set there.
  if (Buffer == nullptr) return;
  const std::string& raw = Channel().RawText;
  if (raw.size() < 7) return Store(0);
  const auto* b = reinterpret_cast<const uint8_t*>(raw.data());
  // The first two bytes hold seconds and milliseconds together: 30500 is split below into 30 s and
  // 500 ms.
  const int ms = b[0] | (b[1] << 8);
  vcl::TDateTime date = 0, time = 0;
  // The masks strip flag bits from the day and hour. A combination that is no valid date or time
  // gives 0 and does not throw.
  if (!vcl::TryEncodeDate(b[6], b[5], b[4] & 0x1F, date) ||
      !vcl::TryEncodeTime(b[3] & 0x1F, b[2], ms / 1000, ms % 1000, time))
    return Store(0);
  if ((b[4] >> 5) != vcl::DayOfWeek(date)) {
    Block->Error("Invalid Date value. Day of week do not match.");
    return;
  }
  // In a TDateTime the fraction counts away from zero, so for a date before day 0 the time of day
  // is subtracted: day -1 at 18:00 is -1.75.
  Store(date >= 0 ? date + time : date - time);
}

void TmdfConversionDataTime::Convert() {
  if (Buffer == nullptr) return;
  const std::string& raw = Channel().RawText;
  if (raw.size() < 6) return Store(0);
  const auto* b = reinterpret_cast<const uint8_t*>(raw.data());
  // The top byte is cast before its shift, since shifting it as an int could reach the sign bit.
  // The mask keeps 27 bits, enough for the 86400000 ms of a day.
  const uint32_t ms = (static_cast<uint32_t>(b[0]) | (b[1] << 8) | (b[2] << 16) |
                       (static_cast<uint32_t>(b[3]) << 24)) &
                      0x07FFFFFFu;
  const int days = b[4] | (b[5] << 8);
  // Day counts start at 1 January 1984: 1 day and 43200000 ms give noon on 2 January 1984.
  Store(static_cast<Extended>(vcl::EncodeDate(1984, 1, 1)) + days + ms / 86400000.0L);
}

// ---------------------------------------------------------------------------------- block

TmdfCC::TmdfCC(TMDFReader* Owner, TmdfRoot* Root, TmdfCN* Channel, int64_t Link)
    : TmdfBlock(Owner, Root, Channel, Link, "Channel conversion block"), Channel(Channel) {
  ExpectedId = "CC";
}

TmdfCC::~TmdfCC() = default;

// Reads the fixed fields, then leaves the rest of the block to CreateEvaluator, which depends on
// ParameterCount and on the read position just behind that field.
bool TmdfCC::Read() {
  if (!ReadHeader()) return false;
  uint16_t fileType = 0;
  if (!ReadNumber(RangeValid, "Apply value range flag cannot be read.")) return false;
  if (!ReadNumber(Minimum, "Bottom level of range boundaries cannot be read.")) return false;
  if (!ReadNumber(Maximum, "Upper level of range boundaries cannot be read.")) return false;
  if (!ReadText(20, Unit, "Units cannot be read.", true)) return false;
  if (!ReadNumber(fileType, "Channel conversion type cannot be read.")) return false;
  if (!ReadNumber(ParameterCount, "Channel conversion data size cannot be read.")) return false;
  return CreateEvaluator(fileType);
}

// Checks the type against the file version and the data against the size that the type needs, then
// creates the evaluator. Some types also change the StorageKind of the channel, so the channel
// must have chosen its data type before. On failure an error is reported and Data stays unset.
bool TmdfCC::CreateEvaluator(uint16_t FileType) {
  const uint8_t* data = Bytes.data() + ReadPos;
  const size_t b = BytesLeft();
  const size_t n = ParameterCount;
  // Marks the whole block as read; data and b were taken before this and still describe the
  // parameters.
  ReadPos = Bytes.size();
  auto sizeFail = [this] {
    Error("Conversion data size and(or) remaining data from block are invalid.");
    return false;
  };
  auto typeFail = [this] {
    Error("Conversion type is invalid.");
    return false;
  };
  switch (FileType) {
    case 0:
      if (b < 16 || n != 2) return sizeFail();
      ConversionType = mctLinear;
      Data = std::make_unique<TmdfConversionDataLinear>(Owner, this, data, 2);
      break;
    case 1:
    case 2:
      // Here n sets the minimum size, while the table is built from all b bytes that are left.
      if (n == 0 || b < 16 * n) return sizeFail();
      ConversionType = FileType == 1 ? mctInterpolation : mctTabular;
      if (FileType == 1)
        Data = std::make_unique<TmdfConversionDataInterpolation>(Owner, this, data, b);
      else
        Data = std::make_unique<TmdfConversionDataTabular>(Owner, this, data, b);
      break;
    case 6:
    case 9:
      if (b < 48 || n != 6) return sizeFail();
      ConversionType = FileType == 6 ? mctPolynomial : mctRational;
      if (FileType == 6)
        Data = std::make_unique<TmdfConversionDataPolynomial>(Owner, this, data, 6);
      else
        Data = std::make_unique<TmdfConversionDataRational>(Owner, this, data, 6);
      break;
    case 7:
    case 8:
      if (b < 56 || n != 7) return sizeFail();
      ConversionType = FileType == 7 ? mctExponential : mctLogarithmic;
      if (FileType == 7)
        Data = std::make_unique<TmdfConversionDataExponential>(Owner, this, data, 7);
      else
        Data = std::make_unique<TmdfConversionDataLogaritmic>(Owner, this, data, 7);
      break;
    case 10:
      if (Version < 211) return typeFail();
      if (n == 0 || b < n) return sizeFail();
      {
        ConversionType = mctFormula;
        // Bounded by b, so a formula without a terminating null is accepted with a warning and
        // simply ends with the block.
        std::string formula(reinterpret_cast<const char*>(data), b);
        if (formula.find('\0') == std::string::npos)
          Warning("String value is not null terminated.");
        TMDFReader::TrimAtNull(formula);
        Data = std::make_unique<TmdfConversionDataFormula>(Owner, this, formula);
        break;
      }
    case 11: {
      if (Version < 212) return typeFail();
      if (n == 0 || b < 40 * n) return sizeFail();
      ConversionType = mctText;
      auto text = std::make_unique<TmdfConversionDataText>(Owner, this);
      // Each entry has 40 bytes: the value as a double and 32 bytes of text.
      for (size_t i = 0; i + 40 <= b; i += 40)
        text->Entries.push_back({ReadDouble(data + i), FixedText(data + i + 8, 32)});
      Data = std::move(text);
      // The physical values are now text, so ReadValue stores an empty string as the default in
      // place of the number.
      Channel->StorageKind = 2;
      break;
    }
    case 12: {
      if (Version < 300) return typeFail();
      if (n == 0 || b < 20 * n) return sizeFail();
      ConversionType = mctRangeText;
      auto range = std::make_unique<TmdfConversionDataRangeText>(Owner, this);
      std::vector<uint8_t> params(data, data + b);  // text reads below reuse the file cache
      // Each entry has 20 bytes: two limits of 8 bytes and a 4-byte link to a text block. A link
      // of 0 or a text that cannot be read leaves the entry in place with empty text, so entry 0
      // remains the default.
      for (size_t i = 0; i + 20 <= params.size(); i += 20) {
        TmdfCDRangeRec e{ReadDouble(&params[i]), ReadDouble(&params[i + 8]), {}};
        uint32_t link;
        std::memcpy(&link, &params[i + 16], 4);
        if (link != 0) {
          TmdfTX tx(Owner, Root, this, link);
          if (tx.Read()) e.Text = tx.Text;
        }
        range->Entries.push_back(std::move(e));
      }
      Data = std::move(range);
      Channel->StorageKind = 2;
      break;
    }
    case 132:
    case 133:
      if (Version < 215) return typeFail();
      // Date and time conversions have a fixed byte layout in the value itself, so any parameter
      // data is an error.
      if (b != 0) return sizeFail();
      ConversionType = FileType == 132 ? mctDate : mctTime;
      if (FileType == 132)
        Data = std::make_unique<TmdfConversionDataDate>(Owner, this);
      else
        Data = std::make_unique<TmdfConversionDataTime>(Owner, this);
      // Replaces the text kind that ChooseDataType gave the channel, because the result is a
      // number although the raw value is a string of bytes.
      Channel->StorageKind = 3;
      break;
    case 65535:
      if (b != 0) return sizeFail();
      ConversionType = mctIdentical;
      Data = std::make_unique<TmdfConversionDataIdentical>(Owner, this);
      break;
    default:
      return typeFail();
  }
  return true;
}

std::string TmdfCC::GetConversionTypeText() const {
  switch (ConversionType) {
    case mctLinear:
      return "Linear (parametric)";
    case mctInterpolation:
      return "Tabular with interpolation";
    case mctTabular:
      return "Tabular";
    case mctPolynomial:
      return "Polynomial function";
    case mctExponential:
      return "Exponential function";
    case mctLogarithmic:
      return "Logaritmic function";
    case mctRational:
      return "Rational conversion formula";
    case mctFormula:
      return "Custom formula (ASAM-MCD2)";
    case mctText:
      return "Text table (ASAM-MCD2: COMPU_VTAB)";
    case mctRangeText:
      return "Text range table (ASAM-MCD2: COMPU_VTAB_RANGE)";
    case mctDate:
      return "Date pattern (7 byte structure)";
    case mctTime:
      return "Time pattern (6 byte structure)";
    case mctIdentical:
      return "Identical (1:1)";
    default:
      return "Unknown";
  }
}

// The letters A, B, C and on stand for P[0], P[1], P[2] and on, except that the sign offset P[5]
// of the polynomial is written as G. Table, text, date and time conversions have no formula and
// give an empty string.
std::string TmdfCC::GetFormulaText() const {
  auto* params = dynamic_cast<const TmdfConversionDataParams*>(Data.get());
  // The same test by which the exponential and logarithmic conversions give 0, so the text and the
  // computed values agree.
  const bool wrongExp =
      params != nullptr && params->P.size() >= 4 && params->P[0] != 0 && params->P[3] != 0;
  const bool p1Zero = params != nullptr && !params->P.empty() && params->P[0] == 0;
  switch (ConversionType) {
    case mctLinear:
      return "phys = B * raw + A";
    // Kept as the system writes it (G for the sign offset).
    case mctPolynomial:
      return "phys = (B - D * (raw - E - G)) / (C * (raw - E - G) - A)";
    case mctExponential:
      if (p1Zero) return "phys = Ln((C / (raw - G) - F) / D) / E";
      if (wrongExp) return "incorrect formula parameters";
      return "phys = Ln(((raw - G) * F - C) / A) / B";
    case mctLogarithmic:
      if (p1Zero) return "phys = e^((C / (raw - G) - F) / D) / E";
      if (wrongExp) return "incorrect formula parameters";
      return "phys = e^(((raw - G) * F - C) / A) / B";
    case mctRational:
      return "phys = (A * raw^2 + B * raw + C) / (D * raw^2 + E * raw + F)";
    case mctFormula: {
      auto* f = dynamic_cast<const TmdfConversionDataFormula*>(Data.get());
      return f != nullptr ? f->Formula : std::string();
    }
    case mctIdentical:
      return "phys = raw";
    default:
      return std::string();
  }
}

bool TmdfCC::SameConversion(const TmdfCC* Other) const {
  // Comparing the types first matters because SameAs alone does not tell all kinds apart. A
  // conversion without an evaluator equals nothing, not even itself.
  return Other != nullptr && Other->ConversionType == ConversionType && Data && Other->Data &&
         Data->SameAs(*Other->Data);
}
