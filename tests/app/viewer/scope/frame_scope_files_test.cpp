// The loaded-files panel: file rows with their common offsets, the file commands through their
// menu entries, the frame's caption with the file count and the end of the data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "PinFixtureWriter.h"
#include "ScriptedSets.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"
#include "vcl/UserInput.h"
#include "viewer/scope/ScopePinSet.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// The time-offset form answered by the test: the value it shows and the one it gives back.
struct OffsetForm : IScopeForms {
  // Shown keeps the offset that came in and Answer is what goes back, so a test can check both
  // directions of one call.
  double Shown = 0, Answer = 0;
  bool Ok = true;
  bool ItemProperties(TdvFrameScope&, TScopeCustomData&) override { return false; }
  void ShowItemData(TdvFrameScope&, TScopeCustomData&) override {}
  bool GroupAndScaleTo(double&, double&, TColor&, bool&) override { return false; }
  bool EditName(std::string&) override { return false; }
  bool CustomizeColumns() override { return false; }
  // Answer is written back even when Ok is false, so a frame that ignored the result would take
  // over the offset of a cancelled form.
  bool TimeOffset(double& Offset) override {
    Shown = Offset;
    Offset = Answer;
    return Ok;
  }
  bool ChooseColor(TColor&) override { return false; }
  bool CustomTimeZoom(double&, double&) override { return false; }
};

// One sample a second from 0 to 10, each value equal to its time. The tests pass addresses of
// plain ints as Source: they tell sources apart and cannot be read as file objects.
scripted::Item FileItem(const std::string& Name, const std::string& File, const void* Source) {
  scripted::Item it;
  it.Name = Name;
  it.Unit = "V";
  it.File = File;
  it.Source = Source;
  for (int k = 0; k < 11; ++k) it.Samples.push_back({k * 1.0, k * 1.0});
  return it;
}

// A frame on a form with scripted MDF, YVD and CS sets and a real PIN set on the hub's reader.
// Tests put items straight into the MDF set through mdf, then call Show() before they look at the
// rows or the caption.
class LoadedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The column setup is shared by the whole program, so it is reset here and again in TearDown
    // to keep one test's columns out of the next.
    ResetScopeColumns();
    Dir = orvtest::MakeTempDir("files");
    const std::string program = Dir + "/program";
    fs::create_directories(program);
    // The stream is a temporary that closes at the end of this statement, so the settings are
    // complete on disk before the hub is built with that program path.
    std::ofstream(program + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << Dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", program + "/OrvathTolvane"}));
    owner = std::make_unique<TForm>(nullptr);
    // The form owns the frame and deletes it; the fixture's pointer is valid only until
    // owner.reset().
    frame = new TdvFrameScope(owner.get());
    // A form's components take part once its loading has ended.
    owner->EndLoading();
    frame->SetBounds(0, 0, 1200, 700);
    frame->Forms = &form;
    auto m = std::make_unique<scripted::Mdf>();
    // Taken before the move below, since the frame owns the set afterwards.
    mdf = m.get();
    frame->SetMdfSignalSet(std::move(m));
    frame->SetYvdSignalSet(std::make_unique<scripted::Yvd>());
    frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
    frame->SetPinSignalSet(std::make_unique<TScopePinSet>(hub->PinReader));
  }
  void TearDown() override {
    // The form goes first because its frame holds a PIN set built on the hub's reader; the roots
    // are closed next and the hub goes last.
    owner.reset();
    hub->PinReader->CloseAll();
    hub.reset();
    ResetScopeColumns();
    // Drops the messages a test left behind, so the next one starts with an empty log.
    TakeMessageDlgLog();
  }
  void Show() {
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
    frame->UpdateControls();
  }
  // Row 0 is the header and is left out, so index 0 of the result is grid row 1.
  std::vector<std::string> Column(int Col) {
    std::vector<std::string> r;
    for (int row = 1; row < frame->gridFiles->RowCount(); ++row)
      r.push_back(frame->gridFiles->Cells(Col, row));
    return r;
  }
  // A missing entry ends only this helper, not the calling test, so later expectations still run
  // and may fail as well.
  void Click(const char* Entry) {
    TMenuItem* m = frame->popupFiles->Items()->Find(Entry);
    ASSERT_NE(m, nullptr) << Entry;
    m->Click();
  }
  // Changes the selection but not the focused row; a test that needs the focus elsewhere calls
  // SetRow itself.
  void Select(std::initializer_list<int> Rows) {
    frame->gridFiles->ClearRowSelect();
    for (int r : Rows) frame->gridFiles->SetRowSelect(r, true);
  }
  // Looks the index up by name at each call, so it stays right after items are added or removed.
  // An unknown name gives null, which the callers do not check.
  TScopeCustomData* Item(const std::string& Name) {
    for (int i = 0; i < mdf->Count(); ++i)
      if (mdf->Name(i) == Name) return frame->ItemOf(skMdf, i);
    return nullptr;
  }
  std::string Dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TForm> owner;
  TdvFrameScope* frame = nullptr;
  scripted::Mdf* mdf = nullptr;
  OffsetForm form;
  int r1 = 0, r2 = 0, r3 = 0;
};

}  // namespace

