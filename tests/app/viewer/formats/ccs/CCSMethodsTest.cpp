// Predefined methods, bit masks and the signal base: values from a binder fake that plays the
// scope's input handlers, rates, selection, availability and parameter texts.
#include "CcsFixtures.h"

using namespace ccsfx;

namespace {

// The method setters take parsed item records, not texts, so references go through the reader's
// own parsing.
TcsItemPtr Ref(const std::string& Text) { return TCCSReader::NewItemRecord(Text); }

// A predefined signal of the default root, bound to the binder.
class MethodTest : public CcsTest {
 protected:
  // The returned pointer is borrowed: Owned keeps the signal until the fixture is destroyed.
  TcsDataCustom* New(const std::string& Name = "m") {
    auto* s = new TcsDataCustom(Reader.get(), Reader->GetDefaultRoot());
    s->Name = Name;
    Owned.emplace_back(s);
    return s;
  }
  // Calls ValueFunction directly, so no conversion from CalculateAt takes part. Binding comes
  // first because the inputs get their values through the handlers the binder provides.
  double At(TcsData* S, double Time) {
    Bind.Bind(S);
    S->Time = Time;
    return S->ValueFunction();
  }
  // T holds times in seconds and V the values at the same indexes, so both need the same length. A
  // second call for one reference replaces its series.
  void Series(const std::string& Ref, std::vector<double> T, std::vector<double> V) {
    Bind.Items[Ref] = {std::move(T), std::move(V)};
  }
  Binder Bind{orvtest::MakeTempDir("bind")};
  // Declared after Bind and therefore destroyed before it, so the signals go before the binder
  // they were bound to.
  std::vector<std::unique_ptr<TcsData>> Owned;
};

}  // namespace

