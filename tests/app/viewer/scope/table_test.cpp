// The item data table: made by "Show item(s) data" in the scope frame's item-data panel, paged
// through its actions, keys and the cursors, on the corpus recording and fixture files; a
// calculated item, a closed file, and DM1 SPN readings.
#include <gtest/gtest.h>

#include <cmath>

#include "MdfCorpusSupport.h"
#include "MdfFixtureWriter.h"
#include "ScriptedSets.h"
#include "YvdTestSupport.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/scope/CFormDVTable.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"
#include "win/messages.h"

using namespace vcl;

namespace {

// The program's routing of "Show item(s) data" to the item-data table (the rest unused here).
class TableForms : public IScopeForms {
 public:
  bool ItemProperties(TdvFrameScope&, TScopeCustomData&) override { return false; }
  void ShowItemData(TdvFrameScope& Frame, TScopeCustomData& Item) override {
    ShowItemDataTable(Frame, Item);
  }
  bool GroupAndScaleTo(double&, double&, TColor&, bool&) override { return false; }
  bool EditName(std::string&) override { return false; }
  bool CustomizeColumns() override { return false; }
  bool TimeOffset(double&) override { return false; }
  bool ChooseColor(TColor&) override { return false; }
  bool CustomTimeZoom(double&, double&) override { return false; }
};

// Records of an MDF group: time i * 0.01 s and a 16-bit value 3 i.
std::string WriteRamp(const std::string& Dir, int Count) {
  mdffx::Group g = mdffx::TimedGroup(10, {}, 0.01);
  mdffx::Channel c;
  c.Name = "Ramp";
  c.StartBit = 64;
  c.Bits = 16;
  g.Channels.push_back(c);
  for (int i = 0; i < Count; ++i) {
    std::vector<uint8_t> r(10, 0);
    mdffx::PutDouble(r, 0, i * 0.01);
    mdffx::PutInt(r, 64, 16, 3 * i);
    g.Records.push_back(r);
  }
  mdffx::File f;
  f.DataGroups.resize(1);
  f.DataGroups[0].Groups.push_back(g);
  const std::string path = Dir + "/ramp" + std::to_string(Count) + ".dat";
  mdffx::Save(mdffx::Build(f), path);
  return path;
}

class TableTest : public MdfCorpusTest {
 protected:
  void SetUp() override {
    MdfCorpusTest::SetUp();
    if (IsSkipped()) return;
    ResetScopeColumns();
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->scope->SetAlign(alNone);
    frame->scope->SetBounds(0, 0, 900, 400);
    frame->Forms = &forms;
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetPinSignalSet(std::make_unique<TScopeEmptyPinSet>());
    auto cs = std::make_unique<scripted::Cs>();
    csSet = cs.get();
    frame->SetCsSignalSet(std::move(cs));
  }
  void TearDown() override {
    frame.reset();
    ResetScopeColumns();
    MdfCorpusTest::TearDown();
  }
  void AddFile(TmdfRoot* Root) {
    auto set = std::make_unique<TScopeMdfSet>(&Reader);
    for (TmdfCN* c : Root->Channels)
      if (c->ChannelType != 1) set->Set().Add(c);
    frame->AddMdfSignals(std::move(set));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
  }
  // "Show item(s) data" on the grid row of Name; the table made.
  TfrmTable* ShowData(const std::string& Name, int ClientHeight = 173) {
    for (int r = 1; r < frame->gridDetails->RowCount(); ++r)
      if (frame->gridDetails->Cells(frame->colName, r) == Name) {
        frame->gridDetails->ClearRowSelect();
        user::Select(*frame->gridDetails, r);
        frame->gridDetails->SetRowSelect(r, true);
      }
    const size_t before = frame->ItemTables().size();
    frame->Action("actShowItemData")->Execute();
    if (frame->ItemTables().size() != before + 1) return nullptr;
    TfrmTable* t = frame->ItemTables().back();
    // 10 rows: (height - line - 2) / (line + 16).
    t->SetAlign(alNone);
    t->SetClientHeight(ClientHeight);
    return t;
  }
  std::vector<std::string> Ids(TfrmTable* T) {
    std::vector<std::string> ids;
    for (int r = 1; r < T->gridData->RowCount(); ++r) ids.push_back(T->gridData->Cells(0, r));
    return ids;
  }
  TableForms forms;
  scripted::Cs* csSet = nullptr;
  std::unique_ptr<TdvFrameScope> frame;
};

std::vector<std::string> Range(int From, int To) {
  std::vector<std::string> r;
  for (int i = From; i <= To; ++i) r.push_back(std::to_string(i));
  return r;
}

}  // namespace

