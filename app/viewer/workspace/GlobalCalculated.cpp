// The hub's saving of calculated-signal containers: writing a changed container back to its
// file, and saving the signals not yet saved (the default root's) into a new container or
// appending them to an existing one.
#include <memory>

#include "vcl/Dialogs.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// A container counts as changed when one of its signals was edited since it was read or saved.
bool RootChanged(const TcsRoot& Root) {
  for (const TcsData* s : Root.Signals)
    if (s->Modified) return true;
  return false;
}

void CopyWriterHeader(const TCCSWriter& W, TcsRoot& Root) {
  Root.ApplicationName = W.ApplicationName;
  Root.ApplicationVersion = W.ApplicationVersion;
  Root.Project = W.Project;
  Root.Description = W.Description;
  Root.Author = W.Author;
  Root.Organization = W.Organization;
  Root.Version = W.Version;
}

}  // namespace

void TfrmGlobal::ApplyCalculatedSignalChanges(TcsRoot* Root) {
  if (Root == nullptr || !CCSReader->ContainsRoot(Root) || Root == CCSReader->GetDefaultRoot() ||
      !RootChanged(*Root))
    return;
  if (MessageDlg("Calculated signal configuration has been changed. Do you want to apply these "
                 "changes to its file?",
                 mtConfirmation, mbYesNo, 0) != mrYes)
    return;
  CCSReader->SelectAll(false);
  Root->SetSelected(true);
  std::unique_ptr<TcsSignalSet> set = CCSReader->NewSelectedSignalSet();
  CCSWriter->SignalSet = set.get();
  CCSWriter->ApplicationVersion = Root->ApplicationVersion;
  CCSWriter->ApplicationName = Root->ApplicationName;
  CCSWriter->Project = Root->Project;
  CCSWriter->Author = Root->Author;
  CCSWriter->Organization = Root->Organization;
  CCSWriter->Description = Root->Description + "\r\n" + "Modified by " + WinAccount;
  // A container of a removable or network drive is read from a copy in the temporary folder;
  // the changes belong in the user's file, not in that copy.
  const std::string file = Root->OpenedFileName.empty() ? Root->FileName : Root->OpenedFileName;
  const bool ok = CCSWriter->SaveToFile(file);
  CCSWriter->SignalSet = nullptr;
  if (!ok) return;
  Root->Description = CCSWriter->Description;
  Root->MarkSaved(true);
}

void TfrmGlobal::SaveUnsavedCalculatedSignals(TWinControl* Scope) {
  TcsRoot* def = CCSReader->GetDefaultRoot();
  if (def == nullptr || def->Signals.empty()) {
    MessageDlg("There are no unsaved Calculated Signals!", mtInformation, TMsgDlgButtons{mbOK}, 0);
    return;
  }
  std::string defaultName;
  if (Scope && ScopeYvdVehicleName) {
    std::string vehicle;
    if (ScopeYvdVehicleName(Scope, vehicle)) defaultName = vehicle;
  }
  std::string file;
  if (!ExecuteTemplateDialog(2, defaultName, file, true) || file.empty()) return;

  int answer = mrYes;
  if (FileExists(file)) {
    const std::string q = "\"";
    answer =
        MessageDlg("File named " + q + ExtractFileName(file) + q +
                       " already exist. Do you want to overwrite it?\r\n"
                       "Clicking button " +
                       q + "Yes" + q +
                       " will overwrite existing file. All the data in the file will be lost!\r\n"
                       "Clicking button " +
                       q + "No" + q +
                       " will append unsaved items to the file.\r\n"
                       "Clicking button " +
                       q + "Cancel" + q + " will terminate operation.",
                   mtConfirmation, mbYesNoCancel, 0);
  }
  std::unique_ptr<TcsSignalSet> set;
  if (answer == mrYes) {
    if (TcsRoot* old = CCSReader->FindFile(file)) CCSReader->CloseRoot(old);
    CCSReader->SelectAll(false);
    def->SetSelected(true);
    set = CCSReader->NewSelectedSignalSet();
    CCSWriter->SignalSet = set.get();
    CCSWriter->ApplicationVersion = FFileVersion;
    CCSWriter->ApplicationName = FProgramName;
    CCSWriter->Project = ExtractFileNameWithoutExt(file);
    CCSWriter->Description = "Container for calculated signals";
    CCSWriter->Author = WinAccount;
    CCSWriter->Organization = WinOrganization + "\\" + WinUser;
    const bool ok = CCSWriter->SaveToFile(file);
    CCSWriter->SignalSet = nullptr;
    set.reset();
    // The written file becomes a root that takes over the default root's signals.
    if (ok && CCSReader->AttachSavedFile(file))
      if (TcsRoot* saved = CCSReader->FindFile(file)) CopyWriterHeader(*CCSWriter, *saved);
  } else if (answer == mrNo) {
    TcsRoot* root = CCSReader->FindFile(file);
    const bool loadedHere = root == nullptr;
    if (loadedHere && CCSReader->LoadFile(file)) root = CCSReader->FindFile(file);
    if (root != nullptr) {
      CCSReader->MoveDefaultSignalsTo(root);
      CCSReader->SelectAll(false);
      root->SetSelected(true);
      set = CCSReader->NewSelectedSignalSet();
      CCSWriter->SignalSet = set.get();
      CCSWriter->ApplicationVersion = FFileVersion;
      CCSWriter->ApplicationName = FProgramName;
      CCSWriter->Project = root->Project;
      CCSWriter->Description = root->Description;
      CCSWriter->Author = root->Author;
      CCSWriter->Organization = root->Organization;
      const bool ok = CCSWriter->SaveToFile(file);
      CCSWriter->SignalSet = nullptr;
      set.reset();
      if (ok) CopyWriterHeader(*CCSWriter, *root);
      // A container opened only for this append is closed again, but only once its file holds
      // the signals moved into it: closing it after a failed write would lose them.
      if (loadedHere && ok) CCSReader->CloseRoot(root);
    }
  } else {
    return;
  }
  AddCalculatedFileToMRU(file);
}
