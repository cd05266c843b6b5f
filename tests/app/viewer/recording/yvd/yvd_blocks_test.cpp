// Recording blocks read back into the model, every check of the block layout with its message,
// and the in-place unroll of the pre-trigger buffer.
#include <cmath>
#include <cstring>
#include <functional>

#include "YvdTestSupport.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitYVDFormat.h"

namespace yvdtest {
namespace {

using namespace std::string_literals;

// One small recording carries every block form at once, so each block has to end exactly where the
// next begins: a wrong length in one shifts all that follow. The header size is therefore compared
// first, then the blocks in file order.
TEST_F(RecordingTest, EveryBlockFormReadsBackIntoTheModel) {
  Recording r = Simple(1);
  // 0x0B stores the block length in four bytes from byte 1 on, where the default 0x0A uses two.
  r.identification = 0x0B;
  r.daqVersion = 1;
  // Type-16 item (identifier bytes swapped) and a duplicate of item 1 that must be dropped.
  std::array<uint8_t, 17> t16{};
  // Type 16 keeps the identifier low byte first, so 7 goes into byte 1; a type-17 item has its low
  // byte in byte 2, as in the duplicate below.
  t16[0] = 16;
  t16[1] = 0x07;  // identifier 7, stored swapped
  t16[3] = 0x07;
  t16[12] = 0xAA;  // source address, cleared below DAQ version 2
  t16[16] = 0x22;
  std::array<uint8_t, 17> dup{};
  dup[0] = 17;
  // Identifier 1 is already taken by the default item. The differing message byte 0x99 shows which
  // one survives: the handle must still read 0x0101 afterwards, so the first entry wins.
  dup[2] = 1;
  dup[3] = 0x99;
  dup[16] = 0x22;
  r.extraDaq = {t16, dup};
  // Handles 2049 and 2051 leave a gap at 2050, which the item added further down must fill. The
  // second table ends without its marker and must still be read, at the price of one warning.
  r.broadcast = {{5, {{0x123, 2049, 0}, {0x456, 2051, 2}}, true}, {6, {{0x7FF, 2049, 1}}, false}};
  EventTable v1{1, 0, {}};
  // Four different bytes in the time make a wrong byte order visible.
  v1.events = {{0, 1, {}, 0x01020304}, {0, 2, {}, 500}};
  EventTable v2{2, 1, {}};
  // Source, number, position and time come to 14 bytes an event, so 40 events need 560 bytes and
  // cannot fit in a single 512-byte unit.
  for (int k = 0; k < 40; ++k) {
    EventTable::Event e;  // position: eight 0xFF bytes
    e.source = static_cast<uint8_t>(k);
    e.number = 3;
    e.time = static_cast<uint32_t>(1000 + k);
    v2.events.push_back(e);
  }
  EventTable v3{3, 2, {}};
  // Latitude is 50 degrees and 30.1234 minutes, about 50.50206. Bit 7 of the longitude's minutes
  // byte is the sign, so 8 degrees 15 minutes reads as -8.25.
  v3.events = {{9, 4, {{50, 30, 12, 34, 8, 0x80 | 15, 0, 0}}, 77}};
  r.events = {v1, v2, v3};
  r.preTrigger = PreTrigger{1, true, {}};
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());

