/*
 * Builds signals for channel slots, keeps them in an owning list and feeds them from measurement
 * frames. BindLiveSignals installs a callback in the conversion manager, and each frame passed to
 * it goes through FeedLiveSignals, which picks the matching signals, converts their values and
 * writes a sample. The callback refers to both the list and the manager without owning them, so
 * the list must stay alive until it is unbound by passing null.
 */
#include "calibration/signals/PentrelSignals.h"

#include <cstdio>

#include "module/MainFormHelpers.h"

namespace {
constexpr int32_t kInputStatusFirst = 78, kInputStatusLast = 81;
constexpr int32_t kDigitalFirst = 16, kDigitalLast = 18;

bool IsInputStatus(int32_t Slot) { return Slot >= kInputStatusFirst && Slot <= kInputStatusLast; }
bool IsDigital(int32_t Slot) { return Slot >= kDigitalFirst && Slot <= kDigitalLast; }
}  // namespace

TPentrelSignal::~TPentrelSignal() = default;

// Keeps the hexadecimal text in step with the number: 419 becomes "1A3", in upper case and without
// a prefix. Assigning the id by another way would leave the text stale.
void TPentrelSignal::SetCANID(int32_t Id) {
  canId_ = Id;
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(Id));
  SetHexId(text);
}

TPentrelSignalList::~TPentrelSignalList() { Clear(); }

void TPentrelSignalList::Clear() {
  while (!items_.empty()) items_.pop_back();
}

// The label is the key. On a match the listed object is updated in place, so pointers to it stay
// valid, and the caller keeps Signal. Otherwise ownership moves into the list and the caller's
// pointer becomes null. False therefore means either updated or given null.
bool TPentrelSignalList::AddOrUpdate(std::unique_ptr<TPentrelSignal>& Signal) {
  if (!Signal) return false;
  for (auto& listed : items_) {
    if (listed->ItemLabel() != Signal->ItemLabel()) continue;
    listed->Active = Signal->Active;
    listed->Name = Signal->Name;
    listed->SetItemUnits(Signal->ItemUnits());
    listed->SetCANID(Signal->CANID());
    listed->AData().SetByteOrder(Signal->AData().EndianLabel());
    return false;
  }
  items_.push_back(std::move(Signal));
  return true;
}

// Assigns the signal its own units and id again, purely to run the setters; the values do not
// change.
void TPentrelSignalList::Reannounce(TPentrelSignal* Signal) {
  if (!Signal) return;
  Signal->SetItemUnits(Signal->ItemUnits());
  Signal->SetCANID(Signal->CANID());
}

