// Data groups and channel groups: their chains, and where each group's records lie.
#include <algorithm>
#include <array>
#include <new>

#include <sys/mman.h>

#include "viewer/formats/MDFBlocks.h"
#include "viewer/formats/MDFConversion.h"
#include "viewer/formats/MDFReader.h"

// Tables of a few megabytes and more are mapped on their own, in huge pages where the system
// offers them; smaller ones come from the heap.
namespace {
constexpr size_t kMdfLargeTable = size_t{4} << 20;
}  // namespace

// The size alone decides the source: 4,194,303 bytes come from the heap, 4,194,304 from mmap.
// Mapped memory starts as zeros while heap memory has no set content, so callers must not count on
// zeros. Both ways report failure with std::bad_alloc.
void* MdfAllocateLarge(size_t Bytes) {
  if (Bytes < kMdfLargeTable) return ::operator new(Bytes);
  void* p = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  ::madvise(p, Bytes, MADV_HUGEPAGE);
  return p;
}

// Bytes must be the size given to MdfAllocateLarge, since it is compared with the same threshold
// to choose the matching release. A different size could send heap memory to munmap or unmap just
// part of a table.
void MdfFreeLarge(void* Memory, size_t Bytes) noexcept {
  // munmap would take a null pointer as address 0, so null ends here.
  if (Memory == nullptr) return;
  if (Bytes < kMdfLargeTable)
    ::operator delete(Memory);
  else
    ::munmap(Memory, Bytes);
}

namespace {

std::string CountText(const char* Lead, int N, const char* Middle, int M) {
  return std::string(Lead) + std::to_string(N) + Middle + std::to_string(M) + ".";
}

}  // namespace

// ---------------------------------------------------------------------------------- data group

TmdfDG::TmdfDG(TMDFReader* Owner, TmdfRoot* Root, int64_t Link, int Index)
    : TmdfBlock(Owner, Root, Root, Link, "Data group block"), Index(Index) {
  ExpectedId = "DG";
}

TmdfDG::~TmdfDG() = default;

// NextRead tells the caller whether NextLink was read even when this returns false, so the chain
// of data groups can be followed past a damaged one.
bool TmdfDG::Read() {
  NextRead = false;
  if (!ReadHeader()) return false;
  uint32_t firstGroup = 0, trigger = 0;
  if (!ReadNumber(NextLink, "Link to next data group cannot be read.")) return false;
  NextRead = true;
  if (!ReadNumber(firstGroup, "Link to first channel group cannot be read.")) return false;
  if (!ReadNumber(trigger, "Link to trigger block cannot be read.")) return false;
  if (!ReadNumber(DataLink, "Link to data block cannot be read.")) return false;
  if (!ReadNumber(GroupCount, "Channel groups count cannot be read.")) return false;
  if (!ReadNumber(RecordIdCount, "Number of Record IDs cannot be read.")) return false;
  // Files before 3.20 end the block here; later ones carry 4 reserved bytes.
  SkipIfLeft(4);
  CheckAllRead();
  // 0 means records without IDs, 1 an ID byte before each record, 2 one before and one after it.
  if (RecordIdCount >= 3) {
    Error("Number of Record IDs is invalid.");
    return false;
  }
  // Without data the group counts as read but stays empty: neither the trigger nor the channel
  // groups are loaded.
  if (DataLink == 0) return true;
  if (trigger != 0) {
    Trigger = std::make_unique<TmdfTR>(Owner, Root, this, trigger);
    if (!Trigger->Read()) {
      Error("Trigger block cannot be read.");
      return false;
    }
  }
  if (firstGroup == 0) {
    Error("There is no link for first channel group.");
    return false;
  }
  if (GroupCount == 0) Warning("Data group must contain at least one channel group.");
  int64_t link = firstGroup;
  int m = 0;
  while (link != 0 && m < GroupCount) {
    if (!Root->VisitLink(link)) {
      Error("Link chain of channel groups runs in a cycle.");
      link = 0;
      break;
    }
    auto group = std::make_unique<TmdfCG>(Owner, Root, this, link, m);
    if (!group->Read()) {
      Error("Only " + std::to_string(m) + " channel groups from " + std::to_string(GroupCount) +
            " are read. Next one cannot be read.");
      link = 0;
      // -1 turns off the count checks below, as the error has already given the number. The groups
      // read so far are kept and Read can still succeed.
      m = -1;
      break;
    }
    // Taken before the move, which leaves group null.
    link = group->NextLink;
    Groups.push_back(std::move(group));
    ++m;
  }
  if (m >= 0) {
    if (m < GroupCount)
      Warning(CountText("Data group must contain ", GroupCount,
                        " channel groups, but there is only ", m));
    else if (link != 0)
      Warning("There is link for channel group which exceeds declared channel groups count.");
  }
  // Needs the record size of every group, so it runs after the loop. It must come before the end
  // times, because it can lower RecordCount and sets where the records are found.
  LayOutRecords();
  for (auto& group : Groups) {
    if (group->TimeChannel == nullptr) {
      // Computed again because the layout may have lowered the count that TmdfCG::Read used.
      group->EndTime = group->RecordCount * group->SamplingRate;
      continue;
    }
    double t = 0;
    // Stays 0 when there are no records or the last one cannot be read. The count test also keeps
    // RecordCount - 1 from wrapping around.
    group->EndTime = 0;
    if (group->RecordCount > 0 && group->ReadTimeOfRecord(group->RecordCount - 1, t))
      group->EndTime = t;
  }
  return true;
}

