// Writing containers: a golden file written by hand, the writer's errors, independent XML
// readers on every written file, and write-then-read over random containers.
#include <cstdlib>
#include <random>

#include "CcsFixtures.h"

using namespace ccsfx;

namespace {

// Gives null when the text is not a valid reference, so callers must pass well-formed ones.
TcsItemPtr Ref(const std::string& Text) { return TCCSReader::NewItemRecord(Text); }

// True when the command runs and succeeds (tools missing on the machine count as absent).
bool HaveTool(const std::string& Name) {
  // The shell prints the location of a command it finds; the output is discarded and only the exit
  // status counts. A full path works as well as a bare name.
  return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// GTEST_SKIP leaves only this helper, so the calling test goes on with its other checks but is
// reported as skipped. The macro returns without a value, hence the void result.
void ExpectXmllintAccepts(const std::string& Path) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(std::system(("xmllint --noout '" + Path + "'").c_str()), 0) << Path;
}

// Joins a writer to the signal set it saves, on top of the reader and message lists of CcsTest.
// Signals are created in the reader's default root and the set refers to the same objects, so a
// test fills both and then calls the writer. The set must be emptied before the reader goes.
class WriterTest : public CcsTest {
 protected:
  void SetUp() override {
    CcsTest::SetUp();
    Writer.SignalSet = &Set;
  }
  void TearDown() override {
    // The base class destroys the reader, and the default root with it, so the set has to let go
    // of its signals first.
    Set.Clear();
    CcsTest::TearDown();
  }
  // Adds a signal to the default root and to the set.
  template <class T>
  T* Add(const std::string& Name) {
    auto* s = new T(Reader.get(), Reader->GetDefaultRoot());
    // The name must be set before AddSignal, which refuses a name the root already has.
    s->Name = Name;
    EXPECT_TRUE(Reader->GetDefaultRoot()->AddSignal(s));
    Set.Add(s);
    return s;
  }
  TCCSWriter Writer{nullptr};
  TcsSignalSet Set{nullptr};
};

}  // namespace

// Builds one signal of each class plus a second custom one and compares the file byte for byte
// with the stored one. Any change in the writer's layout, order or number format therefore needs a
// new golden file.
TEST_F(WriterTest, GoldenFile) {
  Writer.ApplicationName = "OrvathTolvane";
  Writer.ApplicationVersion = "0.1";
  // A project of blanks only is expected to read back as an empty text.
  Writer.Project = "  ";
  Writer.Description = "Bench \"A\" & 'B'";
  Writer.Author = "A";
  auto* lin = new TcsConversionLinear(Reader.get());
  lin->SetParameters(0.5, -273.15);
  auto* range = new TcsConversionTextRange(Reader.get());
  range->AddRange("Low", 1, 5);
  range->AddRange("Default", 0, 0);
  Reader->GetDefaultRoot()->AppendConversion(lin);
  Reader->GetDefaultRoot()->AppendConversion(range);

  auto* temp = Add<TcsDataFormula>("Temp");
  // The literal is split because C is a hexadecimal digit and would be taken into the escape.
  // "\xB5s" below needs no split, as s is none.
  temp->Units =
      "\xB0"
      "C";
  temp->Description = "a < b & c";
  temp->SetRate(10);
  temp->Conversion = lin;
  temp->Expression = "{a.dat|T} * 0.5";
  auto* mask = Add<TcsDataCustom>("Mask");
  mask->Units = "\xB5s";
  mask->SetMethodBinaryAND(Ref("a.dat|raw"), 0xFF);
  auto* limit = new TcsDataCustom(Reader.get(), Reader->GetDefaultRoot());
  limit->Name = "Limit";
  limit->SetRate(20);
  // The same object as for Temp. It must be written so that the reader again gives both signals
  // one shared conversion, not two equal ones.
  limit->Conversion = lin;
  // The last constant, 1e-5, is compared exactly after reading back, so the written number must
  // lose no digits.
  limit->SetMethodThreshold1(Ref("Temp"), Ref("a.dat|T"), 0.5, -273.15, 1e-5);
  ASSERT_TRUE(Reader->GetDefaultRoot()->AddSignal(limit));
  Set.Add(limit);
  auto* bits = Add<TcsDataBitwise>("Bits");
  bits->Description = " \r\n ";
  bits->Conversion = range;
  bits->SetModeByName("Mask", "trip.yvd|1F|Gear", 0xFFFF);
  // Assigning conversions to signals must not register them a second time in the root.
  EXPECT_EQ(Reader->GetDefaultRoot()->Conversions.size(), 2u);

  const std::string path = Dir + "/golden.ccs";
  ASSERT_TRUE(Writer.SaveToFile(path)) << (Errors.empty() ? "" : Errors[0]);
  EXPECT_EQ(LoadText(path),
            LoadText(orvtest::SourceDir() + "/tests/app/viewer/formats/ccs/golden.ccs"));
  std::string text;
  // The name given here matches that of the saved file, so both ways of writing can be expected to
  // give the same bytes.
  ASSERT_TRUE(Writer.SaveToText("golden.ccs", text));
  EXPECT_EQ(text, LoadText(path));
  ExpectXmllintAccepts(path);

  // Read back: units in the program's code page, the shared conversion once.
  TCCSReader other(nullptr);
  ASSERT_TRUE(other.LoadFile(path));
  TcsRoot* root = other.FindFile(path);
  ASSERT_NE(root, nullptr);
  // The checks below go by index, in the order the signals were added to the set: Temp, Mask,
  // Limit, Bits.
  ASSERT_EQ(root->Signals.size(), 4u);
  EXPECT_EQ(root->Signals[0]->Units,
            "\xB0"
            "C");
  EXPECT_EQ(root->Signals[1]->Units, "\xB5s");
  EXPECT_EQ(root->Signals[0]->Description, "a < b & c");
  EXPECT_EQ(root->Description, "Bench \"A\" & 'B'");
  EXPECT_EQ(root->Project, "");
  ASSERT_EQ(root->Conversions.size(), 2u);
  EXPECT_EQ(root->Signals[0]->Conversion, root->Signals[2]->Conversion);
  EXPECT_EQ(dynamic_cast<TcsDataCustom*>(root->Signals[2])->Const3, 1e-5);
  // The range "Low" runs from 1 to 5, so 2 falls into it.
  EXPECT_EQ(root->Signals[3]->Conversion->ConvertToText(2), "Low");
}

