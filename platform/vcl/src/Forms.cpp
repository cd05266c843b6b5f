/*
 * Implements forms, the application object with its message loop, and the screen that lists the
 * forms. A form registers with the screen when constructed, holds back its events until
 * AfterConstruction, and is then shown, activated and closed through virtual steps that fire its
 * handlers. ShowModal runs a nested loop on the application's HandleMessage until a modal result
 * survives the close questions. Deferred frees travel as posted messages to the application's
 * hidden window. Exceptions from dispatched messages and hooks end in HandleException, so the loop
 * goes on.
 */
#include "vcl/Forms.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <unistd.h>

#include "ScriptQueue.h"
#include "vcl/Dialogs.h"
#include "win/messages.h"
#include "win/hooks.h"

namespace vcl {

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// Builds both globals during static initialization. The form constructor uses Screen without a
// check, so no form may be constructed before this has run.
struct GlobalsInit {
  GlobalsInit() {
    Screen = new TScreen(nullptr);
    Application = new TApplication(nullptr);
  }
} globalsInit;

// A static inside a function exists from its first use, so scripts can be queued even while other
// static objects are being initialized.
detail::ScriptQueue<TModalScript>& ModalScripts() {
  static detail::ScriptQueue<TModalScript> scripts;
  return scripts;
}
TUnscriptedModalHandler& UnscriptedHandler() {
  static TUnscriptedModalHandler handler;
  return handler;
}

}  // namespace

// Queues a script that ShowModal takes and runs in place of a user once the form is shown.
void ScriptModalForm(TModalScript Script, const String& Match) {
  ModalScripts().Push(std::move(Script), Match);
}
size_t PendingModalScripts() { return ModalScripts().Size(); }
void ClearModalScripts() { ModalScripts().Clear(); }
// Hands back the previous handler, so that a caller can put it in place again afterwards.
TUnscriptedModalHandler SetUnscriptedModalHandler(TUnscriptedModalHandler Handler) {
  std::swap(UnscriptedHandler(), Handler);
  return Handler;
}

TCustomForm* GetParentForm(const TControl* Control) {
  return Control ? Control->GetParentForm() : nullptr;
}

// ---------------------------------------------------------------- form

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  // Stays open until AfterConstruction calls EndLoading; in between, SetVisible changes the flag
  // without firing events.
  BeginLoading();
  formState_.Include(fsCreating);
  SetVisible(false);
  SetColor(clBtnFace);
  Screen->forms_.push_back(this);
  left_ = 0, top_ = 0;
  // The frame is added so that the client area starts at 320x240; with a sizeable frame the form
  // is 336x279.
  SetBounds(0, 0, 320 + FrameSize().X, 240 + FrameSize().Y);
}

TCustomForm::~TCustomForm() {
  // Skipped if it already ran; the flag keeps OnDestroy from firing twice.
  if (!destroyFired_) BeforeDestruction();
  Destroying_();
  auto& f = Screen->forms_;
  // Leaves the list, so IsForm is false for this address from now on; CM_RELEASE and ShowModal
  // depend on that.
  f.erase(std::remove(f.begin(), f.end(), this), f.end());
  if (Screen->activeForm_ == this) Screen->activeForm_ = nullptr;
  if (Application && Application->MainForm() == this) Application->SetMainForm(nullptr);
}

void TCustomForm::BeforeDestruction() {
  if (destroyFired_) return;
  destroyFired_ = true;
  // A form that never got through AfterConstruction had no OnCreate, so it gets no OnDestroy.
  if (OnDestroy && created_) OnDestroy(this);
}

void TCustomForm::AfterConstruction() {
  // Show and ShowModal both call this, so repeated calls must do nothing. The flag is set before
  // OnCreate, which may itself call Show.
  if (created_) return;
  created_ = true;
  EndLoading();
  Realign();
  // Lifted before OnCreate, so a handler that shows the form gets the full showing sequence.
  formState_.Exclude(fsCreating);
  if (OnCreate) OnCreate(this);
}

