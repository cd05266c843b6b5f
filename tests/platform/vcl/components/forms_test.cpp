// Forms, the message loop and message windows; actions and menus.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "modal_guard.h"
#include "vcl/ActnList.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Menus.h"
#include "vcl/UserInput.h"
#include "win/hooks.h"
#include "win/messages.h"

using namespace vcl;

namespace {

// The edit and the button are created with the form as owner, so they go when the form goes, and
// FindComponent can reach them by the names set here. Scripts rely on those names.
class TOptionsForm : public TForm {
 public:
  explicit TOptionsForm(TComponent* owner) : TForm(owner) {
    SetName("frmOptions");
    SetCaption("Options");
    edtName = new TEdit(this);
    edtName->SetName("edtName");
    edtName->SetParent(this);
    btnOk = new TButton(this);
    btnOk->SetName("btnOk");
    btnOk->SetParent(this);
    // This result is what lets a plain click on the button end ShowModal with mrOk.
    btnOk->ModalResult = mrOk;
    OnShow = [this](TObject*) { ++shows; };
  }
  TEdit* edtName;
  TButton* btnOk;
  int shows = 0;
};

TEST(Forms, ScriptedModalFormReturnsTheScriptsResult) {
  std::unique_ptr<TOptionsForm> f(TCustomForm::Create<TOptionsForm>(nullptr));
  // ShowModal does not return until the form has a result, so the script has to be queued first;
  // it then runs against the open form from inside the call.
  ScriptModalForm(
      [](TCustomForm& form) {
        // The cast is unchecked, so the name has to stay in step with the control type built in
        // the constructor.
        auto* e = static_cast<TEdit*>(form.FindComponent("edtName"));
        user::Type(*e, "abc");
        form.SetModalResult(mrYes);
      },
      "frmOptions");
  EXPECT_EQ(f->ShowModal(), mrYes);
  EXPECT_EQ(f->edtName->Text(), "abc");
  EXPECT_EQ(f->shows, 1);
  // ShowModal hides the form but does not free it, which is why the same object can be shown again
  // below.
  EXPECT_FALSE(f->Visible());
  // A script may press the form's button instead of choosing a result itself.
  ScriptModalForm(
      [](TCustomForm& form) { user::Click(*static_cast<TButton*>(form.FindComponent("btnOk"))); });
  EXPECT_EQ(f->ShowModal(), mrOk);
  // Both scripts have been used up. One left in the queue could answer a form in a later test.
  EXPECT_EQ(PendingModalScripts(), 0u);
}

TEST(Forms, CloseQueryKeepsAModalFormOpenUntilAllowed) {
  std::unique_ptr<TOptionsForm> f(TCustomForm::Create<TOptionsForm>(nullptr));
  int asked = 0;
  // The first query makes asked 1, and 1 > 1 refuses the close; the second makes it 2 and allows
  // it.
  f->OnCloseQuery = [&](TObject*, bool& can) { can = ++asked > 1; };
  auto* t = new TTimer(f.get());
  t->SetInterval(50);
  // The first result is refused; the timer (firing in the modal loop) tries again.
  t->SetOnTimer([&](TObject*) { f->SetModalResult(mrCancel); });
  ScriptModalForm([](TCustomForm& form) { form.SetModalResult(mrOk); });
  // The refused mrOk must not stick: the result comes from the timer's later attempt.
  EXPECT_EQ(f->ShowModal(), mrCancel);
  EXPECT_EQ(asked, 2);
}

TEST(Forms, UnscriptedModalFormFailsTheTest) {
  std::unique_ptr<TOptionsForm> f(TCustomForm::Create<TOptionsForm>(nullptr));
  // Starting from mrNone proves that the mrCancel checked below was returned by ShowModal and is
  // not a leftover.
  TModalResult r = mrNone;
  // The macro swallows the expected failure and checks that its text holds both the class name and
  // the caption. The call still returns, so a forgotten script cannot hang the run.
  EXPECT_NONFATAL_FAILURE(r = f->ShowModal(), "unscripted modal form TOptionsForm [Options]");
  EXPECT_EQ(r, mrCancel);
}

// The timer callback is a plain function pointer and cannot capture, so its count lives at
// namespace scope and the test resets it before starting the timer.
int threadTicks = 0;
void ThreadTimerProc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) { ++threadTicks; }

