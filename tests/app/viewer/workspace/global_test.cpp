// The viewer hub: creation, edition defaults and settings, folders, recent lists, the template
// window, the temporary folder, registration and the viewer messages, and the browser hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "process.h"
#include "vcl/ExtCtrls.h"
#include "vcl/IniFiles.h"
#include "vcl/Registry.h"
#include "viewer/recording/CUnitDVDataFolders.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "viewer/workspace/Global.h"
#include "viewer/workspace/ScopeColumns.h"
#include "win/hooks.h"

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// A viewer window that records the viewer messages it gets (in a shared log).
struct Receipt {
  std::string who;
  win::UINT msg;
  // The parameter is kept as a bare number. When it carries an address, tests may compare it after
  // the object is gone, but may follow it only during the call itself.
  win::WPARAM w;
};
// Receivers of one test append to the same vector, so the order of the log is the order in which
// the hub reached them. The vector is held by reference and must outlive the receiver.
class TReceiver : public TFrame {
 public:
  TReceiver(std::string Name, std::vector<Receipt>& Log)
      : TFrame(nullptr), name_(std::move(Name)), log_(Log) {}
  // The message is logged before OnMessage runs, so a view that unregisters itself in its handler
  // still shows up as reached. The base class does not get the message.
  win::LRESULT WndProc(win::UINT Msg, win::WPARAM W, win::LPARAM) override {
    log_.push_back({name_, Msg, W});
    if (OnMessage) OnMessage(Msg, W);
    return 0;
  }
  std::function<void(win::UINT, win::WPARAM)> OnMessage;
  std::string name_;
  std::vector<Receipt>& log_;
};

// Missing parent folders are made first, and an existing file is replaced. The stream is a
// temporary that closes at the end of its statement, so the text is on disk when the function
// returns and a hub made next can read it.
void WriteText(const std::string& File, const std::string& Text) {
  fs::create_directories(fs::path(File).parent_path());
  std::ofstream(File, std::ios::binary) << Text;
}

// SetUp prepares folders and the program ini but makes no hub, because the hub reads its ini and
// settings while it is constructed. A test writes its files first and then calls Make.
class Hub : public testing::Test {
 protected:
  void SetUp() override {
    // The title, the column table and the time precision belong to the process and not to a hub.
    // They are set back here and in TearDown so that one test's values do not reach the next.
    savedTitle_ = Application->Title();
    ResetScopeColumns();
    TfrmGlobal::SetTimePrecision(0);
    programDir_ = orvtest::MakeTempDir("program");
    program_ = programDir_ + "/OrvathTolvane";
    temp_ = orvtest::MakeTempDir("temp") + "/";
    // Every hub of a test gets a temporary folder of its own unless the test says otherwise.
    WriteProgramIni("[dvCommonSettings]\nTempFolder=" + temp_ + "viewer\n");
  }
  void TearDown() override {
    Application->SetTitle(savedTitle_);
    hub_.reset();
    ResetScopeColumns();
    TfrmGlobal::SetTimePrecision(0);
    if (!SettingsFileName.empty()) fs::remove(SettingsFileName);
  }
  void WriteProgramIni(const std::string& Text) {
    WriteText(programDir_ + "/OrvathTolvane.ini", Text);
  }
  // The viewer settings file, written before the hub reads it.
  void WriteSettings(const std::string& Text) {
    // This comes first because the path in SettingsFileName is used on the next line, before a hub
    // exists that could have set up the folders.
    InitDataFolders();
    WriteText(SettingsFileName, Text);
  }
  TfrmGlobal& Make(const std::string& Product = "") {
    // The old hub must go before the new one is built: reset(new ...) alone would run the new
    // constructor while the old hub still lives and the old destructor after it. References from
    // an earlier Make dangle from here on.
    hub_.reset();
    hub_.reset(new TfrmGlobal(nullptr, {Product, "1.2.3.4", program_}));
    return *hub_;
  }
  std::string programDir_, program_, temp_;
  String savedTitle_;
  std::unique_ptr<TfrmGlobal> hub_;
};

}  // namespace

