// The security library template tool loaded by handle, on writer-made templates and libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "SecurityLibraryWriter.h"
#include "Toldrum.h"
#include "win/files.h"
#include "win/imports.h"
#include "win/library.h"

namespace {

using namespace toldrumtest;
namespace fs = std::filesystem;

// The output folder: the test programs sit in its tests/ folder.
std::string OutFolder() {
  // The folder is worked out once and kept, so the later chdir calls cannot change what the tests
  // get.
  static const std::string path = fs::path(win::GetProgramFolder()).parent_path().string();
  return path;
}

// Fixture that owns a work tree and one loaded copy of the library. LoadIn must run before a test
// uses create, read or update, which are null until then.
class ToldrumTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(OutFolder()) / "toldrum_work";
    // Clears what an interrupted run may have left, so no old template or output file can affect a
    // result.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "load");
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override {
    Unload();
    // Steps out of the work tree before deleting it, so the process is not left in a removed
    // current directory.
    ASSERT_EQ(::chdir(OutFolder().c_str()), 0);
    fs::remove_all(dir_);
  }
  // Loads the library with `folder` as the current directory, then moves elsewhere.
  void LoadIn(const fs::path& folder) {
    // Releases the earlier module first; otherwise its handle would be overwritten and never
    // freed.
    Unload();
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    module_ = win::LoadLibrary((OutFolder() + "/Toldrum.so").c_str());
    // Separates the load folder from the current directory: a relative output name then lands in
    // elsewhere, while the template must come from the folder current at load time.
    ASSERT_EQ(::chdir((dir_ / "elsewhere").c_str()), 0);
    ASSERT_NE(module_, nullptr);
    win::ImportTable t(module_);
    t.Bind(create, "CreateSecurityDllFromTemplate")
        .Bind(read, "ReadSecurityInfoStructure")
        .Bind(update, "UpdateSecurityInfoStructure");
    ASSERT_TRUE(t.Ok()) << t.Error();
  }
  // Clearing the handle makes a second call do nothing. The three function pointers keep their old
  // addresses, so they must not be called until LoadIn binds them again.
  void Unload() {
    if (module_) win::FreeLibrary(module_);
    module_ = nullptr;
  }
  // Reusing a name replaces the earlier file. Offsets are appended, so pass an empty vector if
  // indexes are to match the sections.
  std::string Lib(const ImageLayout& layout, const char* name = "lib.dll",
                  std::vector<uint32_t>* offsets = nullptr) {
    const std::string p = (dir_ / name).string();
    WriteFile(p, BuildImage(layout, offsets));
    return p;
  }
  // The section table starts at 128 + 24 + 224 = 376 and its three headers end at 496, rounded up
  // to 512. Raw data therefore lies at 512, 1024 (.secsgm) and 1536, in a file of 2048 bytes.
  static ImageLayout Standard() {
    ImageLayout s;
    s.sections = {{".text", 512}, {".secsgm", 512}, {".data", 512}};
    return s;
  }
  static SecurityInfoRecord Record() {
    SecurityInfoRecord r;
    // As 13 is odd, the 222 values modulo 256 all differ, so a shifted or swapped byte shows up in
    // a comparison.
    for (int i = 0; i < 222; ++i) r.bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    return r;
  }

  Toldrum_CreateSecurityDllFromTemplate create = nullptr;
  Toldrum_ReadSecurityInfoStructure read = nullptr;
  Toldrum_UpdateSecurityInfoStructure update = nullptr;
  fs::path dir_;
  win::HMODULE module_ = nullptr;
};

TEST_F(ToldrumTest, CreateCopiesTheTemplateOfTheLoadFolder) {
  const Bytes tpl = BuildImage(Standard());
  WriteFile((dir_ / "load" / "sectempl.ashcombe").string(), tpl);
  LoadIn(dir_ / "load");
  EXPECT_EQ(create("new.dll"), 0);
  EXPECT_EQ(ReadFile((dir_ / "elsewhere" / "new.dll").string()), tpl);
  // An existing file is left as it is.
  WriteFile((dir_ / "elsewhere" / "other.dll").string(), {1, 2, 3});
  EXPECT_EQ(create("other.dll"), 8);
  EXPECT_EQ(ReadFile((dir_ / "elsewhere" / "other.dll").string()), (Bytes{1, 2, 3}));
  EXPECT_EQ(create("new.dll"), 8);
  EXPECT_EQ(ReadFile((dir_ / "elsewhere" / "new.dll").string()), tpl);

  // No template where the library was loaded; an empty template.
  LoadIn(dir_ / "elsewhere");
  // Result 4 means the template is missing; 8 covers both an existing target and, below, an empty
  // template.
  EXPECT_EQ(create("third.dll"), 4);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "third.dll"));
  WriteFile((dir_ / "elsewhere" / "sectempl.ashcombe").string(), {});
  LoadIn(dir_ / "elsewhere");
  EXPECT_EQ(create("fourth.dll"), 8);

  // A load folder far longer than 200 characters is kept whole.
  fs::path deep = dir_;
  // Six names of 50 letters with their separators add 306 characters, while each name stays short
  // enough for the file system.
  for (int i = 0; i < 6; ++i) deep /= std::string(50, char('a' + i));
  fs::create_directories(deep);
  WriteFile((deep / "sectempl.ashcombe").string(), tpl);
  ASSERT_GT(deep.string().size(), 300u);
  LoadIn(deep);
  EXPECT_EQ(create("deep.dll"), 0);
  EXPECT_EQ(ReadFile((dir_ / "elsewhere" / "deep.dll").string()), tpl);
}

