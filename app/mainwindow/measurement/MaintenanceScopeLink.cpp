// The live measurement's side of the main window's page changes, node changes and "Clear
// osciloscope data".
#include "mainwindow/measurement/MaintenanceScopeLink.h"

#include <algorithm>

namespace {

// Identity records (serial number in bytes 1 to 4) of the nodes in the window's node list.
std::vector<TNodeInfoRecord> NodeListRecords(const TfrmMain& Form) {
  std::vector<TNodeInfoRecord> nodes;
  for (const TfrmMain::TNodeInfo& n : Form.NodeList) {
    TNodeInfoRecord r{};
    for (int i = 0; i < 4; ++i) r[1 + i] = static_cast<uint8_t>(n.Serial >> (8 * i));
    nodes.push_back(r);
  }
  return nodes;
}

}  // namespace

void LinkScopeToMainWindow(TfrmMain& Form, const std::shared_ptr<TLiveMeasurement>& Live) {
  const std::weak_ptr<TLiveMeasurement> weak = Live;
  TfrmMain::TScopeLink& link = Form.ScopeLink;
  link.IsOnline = [weak] {
    const auto live = weak.lock();
    return live && live->IsLiveDisplayOn();
  };
  link.ToggleOnline = [weak] {
    if (const auto live = weak.lock()) live->ScopeOnlineExecute();
  };
  link.SetCurrentNode = [weak](uint8_t Node) {
    if (const auto live = weak.lock())
      if (TScopeManager* m = live->GetScopeManager()) m->SetCurrentNode(Node);
  };
  link.SetNodeCount = [weak](uint8_t Count) {
    if (const auto live = weak.lock())
      for (int32_t i = 0; i < live->Holders().GetCount(); ++i)
        if (TFrameScope* h = live->Holders().GetItem(i); h && h->Manager)
          h->Manager->SetNodeCount(std::max<uint8_t>(Count, 1));
  };
  // The node's stored names on the log's signals (none stored: the default label), their units
  // again, the log rebuilt.
  link.RefreshSignals = [weak] {
    const auto live = weak.lock();
    TScopeManager* m = live ? live->GetScopeManager() : nullptr;
    if (!m) return;
    TPentrelSignalList& list = m->Signals();
    for (int32_t i = 0; i < list.GetCount(); ++i) {
      TPentrelSignal* s = list.GetItem(i);
      std::string name;
      m->GetChannelName(-1, s->Slot, name);
      s->Name = name;  // empty: the channel's own label
      list.Reannounce(s);
    }
    // A log showing a recorded file has no channels to rename: a rebuild would only drop the file.
    if (!live->ShowsRecordedFile()) live->RebuildScope();
  };
  link.LoadNodeFiles = [weak, &Form] {
    if (const auto live = weak.lock())
      if (TScopeManager* m = live->GetScopeManager())
        m->LoadFromFiles(NodeListRecords(Form), false);
  };
  link.ClearData = [weak] {
    const auto live = weak.lock();
    TFrameScope* h = live ? live->Current() : nullptr;
    if (!h || !h->Scope) return;
    TdvFrameScope& view = *h->Scope;
    if (vcl::TAction* item = view.Action("actShowItemData"); item && item->Checked())
      view.actShowItemDataExecute();
    view.actClearPointDataExecute();
    view.scope->SetTimeRange(0, view.scope->ScrollTimeDistance);
  };
  link.StampCaption = [weak] {
    if (const auto live = weak.lock())
      if (TFrameScope* h = live->Current()) h->SetCaption("");
  };
  link.Rebuilding = [weak] {
    const auto live = weak.lock();
    return live && live->Rebuilding;
  };
  link.TabWorkPending = [weak] {
    const auto live = weak.lock();
    return live && live->Busy;
  };
  link.FitToWindow = [weak](bool RestoreSidePanel, bool AllButtons) {
    if (const auto live = weak.lock()) live->FitToWindow(RestoreSidePanel, AllButtons);
  };
  link.HideLoadedControls = [weak] {
    if (const auto live = weak.lock()) live->HideLoadedScopeControls();
  };
  link.ToggleChannel = [weak](int32_t Slot) {
    if (const auto live = weak.lock()) live->rbConvTblDblClick(Slot);
  };
  link.SetSignalCanId = [weak](int32_t Slot, int32_t CanId) {
    if (const auto live = weak.lock())
      if (TScopeManager* m = live->GetScopeManager()) m->SetSignalCANID(Slot, CanId);
  };
  link.UpdateConversionInfo = [weak] {
    if (const auto live = weak.lock()) live->UpdateConversionInfo();
  };
}
