// The application loop on Qt: TTimer, thread timers and posted messages keep firing inside it,
// inside a real modal message box and inside the model's own modal loop; message boxes from a
// worker thread are shown on the GUI thread; a program's own OnIdle leaves the modal wait
// alone, and ProcessMessages lets Qt run too. Time is the virtual clock's: nothing waits.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "ScreenPacer.h"
#include "qt_support.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/StdCtrls.h"
#include "vclqt/Screen.h"
#include "win/clock.h"
#include "win/hooks.h"
#include "win/messages.h"

namespace {

class LoopTest : public qttest::QtTest {
 protected:
  void SetUp() override {
    QtTest::SetUp();
    form = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
    form->SetCaption("Loop");
    vcl::Application->SetMainForm(form);
  }
  void TearDown() override {
    vclqt::RemoveScreenHooks();
    vcl::Application->SetMainForm(nullptr);
    vcl::Application->ResetTerminated();
    win::MSG m{};
    while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) {
    }
    QtTest::TearDown();
  }
  vcl::TForm* form = nullptr;

  // A model modal form whose timer runs while the model's loop waits; on its second fire the
  // user clicks OK on the Qt widget. Twenty fires without the click end it with mrCancel, so a
  // Qt that never runs fails the test instead of hanging it.
  vcl::TModalResult ShowDialogTheUserAnswers() {
    auto* dialog = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
    dialog->SetName("frmAsk");
    auto* ok = new vcl::TButton(dialog);
    ok->SetParent(dialog);
    ok->SetName("btnOK");
    ok->ModalResult = vcl::mrOk;
    int timerFires = 0;
    auto* timer = new vcl::TTimer(dialog);
    timer->SetInterval(50);
    timer->SetOnTimer([&](vcl::TObject*) {
      if (++timerFires == 20) dialog->SetModalResult(vcl::mrCancel);
      if (timerFires == 2)
        QTimer::singleShot(0, [ok] {
          QWidget* w = vclqt::TQtWidgetset::Instance().WidgetFor(ok);
          ASSERT_NE(w, nullptr);
          EXPECT_TRUE(w->window()->isModal());
          QTest::mouseClick(w, Qt::LeftButton);
        });
    });
    vcl::TModalResult result = dialog->ShowModal();
    timer->SetEnabled(false);
    EXPECT_GE(timerFires, 2);
    ws().Sync();
    EXPECT_FALSE(ws().WidgetFor(dialog)->isVisible());
    return result;
  }
};

TEST_F(LoopTest, TimerOfAShownFormFiresInsideTheQtLoopOnTheVirtualClock) {
  auto* timer = new vcl::TTimer(form);
  timer->SetInterval(250);
  std::vector<win::DWORD> ticks;
  timer->SetOnTimer([&](vcl::TObject*) {
    ticks.push_back(win::GetTickCount());
    if (ticks.size() == 4) vcl::Application->Terminate();
  });
  uint64_t realSleeps = win::GetRealSleepCount();
  win::DWORD start = win::GetTickCount();
  EXPECT_EQ(vclqt::Run(), 0);
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_TRUE(form->Visible());
  EXPECT_TRUE(ws().WidgetFor(form)->isVisible());
  for (size_t i = 0; i < ticks.size(); ++i) {
    win::DWORD expected = start + 250 * win::DWORD(i + 1);
    EXPECT_GE(ticks[i], expected);
    EXPECT_LT(ticks[i], expected + 20);
  }
  EXPECT_EQ(win::GetRealSleepCount(), realSleeps);
}

TEST_F(LoopTest, MessagePostedFromAWorkerReachesItsWindowInsideTheLoop) {
  std::vector<win::WPARAM> got;
  win::HWND hwnd =
      win::AllocateHWnd([&](win::HWND, win::UINT msg, win::WPARAM wp, win::LPARAM) -> win::LRESULT {
        if (msg == win::WM_APP + 1) {
          got.push_back(wp);
          if (got.size() == 3) vcl::Application->Terminate();
        }
        return 0;
      });
  std::thread worker([hwnd] {
    for (win::WPARAM i = 1; i <= 3; ++i) win::PostMessage(hwnd, win::WM_APP + 1, i, 0);
  });
  vclqt::Run();
  worker.join();
  EXPECT_EQ(got, (std::vector<win::WPARAM>{1, 2, 3}));
  win::DeallocateHWnd(hwnd);
}

