// Scope templates: the note codec on its own (bad keys included), and the road through the
// frame's "Save template" and "Load template" buttons on copies of the corpus recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PinFixtureWriter.h"
#include "ScriptedSets.h"
#include "viewer/scope/ScopePinSet.h"
#include "process.h"
#include "vcl/Dialogs.h"
#include "vcl/UserInput.h"
#include "viewer/scope/ScopeMdfSet.h"
#include "viewer/scope/ScopeTemplate.h"
#include "viewer/scope/dvFrameScope.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"

using namespace vcl;
namespace fs = std::filesystem;

// The codec is checked in three steps: exact strings for encoding, decoding with a list of keys
// that must be refused, and then both together through an ini file in memory. The exact strings
// matter because saved templates hold these keys, so a change of the format would make existing
// files unreadable.
TEST(TemplateNotes, KeysAndTextsAreCodedAsTheFileHasThem) {
  // Each coordinate is stored as the 8 bytes of its double in hex, lowest byte first: 1.5 is
  // 3FF8000000000000 and is written 000000000000F83F. The value therefore comes back bit for bit,
  // with no decimal rounding. The last argument is a repeat number, which adds no suffix when it
  // is 0.
  EXPECT_EQ(EncodeTemplateNoteKey(1.5, -2, 0), "HexX(000000000000F83F) HexY(00000000000000C0)");
  EXPECT_EQ(EncodeTemplateNoteKey(1.5, -2, 1), "HexX(000000000000F83F) HexY(00000000000000C0)#1");
  // An equals sign would end the key in an ini line and a line break would end the line, so both
  // are escaped. The round trip is not exact: CR LF is coded as one mark, which decodes to a lone
  // CR.
  EXPECT_EQ(EncodeTemplateNoteText("a=b\r\nc"), "a\\eqb\\nc");
  EXPECT_EQ(DecodeTemplateNoteText("a\\eqb\\nc"), "a=b\rc");
  double x = 0, y = 0;
  // Lower-case hex digits are accepted, and a repeat number of several digits is allowed but has
  // no effect on the point.
  ASSERT_TRUE(DecodeTemplateNoteKey("HexX(000000000000F83F) HexY(00000000000000c0)#12", x, y));
  EXPECT_EQ(x, 1.5);
  EXPECT_EQ(y, -2);
  const std::string good = EncodeTemplateNoteKey(1.5, -2, 0);
  // Keys that pass a check of the two markers alone, and keys with stray or bad characters.
  std::vector<std::string> bad;
  // The whole key is 45 characters long. The cuts run from 28, where the second opening bracket
  // has just been read, to 44, where nothing but the closing bracket is missing.
  for (size_t n = 28; n < 45; ++n) bad.push_back(good.substr(0, n));
  for (const char* k : {"HexX(000000000000F83F) HexY(00000000000000C0)#",
                        "HexX(000000000000F83F) HexY(00000000000000C0)#1x",
                        "HexX(000000000000F83F) HexY(00000000000000C0)x",
                        "HexX(000000000000F83G) HexY(00000000000000C0)",
                        "HexX(000000000000F83F) HexY(00000000000000C )",
                        "HexX(000000000000F83F) HexY(00000000000000C0]", ""})
    bad.push_back(k);
  for (const std::string& k : bad) EXPECT_FALSE(DecodeTemplateNoteKey(k, x, y)) << "'" << k << "'";

  // Two notes at one point both come back; blank texts and bad keys are skipped.
  TMemIniFile ini("");
  // Both notes at (1.5, -2) have the same coordinates, so without the repeat number the second
  // would overwrite the first under one ini key. The text "two=2" also takes an equals sign
  // through the file form.
  WriteTemplateNotes(ini, {{1.5, -2, "one"}, {1.5, -2, "two=2"}, {3, 4, "three"}});
  // Cut at 30, the key has both markers but just two hex digits of the Y value.
  ini.WriteString("Notes", good.substr(0, 30), "short");
  // This key is valid, so the entry can be skipped for its blank text alone.
  ini.WriteString("Notes", EncodeTemplateNoteKey(5, 5, 0), "   ");
  const auto notes = ReadTemplateNotes(ini);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].Text, "one");
  EXPECT_EQ(notes[1].Text, "two=2");
  EXPECT_EQ(notes[1].Time, 1.5);
  EXPECT_EQ(notes[2].Value, 4);
}

