// The signal importer over CAN databases of the corpus and of the tests: loading, the source
// tree's checks, sort and filters, inserting under the recording's buses, the monitor list
// Import builds, presets and filter files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "HubTestSetup.h"
#include "YvdFixtureWriter.h"
#include "modal_guard.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/formats/CANMessage.h"
#include "viewer/formats/DBCProcess.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitYVDReader.h"
#include "viewer/recording/CUnitYVDRoot.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ImportSignals.h"
#include "win/hooks.h"
#include "win/clock.h"

using namespace vcl;
using packs::TElTreeItem;
namespace fs = std::filesystem;

namespace {

// A database's opening statements.
const std::string kHead = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n";

// Drives the import form as a user would: a test writes a small recording, loads it through the
// hub, shows the form for it and then clicks, types and answers file dialogs by script. Databases
// appear in the source tree as database, message and signal; checked signals are inserted under a
// bus node of the second tree, and Import turns that tree into MonitorList. Tests read the trees
// and the list to judge the result. A dialog's answer has to be scripted before the click that
// opens it, and typed filters need a short wait before the tree is read.
std::string Corpus() { return orvtest::CorpusDir() + "/dbc/"; }

// Holds one hub and at most one importer per test. A test calls Open first, since the helpers
// below work on the form it creates; it may reset the form and open another on the same hub to see
// what was kept outside the form.
class Importer : public testing::Test {
 protected:
  void SetUp() override {
    orvtest::ModalGuard::Install();
    hub = MakeTestHub(program, temp);
    dir = orvtest::MakeTempDir("importer");
  }
  void TearDown() override {
    // The form goes first, because its Root points into the recording held by the hub's reader.
    form.reset();
    hub.reset();
  }
  // The importer shown for a recording with one CAN bus of type BusType.
  TfrmImportSignals& Open(uint8_t BusType = 0) {
    yvdtest::Recording r;
    r.busType = BusType;
    r.tabs = {yvdtest::TabOf(1, 0x0101, 0)};
    // The counter gives each Open a file of its own (rec1, rec2), so a second importer gets a
    // newly loaded recording.
    const std::string path = dir + "/rec" + std::to_string(++recordings) + ".yvd";
    yvdtest::WriteFile(path, r);
    EXPECT_TRUE(hub->YVDReader->LoadFile(path));
    form.reset(TCustomForm::Create<TfrmImportSignals>(nullptr));
    // Set before Show, so that the form already has its recording when it appears.
    form->Root = hub->YVDReader->FindFile(path);
    form->Show();
    return *form;
  }
  TButton& Button(const std::string& Name) {
    auto* b = dynamic_cast<TButton*>(form->FindComponent(Name));
    EXPECT_TRUE(b) << Name;
    return *b;
  }
  // "Load DBC" with these files chosen in its window.
  void Load(const std::vector<std::string>& Files) {
    // Queued before the click, which opens the dialog. The list is captured by value, so the
    // script holds its own copy of the names.
    ScriptDialog(
        [Files](TCommonDialog& d) {
          auto& o = static_cast<TOpenDialog&>(d);
          o.Files().Clear();
          for (const auto& f : Files) o.Files().Add(f);
          // The dialog offers its choice both as a list and as one name; the two are kept in
          // agreement, with an empty name for an empty list.
          o.FileName = Files.empty() ? "" : Files[0];
          return true;
        },
        "dlgOpenDBC");
    user::Click(Button("btnLoadDBC"));
  }
  // Compares the exact text and accepts a null parent, so lookups can be chained and a missing
  // level simply gives null at the end.
  static TElTreeItem* Child(TElTreeItem* Parent, const std::string& Text) {
    for (int i = 0; Parent && i < Parent->Count(); ++i)
      if (Parent->Item(i)->Text == Text) return Parent->Item(i);
    return nullptr;
  }
  static TElTreeItem* Root(packs::TElTree& Tree, const std::string& Text) {
    for (TElTreeItem* n : Tree.Items().Roots())
      if (n->Text == Text) return n;
    return nullptr;
  }
  // The source node of a database, message caption and (optionally) signal.
  TElTreeItem* Source(const std::string& Db, const std::string& Message,
                      const std::string& Signal = "") {
    // A database that isn't loaded gives a null root, which Child passes on as null.
    TElTreeItem* m = Child(Root(*form->treeDBC, Db), Message);
    return Signal.empty() ? m : Child(m, Signal);
  }
  void ClickCheck(TElTreeItem* Node) {
    // A fatal assertion in a helper ends just the helper; the test itself goes on after it.
    ASSERT_TRUE(Node);
    // Clicks at the box's place on screen rather than setting the state, so the tree's own mouse
    // handling spreads the check to parents and children.
    const TPoint p = form->treeDBC->CheckBoxPoint(Node);
    user::Click(*form->treeDBC, p.X, p.Y);
  }
  void ClickLabel(packs::TElTree& Tree, TElTreeItem* Node, TShiftState Shift = {}) {
    ASSERT_TRUE(Node);
    const TPoint p = Tree.LabelPoint(Node);
    // Sends the mouse events directly so that Shift can carry ssCtrl, which adds a node to the
    // selection instead of replacing it.
    Tree.MouseDown(mbLeft, Shift, p.X, p.Y);
    Tree.MouseUp(mbLeft, Shift, p.X, p.Y);
  }
  // Waits, then handles the messages that came due meanwhile. Filter tests use it because typed
  // text doesn't show in the tree at once.
  void Pump(unsigned Ms) {
    win::Sleep(Ms);
    Application->ProcessMessages();
  }
  // Captions of the messages that are not hidden, in tree order. An unknown database gives an
  // empty list, the same as one with every message hidden.
  std::vector<std::string> ShownMessages(const std::string& Db) {
    std::vector<std::string> out;
    TElTreeItem* d = Root(*form->treeDBC, Db);
    for (int i = 0; d && i < d->Count(); ++i)
      if (!d->Item(i)->Hidden) out.push_back(d->Item(i)->Text);
    return out;
  }
  // The tests see mrOk when a list was built and mrCancel when there was nothing to import.
  TModalResult Import() {
    user::Click(Button("btnImport"));
    return form->ModalResult();
  }
  std::string Write(const std::string& Name, const std::string& Text) {
    const std::string path = dir + "/" + Name;
    // Binary mode keeps the line ends as given. The temporary stream closes at the end of this
    // statement, so the file is complete when its path is returned.
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }

