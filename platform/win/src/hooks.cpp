/*
 * Answers message boxes without a display and keeps in-process tables of device-change subscribers
 * and mouse hooks. A message box goes to the installed hook or, without one, is printed to stderr
 * and answered with its default button; MessageBox itself does not consult the scripted answers or
 * the log, which a hook reaches through TakeScriptedMessageBoxAnswer. A mouse event runs the
 * newest hook of the calling thread, and that hook passes it to older ones through CallNextHookEx.
 * Hooks and callbacks run after the table locks are released.
 */
#include "win/hooks.h"

#include <cstdio>
#include <deque>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "win/threads.h"

namespace win {

namespace {

struct Scripted {
  int answer;
  std::string textContains;
};

struct HookState {
  std::mutex lock;
  MessageBoxHook messageBox;
  std::deque<Scripted> script;
  std::vector<MessageBoxCall> log;
  struct Subscriber {
    uintptr_t id;
    DeviceChangeCallback callback;
    bool filtered;
    GUID filter;
  };
  std::vector<Subscriber> subscribers;
  uintptr_t nextId = 1;
};

// Created on first use and not destroyed, so calls made during static destruction still find a
// valid state.
HookState& State() {
  static auto* state = new HookState;
  return *state;
}

int HeadlessMessageBox(const std::string& text, const std::string& caption, UINT type) {
  const int answer = MessageBoxDefaultButton(type);
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return answer;
}

}  // namespace

std::vector<int> MessageBoxButtons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
      return {IDOK};
  }
}

int MessageBoxDefaultButton(UINT type) {
  const std::vector<int> buttons = MessageBoxButtons(type);
  // MB_DEFBUTTON2 is 0x100, so the shift gives index 1: with MB_YESNO that is IDNO. MB_DEFBUTTON3
  // gives 2, beyond the two buttons, and falls back to the first, IDYES.
  const size_t index = (type & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  const std::string t = text ? text : "";
  const std::string c = caption ? caption : "Error";
  MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    // Copied so that the hook runs without the lock; the mutex is not recursive, and a hook that
    // takes a scripted answer locks it again.
    hook = State().messageBox;
  }
  return hook ? hook(owner, t, c, type) : HeadlessMessageBox(t, c, type);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  return MessageBox(owner, text, caption, type);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> guard(State().lock);
  MessageBoxHook previous = std::move(State().messageBox);
  State().messageBox = std::move(hook);
  return previous;
}

void ScriptMessageBoxAnswer(int answer, const std::string& textContains) {
  std::lock_guard<std::mutex> guard(State().lock);
  State().script.push_back({answer, textContains});
}

bool TakeScriptedMessageBoxAnswer(const std::string& text, const std::string& caption, UINT type,
                                  int* answer) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  bool found = false;
  int chosen = 0;
  if (!st.script.empty()) {
    // Answers are used strictly in order: a front entry that does not match stays and holds back
    // those behind it, even if one of them would match.
    const Scripted& next = st.script.front();
    if (next.textContains.empty() || text.find(next.textContains) != std::string::npos) {
      // Copied before pop_front, which destroys the entry that `next` refers to.
      chosen = next.answer;
      found = true;
      st.script.pop_front();
    }
  }
  st.log.push_back({text, caption, type, found ? chosen : 0});
  if (found && answer) *answer = chosen;
  return found;
}

std::vector<MessageBoxCall> TakeMessageBoxLog() {
  std::lock_guard<std::mutex> guard(State().lock);
  std::vector<MessageBoxCall> log;
  log.swap(State().log);
  return log;
}

size_t PendingMessageBoxAnswers() {
  std::lock_guard<std::mutex> guard(State().lock);
  return State().script.size();
}

void ClearMessageBoxScript() {
  std::lock_guard<std::mutex> guard(State().lock);
  State().script.clear();
  State().log.clear();
}

HDEVNOTIFY RegisterDeviceNotification(DeviceChangeCallback callback, const GUID* interfaceClass) {
  if (!callback) return nullptr;
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  const uintptr_t id = st.nextId++;
  st.subscribers.push_back({id, std::move(callback), interfaceClass != nullptr,
                            interfaceClass ? *interfaceClass : GUID{}});
  return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.lock);
  const auto id = reinterpret_cast<uintptr_t>(handle);
  for (auto it = st.subscribers.begin(); it != st.subscribers.end(); ++it) {
    if (it->id == id) {
      st.subscribers.erase(it);
      return 1;
    }
  }
  return 0;
}

