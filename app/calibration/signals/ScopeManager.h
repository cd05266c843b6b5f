// The scope manager's share of the per-device and scope files: the channel names of every node,
// the nodes' serial texts, the tab's signal list and the event that makes a signal for a slot.
// Per-device files hold names, table assignments and formulas; scope.ini the tab's channel set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calibration/ConvTableManager.h"
#include "calibration/signals/PentrelSignals.h"

// A node's 129-byte identity record; bytes 1-4 hold the serial number, least significant first.
using TNodeInfoRecord = std::array<uint8_t, 129>;

class TScopeManager : public TCustomManager {
 public:
  explicit TScopeManager(TConvTableManager& Conv);
  ~TScopeManager() override;

  // Per-device files of the nodes, then (unless skipped) scope.ini.
  void LoadFromFiles(const std::vector<TNodeInfoRecord>& Nodes, bool SkipScopeFile);
  // Per-device files of the nodes last loaded, then (unless skipped) scope.ini. Write errors
  // propagate (vcl::EIniFileException).
  void SaveToFiles(bool SkipScopeFile);

  const std::vector<std::string>& SerialTexts() const { return nodes_->serials; }
  // The logs of one window share one set of node serial texts and channel names: the manager
  // takes Other's set, so whichever log renames or loads, every log writes the same names.
  void ShareNodeData(const TScopeManager& Other) { nodes_ = Other.nodes_; }
  std::string GetChannelName(int32_t Node, int32_t Slot) const;
  // Names are kept without CR, LF or other control characters.
  void SetChannelName(int32_t Node, int32_t Slot, const std::string& Name);
  void SetSignalCANID(int32_t Slot, int32_t CanId);

  TPentrelSignalList& Signals() { return signals_; }

  // --- the tab's channel set
  // 0 counts as 1; the names grow to Count nodes, never shrink.
  void SetNodeCount(uint8_t Count);
  void SetCurrentNode(uint8_t Node) { currentNode_ = Node; }
  uint8_t CurrentNode() const { return currentNode_; }
  uint8_t NodeCount() const { return nodeCount_; }
  // Node -1: the current node. Empty when out of range.
  void GetChannelName(int32_t Node, int32_t Slot, std::string& Name) const;
  void ClearChannelNames();
  // Adds (or updates) the signal and stores its Name as the current node's name of its slot;
  // true when the list took it.
  bool AddSignal(std::unique_ptr<TPentrelSignal>& Signal);
  bool RemoveSignal(int32_t Slot) { return signals_.Remove(Slot); }
  TPentrelSignal* FindSignal(int32_t Slot) const { return signals_.Find(Slot); }
  TPentrelSignal* FindSignalByLabel(const std::string& Label) const;
  // Every listed signal's Name becomes the current node's name of its slot.
  void RefreshSignalNames();
  // Makes a signal for a slot (the main window's CreateChannelSignal); may give none.
  std::function<std::unique_ptr<TPentrelSignal>(int32_t Slot)> OnCreateSignal;
  bool Loaded = false;

 private:
  std::string DevicePath(size_t Node) const;
  std::string ScopePath() const;

  // Serial texts of the nodes last loaded and 94 channel names per node.
  struct TNodeData {
    std::vector<std::string> serials;
    std::vector<std::vector<std::string>> names;
  };

  TConvTableManager& conv_;
  std::shared_ptr<TNodeData> nodes_ = std::make_shared<TNodeData>();
  TPentrelSignalList signals_;
  uint8_t currentNode_ = 0;
  uint8_t nodeCount_ = 1;
};
