// Recordings shaped to hurt the reader: a pre-trigger buffer running past the end with empty
// buffers allowed, a tab full of in-band DAQ definitions, tens of thousands of small tables,
// more signals x tabs than the file could justify, a cut working copy, and notes holding line
// breaks. Each must open (or be refused) quickly, correctly and without the file growing.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "YvdTestSupport.h"
#include "vcl/IniFiles.h"
#include "viewer/recording/CUnitYVDFormat.h"

namespace yvdtest {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- pre-trigger unroll

// A recording with data blocks up to sector ~120; sector s (from 100 on) carries s at byte 300.
std::string SectorBytes(const PreTrigger& p) {
  Recording r;
  r.preTrigger = p;
  r.tabs.push_back(TabOf(120, 0x0101, 1000));
  std::string bytes = Write(r);
  for (size_t s = 100; (s + 1) * 512 <= bytes.size(); ++s)
    bytes[s * 512 + 300] = static_cast<char>(s);
  return bytes;
}

TEST_F(RecordingTest, UnrollNeverGrowsTheWorkingCopyWithEitherSetting) {
  // One buffer inside the file and one whose last sector lies far beyond its end.
  const PreTrigger p{1, false, {{100, 101, 104}, {110, 112, 400}}};
  for (const bool allowEmpty : {false, true}) {
    SCOPED_TRACE(allowEmpty);
    reader->CloseAll();
    fs::remove(dir + "/rec.ydf");
    warnings.clear();
    const std::string bytes = SectorBytes(p);
    path = dir + "/rec.yvd";
    WriteAll(path, bytes);
    reader->AllowEmptyBuffers = allowEmpty;
    ASSERT_TRUE(reader->LoadFile(path)) << (errors.empty() ? "" : errors.front());
    const std::string after = ReadAll(dir + "/rec.ydf");
    ASSERT_EQ(after.size(), bytes.size());
    const int order[] = {102, 103, 104, 100, 101};
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(after[(100 + k) * 512u + 300], static_cast<char>(order[k])) << k;
    if (allowEmpty) {
      // The buffer past the end stays as it was, reported once.
      EXPECT_EQ(after.substr(110 * 512), bytes.substr(110 * 512));
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), yvd::msg::PreTriggerRange), 1);
    } else {
      EXPECT_EQ(after.substr(110 * 512), std::string(after.size() - 110 * 512, '\0'));
    }
    EXPECT_TRUE(Root()->FPreTrigger->Processed());
  }
}

TEST_F(RecordingTest, UnrollLogListsTheSectorMapAndEveryStep) {
  const std::string bytes = SectorBytes(PreTrigger{1, false, {{100, 101, 104}}});
  path = dir + "/rec.yvd";
  WriteAll(path, bytes);
  reader->DebugKeyDown = [] { return true; };
  ASSERT_TRUE(reader->LoadFile(path)) << (errors.empty() ? "" : errors.front());
  EXPECT_TRUE(reader->DebugOutput);
  // The time stamp of a sector: its bytes 2..5, big-endian, as 8 hex digits.
  const auto stamp = [&](int sector) {
    return vcl::IntToHex(
        yvd::BE32(reinterpret_cast<const uint8_t*>(bytes.data()) + sector * 512 + 2), 8);
  };
  const std::string expected =
      "Sector MAP Array\r\nMap 001: 4\r\nMap 002: 5\r\nMap 003: 1\r\nMap 004: 2\r\nMap 005: 3\r\n"
      "GetSector 0 FirstTimestamp: " +
      stamp(100) + "\r\n" + "MoveSector 2 ToSector 0 FirstTimestamp: " + stamp(102) + "\r\n" +
      "MoveSector 4 ToSector 2 FirstTimestamp: " + stamp(104) + "\r\n" +
      "MoveSector 1 ToSector 4 FirstTimestamp: " + stamp(101) + "\r\n" +
      "MoveSector 3 ToSector 1 FirstTimestamp: " + stamp(103) + "\r\n" +
      "PutGettedSector 0 ToSector 3 FirstTimestamp: " + stamp(100) + "\r\n";
  EXPECT_EQ(ReadAll(dir + "/rec 100.txt"), expected);
  // When done, every map entry is in place.
  EXPECT_EQ(Root()->FPreTrigger->FindFirstMisplaced(), -1);
  EXPECT_EQ(Root()->FPreTrigger->IndexOfTarget(3), 2);
  EXPECT_EQ(Root()->FPreTrigger->IndexOfTarget(6), -1);
  // The DAQ block is listed too.
  EXPECT_EQ(ReadAll(dir + "/rec debug[daq].txt"), "F  Item Hndl P  L\r\n11 0001 0101 00 22\r\n");
}

