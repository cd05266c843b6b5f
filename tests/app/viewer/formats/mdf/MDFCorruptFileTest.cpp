// Damaged files: every cut and every broken link gives a refusal with a message or a file whose
// every claimed record can be read; nothing crashes, hangs or allocates without bound.
#include <cstring>

#include "MdfTestSupport.h"

using namespace mdffx;

namespace {

// Each record has 12 bytes: the time as an 8-byte double, then a signed 32-bit counter at bit 64,
// converted as 2 * raw + 1. The comments and the conversion are there to give the file more linked
// blocks, so that cuts fall into different kinds of them.
File SampleFile() {
  Group g = TimedGroup(12, {0, 1, 2, 3, 4});
  Channel v;
  v.Name = "v";
  v.StartBit = 64;
  v.Bits = 32;
  v.DataType = 1;
  v.Conv = ParamConversion(0, {1, 2}, "V");
  v.Comment = "a comment";
  g.Channels.push_back(v);
  for (size_t i = 0; i < g.Records.size(); ++i) PutInt(g.Records[i], 64, 32, i);
  File f;
  f.Comment = "header comment";
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  return f;
}

// Both helpers overwrite bytes in place and do not grow the vector, so At must leave room for the
// whole number.
void Put32(std::vector<uint8_t>& B, int64_t At, uint32_t V) { std::memcpy(&B[At], &V, 4); }
void Put16(std::vector<uint8_t>& B, int64_t At, uint16_t V) { std::memcpy(&B[At], &V, 2); }

}  // namespace

class MdfCorruptTest : public MdfTest {
 protected:
  // Positions of the sample's blocks, taken from a clean read.
  void SetUp() override {
    // The base class comes first, as Dir and Reader are used right after it.
    MdfTest::SetUp();
    Clean = Build(SampleFile());
    Save(Clean, Dir + "/clean.dat");
    ASSERT_TRUE(Reader.LoadFile(Dir + "/clean.dat"));
    TmdfRoot* root = Reader.GetFile(0);
    // The positions are copied as plain numbers, because the root they come from is gone after
    // CloseAll. They stay valid for the patched files, which keep the layout of Clean.
    DataGroupAt = root->DataGroups[0]->Link;
    ChannelGroupAt = root->DataGroups[0]->Groups[0]->Link;
    FirstChannel = root->Channels[0]->Link;
    Reader.CloseAll();
  }
  // Loads the bytes; when they load, every record of every channel must read.
  bool LoadBytes(const std::vector<uint8_t>& Bytes, const std::string& Name) {
    const std::string path = Dir + "/" + Name;
    Save(Bytes, path);
    if (!Reader.LoadFile(path)) return false;
    TmdfRoot* root = Reader.FindFile(path);
    // Value gives NaN for a record that cannot be read, so a count that claims more than the file
    // holds shows up here.
    for (TmdfCN* c : root->Channels)
      for (uint32_t r = 0; r < c->Group->RecordCount; ++r)
        EXPECT_FALSE(std::isnan(Value(c, r))) << Name << " " << c->Name << " record " << r;
    return true;
  }
  std::vector<uint8_t> Clean;
  int64_t DataGroupAt = 0, ChannelGroupAt = 0, FirstChannel = 0;
};

TEST_F(MdfCorruptTest, EveryCutIsRefusedOrReadable) {
  // The first cut leaves an empty file. A cut may load or be refused, but a refusal without a
  // message fails the test.
  for (size_t n = 0; n < Clean.size(); n += 3) {
    Errors.clear();
    std::vector<uint8_t> cut(Clean.begin(), Clean.begin() + n);
    if (!LoadBytes(cut, "cut" + std::to_string(n) + ".dat")) {
      EXPECT_FALSE(Errors.empty()) << n;
      EXPECT_TRUE(Has(Errors, "MDF structure cannot be read. File is not loaded.")) << n;
    }
    Reader.CloseAll();
  }
}

