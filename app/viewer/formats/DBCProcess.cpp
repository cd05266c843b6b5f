#include "viewer/formats/DBCProcess.h"

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/sync.h"

namespace {
// The text buffer of the last load on this thread, kept for the next one: a file is then read
// without a fresh large allocation. Buffers above kKeptTextCapacity are not kept.
constexpr size_t kKeptTextCapacity = size_t{8} << 20;
std::string& SpareText() {
  thread_local std::string spare;
  return spare;
}

// The statement keywords; "CAT_DEF_ " carries a blank so that no token ever equals it.
const char* const kKeywords[] = {"VERSION", "NS_",  "BS_", "BU_",       "BO_",  "SG_",  "EV_",
                                 "CM_",     "BA_DEF_", "BA_DEF_DEF_", "BA_", "CAT_DEF_ ", "VAL_", "CAT_",
                                 nullptr};
}  // namespace

TDBCProcess::TDBCProcess(vcl::TComponent* AOwner) : vcl::TComponent(AOwner), FKeywords(kKeywords) {
  for (const char* const* k = FKeywords; *k; ++k) {
    FKeywordViews.emplace_back(*k);
    if (!FKeywordViews.back().empty()) FKeywordLast[static_cast<unsigned char>(FKeywordViews.back().back())] = true;
  }
}

TDBCProcess::~TDBCProcess() { ClearProjects(); }

TDBCProject* TDBCProcess::NewProject(const std::string& Name) {
  auto p = std::make_unique<TDBCProject>();
  p->FileName = Name;
  FCurrent = FProjects.Add(Name, std::move(p));
  return FCurrent;
}

void TDBCProcess::ClearProjects() {
  FProjects.Clear();
  FCurrent = nullptr;
  FMessage = nullptr;
}

bool TDBCProcess::LoadFile(const std::string& FileName, int ProjectIndex) {
  FLastError.clear();
  // A failed load is quiet: the result says so, LastError says why, for callers that ask.
  if (!ReadFileText(FileName)) return false;
  return LoadText(std::move(FText), FileName, ProjectIndex);
}

bool TDBCProcess::LoadText(std::string Text, const std::string& Name, int ProjectIndex) {
  FLastError.clear();
  FText = std::move(Text);
  auto parse = [this]() {
    FStop = false;
    try {
      if (ParseText()) return true;
    } catch (const std::exception& e) {
      FLastError = e.what();
    }
    if (FLastError.empty()) FLastError = "Not a CAN database";
    return false;
  };
  bool ok;
  if (ProjectIndex < 0 || ProjectIndex >= GetProjectCount()) {
    auto project = std::make_unique<TDBCProject>();
    project->FileName = Name;
    FCurrent = project.get();
    ok = parse();
    if (ok)
      FProjects.Add(Name, std::move(project));
    else
      FCurrent = nullptr;
  } else {
    FCurrent = GetProject(ProjectIndex);
    FCurrent->ClearMessages();
    ok = parse();
    if (!ok) FCurrent->ClearMessages();
  }
  FMessage = nullptr;
  FMessageIndex.Clear();
  // The text is not needed after the parse; its buffer serves the next load. The buffer keeps
  // its characters at full length: the next read overwrites them and only cuts the length, where
  // growing it from empty would first fill it with zeros.
  if (FText.capacity() <= kKeptTextCapacity && FText.capacity() > SpareText().capacity()) {
    FText.resize(FText.capacity());
    SpareText() = std::move(FText);
  }
  FText = std::string();
  if (!ok) FLastError = Name + ": " + FLastError;
  return ok;
}

bool TDBCProcess::ReadFileText(const std::string& FileName) {
  FText.clear();
  // One open, one seek for the size and one read at offset 0: the file stream's size query
  // alone takes three seeks.
  const vcl::THandle h = vcl::FileOpen(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  if (h == vcl::INVALID_HANDLE_VALUE) {
    FLastError = "Cannot open file \"" + FileName + "\". " + vcl::SysErrorMessage(win::GetLastError());
    return false;
  }
  struct TCloser {
    vcl::THandle H;
    ~TCloser() { vcl::FileClose(H); }
  } closer{h};
  try {
    const int64_t size = vcl::FileSeek(h, 0, 2);
    std::string text = std::move(SpareText());
    SpareText() = std::string();
    text.resize(static_cast<size_t>(size > 0 ? size : 0));
    if (size > 0 && vcl::FileReadAt(h, 0, text.data(), size) != size) throw vcl::EReadError("Stream read error");
    FText = std::move(text);
    return true;
  } catch (const std::exception& e) {
    FText.clear();
    FLastError = e.what();
    return false;
  }
}

TCANMessage* TDBCProcess::FindMessageByName(std::string_view Name, int ProjectIndex) const {
  TDBCProject* p = GetProject(ProjectIndex);
  return p ? p->Messages.FindFirst(Name, true) : nullptr;
}

TCANMessage* TDBCProcess::FindMessageByID(int32_t ID, int ProjectIndex) const {
  TDBCProject* p = ProjectIndex == -1 ? FCurrent : GetProject(ProjectIndex);
  if (!p) return nullptr;
  for (TCANMessage* m : p->Messages)
    if (m->ID == ID) return m;
  return nullptr;
}

TCANSignal* TDBCProcess::FindSignal(std::string_view MessageName, std::string_view SignalName,
                                    int ProjectIndex) const {
  TCANMessage* m = FindMessageByName(MessageName, ProjectIndex);
  return m ? m->Signals.FindFirst(SignalName, true) : nullptr;
}

int TDBCProcess::GetNodeCount() const { return FCurrent ? FCurrent->Nodes.Count() : 0; }

TDBCNode* TDBCProcess::GetNode(int Index) const { return FCurrent ? FCurrent->Nodes.Get(Index) : nullptr; }

TDBCNode* TDBCProcess::FindNode(std::string_view Name) const {
  return FCurrent ? FCurrent->Nodes.FindLast(Name) : nullptr;
}

TDBCEnvVar* TDBCProcess::FindEnvVar(std::string_view Name) const {
  return FCurrent ? FCurrent->EnvVars.FindFirst(Name) : nullptr;
}
