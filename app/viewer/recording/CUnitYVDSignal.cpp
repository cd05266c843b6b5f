/*
 * Decides which recorded slots belong to a signal, gathers their bytes into a complete value, and
 * converts, labels and annotates that value. Setup runs first and leaves two member pointers,
 * FMatch and FAccept, through which each slot is tested and stored; linking a multiplexor
 * afterwards wraps both. Once AcceptMessage returns true, the value is read from the data buffer,
 * so the next accepted slot may overwrite it. Signals are registered in the root's DAQ under their
 * handles, and the root also supplies tabs, data blocks, lookup tables and notes. CAN-monitor
 * signals add long frames and FlexRay sharing, where one owner takes the frames for several
 * signals of the same name.
 */
#include "viewer/recording/CUnitYVDSignal.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"
#include "viewer/recording/CUnitYVDBlocks.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/recording/CYVSFunctions.h"

TyvdSignal::TyvdSignal(TYVDReader* AReader, TyvdRoot* ARoot)
    : TyvdChannel(AReader), Reader(AReader), Root(ARoot) {}
// Messages readers are created with a pointer to this signal, so they are released first, while
// the signal's fields still exist.
TyvdSignal::~TyvdSignal() { FMessagesReaders.clear(); }

// Bits 8..11 of a handle are the frame's sequence nibble. 0x1523 gives nibble 5 and group handle
// 0x1023. All three fields must change together, so handles are set only through here.
void TyvdSignal::SetHandle(uint16_t Handle) {
  FHandle = Handle;
  FFrameNibble = static_cast<uint8_t>((Handle >> 8) & 0x0F);
  FHandleNoNibble = Handle & 0xF0FF;
}

bool TyvdSignal::MatchesHandle(const TyvdSlot& Slot) const { return (this->*FMatch)(Slot); }

bool TyvdSignal::MayMatchHandle(uint16_t Handle) const {
  // Multiplexed matching demands the exact handle before it looks at the data, so for this test it
  // counts as an exact match.
  if (FMatch == &TyvdSignal::MatchesExactHandle || FMatch == &TyvdSignal::MatchesMultiplexed)
    return Handle == FHandle;
  if (FMatch == &TyvdSignal::MatchesHandleGroup) return (Handle & 0xF0FF) == FHandleNoNibble;
  return true;  // a match this test does not know: every handle is offered
}

bool TyvdSignal::AcceptMessage(const TyvdSlot& Slot) { return (this->*FAccept)(Slot); }

bool TyvdSignal::PassesMultiFrameCheck(const TyvdSlot& Slot) const {
  // The test applies only while AcceptSequenced itself sits in FAccept; a multiplexed signal has
  // AcceptMultiplexed there and passes.
  if ((KindCode != 1 && KindCode != 2) || FAccept != &TyvdSignal::AcceptSequenced) return true;
  const uint8_t frameType = Slot.Data()[0] >> 4;
  return frameType == 1 || frameType == 2;
}

bool TyvdSignal::ReadCurrentValue(double& Value) const {
  // Called for every message of a pass over a recording. CAN-monitor bits go straight from the
  // data buffer to the value; other bytes go through a buffer whose room is kept between calls
  // (the getters fill it anew each time).
  const TyvdChannel& source = RawBytesSource();
  if (source.ReadsMonitorBits() && DecodesMonitorValues()) return MonitorValueFrom(source, Value);
  // Each thread has its own buffer, so signals read in parallel do not overwrite each other's
  // bytes.
  thread_local Bytes bytes;
  return GetRawBytes(bytes) && GetValue(bytes, Value);
}

bool TyvdSignal::ReadsFramesAlone() const {
  // An 8-byte buffer filled by 8-byte frames is overwritten whole by each accepted slot, so
  // nothing of an earlier message can show through. The sequence variants keep FFill between slots
  // and are therefore excluded.
  const bool exact =
      FAccept == &TyvdSignal::AcceptExact && FMatch == &TyvdSignal::MatchesExactHandle;
  const bool multiplexed = FAccept == &TyvdSignal::AcceptMultiplexed &&
                           FMatch == &TyvdSignal::MatchesMultiplexed &&
                           FUnmultiplexedAccept == &TyvdSignal::AcceptExact;
  return (exact || multiplexed) && FData.size() == 8 && FrameDataLength >= 8 &&
         &RawBytesSource() == this && DecodesByChannelAlone();
}

// ---------------------------------------------------------------- acceptance

bool TyvdSignal::AcceptExact(const TyvdSlot& Slot) {
  if (Slot.Handle() != FHandle) return false;
  // The smallest of the frame's data length, 8 and the buffer size keeps the copy inside both the
  // slot's data and FData.
  const size_t n = std::min<size_t>({FrameDataLength, 8, FData.size()});
  if (n == 8)
    std::memcpy(FData.data(), Slot.Data(), 8);  // the usual frame: one move, no call
  else
    std::memcpy(FData.data(), Slot.Data(), n);
  return true;
}