TEST_F(WriterTest, ErrorsAndEmptySets) {
  // No signal set is an error, whereas the set without signals further down is a valid container.
  // The message reaches Errors because the fixture listens on the shared utilities object, not on
  // a single writer.
  TCCSWriter none(nullptr);
  EXPECT_FALSE(none.SaveToFile(Dir + "/none.ccs"));
  EXPECT_EQ(Errors, std::vector<std::string>{"Cannot export empty CCS structure!"});
  Errors.clear();

  const std::string empty = Dir + "/empty.ccs";
  ASSERT_TRUE(Writer.SaveToFile(empty));
  const std::string text = LoadText(empty);
  // An empty section still gets its opening and closing tag on lines of their own, and the reader
  // must accept such a file.
  EXPECT_NE(text.find("    <CONVERSIONS>\r\n    </CONVERSIONS>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    <CALCULATED-SIGNALS>\r\n    </CALCULATED-SIGNALS>\r\n"),
            std::string::npos);
  ExpectXmllintAccepts(empty);
  ASSERT_TRUE(Reader->LoadFile(empty));

  // A custom signal without a method cannot be written. The messages come from the inside out: the
  // signal, its configuration, then the body, and the order is part of the check.
  Add<TcsDataCustom>("no method");
  EXPECT_FALSE(Writer.SaveToFile(Dir + "/bad.ccs"));
  EXPECT_EQ(Errors, (std::vector<std::string>{
                        "Custom method is not set!",
                        "An error occured while trying to write signal configuration.",
                        "An error occured while trying to save BODY section."}));
}

