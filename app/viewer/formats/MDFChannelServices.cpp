// Services on single channels: record search by time, the value at the cursor, value kinds,
// selection, comparisons before merging, and notes.
#include <cmath>
#include <limits>

#include "vcl/Classes.h"
#include "vcl/StrUtils.h"
#include "viewer/formats/MDFConversion.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/NoteText.h"

// ---------------------------------------------------------------------------------- record search

uint32_t TMDFReader::FindRecordByTime(TmdfCG* G, int64_t Hint, double Time) {
  // The 0 for a missing or empty group looks like a real record number, so callers have to check
  // RecordCount themselves.
  if (G == nullptr || G->RecordCount == 0) return 0;
  const int64_t last = static_cast<int64_t>(G->RecordCount) - 1;
  // Any hint is accepted: one outside the group is moved to the first or last record.
  const int64_t hint = std::clamp<int64_t>(Hint, 0, last);
  if (G->TimeChannel == nullptr) return static_cast<uint32_t>(hint);
  double t = 0;  // a failing read leaves the last time read in place
  G->ReadTimeOfRecord(static_cast<uint32_t>(hint), t);
  if (t == Time) return static_cast<uint32_t>(hint);
  // One read at the hint settles which side to search, so a hint near the wanted time can shorten
  // the search.
  int64_t low = Time > t ? hint : 0;
  int64_t high = Time > t ? last : hint;
  // Halves the range, relying on times that rise with the record number. Without an exact match
  // the result is a neighbour on either side: with times 0, 10, 20, 30 and hint 0, time 14 ends at
  // record 2 and time 4 at record 0. Low never passes high, because each bound moves only while
  // middle is strictly inside it.
  for (;;) {
    const int64_t middle = (low + high) / 2;
    G->ReadTimeOfRecord(static_cast<uint32_t>(middle), t);
    if (t == Time) return static_cast<uint32_t>(middle);
    if (Time > t) {
      if (middle >= high) return static_cast<uint32_t>(middle);
      low = middle + 1;
    } else {
      if (middle <= low) return static_cast<uint32_t>(middle);
      high = middle - 1;
    }
  }
}

// ---------------------------------------------------------------------------------- cursor value

void TmdfCN::ReadValueAtCursor(bool ApplyConversion) {
  // The replacement stays in the channel, so later comparisons and computed times use it too.
  if (SamplingRate == 0) SamplingRate = 0.001;
  if (Group->RecordCount == 0) return;
  // Hint 0 makes the search cover the whole group.
  const uint32_t record = Owner->FindRecordByTime(Group, 0, CursorTime);
  if (record >= Group->RecordCount) return;
  try {
    // A value that cannot be read shows as NaN, while an exception is reported and leaves the
    // previous CursorValue in place. ReadValue also adds a point to the buffer if one is attached.
    if (SeekRecord(record) && ReadValue(!ApplyConversion))
      CursorValue = static_cast<double>(CurrentValue);
    else
      CursorValue = std::numeric_limits<double>::quiet_NaN();
  } catch (const std::exception&) {
    GetDvUtils()->Error("Reading data exception.");
  }
}

// Groups the data type codes: 0 for text and code 0, 1 for floats, 2 for signed and 3 for unsigned
// integers. Default is returned only for codes above 17.
uint8_t TmdfCN::GetValueKind(uint8_t Default) const {
  switch (DataType) {
    case 0:
    case 8:
    case 9:
      return 0;
    case 1:
    case 10:
    case 14:
      return 3;
    case 2:
    case 11:
    case 15:
      return 2;
    default:
      return DataType <= 17 ? 1 : Default;
  }
}

// ---------------------------------------------------------------------------------- selection

void TmdfCN::SetSelected(bool Value) {
  // Time channels cannot be selected on their own; their flag follows that of their group.
  if (ChannelType == 1) return;
  Selected = Value;
  TmdfDG* dg = Group->DataGroup;
  if (Value) {
    // A selected group implies that its data group and root are selected already, so the way up is
    // needed only for the group's first channel.
    if (!Group->Selected) {
      Group->Selected = true;
      if (Group->TimeChannel != nullptr) Group->TimeChannel->Selected = true;
      dg->Selected = true;
      Root->Selected = true;
    }
    return;
  }
  if (!Group->Selected) return;
  // Deselecting works upwards: the group is cleared and set again if another channel is still
  // selected, and only a level left with no selection clears the one above it.
  Group->Selected = false;
  if (Group->TimeChannel != nullptr) Group->TimeChannel->Selected = false;
  for (auto& c : Group->Channels)
    if (c->ChannelType != 1 && c->Selected) Group->Selected = true;
  if (Group->Selected) return;
  bool other = false;
  for (auto& g : dg->Groups) other = other || g->Selected;
  if (other) return;
  dg->Selected = false;
  // The flag is still false here, as the method would have returned otherwise, and this data group
  // was cleared first, so the scan finds only the others.
  for (auto& d : Root->DataGroups) other = other || d->Selected;
  if (!other) Root->Selected = false;
}

