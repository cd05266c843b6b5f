// IniFiles: TIniFile (profile-style, straight on the file) and TMemIniFile (parsed once).
#include "vcl/IniFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "vcl/SysUtils.h"

namespace vcl {

namespace {

// ---- line model shared by both classes

enum class LineKind { Blank, Comment, Section, Key, Other };

// An Other line keeps its whole trimmed text in name. Blank and comment lines leave both strings
// empty.
struct LineInfo {
  LineKind kind = LineKind::Blank;
  String name;   // section or key name (trimmed)
  String value;  // key value (trimmed)
};

// A UTF-8 byte-order mark that an editor put at the start of the file is not part of its first
// line.
std::string_view WithoutBom(std::string_view firstLine) {
  if (firstLine.substr(0, 3) == "\xEF\xBB\xBF") firstLine.remove_prefix(3);
  return firstLine;
}

// The order of the tests matters: a line starting with '[' is a section even if it contains '='.
// Keys split at the first '=', so " Path = a=b " gives the name "Path" and the value "a=b".
LineInfo Classify(std::string_view raw) {
  LineInfo li;
  String t = Trim(raw);
  if (t.empty()) return li;
  if (t[0] == ';') {
    li.kind = LineKind::Comment;
    return li;
  }
  if (t[0] == '[') {
    size_t e = t.find(']');
    li.kind = LineKind::Section;
    // The length is e - 1 because the name starts after the bracket: in "[ab] x" the ']' is at 3
    // and the name has 2 characters. Text after the ']' is ignored, and without one the rest of
    // the line is the name.
    li.name = Trim(std::string_view(t).substr(1, e == String::npos ? String::npos : e - 1));
    return li;
  }
  size_t p = t.find('=');
  if (p == String::npos) {
    li.kind = LineKind::Other;
    li.name = t;
    return li;
  }
  li.kind = LineKind::Key;
  li.name = Trim(std::string_view(t).substr(0, p));
  li.value = Trim(std::string_view(t).substr(p + 1));
  return li;
}

// Accepts CR LF, a lone CR and a lone LF. Blank lines are kept so that TIniFile can write them
// back, but a break at the very end adds no extra line: "a\r\nb" and "a\r\nb\r\n" both give two
// lines.
std::vector<String> SplitLines(std::string_view text) {
  std::vector<String> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    lines.emplace_back(text.substr(i, e - i));
    // Testing for CR first and LF second takes a CR LF pair as one break.
    if (e < text.size() && text[e] == '\r') ++e;
    if (e < text.size() && text[e] == '\n') ++e;
    i = e;
  }
  return lines;
}

// The whole file, or "" when it is missing or unreadable (both read as an empty file).
String ReadWholeFile(const String& name) {
  String text;
  THandle h = FileOpen(name, fmOpenRead | fmShareDenyNone);
  if (h == INVALID_HANDLE_VALUE) return text;
  char buf[65536];
  for (;;) {
    int64_t n = FileRead(h, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  FileClose(h);
  return text;
}

// Replaces the file with the text through a temporary file beside it, so a failed write never
// leaves a cut file behind. EIniFileException when it cannot be written.
void WriteWholeFile(const String& name, const String& text) {
  auto fail = [&]() { throw EIniFileException("Unable to write to " + name); };
  String osName = name;
  // stat and rename below need forward slashes, so backslashes in the given path are converted.
  std::replace(osName.begin(), osName.end(), '\\', '/');
  if (osName.empty() || DirectoryExists(osName)) fail();
  // Process id and counter together keep temporary names apart between processes and between
  // threads of one process. The first write to "conf\app.ini" in process 123 uses
  // "conf/app.ini.~123-0.tmp".
  static std::atomic<unsigned> counter{0};
  String tmp = osName + ".~" + IntToStr(static_cast<int64_t>(::getpid())) + "-" +
               IntToStr(counter++) + ".tmp";
  THandle h = FileCreateShared(tmp, fmShareExclusive);
  if (h == INVALID_HANDLE_VALUE) fail();
  // A short write counts as a failure, so an incomplete temporary file is not renamed over the
  // target.
  bool ok = FileWrite(h, text.data(), static_cast<int64_t>(text.size())) ==
            static_cast<int64_t>(text.size());
  struct stat st;
  // The rename puts a new file in place of the old one, so the old permission bits are copied over
  // first. This needs the handle still open. For a new file stat fails and the bits stay as
  // created.
  if (ok && ::stat(osName.c_str(), &st) == 0) ::fchmod(static_cast<int>(h), st.st_mode & 07777);
  FileClose(h);
  // rename swaps the file in one step, which works because the temporary file is in the same
  // directory. If it fails, the temporary file is removed before the exception.
  if (!ok || std::rename(tmp.c_str(), osName.c_str()) != 0) {
    ::unlink(tmp.c_str());
    fail();
  }
}

// Each line ends in CR LF, the last one too, so a file with other line breaks is converted by its
// first save.
String JoinLines(const std::vector<String>& lines) {
  String out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// Removes one pair of enclosing quotes, as the profile functions do.
String StripQuotes(const String& v) {
  // The length test keeps a lone quote character from counting as a pair. Quotes that do not
  // match, as in "a', are left in place.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Index range [begin, end) of the body of the first section named `section`; begin is npos when
// there is none. `header` gets the section line.
struct SectionRange {
  size_t header = String::npos;
  size_t begin = String::npos;
  size_t end = String::npos;
};

// Returns on the first match, so a later section of the same name is not searched. For the lines
// [A], x=1, [B] the range of A is header 0, begin 1, end 2.
SectionRange FindSectionLines(const std::vector<LineInfo>& info, const String& section) {
  SectionRange r;
  for (size_t i = 0; i < info.size(); ++i) {
    if (info[i].kind != LineKind::Section) continue;
    if (r.header == String::npos) {
      if (SameText(info[i].name, section)) {
        r.header = i;
        r.begin = i + 1;
      }
    } else {
      // Any following header ends the body, whatever its name.
      r.end = i;
      return r;
    }
  }
  // The last section has no header after it and runs to the end of the lines.
  if (r.header != String::npos) r.end = info.size();
  return r;
}

// Gives one entry per line at the same index, which lets callers find a line here and edit it in
// the raw text. The byte-order mark is only skipped for classifying and stays in the line itself.
std::vector<LineInfo> ClassifyAll(const std::vector<String>& lines) {
  std::vector<LineInfo> info;
  info.reserve(lines.size());
  for (size_t n = 0; n < lines.size(); ++n)
    info.push_back(Classify(n == 0 ? WithoutBom(lines[n]) : std::string_view(lines[n])));
  return info;
}

}  // namespace

// Builds the sections that TMemIniFile works on. Blank lines, comments and whatever precedes the
// first header are left out, and keys are stored trimmed, " a = 1" as "a=1". Repeated sections
// stay separate entries.
std::vector<TIniSection> ParseIniText(std::string_view Text) {
  std::vector<TIniSection> sections;
  TIniSection* current = nullptr;
  std::vector<String> lines = SplitLines(Text);
  for (size_t n = 0; n < lines.size(); ++n) {
    LineInfo li = Classify(n == 0 ? WithoutBom(lines[n]) : std::string_view(lines[n]));
    switch (li.kind) {
      case LineKind::Blank:
      case LineKind::Comment:
        break;
      case LineKind::Section:
        sections.push_back(TIniSection{li.name, {}});
        // Taken again after each push_back, since growing the vector may move the sections and
        // leave the old pointer dangling.
        current = &sections.back();
        break;
      case LineKind::Key:
        if (current) current->Lines.push_back(li.name + "=" + li.value);
        break;
      case LineKind::Other:
        // Lines without '=' are kept so that UpdateFile writes them back; key lookups pass over
        // them.
        if (current) current->Lines.push_back(li.name);
        break;
    }
  }
  return sections;
}

EIniFileException::~EIniFileException() = default;

// ============================================================ TCustomIniFile

TCustomIniFile::~TCustomIniFile() = default;

int32_t TCustomIniFile::ReadInteger(const String& Section, const String& Ident, int32_t Default) {
  String s = ReadString(Section, Ident, "");
  // Turns the C notation into the '$' prefix that StrToIntDef understands: "0x1F" becomes "$1F",
  // which is 31. A missing key arrives as an empty string and ends in Default.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
  return StrToIntDef(s, Default);
}

void TCustomIniFile::WriteInteger(const String& Section, const String& Ident, int32_t Value) {
  WriteString(Section, Ident, IntToStr(Value));
}

// Any nonzero number counts as true. A word such as "true" is not a number and gives Default.
bool TCustomIniFile::ReadBool(const String& Section, const String& Ident, bool Default) {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

double TCustomIniFile::ReadFloat(const String& Section, const String& Ident, double Default) {
  String s = ReadString(Section, Ident, "");
  // Reading and writing both use the invariant settings, so a file does not depend on the decimal
  // separator of the user's locale.
  return s.empty() ? Default : StrToFloatDef(s, Default, InvariantFormatSettings());
}

void TCustomIniFile::WriteFloat(const String& Section, const String& Ident, double Value) {
  WriteString(Section, Ident, FloatToStr(Value, InvariantFormatSettings()));
}

// Missing and unparsable text both give Default. Unlike ReadFloat, the date and time methods pass
// no format settings, so the stored text has to be in the form the conversion functions take by
// default.
TDateTime TCustomIniFile::ReadDate(const String& Section, const String& Ident, TDateTime Default) {
  TDateTime v;
  return TryStrToDate(ReadString(Section, Ident, ""), v) ? v : Default;
}

TDateTime TCustomIniFile::ReadDateTime(const String& Section, const String& Ident,
                                       TDateTime Default) {
  TDateTime v;
  return TryStrToDateTime(ReadString(Section, Ident, ""), v) ? v : Default;
}

TDateTime TCustomIniFile::ReadTime(const String& Section, const String& Ident, TDateTime Default) {
  TDateTime v;
  return TryStrToTime(ReadString(Section, Ident, ""), v) ? v : Default;
}

void TCustomIniFile::WriteDate(const String& Section, const String& Ident, TDateTime Value) {
  WriteString(Section, Ident, DateToStr(Value));
}

void TCustomIniFile::WriteDateTime(const String& Section, const String& Ident, TDateTime Value) {
  WriteString(Section, Ident, DateTimeToStr(Value));
}

void TCustomIniFile::WriteTime(const String& Section, const String& Ident, TDateTime Value) {
  WriteString(Section, Ident, TimeToStr(Value));
}

// Goes through ReadSections of the derived class, so for a TIniFile each call reads the file
// again.
bool TCustomIniFile::SectionExists(const String& Section) {
  TStringList names;
  ReadSections(names);
  return names.IndexOf(Section) >= 0;
}

// A key with an empty value exists, but one without a name does not, as ListFirstKeys leaves it
// out.
bool TCustomIniFile::ValueExists(const String& Section, const String& Ident) {
  TStringList keys;
  ReadSection(Section, keys);
  return keys.IndexOf(Ident) >= 0;
}

// ============================================================ TIniFile

TIniFile::TIniFile(const String& FileName) : TCustomIniFile(FileName) {}
TIniFile::~TIniFile() = default;

// Nothing is cached between calls, so changes that others make to the file are seen by the next
// read.
std::vector<String> TIniFile::LoadLines() const { return SplitLines(ReadWholeFile(fileName_)); }

void TIniFile::SaveLines(const std::vector<String>& Lines) const {
  WriteWholeFile(fileName_, JoinLines(Lines));
}

// The first matching key wins, and one with an empty value returns that empty string, not Default.
// Enclosing quotes are removed here, while TMemIniFile::ReadString returns them with the value.
String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  auto info = ClassifyAll(LoadLines());
  SectionRange r = FindSectionLines(info, Section);
  if (r.header == String::npos) return Default;
  for (size_t i = r.begin; i < r.end; ++i)
    if (info[i].kind == LineKind::Key && SameText(info[i].name, Ident))
      return StripQuotes(info[i].value);
  return Default;
}

// Edits the raw lines and saves the whole file, so comments, blank lines and other sections stay
// as they are. The section and key are created when missing.
void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  std::vector<String> lines = LoadLines();
  auto info = ClassifyAll(lines);
  SectionRange r = FindSectionLines(info, Section);
  if (r.header == String::npos) {
    // Separates the new section from the text before it, unless the file is empty or already ends
    // in a blank line.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + Section + "]");
    lines.push_back(Ident + "=" + Value);
  } else {
    // Starts at the header so that a section without content gets the key directly below it.
    size_t lastContent = r.header;
    bool done = false;
    for (size_t i = r.begin; i < r.end; ++i) {
      if (info[i].kind == LineKind::Key && SameText(info[i].name, Ident)) {
        // The key keeps the spelling it has in the file.
        lines[i] = info[i].name + "=" + Value;
        done = true;
        break;
      }
      // A new key goes after the last line with content, ahead of the blank lines that separate
      // sections. For [A], x=1, blank, [B] it is inserted at index 2.
      if (info[i].kind != LineKind::Blank) lastContent = i;
    }
    if (!done)
      lines.insert(lines.begin() + static_cast<long>(lastContent + 1), Ident + "=" + Value);
  }
  SaveLines(lines);
}

namespace {

// Fills Strings with one entry per key (the first of duplicates), made by `entry` from the key
// name and its value.
template <class Entry>
void ListFirstKeys(TStrings& Strings, const std::vector<std::pair<String, String>>& keys,
                   Entry entry, bool allowEmpty = false) {
  // Strings is emptied even when there are no keys, so a missing section gives an empty list and
  // not the old content.
  Strings.BeginUpdate();
  Strings.Clear();
  TStringList seen;
  // Sorting lets IndexOf use a binary search for the duplicate check. Strings itself keeps the
  // order of the file.
  seen.SetSorted(true);
  for (const auto& [name, value] : keys) {
    if ((name.empty() && !allowEmpty) || seen.IndexOf(name) >= 0) continue;
    seen.Add(name);
    Strings.Add(entry(name, value));
  }
  Strings.EndUpdate();
}

// Key names and values of the first section named Section in a profile file's lines.
std::vector<std::pair<String, String>> ProfileKeys(const std::vector<LineInfo>& info,
                                                   const String& Section) {
  std::vector<std::pair<String, String>> keys;
  SectionRange r = FindSectionLines(info, Section);
  if (r.header != String::npos)
    for (size_t i = r.begin; i < r.end; ++i)
      if (info[i].kind == LineKind::Key) keys.emplace_back(info[i].name, info[i].value);
  return keys;
}

// Key names and values of a memory section's "name=value" lines.
std::vector<std::pair<String, String>> MemoryKeys(const TIniSection* s) {
  std::vector<std::pair<String, String>> keys;
  if (s)
    for (const auto& line : s->Lines) {
      // Lines without '=' are not keys and are skipped. A null section gives an empty result, so
      // callers can pass FindSection's result straight in.
      size_t p = line.find('=');
      if (p != String::npos) keys.emplace_back(line.substr(0, p), line.substr(p + 1));
    }
  return keys;
}

}  // namespace

void TIniFile::ReadSection(const String& Section, TStrings& Strings) {
  ListFirstKeys(Strings, ProfileKeys(ClassifyAll(LoadLines()), Section),
                [](const String& name, const String&) { return name; });
}

// Only the names matter here, so the values stay empty. The final true lets a header such as "[]"
// be listed with its empty name.
void TIniFile::ReadSections(TStrings& Strings) {
  std::vector<std::pair<String, String>> names;
  for (const auto& li : ClassifyAll(LoadLines()))
    if (li.kind == LineKind::Section) names.emplace_back(li.name, String());
  ListFirstKeys(
      Strings, names, [](const String& name, const String&) { return name; }, true);
}

void TIniFile::ReadSectionValues(const String& Section, TStrings& Strings) {
  ListFirstKeys(
      Strings, ProfileKeys(ClassifyAll(LoadLines()), Section),
      [](const String& name, const String& value) { return name + "=" + StripQuotes(value); });
}

// Removes every section of that name, with the comments and blank lines up to the next header. The
// flag is set anew at each header, so other sections in between are kept. The file is not written
// when nothing matched.
void TIniFile::EraseSection(const String& Section) {
  std::vector<String> lines = LoadLines();
  auto info = ClassifyAll(lines);
  std::vector<String> kept;
  bool erasing = false, changed = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (info[i].kind == LineKind::Section) erasing = SameText(info[i].name, Section);
    if (erasing)
      changed = true;
    else
      kept.push_back(lines[i]);
  }
  if (changed) SaveLines(kept);
}

// Deletes the first match only. If the section holds the key twice, ReadString finds the second
// one from then on.
void TIniFile::DeleteKey(const String& Section, const String& Ident) {
  std::vector<String> lines = LoadLines();
  auto info = ClassifyAll(lines);
  SectionRange r = FindSectionLines(info, Section);
  if (r.header == String::npos) return;
  for (size_t i = r.begin; i < r.end; ++i)
    if (info[i].kind == LineKind::Key && SameText(info[i].name, Ident)) {
      lines.erase(lines.begin() + static_cast<long>(i));
      SaveLines(lines);
      return;
    }
}

// Nothing is pending here, because each write, erase or delete has already saved the file.
void TIniFile::UpdateFile() {}

// ============================================================ TMemIniFile

TMemIniFile::TMemIniFile(const String& FileName) : TCustomIniFile(FileName) { LoadValues(); }
TMemIniFile::~TMemIniFile() = default;

// Replaces everything in memory, including changes not yet written by UpdateFile. An empty file
// name gives an empty set without opening a file.
void TMemIniFile::LoadValues() {
  sections_ =
      fileName_.empty() ? std::vector<TIniSection>() : ParseIniText(ReadWholeFile(fileName_));
}

// The pointer refers into sections_ and is valid only until sections are added or erased.
TIniSection* TMemIniFile::FindSection(const String& Section) {
  for (auto& s : sections_)
    if (SameText(s.Name, Section)) return &s;
  return nullptr;
}

namespace {
// Index of the first "name=..." line of the section, -1 when none.
int FindKeyLine(const TIniSection& s, std::string_view ident) {
  for (size_t i = 0; i < s.Lines.size(); ++i) {
    size_t p = s.Lines[i].find('=');
    if (p != String::npos && SameText(std::string_view(s.Lines[i]).substr(0, p), ident))
      return static_cast<int>(i);
  }
  return -1;
}
}  // namespace

String TMemIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  TIniSection* s = FindSection(Section);
  if (!s) return Default;
  int i = FindKeyLine(*s, Ident);
  if (i < 0) return Default;
  const String& line = s->Lines[static_cast<size_t>(i)];
  // FindKeyLine returns only lines containing '=', so the search succeeds. The value is all that
  // follows the first one: "a=b=c" gives "b=c".
  return line.substr(line.find('=') + 1);
}

// Changes memory only; the file follows with UpdateFile.
void TMemIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  TIniSection* s = FindSection(Section);
  if (!s) {
    sections_.push_back(TIniSection{Section, {}});
    s = &sections_.back();
  }
  int i = FindKeyLine(*s, Ident);
  if (i < 0) {
    s->Lines.push_back(Ident + "=" + Value);
  } else {
    String& line = s->Lines[static_cast<size_t>(i)];
    // Keeps the key's existing spelling, as TIniFile::WriteString does.
    line = line.substr(0, line.find('=')) + "=" + Value;
  }
}