TEST_F(WriterTest, WriteFailuresAreNoSuccess) {
  auto* f = Add<TcsDataFormula>("f");
  f->Expression = "1";
  // On Linux /dev/full can be opened but refuses data with a disk-full error. This reaches a
  // failure that shows only on writing, while the missing folder below already fails on opening.
  EXPECT_FALSE(Writer.SaveToFile("/dev/full"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("/dev/full"), std::string::npos);
  Errors.clear();
  EXPECT_FALSE(Writer.SaveToFile(Dir + "/missing/folder/x.ccs"));
  EXPECT_EQ(Errors.size(), 1u);
  Errors.clear();
  // The same writer must work again after failures, with no state left from them.
  EXPECT_TRUE(Writer.SaveToFile(Dir + "/ok.ccs"));
  EXPECT_TRUE(Errors.empty());
}

namespace {

// Random model parts: texts over cp1252 with markup characters and line breaks, reals that
// survive 15 digits, references of the three kinds.
class Randomizer {
 public:
  // The seed fixes the engine's sequence, but the distributions and the order in which call
  // arguments are evaluated depend on the library and compiler. A failing seed can thus be
  // repeated only with the same build tools.
  explicit Randomizer(unsigned Seed) : R(Seed) {}
  // Both bounds are included, so an index into a list needs its size minus one as the upper bound.
  int Int(int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(R); }
  std::string Text() {
    // Besides markup and line breaks there are bytes above 0x7F. 0x80 is the euro sign in cp1252,
    // which has another code in Unicode, and 0x81 and 0x9D have no character assigned there, yet
    // they must survive too.
    static const std::string chars =
        std::string("abcXYZ09 <>&\"'=|{}\r\n\t") + "\x80\xB0\xB5\xE4\xFF\x81\x9D";
    // The leading letter means a text is never empty and never starts with a blank or line break;
    // it can still end with one.
    std::string s = "t";
    for (int i = Int(0, 12); i > 0; --i)
      s += chars[static_cast<size_t>(Int(0, static_cast<int>(chars.size()) - 1))];
    return s;
  }
  double Real() {
    const double raw =
        std::uniform_real_distribution<double>(-1, 1)(R) * std::pow(10.0, Int(-12, 12));
    // The value goes through its own text form once, so that writing and reading it later cannot
    // change it. The invariant settings keep the decimal point independent of the locale.
    return vcl::StrToFloat(csRealText(raw), vcl::InvariantFormatSettings());
  }
  std::string Reference() {
    switch (Int(0, 2)) {
      case 0:
        return "sig" + std::to_string(Int(0, 9));
      case 1:
        // The three characters cut from Text may include a separator, as in "f3.dat|ch t|a", which
        // then splits into three parts instead of two.
        return "f" + std::to_string(Int(0, 9)) + ".dat|ch " + Text().substr(0, 3);
      default:
        // At most four hexadecimal digits, so the Id fits into its 16 bits and nothing is cut off
        // when it is parsed.
        return "trip.yvd|" + vcl::IntToHex(Int(0, 0xFFFF), 1) + "|g";
    }
  }
  TcsConversion* Conversion(TCCSReader* Reader) {
    switch (Int(0, 5)) {
      case 0: {
        auto* c = new TcsConversionLinear(Reader);
        c->SetParameters(Real() + 0.5, Real());
        return c;
      }
      case 1: {
        auto* c = new TcsConversionRational(Reader);
        c->SetParameters(Real(), Real(), Real(), Real(), Real(), Real());
        return c;
      }
      case 2:
      case 3: {
        // The cast to the common base is needed because the two branches of the conditional have
        // different pointer types. Tables may get no points at all, which has to survive the file
        // as well.
        TcsPointTable* c = Int(0, 1)
                               ? static_cast<TcsPointTable*>(new TcsConversionInterpolation(Reader))
                               : new TcsConversionTabular(Reader);
        for (int i = Int(0, 4); i > 0; --i) c->AddPoint(Real(), Real());
        return c;
      }
      case 4: {
        auto* c = new TcsConversionText(Reader);
        for (int i = Int(0, 4); i > 0; --i) c->AddEntry(Int(-1000, 1000), Text());
        return c;
      }
      default: {
        auto* c = new TcsConversionTextRange(Reader);
        // The bounds are drawn independently, so the low one may lie above the high one; the file
        // must keep them as they are.
        for (int i = Int(0, 4); i > 0; --i) c->AddRange(Text(), Real(), Real());
        return c;
      }
    }
  }
  std::mt19937 R;
};

std::string ConversionText(const TcsConversion* C) {
  if (C == nullptr) return "none";
  // The kind comes first, so two conversions of different kinds never compare equal by their
  // numbers alone. A new kind needs a branch of its own below, or its parameters go unchecked.
  // Reals are compared in their written form.
  std::string s = GetConversionKindText(C);
  if (auto* l = dynamic_cast<const TcsConversionLinear*>(C))
    s += csRealText(l->A) + "," + csRealText(l->B);
  if (auto* r = dynamic_cast<const TcsConversionRational*>(C))
    for (double v : {r->A, r->B, r->C, r->D, r->E, r->F}) s += "," + csRealText(v);
  if (auto* t = dynamic_cast<const TcsPointTable*>(C))
    for (int i = 0; i < t->GetCount(); ++i)
      s += "," + csRealText(t->GetInput(i)) + ":" + csRealText(t->GetOutput(i));
  if (auto* x = dynamic_cast<const TcsConversionText*>(C))
    for (int i = 0; i < x->GetCount(); ++i)
      s += "," + std::to_string(x->GetValue(i)) + ":" + x->GetText(i);
  if (auto* g = dynamic_cast<const TcsConversionTextRange*>(C))
    for (int i = 0; i < g->GetCount(); ++i)
      s += "," + csRealText(g->GetLowBound(i)) + ":" + csRealText(g->GetHighBound(i)) + ":" +
           g->GetText(i);
  return s;
}

// Everything the file keeps of a signal, as one text.
std::string SignalText(const TcsData* S) {
  // Starts with what all signals share; the casts below add the fields of the actual class. A
  // field missing here is not covered by the random test, even if the file loses it.
  std::string s = S->GetKindText() + "|" + S->Name + "|" + S->Units + "|" + S->RateSource + "|" +
                  std::to_string(S->GetRate()) + "|" + ConversionText(S->Conversion);
  if (S->Kind != cskPredefined) s += "|" + S->Description;
  if (auto* f = dynamic_cast<const TcsDataFormula*>(S))
    s += "|" + f->GetDataTypeKeyword() + "|" + f->Expression;
  if (auto* c = dynamic_cast<const TcsDataCustom*>(S)) {
    s += "|" + std::to_string(c->MethodId) + "|" + std::to_string(c->Count) + "|" +
         std::to_string(c->Mask);
    for (double v : {c->Const1, c->Const2, c->Const3, c->Factor}) s += "|" + csRealText(v);
    for (auto& r : c->GetInputReferences()) s += "|" + r;
  }
  if (auto* b = dynamic_cast<const TcsDataBitwise*>(S))
    s += "|" + b->GetModeText() + "|" + b->InputText + "|" + std::to_string(b->Mask);
  return s;
}

}  // namespace

// Each round builds a random container in one reader, writes it and reads it into another, then
// compares the signals as texts. Using separate readers ensures that nothing is compared with
// itself.
TEST_F(WriterTest, WriteThenReadKeepsRandomContainers) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Randomizer rnd(seed);
    TCCSReader source(nullptr);
    TcsRoot* def = source.GetDefaultRoot();
    TcsSignalSet set(&source);
    std::vector<TcsConversion*> conversions;
    for (int i = rnd.Int(0, 3); i > 0; --i) {
      conversions.push_back(rnd.Conversion(&source));
      def->AppendConversion(conversions.back());
    }
    for (int i = 0, n = rnd.Int(0, 8); i < n; ++i) {
      TcsData* s = nullptr;
      switch (rnd.Int(0, 2)) {
        case 0: {
          auto* f = new TcsDataFormula(&source, def);
          f->DataType = static_cast<uint8_t>(rnd.Int(0, 3));
          // The tail is arbitrary text and need not form a valid expression. Compile is not called
          // here, as the test is only about keeping the text.
          f->Expression =
              "{" + rnd.Reference() + "} * " + csRealText(rnd.Real()) + " + " + rnd.Text();
          s = f;
          break;
        }
        case 1: {
          auto* c = new TcsDataCustom(&source, def);
          // A full set of references, constants, count, mask and factor is passed whatever the
          // keyword. SignalText compares them all, so after reading, fields the method has no use
          // for must also match the original.
          c->SetMethodByKeyword(
              csMethodKeywords[static_cast<size_t>(rnd.Int(0, csMethodCount - 1))],
              {rnd.Reference(), rnd.Reference(), rnd.Reference()},
              {rnd.Real(), rnd.Real(), rnd.Real()}, rnd.Int(-5, 100),
              static_cast<uint32_t>(rnd.R()), rnd.Real());
          s = c;
          break;
        }
        default: {
          auto* b = new TcsDataBitwise(&source, def);
          b->SetModeByName(rnd.Int(0, 1) ? "Mask" : "PerBit", rnd.Reference(),
                           static_cast<uint32_t>(rnd.R()));
          s = b;
          break;
        }
      }
      // The index in front keeps names unique whatever text follows, as in "s3 t<" and "s4 t<".
      s->Name = "s" + std::to_string(i) + " " + rnd.Text();
      s->Units = rnd.Text();
      if (s->Kind != cskPredefined) s->Description = rnd.Text();
      // A rate of -1 without source is written as "-1" and reads back with that text as its
      // source, so the model keeps a rate or a source.
      if (s->Kind == cskFormula || s->RateSource.empty()) {
        // Reached for a formula, or when choosing the method or mode has left no rate source; a
        // source set there is not overwritten.
        if (rnd.Int(0, 1))
          s->SetRate(rnd.Int(1, 100000));
        else
          s->RateSource = rnd.Reference();
      }
      if (s->Kind == cskBitwise) {
        // Replaces whatever was drawn above: a bitwise signal takes its times from its input, so
        // it has no rate of its own and its source is the input text.
        s->SetRate(-1);
        s->RateSource = dynamic_cast<TcsDataBitwise*>(s)->InputText;
      }
      // About two signals in three get a conversion from the shared list, so several may use the
      // same one; the others compare as "none".
      if (!conversions.empty() && rnd.Int(0, 2))
        s->Conversion =
            conversions[static_cast<size_t>(rnd.Int(0, static_cast<int>(conversions.size()) - 1))];
      def->AppendSignal(s);
      set.Add(s);
    }
    TCCSWriter writer(nullptr);
    writer.SignalSet = &set;
    writer.Project = rnd.Text();
    writer.Author = rnd.Text();
    const std::string path = Dir + "/r" + std::to_string(seed) + ".ccs";
    ASSERT_TRUE(writer.SaveToFile(path));
    if (seed <= 3) ExpectXmllintAccepts(path);
    TCCSReader back(nullptr);
    ASSERT_TRUE(back.LoadFile(path));
    TcsRoot* root = back.FindFile(path);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Project, writer.Project);
    EXPECT_EQ(root->Author, writer.Author);
    // The loop below indexes both sides by position, so the counts must agree before it starts.
    ASSERT_EQ(root->Signals.size(), static_cast<size_t>(set.GetCount()));
    for (int i = 0; i < set.GetCount(); ++i)
      EXPECT_EQ(SignalText(root->Signals[static_cast<size_t>(i)]), SignalText(set.GetSignal(i)))
          << i;
    set.Clear();
  }
}

