// INI files: one behaviour table run against both classes, then what sets them apart, sharing
// between objects and bad input.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>

#include "process.h"
#include "rt_locale.h"
#include "vcl/IniFiles.h"

using namespace vcl;

namespace {

// Gives the bytes as they stand, so CR LF can be told from LF. A file that can't be opened gives
// an empty string.
String ReadFile(const String& name) {
  std::ifstream in(name, std::ios::binary);
  return String((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream closes on return, so the text is on disk before an INI
// object opens it.
void WriteFile(const String& name, const String& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

enum class Kind { Profile, Memory };

std::unique_ptr<TCustomIniFile> Open(Kind kind, const String& name) {
  if (kind == Kind::Profile) return std::make_unique<TIniFile>(name);
  return std::make_unique<TMemIniFile>(name);
}

// One row: file contents, what to do with the file, and the result expected from each class.
struct Row {
  const char* name;
  // nullptr means that no file is created, which is not the same as an empty file.
  const char* content;
  // Reduces whatever the row examines to one string, so numbers, lists and flags can all be
  // compared the same way.
  std::function<String(TCustomIniFile&)> call;
  const char* profile;  // TIniFile
  const char* memory;   // TMemIniFile
};

// The comma locale matters to the two float rows: "1.5" must read as a number and "1,5" must not,
// whatever the C library thinks. Without such a locale the whole table is skipped.
class RtIniTable : public vcltest::CommaLocaleTest {};

TEST_F(RtIniTable, BothClasses) {
  // The classes differ in two rows, "quotes" and "section values": TIniFile strips a pair of
  // double quotes around a value, TMemIniFile hands them back. In the other rows both columns
  // agree, so a change to one class that breaks a shared rule shows up here.
  const Row rows[] = {
      {"first duplicate wins", "[s]\r\nk=1\r\nk=2\r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "k", "d"); }, "1", "1"},
      {"blanks around = and value", "[s]\r\n k = v \r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "k", "d"); }, "v", "v"},
      {"keys without regard to case", "[S]\r\nK=1\r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "k", "d"); }, "1", "1"},
      {"value may contain =", "[s]\na=b=c\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "a", "d"); }, "b=c", "b=c"},
      {"0x hex", "[s]\r\nx=0x1F\r\n",
       [](TCustomIniFile& f) { return IntToStr(f.ReadInteger("s", "x", -1)); }, "31", "31"},
      {"$ hex", "[s]\r\nx=$1F\r\n",
       [](TCustomIniFile& f) { return IntToStr(f.ReadInteger("s", "x", -1)); }, "31", "31"},
      {"bare hex is not a number", "[s]\r\nx=1F\r\n",
       [](TCustomIniFile& f) { return IntToStr(f.ReadInteger("s", "x", -1)); }, "-1", "-1"},
      {"bool from integer", "[s]\r\nb=2\r\n",
       [](TCustomIniFile& f) { return BoolToStr(f.ReadBool("s", "b", false), true); }, "True",
       "True"},
      {"bool word is not an integer", "[s]\r\nb=true\r\n",
       [](TCustomIniFile& f) { return BoolToStr(f.ReadBool("s", "b", false), true); }, "False",
       "False"},
      {"quotes", "[s]\r\nq=\"a b\"\r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "q", "d"); }, "a b", "\"a b\""},
      {"float with '.'", "[s]\r\nf=1.5\r\n",
       [](TCustomIniFile& f) { return FloatToStr(f.ReadFloat("s", "f", 0)); }, "1.5", "1.5"},
      {"float with ',' is not a number", "[s]\r\nf=1,5\r\n",
       [](TCustomIniFile& f) { return FloatToStr(f.ReadFloat("s", "f", 7)); }, "7", "7"},
      {"first duplicate section", "[s]\r\nk=1\r\n[t]\r\n[S]\r\nk=2\r\nj=3\r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "j", "d"); }, "d", "d"},
      {"comment line", "[s]\r\n;k=1\r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", ";k", "d"); }, "d", "d"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\r\nk=1\r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "k", "d"); }, "1", "1"},
      {"byte-order mark inside the file", "[s]\r\n\xEF\xBB\xBFk=1\r\n",
       [](TCustomIniFile& f) { return f.ReadString("s", "k", "d"); }, "d", "d"},
      {"missing file", nullptr, [](TCustomIniFile& f) { return f.ReadString("s", "k", "d"); }, "d",
       "d"},
      {"sections", "x=0\r\n[one]\r\n[Two]\r\n[ONE]\r\n",
       [](TCustomIniFile& f) {
         TStringList l;
         // x=0 stands before the first header and belongs to no section. [ONE] repeats [one] in
         // another case, so the name is listed once, in its first spelling.
         f.ReadSections(l);
         return l.CommaText();
       },
       "one,Two", "one,Two"},
      {"section keys", "[s]\r\nb=1\r\nA=2\r\nB=3\r\nnoequals\r\n",
       [](TCustomIniFile& f) {
         TStringList l;
         // B=3 repeats b and is left out, as is "noequals", which has no '='. The keys keep file
         // order and their own spelling.
         f.ReadSection("S", l);
         return l.CommaText();
       },
       "b,A", "b,A"},
      {"section values", "[s]\r\nb = \"1\"\r\na=2\r\n",
       [](TCustomIniFile& f) {
         TStringList l;
         // The pairs are rebuilt without the blanks around '=', so "b = " becomes "b=" in both
         // classes.
         f.ReadSectionValues("s", l);
         return l.Text();
       },
       "b=1\r\na=2\r\n", "b=\"1\"\r\na=2\r\n"},
      {"exists", "[s]\r\nk=1\r\n",
       [](TCustomIniFile& f) {
         // BoolToStr without its second argument gives "-1" or "0". Two hits and two misses join
         // to "-1", "-1", "0", "0", that is "-1-100".
         return BoolToStr(f.SectionExists("S")) + BoolToStr(f.ValueExists("s", "K")) +
                BoolToStr(f.ValueExists("s", "z")) + BoolToStr(f.SectionExists("t"));
       },
       "-1-100", "-1-100"},
  };
  for (Kind kind : {Kind::Profile, Kind::Memory}) {
    for (const Row& row : rows) {
      // A new folder for each row and class, so no row sees a file left by another; "missing file"
      // depends on that.
      String dir = orvtest::MakeTempDir("ini");
      String name = dir + "/t.ini";
      if (row.content) WriteFile(name, row.content);
      auto ini = Open(kind, name);
      EXPECT_EQ(row.call(*ini), kind == Kind::Profile ? row.profile : row.memory)
          << row.name << (kind == Kind::Profile ? " (TIniFile)" : " (TMemIniFile)");
    }
  }
}

// Writes go through at once for TIniFile and at UpdateFile for TMemIniFile.
void Flush(Kind kind, TCustomIniFile& f) {
  if (kind == Kind::Memory) f.UpdateFile();
}

// A key is matched without regard to case, and the write changes the value of the line it finds.
// Both checks are needed: K=2 must be there, and no second line k=2 may have been added beside it.
TEST(RtIniWrite, ExistingKeyKeepsItsSpelling) {
  for (Kind kind : {Kind::Profile, Kind::Memory}) {
    String name = orvtest::MakeTempDir("iw") + "/t.ini";
    WriteFile(name, "[s]\r\nK=1\r\n");
    auto ini = Open(kind, name);
    ini->WriteString("s", "k", "2");
    Flush(kind, *ini);
    String text = ReadFile(name);
    EXPECT_NE(text.find("K=2\r\n"), String::npos) << text;
    EXPECT_EQ(text.find("k=2"), String::npos) << text;
  }
}

TEST(RtIniWrite, MissingFileIsCreatedAndMissingFolderRaises) {
  for (Kind kind : {Kind::Profile, Kind::Memory}) {
    String dir = orvtest::MakeTempDir("im");
    {
      // The inner block destroys the object before the file is read back.
      auto ini = Open(kind, dir + "/new.ini");
      ini->WriteInteger("Main", "Count", 3);
      ini->WriteFloat("Main", "Scale", 0.25);
      ini->WriteBool("Main", "On", true);
      Flush(kind, *ini);
    }
    String text = ReadFile(dir + "/new.ini");
    // A search rather than a full comparison, because TMemIniFile ends its last section with a
    // blank line and TIniFile does not.
    EXPECT_NE(text.find("[Main]\r\nCount=3\r\nScale=0.25\r\nOn=1\r\n"), String::npos) << text;
    // Opening a file in a missing folder does not raise in either class. The error comes with the
    // first disk write: WriteString for TIniFile, UpdateFile for TMemIniFile.
    auto bad = Open(kind, dir + "/missing/sub/x.ini");
    if (kind == Kind::Profile) {
      EXPECT_THROW(bad->WriteString("s", "k", "v"), EIniFileException);
    } else {
      // Outside the try block on purpose: this changes memory alone, so an exception here fails
      // the test.
      bad->WriteString("s", "k", "v");
      try {
        bad->UpdateFile();
        ADD_FAILURE() << "no exception";
      } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message, "Unable to write to " + dir + "/missing/sub/x.ini");
      }
    }
  }
}

TEST(RtIniWrite, ProfileFileKeepsOtherLinesAndSharesWrites) {
  String name = orvtest::MakeTempDir("ip") + "/t.ini";
  // The lines end in LF here but in CR LF after the first write, since TIniFile writes the whole
  // text back with its own line ends.
  WriteFile(name, "; header comment\n[a]\nx = 1 ; not a comment\n\n[b]\ny=2\n");
  TIniFile one(name), two(name);
  one.WriteString("a", "new", "v1");
  two.WriteString("b", "y", "3");  // two re-reads the file: one's write stays
  one.WriteString("c", "z", "4");
  // The new key goes right after the last entry of [a], ahead of the blank line. y changes in
  // place, and [c] is added at the end with a blank line before it. The text after ';' on the x
  // line is part of the value and stays.
  EXPECT_EQ(ReadFile(name),
            "; header comment\r\n[a]\r\nx = 1 ; not a "
            "comment\r\nnew=v1\r\n\r\n[b]\r\ny=3\r\n\r\n[c]\r\nz=4\r\n");
  EXPECT_EQ(two.ReadString("a", "new", ""), "v1");
  two.DeleteKey("a", "x");
  one.EraseSection("b");
  // Erasing [b] takes its header, its key and one of the blank lines around it, so a single blank
  // line is left between [a] and [c].
  EXPECT_EQ(ReadFile(name), "; header comment\r\n[a]\r\nnew=v1\r\n\r\n[c]\r\nz=4\r\n");
}

TEST(RtIniWrite, MemoryFileWritesWholeFileOnUpdate) {
  String name = orvtest::MakeTempDir("iu") + "/t.ini";
  WriteFile(name, ";c\n[a]\n x = \"1\" \n[b]\ny=2\n");
  TMemIniFile ini(name);
  ini.WriteString("b", "z", "3");
  ini.DeleteKey("b", "y");
  ini.WriteString("c", "k", "v");
  EXPECT_EQ(ReadFile(name), ";c\n[a]\n x = \"1\" \n[b]\ny=2\n");  // nothing written yet
  ini.UpdateFile();
  // The file is built anew from the parsed sections: the comment line and the blanks around x are
  // gone, while the quotes stay as part of the value. Each section is followed by a blank line,
  // the last one too.
  EXPECT_EQ(ReadFile(name), "[a]\r\nx=\"1\"\r\n\r\n[b]\r\nz=3\r\n\r\n[c]\r\nk=v\r\n\r\n");
  ini.EraseSection("A");
  TStringList all;
  // GetStrings shows the state in memory, so [a] is already gone although UpdateFile has not been
  // called again.
  ini.GetStrings(all);
  EXPECT_EQ(all.Text(), "[b]\r\nz=3\r\n\r\n[c]\r\nk=v\r\n\r\n");
}

TEST(RtIniBadInput, GarbageOverlongAndUnreadable) {
  String dir = orvtest::MakeTempDir("ib");
  String garbage;
  // 131 is odd, so the low byte runs through all 256 values before it repeats, 16 times over in
  // 4096 steps. The values start 7, 138, 13, so line ends, '[' and '=' occur among them.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  String longValue(200000, 'v');
  // After the garbage come a value of 200000 characters, broken headers, a lone '=' and "[t"
  // without its bracket, which still opens section t. The last piece needs its length of 3 because
  // its NUL would otherwise end the text.
  WriteFile(dir + "/g.ini",
            garbage + "\n[s]\nk=" + longValue + "\n[\n]\n=\n[t\nx=" + String("\0y\n", 3));
  for (Kind kind : {Kind::Profile, Kind::Memory}) {
    auto ini = Open(kind, dir + "/g.ini");
    EXPECT_EQ(ini->ReadString("s", "k", "d").size(), longValue.size());
    EXPECT_EQ(ini->ReadInteger("s", "k", 5), 5);
    EXPECT_EQ(ini->ReadString("t", "x", "d"), "y");  // NUL is trimmed like any control byte
    EXPECT_EQ(ini->ReadString("nope", "k", "d"), "d");
    TStringList l;
    ini->ReadSections(l);
    // The garbage may itself contain something that reads as a header, so only a lower bound is
    // known: s and t.
    EXPECT_GE(l.Count(), 2);
  }
  // A folder in place of the file reads as empty; writing to it raises.
  String folder = dir + "/folder.ini";
  ::mkdir(folder.c_str(), 0755);
  for (Kind kind : {Kind::Profile, Kind::Memory}) {
    auto ini = Open(kind, folder);
    EXPECT_EQ(ini->ReadString("s", "k", "d"), "d");
  }
  // TIniFile raises at the write itself, whereas the TMemIniFile below accepts the same write and
  // raises at UpdateFile.
  EXPECT_THROW(TIniFile(folder).WriteString("s", "k", "v"), EIniFileException);
  TMemIniFile mem(folder);
  mem.WriteString("s", "k", "v");
  EXPECT_THROW(mem.UpdateFile(), EIniFileException);
  // An unreadable file (no permission) reads as empty, unless we are root.
  String locked = dir + "/locked.ini";
  WriteFile(locked, "[s]\nk=1\n");
  ::chmod(locked.c_str(), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(TIniFile(locked).ReadString("s", "k", "d"), "d");
  }
}

}  // namespace
