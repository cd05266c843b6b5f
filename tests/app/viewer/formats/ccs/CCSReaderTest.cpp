// The reader component: loading, caching of removable-drive files, item references, notes,
// attaching saved files and moving the default root's signals.
#include <filesystem>

#include "CcsFixtures.h"
#include "vcl/IniFiles.h"
#include "viewer/recording/CUnitDVUtils.h"
#include "../RemovableDrive.h"
#include "win/files.h"

using namespace ccsfx;

namespace {

// A document with one GENERIC signal, Speed, whose expression is the constant 1. The tests below
// reach it as Signals[0] of the loaded root.
const std::string OneSignal =
    Doc("<CALCULATED-SIGNALS><SIGNAL "
        "TYPE=\"GENERIC\"><NAME>Speed</NAME><EXPRESSION>1</EXPRESSION></SIGNAL>"
        "</CALCULATED-SIGNALS>");

}  // namespace

TEST_F(CcsTest, LoadingTheSameFileTwiceInAnyCase) {
  const std::string path = Write(OneSignal, "trip.ccs");
  // The blanks around the path must be trimmed before the file is opened and stored, since
  // FindFile is later asked for the plain path.
  ASSERT_TRUE(Reader->LoadFile("  " + path + " "));
  std::string upper = path;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // On a case-sensitive file system the upper-case path names no file at all, yet the expected
  // message is the one for a loaded file. So the duplicate check has to ignore case and has to run
  // before the check for existence.
  EXPECT_FALSE(Reader->LoadFile(upper));
  EXPECT_FALSE(Reader->LoadFile(path));
  EXPECT_EQ(Infos, (std::vector<std::string>(2, "Loading file canceled. File is already loaded.")));
  EXPECT_EQ(Reader->GetFileCount(), 2);  // the default root and the file
  // A failed load must leave no half-made root behind, which is why the count is checked again and
  // stays 2.
  EXPECT_FALSE(Reader->LoadFile(Dir + "/none.ccs"));
  EXPECT_EQ(Errors, std::vector<std::string>{"File does not exist."});
  EXPECT_EQ(Reader->GetFileCount(), 2);
  // Sorted by short name, the default root "< ... >" first.
  EXPECT_EQ(Reader->GetFile(0), Reader->GetDefaultRoot());
  EXPECT_EQ(Reader->FindByShortName("TRIP.CCS"), Reader->FindFile(path));
}

TEST_F(CcsTest, RemovableDriveFiles) {
  RemovableDrive drive;
  const std::string folder = Dir + "/removable";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/trip.ccs";
  SaveText(path, OneSignal);
  const std::string temp = Dir + "/temp";
  std::filesystem::create_directories(temp);
  GetDvUtils()->SetTempFolder(temp);
  // These two empty files occupy the names the cache would pick first. "trip.ccs" is taken, so
  // "trip (cached 1).ccs" is tried; that is taken too, and the next suffix goes behind the name
  // already extended, giving "trip (cached 1) (cached 2).ccs".
  SaveText(temp + "/trip.ccs", "");
  SaveText(temp + "/trip (cached 1).ccs", "");
  ASSERT_TRUE(Reader->LoadFile(path));
  // The root is still found by the path on the drive, and its ShortName stays that of the
  // original; only FileName points to the copy.
  TcsRoot* root = Reader->FindFile(path);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->FileName, temp + "/trip (cached 1) (cached 2).ccs");
  EXPECT_TRUE(root->IsCachedCopy());
  EXPECT_EQ(root->ShortName, "trip.ccs");
  // A note of a cached copy is reported but reaches no file.
  std::vector<std::string> notes;
  Reader->OnCSNoteRead = [&](TcsData* S, double T, const std::string& N) {
    notes.push_back(S->Name + "@" + std::to_string(T) + ":" + N);
  };
  root->Signals[0]->WriteNote("n", 1);
  EXPECT_EQ(notes.size(), 1u);
  EXPECT_TRUE(root->NotesModified);
  // Both possible notes files are looked for after the root is closed, so that a save made on
  // closing would be noticed as well.
  Reader->CloseRoot(root);
  EXPECT_FALSE(vcl::FileExists(temp + "/trip (cached 1) (cached 2) notes.ini"));
  EXPECT_FALSE(vcl::FileExists(folder + "/trip notes.ini"));

  // Without a temporary folder and without handler nothing is loaded.
  std::filesystem::remove_all(temp);
  // With the folder gone there is no place for a copy, so the load fails and only the default root
  // is left.
  EXPECT_FALSE(Reader->LoadFile(path));
  EXPECT_EQ(Reader->GetFileCount(), 1);
  // A handler that allows reading in place.
  Reader->OnCSBeforeReadExternal = [](const std::string&, std::string&, bool& Allow) {
    Allow = true;
  };
  // Allow makes the reader open the original itself: the root is no cached copy and FileName is
  // the path on the drive.
  ASSERT_TRUE(Reader->LoadFile(path));
  EXPECT_FALSE(Reader->FindFile(path)->IsCachedCopy());
  EXPECT_EQ(Reader->FindFile(path)->FileName, path);
  Reader->CloseAll();
  // A handler that names a folder.
  Reader->OnCSBeforeReadExternal = [&](const std::string&, std::string& Path, bool&) {
    Path = Dir + "/named";
  };
  Reader = std::make_unique<TCCSReader>(nullptr);
  Reader->OnCSBeforeReadExternal = [&](const std::string&, std::string& Path, bool&) {
    Path = Dir + "/named";
  };
  // The test never creates the "named" folder, so finding the file in it also shows that the
  // folder is made during the load.
  ASSERT_TRUE(Reader->LoadFile(path));
  EXPECT_EQ(Reader->FindFile(path)->FileName, Dir + "/named/trip.ccs");
  // The temporary folder is a setting of the shared GetDvUtils object and the one set above has
  // been deleted. Without a new one, later tests would inherit a folder that does not exist.
  GetDvUtils()->SetTempFolder(orvtest::MakeTempDir("tmp"));
}