namespace {

// Fixture with a hub of its own, two writable copies of one recording and a frame holding all four
// kinds of signal set. Because run1.mdf and run2.mdf have the same content, a view saved on one
// can be compared value by value after loading it on the other.
class TemplateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here with hub and frame still null. GoogleTest runs TearDown all the
    // same, which is why that checks the hub before using it.
    const std::string corpus = orvtest::CorpusDir();
    if (corpus.empty() || !fs::exists(corpus + "/mdf/vehicle_330.mdf"))
      GTEST_SKIP() << "no MDF corpus";
    ResetScopeColumns();
    Dir = orvtest::MakeTempDir("template");
    const std::string program = Dir + "/program";
    fs::create_directories(program);
    // The stream is a temporary that closes at the end of the statement, so the settings are on
    // disk before the hub is created with the matching program path.
    std::ofstream(program + "/OrvathTolvane.ini")
        << "[dvCommonSettings]\nTempFolder=" << Dir << "/temp\n";
    hub.reset(new TfrmGlobal(nullptr, {"", "1.2.3.4", program + "/OrvathTolvane"}));
    for (const char* name : {"run1.mdf", "run2.mdf"}) {
      fs::copy_file(corpus + "/mdf/vehicle_330.mdf", Dir + "/" + name);
      // A copy can take over the attributes of its source, so a read-only corpus would otherwise
      // leave read-only copies.
      fs::permissions(Dir + "/" + name, fs::perms::owner_write, fs::perm_options::add);
    }
    frame = std::make_unique<TdvFrameScope>(nullptr);
    frame->SetBounds(0, 0, 1200, 700);
    frame->ShowLoadProgress = false;
    frame->SetMdfSignalSet(std::make_unique<TScopeMdfSet>(hub->MDFReader));
    frame->SetYvdSignalSet(std::make_unique<TScopeEmptyYvdSet>());
    frame->SetCsSignalSet(std::make_unique<scripted::Cs>());
    frame->SetPinSignalSet(std::make_unique<TScopePinSet>(hub->PinReader));
    frame->OnEmptyScope = [this](TObject*) { ++Emptied; };
  }
  void TearDown() override {
    // The frame goes first, because its MDF and PIN sets were built on readers that belong to the
    // hub.
    frame.reset();
    if (hub) hub->PinReader->CloseAll();
    hub.reset();
    ResetScopeColumns();
    TakeMessageDlgLog();
    // A dialog script left over from a failed test would otherwise answer a dialog of the next
    // one.
    ClearDialogScripts();
  }
  // Every data channel of the file into the frame, drawn.
  TmdfRoot* Show(const std::string& Name) {
    TMDFReader* reader = hub->MDFReader;
    if (!reader->LoadFile(Dir + "/" + Name)) return nullptr;
    TmdfRoot* root = reader->FindFile(Dir + "/" + Name);
    // The selection is state of the shared reader. Clearing it first keeps channels of a file
    // loaded earlier out of the set made from the selection below.
    reader->SelectAll(false);
    root->SetSelected(true);
    frame->AddMdfSignals(std::make_unique<TScopeMdfSet>(reader, reader->NewSelectedSignalSet()));
    frame->ShowTimeRange(true, 0, -1);
    frame->RefreshItemGrid();
    frame->UpdateControls();
    return root;
  }
  // Looks the item up by channel name and returns the first match, or null. Tests call it again
  // after loading a file or template, since pointers taken before may belong to items that were
  // replaced.
  TScopeCustomData* Item(const std::string& Name) {
    IScopeMdfSet* s = frame->MdfSet();
    for (int i = 0; i < s->Count(); ++i)
      if (s->Name(i) == Name) return frame->ItemOf(skMdf, i);
    return nullptr;
  }
  void ClickWithFile(const char* Button, const std::string& File) {
    // The answer has to be queued before the click, because the dialog opens while the click is
    // being handled. The save button uses the same cast, as the VCL save dialog descends from the
    // open dialog.
    ScriptDialog([File](TCommonDialog& d) {
      static_cast<TOpenDialog&>(d).FileName = File;
      return true;
    });
    user::Click(*dynamic_cast<TControl*>(frame->FindComponent(Button)));
    // A script still pending means that the button never opened its dialog.
    EXPECT_EQ(PendingDialogScripts(), 0u) << Button;
  }
  // A file that cannot be opened gives an empty string, so the searches in the tests fail instead
  // of passing unnoticed.
  std::string Text(const std::string& File) {
    std::ifstream in(File);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Dir;
  std::unique_ptr<TfrmGlobal> hub;
  std::unique_ptr<TdvFrameScope> frame;
  int Emptied = 0;
};

