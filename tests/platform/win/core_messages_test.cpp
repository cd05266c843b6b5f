// Window handles, posting and sending, thread timers and the pump a toolkit loop drives.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_probe.h"
#include "win/messages.h"

namespace {

using coretest::ClockProbe;
using coretest::Event;
using coretest::Worker;

// A window of the calling thread that records what reaches it, as "message:wParam".
struct RecordingWindow {
  // The handler lambda stored in hwnd writes here, so seen and onMessage are declared first:
  // members are built in declaration order and destroyed in reverse.
  std::vector<std::string> seen;
  std::function<void(win::UINT)> onMessage;
  // The lambda captures this, so the object must stay at its address while the window exists. The
  // result m + w gives a sender a value it can check: WM_APP + 2 sent with wParam 5 returns WM_APP
  // + 7.
  win::HWND hwnd = win::AllocateHWnd([this](win::HWND, win::UINT m, win::WPARAM w, win::LPARAM) {
    seen.push_back(Name(m) + ":" + std::to_string(w));
    // The hook runs after the record is made, so it finds its own message already in seen.
    if (onMessage) onMessage(m);
    return win::LRESULT(m + w);
  });
  ~RecordingWindow() { win::DeallocateHWnd(hwnd); }
  static std::string Name(win::UINT m) {
    if (m == win::WM_TIMER) return "timer";
    if (m >= win::WM_APP) return "app+" + std::to_string(m - win::WM_APP);
    return std::to_string(m);
  }
};

// Fires of thread timers, by id (thread timers call a plain procedure).
std::vector<std::pair<win::UINT_PTR, win::DWORD>>& Fires() {
  // One list serves the whole process because a timer procedure is a plain function and can't
  // capture a test's locals.
  static std::vector<std::pair<win::UINT_PTR, win::DWORD>> fires;
  return fires;
}
void RecordFire(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD time) {
  Fires().emplace_back(id, time);
}
struct TimerFixture : ::testing::Test {
  // The list outlives each test, so without this clear the fires of an earlier test would be
  // counted in the next.
  void SetUp() override { Fires().clear(); }
};

TEST(MessageTest, PostedMessagesArriveInOrderAndDroppedForDestroyedWindows) {
  RecordingWindow w;
  // On the heap, so that it can be destroyed in mid-test while its three messages are still
  // queued.
  auto* gone = new RecordingWindow;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(win::PostMessage(w.hwnd, win::WM_APP + i, i * 10, 0));
    ASSERT_TRUE(win::PostMessage(gone->hwnd, win::WM_APP + i, 0, 0));
  }
  // The handle is copied out first, because reading it through gone after the delete would touch
  // freed memory.
  win::HWND goneHwnd = gone->hwnd;
  delete gone;
  EXPECT_FALSE(win::IsWindow(goneHwnd));
  EXPECT_FALSE(win::PostMessage(goneHwnd, win::WM_APP, 0, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);

  // Six messages were posted, but the three for the destroyed window neither reach a handler nor
  // count.
  EXPECT_EQ(win::PumpMessages(), 3);
  EXPECT_EQ(w.seen, (std::vector<std::string>{"app+1:10", "app+2:20", "app+3:30"}));
  EXPECT_EQ(win::PumpMessages(), 0);
}

TEST(MessageTest, PostsFromAnotherThreadKeepTheirOrderAndWakeAWaitingGetMessage) {
  RecordingWindow w;
  ClockProbe probe;
  Worker poster([&] {
    // The delay lets the main thread reach GetMessage on an empty queue, so the first post has to
    // wake it. That is why the first message may not come before 200 ms of clock.
    win::Sleep(200);
    for (int i = 0; i < 100; ++i) win::PostMessage(w.hwnd, win::WM_APP + 1, i, 0);
    win::PostMessage(nullptr, 0, 0, 0);  // a thread message of the poster: not ours
    return 0u;
  });
  win::MSG msg;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(win::GetMessage(&msg, nullptr, 0, 0), 1);
    // wParam carries the poster's loop index, so any lost, repeated or swapped message shows up as
    // a mismatch.
    EXPECT_EQ(msg.wParam, win::WPARAM(i));
    if (i == 0) {
      EXPECT_GE(probe.ElapsedMs(), 200);
    }
  }
  poster.Join();
  // The poster has been joined, so nothing more can arrive. Its message with a null window went to
  // its own queue and must not turn up here.
  EXPECT_FALSE(win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE));
}

