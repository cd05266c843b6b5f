// Opening a recorded file into the active log tab.
#include <algorithm>
#include <cctype>

#include "calibration/live/LiveScope.h"
#include "module/FileTimeText.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeSets.h"
#include "viewer/scope/ScopeYvdSet.h"

bool TLiveMeasurement::LoadScopeFile(const std::string& FileName) {
  if (!current_) return false;
  if (IsLiveDisplayOn()) ScopeOnlineExecute();
  TdvFrameScope& view = *current_->Scope;
  // Dropped before ClearScope so that clearing the view cannot call the handler; it is not set
  // again here.
  view.OnEmptyScope = nullptr;
  view.ClearScope();
  // The reader is created on first use and kept, because the signal set built below holds a plain
  // pointer to it. CloseAll drops the previous file before a new one is read.
  if (!MdfReader) MdfReader = std::make_unique<TMDFReader>(nullptr);
  MdfReader->CloseAll();
  const size_t dot = FileName.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : FileName.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // The extension was lowered first, so ".MDF" passes too. By this point the view is already
  // cleared, so a refused file leaves it empty.
  if (ext != ".dat" && ext != ".mdf") return false;
  view.SetRecordingMode(true);
  if (!MdfReader->LoadFile(FileName)) return false;
  MdfReader->SelectAll(true);
  std::vector<TmdfCN*> signals;
  MdfReader->CollectSelectedSignals(signals);
  auto set = std::make_unique<TScopeMdfSet>(MdfReader.get());
  for (TmdfCN* c : signals) set->Set().Add(c);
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
  // The caption is optional: if the file's time cannot be read, it stays empty and the tab is
  // still updated.
  try {
    caption = GetFileTimeText(FileName, 1, '/');
  } catch (...) {
  }
  current_->SetCaption(caption);
  LoadedFileShown = true;
  UpdateScopeTabs();
}

// The tab's state changes only after a successful load.
bool TLiveMeasurement::OpenScopeFile(const std::string& FileName) {
  if (!LoadScopeFile(FileName)) return false;
  ShowLoadedScopeFile(FileName);
  return true;
}
