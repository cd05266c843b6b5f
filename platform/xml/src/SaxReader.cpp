/*
 * Runs a document through expat in chunks and passes what it finds to the caller's handlers.
 * ParseFile and ParseText each create a Session for one parse and feed it until the last piece or
 * the first error. Expat calls the Session's static callbacks from inside Feed, and these forward
 * to the content handler. A parse error reaches the error handler once and ends the parse with
 * false, while a file that cannot be opened or read throws FileError.
 */
#include "xml/SaxReader.h"

#include <expat.h>

#include <cstdio>
#include <memory>

namespace xml {

namespace {

// Small enough for the cast to int in Feed, as XML_Parse takes its length as an int.
constexpr size_t ChunkSize = 64 * 1024;

// One parse: expat's parser, the caller's handlers and the locator that reads expat's position.
class Session : public Locator {
 public:
  Session(ContentHandler* Content, ErrorHandler* Errors) : FContent(Content), FErrors(Errors) {
    // Naming the encoding makes expat use it in place of the one the document declares.
    FParser = XML_ParserCreate("UTF-8");
    if (FParser == nullptr) throw FileError("XML parser cannot be created");
    // The callbacks get this pointer back as Data, so a Session must stay at its address; hence no
    // copying.
    XML_SetUserData(FParser, this);
    XML_SetElementHandler(FParser, &Session::OnStart, &Session::OnEnd);
    XML_SetCharacterDataHandler(FParser, &Session::OnText);
    XML_SetStartDoctypeDeclHandler(FParser, &Session::OnDoctype);
    XML_SetParamEntityParsing(FParser, XML_PARAM_ENTITY_PARSING_NEVER);
    // Handed over before any input is fed. The pointer is valid only during the parse, as the
    // Session is a local of the parse method.
    if (FContent) FContent->DocumentLocator(this);
  }
  ~Session() override { XML_ParserFree(FParser); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int GetLineNumber() const override { return static_cast<int>(XML_GetCurrentLineNumber(FParser)); }
  int GetColumnNumber() const override {
    // Expat counts columns from 0 but lines from 1; the 1 added makes both start at 1.
    return static_cast<int>(XML_GetCurrentColumnNumber(FParser)) + 1;
  }

  // False once a fatal error was reported.
  bool Feed(const char* Data, size_t Count, bool Last) {
    if (XML_Parse(FParser, Data, static_cast<int>(Count), Last ? 1 : 0) != XML_STATUS_ERROR)
      return true;
    ParseError e;
    // After a stop from OnDoctype expat's own code would only say that parsing was aborted, so the
    // stored reason goes first.
    e.Message = FStopReason.empty() ? XML_ErrorString(XML_GetErrorCode(FParser)) : FStopReason;
    e.Line = GetLineNumber();
    e.Column = GetColumnNumber();
    if (FErrors) FErrors->FatalError(e);
    return false;
  }

 private:
  static void OnStart(void* Data, const XML_Char* Name, const XML_Char** Atts) {
    auto* s = static_cast<Session*>(Data);
    if (!s->FContent) return;
    s->FAttributes.clear();
    // Expat passes a flat list ended by null: "id", "7", null gives one attribute, id with value
    // 7.
    for (int i = 0; Atts[i] != nullptr; i += 2) s->FAttributes.push_back({Atts[i], Atts[i + 1]});
    // The vector is reused for the next start tag, so a handler that needs the attributes later
    // must copy them.
    s->FContent->StartElement(Name, s->FAttributes);
  }
  static void OnEnd(void* Data, const XML_Char* Name) {
    auto* s = static_cast<Session*>(Data);
    if (s->FContent) s->FContent->EndElement(Name);
  }
  static void OnText(void* Data, const XML_Char* Text, int Length) {
    auto* s = static_cast<Session*>(Data);
    // Expat's text has no terminating zero and is valid only during the call.
    if (s->FContent) s->FContent->Characters(std::string_view(Text, static_cast<size_t>(Length)));
  }
  static void OnDoctype(void* Data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<Session*>(Data);
    s->FStopReason = "document type declarations are not allowed";
    // XML_FALSE makes the stop final: XML_Parse returns an error and Feed reports it.
    XML_StopParser(s->FParser, XML_FALSE);
  }

  XML_Parser FParser = nullptr;
  ContentHandler* FContent;
  ErrorHandler* FErrors;
  std::vector<Attribute> FAttributes;
  std::string FStopReason;
};

struct FileCloser {
  void operator()(std::FILE* F) const { std::fclose(F); }
};

}  // namespace

bool SaxReader::ParseFile(const std::string& FileName) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(FileName.c_str(), "rb"));
  if (!f) throw FileError("File " + FileName + " cannot be opened");
  // Created after the file is open, so a missing file throws before any handler is called.
  Session s(FContent, FErrors);
  std::vector<char> chunk(ChunkSize);
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), f.get());
    // A short read means either an error or the end of the file; ferror tells them apart.
    if (n < chunk.size() && std::ferror(f.get()))
      throw FileError("File " + FileName + " cannot be read");
    // A file of exactly 65536 bytes fills the first chunk, so the next read gives 0 bytes and an
    // empty last piece ends the parse.
    const bool last = n < chunk.size();
    if (!s.Feed(chunk.data(), n, last)) return false;
    if (last) return true;
  }
}

bool SaxReader::ParseText(std::string_view Text) {
  Session s(FContent, FErrors);
  // Fed in pieces so a text larger than an int can still be parsed.
  while (Text.size() > ChunkSize) {
    if (!s.Feed(Text.data(), ChunkSize, false)) return false;
    Text.remove_prefix(ChunkSize);
  }
  // The rest, at most one chunk, goes in as the last piece: 150000 bytes are fed as 65536, 65536
  // and 18928. Empty text also gets here, and expat reports it as an error because there is no
  // root element.
  return s.Feed(Text.data(), Text.size(), true);
}

}  // namespace xml
