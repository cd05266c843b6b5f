// First-open rewrites of a working copy: out-of-order block runs moved aside, multi-frame
// sequences repaired, the messages of each tab sorted by time into fresh blocks starting at time
// stamp 0 (a fall of a handle's time base goes to a tab of its own), and optionally every long
// pause turned into a new tab. Each rewrite runs once per working copy: it sets its bit in the
// configuration flags.
//
// The root is not replaced by a new object: after a rewrite the same root closes its files, the
// rewritten file takes the working file's place and the open sequence runs again on it, so the
// root keeps its Id, source name, age, in-place flag and short name, and no root is freed while
// its own open sequence runs.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <unordered_map>

#include "vcl/DateUtils.h"
#include "vcl/SysUtils.h"
#include "win/files.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/recording/CUnitYVDReader.h"

using namespace yvd;

namespace {

constexpr uint32_t kMaxMainSlots = 7372800;
constexpr size_t kConflictCapacity = 8192;
constexpr size_t kDiagnosticCapacity = 6193152;
constexpr int64_t kPieceBlocks = 10240;  // 5 MiB of blocks per read

// A plain output file with a large buffer. Write errors stick and are reported by Close.
class TOutFile {
 public:
  bool Create(const std::string& Name, size_t Buffer) {
    FName = Name;
    FFile = std::fopen(Name.c_str(), "wb");
    if (!FFile) return false;
    FBuffer.resize(Buffer);
    std::setvbuf(FFile, reinterpret_cast<char*>(FBuffer.data()), _IOFBF, Buffer);
    return true;
  }
  void Write(const void* p, size_t n) {
    if (FFile && n && std::fwrite(p, 1, n, FFile) != n) FOk = false;
    FSize += static_cast<int64_t>(n);
  }
  void Zeros(size_t n) {
    static const uint8_t zero[512] = {};
    while (n) {
      const size_t k = std::min(n, sizeof zero);
      Write(zero, k);
      n -= k;
    }
  }
  bool Close() {
    if (!FFile) return false;
    const bool ok = std::fclose(FFile) == 0 && FOk;
    FFile = nullptr;
    return ok;
  }
  ~TOutFile() {
    if (FFile) std::fclose(FFile);
  }
  int64_t Size() const { return FSize; }
  const std::string& Name() const { return FName; }

 private:
  std::FILE* FFile = nullptr;
  std::vector<uint8_t> FBuffer;
  std::string FName;
  bool FOk = true;
  int64_t FSize = 0;
};

// One sorted run: 14-byte slots in time order, time stamps in host order.
struct TRun {
  std::string FileName;
};

// Writes the slots of one tab in block layout: 0xC0 and the tab header start the tab, every
// continuation block starts with a copy of the header bytes, the 36th slot of a block is split
// over the block end.
class TTabWriter {
 public:
  TTabWriter(TOutFile& Out, const uint8_t* Header8) : FOut(Out) {
    std::memcpy(FHeader, Header8, 8);
    std::memset(FBlock, 0, sizeof FBlock);
    FBlock[0] = kTabStart;
    std::memcpy(FBlock + 1, FHeader, 8);
  }
  void Put(const uint8_t* Slot) {
    if (FSlot < 35) {
      std::memcpy(FBlock + SlotOffset(FSlot), Slot, kSlotSize);
      ++FSlot;
      return;
    }
    std::memcpy(FBlock + SlotOffset(35), Slot, 13);
    FOut.Write(FBlock, kBlockSize);
    std::memset(FBlock, 0, sizeof FBlock);
    std::memcpy(FBlock, FHeader, 8);
    FBlock[8] = Slot[13];
    FSlot = 0;
    ++Continuations;
  }
  void Finish() { FOut.Write(FBlock, kBlockSize); }
  int Continuations = 0;

 private:
  TOutFile& FOut;
  uint8_t FHeader[8];
  uint8_t FBlock[kBlockSize];
  int FSlot = 0;
};

struct TConflictRange {
  int64_t Start = -1;
  int64_t Drop = 0;
  uint32_t DropTime = 0;
  uint32_t Before = 0;
};

struct TConflictItem {
  uint32_t Last = 0;
  bool Seen = false;
  int64_t FirstIndex = -1;
  uint32_t FirstTime = 0;
  std::vector<TConflictRange> Ranges;
  const TyvdSignal* Signal = nullptr;  // the first signal of the handle
};

// The tabs of the data area as the sort counts them: each starts at block 0 or a new-tab block.
struct TTabSpan {
  int64_t FirstBlock;
  int64_t EndBlock;  // one past the last
  uint8_t Header[8];
};

bool HandleIsMultiFrame(uint16_t h) { return (h & 0xFF) >= 0x08 && (h & 0xFF) <= 0x0F; }

// Broadcast kind of a multi-frame sequence's table position (low byte - 8) x 16 + kind index;
// positions past the table have none.
int MultiFrameKind(uint16_t h) {
  static constexpr int kKinds[16] = {0, 2, 1, 11, 12, 9, 13, 4, 14, 15, 16, 17, 7, 120, 0, 0};
  const int position = ((h & 0xFF) - 8) * 16 + (h >> 12);
  return position < 16 ? kKinds[position] : -1;
}

}  // namespace