  std::string program, temp, dir;
  int recordings = 0;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TfrmImportSignals> form;
};

TEST_F(Importer, LoadsEachDatabaseOnceIntoASortedTreeAndTheRecentList) {
  Open();
  const std::string hyundai = Corpus() + "hyundai_can.dbc";
  // The same path twice in one dialog, then again in a second one: both ways of loading a file
  // twice must leave one entry.
  Load({hyundai, hyundai});
  Load({hyundai});
  ASSERT_EQ(form->DbcFiles.size(), 1u);
  ASSERT_EQ(form->treeDBC->Items().RootCount(), 1);
  TElTreeItem* db = form->treeDBC->Items().Root(0);
  EXPECT_EQ(db->Text, "hyundai_can");
  EXPECT_EQ(db->Count(), 146);
  // Comparing neighbours is enough to prove the order. CompareText ignores case, as the tree's
  // sort has to.
  for (int i = 1; i < db->Count(); ++i)
    EXPECT_LE(CompareText(db->Item(i - 1)->Text, db->Item(i)->Text), 0);
  TElTreeItem* sas = Source("hyundai_can", "[0x000002B0] SAS11", "SAS_Angle");
  ASSERT_TRUE(sas);
  // ColumnText starts after the name: its first entry, the unit, is column 1 of the tree.
  EXPECT_EQ(sas->ColumnText, (std::vector<std::string>{"Deg", "MDPS"}));
  EXPECT_EQ(hub->ReadMRU("DBCFile")[0], hyundai);
  // A file that is no database is dropped; the loaded one stays.
  Load({Write("empty.dbc", ""), Corpus() + "does_not_exist.dbc"});
  EXPECT_EQ(form->DbcFiles.size(), 1u);
  // The recent entry loads again only what is missing.
  auto* recent = dynamic_cast<TMenuItem*>(form->FindComponent("DBCFile1"));
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->Caption(), "hyundai_can.dbc");
  recent->Click();
  // The entry's file is still loaded, so nothing is added.
  EXPECT_EQ(form->DbcFiles.size(), 1u);
}

