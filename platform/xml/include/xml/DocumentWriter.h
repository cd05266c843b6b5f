// An indented XML document writer: one element per line, two blanks per nesting level, CR LF
// line ends; an element with text on one line, an empty or blank-only one in the short form.
// Texts and attribute values are UTF-8 and are escaped here ("&" first, then "<", ">", '"',
// "'"); a CR in a text is written as a character reference so it reads back as written, and
// control characters that XML 1.0 cannot hold (all below 0x20 except TAB, LF, CR) are left out.
// Every write, flush and close failure is kept: Close returns false and ErrorText says why.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "xml/SaxReader.h"

namespace xml {

class DocumentWriter {
 public:
  DocumentWriter() = default;
  ~DocumentWriter();
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;

  // Creates or empties the file; false (with ErrorText) when it cannot be made.
  bool Open(const std::string& FileName);
  // Writes into Output instead of a file (tests and benchmarks).
  void OpenText(std::string* Output);

  void StartDocument();  // the prolog line
  void Comment(std::string_view Text);
  void StartElement(std::string_view Name, const std::vector<Attribute>& Attributes = {});
  void EndElement(std::string_view Name);
  void Element(std::string_view Name, std::string_view Text,
               const std::vector<Attribute>& Attributes = {});

  // Flushes and closes; false when anything written since Open failed.
  bool Close();
  bool Failed() const { return FFailed; }
  const std::string& ErrorText() const { return FError; }
  int Level() const { return FLevel; }

  static std::string Escape(std::string_view Text);
  // True when Text holds only blanks, tabs, CR and LF (or nothing).
  static bool IsBlank(std::string_view Text);

 private:
  void Line(const std::string& Text);
  void Fail(const std::string& What);
  std::string StartTag(std::string_view Name, const std::vector<Attribute>& Attributes) const;

  std::FILE* FFile = nullptr;
  std::string* FText = nullptr;
  std::string FBuffer;
  int FLevel = 0;
  bool FFailed = false;
  std::string FError;
};

}  // namespace xml
