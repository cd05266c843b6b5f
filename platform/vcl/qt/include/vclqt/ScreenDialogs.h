// The common dialogs as Qt dialogs (used by the unscripted-dialog handler that
// InstallScreenHooks sets; tests still answer dialogs by script first).
#pragma once

#include <QString>

#include "vcl/Dialogs.h"

namespace vclqt {

// "Text files (*.txt)|*.txt|All files (*.*)|*.*" as Qt's "Text files (*.txt);;All files (*.*)";
// patterns separated by ';' become space separated.
QString QtFileFilter(const vcl::String& Filter, const vcl::String& DefaultExt = {});
// Shows the file dialog (save: a save dialog); fills FileName, Files and FilterIndex.
bool RunFileDialog(vcl::TOpenDialog& Dialog, bool Save);
bool RunColorDialog(vcl::TColorDialog& Dialog);

}  // namespace vclqt