  TyvdRoot* root = Root();
  EXPECT_EQ(root->GetHeaderSize(), static_cast<int64_t>(Header(r).size()));
  // Identification block in the long form: the DAQ block starts at L itself.
  EXPECT_EQ(root->FYVS->GetLength(), VehicleStructure(r).size());
  // DAQ: item 1, type-16 item 7 as type 17, the duplicate dropped.
  const auto& daq = root->FDAQ->Entries();
  ASSERT_EQ(daq.size(), 2u);
  EXPECT_EQ(daq[0].Handle(), 0x0101);
  EXPECT_EQ(daq[1].Type(), 17);
  EXPECT_EQ(daq[1].IdentifierSwapped(), 7);
  EXPECT_EQ(daq[1].SourceAddress(), 0u);
  EXPECT_EQ(root->FDAQ->GetHighestId(), 7);
  // Broadcast tables, the second without its end marker.
  ASSERT_EQ(root->FBroadcast->Tables.size(), 2u);
  EXPECT_EQ(root->FBroadcast->Tables[0]->Items[1].Identifier(), 0x456u);
  EXPECT_EQ(root->FBroadcast->Tables[0]->AddItem(0x999, 0).HandleSwapped(), 2050);
  // The bus is part of the key: the entry was written with bus byte 1, so the same identifier
  // looked up with 0 must give nothing.
  EXPECT_NE(root->FBroadcast->Tables[1]->FindMessage(0x7FF, yvdbtDBC, false), nullptr);
  EXPECT_EQ(root->FBroadcast->Tables[1]->FindMessage(0x7FF, 0, false), nullptr);
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), yvd::msg::BroadcastEnd), 1);
  // Event tables of the three versions.
  auto& ev = root->FEvents->Tables;
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]->SizeRead, 512);
  ASSERT_EQ(ev[0]->Events.size(), 2u);
  EXPECT_EQ(ev[0]->Events[0].TimeStamp, 0x01020304u);
  ASSERT_EQ(ev[1]->Events.size(), 40u);
  for (int k = 0; k < 40; ++k)
    EXPECT_EQ(ev[1]->Events[static_cast<size_t>(k)].TimeStamp, 1000u + k);
  EXPECT_EQ(ev[1]->TabNumber, 1);
  ASSERT_EQ(ev[2]->Events.size(), 1u);
  EXPECT_NEAR(ev[2]->Events[0].Latitude, 50 + (30 + 0.1234) / 60, 1e-9);
  EXPECT_NEAR(ev[2]->Events[0].Longitude, -(8 + 15 / 60.0), 1e-9);
  EXPECT_TRUE(std::isnan(ev[1]->Events[0].Latitude));  // eight 0xFF bytes: no position
  // The version-1 pre-trigger block makes the 503-byte configuration block with the firmware.
  EXPECT_EQ(root->FConfiguration->GetSize(), 503);
  EXPECT_EQ(root->FConfiguration->FirmwareVersion, "FW 1.02.003");
  EXPECT_EQ(root->FConfiguration->MessageStructureVersion, 0x300u);
  // Tab start from the tab header.
  ASSERT_EQ(root->Tabs.size(), 1u);
  EXPECT_EQ(vcl::FormatDateTime("dd.mm.yyyy hh:nn:ss", root->Tabs[0].StartDateTime),
            "15.06.2024 13:45:30");
  // DAQ item 7 has no counterpart in the vehicle structure, so it makes no signal; only the
  // default item does.
  ASSERT_EQ(root->Signals.size(), 1u);
  EXPECT_EQ(root->Signals[0]->Name, "Speed");
  EXPECT_EQ(root->Signals[0]->Location2, "Engine");
}

// The old DAQ form takes a fixed 4096 bytes however few items it holds, so the header size can be
// added up by hand.
TEST_F(RecordingTest, OldDaqFormAndNoEventTables) {
  Recording r = Simple(1);
  r.oldDaq = true;
  r.preTrigger = PreTrigger{1, true, {}};
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(Root()->FDAQ->GetBlockSize(), 4096);
  EXPECT_TRUE(Root()->FDAQ->IsOldForm());
  EXPECT_EQ(Root()->FDAQ->Entries().size(), 1u);
  // Without event tables the pre-trigger block follows the DAQ block without padding.
  EXPECT_EQ(Root()->FEvents->GetSize(), 0);
  // The 6 bytes are a pre-trigger block without ranges (each range would add 12), and 503 is the
  // configuration block that goes with version 1.
  EXPECT_EQ(Root()->GetHeaderSize(),
            static_cast<int64_t>(VehicleStructure(r).size()) + 4096 + 6 + 503);
}

