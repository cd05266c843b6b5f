/*
 * Turns the SAX reader's start, text and end callbacks into tag events by holding back one element
 * at a time in FTag. FPending marks it as undelivered; the next start or end callback sends it
 * out. FStack, FPathLengths and FPath change together to track the open elements.
 */
#include "viewer/formats/SaxMSXMLParser.h"

#include "vcl/SysUtils.h"

TSaxMSXMLParser::TSaxMSXMLParser() { Reset(); }

void TSaxMSXMLParser::Reset() {
  FTag = TXmlTag();
  FPendingText.clear();
  FPending = false;
  FStack.clear();
  FPathLengths.clear();
  FPath.clear();
}

void TSaxMSXMLParser::ParseFile(const std::string& FileName) {
  Reset();
  FLocator = nullptr;
  xml::SaxReader reader;
  reader.SetContentHandler(this);
  reader.SetErrorHandler(this);
  // The destructor also runs when ParseFile throws, so FLocator never outlives the local reader.
  struct LocatorReset {
    const xml::Locator*& L;
    ~LocatorReset() { L = nullptr; }
  } reset{FLocator};
  reader.ParseFile(FileName);
}

void TSaxMSXMLParser::Deliver() {
  FTag.Path = GetPath();
  FTag.Text = vcl::Utf8ToAnsi(FPendingText);
  FPending = false;
  if (OnTag) OnTag(FTag, FLocator ? FLocator->GetLineNumber() : 0);
}

void TSaxMSXMLParser::Push(const std::string& Name) {
  FStack.push_back(Name);
  FPathLengths.push_back(FPath.size());
  FPath += "\\" + Name;
}

void TSaxMSXMLParser::Pop(const std::string& Name) {
  // The entry is searched from the top; a well-formed document always closes the top one.
  for (size_t i = FStack.size(); i-- > 0;) {
    if (FStack[i] != Name) continue;
    FStack.erase(FStack.begin() + static_cast<std::ptrdiff_t>(i));
    // With \a\b\c open the lengths are 0, 2, 4; closing c cuts FPath back to 4 characters, \a\b.
    FPath.resize(FPathLengths[i]);
    FPathLengths.erase(FPathLengths.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t j = i; j < FStack.size(); ++j) {
      FPathLengths[j] = FPath.size();
      FPath += "\\" + FStack[j];
    }
    return;
  }
}

void TSaxMSXMLParser::StartElement(const std::string& Name,
                                   const std::vector<xml::Attribute>& Attributes) {
  // The parent must go out before FTag is overwritten and Push extends the path.
  if (FPending) Deliver();
  FTag.Name = vcl::Utf8ToAnsi(Name);
  FTag.Text.clear();
  FPendingText.clear();
  FTag.Attributes.clear();
  for (auto& a : Attributes)
    FTag.Attributes.push_back({vcl::Utf8ToAnsi(a.Name), vcl::Utf8ToAnsi(a.Value)});
  Push(FTag.Name);
  FPending = true;
}

void TSaxMSXMLParser::EndElement(const std::string& NameUtf8) {
  // Still pending means no child has started; delivering before Pop keeps the element's own name
  // in Path.
  if (FPending) Deliver();
  const std::string name = vcl::Utf8ToAnsi(NameUtf8);
  Pop(name);
  if (OnEndTag) OnEndTag("/" + name);
  FPendingText.clear();
  FTag.Text.clear();
}

void TSaxMSXMLParser::Characters(std::string_view Text) {
  // Text after a child's start or end tag is dropped, since its parent was already delivered.
  if (FPending) FPendingText.append(Text);
}

void TSaxMSXMLParser::Report(const TOnXmlError& Event, const xml::ParseError& E) {
  if (!Event) return;
  TXmlError e;
  e.Message = E.Message;
  e.Line = E.Line;
  e.Column = E.Column;
  Event(e);
}
