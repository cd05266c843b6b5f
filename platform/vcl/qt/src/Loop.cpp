// The application loop on Qt: Qt's event loop runs, and the GUI thread's win queue is pumped
// inside it. A posted message makes the queue's wake-up descriptor readable (a socket notifier
// pumps then); the next thread timer (TTimer, SetTimer) is due after GetNextTimerDeadline (a
// single-shot Qt timer, re-armed after each pump). On the virtual clock the timer is armed at
// zero and the pump waits on the win clock for the deadline, so the clock jumps there without
// real waiting. On the real clock the screen is brought in line after the model ran, at most
// every 100 ms (a sync repaints in software and would otherwise starve the 10 ms device timers;
// an idle program does not repaint at all). Nested Qt loops (modal dialogs, message boxes) pump
// the queue the same way.
//
// The model's own modal loop (ShowModal) waits in the win queue; while it would block there,
// Qt runs in a nested loop that ends as soon as the queue has something or a user event was
// handed to the model (the application's message-wait hook is where the model asks). Before
// each message the model's loop takes, Qt handles its waiting events (the process hook), so
// timers that are always due leave a modal form painted and answering.
// ProcessMessages (long loops of the model) lets Qt handle its waiting events, without blocking.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>

#include "Loop.h"
#include "ScreenPacer.h"
#include "vcl/Forms.h"
#include "vclqt/Screen.h"
#include "vclqt/Widgetset.h"
#include "win/clock.h"
#include "win/messages.h"

namespace vclqt {

namespace {

void ReportError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    if (vcl::Application) vcl::Application->HandleException(vcl::Application);
  }
}