bool TPentrelSignalList::Remove(int32_t Slot) {
  // Searches from the end and removes one signal at most. If two share a slot, the later one goes,
  // whereas Find returns the earlier one.
  for (size_t i = items_.size(); i-- > 0;) {
    if (items_[i]->Slot != Slot) continue;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

TPentrelSignal* TPentrelSignalList::GetItem(int32_t Index) const {
  return Index >= 0 && Index < GetCount() ? items_[static_cast<size_t>(Index)].get() : nullptr;
}

TPentrelSignal* TPentrelSignalList::Find(int32_t Slot) const {
  for (const auto& s : items_)
    if (s->Slot == Slot) return s.get();
  return nullptr;
}

std::unique_ptr<TPentrelSignal> CreateChannelSignal(const TChannelSignalContext& C, int32_t Slot) {
  std::string hint;
  // The lookup must succeed before anything is built; the hint it is given becomes the signal's
  // label.
  if (!C.Conv || !C.FindMeasChannelRadio || !C.FindMeasChannelRadio(Slot, hint)) return nullptr;
  TConvTableManager& conv = *C.Conv;
  auto s = std::make_unique<TPentrelSignal>(C.Owner);
  s->Slot = Slot;
  s->SetCANID(conv.GetChannelCANID(Slot));
  s->Rate = conv.GetChannelRate(Slot);
  s->SetItemLabel(hint);
  std::string units;
  conv.GetChannelUnits(Slot, units);
  s->SetItemUnits(units);
  s->Active = true;
  s->Name = C.ChannelName ? C.ChannelName(Slot) : std::string();
  TDataConvert& d = s->AData();
  d.SetConversionKind("Algebric");  // the data conversion's own spelling
  d.SetDataType("Signed");
  const uint16_t bits = IsDigital(Slot) ? 32 : 16;
  d.SetBitLength(bits);
  d.SetByteOrder(conv.MotorolaByteOrder ? "MSB Last" : "MSB First");
  const int position = C.IepeIndividual ? 0 : conv.GetChannelByteOffset(Slot);
  d.FirstBitPos = static_cast<uint8_t>(SignalStartBit(position, bits, conv.MotorolaByteOrder));
  // These settings replace the label and bit layout chosen above, so they must come after them.
  // Slot 80 gives n = 2, and with it the label "PIN3" and bit 2.
  if (IsInputStatus(Slot)) {
    const int n = Slot - kInputStatusFirst;
    s->SetItemLabel("PIN" + std::to_string(n + 1));
    d.SetBitLength(1);
    d.FirstBitPos = static_cast<uint8_t>(n);
    d.BytePosition = static_cast<uint8_t>(n);
    if (s->Name.empty()) s->Name = "Digital input status channel " + std::to_string(n + 1);
  } else if (Slot >= 72 && Slot <= 74) {
    // Slots 72, 73 and 74 become AxisX, AxisY and AxisZ.
    s->SetItemLabel(std::string("Axis") + static_cast<char>('X' + (Slot - 72)));
  }
  return s;
}

void SetSignalRawBytes(TPentrelSignal& Signal, const TConvTableManager& Conv,
                       const uint8_t Data[8]) {
  TDataConvert& d = Signal.AData();
  const int32_t slot = Signal.Slot;
  const bool motorola = Conv.MotorolaByteOrder;
  if (IsDigital(slot)) {
    d.ByteCount = 4;
    // Motorola frames are copied in reverse: bytes 01 02 03 04 are stored as 04 03 02 01.
    d.RawBytes = motorola ? std::vector<uint8_t>{Data[3], Data[2], Data[1], Data[0]}
                          : std::vector<uint8_t>{Data[0], Data[1], Data[2], Data[3]};
  } else if (IsInputStatus(slot)) {
    d.ByteCount = 1;
    d.RawBytes = {Data[0]};
  } else {
    d.ByteCount = 2;
    // Two bytes are read from here, so the offset is capped at 6 to stay within the eight data
    // bytes.
    const int p = std::min(Conv.GetChannelByteOffset(slot), 6);
    d.RawBytes = motorola ? std::vector<uint8_t>{Data[p + 1], Data[p]}
                          : std::vector<uint8_t>{Data[p], Data[p + 1]};
  }
}

void FeedLiveSignals(TPentrelSignalList& List, TConvTableManager& Conv,
                     const TraceFrameRecord& Frame) {
  for (int32_t i = 0; i < List.GetCount(); ++i) {
    TPentrelSignal& s = *List.GetItem(i);
    // One frame can feed several signals, since those sharing its id differ by byte offset. A
    // signal that would start at or beyond the frame's length is skipped and keeps its last value.
    if (s.CANID() != static_cast<int32_t>(Frame.Id) ||
        Conv.GetChannelByteOffset(s.Slot) >= Frame.Length)
      continue;
    if (TPinChannelLive* live = s.LiveChannel()) live->Units = s.ItemUnits();
    // The signal's clock runs in seconds, so 1500 ms becomes 1.5; the field below keeps
    // milliseconds.
    s.SetCurrentTime(Frame.TimeMs / 1000.0);
    s.LastFrameTimeMs = Frame.TimeMs;
    SetSignalRawBytes(s, Conv, Frame.Data);
    // Input status bits bypass the conversion: with a first byte of 5, slot 78 reads 1 and slot 79
    // reads 0. Other slots are decoded first and then converted.
    double value;
    if (IsDigital(s.Slot))
      value = Conv.ConvertValue(s.Slot, Conv.DigitalValue(s.Slot, Frame));
    else if (IsInputStatus(s.Slot))
      value = (Frame.Data[0] >> (s.Slot - kInputStatusFirst)) & 1;
    else
      value = Conv.ConvertValue(s.Slot, Conv.AnalogValue(s.Slot, Frame));
    s.SetValue(value);
    // Comes last, once time, raw bytes and value all belong to this frame.
    s.WriteRawSample();
  }
}

void BindLiveSignals(TConvTableManager& Conv, TPentrelSignalList* List) {
  if (!List) {
    Conv.OnSignalFrame = nullptr;
    return;
  }
  // Replaces any earlier binding. The slot argument is ignored because FeedLiveSignals matches by
  // id and so reaches the other signals in the same frame.
  Conv.OnSignalFrame = [&Conv, List](int32_t, const TraceFrameRecord& Frame) {
    FeedLiveSignals(*List, Conv, Frame);
  };
}