TEST_F(Importer, FiltersHideMessagesAndSignals) {
  Open();
  Load({Corpus() + "hyundai_can.dbc"});
  user::Click(Button("btnShowFilter"));
  EXPECT_TRUE(form->pnlFilter->Visible());
  // The unfiltered count; each filter below must show fewer, or it would pass without hiding
  // anything.
  const size_t all = ShownMessages("hyundai_can").size();

  struct Case {
    TWinControl* Edit;
    std::string Typed;
    // Captions look like "[0x000002B0] SAS11", so the eight identifier digits start at index 3.
    // substr(3, 6) takes the first six of them, and "000005" there means identifiers 500 to 5FF.
    std::function<bool(const std::string&)> Shown;  // which message captions stay
  };
  const Case cases[] = {
      // Identifier places: "1A" in the first two, blanks match anything.
      {form->edtIdentFilter, "000005",
       [](const std::string& c) { return c.substr(3, 6) == "000005"; }},
      // The message filter looks at the name only: identifier digits match nothing.
      {form->edtMessageFilter, "0x000002", [](const std::string&) { return false; }},
      {form->edtMessageFilter, "sas",
       [](const std::string& c) { return c.find("SAS") != std::string::npos; }},
  };
  for (const Case& c : cases) {
    user::Type(*c.Edit, c.Typed);
    Pump(250);
    const auto shown = ShownMessages("hyundai_can");
    EXPECT_LT(shown.size(), all) << c.Typed;
    for (const auto& m : shown) EXPECT_TRUE(c.Shown(m)) << c.Typed << ": " << m;
    // Emptied and given time to take effect, so that the next case is not combined with this one.
    c.Edit->SetText("");
    Pump(250);
  }
  // "1A" typed into the identifier edit reads as its first two places, upper-cased; other
  // characters are refused.
  user::Type(*form->edtIdentFilter, "0g1a");
  // The "g" is dropped and "0x" is put in front, so four typed characters give three digits.
  EXPECT_EQ(form->edtIdentFilter->Text(), "0x01A");
  form->edtIdentFilter->SetText("");
  user::Type(*form->edtIdentFilter, "00000");
  Pump(250);
  for (const auto& m : ShownMessages("hyundai_can")) EXPECT_EQ(m.substr(3, 5), "00000");
  // Clear filters empties the identifier but keeps the message filter.
  user::Type(*form->edtMessageFilter, "EMS");
  user::Click(Button("btnClearFilter"));
  EXPECT_EQ(form->edtIdentFilter->Text(), "");
  // The message filter surviving is what the check after the wait relies on: the captions shown
  // still contain "EMS".
  EXPECT_EQ(form->edtMessageFilter->Text(), "EMS");
  Pump(250);
  for (const auto& m : ShownMessages("hyundai_can")) EXPECT_NE(m.find("EMS"), std::string::npos);

  // Units: a signal whose unit lacks the text is hidden, and a message left without shown
  // signals with it.
  form->edtMessageFilter->SetText("");
  // Small letters on purpose: the signal's unit is "Deg", so the match must ignore case.
  user::Type(*form->edtUnitsFilter, "deg");
  Pump(250);
  EXPECT_FALSE(Source("hyundai_can", "[0x000002B0] SAS11")->Hidden);
  EXPECT_FALSE(Source("hyundai_can", "[0x000002B0] SAS11", "SAS_Angle")->Hidden);
  EXPECT_TRUE(Source("hyundai_can", "[0x000002B0] SAS11", "SAS_Speed")->Hidden);
  EXPECT_TRUE(Source("hyundai_can", "[0x00000251] MDPS12")->Hidden);
}

TEST_F(Importer, AFilterFileHidesAbsentSignalsUntilUnchecked) {
  Open();
  Load({Corpus() + "hyundai_can.dbc"});
  // A section line followed by one name per line. "sas_angle" must find SAS_Angle although the
  // case differs.
  const std::string lab = Write("names.lab", "[Label]\r\nsas_angle\r\nCR_Mdps_StrTq\r\n");
  ScriptDialog(
      [lab](TCommonDialog& d) {
        static_cast<TOpenDialog&>(d).FileName = lab;
        return true;
      },
      "dlgOpenFilter");
  user::Click(Button("btnFilterByFile"));
  EXPECT_TRUE(form->actFilterByFile->Checked());
  // One name from each of two messages keeps just those two, in caption order: 251 before 2B0.
  EXPECT_EQ(ShownMessages("hyundai_can"),
            (std::vector<std::string>{"[0x00000251] MDPS12", "[0x000002B0] SAS11"}));
  EXPECT_TRUE(Source("hyundai_can", "[0x000002B0] SAS11", "SAS_Speed")->Hidden);
  // A second click unchecks without asking and shows everything again.
  user::Click(Button("btnFilterByFile"));
  EXPECT_FALSE(form->actFilterByFile->Checked());
  EXPECT_EQ(ShownMessages("hyundai_can").size(), 146u);
  // A filter file without names leaves the filter off.
  const std::string empty = Write("empty.cff", "");
  ScriptDialog(
      [empty](TCommonDialog& d) {
        static_cast<TOpenDialog&>(d).FileName = empty;
        return true;
      },
      "dlgOpenFilter");
  user::Click(Button("btnFilterByFile"));
  // The click asked for a file, but with no names to filter by the action must not stay checked,
  // or the tree would look filtered when it isn't.
  EXPECT_FALSE(form->actFilterByFile->Checked());
  EXPECT_TRUE(form->FilterNames.empty());
}