void TmdfDG::LayOutRecords() {
  RecordSize = RecordIdCount;
  for (auto& g : Groups) RecordSize += g->RecordSize;
  // One even with two ID bytes, since the second follows the record.
  const int64_t lead = RecordIdCount > 0 ? 1 : 0;
  if (Groups.size() > 1 && RecordIdCount > 0) {
    // Records of several groups follow each other in any order, each led by its record ID.
    for (auto& g : Groups) {
      g->GroupOffset = 0;
      g->Stride = g->RecordSize + RecordIdCount;
      g->FirstPosition = DataLink + lead;
    }
    BuildRecordIndex();
    return;
  }
  // The groups' parts lie side by side in one common record. With record sizes 8 and 4 and no IDs,
  // the offsets are 0 and 8 and both groups step by 12 bytes.
  uint32_t offset = 0;
  for (auto& g : Groups) {
    g->GroupOffset = offset;
    offset += g->RecordSize;
    g->Stride = RecordSize;
    g->FirstPosition = DataLink + lead + g->GroupOffset;
    // Only records that lie wholly in the file can be read.
    const int64_t end = g->FirstPosition + g->RecordSize;
    // Stays 0 if not even the first record fits. Example: DataLink 1000, one ID byte, record size
    // 10 and file size 1032 give end 1011 and stride 11, so (1032 - 1011) / 11 + 1 = 2 records. A
    // stride of 0 would divide by zero and sets no limit instead.
    uint64_t fit = 0;
    if (end <= Root->FileSize)
      fit = g->Stride > 0 ? static_cast<uint64_t>((Root->FileSize - end) / g->Stride) + 1
                          : UINT32_MAX;
    if (g->RecordCount > fit) {
      g->Warning("Records count exceeds the records in file; only " + std::to_string(fit) +
                 " records are read.");
      g->RecordCount = static_cast<uint32_t>(fit);
    }
  }
}

