/*
 * Computes the value of a calculated signal, by one of a fixed list of predefined methods or by
 * masking bits of an input. CalculateAt stores the result in LastValue and applies a numeric
 * conversion on request. For a predefined method, Install binds a value function and, where cached
 * samples are read, an input function; ReadInputSample uses the latter to fill Input1, and Compute
 * then runs the former on the input records. A missing method or input record yields NaN. The text
 * of an input that did not parse is kept, so that it can still be reported.
 */
#include "viewer/formats/CSData.h"

#include <cmath>
#include <limits>

#include "vcl/SysUtils.h"
#include "viewer/formats/CCSReader.h"
#include "viewer/formats/CSRoot.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool Bad(double V) { return !std::isfinite(V); }

double ValueOf(const TcsItemPtr& R) { return R ? R->Value : NaN; }

// Prefers the reference of the parsed record and falls back to the text as given when there is no
// record.
std::string RefText(const TcsItemRecord* R, const std::string& Text) {
  return R ? R->Reference : Text;
}

}  // namespace

// ---------------------------------------------------------------------------------- base

TcsData::TcsData(TCCSReader* Reader, TcsRoot* Root, uint8_t Kind)
    : Root(Root), Reader(Reader), Kind(Kind) {}

TcsData::~TcsData() = default;

void TcsData::CalculateAt(int16_t Group, bool Convert) {
  // Set first, so that ValueFunction runs with the new group index in place.
  GroupIndex = Group;
  LastValue = ValueFunction();
  // With a text conversion LastValue stays raw even when Convert is true. Applying it would
  // replace the value by its text parsed as a number, often NaN.
  if (Convert && !HasTextConversion()) LastValue = ApplyConversion(LastValue);
}

double TcsData::ApplyConversion(double X) const { return Conversion ? Conversion->Convert(X) : X; }

bool TcsData::HasTextConversion() const { return Conversion != nullptr && Conversion->IsText; }

// Exact opposite of HasTextConversion; a signal without a conversion counts as numeric.
bool TcsData::HasNumericOutput() const { return Conversion == nullptr || !Conversion->IsText; }

int TcsData::GetBitSize() const {
  switch (DataType) {
    case csdtFloat64:
      return 64;
    case csdtSigned32:
    case csdtUnsigned32:
      return 32;
    case csdtBool:
      return 1;
    default:
      return 0;
  }
}

std::string TcsData::GetDataTypeKeyword() const {
  switch (DataType) {
    case csdtFloat64:
      return "FLOAT64";
    case csdtSigned32:
      return "SIGNED32";
    case csdtUnsigned32:
      return "UNSIGNED32";
    case csdtBool:
      return "BOOL";
    default:
      return std::string();
  }
}

// Reverses GetDataTypeKeyword for the four known types. Matching is case-sensitive, and other
// texts, the empty one included, become csdtFloat64.
uint8_t TcsData::DataTypeOfKeyword(const std::string& Keyword) {
  if (Keyword == "SIGNED32") return csdtSigned32;
  if (Keyword == "UNSIGNED32") return csdtUnsigned32;
  if (Keyword == "BOOL") return csdtBool;
  return csdtFloat64;
}

std::string TcsData::GetDataTypeText() const {
  switch (DataType) {
    case csdtFloat64:
      return "64bit IEEE 754 Double";
    case csdtSigned32:
      return "32bit Signed Integer";
    case csdtUnsigned32:
      return "32bit Unsigned Integer";
    case csdtBool:
      return "Boolean";
    default:
      return "Unknown";
  }
}

std::string TcsData::GetExportDataTypeText() const {
  switch (DataType) {
    case csdtFloat64:
      return "64bit IEEE 754 Double (Little Endian)";
    case csdtSigned32:
      return "32bit Signed Integer (Little Endian)";
    case csdtUnsigned32:
      return "32bit Unsigned Integer (Little Endian)";
    case csdtBool:
      return "Boolean (single bit)";
    default:
      return "Unknown";
  }
}

std::string TcsData::GetKindText() const {
  switch (Kind) {
    case cskFormula:
      return "Generic formula";
    case cskPredefined:
      return "Predefined";
    case cskBitwise:
      return "Bitwise logic";
    default:
      return "Unknown";
  }
}