TEST(MessageTest, SendMessageCallsTheHandlerOnItsOwnThreadOnly) {
  RecordingWindow w;
  EXPECT_EQ(win::SendMessage(w.hwnd, win::WM_APP + 2, 5, 0), win::LRESULT(win::WM_APP + 7));
  EXPECT_EQ(w.seen, (std::vector<std::string>{"app+2:5"}));

  std::string refusal;
  {
    // The inner scope joins the thread before refusal is read, so the string needs no lock. The
    // exception is caught inside the body because one that left it would not reach this thread.
    Worker other([&] {
      try {
        win::SendMessage(w.hwnd, win::WM_APP + 3, 0, 0);
      } catch (const std::logic_error& e) {
        refusal = e.what();
      }
      return 0u;
    });
  }
  EXPECT_NE(refusal.find("SendMessage across threads"), std::string::npos) << refusal;
  // The refusal names the message in hex: WM_APP is 0x8000, so WM_APP + 3 reads 0x8003.
  EXPECT_NE(refusal.find("0x8003"), std::string::npos) << refusal;
  EXPECT_EQ(w.seen.size(), 1u);  // the handler never ran for it

  // Zero could also be a handler's ordinary result, so the last error is what tells the failure
  // apart.
  EXPECT_EQ(win::SendMessage(reinterpret_cast<win::HWND>(uintptr_t{0x7777}), win::WM_APP, 0, 0), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageTest, QuitEndsGetMessageAndStopsThePump) {
  RecordingWindow w;
  win::PostMessage(w.hwnd, win::WM_APP + 1, 0, 0);
  // Quit is posted between two window messages, to show that the pump stops at it and leaves the
  // later one queued.
  win::PostQuitMessage(3);
  win::PostMessage(w.hwnd, win::WM_APP + 2, 0, 0);
  bool quit = false;
  // Only the message ahead of the quit is dispatched. The pump reports the quit but does not use
  // it up, so the GetMessage below still receives it, with exit code 3 in wParam.
  EXPECT_EQ(win::PumpMessages(&quit), 1);
  EXPECT_TRUE(quit);
  win::MSG msg;
  EXPECT_EQ(win::GetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, win::WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // GetMessage has taken the quit, so the pump runs again and delivers the message posted after
  // it.
  EXPECT_EQ(win::PumpMessages(), 1);
}

TEST(MessageTest, ThreadMessagesAndFilters) {
  RecordingWindow a, b;
  win::PostMessage(a.hwnd, win::WM_APP + 1, 1, 0);
  win::PostMessage(b.hwnd, win::WM_APP + 2, 2, 0);
  ASSERT_TRUE(win::PostThreadMessage(win::GetCurrentThreadId(), win::WM_APP + 3, 3, 0));
  EXPECT_FALSE(win::PostThreadMessage(0x7FFFFFF0, win::WM_APP, 0, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_THREAD_ID);

  win::MSG msg;
  // The window filter passes over the older message for a. PM_NOREMOVE leaves b's message queued,
  // so the pump further down still counts it.
  ASSERT_TRUE(win::PeekMessage(&msg, b.hwnd, 0, 0, win::PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // Equal lower and upper bounds select a single message number, here taken out ahead of the two
  // older window messages.
  ASSERT_TRUE(win::PeekMessage(&msg, nullptr, win::WM_APP + 3, win::WM_APP + 3, win::PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(win::DispatchMessage(&msg), 0);  // a thread message goes nowhere
  EXPECT_EQ(win::PumpMessages(), 2);
  EXPECT_EQ(a.seen, (std::vector<std::string>{"app+1:1"}));
  EXPECT_EQ(b.seen, (std::vector<std::string>{"app+2:2"}));
}

TEST_F(TimerFixture, ThreadTimerFiresOnlyWhilePumpingAndNeverInsideWaits) {
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 100, &RecordFire);
  ASSERT_NE(id, 0u);
  // 350 ms covers three periods of the timer, yet no procedure runs, because neither a sleep nor a
  // plain wait dispatches messages.
  win::Sleep(350);
  // Nobody sets this event, so the wait on it runs its full 350 ms.
  Event never;
  win::WaitForSingleObject(never.h, 350);
  EXPECT_TRUE(Fires().empty());

  // Pumping: the first fire is the overdue one, then one every 100 ms of clock.
  ClockProbe probe;
  win::MSG msg;
  while (Fires().size() < 4) {
    ASSERT_EQ(win::GetMessage(&msg, nullptr, 0, 0), 1);
    win::DispatchMessage(&msg);
  }
  EXPECT_EQ(Fires()[0].first, id);
  // Four fires span three periods: the overdue one comes at once and the others at about 100, 200
  // and 300 ms.
  EXPECT_GE(probe.ElapsedMs(), 300);
  EXPECT_LT(probe.ElapsedMs(), 310);
  // The waits passed by moving the virtual clock forward, not by sleeping for real.
  EXPECT_EQ(probe.RealSleeps(), 0u);
  EXPECT_TRUE(win::KillTimer(nullptr, id));
  EXPECT_FALSE(win::KillTimer(nullptr, id));
  EXPECT_FALSE(win::WaitMessage(1000));  // nothing left to wake the pump
}

TEST_F(TimerFixture, OneMillisecondTimerFiresAtTenMilliseconds) {
  const win::DWORD setAt = win::GetTickCount();
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 1, &RecordFire);
  win::MSG msg;
  ASSERT_EQ(win::GetMessage(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, win::WM_TIMER);
  win::DispatchMessage(&msg);
  ASSERT_EQ(Fires().size(), 1u);
  // A period of 1 ms is raised to 10 ms. The time handed to the procedure is comparable with
  // GetTickCount, and the bound of 11 leaves one tick for rounding.
  EXPECT_GE(Fires()[0].second - setAt, 10u);
  EXPECT_LE(Fires()[0].second - setAt, 11u);
  win::KillTimer(nullptr, id);
}

TEST_F(TimerFixture, TimerOverdueByASecondFiresOnce) {
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 100, &RecordFire);
  // Eleven periods pass here, but missed periods do not pile up: the pump delivers one fire and a
  // second pump finds none.
  win::Sleep(1100);
  EXPECT_EQ(win::PumpMessages(), 1);
  EXPECT_EQ(win::PumpMessages(), 0);
  EXPECT_EQ(Fires().size(), 1u);
  // The deadline is the time left, not a point in time. It is a full 100 ms because the next
  // period counts from the fire, not from when the timer was set.
  EXPECT_EQ(win::GetNextTimerDeadline(), 100u);  // due again a period after it fired
  win::KillTimer(nullptr, id);
}

TEST_F(TimerFixture, APeekMessagePollingLoopReachesTheNextTimer) {
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 100, &RecordFire);
  ClockProbe probe;
  win::MSG msg;
  int polls = 0;
  while (!win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) ++polls;
  EXPECT_EQ(msg.message, win::WM_TIMER);
  // At least one empty poll shows that the timer was not due at the start. The loop never sleeps,
  // so it ends only because the clock also advances for a thread that merely polls.
  EXPECT_GT(polls, 0);
  EXPECT_GE(probe.ElapsedMs(), 99);
  win::KillTimer(nullptr, id);
}

TEST_F(TimerFixture, TimersComeAfterPostedMessages) {
  RecordingWindow w;
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 10, &RecordFire);
  // With a window given, the caller's own id 7 is kept and returned. With a null window and id 0,
  // as above, the call picks the id.
  const win::UINT_PTR windowTimer = win::SetTimer(w.hwnd, 7, 10, nullptr);
  EXPECT_EQ(windowTimer, 7u);
  // Both timers are overdue before anything is posted, so the order seen below comes from priority
  // and not from age.
  win::Sleep(50);
  win::PostMessage(w.hwnd, win::WM_APP + 1, 0, 0);
  win::PostMessage(w.hwnd, win::WM_APP + 2, 0, 0);
  win::MSG msg;
  std::vector<win::UINT> order;
  // The size limit ends the loop should the 10 ms timers keep falling due while it runs.
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE) && order.size() < 10) {
    order.push_back(msg.message);
    win::DispatchMessage(&msg);
  }
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], win::WM_APP + 1);
  EXPECT_EQ(order[1], win::WM_APP + 2);
  EXPECT_EQ(order[2], win::WM_TIMER);
  EXPECT_EQ(order[3], win::WM_TIMER);
  EXPECT_EQ(Fires().size(), 1u);
  EXPECT_EQ(w.seen.back(), "timer:7");  // a window timer without procedure reaches the handler
  win::KillTimer(nullptr, id);
  win::KillTimer(w.hwnd, 7);
}