void TMemIniFile::ReadSection(const String& Section, TStrings& Strings) {
  ListFirstKeys(Strings, MemoryKeys(FindSection(Section)),
                [](const String& name, const String&) { return name; });
}

void TMemIniFile::ReadSections(TStrings& Strings) {
  std::vector<std::pair<String, String>> names;
  for (const auto& sec : sections_) names.emplace_back(sec.Name, String());
  ListFirstKeys(
      Strings, names, [](const String& name, const String&) { return name; }, true);
}

// Values are listed as stored, including quotes that TIniFile would strip.
void TMemIniFile::ReadSectionValues(const String& Section, TStrings& Strings) {
  ListFirstKeys(Strings, MemoryKeys(FindSection(Section)),
                [](const String& name, const String& value) { return name + "=" + value; });
}

void TMemIniFile::EraseSection(const String& Section) {
  // Like TIniFile::EraseSection, this takes out all sections of that name, while DeleteKey and the
  // lookups use just the first.
  sections_.erase(std::remove_if(sections_.begin(), sections_.end(),
                                 [&](const TIniSection& s) { return SameText(s.Name, Section); }),
                  sections_.end());
}

void TMemIniFile::DeleteKey(const String& Section, const String& Ident) {
  if (TIniSection* s = FindSection(Section)) {
    int i = FindKeyLine(*s, Ident);
    if (i >= 0) s->Lines.erase(s->Lines.begin() + i);
  }
}