// Collects a value whose first data byte carries the sequence: 0x10..0x1F starts it, and the low
// four bits of any other byte number a continuation. The sequence byte is copied along with the
// data, which is why CommonSetup recomputes RawPosition to allow for it.
bool TyvdSignal::AcceptSequenced(const TyvdSlot& Slot) {
  if ((Slot.Handle() & 0xF0FF) != FHandleNoNibble) return false;
  const uint8_t b = Slot.Data()[0];
  const bool start = b >= 0x10 && b <= 0x1F;
  const int sequence = start ? 0 : (b & 0x0F);
  if (sequence < FFrameNibble) return false;
  if (start) {
    FFill = 0;
  } else {
    // A continuation needs a value under way, the next sequence number and room in the buffer.
    if (FFill == 0) return false;
    // The number wraps modulo 16: after 0x2F the next expected is (0x2F + 1) % 16 = 0, so 0x20
    // fits. A gap drops the bytes collected so far, and the signal waits for the next start.
    if (sequence != (FPreviousSequenceByte + 1) % 16) {
      FFill = 0;
      return false;
    }
    if (FFill >= FData.size()) return false;
  }
  const size_t n = std::min<size_t>({FrameDataLength, 8, FData.size() - FFill});
  std::memcpy(FData.data() + FFill, Slot.Data(), n);
  FFill += static_cast<uint32_t>(n);
  FPreviousSequenceByte = b;
  // FFill stays at the buffer size after completion, so surplus continuations are refused until a
  // start frame sets it back to 0.
  return FFill >= FData.size();
}

// One frame of a value sent as frames whose handle carries the sequence number in bits 8..11;
// Length is the number of bytes that complete the value.
bool TyvdSignal::AcceptFrameOfHandleSequence(const TyvdSlot& Slot, int Length) {
  const int sequence = (Slot.Handle() >> 8) & 0x0F;
  if (sequence == FFrameNibble) {
    if (FFrameNibble != 0) return false;
    FFill = 0;
  } else {
    if (FFill >= FData.size()) return false;
    // Number 0 is kept for the first frame and continuations cycle through 1..15: FFill 8 expects
    // 1, 120 expects 15 and 128 expects 1 again. With FFill 0 the result is 0, so a continuation
    // numbered 1..15 without a first frame is dropped.
    const int expected = ((static_cast<int>(FFill) / 8) - 1) % 15 + 1;
    if (sequence != expected) {
      FFill = 0;
      return false;
    }
  }
  const size_t n = std::min<size_t>(8, FData.size() - FFill);
  std::memcpy(FData.data() + FFill, Slot.Data(), n);
  FFill += static_cast<uint32_t>(n);
  // A known length ends the value before the buffer is full. With Length 14 the second frame
  // brings FFill to 16 and completes it; FFill then returns to 0, so the remaining frames fail the
  // sequence test until a new first frame.
  if (Length > 0 && FFill >= static_cast<uint32_t>(Length)) {
    FFill = 0;
    return true;
  }
  return FFill >= FData.size();
}

bool TyvdSignal::AcceptHandleSequence(const TyvdSlot& Slot) {
  if ((Slot.Handle() & 0xF0FF) != FHandleNoNibble) return false;
  // Offset plus count is the last byte the value needs, so frames after it need not be awaited.
  // Zero means that only a full buffer completes the value.
  const int length = IsCanMonitor() && ByteOffsetFromCore ? FByteOffset + FByteCount : 0;
  return AcceptFrameOfHandleSequence(Slot, length);
}

// Byte 7 of the first frame gives the payload length, and the buffers are resized to it for each
// message. A message too short to reach this signal's bytes is refused at its first frame.
bool TyvdSignal::AcceptLengthPrefixed(const TyvdSlot& Slot) {
  if ((Slot.Handle() & 0xF0FF) != FHandleNoNibble) return false;
  if (((Slot.Handle() >> 8) & 0x0F) == FFrameNibble && FFrameNibble == 0) {
    const int length = Slot.Data()[7];
    if (length < FByteOffset + FByteCount) return false;
    // Room for the first frame plus the payload rounded up to whole frames: length 10 gives 16 + 8
    // = 24 bytes, three frames. This must precede AcceptFrameOfHandleSequence, which takes a full
    // FData as the sign of completion.
    FData.assign(static_cast<size_t>((length + 7) / 8 * 8 + 8), 0);
    FPayload.assign(static_cast<size_t>(length), 0);
  }
  return AcceptFrameOfHandleSequence(Slot, 0);
}

// Adds a source check to the length-prefixed variant: byte 3 of the first frame must equal the
// source address of the signal's DAQ entry. Later frames are judged by their sequence number
// alone. Without a valid DAQ entry no first frame is taken.
bool TyvdSignal::AcceptAddressedLength(const TyvdSlot& Slot) {
  if ((Slot.Handle() & 0xF0FF) != FHandleNoNibble) return false;
  if (((Slot.Handle() >> 8) & 0x0F) == FFrameNibble && FFrameNibble == 0) {
    TyvdDAQ* daq = Root ? Root->FDAQ.get() : nullptr;
    if (!daq || DaqEntryIndex < 0 || static_cast<size_t>(DaqEntryIndex) >= daq->Entries().size())
      return false;
    if (Slot.Data()[3] != daq->Entries()[static_cast<size_t>(DaqEntryIndex)].SourceAddress())
      return false;
  }
  return AcceptLengthPrefixed(Slot);
}

