// TSaxMSXMLParser: the tag-level wrapper over the SAX reader that the container reader uses.
// Each element is delivered once through OnTag: one without children at its end with its whole
// text, one with children when its first child starts, with the text before it. Texts, names
// and attribute values arrive in the program's code page (cp1252).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vcl/System.h"
#include "xml/SaxReader.h"

struct TXmlTagParameter {
  std::string Name;
  std::string Value;
};

struct TXmlTag {
  std::string Name;
  std::string Text;
  std::string Path;
  std::vector<TXmlTagParameter> Attributes;
};

struct TXmlError {
  std::string Message;
  int Line = 0;
  int Column = 0;
};

using TOnXmlTag = std::function<void(const TXmlTag& Tag, int Line)>;
using TOnXmlEndTag = std::function<void(const std::string& Text)>;
using TOnXmlError = std::function<void(const TXmlError& Error)>;

class TSaxMSXMLParser : public vcl::TObject,
                        private xml::ContentHandler,
                        private xml::ErrorHandler {
 public:
  TSaxMSXMLParser();
  ~TSaxMSXMLParser() override = default;

  void Reset();
  // Parses the file; every result arrives through the events before this returns. Throws
  // xml::FileError when the file cannot be opened.
  void ParseFile(const std::string& FileName);
  // "\" + name for every open element, outermost first.
  std::string GetPath() const { return FPath; }

  const TXmlTag& GetTag() const { return FTag; }
  bool IsPending() const { return FPending; }

  TOnXmlTag OnTag;
  TOnXmlEndTag OnEndTag;
  TOnXmlError OnWarning;
  TOnXmlError OnError;
  TOnXmlError OnFatalError;

 private:
  void DocumentLocator(const xml::Locator* L) override { FLocator = L; }
  void StartElement(const std::string& Name,
                    const std::vector<xml::Attribute>& Attributes) override;
  void EndElement(const std::string& Name) override;
  void Characters(std::string_view Text) override;
  void Warning(const xml::ParseError& E) override { Report(OnWarning, E); }
  void Error(const xml::ParseError& E) override { Report(OnError, E); }
  void FatalError(const xml::ParseError& E) override { Report(OnFatalError, E); }
  void Report(const TOnXmlError& Event, const xml::ParseError& E);
  void Deliver();
  void Push(const std::string& Name);
  void Pop(const std::string& Name);

  TXmlTag FTag;
  std::string FPendingText;  // UTF-8 until delivery, so a character split over pieces is kept
  bool FPending = false;
  std::vector<std::string> FStack;
  std::vector<size_t> FPathLengths;  // length of FPath before each stack entry
  std::string FPath;
  const xml::Locator* FLocator = nullptr;
};