const char* kMultipleFiles =
    "Template files cannot contain data for multiple files.\r\nYou must load items from single "
    "file before saving template file.";

}  // namespace

// Both sides of the limit are tried, no file and then two files, and both must end in the same
// message.
TEST_F(TemplateRoad, SavingNeedsExactlyOneFile) {
  // Calculated signals only: no file root.
  auto cs = std::make_unique<scripted::Cs>();
  cs->Add(scripted::Item{"Calc", "V"});
  frame->AddCsSignals(std::move(cs));
  frame->UpdateControls();
  // Enabled by hand after UpdateControls, so that the click reaches the check in the save code
  // whatever state the controls were given.
  frame->Action("actSaveTemplate")->SetEnabled(true);
  win::ScriptMessageBoxAnswer(win::IDOK, "multiple files");
  user::Click(*dynamic_cast<TControl*>(frame->FindComponent("toolbtnSaveTemplate")));
  auto log = TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, kMultipleFiles);

  // An MDF file and a PIN file.
  ASSERT_NE(Show("run1.mdf"), nullptr);
  pinfx::File pin;
  pinfx::Channel pressure;
  pressure.Name = "Pressure";
  pressure.Records = pinfx::Records({1000, 2000}, 0);
  pressure.StartTime = 1000;
  pressure.EndTime = 2000;
  pin.Channels.push_back(pressure);
  pinfx::Save(pinfx::Build(pin), Dir + "/p.pin");
  TPinRoot* pinRoot = hub->PinReader->LoadFile(Dir + "/p.pin");
  ASSERT_NE(pinRoot, nullptr);
  auto pins = std::make_unique<TScopePinSet>(hub->PinReader);
  for (TPinChannel* c : pinRoot->Channels) pins->Set().Add(c);
  frame->AddPinSignals(std::move(pins));
  // Files are counted across the kinds of set: one MDF and one PIN make 2, while the calculated
  // signal still in the frame adds none.
  EXPECT_EQ(frame->GetFileRootCount(), 2);
  win::ScriptMessageBoxAnswer(win::IDOK, "multiple files");
  user::Click(*dynamic_cast<TControl*>(frame->FindComponent("toolbtnSaveTemplate")));
  log = TakeMessageDlgLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, kMultipleFiles);
}