// What the frame adds in total: X is the left and right border together, Y the caption plus the
// bottom border.
TPoint TCustomForm::FrameSize() const {
  switch (borderStyle_) {
    case bsNone:
      return {0, 0};
    case bsSingle:
    case bsDialog:
      return {6, 29};
    case bsToolWindow:
      return {6, 23};
    case bsSizeToolWin:
      return {16, 33};
    case bsSizeable:
    default:
      return {16, 39};
  }
}

void TCustomForm::SetBorderStyle(TFormBorderStyle V) {
  // The client area keeps its size; the outer size follows the new frame.
  int cw = ClientWidth(), ch = ClientHeight();
  // The client size is measured before this line because it depends on the style: a 336x279
  // sizeable form becomes 326x269 as a dialog, with 320x240 inside both times.
  borderStyle_ = V;
  SetBounds(left_, top_, cw + FrameSize().X, ch + FrameSize().Y);
  Realign();
}

// A form smaller than its frame has an empty client area, not a negative one.
int TCustomForm::ClientWidth() const { return std::max(0, width_ - FrameSize().X); }
int TCustomForm::ClientHeight() const { return std::max(0, height_ - FrameSize().Y); }
void TCustomForm::SetClientWidth(int V) { SetWidth(V + FrameSize().X); }
void TCustomForm::SetClientHeight(int V) { SetHeight(V + FrameSize().Y); }

TPoint TCustomForm::ClientOrigin() const {
  TPoint f = FrameSize();
  // Half of X is one border, and Y less that border is the caption side: a sizeable frame puts the
  // client area 8 right of and 31 below the corner.
  return {left_ + f.X / 2, top_ + f.Y - f.X / 2};
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  // Null is allowed; any other control must lie inside this form.
  if (Control && !ContainsControl(Control))
    throw EInvalidOperation("Invalid parent for the active control");
  MoveFocus(Control);
}

bool TCustomForm::Active() const { return Screen->ActiveForm() == this; }

void TCustomForm::Activate() {
  TCustomForm* prev = Screen->activeForm_;
  if (prev == this) return;
  // The old form is deactivated first, so its OnDeactivate runs while no form is active. This form
  // is entered before OnActivate, so Active() is true in that handler.
  if (prev) prev->Deactivate();
  Screen->activeForm_ = this;
  formState_.Include(fsActivated);
  Fire(OnActivate);
}

void TCustomForm::Deactivate() {
  if (Screen->activeForm_ == this) Screen->activeForm_ = nullptr;
  Fire(OnDeactivate);
}

void TCustomForm::Position_() {
  int sw = Screen->Width(), sh = Screen->Height();
  switch (Position) {
    case poScreenCenter:
    case poDesktopCenter:
      SetBounds((sw - width_) / 2, (sh - height_) / 2, width_, height_);
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      // Without a reference form, or when that is this form itself, the screen is used. Against a
      // reference at left 100 and 800 wide, a form 400 wide goes to 100 + 200 = 300.
      TCustomForm* ref = Position == poOwnerFormCenter ? dynamic_cast<TCustomForm*>(Owner())
                                                       : Application->MainForm();
      if (ref && ref != this)
        SetBounds(ref->Left() + (ref->Width() - width_) / 2,
                  ref->Top() + (ref->Height() - height_) / 2, width_, height_);
      else
        SetBounds((sw - width_) / 2, (sh - height_) / 2, width_, height_);
      break;
    }
    default:
      break;
  }
}

void TCustomForm::SetVisible(bool Value) {
  if (Visible() == Value) return;
  TWinControl::SetVisible(Value);
  // While loading or being created only the flag changes; no positioning, events or activation.
  if (Loading() || formState_.Contains(fsCreating)) return;
  if (Value) {
    formState_.Include(fsVisible);
    // Keeps a handler that toggles visibility during OnShow from starting the sequence again.
    if (!formState_.Contains(fsShowing)) {
      formState_.Include(fsShowing);
      // Placed before OnShow, so the handler sees the final position and can still move the form.
      // This happens on every showing.
      Position_();
      Fire(OnShow);
      formState_.Exclude(fsShowing);
    }
    Activate();
  } else {
    formState_.Exclude(fsVisible);
    Fire(OnHide);
    // OnHide runs while the form is still the active one; deactivation follows.
    if (Screen->activeForm_ == this) Deactivate();
  }
}