bool TyvdSignal::MatchesMultiplexed(const TyvdSlot& Slot) const {
  if (!FMuxFits || Slot.Handle() != FHandle) return false;
  // Bits outside the mask are ignored: mask 0x0F with value 0x02 takes both 0x12 and 0x22, and a
  // mask byte of 0 lets any data byte through.
  for (int i = 0; i < 8; ++i)
    if ((Slot.Data()[i] & FMuxMask[i]) != FMuxValue[i]) return false;
  return true;
}

bool TyvdSignal::AcceptMultiplexed(const TyvdSlot& Slot) {
  return MatchesMultiplexed(Slot) && (this->*FUnmultiplexedAccept)(Slot);
}

void TyvdSignal::SetMultiplexorChannel(const TyvdChannel& Multiplexor) {
  TyvdChannel::SetMultiplexorChannel(Multiplexor);
  // On a second link FAccept already holds AcceptMultiplexed. Saving that as the inner variant
  // would make AcceptMultiplexed call itself without end, so the first saved variant is kept.
  if (FAccept != &TyvdSignal::AcceptMultiplexed) FUnmultiplexedAccept = FAccept;
  FMatch = &TyvdSignal::MatchesMultiplexed;
  FAccept = &TyvdSignal::AcceptMultiplexed;
}

void TyvdSignal::SetMultiplexor(uint8_t Value) {
  // The item record lives in the root's vehicle structure, which the root owns writable.
  if (Item) const_cast<Tcore_daq_item_struct*>(Item)->multiplex = Value;
  TyvdChannel::SetMultiplexor(Value);
}

// Call this after Setup, because CommonSetup assigns FMatch and FAccept anew and would undo the
// multiplexed matching. Passing null clears the pointer but leaves the matching as it is.
void TyvdSignal::LinkMultiplexor(TyvdSignal* Multiplexor) {
  FMultiplexor = Multiplexor;
  if (!Multiplexor) return;
  SetMultiplexor(GetMultiplexByte());
  SetMultiplexorChannel(*Multiplexor);
}

// ---------------------------------------------------------------- set-up

void TyvdSignal::Register(uint16_t Handle) {
  // Without a root or a DAQ nothing is registered and no error is reported.
  if (TyvdDAQ* daq = Root ? Root->FDAQ.get() : nullptr) daq->RegisterSignal(Handle, this);
}

void TyvdSignal::RegisterAllSequences() {
  for (uint16_t n = 0; n < 16; ++n) Register(static_cast<uint16_t>(FHandleNoNibble | (n << 8)));
}