TEST_F(RecordingTest, DebugOutputFollowsTheProgramSettingsOrTheKey) {
  const std::string ini = TYVDReader::DebugIniFileName();
  ASSERT_FALSE(vcl::FileExists(ini));
  struct Case {
    const char* iniValue;  // nullptr: no settings file
    bool key, on;
  } cases[] = {{nullptr, false, false},
               {nullptr, true, true},
               {"1", false, true},
               {"0", false, false},
               {"0", true, true}};
  for (const Case& c : cases) {
    if (c.iniValue) WriteAll(ini, std::string("[dvGeneral]\nOutputDebugInfo=") + c.iniValue + "\n");
    reader->DebugKeyDown = [&c] { return c.key; };
    reader->CloseAll();
    Load(Simple());
    EXPECT_EQ(reader->DebugOutput, c.on) << (c.iniValue ? c.iniValue : "-") << c.key;
    EXPECT_EQ(vcl::FileExists(dir + "/rec debug[daq].txt"), c.on);
    fs::remove(dir + "/rec debug[daq].txt");
    fs::remove(ini);
  }
}

TEST_F(RecordingTest, DebugOutputDumpsTheBlocksNamedAfterTheFilesState) {
  reader->DebugKeyDown = [] { return true; };
  const std::string names[] = {"sorted", "original-sorted", "original"};
  struct Case {
    uint32_t flags;
    std::vector<std::string> dumps;  // in the order of names[]
  } cases[] = {{0x81 | 0x60, {"sorted"}},
               // Not yet sorted here: the dump before the sort, and one of the sorted file after.
               {0x80 | 0x60, {"sorted", "original-sorted"}},
               {0x60, {"sorted", "original"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    reader->CloseAll();
    for (const std::string& n : names) fs::remove(dir + "/rec debug[" + n + "].txt");
    fs::remove(dir + "/rec.ydf");
    Recording r = Simple(3);
    r.flags = c.flags;
    ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
    for (const std::string& n : names) {
      const std::string file = dir + "/rec debug[" + n + "].txt";
      const bool wanted = std::find(c.dumps.begin(), c.dumps.end(), n) != c.dumps.end();
      ASSERT_EQ(vcl::FileExists(file), wanted) << n;
      if (wanted)
        EXPECT_EQ(ReadAll(file).rfind("Tab #0\r\nBlock #0\r\nHeader bytes: ", 0), 0u) << n;
    }
    // The dump of the file as opened is the root's own block dump.
    Root()->WriteBlockDump(dir + "/again.txt");
    EXPECT_EQ(ReadAll(dir + "/rec debug[sorted].txt"), ReadAll(dir + "/again.txt"));
  }
}

// ---------------------------------------------------------------- in-band DAQ definitions

Slot Definition(uint16_t Identifier, uint16_t Handle, uint8_t Offset) {
  Slot s;
  s.handle = 0x8888;
  s.time = 0;
  s.data = {static_cast<uint8_t>(Identifier),
            static_cast<uint8_t>(Identifier >> 8),
            static_cast<uint8_t>(Handle),
            static_cast<uint8_t>(Handle >> 8),
            Offset,
            0,
            0,
            0};
  return s;
}

TEST_F(RecordingTest, TabFullOfDaqDefinitionsFillsTheTableOnce) {
  // 2,000 full blocks of definitions for every identifier 1..65535 and again, later ones winning.
  Recording r;
  r.tabs.emplace_back();
  uint32_t k = 0;
  for (int b = 0; b < 2000; ++b) {
    Block block;
    for (int i = 0; i < 36; ++i, ++k) {
      const uint16_t id = static_cast<uint16_t>(k % 65535 + 1);
      block.push_back(
          Definition(id, static_cast<uint16_t>(k / 65535 + 0x0200), static_cast<uint8_t>(k)));
    }
    r.tabs[0].blocks.push_back(block);
  }
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  const TyvdDAQ& daq = *Root()->FDAQ;
  ASSERT_EQ(daq.Entries().size(), 65535u);
  for (uint16_t id : {1, 2, 6465, 6466, 65535}) {
    const int e = daq.FindItem(id);
    ASSERT_GE(e, 0) << id;
    const TyvdDaqEntry& entry = daq.Entries()[static_cast<size_t>(e)];
    EXPECT_EQ(entry.Identifier(), id);
    // 72,000 definitions: identifiers up to 6465 were defined twice.
    EXPECT_EQ(entry.Handle(), id <= 72000 - 65535 ? 0x0201 : 0x0200) << id;
  }
  // Item 1 of the structure follows its new definition.
  EXPECT_EQ(Root()->Signals[0]->GetHandle(), 0x0201);
}

TEST_F(RecordingTest, DaqScanStopsAtTheFirstOrdinarySlotAfterTheTenthBlock) {
  Recording r;
  r.tabs.emplace_back();
  for (int b = 0; b < 12; ++b) {
    Block block;
    for (int i = 0; i < 35; ++i)
      block.push_back(Definition(static_cast<uint16_t>(100 + b * 35 + i), 0x0300, 0));
    if (b == 3 || b == 11) block[5] = Messages(0x0101, 1, 1000, 1)[0];
    r.tabs[0].blocks.push_back(block);
  }
  // After the ordinary slot of block 11 no definition counts.
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  const TyvdDAQ& daq = *Root()->FDAQ;
  EXPECT_GE(daq.FindItem(100 + 3 * 35 + 6), 0);   // past the ordinary slot of block 3
  EXPECT_GE(daq.FindItem(100 + 11 * 35 + 4), 0);  // before the one of block 11
  EXPECT_EQ(daq.FindItem(100 + 11 * 35 + 6), -1);
}

// ---------------------------------------------------------------- many small tables

TEST_F(RecordingTest, FortyThousandSmallTablesOpenWithTheRightHeader) {
  Recording r = Simple(2);
  for (uint16_t n = 0; n < 40000; ++n) r.broadcast.push_back({n, {{0x100u + n, 2049, 0}}, true});
  for (uint16_t n = 0; n < 40000; ++n) {
    EventTable t{3, n, {}};
    t.sizeOverride = 9;  // head and end marker only
    r.events.push_back(t);
  }
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  TyvdRoot* root = Root();
  EXPECT_EQ(root->FBroadcast->Tables.size(), 40000u);
  EXPECT_EQ(root->FEvents->Tables.size(), 40000u);
  EXPECT_EQ(root->GetHeaderSize(), static_cast<int64_t>(Header(r).size()));
  EXPECT_EQ(root->FBroadcast->GetSize(), 40000 * 14);
  EXPECT_EQ(root->FBroadcast->Tables[39999]->Items[0].Identifier(), 0x100u + 39999);
  EXPECT_EQ(root->FEvents->FindTableOfTab(39999), root->FEvents->Tables.back().get());
  ASSERT_EQ(root->Tabs.size(), 1u);
  EXPECT_EQ(root->Signals[0]->TabInfo[0].PointCount, 70u);
  // A split adds its table to the sums.
  const int64_t before = root->FEvents->GetSize();
  TyvdEventEntry late;
  late.Number = 1;
  late.TimeStamp = 50;
  root->FEvents->Tables[0]->Events.push_back(late);
  ASSERT_EQ(root->FEvents->SplitTab(0, 10), 1);
  EXPECT_EQ(root->FEvents->GetSize(), before + 512);
}

// ---------------------------------------------------------------- tab statistics

Recording ItemsByTabs(int Items, int Tabs) {
  Recording r;
  r.items.clear();
  for (int i = 0; i < Items; ++i)
    r.items.push_back(Item{static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x0101 + i),
                           "Item" + std::to_string(i), 0, 16, 0, true});
  for (int t = 0; t < Tabs; ++t) r.tabs.push_back(TabOf(1, 0x0101, 1000));
  return r;
}

TEST_F(RecordingTest, StatisticsLargerThanTheFileAllowsRefuseTheRecording) {
  // 255 items x 4,000 tabs in a 2 MB file would need a 77.5 MB statistics file.
  ASSERT_FALSE(Load(ItemsByTabs(255, 4000)));
  EXPECT_EQ(reader->LoadStatus, 5);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().rfind(yvd::msg::StatisticsTooLarge, 0), 0u) << errors.front();
  EXPECT_NE(errors.front().find("77520000 bytes"), std::string::npos) << errors.front();
  EXPECT_EQ(reader->GetFileCount(), 0);
  for (const auto& e : fs::directory_iterator(dir + "/Indexes"))
    EXPECT_NE(e.path().extension(), ".yts");
  // The same items over 40 tabs open.
  errors.clear();
  reader->CloseAll();
  ASSERT_TRUE(Load(ItemsByTabs(255, 40), "small.yvd")) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(Root()->Signals.size(), 255u);
  EXPECT_EQ(Root()->Tabs.size(), 40u);
  EXPECT_EQ(fs::file_size(Root()->TabInfoFileName), 255u * 40u * 76u);
}