TEST_F(Hub, CreationBuildsTheComponentsAndFolders) {
  TfrmGlobal& h = Make();
  EXPECT_EQ(frmGlobal, &h);
  EXPECT_EQ(h.Caption(), "frmGlobal");
  EXPECT_EQ(h.EditionName, "unknown");
  for (const char* name : {"SaveRecording", "OpenRecording", "askSave", "askOpen", "MDFReader",
                           "MDFWriter", "YVDReader", "CCSReader", "CCSWriter", "PinReader",
                           "ImageList1_DR", "imgTraceViewer", "ImageList1"})
    EXPECT_NE(h.FindComponent(name), nullptr) << name;
  EXPECT_EQ(h.OpenRecording->Title, "Open recording");
  // The compared 20 characters are just the length of the first filter's description, so further
  // file types may follow without touching this check.
  EXPECT_EQ(h.SaveRecording->Filter.substr(0, 20), "Matlab files (*.mat)");
  EXPECT_EQ(Application->HintPause, 100);
  EXPECT_NE(h.MouseHook(), nullptr);
  EXPECT_TRUE(h.RegistrationEnabled);
  EXPECT_EQ(h.YVDReader->GetIndexFolder(), DataFolder + "Indexes/Version2/");
  EXPECT_TRUE(fs::is_directory(h.YVDReader->GetIndexFolder()));
  EXPECT_FALSE(h.WinAccount.empty());
  EXPECT_EQ(h.CCSReader->GetDefaultFileName(), "Unsaved container");
  EXPECT_EQ(h.CCSReader->GetDefaultDescription(), "Container for calculated signals");
  EXPECT_EQ(h.CCSReader->GetDefaultAppVersion(), "1.2.3.4");
  EXPECT_EQ(h.CCSReader->GetDefaultAuthor(), h.WinAccount);
  // The text is organization, backslash, owner. With both names empty the backslash alone remains.
  EXPECT_EQ(h.CCSReader->GetDefaultOrganization(), "\\");  // no registered owner here
  EXPECT_EQ(h.PinReader->ApplicationName, "unknown");
  EXPECT_EQ(h.PinReader->ApplicationVersion, "1.2.3.4");
  EXPECT_EQ(h.MapProvider(), dvmpCloudMade);
  EXPECT_EQ(h.MapCoordinateConstructor, "new L.LatLng");
  // The thirteen built-in columns have the indexes 0 to 12, and 0 + 1 + ... + 12 = 78. A column
  // table read from the settings must keep this sum.
  EXPECT_EQ(h.BuiltInColumnSum, 78);
  // Messages of the program go through its own window once the hub exists.
  Application->SetTitle("Tervo");
  // The answer is queued before the question is asked, since MessageDlg takes it during its call.
  // IDCANCEL then comes back translated to mrCancel.
  win::ScriptMessageBoxAnswer(win::IDCANCEL);
  EXPECT_EQ(MessageDlg("Save?", mtConfirmation, mbYesNoCancel, 0), mrCancel);
  EXPECT_EQ(win::TakeMessageBoxLog().at(0).type,
            win::MB_YESNOCANCEL | win::MB_ICONQUESTION | win::MB_TASKMODAL);
}

// The hub's PIN reader writes the edition into live files, and closing a PIN root reaches the
// registered views with that root.
TEST_F(Hub, PinFilesCarryTheEditionAndTheirRemovalReachesTheViews) {
  TfrmGlobal& h = Make("Orvath Pro");
  std::vector<Receipt> log;
  TReceiver scope("S", log);
  ASSERT_EQ(h.RegisterScope(&scope), 0);
  // The view leaves the hub before it goes, whatever the checks below find.
  struct Leave {
    TfrmGlobal& Hub;
    TReceiver& View;
    // A failed ASSERT leaves the test by a plain return, so the unregistering sits in a
    // destructor. Locals die in reverse order: this one goes after the live channel and the set,
    // whose end may still send messages, and before the view itself.
    ~Leave() { Hub.UnregisterScope(&View); }
  } leave{h, scope};
  std::unique_ptr<TPinChannelLive> live(h.PinReader->NewLiveChannel());
  live->Name = "Speed";
  // The size matches the two bytes of each raw sample handed to AddSample below.
  live->RawSize = 2;
  ASSERT_TRUE(live->BeginFile());
  const uint8_t raw[2] = {1, 2};
  live->AddSample(10, raw, 1.5);
  std::unique_ptr<TPinSignalSet> set(h.PinReader->NewSignalSet());
  // The set gets a plain pointer and the test keeps ownership of the channel. The returned 0 is
  // the channel's index in the set.
  ASSERT_EQ(set->AddLiveChannel(live.get()), 0);
  TPinRoot* root = h.PinReader->FindFile(live->GetFileName());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->ApplicationName, h.EditionName);
  EXPECT_EQ(root->ApplicationVersion, "1.2.3.4");
  EXPECT_EQ(root->Channels[0]->Name, "Speed");
  live.reset();  // closes its root
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].msg, WM_DV_REMOVEROOT);
  // The root is closed by now, so its old address is compared as a number and not followed.
  EXPECT_EQ(log[0].w, reinterpret_cast<win::WPARAM>(root));
  // Closing the root also took the channel out of the set, which would otherwise hold a pointer to
  // the deleted channel.
  EXPECT_EQ(set->GetCount(), 0);
}
TEST_F(Hub, RegisteredOwnerComesFromTheRegistry) {
  {
    TRegistry reg;
    reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows NT\\CurrentVersion", true));
    reg.WriteString("RegisteredOrganization", "Works");
    reg.WriteString("RegisteredOwner", "Ann");
  }
  // The hub is made after the writing block has ended, because it reads both names during
  // construction.
  TfrmGlobal& h = Make();
  EXPECT_EQ(h.WinOrganization, "Works");
  EXPECT_EQ(h.WinUser, "Ann");
  EXPECT_EQ(h.CCSReader->GetDefaultOrganization(), "Works\\Ann");
  // The key outlives the hub, so it is deleted here. Otherwise a later test that expects an empty
  // owner would find "Works\Ann".
  TRegistry reg;
  reg.SetRootKey(win::HKEY_LOCAL_MACHINE);
  reg.DeleteKey("Software\\Microsoft\\Windows NT\\CurrentVersion");
}