TEST(Forms, TimerAndPostedMessagesFireWhileAMessageWindowIsOpen) {
  std::unique_ptr<TForm> owner(TCustomForm::Create<TForm>(nullptr));
  int ticks = 0, posted = 0;
  auto hwnd =
      win::AllocateHWnd([&](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
        if (m == win::WM_APP + 7) ++posted;
        return 0;
      });
  auto* t = new TTimer(owner.get());
  t->SetInterval(100);
  // At 100 ms a tick, the third one comes at 300 ms and answers whichever form is active, here the
  // message window.
  t->SetOnTimer([&](TObject*) {
    if (++ticks == 3) Screen->ActiveForm()->SetModalResult(mrNo);
  });
  // Nothing in this test pumps messages between this post and MessageDlg, so the count can only
  // reach 1 through the nested loop.
  win::PostMessage(hwnd, win::WM_APP + 7, 0, 0);
  threadTicks = 0;
  // With no window the timer belongs to the thread and the requested id is ignored; the returned
  // id is the one KillTimer needs.
  win::UINT_PTR threadTimer = win::SetTimer(nullptr, 0, 120, ThreadTimerProc);
  // The script leaves the message window open: the nested loop runs until the timer answers.
  ScriptModalForm([](TCustomForm&) {}, "TMessageForm");
  EXPECT_EQ(MessageDlg("Keep waiting?", mtConfirmation, mbYesNo, 0), mrNo);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(threadTicks, 2);  // at 120 and 240 ms; the TTimer answered at 300 ms
  // No owner frees this timer, unlike the TTimer, so it has to be stopped by hand or it would go
  // on ticking.
  win::KillTimer(nullptr, threadTimer);
  win::DeallocateHWnd(hwnd);
}

// A confirmation path of the kind the program has: ask, then act on the answer.
String SaveChanges() {
  switch (MessageDlg("Save changes to \"a.cfg\"?", mtConfirmation, mbYesNoCancel, 0)) {
    case mrYes:
      return "saved";
    case mrNo:
      return "discarded";
    // Cancel lands here together with every result other than yes and no, so an unexpected answer
    // discards nothing.
    default:
      return "kept open";
  }
}

TEST(MessageWindows, ScriptedAnswersDriveAConfirmationPath) {
  // Answers are used in the order they are queued, one per message. The first also names a piece
  // of the expected text; the other two give only the answer.
  win::ScriptMessageBoxAnswer(win::IDYES, "a.cfg");
  win::ScriptMessageBoxAnswer(win::IDNO);
  win::ScriptMessageBoxAnswer(win::IDCANCEL);
  EXPECT_EQ(SaveChanges(), "saved");
  EXPECT_EQ(SaveChanges(), "discarded");
  EXPECT_EQ(SaveChanges(), "kept open");
  auto log = TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Text, "Save changes to \"a.cfg\"?");
  // SaveChanges passes no caption, so this one is derived from mtConfirmation.
  EXPECT_EQ(log[0].Caption, "Confirm");
  EXPECT_EQ(log[0].DlgType, mtConfirmation);
  EXPECT_EQ(log[0].Buttons, mbYesNoCancel);
  EXPECT_EQ(log[1].Answer, mrNo);
  // The same three questions are logged again at the message box level, where the button set and
  // the message type have been turned into one flag value.
  auto boxes = win::TakeMessageBoxLog();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].type, win::MB_YESNOCANCEL | win::MB_ICONQUESTION);
}

TEST(MessageWindows, UnscriptedMessageFailsWithItsText) {
  EXPECT_NONFATAL_FAILURE(ShowMessage("Device not found"), "Device not found");
  EXPECT_NONFATAL_FAILURE(win::MessageBox(nullptr, "Raw box text", "Cap", win::MB_OK),
                          "Raw box text");
}

