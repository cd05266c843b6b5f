// Dialogs: the message routines (MessageDlg, MessageDlgPos, MessageDlgPosHelp, ShowMessage), the
// standard message form, and the common dialogs (open, save, colour).
//
// Every message routine ends in one replaceable routine (SetMessageDlgRoutine), which the
// program may replace with its own message window. The standard routine builds the standard
// message form and shows it modally: a modal script may take it (ScriptModalForm with
// "TMessageForm"); otherwise the form asks the process's message-box hook of win (the same hook
// win::MessageBox uses), so a test answers with win::ScriptMessageBoxAnswer and an unscripted
// window fails the test with its text. Every message form records its text, caption, kind,
// buttons and answer (TakeMessageDlgLog).
//
// Common dialogs run Execute through their own scripts (ScriptDialog); without one, the
// unscripted dialog handler answers (the default cancels).
#pragma once

#include <functional>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace vcl {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
using TMsgDlgButtons = TSet<TMsgDlgBtn>;
inline const TMsgDlgButtons mbYesNo{mbYes, mbNo};
inline const TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline const TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline const TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};

using TMessageDlgRoutine =
    std::function<int(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                      int X, int Y, const String& HelpFile)>;
// Installs the routine behind every message routine (empty: the standard one); returns the
// previous routine.
TMessageDlgRoutine SetMessageDlgRoutine(TMessageDlgRoutine Routine);
// The platform's own routine: the standard message form, shown modally.
int StandardMessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                       int X, int Y, const String& HelpFile);

int MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
int MessageDlgPos(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                  int X, int Y);
int MessageDlgPosHelp(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                      int X, int Y, const String& HelpFile);
void ShowMessage(const String& Msg);

// The standard message form: a label "Message" with the text and one button per kind of
// button, named "Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll",
// "YesToAll", "Help", "Close", each with its modal result.
class TMessageForm : public TForm {
 public:
  TMessageForm(TComponent* AOwner, const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);
  ~TMessageForm() override;
  const String& Message() const { return message_; }
  TMsgDlgType DlgType() const { return type_; }
  TMsgDlgButtons Buttons() const { return buttons_; }
  String HelpFile;
  // The system box type of the same icon and buttons.
  unsigned MessageBoxType() const;
  TModalResult ShowModal() override;
  bool DefaultModal() override;

 private:
  String message_;
  TMsgDlgType type_;
  TMsgDlgButtons buttons_;
};

// Caption of a message kind ("Warning", "Error", "Information", "Confirm"; the application's
// title for mtCustom).
String MessageDlgCaption(TMsgDlgType DlgType);
TMessageForm* CreateMessageDialog(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons);

struct TMessageDlgRecord {
  String Text;
  String Caption;
  TMsgDlgType DlgType;
  TMsgDlgButtons Buttons;
  int Answer;
};
// The message forms shown since the last call, oldest first.
std::vector<TMessageDlgRecord> TakeMessageDlgLog();

// ---- common dialogs ----

class TCommonDialog : public TComponent {
 public:
  explicit TCommonDialog(TComponent* AOwner) : TComponent(AOwner) {}
  // Runs the dialog: true when the user confirmed.
  virtual bool Execute();
  int HelpContext = 0;
  TNotifyEvent OnShow;
  TNotifyEvent OnClose;
};

using TDialogScript = std::function<bool(TCommonDialog& Dialog)>;
// Queues a script for the next dialog whose class name or name is Match (any when empty); the
// script may fill in the dialog and returns what Execute returns.
void ScriptDialog(TDialogScript Script, const String& Match = "");
size_t PendingDialogScripts();
void ClearDialogScripts();
// Answers a dialog no script took (default: cancel). Returns the previous handler.
TDialogScript SetUnscriptedDialogHandler(TDialogScript Handler);

enum TOpenOption {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofShowHelp,
  ofNoValidate,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofShareAware,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
  ofNoNetworkButton,
  ofNoLongNames,
  ofOldStyleDialog,
  ofNoDereferenceLinks,
  ofEnableIncludeNotify,
  ofEnableSizing,
  ofDontAddToRecent,
  ofForceShowHidden
};
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TCommonDialog {
 public:
  explicit TOpenDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}
  ~TOpenDialog() override;
  String Title;
  String Filter;  // "Text files (*.txt)|*.txt|All files (*.*)|*.*"
  int FilterIndex = 1;
  String FileName;
  String DefaultExt;
  String InitialDir;
  TOpenOptions Options{ofHideReadOnly, ofEnableSizing};
  TStringList& Files() { return files_; }
  // FileName with DefaultExt added when it has no extension.
  bool Execute() override;

 private:
  TStringList files_;
};

class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;
};

enum TColorDialogOption { cdFullOpen, cdPreventFullOpen, cdShowHelp, cdSolidColor, cdAnyColor };
using TColorDialogOptions = TSet<TColorDialogOption>;
class TColorDialog : public TCommonDialog {
 public:
  explicit TColorDialog(TComponent* AOwner) : TCommonDialog(AOwner) {}
  ~TColorDialog() override;
  TColor Color = clBlack;
  TStringList CustomColors;
  TColorDialogOptions Options;
};

}  // namespace vcl