// Starts from old forms throughout (old DAQ block, event tables of versions 1 and 2, a broadcast
// table without end marker) and checks that the rewritten header uses the current forms and loses
// no content.
TEST_F(RecordingTest, HeaderCopyInCurrentFormsReadsBackTheSameModel) {
  Recording r = Simple(2);
  r.oldDaq = true;
  r.broadcast = {{5, {{0x123, 2049, 0}}, false}};
  EventTable v1{1, 0, {{0, 1, {}, 10}, {0, 2, {}, 20}}};
  EventTable v2{2, 1, {}};
  // With 38 events the rewritten version-3 table needs 8 + 38 * 14 = 540 bytes, more than one
  // 512-byte unit.
  for (int k = 0; k < 38; ++k) v2.events.push_back({0, 3, {}, static_cast<uint32_t>(k)});
  r.events = {v1, v2};
  r.preTrigger = PreTrigger{1, true, {{1000, 1000, 1000}}};
  // The 0x60 bits are left out here so that their presence in the copy shows that the flags passed
  // to WriteHeaderCopy were added to the stored ones.
  r.flags = 0x81;
  ASSERT_TRUE(Load(r));
  TyvdRoot* a = Root();
  const std::string copy = dir + "/copy.yvd";
  {
    TdvCacheFileProcessor out;
    ASSERT_TRUE(out.CreateNewFile(copy));
    ASSERT_TRUE(a->WriteHeaderCopy(out, yvd::kFlagsGapsProcessed));
    // WriteHeaderCopy puts out the header alone, so the data blocks are appended unchanged. They
    // are cut at the source's header size, which differs from the copy's because the old forms
    // have other lengths.
    const std::string data = ReadAll(path).substr(static_cast<size_t>(a->GetHeaderSize()));
    ASSERT_TRUE(out.Write(data.data(), static_cast<int32_t>(data.size())));
    // The copy must be closed before the reader opens it below.
    ASSERT_TRUE(out.Close());
  }
  ASSERT_TRUE(reader->LoadFile(copy)) << (errors.empty() ? "" : errors.front());
  // Both recordings stay loaded, since a is still compared against; the copy is therefore fetched
  // by name and not through Root(), which returns file 0.
  TyvdRoot* b = reader->FindFile(copy);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->FDAQ->IsOldForm());
  EXPECT_EQ(b->FDAQ->GetVersion(), 2);
  ASSERT_EQ(b->FDAQ->Entries().size(), a->FDAQ->Entries().size());
  // Entries are compared as raw 17-byte records. The size check above must come first, or this
  // could read past the shorter array.
  EXPECT_EQ(std::memcmp(b->FDAQ->Entries().data(), a->FDAQ->Entries().data(),
                        17 * a->FDAQ->Entries().size()),
            0);
  ASSERT_EQ(b->FBroadcast->Tables.size(), 1u);
  EXPECT_EQ(b->FBroadcast->Tables[0]->Items[0].Identifier(), 0x123u);
  ASSERT_EQ(b->FEvents->Tables.size(), 2u);
  for (size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(b->FEvents->Tables[t]->Version, 3);
    EXPECT_EQ(b->FEvents->Tables[t]->TabNumber, a->FEvents->Tables[t]->TabNumber);
    ASSERT_EQ(b->FEvents->Tables[t]->Events.size(), a->FEvents->Tables[t]->Events.size());
    for (size_t k = 0; k < a->FEvents->Tables[t]->Events.size(); ++k)
      EXPECT_EQ(b->FEvents->Tables[t]->Events[k].TimeStamp,
                a->FEvents->Tables[t]->Events[k].TimeStamp);
  }
  EXPECT_TRUE(b->FPreTrigger->Processed());
  EXPECT_EQ(b->FConfiguration->FirmwareVersion, "FW 1.02.003");
  EXPECT_EQ(b->FConfiguration->Flags, 0x81u | 0x60u);
  EXPECT_EQ(b->Tabs.size(), a->Tabs.size());
  EXPECT_EQ(b->Signals[0]->TabInfo[0].PointCount, a->Signals[0]->TabInfo[0].PointCount);
}

// One way to spoil a recording: recording changes the model before it is written, bytes patches
// the finished file, and either may be null. errors lists the messages in the order they are
// reported, without the closing StructureCannotRead that the test adds itself.
struct CheckCase {
  const char* name;
  std::function<void(Recording&)> recording;
  std::function<void(std::string&)> bytes;  // applied to the written file, when set
  std::vector<std::string> errors;
  int loadStatus;  // -1: not checked
};

class Checks : public RecordingTest, public testing::WithParamInterface<CheckCase> {};