TEST(MessageWindows, MessageFormHasTheButtonsAndTheRoutineCanBeReplaced) {
  // The form is only built and inspected, not shown, so this part needs no script.
  std::unique_ptr<TMessageForm> f(
      CreateMessageDialog("Retry?", mtWarning, {mbAbort, mbRetry, mbIgnore}));
  // Each button is a component named after its caption, which makes a missing or extra button easy
  // to check by name.
  ASSERT_NE(f->FindComponent("Retry"), nullptr);
  EXPECT_EQ(static_cast<TButton*>(f->FindComponent("Ignore"))->ModalResult, mrIgnore);
  EXPECT_EQ(f->FindComponent("OK"), nullptr);
  EXPECT_EQ(f->Caption(), "Warning");
  EXPECT_EQ(f->MessageBoxType(), win::MB_ABORTRETRYIGNORE | win::MB_ICONWARNING);

  String seen;
  // The setter returns the routine it replaces. Keep it, because the lambda refers to a local
  // string and must not stay installed after the test.
  auto previous = SetMessageDlgRoutine(
      [&](const String& m, TMsgDlgType, TMsgDlgButtons b, int ctx, int x, int, const String&) {
        // Message, help context and x are joined, so 12 and 30 in the result show that the
        // arguments arrive in the right places.
        seen = m + "/" + IntToStr(ctx) + "/" + IntToStr(x);
        return b.Contains(mbYesToAll) ? mrYesToAll : mrOk;
      });
  EXPECT_EQ(MessageDlgPos("Copy all?", mtConfirmation, {mbYes, mbYesToAll}, 12, 30, 40),
            mrYesToAll);
  EXPECT_EQ(seen, "Copy all?/12/30");
  SetMessageDlgRoutine(previous);
}

TEST(Application, EscapedExceptionIsShownAndAbortStaysSilent) {
  auto hwnd =
      win::AllocateHWnd([](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
        if (m == win::WM_APP + 1) throw EConvertError("'x' is not a valid integer value");
        if (m == win::WM_APP + 2) Abort();
        return 0;
      });
  // The abort is posted first, so the error behind it is reached only if the loop carries on after
  // an abort.
  win::PostMessage(hwnd, win::WM_APP + 2, 0, 0);
  win::PostMessage(hwnd, win::WM_APP + 1, 0, 0);
  // One answer is enough for two exceptions because only the conversion error opens a message.
  win::ScriptMessageBoxAnswer(win::IDOK, "valid integer");
  Application->ProcessMessages();
  auto log = TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);  // the abort showed nothing
  // The shown text ends in a full stop that the exception's own message does not have.
  EXPECT_EQ(log[0].Text, "'x' is not a valid integer value.");
  EXPECT_EQ(log[0].DlgType, mtError);
  win::DeallocateHWnd(hwnd);
}

TEST(Application, OnMessageSeesEveryMessageFirstAndMayKeepItFromItsWindow) {
  std::string got;
  auto hwnd =
      win::AllocateHWnd([&](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
        // Messages are recorded as offsets from WM_APP, so WM_APP + 2 would appear as "2;".
        got += std::to_string(m - win::WM_APP) + ";";
        return 0;
      });
  std::string filtered;
  Application->OnMessage = [&](win::MSG& m, bool& handled) {
    filtered += std::to_string(m.message - win::WM_APP) + ";";
    // Only the second message is marked as handled; the others go on to the window.
    handled = m.message == win::WM_APP + 2;
  };
  // The model's own loop, and a toolkit loop that pumps the win queue with the application's
  // filter installed, treat the messages alike.
  for (int round = 0; round < 2; ++round) {
    got.clear(), filtered.clear();
    for (int i = 1; i <= 3; ++i) win::PostMessage(hwnd, win::WM_APP + i, 0, 0);
    if (round == 0) {
      Application->ProcessMessages();
    } else {
      // The filter's return value tells the pump whether the message was consumed, which carries
      // the handled flag from OnMessage over to the other loop.
      win::MessageFilter previous =
          win::SetMessageFilter([](win::MSG& m) { return Application->FilterMessage(m); });
      win::PumpMessages();
      // The old filter goes back before the checks, so a failing check cannot leave this one
      // installed.
      win::SetMessageFilter(std::move(previous));
    }
    EXPECT_EQ(filtered, "1;2;3;") << round;
    // Message 2 is missing here although the filter saw it: handled stops delivery, not
    // observation.
    EXPECT_EQ(got, "1;3;") << round;
  }
  // The handler refers to locals of this test while Application lives on, so it has to be removed
  // before they go out of scope.
  Application->OnMessage = nullptr;
  win::DeallocateHWnd(hwnd);
}