// ---------------------------------------------------------------- working copy

TEST_F(RecordingTest, CutWorkingCopyIsMadeAgain) {
  const Recording r = Simple(4);
  path = dir + "/rec.yvd";
  WriteFile(path, r);
  const std::string whole = ReadAll(path);
  // A copy cut short by an earlier failure, newer than the recording.
  WriteAll(dir + "/rec.ydf", whole.substr(0, whole.size() - 700));
  fs::last_write_time(path, fs::last_write_time(dir + "/rec.ydf") - std::chrono::hours(1));
  std::vector<int> progress;
  reader->OnYvdCopyInfo = [&](int8_t p, const std::string&) { progress.push_back(p); };
  ASSERT_TRUE(reader->LoadFile(path)) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(ReadAll(dir + "/rec.ydf"), whole);
  EXPECT_EQ(Root()->Tabs[0].LastEntry, 3);
  EXPECT_EQ(progress, (std::vector<int>{0, 100, -1}));
  EXPECT_FALSE(fs::exists(dir + "/rec.ydf.part"));
  // A complete, newer copy is reused.
  reader->CloseAll();
  progress.clear();
  ASSERT_TRUE(reader->LoadFile(path));
  EXPECT_TRUE(progress.empty());
}

TEST_F(RecordingTest, FailedCopyLeavesNoWorkingCopy) {
  path = dir + "/rec.yvd";
  WriteFile(path, Simple(2));
  fs::create_directory(dir + "/rec.ydf.part");  // the temporary copy cannot be created
  EXPECT_FALSE(reader->LoadFile(path));
  EXPECT_EQ(reader->LoadStatus, 4);
  EXPECT_FALSE(fs::exists(dir + "/rec.ydf"));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "An error occured while trying to create working cache file \"rec.ydf\"."});
}