TEST_F(Importer, ChecksGoDownToChildrenAndUpAsGrayed) {
  Open();
  Load({Corpus() + "hyundai_can.dbc"});
  TElTreeItem* db = form->treeDBC->Items().Root(0);
  TElTreeItem* sas = Source("hyundai_can", "[0x000002B0] SAS11");
  TElTreeItem* angle = Child(sas, "SAS_Angle");
  ClickCheck(angle);
  EXPECT_EQ(angle->CheckBoxState, packs::cbChecked);
  // One checked signal among several makes the message gray, and the gray state climbs on to the
  // database.
  EXPECT_EQ(sas->CheckBoxState, packs::cbGrayed);
  EXPECT_EQ(db->CheckBoxState, packs::cbGrayed);
  // A grayed node clicked becomes checked, and so do all below it.
  ClickCheck(sas);
  EXPECT_EQ(sas->CheckBoxState, packs::cbChecked);
  for (int i = 0; i < sas->Count(); ++i) EXPECT_TRUE(sas->Item(i)->Checked());
  EXPECT_EQ(db->CheckBoxState, packs::cbGrayed);
  // A click on a selected node gives its state to every selected node of its level.
  TElTreeItem* mdps = Source("hyundai_can", "[0x00000251] MDPS12");
  ClickLabel(*form->treeDBC, sas);
  ClickLabel(*form->treeDBC, mdps, {ssCtrl});
  ClickLabel(*form->treeDBC, angle, {ssCtrl});  // another level: not affected
  // Two messages and one signal are selected. The signal is there to show that a group click stops
  // at the clicked node's level.
  EXPECT_EQ(form->treeDBC->SelectedCount(), 3);
  // The click lands on one message, yet both selected messages take its new state, and their
  // signals follow.
  ClickCheck(mdps);
  EXPECT_TRUE(mdps->Checked());
  EXPECT_TRUE(Child(mdps, "CR_Mdps_StrTq")->Checked());
  EXPECT_TRUE(sas->Checked());
  ClickCheck(mdps);
  EXPECT_FALSE(mdps->Checked());
  EXPECT_FALSE(sas->Checked());
  // Unchecking goes down as well, even below the message that was changed through the selection
  // rather than clicked.
  EXPECT_FALSE(Child(sas, "SAS_Speed")->Checked());
  // A plain click selects only the clicked node; Ctrl+A selects all.
  ClickLabel(*form->treeDBC, mdps);
  EXPECT_EQ(form->treeDBC->SelectedItems(), std::vector<TElTreeItem*>{mdps});
  user::PressKey(*form->treeDBC, 'A', {ssCtrl});
  // Items().Count() counts nodes of every level, not just the databases.
  EXPECT_EQ(form->treeDBC->SelectedCount(), form->treeDBC->Items().Count());
  user::Click(Button("btnCheckAll"));
  EXPECT_TRUE(db->Checked());
  user::Click(Button("btnUncheckAll"));
  EXPECT_EQ(db->CheckBoxState, packs::cbUnchecked);
  EXPECT_FALSE(angle->Checked());
}