void TcsData::SetSelected(bool Value) {
  // Selecting an unavailable signal turns into deselecting it, so the root's state is worked out
  // again below.
  if (!Available) Value = false;
  Selected = Value;
  if (Value) {
    // The handler runs after this signal is marked and before its root is.
    if (Reader && Reader->OnCCSSelectSubItems) Reader->OnCCSSelectSubItems(this);
    if (Root) Root->Selected = true;
    return;
  }
  if (!Root) return;
  bool any = false;
  // This signal's own flag is already false here, so the root stays selected only if some signal
  // in its list still is.
  for (TcsData* s : Root->Signals) any = any || s->Selected;
  Root->Selected = any;
}

// The first match wins when two inputs carry the same reference. The result points to a record the
// signal holds, so the caller must not delete it or keep it after the inputs change.
TcsItemRecord* TcsData::FindRateSourceItem() const {
  for (TcsItemRecord* r : GetInputRecords())
    if (r && r->Reference == RateSource) return r;
  return nullptr;
}

void TcsData::ResolveRateSource() {
  // Cleared first, so that a source that no longer matches an input leaves no old pointer behind.
  RateSourceItem = nullptr;
  if (RateSource.empty()) return;
  RateSourceItem = FindRateSourceItem();
}

void TcsData::ReadNotes() {
  if (Root) Root->ReadNotes(this);
}

void TcsData::WriteNote(const std::string& Note, double Time) {
  // Without a root the note is dropped silently.
  if (Root) Root->WriteNote(this, Note, Time);
}

// ---------------------------------------------------------------------------------- tables

// The system's own keywords, names and help texts.
const std::array<const char*, csMethodCount> csMethodKeywords = {
    "Average",    "BinaryAND",  "BinaryXOR",  "Const",          "Delta",      "Gradient",
    "Integral",   "Maximum",    "Minimum",    "Multiplex",      "PhaseShift", "Threshold1",
    "Threshold2", "Threshold3", "Threshold4", "WeightedCounter"};

// Display names in the order of csMethodKeywords. Some differ from their keyword, such as
// Multiplexer for Multiplex, so they cannot be passed to MethodIdOfKeyword instead.
const std::array<const char*, csMethodCount> csMethodNames = {
    "Average",     "Binary AND",  "Binary XOR",  "Const",           "Delta",       "Gradient",
    "Integral",    "Maximum",     "Minimum",     "Multiplexer",     "Phase Shift", "Threshold 1",
    "Threshold 2", "Threshold 3", "Threshold 4", "Weighted Counter"};

// Result types in the same order: BinaryAND, BinaryXOR and WeightedCounter give unsigned integers,
// the others doubles.
const std::array<uint8_t, csMethodCount> csMethodDataTypes = {
    csdtFloat64, csdtUnsigned32, csdtUnsigned32, csdtFloat64,   csdtFloat64, csdtFloat64,
    csdtFloat64, csdtFloat64,    csdtFloat64,    csdtFloat64,   csdtFloat64, csdtFloat64,
    csdtFloat64, csdtFloat64,    csdtFloat64,    csdtUnsigned32};