// ---------------------------------------------------------------- platform policy

uint64_t TYVDReader::GetFreeDiskSpace(const std::string& FileName) const {
  if (FreeDiskSpace) return FreeDiskSpace(FileName);
  win::ULARGE_INTEGER free{}, total{}, totalFree{};
  return win::GetDiskFreeSpaceEx(FileName.c_str(), &free, &total, &totalFree) ? free.QuadPart : 0;
}

uint64_t TYVDReader::GetFreePhysicalMemory() const {
  if (FreePhysicalMemory) return FreePhysicalMemory();
  win::MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  return win::GlobalMemoryStatusEx(&m) ? m.ullAvailPhys : 0;
}

bool TYVDReader::IsOnFixedDrive(const std::string& FileName) const {
  if (IsFixedDrive) return IsFixedDrive(FileName);
  return win::GetDriveType(FileName.c_str()) == win::DRIVE_FIXED;
}

std::string TYVDReader::MountPointOf(const std::string& FileName) {
  std::string path = vcl::ExpandFileName(FileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    path = vcl::ExtractFileDir(path);
    if (::stat(path.c_str(), &st) != 0) return "/";
  }
  const dev_t dev = st.st_dev;
  for (;;) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "/";
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat up {};
    if (parent == path || ::stat(parent.c_str(), &up) != 0 || up.st_dev != dev)
      return path.empty() ? "/" : path;
    if (parent == "/") return "/";
    path = parent;
  }
}

bool TYVDReader::HasSpaceFor(TyvdRoot* Root, int64_t Needed, const char* Purpose) {
  if (IsOnFixedDrive(Root->WorkingFileName) &&
      GetFreeDiskSpace(Root->WorkingFileName) >= static_cast<uint64_t>(Needed))
    return true;
  ReportError("There is not enough space on drive " + MountPointOf(Root->WorkingFileName) + " to " +
              Purpose + ".");
  return false;
}

// ---------------------------------------------------------------- the rewrite hand-over

bool TYVDReader::ReplaceWorkingFile(TyvdRoot* Root, const std::string& NewFile) {
  const std::string index = Root->IndexFileName, tabInfo = Root->TabInfoFileName;
  CloseIndexFile(Root);
  CloseWorkingFile(Root);
  // The index and statistics belong to the file being replaced.
  ForgetIndex(Root->WorkingFileName);
  if (!index.empty()) vcl::DeleteFile(index);
  if (!tabInfo.empty()) vcl::DeleteFile(tabInfo);
  Root->IndexFileName.clear();
  Root->TabInfoFileName.clear();
  vcl::DeleteFile(Root->WorkingFileName);
  if (!vcl::RenameFile(NewFile, Root->WorkingFileName)) return false;
  if (OnYvdIndexingEnd) OnYvdIndexingEnd();
  return OpenWorkingFile(Root);
}

// ---------------------------------------------------------------- sorting

namespace {

// Every tab of the data area, as the rewrites count them.
std::vector<TTabSpan> ListTabs(TyvdRoot* Root) {
  std::vector<TTabSpan> tabs;
  uint8_t blk[kBlockSize];
  const int64_t count = Root->DataBlockCount();
  for (int64_t b = 0; b < count; ++b) {
    if (Root->ReadDataBlock(b, blk) <= 0) break;
    if (b == 0 || blk[0] == kTabStart) {
      if (!tabs.empty()) tabs.back().EndBlock = b;
      TTabSpan t{b, count, {}};
      std::memcpy(t.Header, blk + 1, 8);
      tabs.push_back(t);
    }
  }
  return tabs;
}

}  // namespace