void TCustomForm::Show() {
  // Must come first, since SetVisible on a form still being created would skip OnShow and
  // activation.
  AfterConstruction();
  SetVisible(true);
}

void TCustomForm::Hide() { SetVisible(false); }

bool TCustomForm::CloseQuery() {
  // Closing is allowed unless the handler says otherwise.
  bool can = true;
  if (OnCloseQuery && CanFire()) OnCloseQuery(this, can);
  return can;
}

void TCustomForm::DoClose(TCloseAction& Action) {
  if (OnClose && CanFire()) OnClose(this, Action);
}

void TCustomForm::Close() {
  // A modal form only records the wish here; the loop in ShowModal asks OnCloseQuery and OnClose,
  // so they are not asked twice.
  if (formState_.Contains(fsModal)) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // The default the OnClose handler starts from: the main form is freed, any other is just hidden.
  TCloseAction action = (Application && Application->MainForm() == this) ? caFree : caHide;
  DoClose(action);
  if (action == caNone) return;
  // Closing the main form ends the application for every action but caNone. With caFree it is only
  // hidden here, not released; the other actions go on to the switch.
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
    if (action == caFree) {
      Hide();
      return;
    }
  }
  switch (action) {
    case caHide:
      Hide();
      break;
    case caMinimize:
      WindowState = wsMinimized;
      break;
    case caFree:
      Release();
      break;
    default:
      break;
  }
}

// Hides at once but frees later through the queue, so handlers of this form that are still on the
// call stack can finish first.
void TCustomForm::Release() {
  Hide();
  win::PostMessage(reinterpret_cast<win::HWND>(Application->Handle()), CM_RELEASE,
                   reinterpret_cast<win::WPARAM>(this), 0);
}

TModalResult TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || formState_.Contains(fsModal))
    throw EInvalidOperation("Cannot make a visible window modal");
  // Runs before the modal flag is set and the previous form is noted, so OnCreate does its work
  // outside the modal state.
  AfterConstruction();
  formState_.Include(fsModal);
  TCustomForm* previous = Screen->ActiveForm();
  modalResult_ = mrNone;
  // Undoes the modal state however the function is left, exceptions included. The form is hidden
  // before the previous one is activated again, and IsForm is asked before prev is touched, as it
  // may have been freed meanwhile.
  struct Restore {
    TCustomForm* f;
    TCustomForm* prev;
    ~Restore() {
      f->formState_.Exclude(fsModal);
      f->Hide();
      if (prev && Screen->IsForm(prev) && prev->Visible()) prev->Activate();
    }
  } restore{this, previous};
  Show();
  TModalScript script;
  // A queued script goes first. Only without one, and only if DefaultModal declines, is the
  // unscripted handler asked for a result.
  if (ModalScripts().Take(*this, script)) {
    script(*this);
  } else if (!DefaultModal() && UnscriptedHandler()) {
    modalResult_ = UnscriptedHandler()(*this);
    // A handler that gives no result counts as cancel, so the loop does not wait for input.
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
  }
  for (;;) {
    if (modalResult_ != mrNone) {
      // Closing a modal form asks OnCloseQuery and OnClose; either may keep it open.
      if (!CloseQuery()) {
        // Back to mrNone, so the form stays open and the loop goes on with the next message.
        modalResult_ = mrNone;
      } else {
        TCloseAction action = caHide;
        DoClose(action);
        // Only caNone matters here; any other action lets the form close, and Restore hides it.
        if (action == caNone) modalResult_ = mrNone;
      }
      if (modalResult_ != mrNone) break;
    }
    // Shutdown does not ask the form's handlers; the result is mrCancel.
    if (Application->Terminated()) {
      modalResult_ = mrCancel;
      break;
    }
    Application->HandleMessage();
  }
  return modalResult_;
}

// ---------------------------------------------------------------- application

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}
TApplication::~TApplication() {
  Destroying_();
  DestroyComponents();
  if (handle_) win::DeallocateHWnd(reinterpret_cast<win::HWND>(handle_));
}