TEST(CCSReader, ItemReferencesAndSplitting) {
  // One reference text with the fields expected from parsing it. The fields are compared for
  // invalid texts too, because the parser fills in what it could read before it refuses.
  struct Case {
    std::string Text;
    bool Valid;
    uint8_t Kind;
    std::string File, Name;
    uint16_t Id;
  };
  // The number of parts selects the kind: one part gives 3, two give 0, three give 1 with a
  // hexadecimal Id in the middle. The extension must fit the kind in any case of letters, so
  // "trip.dat|1F|Gear" is parsed in full but refused. An Id keeps its low 16 bits: 1234F becomes
  // 0x234F. An empty text or one of four parts is accepted with empty fields.
  const std::vector<Case> cases = {
      {"rpm", true, 3, "", "rpm", 0},
      {"C:\\logs\\RUN.DAT|Engine speed", true, 0, "C:\\logs\\RUN.DAT", "Engine speed", 0},
      {"run.mdf|speed", false, 0, "run.mdf", "speed", 0},
      {"trip.YVD|1F|Gear", true, 1, "trip.YVD", "Gear", 0x1F},
      {"trip.yvd|1234F|Gear", true, 1, "trip.yvd", "Gear", 0x234F},
      {"trip.yvd|ZZ|Gear", false, 1, "trip.yvd", "Gear", 0},
      {"trip.dat|1F|Gear", false, 1, "trip.dat", "Gear", 0x1F},
      {"", true, 0, "", "", 0},
      {"a|b|c|d", true, 0, "", "", 0},
      {"x.dat|", true, 0, "x.dat", "", 0},
  };
  for (const auto& c : cases) {
    TcsItemRecord r;
    EXPECT_EQ(TCCSReader::ParseItemReference(c.Text, r), c.Valid) << c.Text;
    EXPECT_EQ(r.Reference, c.Text);
    EXPECT_EQ(r.Kind, c.Kind) << c.Text;
    EXPECT_EQ(r.FileName, c.File) << c.Text;
    EXPECT_EQ(r.SignalName, c.Name) << c.Text;
    EXPECT_EQ(r.Id, c.Id) << c.Text;
    // NewItemRecord follows the same verdict and gives null for a refused text.
    EXPECT_EQ(TCCSReader::NewItemRecord(c.Text) != nullptr, c.Valid);
  }
  // The old entry shows whether SplitText empties its result first; an empty text must give no
  // parts, not one empty part.
  std::vector<std::string> parts{"old"};
  TCCSReader::SplitText("", '|', parts);
  EXPECT_TRUE(parts.empty());
  TCCSReader::SplitText("a||b", '|', parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b"}));
  // A separator at the end still opens a last, empty part, which is how "x.dat|" above gets an
  // empty signal name.
  TCCSReader::SplitText("a|", '|', parts);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", ""}));
}

TEST_F(CcsTest, NotesAreKeptBesideTheFile) {
  TcsRoot* root = Load(OneSignal, "trip.ccs");
  ASSERT_NE(root, nullptr);
  std::vector<std::string> notes;
  Reader->OnCSNoteRead = [&](TcsData*, double T, const std::string& N) {
    notes.push_back(vcl::FloatToStr(T) + ":" + N);
  };
  // The text holds what an ini line cannot: an equals sign, a lone CR and a CR LF pair.
  const std::string text = "a=b\rsecond\r\nthird";
  root->Signals[0]->WriteNote(text, 12.5);
  EXPECT_EQ(notes, std::vector<std::string>{"12.5:" + text});
  // The root is still open here, so the note has to be on disk as soon as WriteNote returns. In
  // the file "=" is \eq, CR is \n and LF is \l, so CR LF becomes \n\l and the note stays on one
  // line. The key pads 12.5 to 00012.500.
  vcl::TMemIniFile file(Dir + "/trip notes.ini");
  EXPECT_EQ(file.ReadString("Item: Speed", "Time: 00012.500 sec", ""),
            "a\\eqb\\nsecond\\n\\lthird");
  // Read back by a second reader from the file.
  TCCSReader other(nullptr);
  std::vector<std::string> read;
  other.OnCSNoteRead = [&](TcsData* S, double T, const std::string& N) {
    read.push_back(S->Name + "|" + vcl::FloatToStr(T) + "|" + N);
  };
  ASSERT_TRUE(other.LoadFile(Dir + "/trip.ccs"));
  // The handler was set before the load, so the single entry expected below also shows that
  // loading alone reports no notes.
  other.FindFile(Dir + "/trip.ccs")->Signals[0]->ReadNotes();
  EXPECT_EQ(read, std::vector<std::string>{"Speed|12.5|" + text});
  // The default root keeps no notes.
  auto* f = new TcsDataFormula(Reader.get(), Reader->GetDefaultRoot());
  f->Name = "n";
  ASSERT_TRUE(Reader->GetDefaultRoot()->AddSignal(f));
  // The list still holds the note of Speed from above and must be emptied for the next check to
  // mean anything.
  notes.clear();
  f->WriteNote("x", 1);
  EXPECT_TRUE(notes.empty());
}

TEST_F(CcsTest, AttachingSavedFilesAndMovingSignals) {
  TcsRoot* def = Reader->GetDefaultRoot();
  auto make = [&](const std::string& Name) {
    auto* f = new TcsDataFormula(Reader.get(), def);
    f->Name = Name;
    f->Expression = "{" + Name + "x}";
    f->Compile();
    EXPECT_TRUE(def->AddSignal(f));
    return f;
  };
  make("a");
  make("b");
  EXPECT_FALSE(def->AddSignal(def->Signals[0]));  // a name that exists leaves the root as it is
  const std::string path = Write("", "saved.ccs");
  // The file is empty, so the two signals counted below can only come from the default root:
  // attaching moves them and does not parse the file.
  ASSERT_TRUE(Reader->AttachSavedFile(path));
  TcsRoot* saved = Reader->FindFile(path);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Signals.size(), 2u);
  EXPECT_TRUE(def->Signals.empty());
  // The move must also turn each signal's Root to its new owner.
  EXPECT_EQ(saved->Signals[0]->Root, saved);
  EXPECT_EQ(saved->Notes, nullptr);
  saved->Signals[0]->WriteNote("x", 1);  // no notes file: nothing happens
  EXPECT_FALSE(vcl::FileExists(Dir + "/saved notes.ini"));
  // Moving: a name the target has is dropped from both.
  make("a");
  make("c");
  // The target holds a and b, the default root a and c. The second a is dropped and c moves, so
  // the target ends with three signals.
  Reader->MoveDefaultSignalsTo(saved);
  EXPECT_EQ(saved->Signals.size(), 3u);
  EXPECT_TRUE(def->Signals.empty());
  int removed = 0;
  Reader->OnBeforeRemoveCS = [&](TcsRoot* R) { removed += R == saved; };
  EXPECT_TRUE(Reader->CloseRoot(saved));
  // The root is gone after the first call, so the pointer serves only as a value to search for.
  // The second call finds nothing and must not raise OnBeforeRemoveCS again, which keeps the count
  // at 1.
  EXPECT_FALSE(Reader->CloseRoot(saved));
  EXPECT_FALSE(Reader->CloseFile(7));
  EXPECT_EQ(removed, 1);
}