// 10 rows over 100 records: maximum 91; first and last point, keys by one row and by a page.
TEST_F(TableTest, PagingOverAHundredRecords) {
  ASSERT_TRUE(Reader.LoadFile(WriteRamp(Dir, 100)));
  AddFile(Reader.GetFile(0));
  TfrmTable* t = ShowData("Ramp");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(frame->pgItemData->Tabs().Strings(0), "Ramp");
  EXPECT_EQ(t->Caption(), "Data table [Ramp]");
  EXPECT_EQ(t->Rows(), 10);
  EXPECT_EQ(t->ScrollMaximum(), 91);
  EXPECT_EQ(Ids(t), Range(0, 8));
  EXPECT_EQ(t->gridData->Cells(1, 2), "0.010");
  EXPECT_EQ(t->gridData->Cells(2, 2), "3");
  t->Action("actGoToLastPoint")->Execute();
  EXPECT_EQ(Ids(t), Range(91, 99));
  EXPECT_EQ(t->gridData->Row(), 9);
  // Down on the last row at the end stays; Page Up on row 1 goes back a page, Up by one.
  user::PressKey(*t->gridData, VK_DOWN);
  EXPECT_EQ(Ids(t), Range(91, 99));
  t->gridData->SetRow(1);
  user::PressKey(*t->gridData, VK_PRIOR);
  EXPECT_EQ(Ids(t), Range(82, 90));
  user::PressKey(*t->gridData, VK_UP);
  EXPECT_EQ(Ids(t), Range(81, 89));
  t->gridData->SetRow(9);
  user::PressKey(*t->gridData, VK_DOWN);
  EXPECT_EQ(Ids(t), Range(82, 90));
  user::PressKey(*t->gridData, VK_NEXT);
  EXPECT_EQ(Ids(t), Range(82, 90));  // a page on would pass the last screen
  t->Action("actShowHex")->Execute();
  EXPECT_EQ(t->gridData->Cells(2, 0), "Hex");
  EXPECT_EQ(t->gridData->Cells(2, 1), "0x00F6");  // 3 * 82
  t->Action("actGoToFirstPoint")->Execute();
  EXPECT_EQ(Ids(t), Range(0, 8));
}

// A grid under two rows high keeps a record row; fewer records than rows keep a maximum of 0.
TEST_F(TableTest, SmallGridAndFewRecords) {
  ASSERT_TRUE(Reader.LoadFile(WriteRamp(Dir, 3)));
  AddFile(Reader.GetFile(0));
  TfrmTable* t = ShowData("Ramp", 12);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Rows(), 2);
  EXPECT_EQ(Ids(t), Range(0, 0));
  EXPECT_EQ(t->ScrollMaximum(), 2);  // one record a screen: positions 0 .. 2
  t->SetClientHeight(173);
  EXPECT_EQ(t->ScrollMaximum(), 0);
  EXPECT_EQ(t->scrollData->Position(), 0);
  EXPECT_EQ(Ids(t), (std::vector<std::string>{"0", "1", "2", "", "", "", "", "", ""}));
}

