/*
 * Turns calls for elements and comments into indented lines and sends them to a file or a caller's
 * string. Each public write builds one complete line and passes it to Line, which adds the indent
 * for the current level. File output collects in a buffer that is written when it grows large and
 * again in Close, while string output is appended directly. The first failure is kept until the
 * next Open or OpenText, so a caller can write a whole document and check only the result of
 * Close.
 */
#include "xml/DocumentWriter.h"

#include <cerrno>
#include <cstring>

namespace xml {

namespace {

constexpr size_t FlushAt = 64 * 1024;

bool IsBlankChar(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

}  // namespace

DocumentWriter::~DocumentWriter() {
  // Only releases the file. Call Close first, as that is what writes the buffered rest and reports
  // failures.
  if (FFile) std::fclose(FFile);
}

bool DocumentWriter::Open(const std::string& FileName) {
  // Ends any earlier document. Its result is dropped and the error state reset, so a caller who
  // needs it calls Close first.
  Close();
  FFailed = false;
  FError.clear();
  FLevel = 0;
  // Binary mode keeps the CR LF written by Line unchanged on platforms that translate line ends.
  FFile = std::fopen(FileName.c_str(), "wb");
  if (!FFile) {
    Fail("File " + FileName + " cannot be created");
    return false;
  }
  return true;
}

void DocumentWriter::OpenText(std::string* Output) {
  Close();
  FFailed = false;
  FError.clear();
  FLevel = 0;
  // Borrowed: the string must be non-null and stay alive until Close or the next open call.
  FText = Output;
  FText->clear();
}

void DocumentWriter::Fail(const std::string& What) {
  // Later failures are often results of the first, so the first message stays.
  if (FFailed) return;
  FFailed = true;
  FError = What;
  if (errno != 0) FError += ": " + std::string(std::strerror(errno));
}

void DocumentWriter::Line(const std::string& Text) {
  if (FText) {
    FText->append(static_cast<size_t>(FLevel) * 2, ' ');
    FText->append(Text);
    FText->append("\r\n");
    return;
  }
  if (!FFile) {
    Fail("No file is open");
    return;
  }
  FBuffer.append(static_cast<size_t>(FLevel) * 2, ' ');
  FBuffer.append(Text);
  FBuffer.append("\r\n");
  if (FBuffer.size() >= FlushAt) {
    errno = 0;
    if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FFile) != FBuffer.size())
      Fail("Write failed");
    // Emptied after a failed write too, so the buffer cannot keep growing; FFailed remembers the
    // loss.
    FBuffer.clear();
  }
}

bool DocumentWriter::Close() {
  if (FText) {
    FText = nullptr;
    return !FFailed;
  }
  // A repeated Close gives the same result again.
  if (!FFile) return !FFailed;
  errno = 0;
  if (!FBuffer.empty() && std::fwrite(FBuffer.data(), 1, FBuffer.size(), FFile) != FBuffer.size())
    Fail("Write failed");
  FBuffer.clear();
  // Flush and close are checked apart from the write because stdio may report a full disk only
  // then. A failure does not skip the later steps, so the file is closed in any case.
  errno = 0;
  if (std::fflush(FFile) != 0) Fail("Flush failed");
  errno = 0;
  if (std::fclose(FFile) != 0) Fail("Close failed");
  FFile = nullptr;
  return !FFailed;
}

std::string DocumentWriter::Escape(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  // One pass over the input, so the "&" of a reference just written is not escaped again.
  for (char c : Text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
        // dropped.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
    }
  }
  return out;
}

bool DocumentWriter::IsBlank(std::string_view Text) {
  for (char c : Text)
    if (!IsBlankChar(c)) return false;
  return true;
}

// Leaves the tag open so that callers can end it with ">" or "/>". Names are written as given;
// only values are escaped.
std::string DocumentWriter::StartTag(std::string_view Name,
                                     const std::vector<Attribute>& Attributes) const {
  std::string tag(1, '<');
  tag.append(Name);
  for (auto& a : Attributes) {
    tag += ' ';
    tag += a.Name;
    tag += "=\"";
    tag += Escape(a.Value);
    tag += '"';
  }
  return tag;
}

void DocumentWriter::StartDocument() {
  Line("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
}

void DocumentWriter::Comment(std::string_view Text) {
  // "--" may not appear inside a comment.
  std::string t(Text);
  // Searches again after each change, because a replacement can leave a new pair: "---" becomes "-
  // --" and then "- - -".
  for (size_t p; (p = t.find("--")) != std::string::npos;) t.replace(p, 2, "- -");
  Line("<!--" + t + "-->");
}

void DocumentWriter::StartElement(std::string_view Name, const std::vector<Attribute>& Attributes) {
  Line(StartTag(Name, Attributes) + ">");
  // Raised after the start line and lowered before the end line, so both tags of an element get
  // the same indent.
  ++FLevel;
}

void DocumentWriter::EndElement(std::string_view Name) {
  if (FLevel > 0) --FLevel;
  Line("</" + std::string(Name) + ">");
}

void DocumentWriter::Element(std::string_view Name, std::string_view Text,
                             const std::vector<Attribute>& Attributes) {
  if (IsBlank(Text))
    Line(StartTag(Name, Attributes) + "/>");
  else
    Line(StartTag(Name, Attributes) + ">" + Escape(Text) + "</" + std::string(Name) + ">");
}

}  // namespace xml