// ---------------------------------------------------------------- notes

TEST_F(RecordingTest, NotesWithLineBreaksAndEqualsStayOnOneLine) {
  ASSERT_TRUE(Load(Simple()));
  TyvdSignal* s = Root()->Signals[0].get();
  struct Case {
    std::string text;
    double time;
  } cases[] = {{"line1\r\nline2=x", 1.5}, {"a\nb", 2}, {"\r\r==", 3}, {"back\\slash", 4}, {"", 5}};
  for (const auto& c : cases) s->WriteNote(0, c.text, c.time);
  // Every note sits on one line of the file and reads back unchanged from it.
  const std::string notes = dir + "/rec notes.ini";
  vcl::TMemIniFile file(notes);
  vcl::TStringList keys;
  file.ReadSection(s->NoteSection(0), keys);
  EXPECT_EQ(keys.Count(), 5);
  EXPECT_EQ(file.ReadString(s->NoteSection(0), "Time: 00001.500 sec", ""), "line1\\n\\lline2\\eqx");
  reader->CloseAll();
  ASSERT_TRUE(reader->LoadFile(path));
  s = Root()->Signals[0].get();
  for (const auto& c : cases) {
    std::string text;
    ASSERT_TRUE(s->ReadNote(0, c.time, text)) << c.time;
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace yvdtest