// Lets an XML parser unrelated to this program judge the file. The script compares the values
// itself and reports only through its exit code.
TEST_F(WriterTest, PythonReadsTheWrittenFile) {
  const std::string python = vcl::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  if (!HaveTool(python)) GTEST_SKIP() << "python3 is not installed";
  auto* f = Add<TcsDataFormula>(
      "Temp \xB0"
      "C");
  f->Units = "\xB5s";
  f->Description = "a < b & c\r\nline two";
  f->Expression = "{x.dat|T} > 3 and {y}";
  const std::string path = Dir + "/py.ccs";
  ASSERT_TRUE(Writer.SaveToFile(path));
  const std::string script = Dir + "/read.py";
  SaveText(script,
           "import sys, xml.dom.minidom\n"
           "d = xml.dom.minidom.parse(sys.argv[1])\n"
           "s = d.getElementsByTagName('SIGNAL')[0]\n"
           "t = lambda n: s.getElementsByTagName(n)[0].firstChild.data\n"
           "ok = (s.getAttribute('TYPE') == 'GENERIC' and t('NAME') == 'Temp \\u00b0C' and\n"
           "      t('UNITS') == '\\u00b5s' and t('DESCRIPTION') == 'a < b & c\\r\\nline two' and\n"
           "      t('EXPRESSION') == '{x.dat|T} > 3 and {y}')\n"
           "sys.exit(0 if ok else 1)\n");
  EXPECT_EQ(std::system((python + " '" + script + "' '" + path + "'").c_str()), 0);
}
