/*
 * Shows message boxes and common dialogs, and lets a program replace or script the answers. The
 * message functions lead to MessageDlgPosHelp, which calls an installed routine or else builds a
 * TMessageForm, shows it modally and frees it. The form creates real buttons but can also answer
 * through a system message box, and each finished ShowModal is added to a log. Common dialogs take
 * their result from a queue of scripts, then from a fallback handler. The routine, log, queue and
 * handler are shared by the whole process.
 */
#include "vcl/Dialogs.h"

#include <algorithm>

#include "ScriptQueue.h"
#include "win/hooks.h"

namespace vcl {

namespace {

// A static inside a function is created on first use, so code that runs during static
// initialisation can already reach it. The other shared values here follow the same pattern.
TMessageDlgRoutine& Routine() {
  static TMessageDlgRoutine routine;
  return routine;
}

std::vector<TMessageDlgRecord>& DlgLog() {
  static std::vector<TMessageDlgRecord> log;
  return log;
}

detail::ScriptQueue<TDialogScript>& DialogScripts() {
  static detail::ScriptQueue<TDialogScript> q;
  return q;
}
TDialogScript& UnscriptedDialog() {
  static TDialogScript h;
  return h;
}

struct ButtonInfo {
  TMsgDlgBtn btn;
  const char* name;
  const char* caption;
  TModalResult result;
};
// The row order is the order of the buttons from left to right, and it also decides which one
// becomes the default.
const ButtonInfo kButtons[] = {{mbYes, "Yes", "&Yes", mrYes},
                               {mbNo, "No", "&No", mrNo},
                               {mbOK, "OK", "OK", mrOk},
                               {mbCancel, "Cancel", "Cancel", mrCancel},
                               {mbAbort, "Abort", "&Abort", mrAbort},
                               {mbRetry, "Retry", "&Retry", mrRetry},
                               {mbIgnore, "Ignore", "&Ignore", mrIgnore},
                               {mbAll, "All", "&All", mrAll},
                               {mbNoToAll, "NoToAll", "N&o to All", mrNoToAll},
                               {mbYesToAll, "YesToAll", "Yes to &All", mrYesToAll},
                               {mbHelp, "Help", "&Help", mrNone},
                               {mbClose, "Close", "&Close", mrClose}};

}  // namespace

// Returns the previous routine so that the caller can restore it; an empty one brings back the
// standard dialog.
TMessageDlgRoutine SetMessageDlgRoutine(TMessageDlgRoutine R) {
  std::swap(Routine(), R);
  return R;
}

String MessageDlgCaption(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning:
      return "Warning";
    case mtError:
      return "Error";
    case mtInformation:
      return "Information";
    case mtConfirmation:
      return "Confirm";
    default:
      return Application ? Application->Title() : String();
  }
}

TMessageForm::TMessageForm(TComponent* AOwner, const String& Msg, TMsgDlgType DlgType,
                           TMsgDlgButtons Buttons)
    : TForm(AOwner), message_(Msg), type_(DlgType), buttons_(Buttons) {
  SetBorderStyle(bsDialog);
  Position = poScreenCenter;
  SetCaption(MessageDlgCaption(DlgType));
  auto* label = new TLabel(this);
  label->SetName("Message");
  label->SetParent(this);
  label->WordWrap = true;
  label->SetCaption(Msg);
  label->SetLeft(60);
  label->SetTop(16);
  int x = 0, count = 0;
  for (const auto& b : kButtons)
    if (Buttons.Contains(b.btn)) ++count;
  // Each button takes 83 pixels, 75 plus a gap of 8, and the last gap is not part of the row.
  // Three buttons under a short text give a width of 269 and a row of 241, so x starts at 14 and
  // the right margin is 14 as well.
  int width = std::max(label->Width() + 80, count * 83 + 20);
  SetClientWidth(width);
  SetClientHeight(label->Height() + 70);
  x = (width - (count * 83 - 8)) / 2;
  bool defaultSet = false;
  for (const auto& b : kButtons) {
    if (!Buttons.Contains(b.btn)) continue;
    auto* btn = new TButton(this);
    btn->SetName(b.name);
    btn->SetParent(this);
    btn->SetCaption(b.caption);
    btn->ModalResult = b.result;
    btn->SetBounds(x, label->Height() + 34, 75, 25);
    // The first of Yes and OK in table order becomes the default, so Yes wins when both are
    // present. No acts as the cancel button only if there is no Cancel.
    if (!defaultSet && (b.btn == mbOK || b.btn == mbYes)) btn->Default = defaultSet = true;
    if (b.btn == mbCancel || (b.btn == mbNo && !Buttons.Contains(mbCancel))) btn->Cancel = true;
    x += 83;
  }
}

TMessageForm::~TMessageForm() = default;

