// Reading containers: the tag-level wrapper's delivery, the reading rules of the state machine,
// value forms with their defaults, and damaged files.
#include <functional>

#include "CcsFixtures.h"
#include "viewer/formats/SaxMSXMLParser.h"

using namespace ccsfx;

TEST(SaxMSXMLParser, EachElementOnceWithItsTextAndPath) {
  const std::string path = orvtest::MakeTempDir("sax") + "/d.xml";
  SaveText(path,
           "<CCS><CCS-HEADER a=\"1\">head<VERSION>1.0</VERSION><EMPTY/></CCS-HEADER>"
           "<B>x&amp;y</B></CCS>");
  TSaxMSXMLParser p;
  std::vector<std::string> seen;
  // Name, text, path and attributes are joined into one string, so a single comparison covers both
  // the content and the order of the calls.
  p.OnTag = [&](const TXmlTag& T, int) {
    std::string s = T.Name + "|" + T.Text + "|" + T.Path;
    for (auto& a : T.Attributes) s += "|" + a.Name + "=" + a.Value;
    seen.push_back(s);
  };
  // The name is stored as it comes, so the leading slash in the expected list is the parser's. An
  // empty element such as EMPTY gets an end call too.
  p.OnEndTag = [&](const std::string& T) { seen.push_back(T); };
  p.ParseFile(path);
  // A tag is delivered with its text before its first child: CCS-HEADER brings "head" ahead of
  // VERSION. The entity in B arrives already resolved as "&".
  EXPECT_EQ(seen, (std::vector<std::string>{"CCS||\\CCS", "CCS-HEADER|head|\\CCS\\CCS-HEADER|a=1",
                                            "VERSION|1.0|\\CCS\\CCS-HEADER\\VERSION", "/VERSION",
                                            "EMPTY||\\CCS\\CCS-HEADER\\EMPTY", "/EMPTY",
                                            "/CCS-HEADER", "B|x&y|\\CCS\\B", "/B", "/CCS"}));
  // End tags take their names off the path again, so nothing is left after the root closes.
  EXPECT_EQ(p.GetPath(), "");
}

TEST(SaxMSXMLParser, TextsArriveInTheProgramsCodePage) {
  const std::string path = orvtest::MakeTempDir("sax") + "/u.xml";
  // The file is UTF-8 and holds a degree sign, a micro sign, a euro sign and a snowman. The
  // literal is split before C because a hexadecimal escape takes in every hexadecimal digit that
  // follows, and C is one.
  SaveText(path,
           "<A U=\"\xC2\xB0"
           "C\">\xC2\xB5s \xE2\x82\xAC \xE2\x98\x83</A>");
  TSaxMSXMLParser p;
  TXmlTag got;
  p.OnTag = [&](const TXmlTag& T, int) { got = T; };
  p.ParseFile(path);
  // The micro sign is one byte in cp1252 and the euro sign is 0x80. The snowman has no place
  // there.
  EXPECT_EQ(got.Text, "\xB5s \x80 ?");  // a character cp1252 lacks becomes '?'
  ASSERT_EQ(got.Attributes.size(), 1u);
  EXPECT_EQ(got.Attributes[0].Value,
            "\xB0"
            "C");
}

namespace {

std::string Linear(const std::string& Children) { return "<LINEAR>" + Children + "</LINEAR>"; }

// Puts the children between NAME and EXPRESSION. The expression is a plain 1, so these signals
// have no inputs that could affect the result of a case.
std::string Generic(const std::string& Children) {
  return "<SIGNAL TYPE=\"GENERIC\"><NAME>g</NAME>" + Children +
         "<EXPRESSION>1</EXPRESSION></SIGNAL>";
}

std::string Predefined(const std::string& Children) {
  return "<SIGNAL TYPE=\"PREDEFINED\"><NAME>p</NAME>" + Children + "</SIGNAL>";
}

// Gives null both for a signal without a conversion and for one of another type.
TcsConversionLinear* LinearOf(TcsData* S) {
  return dynamic_cast<TcsConversionLinear*>(S->Conversion);
}

}  // namespace