// Sets every level directly, time channels included, which keeps the levels consistent without the
// checks of the channel's own method.
void TmdfRoot::SetSelected(bool Value) {
  Selected = Value;
  for (auto& dg : DataGroups) {
    dg->Selected = Value;
    for (auto& cg : dg->Groups) {
      cg->Selected = Value;
      for (auto& cn : cg->Channels) cn->Selected = Value;
    }
  }
}

// ---------------------------------------------------------------------------------- comparisons

bool TmdfTR::SameTriggers(const TmdfTR* Other) const {
  if (Other == nullptr || Other->EventCount != EventCount ||
      Other->Triggers.size() != Triggers.size())
    return false;
  // Triggers are compared in order and without tolerance, so equal events in another order count
  // as different.
  for (size_t i = 0; i < Triggers.size(); ++i) {
    const auto& a = Triggers[i];
    const auto& b = Other->Triggers[i];
    if (a.Time != b.Time || a.PreTime != b.PreTime || a.PostTime != b.PostTime) return false;
  }
  return true;
}

namespace {

bool SameTriggersOf(const TmdfCN& A, const TmdfCN& B) {
  // A channel not yet placed in a group counts as having no trigger block.
  auto trigger = [](const TmdfCN& C) -> const TmdfTR* {
    return C.Group != nullptr && C.Group->DataGroup != nullptr ? C.Group->DataGroup->Trigger.get()
                                                               : nullptr;
  };
  const TmdfTR* a = trigger(A);
  const TmdfTR* b = trigger(B);
  // Two channels without triggers match; a channel with triggers does not match one without.
  if (a == nullptr || b == nullptr) return a == b;
  return a->SameTriggers(b);
}

}  // namespace

bool TmdfCN::SameSampling(const TmdfCN* Other) const {
  return Other != nullptr && SamplingRate == Other->SamplingRate &&
         RecordCountToWrite == Other->RecordCountToWrite && SameTriggersOf(*this, *Other);
}

bool TmdfCN::SameFormat(const TmdfCN* Other) const {
  if (Other == nullptr || BitCount != Other->BitCount || DataType != Other->DataType ||
      SamplingRate != Other->SamplingRate)
    return false;
  // Either both channels lack a conversion or both have the same one; equal raw formats alone are
  // not enough, as their values would mean different things.
  if (!Conversion || !Other->Conversion) {
    if (Conversion || Other->Conversion) return false;
  } else if (!Conversion->SameConversion(Other->Conversion.get())) {
    return false;
  }
  return SameTriggersOf(*this, *Other);
}

// ---------------------------------------------------------------------------------- notes

namespace {

using notetext::DecodeNote;
using notetext::EncodeNote;
using notetext::NoteKey;

std::string NoteSection(const TmdfCN& C) { return notetext::NoteSection(C.Name); }

}  // namespace

std::string TmdfCN::ReadNote(double Time) const {
  if (!Root->Notes) return std::string();
  return DecodeNote(Root->Notes->ReadString(NoteSection(*this), NoteKey(Time), ""));
}

void TmdfCN::ReadNotes() {
  // Without a listener the notes have nowhere to go, so nothing is read.
  if (!Owner->OnMDFNoteRead || !Root->Notes) return;
  vcl::TStringList keys;
  const std::string section = NoteSection(*this);
  Root->Notes->ReadSection(section, keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string key = keys[i];
    const double time = notetext::NoteTime(key);
    // Keys whose time comes out as -1 or lower are skipped; the others are reported in the order
    // in which the section lists them.
    if (time > -1)
      Owner->OnMDFNoteRead(this, time, DecodeNote(Root->Notes->ReadString(section, key, "")));
  }
}

void TmdfCN::WriteNote(const std::string& Note, double Time) {
  if (!Root->Notes) return;
  Root->Notes->WriteString(NoteSection(*this), NoteKey(Time), EncodeNote(Note));
  Root->NotesModified = true;
  // For a cached copy the change stays in memory, marked by NotesModified; otherwise it is written
  // out at once. The listener then gets the note as passed in, not its encoded form.
  if (!Root->IsCachedCopy()) Root->Notes->UpdateFile();
  if (Owner->OnMDFNoteRead) Owner->OnMDFNoteRead(this, Time, Note);
}
