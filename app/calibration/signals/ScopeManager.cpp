/*
 * Keeps channel names in per-device files, through the table manager, and a scope tab's signal set
 * in scope.ini. A load rebuilds the serial texts, and those decide the device paths that a save
 * goes through, so a save without loaded nodes writes nothing. The serial texts and names sit
 * behind a shared pointer, so a rename through one manager shows in those sharing it, while the
 * signal list belongs to one manager. OnCreateSignal must be set before scope.ini is loaded, or
 * its sections are passed over.
 */
#include "calibration/signals/ScopeManager.h"

#include <cstdio>

#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"

namespace {
constexpr const char* kScopeFile = "scope.ini";

// The number at the end of a section name; -1 when it has none.
int32_t TrailingNumber(const std::string& Text) {
  // Walks back over the digits: "CHIDX_12" gives 12. More than six digits also count as no number,
  // which keeps std::stoi from overflowing.
  size_t p = Text.size();
  while (p > 0 && Text[p - 1] >= '0' && Text[p - 1] <= '9') --p;
  if (p == Text.size() || Text.size() - p > 6) return -1;
  return std::stoi(Text.substr(p));
}
}  // namespace

TScopeManager::TScopeManager(TConvTableManager& Conv) : conv_(Conv) {}
TScopeManager::~TScopeManager() {
  // A closed log keeps its names and channel set.
  try {
    // SaveToFiles lets write errors through, and an exception leaving a destructor would end the
    // program.
    SaveToFiles(false);
  } catch (...) {
  }
}

std::string TScopeManager::DevicePath(size_t Node) const {
  return conv_.Folders.ChannelPropFolder + nodes_->serials[Node];
}

std::string TScopeManager::ScopePath() const {
  return conv_.Folders.ChannelPropFolder + kScopeFile;
}

std::string TScopeManager::GetChannelName(int32_t Node, int32_t Slot) const {
  const auto& names = nodes_->names;
  if (Node < 0 || Node >= static_cast<int32_t>(names.size()) || Slot < 0 ||
      Slot >= TConvTableManager::kSlots)
    return {};
  return names[Node][Slot];
}

void TScopeManager::SetChannelName(int32_t Node, int32_t Slot, const std::string& Name) {
  if (Node < 0 || Slot < 0 || Slot >= TConvTableManager::kSlots) return;
  auto& names = nodes_->names;
  // Naming a node beyond the current size grows the table, with empty names for the nodes in
  // between.
  if (Node >= static_cast<int32_t>(names.size()))
    names.resize(Node + 1, std::vector<std::string>(TConvTableManager::kSlots));
  names[Node][Slot] = TConvTableManager::IniText(Name);
}

void TScopeManager::SetSignalCANID(int32_t Slot, int32_t CanId) {
  for (int32_t i = 0; i < signals_.GetCount(); ++i)
    if (signals_.GetItem(i)->Slot == Slot) signals_.GetItem(i)->SetCANID(CanId);
}

void TScopeManager::LoadFromFiles(const std::vector<TNodeInfoRecord>& Nodes, bool SkipScopeFile) {
  auto& [serials, names] = *nodes_;
  serials.clear();
  for (const TNodeInfoRecord& n : Nodes)
    serials.push_back(TConvTableManager::DeviceFileName(&n[1]));
  // The serial texts are already cleared here, so after a load without nodes a save does nothing.
  if (serials.empty()) return;
  // The larger size is taken, so names already held for higher nodes survive a load with fewer
  // nodes.
  names.resize(std::max(names.size(), serials.size()),
               std::vector<std::string>(TConvTableManager::kSlots));
  if (conv_.NodeCount() < serials.size()) conv_.SetNodeCount(static_cast<uint8_t>(serials.size()));
  for (size_t i = 0; i < serials.size(); ++i) {
    conv_.LoadDeviceFile(static_cast<int32_t>(i), DevicePath(i), &names[i]);
    for (std::string& name : names[i]) name = TConvTableManager::IniText(name);
  }
  if (SkipScopeFile) return;
  vcl::TMemIniFile ini(ScopePath());
  vcl::TStringList sections;
  ini.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string section = sections[i];
    const int32_t slot = TrailingNumber(section);
    if (slot < 0 || slot >= TConvTableManager::kSlots || !OnCreateSignal) continue;
    std::unique_ptr<TPentrelSignal> s = OnCreateSignal(slot);
    if (!s) continue;
    s->Active = ini.ReadBool(section, "ACTIVE", true);
    s->Name = GetChannelName(conv_.CurrentNode(), slot);
    signals_.AddOrUpdate(s);  // a signal the list does not take is freed here
  }
  // A load that skips scope.ini returns earlier and leaves this flag as it was.
  Loaded = true;
}

void TScopeManager::SaveToFiles(bool SkipScopeFile) {
  const auto& [serials, names] = *nodes_;
  if (serials.empty()) return;
  for (size_t i = 0; i < serials.size(); ++i) {
    vcl::ForceDirectories(conv_.Folders.ChannelPropFolder);
    conv_.SaveDeviceFile(static_cast<int32_t>(i), DevicePath(i),
                         i < names.size() ? &names[i] : nullptr);
  }
  if (SkipScopeFile) return;
  // The ini object starts from the file's present content, so without the deletion the sections of
  // removed signals would come back.
  vcl::DeleteFile(ScopePath());
  vcl::TMemIniFile ini(ScopePath());
  for (int32_t i = 0; i < signals_.GetCount(); ++i) {
    const TPentrelSignal& s = *signals_.GetItem(i);
    const std::string section = "CHIDX_" + std::to_string(s.Slot);
    ini.WriteString(section, "NAME", TConvTableManager::IniText(s.ItemLabel()));
    ini.WriteBool(section, "ACTIVE", s.Active);
  }
  ini.UpdateFile();
}

void TScopeManager::SetNodeCount(uint8_t Count) {
  nodeCount_ = Count == 0 ? 1 : Count;
  auto& names = nodes_->names;
  if (names.size() < nodeCount_)
    names.resize(nodeCount_, std::vector<std::string>(TConvTableManager::kSlots));
}

void TScopeManager::GetChannelName(int32_t Node, int32_t Slot, std::string& Name) const {
  Name = GetChannelName(Node == -1 ? currentNode_ : Node, Slot);
}

void TScopeManager::ClearChannelNames() {
  for (auto& node : nodes_->names)
    for (std::string& name : node) name.clear();
}

bool TScopeManager::AddSignal(std::unique_ptr<TPentrelSignal>& Signal) {
  if (!Signal) return false;
  // Slot and name are copied first because the list may take ownership and leave Signal empty.
  const int32_t slot = Signal->Slot;
  const std::string name = Signal->Name;
  const bool added = signals_.AddOrUpdate(Signal);
  SetChannelName(currentNode_, slot, name);
  return added;
}

TPentrelSignal* TScopeManager::FindSignalByLabel(const std::string& Label) const {
  for (int32_t i = 0; i < signals_.GetCount(); ++i)
    if (signals_.GetItem(i)->ItemLabel() == Label) return signals_.GetItem(i);
  return nullptr;
}

void TScopeManager::RefreshSignalNames() {
  for (int32_t i = 0; i < signals_.GetCount(); ++i) {
    TPentrelSignal& s = *signals_.GetItem(i);
    s.Name = GetChannelName(currentNode_, s.Slot);
  }
}