// A method added or moved in one of these four tables needs the same place in the other three.
const std::array<const char*, csMethodCount> csMethodDescriptions = {
    "Average since measure start\r\nparameters:\r\n  <input> = input signal",
    "Bitwise logical AND of <input> with <mask>\r\nparameters:\r\n  <input> = input signal\r\n"
    "  <mask> = bitmask, decimal or hex (0x)",
    "Bitwise logical XOR of <input> with <mask>\r\nparameters:\r\n  <input> = input signal\r\n"
    "  <mask> = bitmask, decimal or hex (0x)",
    "Returns constant value <constant>\r\nparameters:\r\n  <constant> = constant",
    "Delta over last <count> samples: <input>(k) - <input>(k - <count>)\r\n"
    "  k is the current measure sample\r\nparameters:\r\n"
    "  <input> = input signal  <count> = number of samples",
    "First derivative of last <count> samples:\r\n"
    "  (<input>(k) - <input>(k - <count>)) / (t(k) - t(k - <count>))\r\n"
    "  k is the current measure sample\r\nparameters:\r\n  <input> = input signal\r\n"
    "  <count> = number of samples",
    "Integral since measure start:\r\n  <input>(k) * (t(k)-t(k-1)) + Integral(k-1)\r\n"
    "  k is the current measure sample\r\nparameters:\r\n  <input> = input signal",
    "Maximum value of signal\r\nparameters:\r\n  <input> = input signal",
    "Minimum value of signal\r\nparameters:\r\n  <input> = input signal",
    "Bitwise channel switcher\r\n  if <input1> = 0 then <input2>\r\n"
    "  if <input1> = 1 then <input3>\r\nparameters:\r\n  <input1> = channel switcher\r\n"
    "  <input2> = false output (0)\r\n  <input3> = true output (1)",
    "Return previous value: <input>(k - <count>)\r\n  k is the current measure sample\r\n"
    "parameters:\r\n  <input> = input signal\r\n  <count> = number of samples (>0)",
    "Threshold computation:\r\n  if <const1> < <input1> <= <const2> then <input2>\r\n"
    "  else <const3>\r\nparameters:\r\n  const1 = lower threshold\r\n"
    "  const2 = upper threshold\r\n  input1 = input signal\r\n  input2 = result signal\r\n"
    "  const3 = result constant",
    "Threshold computation:\r\n  if <const1> > <input1> then <const1>\r\n"
    "  else if <const2> < <input1> then <const2>\r\n  else <input2>\r\nparameters:\r\n"
    "  const1 = lower threshold\r\n  const2 = upper threshold\r\n  input1 = input signal\r\n"
    "  input2 = result signal",
    "Threshold computation:\r\n  if <const1> <= <input1> <= <const2> then <input2>\r\n"
    "  else <input3>\r\nparameters:\r\n  <const1> = lower threshold\r\n"
    "  <const2> = upper threshold\r\n  <input1> = input signal\r\n"
    "  <input2> = result signal 2\r\n  <input3> = result signal 3",
    "Threshold computation:\r\n  if <const1> <= <input1> <= <const2> then <input2>\r\n"
    "  else last value between <const1> and <const2>\r\nparameters:\r\n"
    "  const1 = lower threshold\r\n  const2 = upper threshold\r\n  input1 = input signal\r\n"
    "  input2 = result signal",
    "Counts number of samples for which <input> is between <const1> and <const2> and weights "
    "this number with <factor>\r\nparameters:\r\n  <input> = input signal\r\n"
    "  <const1> = lower threshold\r\n  <const2> = upper threshold\r\n"
    "  <factor> = weighting factor"};

// The id is the table index plus one: Average at index 0 gives 1 and Const at index 3 gives 4. The
// csm constants therefore have to follow the table's order. The comparison is case-sensitive, and
// an unknown keyword gives csmNone.
uint8_t MethodIdOfKeyword(const std::string& Keyword) {
  for (int i = 0; i < csMethodCount; ++i)
    if (Keyword == csMethodKeywords[static_cast<size_t>(i)]) return static_cast<uint8_t>(i + 1);
  return csmNone;
}

// These are the methods whose setters hand Install an input function. The two have to agree, since
// ReadInputSample stores NaN for a method without one.
bool IsCacheReaderMethod(uint8_t Id) {
  switch (Id) {
    case csmAverage:
    case csmDelta:
    case csmGradient:
    case csmIntegral:
    case csmMaximum:
    case csmMinimum:
    case csmPhaseShift:
    case csmWeightedCounter:
      return true;
    default:
      return false;
  }
}

// For these methods Install discards a rate set earlier and takes input 1 as the rate source.
bool IsRateFromInputMethod(uint8_t Id) {
  return Id == csmBinaryAND || Id == csmBinaryXOR || Id == csmDelta || Id == csmGradient ||
         Id == csmIntegral;
}

bool IsNoInputMethod(uint8_t Id) { return Id == csmConst; }

// The value functions of these two read the record's IntValue, where the other methods read Value.
bool IsIntegerInputMethod(uint8_t Id) { return Id == csmBinaryAND || Id == csmBinaryXOR; }

namespace {

// Methods whose rate comes from input 1 when the signal's rate is -1.
bool IsRateWhenUnsetMethod(uint8_t Id) {
  return Id == csmAverage || Id == csmMaximum || Id == csmMinimum || Id == csmPhaseShift;
}

}  // namespace

// ---------------------------------------------------------------------------------- methods

TcsDataCustom::TcsDataCustom(TCCSReader* Reader, TcsRoot* Root)
    : TcsData(Reader, Root, cskPredefined) {}