TEST_F(MdfCorruptTest, BrokenLinksAndSizes) {
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Patch;
    bool Loads;
    const char* Message;
  };
  // A block starts with two letters and a 16-bit size, so its fields begin at +4; the header block
  // lies at 64, which puts its size at 66 and the link to the first data group at 68. Faults in
  // the header refuse the file, those further down cost a part of it. In the two cycle cases a
  // block links to itself and the declared count is raised too, since with the old count the
  // reader would have no reason to follow the link again.
  const Case cases[] = {
      // A data group that cannot be read stays, empty, and the file loads.
      {"first data group outside the file", [](auto& b) { Put32(b, 68, 0x7FFFFFF0); }, true,
       "Data group block: Block link lies outside the file."},
      {"header larger than the file", [](auto& b) { Put16(b, 66, 0xFFFF); }, false,
       "Header block: Block size is larger than available bytes in file."},
      {"header block too short", [](auto& b) { Put16(b, 66, 3); }, false,
       "Header block: Length of structure is larger than availible bytes in block."},
      {"wrong identifier", [this](auto& b) { b[DataGroupAt] = 'X'; }, true,
       "Data group block: Invalid block identification. Required DG, but found XG."},
      {"data group chain cycles",
       [this](auto& b) {
         Put32(b, DataGroupAt + 4, static_cast<uint32_t>(DataGroupAt));
         Put16(b, 64 + 4 + 12, 50);  // declared data groups
       },
       true, "Link chain of data groups runs in a cycle."},
      {"channel chain cycles",
       [this](auto& b) {
         Put32(b, FirstChannel + 4, static_cast<uint32_t>(FirstChannel));
         Put16(b, ChannelGroupAt + 4 + 14, 60000);  // declared channels
       },
       true, "Channel group block: Link chain of channels runs in a cycle."},
      {"record count beyond the data",
       [this](auto& b) { Put32(b, ChannelGroupAt + 4 + 18, 0xFFFFFFF0u); }, true,
       "Channel group block: Records count exceeds the records in file; only 5 records are read."},
      {"three record IDs", [this](auto& b) { Put16(b, DataGroupAt + 4 + 18, 3); }, true,
       "Data group block: Number of Record IDs is invalid."},
      {"data block outside the file",
       [this](auto& b) { Put32(b, DataGroupAt + 4 + 12, 0x7FFFFFF0); }, true,
       "Channel group block: Records count exceeds the records in file; only 0 records are read."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Errors.clear();
    Warnings.clear();
    // Each case patches a fresh copy, so the damage does not add up.
    std::vector<uint8_t> b = Clean;
    c.Patch(b);
    EXPECT_EQ(LoadBytes(b, "broken" + std::to_string(n++) + ".dat"), c.Loads);
    // Some faults are reported as errors and others as warnings; either list will do.
    EXPECT_TRUE(Has(Errors, c.Message) || Has(Warnings, c.Message)) << c.Message;
    Reader.CloseAll();
  }
}

TEST_F(MdfCorruptTest, UnsortedGroupsClaimingMoreRecordsThanPresent) {
  // A data group of two groups with record IDs whose counts exceed the data: the index holds
  // only the records found.
  File f;
  mdffx::DataGroup dg;
  dg.RecordIds = 1;
  for (int g = 0; g < 2; ++g) {
    Group cg = TimedGroup(8, {0, 1});
    cg.RecordId = static_cast<uint16_t>(g + 1);
    cg.DeclaredRecords = 1000000;
    dg.Groups.push_back(cg);
  }
  // Each entry names the group of the next record, so both groups have two records here against
  // the million they declare.
  dg.Interleave = {1, 0, 0, 1};
  f.DataGroups.push_back(dg);
  EXPECT_TRUE(LoadBytes(Build(f), "claims.dat"));
  TmdfRoot* root = Reader.GetFile(0);
  EXPECT_EQ(root->DataGroups[0]->Groups[0]->RecordCount, 2u);
  EXPECT_EQ(root->DataGroups[0]->Groups[1]->RecordIndex.size(), 2u);
}
