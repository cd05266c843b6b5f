// Thread mouse hooks and window class names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/hooks.h"
#include "win/messages.h"
#include "win/threads.h"

namespace {

// The hooks append their names here, which makes the call order visible. Tests clear it before
// each step they check.
std::vector<std::string> calls;
// Kept global because a hook function is not given its own handle, yet has to pass it to
// CallNextHookEx.
win::HHOOK first = nullptr, second = nullptr;

win::LRESULT FirstHook(int code, win::WPARAM w, win::LPARAM l) {
  calls.push_back("first");
  return win::CallNextHookEx(first, code, w, l);
}

win::LRESULT SecondHook(int code, win::WPARAM w, win::LPARAM l) {
  // Recorded before the decision below, so a swallowed message still shows that this hook ran.
  calls.push_back("second");
  const auto* info = reinterpret_cast<const win::MOUSEHOOKSTRUCT*>(l);
  // Returning without CallNextHookEx ends the chain: FirstHook is not called, and 7 becomes the
  // result of CallMouseHooks.
  if (code == win::HC_ACTION && w == win::WM_RBUTTONUP && info->pt.x == 99) return 7;  // swallow
  return win::CallNextHookEx(second, code, w, l);
}

}  // namespace

TEST(MouseHooks, NewestFirstAndPassedOn) {
  calls.clear();
  win::MOUSEHOOKSTRUCT info{{1, 2}, nullptr, 0, 0};
  EXPECT_EQ(win::CallMouseHooks(win::WM_LBUTTONUP, info), 0);           // no hook
  EXPECT_EQ(win::SetWindowsHookEx(4, FirstHook, nullptr, 0), nullptr);  // only mouse hooks
  EXPECT_EQ(win::SetWindowsHookEx(win::WH_MOUSE, nullptr, nullptr, 0), nullptr);
  first = win::SetWindowsHookEx(win::WH_MOUSE, FirstHook, nullptr, 0);
  // One hook names thread 0 and the other the current thread; both are expected to run for
  // messages on this thread.
  second = win::SetWindowsHookEx(win::WH_MOUSE, SecondHook, nullptr, win::GetCurrentThreadId());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(win::CallMouseHooks(win::WM_LBUTTONUP, info), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));
  calls.clear();
  info.pt.x = 99;
  EXPECT_EQ(win::CallMouseHooks(win::WM_RBUTTONUP, info), 7);
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
  // Hooks of another thread are not called here.
  win::HHOOK other =
      win::SetWindowsHookEx(win::WH_MOUSE, FirstHook, nullptr, win::GetCurrentThreadId() + 1000);
  calls.clear();
  info.pt.x = 0;
  win::CallMouseHooks(win::WM_MOUSEMOVE, info);
  // `other` uses FirstHook as well, so if it ran, "first" would appear twice.
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));
  EXPECT_TRUE(win::UnhookWindowsHookEx(other));
  EXPECT_TRUE(win::UnhookWindowsHookEx(second));
  // A handle is good for one removal; the second try reports failure.
  EXPECT_FALSE(win::UnhookWindowsHookEx(second));
  calls.clear();
  win::CallMouseHooks(win::WM_RBUTTONUP, info);
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  // `first` is the last hook left, so no function is called and the zero `l` is not dereferenced.
  EXPECT_EQ(win::CallNextHookEx(first, 0, 0, 0), 0);  // end of the chain
  EXPECT_TRUE(win::UnhookWindowsHookEx(first));
}

TEST(MouseHooks, WindowClassNames) {
  win::HWND h = win::AllocateHWnd([](win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 0; });
  // Starts with text in it, so the empty string below must come from the call: a window without a
  // class name gives length 0 and clears the buffer.
  char buf[32] = "x";
  EXPECT_EQ(win::GetClassName(h, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(win::SetWindowClassName(h, "Internet Explorer_Server"));
  // The length is counted without the NUL.
  EXPECT_EQ(win::GetClassName(h, buf, sizeof buf), 24);
  EXPECT_STREQ(buf, "Internet Explorer_Server");
  // A short buffer truncates: 5 bytes hold "Inte" and the NUL, and the result is the 4 characters
  // copied.
  EXPECT_EQ(win::GetClassName(h, buf, 5), 4);
  EXPECT_STREQ(buf, "Inte");
  // A null buffer and a zero size both give 0 and nothing is written.
  EXPECT_EQ(win::GetClassName(h, nullptr, 5), 0);
  EXPECT_EQ(win::GetClassName(h, buf, 0), 0);
  win::DeallocateHWnd(h);
  // After the window is destroyed its handle is refused for setting and reading alike.
  EXPECT_FALSE(win::SetWindowClassName(h, "gone"));
  EXPECT_EQ(win::GetClassName(h, buf, sizeof buf), 0);
}

// The cursor follows every mouse message handed to the hooks (hooked or not) and SetCursorPos;
// negative screen coordinates come back unchanged.
TEST(MouseHooks, CursorPositionFollowsMouseMessages) {
  win::POINT p{};
  EXPECT_FALSE(win::GetCursorPos(nullptr));
  win::MOUSEHOOKSTRUCT info{{-30, 415}, nullptr, 1, 0};
  // No hook is installed at this point, yet the position must still be recorded.
  win::CallMouseHooks(win::WM_MOUSEMOVE, info);
  ASSERT_TRUE(win::GetCursorPos(&p));
  EXPECT_EQ(p.x, -30);
  EXPECT_EQ(p.y, 415);
  win::SetCursorPos(1600, -2);
  ASSERT_TRUE(win::GetCursorPos(&p));
  EXPECT_EQ(p.x, 1600);
  EXPECT_EQ(p.y, -2);
}