TEST_F(Hub, TheUnknownEditionReadsNoSettingsFile) {
  WriteSettings(
      "[dvGeneral]\nChartMinumumItemSamples=1\nUseHidingChart=0\nTraceBus0=0\nTimePrecision=2\n"
      "[dvOscilloscope]\nMaxVisualRecordingTabs=3\nScopeColumn1Caption=Nr\n");
  TfrmGlobal& h = Make();
  EXPECT_EQ(h.ChartMinumumItemSamples, 20);
  EXPECT_TRUE(h.UseHidingChart);
  // The unknown edition has limits of its own: 500 tabs and 0 Matlab points here, against 10 tabs
  // and 30000 points when a named edition falls back in the tests below.
  EXPECT_EQ(h.MaxVisualRecordingTabs, 500);
  EXPECT_EQ(h.TraceBusSet, 0x7807u);
  EXPECT_EQ(h.MatlabMaxPoints, 0);
  EXPECT_FALSE(h.KeepEmptyScopes);
  EXPECT_EQ(TfrmGlobal::TimePrecision(), 0);
  EXPECT_EQ(ScopeColumns[0].Caption, "ID");
  EXPECT_EQ(h.YVDReader->MaximumGapAllowed, 60000);
  EXPECT_FALSE(h.ScopeGridFileIndicator());
}

TEST_F(Hub, OtherEditionsApplyTheKeyTable) {
  WriteSettings(
      "[dvGeneral]\nMaximumGapSize=1234\nUseMaximumGapSize=1\nUseEmptyBuffers=1\n"
      "UseVirtualTriggers=1\nChartMinumumItemSamples=1\nUseHidingChart=0\nUseMatlabSplit="
      "1\nMatlabMaxPoints=70000\n"
      "ShowBatchReports=0\nTimePrecision=2\nShowSpikes=1\nAddSignalsInTrace=1\n"
      "TraceBus0=0\nTraceBus2=0\nTraceBus6=0\n"
      "[dvOscilloscope]\nMaxVisualRecordingTabs=3\nCloseEmptyScope=0\nScopeColumnsTotalWidth="
      "300\n");
  TfrmGlobal& h = Make("Dravin");
  EXPECT_EQ(h.YVDReader->MaximumGapAllowed, 1234);
  EXPECT_TRUE(h.YVDReader->UseGapToTabConvert);
  EXPECT_TRUE(h.YVDReader->AllowEmptyBuffers);
  EXPECT_TRUE(h.YVDReader->ShowSpikes);
  EXPECT_TRUE(h.YVDReader->AutoIncludeVirtualTriggerChannels);
  // The file asks for 1 but 2 is the least accepted value, so a number that is too small is raised
  // and does not fall back to the default of 20.
  EXPECT_EQ(h.ChartMinumumItemSamples, 2);
  EXPECT_FALSE(h.UseHidingChart);
  EXPECT_TRUE(h.UseMatlabSplit);
  EXPECT_EQ(h.MatlabMaxPoints, 70000);
  EXPECT_FALSE(h.ShowBatchReports);
  EXPECT_EQ(TfrmGlobal::TimePrecision(), 2);
  EXPECT_TRUE(h.AddSignalsInTrace);
  // Each key set to 0 takes one bit out of the default mask: 0x7807 without 0x1, 0x2 and 0x4000
  // leaves 0x3804. The number in a key is not its bit number, as TraceBus2=0 leaves bit 2 (0x4)
  // set.
  EXPECT_EQ(h.TraceBusSet, 0x7807u & ~0x1u & ~0x2u & ~0x4000u);
  // The 3 in the file is below the least number of tabs and becomes 10.
  EXPECT_EQ(h.MaxVisualRecordingTabs, 10);
  // The key and the field have opposite senses: CloseEmptyScope=0 means that empty scopes are
  // kept.
  EXPECT_TRUE(h.KeepEmptyScopes);
  EXPECT_EQ(ScopeColumnsTotalWidth, 300);
}

TEST_F(Hub, BadSettingValuesFallBackToDefaults) {
  WriteSettings(
      "[dvGeneral]\nChartMinumumItemSamples=lots\nMatlabMaxPoints=\nTimePrecision=9\n"
      "TraceBus3=yes\nMaximumGapSize=0x\n[dvOscilloscope]\nMaxVisualRecordingTabs=-7\n"
      "CloseEmptyScope=maybe\n");
  TfrmGlobal& h = Make("Rondell");
  EXPECT_EQ(h.ChartMinumumItemSamples, 20);
  EXPECT_EQ(h.MatlabMaxPoints, 30000);
  // A 9 is out of range and gives 0, not the nearest allowed precision. The 2 in the test above
  // was accepted.
  EXPECT_EQ(TfrmGlobal::TimePrecision(), 0);
  // Text that is no number leaves the bus at its default, which is on, so no bit is lost.
  EXPECT_EQ(h.TraceBusSet, 0x7807u);
  EXPECT_EQ(h.YVDReader->MaximumGapAllowed, 60000);
  EXPECT_EQ(h.MaxVisualRecordingTabs, 10);
  EXPECT_FALSE(h.KeepEmptyScopes);
}