// "Go to Cursor 1" on Speed (from 1.5 s, 2 ms apart): cursor 1 at 2.0005 s shows the record
// before the first at or after it.
TEST_F(TableTest, GoToCursorFindsTheRecordBeforeTheFirstAtOrAfter) {
  TmdfRoot* root = Open("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  AddFile(root);
  frame->Action("actCursors")->SetChecked(true);
  frame->SetCursors(true);
  frame->scope->MoveCursor(0, 2.0005);
  frame->scope->MoveCursor(1, 3.0);
  TfrmTable* t = ShowData("Speed");
  ASSERT_NE(t, nullptr);
  t->Action("actGoToCursor1")->Execute();
  EXPECT_EQ(t->Position(), 250);
  EXPECT_EQ(t->gridData->Cells(1, 1), "2.000");
  EXPECT_EQ(t->gridData->Cells(1, 2), "2.002");
}

TEST_F(TableTest, CalculatedItemIsNotImplemented) {
  scripted::Item item;
  item.Name = "calc";
  frame->SetMdfSignalSet(std::make_unique<scripted::Mdf>());
  csSet->Add(item);
  frame->ShowTimeRange(true, 0, -1);
  frame->RefreshItemGrid();
  frame->gridDetails->SetRowSelect(1, true);
  TakeMessageDlgLog();
  // Every filling of the rows says so (the table fills on load and on each layout change).
  for (int i = 0; i < 4; ++i)
    win::ScriptMessageBoxAnswer(mrOk, "This function is not implemented!");
  frame->Action("actShowItemData")->Execute();
  ASSERT_EQ(frame->ItemTables().size(), 1u);
  frame->ItemTables()[0]->Action("actGoToLastPoint")->Execute();
  const auto log = TakeMessageDlgLog();
  win::ClearMessageBoxScript();
  ASSERT_FALSE(log.empty());
  for (const auto& m : log) EXPECT_EQ(m.Text, "This function is not implemented!");
  EXPECT_EQ(frame->ItemTables()[0]->gridData->Cells(0, 1), "");
}

// WM_APP+1 for the item's file frees the table; its tab goes with it.
TEST_F(TableTest, ClosedFileFreesTheTable) {
  ASSERT_TRUE(Reader.LoadFile(WriteRamp(Dir, 20)));
  TmdfRoot* root = Reader.GetFile(0);
  AddFile(root);
  TfrmTable* t = ShowData("Ramp");
  ASSERT_NE(t, nullptr);
  win::SendMessage(t->Handle(), win::WM_APP + 1, reinterpret_cast<win::WPARAM>(root), 0);
  Application->ProcessMessages();
  EXPECT_TRUE(frame->ItemTables().empty());
  EXPECT_EQ(frame->pgItemData->Tabs().Count(), 0);
}

TEST(Dm1Spn, ReadingsOfThreeBytes) {
  const TDm1Spn s = DecodeDm1Spn(0x053412);
  EXPECT_EQ(s.V1, 0x91A5u);
  EXPECT_EQ(s.VP, 0x11A5u);
  EXPECT_EQ(s.V2, ((0x3412u * 8) & 0x7FFFF) + 5);
}

// A recording's item: its own messages, one a row, with time, raw and physical value and the
// message bytes; "Go to last point" shows the last screen.
class TableYvdTest : public yvdtest::RecordingTest {};

TEST_F(TableYvdTest, RecordingMessagesFillTheRows) {
  yvdtest::Recording r;
  yvdtest::Tab tab;
  for (int k = 0; k < 30; k += 15)
    tab.blocks.push_back(yvdtest::Messages(0x0101, 15, k * 10, 10, static_cast<uint16_t>(k)));
  r.tabs.push_back(tab);
  ASSERT_TRUE(Load(r)) << (errors.empty() ? "" : errors.front());
  TyvdSignal* speed = Root()->Signals.at(0).get();
  TfrmTable t(nullptr);
  t.SetYvdItem(speed, 0);
  t.SetClientHeight(173);
  t.LoadTable();
  EXPECT_EQ(t.ItemName(), "Speed [Recording 1]");
  EXPECT_EQ(t.RecordCount(), 30);
  EXPECT_EQ(t.gridData->Cells(0, 1), "0");
  EXPECT_EQ(t.gridData->Cells(1, 2), "0.010");
  EXPECT_FALSE(t.gridData->Cells(8, 1).empty());  // the message bytes
  t.Action("actGoToLastPoint")->Execute();
  EXPECT_EQ(t.gridData->Cells(0, 9), "29");
  EXPECT_EQ(t.gridData->Cells(1, 9), "0.290");
  // The row shown (here the last point's) shows its message in grey with the item's own bytes
  // in bold black.
  const std::string message = t.gridData->Cells(8, t.gridData->Row());
  ASSERT_EQ(t.memoMessage->LineCount(), 1);
  const auto& runs = t.memoMessage->Lines()[0].Runs;
  const size_t start = static_cast<size_t>(speed->GetByteOffset()) * 3;
  const size_t length = static_cast<size_t>(speed->GetByteCount()) * 3 - 1;
  std::string bold, all;
  for (const auto& run : runs) {
    all += run.Text;
    if (run.Attributes.Style.Contains(fsBold)) {
      EXPECT_EQ(run.Attributes.Color, clBlack);
      bold += run.Text;
    } else {
      EXPECT_EQ(run.Attributes.Color, static_cast<TColor>(0xA0A0A0));
    }
  }
  EXPECT_EQ(all, message);
  EXPECT_EQ(bold, message.substr(start, length));
}

// A row click places the chart's sample locator on that record: its time and value, at the
// record's place on the time axis.
TEST_F(TableTest, RowClickPlacesTheSampleLocator) {
  TmdfRoot* root = Open("vehicle_330.mdf");
  ASSERT_NE(root, nullptr);
  AddFile(root);
  TfrmTable* t = ShowData("Speed");
  ASSERT_NE(t, nullptr);
  t->gridData->UserSelectCell(1, 3);
  ASSERT_EQ(t->gridData->Row(), 3);
  ASSERT_NE(frame->scope->Locator, nullptr);
  const TSampleLocator& locator = *frame->scope->Locator;
  EXPECT_EQ(FloatToStr(locator.Time), t->gridData->Cells(1, 3));
  EXPECT_EQ(FloatToStr(locator.LocatedValue), t->gridData->Cells(3, 3));
  EXPECT_EQ(locator.Digits, -1);  // physical values: decimal
  TmdfCN* speed = root->FindSignalByName("Speed");
  double time = 0;
  ASSERT_TRUE(speed->Group->ReadTimeOfRecord(2, time));
  chart::TChartAxis& axis = frame->scope->BottomAxis();
  EXPECT_NEAR(axis.CalcPosValue(locator.Time), axis.CalcPosValue(time), 1);
  // Shown as decimal raw values: the raw value, also when the table shows hex.
  frame->popupScopeGrid->Items()->Find("Decimal")->Click();
  t->gridData->UserSelectCell(1, 3);
  const double raw = StrToFloat(t->gridData->Cells(2, 3));
  EXPECT_EQ(frame->scope->Locator->LocatedValue, raw);
  t->Action("actShowHex")->Execute();
  ASSERT_EQ(t->gridData->Cells(2, 3).substr(0, 2), "0x");
  t->gridData->UserSelectCell(1, 3);
  EXPECT_EQ(frame->scope->Locator->LocatedValue, raw);
  EXPECT_EQ(frame->scope->Locator->Digits, -1);
}