// Order matters throughout. The item type comes first because IsCanMonitor reads it, the final
// handle must stand before registration, and the rational coefficients must be set before the
// table step reads them.
void TyvdSignal::CommonSetup() {
  const Tdata_item_info_struct& info = *Info;
  SetItemType(info.item_type);
  ItemType = GetItemType();
  GetItemNameAndUnit(info, Name, Unit);
  FItemHandle = Item->handle;
  if (!IsCanMonitor())
    FlexRayTransport = LongFrame = AddressedLongFrame = ByteOffsetFromCore = false;
  // Partners are found by Name, so this follows the name lookup. It must also precede the
  // ServedByOwner test below, since linking is what sets the owner.
  if (IsCanMonitor() && FlexRayTransport) LinkTransportPartner();
  TyvdDAQ* daq = Root ? Root->FDAQ.get() : nullptr;
  if (DaqEntryIndex < 0 && daq) DaqEntryIndex = daq->FindItemSwapped(FItemHandle);
  // Stands before the entry's handle is read below, so that SetHandle takes the handle as this
  // call leaves it.
  if (daq && DaqEntryIndex >= 0 && IsCanMonitor() && FlexRayTransport)
    daq->ClearSequenceNibble(static_cast<size_t>(DaqEntryIndex));
  if (daq && DaqEntryIndex >= 0) {
    const TyvdDaqEntry& e = daq->Entries()[static_cast<size_t>(DaqEntryIndex)];
    SetHandle(e.Handle());
    FByteOffset = e.ByteOffset();
  }
  // The override replaces the DAQ entry's offset and also clears the nibble, so the handle is that
  // of the first frame in a sequence.
  if (ByteOffsetOverride >= 0) {
    FByteOffset = ByteOffsetOverride;
    SetHandle(FHandle & 0xF0FF);
  }
  // A given position counts data bytes without the sequence byte of each frame; this turns it into
  // an index in the collected buffer. With 8-byte frames, position 7 stays 7, while 8 becomes 7 *
  // 8 / 7 + 1 = 9, stepping over the second frame's sequence byte at index 8.
  if (RawPosition == -1)
    RawPosition = FByteOffset;
  else
    RawPosition = (RawPosition - 1) * FrameDataLength / (FrameDataLength - 1) + 1;
  if (AlternativeHandle != 0) SetHandle(AlternativeHandle);
  CoreValueByteCount = Item->value_byte_count;
  FTransport = IsCanMonitor() && FlexRayTransport;
  FLongFrame = IsCanMonitor() && LongFrame;
  // Without a DAQ entry the offset comes from the item itself. Start bit 20 gives byte 2, and with
  // ByteOffsetFromCore a left_shift of 0x0103 adds its low byte 3, making 5.
  if (IsCanMonitor() && !(daq && DaqEntryIndex >= 0))
    FByteOffset = (info.start_bit >> 3) + (ByteOffsetFromCore ? (Item->left_shift & 0xFF) : 0);
  const uint16_t left = IgnoreCoreShifts ? 0 : Item->left_shift,
                 right = IgnoreCoreShifts ? 0 : Item->right_shift;
  Configure(info.data_type, info.start_bit, info.bit_length, Item->mask,
            static_cast<uint8_t>(left & 0xFF), static_cast<uint8_t>(right & 0xFF), Item->multiplex,
            (info.byte_order & 1) != 0);
  // Message matching: exact handle, or the handle's 16 sequence variants for values spread over
  // several frames; a FlexRay partner with an owner is served by it and not registered.
  AcceptSlot accept = &TyvdSignal::AcceptExact;
  bool grouped = false, registered = true;
  if (!IsCanMonitor()) {
    // The mask keeps the low bit_length bits: length 3 gives 255 >> 5 = 7. From 8 bits on it is
    // the full byte, which also keeps the shift count from going negative.
    if (ItemType == 1 && GetDataType() == 3)
      FBitFieldMask =
          info.bit_length >= 8 ? 255 : static_cast<uint8_t>(255 >> (8 - info.bit_length));
    grouped = FData.size() > FrameDataLength || MultiFrame;
    if (grouped) accept = &TyvdSignal::AcceptSequenced;
  } else if (FlexRayTransport) {
    accept = &TyvdSignal::AcceptHandleSequence;
    grouped = true;
    registered = !ServedByOwner();
  } else if (FData.size() >= 9) {
    // Nine bytes or more cannot fit in one 8-byte frame, so the value has to be collected over a
    // handle sequence. Long frames additionally read their length, and in the addressed form the
    // sender, from the first frame.
    accept = !LongFrame           ? &TyvdSignal::AcceptHandleSequence
             : AddressedLongFrame ? &TyvdSignal::AcceptAddressedLength
                                  : &TyvdSignal::AcceptLengthPrefixed;
    grouped = true;
  }
  FAccept = accept;
  FMatch = grouped ? &TyvdSignal::MatchesHandleGroup : &TyvdSignal::MatchesExactHandle;
  // A grouped signal needs all 16 handles, or its continuation frames would never be offered to
  // it. A signal with an owner registers none, because the owner passes the frames on.
  if (registered && grouped)
    RegisterAllSequences();
  else if (registered)
    Register(FHandle);
  // Conversion: a lookup table with points, else one or two rational stages.
  const Tlookup_table_struct* table =
      Root && Root->FYVS ? Root->FYVS->FindLookupTable(info.lookup_table_number) : nullptr;
  if (!table || table->inputs.empty()) {
    if (info.second_stage_tag == 0x0A)
      SetTwoStageRational(info.p1, info.p2, info.p3, info.p4, info.q1, info.q2, info.q3, info.q4);
    else
      SetRational(info.p1, info.p2, info.p3, info.p4);
    return;
  }
  // The rational stage is set even when a table is used, since the millivolt case below reads its
  // coefficients from FP.
  SetRational(info.p1, info.p2, info.p3, info.p4);
  TableInputs = table->inputs;
  TableOutputs = table->outputs;
  SetTable(table->mode != 1);
  const auto& second = table->texts[1];
  const std::string unit(second.data(), strnlen(second.data(), second.size()));
  if ((ItemType == 4 || ItemType == 5) && unit == "mVolts") {
    // With FP[2] zero the conversion is folded into the table inputs once, here: FP[1] = 5, FP[0]
    // = 2, FP[3] = 10 call ScaleTableInputs(0.5, 0.2). A nonzero FP[2] sets RationalBeforeTable
    // instead. When FP[3] is also zero the coefficients are passed undivided, avoiding a division
    // by zero.
    if (FP[2] != 0)
      RationalBeforeTable = true;
    else if (FP[3] != 0)
      ScaleTableInputs(FP[1] / FP[3], FP[0] / FP[3]);
    else
      ScaleTableInputs(FP[1], FP[0]);
  }
}

// ---------------------------------------------------------------- rates, texts, sizes

namespace {
constexpr double kRatePeriods[12] = {0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60};
// Indexed directly by the data type code, so the order must agree with the cases in GetBitSize and
// GetValueKind, and a new code needs an entry here.
const char* const kDataTypeTexts[13] = {"",
                                        "Raw data",
                                        "String value",
                                        "Bit field",
                                        "8bit Unsigned Integer",
                                        "8bit Signed Integer",
                                        "16bit Unsigned Integer",
                                        "16bit Signed Integer",
                                        "32bit Unsigned Integer",
                                        "32bit Signed Integer",
                                        "32bit IEEE 754 - Single",
                                        "64bit IEEE 754 - Double",
                                        "16bit IEEE 754 - Half"};
}  // namespace

