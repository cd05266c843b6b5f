// Opening a recorded file into the active log tab.
#include <algorithm>
#include <cctype>

#include "mainwindow/measurement/LiveScope.h"
#include "module/FileTimeText.h"
#include "vcl/Dialogs.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/scope/ScopeDataTarget.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeSets.h"
#include "viewer/scope/ScopeYvdSet.h"

bool TLiveMeasurement::LoadScopeFile(const std::string& FileName) {
  if (!current_) return false;
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  TdvFrameScope& view = *current_->Scope;
  view.OnEmptyScope = nullptr;
  view.ClearScope();
  if (!MdfReader) MdfReader = std::make_unique<TMDFReader>(nullptr);
  MdfReader->CloseAll();
  const size_t dot = FileName.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : FileName.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == ".csv" || ext == ".mat") {
    // The recording converter's loaders put the file's columns into the view as its pins.
    const bool ok = OpenScopeDataFile(view, *Converter, FileName);
    view.SetRecordingMode(view.PinSet() && view.PinSet()->Count() > 0);
    view.ShowTimeRange(true, 0, -1);
    return ok;
  }
  if (ext == ".yvd") {
    view.SetRecordingMode(true);
    if (!YvdReader) YvdReader = std::make_unique<TYVDReader>(nullptr);
    YvdReader->CloseAll();
    if (!YvdReader->LoadFile(FileName)) return false;
    YvdReader->SelectAll(true);
    view.SetMdfSignalSet(std::make_unique<TScopeMdfSet>(nullptr));
    view.AddYvdSignals(
        std::make_unique<TScopeYvdSet>(YvdReader.get(), YvdReader->NewSelectedSignalSet()));
    view.ShowTimeRange(true, 0, -1);
    return true;
  }
  if (ext != ".dat" && ext != ".mdf") return false;
  view.SetRecordingMode(true);
  if (!MdfReader->LoadFile(FileName)) return false;
  MdfReader->SelectAll(true);
  auto set = std::make_unique<TScopeMdfSet>(MdfReader.get(), MdfReader->NewSelectedSignalSet());
  view.SetYvdSignalSet(std::make_unique<TScopeYvdSet>(nullptr));
  view.AddMdfSignals(std::move(set));
  view.ShowTimeRange(true, 0, -1);
  return true;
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
  if (!LoadScopeFile(FileName)) return false;
  ShowLoadedScopeFile(FileName);
  return true;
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
  // Asked while the tab draws (its progress pumps messages), the open waits for the draw to end:
  // it frees what the draw reads.
  current_->Scope->RunWhenNotDrawing([this, file = dialog.FileName] {
    if (!OpenScopeFile(file))
      vcl::MessageDlg("Unsupported file format!", vcl::mtWarning, {vcl::mbOK}, 0);
  });
}
