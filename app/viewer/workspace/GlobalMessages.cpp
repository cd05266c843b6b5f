// The hub's registration lists, the viewer messages sent through them, the reader event
// handlers and the mouse hook of the GPS map's browser.
#include <algorithm>
#include <cstring>

#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/workspace/Global.h"

using namespace vcl;

namespace {

// Returns the entry's index, or -1 when registration is off or the control is null. A control
// already in the list keeps its place and its index is returned, since a second entry would make
// it get each message twice.
int Register(std::vector<TWinControl*>& List, TWinControl* C, bool Enabled) {
  if (!Enabled || !C) return -1;
  auto it = std::find(List.begin(), List.end(), C);
  if (it != List.end()) return static_cast<int>(it - List.begin());
  List.push_back(C);
  return static_cast<int>(List.size()) - 1;
}

// Erasing moves the later entries down by one, so an index that Register returned earlier may no
// longer point to the same control.
bool Unregister(std::vector<TWinControl*>& List, TWinControl* C) {
  auto it = std::find(List.begin(), List.end(), C);
  if (it == List.end()) return false;
  List.erase(it);
  return true;
}

// Sends to the list from the last entry to the first; the list is read by index, so an entry
// that unregisters itself meanwhile moves the rest, and an index past the end is skipped.
void SendLastToFirst(const std::vector<TWinControl*>& List, win::UINT Msg, win::WPARAM W) {
  // SendMessage returns only after the window has handled the message, so the list can shrink
  // between two turns. With three entries, if the handler of entry 2 unregisters entries 2 and 1,
  // the size drops to 1, index 1 is skipped and entry 0 still gets the message.
  for (int i = static_cast<int>(List.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int>(List.size())) continue;
    win::SendMessage(List[i]->Handle(), Msg, W, 0);
  }
}

}  // namespace

// RegistrationEnabled starts out false, so registering returns -1 until it is set. Unregistering
// does not look at the flag.
int TfrmGlobal::RegisterScope(TWinControl* S) { return Register(FScopes, S, RegistrationEnabled); }
bool TfrmGlobal::UnregisterScope(TWinControl* S) { return Unregister(FScopes, S); }
int TfrmGlobal::RegisterTable(TWinControl* T) { return Register(FTables, T, RegistrationEnabled); }
bool TfrmGlobal::UnregisterTable(TWinControl* T) { return Unregister(FTables, T); }
bool TfrmGlobal::IsScopeRegistered(TWinControl* S) const {
  return std::find(FScopes.begin(), FScopes.end(), S) != FScopes.end();
}

void TfrmGlobal::BroadcastToAll(win::UINT Msg, win::WPARAM WParam) {
  SendLastToFirst(FTables, Msg, WParam);
  SendLastToFirst(FScopes, Msg, WParam);
}

void TfrmGlobal::SetScopeGridFileIndicator(bool Value) {
  // Stored before the messages go out, because they carry no value: a scope that asks the hub
  // while handling one must already read the new setting.
  FScopeGridFileIndicator = Value;
  for (size_t i = 0; i < FScopes.size(); ++i)
    win::SendMessage(FScopes[i]->Handle(), WM_DV_FILEINDICATOR, 0, 0);
}

void TfrmGlobal::SendBrowserClick(win::HWND Browser) {
  for (size_t i = 0; i < FScopes.size(); ++i)
    if (FScopes[i]->Parent())
      win::SendMessage(FScopes[i]->Handle(), WM_DV_BROWSERCLICK,
                       reinterpret_cast<win::WPARAM>(Browser), 0);
}

// Static because Windows calls it without an object; it reaches the hub through frmGlobal.
// Everything except a right-button release over a browser window goes on to the next hook
// unchanged.
win::LRESULT TfrmGlobal::GPSBrowserMouseHook(int Code, win::WPARAM WParam, win::LPARAM LParam) {
  TfrmGlobal* hub = frmGlobal;
  win::HHOOK hook = hub ? hub->FMouseHook : nullptr;
  if (Code != 0 || WParam != win::WM_RBUTTONUP || !LParam)
    return win::CallNextHookEx(hook, Code, WParam, LParam);
  const auto* info = reinterpret_cast<const win::MOUSEHOOKSTRUCT*>(LParam);
  char name[256];
  win::GetClassName(info->hwnd, name, sizeof name);
  // This is the window class of the embedded Internet Explorer control's page area, so clicks on
  // other windows are left alone.
  if (std::strcmp(name, "Internet Explorer_Server") != 0)
    return win::CallNextHookEx(hook, Code, WParam, LParam);
  if (hub) hub->SendBrowserClick(info->hwnd);
  // A nonzero result without calling the next hook makes Windows discard the button release, so
  // the browser does not act on it itself.
  return 2;
}

void TfrmGlobal::YVDReaderBeforeRemoveYVD(TyvdRoot* Root) {
  BroadcastToAll(WM_DV_REMOVEROOT, reinterpret_cast<win::WPARAM>(Root));
}