// Load() is not used because the bytes have to be patched between encoding and writing to disk.
TEST_P(Checks, GiveTheirMessagesAndRefuseTheRecording) {
  const CheckCase& c = GetParam();
  Recording r = Simple(2);
  if (c.recording) c.recording(r);
  path = dir + "/rec.yvd";
  std::string bytes = Write(r);
  if (c.bytes) c.bytes(bytes);
  WriteAll(path, bytes);
  EXPECT_FALSE(reader->LoadFile(path));
  EXPECT_EQ(reader->GetFileCount(), 0);
  std::vector<std::string> expected = c.errors;
  expected.push_back(yvd::msg::StructureCannotRead);
  // Compares the whole list, so an extra, missing or reordered message fails the case too.
  EXPECT_EQ(errors, expected);
  if (c.loadStatus >= 0) {
    EXPECT_EQ(reader->LoadStatus, c.loadStatus);
  }
  // A refused recording leaves no side files behind but the working copy.
  EXPECT_FALSE(vcl::FileExists(dir + "/Indexes/rec.yif"));
}

// Offset of the DAQ block in the cases below. It holds only for cases that leave the items, the
// identification form and the structure events at their defaults.
size_t StructureSize() { return VehicleStructure(Simple()).size(); }

// Each case breaks one thing and leaves the blocks before it intact, so that the reader gets as
// far as the check in question. Most patches are offsets counted from the structure's end, and a
// change to the default recording or to a block's header length moves them.
const CheckCase kChecks[] = {
    {"Identification",
     nullptr,
     [](std::string& b) { b[0] = 0x0C; },
     {yvd::msg::InvalidIdentification, yvd::msg::StructureBlock},
     1},
    {"LengthBeyondFile",
     nullptr,
     [](std::string& b) {
       // The length reads high byte first: 0x7FFF is 32767, while the file is set to 0x7000, or
       // 28672 bytes, so the block would end past it.
       b[1] = '\x7F';
       b[2] = '\xFF';
       b.resize(0x7000);
     },
     {yvd::msg::StructureLength, yvd::msg::StructureBlock},
     1},
    {"LengthBelowMinimum",
     nullptr,
     [](std::string& b) {
       // High byte first this is a length of 7, which is refused although the file is long enough.
       b[1] = 0;
       b[2] = 7;
     },
     {yvd::msg::StructureLength, yvd::msg::StructureBlock},
     1},
    {"LongLengthBelowMinimum",
     [](Recording& r) { r.identification = 0x0B; },
     [](std::string& b) { b.replace(1, 4, "\0\0\0\x09"s); },
     {yvd::msg::StructureLength, yvd::msg::StructureBlock},
     1},
    {"StructureCheckValue",
     nullptr,
     [](std::string& b) { b[StructureSize() - 1] ^= 1; },
     {yvd::msg::StructureIncorrect},
     1},
    {"DaqBeyondFile",
     nullptr,
     [](std::string& b) { b[StructureSize() + 1] = '\x7F'; },
     {yvd::msg::DaqUnexpected, yvd::msg::DaqBlock},
     1},
    {"BroadcastBeyondFile",
     [](Recording& r) {
       r.broadcast = {{1, {{1, 2049, 0}}, true}};
     },
     [](std::string& b) {
       // The DAQ block takes 3 header bytes and one item of 17, and the first broadcast table
       // follows directly. Its bytes 4 and 5 are raised until the table would run past the end of
       // the file.
       b[StructureSize() + 3 + 17 + 4] = '\xFF';
       b[StructureSize() + 3 + 17 + 5] = '\x7F';
     },
     {yvd::msg::BroadcastUnexpected},
     1},
    {"EventTableBeyondFile",
     [](Recording& r) {
       // Event tables start on a 512-byte boundary, hence the rounding up in the patch: if
       // structure and DAQ block end at 720, (720 + 511) / 512 * 512 gives 1024.
       r.events = {EventTable{3, 0, {{0, 1, {}, 5}}}};
     },
     [](std::string& b) { b[(StructureSize() + 20 + 511) / 512 * 512 + 2] = '\x7E'; },
     {yvd::msg::EventUnexpected},
     1},
    {"PreTriggerBeyondFile",
     [](Recording& r) {
       // Without event tables there is no padding, so the pre-trigger block sits right behind the
       // 20-byte DAQ block and the patch needs no rounding.
       r.preTrigger = PreTrigger{1, true, {}};
     },
     [](std::string& b) { b[StructureSize() + 20 + 2] = '\x7E'; },
     {yvd::msg::PreTriggerUnexpected},
     1},
    {"MessageStructureVersion",
     [](Recording& r) { r.messageStructureVersion = 0x200; },
     nullptr,
     {yvd::msg::MessageStructure},
     1},
    {"EmptyDataArea", [](Recording& r) { r.tabs.clear(); }, nullptr, {yvd::msg::DataEmpty}, 2},
    {"EmptyDataAreaWithStartEvent",
     [](Recording& r) {
       // As in the case before, the file ends with its header; the start-trigger events in the
       // structure alone turn load status 2 into 3.
       r.tabs.clear();
       r.startTriggerEvents = {0, 3};
     },
     nullptr,
     {yvd::msg::DataEmpty},
     3},
    {"ConfigurationCut",
     nullptr,
     [](std::string& b) { b.resize(Header(Simple()).size() - 3); },
     {yvd::msg::DatalogHeader, yvd::msg::DataEmpty},
     2},
    {"ElderDataBlock",
     [](Recording& r) { r.tabs[0].version = 3; },
     nullptr,
     {yvd::msg::ElderVersion},
     1},
};

