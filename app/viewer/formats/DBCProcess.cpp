#include "viewer/formats/DBCProcess.h"

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "win/sync.h"

namespace {
// The read buffer of the last file load on this thread, kept for the next one: a file is then
// read without a fresh large allocation. Buffers above kKeptTextCapacity are not kept.
constexpr size_t kKeptTextCapacity = size_t{8} << 20;
TDBCProcess::TTextBuffer& SpareBuffer() {
  thread_local TDBCProcess::TTextBuffer spare;
  return spare;
}

// The statement keywords; "CAT_DEF_ " carries a blank so that no token ever equals it.
const char* const kKeywords[] = {"VERSION", "NS_",       "BS_",  "BU_",     "BO_",
                                 "SG_",     "EV_",       "CM_",  "BA_DEF_", "BA_DEF_DEF_",
                                 "BA_",     "CAT_DEF_ ", "VAL_", "CAT_",    nullptr};
}  // namespace

TDBCProcess::TDBCProcess(vcl::TComponent* AOwner) : vcl::TComponent(AOwner), FKeywords(kKeywords) {
  for (const char* const* k = FKeywords; *k; ++k) {
    FKeywordViews.emplace_back(*k);
    if (!FKeywordViews.back().empty())
      FKeywordLast[static_cast<unsigned char>(FKeywordViews.back().back())] = true;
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
  const bool ok = ParseLoadedText(FileName, ProjectIndex);
  // The buffer serves the next load on this thread.
  if (FReadBuffer.Capacity <= kKeptTextCapacity && FReadBuffer.Capacity > SpareBuffer().Capacity)
    SpareBuffer() = std::move(FReadBuffer);
  FReadBuffer = TTextBuffer();
  return ok;
}

bool TDBCProcess::LoadText(std::string Text, const std::string& Name, int ProjectIndex) {
  FLastError.clear();
  FOwnedText = std::move(Text);
  FText = FOwnedText;
  const bool ok = ParseLoadedText(Name, ProjectIndex);
  FOwnedText = std::string();
  return ok;
}

bool TDBCProcess::ParseLoadedText(const std::string& Name, int ProjectIndex) {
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
  FText = std::string_view();
  if (!ok) FLastError = Name + ": " + FLastError;
  return ok;
}

bool TDBCProcess::ReadFileText(const std::string& FileName) {
  FText = std::string_view();
  // One open, one seek for the size and one read at offset 0: the file stream's size query
  // alone takes three seeks.
  const vcl::THandle h = vcl::FileOpen(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  if (h == vcl::INVALID_HANDLE_VALUE) {
    FLastError =
        "Cannot open file \"" + FileName + "\". " + vcl::SysErrorMessage(win::GetLastError());
    return false;
  }
  struct TCloser {
    vcl::THandle H;
    ~TCloser() { vcl::FileClose(H); }
  } closer{h};
  try {
    const int64_t end = vcl::FileSeek(h, 0, 2);
    const size_t size = static_cast<size_t>(end > 0 ? end : 0);
    FReadBuffer = std::move(SpareBuffer());
    SpareBuffer() = TTextBuffer();
    if (size > FReadBuffer.Capacity) {
      // A size no text can have fails as a text of that size would.
      if (size > std::string().max_size()) std::string().resize(size);
      FReadBuffer.Data.reset();
      FReadBuffer.Capacity = 0;
      // Not cleared: the read overwrites it.
      FReadBuffer.Data = std::make_unique_for_overwrite<char[]>(size);
      FReadBuffer.Capacity = size;
    }
    if (size > 0 &&
        vcl::FileReadAt(h, 0, FReadBuffer.Data.get(), static_cast<int64_t>(size)) != end)
      throw vcl::EReadError("Stream read error");
    FText = std::string_view(FReadBuffer.Data.get(), size);
    return true;
  } catch (const std::exception& e) {
    FText = std::string_view();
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

TDBCNode* TDBCProcess::GetNode(int Index) const {
  return FCurrent ? FCurrent->Nodes.Get(Index) : nullptr;
}

TDBCNode* TDBCProcess::FindNode(std::string_view Name) const {
  return FCurrent ? FCurrent->Nodes.FindLast(Name) : nullptr;
}

TDBCEnvVar* TDBCProcess::FindEnvVar(std::string_view Name) const {
  return FCurrent ? FCurrent->EnvVars.FindFirst(Name) : nullptr;
}