void TyvdSignal::SetRate(uint8_t Code) {
  FRateCode = Code;
  const bool polled = ItemType == 1 || ItemType == 4;
  const int first = polled ? 1 : 3;
  if (Code < first)
    FSamplingPeriod = 0;
  else if (Code < first + 12)
    FSamplingPeriod = kRatePeriods[Code - first];
  else
    FSamplingPeriod = 0.1;
}

bool TyvdSignal::GetRateText(std::string& Text) const {
  const auto period = [&] {
    return Reader ? vcl::FloatToStr(FSamplingPeriod, Reader->GetFormatSettings())
                  : vcl::FloatToStr(FSamplingPeriod);
  };
  if (ItemType == 1 || ItemType == 4)
    Text = FRateCode != 0 ? period() : "Polling Mode";
  else if (ItemType == 6)
    Text = "GPS mode";
  else if (FRateCode <= 2)
    Text = FRateCode == 0 ? "Slow" : FRateCode == 1 ? "Medium" : "Fast";
  else
    Text = period();
  return true;
}

bool TyvdSignal::GetDataTypeText(std::string& Text) const {
  const std::string order = GetByteOrder() ? " (Little Endian)" : " (Big Endian)";
  if (ItemType == 6) {
    Text = "64bit GPS";
  } else if (IsCanMonitor()) {
    static const char* const kinds[4] = {"Unknown", "bit Unsigned Integer", "Signed Integer",
                                         "IEEE 754"};
    const uint8_t v = GetMonitorValueType();
    Text = v == 0 ? kinds[0] : std::to_string(GetBitLength()) + " " + kinds[v] + order;
  } else {
    const uint8_t t = GetDataType();
    Text = kDataTypeTexts[t];
    // Raw data, strings and bit fields (codes 1 to 3) are shown without a byte order.
    if (t >= 4) Text += order;
  }
  return true;
}

int TyvdSignal::GetBitSize() const {
  if (IsCanMonitor()) return GetBitLength();
  switch (GetDataType()) {
    case 3:
      return GetBitLength();
    case 4:
    case 5:
      return 8;
    case 6:
    case 7:
    case 12:
      return 16;
    case 8:
    case 9:
    case 10:
      return 32;
    case 11:
      return 64;
    default:
      return 0;
  }
}

// Maps both numbering schemes to one: 1 floating point, 2 signed, 3 unsigned, 4 bit field, 0
// anything else. CAN-monitor types count the other way round, with 1 unsigned and 3 floating
// point.
int TyvdSignal::GetValueKind() const {
  if (IsCanMonitor()) {
    const uint8_t v = GetMonitorValueType();
    return v == 1 ? 3 : v == 2 ? 2 : v == 3 ? 1 : 0;
  }
  switch (GetDataType()) {
    case 3:
      return 4;
    case 4:
    case 6:
    case 8:
      return 3;
    case 5:
    case 7:
    case 9:
      return 2;
    case 10:
    case 11:
    case 12:
      return 1;
    default:
      return 0;
  }
}

// Any index is stored, but the duration stays 0 unless the tab exists. Tab durations are divided
// by 1000, so 4500 becomes 4.5.
void TyvdSignal::SetTab(int Tab) {
  FTabIndex = Tab;
  FTabDuration = 0;
  if (Root && Tab >= 0 && static_cast<size_t>(Tab) < Root->Tabs.size() &&
      Root->Tabs[static_cast<size_t>(Tab)].Duration != 0)
    FTabDuration = Root->Tabs[static_cast<size_t>(Tab)].Duration / 1000.0;
}

// Root->Selected tells whether at least one signal is selected. Deselecting therefore has to look
// through the other signals before clearing it, and writing Selected directly would leave the
// root's flag stale.
void TyvdSignal::SetSelected(bool Value) {
  Selected = Value;
  if (!Root) return;
  if (Value) {
    Root->Selected = true;
    return;
  }
  bool other = false;
  for (const auto& s : Root->Signals)
    if (s.get() != this && s->Selected) other = true;
  Root->Selected = other;
}

// The signal owns the reader; the returned pointer is valid until FreeMessagesReader or the
// signal's destruction. Adding more readers does not move existing ones, as the vector holds only
// pointers to them.
TyvdMessagesReader* TyvdSignal::NewMessagesReader(int Tab) {
  FMessagesReaders.push_back(std::make_unique<TyvdMessagesReader>(this, Tab));
  return FMessagesReaders.back().get();
}

// A pointer that is not in this signal's list is ignored.
void TyvdSignal::FreeMessagesReader(TyvdMessagesReader* R) {
  for (auto it = FMessagesReaders.begin(); it != FMessagesReaders.end(); ++it)
    if (it->get() == R) {
      FMessagesReaders.erase(it);
      return;
    }
}

