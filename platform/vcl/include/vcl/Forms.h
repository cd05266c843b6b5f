// Forms: TCustomForm/TForm, TFrame, TApplication with its message loop on the win queue, and
// TScreen.
//
// A form builds its controls in code while it is loading (csLoading on the form and its tree);
// CreateForm / TCustomForm::Create<T> end the loading and run OnCreate. Outer size = client size
// plus the frame of the border style (sizeable 16 x 39, single and dialog 6 x 29, tool windows
// 6 x 23 and 16 x 33, none 0).
//
// The message loop, ProcessMessages and every modal loop pump the calling thread's win queue, so
// thread timers, posted messages and TTimer fire in them. ShowModal first offers the form to
// the modal scripts (ScriptModalForm): a script gets the form when ShowModal starts, may set its
// controls and choose the modal result; without a result the nested loop runs until a handler
// sets one. A form no script took goes to its DefaultModal (a message form asks the process's
// message-box hook) and then to the unscripted handler when one is set (tests fail there).
#pragma once

#include <functional>
#include <vector>

#include "vcl/Controls.h"
#include "vcl/Menus.h"
#include "win/messages.h"

namespace vcl {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
enum TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormStateItem { fsCreating, fsVisible, fsShowing, fsModal, fsCreatedMDIChild, fsActivated };
using TFormState = TSet<TFormStateItem>;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

  // Makes a form of class T, ends its loading and runs OnCreate.
  template <class T, class... A>
  static T* Create(TComponent* AOwner, A&&... args) {
    T* f = new T(AOwner, std::forward<A>(args)...);
    f->AfterConstruction();
    return f;
  }
  // Ends the loading of the form and its controls and runs OnCreate (once).
  void AfterConstruction();
  void BeforeDestruction() override;

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle V);
  TBorderIcons BorderIcons{biSystemMenu, biMinimize, biMaximize};
  TFormStyle FormStyle = fsNormal;
  TWindowState WindowState = wsNormal;
  TPosition Position = poDefaultPosOnly;
  bool KeyPreview = false;
  bool Scaled = true;
  bool AutoScroll = false;
  int PixelsPerInch = 96;
  TMainMenu* Menu = nullptr;
  TFormState FormState() const { return formState_; }

  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetClientWidth(int V) override;
  void SetClientHeight(int V) override;
  TPoint ClientOrigin() const override;
  // The frame of the border style: outer minus client size.
  TPoint FrameSize() const;

  TWinControl* ActiveControl() const { return FocusedControl(); }
  void SetActiveControl(TWinControl* Control);
  bool Active() const;

  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult V) { modalResult_ = V; }

  void SetVisible(bool Value) override;
  void Show();
  void Hide();
  // Modal: sets mrCancel. Else OnCloseQuery, OnClose with caHide (caFree for the main form),
  // then the action.
  void Close();
  bool CloseQuery();
  // Frees the form once the messages now queued have been handled.
  void Release();
  virtual TModalResult ShowModal();
  void BringToFront() {}

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnDestroy;
  std::function<void(TObject* Sender)> OnPaint;

  // Called by ShowModal when no script took the form; returns true when it set a result.
  virtual bool DefaultModal() { return false; }
  void Activate();
  void Deactivate();

 protected:
  void DoClose(TCloseAction& Action);
  void Position_();

 private:
  TFormBorderStyle borderStyle_ = bsSizeable;
  TFormState formState_;
  TModalResult modalResult_ = mrNone;
  bool created_ = false;
  bool destroyFired_ = false;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// A frame: a container with its own controls, placed on a form.
class TFrame : public TCustomControl {
 public:
  explicit TFrame(TComponent* AOwner) : TCustomControl(AOwner) { SetBounds(0, 0, 320, 240); }
};

// The form of a control's tree; null when the control sits on none.
TCustomForm* GetParentForm(const TControl* Control);

// ---- modal scripting (tests) ----

using TModalScript = std::function<void(TCustomForm& Form)>;
// Queues a script for the next modal form whose class name or name is Match (any form when
// empty). Scripts are taken in order of queueing, the first that matches.
void ScriptModalForm(TModalScript Script, const String& Match = "");
size_t PendingModalScripts();
void ClearModalScripts();
// Handler for a modal form no script took and that has no default answer; returns the modal
// result. Returns the previous handler.
using TUnscriptedModalHandler = std::function<TModalResult(TCustomForm& Form)>;
TUnscriptedModalHandler SetUnscriptedModalHandler(TUnscriptedModalHandler Handler);