// The readers are released before the members are destroyed, whatever the order of declaration.
TcsDataCustom::~TcsDataCustom() { CloseItemReaders(); }

namespace {

// Number of inputs of each method.
int InputCountOf(uint8_t Id) {
  switch (Id) {
    case csmConst:
      return 0;
    case csmThreshold1:
    case csmThreshold2:
    case csmThreshold4:
      return 2;
    case csmMultiplex:
    case csmThreshold3:
      return 3;
    // Takes in csmNone as well as the single-input methods, so a caller has to rule out csmNone
    // itself.
    default:
      return 1;
  }
}

}  // namespace

// Binds a method to its functions and input records. While IsMethodSet() is true it returns false
// before anything changes, which is why the setters store their constants, mask or count only
// after it has returned true.
bool TcsDataCustom::Install(uint8_t Id, ValueFn Value, InputFn Input, TcsItemPtr A, TcsItemPtr B,
                            TcsItemPtr C) {
  if (IsMethodSet()) return false;
  FValue = Value;
  FInput = Input;
  MethodId = Id;
  Input1 = std::move(A);
  Input2 = std::move(B);
  Input3 = std::move(C);
  const std::array<TcsItemPtr*, 3> all = {&Input1, &Input2, &Input3};
  const int n = InputCountOf(Id);
  Inputs.clear();
  for (int i = 0; i < 3; ++i) {
    TcsItemPtr& r = *all[static_cast<size_t>(i)];
    // Records beyond the method's input count are dropped. For csmThreshold1 n is 2, so Input3 is
    // reset, its text is cleared below and Inputs ends up with two pointers.
    if (i >= n) r.reset();
    // Without a record the text stays as SetMethodByKeyword stored it, which is how a reference
    // that did not parse survives.
    if (!r) continue;
    // A record of Kind 3 takes the file name of the root; without a root it keeps its own.
    if (r->Kind == 3 && Root) r->FileName = Root->FileName;
    InputTexts[static_cast<size_t>(i)] = r->Reference;
  }
  for (int i = n; i < 3; ++i) InputTexts[static_cast<size_t>(i)].clear();
  // Inputs only borrows the records. An input that did not parse stays in the list as null, so
  // positions still match the method's inputs and loops over the list must test for null.
  for (int i = 0; i < n; ++i) Inputs.push_back(all[static_cast<size_t>(i)]->get());
  // Rate rule of the method table; an input that did not parse leaves the rate source as it was.
  if (Input1) {
    // The first group overwrites the signal's own rate with -1. The second respects it, and takes
    // input 1 as the source only when the rate is already -1.
    if (IsRateFromInputMethod(Id)) {
      SetRate(-1);
      RateSource = Input1->Reference;
    } else if (IsRateWhenUnsetMethod(Id) && GetRate() == -1) {
      RateSource = Input1->Reference;
    }
  }
  return true;
}

void TcsDataCustom::SetMethodAverage(TcsItemPtr Input) {
  Install(csmAverage, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputCached, std::move(Input),
          nullptr, nullptr);
}

void TcsDataCustom::SetMethodBinaryAND(TcsItemPtr Input, uint32_t AMask) {
  // A refused call leaves the Mask of the present method untouched. The other setters with
  // parameters follow the same pattern.
  if (Install(csmBinaryAND, &TcsDataCustom::ValueBinaryAND, nullptr, std::move(Input), nullptr,
              nullptr))
    Mask = AMask;
}

void TcsDataCustom::SetMethodBinaryXOR(TcsItemPtr Input, uint32_t AMask) {
  if (Install(csmBinaryXOR, &TcsDataCustom::ValueBinaryXOR, nullptr, std::move(Input), nullptr,
              nullptr))
    Mask = AMask;
}

void TcsDataCustom::SetMethodConst(double Value) {
  // With no Input1, Install skips its rate rule, so a constant keeps the rate and RateSource it
  // had.
  if (Install(csmConst, &TcsDataCustom::ValueConst, nullptr, nullptr, nullptr, nullptr))
    Const1 = Value;
}

void TcsDataCustom::SetMethodDelta(TcsItemPtr Input, int32_t ACount) {
  if (Install(csmDelta, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputDeltaFn, std::move(Input),
              nullptr, nullptr))
    Count = ACount;
}

