// TcsRoot: one calculated-signal container in memory: its file, header texts, the conversions
// and signals it owns, its notes file and its selection. ReadFile runs the reading state machine
// over the tags of TSaxMSXMLParser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/IniFiles.h"
#include "viewer/formats/CSData.h"
#include "viewer/formats/SaxMSXMLParser.h"

class TCCSReader;
struct TcsReadState;

class TcsRoot : public vcl::TObject {
 public:
  explicit TcsRoot(TCCSReader* Reader);
  ~TcsRoot() override;
  TcsRoot(const TcsRoot&) = delete;
  TcsRoot& operator=(const TcsRoot&) = delete;

  void Clear() { ClearSignals(false); }
  // Empties both arrays; unless KeepObjects, destroys every signal and then every conversion.
  void ClearSignals(bool KeepObjects);
  // Takes the signal over unless a signal of its name is here already (false: the caller keeps
  // it).
  bool AddSignal(TcsData* Signal);
  TcsConversion* FindConversion(int32_t ID) const;
  TcsData* FindSignalByName(const std::string& Name) const;
  static void GetXmlAttribute(const TXmlTag& Tag, const std::string& Name, std::string& Value,
                              const std::string& Default);
  // Reads FileName; raises when the parser refuses the file.
  bool ReadFile();
  bool IsCachedCopy() const;
  void ResolveInputs(bool AllowLoadExternal);
  void SetSelected(bool Value);
  void MarkSaved(bool Saved);
  void HandleXmlError(const TXmlError& Error);
  void HandleXmlWarning(const TXmlError& Error);

  void ReadNotes(TcsData* Signal);
  void WriteNote(TcsData* Signal, const std::string& Note, double Time);
  std::string NotesFileName() const;

  // Appends a conversion or signal made for this root (reading, tests).
  void AppendConversion(TcsConversion* Conversion);
  void AppendSignal(TcsData* Signal);

  TCCSReader* Reader;
  bool Selected = false;
  std::string FileName, OpenedFileName;
  std::string Version, ApplicationName, ApplicationVersion, Project, Description, Author,
      Organization;
  std::vector<TcsConversion*> Conversions;  // owned
  std::vector<TcsData*> Signals;            // owned, in file order
  bool OnFixedDrive = false;
  std::unique_ptr<vcl::TMemIniFile> Notes;
  bool NotesModified = false;
  std::string ShortName;

 private:
  friend struct TcsReadState;
  // Signals whose same-container inputs lead back to themselves.
  std::vector<bool> FindCycles() const;
};