int FireDeviceChange(const DeviceChangeEvent& event) {
  std::vector<HookState::Subscriber> targets;
  {
    std::lock_guard<std::mutex> guard(State().lock);
    // Working on a copy lets callbacks register or unregister; such changes take effect from the
    // next event.
    targets = State().subscribers;
  }
  int delivered = 0;
  for (const auto& s : targets) {
    // The class filter counts only for interface events; other device types reach filtered
    // subscribers as well.
    if (event.deviceType == DBT_DEVTYP_DEVICEINTERFACE && s.filtered &&
        !(s.filter == event.classGuid))
      continue;
    s.callback(event);
    ++delivered;
  }
  return delivered;
}

// --- thread mouse hooks ------------------------------------------------------------------------

namespace {

struct MouseHookRec {
  HHOOK handle;
  DWORD thread;
  HOOKPROC proc;
};

struct MouseHooks {
  std::mutex lock;
  std::vector<MouseHookRec> hooks;  // oldest first
  uintptr_t next = 0x7000;
};

MouseHooks& Mice() {
  static MouseHooks* m = new MouseHooks;
  return *m;
}

}  // namespace

HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, HANDLE, DWORD threadId) {
  if (idHook != WH_MOUSE || !proc) return nullptr;
  auto& m = Mice();
  std::lock_guard<std::mutex> lk(m.lock);
  HHOOK h = reinterpret_cast<HHOOK>(m.next);
  m.next += 4;
  // Thread id 0 stands for the calling thread here, so each hook belongs to exactly one thread.
  m.hooks.push_back({h, threadId ? threadId : GetCurrentThreadId(), proc});
  return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  auto& m = Mice();
  std::lock_guard<std::mutex> lk(m.lock);
  auto it = std::find_if(m.hooks.begin(), m.hooks.end(),
                         [hook](const MouseHookRec& r) { return r.handle == hook; });
  if (it == m.hooks.end()) return 0;
  m.hooks.erase(it);
  return 1;
}

namespace {
// The hook of the thread that comes after `after` (null: the newest), or none.
HOOKPROC NextMouseHook(DWORD thread, HHOOK after, HHOOK* handle) {
  auto& m = Mice();
  std::lock_guard<std::mutex> lk(m.lock);
  // With hooks A, B, C installed in that order on one thread, null yields C, C yields B, and A
  // yields none. An `after` that was removed or belongs to another thread is not met, so the
  // result is none as well.
  bool passed = after == nullptr;
  for (auto it = m.hooks.rbegin(); it != m.hooks.rend(); ++it) {
    if (it->thread != thread) continue;
    if (passed) {
      *handle = it->handle;
      return it->proc;
    }
    if (it->handle == after) passed = true;
  }
  return nullptr;
}
}  // namespace

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HHOOK next = nullptr;
  HOOKPROC proc = NextMouseHook(GetCurrentThreadId(), hook, &next);
  // A null `hook` made the search start over at the newest hook, so the chain ends here instead.
  if (!proc || !hook) return 0;
  return proc(code, wParam, lParam);
}

namespace {
std::atomic<int64_t> cursorPos{0};  // x in the high half, y in the low half
}  // namespace

BOOL GetCursorPos(POINT* point) {
  if (!point) return 0;
  const int64_t v = cursorPos.load();
  point->x = static_cast<LONG>(static_cast<int32_t>(v >> 32));
  point->y = static_cast<LONG>(static_cast<int32_t>(v & 0xFFFFFFFF));
  return 1;
}

BOOL SetCursorPos(int x, int y) {
  // Going through uint32_t keeps a negative y from spreading its sign into x: (5, -1) is stored as
  // 0x00000005FFFFFFFF.
  cursorPos.store(static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32 |
                                       static_cast<uint32_t>(y)));
  return 1;
}

LRESULT CallMouseHooks(UINT message, const MOUSEHOOKSTRUCT& info) {
  // Moved first so that a hook calling GetCursorPos sees the point of this event.
  SetCursorPos(info.pt.x, info.pt.y);
  HHOOK first = nullptr;
  HOOKPROC proc = NextMouseHook(GetCurrentThreadId(), nullptr, &first);
  if (!proc) return 0;
  MOUSEHOOKSTRUCT copy = info;
  return proc(HC_ACTION, message, reinterpret_cast<LPARAM>(&copy));
}

}  // namespace win
