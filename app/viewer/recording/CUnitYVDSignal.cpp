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

TyvdSignal::TyvdSignal(TYVDReader* AReader, TyvdRoot* ARoot) : Reader(AReader), Root(ARoot) {}
TyvdSignal::~TyvdSignal() = default;

void TyvdSignal::SetHandle(uint16_t Handle) { FHandle = Handle; }

bool TyvdSignal::MatchesHandle(const TyvdSlot& Slot) const { return Slot.Handle() == FHandle; }

bool TyvdSignal::AcceptMessage(const TyvdSlot& Slot) {
  if (!MatchesHandle(Slot)) return false;
  std::memcpy(FData, Slot.Data(), 8);
  return true;
}

void TyvdSignal::ConfigureValue(uint8_t DataType, uint8_t StartBit, uint8_t BitLength, bool Intel) {
  FDataType = DataType;
  FStartBit = StartBit;
  FBitLength = BitLength;
  FIntel = Intel;
  FSigned = DataType == 1;
  FFloat = DataType == 2;
  FHasValue = BitLength > 0 && BitLength <= 64 && DataType <= 2 && (!FFloat || BitLength == 32 || BitLength == 64);
}

bool TyvdSignal::ExtractBits(uint64_t& Bits) const {
  if (!FHasValue || ItemType == 0) return false;
  const int shift = FStartBit & 7;
  int count = (shift + FBitLength + 7) / 8;
  if (FByteOffset + count > 8) count = 8 - FByteOffset;
  if (count <= 0) return false;
  uint8_t word[8] = {};
  std::memcpy(word, FData + FByteOffset, static_cast<size_t>(count));
  if (!FIntel) std::reverse(word, word + count);
  uint64_t v = 0;
  std::memcpy(&v, word, 8);
  v >>= shift;
  if (FBitLength < 64) v &= (uint64_t{1} << FBitLength) - 1;
  Bits = v;
  return true;
}

bool TyvdSignal::GetRawBytes(std::vector<uint8_t>& Bytes) const {
  uint64_t v;
  if (!ExtractBits(v)) return false;
  const size_t size = static_cast<size_t>((FBitLength + 7) / 8);
  Bytes.assign(size, 0);
  std::memcpy(Bytes.data(), &v, size);
  return true;
}