bool TyvdSignal::GetRawText(int Kind, std::string& Text) const {
  Text = FrameDataLength < 8 && !IsCanMonitor()
             ? TYVDReader::FormatHandleBytes(FData.data(), FData.size())
             : TYVDReader::FormatBytesHexLayout(FData.data(), FData.size(), Kind);
  return true;
}

// ---------------------------------------------------------------- value at the cursor

void TyvdSignal::ReadValueAtCursor(int Tab, bool Convert) {
  ValueAtCursor = NAN;
  if (!Root || Tab < 0 || static_cast<size_t>(Tab) >= Root->Tabs.size()) return;
  const TyvdTab& tab = Root->Tabs[static_cast<size_t>(Tab)];
  if (tab.FirstEntry < 0) return;
  bool before = false, done = false;
  double beforeTime = 0, beforeValue = 0;
  uint8_t block[512];
  TyvdSlotWalk walk;
  const auto onSlot = [&](const TyvdSlot& s, int) {
    // AcceptMessage changes state and so comes last, after the tests that merely reject. Slots
    // stamped before the tab's first time stamp are left out.
    if (done || s.Handle() == 0 || s.Time() < tab.FirstTimeStamp || !MatchesHandle(s) ||
        !AcceptMessage(s))
      return;
    Bytes bytes;
    double v;
    if (!GetRawBytes(bytes) || !(Convert ? GetValue(bytes, v) : GetRawValue(bytes, v))) return;
    const double t = (static_cast<double>(s.Time()) - tab.FirstTimeStamp) / 1000.0 + TimeOffset;
    if (t < CursorTime) {
      before = true;
      beforeTime = t;
      beforeValue = v;
      return;
    }
    done = true;
    // Linear interpolation between neighbours: 10 at 2.0 s and 20 at 4.0 s give 10 + 10 * 0.5 / 2
    // = 12.5 for a cursor at 2.5 s. If the first sample already lies past the cursor, the result
    // stays not-a-number.
    if (t == CursorTime)
      ValueAtCursor = v;
    else if (before)
      ValueAtCursor =
          beforeValue + (v - beforeValue) * (CursorTime - beforeTime) / (t - beforeTime);
  };
  for (int64_t e = tab.FirstEntry; e <= tab.LastEntry && !done; ++e) {
    const int64_t got = Root->ReadDataBlock(e, block);
    // A tab-start block after the first entry belongs to the next recording, so the walk ends
    // there, as it does on a read of 8 bytes or fewer.
    if (got <= 8 || (block[0] == yvd::kTabStart && e != tab.FirstEntry)) break;
    // Reset only at the first entry, so that the walk carries its state from one block to the
    // next.
    if (e == tab.FirstEntry) walk.Reset();
    walk.Feed(block, got, onSlot);
  }
  if (!done && before) ValueAtCursor = beforeValue;
}

// ---------------------------------------------------------------- notes

std::string TyvdSignal::NoteSection(int Tab) const {
  // Tabs count from 0 in memory but from 1 in the file: item handle 0x1A2B in tab 0 gives
  // "ItemHandle: 1A2B RecordingNr: 00001".
  return "ItemHandle: " + vcl::IntToHex(FItemHandle, 4) +
         " RecordingNr: " + vcl::FormatFloat("00000", Tab + 1);
}

// The time is written with three decimals and serves as the key, so two notes whose times give the
// same text share one entry and the later replaces the earlier.
std::string TyvdSignal::NoteKey(double Time) {
  return "Time: " + vcl::FormatFloat("00000.000", Time) + " sec";
}

std::string TyvdSignal::EncodeNoteText(const std::string& Text) {
  std::string v;
  for (char c : Text) {
    if (c == '\r')
      v += "\\n";
    else if (c == '\n')
      v += "\\l";
    else if (c == '=')
      v += "\\eq";
    else
      v += c;
  }
  return v;
}

std::string TyvdSignal::DecodeNoteText(const std::string& Stored) {
  std::string out;
  for (size_t i = 0; i < Stored.size(); ++i) {
    // compare clips its range at the end of the string, so a lone backslash in last place matches
    // no escape and is copied as it is.
    if (Stored[i] == '\\' && Stored.compare(i, 2, "\\n") == 0) {
      out += '\r';
      ++i;
    } else if (Stored[i] == '\\' && Stored.compare(i, 2, "\\l") == 0) {
      out += '\n';
      ++i;
    } else if (Stored[i] == '\\' && Stored.compare(i, 3, "\\eq") == 0) {
      out += '=';
      // Two characters are skipped here and the loop's own increment takes the third.
      i += 2;
    } else {
      out += Stored[i];
    }
  }
  return out;
}

void TyvdSignal::WriteNote(int Tab, const std::string& Text, double Time) {
  if (!Root->Notes) return;
  Root->Notes->WriteString(NoteSection(Tab), NoteKey(Time), EncodeNoteText(Text));
  Root->NotesModified = true;
  // For a cached copy the note stays in memory with NotesModified set; otherwise it is written to
  // disk at once. The event afterwards receives the plain text, not the encoded one.
  if (!Root->IsCachedCopy()) Root->Notes->UpdateFile();
  if (Reader->OnYvdNoteRead) Reader->OnYvdNoteRead(this, static_cast<uint16_t>(Tab), Time, Text);
}