void TcsDataCustom::SetMethodGradient(TcsItemPtr Input, int32_t ACount) {
  if (Install(csmGradient, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputGradient,
              std::move(Input), nullptr, nullptr))
    Count = ACount;
}

void TcsDataCustom::SetMethodIntegral(TcsItemPtr Input) {
  Install(csmIntegral, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputIntegral, std::move(Input),
          nullptr, nullptr);
}

void TcsDataCustom::SetMethodMaximum(TcsItemPtr Input) {
  Install(csmMaximum, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputCached, std::move(Input),
          nullptr, nullptr);
}

void TcsDataCustom::SetMethodMinimum(TcsItemPtr Input) {
  Install(csmMinimum, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputCached, std::move(Input),
          nullptr, nullptr);
}

void TcsDataCustom::SetMethodMultiplex(TcsItemPtr AInput1, TcsItemPtr AInput2, TcsItemPtr AInput3) {
  Install(csmMultiplex, &TcsDataCustom::ValueMultiplex, nullptr, std::move(AInput1),
          std::move(AInput2), std::move(AInput3));
}

void TcsDataCustom::SetMethodPhaseShift(TcsItemPtr Input, int32_t ACount) {
  if (Install(csmPhaseShift, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputShift, std::move(Input),
              nullptr, nullptr))
    Count = ACount;
}

bool TcsDataCustom::InstallThreshold(uint8_t Id, ValueFn Value, TcsItemPtr A, TcsItemPtr B,
                                     TcsItemPtr C, double C1, double C2, double C3) {
  // Shared by the four threshold setters. Those without a third constant pass in the current
  // Const3, which leaves it unchanged.
  if (!Install(Id, Value, nullptr, std::move(A), std::move(B), std::move(C))) return false;
  Const1 = C1;
  Const2 = C2;
  Const3 = C3;
  return true;
}

void TcsDataCustom::SetMethodThreshold1(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1,
                                        double C2, double C3) {
  InstallThreshold(csmThreshold1, &TcsDataCustom::ValueThreshold1, std::move(AInput1),
                   std::move(AInput2), nullptr, C1, C2, C3);
}

void TcsDataCustom::SetMethodThreshold2(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1,
                                        double C2) {
  InstallThreshold(csmThreshold2, &TcsDataCustom::ValueThreshold2, std::move(AInput1),
                   std::move(AInput2), nullptr, C1, C2, Const3);
}

void TcsDataCustom::SetMethodThreshold3(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1,
                                        double C2, TcsItemPtr AInput3) {
  InstallThreshold(csmThreshold3, &TcsDataCustom::ValueThreshold3, std::move(AInput1),
                   std::move(AInput2), std::move(AInput3), C1, C2, Const3);
}

void TcsDataCustom::SetMethodThreshold4(TcsItemPtr AInput1, TcsItemPtr AInput2, double C1,
                                        double C2) {
  InstallThreshold(csmThreshold4, &TcsDataCustom::ValueThreshold4, std::move(AInput1),
                   std::move(AInput2), nullptr, C1, C2, Const3);
}

void TcsDataCustom::SetMethodWeightedCounter(TcsItemPtr Input, double C1, double C2,
                                             double AFactor) {
  if (!Install(csmWeightedCounter, &TcsDataCustom::ValueOfX, &TcsDataCustom::InputWeighted,
               std::move(Input), nullptr, nullptr))
    return;
  Const1 = C1;
  Const2 = C2;
  Factor = AFactor;
}

