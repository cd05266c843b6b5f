// The SAX-style reader: events in document order, text in pieces, the locator's line, errors
// with line and column, and documents it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "process.h"
#include "xml/SaxReader.h"

namespace {

// Records every event as a line of text.
class Recorder : public xml::ContentHandler, public xml::ErrorHandler {
 public:
  // The locator is kept so that StartElement can ask for the current line while parsing is under
  // way. Without one the line is recorded as -1.
  void DocumentLocator(const xml::Locator* L) override { Loc = L; }
  void StartElement(const std::string& Name, const std::vector<xml::Attribute>& A) override {
    std::string s = "<" + Name;
    for (auto& a : A) s += " " + a.Name + "=" + a.Value;
    Events.push_back(s + " @" + std::to_string(Loc ? Loc->GetLineNumber() : -1));
  }
  void EndElement(const std::string& Name) override { Events.push_back("</" + Name); }
  // Joins neighbouring pieces into one event, since the reader may split text wherever it likes.
  // `Pieces` still counts the separate calls.
  void Characters(std::string_view Text) override {
    ++Pieces;
    // A prefix test: element events begin with '<', so only a preceding text event matches.
    if (!Events.empty() && Events.back().rfind("text:", 0) == 0)
      Events.back() += std::string(Text);
    else
      Events.push_back("text:" + std::string(Text));
  }
  void Warning(const xml::ParseError& E) override { Errors.push_back("W " + E.Message); }
  void Error(const xml::ParseError& E) override { Errors.push_back("E " + E.Message); }
  // Only fatal errors carry line and column in the record; the prefixes W, E and F tell the three
  // kinds apart.
  void FatalError(const xml::ParseError& E) override {
    Errors.push_back("F " + E.Message + " " + std::to_string(E.Line) + ":" +
                     std::to_string(E.Column));
  }

  const xml::Locator* Loc = nullptr;
  std::vector<std::string> Events, Errors;
  int Pieces = 0;
};

// One recorder serves as both content and error handler, so events and errors of a run end up
// together.
bool Parse(const std::string& Text, Recorder& R) {
  xml::SaxReader reader;
  reader.SetContentHandler(&R);
  reader.SetErrorHandler(&R);
  return reader.ParseText(Text);
}

}  // namespace

TEST(XmlReader, EventsInDocumentOrderWithAttributesAndLines) {
  Recorder r;
  ASSERT_TRUE(
      Parse("<?xml version=\"1.0\"?>\r\n<A z=\"1\" a=\"&lt;2&gt;\">\r\n  <B/>x&amp;y</A>", r));
  // Attributes keep document order, z before a, with entities resolved. The CR LF arrives as a
  // single newline, and "x", "&" and "y" are joined by the recorder.
  EXPECT_EQ(r.Events, (std::vector<std::string>{"<A z=1 a=<2> @2", "text:\n  ", "<B @3", "</B",
                                                "text:x&y", "</A"}));
  EXPECT_TRUE(r.Errors.empty());
}

TEST(XmlReader, TextAcrossChunksArrivesInPiecesThatJoin) {
  // Longer than one 64 KiB feed, with a two-byte character on the boundary.
  std::string text(65535, 'a');
  text += "\xC2\xB5" + std::string(100, 'b');
  Recorder r;
  ASSERT_TRUE(Parse("<A>" + text + "</A>", r));
  ASSERT_EQ(r.Events.size(), 3u);
  EXPECT_EQ(r.Events[1], "text:" + text);
  // Proves that the text really was split; otherwise the joined comparison above would show
  // nothing about chunks.
  EXPECT_GT(r.Pieces, 1);
}

TEST(XmlReader, BadDocumentsGiveOneFatalErrorWithPosition) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Error;
  };
  // Lines and columns count from 1. In "truncated" the second line "<B>text" has 7 characters, so
  // the error sits at 2:8, just past the end. Both DOCTYPE cases stop at 1:13, the opening
  // bracket, before any entity is declared.
  const std::vector<Case> cases = {
      {"truncated", "<A>\n<B>text", "F no element found 2:8"},
      {"mismatched", "<A>\n  </B>", "F mismatched tag 2:5"},
      {"undefined entity", "<A>&foo;</A>", "F undefined entity 1:4"},
      {"not XML", "hello", "F syntax error 1:1"},
      {"empty", "", "F no element found 1:1"},
      {"bad UTF-8", "<A>\xFF</A>", "F not well-formed (invalid token) 1:4"},
      // Entity expansion needs a DTD; none is read, so neither internal nor external ones expand.
      {"internal entities",
       "<!DOCTYPE A [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><A>&b;</A>",
       "F document type declarations are not allowed 1:13"},
      {"external entity", "<!DOCTYPE A [<!ENTITY e SYSTEM \"/etc/passwd\">]><A>&e;</A>",
       "F document type declarations are not allowed 1:13"},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_FALSE(Parse(c.Text, r)) << c.Name;
    // Compares the whole list, so a second error after the fatal one would fail too.
    EXPECT_EQ(r.Errors, std::vector<std::string>{c.Error}) << c.Name;
  }
}

TEST(XmlReader, TruncatedFileKeepsWhatWasRead) {
  const std::string path = orvtest::MakeTempDir("xml") + "/t.xml";
  std::ofstream(path) << "<A>\n<B>one</B>\n<C>tw";
  Recorder r;
  xml::SaxReader reader;
  reader.SetContentHandler(&r);
  reader.SetErrorHandler(&r);
  EXPECT_FALSE(reader.ParseFile(path));
  // Everything before the cut is delivered, including the unfinished "tw". The missing end tags
  // are not made up: there is no "</C" or "</A".
  EXPECT_EQ(r.Events, (std::vector<std::string>{"<A @1", "text:\n", "<B @2", "text:one", "</B",
                                                "text:\n", "<C @3", "text:tw"}));
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].rfind("F ", 0), 0u);
}

TEST(XmlReader, MissingFileRaises) {
  xml::SaxReader reader;
  // A file that cannot be opened raises an exception, while a malformed document makes the parse
  // call return false.
  EXPECT_THROW(reader.ParseFile(orvtest::MakeTempDir("xml") + "/none.xml"), xml::FileError);
}