bool TyvdSignal::ReadNote(int Tab, double Time, std::string& Text) const {
  if (!Root->Notes) return false;
  // The control character stands in as the default, so that a missing note can be told from one
  // stored with empty text.
  const std::string v = Root->Notes->ReadString(NoteSection(Tab), NoteKey(Time), "\x01");
  if (v == "\x01") return false;
  Text = DecodeNoteText(v);
  return true;
}

// The count is returned even when no event handler is set.
int TyvdSignal::ReadNotes(int Tab) {
  const auto notes = Root->ListNotes(*this, Tab);
  if (Reader->OnYvdNoteRead)
    for (const auto& n : notes)
      Reader->OnYvdNoteRead(this, static_cast<uint16_t>(Tab), n.Time, n.Text);
  return static_cast<int>(notes.size());
}

// ---------------------------------------------------------------- CAN monitor

uint32_t TyvdSignalCanMonitor::LongFrameIdentifier(const Tcore_monitor_struct& Entry) {
  // The 0 fails the test for identifiers above 0x7FF in Setup, so such entries are never treated
  // as long frames.
  return Entry.version >= 4 && Entry.kind == 0 ? Entry.can_id : 0;
}

// Both indexes are checked by at(), which throws std::out_of_range for a bad one. The flags and
// lengths are filled before CommonSetup, which reads them to pick the acceptance variant.
void TyvdSignalCanMonitor::Setup(int EntryIndex, int ItemIndex) {
  FEntry = &FList->messages.at(static_cast<size_t>(EntryIndex));
  Item = &FEntry->items.at(static_cast<size_t>(ItemIndex));
  Info = &Item->info;
  KindCode = 4;
  const uint8_t format = FEntry->version > 3 && FEntry->kind == 0 ? FEntry->frame_format : 0;
  const uint8_t transport = FEntry->version > 3 ? FEntry->transport : 0;
  FlexRayTransport = transport == 10;
  TableView = Info->pre_type_byte == 6;
  // 0x7FF is the largest 11-bit CAN identifier, so only extended identifiers qualify. They also
  // need a value of more than 8 bytes or both bits of 0x81 in the format; only a format of exactly
  // 0x81 adds the source address check.
  LongFrame = LongFrameIdentifier(*FEntry) > 0x7FF &&
              (Item->value_byte_count > 8 || (format & 0x81) == 0x81);
  AddressedLongFrame = LongFrame && format == 0x81;
  if (FlexRayTransport) {
    // Without a box the payload byte count stays 0: the frame then carries no payload.
    FPayloadByteCount = FEntry->boxes.empty()
                            ? 0
                            : static_cast<uint8_t>(std::min(2 * FEntry->boxes[0].bytes[1], 255));
    FPayloadStartBit = Item->left_shift;
    // The core item's right_shift doubles as the position of a valid bit: 13 gives byte 1 and mask
    // 0x20. Mask 255 marks that there is no such bit, which cannot clash because a real mask has
    // one bit set.
    if (Item->byte_offset == 1 && Item->right_shift != 0xFFFF) {
      FValidByte = static_cast<uint8_t>(std::min(Item->right_shift / 8, 255));
      FValidMask = static_cast<uint8_t>(1u << (Item->right_shift & 7));
    } else {
      FValidMask = 255;
    }
    FPayloadLength = Item->value_byte_count;
    FPayload.assign(FPayloadLength, 0);
    FrameLength = FPayloadByteCount;
  } else {
    // A long frame needs 8 more bytes for the first frame, which carries the length ahead of the
    // payload. The sum is capped at 255 to fit the byte-sized field.
    FrameLength = static_cast<uint8_t>(LongFrame ? std::min(Item->value_byte_count + 8, 255)
                                                 : Item->value_byte_count);
    if (LongFrame) FPayload.assign(FrameLength, 0);
  }
  if (ByteOffsetFromCore) ByteOffsetOverride = Item->left_shift;
  CommonSetup();
  SetRate(FEntry->rate);
  // Replaces the offset CommonSetup settled on: the item's bits are counted from the start of the
  // payload, so start bit 80 means byte 10.
  if ((FlexRayTransport || Item->value_byte_count > 8) && !ByteOffsetFromCore)
    FByteOffset = Info->start_bit / 8;
  // The identifier of the handle, for the bus views; a long frame's first frame carries none.
  if (Root && !FlexRayTransport && !TYVDReader::IsDiagnosticHandle(FHandle)) {
    if (LongFrame)
      for (uint16_t n = 1; n < 16; ++n)
        Root->AddCanIdMapping(static_cast<uint16_t>(FHandle | (n << 8)), FEntry->can_id, BusType);
    else
      Root->AddCanIdMapping(FHandle, FEntry->can_id, BusType);
  }
}