TEST_F(CcsTest, ReadingRules) {
  // Body is what stands inside the document that Doc builds around it, and Check receives the root
  // loaded from that document.
  struct Case {
    const char* Name;
    std::string Body;
    std::function<void(TcsRoot&)> Check;
  };
  // The cases load into one fixture but check only the root passed to them. In the STEP case the
  // skipped table hides the LINEAR nested in it, and the second table fails because its attribute
  // is written "mode": XML names are case-sensitive.
  const std::vector<Case> cases = {
      {"two conversions without id, a signal without id: the first",
       "<CONVERSIONS>" + Linear("<PARAMETER-A>2</PARAMETER-A>") +
           Linear("<PARAMETER-A>3</PARAMETER-A>") + "</CONVERSIONS><CALCULATED-SIGNALS>" +
           Generic("") + "</CALCULATED-SIGNALS>",
       [](TcsRoot& R) {
         ASSERT_EQ(R.Conversions.size(), 2u);
         // Elements without an id share the same default id, and the first conversion with that id
         // wins. A of 2 rather than 3 confirms which one it is.
         EXPECT_EQ(R.Signals[0]->Conversion, R.Conversions[0]);
         EXPECT_EQ(LinearOf(R.Signals[0])->A, 2);
       }},
      {"A of 0 and no parameters give the identity",
       "<CONVERSIONS>" + Linear("<PARAMETER-A>0</PARAMETER-A><PARAMETER-B>5</PARAMETER-B>") +
           "<LINEAR/><RATIONAL/></CONVERSIONS>",
       [](TcsRoot& R) {
         ASSERT_EQ(R.Conversions.size(), 3u);
         // The first LINEAR has A of 0, so its whole parameter set is refused and B of 5 is lost
         // with it. The second has no parameters at all. Both end as 1 * x + 0.
         for (int i = 0; i < 2; ++i) {
           auto* l = dynamic_cast<TcsConversionLinear*>(R.Conversions[static_cast<size_t>(i)]);
           ASSERT_NE(l, nullptr);
           EXPECT_EQ(l->A, 1);
           EXPECT_EQ(l->B, 0);
         }
         auto* r = dynamic_cast<TcsConversionRational*>(R.Conversions[2]);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->Convert(-7.25), -7.25);
       }},
      {"a TABULAR of mode STEP is skipped with the LINEAR inside",
       "<CONVERSIONS><TABULAR MODE=\"STEP\"><CONVERSION-ID>4</CONVERSION-ID>" +
           Linear("<CONVERSION-ID>5</CONVERSION-ID>") +
           "</TABULAR><TABULAR mode=\"SIMPLE\"/></CONVERSIONS>",
       [](TcsRoot& R) { EXPECT_TRUE(R.Conversions.empty()); }},
      {"tables, text tables and ranges with their records",
       "<CONVERSIONS><TABULAR MODE=\"INTERPOLATION\"><CONVERSION-ID>1</CONVERSION-ID>"
       "<INPUT>99</INPUT><RECORD><INPUT>10</INPUT><OUTPUT>100</OUTPUT></RECORD>"
       "<RECORD><INPUT>0</INPUT><OUTPUT>x</OUTPUT></RECORD><OUTPUT>7</OUTPUT></TABULAR>"
       "<TABULAR MODE=\"TEXT\"><RECORD><INPUT>1</INPUT><OUTPUT>On</OUTPUT></RECORD>"
       "<RECORD><OUTPUT>Off</OUTPUT></RECORD></TABULAR>"
       "<RANGE><RECORD><LOW-BOUND>1</LOW-BOUND><HIGH-BOUND>5</HIGH-BOUND><OUTPUT>Low</OUTPUT></"
       "RECORD>"
       "<RECORD><OUTPUT>Default</OUTPUT></RECORD></RANGE></CONVERSIONS>",
       [](TcsRoot& R) {
         ASSERT_EQ(R.Conversions.size(), 3u);
         auto* t = dynamic_cast<TcsConversionInterpolation*>(R.Conversions[0]);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->Id, 1);
         ASSERT_EQ(t->GetCount(), 2);  // values outside a RECORD are ignored
         // The records stand in the file with 10 first, so input 0 at index 0 shows the sorting.
         EXPECT_EQ(t->GetInput(0), 0);
         EXPECT_EQ(t->GetOutput(0), 0);  // unreadable output: 0
         // With the unreadable output taken as 0, the line runs from (0, 0) to (10, 100), and
         // halfway is 50.
         EXPECT_EQ(t->Convert(5), 50);
         // The record of "Off" has no INPUT, so its input is 0.
         EXPECT_EQ(R.Conversions[1]->ConvertToText(0), "Off");
         EXPECT_EQ(R.Conversions[1]->ConvertToText(1), "On");
         EXPECT_EQ(R.Conversions[2]->ConvertToText(3), "Low");
         // A RECORD without bounds becomes the range 0 to 0. It sorts before "Low" and so supplies
         // the text for inputs in no range, such as 7.
         EXPECT_EQ(R.Conversions[2]->ConvertToText(7), "Default");
       }},
      {"a SIGNAL of TYPE generic is skipped",
       "<CALCULATED-SIGNALS><SIGNAL TYPE=\"generic\"><NAME>a</NAME></SIGNAL><SIGNAL><NAME>b</NAME>"
       "</SIGNAL>" +
           Generic("") + "</CALCULATED-SIGNALS>",
       [](TcsRoot& R) {
         // TYPE has to be exactly GENERIC here. The lower-case one and the SIGNAL without a TYPE
         // leave nothing behind, so the first signal is g.
         ASSERT_EQ(R.Signals.size(), 1u);
         EXPECT_EQ(R.Signals[0]->Name, "g");
       }},
      {"signals before the conversions get none",
       "<CALCULATED-SIGNALS>" + Generic("<CONVERSION-ID>0</CONVERSION-ID>") +
           "</CALCULATED-SIGNALS><CONVERSIONS>" + Linear("<CONVERSION-ID>0</CONVERSION-ID>") +
           "</CONVERSIONS>",
       [](TcsRoot& R) {
         ASSERT_EQ(R.Signals.size(), 1u);
         EXPECT_EQ(R.Conversions.size(), 1u);
         // A signal looks up its conversion while it is being read. The id 0 matches, but the
         // conversion comes later in the file, so it is kept in the list without being linked.
         EXPECT_EQ(R.Signals[0]->Conversion, nullptr);
       }},
      {"an empty CONVERSIONS element, then signals",
       "<CONVERSIONS/><CALCULATED-SIGNALS>" + Generic("") + Generic("") + "</CALCULATED-SIGNALS>",
       [](TcsRoot& R) { EXPECT_EQ(R.Signals.size(), 2u); }},
      {"masks",
       "<CALCULATED-SIGNALS>" + Predefined("<METHOD>BinaryAND</METHOD><MASK>ff</MASK>") +
           Predefined("<METHOD>BinaryAND</METHOD><MASK>xyz</MASK>") +
           Predefined("<METHOD>BinaryAND</METHOD><MASK>0xFF</MASK>") +
           Predefined("<METHOD>BinaryAND</METHOD><MASK>123456789ABCDEF0</MASK>") +
           Predefined("<METHOD>BinaryAND</METHOD><MASK>123456789ABCDEF01</MASK>") +
           "</CALCULATED-SIGNALS>",
       [](TcsRoot& R) {
         ASSERT_EQ(R.Signals.size(), 5u);
         // A mask is plain hexadecimal without a prefix, so "xyz" and "0xFF" both fall back to all
         // bits set. Sixteen digits still fit into 64 bits and keep their low half, 9ABCDEF0; a
         // seventeenth digit is too many and gives the fallback again.
         const std::vector<uint32_t> want = {255, 0xFFFFFFFF, 0xFFFFFFFF, 0x9ABCDEF0, 0xFFFFFFFF};
         for (size_t i = 0; i < want.size(); ++i)
           EXPECT_EQ(dynamic_cast<TcsDataCustom*>(R.Signals[i])->Mask, want[i]) << i;
       }},
      {"rates",
       "<CALCULATED-SIGNALS>" + Generic("<RATE>10</RATE>") + Generic("<RATE>a.dat|ch</RATE>") +
           Generic("") + Generic("<RATE>-1</RATE>") + Generic("<RATE>0</RATE>") +
           Generic("<RATE>-20</RATE>") + Generic("<RATE>99999999999</RATE>") +
           "</CALCULATED-SIGNALS>",
       [](TcsRoot& R) {
         ASSERT_EQ(R.Signals.size(), 7u);
         // Only a positive number that fits an int becomes a rate. Other text, including 0,
         // negative numbers and 99999999999, is kept as the name of a rate source while the rate
         // stays -1. Without a RATE element both stay at their defaults.
         const std::vector<std::pair<int, std::string>> want = {
             {10, ""},  {-1, "a.dat|ch"}, {-1, ""},           {-1, "-1"},
             {-1, "0"}, {-1, "-20"},      {-1, "99999999999"}};
         for (size_t i = 0; i < want.size(); ++i) {
           EXPECT_EQ(R.Signals[i]->GetRate(), want[i].first) << i;
           EXPECT_EQ(R.Signals[i]->RateSource, want[i].second) << i;
         }
       }},
      {"predefined parameters: INPUT and INPUT-1, CONSTANT and CONSTANT-1, defaults",
       "<CALCULATED-SIGNALS>" +
           Predefined(
               "<METHOD>WeightedCounter</METHOD><INPUT-1>a.dat|x</INPUT-1><CONSTANT>1.5</CONSTANT>"
               "<CONSTANT-2>zz</CONSTANT-2><FACTOR>?</FACTOR><COUNT>q</COUNT>") +
           Predefined("<METHOD>Delta</METHOD><INPUT>a.dat|x</INPUT>") +
           Predefined("<METHOD>average</METHOD><INPUT>a.dat|x</INPUT>") + "</CALCULATED-SIGNALS>",
       [](TcsRoot& R) {
         ASSERT_EQ(R.Signals.size(), 3u);
         auto* w = dynamic_cast<TcsDataCustom*>(R.Signals[0]);
         EXPECT_EQ(w->MethodId, csmWeightedCounter);
         // INPUT-1 fills the same field as INPUT does, and CONSTANT below fills the first
         // constant.
         ASSERT_NE(w->Input1, nullptr);
         EXPECT_EQ(w->Input1->SignalName, "x");
         EXPECT_EQ(w->Const1, 1.5);
         // Unreadable numbers fall back to a default for their field: 0 for a constant, but 1 for
         // the factor, so that it stays neutral.
         EXPECT_EQ(w->Const2, 0);
         EXPECT_EQ(w->Factor, 1);
         // Delta has no COUNT here, which means one sample back.
         EXPECT_EQ(dynamic_cast<TcsDataCustom*>(R.Signals[1])->Count, 1);
         EXPECT_FALSE(dynamic_cast<TcsDataCustom*>(R.Signals[2])->IsMethodSet());  // case-sensitive
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The running number gives each case its own file name, so no case loads the file of another.
    TcsRoot* root = Load(Doc(c.Body), "case" + std::to_string(n++) + ".ccs");
    ASSERT_NE(root, nullptr);
    // A fatal assertion inside Check leaves only that lambda, so the remaining cases still run.
    // The one on root above ends the whole test.
    c.Check(*root);
  }
}

