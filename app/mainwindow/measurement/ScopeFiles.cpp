// Opening a recorded file into the active log tab. MDF and YVD files open into the viewer hub's
// readers, so every viewer form sees them; CSV and MAT files are the recording converter's.
#include <algorithm>
#include <set>

#include "mainwindow/measurement/LiveScope.h"
#include "module/FileTimeText.h"
#include "vcl/Dialogs.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/MDFSignalSet.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDSignalSet.h"
#include "viewer/scope/ScopeDataTarget.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeSets.h"
#include "viewer/scope/ScopeYvdSet.h"
#include "viewer/workspace/Global.h"

namespace {

// The selected set keeps only the signals of Root: a tab shows one file, while the hub's reader
// may hold the files of other tabs.
template <class Set>
void KeepSignalsOf(Set& Signals, const void* Root) {
  for (int i = Signals.GetCount() - 1; i >= 0; --i)
    if (Signals.GetSignal(i)->Root != Root) Signals.Delete(i);
}

// The view's sets start empty over the hub's readers (the view reads recordings, tabs and GPS
// through its sets' readers), and it shows Set.
void ShowOnly(TdvFrameScope& View, std::unique_ptr<TScopeMdfSet> Set) {
  View.SetYvdSignalSet(std::make_unique<TScopeYvdSet>(frmGlobal->YVDReader));
  View.SetMdfSignalSet(std::make_unique<TScopeMdfSet>(frmGlobal->MDFReader));
  View.AddMdfSignals(std::move(Set));
}
void ShowOnly(TdvFrameScope& View, std::unique_ptr<TScopeYvdSet> Set) {
  View.SetMdfSignalSet(std::make_unique<TScopeMdfSet>(frmGlobal->MDFReader));
  View.SetYvdSignalSet(std::make_unique<TScopeYvdSet>(frmGlobal->YVDReader));
  View.AddYvdSignals(std::move(Set));
}

// Finds FileName in Files (another tab may show it) or loads it, selects all, and draws the
// file's selected signals over their whole time range; false when the file does not load.
template <class ScopeSet, class Reader>
bool OpenRecordingInto(TdvFrameScope& View, Reader& Files, const std::string& FileName) {
  View.SetRecordingMode(true);
  auto* root = Files.FindFile(FileName);
  if (!root && Files.LoadFile(FileName)) root = Files.FindFile(FileName);
  if (!root) return false;
  Files.SelectAll(true);
  auto selected = Files.NewSelectedSignalSet();
  KeepSignalsOf(*selected, root);
  // A new file: the next draw is a first one again (it sets up the recording's tabs).
  View.ResetDrawnOnce();
  ShowOnly(View, std::make_unique<ScopeSet>(&Files, std::move(selected)));
  View.ShowTimeRange(true, 0, -1);
  return true;
}

// The files whose items a set holds.
void AddFilesOf(const IScopeSet* Set, std::set<std::string>& Files) {
  for (int i = 0; Set && i < Set->Count(); ++i) Files.insert(vcl::LowerCase(Set->FileName(i)));
}

}  // namespace

TLiveMeasurement::TScopeFileKind TLiveMeasurement::KindOfScopeFile(const std::string& FileName) {
  const std::string ext = vcl::LowerCase(vcl::ExtractFileExt(FileName));
  if (ext == ".csv" || ext == ".mat") return TScopeFileKind::Data;
  if (ext == ".dat" || ext == ".mdf") return TScopeFileKind::Mdf;
  if (ext == ".yvd") return TScopeFileKind::Yvd;
  return TScopeFileKind::Unsupported;
}

std::set<std::string> TLiveMeasurement::RecordingFilesOf(const TFrameScope& Holder) {
  std::set<std::string> files;
  AddFilesOf(Holder.Scope->MdfSet(), files);
  AddFilesOf(Holder.Scope->YvdSet(), files);
  return files;
}