void TyvdSignalCanMonitor::LinkTransportPartner() {
  if (!Root) return;
  for (const auto& s : Root->Signals) {
    auto* m = dynamic_cast<TyvdSignalCanMonitor*>(s.get());
    // The search takes the first match in the root's list, so later signals of the same name all
    // join the same owner.
    if (m && m != this && m->FlexRayTransport && m->Name == Name) {
      m->AddPartner(this);
      return;
    }
  }
}

void TyvdSignalCanMonitor::AddPartner(TyvdSignalCanMonitor* Partner) {
  FPartners.push_back(Partner);
  // An empty list marks a signal that shares nothing. The owner enters its own list with the first
  // partner, so the loops over partners also cover its own frames.
  if (FPartners.size() == 1) FPartners.push_back(this);
  Partner->FOwner = this;
}

bool TyvdSignalCanMonitor::MatchesHandle(const TyvdSlot& Slot) const {
  if (FPartners.empty()) return TyvdSignal::MatchesHandle(Slot);
  // The qualified call bypasses the override on purpose: the owner is in its own list, and a
  // virtual call would recurse without end.
  for (const TyvdSignalCanMonitor* p : FPartners)
    if (p->TyvdSignal::MatchesHandle(Slot)) return true;
  return false;
}

bool TyvdSignalCanMonitor::MayMatchHandle(uint16_t Handle) const {
  if (FPartners.empty()) return TyvdSignal::MayMatchHandle(Handle);
  for (const TyvdSignalCanMonitor* p : FPartners)
    if (p->TyvdSignal::MayMatchHandle(Handle)) return true;
  return false;
}

bool TyvdSignalCanMonitor::AcceptMessage(const TyvdSlot& Slot) {
  TyvdSignalCanMonitor* taker = nullptr;
  if (FPartners.empty()) {
    if (TyvdSignal::AcceptMessage(Slot)) taker = this;
  } else {
    // A partner that stores a frame but has not completed its value returns false, so the loop
    // goes on and offers the same slot to the next partner.
    for (TyvdSignalCanMonitor* p : FPartners)
      if (p->TyvdSignal::MatchesHandle(Slot) && p->TyvdSignal::AcceptMessage(Slot)) {
        taker = p;
        break;
      }
  }
  if (!taker) return false;
  // FCurrent directs all later reads to the partner whose buffer holds the value. It is set even
  // if the payload is then refused, so values should be read only after a true result.
  FCurrent = taker;
  return !FlexRayTransport || taker->ExtractPayload();
}

bool TyvdSignalCanMonitor::ExtractPayload() {
  // The frame counts only when its valid bit is set; a valid byte outside the buffer is treated as
  // not set.
  if (FValidMask != 255 &&
      (FValidByte >= FData.size() || (FData[FValidByte] & FValidMask) != FValidMask))
    return false;
  const size_t p = FPayloadStartBit / 8;
  const int s = FPayloadStartBit & 7;
  FPayload.assign(FPayloadLength, 0);
  if (p + FPayloadLength > FData.size()) return false;  // the payload reaches past the frame
  for (size_t i = 0; i < FPayloadLength; ++i) {
    uint8_t b = FData[p + i];
    if (s != 0) {
      const uint8_t next = p + i + 1 < FData.size() ? FData[p + i + 1] : 0;
      // The payload may start within a byte, so each output byte joins two neighbours. With shift
      // 3, 0x12 and 0xE0 give 0x90 | 0x07 = 0x97. After the last buffer byte, zero bits are filled
      // in.
      b = static_cast<uint8_t>((b << s) | (next >> (8 - s)));
    }
    FPayload[i] = b;
  }
  return true;
}

bool TyvdSignalCanMonitor::ReadsFramesAlone() const {
  // Sharing or FlexRay extraction makes the result depend on which partner took the frame, so such
  // signals must be read in order through AcceptMessage.
  return FPartners.empty() && !FlexRayTransport && FCurrent == this &&
         TyvdSignal::ReadsFramesAlone();
}

const TyvdChannel& TyvdSignalCanMonitor::RawBytesSource() const {
  // A partner without a list of its own keeps FCurrent at itself, so the forwarding ends after one
  // step.
  return FCurrent == this ? *this : FCurrent->RawBytesSource();
}

bool TyvdSignalCanMonitor::GetRawBytes(Bytes& Value) const {
  return FCurrent == this ? TyvdChannel::GetRawBytes(Value) : FCurrent->GetRawBytes(Value);
}

bool TyvdSignalCanMonitor::GetRawText(int Kind, std::string& Text) const {
  if (!FlexRayTransport && !LongFrame) return TyvdSignal::GetRawText(Kind, Text);
  const Bytes& p = FCurrent->FPayload;
  Text = TYVDReader::FormatBytesHexLayout(p.data(), p.size(), Kind);
  return true;
}

bool TyvdSignalCanMonitor::IsDm1Spn() const {
  return FEntry && FEntry->type_word == 2 && FEntry->can_id == 2 && Name == "SG_DM1_SPN";
}

bool IsYvdSignal(const vcl::TObject* Object) {
  // A null Object gives false, since dynamic_cast of a null pointer yields null.
  return dynamic_cast<const TyvdSignal*>(Object) != nullptr;
}