bool TcsDataCustom::SetMethodByKeyword(const std::string& Keyword,
                                       const std::array<std::string, 3>& Texts,
                                       const std::array<double, 3>& C, int32_t ACount,
                                       uint32_t AMask, double AFactor) {
  const uint8_t id = MethodIdOfKeyword(Keyword);
  if (id == csmNone || IsMethodSet()) return false;
  // Must come before the setter runs: Install replaces the texts of inputs that parsed and clears
  // those the method does not use, and what remains is the given text of inputs that did not
  // parse.
  InputTexts = Texts;
  // Called only for the inputs a method takes, so surplus texts are not parsed.
  auto in = [&Texts](int i) { return TCCSReader::NewItemRecord(Texts[static_cast<size_t>(i)]); };
  switch (id) {
    case csmAverage:
      SetMethodAverage(in(0));
      break;
    case csmBinaryAND:
      SetMethodBinaryAND(in(0), AMask);
      break;
    case csmBinaryXOR:
      SetMethodBinaryXOR(in(0), AMask);
      break;
    case csmConst:
      SetMethodConst(C[0]);
      break;
    case csmDelta:
      SetMethodDelta(in(0), ACount);
      break;
    case csmGradient:
      SetMethodGradient(in(0), ACount);
      break;
    case csmIntegral:
      SetMethodIntegral(in(0));
      break;
    case csmMaximum:
      SetMethodMaximum(in(0));
      break;
    case csmMinimum:
      SetMethodMinimum(in(0));
      break;
    case csmMultiplex:
      SetMethodMultiplex(in(0), in(1), in(2));
      break;
    case csmPhaseShift:
      SetMethodPhaseShift(in(0), ACount);
      break;
    case csmThreshold1:
      // C holds the constants in the order Const1, Const2, Const3; methods with fewer constants
      // ignore the rest.
      SetMethodThreshold1(in(0), in(1), C[0], C[1], C[2]);
      break;
    case csmThreshold2:
      SetMethodThreshold2(in(0), in(1), C[0], C[1]);
      break;
    case csmThreshold3:
      SetMethodThreshold3(in(0), in(1), C[0], C[1], in(2));
      break;
    case csmThreshold4:
      SetMethodThreshold4(in(0), in(1), C[0], C[1]);
      break;
    case csmWeightedCounter:
      SetMethodWeightedCounter(in(0), C[0], C[1], AFactor);
      break;
    default:
      return false;
  }
  return true;
}

// Any value but csmNone changes only the number and binds no functions or inputs; that is the work
// of the setters. With csmNone the binding is undone, while RateSource, the rate and the constants
// stay.
void TcsDataCustom::SetMethodId(uint8_t Value) {
  MethodId = Value;
  if (Value != csmNone) return;
  Inputs.clear();
  Input1.reset();
  Input2.reset();
  Input3.reset();
  InputTexts = {};
  // It may point to one of the records just released, so it must not outlive them.
  RateSourceItem = nullptr;
  FValue = nullptr;
  FInput = nullptr;
}

std::vector<std::string> TcsDataCustom::GetInputReferences() const {
  std::vector<std::string> refs;
  const std::array<const TcsItemRecord*, 3> all = {Input1.get(), Input2.get(), Input3.get()};
  // The csmNone test is needed because InputCountOf returns 1 for it.
  for (size_t i = 0; i < static_cast<size_t>(InputCountOf(MethodId)) && MethodId != csmNone; ++i)
    refs.push_back(RefText(all[i], InputTexts[i]));
  return refs;
}

// Searches the borrowed pointers in Inputs, skipping the null entries of inputs that did not
// parse.
TcsItemRecord* TcsDataCustom::FindRateSourceItem() const {
  for (TcsItemRecord* r : Inputs)
    if (r && r->Reference == RateSource) return r;
  return nullptr;
}

bool TcsDataCustom::OpenItemReaders(const std::vector<std::string>& FileNames) {
  CloseItemReaders();
  bool ok = true;
  for (const auto& name : FileNames) {
    auto r = std::make_unique<TCacheItemReader>(Reader);
    // Open stands left of && so that it runs for each file, even after an earlier one has failed.
    ok = r->Open(name) && ok;
    // A reader that failed to open is kept too, so that reader indexes match the positions in
    // FileNames.
    ItemReaders.push_back(std::move(r));
  }
  return ok;
}

void TcsDataCustom::CloseItemReaders() { ItemReaders.clear(); }

void TcsDataCustom::ReadInputSample(int Index) {
  if (!Input1) return;
  // With no such reader, or a method without an input function, Input1 gets NaN, so an earlier
  // sample is not mistaken for the current one.
  if (Index < 0 || Index >= GetItemReaderCount() || FInput == nullptr) {
    Input1->Value = NaN;
    return;
  }
  // Only Input1 is filled from the reader; ValueOfX returns it when Compute is called next.
  Input1->Value = (this->*FInput)(*ItemReaders[static_cast<size_t>(Index)]);
}