TEST_F(LoadedFiles, RowsOffsetsAndCaption) {
  frame->SetScopeName("Scope");
  EXPECT_EQ(owner->Caption(), "Scope [Empty]");
  mdf->Add(FileItem("Speed", "/data/b/run1.mdf", &r1));
  Show();
  EXPECT_EQ(owner->Caption(), "Scope [run1.mdf]");
  mdf->Add(FileItem("Torque", "/data/b/run1.mdf", &r1));
  mdf->Add(FileItem("Volt", "/data/a/Run0.mdf", &r2));
  // A time channel alone gives its file no row: run2.mdf is missing from the columns expected
  // below and from the file count at the end.
  mdf->Add(FileItem("Time", "/data/c/run2.mdf", &r3)).Time = true;
  Show();
  // Speed of the same file stays at 0, so run1.mdf has no common offset and its cell reads
  // "mixed".
  Item("Torque")->Tabs[0].OffsetTime = 1.5;
  frame->RefreshItemGrid();
  // Numbers follow the sorted paths, not the order of adding: /data/a/Run0.mdf was added after
  // run1.mdf and still comes first.
  EXPECT_EQ(Column(frame->colFileId), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Column(frame->colFileName), (std::vector<std::string>{"Run0.mdf", "run1.mdf"}));
  EXPECT_EQ(Column(frame->colFileOffset), (std::vector<std::string>{"0 sec", "mixed"}));
  EXPECT_EQ(Column(frame->colFilePath), (std::vector<std::string>{"/data/a", "/data/b"}));
  EXPECT_EQ(frame->gridFiles->Cells(frame->colFileOffset, 0), "Time offset");
  mdf->Add(FileItem("Amps", "/data/c/run3.mdf", &r3));
  Show();
  // Run0, run1 and run3 make the three.
  EXPECT_EQ(owner->Caption(), "Scope [3 files analysed]");
}

TEST_F(LoadedFiles, CommonOffsetThroughTheFormAndSelections) {
  mdf->Add(FileItem("Speed", "/data/run1.mdf", &r1));
  mdf->Add(FileItem("Torque", "/data/run1.mdf", &r1));
  mdf->Add(FileItem("Volt", "/data/run2.mdf", &r2));
  Show();
  Item("Torque")->Tabs[0].OffsetTime = 1.5;
  frame->RefreshFilesGrid();
  // Differing offsets: the form shows none, and text that is not a number changes nothing.
  Select({1, 2});
  form.Answer = NAN;
  Click("Set file(s) items time offset");
  EXPECT_TRUE(std::isnan(form.Shown));
  EXPECT_EQ(Column(frame->colFileOffset), (std::vector<std::string>{"mixed", "0 sec"}));
  // The answer replaces each item's offset instead of being added to it: Torque had 1.5 and Speed
  // 0, and a sum would leave 3.5 and 2, still "mixed".
  form.Answer = 2;
  Click("Set file(s) items time offset");
  EXPECT_EQ(Column(frame->colFileOffset), (std::vector<std::string>{"2 sec", "2 sec"}));
  form.Ok = false;
  form.Answer = 5;
  Select({2});
  Click("Set file(s) items time offset");
  // The form opens with the common offset set before, and the 5 it writes back is dropped because
  // it returned false.
  EXPECT_EQ(form.Shown, 2);
  EXPECT_EQ(Column(frame->colFileOffset)[1], "2 sec");

  // Hide and show every item of the file.
  Select({1});
  Click("Hide file(s) items");
  EXPECT_FALSE(Item("Speed")->Visible);
  EXPECT_FALSE(Item("Torque")->Visible);
  EXPECT_TRUE(Item("Volt")->Visible);
  Click("Show file(s) items");
  EXPECT_TRUE(Item("Speed")->Visible && Item("Torque")->Visible);

  // Selections always keep row 1.
  Click("Select all files");
  EXPECT_EQ(frame->SelectedFileRows(), (std::vector<int>{1, 2}));
  // Both rows are selected here, so a pure inversion would leave none; row 1 is selected instead.
  Click("Invert selection");
  EXPECT_EQ(frame->SelectedFileRows(), (std::vector<int>{1}));
  EXPECT_EQ(frame->gridFiles->Row(), 1);
  Select({2});
  frame->gridFiles->SetRow(2);
  Click("Invert selection");
  EXPECT_EQ(frame->SelectedFileRows(), (std::vector<int>{1}));
  Select({2});
  Click("Deselect all files");
  EXPECT_EQ(frame->SelectedFileRows(), (std::vector<int>{1}));
  EXPECT_EQ(frame->gridFiles->Row(), 1);
}