TEST_F(ToldrumTest, UpdateThenReadGivesTheRecordBack) {
  LoadIn(dir_ / "load");
  std::vector<uint32_t> offsets;
  const std::string lib = Lib(Standard(), "lib.dll", &offsets);
  const Bytes before = ReadFile(lib);
  const SecurityInfoRecord handed = Record();
  // Update rewrites the buffer it is given, so the original stays in handed for the comparisons.
  SecurityInfoRecord r = handed;
  ASSERT_EQ(update(lib.c_str(), &r), 0);
  const Bytes after = ReadFile(lib);
  ASSERT_EQ(after.size(), before.size());
  const uint32_t at = offsets[1];
  // Only the 223 bytes at the raw offset change, and the caller's buffer holds what is stored.
  for (size_t i = 0; i < after.size(); ++i)
    if (i < at || i >= at + 223) ASSERT_EQ(after[i], before[i]) << i;
  EXPECT_EQ(Bytes(after.begin() + at, after.begin() + at + 222), Bytes(r.bytes, r.bytes + 222));
  // Bytes 220 and 221 are stored unchanged, and the extra 223rd byte repeats byte 220: here 49,
  // 62, 49 at file offsets 1244 to 1246. The 220 bytes before them are stored in altered form,
  // which read must undo.
  EXPECT_EQ(after[at + 220], handed.bytes[220]);
  EXPECT_EQ(after[at + 221], handed.bytes[221]);
  EXPECT_EQ(after[at + 222], handed.bytes[220]);
  EXPECT_NE(Bytes(r.bytes, r.bytes + 220), Bytes(handed.bytes, handed.bytes + 220));
  SecurityInfoRecord back{};
  ASSERT_EQ(read(lib.c_str(), &back), 0);
  EXPECT_EQ(Bytes(back.bytes, back.bytes + 222), Bytes(handed.bytes, handed.bytes + 222));
}

TEST_F(ToldrumTest, LookupTable) {
  LoadIn(dir_ / "load");
  struct Case {
    const char* what;
    std::function<ImageLayout()> layout;
    uint8_t readResult, updateResult;
  };
  const Case cases[] = {
      {"no .secsgm",
       [] {
         ImageLayout s;
         s.sections = {{".text"}, {".data"}};
         return s;
       },
       7, 5},
      {".secsgmX",
       [] {
         ImageLayout s;
         // This name fills all 8 bytes of the header field with no terminator, so matching just
         // the first seven characters would wrongly accept it.
         s.sections = {{".secsgmX"}};
         return s;
       },
       7, 5},
      {"optional header 0",
       [] {
         ImageLayout s = Standard();
         // Moves the section table to 128 + 24 = 152; with 240 below it starts at 392. Both are
         // found only if the lookup uses the size field instead of assuming 224.
         s.optionalHeaderSize = 0;
         return s;
       },
       0, 0},
      {"optional header 240",
       [] {
         ImageLayout s = Standard();
         s.optionalHeaderSize = 240;
         return s;
       },
       0, 0},
      {"count 0xFFFF",
       [] {
         ImageLayout s = Standard();
         s.sections = {{".text"}};
         // The header claims 65535 sections, a table of 2,621,400 bytes, in a file of 1024 bytes
         // with one real section.
         s.countOverride = 0xFFFF;
         return s;
       },
       7, 5},
      {"raw size 100",
       [] {
         ImageLayout s;
         // Raw data starts at 512 and the file ends at 612, too little for a 222-byte record.
         s.sections = {{".secsgm", 100}};
         return s;
       },
       4, 5},
      {"raw pointer 0",
       [] {
         ImageLayout s;
         // The data is still written, but the header points to 0. Read reports success and leaves
         // the buffer as it was, while update refuses.
         s.sections = {{".secsgm", 512, {}, true}};
         return s;
       },
       0, 5},
  };
  for (const auto& c : cases) {
    const std::string lib = Lib(c.layout());
    SecurityInfoRecord r = Record();
    EXPECT_EQ(read(lib.c_str(), &r), c.readResult) << c.what;
    const SecurityInfoRecord untouched = Record();
    if (std::string(c.what) == "raw pointer 0")
      EXPECT_EQ(Bytes(r.bytes, r.bytes + 222), Bytes(untouched.bytes, untouched.bytes + 222));
    r = Record();
    EXPECT_EQ(update(lib.c_str(), &r), c.updateResult) << c.what;
  }
}

