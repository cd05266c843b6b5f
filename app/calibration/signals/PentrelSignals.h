// The module channels a live scope tab shows: one TPentrelSignal per channel (an output pin that
// carries the converted values and records the raw bytes into a live PIN channel), the list
// that owns them, the factory that makes one for a measurement slot, and the frame feed of the
// conversion-table manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BusRecords.h"
#include "calibration/ConvTableManager.h"
#include "viewer/scope/CFramePinSource.h"

class TPentrelSignal : public TTester {
 public:
  explicit TPentrelSignal(vcl::TComponent* Owner) : TTester(Owner) {}
  ~TPentrelSignal() override;

  // Stores the identifier and shows it as upper-case hexadecimal without leading zeros.
  void SetCANID(int32_t Id);
  int32_t CANID() const { return canId_; }

  int32_t Slot = 0;
  bool Active = true;
  std::string Name;
  uint32_t LastFrameTimeMs = 0;
  int32_t Rate = 0;  // microseconds

 private:
  int32_t canId_ = 0;
};

class TPentrelSignalList : public vcl::TComponent {
 public:
  explicit TPentrelSignalList(vcl::TComponent* Owner = nullptr) : vcl::TComponent(Owner) {}
  ~TPentrelSignalList() override;

  // Frees all signals, last first.
  void Clear();
  // A signal with a new label is appended and owned (true). One with a listed label updates the
  // listed signal (Active, Name, units, identifier, byte order) and stays the caller's (false).
  bool AddOrUpdate(std::unique_ptr<TPentrelSignal>& Signal);
  // Re-announces a listed signal (its units and identifier are set again).
  void Reannounce(TPentrelSignal* Signal);
  // Frees the listed signal of the slot with the highest index; false when none.
  bool Remove(int32_t Slot);
  int32_t GetCount() const { return static_cast<int32_t>(items_.size()); }
  TPentrelSignal* GetItem(int32_t Index) const;
  TPentrelSignal* Find(int32_t Slot) const;

 private:
  std::vector<std::unique_ptr<TPentrelSignal>> items_;
};

// What the main window gives the factory of channel signals.
struct TChannelSignalContext {
  vcl::TComponent* Owner = nullptr;
  TConvTableManager* Conv = nullptr;
  // The hint of the measurement page's radio button of the slot; false when there is none.
  std::function<bool(int32_t Slot, std::string& Hint)> FindMeasChannelRadio;
  // The current node's stored name of the slot.
  std::function<std::string(int32_t Slot)> ChannelName;
  bool IepeIndividual = false;  // IEPE board with the "Individual" transmit mode
};

// A new signal for the slot, or none when the measurement page has no radio button for it.
std::unique_ptr<TPentrelSignal> CreateChannelSignal(const TChannelSignalContext& Context,
                                                    int32_t Slot);

// The raw bytes the live PIN channel records for the slot from a frame's eight data bytes.
void SetSignalRawBytes(TPentrelSignal& Signal, const TConvTableManager& Conv,
                       const uint8_t Data[8]);

// A measurement frame to every signal of the list with the frame's identifier: units, time,
// raw bytes, the converted value through the pin and the raw sample into the live channel.
void FeedLiveSignals(TPentrelSignalList& List, TConvTableManager& Conv,
                     const TraceFrameRecord& Frame);

// Makes the list the manager's live signals (none: frames update the selected value only).
void BindLiveSignals(TConvTableManager& Conv, TPentrelSignalList* List);