TEST_F(CcsTest, HeaderTypesAndAvailabilityWithoutHandler) {
  TcsRoot* root = Load(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CCS><CCS-HEADER><VERSION>2.0</VERSION>"
      "<PROJECT>P \xC2\xB0</PROJECT><AUTHOR>  </AUTHOR></CCS-HEADER><CCS-BODY><CALCULATED-SIGNALS>"
      "<SIGNAL "
      "TYPE=\"GENERIC\"><NAME>n</NAME><TYPE>BOOL</TYPE><EXPRESSION>{missing.dat|x}</EXPRESSION></"
      "SIGNAL>"
      "<SIGNAL TYPE=\"GENERIC\"><NAME>m</NAME><TYPE>bool</TYPE></SIGNAL>"
      "<SIGNAL "
      "TYPE=\"BITWISE-LOGIC\"><NAME>b</NAME><METHOD>PerBit</METHOD><SIGNAL-ITEM>n</SIGNAL-ITEM>"
      "<MASK>0F00</MASK><RATE>5</RATE></SIGNAL></CALCULATED-SIGNALS></CCS-BODY></CCS>"
      "<CCS><CCS-BODY><CALCULATED-SIGNALS><SIGNAL TYPE=\"GENERIC\"><NAME>late</NAME></SIGNAL>"
      "</CALCULATED-SIGNALS></CCS-BODY></CCS>");
  ASSERT_NE(root, nullptr);  // the second root element is a fatal error after the first
  EXPECT_EQ(root->Version, "2.0");
  // The UTF-8 degree sign arrives as one byte of the program's code page. The author below keeps
  // its blanks: texts are not trimmed.
  EXPECT_EQ(root->Project, "P \xB0");
  EXPECT_EQ(root->Author, "  ");
  // The signal "late" belongs to the second root element and is not read, while the three signals
  // before the error are kept.
  ASSERT_EQ(root->Signals.size(), 3u);
  EXPECT_EQ(root->Signals[0]->DataType, csdtBool);
  // Type keywords are case-sensitive, and "bool" falls back to FLOAT64.
  EXPECT_EQ(root->Signals[1]->DataType, csdtFloat64);
  auto* b = dynamic_cast<TcsDataBitwise*>(root->Signals[2]);
  EXPECT_EQ(b->Mode, 2);
  // The file does give a RATE of 5, which is dropped in favour of the item's rate.
  EXPECT_EQ(b->GetRate(), -1);  // a bitwise signal's rate comes from its item
  EXPECT_EQ(b->RateSourceItem, b->Input.get());
  // Without a handler to ask, references that parse are accepted, even the one to missing.dat.
  for (TcsData* s : root->Signals) EXPECT_TRUE(s->Available) << s->Name;
  EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(CcsTest, TruncatedFileReportsWhereAndKeepsWhatWasRead) {
  const std::string text =
      Doc("<CALCULATED-SIGNALS><SIGNAL TYPE=\"GENERIC\"><NAME>a</NAME></SIGNAL>"
          "<SIGNAL TYPE=\"GENERIC\"><NAME>b</NAME></SIGNAL></CALCULATED-SIGNALS>");
  // Cuts the file inside the second SIGNAL, just before its name, and ends it with half a tag. The
  // first signal is complete by then.
  TcsRoot* root = Load(text.substr(0, text.find("<NAME>b")) + "<NA");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(Errors.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(Errors[0].rfind("xmlParser: ", 0), 0u);
  EXPECT_NE(Errors[0].find("(line 2, column "), std::string::npos) << Errors[0];
  // The second SIGNAL had been opened but not finished, and it does not appear in the list.
  ASSERT_EQ(root->Signals.size(), 1u);
  EXPECT_EQ(root->Signals[0]->Name, "a");
}

TEST_F(CcsTest, DamagedFilesLoadWithoutCrash) {
  // The texts cover an empty file, text that is not XML, a number beyond the range of double,
  // nested entities, an unclosed formula and a reference with too many parts. The last one gives
  // its length, 5 + 3 + 6 = 14, because a string built from the bare literal would stop at the
  // first zero byte.
  const std::vector<std::string> bad = {
      "",
      "not xml at all",
      "<CCS><CCS-BODY><CONVERSIONS><RANGE><RECORD><LOW-BOUND>1e999</LOW-BOUND></RECORD></RANGE>",
      "<!DOCTYPE CCS [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]><CCS>&b;</CCS>",
      Doc("<CALCULATED-SIGNALS><SIGNAL TYPE=\"GENERIC\"><EXPRESSION>((((((1</EXPRESSION></SIGNAL>"
          "<SIGNAL "
          "TYPE=\"PREDEFINED\"><METHOD>Multiplex</METHOD><INPUT-3>a|b|c|d</INPUT-3></SIGNAL>"
          "<SIGNAL TYPE=\"BITWISE-LOGIC\"/></CALCULATED-SIGNALS>"),
      std::string("<CCS>\0\0\0</CCS>", 14),
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    Errors.clear();
    TcsRoot* root = Load(bad[i], "bad" + std::to_string(i) + ".ccs");
    // Even an empty file gives a root, so callers have to look at the reported errors to learn
    // about a failure.
    ASSERT_NE(root, nullptr) << i;
    // ValueFunction stands first in the condition, so it is called for signals of every kind,
    // including those without inputs or a mode. Only formulas are required to give NaN.
    for (TcsData* s : root->Signals)
      EXPECT_TRUE(std::isnan(s->ValueFunction()) || s->Kind != cskFormula);
  }
}