TEST_F(Hub, EditionDefaults) {
  struct Case {
    const char* product;
    bool indicator;
    bool keepEmpty;  // with no settings file
    uint8_t precision;
    const char* cache;
  } cases[] = {
      {"ZelvorViewer", true, false, 0, ""},
      {"Zelvor", true, true, 1, "datalogged.yvd"},
      {"VantrelViewer", false, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    // The folders are set up first so that SettingsFileName has its path. Removing the file then
    // leaves just the defaults of the edition.
    InitDataFolders();
    fs::remove(SettingsFileName);
    // The precision is static and survives the hub. Without this line the 1 of "Zelvor" would
    // still stand when "VantrelViewer" is checked for 0.
    TfrmGlobal::SetTimePrecision(0);
    TfrmGlobal& h = Make(c.product);
    EXPECT_EQ(h.ScopeGridFileIndicator(), c.indicator);
    EXPECT_EQ(h.KeepEmptyScopes, c.keepEmpty);
    EXPECT_EQ(TfrmGlobal::TimePrecision(), c.precision);
    // A null cache name skips the check. The search is for a part of the text, so the list may
    // name other files too.
    if (c.cache) EXPECT_NE(h.YVDReader->GetAlwaysCacheFiles().find(c.cache), std::string::npos);
  }
}

TEST_F(Hub, ScopeColumnsApplyOnlyAsAPermutation) {
  struct Case {
    const char* name;
    std::string keys;
    bool applied;
  } cases[] = {
      {"none", "", false},
      // Index 0..12 in another order: columns 1 and 4 swap places.
      {"permutation",
       "ScopeColumn2Index=5\nScopeColumn5Index=1\nScopeColumn2Caption=Show\n"
       "ScopeColumn2Width=33\nScopeColumn1Visible=1\n",
       true},
      {"sum 79", "ScopeColumn4Index=5\n", false},
      // Index 5 twice and no 4, with 3 turned to 4 to keep the sum: 78 but no permutation.
      {"duplicate",
       "ScopeColumn4Index=5\nScopeColumn13Index=2\nScopeColumn3Index=3\n"
       "ScopeColumn2Caption=Show\n",
       false},
      {"out of range", "ScopeColumn1Index=-1\nScopeColumn2Index=2\nScopeColumn3Index=2\n", false},
      {"not numbers", "ScopeColumn1Index=x\nScopeColumn2Caption=Show\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is shared by the whole process, and an accepted case leaves its captions there. A
    // rejected case after it would then be compared with changed columns instead of the built-in
    // ones.
    ResetScopeColumns();
    WriteSettings("[dvOscilloscope]\n" + c.keys);
    // A named edition is needed, because the unknown one does not read the settings file.
    Make("Zelvor");
    const TScopeColumns builtIn = DefaultScopeColumns();
    if (!c.applied) {
      // A table is taken whole or not at all. The "duplicate" case also sets a valid caption, and
      // even that must not come through when the indexes are refused.
      for (size_t i = 0; i < builtIn.size(); ++i) {
        EXPECT_EQ(ScopeColumns[i].Index, builtIn[i].Index);
        EXPECT_EQ(ScopeColumns[i].Caption, builtIn[i].Caption);
      }
    } else if (std::string(c.name) == "permutation") {
      // Keys count columns from 1 and the table from 0, while the index values themselves start at
      // 0. So ScopeColumn2Index=5 lands in ScopeColumns[1] as 5.
      EXPECT_EQ(ScopeColumns[1].Index, 5);
      EXPECT_EQ(ScopeColumns[4].Index, 1);
      EXPECT_EQ(ScopeColumns[1].Caption, "Show");
      EXPECT_EQ(ScopeColumns[1].Width, 33);
      EXPECT_TRUE(ScopeColumns[0].Visible);
      EXPECT_TRUE(IsColumnPermutation(ScopeColumns));
    } else {
      // An index that is not a number counts as not given: column 0 keeps its built-in index 0,
      // the indexes still form a permutation, and the caption is applied.
      EXPECT_EQ(ScopeColumns[1].Caption, "Show");
      EXPECT_EQ(ScopeColumns[0].Index, 0);
    }
  }
}

TEST_F(Hub, ColumnsWrittenAreReadBackAndTheSensorColumnFits) {
  TScopeColumns cols = DefaultScopeColumns();
  // Two indexes change places, so the set 0 to 12 stays complete and the reader accepts the table.
  std::swap(cols[3].Index, cols[12].Index);
  cols[3].Caption = "Signal";
  cols[9].Visible = true;
  {
    InitDataFolders();
    TMemIniFile ini(SettingsFileName);
    WriteScopeColumns(ini, cols, 410);
    // The ini object works in memory. Without this call the second object would open the file and
    // find none of the columns.
    ini.UpdateFile();
  }
  TScopeColumns read = DefaultScopeColumns();
  // The start value differs from the 410 written, so the check below can tell a value that was
  // read from one left untouched.
  int32_t width = 275;
  TMemIniFile ini(SettingsFileName);
  ReadScopeColumns(ini, read, width);
  EXPECT_EQ(width, 410);
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(read[i].Index, cols[i].Index);
    EXPECT_EQ(read[i].Caption, cols[i].Caption);
    EXPECT_EQ(read[i].Visible, cols[i].Visible);
  }
  // The new column takes index 7. The column that had 7 moves to 8, index 6 stays, and the
  // fourteen columns again form a permutation, now of 0 to 13.
  AddSensorColumn(read, "Sensor", 70);
  ASSERT_EQ(read.size(), 14u);
  EXPECT_EQ(read[13].Name, "colSensor");
  EXPECT_EQ(read[13].Index, 7);
  EXPECT_EQ(read[11].Index, 8);  // colHexValue was 7
  EXPECT_EQ(read[5].Index, 6);   // colValue stays
  EXPECT_TRUE(IsColumnPermutation(read));
}

TEST_F(Hub, RecentListsMoveAnEntryToTheTop) {
  TfrmGlobal& h = Make();
  // Entries go in from "j" down to "a" and each one lands on top, so the list ends as a, b, c ...
  // j, with "e" in entry 4.
  for (int i = 9; i >= 0; --i) h.AddTemplateToMRU("c:\\" + std::string(1, char('a' + i)) + ".yst");
  auto before = h.ReadMRU("TemplateFile");
  ASSERT_EQ(before[4], "c:\\e.yst");
  h.AddTemplateToMRU("C:\\E.YST");
  auto after = h.ReadMRU("TemplateFile");
  // The match ignores case, and the new spelling replaces the old one. From a b c d e f g h i j
  // the list becomes E a b c d f g h i j: the entries above the old place move down by one and
  // those below it stay.
  EXPECT_EQ(after[0], "C:\\E.YST");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(after[i], before[i - 1]);
  for (int i = 5; i <= 9; ++i) EXPECT_EQ(after[i], before[i]);
  // Only in entry 9: to the top, the old entry 9 dropped.
  h.AddTemplateToMRU(after[9]);
  auto last = h.ReadMRU("TemplateFile");
  EXPECT_EQ(last[0], after[9]);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(last[i], after[i - 1]);
  // The lists are apart.
  h.AddCalculatedFileToMRU("/data/x.ccs");
  EXPECT_EQ(h.ReadMRU("CalculatedFile")[0], "/data/x.ccs");
  EXPECT_EQ(h.ReadMRU("CalculatedFile")[1], "");
  EXPECT_EQ(h.ReadMRU("TemplateFile")[0], after[9]);

  // Menus: ten items (the signal-definitions menu after its two fixed items).
  TPopupMenu menu(nullptr);
  // Twelve items serve both menus: ten for the recent files and two more for the fixed items that
  // come first in the signal-definitions menu.
  for (int i = 0; i < 12; ++i) menu.Items()->Add(new TMenuItem(&menu));
  h.FillCalculatedMRUMenu(menu.Items());
  EXPECT_EQ(menu.Items()->Items(0)->Caption(), "x.ccs");
  EXPECT_EQ(menu.Items()->Items(0)->Hint, "/data/x.ccs");
  EXPECT_EQ(menu.Items()->Items(0)->ImageIndex, 145);
  EXPECT_TRUE(menu.Items()->Items(0)->Visible);
  // Items without a recent file are hidden, not removed, so the same menu can be filled again when
  // the list grows.
  EXPECT_FALSE(menu.Items()->Items(1)->Visible);
  h.AddSignalDefinitionsFileToMRU("/d/s.ysd");
  h.FillSignalDefinitionsMRUMenu(menu.Items());
  EXPECT_EQ(menu.Items()->Items(2)->Caption(), "s.ysd");
  EXPECT_EQ(menu.Items()->Items(2)->ImageIndex, 72);
  EXPECT_FALSE(menu.Items()->Items(3)->Visible);
}

TEST_F(Hub, TemplateWindowAndFiles) {
  TfrmGlobal& h = Make();
  std::string seenName, seenTitle, seenDir;
  ScriptDialog([&](TCommonDialog& d) {
    auto& o = static_cast<TOpenDialog&>(d);
    seenName = o.FileName;
    seenTitle = o.Title;
    seenDir = o.InitialDir;
    o.FileName = o.InitialDir + "chosen.yst";
    return true;
  });
  std::string file;
  // The proposed name is trimmed and loses the characters a Windows file name cannot hold: "
  // my:scope*.yst " is shown as "myscope.yst".
  EXPECT_TRUE(h.ExecuteTemplateDialog(0, "  my:scope*.yst ", file, false));
  EXPECT_EQ(seenName, "myscope.yst");
  EXPECT_EQ(seenTitle, "Open oscilloscope template");
  EXPECT_EQ(seenDir, DataFolder + "ScopeTemplates/");
  EXPECT_TRUE(fs::is_directory(seenDir));
  EXPECT_EQ(file, seenDir + "chosen.yst");
  EXPECT_EQ(h.ReadMRU("TemplateFile")[0], file);
  // Cancelled: the result stays empty, nothing goes to a list; kind 1 has no list.
  ScriptDialog([](TCommonDialog&) { return false; });
  EXPECT_FALSE(h.ExecuteTemplateDialog(3, "x", file, true));
  // The variable still held the path chosen in the first call, so the cancelled call must have
  // cleared it.
  EXPECT_EQ(file, "");
  ScriptDialog([&](TCommonDialog& d) {
    seenTitle = static_cast<TOpenDialog&>(d).Title;
    static_cast<TOpenDialog&>(d).FileName = "/r/rules.vcr";
    return true;
  });
  EXPECT_TRUE(h.ExecuteTemplateDialog(1, "", file, true));
  EXPECT_EQ(seenTitle, "Save vehicle conversion rules");
  // Kind 4 is refused with false. No answer is queued for it, unlike the calls above.
  EXPECT_FALSE(h.ExecuteTemplateDialog(4, "", file, true));

  // Listing: names without extension of the kind's files.
  WriteText(DataFolder + "ScopeTemplates/b.yst", "");
  WriteText(DataFolder + "ScopeTemplates/a.yst", "");
  WriteText(DataFolder + "ScopeTemplates/c.txt", "");
  auto names = h.ListTemplates(0);
  // The order in which a folder lists its files is not fixed, so the names are sorted before they
  // are compared. "c.txt" is missing because its extension is not that of kind 0.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(h.ListTemplates(2).empty());

  // The folder and extension of the recording are dropped, also for a path with backslashes. The
  // second argument goes into the brackets, where -1 is written as "mdf" and 3 as "3".
  EXPECT_EQ(h.GetRacingTrackFileName("D:\\log\\run 1.dat", -1),
            DataFolder + "RacingTracks/run 1[mdf].ytp");
  EXPECT_EQ(h.GetRacingTrackFileName("D:\\log\\run 1.dat", 3),
            DataFolder + "RacingTracks/run 1[3].ytp");
  EXPECT_TRUE(fs::is_directory(DataFolder + "RacingTracks"));
  EXPECT_EQ(h.GetGPSMapTemplateFile(0), programDir_ + "/Templates/GPSMapCloudMade.html");
  h.SetMapProvider(dvmpGoogle);
  EXPECT_EQ(h.MapCoordinateConstructor, "new GLatLng");
  EXPECT_EQ(h.GetGPSMapTemplateFile(1), programDir_ + "/Templates/GPSMap.html");
  EXPECT_EQ(h.GetGPSMapTemplateFile(2), "");
  // The cast makes a value outside the known providers. Both answers must turn empty and not keep
  // those of the provider set before.
  h.SetMapProvider(static_cast<TdvMapProvider>(5));
  EXPECT_EQ(h.MapCoordinateConstructor, "");
  EXPECT_EQ(h.GetGPSMapTemplateFile(0), "");
}

TEST_F(Hub, StartEmptiesOnlyTheViewersOwnTemporaryFolder) {
  // A folder the user named that already holds files: used, never emptied.
  const std::string mine = temp_ + "documents/";
  WriteText(mine + "thesis.doc", "precious");
  WriteProgramIni("[dvCommonSettings]\nTempFolder=" + mine + "\n");
  TfrmGlobal& h = Make();
  EXPECT_EQ(dvUtils->GetTempFolder(), mine);
  EXPECT_FALSE(h.OwnsTempFolder());
  EXPECT_TRUE(fs::exists(mine + "thesis.doc"));
  hub_.reset();
  // The second start matters as well: the first one must not have put its marker into the user's
  // folder, or this start would take the folder as its own and empty it.
  Make();
  EXPECT_TRUE(fs::exists(mine + "thesis.doc"));

  // A folder the viewer made: emptied at the next start, marker and all kept.
  const std::string own = temp_ + "viewer-made/";
  WriteProgramIni("[dvCommonSettings]\nTempFolder=" + own + "\n");
  Make();
  // The folder did not exist before this start, so the viewer made it and marked it as its own.
  EXPECT_TRUE(hub_->OwnsTempFolder());
  WriteText(own + "cache1.tmp", "x");
  WriteText(own + "cache2.tmp", "y");
  fs::create_directories(own + "sub");
  Make();
  EXPECT_FALSE(fs::exists(own + "cache1.tmp"));
  EXPECT_FALSE(fs::exists(own + "cache2.tmp"));
  EXPECT_TRUE(fs::is_directory(own + "sub"));  // files only
  // The marker must survive the emptying. Without it the next start would treat the folder as the
  // user's and stop clearing it.
  EXPECT_TRUE(fs::exists(own + kOwnTempFolderMarker));

  // Map point files of earlier runs go.
  WriteText(programDir_ + "/Templates/_points1.js", "");
  WriteText(programDir_ + "/Templates/keep.js", "");
  Make();
  EXPECT_FALSE(fs::exists(programDir_ + "/Templates/_points1.js"));
  EXPECT_TRUE(fs::exists(programDir_ + "/Templates/keep.js"));
}

TEST_F(Hub, DeleteFilesByPattern) {
  const std::string dir = temp_ + "del/";
  WriteText(dir + "a.txt", "");
  WriteText(dir + "b.txt", "");
  WriteText(dir + "c.dat", "");
  WriteText(dir + "sub/d.txt", "");
  // With these flags only matching files directly in the folder go: c.dat fails the pattern, and
  // sub/d.txt matches but lies one level down.
  EXPECT_TRUE(TfrmGlobal::DeleteFiles(dir + "*.txt", true, false));
  EXPECT_FALSE(fs::exists(dir + "a.txt"));
  EXPECT_TRUE(fs::exists(dir + "c.dat"));
  EXPECT_TRUE(fs::exists(dir + "sub/d.txt"));
  // With the flags the other way round, the subfolder goes together with the file in it.
  EXPECT_TRUE(TfrmGlobal::DeleteFiles(dir + "*", false, true));
  EXPECT_FALSE(fs::exists(dir + "sub"));
  // A name of 260 characters, a missing folder and an empty pattern are each reported by false.
  EXPECT_FALSE(TfrmGlobal::DeleteFiles(dir + std::string(260, 'x'), true, false));
  EXPECT_FALSE(TfrmGlobal::DeleteFiles(temp_ + "missing/*.*", true, false));
  EXPECT_FALSE(TfrmGlobal::DeleteFiles("", true, false));
}

TEST_F(Hub, RegistrationListsAndBroadcastOrder) {
  TfrmGlobal& h = Make();
  std::vector<Receipt> log;
  // Five views share one log, two as tables and three as scopes, so the order across both lists
  // can be checked.
  TReceiver t1("T1", log), t2("T2", log), s1("S1", log), s2("S2", log), s3("S3", log);
  EXPECT_EQ(h.RegisterScope(&s1), 0);
  EXPECT_EQ(h.RegisterScope(&s2), 1);
  EXPECT_EQ(h.RegisterScope(&s1), 0);  // twice: same index, one entry
  EXPECT_EQ(h.ScopeCount(), 2);
  EXPECT_EQ(h.RegisterScope(&s3), 2);
  EXPECT_EQ(h.RegisterTable(&t1), 0);
  EXPECT_EQ(h.RegisterTable(&t2), 1);
  TReceiver late("late", log);
  h.RegistrationEnabled = false;
  // While registration is off, both lists answer -1 and take nothing in, which is why "late" can
  // be neither found nor unregistered below.
  EXPECT_EQ(h.RegisterTable(&late), -1);
  EXPECT_EQ(h.RegisterScope(&late), -1);
  h.RegistrationEnabled = true;
  EXPECT_FALSE(h.UnregisterScope(&late));
  EXPECT_TRUE(h.IsScopeRegistered(&s2));
  EXPECT_FALSE(h.IsScopeRegistered(&late));

  int root = 0;
  // Only the address travels through the hub. The views do not follow it, so a plain int can stand
  // for the root.
  h.CCSReaderBeforeRemoveCS(reinterpret_cast<TObject*>(&root));
  ASSERT_EQ(log.size(), 5u);
  // Tables come before scopes, and each list is walked from its last entry to its first.
  const char* order[] = {"T2", "T1", "S3", "S2", "S1"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log[i].who, order[i]);
    EXPECT_EQ(log[i].msg, 0x8001u);
    EXPECT_EQ(log[i].w, reinterpret_cast<win::WPARAM>(&root));
  }
  // A note: every receiver sees the record during its call.
  log.clear();
  std::vector<std::string> notes;
  for (TReceiver* r : {&t1, &s2})
    r->OnMessage = [&](win::UINT m, win::WPARAM w) {
      if (m == 0x8002) {
        // The parameter is the address of the note record. Its content is copied into text here,
        // as the record is promised only for the length of the call.
        auto* rec = reinterpret_cast<TdvmsgNoteRead*>(w);
        notes.push_back(rec->Note + "@" + std::to_string(rec->TabIndex) + "/" +
                        std::to_string(rec->Time));
      }
    };
  h.YVDReader->OnYvdNoteRead(nullptr, 3, 1.5, "brake");  // bound to YVDReaderYvdNoteRead
  h.MDFReaderMDFNoteRead(nullptr, 2.0, "gear");
  // Two of the five views take notes, so each note appears twice. to_string writes six decimals,
  // and a note from an MDF recording carries tab index 0.
  EXPECT_EQ(notes, (std::vector<std::string>{"brake@3/1.500000", "brake@3/1.500000",
                                             "gear@0/2.000000", "gear@0/2.000000"}));
  // Two notes sent to five views make ten entries.
  EXPECT_EQ(log.size(), 10u);

  // The file indicator: scopes only, first to last.
  log.clear();
  h.SetScopeGridFileIndicator(true);
  EXPECT_TRUE(h.ScopeGridFileIndicator());
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].who, "S1");
  EXPECT_EQ(log[2].who, "S3");
  EXPECT_EQ(log[0].msg, 0x8003u);

  // A scope that unregisters itself during a broadcast: none is reached twice, and the index
  // arithmetic skips the entry that moved into its place.
  log.clear();
  s3.OnMessage = [&](win::UINT m, win::WPARAM) {
    // S3 sits at index 2 and removes itself. The walk goes on with index 1, which is still S2, so
    // nobody is missed.
    if (m == 0x8001) h.UnregisterScope(&s3);
  };
  h.PINReaderBeforeRemovePIN(nullptr);
  std::vector<std::string> who;
  for (auto& r : log) who.push_back(r.who);
  EXPECT_EQ(who, (std::vector<std::string>{"T2", "T1", "S3", "S2", "S1"}));
  log.clear();
  s1.OnMessage = [&](win::UINT m, win::WPARAM) {
    if (m == 0x8001) h.UnregisterScope(&s1);
  };
  // Both tables leave, so that the next log holds scopes alone.
  h.UnregisterTable(&t1);
  h.UnregisterTable(&t2);
  // S3 took itself out during the broadcast above and joins again at the end of the list.
  h.RegisterScope(&s3);  // S1, S2, S3
  s3.OnMessage = [&](win::UINT m, win::WPARAM) {
    if (m == 0x8001) {
      // With S3 and S2 gone, the list holds just S1 when the walk comes to index 1. That index is
      // past the end and is skipped, then index 0 gives S1, hence the log S3, S1.
      h.UnregisterScope(&s3);
      h.UnregisterScope(&s2);  // unregistering another: the loop skips past the end safely
    }
  };
  h.YVDReaderBeforeRemoveYVD(nullptr);
  who.clear();
  for (auto& r : log) who.push_back(r.who);
  EXPECT_EQ(who, (std::vector<std::string>{"S3", "S1"}));
  // The scopes may have left already, and unregistering again just returns false. The calls stay
  // because these locals die at the end of the test while the hub lives until TearDown.
  h.UnregisterScope(&s1);
  h.UnregisterScope(&s2);
  h.UnregisterScope(&s3);
}