void TfrmGlobal::YVDReaderYvdNoteRead(TObject* Signal, uint16_t TabIndex, double Time,
                                      const std::string& Note) {
  // The record lives on this stack frame and the message carries only its address. That works
  // because the broadcast is synchronous; a receiver must copy whatever it wants to keep.
  TdvmsgNoteRead rec;
  rec.Signal = Signal;
  rec.TabIndex = static_cast<int16_t>(TabIndex);
  rec.Time = Time;
  rec.Note = Note;
  BroadcastToAll(WM_DV_NOTEREAD, reinterpret_cast<win::WPARAM>(&rec));
}

namespace {
// Shared by the readers whose note events have no tab index; TabIndex is not set here and keeps
// the record's initial value.
void SendNote(TfrmGlobal& Hub, TObject* Signal, double Time, const std::string& Note) {
  TdvmsgNoteRead rec;
  rec.Signal = Signal;
  rec.Time = Time;
  rec.Note = Note;
  Hub.BroadcastToAll(WM_DV_NOTEREAD, reinterpret_cast<win::WPARAM>(&rec));
}
}  // namespace

void TfrmGlobal::MDFReaderBeforeRemoveMDF(TmdfRoot* Root) {
  BroadcastToAll(WM_DV_REMOVEROOT, reinterpret_cast<win::WPARAM>(Root));
}
void TfrmGlobal::MDFReaderMDFNoteRead(TObject* C, double T, const std::string& N) {
  SendNote(*this, C, T, N);
}
void TfrmGlobal::CCSReaderBeforeRemoveCS(TObject* Root) {
  BroadcastToAll(WM_DV_REMOVEROOT, reinterpret_cast<win::WPARAM>(Root));
}
void TfrmGlobal::CCSReaderCSNoteRead(TObject* S, double T, const std::string& N) {
  SendNote(*this, S, T, N);
}
void TfrmGlobal::CCSReaderCCSExternalSignal(TObject*, void*, bool, bool& Success) {
  Success = true;
}
void TfrmGlobal::CCSReaderCCSSelectSubItems(TObject*) {}
void TfrmGlobal::PINReaderBeforeRemovePIN(TPinRoot* Root) {
  BroadcastToAll(WM_DV_REMOVEROOT, reinterpret_cast<win::WPARAM>(Root));
}
void TfrmGlobal::PINReaderPINNoteRead(TPinChannel* C, double T, const std::string& N) {
  SendNote(*this, C, T, N);
}

void TfrmGlobal::YvdIndexingStart(TyvdRoot* Root, const std::string& Title) {
  // One indexing window at a time: a start while one is open changes nothing.
  if (IndexingProgress) return;
  IndexingProgress =
      new TfrmProgress(Screen ? static_cast<TComponent*>(Screen->ActiveForm()) : nullptr);
  const int64_t size = Root ? Root->WorkingFileSize - Root->GetHeaderSize() : 0;
  // One step stands for 512 bytes after the header, so 51200 bytes of data give 100 steps. A null
  // root gives 0 steps.
  IndexingProgress->Start(Title, size / 512);
}

void TfrmGlobal::YvdIndexingStep() {
  if (IndexingProgress) IndexingProgress->StepIt();
}

void TfrmGlobal::YvdIndexingEnd() {
  if (!IndexingProgress) return;
  IndexingProgress->Finish();
  IndexingProgress->Free();
  // Cleared so that later steps are ignored and the next start can create a new window.
  IndexingProgress = nullptr;
}

// The two arguments together select the action: 0 with a title starts, -1 with an empty title
// closes, and a positive value moves the bar of an open window. Other combinations do nothing.
void TfrmGlobal::PercentProgress(int8_t Progress, const std::string& Title, TComponent* Owner) {
  if (Progress == 0 && !Title.empty()) {
    // A start while the window is open reuses it with the new title, and Owner then has no effect.
    if (!CopyProgress) CopyProgress = new TfrmProgress(Owner);
    CopyProgress->Start(Title, 100);
  } else if (Progress == -1 && Title.empty()) {
    if (CopyProgress) {
      CopyProgress->Finish();
      CopyProgress->Free();
      CopyProgress = nullptr;
    }
  } else if (Progress > 0 && CopyProgress) {
    CopyProgress->Position = Progress;
  }
}

void TfrmGlobal::YvdProgressInfo(int8_t Progress, const std::string& Title) {
  PercentProgress(Progress, Title, Application ? Application->MainForm() : nullptr);
}

// Shares CopyProgress with YvdProgressInfo, so both drive the same window; they differ only in the
// form that owns it when it is created.
void TfrmGlobal::YvdCopyInfo(int8_t Progress, const std::string& Title) {
  PercentProgress(Progress, Title, Screen ? Screen->ActiveForm() : nullptr);
}