TEST(Application, LoopHooksRunWhereTheModelWaitsAndProcesses) {
  // The wait hook runs only when HandleMessage would block (after OnIdle) and survives a program
  // that sets OnIdle; the process hook runs in every ProcessMessages and before a message
  // HandleMessage found waiting; a hook's exception goes to the application's handler.
  std::string trail;
  auto hwnd =
      win::AllocateHWnd([&](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
        if (m == win::WM_APP) trail += "msg;";
        return 0;
      });
  Application->OnIdle = [&](TObject*, bool&) { trail += "idle;"; };
  // Each setter returns the previous hook. Both are expected to be empty, which also shows that no
  // earlier test left one behind.
  TMessageLoopHook oldWait = SetMessageWaitHook([&] {
    trail += "wait;";
    win::PostMessage(hwnd, win::WM_APP, 0, 0);  // what the toolkit's wait ends with
  });
  TMessageLoopHook oldProcess = SetProcessEventsHook([&] { trail += "process;"; });
  EXPECT_FALSE(oldWait);
  EXPECT_FALSE(oldProcess);
  win::PostMessage(hwnd, win::WM_APP, 0, 0);
  Application->HandleMessage();  // a message waits: the toolkit's turn, no idle, no wait
  Application->HandleMessage();  // empty: idle, the wait, then its message
  Application->ProcessMessages();
  // The first HandleMessage gives "process;msg;", the second "idle;wait;msg;", and ProcessMessages
  // on the empty queue adds only "process;".
  EXPECT_EQ(trail, "process;msg;idle;wait;msg;process;");
  std::vector<std::string> reported;
  // With a handler assigned the error is reported here and opens no message window, so no answer
  // is scripted.
  Application->OnException = [&](TObject*, const std::exception& e) {
    reported.push_back(e.what());
  };
  SetProcessEventsHook([] { throw EConvertError("toolkit failed"); });
  Application->ProcessMessages();
  EXPECT_EQ(reported, (std::vector<std::string>{"toolkit failed"}));
  // Clearing the hook returns the old one; a non-empty result shows that replacing the process
  // hook left the wait hook in place.
  EXPECT_TRUE(SetMessageWaitHook(nullptr));
  SetProcessEventsHook(nullptr);
  Application->OnException = nullptr;
  Application->OnIdle = nullptr;
  win::DeallocateHWnd(hwnd);
}

TEST(Application, ReleaseFreesTheFormFromTheLoopAndCloseRunsItsAction) {
  // A raw pointer is right here: caFree makes the loop delete the form, and a smart pointer would
  // delete it a second time.
  auto* f = TCustomForm::Create<TOptionsForm>(nullptr);
  f->Show();
  TCloseAction chosen = caFree;
  f->OnClose = [&](TObject*, TCloseAction& a) { a = chosen; };
  f->Close();
  // Close hides the form at once but only schedules its release, so the object is still registered
  // until messages are processed.
  EXPECT_TRUE(Screen->IsForm(f));
  EXPECT_FALSE(f->Visible());
  Application->ProcessMessages();
  // The form is gone by now. The pointer serves only as a value to look up and must not be
  // dereferenced.
  EXPECT_FALSE(Screen->IsForm(f));

  std::unique_ptr<TOptionsForm> g(TCustomForm::Create<TOptionsForm>(nullptr));
  g->Show();
  // With caNone the close is dropped and the form stays open, so the smart pointer remains its
  // owner.
  chosen = caNone;
  g->OnClose = [&](TObject*, TCloseAction& a) { a = chosen; };
  g->Close();
  EXPECT_TRUE(g->Visible());
}

TEST(Application, FormSizesFollowTheBorderStyle) {
  std::unique_ptr<TForm> f(TCustomForm::Create<TForm>(nullptr));
  f->SetClientWidth(300);
  f->SetClientHeight(200);
  // The default border adds 16 to the width and 39 to the height: 300 + 16 and 200 + 39.
  EXPECT_EQ(f->Width(), 316);
  EXPECT_EQ(f->Height(), 239);
  f->SetBorderStyle(bsDialog);
  EXPECT_EQ(f->ClientWidth(), 300);
  // Changing the border keeps the client area and recomputes the outer size: 300 + 6 for a dialog
  // frame.
  EXPECT_EQ(f->Width(), 306);
  f->Position = poScreenCenter;
  f->Show();
  EXPECT_EQ(f->Left(), (Screen->Width() - 306) / 2);
  EXPECT_EQ(Screen->ActiveForm(), f.get());
}