// Produces the same layout as UpdateFile, with a blank line after each section, and SetStrings can
// read it back.
void TMemIniFile::GetStrings(TStrings& List) const {
  List.BeginUpdate();
  List.Clear();
  for (const auto& s : sections_) {
    List.Add("[" + s.Name + "]");
    for (const auto& line : s.Lines) List.Add(line);
    List.Add("");
  }
  List.EndUpdate();
}

// Discards the current sections; the list is parsed by the same rules as a file.
void TMemIniFile::SetStrings(const TStrings& List) { sections_ = ParseIniText(List.Text()); }

// Rebuilds the file from sections_ alone, so comments and lines ahead of the first header, which
// ParseIniText leaves out, are not in the result. WriteWholeFile throws if the file cannot be
// written, also when the name is empty.
void TMemIniFile::UpdateFile() {
  String text;
  for (const auto& s : sections_) {
    text += "[" + s.Name + "]\r\n";
    for (const auto& line : s.Lines) text += line + "\r\n";
    text += "\r\n";
  }
  WriteWholeFile(fileName_, text);
}

// The file keeps its content until UpdateFile is called.
void TMemIniFile::Clear() { sections_.clear(); }

// Only the name used from now on changes; no file is renamed on disk. Without Reload the sections
// in memory stay, and the next UpdateFile writes them under the new name.
void TMemIniFile::Rename(const String& FileName, bool Reload) {
  fileName_ = FileName;
  if (Reload) LoadValues();
}

}  // namespace vcl