// Creates the hidden window on first use. It receives the CM_RELEASE messages posted by Release.
uintptr_t TApplication::Handle() {
  if (!handle_) {
    handle_ = reinterpret_cast<uintptr_t>(win::AllocateHWnd(
        [](win::HWND, win::UINT msg, win::WPARAM wp, win::LPARAM) -> win::LRESULT {
          if (msg == CM_RELEASE) {
            auto* f = reinterpret_cast<TCustomForm*>(wp);
            // Only a form that still exists is freed (it may have gone in the meantime).
            if (Screen->IsForm(f)) f->Free();
          }
          return 0;
        }));
  }
  return handle_;
}

String TApplication::Title() const {
  if (titleSet_) return title_;
  String exe = ExeName();
  String name = ExtractFileName(exe);
  String ext = ExtractFileExt(name);
  // Without a title set, the program's file name less its extension: demo.bin gives "demo".
  return name.substr(0, name.size() - ext.size());
}

String TApplication::ExeName() const {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the length comes from its result; on failure the name
  // is empty.
  return n > 0 ? String(buf, static_cast<size_t>(n)) : String();
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == mainForm_) mainForm_ = nullptr;
}

void TApplication::Terminate() {
  // The flag stops loops that test it, and the quit message wakes one that is blocked in
  // GetMessage.
  terminated_ = true;
  win::PostQuitMessage(0);
}

bool TApplication::FilterMessage(win::MSG& Msg) {
  if (!OnMessage) return false;
  bool handled = false;
  TMessageEvent handler = OnMessage;  // a copy: the handler may replace itself
  handler(Msg, handled);
  return handled;
}

void TApplication::DispatchOne(const void* m) {
  // A local copy, which OnMessage may change before it is translated and dispatched.
  win::MSG msg = *static_cast<const win::MSG*>(m);
  try {
    if (FilterMessage(msg)) return;
    win::TranslateMessage(&msg);
    win::DispatchMessage(&msg);
  } catch (...) {
    HandleException(this);
  }
}

namespace {
TMessageLoopHook& WaitHook() {
  static TMessageLoopHook hook;
  return hook;
}
TMessageLoopHook& ProcessHook() {
  static TMessageLoopHook hook;
  return hook;
}
// Setters and loops of any thread meet here.
std::mutex& HookLock() {
  static std::mutex m;
  return m;
}
// Returns the old hook, so callers can chain or restore it.
TMessageLoopHook SwapHook(TMessageLoopHook& Slot, TMessageLoopHook Hook) {
  std::lock_guard lock(HookLock());
  return std::exchange(Slot, std::move(Hook));
}
// Runs a hook from a copy: the hook may replace itself while it runs.
void RunHook(const TMessageLoopHook& Hook, TApplication* App) {
  // Copied under the lock but run outside it: the hook may call a setter, which takes the same
  // lock and would otherwise deadlock.
  TMessageLoopHook run;
  {
    std::lock_guard lock(HookLock());
    run = Hook;
  }
  if (!run) return;
  try {
    run();
  } catch (...) {
    App->HandleException(App);
  }
}
}  // namespace

TMessageLoopHook SetMessageWaitHook(TMessageLoopHook Hook) {
  return SwapHook(WaitHook(), std::move(Hook));
}
TMessageLoopHook SetProcessEventsHook(TMessageLoopHook Hook) {
  return SwapHook(ProcessHook(), std::move(Hook));
}

// Drains the queue without blocking. A quit message sets terminated_ and leaves whatever is queued
// behind it.
void TApplication::ProcessMessages() {
  RunHook(ProcessHook(), this);
  win::MSG msg{};
  while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    if (msg.message == win::WM_QUIT) {
      terminated_ = true;
      break;
    }
    DispatchOne(&msg);
  }
}