// The analysis of one tab: conflict ranges of each signal handle and the in-place repair of
// multi-frame sequences. Returns the conflict items by handle; Earliest gets the smallest time
// stamp met.
static std::unordered_map<uint16_t, TConflictItem> AnalyseTab(TyvdRoot* Root, const TTabSpan& Tab,
                                                              uint32_t& Earliest, bool& SawAny) {
  std::unordered_map<uint16_t, TConflictItem> items;
  for (const auto& s : Root->Signals)
    if (s->GetHandle() != 0) {
      const auto made = items.emplace(s->GetHandle(), TConflictItem{});
      if (made.second) made.first->second.Signal = s.get();
    }
  const vcl::THandle rw =
      vcl::FileOpen(Root->WorkingFileName, vcl::fmOpenReadWrite | vcl::fmShareDenyNone);
  const int64_t header = Root->GetHeaderSize();
  const auto writeHandle = [&](int64_t Position, uint16_t h) {
    if (rw == vcl::INVALID_HANDLE_VALUE || Position < 0) return;
    uint8_t b[2];
    PutLE16(b, h);
    vcl::FileSeek(rw, Position, 0);
    vcl::FileWrite(rw, b, 2);
  };
  // Multi-frame repair state.
  int state = 0;
  int lastSeq = 255;
  int64_t pending = -1;
  uint16_t chosen = 0;
  bool chosenFound = false;
  const TyvdBroadcastTable* table0 = Root->FBroadcast ? Root->FBroadcast->FindTable(0) : nullptr;
  const auto repair = [&](const TyvdSlot& s, int64_t Position) {
    const uint16_t h = s.Handle();
    const int seq = (h >> 8) & 0x0F;
    if (seq == 0) {
      if (state == 1) writeHandle(Position, 0);
      state = 1;
      lastSeq = 0;
      pending = Position;
      return;
    }
    const int expected = lastSeq == 15 ? 1 : lastSeq + 1;
    if (seq == expected && lastSeq == 0) {
      state = 2;
      const int kind = MultiFrameKind(h);
      uint8_t key[4];
      std::memcpy(key, s.Data(), 4);
      if (kind == 9) {
        key[0] = static_cast<uint8_t>(BE16(s.Data() + 4) >> 1);
        key[1] = s.Data()[7] <= 2 ? s.Data()[7] : 0;
      } else if (kind == 4 || kind == 15 || kind == 16) {
        key[0] = s.Data()[4];
      }
      const int at =
          table0 && kind >= 0 ? table0->FindItem(BE32(key), static_cast<uint8_t>(kind)) : -1;
      chosenFound = at >= 0;
      chosen = chosenFound ? table0->Items[static_cast<size_t>(at)].HandleSwapped() : 0;
      // Without a matching broadcast message the sequence has no handle: both frames are cleared.
      writeHandle(pending, chosen);
      writeHandle(Position, 0);
    } else if (seq == expected) {
      state = 3;
      writeHandle(Position, chosenFound ? chosen : 0);
    } else {
      writeHandle(state == 1 ? pending : Position, 0);
    }
    lastSeq = expected;
  };
  uint8_t blk[kBlockSize];
  TyvdSlotWalk walk;
  for (int64_t b = Tab.FirstBlock; b < Tab.EndBlock; ++b) {
    const int64_t got = Root->ReadDataBlock(b, blk);
    if (got <= 0) break;
    const int64_t inTab = b - Tab.FirstBlock;
    walk.Feed(blk, got, [&](const TyvdSlot& s, int k) {
      const uint16_t h = s.Handle();
      if (h == 0) return;
      const int64_t index = k < 0 ? inTab * 36 - 1 : inTab * 36 + k;
      const int64_t position =
          header + (k < 0 ? (b - 1) * kBlockSize + SlotOffset(35) : b * kBlockSize + SlotOffset(k));
      const uint32_t t = s.Time();
      if (!SawAny || t < Earliest) Earliest = t;
      SawAny = true;
      const auto it = items.find(h);
      // A frame that cannot belong to the handle's diagnostic value is not handled further.
      if (it != items.end() && it->second.Signal && !it->second.Signal->PassesMultiFrameCheck(s))
        return;
      if (it != items.end() && it->second.Ranges.size() < 2) {
        TConflictItem& c = it->second;
        if (!c.Seen) {
          c.Seen = true;
          c.FirstIndex = index;
          c.FirstTime = t;
        } else if (t < c.Last) {
          c.Ranges.push_back({-1, index, t, c.Last});
        }
        c.Last = t;
      }
      if (HandleIsMultiFrame(h)) repair(s, position);
    });
  }
  if (rw != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(rw);
  // The root's read cache may hold blocks from before the repairs.
  Root->ReadCursor.CacheStart = -1;
  // Range starts: the part before a fall of the time base that overlaps the times after it.
  const auto firstAtLeast = [&](uint16_t Handle, int64_t After, int64_t Before, uint32_t MinTime) {
    TyvdSlotWalk w;
    int64_t found = Before;
    for (int64_t b = Tab.FirstBlock + std::max<int64_t>(0, After / 36);
         b < Tab.EndBlock && found == Before; ++b) {
      if ((b - Tab.FirstBlock) * 36 - 1 > Before) break;
      const int64_t got = Root->ReadDataBlock(b, blk);
      if (got <= 0) break;
      if (b == Tab.FirstBlock + std::max<int64_t>(0, After / 36)) w.Reset();
      const int64_t inTab = b - Tab.FirstBlock;
      w.Feed(blk, got, [&](const TyvdSlot& s, int k) {
        const int64_t index = k < 0 ? inTab * 36 - 1 : inTab * 36 + k;
        if (found == Before && index > After && index < Before && s.Handle() == Handle &&
            s.Time() >= MinTime)
          found = index;
      });
    }
    return found;
  };
  for (auto it = items.begin(); it != items.end();) {
    TConflictItem& c = it->second;
    if (c.Ranges.empty()) {
      it = items.erase(it);
      continue;
    }
    TConflictRange& r1 = c.Ranges[0];
    if (c.FirstTime < r1.DropTime) {
      r1.Start = firstAtLeast(it->first, c.FirstIndex, r1.Drop, r1.DropTime);
      c.Ranges.resize(1);
    } else {
      r1.Start = c.FirstIndex;
      if (c.Ranges.size() > 1)
        c.Ranges[1].Start =
            firstAtLeast(it->first, r1.Drop, c.Ranges[1].Drop, c.Ranges[1].DropTime);
    }
    ++it;
  }
  return items;
}

// Merges a run list (kind 1 main and diagnostic, 2 conflict) into one output tab that starts at
// time stamp 0; the number of continuation blocks, -1 for an empty list, -2 when a run cannot be
// read. The runs are deleted.
static int MergeRuns(const TYVDReader& Reader, std::vector<std::string>& Runs, TOutFile& out,
                     int Kind, const uint8_t* TabHeader) {
  if (Runs.empty()) return -1;
  struct TReader {
    std::FILE* f = nullptr;
    std::vector<char> buffer;
    uint8_t slot[kSlotSize];
    int64_t taken = 0;
  };
  std::vector<TReader> readers(Runs.size());
  const size_t bufferSize = Kind == 1 ? 6193152 : 294912;
  bool failed = false;
  for (size_t i = 0; i < Runs.size(); ++i) {
    readers[i].f = std::fopen(Runs[i].c_str(), "rb");
    if (!readers[i].f) {
      ReportError("Failed on sorting cache file " + std::to_string(i));
      failed = true;
      break;
    }
    readers[i].buffer.resize(std::min<size_t>(bufferSize, 1 << 20));
    std::setvbuf(readers[i].f, readers[i].buffer.data(), _IOFBF, readers[i].buffer.size());
  }
  const auto close = [&] {
    for (size_t i = 0; i < readers.size(); ++i) {
      if (readers[i].f) std::fclose(readers[i].f);
      vcl::DeleteFile(Runs[i]);
    }
    Runs.clear();
  };
  if (failed) {
    close();
    return -2;
  }
  // Smallest time stamp first; equal time stamps by run, then by their order in the run, which is
  // their order in the file: the output does not depend on how many runs the memory allowed.
  // (Taking one slot of each run in turn would interleave a time stamp's messages by run size.)
  using TKey = std::tuple<uint32_t, size_t, int64_t>;
  std::priority_queue<TKey, std::vector<TKey>, std::greater<TKey>> heap;
  const auto next = [&](size_t i) {
    TReader& r = readers[i];
    if (std::fread(r.slot, 1, kSlotSize, r.f) != kSlotSize) return;
    uint32_t t;
    std::memcpy(&t, r.slot + 2, 4);
    heap.emplace(t, i, r.taken++);
  };
  for (size_t i = 0; i < readers.size(); ++i) next(i);
  TTabWriter writer(out, TabHeader);
  bool first = true;
  uint32_t base = 0;
  while (!heap.empty()) {
    const auto [t, i, seq] = heap.top();
    (void)seq;
    heap.pop();
    if (first) base = t, first = false;
    uint8_t slot[kSlotSize];
    std::memcpy(slot, readers[i].slot, kSlotSize);
    const uint32_t rebased = t - base;
    std::memcpy(slot + 2, &rebased, 4);
    Reader.ConvertTimeStamp(slot + 2);
    writer.Put(slot);
    next(i);
  }
  writer.Finish();
  close();
  return writer.Continuations;
}

bool TYVDReader::SortBlocks(TyvdRoot* Root) {
  if (!HasSpaceFor(Root, 2 * Root->WorkingFileSize, "initialize YVD file")) return false;
  const uint64_t memory = GetFreePhysicalMemory();
  uint64_t c = std::min<uint64_t>(static_cast<uint64_t>(static_cast<double>(memory) * 0.6 / 40),
                                  kMaxMainSlots);
  c = std::max<uint64_t>(36, c / 36 * 36);
  const size_t capacity = static_cast<size_t>(c);
  if (OnYvdIndexingStart) OnYvdIndexingStart(Root, "Initializing " + Root->ShortName + "...");
  // Debug listings of dropped and separated slots.
  const auto savedInvalid = OnYvdInvalidMessage, savedConflict = OnYvdConflictMessage;
  std::unique_ptr<TOutFile> invalidList, conflictList;
  if (DebugOutput) {
    const auto listing = [](const std::string& Name, std::unique_ptr<TOutFile>& File, auto Saved) {
      File = std::make_unique<TOutFile>();
      if (!File->Create(Name, 1 << 20)) File.reset();
      TOutFile* f = File.get();
      return [f, Saved](TyvdRoot* R, const TyvdSlot* S) {
        if (Saved) Saved(R, S);
        if (!f) return;
        uint8_t h[2] = {S->bytes[1], S->bytes[0]};
        const std::string line = FormatBytesHexLayout(h, 2, 0) + " " +
                                 vcl::IntToHex(static_cast<int64_t>(S->Time()), 8) + " " +
                                 FormatBytesHexLayout(S->Data(), 8, 0) + "\r\n";
        f->Write(line.data(), line.size());
      };
    };
    const std::string base = Root->WorkingFileName;
    OnYvdInvalidMessage =
        listing(vcl::ChangeFileExt(base, " debug[invalid msg].txt"), invalidList, savedInvalid);
    OnYvdConflictMessage =
        listing(vcl::ChangeFileExt(base, " debug[conflict msg].txt"), conflictList, savedConflict);
  }
  const auto restore = [&] {
    OnYvdInvalidMessage = savedInvalid;
    OnYvdConflictMessage = savedConflict;
    if (invalidList) invalidList->Close();
    if (conflictList) conflictList->Close();
  };

  // Analysis of every tab first (conflicts, and the multi-frame repairs the sort must see).
  const std::vector<TTabSpan> tabs = ListTabs(Root);
  std::vector<std::unordered_map<uint16_t, TConflictItem>> conflicts;
  uint32_t earliest = 0;
  for (size_t t = 0; t < tabs.size(); ++t) {
    uint32_t e = 0;
    bool any = false;
    conflicts.push_back(AnalyseTab(Root, tabs[t], e, any));
    if (t == 0) earliest = any ? e : 0;
  }

  // The sort: kept slots are copied into the arena; the three streams hold their positions.
  std::vector<TyvdSlot> arena;
  arena.reserve(std::min<size_t>(capacity, 1 << 16));
  std::vector<uint32_t> mainStream, conflictStream, diagStream;
  std::vector<std::string> mainRuns, conflictRuns;
  const size_t diagCapacity = std::min(kDiagnosticCapacity, capacity);
  const size_t conflictCapacity = std::min(kConflictCapacity, capacity);
  bool ok = true;
  const auto writeRun = [&](std::vector<uint32_t>& Stream, std::vector<std::string>& Runs,
                            size_t Buffer) {
    if (Stream.empty()) return;
    std::sort(Stream.begin(), Stream.end(), [&](uint32_t a, uint32_t b) {
      const uint32_t ta = arena[a].Time(), tb = arena[b].Time();
      return ta != tb ? ta < tb : a < b;
    });
    TOutFile run;
    const std::string name = GetDvUtils()->NewTempFileName(".chunk");
    if (!run.Create(name, std::min(Buffer, Stream.size() * kSlotSize))) {
      ok = false;
      Stream.clear();
      return;
    }
    for (uint32_t r : Stream) run.Write(arena[r].bytes, kSlotSize);
    if (!run.Close()) ok = false;
    Runs.push_back(name);
    Stream.clear();
  };
  const auto flushAll = [&] {
    writeRun(mainStream, mainRuns, 36700160);
    writeRun(diagStream, mainRuns, 36700160);
    writeRun(conflictStream, conflictRuns, 10240);
    arena.clear();
  };
  const std::string dataName = GetDvUtils()->NewTempFileName(".chunk");
  TOutFile data;
  if (!data.Create(dataName, 5 << 20)) {
    restore();
    return false;
  }
  std::vector<int> continuations;
  bool mergeFailed = false;
  const auto mergeTab = [&](const uint8_t* Header) {
    flushAll();
    const int a = MergeRuns(*this, mainRuns, data, 1, Header);
    const int b = MergeRuns(*this, conflictRuns, data, 2, Header);
    if (a == -2 || b == -2) mergeFailed = true;
    if (a >= 0) continuations.push_back(a);
    if (b >= 0) continuations.push_back(b);
  };
  uint8_t blk[kBlockSize];
  for (size_t ti = 0; ti < tabs.size() && ok && !mergeFailed; ++ti) {
    const TTabSpan& tab = tabs[ti];
    const auto& items = conflicts[ti];
    TyvdSlotWalk walk;
    for (int64_t b = tab.FirstBlock; b < tab.EndBlock; ++b) {
      const int64_t got = Root->ReadDataBlock(b, blk);
      if (got <= 0) break;
      if (b == tab.FirstBlock) walk.Reset();
      const int64_t inTab = b - tab.FirstBlock;
      walk.Feed(blk, got, [&](const TyvdSlot& s, int k) {
        const uint16_t h = s.Handle();
        if (h == 0) return;
        const int64_t index = k < 0 ? inTab * 36 - 1 : inTab * 36 + k;
        const bool known = Root->FDAQ && h < Root->FDAQ->HandleSignals.size() &&
                           !Root->FDAQ->HandleSignals[h].empty();
        // The handle's first signal decides; a diagnostic frame that cannot be part of its value
        // is invalid.
        const bool refused =
            known && !Root->FDAQ->HandleSignals[h].front()->PassesMultiFrameCheck(s);
        if (refused || (!known && !IsSpecialHandle(h) && !Root->IsGpsMessage(h))) {
          if (OnYvdInvalidMessage) OnYvdInvalidMessage(Root, &s);
          return;
        }
        if (arena.size() >= capacity || mainStream.size() >= capacity)
          flushAll();
        else if (conflictStream.size() >= conflictCapacity)
          writeRun(conflictStream, conflictRuns, 10240);
        else if (diagStream.size() >= diagCapacity)
          writeRun(diagStream, mainRuns, 36700160);
        const uint32_t ref = static_cast<uint32_t>(arena.size());
        arena.push_back(s);
        const auto it = items.find(h);
        bool conflict = false;
        if (it != items.end())
          for (size_t r = 0; r < it->second.Ranges.size() && r < 2; ++r)
            if (it->second.Ranges[r].Start <= index && index < it->second.Ranges[r].Drop)
              conflict = true;
        if (conflict) {
          conflictStream.push_back(ref);
          if (OnYvdConflictMessage) OnYvdConflictMessage(Root, &s);
        } else if (IsDiagnosticHandle(h)) {
          diagStream.push_back(ref);
        } else {
          mainStream.push_back(ref);
        }
      });
      if (OnYvdIndexing) OnYvdIndexing();
    }
    mergeTab(tab.Header);
  }
  const bool dataOk = data.Close();
  restore();
  if (!ok || mergeFailed || !dataOk) {
    vcl::DeleteFile(dataName);
    for (const auto& r : mainRuns) vcl::DeleteFile(r);
    for (const auto& r : conflictRuns) vcl::DeleteFile(r);
    LoadStatus = 5;
    return false;
  }
  // The header: event times moved towards the rebased time stamps, the configuration flagged.
  if (Root->FEvents) Root->FEvents->RebaseEventTimes(earliest);
  const std::string outName = GetDvUtils()->NewTempFileName(".chunk");
  bool written = false;
  {
    TdvCacheFileProcessor out;
    written = out.CreateNewFile(outName) && Root->WriteHeaderCopy(out, kFlagsSorted);
    // Inside the first event table: the output tab with the most continuation blocks.
    const int64_t headerSize = out.GetPosition();
    written = out.Close() && written;
    if (written && !continuations.empty() && Root->FEvents && !Root->FEvents->Tables.empty()) {
      const int64_t before =
          static_cast<int64_t>(Root->FYVS->GetRaw().size() + Root->FDAQ->Serialize().size()) +
          Root->FBroadcast->GetSerializedSize();
      const int64_t at = (before + 511) / 512 * 512 + 4;
      const auto most =
          std::max_element(continuations.begin(), continuations.end()) - continuations.begin();
      if (at + 2 <= headerSize) {
        const vcl::THandle f = vcl::FileOpen(outName, vcl::fmOpenReadWrite);
        uint8_t w[2];
        PutLE16(w, static_cast<uint32_t>(most));
        written = f != vcl::INVALID_HANDLE_VALUE && vcl::FileSeek(f, at, 0) == at &&
                  vcl::FileWrite(f, w, 2) == 2;
        if (f != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(f);
      }
    }
  }
  return FinishRewrite(Root, outName, dataName, written);
}

bool TYVDReader::FinishRewrite(TyvdRoot* Root, const std::string& HeaderFile,
                               const std::string& DataFile, bool HeaderWritten) {
  const bool written = HeaderWritten && AppendFile(HeaderFile, DataFile);
  vcl::DeleteFile(DataFile);
  if (!written) {
    vcl::DeleteFile(HeaderFile);
    return false;
  }
  return ReplaceWorkingFile(Root, HeaderFile);
}

bool TYVDReader::AppendFile(const std::string& Target, const std::string& Source) {
  std::FILE* in = std::fopen(Source.c_str(), "rb");
  std::FILE* out = in ? std::fopen(Target.c_str(), "ab") : nullptr;
  bool ok = in && out;
  std::vector<char> buf(5 << 20);
  for (size_t n; ok && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;)
    ok = std::fwrite(buf.data(), 1, n, out) == n;
  if (ok && std::ferror(in)) ok = false;
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) ok = false;
  return ok;
}

// ---------------------------------------------------------------- gaps

bool TYVDReader::ProcessGaps(TyvdRoot* Root) {
  if (!HasSpaceFor(Root, Root->WorkingFileSize, "process data gaps in YVD file")) return false;
  if (OnYvdIndexingStart) OnYvdIndexingStart(Root, "Gap searching " + Root->ShortName + "...");
  const std::string dataName = GetDvUtils()->NewTempFileName(".chunk");
  TOutFile data;
  if (!data.Create(dataName, 5 << 20)) return false;
  uint8_t header[8] = {};
  int64_t slots = 0;  // written in the current output tab
  int tab = -1;
  uint32_t tabStart = 0, last = 0;
  const auto pad = [&] {
    if (slots > 0 || tab >= 0) data.Zeros(static_cast<size_t>(503 - (slots % 36) * 14));
  };
  const auto startTab = [&] {
    const uint8_t c0 = kTabStart;
    data.Write(&c0, 1);
    data.Write(header, 8);
    slots = 0;
  };
  const auto put = [&](const TyvdSlot& s) {
    uint8_t b[kSlotSize];
    std::memcpy(b, s.bytes, kSlotSize);
    ConvertTimeStamp(b + 2);  // back to the stored order
    if (slots % 36 == 35) {
      data.Write(b, 13);
      data.Zeros(8);
      data.Write(b + 13, 1);
    } else {
      data.Write(b, kSlotSize);
    }
    ++slots;
  };
  const auto handle = [&](const TyvdSlot& s) {
    const uint16_t h = s.Handle();
    if (h == 0) return;
    if (!Root->IsGpsMessage(h)) {
      const uint32_t t = s.Time();
      if (slots > 0 && Root->TicksToMs(static_cast<double>(t) - last) > MaximumGapAllowed) {
        if (Root->FEvents) Root->FEvents->SplitTab(static_cast<uint16_t>(tab), last);
        pad();
        // The new tab starts later by the time since the current tab's start.
        vcl::TDateTime start;
        if (!DecodeTabHeader(header, start)) start = vcl::Now();
        start += Root->TicksToMs(static_cast<double>(t) - tabStart) / 86400000.0;
        uint16_t y, mo, d, hh, mi, ss, ms;
        vcl::DecodeDateTime(start, y, mo, d, hh, mi, ss, ms);
        header[1] = static_cast<uint8_t>(d);
        header[2] = static_cast<uint8_t>(mo);
        header[3] = static_cast<uint8_t>(y - 2000);
        header[4] = static_cast<uint8_t>(ss);
        header[5] = static_cast<uint8_t>(mi);
        header[6] = static_cast<uint8_t>(hh);
        ++tab;
        startTab();
        tabStart = t;
      }
      last = t;
    }
    put(s);
  };
  uint8_t blk[kBlockSize];
  TyvdSlotWalk walk;
  // The gap events change the size of the header in memory: the blocks are read at the offsets
  // of the header as read.
  const int64_t headerSize = Root->GetHeaderSize();
  const int64_t count = Root->DataBlockCount();
  for (int64_t b = 0; b < count; ++b) {
    const int64_t got = ReadAt(Root, blk, kBlockSize, headerSize + b * kBlockSize);
    if (got <= 0) break;
    if (got < kBlockSize) std::memset(blk + got, 0, static_cast<size_t>(kBlockSize - got));
    ConvertBlockTimes(blk, got, [this](uint8_t* p) { ConvertTimeStamp(p); });
    if (b == 0 || blk[0] == kTabStart) {
      if (tab >= 0) pad();
      std::memcpy(header, blk + 1, 8);
      ++tab;
      startTab();
      // Slot 0's time stamp in host order (the block's stamps are already converted).
      std::memcpy(&tabStart, blk + SlotOffset(0) + 2, 4);
      last = tabStart;
      walk.Reset();
    }
    walk.Feed(blk, got, [&](const TyvdSlot& s, int) { handle(s); });
    if (OnYvdIndexing) OnYvdIndexing();
  }
  if (tab >= 0) pad();
  if (!data.Close()) {
    vcl::DeleteFile(dataName);
    return false;
  }
  const std::string outName = GetDvUtils()->NewTempFileName(".chunk");
  bool written;
  {
    TdvCacheFileProcessor out;
    written = out.CreateNewFile(outName) && Root->WriteHeaderCopy(out, kFlagsGapsProcessed);
    written = out.Close() && written;
  }
  return FinishRewrite(Root, outName, dataName, written);
}

// ---------------------------------------------------------------- out-of-order block runs

void TYVDReader::SeparateIncorrectBlocks(TyvdRoot* Root) {
  // Units of 512 bytes from the first slot: the slot area of block k and the header of block k+1.
  const int64_t start = Root->GetHeaderSize() + kFirstSlotOffset;
  const int64_t units = (Root->WorkingFileSize - start) / kBlockSize;
  if (units < 3) return;
  struct TRange {
    uint32_t Low, High;
  };
  const auto rangeOf = [&](int64_t Unit, TRange& R) {
    uint8_t u[kBlockSize];
    if (ReadAt(Root, u, kBlockSize, start + Unit * kBlockSize) != kBlockSize) return false;
    bool any = false;
    for (int k = 0; k < 36; ++k) {
      const uint8_t* s = u + kSlotSize * k;
      if (k == 35) break;  // its last byte lies past the unit
      if (LE16(s) == 0) continue;
      const uint32_t t = BE32(s + 2);
      if (!any) R = {t, t};
      R.Low = std::min(R.Low, t);
      R.High = std::max(R.High, t);
      any = true;
    }
    if (!any) R.Low = R.High = BE32(u + 2);
    return true;
  };
  std::vector<std::pair<int64_t, int64_t>> ranges;  // first unit, one past the last
  TRange w[3];
  if (!rangeOf(0, w[0]) || !rangeOf(1, w[1])) return;
  for (int64_t u = 2; u < units; ++u) {
    if (!rangeOf(u, w[2])) break;
    if (w[1].Low < w[0].Low && w[1].High < w[0].High && w[2].Low < w[0].Low &&
        w[2].High < w[0].High) {
      const TRange saved = w[0];
      const int64_t first = u - 1;
      int64_t v = u + 1;
      TRange r{};
      bool closed = false;
      for (; v < units; ++v) {
        if (!rangeOf(v, r)) break;
        if (r.Low > saved.Low || r.High > saved.High) {
          closed = true;
          break;
        }
      }
      if (!closed) break;  // still open at the end of the file: ignored
      ranges.emplace_back(first, v);
      // Refill the window from the unit that closed the range.
      w[0] = r;
      if (v + 2 >= units || !rangeOf(v + 1, w[1])) break;
      u = v + 1;
      continue;
    }
    w[0] = w[1];
    w[1] = w[2];
  }
  if (ranges.empty()) return;
  const vcl::THandle f =
      vcl::FileOpen(Root->WorkingFileName, vcl::fmOpenReadWrite | vcl::fmShareDenyNone);
  if (f == vcl::INVALID_HANDLE_VALUE) return;
  // A new, empty tab after the last whole block; the moved units follow it in range order, so
  // each lands on the slot area of a block of that tab.
  uint8_t first[kBlockSize];
  const int64_t header = Root->GetHeaderSize();
  int64_t end = header + (Root->WorkingFileSize - header) / kBlockSize * kBlockSize;
  bool ok = ReadAt(Root, first, kBlockSize, header) == kBlockSize;
  if (ok) {
    uint8_t mark[kFirstSlotOffset] = {kTabStart};
    std::memcpy(mark + 1, first + 1, 8);
    ok = vcl::FileSeek(f, end, 0) == end &&
         vcl::FileWrite(f, mark, sizeof mark) == static_cast<int64_t>(sizeof mark);
    end += kFirstSlotOffset;
  }
  const uint8_t zero[kBlockSize] = {};
  for (const auto& [a, b] : ranges) {
    for (int64_t u = a; ok && u < b; ++u) {
      uint8_t unit[kBlockSize];
      const int64_t at = start + u * kBlockSize;
      ok = ReadAt(Root, unit, kBlockSize, at) == kBlockSize && vcl::FileSeek(f, end, 0) == end &&
           vcl::FileWrite(f, unit, kBlockSize) == kBlockSize && vcl::FileSeek(f, at, 0) == at &&
           vcl::FileWrite(f, zero, kBlockSize) == kBlockSize;
      end += kBlockSize;
      // The reads above go through the root's cache, which the writes make stale.
      Root->ReadCursor.CacheStart = -1;
    }
  }
  vcl::FileClose(f);
  Root->WorkingFileSize = std::max(Root->WorkingFileSize, end);
  if (OnYvdIndexingEnd) OnYvdIndexingEnd();
  Root->ReadCursor.CacheStart = -1;
}