void TLiveMeasurement::CloseUnshownFiles(const std::set<std::string>& Files) {
  if (!frmGlobal || Files.empty()) return;
  std::set<std::string> shown;
  for (int32_t i = 0; i < holders_.GetCount(); ++i) {
    const std::set<std::string> f = RecordingFilesOf(*holders_.GetItem(i));
    shown.insert(f.begin(), f.end());
  }
  for (const std::string& file : Files) {
    if (shown.count(file)) continue;
    if (TmdfRoot* r = frmGlobal->MDFReader->FindFile(file)) frmGlobal->MDFReader->CloseRoot(r);
    if (TyvdRoot* r = frmGlobal->YVDReader->FindFile(file)) frmGlobal->YVDReader->CloseRoot(r);
  }
}

bool TLiveMeasurement::LoadScopeFile(const std::string& FileName) {
  const TScopeFileKind kind = KindOfScopeFile(FileName);
  if (!current_ || kind == TScopeFileKind::Unsupported) return false;
  if (kind != TScopeFileKind::Data && !frmGlobal) return false;
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  TdvFrameScope& view = *current_->Scope;
  // What the tab showed goes; its files close unless another tab shows them.
  const std::set<std::string> before = RecordingFilesOf(*current_);
  view.OnEmptyScope = nullptr;
  view.ClearScope();
  CloseUnshownFiles(before);
  bool ok = false;
  switch (kind) {
    case TScopeFileKind::Data:
      // The recording converter's loaders put the file's columns into the view as its pins.
      ok = OpenScopeDataFile(view, *Converter, FileName);
      view.SetRecordingMode(view.PinSet() && view.PinSet()->Count() > 0);
      view.ShowTimeRange(true, 0, -1);
      break;
    case TScopeFileKind::Mdf:
      ok = OpenRecordingInto<TScopeMdfSet>(view, *frmGlobal->MDFReader, FileName);
      break;
    case TScopeFileKind::Yvd:
      ok = OpenRecordingInto<TScopeYvdSet>(view, *frmGlobal->YVDReader, FileName);
      break;
    case TScopeFileKind::Unsupported:
      break;
  }
  // The draw made the items' records: the grid lists them now (an empty view shows no rows).
  view.RefreshItemGrid();
  view.UpdateControls();
  return ok;
}

void TLiveMeasurement::ShowLoadedScopeFile(const std::string& FileName) {
  if (!current_) return;
  TdvFrameScope& view = *current_->Scope;
  if (vcl::TAction* open = view.Action("actOpen")) open->SetEnabled(false);
  ClearOnNextAdd = true;
  current_->Manager->Signals().Clear();  // the view holds no live channel after the load
  std::string caption;
  try {
    caption = GetFileTimeText(FileName, 1, '/');
  } catch (...) {
  }
  current_->SetCaption(caption);
  LoadedFileShown = true;
  UpdateScopeTabs();
}

bool TLiveMeasurement::OpenScopeFile(const std::string& FileName) {
  // The draw pumps messages: what they run meanwhile must leave the tab to the file. An open
  // that waited for this draw runs when it ends, inside this one: the tab then shows that file.
  static unsigned opens = 0;
  const unsigned mine = ++opens;
  LoadPending = true;
  const bool ok = LoadScopeFile(FileName);
  if (ok && mine == opens) ShowLoadedScopeFile(FileName);
  LoadPending = false;
  return ok;
}

void TLiveMeasurement::ScopeOpenExecute() {
  if (!current_ || Busy) return;
  vcl::TOpenDialog dialog(nullptr);
  dialog.Filter =
      "Comma delimited (*.csv)|*.csv|Vector MDF 3.2 files (*.dat)|*.dat|Matlab 5.0 files "
      "(*.mat)|*.mat|"
      "Matlab 5.0 Strucure files (*.mat)|*.mat";
  dialog.InitialDir = f_.Folders.LogFolder;
  dialog.FileName = "";
  if (!dialog.Execute()) return;
  OpenChosenScopeFile(dialog.FileName);
}

void TLiveMeasurement::OpenChosenScopeFile(const std::string& FileName) {
  if (!current_) return;
  // Asked while the tab draws (its progress pumps messages), the open waits for the draw to end:
  // it frees what the draw reads.
  current_->Scope->RunWhenNotDrawing([this, file = FileName] {
    // A readable file of a supported kind that does not open has had its reader's message.
    if (KindOfScopeFile(file) == TScopeFileKind::Unsupported)
      vcl::MessageDlg("Unsupported file format!", vcl::mtWarning, {vcl::mbOK}, 0);
    else
      OpenScopeFile(file);
  });
}