// Records of mixed groups have no fixed spacing, so their positions are found by walking the data
// from DataLink, ID by ID, and kept per group in RecordIndex. An unknown ID gives false, because
// its record length is not known; the records before it stay indexed.
bool TmdfDG::BuildRecordIndex() {
  std::array<TmdfCG*, 256> byId{};
  uint64_t expected = 0;
  const int64_t tail = RecordIdCount == 2 ? 1 : 0;
  const int64_t data = Root->FileSize > DataLink ? Root->FileSize - DataLink : 0;
  // Runs backwards so that, when two groups share an ID, the earlier one is entered last and gets
  // the records.
  for (auto it = Groups.rbegin(); it != Groups.rend(); ++it) {
    TmdfCG* g = it->get();
    byId[g->RecordId & 0xFF] = g;
    g->Indexed = true;
    g->RecordIndex.clear();
    // Room for the declared records, but never for more than the data could hold, so that a
    // wrong count costs no memory; an honest file gets exactly 8 bytes per record.
    const uint64_t fit = static_cast<uint64_t>(data / (1 + g->RecordSize + tail));
    g->RecordIndex.reserve(static_cast<size_t>(std::min<uint64_t>(g->RecordCount, fit)));
    expected += g->RecordCount;
  }
  // The records are walked in a window read straight from the file (the read cache is left as
  // it is): each step looks at one record ID and jumps over its record.
  std::array<int64_t, 256> step{};
  std::array<uint32_t, 256> limit{};
  for (int id = 0; id < 256; ++id)
    if (byId[id] != nullptr) {
      // ID byte, record and trailing ID: a record size of 8 with two IDs gives 10. IDs without a
      // group keep a step of 0, which stops the walk below.
      step[id] = 1 + byId[id]->RecordSize + tail;
      limit[id] = byId[id]->RecordCount;
    }
  std::vector<uint8_t> window;
  int64_t windowStart = 0, windowEnd = 0;
  int64_t pos = DataLink;
  const int64_t fileSize = Root->FileSize;
  uint64_t found = 0;
  bool ok = true;
  while (found < expected && pos < fileSize) {
    if (pos < windowStart || pos >= windowEnd) {
      if (Root->GetPosition() < 0) {
        // No open file: the ordinary read says so.
        uint8_t id = 0;
        if (!Owner->ReadAt(Root, &id, 1, pos)) break;
      }
      if (window.empty())
        window.resize(static_cast<size_t>(std::min<int64_t>(data, int64_t{1} << 20)));
      const int64_t n = Root->ReadSpan(pos, window.data(), static_cast<int64_t>(window.size()));
      if (n <= 0) break;
      // The window restarts at pos, not at its old end, so the skipped part of a long record need
      // not be read and each refill holds at least one ID.
      windowStart = pos;
      windowEnd = pos + n;
    }
    const uint8_t* w = window.data() - windowStart;
    // Records whose ID lies in the window.
    for (; pos < windowEnd && found < expected;) {
      const uint8_t id = w[pos];
      const int64_t next = pos + step[id];
      // Stops at an unknown ID, whose step is 0, and at a record that would run past the end of
      // the file.
      if (next == pos || next > fileSize) break;
      // Records beyond the declared count are stepped over but not indexed, so the walk still
      // reaches the other groups' records.
      if (byId[id]->RecordIndex.size() < limit[id]) {
        // The position just after the ID byte, where the record's own data starts.
        byId[id]->RecordIndex.push_back(pos + 1);
        ++found;
      }
      pos = next;
    }
    // Either the window is used up and has to be refilled, or all records are found and the outer
    // condition ends the walk.
    if (pos >= windowEnd || found >= expected) continue;
    const uint8_t id = w[pos];
    if (byId[id] == nullptr) {
      Warning("Record ID " + std::to_string(id) +
              " belongs to no channel group; the records "
              "after it cannot be read.");
      ok = false;
    }
    // A record cut off by the end of the file also ends the walk here, without a warning of its
    // own; the count check below reports the shortage.
    break;
  }
  for (auto& g : Groups) {
    if (g->RecordIndex.size() < g->RecordCount) {
      g->Warning("Records count exceeds the records in file; only " +
                 std::to_string(g->RecordIndex.size()) + " records are read.");
      g->RecordCount = static_cast<uint32_t>(g->RecordIndex.size());
      // Gives back the room reserved for records that were not found.
      g->RecordIndex.shrink_to_fit();
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------------- channel group

TmdfCG::TmdfCG(TMDFReader* Owner, TmdfRoot* Root, TmdfDG* DataGroup, int64_t Link, int Index)
    : TmdfBlock(Owner, Root, DataGroup, Link, "Channel group block"),
      DataGroup(DataGroup),
      Index(Index) {
  ExpectedId = "CG";
}

TmdfCG::~TmdfCG() = default;

bool TmdfCG::Read() {
  if (!ReadHeader()) return false;
  uint32_t firstChannel = 0, comment = 0;
  if (!ReadNumber(NextLink, "Link to next channel group cannot be read.")) return false;
  if (!ReadNumber(firstChannel, "Link to first channel cannot be read.")) return false;
  if (!ReadNumber(comment, "Link to comment cannot be read.")) return false;
  if (!ReadNumber(RecordId, "Record ID cannot be read.")) return false;
  if (!ReadNumber(ChannelCount, "Channels count cannot be read.")) return false;
  if (!ReadNumber(RecordSize, "Size of data record cannot be read.")) return false;
  if (!ReadNumber(RecordCount, "Records count cannot be read.")) return false;
  // Version 3.30 adds a link to sample-reduction blocks, which are not used.
  if (Version >= 330) SkipIfLeft(4);
  CheckAllRead();
  if (!ReadLinkedText(*this, comment, Comment, "Comment cannot be read.")) return false;
  if (firstChannel == 0) {
    Error("There is no link for first channel.");
    return false;
  }
  if (ChannelCount == 0) Warning("Channel group must contain at least one channel.");
  int64_t link = firstChannel;
  int m = 0;
  bool failed = false;
  while (link != 0 && m < ChannelCount) {
    if (!Root->VisitLink(link)) {
      Error("Link chain of channels runs in a cycle.");
      link = 0;
      failed = true;
      break;
    }
    auto channel = std::make_unique<TmdfCN>(Owner, Root, this, link);
    if (!channel->Read()) {
      Error("Only " + std::to_string(m) + " channels from " + std::to_string(ChannelCount) +
            " are read. Next one cannot be read.");
      failed = true;
      break;
    }
    link = channel->NextLink;
    // Counts each channel read, including a surplus time channel dropped below, because
    // ChannelCount is compared with what the chain holds.
    ++m;
    if (channel->ChannelType == 1) {
      if (TimeChannel != nullptr) {
        Warning("Only one time channel is supported per channel group.");
        // Root takes ownership, so the channel lives on outside Channels and is not counted as a
        // signal.
        Root->DroppedChannels.push_back(std::move(channel));
        continue;
      }
      TimeChannel = channel.get();
      // The size before the push is the index the channel is about to get. The raw pointer stays
      // valid because moving the unique_ptr does not move the channel itself.
      TimeChannelIndex = static_cast<int>(Channels.size());
    }
    Channels.push_back(std::move(channel));
  }
  // After a cycle or a failed channel the error has said enough, so the count is not checked. The
  // channels read so far are kept.
  if (!failed) {
    if (m < ChannelCount)
      Warning(CountText("Channel group must contain ", ChannelCount,
                        " channels, but there is only ", m));
    else if (link != 0)
      Warning("There is link for channel which exceeds declared channels count.");
  }
  if (TimeChannel == nullptr) {
    Warning("Channel group does not have a time channel.");
    SamplingRate = Channels.empty() ? 0 : Channels.front()->SamplingRate;
  } else {
    SamplingRate = TimeChannel->SamplingRate;
  }
  // SamplingRate is the time step per record: 500 records at 0.01 give 5. TmdfDG::Read replaces
  // this value once the records are laid out.
  EndTime = RecordCount * SamplingRate;
  return true;
}

std::string TmdfCG::GetComment() const {
  return Comment ? vcl::Trim(Comment->Text) : std::string();
}

int TmdfCG::GetSignalCount() const {
  return static_cast<int>(Channels.size()) - (TimeChannel != nullptr ? 1 : 0);
}

// Reads one time value with the channel's buffer detached, and puts the buffer back afterwards. On
// failure Time keeps its old value, but the channel's current value may have changed.
bool TmdfCG::ReadTimeOfRecord(uint32_t R, double& Time) {
  TmdfCN* t = TimeChannel;
  if (t == nullptr || R >= RecordCount) return false;
  TmdfBufferValues* buffer = t->GetBuffer();
  t->SetBuffer(nullptr);
  bool ok = false;
  try {
    if (t->DataType == mdtVirtualTime) {
      // Virtual time is computed from the record number, so record 3 at a rate of 0.5 gives 1.5.
      // The raw value is saved before Convert changes the current value in place.
      t->CurrentValue = static_cast<Extended>(R) * t->SamplingRate;
      t->RawValue = t->CurrentValue;
      if (t->Conversion && t->Conversion->Data) t->Conversion->Data->Convert();
      ok = true;
    } else {
      ok = t->SeekRecord(R) && t->ReadValue(false);
    }
  } catch (const std::exception&) {
    // A conversion error ends as a plain false, so control still reaches the line that restores
    // the buffer.
    ok = false;
  }
  t->SetBuffer(buffer);
  if (ok) Time = static_cast<double>(t->CurrentValue);
  return ok;
}

// Fills Times from the front and returns how many entries are valid.
uint32_t TmdfCG::ReadTimesOfRecords(uint32_t First, uint32_t Count, double* Times) {
  TmdfCN* t = TimeChannel;
  if (t == nullptr || First >= RecordCount) return 0;
  // First is known to be below RecordCount here, so the subtraction cannot wrap. With 100 records,
  // First 90 and Count 50, 10 are read.
  Count = std::min(Count, RecordCount - First);
  // Virtual times are computed one by one, and the first failure ends the run so that the filled
  // entries have no gap.
  if (t->DataType == mdtVirtualTime) {
    uint32_t n = 0;
    while (n < Count && ReadTimeOfRecord(First + n, Times[n])) ++n;
    return n;
  }
  TmdfBufferValues* buffer = t->GetBuffer();
  t->SetBuffer(nullptr);
  const uint32_t n = t->ReadValues(First, Count, Times);
  t->SetBuffer(buffer);
  return n;
}