TEST_F(LoadedFiles, RemovingFilesTakesTheirItemsPinFilesIncluded) {
  mdf->Add(FileItem("Speed", "/data/run1.mdf", &r1));
  mdf->Add(FileItem("Volt", "/data/run2.mdf", &r2));
  pinfx::File pin;
  pinfx::Channel pressure;
  pressure.Name = "Pressure";
  pressure.Records = pinfx::Records({1000, 2000}, 0);
  pressure.StartTime = 1000;
  pressure.EndTime = 2000;
  pin.Channels.push_back(pressure);
  // The order expected below needs this folder to sort after /data, as a path under /tmp does.
  const std::string path = Dir + "/p.pin";
  pinfx::Save(pinfx::Build(pin), path);
  TPinRoot* root = hub->PinReader->LoadFile(path);
  ASSERT_NE(root, nullptr);
  auto pins = std::make_unique<TScopePinSet>(hub->PinReader);
  for (TPinChannel* c : root->Channels) pins->Set().Add(c);
  frame->AddPinSignals(std::move(pins));
  Show();
  ASSERT_EQ(frame->gridFiles->RowCount(), 4);
  // Sorted by full path.
  EXPECT_EQ(Column(frame->colFileName),
            (std::vector<std::string>{"run1.mdf", "run2.mdf", "p.pin"}));
  // Row 2 is an MDF file and row 3 the PIN file, so a single command has to remove items from two
  // different sets.
  Select({2, 3});
  Click("Remove file(s) items");
  EXPECT_EQ(frame->PinSet()->Count(), 0);
  ASSERT_EQ(mdf->Count(), 1);
  EXPECT_EQ(mdf->Name(0), "Speed");
  EXPECT_EQ(Column(frame->colFileName), (std::vector<std::string>{"run1.mdf"}));
}

TEST_F(LoadedFiles, DataEndTimeOfCalculatedItemsAlone) {
  EXPECT_EQ(frame->GetDataEndTime(), 0);
  auto cs = std::make_unique<scripted::Cs>();
  cs->Add(scripted::Item{"Calc", "V"});
  frame->AddCsSignals(std::move(cs));
  EXPECT_EQ(frame->GetDataEndTime(), 100);
  // No Show() is needed here: the end time follows the set's present items, going from 100 to 250
  // as soon as this one is added.
  mdf->Add(FileItem("Speed", "/data/run1.mdf", &r1)).End = 250;
  EXPECT_EQ(frame->GetDataEndTime(), 250);
}

TEST_F(LoadedFiles, PinItemsOfOneFileGoOnceAndTheirTypesSetTheirDisplay) {
  // Two PIN files: a physical channel (type code 3) and a byte-array one (code 1) in each.
  auto write = [&](const std::string& Name) {
    pinfx::File pin;
    pinfx::Channel phys, raw;
    // The file's letter starts both channel names, which lets the checks after a removal tell by
    // the first character whose items are left.
    phys.Name = Name + "Pressure";
    phys.DataType = 3;
    phys.Records = pinfx::Records({1000, 2000}, 0);
    phys.StartTime = 1000;
    phys.EndTime = 2000;
    raw.Name = Name + "Bytes";
    raw.DataType = 1;
    raw.RawSize = 4;
    // The second argument matches RawSize, four bytes a record; the physical channel above passes
    // 0.
    raw.Records = pinfx::Records({1000, 2000}, 4);
    raw.StartTime = 1000;
    raw.EndTime = 2000;
    pin.Channels = {phys, raw};
    pinfx::Save(pinfx::Build(pin), Dir + "/" + Name + ".pin");
    TPinRoot* root = hub->PinReader->LoadFile(Dir + "/" + Name + ".pin");
    auto set = std::make_unique<TScopePinSet>(hub->PinReader);
    for (TPinChannel* c : root->Channels) set->Set().Add(c);
    frame->AddPinSignals(std::move(set));
    return root;
  };
  // Before any draw the items have no grid rows: all of them still go.
  write("c");
  ASSERT_EQ(frame->PinSet()->Count(), 2);
  frame->RemovePinItems();
  ASSERT_EQ(frame->PinSet()->Count(), 0);
  TPinRoot* a = write("a");
  write("b");
  Show();
  // The same set object stays in use through the removals below, so this pointer may be kept
  // across them.
  IScopePinSet* pins = frame->PinSet();
  ASSERT_EQ(pins->Count(), 4);
  for (int i = 0; i < pins->Count(); ++i) {
    TScopeCustomData* d = frame->ItemOf(skPin, i);
    ASSERT_NE(d, nullptr);
    const bool bytes = pins->Name(i).find("Bytes") != std::string::npos;
    EXPECT_EQ(d->DisplayMode, bytes ? 0 : 2) << pins->Name(i);
    EXPECT_EQ(d->TextKind, bytes ? 2 : 0) << pins->Name(i);
  }
  const int series = frame->scope->SeriesCount();
  frame->RemovePinRoot(a);
  ASSERT_EQ(pins->Count(), 2);
  for (int i = 0; i < pins->Count(); ++i) EXPECT_EQ(pins->Name(i)[0], 'b');
  // Each file brought two of the four items, so removing one file takes half of the series.
  EXPECT_EQ(frame->scope->SeriesCount(), series / 2);
  frame->RefreshItemGrid();
  // The header and the two items of file b.
  EXPECT_EQ(frame->gridDetails->RowCount(), 3);
  int emptied = 0;
  // Set only now, so the earlier removals are not counted. Two items go in the next call, yet the
  // event comes once, for the scope and not for each item.
  frame->OnEmptyScope = [&](TObject*) { ++emptied; };
  frame->RemovePinItems();
  EXPECT_EQ(pins->Count(), 0);
  EXPECT_EQ(frame->scope->SeriesCount(), 0);
  EXPECT_EQ(emptied, 1);
}