unsigned TMessageForm::MessageBoxType() const {
  unsigned icon = 0;
  switch (type_) {
    case mtWarning:
      icon = win::MB_ICONWARNING;
      break;
    case mtError:
      icon = win::MB_ICONERROR;
      break;
    case mtConfirmation:
      icon = win::MB_ICONQUESTION;
      break;
    case mtInformation:
      icon = win::MB_ICONINFORMATION;
      break;
    default:
      break;
  }
  // The nearest system button set; later rows win (as the program's own message window maps).
  unsigned type = win::MB_OK;
  const auto& b = buttons_;
  // The tests run from weak to strong, each overriding the one before. Retry with Cancel first
  // becomes MB_ABORTRETRYIGNORE and is then corrected by the last test to MB_RETRYCANCEL. Yes, No
  // and YesToAll end as MB_YESNOCANCEL.
  if (b.Contains(mbOK)) type = b.Contains(mbCancel) ? win::MB_OKCANCEL : win::MB_OK;
  if (b.Contains(mbYes)) type = b.Contains(mbCancel) ? win::MB_YESNOCANCEL : win::MB_YESNO;
  if (b.Contains(mbAbort) || b.Contains(mbRetry) || b.Contains(mbIgnore))
    type = win::MB_ABORTRETRYIGNORE;
  if (b.Contains(mbAll) || b.Contains(mbNoToAll) || b.Contains(mbYesToAll))
    type = win::MB_YESNOCANCEL;
  if (!b.Contains(mbOK) && !b.Contains(mbYes) && b.Contains(mbRetry) && b.Contains(mbCancel) &&
      !b.Contains(mbAbort))
    type = win::MB_RETRYCANCEL;
  return type | icon;
}

bool TMessageForm::DefaultModal() {
  int answer = win::MessageBox(nullptr, message_.c_str(), Caption().c_str(), MessageBoxType());
  // MessageBox returns 0 when it fails, which is treated as a cancel; other answers are used
  // directly as the modal result.
  SetModalResult(answer != 0 ? answer : mrCancel);
  return true;
}

TModalResult TMessageForm::ShowModal() {
  TModalResult r = TForm::ShowModal();
  // Logged after the form has closed, because the result is part of the record. An exception from
  // the base call leaves no entry.
  DlgLog().push_back({message_, Caption(), type_, buttons_, r});
  return r;
}

TMessageForm* CreateMessageDialog(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons) {
  // Application owns the form, but callers that are done with it should free it rather than let it
  // live until the program ends.
  auto* f = new TMessageForm(Application, Msg, DlgType, Buttons);
  f->AfterConstruction();
  return f;
}

std::vector<TMessageDlgRecord> TakeMessageDlgLog() {
  std::vector<TMessageDlgRecord> out;
  // The swap hands over the records and leaves the log empty, so a second call returns only newer
  // dialogs.
  out.swap(DlgLog());
  return out;
}

int StandardMessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                       int X, int Y, const String& HelpFile) {
  std::unique_ptr<TMessageForm> f(CreateMessageDialog(Msg, DlgType, Buttons));
  f->HelpContext = HelpCtx;
  f->HelpFile = HelpFile;
  // One coordinate of zero or more is enough to give up centring; a negative one keeps the form's
  // present value. With X 200 and Y -1, only the left edge moves.
  if (X >= 0 || Y >= 0) {
    f->Position = poDesigned;
    f->SetBounds(X >= 0 ? X : f->Left(), Y >= 0 ? Y : f->Top(), f->Width(), f->Height());
  }
  TModalResult r = f->ShowModal();
  // The pointer deletes the form if something above throws. The normal path releases it and calls
  // Free, so that BeforeDestruction runs first.
  f.release()->Free();
  return r;
}

int MessageDlgPosHelp(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                      int X, int Y, const String& HelpFile) {
  // The message functions in this unit pass through here, so an installed routine sees their calls
  // too. StandardMessageDlg bypasses it, which lets a routine call it without recursion.
  if (Routine()) return Routine()(Msg, DlgType, Buttons, HelpCtx, X, Y, HelpFile);
  return StandardMessageDlg(Msg, DlgType, Buttons, HelpCtx, X, Y, HelpFile);
}

int MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) {
  return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, -1, -1, "");
}

int MessageDlgPos(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                  int X, int Y) {
  return MessageDlgPosHelp(Msg, DlgType, Buttons, HelpCtx, X, Y, "");
}

void ShowMessage(const String& Msg) { MessageDlgPosHelp(Msg, mtCustom, {mbOK}, 0, -1, -1, ""); }

// ---------------------------------------------------------------- common dialogs

void ScriptDialog(TDialogScript Script, const String& Match) {
  DialogScripts().Push(std::move(Script), Match);
}
size_t PendingDialogScripts() { return DialogScripts().Size(); }
void ClearDialogScripts() { DialogScripts().Clear(); }
TDialogScript SetUnscriptedDialogHandler(TDialogScript Handler) {
  std::swap(UnscriptedDialog(), Handler);
  return Handler;
}

bool TCommonDialog::Execute() {
  if (OnShow) OnShow(this);
  bool result = false;
  TDialogScript script;
  // A matching queued script comes before the fallback handler. With neither, the result stays
  // false, as if the user had cancelled, and OnClose still runs.
  if (DialogScripts().Take(*this, script)) {
    result = script(*this);
  } else if (UnscriptedDialog()) {
    result = UnscriptedDialog()(*this);
  }
  if (OnClose) OnClose(this);
  return result;
}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute() {
  // Names from an earlier run must go, or the count test below would keep them in place of the new
  // choice.
  files_.Clear();
  bool ok = TCommonDialog::Execute();
  if (!ok) return false;
  // The extension is added before the name enters the list, so both agree. A DefaultExt of "txt"
  // or ".txt" turns "report" into "report.txt"; a list filled while the dialog ran is left as it
  // is.
  if (!DefaultExt.empty() && !FileName.empty() && ExtractFileExt(FileName).empty())
    FileName += "." + (DefaultExt[0] == '.' ? DefaultExt.substr(1) : DefaultExt);
  if (files_.Count() == 0 && !FileName.empty()) files_.Add(FileName);
  return true;
}

TColorDialog::~TColorDialog() = default;

}  // namespace vcl
