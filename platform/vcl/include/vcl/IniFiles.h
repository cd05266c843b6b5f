// IniFiles: TIniFile (every call reads or writes the file at once, as the system's profile
// functions do) and TMemIniFile (the file parsed once, written whole on UpdateFile).
//
// Shared rules: sections and keys without regard to case; the first of duplicate sections and
// keys wins; blanks around '=' and the value are trimmed; a value may contain '='; lines
// starting with ';' are comments; a missing file reads as empty. Lines end in CR LF.
#pragma once

#include <memory>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"

namespace vcl {

// Writing failed (e.g. the folder does not exist): "Unable to write to <file>".
VCL_EXCEPTION(EIniFileException, Exception)

class TCustomIniFile : public TObject {
 public:
  explicit TCustomIniFile(String FileName) : fileName_(std::move(FileName)) {}
  ~TCustomIniFile() override;
  const String& FileName() const { return fileName_; }

  virtual String ReadString(const String& Section, const String& Ident, const String& Default) = 0;
  virtual void WriteString(const String& Section, const String& Ident, const String& Value) = 0;
  // Decimal, "$1F" or "0x1F"; Default on anything else.
  int32_t ReadInteger(const String& Section, const String& Ident, int32_t Default);
  void WriteInteger(const String& Section, const String& Ident, int32_t Value);
  // ReadInteger(..., Default) != 0; written as "1"/"0".
  bool ReadBool(const String& Section, const String& Ident, bool Default);
  void WriteBool(const String& Section, const String& Ident, bool Value);
  // Always '.' as decimal separator; Default on anything that is not a number.
  double ReadFloat(const String& Section, const String& Ident, double Default);
  void WriteFloat(const String& Section, const String& Ident, double Value);
  // Dates and times in the process-wide formats; Default on bad text.
  TDateTime ReadDate(const String& Section, const String& Ident, TDateTime Default);
  TDateTime ReadDateTime(const String& Section, const String& Ident, TDateTime Default);
  TDateTime ReadTime(const String& Section, const String& Ident, TDateTime Default);
  void WriteDate(const String& Section, const String& Ident, TDateTime Value);
  void WriteDateTime(const String& Section, const String& Ident, TDateTime Value);
  void WriteTime(const String& Section, const String& Ident, TDateTime Value);

  // Key names of a section (first of duplicates only), in file order.
  virtual void ReadSection(const String& Section, TStrings& Strings) = 0;
  // Section names, in file order.
  virtual void ReadSections(TStrings& Strings) = 0;
  // "key=value" entries of a section.
  virtual void ReadSectionValues(const String& Section, TStrings& Strings) = 0;
  virtual bool SectionExists(const String& Section);
  virtual bool ValueExists(const String& Section, const String& Ident);
  virtual void EraseSection(const String& Section) = 0;
  virtual void DeleteKey(const String& Section, const String& Ident) = 0;
  // Writes pending changes (TMemIniFile); TIniFile has none.
  virtual void UpdateFile() = 0;

 protected:
  String fileName_;
};

// One parsed INI file: sections in order, each with its "name=value" lines (trimmed around '=')
// and other non-comment lines, as the memory INI file keeps them.
struct TIniSection {
  String Name;
  std::vector<String> Lines;
};

// Profile-style INI file: every read parses the file as it is on disk, every write changes only
// the line of its key (or appends it) and keeps every other line and comment as it was, so two
// objects on one file never undo each other. Values lose one pair of enclosing quotes (" or ').
class TIniFile : public TCustomIniFile {
 public:
  explicit TIniFile(const String& FileName);
  ~TIniFile() override;
  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  // Raises EIniFileException when the file cannot be written.
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  void ReadSection(const String& Section, TStrings& Strings) override;
  void ReadSections(TStrings& Strings) override;
  void ReadSectionValues(const String& Section, TStrings& Strings) override;
  void EraseSection(const String& Section) override;
  void DeleteKey(const String& Section, const String& Ident) override;
  void UpdateFile() override;

 private:
  std::vector<String> LoadLines() const;
  void SaveLines(const std::vector<String>& Lines) const;
};

// Memory INI file: the file is parsed once at creation; values keep their quotes; UpdateFile
// writes every section ("[name]", its lines, a blank line) and raises EIniFileException when the
// file cannot be written. Comments are not kept.
class TMemIniFile : public TCustomIniFile {
 public:
  explicit TMemIniFile(const String& FileName);
  ~TMemIniFile() override;
  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  void ReadSection(const String& Section, TStrings& Strings) override;
  void ReadSections(TStrings& Strings) override;
  void ReadSectionValues(const String& Section, TStrings& Strings) override;
  void EraseSection(const String& Section) override;
  void DeleteKey(const String& Section, const String& Ident) override;
  void UpdateFile() override;

  // Drops every section.
  void Clear();
  // The whole file as lines / replaces it from lines.
  void GetStrings(TStrings& List) const;
  void SetStrings(const TStrings& List);
  // Re-targets the object to another file, re-reading it when Reload.
  void Rename(const String& FileName, bool Reload);

 private:
  void LoadValues();
  TIniSection* FindSection(const String& Section);
  std::vector<TIniSection> sections_;
};

// Parses INI text (any line ends) into sections as TMemIniFile keeps them. Exposed for tools
// and fuzzing.
std::vector<TIniSection> ParseIniText(std::string_view Text);

}  // namespace vcl
