// The document writer: layout, escaping, characters XML cannot hold, and failures that must not
// pass as success.
#include <gtest/gtest.h>

#include <string>

#include "process.h"
#include "xml/DocumentWriter.h"
#include "xml/SaxReader.h"

namespace {

// Reads a document back and joins all character data of element Name.
class TextOf : public xml::ContentHandler {
 public:
  explicit TextOf(std::string Name) : FName(std::move(Name)) {}
  void DocumentLocator(const xml::Locator*) override {}
  void StartElement(const std::string& N, const std::vector<xml::Attribute>& A) override {
    FIn = N == FName;
    if (FIn && !A.empty()) Attribute = A[0].Value;
  }
  void EndElement(const std::string&) override { FIn = false; }
  void Characters(std::string_view T) override {
    if (FIn) Text += T;
  }
  std::string Text, Attribute;

 private:
  std::string FName;
  bool FIn = false;
};

}  // namespace

TEST(XmlWriter, LayoutIndentsByTwoBlanksWithCrLf) {
  std::string out;
  xml::DocumentWriter w;
  w.OpenText(&out);
  w.StartDocument();
  w.Comment("a -- b");
  w.StartElement("CCS", {{"FILENAME", "a&b.ccs"}});
  w.StartElement("CCS-HEADER");
  w.Element("VERSION", "1.0");
  w.Element("PROJECT", " \t\r\n ");
  w.Element("EMPTY", "");
  w.EndElement("CCS-HEADER");
  w.EndElement("CCS");
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
            "<!--a - - b-->\r\n"
            "<CCS FILENAME=\"a&amp;b.ccs\">\r\n"
            "  <CCS-HEADER>\r\n"
            "    <VERSION>1.0</VERSION>\r\n"
            "    <PROJECT/>\r\n"
            "    <EMPTY/>\r\n"
            "  </CCS-HEADER>\r\n"
            "</CCS>\r\n");
}

TEST(XmlWriter, TextsReadBackAsWritten) {
  struct Case {
    std::string In, Written, ReadBack;
  };
  const std::vector<Case> cases = {
      {"a < b & c", "a &lt; b &amp; c", "a < b & c"},
      {"\"q\" 'a' >", "&quot;q&quot; &apos;a&apos; &gt;", "\"q\" 'a' >"},
      {"line1\r\nline2\tx", "line1&#13;\nline2\tx", "line1\r\nline2\tx"},
      // Control characters XML 1.0 cannot hold are left out.
      {std::string("a\x01\x1F"
                   "b\x7F",
                   5),
       "ab\x7F", "ab\x7F"},
      {"\xC2\xB5s", "\xC2\xB5s", "\xC2\xB5s"},
  };
  for (const auto& c : cases) {
    std::string out;
    xml::DocumentWriter w;
    w.OpenText(&out);
    w.Element("T", c.In, {{"A", c.In}});
    ASSERT_TRUE(w.Close());
    EXPECT_NE(out.find(">" + c.Written + "</T>"), std::string::npos) << out;
    TextOf t("T");
    xml::SaxReader reader;
    reader.SetContentHandler(&t);
    ASSERT_TRUE(reader.ParseText(out)) << out;
    EXPECT_EQ(t.Text, c.ReadBack);
  }
}

TEST(XmlWriter, FailuresAreReported) {
  xml::DocumentWriter w;
  EXPECT_FALSE(w.Open(orvtest::MakeTempDir("xmlw") + "/no/such/folder/f.xml"));
  EXPECT_FALSE(w.ErrorText().empty());
  // A full disk: every write lands in the buffer, the flush fails.
  ASSERT_TRUE(w.Open("/dev/full"));
  w.StartDocument();
  w.Element("A", "text");
  EXPECT_FALSE(w.Close());
  EXPECT_NE(w.ErrorText().find("failed"), std::string::npos);
  // A large document fails already while it is written.
  ASSERT_TRUE(w.Open("/dev/full"));
  for (int i = 0; i < 10000 && !w.Failed(); ++i) w.Element("A", std::string(100, 'x'));
  EXPECT_TRUE(w.Failed());
  EXPECT_FALSE(w.Close());
  // A file written in full succeeds.
  ASSERT_TRUE(w.Open(orvtest::MakeTempDir("xmlw") + "/ok.xml"));
  w.Element("A", "x");
  EXPECT_TRUE(w.Close());
}
