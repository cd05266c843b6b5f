// Holds any number of CAN databases (projects) and reads and writes them in the DBC text format.
// The reader works on the whole file as one text with a moving position; the writer produces
// the statements the reader takes, in a fixed order and spacing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/Components.h"
#include "viewer/formats/DBCProject.h"

// The first message of each identifier while a file is read: open addressing in a table of a
// power of two slots, at most half of them used.
class TDBCMessageIndex {
 public:
  void Clear() {
    FSlots.assign(FSlots.size(), TSlot{});
    FCount = 0;
  }
  // Adds Message under ID unless ID has a message already.
  void AddFirst(int32_t ID, TCANMessage* Message) {
    if (2 * (FCount + 1) > FSlots.size()) Grow();
    size_t i = Home(ID);
    while (FSlots[i].Message) {
      if (FSlots[i].ID == ID) return;
      i = (i + 1) & (FSlots.size() - 1);
    }
    FSlots[i] = {ID, Message};
    ++FCount;
  }
  TCANMessage* Find(int32_t ID) const {
    if (FSlots.empty()) return nullptr;
    for (size_t i = Home(ID);; i = (i + 1) & (FSlots.size() - 1)) {
      if (!FSlots[i].Message) return nullptr;
      if (FSlots[i].ID == ID) return FSlots[i].Message;
    }
  }

 private:
  struct TSlot {
    int32_t ID = 0;
    TCANMessage* Message = nullptr;  // null: a free slot
  };
  size_t Home(int32_t ID) const {
    return (static_cast<uint32_t>(ID) * 0x9E3779B1u >> 7) & (FSlots.size() - 1);
  }
  void Grow() {
    std::vector<TSlot> old(FSlots.empty() ? 64 : 2 * FSlots.size());
    old.swap(FSlots);
    FCount = 0;
    for (const TSlot& s : old)
      if (s.Message) AddFirst(s.ID, s.Message);
  }
  std::vector<TSlot> FSlots;
  size_t FCount = 0;
};

class TDBCProcess : public vcl::TComponent {
 public:
  explicit TDBCProcess(vcl::TComponent* AOwner = nullptr);
  ~TDBCProcess() override;

  // Reads FileName into a new project (ProjectIndex below 0 or beyond the last project) or
  // again into an existing one. False, with the reason in LastError, when the file cannot be
  // read or is not a database.
  bool LoadFile(const std::string& FileName, int ProjectIndex = -1);
  // The same for a text already in memory, keyed by Name.
  bool LoadText(std::string Text, const std::string& Name, int ProjectIndex = -1);
  // Writes Project to FileName; raises the creation error when the file cannot be made.
  bool SaveToFile(const TDBCProject* Project, const std::string& FileName);
  // The text SaveToFile writes.
  std::string SaveToText(const TDBCProject* Project);

  TDBCProject* NewProject(const std::string& Name);
  int GetProjectCount() const { return FProjects.Count(); }
  TDBCProject* GetProject(int Index) const { return FProjects.Get(Index); }
  TDBCProject* GetCurrentProject() const { return FCurrent; }
  void ClearProjects();
  // Off: identifiers read from a file are masked to 29 bits.
  void SetRawIdentifiers(bool Value) { FRawIdentifiers = Value; }
  // The reason the last load failed (empty after a successful one).
  const std::string& LastError() const { return FLastError; }

  // First message named Name without regard to case; null when none or for a bad index.
  TCANMessage* FindMessageByName(std::string_view Name, int ProjectIndex) const;
  // First message with identifier ID; ProjectIndex -1 is the current project.
  TCANMessage* FindMessageByID(int32_t ID, int ProjectIndex = -1) const;
  // FindMessageByName, then its signal named SignalName without regard to case.
  TCANSignal* FindSignal(std::string_view MessageName, std::string_view SignalName,
                         int ProjectIndex) const;

  // Lookups in the current project.
  int GetNodeCount() const;
  TDBCNode* GetNode(int Index) const;
  TDBCNode* FindNode(std::string_view Name) const;      // the last node with exactly that name
  TDBCEnvVar* FindEnvVar(std::string_view Name) const;  // the first with exactly that name