TEST_F(Importer, HeaderClicksSortByTheirColumn) {
  Open();
  Load({Corpus() + "hyundai_can.dbc"});
  auto& tree = *form->treeDBC;
  TElTreeItem* sas = Source("hyundai_can", "[0x000002B0] SAS11");
  // Reads the units afresh from the tree at each call, since a header click reorders the children
  // of the same message node.
  const auto units = [&] {
    std::vector<std::string> u;
    for (int i = 0; i < sas->Count(); ++i) u.push_back(sas->Item(i)->ColumnValue(1));
    return u;
  };
  const TPoint units1 = tree.SectionPoint(1);
  user::Click(tree, units1.X, units1.Y);
  // The first click on a column sorts it descending, the second ascending. Sorting by one column
  // clears the mark of the other.
  EXPECT_EQ(tree.HeaderSections[1].SortMode, packs::hsmDescend);
  EXPECT_EQ(tree.HeaderSections[0].SortMode, packs::hsmNone);
  EXPECT_EQ(units().front(), "Deg");
  user::Click(tree, units1.X, units1.Y);
  EXPECT_EQ(tree.HeaderSections[1].SortMode, packs::hsmAscend);
  EXPECT_EQ(units().back(), "Deg");
  const TPoint name = tree.SectionPoint(0);
  user::Click(tree, name.X, name.Y);
  EXPECT_EQ(tree.HeaderSections[0].SortMode, packs::hsmDescend);
  EXPECT_EQ(tree.HeaderSections[1].SortMode, packs::hsmNone);
  // Descending by name: "SAS_Stat" comes before "SAS_Speed" because "t" is greater than "p".
  EXPECT_EQ(sas->Item(0)->Text, "SAS_Stat");
}

TEST_F(Importer, InsertsUnderTheBusAndRemovesEmptiedParents) {
  Open();
  Load({Corpus() + "hyundai_can.dbc"});
  auto& sel = *form->treeSelectedDBC;
  // The bus node comes from the recording, before anything has been inserted.
  ASSERT_EQ(sel.Items().RootCount(), 1);
  TElTreeItem* bus = sel.Items().Root(0);
  EXPECT_EQ(bus->Text, "CAN 0 (High Speed)");
  // Checked in the opposite of name order, so that the sorted result below can't come from the
  // order of the clicks.
  ClickCheck(Source("hyundai_can", "[0x000002B0] SAS11", "SAS_Speed"));
  ClickCheck(Source("hyundai_can", "[0x000002B0] SAS11", "SAS_Angle"));
  user::Click(Button("btnInsert"));
  user::Click(Button("btnInsert"));  // nothing twice
  TElTreeItem* msg = Child(Child(bus, "hyundai_can"), "[0x000002B0] SAS11");
  ASSERT_TRUE(msg);
  ASSERT_EQ(msg->Count(), 2);
  EXPECT_EQ(msg->Item(0)->Text, "SAS_Angle");
  EXPECT_EQ(msg->Item(0)->ColumnText, (std::vector<std::string>{"Deg", "MDPS"}));
  EXPECT_TRUE(bus->Selected());
  // Removing both signals takes their message and database along; the bus stays.
  ClickLabel(sel, msg->Item(0));
  ClickLabel(sel, msg->Item(1), {ssCtrl});
  // The bus is selected along with the signals to show that Remove passes over bus nodes.
  ClickLabel(sel, bus, {ssCtrl});
  user::Click(Button("btnRemove"));
  ASSERT_EQ(sel.Items().RootCount(), 1);
  EXPECT_EQ(sel.Items().Root(0)->Count(), 0);
  // "Insert all" brings every shown message; "Remove all" leaves the bus nodes.
  user::Click(Button("btnInsertAll"));
  // Insert all needs no checks: none are set for the other messages of the database.
  EXPECT_EQ(Child(sel.Items().Root(0), "hyundai_can")->Count(), 146);
  user::Click(Button("btnRemoveAll"));
  ASSERT_EQ(sel.Items().RootCount(), 1);
  EXPECT_EQ(sel.Items().Root(0)->Count(), 0);
}