TEST_F(TimerFixture, TimersFireInsideAModalLoopThatPumps) {
  RecordingWindow w;
  size_t firesInsideModal = 0;
  w.onMessage = [&](win::UINT m) {
    // Only the opening message may start the nested loop; the hook is called for every message
    // this window gets.
    if (m != win::WM_APP + 1) return;
    // A modal message window: its own loop pumps until it has seen three timer fires.
    win::MSG msg;
    while (Fires().size() < 3 && win::GetMessage(&msg, nullptr, 0, 0)) win::DispatchMessage(&msg);
    // Stored before the handler returns, so the count proves that the fires came during the outer
    // DispatchMessage.
    firesInsideModal = Fires().size();
  };
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 20, &RecordFire);
  win::PostMessage(w.hwnd, win::WM_APP + 1, 0, 0);
  win::MSG msg;
  ASSERT_EQ(win::GetMessage(&msg, nullptr, 0, 0), 1);
  win::DispatchMessage(&msg);  // runs the modal loop
  EXPECT_EQ(firesInsideModal, 3u);
  win::KillTimer(nullptr, id);
}

TEST_F(TimerFixture, SetTimerResetsAnExistingTimerAndRefusesForeignWindows) {
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 500, &RecordFire);
  win::Sleep(400);
  // 100 ms of the old 500 were left at this point. The restart replaces them with a full 300, and
  // the id stays the same.
  EXPECT_EQ(win::SetTimer(nullptr, id, 300, &RecordFire), id);  // same timer, restarted
  EXPECT_EQ(win::GetNextTimerDeadline(), 300u);
  const win::UINT_PTR other = win::SetTimer(nullptr, 0, 300, &RecordFire);
  EXPECT_NE(other, id);
  win::KillTimer(nullptr, id);
  win::KillTimer(nullptr, other);
  EXPECT_EQ(win::GetNextTimerDeadline(), win::INFINITE);

  RecordingWindow w;
  // Preset to a nonzero value, so the expected 0 can only come from the refused call.
  win::UINT_PTR fromOther = 1;
  win::DWORD error = 0;
  {
    Worker t([&] {
      fromOther = win::SetTimer(w.hwnd, 1, 10, nullptr);
      // Read on the worker itself, since the last error is kept per thread.
      error = win::GetLastError();
      return 0u;
    });
  }
  EXPECT_EQ(fromOther, 0u);
  EXPECT_EQ(error, win::ERROR_ACCESS_DENIED);
  // Destroying a window kills its timers.
  RecordingWindow* doomed = new RecordingWindow;
  win::SetTimer(doomed->hwnd, 1, 10, nullptr);
  delete doomed;
  EXPECT_EQ(win::GetNextTimerDeadline(), win::INFINITE);
}