 private:
  // ---- reader (DBCProcessReader.cpp) ----
  bool ReadFileText(const std::string& FileName);
  // Parses FText into a new project or again into project ProjectIndex (as LoadText).
  bool ParseLoadedText(const std::string& Name, int ProjectIndex);
  bool ParseText();
  bool IsFragment();
  size_t SkipSeparators(size_t From) const;
  size_t FindTokenEnd(size_t From) const;
  std::string ReadToken();
  // ReadToken without a copy: the token as it stands in the text (empty at the end).
  std::string_view ReadTokenView();
  std::string_view ReadRestOfLine();
  std::string_view ReadStatementRest();
  std::string_view ReadLineTokens(bool StopAtKeyword, bool StopAtSemicolon);
  std::string ReadComment();
  bool IsKeyword(std::string_view Token) const;
  static std::string_view SplitWord(std::string_view& Text);
  static std::string_view SplitListItem(std::string_view& Text);
  static std::string_view SplitQuoted(std::string_view& Text);
  int32_t ReadMessageID(std::string_view Text, bool* Extended = nullptr) const;
  size_t FindFrom(std::string_view What, size_t From) const;
  // FindMessageByID in the current project while it is read, through FMessageIndex.
  TCANMessage* FindReadMessage(int32_t ID) const;

  bool ParseVersion();
  void ParseNewSymbols();
  bool ParseBitTiming();
  bool ParseNodes();
  bool ParseMessage();
  bool ParseSignal();
  bool ParseSignalValueType();
  bool ParseEnvVar();
  bool ParseComment();
  bool ParseAttributeDefinition();
  bool ParseAttributeDefault();
  bool ParseAttributeValue();
  bool ParseValueDescriptions();

  // ---- writer (DBCProcessWriter.cpp) ----
  void WriteVersion(std::string& Out) const;
  void WriteNewSymbols(std::string& Out) const;
  void WriteBitTiming(std::string& Out) const;
  void WriteNodes(std::string& Out) const;
  void WriteMessages(std::string& Out) const;
  void WriteEnvVars(std::string& Out) const;
  void WriteEnvVarData(std::string& Out) const;
  void WriteComments(std::string& Out) const;
  void WriteAttributeDefinitions(std::string& Out) const;
  void WriteAttributeDefaults(std::string& Out) const;
  void WriteAttributeValues(std::string& Out) const;
  void WriteValueDescriptions(std::string& Out) const;
  void WriteSignalValueTypes(std::string& Out) const;

  TDBCNamedList<TDBCProject> FProjects;
  TDBCProject* FCurrent = nullptr;
  bool FRawIdentifiers = false;
  std::string FLastError;

 public:
  // A file's characters as read; a kept buffer is reused without being cleared first.
  struct TTextBuffer {
    std::unique_ptr<char[]> Data;
    size_t Capacity = 0;
  };

 private:
  // Reader state: the text (a view of the text given to LoadText or of the read buffer), the
  // next position (npos once the end is reached), the start of the part not yet parsed into
  // signals (where searches "from the beginning" start), the stop flag, the name mode for the
  // next token, the message whose signals are being read, and the start and end of the last
  // token read.
  std::string_view FText;
  std::string FOwnedText;
  TTextBuffer FReadBuffer;
  size_t FPos = 0;
  size_t FBase = 0;
  bool FStop = false;
  bool FNameMode = false;
  TCANMessage* FMessage = nullptr;
  size_t FTokenStart = 0;
  size_t FTokenEnd = 0;
  const char* const* FKeywords;
  std::vector<std::string_view> FKeywordViews;  // the same keywords, lengths known
  // Last characters any keyword ends with: most tokens are told apart by that alone.
  bool FKeywordLast[256] = {};
  // The line ReadLineTokens made when the text itself would not do.
  std::string FLine;
  // The first message of each identifier read so far in this parse.
  TDBCMessageIndex FMessageIndex;

  // Writer state: the project being written.
  const TDBCProject* FWriteProject = nullptr;
};