TEST_F(LoadedFiles, RowsSelectedByDraggingThePointer) {
  int r4 = 0;
  mdf->Add(FileItem("A", "/data/a.mdf", &r1));
  mdf->Add(FileItem("B", "/data/b.mdf", &r2));
  mdf->Add(FileItem("C", "/data/c.mdf", &r3));
  mdf->Add(FileItem("D", "/data/d.mdf", &r4));
  Show();
  // The panel has to be open before the pointer is used: the row positions are taken from cells on
  // show.
  user::Click(*dynamic_cast<TControl*>(frame->FindComponent("btnControlFiles")));
  packs::TAdvColumnGrid& g = *frame->gridFiles;
  ASSERT_TRUE(g.Showing());
  ASSERT_EQ(g.RowCount(), 5);
  g.ClearRowSelect();
  // A point 5 pixels inside the row's name cell, worked out at each call from the grid's present
  // layout.
  const auto at = [&g, this](int Row) {
    const TRect r = g.CellRect(frame->colFileName, Row);
    return TPoint{r.Left + 5, r.Top + 5};
  };
  const auto selected = [&g] {
    std::vector<int> rows;
    for (int r = 1; r < g.RowCount(); ++r)
      if (g.RowSelect(r)) rows.push_back(r);
    return rows;
  };
  // Down from row 1 to row 3: the range from the press, the focus on the last row.
  user::Drag(g, at(1), at(3));
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g.Row(), 3);
  // Down to row 4 and back to row 2 in one drag: the range shrinks with the pointer.
  g.ClearRowSelect();
  DeliverMouseDown(g, mbLeft, {ssLeft}, at(1).X, at(1).Y);
  // Rows 3 and 4 are passed on the way down and must be released on the way back, leaving only
  // press row 1 to pointer row 2.
  for (int r : {2, 3, 4, 3, 2}) DeliverMouseMove(g, {ssLeft}, at(r).X, at(r).Y);
  DeliverMouseUp(g, mbLeft, {}, at(2).X, at(2).Y);
  EXPECT_EQ(selected(), (std::vector<int>{1, 2}));
  EXPECT_EQ(g.Row(), 2);
  // A plain press sets the anchor (row 4); Shift then selects from it to the pressed row.
  user::Click(g, at(4).X, at(4).Y);
  // The plain click moved the anchor but left the selection as it was.
  EXPECT_EQ(selected(), (std::vector<int>{1, 2}));
  DeliverMouseDown(g, mbLeft, {ssLeft, ssShift}, at(2).X, at(2).Y);
  DeliverMouseUp(g, mbLeft, {ssShift}, at(2).X, at(2).Y);
  // The Shift range 2 to 4 replaces the old selection, so row 1 drops out.
  EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4}));
  // Ctrl on the focused row of several: it leaves the selection and the focus moves on.
  g.SetRow(3);
  DeliverMouseDown(g, mbLeft, {ssLeft, ssCtrl}, at(3).X, at(3).Y);
  DeliverMouseUp(g, mbLeft, {ssCtrl}, at(3).X, at(3).Y);
  EXPECT_EQ(selected(), (std::vector<int>{2, 4}));
  EXPECT_TRUE(g.RowSelect(g.Row()));
  // Ctrl while dragging adds the rows passed over.
  user::Drag(g, at(1), at(3), {ssCtrl});
  // Rows 2 and 4 were selected before. Row 2 is passed over and stays selected, so the drag adds
  // rows and does not toggle them.
  EXPECT_EQ(selected(), (std::vector<int>{1, 2, 3, 4}));
}
