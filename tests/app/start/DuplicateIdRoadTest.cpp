// The duplicate CAN ID check on a multi-node bus of simulated modules: the report with its
// proposals that refuses the commit, the free-ID rule, and the repair that writes new IDs into
// the modules one node at a time.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "MaintenanceRoad.h"
#include "vcl/SysUtils.h"

namespace {

sim::GroupSetting GroupAt(uint8_t command, uint32_t id, uint8_t rate, uint8_t flags) {
  sim::GroupSetting g;
  g.command = command;
  g.frame = {
      command, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24), rate, flags, 0};
  return g;
}

// A base module's eight groups on consecutive IDs from First, the first group on Shared.
sim::SimModuleConfig BaseOn(uint32_t serial, uint32_t shared, uint32_t first, uint8_t rate = 0x13) {
  sim::SimModuleConfig c = BaseModule(serial);
  c.groups.clear();
  const uint8_t codes[] = {160, 162, 164, 166, 168, 170, 172, 174};
  for (int i = 0; i < 8; ++i)
    c.groups.push_back(
        GroupAt(codes[i], i == 0 ? shared : first + i, i == 0 ? rate : 0x13, i < 4 ? 0x82 : 0x02));
  return c;
}

class DuplicateIdRoad : public MaintenanceRoad {
 protected:
  // The modules on line and numbered.
  void StartNodes(std::vector<sim::SimModuleConfig> configs, bool autoAssign = false,
                  bool loadAtStart = false) {
    Start(std::move(configs), 500, loadAtStart);
    form->Find<vcl::TCheckBox>("ecbAutoSiignIDs")->SetChecked(autoAssign);
    RunCountdown();
    form->tmrCheckDevicesTimer(nullptr);
    ASSERT_TRUE(form->MultiNode);
    ASSERT_EQ(form->NodeList.size(), modules.size());
  }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(DuplicateIdRoad, SharedIdIsReportedAndTheCommitRefused) {
  StartNodes({BaseOn(0x0A, 0x181, 0x181), BaseOn(0x0B, 0x181, 0x281)});
  TfrmMain& f = *form;
  ASSERT_EQ(f.NodeList[0].ProductType, productcodes::kTypeBase);
  f.apcMain->SetActivePage(f.etsAnalog);
  f.PageCode = kPageAnalog;
  ClickLoad();
  // The user's edit on the page enables Commit.
  vcl::TComboBox& rate = *f.Find<vcl::TComboBox>("ecbADC_Rate03");
  rate.UserSelect(rate.ItemIndex() == 0 ? 1 : 0);
  Requests();
  Opened.clear();
  ClickCommit();
  const std::vector<uint8_t> codes = Codes(Requests());
  EXPECT_EQ(std::count_if(codes.begin(), codes.end(),
                          [](uint8_t c) { return c >= 160 && c <= 174 && c % 2 == 0; }),
            0)
      << "the commit writes nothing";
  EXPECT_GT(FindLine("Duplicated IDs found!", kStatusError), 0);
  const std::string file =
      f.Folders.LogFolder + "Duplicate_ID_" + vcl::FormatDateTime("dd-mm-yy", vcl::Now()) + ".txt";
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0].operation, "open");
  EXPECT_EQ(Opened[0].file, file);
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.rfind("\t\t\tDuplicate ID report\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("Units count : 2\r\n"), std::string::npos);
  EXPECT_NE(text.find("S.N. 1      : 0x0000000A  Pentrel\r\n"), std::string::npos);
  EXPECT_NE(text.find(" CAN ID 0x181 can be changed to 0x189\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("S.N.        : 0x0000000B"), std::string::npos)
      << "the second node is not reported";
  EXPECT_EQ(f.GetNodeDword(1, 5), 0u) << "the node records as they were before the check";
  // Nothing shared: the commit goes on.
  module(1).PowerCycle();
}

TEST_F(DuplicateIdRoad, ProposalsSkipReservedIdsAndWrap) {
  StartNodes({BaseOn(0x0A, 0x3FF, 0x181), BaseOn(0x0B, 0x3FF, 0x281)});
  TfrmMain& f = *form;
  const struct {
    uint32_t shared;
    uint32_t proposal;
  } cases[] = {{0x3FF, 0x1}, {0x7E3, 0x7E6}, {0x7FF, 0x1}, {0x80, 0x82}, {0x7E2, 0x7E3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shared);
    f.SetNodeSlot(1, 5, c.shared);
    f.SetNodeSlot(2, 5, c.shared);
    if (c.shared == 0x7E2) f.SetNodeSlot(2, 9, 0x7E2 + 0);  // another holder of the same ID
    EXPECT_EQ(f.FreeCanId(c.shared, 1, 5), c.proposal);
  }
  f.SetNodeSlot(2, 9, 0x1);
  f.SetNodeSlot(1, 5, 0x3FF);
  f.SetNodeSlot(2, 5, 0x3FF);
  EXPECT_EQ(f.FreeCanId(0x3FF, 1, 5), 0x2u) << "0x1 taken";
}

TEST_F(DuplicateIdRoad, RepairGivesEarlierNodesNewIdsAndKeepsTheirOtherBytes) {
  StartNodes({BaseOn(0x0A, 0x181, 0x301, 0x12), BaseOn(0x0B, 0x181, 0x401, 0x14),
              BaseOn(0x0C, 0x181, 0x501)},
             true);
  TfrmMain& f = *form;
  for (auto& m : modules) m->PowerCycle();
  const sim::GroupSetting g1 = module(0).Group(160), g2 = module(1).Group(160),
                          g3 = module(2).Group(160);
  EXPECT_EQ((std::array<uint8_t, 4>{g1.frame[1], g1.frame[2], g1.frame[5], g1.frame[6]}),
            (std::array<uint8_t, 4>{0x82, 0x01, 0x12, 0x82}));
  EXPECT_EQ((std::array<uint8_t, 4>{g2.frame[1], g2.frame[2], g2.frame[5], g2.frame[6]}),
            (std::array<uint8_t, 4>{0x83, 0x01, 0x14, 0x82}));
  EXPECT_EQ((std::array<uint8_t, 4>{g3.frame[1], g3.frame[2], g3.frame[5], g3.frame[6]}),
            (std::array<uint8_t, 4>{0x81, 0x01, 0x13, 0x82}))
      << "the last holder keeps the ID";
  EXPECT_EQ(module(0).Group(162).frame[1], 0x02) << "other groups untouched";
  EXPECT_EQ(f.Find<vcl::TComboBox>("ecbADC_ID03")->Text(), "0x182") << "the page read again";
  EXPECT_FALSE(f.AutoAssigning);
}

// With "Load at startup" ticked nothing is read back after the repair: the lines name each
// group by its caption and the page's combo shows the current node's new ID, not another's.
TEST_F(DuplicateIdRoad, RepairLinesNameTheGroupAndThePageShowsTheNewId) {
  StartNodes({BaseOn(0x0A, 0x181, 0x301), BaseOn(0x0B, 0x181, 0x401), BaseOn(0x0C, 0x181, 0x501)},
             true, true);
  TfrmMain& f = *form;
  ASSERT_EQ(f.GetNodeId(), 1);
  EXPECT_EQ(module(0).Group(160).frame[1], 0x82);
  EXPECT_EQ(f.Find<vcl::TComboBox>("ecbADC_ID03")->Text(), "0x182");
  const int first = FindLine("S.N. 0000000A ADC 0-3 ", kStatusInfo);
  ASSERT_GT(first, 0);
  EXPECT_EQ(f.asgStatusMessages->Cells(3, first + 1), "  CAN ID 0x181 was changed to 0x182");
  EXPECT_GT(FindLine("S.N. 0000000B ADC 0-3 ", kStatusInfo), first);
  EXPECT_GT(FindLine("  CAN ID 0x181 was changed to 0x183", kStatusPlain), first);
}

// The RTD boards of two base modules share an ID: the first node's board gets a new one, with
// its board selector and other bytes kept.
TEST_F(DuplicateIdRoad, BoardIdsAreCheckedAndRepaired) {
  auto withBoard = [](uint32_t serial, uint32_t first) {
    sim::SimModuleConfig c = BaseOn(serial, first, first);
    c.boardCode = 1;
    sim::GroupSetting rtd = GroupAt(180, 0x600, 0x14, 0x82);
    rtd.frame[7] = 0;
    c.groups.push_back(rtd);
    return c;
  };
  StartNodes({withBoard(0x0A, 0x181), withBoard(0x0B, 0x281)}, true);
  TfrmMain& f = *form;
  ASSERT_EQ(f.NodeList[0].Board, 1);
  for (auto& m : modules) m->PowerCycle();
  const sim::GroupSetting b1 = module(0).Group(180, 0), b2 = module(1).Group(180, 0);
  EXPECT_EQ(b1.frame[1] | b1.frame[2] << 8, 0x601);
  EXPECT_EQ(b1.frame[5], 0x14);
  EXPECT_EQ(b2.frame[1] | b2.frame[2] << 8, 0x600) << "the last holder keeps the ID";
}

TEST_F(DuplicateIdRoad, VoltageOutputChannelsSharingAnIdAreRepairedByChannel) {
  auto output = [](uint32_t serial, uint32_t base, bool shared) {
    sim::SimModuleConfig c = BaseModule(serial);
    c.productCode = productcodes::CodeOf("SRVK");
    c.groups.clear();
    for (uint16_t ch = 32; ch < 40; ++ch) {
      uint32_t id = base + ch;
      if (ch == 37 && shared) id = base + 34;
      c.channelIds[ch] = {uint8_t(id), uint8_t(id >> 8), 0, 0, 0x80};
    }
    return c;
  };
  Start({output(0x0A, 0x300, true), output(0x0B, 0x400, false)}, 500);
  TfrmMain& f = *form;
  RunCountdown();
  f.Find<vcl::TCheckBox>("ecbAutoSiignIDs")->SetChecked(true);
  Requests();
  // The node scan's rebuild ends with the repair.
  f.RebuildNodeList(false);
  ASSERT_EQ(f.NodeList.size(), 2u);
  EXPECT_EQ(f.NodeList[0].ProductType, productcodes::kTypeVoltageOutput);
  const std::vector<sim::ModuleFrame> sent = Requests();

  std::vector<sim::ModuleFrame> writes;
  for (const auto& r : sent)
    if (r[0] == 176) writes.push_back(r);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0][1], 1);
  EXPECT_EQ(writes[0][2], 34) << "output channel 2";
  EXPECT_EQ(writes[0][7], 0x80) << "the use byte as reported";
  module(0).PowerCycle();
  // The new ID after the power cycle, channel 5 unchanged.
  f.PrepareCommandRecord(0x7E5);
  ASSERT_TRUE(f.SendCommand500ms(177, 1, 34));
  const uint32_t id = f.Exchange.ReplyBytes[3] | f.Exchange.ReplyBytes[4] << 8;
  EXPECT_NE(id, 0x322u);
  EXPECT_EQ(id, writes[0][3] | writes[0][4] << 8);
  ASSERT_TRUE(f.SendCommand500ms(177, 1, 37));
  EXPECT_EQ(f.Exchange.ReplyBytes[3] | f.Exchange.ReplyBytes[4] << 8, 0x322);
}

}  // namespace