TEST_F(TimerFixture, ToolkitLoopHooksWakeHandleAndNextDeadline) {
  const int fd = win::GetQueueWakeHandle();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(win::GetQueueWakeHandle(), fd);
  auto readable = [fd] {
    // A zero timeout makes this a pure check of the descriptor that never blocks.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  RecordingWindow w;
  {
    // The poster is joined at the end of the scope, so its message is certainly queued before the
    // descriptor is checked.
    Worker poster([&] { return win::PostMessage(w.hwnd, win::WM_APP + 4, 0, 0) ? 0u : 1u; });
  }
  EXPECT_TRUE(readable());
  EXPECT_EQ(win::PumpMessages(), 1);
  // Draining the queue must also clear the descriptor, or a loop polling it would spin.
  EXPECT_FALSE(readable());

  EXPECT_EQ(win::GetNextTimerDeadline(), win::INFINITE);
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 250, &RecordFire);
  EXPECT_EQ(win::GetNextTimerDeadline(), 250u);
  win::Sleep(100);
  // 250 minus the 100 ms slept leaves 150. After 200 more the timer is 50 ms overdue and the
  // deadline stays at 0 instead of wrapping below it.
  EXPECT_EQ(win::GetNextTimerDeadline(), 150u);
  win::Sleep(200);
  EXPECT_EQ(win::GetNextTimerDeadline(), 0u);
  EXPECT_TRUE(win::WaitMessage(0));
  EXPECT_EQ(win::PumpMessages(), 1);
  win::KillTimer(nullptr, id);
}

TEST_F(TimerFixture, MsgWaitReportsObjectsMessagesAndTimeout) {
  Event e;
  ClockProbe probe;
  EXPECT_EQ(win::MsgWaitForMultipleObjects(1, &e.h, 0, 500, win::QS_ALLINPUT), win::WAIT_TIMEOUT);
  EXPECT_GE(probe.ElapsedMs(), 500);
  win::SetEvent(e.h);
  // The event is auto-reset, so this wait also clears it. The next wait relies on that to report
  // the timer and not the event.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(1, &e.h, 0, 500, win::QS_ALLINPUT), win::WAIT_OBJECT_0);
  const win::UINT_PTR id = win::SetTimer(nullptr, 0, 100, &RecordFire);
  // An index equal to the handle count, here 1, means that the queue has something to deliver.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(1, &e.h, 0, 500, win::QS_ALLINPUT),
            win::WAIT_OBJECT_0 + 1);  // the timer fell due
  // The third argument asks to wait for all objects, a mode this call refuses.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(1, &e.h, 1, 0, win::QS_ALLINPUT), win::WAIT_FAILED);
  win::KillTimer(nullptr, id);
}

}  // namespace