// The case name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Recording, Checks, testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the checks above: these faults give warnings only, and the recording stays loaded
// with the counts cut to what the tables can hold.
TEST_F(RecordingTest, WarningsKeepTheRecordingAndCutCountsToTheTable) {
  Recording r = Simple(1);
  EventTable v1{1, 0, {{0, 1, {}, 10}}, 255};      // a count of 255 runs past 512 bytes
  EventTable v3{3, 1, {{0, 1, {}, 20}}, 60, 512};  // 60 items do not fit in 512 bytes
  v3.endMarker = false;
  r.events = {v1, v3};
  // The count field says 7 while the block holds one range; the reader must keep the one.
  r.preTrigger = PreTrigger{1, true, {{0, 0, 0}}, 7};
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  EXPECT_TRUE(errors.empty());
  // One event was written but 255 are claimed; 101 is what a 512-byte version-1 table holds.
  EXPECT_EQ(Root()->FEvents->Tables[0]->Events.size(), 101u);
  // An 8-byte table header and 14 bytes an event leave room for 36 of the claimed 60.
  EXPECT_EQ(Root()->FEvents->Tables[1]->Events.size(), (512u - 8) / 14);
  EXPECT_EQ(Root()->FPreTrigger->Items().size(), 1u);
  // Looks for each warning by itself, so neither order nor further warnings matter here.
  for (const char* w : {yvd::msg::EventCount, yvd::msg::PreTriggerCount, yvd::msg::EventEnd})
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), w), warnings.end()) << w;
}

// An unknown version reports an error and yet the load succeeds, unlike the refused recordings
// above; only the pre-trigger block is left unaccepted.
TEST_F(RecordingTest, PreTriggerVersionsOtherThanOneAreNotAccepted) {
  for (uint8_t version : {0, 2}) {
    errors.clear();
    Recording r = Simple(1);
    r.preTrigger = PreTrigger{version, false, {}};
    ASSERT_TRUE(Load(r, "v" + std::to_string(version) + ".yvd"));
    EXPECT_EQ(errors, std::vector<std::string>{version == 0 ? yvd::msg::PreTriggerVersion0
                                                            : yvd::msg::PreTriggerNewer});
    EXPECT_FALSE(Root()->FPreTrigger->Accepted());
    // Its size still counts; the configuration block keeps its short form.
    EXPECT_EQ(Root()->FConfiguration->GetSize(), 7);
    // Root() returns file 0, so the recording must go before the next version is loaded.
    reader->CloseAll();
  }
}

// ---------------------------------------------------------------- pre-trigger unroll

// A recording whose sectors (512 bytes from the file start) 100.. each begin with their number.
struct SectorFile {
  std::string bytes;
  // Where the pre-trigger block starts in the file; its byte 1 holds the version, with 0x80 added
  // once the buffer is processed.
  int64_t preTriggerOffset = 0;
};