double TyvdSignal::BitsToRaw(uint64_t v) const {
  if (FFloat) {
    if (FBitLength == 32) {
      float f;
      const uint32_t u = static_cast<uint32_t>(v);
      std::memcpy(&f, &u, 4);
      return f;
    }
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  if (FSigned && FBitLength < 64 && ((v >> (FBitLength - 1)) & 1))
    return static_cast<double>(static_cast<int64_t>(v | ~((uint64_t{1} << FBitLength) - 1)));
  return FSigned ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
}

bool TyvdSignal::GetRawValue(const std::vector<uint8_t>& Bytes, double& Raw) const {
  if (!FHasValue || Bytes.empty() || Bytes.size() > 8) return false;
  uint64_t v = 0;
  std::memcpy(&v, Bytes.data(), Bytes.size());
  Raw = BitsToRaw(v);
  return true;
}

bool TyvdSignal::ReadCurrentValue(double& Value) const {
  uint64_t v;
  if (!ExtractBits(v)) return false;
  Value = Convert(BitsToRaw(v));
  return std::isfinite(Value);
}

bool TyvdSignal::GetValue(const std::vector<uint8_t>& Bytes, double& Value) const {
  double raw;
  if (!GetRawValue(Bytes, raw)) return false;
  Value = Convert(raw);
  return std::isfinite(Value);
}

namespace {
double RoundCoefficient(double x) {
  const double r = std::trunc(x / 1e-7 + 0.5) * 1e-7;
  return std::isfinite(r) ? r : x;
}
}  // namespace

void TyvdSignal::SetRational(double P1, double P2, double P3, double P4) {
  FP1 = RoundCoefficient(P1);
  FP2 = RoundCoefficient(P2);
  FP3 = RoundCoefficient(P3);
  FP4 = RoundCoefficient(P4);
  FZeroPattern = static_cast<uint8_t>((FP1 != 0) | ((FP2 != 0) << 1) | ((FP3 != 0) << 2) | ((FP4 != 0) << 3));
}

// y = (P1 x + P2) / (P3 x + P4), simplified by which coefficients are zero.
double TyvdSignal::Convert(double x) const {
  const double nan = NAN;
  switch (FZeroPattern) {
    case 4: return x == 0 ? nan : 0;
    case 5: return x == 0 ? nan : FP1 / FP3;
    case 6: return x == 0 ? nan : (FP2 / FP3) / x;
    case 7: return x == 0 ? nan : (FP2 / FP3) / x + FP1 / FP3;
    case 8: return 0;
    case 9: return FP1 == FP4 ? x : (FP1 / FP4) * x;
    case 10: return FP2 / FP4;
    case 11: return (FP1 / FP4) * x + FP2 / FP4;
    case 12: return x == -FP4 / FP3 ? nan : 0;
    case 13:
      if (x == 0) return 0;
      return x == -FP4 / FP3 ? nan : FP1 / (FP4 / x + FP3);
    case 14: return x == -FP4 / FP3 ? nan : FP2 / (x * FP3 + FP4);
    case 15: return x == -FP4 / FP3 ? nan : (FP1 * x + FP2) / (FP3 * x + FP4);
    default: return nan;
  }
}

TyvdMessagesReader* TyvdSignal::NewMessagesReader(int Tab) {
  FMessagesReaders.push_back(std::make_unique<TyvdMessagesReader>(this, Tab));
  return FMessagesReaders.back().get();
}

void TyvdSignal::FreeMessagesReader(TyvdMessagesReader* R) {
  for (auto it = FMessagesReaders.begin(); it != FMessagesReaders.end(); ++it)
    if (it->get() == R) {
      FMessagesReaders.erase(it);
      return;
    }
}

// ---------------------------------------------------------------- notes

std::string TyvdSignal::NoteSection(int Tab) const {
  return "ItemHandle: " + vcl::IntToHex(FItemHandle, 4) + " RecordingNr: " +
         vcl::FormatFloat("00000", Tab + 1);
}

namespace {
std::string NoteKey(double Time) { return "Time: " + vcl::FormatFloat("00000.000", Time) + " sec"; }
}  // namespace

std::string TyvdSignal::EncodeNoteText(const std::string& Text) {
  std::string v;
  for (char c : Text) {
    if (c == '\r') v += "\\n";
    else if (c == '\n') v += "\\l";
    else if (c == '=') v += "\\eq";
    else v += c;
  }
  return v;
}

std::string TyvdSignal::DecodeNoteText(const std::string& Stored) {
  std::string out;
  for (size_t i = 0; i < Stored.size(); ++i) {
    if (Stored[i] == '\\' && Stored.compare(i, 2, "\\n") == 0) {
      out += '\r';
      ++i;
    } else if (Stored[i] == '\\' && Stored.compare(i, 2, "\\l") == 0) {
      out += '\n';
      ++i;
    } else if (Stored[i] == '\\' && Stored.compare(i, 3, "\\eq") == 0) {
      out += '=';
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
  if (!Root->IsCachedCopy()) Root->Notes->UpdateFile();
  if (Reader->OnYvdNoteRead) Reader->OnYvdNoteRead(this, static_cast<uint16_t>(Tab), Time, Text);
}

bool TyvdSignal::ReadNote(int Tab, double Time, std::string& Text) const {
  if (!Root->Notes) return false;
  const std::string v = Root->Notes->ReadString(NoteSection(Tab), NoteKey(Time), "\x01");
  if (v == "\x01") return false;
  Text = DecodeNoteText(v);
  return true;
}

int TyvdSignal::ReadNotes(int Tab) {
  const auto notes = Root->ListNotes(*this, Tab);
  if (Reader->OnYvdNoteRead)
    for (const auto& n : notes) Reader->OnYvdNoteRead(this, static_cast<uint16_t>(Tab), n.Time, n.Text);
  return static_cast<int>(notes.size());
}

// ---------------------------------------------------------------- CAN monitor

void TyvdSignalCanMonitor::Setup(int EntryIndex, int ItemIndex) {
  FEntry = &FList->messages.at(static_cast<size_t>(EntryIndex));
  Item = &FEntry->items.at(static_cast<size_t>(ItemIndex));
  KindCode = 4;
  const auto& info = Item->info;
  ItemType = info.item_type > 8 ? 0 : info.item_type;
  GetItemNameAndUnit(info, Name, Unit);
  FItemHandle = Item->handle;
  TyvdDAQ* daq = Root->FDAQ.get();
  if (DaqEntryIndex < 0 && daq) DaqEntryIndex = daq->FindItemSwapped(FItemHandle);
  if (daq && DaqEntryIndex >= 0) {
    const TyvdDaqEntry& e = daq->Entries()[static_cast<size_t>(DaqEntryIndex)];
    SetHandle(e.Handle());
    FByteOffset = e.ByteOffset();
  } else {
    FByteOffset = static_cast<uint8_t>((info.start_bit >> 3) & 7);
  }
  ConfigureValue(info.data_type, info.start_bit, info.bit_length, (info.byte_order & 1) != 0);
  SetRational(info.p1, info.p2, info.p3, info.p4);
  if (daq && FHandle != 0) daq->RegisterSignal(FHandle, this);
}

bool IsYvdSignal(const vcl::TObject* Object) { return dynamic_cast<const TyvdSignal*>(Object) != nullptr; }
