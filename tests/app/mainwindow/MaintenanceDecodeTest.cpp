// The decodes of the module replies the reprogramming run and the node scan act on.
#include <gtest/gtest.h>

#include "ModuleSeedKey.h"
#include "mainwindow/MainFormMaintenance.h"
#include "mainwindow/MainManagers.h"

namespace {

// Lays the size out in bytes 2 to 5, lowest byte first: 1536 (0x600) becomes 00 06 00 00.
TReplyFrame SizeReply(uint32_t size) {
  return {136, 0, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24),
          0,   0};
}

TEST(MaintenanceDecode, PackageSizesOutsideSixTo1536AreRefused) {
  // A refused size comes back as 0. 0x01000400 holds 1024 in its low 16 bits, so it is refused
  // only when all four size bytes are read.
  const struct {
    uint32_t given, accepted;
  } cases[] = {{0, 0},       {5, 0},    {6, 6},          {256, 256},     {1024, 1024},
               {1536, 1536}, {1537, 0}, {0xFFFFFFFF, 0}, {0x01000400, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(maint::AcceptedPackageSize(SizeReply(c.given)), c.accepted) << c.given;
}

TEST(MaintenanceDecode, FirmwareSizeInWholePackagesWithinTheLargestImage) {
  // The size is last + 1 rounded up to whole packages: 0x20000 + 1 bytes in packages of 256 give
  // 0x20100. The limit applies to the last address and not to the rounded size, so 0x7FFFF with
  // 1000 gives 525000, which is above 0x80000, while 0x80000 itself gives 0. Package sizes 0 and
  // 1537 also give 0.
  const struct {
    uint32_t last, package, size;
  } cases[] = {
      {0x1FFFF, 1024, 0x20000}, {0x1FFFF, 256, 0x20000}, {0x20000, 256, 0x20100}, {0, 6, 6},
      {0x7FFFF, 1024, 0x80000}, {0x7FFFF, 1000, 525000}, {0x80000, 1024, 0},      {0x1FFFF, 0, 0},
      {0x1FFFF, 1537, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(maint::FirmwareSizeFor(c.last, c.package), c.size) << c.last << " " << c.package;
}

// A seed is bytes 2 to 5, lowest byte first, so node3 gives 0x03665544. The node is looked for in
// byte 5, and with the flag set also in byte 4, which adds thermo3. The frame starting with 96 has
// 3 in byte 5 but is no seed reply.
TEST(MaintenanceDecode, KeysOnlyForTheSeedsThatNameTheNode) {
  const TReplyFrame node2{128, 0, 0x11, 0x22, 0x33, 2, 0, 0};
  const TReplyFrame node3{128, 0, 0x44, 0x55, 0x66, 3, 0, 0};
  const TReplyFrame thermo3{128, 0, 0x77, 0x88, 3, 0x83, 0, 0};  // node in byte 4
  const TReplyFrame other{96, 0, 0, 0, 0, 3, 0, 0};
  const std::vector<TReplyFrame> replies{node2, node3, thermo3, other};
  EXPECT_EQ(maint::KeysForSeeds(replies, 3, false),
            std::vector<uint32_t>{ModuleKeyFromSeed(0x03665544)});
  EXPECT_EQ(maint::KeysForSeeds(replies, 3, true),
            (std::vector<uint32_t>{ModuleKeyFromSeed(0x03665544), ModuleKeyFromSeed(0x83038877)}));
  EXPECT_TRUE(maint::KeysForSeeds(replies, 9, true).empty());
}

TEST(MaintenanceDecode, SoftwareVersionSerialsAndNodeItems) {
  // The number after 'F' has its high byte first, 1 * 256 + 2 = 258, unlike the sizes and seeds
  // above.
  const maint::TSoftwareVersion v = maint::DecodeSoftwareVersion({212, 1, 'B', 0, 5, 'F', 1, 2});
  EXPECT_EQ(v.Text, "5.258");
  // Serials are in bytes 1 to 4, lowest byte first, and keep the order of the replies. The frame
  // starting with 95 is skipped.
  const std::vector<TReplyFrame> serials{{93, 0x0A, 0, 0, 0, 1, 0, 0},
                                         {95, 1, 0, 0, 0, 0, 0, 0},
                                         {93, 0x78, 0x56, 0x34, 0x12, 2, 0, 0}};
  EXPECT_EQ(maint::SerialsOfReplies(serials), (std::vector<uint32_t>{0x0A, 0x12345678}));
  const std::vector<TReplyFrame> query{{96, 1, 30}, {96, 2, 30}};
  // An item is matched by its leading number against byte 1 of a reply; the tabs and serial text
  // after it do not prevent the match.
  EXPECT_TRUE(maint::NodeItemsMatch({"1\t\t\t\t   (S.N. 0x0A)", "2\t\t\t\t   (S.N. 0x0B)"}, query));
  EXPECT_FALSE(maint::NodeItemsMatch({"1", "3"}, query)) << "no reply names node 3";
  EXPECT_FALSE(maint::NodeItemsMatch({"1"}, query)) << "fewer items than replies";
  EXPECT_FALSE(maint::NodeItemsMatch({"1", "2"}, {{96, 1}, {96, 1}})) << "node 1 twice";
}

// The firmware files by family marker (underscores left out), the version from the last two
// numbers, the last registered file of a family winning.
TEST(FirmwareFiles, FamilyVersionAndTheLaterFileWins) {
  mainmgr::TFirmwareManager fw;
  for (const char* f : {"Ostrel_XX_B08_F029.hex", "Colwen_48_B07_F004.hex", "Pentrel_B05_F032.hex",
                        "Sarvik_B09_F002.hex"})
    fw.AddFile(f);
  const struct {
    uint8_t type;
    const char *name, *version;
  } cases[] = {{10, "Ostrel_XX_B08_F029.hex", "8.29"},
               {9, "Ostrel_XX_B08_F029.hex", "8.29"},
               {7, "Colwen_48_B07_F004.hex", "7.4"},
               {3, "Pentrel_B05_F032.hex", "5.32"},
               {8, "Sarvik_B09_F002.hex", "9.2"},
               {5, "", "0.0"},
               {2, "", "0.0"},
               {16 + 3, "", "0.0"}};
  // Both strings are reused from case to case, so a type without a file has to overwrite them with
  // "" and "0.0" or the previous result would show. Type 19 checks that its low four bits, 3, do
  // not select the Pentrel file.
  std::string name, version;
  for (const auto& c : cases) {
    fw.SetProductType(c.type);
    fw.GetFileName(name);
    fw.GetVersion(version);
    EXPECT_EQ(name, c.name) << int(c.type);
    EXPECT_EQ(version, c.version) << int(c.type);
  }
  fw.AddFile("Pentrel_B06_F040.hex");
  fw.SetProductType(3);
  fw.GetFileName(name);
  fw.GetVersion(version);
  EXPECT_EQ(name, "Pentrel_B06_F040.hex");
  EXPECT_EQ(version, "6.40");
}

}  // namespace
