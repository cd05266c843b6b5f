// A SAX-style XML reader over expat: start tags with their attributes in document order, end
// tags, character data in pieces, the current line through a locator, and errors with message,
// line and column. All text is UTF-8 as expat delivers it.
//
// Safety: a document type declaration is refused (no DTD is read, so no entity is declared and
// none is loaded from outside); expat's amplification limits stay in force. Expat stops at the
// first error, which arrives as a fatal error; Warning and Error are never called by this reader
// but belong to the handler interface that callers implement.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

struct Attribute {
  std::string Name;
  std::string Value;
};

struct ParseError {
  std::string Message;
  int Line = 0;
  int Column = 0;
};

class Locator {
 public:
  virtual ~Locator() = default;
  virtual int GetLineNumber() const = 0;
  virtual int GetColumnNumber() const = 0;
};

class ContentHandler {
 public:
  virtual ~ContentHandler() = default;
  virtual void DocumentLocator(const Locator* L) = 0;
  virtual void StartElement(const std::string& Name, const std::vector<Attribute>& Attributes) = 0;
  virtual void EndElement(const std::string& Name) = 0;
  // One piece of text; a text may come in several pieces.
  virtual void Characters(std::string_view Text) = 0;
};

class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  virtual void Warning(const ParseError& E) = 0;
  virtual void Error(const ParseError& E) = 0;
  virtual void FatalError(const ParseError& E) = 0;
};

// Raised by ParseFile when the file cannot be opened or read at all.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SaxReader {
 public:
  void SetContentHandler(ContentHandler* Handler) { FContent = Handler; }
  void SetErrorHandler(ErrorHandler* Handler) { FErrors = Handler; }

  // Parses the file; false when a fatal error ended it (reported first). Throws FileError when
  // the file cannot be opened or read.
  bool ParseFile(const std::string& FileName);
  // Parses a document held in memory.
  bool ParseText(std::string_view Text);

 private:
  ContentHandler* FContent = nullptr;
  ErrorHandler* FErrors = nullptr;
};

}  // namespace xml