TEST_F(MethodTest, ValuesOfTheInstantMethods) {
  Series("x.dat|x", {0}, {0});
  Series("y.dat|y", {0}, {10});
  Series("z.dat|z", {0}, {20});
  auto* mux = New();
  mux->SetMethodMultiplex(Ref("x.dat|x"), Ref("y.dat|y"), Ref("z.dat|z"));
  auto* th1 = New();
  th1->SetMethodThreshold1(Ref("x.dat|x"), Ref("y.dat|y"), 0, 10, -5);
  auto* th2 = New();
  th2->SetMethodThreshold2(Ref("x.dat|x"), Ref("y.dat|y"), 0, 10);
  auto* th3 = New();
  th3->SetMethodThreshold3(Ref("x.dat|x"), Ref("y.dat|y"), 0, 10, Ref("z.dat|z"));
  auto* th4 = New();
  th4->SetMethodThreshold4(Ref("x.dat|x"), Ref("y.dat|y"), 0, 10);
  struct Case {
    TcsData* S;
    double X, Want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The multiplexer cuts its selector to a whole number: 1.9 picks input 1, z, and -0.5 picks
  // input 0, y. There is no input 2, so that gives NaN. The thresholds differ at the edges: th1
  // leaves out the low bound, so 0 gives its constant -5, while th3 includes it and passes y.
  // Outside the range th3 gives z, and th4 gives infinity for -1.
  const std::vector<Case> cases = {
      {mux, 1.9, 20}, {mux, -0.5, 10}, {mux, 2, NaN}, {mux, NaN, NaN}, {th1, 0, -5},
      {th1, 10, 10},  {th1, 10.5, -5}, {th1, 5, 10},  {th2, -1, 0},    {th2, 10, 10},
      {th2, 11, 10},  {th2, 3, 10},    {th3, -1, 20}, {th3, 0, 10},    {th3, 10.1, 20},
      {th4, -1, inf}, {th4, 10, 10},
  };
  for (const auto& c : cases) {
    // The signals share this one item, so changing its value in place feeds whichever signal the
    // row names.
    Bind.Items["x.dat|x"].Values[0] = c.X;
    const double v = At(c.S, 0);
    // Infinity compares equal to itself, so only NaN needs a branch of its own.
    if (std::isnan(c.Want))
      EXPECT_TRUE(std::isnan(v)) << c.X;
    else
      EXPECT_EQ(v, c.Want) << c.X;
  }
  auto* k = New();
  k->SetMethodConst(2.5);
  EXPECT_EQ(At(k, 7), 2.5);
  // A constant has no inputs and does not depend on the time.
  EXPECT_TRUE(k->Inputs.empty());
}

TEST_F(MethodTest, IntegerMethodsAndBitMasks) {
  Series("x.dat|x", {0}, {-1});
  auto* a = New();
  a->SetMethodBinaryAND(Ref("x.dat|x"), 0x000000FF);
  // As a 64-bit integer -1 has every bit set, so the mask alone decides the result: 255.
  EXPECT_EQ(At(a, 0), 255);
  auto* x = New();
  x->SetMethodBinaryXOR(Ref("x.dat|x"), 0x000000FF);
  Bind.Items["x.dat|x"].Values[0] = 256;
  // 256 and 0xFF share no bits, so XOR adds them to 511 and AND leaves 0.
  EXPECT_EQ(At(x, 0), 511);
  EXPECT_EQ(At(a, 0), 0);
  Bind.Items["x.dat|x"].Values[0] = -1;
  EXPECT_EQ(At(x, 0), -256);  // -1 XOR 0xFF as a signed 64-bit number

  TcsDataBitwise mask(Reader.get(), Reader->GetDefaultRoot());
  mask.SetModeByName("Mask", "x.dat|x", 0x0F0);
  Bind.Items["x.dat|x"].Values[0] = 0x1AB;
  // 0x1AB has the middle digit A, and the mask 0x0F0 keeps just that digit in its place.
  EXPECT_EQ(At(&mask, 0), 0x0A0);
  // PerBit packs the masked bits into the low bits: 0x1AB under 0x0F0 has bits 1010.
  TcsDataBitwise perBit(Reader.get(), Reader->GetDefaultRoot());
  perBit.SetModeByName("PerBit", "x.dat|x", 0x0F0);
  EXPECT_EQ(At(&perBit, 0), 0xA);
  // A bitwise signal accepts a new mode and mask, unlike a predefined signal whose method is
  // already set. The mask picks bits 0 and 31; both are set in -1 and pack into binary 11, which
  // is 3.
  perBit.SetModeByName("PerBit", "x.dat|x", 0x80000001);
  Bind.Items["x.dat|x"].Values[0] = -1;
  EXPECT_EQ(At(&perBit, 0), 3);
  TcsDataBitwise none(Reader.get(), Reader->GetDefaultRoot());
  // Mode names are case-sensitive. An unknown name leaves mode 0, and the signal then has no
  // value.
  none.SetModeByName("mask", "x.dat|x", 1);
  EXPECT_EQ(none.Mode, 0);
  EXPECT_EQ(none.GetModeText(), "Unknown");
  EXPECT_TRUE(std::isnan(At(&none, 0)));
}

TEST_F(MethodTest, HistoryMethodsReadTheirInputFromCaches) {
  // Input values 1, 4, 9, 16 at 0, 10, 20, 30 ms.
  Series("x.dat|x", {0, 0.01, 0.02, 0.03}, {1, 4, 9, 16});
  auto* d3 = New();
  // The count is a number of samples to look back, not a time. At 30 ms three samples back is the
  // 1, so the delta is 16 - 1 = 15. At 20 ms there are only two earlier samples, which gives NaN.
  d3->SetMethodDelta(Ref("x.dat|x"), 3);
  auto* d0 = New();
  d0->SetMethodDelta(Ref("x.dat|x"), 0);
  auto* d1 = New();
  d1->SetMethodDelta(Ref("x.dat|x"), 1);
  auto* g = New();
  g->SetMethodGradient(Ref("x.dat|x"), 1);
  auto* p = New();
  // Shifting by 2 gives the value two samples earlier: 4 at 30 ms, and NaN at 10 ms, where none
  // exists.
  p->SetMethodPhaseShift(Ref("x.dat|x"), 2);
  auto* avg = New();
  avg->SetMethodAverage(Ref("x.dat|x"));
  auto* w = New();
  w->SetMethodWeightedCounter(Ref("x.dat|x"), 3, 10, 0.5);
  struct Case {
    TcsData* S;
    double Time, Want;
  };
  const std::vector<Case> cases = {
      {d3, 0.02, NaN},
      {d3, 0.03, 15},
      {d0, 0.02, 0},
      {d1, 0, NaN},
      {d1, 0.01, 3},
      {g, 0.02, 500},    // (9 - 4) / (0.02 - 0.01)
      {g, 0.025, 1400},  // the record for 25 ms is 30 ms: (16 - 9) / (0.025 - 0.02)
      {p, 0.03, 4},
      {p, 0.01, NaN},
      {avg, 0.02, 9},
      // 4 and 9 lie in [3, 10], each counting 0.5; earlier times count again from the start.
      {w, 0.0, 0},
      {w, 0.02, 1},
      {w, 0.03, 1},
      {w, 0.01, 0.5},
      {w, 0.0, 0},
  };
  // The order of the rows matters for w: it first moves forward and then back to earlier times,
  // which tests that the count restarts instead of keeping what it had added.
  for (const auto& c : cases) {
    const double v = At(c.S, c.Time);
    if (std::isnan(c.Want))
      EXPECT_TRUE(std::isnan(v)) << c.S->Name << " " << c.Time;
    else
      EXPECT_NEAR(v, c.Want, 1e-9) << c.Time;
  }
  // The series has four samples, so 5 lies past its end. The input then becomes NaN and does not
  // keep the value read before.
  d1->ReadInputSample(5);
  EXPECT_TRUE(std::isnan(d1->Input1->Value));
}

TEST_F(MethodTest, InstallingRatesAndParameterTexts) {
  auto* a = New();
  a->SetRate(20);
  a->SetMethodAverage(Ref("x.dat|x"));
  a->SetMethodAverage(Ref("other.dat|o"));  // a second method changes nothing
  EXPECT_EQ(a->Input1->Reference, "x.dat|x");
  // Average leaves a rate set beforehand alone and names no rate source, while BinaryAND below
  // discards it and takes the rate from its input.
  EXPECT_EQ(a->GetRate(), 20);
  EXPECT_EQ(a->RateSource, "");
  auto* b = New();
  b->SetRate(20);
  b->SetMethodBinaryAND(Ref("x.dat|x"), 0xFF);
  EXPECT_EQ(b->GetRate(), -1);  // the rate always comes from the input
  EXPECT_EQ(b->RateSource, "x.dat|x");
  auto* c = New();
  c->SetMethodMaximum(Ref("sib"));
  EXPECT_EQ(c->RateSource, "sib");
  // A reference without a file part gets the file name of the signal's root.
  EXPECT_EQ(c->Input1->FileName, Reader->GetDefaultRoot()->FileName);
  c->ResolveRateSource();
  EXPECT_EQ(c->RateSourceItem, c->Input1.get());
  // Id 0 removes the method and its inputs. Only then can the next setter install another one,
  // since a signal with a method ignores further setters.
  c->SetMethodId(0);
  EXPECT_FALSE(c->IsMethodSet());
  EXPECT_TRUE(c->Inputs.empty());
  c->SetMethodThreshold1(Ref("a.dat|1"), Ref("b.dat|2"), 0.5, -273.15, 1e-5);
  std::vector<std::string> texts;
  c->GetParameterTexts(texts);
  // The texts come in a fixed order, which is not that of the setter's arguments: the two bounds,
  // the two inputs, then the value for outside the range.
  EXPECT_EQ(texts, (std::vector<std::string>{"0.5", "-273.15", "a.dat|1", "b.dat|2", "1E-5"}));
  b->GetParameterTexts(texts);
  // The vector still held five texts from c, so this also shows that the call replaces its
  // content. Masks are written with eight hexadecimal digits.
  EXPECT_EQ(texts, (std::vector<std::string>{"x.dat|x", "0x000000FF"}));
  EXPECT_EQ(c->GetRate(), -1);
  c->SetRate(0);  // no setter stores a rate of 0 or below
  EXPECT_EQ(c->GetRate(), -1);
  c->SetRate(-7);
  EXPECT_EQ(c->GetRate(), -1);
  EXPECT_EQ(MethodIdOfKeyword("WeightedCounter"), csmWeightedCounter);
  // Method ids start at 1, as 0 means no method, but the array of names starts at 0.
  EXPECT_EQ(csMethodNames[csmMultiplex - 1], std::string("Multiplexer"));
}

TEST_F(CcsTest, SelectionAndAvailability) {
  TcsRoot* root = Load(Doc(
      "<CALCULATED-SIGNALS><SIGNAL "
      "TYPE=\"GENERIC\"><NAME>a</NAME><EXPRESSION>1</EXPRESSION></SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>b</NAME><EXPRESSION>{x.mdf|c}</EXPRESSION></SIGNAL>"
      "<SIGNAL "
      "TYPE=\"GENERIC\"><NAME>c</NAME><EXPRESSION>2</EXPRESSION></SIGNAL></CALCULATED-SIGNALS>"));
  ASSERT_NE(root, nullptr);
  TcsData* a = root->Signals[0];
  TcsData* b = root->Signals[1];
  TcsData* c = root->Signals[2];
  EXPECT_FALSE(b->Available);  // its reference does not parse
  int subItems = 0;
  Reader->OnCCSSelectSubItems = [&](TcsData*) { ++subItems; };
  // Selecting an unavailable signal does nothing: the signal and its root stay unselected and the
  // sub-item handler is not called, which is why the count below is 2.
  b->SetSelected(true);
  EXPECT_FALSE(b->Selected);
  EXPECT_FALSE(root->Selected);
  a->SetSelected(true);
  c->SetSelected(true);
  EXPECT_TRUE(root->Selected);
  EXPECT_EQ(subItems, 2);
  a->SetSelected(false);
  // The root counts as selected while at least one of its signals is, so it changes only when c is
  // cleared too.
  EXPECT_TRUE(root->Selected);
  c->SetSelected(false);
  EXPECT_FALSE(root->Selected);
  Reader->SelectAll(true);
  auto set = Reader->NewSelectedSignalSet();
  // SelectAll passes over the unavailable b, leaving a and c in the set.
  EXPECT_EQ(set->GetCount(), 2);
  EXPECT_FALSE(set->Contains(b));
}

TEST_F(CcsTest, InputsLeadingBackToTheirSignalDoNotResolve) {
  TcsRoot* root = Load(Doc(
      "<CALCULATED-SIGNALS>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>self</NAME><EXPRESSION>{self} + 1</EXPRESSION></SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>A</NAME><EXPRESSION>{B}</EXPRESSION></SIGNAL>"
      "<SIGNAL TYPE=\"PREDEFINED\"><NAME>B</NAME><METHOD>Average</METHOD><INPUT>C</INPUT></SIGNAL>"
      "<SIGNAL "
      "TYPE=\"BITWISE-LOGIC\"><NAME>C</NAME><METHOD>Mask</METHOD><SIGNAL-ITEM>A</SIGNAL-ITEM></"
      "SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>uses A</NAME><EXPRESSION>{A} * 2</EXPRESSION></SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>plain</NAME><EXPRESSION>{uses A} + "
      "{elsewhere}</EXPRESSION></SIGNAL>"
      "</CALCULATED-SIGNALS>"));
  ASSERT_NE(root, nullptr);
  // self reads itself, and A, B and C form a ring through a formula, a predefined and a bitwise
  // signal, so these four fail. "uses A" only points into the ring and nothing leads back to it,
  // so it stays available: being unavailable does not spread to the readers of a signal.
  const std::vector<bool> want = {false, false, false, false, true, true};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(root->Signals[i]->Available, want[i]) << i;
  // The handler still decides for inputs that do not lead back.
  Reader->OnCCSExternalSignal = [](TcsRoot*, PcsItemRecord R, bool, bool& Success) {
    Success = R->SignalName != "elsewhere";
  };
  // Loading already resolved the inputs without a handler, so they have to be resolved again for
  // the new handler to count.
  root->ResolveInputs(false);
  EXPECT_TRUE(root->Signals[4]->Available);
  EXPECT_FALSE(root->Signals[5]->Available);
}

TEST(CsData, TextsOfTypesAndKinds) {
  TcsDataFormula f(nullptr, nullptr);
  // Type 9 stands for an unknown type: it has no bits and an empty keyword. The way back from
  // keyword to type is therefore skipped for it.
  const std::vector<std::tuple<uint8_t, int, std::string, std::string>> types = {
      {csdtFloat64, 64, "FLOAT64", "64bit IEEE 754 Double"},
      {csdtSigned32, 32, "SIGNED32", "32bit Signed Integer"},
      {csdtUnsigned32, 32, "UNSIGNED32", "32bit Unsigned Integer"},
      {csdtBool, 1, "BOOL", "Boolean"},
      {9, 0, "", "Unknown"}};
  for (auto& [type, bits, keyword, text] : types) {
    f.DataType = type;
    EXPECT_EQ(f.GetBitSize(), bits);
    EXPECT_EQ(f.GetDataTypeKeyword(), keyword);
    EXPECT_EQ(f.GetDataTypeText(), text);
    if (!keyword.empty()) EXPECT_EQ(TcsData::DataTypeOfKeyword(keyword), type);
  }
  f.DataType = csdtBool;
  EXPECT_EQ(f.GetExportDataTypeText(), "Boolean (single bit)");
  EXPECT_EQ(f.GetKindText(), "Generic formula");
  // This alone does not show that case is ignored: a signal read with TYPE bool gets FLOAT64 as
  // well, as HeaderTypesAndAvailabilityWithoutHandler checks.
  EXPECT_EQ(TcsData::DataTypeOfKeyword("float64"), csdtFloat64);
  TcsConversionText text(nullptr);
  text.AddEntry(1, "On");
  // The signal only borrows its conversion; this one lives on the stack and must not be freed by
  // the signal.
  f.Conversion = &text;
  EXPECT_TRUE(f.HasTextConversion());
  EXPECT_FALSE(f.HasNumericOutput());
  f.Expression = "1";
  f.Compile();
  f.CalculateAt(0, true);
  EXPECT_EQ(f.LastValue, 1);  // a text conversion is not applied
  TcsConversionLinear lin(nullptr);
  lin.SetParameters(3, 1);
  f.Conversion = &lin;
  f.CalculateAt(0, true);
  // A numeric conversion is applied to the calculated 1: 3 * 1 + 1 = 4.
  EXPECT_EQ(f.LastValue, 4);
  EXPECT_TRUE(IsCsSignal(&f));
  EXPECT_FALSE(IsCsSignal(&lin));
  EXPECT_FALSE(IsCsSignal(nullptr));
}