class TQueueDriver {
 public:
  TQueueDriver() {
    int fd = win::GetQueueWakeHandle();
    if (fd >= 0) {
      notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
      QObject::connect(notifier_, &QSocketNotifier::activated, qApp, [this] { Wake(); });
    }
    timer_ = new QTimer(qApp);
    timer_->setSingleShot(true);
    // Thread timers of 10 to 20 ms (device polling) need Qt's precise timers, not coarse ones.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, qApp, [this] { TimerDue(); });
    auto* dispatcher = QAbstractEventDispatcher::instance(qApp->thread());
    // Before Qt waits: bring the screen in line, arm the timer; while Qt waits in poll, this
    // thread is off the win clock so other threads' timed waits can move it.
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, qApp, [this] {
      // A quit taken by the model's own loop (a modal form's GetMessage) ends the run too.
      if (running_ && !quitting_ && vcl::Application && vcl::Application->Terminated()) {
        quitting_ = true;
        QCoreApplication::exit(exitCode_);
        return;
      }
      SyncScreen();
      Rearm();
      outside_.emplace();
    });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, qApp,
                     [this] { outside_.reset(); });
    // The application's active state follows Qt's (OnActivate, OnDeactivate).
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                     [](Qt::ApplicationState st) {
                       if (vcl::Application)
                         TQtWidgetset::Instance().RunUser(
                             [st] { vcl::Application->SetActive(st == Qt::ApplicationActive); });
                     });
    TQtWidgetset::Instance().OnUserActionDone = [this] {
      pacer_.ModelRan();
      if (modelWait_) modelWait_->quit();
    };
  }

  // Pumps the win queue now (unless the model's own loop is the one waiting for it).
  void Pump() {
    outside_.reset();
    if (modelWait_) {
      modelWait_->quit();
      return;
    }
    if (pumping_) return;
    pacer_.ModelRan();
    bool quit = false;
    // A handler's exception goes to the application's handler (its message box pumps the queue
    // again, so pumping is off meanwhile), then the pump goes on with the rest.
    for (;;) {
      pumping_ = true;
      std::exception_ptr error;
      try {
        // The application's message event sees every message the pump takes.
        win::MessageFilter previous = win::SetMessageFilter(
            [](win::MSG& m) { return vcl::Application && vcl::Application->FilterMessage(m); });
        struct Restore {
          win::MessageFilter& f;
          ~Restore() { win::SetMessageFilter(std::move(f)); }
        } restore{previous};
        win::PumpMessages(&quit);
      } catch (...) {
        error = std::current_exception();
      }
      pumping_ = false;
      if (!error) break;
      ReportError(error);
    }
    if (quit) {
      win::MSG msg{};
      int code = 0;
      if (win::PeekMessage(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE))
        code = static_cast<int>(msg.wParam);
      exitCode_ = code;
      if (vcl::Application) vcl::Application->Terminate();
      // Terminate posts WM_QUIT again; the run is over, so it goes.
      win::PeekMessage(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE);
      if (running_) {
        quitting_ = true;
        QCoreApplication::exit(code);
      }
    }
    SyncScreen();
    Rearm();
  }

  // The screen follows the model after a pump and before Qt waits; on the real clock at most
  // once per pacing interval (see ScreenPacer.h), on the virtual clock every time.
  void SyncScreen() {
    if (win::GetClockMode() == win::ClockMode::Virtual) {
      TQtWidgetset::Instance().Sync();
      return;
    }
    if (!pacer_.Due(RealMs())) return;
    TQtWidgetset::Instance().Sync();
    pacer_.Done(RealMs());
  }
  static int64_t RealMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void Rearm() {
    if (quitting_) return;
    win::DWORD d = win::GetNextTimerDeadline();
    bool virtualClock = win::GetClockMode() == win::ClockMode::Virtual;
    // A held-back screen sync is due too: the timer's pump brings it.
    if (!virtualClock && pacer_.Pending()) {
      const int64_t wait = pacer_.WaitMs(RealMs());
      if (d == win::INFINITE || static_cast<int64_t>(d) > wait) d = static_cast<win::DWORD>(wait);
    }
    if (d == win::INFINITE) {
      timer_->stop();
      return;
    }
    int ms = virtualClock ? 0 : static_cast<int>(std::min<win::DWORD>(d, 0x7FFFFFFF));
    if (!timer_->isActive() || timer_->remainingTime() > ms) timer_->start(ms);
  }

  // Runs Qt until the win queue has work for the model's loop; see the file's comment.
  void WaitForModel() {
    QEventLoop loop;
    // A modal form opened from inside this wait waits in its own loop; when it is done the
    // outer wait ends too, so the outer modal loop looks at its result again.
    QEventLoop* outer = modelWait_;
    modelWait_ = &loop;
    pacer_.ModelRan();  // the model's own loop ran up to this wait
    // Paced like the main loop's sync: an unpaced repaint of every window can outlast the
    // timers' intervals, so they are due again after each one.
    SyncScreen();
    Rearm();
    bool ready = win::GetNextTimerDeadline() == 0;
    win::MSG msg{};
    if (!ready) ready = win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
    if (!ready) loop.exec();
    modelWait_ = outer;
    if (outer) outer->quit();
    // The model's loop then waits in GetMessage: after a user event it gets a WM_NULL to
    // return with, so it looks at the modal result again.
    if (win::GetNextTimerDeadline() != 0 &&
        !win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE))
      win::PostMessage(nullptr, win::WM_NULL, 0, 0);
  }

  // Qt handles what waits now (repaints, input); the win queue is the caller's to handle.
  void ProcessQtEvents() {
    if (inProcess_) return;
    inProcess_ = true;
    struct Done {
      bool& f;
      ~Done() { f = false; }
    } done{inProcess_};
    // Paced: the model's loops run this before every message they take.
    pacer_.ModelRan();
    SyncScreen();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }

  void BeginRun() {
    quitting_ = false;
    exitCode_ = 0;
  }
  // Qt's own loop runs the rest of the run. Only while it runs is a quit passed on to Qt: an
  // exit told to Qt with no loop of its running stays set until its next exec, and every Qt
  // loop entered meanwhile (a modal form's wait, a message box) would end at once.
  void RunQt() {
    running_ = true;
    QApplication::exec();
    running_ = false;
    quitting_ = false;
  }
  int ExitCode() const { return exitCode_; }
  bool InModelWait() const { return modelWait_ != nullptr; }

 private:
  void Wake() { Pump(); }
  void TimerDue() {
    if (modelWait_) {
      modelWait_->quit();
      return;
    }
    // On the virtual clock the deadline is reached by a timed wait on the win clock.
    if (win::GetClockMode() == win::ClockMode::Virtual) {
      win::DWORD d = win::GetNextTimerDeadline();
      if (d != win::INFINITE && d > 0) win::WaitMessage(d);
    }
    Pump();
  }

  // 100 ms: the screen stays live to the eye, and the timers keep most of the thread.
  TScreenPacer pacer_{100};
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
  QEventLoop* modelWait_ = nullptr;
  std::optional<win::OutsideClockScope> outside_;
  bool pumping_ = false;
  bool inProcess_ = false;
  bool quitting_ = false;
  bool running_ = false;
  int exitCode_ = 0;
};

TQueueDriver* driver = nullptr;

}  // namespace

void StartQueueDriver() {
  if (driver || !qApp) return;
  driver = new TQueueDriver;
  // The model's loops wait through the application's hooks: a modal loop's wait runs Qt until
  // the win queue has work; ProcessMessages lets Qt handle its waiting events first.
  vcl::SetMessageWaitHook([] {
    if (driver && qApp && QThread::currentThread() == qApp->thread()) driver->WaitForModel();
  });
  vcl::SetProcessEventsHook([] {
    if (driver && qApp && QThread::currentThread() == qApp->thread()) driver->ProcessQtEvents();
  });
}

void PumpQueueNow() {
  if (driver) driver->Pump();
}

int Run() {
  if (!EnsureApplication()) return 1;
  StartQueueDriver();
  driver->BeginRun();
  vcl::TApplication* app = vcl::Application;
  app->ResetTerminated();
  if (app->MainForm() && app->ShowMainForm) app->MainForm()->Show();
  // Work queued before the loop (posted messages, due timers) runs first; it may end the run.
  driver->Pump();
  if (!app->Terminated()) driver->RunQt();
  TQtWidgetset::Instance().Sync();
  TQtWidgetset::Instance().FlushDeletions();
  return driver->ExitCode();
}

}  // namespace vclqt