TEST_F(TemplateRoad, SavedViewComesBackOnAnotherFileOfThatStructure) {
  ASSERT_NE(Show("run1.mdf"), nullptr);
  TScopeCustomData* speed = Item("Speed");
  TScopeCustomData* torque = Item("Torque");
  ASSERT_TRUE(speed && torque);
  frame->SetItemShown(*speed, false);
  torque->Series->SetColour(0x0000FF);
  torque->Tabs[0].OffsetTime = 1.5;
  torque->Series->SetLineWidth(3);
  // Two notes at one point, one of them with an equals sign and a line break, bring the repeat
  // number and the escapes into a real file.
  frame->scope->PutScopeNote(1.5, -2, "a=b\r\nc");
  frame->scope->PutScopeNote(1.5, -2, "second");
  const std::string file = Dir + "/view.yst";
  ClickWithFile("toolbtnSaveTemplate", file);
  const std::string text = Text(file);
  EXPECT_NE(text.find("FileFormat=OrvathScopeTemplate"), std::string::npos);
  EXPECT_NE(text.find("HexX(000000000000F83F) HexY(00000000000000C0)=a\\eqb\\nc"),
            std::string::npos);
  EXPECT_NE(text.find("HexX(000000000000F83F) HexY(00000000000000C0)#1=second"), std::string::npos);
  // Data channels only, numbered without gaps.
  TMemIniFile ini(file);
  std::set<std::string> names;
  // A gap in the numbering would put an empty name into the set and a repeated name would leave it
  // one short, so equality proves eight distinct items in Item0 to Item7.
  for (int n = 0; n < 8; ++n) names.insert(ini.ReadString("Item" + std::to_string(n), "Name", ""));
  EXPECT_EQ(names, (std::set<std::string>{"Battery", "CounterBE", "EngineLoad", "Odometer", "Ratio",
                                          "Speed", "Temp", "Torque"}));
  EXPECT_FALSE(ini.SectionExists("Item8"));
  // A bad width and style in the file keep the current ones.
  for (int n = 0; n < 8; ++n)
    if (ini.ReadString("Item" + std::to_string(n), "Name", "") == "Torque") {
      ini.WriteInteger("Item" + std::to_string(n), "LineStyle", 9);
      ini.WriteInteger("Item" + std::to_string(n), "LineWidth", 0);
    }
  // The edits exist in memory until this call; without it the load below would read the file as it
  // was saved.
  ini.UpdateFile();

  // The other file, with a calculated item beside it: the template's items by name alone.
  frame->ClearScope();
  // Clearing the scope on purpose may raise the event too, so the counter restarts here and the
  // check below covers the load.
  Emptied = 0;
  ASSERT_NE(Show("run2.mdf"), nullptr);
  auto cs = std::make_unique<scripted::Cs>();
  cs->Add(scripted::Item{"Calc", "V"});
  frame->AddCsSignals(std::move(cs));
  // Notes still in the chart would be mistaken for loaded ones when they are counted below.
  frame->scope->ClearScopeNotes();
  ClickWithFile("toolbtnLoadTemplate", file);
  EXPECT_EQ(Emptied, 0);
  // The calculated item is not in the template, so loading drops it, yet the frame must not report
  // itself empty on the way.
  EXPECT_EQ(frame->CsSet()->Count(), 0);
  EXPECT_EQ(frame->CollectFileNames(), std::vector<std::string>{Dir + "/run2.mdf"});
  speed = Item("Speed");
  torque = Item("Torque");
  ASSERT_TRUE(speed && torque);
  EXPECT_FALSE(speed->Visible);
  EXPECT_TRUE(torque->Visible);
  EXPECT_EQ(torque->Series->Colour(), 0x0000FF);
  // The base and dimmed colours have to follow the loaded colour; otherwise the series would
  // return to its old colour once it is dimmed or highlighted.
  EXPECT_EQ(torque->Series->BaseColour, 0x0000FF);
  EXPECT_EQ(torque->Series->DimmedColour,
            TfrmColors::FadeColor(0x0000FF, frame->scope->BackgroundColor, 80));
  EXPECT_EQ(torque->Tabs[0].OffsetTime, 1.5);
  // The width of 3 set before saving was overwritten with 0 in the file, so the new series keeps
  // its own width of 1.
  EXPECT_EQ(torque->Series->LineWidth(), 1);
  EXPECT_EQ(torque->Series->LineStyle(), psSolid);
  ASSERT_EQ(frame->scope->ScopeNotes.size(), 2u);
  EXPECT_EQ(frame->scope->ScopeNotes[0]->NoteText, "a=b\rc");
  EXPECT_EQ(frame->scope->ScopeNotes[1]->NoteText, "second");
  EXPECT_EQ(frame->scope->ScopeNotes[1]->Time, 1.5);
}

TEST_F(TemplateRoad, AxisRangesOfTheTemplateShowOnTheLoadedFile) {
  ASSERT_NE(Show("run1.mdf"), nullptr);
  // The item is looked up on every call, so the same lambda works after the scope has been cleared
  // and filled again.
  auto range = [this](const char* Name) {
    const TScopeCustomData* d = Item(Name);
    return std::pair{d->Series->Axis()->Minimum(), d->Series->Axis()->Maximum()};
  };
  const auto fitted = range("Torque");
  const std::string file = Dir + "/ranges.yst";
  ClickWithFile("toolbtnSaveTemplate", file);
  // The file is outside input: a stored range for Speed, bad ones for the others.
  TMemIniFile ini(file);
  for (int n = 0; n < 8; ++n) {
    const std::string sec = "Item" + std::to_string(n), name = ini.ReadString(sec, "Name", "");
    if (name == "Speed") {
      // Speed gets a valid range; the others each break one rule: Torque has a lower limit that is
      // no number, Battery has its limits reversed (20 above 10), and Temp has an infinite upper
      // limit.
      ini.WriteFloat(sec, "Tab0PhysMinVal", -50);
      ini.WriteFloat(sec, "Tab0PhysMaxVal", 250);
    } else if (name == "Torque") {
      ini.WriteString(sec, "Tab0PhysMinVal", "abc");
    } else if (name == "Battery") {
      ini.WriteFloat(sec, "Tab0PhysMinVal", 20);
      ini.WriteFloat(sec, "Tab0PhysMaxVal", 10);
    } else if (name == "Temp") {
      ini.WriteString(sec, "Tab0PhysMaxVal", "inf");
    }
  }
  ini.UpdateFile();
  // Read before the scope is cleared, while the items still exist. The values hold for run2.mdf as
  // well, since it is a copy of the same recording.
  const auto battery = range("Battery"), temp = range("Temp");
  frame->ClearScope();
  ASSERT_NE(Show("run2.mdf"), nullptr);
  ClickWithFile("toolbtnLoadTemplate", file);
  EXPECT_EQ(range("Speed"), (std::pair{-50.0, 250.0}));
  EXPECT_EQ(Item("Speed")->Tabs[0].Phys.SavedMax, 250);
  // Bad ranges keep what the data gave.
  EXPECT_EQ(range("Torque"), fitted);
  EXPECT_EQ(range("Battery"), battery);
  EXPECT_EQ(range("Temp"), temp);
  // A later draw (zoom back to the whole time) keeps the loaded range.
  user::Click(*frame->ButtonOf(*frame->scopeZoomToolbar, "actZoomResetHoriz"));
  // Zooming back draws the data anew, which must not fit the axis to the data again.
  EXPECT_EQ(range("Speed"), (std::pair{-50.0, 250.0}));
}