TEST_F(Hub, ReaderHandlersWithoutMessages) {
  TfrmGlobal& h = Make();
  bool ok = false;
  h.CCSReader->OnCCSExternalSignal(nullptr, nullptr, true, ok);
  EXPECT_TRUE(ok);
  // The copy progress window: 0 with a title opens, positive moves, -1 without a title closes.
  h.YvdCopyInfo(0, "Copying");
  ASSERT_NE(h.CopyProgress, nullptr);
  EXPECT_EQ(h.CopyProgress->Max, 100);
  EXPECT_EQ(h.CopyProgress->Caption(), "Copying");
  h.YVDReader->OnYvdProgressInfo(40, "");  // bound to YvdProgressInfo
  EXPECT_EQ(h.CopyProgress->Position, 40);
  // Closing takes both the -1 and an empty title.
  h.YvdProgressInfo(-1, "still");  // a title with -1: nothing
  EXPECT_NE(h.CopyProgress, nullptr);
  h.YvdCopyInfo(-1, "");
  EXPECT_EQ(h.CopyProgress, nullptr);
  h.YvdCopyInfo(50, "");  // no window: nothing
  EXPECT_EQ(h.CopyProgress, nullptr);
  // Indexing: one window at a time, steps while it exists.
  h.YvdIndexingStart(nullptr, "Indexing");
  TfrmProgress* first = h.IndexingProgress;
  ASSERT_NE(first, nullptr);
  h.YvdIndexingStart(nullptr, "again");
  // The second start neither replaces the window nor stacks another on it, so a single end is
  // enough to close it.
  EXPECT_EQ(h.IndexingProgress, first);
  h.YvdIndexingEnd();
  EXPECT_EQ(h.IndexingProgress, nullptr);
  // A step after the end finds no window and must do nothing.
  h.YvdIndexingStep();
}