TEST_F(Importer, RemovingTheFirstOfThreeDatabasesRenumbersTheThird) {
  Open();
  Load({Corpus() + "hyundai_can.dbc", Corpus() + "honda_civic_touring_2016_can.dbc",
        Corpus() + "ford_fusion_2018_pt.dbc"});
  ASSERT_EQ(form->DbcFiles.size(), 3u);
  TElTreeItem* ford = Root(*form->treeDBC, "ford_fusion_2018_pt");
  ASSERT_TRUE(ford);
  // Tag is the database's index in DbcFiles; Import uses it to find the signals again, so it must
  // follow each change of that list.
  ASSERT_EQ(ford->Tag, 2);
  TElTreeItem* msg = ford->Item(0);
  // Copied as text, so the comparison after Import doesn't depend on a tree node still being
  // there.
  const std::string signal = msg->Item(0)->Text;
  ClickCheck(msg->Item(0));
  user::Click(Button("btnInsert"));
  // A plain click leaves just this database selected, so Remove takes no other.
  ClickLabel(*form->treeDBC, Root(*form->treeDBC, "hyundai_can"));
  user::Click(Button("btnRemoveDBC"));
  ASSERT_EQ(form->DbcFiles.size(), 2u);
  // The last database moves into the freed place instead of the rest sliding down: of indexes 0, 1
  // and 2, index 2 becomes 0 and index 1 stays.
  EXPECT_EQ(form->DbcFiles[0]->GetProject(0)->FileName, Corpus() + "ford_fusion_2018_pt.dbc");
  EXPECT_EQ(Root(*form->treeDBC, "ford_fusion_2018_pt")->Tag, 0);
  EXPECT_FALSE(Root(*form->treeDBC, "hyundai_can"));
  TElTreeItem* shown = Child(form->treeSelectedDBC->Items().Root(0), "ford_fusion_2018_pt");
  ASSERT_TRUE(shown);
  // The node in the second tree carries its own copy of the index, which has to change together
  // with the one in the source tree.
  EXPECT_EQ(shown->Tag, 0);
  // The renumbered database still resolves its signal on Import.
  EXPECT_EQ(Import(), mrOk);
  ASSERT_EQ(form->MonitorList->messages.size(), 1u);
  EXPECT_EQ(form->MonitorList->messages[0].items[0].info.name, signal);
}

TEST_F(Importer, ARecordingWithoutCanBusGetsNothing) {
  Open(3);  // a K-Line bus only
  Load({Corpus() + "hyundai_can.dbc"});
  // Bus nodes are made for CAN buses alone, and without one there is no place to insert under.
  EXPECT_EQ(form->treeSelectedDBC->Items().Count(), 0);
  user::Click(Button("btnCheckAll"));
  user::Click(Button("btnInsert"));
  EXPECT_EQ(form->treeSelectedDBC->Items().Count(), 0);
  // An empty second tree gives no list, so the form doesn't report success.
  EXPECT_EQ(Import(), mrCancel);
}

TEST_F(Importer, ImportFillsTheMonitorItemsFieldByField) {
  Open();
  // Two messages cover the variants: signed and unsigned, little-endian (@1) and big-endian (@0),
  // and a CAN FD message with signals at and past the limits. In a DBC, bit 31 of the identifier
  // marks an extended one, as in 2566834688.
  Load({Write("fields.dbc", kHead + "BO_ 416 Engine: 8 ECU\n"
                                    " SG_ Speed : 3|12@1- (0.5,-20) [-100|100] \"km/h\" ECU\n"
                                    " SG_ Temp : 23|10@0+ (1,0) [0|1023] \"degC\" ECU\n"
                                    "BO_ 2566834688 Wide: 64 ECU\n"
                                    " SG_ Beyond : 300|8@1+ (1,0) [0|255] \"\" ECU\n"
                                    " SG_ TooLong : 0|65@1+ (1,0) [0|1] \"\" ECU\n"
                                    " SG_ Last : 248|8@1+ (1,0) [0|255] \"\" ECU\n")});
  user::Click(Button("btnCheckAll"));
  user::Click(Button("btnInsert"));
  ASSERT_EQ(Import(), mrOk);
  const auto& list = *form->MonitorList;
  ASSERT_EQ(list.messages.size(), 2u);
  const Tcore_monitor_struct& engine = list.messages[0];
  EXPECT_EQ(engine.can_id, 416u);
  EXPECT_EQ(engine.id_byte, 0);
  EXPECT_EQ(engine.common_word, 416);
  ASSERT_EQ(engine.items.size(), 2u);
  const Tcore_daq_item_struct& speed = engine.items[0];
  EXPECT_EQ(speed.value_byte_count, 8);
  EXPECT_EQ(speed.info.name, "Speed");
  EXPECT_EQ(speed.info.unit, "km/h");
  // p1 is the factor and p2 the offset, from "(0.5,-20)".
  EXPECT_EQ(speed.info.p1, 0.5f);
  EXPECT_EQ(speed.info.p2, -20.0f);
  EXPECT_EQ(speed.info.p3, 0.0f);
  EXPECT_EQ(speed.info.p4, 1.0f);
  float max, min;
  // value_1 and value_2 hold the bit patterns of floats, so the four bytes are copied instead of
  // converting the number. The maximum comes first, though the database writes the minimum first.
  std::memcpy(&max, &speed.info.value_1, 4);
  std::memcpy(&min, &speed.info.value_2, 4);
  EXPECT_EQ(max, 100.0f);
  EXPECT_EQ(min, -100.0f);
  // 1 stands for the signed "-" here, and 0 for the unsigned "+" of Temp below.
  EXPECT_EQ(speed.info.data_type, 1);
  EXPECT_EQ(speed.info.item_type, 4);
  EXPECT_EQ(speed.info.start_bit, 3);
  EXPECT_EQ(speed.info.bit_length, 12);
  // The low bit tells little-endian; the bits above it hold (start bit + 1) modulo 8. Start bit 3
  // gives 4 * 2 + 1 = 9, and for big-endian Temp start bit 23 gives 0.
  EXPECT_EQ(speed.info.byte_order, ((3 + 1) % 8) * 2 + 1);
  const Tcore_daq_item_struct& temp = engine.items[1];
  EXPECT_EQ(temp.info.data_type, 0);
  EXPECT_EQ(temp.info.byte_order, ((23 + 1) % 8) * 2);
  // A CAN FD signal beyond bit 255, or longer than 64 bits, is skipped as not found.
  const Tcore_monitor_struct& wide = list.messages[1];
  // Of the three signals, "Last" is the one that fits: it starts at 248 and ends at bit 255, the
  // highest allowed.
  ASSERT_EQ(wide.items.size(), 1u);
  EXPECT_EQ(wide.items[0].info.name, "Last");
  EXPECT_EQ(wide.items[0].info.start_bit, 248);
}