TEST_F(LoopTest, TimerKeepsFiringInsideARealModalMessageBox) {
  ASSERT_TRUE(vclqt::InstallScreenHooks());
  form->Show();
  auto* timer = new vcl::TTimer(form);
  timer->SetInterval(100);
  int fired = 0;
  QString shownText;
  timer->SetOnTimer([&](vcl::TObject*) {
    ++fired;
    if (fired == 3) {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      shownText = box->text();
      box->button(QMessageBox::No)->click();
    }
  });
  int answer =
      vcl::MessageDlg("Overwrite the module's calibration?", vcl::mtConfirmation, vcl::mbYesNo, 0);
  EXPECT_EQ(answer, vcl::mrNo);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(shownText, "Overwrite the module's calibration?");
  timer->SetEnabled(false);
}

TEST_F(LoopTest, ModelModalFormRunsQtUntilItsButtonIsClicked) {
  EXPECT_EQ(ShowDialogTheUserAnswers(), vcl::mrOk);
}

TEST_F(LoopTest, RunEndedBeforeQtsLoopStartedLeavesLaterQtLoopsLive) {
  // The model quits in the work queued before the run (a worker's messages all arrived first):
  // Qt's loop never starts, and later Qt loops (a modal form's wait, a message box) still run.
  win::HWND hwnd =
      win::AllocateHWnd([](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) -> win::LRESULT {
        if (msg == win::WM_APP + 2) vcl::Application->Terminate();
        return 0;
      });
  win::PostMessage(hwnd, win::WM_APP + 2, 0, 0);
  EXPECT_EQ(vclqt::Run(), 0);
  win::DeallocateHWnd(hwnd);
  EXPECT_TRUE(vcl::Application->Terminated());
  vcl::Application->ResetTerminated();
  EXPECT_EQ(ShowDialogTheUserAnswers(), vcl::mrOk);
  ASSERT_TRUE(vclqt::InstallScreenHooks());
  QTimer::singleShot(0, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(win::MessageBox(nullptr, "Stop the measurement?", "Loop", win::MB_YESNO), win::IDNO);
}

TEST_F(LoopTest, ModalFormStaysLiveWhenTheProgramAssignsOnIdleLater) {
  // The program's own OnIdle, set after the widgetset started, must not take Qt out of the
  // model's modal loop: the timer fires, its caption reaches the Qt label, and a click ends it.
  int idles = 0;
  vcl::Application->OnIdle = [&](vcl::TObject*, bool& Done) {
    ++idles;
    Done = true;
  };
  auto* dialog = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* label = new vcl::TLabel(dialog);
  label->SetParent(dialog);
  label->SetCaption("waiting");
  auto* ok = new vcl::TButton(dialog);
  ok->SetParent(dialog);
  ok->SetTop(40);
  ok->ModalResult = vcl::mrOk;
  int fires = 0;
  QString shownCaption;
  auto* timer = new vcl::TTimer(dialog);
  timer->SetInterval(50);
  timer->SetOnTimer([&](vcl::TObject*) {
    label->SetCaption("fire " + std::to_string(++fires));
    if (fires == 20) dialog->SetModalResult(vcl::mrCancel);  // Qt never ran: fail, do not hang
    if (fires == 2)
      QTimer::singleShot(0, [&, ok, label] {
        auto* ql = qobject_cast<QLabel*>(vclqt::TQtWidgetset::Instance().WidgetFor(label));
        shownCaption = ql ? ql->text() : QString("no label");
        QTest::mouseClick(vclqt::TQtWidgetset::Instance().WidgetFor(ok), Qt::LeftButton);
      });
  });
  EXPECT_EQ(dialog->ShowModal(), vcl::mrOk);
  vcl::Application->OnIdle = nullptr;
  EXPECT_GE(fires, 2);
  EXPECT_GT(idles, 0);
  EXPECT_EQ(shownCaption, "fire 2");
}

TEST_F(LoopTest, ModalFormTakesInputWhileItsTimerIsAlwaysDueAgain) {
  // Each fire takes longer than the interval (slow work, a slow repaint): the timer is due
  // again whenever the modal loop waits. Qt must still handle the form's events: the click
  // ends it. Twenty fires without it end it with mrCancel, so a starved Qt fails, not hangs.
  auto* dialog = vcl::TCustomForm::Create<vcl::TForm>(vcl::Application);
  auto* ok = new vcl::TButton(dialog);
  ok->SetParent(dialog);
  ok->ModalResult = vcl::mrOk;
  int fires = 0;
  auto* timer = new vcl::TTimer(dialog);
  timer->SetInterval(10);
  timer->SetOnTimer([&](vcl::TObject*) {
    win::Sleep(15);
    if (++fires == 20) dialog->SetModalResult(vcl::mrCancel);
    if (fires == 1)
      QTimer::singleShot(0, [ok] {
        QTest::mouseClick(vclqt::TQtWidgetset::Instance().WidgetFor(ok), Qt::LeftButton);
      });
  });
  EXPECT_EQ(dialog->ShowModal(), vcl::mrOk);
  timer->SetEnabled(false);
  EXPECT_LT(fires, 20);
}

TEST_F(LoopTest, ProcessMessagesInALongLoopRepaintsAndTakesInput) {
  // A model loop that only calls ProcessMessages: Qt's own events (a queued click) run in it,
  // the label's new caption reaches the screen, and posted win messages are handled too.
  auto* label = new vcl::TLabel(form);
  label->SetParent(form);
  auto* stop = new vcl::TButton(form);
  stop->SetParent(form);
  stop->SetTop(40);
  bool stopped = false;
  stop->OnClick = [&](vcl::TObject*) { stopped = true; };
  form->Show();
  ws().Sync();
  QWidget* button = ws().WidgetFor(stop);
  ASSERT_NE(button, nullptr);
  QTimer::singleShot(0, [button] { QTest::mouseClick(button, Qt::LeftButton); });
  int posted = 0;
  win::HWND wnd =
      win::AllocateHWnd([&](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM) -> win::LRESULT {
        if (msg == win::WM_USER) ++posted;
        return 0;
      });
  win::PostMessage(wnd, win::WM_USER, 0, 0);
  int rounds = 0;
  while (!stopped && rounds < 50) {
    label->SetCaption("step " + std::to_string(++rounds));
    vcl::Application->ProcessMessages();
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(posted, 1);
  auto* ql = Widget<QLabel>(label);
  ASSERT_NE(ql, nullptr);
  EXPECT_EQ(ql->text(), QString::fromStdString("step " + std::to_string(rounds)));
  win::DeallocateHWnd(wnd);
}

TEST_F(LoopTest, MessageBoxFromAWorkerThreadIsShownOnTheGuiThread) {
  ASSERT_TRUE(vclqt::InstallScreenHooks());
  QThread* boxThread = nullptr;
  QString text;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    boxThread = box->thread();
    text = box->text();
    box->button(QMessageBox::Retry)->click();
  });
  answerer.start(0);
  std::atomic<int> answer{0};
  QEventLoop loop;
  std::thread worker([&] {
    answer = win::MessageBox(nullptr, "Firmware update failed", "Ambrett",
                             win::MB_RETRYCANCEL | win::MB_ICONERROR);
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  EXPECT_EQ(answer.load(), win::IDRETRY);
  EXPECT_EQ(boxThread, qApp->thread());
  EXPECT_EQ(text, "Firmware update failed");
}

TEST_F(LoopTest, MessageBoxButtonsFollowTheBoxType) {
  ASSERT_TRUE(vclqt::InstallScreenHooks());
  struct Case {
    win::UINT type;
    QMessageBox::StandardButton press;  // NoButton: close with Escape
    int expected;
  } cases[] = {{win::MB_OK, QMessageBox::Ok, win::IDOK},
               {win::MB_YESNOCANCEL, QMessageBox::NoButton, win::IDCANCEL},
               {win::MB_YESNO | win::MB_DEFBUTTON2, QMessageBox::Yes, win::IDYES},
               {win::MB_ABORTRETRYIGNORE, QMessageBox::Ignore, win::IDIGNORE}};
  for (const Case& c : cases) {
    QTimer::singleShot(0, [&c] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      if (c.type == (win::MB_YESNO | win::MB_DEFBUTTON2)) {
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      }
      if (c.press == QMessageBox::NoButton)
        QTest::keyClick(box, Qt::Key_Escape);
      else
        box->button(c.press)->click();
    });
    EXPECT_EQ(win::MessageBox(nullptr, "text", "caption", c.type), c.expected) << c.type;
  }
}

TEST_F(LoopTest, ModelsOwnRunAlsoKeepsTheScreenLive) {
  // The model's loop asks for idle time before it blocks: Qt runs there, so a click reaches the
  // model and a timer still fires on time.
  auto* button = new vcl::TButton(form);
  button->SetParent(form);
  int clicks = 0, fires = 0;
  button->OnClick = [&](vcl::TObject*) { ++clicks; };
  auto* timer = new vcl::TTimer(form);
  timer->SetInterval(100);
  timer->SetOnTimer([&](vcl::TObject*) {
    if (++fires == 2)
      QTimer::singleShot(0, [button] {
        QTest::mouseClick(vclqt::TQtWidgetset::Instance().WidgetFor(button), Qt::LeftButton);
      });
    if (fires == 4) vcl::Application->Terminate();
  });
  vcl::Application->Run();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(fires, 4);
}

TEST_F(LoopTest, ExceptionInATimerGoesToTheApplicationAndTheLoopGoesOn) {
  std::vector<std::string> reported;
  vcl::Application->OnException = [&](vcl::TObject*, const std::exception& e) {
    reported.push_back(e.what());
  };
  auto* timer = new vcl::TTimer(form);
  timer->SetInterval(100);
  int fires = 0;
  timer->SetOnTimer([&](vcl::TObject*) {
    if (++fires == 3) vcl::Application->Terminate();
    if (fires < 3) throw vcl::Exception("Device not responding");
  });
  vclqt::Run();
  vcl::Application->OnException = nullptr;
  EXPECT_EQ(fires, 3);
  EXPECT_EQ(reported, (std::vector<std::string>{"Device not responding", "Device not responding"}));
}

}  // namespace