TEST_F(ToldrumTest, FilesThatAreNoSecurityLibrary) {
  LoadIn(dir_ / "load");
  SecurityInfoRecord r = Record();
  // The tool's own binary serves as an ordinary file that is not a security library.
  EXPECT_EQ(read((OutFolder() + "/Toldrum.so").c_str(), &r), 7);
  WriteFile((dir_ / "empty.dll").string(), {});
  EXPECT_EQ(read((dir_ / "empty.dll").c_str(), &r), 2);
  EXPECT_EQ(read((dir_ / "missing.dll").c_str(), &r), 1);
  EXPECT_EQ(update((dir_ / "missing.dll").c_str(), &r), 5);
  const std::string lib = Lib(Standard());
  EXPECT_EQ(read(lib.c_str(), nullptr), 9);

  // Cut and crafted headers: the NT offset, the headers or the table past the end.
  Bytes image = BuildImage(Standard());
  struct Cut {
    const char* what;
    std::function<void(Bytes&)> craft;
  };
  // The intact image has 2048 bytes. A cut at 61 splits the offset field at 60, and one at 426
  // leaves one whole section header and 10 bytes of .secsgm's. Offset 0xFFFFFFF0 plus 24 wraps to
  // 8 in 32 bits, so a bounds check needs wider arithmetic.
  const Cut cuts[] = {
      {"MZ only", [](Bytes& b) { b.resize(2); }},
      {"DOS header cut", [](Bytes& b) { b.resize(61); }},
      {"NT offset past the end", [](Bytes& b) { Put32(b, 60, 0xFFFFFFF0u); }},
      {"NT headers cut", [](Bytes& b) { b.resize(0x80 + 10); }},
      {"section table cut", [](Bytes& b) { b.resize(0x80 + 24 + 224 + 50); }},
      {"optional header past the end", [](Bytes& b) { Put16(b, 0x80 + 20, 0xFFFF); }},
  };
  for (const auto& c : cuts) {
    // Each case starts from a fresh copy, so cuts do not add up.
    Bytes b = image;
    c.craft(b);
    WriteFile((dir_ / "cut.dll").string(), b);
    EXPECT_EQ(read((dir_ / "cut.dll").c_str(), &r), 7) << c.what;
    EXPECT_EQ(update((dir_ / "cut.dll").c_str(), &r), 5) << c.what;
  }
  // The record 100 bytes before the end: read 4, update 5.
  ImageLayout last;
  last.sections = {{".secsgm", 512}};
  Bytes b = BuildImage(last);
  // The file shrinks from 1024 to 612 bytes while the header still promises 512 raw bytes, so the
  // file's real end must be checked too.
  b.resize(b.size() - 412);
  WriteFile((dir_ / "short.dll").string(), b);
  EXPECT_EQ(read((dir_ / "short.dll").c_str(), &r), 4);
  EXPECT_EQ(update((dir_ / "short.dll").c_str(), &r), 5);
}

TEST_F(ToldrumTest, FirstOfTwoSectionsAndAReaderDenyingWriters) {
  LoadIn(dir_ / "load");
  ImageLayout s;
  s.sections = {{".secsgm", 512}, {".secsgm", 512}};
  std::vector<uint32_t> offsets;
  const std::string lib = Lib(s, "two.dll", &offsets);
  SecurityInfoRecord r = Record();
  ASSERT_EQ(update(lib.c_str(), &r), 0);
  const Bytes after = ReadFile(lib);
  EXPECT_EQ(Bytes(after.begin() + offsets[0], after.begin() + offsets[0] + 222),
            Bytes(r.bytes, r.bytes + 222));
  // The second section keeps its own fill pattern, which shows that update stopped at the first
  // match.
  EXPECT_NE(Bytes(after.begin() + offsets[1], after.begin() + offsets[1] + 222),
            Bytes(r.bytes, r.bytes + 222));

  // This handle shares reading but not writing, so while it is open update gets 3 and read still
  // succeeds.
  const int reader =
      win::OpenFileShared(lib.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
  ASSERT_GE(reader, 0);
  r = Record();
  EXPECT_EQ(update(lib.c_str(), &r), 3);
  SecurityInfoRecord back{};
  EXPECT_EQ(read(lib.c_str(), &back), 0);
  ::close(reader);
}

}  // namespace
