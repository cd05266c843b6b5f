// The MDF reader on arbitrary file bytes: the structure is read, then every channel's values,
// the record search and the cursor values. With ORV_MDF_WRITE_SEEDS=<folder> the fixture
// writer's files are written there first, as a seed corpus.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "MdfFixtureWriter.h"
#include "viewer/formats/MDFReader.h"
#include "viewer/formats/MDFSignalSet.h"

namespace {

// The process number in the name keeps fuzzers that run side by side from overwriting each other's
// input.
std::string InputPath() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr ? tmp : "/tmp") + "/fuzz_mdf_" + std::to_string(getpid()) +
         ".dat";
}

// Builds one data group whose channels cover many data types. Version decides which types are
// included, RecordIds how many channel groups there are.
mdffx::File SeedFile(uint16_t Version, uint16_t ByteOrder, uint16_t RecordIds) {
  using namespace mdffx;
  File f;
  f.Version = Version;
  f.ByteOrder = ByteOrder;
  // The two-byte piece is given its length because it ends in a zero byte, which a plain literal
  // would drop.
  f.Program = std::string("Orvath Event Structure v1.0") + std::string("\x01\x00", 2) +
              std::string(55, 'e');
  DataGroup dg;
  dg.RecordIds = RecordIds;
  dg.WithTrigger = true;
  dg.Triggers = {{1, 0, 1}};
  const uint16_t types[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 13, 14, 16};
  // Records of two groups in one data block can be told apart only by their record IDs, so the
  // second group is added only when RecordIds is above 0.
  for (int gi = 0; gi < (RecordIds > 0 ? 2 : 1); ++gi) {
    Group g = TimedGroup(40, {0, 0.5, 1, 1.5});
    g.RecordId = static_cast<uint16_t>(gi + 1);
    // The first of these channels starts at bit 64, leaving the first eight bytes of the record
    // alone.
    int bit = 64;
    for (uint16_t t : types) {
      // Types from 9 up are left out of versions 212 and 300 and appear in 320 and 330.
      if (Version < 310 && t >= 9) continue;
      Channel c;
      c.Name = "c" + std::to_string(t);
      c.DataType = t;
      c.Bits = (t == 2 || t == 4)              ? 32
               : (t == 3 || t == 5 || t == 16) ? 64
               : (t == 7 || t == 8)            ? 16
                                               : 12;
      c.StartBit = static_cast<uint16_t>(bit);
      // The next channel starts on a whole byte: a 12-bit channel moves the position by 16, a
      // 32-bit one by 32.
      bit += (c.Bits + 7) / 8 * 8;
      if (t == 0) c.Conv = ParamConversion(1, {0, 0, 10, 100}, "u");
      if (t == 1) c.Conv = ParamConversion(6, {1, 2, 3, 4, 5, 6}, "u");
      if (t == 9) {
        Conversion r;
        r.Type = 12;
        r.Ranges = {{0, 0, "d"}, {0, 5, "low"}};
        c.Conv = r;
      }
      if (t == 2) c.Extension = 2;
      if (t == 3) {
        Dependency d;
        d.Type = 1;
        d.Targets = {{0, 0, 0}};
        c.Dep = d;
      }
      g.Channels.push_back(c);
    }
    dg.Groups.push_back(g);
  }
  // The order in which the two groups' records follow each other, by group index. Each index
  // stands here four times, once for each of the four times given to TimedGroup.
  if (RecordIds > 0) dg.Interleave = {0, 1, 1, 0, 0, 1, 0, 1};
  f.DataGroups.push_back(dg);
  return f;
}

// Many channels that all link one dependency block whose entries name every channel, over and
// over: the shape that made the open quadratic.
mdffx::File SharedDependencySeed() {
  mdffx::File f;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(mdffx::SharedDependencyGroup(200, 1000, 2));
  return f;
}

// Four versions, two byte orders and three RecordIds values give seed0 to seed23, with RecordIds
// changing fastest: version 212, order 1, RecordIds 2 is seed5. The shared-dependency file comes
// on top.
void WriteSeeds(const std::string& Folder) {
  int n = 0;
  for (uint16_t v : {212, 300, 320, 330})
    for (uint16_t order : {0, 1})
      for (uint16_t ids : {0, 1, 2})
        mdffx::Save(mdffx::Build(SeedFile(v, order, ids)),
                    Folder + "/seed" + std::to_string(n++) + ".mdf");
  mdffx::Save(mdffx::Build(SharedDependencySeed()), Folder + "/seed-shared-dependency.mdf");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("ORV_MDF_WRITE_SEEDS")) WriteSeeds(seeds);
  GetDvUtils()->SetMessagesEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string path = InputPath();
  {
    // The inner block closes the stream, so all bytes are in the file before LoadFile opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  }
  TMDFReader reader(nullptr);
  reader.SetCacheSize(64);
  if (reader.LoadFile(path)) {
    TmdfRoot* root = reader.GetFile(0);
    for (TmdfCN* c : root->Channels) {
      // The buffer lives for one pass of the loop. It must be detached with SetBuffer(nullptr)
      // before the pass ends, or the channel would keep a pointer to a dead object.
      TmdfBufferValues buffer(8, c->DataType, c->StorageKind);
      c->SetBuffer(&buffer);
      // RecordCount belongs to a file of arbitrary content and may be huge, so at most 64 records
      // are read for each channel.
      const uint32_t n = c->Group->RecordCount < 64 ? c->Group->RecordCount : 64;
      for (uint32_t r = 0; r < n; ++r) {
        // The try is inside the loop, so a record that throws doesn't stop the ones after it from
        // being read.
        try {
          if (c->SeekRecord(r)) c->ReadValue(false);
        } catch (const std::exception&) {
        }
      }
      c->SetBuffer(nullptr);
      // In the seeds written by SeedFile, 0.75 falls between the record times 0.5 and 1, so the
      // search has no exact hit.
      reader.FindRecordByTime(c->Group, 0, 0.75);
      c->CursorTime = 1;
      c->ReadValueAtCursor(true);
      std::string raw;
      if (c->SeekRecord(0)) c->ReadRawBytes(raw);
    }
    // A range read over all channels: its points' blocks are read ahead.
    TmdfSignalSet set(&reader);
    for (TmdfCN* c : root->Channels) set.Add(c);
    try {
      set.ReadData(16, 0, 5);
    } catch (const std::exception&) {
    }
  }
  // The signal set went out of scope with the block above, so it is gone before the reader closes
  // its files. The input file is deleted last.
  reader.CloseAll();
  unlink(path.c_str());
  return 0;
}