// ---- application ----

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
using TMessageEvent = std::function<void(win::MSG& Msg, bool& Handled)>;

// Hooks of a toolkit that runs its own event loop on the GUI thread (the widgetset). The wait
// hook runs in HandleMessage (and so in every modal loop) when no message waits and OnIdle is
// done, just before it blocks in the win queue: the toolkit keeps its screen and input running
// and returns once the queue has work (or posts a message to end the wait). The process hook
// runs in ProcessMessages before the win queue is handled: the toolkit handles its own waiting
// events without blocking. Both are process-wide, so a program's own OnIdle does not disturb
// them; each setter returns the hook it replaces (empty: none).
using TMessageLoopHook = std::function<void()>;
TMessageLoopHook SetMessageWaitHook(TMessageLoopHook Hook);
TMessageLoopHook SetProcessEventsHook(TMessageLoopHook Hook);

class TApplication : public TComponent {
 public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  void Initialize() {}
  // Makes a form of class T owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& Reference) {
    T* f = new T(this);
    Reference = f;
    if (!mainForm_) mainForm_ = f;
    f->AfterConstruction();
  }
  // Shows the main form and runs the loop until Terminate or WM_QUIT.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  void ResetTerminated() { terminated_ = false; }
  // Handles every message waiting now (posted messages, due timers).
  void ProcessMessages();
  // Waits for one message (or timer) and handles it.
  void HandleMessage();
  // The top-level handler: EAbort is silent, else OnException or ShowException.
  void HandleException(TObject* Sender);
  void ShowException(const std::exception& E);
  // A system message box owned by the application window.
  int MessageBox(const String& Text, const String& Caption, unsigned Flags);

  TCustomForm* MainForm() const { return mainForm_; }
  void SetMainForm(TCustomForm* F) { mainForm_ = F; }
  // Window of the application (made on first use by the calling thread).
  uintptr_t Handle();
  String Title() const;
  void SetTitle(const String& V) {
    title_ = V;
    titleSet_ = true;
  }
  String ExeName() const;
  int HintPause = 500;
  int HintHidePause = 2500;
  bool ShowHint = true;
  bool ShowMainForm = true;
  String HelpFile;
  bool Active() const { return active_; }

  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TExceptionEvent OnException;
  TIdleEvent OnIdle;
  TNotifyEvent OnHint;
  // Runs over every message the application's loop takes, before it is dispatched; a handler that
  // sets Handled keeps the message from its window.
  TMessageEvent OnMessage;
  // Runs OnMessage over Msg; true when it handled the message. A toolkit loop that pumps the win
  // queue itself installs this as the thread's message filter.
  bool FilterMessage(win::MSG& Msg);

  // Sets the application's active state (the widgetset calls it on focus changes).
  void SetActive(bool V);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void DispatchOne(const void* msg);
  TCustomForm* mainForm_ = nullptr;
  uintptr_t handle_ = 0;
  bool terminated_ = false;
  bool active_ = true;
  String title_;
  bool titleSet_ = false;
};

// Message the application posts to itself to free a released form.
inline constexpr unsigned CM_RELEASE = 0xB000 + 33;

struct TMonitor {
  int MonitorNum = 0;
  TRect BoundsRect;
  TRect WorkareaRect;
  bool Primary = false;
  int Width() const { return BoundsRect.Width(); }
  int Height() const { return BoundsRect.Height(); }
};

class TScreen : public TComponent {
 public:
  explicit TScreen(TComponent* AOwner);
  ~TScreen() override;
  TCursor Cursor = crDefault;
  TCustomForm* ActiveForm() const { return activeForm_; }
  TWinControl* ActiveControl() const;
  int Width() const { return monitors_.empty() ? 0 : monitors_[0].Width(); }
  int Height() const { return monitors_.empty() ? 0 : monitors_[0].Height(); }
  int PixelsPerInch = 96;
  int MonitorCount() const { return static_cast<int>(monitors_.size()); }
  const TMonitor& Monitors(int Index) const;
  // Replaces the monitor layout (the widgetset and tests set it; one 1920 x 1080 by default).
  void SetMonitors(const std::vector<TMonitor>& M);
  int FormCount() const { return static_cast<int>(forms_.size()); }
  TCustomForm* Forms(int Index) const;
  bool IsForm(const TCustomForm* F) const;
  TFont HintFont;

 private:
  friend class TCustomForm;
  std::vector<TCustomForm*> forms_;
  std::vector<TMonitor> monitors_;
  TCustomForm* activeForm_ = nullptr;
};

extern TApplication* Application;
extern TScreen* Screen;

}  // namespace vcl