TEST_F(TemplateRoad, CursorsSavedHiddenStayAndSavedShownArePlaced) {
  ASSERT_NE(Show("run1.mdf"), nullptr);
  const std::string hidden = Dir + "/hidden.yst", shown = Dir + "/shown.yst";
  ClickWithFile("toolbtnSaveTemplate", hidden);
  frame->Action("actCursors")->SetChecked(true);
  frame->actCursorsExecute();
  // The cursors are saved at 2 and 3 and then moved to 4 and 6, so finding 2 and 3 later proves
  // that they came from the template.
  frame->scope->ShowCursorsAt(2, 3);
  ClickWithFile("toolbtnSaveTemplate", shown);
  frame->scope->ShowCursorsAt(4, 6);
  ClickWithFile("toolbtnLoadTemplate", hidden);
  EXPECT_FALSE(frame->Cursors());
  EXPECT_FALSE(frame->Action("actCursors")->Checked());
  ClickWithFile("toolbtnLoadTemplate", shown);
  EXPECT_TRUE(frame->Cursors());
  EXPECT_DOUBLE_EQ(frame->scope->Cursor1(), 2);
  EXPECT_DOUBLE_EQ(frame->scope->Cursor2(), 3);
  // A file of another format changes nothing.
  std::ofstream(Dir + "/other.yst") << "[ScopeSettings]\nFileFormat=Other\nShowCursors=0\n";
  ClickWithFile("toolbtnLoadTemplate", Dir + "/other.yst");
  EXPECT_TRUE(frame->Cursors());
  EXPECT_GT(frame->MdfSet()->Count(), 0);
}

// The untrimmed frame's road by its controls on a recording: the file list, the XY drop-down,
// the histogram panel and a template that gives back a hidden item.
TEST_F(TemplateRoad, MainRoadByTheControls) {
  ASSERT_NE(Show("run1.mdf"), nullptr);
  auto control = [&](const char* Name) -> TControl& {
    auto* c = dynamic_cast<TControl*>(frame->FindComponent(Name));
    // A missing control throws its name, which GoogleTest reports as a failure, instead of a null
    // reference being clicked.
    if (!c) throw std::runtime_error(Name);
    return *c;
  };
  user::Click(control("btnControlFiles"));
  EXPECT_TRUE(frame->pnlFiles->Visible());
  // One heading row and one row for the single file.
  ASSERT_EQ(frame->gridFiles->RowCount(), 2);
  EXPECT_EQ(frame->gridFiles->Cells(frame->colFileName, 1), "run1.mdf");

  user::Click(control("toolbtnShowPlotDrop"));
  TMenuItem* speed = frame->popupPlotItems->Items()->Find("Speed");
  ASSERT_NE(speed, nullptr);
  speed->Click();
  EXPECT_TRUE(frame->PlotMode);
  EXPECT_EQ(frame->scope->BottomAxis().Title.Caption, "Speed [km/h]");
  user::Click(control("toolbtnShowPlot"));
  EXPECT_FALSE(frame->PlotMode);
  EXPECT_EQ(frame->scope->BottomAxis().Title.Caption, "Time [seconds]");

  user::Click(control("btnControlHistogram"));
  EXPECT_TRUE(frame->pnlHistogram->Visible());

  frame->SetItemShown(*Item("Torque"), false);
  const std::string file = Dir + "/road.yst";
  ClickWithFile("toolbtnSaveTemplate", file);
  // Shown again after saving, so that the item can be hidden at the end through the load alone.
  frame->SetItemShown(*Item("Torque"), true);
  ClickWithFile("toolbtnLoadTemplate", file);
  ASSERT_NE(Item("Torque"), nullptr);
  EXPECT_FALSE(Item("Torque")->Visible);
  EXPECT_TRUE(Item("Speed")->Visible);
}