TEST(Actions, AutoCheckFlipsBeforeTheHandlerAndGroupsStayExclusive) {
  // The list is declared before the actions, so it is destroyed after them and outlives their
  // links to it.
  TActionList list(nullptr);
  TAction a(nullptr), b(nullptr);
  a.SetActionList(&list);
  b.SetActionList(&list);
  a.AutoCheck = b.AutoCheck = true;
  bool seenChecked = false;
  a.OnExecute = [&](TObject*) { seenChecked = a.Checked(); };
  EXPECT_TRUE(a.Execute());
  EXPECT_TRUE(seenChecked);
  a.Execute();
  EXPECT_FALSE(a.Checked());

  a.SetGroupIndex(3);
  b.SetGroupIndex(3);
  // Both actions share group 3 in one list, so executing the second has to clear this check.
  a.SetChecked(true);
  b.Execute();
  EXPECT_TRUE(b.Checked());
  EXPECT_FALSE(a.Checked());
  b.Execute();  // a grouped item stays checked when chosen again
  EXPECT_TRUE(b.Checked());
  a.SetEnabled(false);
  EXPECT_FALSE(a.Execute());
}

TEST(Actions, LinkedControlsAndMenuItemsFollowTheAction) {
  std::unique_ptr<TForm> f(TCustomForm::Create<TForm>(nullptr));
  auto* act = new TAction(f.get());
  act->SetCaption("&Open");
  f->Show();
  auto* btn = new TButton(f.get());
  btn->SetParent(f.get());
  btn->SetAction(act);
  TMainMenu* menu = new TMainMenu(f.get());
  auto* file = new TMenuItem(f.get());
  file->SetCaption("&File");
  menu->Items()->Add(file);
  auto* open = new TMenuItem(f.get());
  open->SetAction(act);
  file->Add(open);
  // The shortcut is set after the menu item was linked, so the item can only have it if later
  // changes are passed on.
  act->SetShortCut(ShortCut('O', {ssCtrl}));
  int runs = 0;
  act->OnExecute = [&](TObject*) { ++runs; };
  user::Click(*btn);
  open->Click();
  // IsShortCut does more than answer: it runs the matching item. That is the third run, after the
  // button click and the menu click.
  EXPECT_TRUE(menu->IsShortCut(ShortCut('O', {ssCtrl})));
  EXPECT_EQ(runs, 3);
  act->SetEnabled(false);
  EXPECT_FALSE(btn->Enabled());
  EXPECT_FALSE(open->Enabled);
  EXPECT_EQ(ShortCutToText(open->ShortCut), "Ctrl+O");
  // Find ignores both the accelerator mark and the case, so "file" matches "&File".
  EXPECT_EQ(menu->Items()->Find("file"), file);
  file->Delete(0);  // items removed at run time are freed
  EXPECT_EQ(file->Count(), 0);
  // Freeing the menu item also unlinked it from the action, which leaves the button as the only
  // client. The open pointer is dangling from here on.
  EXPECT_EQ(act->ClientCount(), 1);
}

TEST(Menus, PopupRunsOnPopupAndRadioItemsAreExclusive) {
  TPopupMenu pm(nullptr);
  int popups = 0;
  pm.OnPopup = [&](TObject*) { ++popups; };
  auto* a = new TMenuItem(nullptr);
  auto* b = new TMenuItem(nullptr);
  a->RadioItem = b->RadioItem = true;
  a->AutoCheck = b->AutoCheck = true;
  pm.Items()->Add(a);
  // Inserting at 0 puts this item ahead of the one already added, hence the MenuIndex of 0 below.
  pm.Items()->Insert(0, b);
  pm.Popup(10, 20);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(pm.PopupPoint(), (TPoint{10, 20}));
  a->Click();
  b->Click();
  EXPECT_TRUE(b->Checked());
  EXPECT_FALSE(a->Checked());
  EXPECT_EQ(b->MenuIndex(), 0);
  // The menu holds two items, so index 5 is out of range and raises an error instead of returning
  // null.
  EXPECT_THROW(pm.Items()->Items(5), EMenuError);
}

TEST(Dialogs, FileDialogsAreScripted) {
  TSaveDialog d(nullptr);
  d.DefaultExt = "csv";
  d.Filter = "CSV files (*.csv)|*.csv";
  // The script plays the user: it fills in the dialog, and its return value becomes the result of
  // Execute. It serves one call only.
  ScriptDialog([](TCommonDialog& dlg) {
    static_cast<TSaveDialog&>(dlg).FileName = "/tmp/out";
    return true;
  });
  EXPECT_TRUE(d.Execute());
  // The chosen name has no extension, so DefaultExt is appended.
  EXPECT_EQ(d.FileName, "/tmp/out.csv");
  EXPECT_EQ(d.Files().Count(), 1);
  EXPECT_FALSE(d.Execute());  // nobody answers: cancelled
}

}  // namespace
