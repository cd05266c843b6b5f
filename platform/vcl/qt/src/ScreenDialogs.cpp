// Real dialogs of the running program: the win message box (and with it the standard message
// form of the model), and the open, save and colour dialogs. A call from another thread is
// carried to the GUI thread and waits there for the answer; the GUI thread must be running Qt's
// loop (or reach it) for that answer to come.
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "vcl/Dialogs.h"
#include "vclqt/Screen.h"
#include "vclqt/ScreenDialogs.h"
#include "vclqt/Widgetset.h"
#include "win/hooks.h"

namespace vclqt {

namespace {

// Runs f on the GUI thread and returns its result.
template <class R>
R OnGuiThread(const std::function<R()>& f) {
  // A blocking queued call from the GUI thread to itself would deadlock, so f runs directly there.
  // It also runs directly when no QApplication exists, since there is then no other thread to
  // carry it to.
  if (!qApp || QThread::currentThread() == qApp->thread()) return f();
  // Starts as zero or false, which is also the answer if the call cannot be made. The lambda may
  // write through a reference because this frame stays alive until the blocking call returns.
  R result{};
  QMetaObject::invokeMethod(
      qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
  return result;
}

// Pairs a win button id with its Qt button. NoButton in standard means that text supplies the
// caption instead.
struct ButtonInfo {
  int id;
  QMessageBox::StandardButton standard;
  const char* text;  // for the ids without a standard Qt button
};
constexpr ButtonInfo kButtons[] = {{win::IDOK, QMessageBox::Ok, nullptr},
                                   {win::IDCANCEL, QMessageBox::Cancel, nullptr},
                                   {win::IDABORT, QMessageBox::Abort, nullptr},
                                   {win::IDRETRY, QMessageBox::Retry, nullptr},
                                   {win::IDIGNORE, QMessageBox::Ignore, nullptr},
                                   {win::IDYES, QMessageBox::Yes, nullptr},
                                   {win::IDNO, QMessageBox::No, nullptr},
                                   {win::IDTRYAGAIN, QMessageBox::NoButton, "&Try Again"},
                                   {win::IDCONTINUE, QMessageBox::NoButton, "&Continue"}};

// Holds the hook that was in place before InstallScreenHooks, so that RemoveScreenHooks can put it
// back.
win::MessageBoxHook& PreviousBoxHook() {
  static win::MessageBoxHook hook;
  return hook;
}
// Besides being restored on removal, this handler answers the dialogs that ScreenDialog does not
// show itself.
vcl::TDialogScript& PreviousDialogHandler() {
  static vcl::TDialogScript handler;
  return handler;
}
// Keeps install and remove paired. A second install would store ScreenDialog as its own
// predecessor, and an unknown dialog would then recurse without end.
bool& Installed() {
  static bool installed = false;
  return installed;
}

int ShowBox(const std::string& text, const std::string& caption, win::UINT type) {
  QMessageBox box;
  box.setWindowTitle(ToQt(caption));
  box.setText(ToQt(text));
  // The icon is a field of several bits, not a set of flags: 0x30 (exclamation) contains both 0x10
  // (hand) and 0x20 (question). It is therefore masked and compared as a whole.
  switch (type & win::MB_ICONMASK) {
    case win::MB_ICONHAND:
      box.setIcon(QMessageBox::Critical);
      break;
    case win::MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case win::MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case win::MB_ICONASTERISK:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  // Remembers which id each button stands for, because after exec the box reports only a button
  // pointer.
  std::vector<std::pair<QAbstractButton*, int>> made;
  for (int id : win::MessageBoxButtons(type)) {
    for (const ButtonInfo& b : kButtons) {
      if (b.id != id) continue;
      QAbstractButton* button =
          b.standard != QMessageBox::NoButton
              ? static_cast<QAbstractButton*>(box.addButton(b.standard))
              : box.addButton(QString::fromLatin1(b.text), QMessageBox::AcceptRole);
      made.emplace_back(button, id);
    }
  }
  // The default depends on the flags in type, so it is worked out as an id and matched to its
  // button below.
  int def = win::MessageBoxDefaultButton(type);
  for (auto& [button, id] : made) {
    if (id == def) box.setDefaultButton(static_cast<QPushButton*>(button));
    // Escape and the window's close button need a target: Cancel, or the only button there is. For
    // other sets Qt's own choice of escape button applies.
    if (id == win::IDCANCEL || (made.size() == 1)) box.setEscapeButton(button);
  }
  if (type & (win::MB_TOPMOST | win::MB_SYSTEMMODAL)) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (auto& [button, id] : made)
    if (button == clicked) return id;
  // Closed without a button: Cancel where there is one, else the default button.
  for (auto& [button, id] : made)
    if (id == win::IDCANCEL) return id;
  // Reached only when no made button was clicked and the box has no Cancel, so the caller still
  // gets an id that belongs to this kind of box.
  return def;
}

// The owner window is not used; the box has no Qt parent. The strings can be captured by reference
// because OnGuiThread returns only after the box has closed.
int ScreenMessageBox(win::HWND, const std::string& text, const std::string& caption,
                     win::UINT type) {
  return OnGuiThread<int>([&] { return ShowBox(text, caption, type); });
}

bool ScreenDialog(vcl::TCommonDialog& d) {
  return OnGuiThread<bool>([&d]() -> bool {
    if (auto* open = dynamic_cast<vcl::TOpenDialog*>(&d)) {
      // A save dialog also passes the TOpenDialog cast above, so this second cast is what tells
      // the two apart.
      bool save = dynamic_cast<vcl::TSaveDialog*>(&d) != nullptr;
      return RunFileDialog(*open, save);
    }
    if (auto* colour = dynamic_cast<vcl::TColorDialog*>(&d)) return RunColorDialog(*colour);
    // Other dialog kinds go to the handler that was there before, still on the GUI thread. Without
    // one the answer is false, as for a cancelled dialog.
    return PreviousDialogHandler() ? PreviousDialogHandler()(d) : false;
  });
}

}  // namespace

// Turns pairs of description and patterns into Qt's filter list. "Text
// (*.txt)|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*.*)".
QString QtFileFilter(const vcl::String& Filter, const vcl::String& DefaultExt) {
  QStringList parts = ToQt(Filter).split(QLatin1Char('|'));
  QStringList out;
  // Steps over pairs; a last description without a pattern part is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (patterns.trimmed().isEmpty()) continue;  // an entry without patterns shows nothing
    QString desc = parts[i];
    // "Text files (*.txt)" already names its patterns; Qt reads the last parentheses.
    if (desc.contains(QLatin1Char('(')))
      desc = desc.left(desc.lastIndexOf(QLatin1Char('('))).trimmed();
    out << QStringLiteral("%1 (%2)").arg(desc, patterns.trimmed());
  }
  // With no usable entry the default extension stands in, so "txt" gives "*.txt". If that is empty
  // too, the result is empty and the caller sets no filter.
  if (out.isEmpty() && !DefaultExt.empty()) out << QStringLiteral("*.%1").arg(ToQt(DefaultExt));
  return out.join(QStringLiteral(";;"));
}

// Returns true only when the user accepted and at least one file came back. On false the model's
// fields are left as they were.
bool RunFileDialog(vcl::TOpenDialog& d, bool save) {
  QFileDialog dialog;
  dialog.setWindowTitle(ToQt(d.Title));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (!save) {
    // Multiple selection is tested first and already implies existing files in Qt, so
    // ofFileMustExist matters only for a single choice.
    dialog.setFileMode(d.Options.Contains(vcl::ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                       : d.Options.Contains(vcl::ofFileMustExist)  ? QFileDialog::ExistingFile
                                                                   : QFileDialog::AnyFile);
  }
  // Qt asks before overwriting by default, so the question has to be switched off when the option
  // is absent.
  if (save && !d.Options.Contains(vcl::ofOverwritePrompt))
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  QString filter = QtFileFilter(d.Filter, d.DefaultExt);
  if (!filter.isEmpty()) {
    QStringList filters = filter.split(QStringLiteral(";;"));
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1: the value 2 selects filters[1]. A value outside the list leaves
    // Qt's own selection.
    int index = d.FilterIndex - 1;
    if (index >= 0 && index < filters.size()) dialog.selectNameFilter(filters[index]);
  }
  if (!d.DefaultExt.empty()) dialog.setDefaultSuffix(ToQt(d.DefaultExt));
  if (!d.InitialDir.empty()) dialog.setDirectory(ToQt(d.InitialDir));
  // Selected after the directory is set, so that a full path in FileName prevails over InitialDir.
  if (!d.FileName.empty()) dialog.selectFile(ToQt(d.FileName));
  if (dialog.exec() != QDialog::Accepted) return false;
  QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  // The old list is emptied first so results of an earlier run do not remain. FileName then
  // repeats the first entry of Files.
  d.Files().Clear();
  for (const QString& f : files) d.Files().Add(FromQt(f));
  d.FileName = FromQt(files.first());
  int chosen = int(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
  // Back to counting from 1; a filter that is not found leaves FilterIndex unchanged.
  if (chosen >= 0) d.FilterIndex = chosen + 1;
  return true;
}

bool RunColorDialog(vcl::TColorDialog& d) {
  // Color may name a system colour, so it is resolved to plain red, green and blue before Qt sees
  // it.
  vcl::TColor c = vcl::ColorToRGB(d.Color);
  QColor initial(vcl::GetRValue(c), vcl::GetGValue(c), vcl::GetBValue(c));
  QColor chosen = QColorDialog::getColor(initial, nullptr);
  // Qt reports a cancelled dialog as an invalid colour; Color then keeps its value.
  if (!chosen.isValid()) return false;
  d.Color = vcl::RGB(chosen.red(), chosen.green(), chosen.blue());
  return true;
}

// Returns false and changes nothing while there is no QApplication, because the dialogs need one.
// A repeated call returns true without touching the stored predecessors.
bool InstallScreenHooks() {
  if (!qApp) return false;
  if (Installed()) return true;
  Installed() = true;
  PreviousBoxHook() = win::SetMessageBoxHook(ScreenMessageBox);
  PreviousDialogHandler() = vcl::SetUnscriptedDialogHandler(ScreenDialog);
  return true;
}

// Puts back the hooks saved at installation, replacing whatever is set at this moment. Without a
// matching install it does nothing.
void RemoveScreenHooks() {
  if (!Installed()) return;
  Installed() = false;
  win::SetMessageBoxHook(PreviousBoxHook());
  vcl::SetUnscriptedDialogHandler(PreviousDialogHandler());
}

}  // namespace vclqt