// Needs a version-1 pre-trigger block: the offset is counted back from the header's end over the
// 503-byte configuration block and 6 bytes plus 12 per range, which is 18 bytes for one range.
SectorFile SectorRecording(PreTrigger p, int Blocks) {
  Recording r;
  r.preTrigger = p;
  r.tabs.push_back(TabOf(Blocks, 0x0101, 1000));
  SectorFile f;
  f.bytes = Write(r);
  const std::string header = Header(r);
  f.preTriggerOffset =
      static_cast<int64_t>(header.size()) - 503 - static_cast<int64_t>(6 + 12 * p.items.size());
  // Marks byte 300 of each whole sector from 100 on with the low byte of its number, so that moved
  // sectors can be told apart. Sectors count from the file start and need not line up with the
  // data blocks.
  for (size_t s = 100; (s + 1) * 512 <= f.bytes.size(); ++s)
    f.bytes[s * 512 + 300] = static_cast<char>(s);
  return f;
}

// The range is a ring of sectors 100 to 104 whose newest is 101. The oldest is thus 102, and
// unrolling puts 102, 103, 104, 100, 101 into places 100 to 104.
TEST_F(RecordingTest, PreTriggerBufferIsUnrolledInPlaceAndMarkedProcessed) {
  SectorFile f = SectorRecording(PreTrigger{1, false, {{100, 101, 104}}}, 120);
  path = dir + "/rec.yvd";
  WriteAll(path, f.bytes);
  ASSERT_TRUE(reader->LoadFile(path)) << (errors.empty() ? "" : errors.front());
  // The unrolling is looked for in the working copy rec.ydf, not in the recording that was passed
  // in.
  const std::string after = ReadAll(dir + "/rec.ydf");
  ASSERT_EQ(after.size(), f.bytes.size());
  const int order[] = {102, 103, 104, 100, 101};
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(after.substr((100 + k) * 512u, 512), f.bytes.substr(order[k] * 512u, 512)) << k;
  EXPECT_EQ(after.substr(105 * 512), f.bytes.substr(105 * 512));
  // Byte 1 of the pre-trigger block is taken out of both sides, as it is the one byte before
  // sector 100 that may change: 0x01 becomes 0x81.
  EXPECT_EQ(after.substr(0, 100 * 512).erase(static_cast<size_t>(f.preTriggerOffset) + 1, 1),
            f.bytes.substr(0, 100 * 512).erase(static_cast<size_t>(f.preTriggerOffset) + 1, 1));
  EXPECT_EQ(static_cast<uint8_t>(after[static_cast<size_t>(f.preTriggerOffset) + 1]), 0x81);
  EXPECT_TRUE(Root()->FPreTrigger->Processed());
}

TEST_F(RecordingTest, PreTriggerItemsNeverTouchTheHeaderOrGrowTheFile) {
  // First inside the header, Current outside First..Last, and a buffer running past the end.
  SectorFile f =
      SectorRecording(PreTrigger{1, false, {{0, 1, 3}, {110, 109, 112}, {118, 118, 400}}}, 120);
  path = dir + "/rec.yvd";
  WriteAll(path, f.bytes);
  ASSERT_TRUE(reader->LoadFile(path)) << (errors.empty() ? "" : errors.front());
  const std::string after = ReadAll(dir + "/rec.ydf");
  ASSERT_EQ(after.size(), f.bytes.size());
  // Two warnings for three ranges: the first two are skipped, while the one running past the end
  // is still carried out on the sectors that exist.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), yvd::msg::PreTriggerRange), 2);
  // Apart from the processed mark, nothing before sector 118 may differ, which covers both skipped
  // ranges.
  EXPECT_EQ(after.substr(0, 118 * 512).erase(static_cast<size_t>(f.preTriggerOffset) + 1, 1),
            f.bytes.substr(0, 118 * 512).erase(static_cast<size_t>(f.preTriggerOffset) + 1, 1));
  // Sectors 118.. to the end of the file are zero-filled, the file does not grow.
  EXPECT_EQ(after.substr(118 * 512), std::string(after.size() - 118 * 512, '\0'));
}

}  // namespace
}  // namespace yvdtest