TEST_F(Importer, MessagesAndSignalsBeyond255AreNotImported) {
  Open();
  // 367 messages in one corpus database.
  Load({Corpus() + "gm_global_a_lowspeed_1818125.dbc"});
  user::Click(Button("btnInsertAll"));
  ASSERT_EQ(Import(), mrOk);
  // The 112 messages past the limit are left out, and Import still ends with mrOk.
  EXPECT_EQ(form->MonitorList->messages.size(), 255u);
  // 300 signals of one message: no corpus message has that many.
  std::string dbc = kHead + "BO_ 291 Many: 8 ECU\n";
  // Four-digit numbers make text order equal to number order, so the cut falls at a known name.
  // The modulo keeps every one-bit signal within the 64 bits of the message.
  for (int i = 0; i < 300; ++i)
    dbc += " SG_ S" + std::to_string(1000 + i) + " : " + std::to_string(i % 64) +
           "|1@1+ (1,0) [0|1] \"\" ECU\n";
  form.reset();
  Open();
  Load({Write("many.dbc", dbc)});
  user::Click(Button("btnInsertAll"));
  ASSERT_EQ(Import(), mrOk);
  ASSERT_EQ(form->MonitorList->messages.size(), 1u);
  EXPECT_EQ(form->MonitorList->messages[0].items.size(), 255u);
  // Names start at S1000, so the 255th is S1254: the first ones are kept and the tail is dropped.
  EXPECT_EQ(form->MonitorList->messages[0].items.back().info.name, "S1254");
}