namespace {

// The screen pacer: a sync runs at most once per interval counted from the end of the last one,
// and a held-back sync tells the loop how long it may wait for it.
TEST(ScreenPacer, HoldsSyncsBackWithinTheIntervalAndNamesTheWait) {
  vclqt::TScreenPacer pacer(100);
  EXPECT_TRUE(pacer.Due(5000)) << "the first sync always runs";
  EXPECT_EQ(pacer.WaitMs(5000), -1);
  pacer.Done(5150);  // a slow paint: 150 ms
  pacer.ModelRan();
  struct Step {
    int64_t now;
    bool due;
    int64_t wait;  // WaitMs right after
  } steps[] = {
      {5160, false, 90},  // 10 ms after the paint ended: held back, due at 5250
      {5200, false, 50},
      {5249, false, 1},
      {5250, true, 0},  // due: runs (the held-back flag stays until Done)
  };
  for (const Step& s : steps) {
    EXPECT_EQ(pacer.Due(s.now), s.due) << s.now;
    if (!s.due) {
      EXPECT_TRUE(pacer.Pending());
      EXPECT_EQ(pacer.WaitMs(s.now), s.wait) << s.now;
    }
  }
  EXPECT_EQ(pacer.WaitMs(5300), 0) << "an overdue held-back sync is due now";
  pacer.Done(5260);
  EXPECT_FALSE(pacer.Pending());
  EXPECT_EQ(pacer.WaitMs(5270), -1) << "nothing held back after the sync ran";
  pacer.ModelRan();
  EXPECT_FALSE(pacer.Due(5300));
  EXPECT_TRUE(pacer.Due(5360));
}

// Without the model running since the last sync nothing is due or held back, however long the
// loop waits: an idle program does not repaint its windows every interval.
TEST(ScreenPacer, NoSyncWhileTheModelIsIdle) {
  vclqt::TScreenPacer pacer(100);
  ASSERT_TRUE(pacer.Due(0));
  pacer.Done(80);
  for (int64_t now : {90, 180, 1000, 60000}) {
    EXPECT_FALSE(pacer.Due(now)) << now;
    EXPECT_FALSE(pacer.Pending()) << now;
    EXPECT_EQ(pacer.WaitMs(now), -1) << now;
  }
  pacer.ModelRan();
  EXPECT_TRUE(pacer.Due(60000)) << "the model ran: its changes reach the screen";
  pacer.Done(60010);
  EXPECT_FALSE(pacer.Due(70000));
}

}  // namespace