TEST_F(Hub, BrowserRightClickIsSwallowed) {
  TfrmGlobal& h = Make();
  win::HWND browser =
      win::AllocateHWnd([](win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 0; });
  win::HWND other =
      win::AllocateHWnd([](win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 0; });
  win::SetWindowClassName(browser, "Internet Explorer_Server");
  // This name differs from the browser's in case alone, which shows that the hook compares class
  // names exactly.
  win::SetWindowClassName(other, "internet explorer_server");
  char name[8];
  // The buffer of 8 takes 7 characters and the closing zero. The result counts the characters
  // copied, not the length of the full name.
  EXPECT_EQ(win::GetClassName(browser, name, sizeof name), 7);
  EXPECT_STREQ(name, "Interne");

  // A hook installed before the hub's sees what the hub passes on.
  static int below;
  below = 0;
  win::HHOOK lower = nullptr;
  // The hub goes first so that its own hook is out of the chain. The lower hook is then installed,
  // and the next Make puts the hub's hook in front of it. The reference h is dead from here on.
  hub_.reset();
  lower = win::SetWindowsHookEx(
      win::WH_MOUSE,
      [](int, win::WPARAM, win::LPARAM) -> win::LRESULT {
        ++below;
        return 0;
      },
      nullptr, 0);
  TfrmGlobal& h2 = Make();
  (void)h;
  auto click = [](win::UINT msg, win::HWND w) {
    win::MOUSEHOOKSTRUCT info{{5, 5}, w, 1, 0};
    return win::CallMouseHooks(msg, info);
  };
  // No scope at all: still swallowed.
  EXPECT_EQ(click(win::WM_RBUTTONUP, browser), 2);
  // The hub answered 2 itself and did not pass the click on, so the lower hook saw nothing.
  EXPECT_EQ(below, 0);
  std::vector<Receipt> log;
  TReceiver parented("P", log), loose("L", log);
  TForm form(nullptr);
  parented.SetParent(&form);
  h2.RegisterScope(&loose);
  // The scope without a parent was registered first, yet the click goes to the one that has a
  // parent, and to that one alone.
  h2.RegisterScope(&parented);
  EXPECT_EQ(click(win::WM_RBUTTONUP, browser), 2);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].who, "P");
  EXPECT_EQ(log[0].msg, 0x8004u);
  EXPECT_EQ(log[0].w, reinterpret_cast<win::WPARAM>(browser));
  // Anything else passes on unchanged.
  EXPECT_EQ(click(win::WM_LBUTTONUP, browser), 0);
  EXPECT_EQ(click(win::WM_RBUTTONUP, other), 0);
  EXPECT_EQ(click(win::WM_RBUTTONDOWN, browser), 0);
  // Each of the three clicks misses one condition: the right button, the browser's class name, or
  // the release instead of the press. All three reach the lower hook.
  EXPECT_EQ(below, 3);
  EXPECT_EQ(log.size(), 1u);
  h2.UnregisterScope(&loose);
  h2.UnregisterScope(&parented);
  // The form is declared after this view and is destroyed before it, so the view is taken off the
  // form first.
  parented.SetParent(nullptr);
  // The hub and its hook go before the lower hook is removed, so the chain is taken down from the
  // front.
  hub_.reset();
  EXPECT_TRUE(win::UnhookWindowsHookEx(lower));
  // The handle was used up by the first call, so a second removal reports false.
  EXPECT_FALSE(win::UnhookWindowsHookEx(lower));
  EXPECT_EQ(click(win::WM_RBUTTONUP, browser), 0);  // no hook left
  win::DeallocateHWnd(browser);
  win::DeallocateHWnd(other);
}