// Handles one message and blocks if there is none. An empty queue first gives OnIdle and the wait
// hook their turn; a quit message in either branch sets terminated_ and is not dispatched.
void TApplication::HandleMessage() {
  win::MSG msg{};
  if (!win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
    bool done = true;
    if (OnIdle) {
      try {
        OnIdle(this, done);
      } catch (...) {
        HandleException(this);
      }
    }
    // The toolkit runs while the model would block; it ends its wait when the queue has work.
    RunHook(WaitHook(), this);
    // GetMessage returns zero for the quit message.
    if (!win::GetMessage(&msg, nullptr, 0, 0)) {
      terminated_ = true;
      return;
    }
  } else if (msg.message == win::WM_QUIT) {
    terminated_ = true;
    return;
  } else {
    // The toolkit's events (paint, input) wait in their own queue: they get a turn before each
    // message, else timers that are always due would starve them.
    RunHook(ProcessHook(), this);
  }
  DispatchOne(&msg);
}

void TApplication::Run() {
  // Shown here rather than at creation, so ShowMainForm can still be turned off before Run.
  if (mainForm_ && ShowMainForm) mainForm_->Show();
  while (!terminated_) HandleMessage();
}

// Call only from inside a catch block: the rethrow recovers the current exception to sort it by
// type, and without one it ends the process.
void TApplication::HandleException(TObject*) {
  try {
    throw;
  } catch (const EAbort&) {
    // silent by design
  } catch (const std::exception& e) {
    if (OnException)
      OnException(this, e);
    else
      ShowException(e);
  } catch (...) {
    // Something thrown that is no std::exception is wrapped, so OnException gets an object with a
    // text in this case too.
    Exception e("Unknown exception");
    if (OnException)
      OnException(this, e);
    else
      ShowException(e);
  }
}

void TApplication::ShowException(const std::exception& E) {
  String msg = E.what();
  // Adds a full stop after characters that sort above it, such as letters and digits: "Disk full"
  // becomes "Disk full.", while "Stop!" stays. The cast makes bytes of non-ASCII text count as
  // above it too.
  if (!msg.empty() && static_cast<unsigned char>(msg.back()) > '.') msg += '.';
  MessageDlgPosHelp(msg, mtError, {mbOK}, 0, -1, -1, "");
}

int TApplication::MessageBox(const String& Text, const String& Caption, unsigned Flags) {
  return win::MessageBox(reinterpret_cast<win::HWND>(Handle()), Text.c_str(), Caption.c_str(),
                         Flags);
}

void TApplication::SetActive(bool V) {
  // Handlers hear only real changes, and active_ already holds the new value when they run.
  if (active_ == V) return;
  active_ = V;
  if (V && OnActivate) OnActivate(this);
  if (!V && OnDeactivate) OnDeactivate(this);
}

// ---------------------------------------------------------------- screen

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {
  TMonitor m;
  // One primary monitor stands in until SetMonitors replaces the list; its work area leaves out
  // the bottom 40 pixels.
  m.BoundsRect = Rect(0, 0, 1920, 1080);
  m.WorkareaRect = Rect(0, 0, 1920, 1040);
  m.Primary = true;
  monitors_.push_back(m);
  HintFont.SetName("Segoe UI");
  HintFont.SetSize(9);
}

TScreen::~TScreen() = default;

TWinControl* TScreen::ActiveControl() const {
  return activeForm_ ? activeForm_->ActiveControl() : nullptr;
}

const TMonitor& TScreen::Monitors(int Index) const {
  if (Index < 0 || Index >= MonitorCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return monitors_[static_cast<size_t>(Index)];
}

void TScreen::SetMonitors(const std::vector<TMonitor>& M) {
  monitors_ = M;
  // Numbers follow the position in the list, whatever the caller had filled in.
  for (size_t i = 0; i < monitors_.size(); ++i) monitors_[i].MonitorNum = static_cast<int>(i);
}

TCustomForm* TScreen::Forms(int Index) const {
  if (Index < 0 || Index >= FormCount())
    throw EListError("List index out of bounds (" + IntToStr(Index) + ")");
  return forms_[static_cast<size_t>(Index)];
}

// Looks for the address without dereferencing it, so it can be asked about a form that may already
// be freed.
bool TScreen::IsForm(const TCustomForm* F) const {
  return std::find(forms_.begin(), forms_.end(), F) != forms_.end();
}

}  // namespace vcl
