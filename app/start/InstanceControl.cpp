#include "start/InstanceControl.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "win/instance.h"
#include "win/messages.h"
#include "win/sync.h"

namespace InstanceControl {
namespace {

constexpr std::array<const char*, 6> kHandOverOptions{"-o", "-v", "-d", "-t", "-w", "-u"};
// How often the first instance's GUI thread looks for requests of later starts.
constexpr win::UINT kWakeupPollMs = 100;

struct InstanceState {
  std::string name;
  win::HANDLE mapping = nullptr;
  InstanceRecord* view = nullptr;
  win::HANDLE wakeup = nullptr;
  win::UINT_PTR timer = 0;  // GUI-thread timer that takes the wake-up requests
  BringToFrontHandler onFront = nullptr;
  std::string error;
};

InstanceState& State() {
  static InstanceState s;
  return s;
}

CheckResult Fail(const std::string& why) {
  State().error = why;
  return CheckResult::Failed;
}

// Writes the hand-over of a later start into the first instance's record, under its lock, so the
// first instance never takes a half-written name.
void WriteHandOver(win::HANDLE mapping, InstanceRecord* record,
                   const std::vector<std::string>& args) {
  win::LockFileMapping(mapping);
  const bool option = args.size() > 2 && IsHandOverOption(args[1]);
  // A name that does not fit the 255 bytes PathLength can count is not handed over.
  if (option && !args[2].empty() && args[2].size() <= 255) {
    std::memcpy(record->Path, args[2].data(), args[2].size());
    record->PathLength = static_cast<uint8_t>(args[2].size());
  } else {
    record->PathLength = 0;
  }
  win::UnlockFileMapping(mapping);
}

// First instance: listens for later starts. Their requests wait on the named wake-up; a timer of
// the GUI thread takes them, so the window work happens there.
void TakeWakeupRequests(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
  InstanceState& s = State();
  win::DWORD code = 0;
  while (s.wakeup && win::TakeNamedWakeup(s.wakeup, &code))
    if (code == win::kWakeupBringToFront && s.onFront) s.onFront();
}

void ListenForLaterStarts(InstanceState& s) {
  s.wakeup = win::CreateNamedWakeup(s.name.c_str());
  if (!s.wakeup) return;  // the hand-over still works; only the raise is lost
  s.timer = win::SetTimer(nullptr, 0, kWakeupPollMs, TakeWakeupRequests);
}

}  // namespace

std::string MappingName(const std::string& ProgramPath) {
  std::string name = ProgramPath;
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '\\' || c == '/'; }),
             name.end());
  return name;
}

bool IsHandOverOption(const std::string& Option) {
  return std::any_of(kHandOverOptions.begin(), kHandOverOptions.end(),
                     [&](const char* o) { return Option == o; });
}

CheckResult CheckSingleInstance(win::HWND AppWindow, const std::vector<std::string>& Args) {
  InstanceState& s = State();
  s.error.clear();
  try {
    if (Args.empty() || Args[0].empty()) return Fail("single-instance check: no program path");
    const std::string name = MappingName(Args[0]);
    win::HANDLE mapping =
        win::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0,
                               sizeof(InstanceRecord), name.c_str());
    if (!mapping)
      return Fail("single-instance check: shared record not created (error " +
                  std::to_string(win::GetLastError()) + ")");
    if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
      // Another instance runs: leave the file name for it and wake it.
      win::CloseHandle(mapping);
      win::HANDLE other = win::OpenFileMapping(win::FILE_MAP_ALL_ACCESS, 0, name.c_str());
      if (!other) return CheckResult::OtherInstanceRuns;  // it ended meanwhile
      auto* record = static_cast<InstanceRecord*>(
          win::MapViewOfFile(other, win::FILE_MAP_ALL_ACCESS, 0, 0, sizeof(InstanceRecord)));
      if (!record) {
        win::CloseHandle(other);
        return Fail("single-instance check: shared record of the running instance not mapped");
      }
      WriteHandOver(other, record, Args);
      win::UnmapViewOfFile(record);
      win::CloseHandle(other);
      win::SignalNamedWakeup(name.c_str(), win::kWakeupBringToFront);
      return CheckResult::OtherInstanceRuns;
    }
    if (s.mapping) {
      win::CloseHandle(mapping);
      return Fail("single-instance check: this process already holds a record");
    }
    auto* record = static_cast<InstanceRecord*>(
        win::MapViewOfFile(mapping, win::FILE_MAP_ALL_ACCESS, 0, 0, sizeof(InstanceRecord)));
    if (!record) {
      win::CloseHandle(mapping);
      return Fail("single-instance check: shared record not mapped");
    }
    win::LockFileMapping(mapping);
    record->AppWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(AppWindow));
    win::UnlockFileMapping(mapping);
    s.name = name;
    s.mapping = mapping;
    s.view = record;
    ListenForLaterStarts(s);
    return CheckResult::FirstInstance;
  } catch (const std::exception& e) {
    return Fail(std::string("single-instance check: ") + e.what());
  } catch (...) {
    return Fail("single-instance check: unexpected failure");
  }
}

const std::string& LastError() { return State().error; }

std::string TakeHandedOverPath() {
  InstanceState& s = State();
  if (!s.view) return {};
  win::LockFileMapping(s.mapping);
  std::string path;
  if (s.view->PathLength != 0) {
    path.assign(reinterpret_cast<const char*>(s.view->Path), s.view->PathLength);
    s.view->PathLength = 0;
  }
  win::UnlockFileMapping(s.mapping);
  return path;
}

InstanceRecord ReadRecord() {
  InstanceRecord copy{};
  InstanceState& s = State();
  if (!s.view) return copy;
  win::LockFileMapping(s.mapping);
  std::memcpy(&copy, s.view, sizeof copy);
  win::UnlockFileMapping(s.mapping);
  return copy;
}

void SetBringToFrontHandler(BringToFrontHandler Handler) { State().onFront = Handler; }

void Finalize() {
  InstanceState& s = State();
  if (s.timer) win::KillTimer(nullptr, s.timer);
  if (s.wakeup) win::CloseHandle(s.wakeup);
  if (s.view) win::UnmapViewOfFile(s.view);
  if (s.mapping) win::CloseHandle(s.mapping);
  const BringToFrontHandler onFront = s.onFront;
  s = InstanceState{};
  s.onFront = onFront;
}

}  // namespace InstanceControl