// The texts come in each method's argument order: the thresholds start with their limits, the
// weighted counter with its input. No method gives an empty list.
void TcsDataCustom::GetParameterTexts(std::vector<std::string>& Texts) const {
  Texts.clear();
  const auto refs = GetInputReferences();
  auto in = [&refs](size_t i) { return i < refs.size() ? refs[i] : std::string(); };
  auto real = [](double v) { return csRealText(v); };
  // Padded to eight hex digits: a Mask of 255 reads 0x000000FF.
  const std::string mask = "0x" + vcl::IntToHex(Mask, 8);
  switch (MethodId) {
    case csmAverage:
    case csmIntegral:
    case csmMaximum:
    case csmMinimum:
      Texts = {in(0)};
      break;
    case csmBinaryAND:
    case csmBinaryXOR:
      Texts = {in(0), mask};
      break;
    case csmConst:
      Texts = {real(Const1)};
      break;
    case csmDelta:
    case csmGradient:
    case csmPhaseShift:
      Texts = {in(0), vcl::IntToStr(Count)};
      break;
    case csmMultiplex:
      Texts = {in(0), in(1), in(2)};
      break;
    case csmThreshold1:
      Texts = {real(Const1), real(Const2), in(0), in(1), real(Const3)};
      break;
    case csmThreshold2:
    case csmThreshold4:
      Texts = {real(Const1), real(Const2), in(0), in(1)};
      break;
    case csmThreshold3:
      Texts = {real(Const1), real(Const2), in(0), in(1), in(2)};
      break;
    case csmWeightedCounter:
      Texts = {in(0), real(Const1), real(Const2), real(Factor)};
      break;
    default:
      break;
  }
}

double TcsDataCustom::Compute() {
  if (FValue == nullptr) return NaN;
  // Fired before the value function, so input values that a handler changes count in this result.
  // Without a method it is not fired.
  FireBeforeCalculate();
  return (this->*FValue)();
}

// A missing record reads as NaN in these three, so the value functions that use them need no null
// test.
double TcsDataCustom::X() const { return ValueOf(Input1); }
double TcsDataCustom::Y() const { return ValueOf(Input2); }
double TcsDataCustom::Z() const { return ValueOf(Input3); }

// An infinite input also comes out as NaN.
double TcsDataCustom::ValueOfX() { return Bad(X()) ? NaN : X(); }

double TcsDataCustom::ValueBinaryAND() {
  if (!Input1) return NaN;
  // Only the low 32 bits of the input take part: 12 AND 10 is 1100 AND 1010, which gives 8.
  return static_cast<double>(Mask & static_cast<uint32_t>(static_cast<uint64_t>(Input1->IntValue)));
}

double TcsDataCustom::ValueBinaryXOR() {
  if (!Input1) return NaN;
  // The mask reaches the low 32 bits only, so the upper bits of the input pass through unchanged.
  // 5 XOR 3 gives 6.
  const uint64_t v = static_cast<uint64_t>(Input1->IntValue) ^ static_cast<uint64_t>(Mask);
  return static_cast<double>(static_cast<int64_t>(v));
}

double TcsDataCustom::ValueConst() { return Const1; }

double TcsDataCustom::ValueMultiplex() {
  // All three inputs must be finite, even the one that is not selected.
  if (Bad(X()) || Bad(Y()) || Bad(Z())) return NaN;
  // The fraction is cut off toward zero: 0.9 and -0.5 select Y, 1.7 selects Z, and 2 selects
  // nothing and gives NaN.
  const double sel = std::trunc(X());
  if (sel == 0) return Y();
  if (sel == 1) return Z();
  return NaN;
}

double TcsDataCustom::ValueThreshold1() {
  const double x = X();
  if (Bad(x) || Bad(Y())) return NaN;
  // The lower limit is excluded and the upper one included. With limits 0 and 10, x = 0 gives
  // Const3 and x = 10 gives Y.
  return (Const1 >= x || x > Const2) ? Const3 : Y();
}

double TcsDataCustom::ValueThreshold2() {
  const double x = X();
  if (Bad(x) || Bad(Y())) return NaN;
  // Outside the limits the result is the limit that was passed, not x. With limits 0 and 10, x =
  // -3 gives 0, x = 12 gives 10, and x = 10 still gives Y.
  if (x < Const1) return Const1;
  return x <= Const2 ? Y() : Const2;
}