TEST_F(Importer, PresetsSaveAsDbcTextAndShowUnderTheirBus) {
  Open();
  Load({Corpus() + "hyundai_can.dbc"});
  // One message with all its signals and one with a single signal, so the preset must record the
  // choice per signal.
  ClickCheck(Source("hyundai_can", "[0x000002B0] SAS11"));
  ClickCheck(Source("hyundai_can", "[0x00000251] MDPS12", "CR_Mdps_StrTq"));
  user::Click(Button("btnInsert"));
  ASSERT_EQ(Import(), mrOk);
  // A copy, not a reference: the form that owns the list is destroyed before the comparison.
  const Tmonitor_remote_list_struct chosen = *form->MonitorList;
  const std::string preset = DataFolder + "SignalDefinitions/choice.ysd";
  ScriptDialog(
      [preset](TCommonDialog& d) {
        static_cast<TOpenDialog&>(d).FileName = preset;
        return true;
      },
      "askSave");
  user::Click(Button("btnSavePreset"));
  // The preset reads back as a database with the bus number before each message name.
  TDBCProcess back(nullptr);
  ASSERT_TRUE(back.LoadFile(preset, -1));
  const TDBCProject* p = back.GetProject(0);
  ASSERT_EQ(p->GetMessageCount(), 2);
  // "0_" is the number of the bus "CAN 0" that the message was inserted under. Loading the preset
  // depends on it to find the bus again.
  const TCANSignal* angle = back.FindSignal("0_SAS11", "SAS_Angle", 0);
  ASSERT_TRUE(angle);
  EXPECT_EQ(angle->MessageID, 0x2B0);
  EXPECT_EQ(angle->StartBit, 0);
  EXPECT_EQ(angle->BitLength, 16);
  EXPECT_EQ(angle->ValueType, svtSigned);
  EXPECT_EQ(angle->ByteOrder, sboIntel);
  EXPECT_DOUBLE_EQ(angle->Factor, 0.1);
  EXPECT_EQ(angle->Unit, "Deg");
  EXPECT_TRUE(back.FindSignal("0_MDPS12", "CR_Mdps_StrTq", 0));
  // A signal of the same message that was not checked must not slip into the preset.
  EXPECT_FALSE(back.FindSignal("0_MDPS12", "CF_Mdps_Def", 0));

  // Loaded in a new importer, it fills the bus and imports the same signals.
  form.reset();
  Open();
  ScriptDialog(
      [preset](TCommonDialog& d) {
        static_cast<TOpenDialog&>(d).FileName = preset;
        return true;
      },
      "askOpen");
  user::Click(Button("btnLoadPreset"));
  EXPECT_EQ(form->treeDBC->Items().Count(), 0);  // presets stay out of the source tree
  // The preset's node is named after its file without the extension.
  TElTreeItem* node = Child(form->treeSelectedDBC->Items().Root(0), "choice");
  ASSERT_TRUE(node);
  // The caption drops the "0_" again; the bus is now told by the parent node.
  EXPECT_TRUE(Child(node, "[0x000002B0] SAS11"));
  ASSERT_EQ(Import(), mrOk);
  const auto& again = form->MonitorList->messages;
  // Equal sizes are required before the loop indexes both lists side by side; the same goes for
  // the items.
  ASSERT_EQ(again.size(), chosen.messages.size());
  for (size_t m = 0; m < again.size(); ++m) {
    EXPECT_EQ(again[m].can_id, chosen.messages[m].can_id);
    ASSERT_EQ(again[m].items.size(), chosen.messages[m].items.size());
    for (size_t i = 0; i < again[m].items.size(); ++i) {
      EXPECT_EQ(again[m].items[i].info.name, chosen.messages[m].items[i].info.name);
      EXPECT_EQ(again[m].items[i].info.start_bit, chosen.messages[m].items[i].info.start_bit);
      // Exact equality: the factor must come through the text of the preset without losing any
      // float precision.
      EXPECT_EQ(again[m].items[i].info.p1, chosen.messages[m].items[i].info.p1);
    }
  }
  EXPECT_EQ(hub->ReadMRU("DBCPresetFile")[0], preset);
}

TEST_F(Importer, APresetWithoutBusNumbersShowsNothing) {
  Open();
  // Three ways to name no usable bus: no prefix at all, a prefix that is not a number, and a
  // number with no matching bus.
  const std::string preset =
      Write("plain.ysd", kHead +
                             "BO_ 416 Engine: 8 ECU\n"
                             " SG_ Speed : 0|8@1+ (1,0) [0|255] \"\" ECU\nBO_ 417 X_Engine: 8 ECU\n"
                             " SG_ Temp : 0|8@1+ (1,0) [0|255] \"\" ECU\nBO_ 418 7_Engine: 8 ECU\n"
                             " SG_ Load : 0|8@1+ (1,0) [0|255] \"\" ECU\n");
  auto* recent = dynamic_cast<TMenuItem*>(form->FindComponent("DBCPreset1"));
  ASSERT_TRUE(recent);
  // The menu item keeps the path in its Hint, so setting it loads any file without a dialog.
  recent->Hint = preset;  // as the recent list would offer it
  recent->Click();
  // "7_" names a bus the recording lacks; the others have no bus number.
  EXPECT_EQ(form->treeSelectedDBC->Items().Count(), 1);
  EXPECT_EQ(Import(), mrCancel);
}

TEST_F(Importer, SavingWithoutItemsInforms) {
  Open();
  for (const char* b : {"btnSavePreset", "btnFilterSave"}) {
    // The answer must be waiting before the click, since the click itself opens the message box.
    win::ScriptMessageBoxAnswer(win::IDOK);
    user::Click(Button(b));
    const auto log = TakeMessageDlgLog();
    // Exactly one message per button; the log taken in the first round must not show up again in
    // the second.
    ASSERT_EQ(log.size(), 1u) << b;
    EXPECT_EQ(log[0].Text, "You have to add items first!");
  }
}

}  // namespace