double TcsDataCustom::ValueThreshold3() {
  const double x = X();
  if (Bad(x) || Bad(Y()) || Bad(Z())) return NaN;
  // Here both limits belong to the range, unlike in ValueThreshold1: x equal to Const1 gives Y.
  return (x < Const1 || x > Const2) ? Z() : Y();
}

double TcsDataCustom::ValueThreshold4() {
  const double x = X();
  if (Bad(x) || Bad(Y())) return NaN;
  // Positive infinity marks an x outside the limits and so differs from the NaN of a bad input; a
  // caller that tests for NaN alone will not notice it.
  return (x < Const1 || x > Const2) ? std::numeric_limits<double>::infinity() : Y();
}

// The input functions read at the current Time, which has to be set before ReadInputSample.
// Average, Maximum and Minimum share this one, so no averaging or comparing takes place in this
// class.
double TcsDataCustom::InputCached(TCacheItemReader& R) { return R.ReadCachedValue(Time); }
double TcsDataCustom::InputDeltaFn(TCacheItemReader& R) { return R.ReadCachedDelta(Count, Time); }
double TcsDataCustom::InputGradient(TCacheItemReader& R) {
  return R.ReadCachedGradient(Count, Time);
}
double TcsDataCustom::InputIntegral(TCacheItemReader& R) { return R.ReadCachedIntegral(Time); }
double TcsDataCustom::InputShift(TCacheItemReader& R) { return R.ReadCachedShift(Count, Time); }
// Weighted counter: the samples so far whose value lies in [Const1, Const2], times Factor.
double TcsDataCustom::InputWeighted(TCacheItemReader& R) {
  return R.ReadCachedWeightedCount(Const1, Const2, Factor, Time);
}

// ---------------------------------------------------------------------------------- bitwise

TcsDataBitwise::TcsDataBitwise(TCCSReader* Reader, TcsRoot* Root)
    : TcsData(Reader, Root, cskBitwise) {}

void TcsDataBitwise::SetMode(uint8_t AMode, const std::string& InputReference, uint32_t AMask) {
  // Modes above 2 become 0, for which Compute gives NaN and GetModeText gives Unknown.
  Mode = AMode <= 2 ? AMode : 0;
  Input = TCCSReader::NewItemRecord(InputReference);
  // Kept beside the record, so that the given reference is not lost when no record could be made
  // from it.
  InputText = InputReference;
  Mask = AMask;
}

void TcsDataBitwise::SetModeByName(const std::string& ModeName, const std::string& InputReference,
                                   uint32_t AMask) {
  // The names are matched exactly; any other text gives mode 0.
  const uint8_t mode = ModeName == "Mask" ? 1 : ModeName == "PerBit" ? 2 : 0;
  SetMode(mode, InputReference, AMask);
}

std::string TcsDataBitwise::GetModeText() const {
  switch (Mode) {
    case 1:
      return "Mask";
    case 2:
      return "PerBit";
    default:
      return "Unknown";
  }
}

// The list holds one entry, which is null when there is no input record, so users must test it.
PcsItemRecords TcsDataBitwise::GetInputRecords() const { return {Input.get()}; }

// Gathers the value's bits at the set positions of Mask and packs them together from bit 0 upward.
// With Mask 1010 and Value 1000 in binary, bit 1 yields 0 for place 0 and bit 3 yields 1 for place
// 1, so the result is 2. Value bits above 31 are ignored.
uint32_t ExtractMaskedBits(uint64_t Value, uint32_t Mask) {
  uint32_t out = 0;
  int k = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((Mask >> bit & 1u) == 0) continue;
    if (Value >> bit & 1u) out |= 1u << k;
    // Advances for a zero bit too, so each mask bit has a fixed place in the result.
    ++k;
  }
  return out;
}

double TcsDataBitwise::Compute() {
  // An unset mode returns before the event is fired, while a missing input is noticed only after
  // it.
  if (Mode != 1 && Mode != 2) return NaN;
  FireBeforeCalculate();
  if (!Input) return NaN;
  const uint64_t v = static_cast<uint64_t>(Input->IntValue);
  // Mode 1 leaves the masked bits where they are and mode 2 shifts them together: for input 0x5A
  // and Mask 0xF0, mode 1 gives 0x50, which is 80, and mode 2 gives 5.
  if (Mode == 1) return static_cast<double>(Mask & static_cast<uint32_t>(v));
  return static_cast<double>(ExtractMaskedBits(v, Mask));
}
