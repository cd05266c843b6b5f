// The reader component: loading, caching of files from removable drives, the file list and
// closing.
#include <filesystem>

#include "MdfTestSupport.h"
#include "../RemovableDrive.h"
#include "viewer/formats/MDFSignalSet.h"
#include "win/files.h"

using namespace mdffx;

namespace {

// The two records hold the raw bytes 1 and 2 and the channel has no conversion, so record 0 reads
// 1 and record 1 reads 2. The tests below use these values to tell that the data itself was read,
// not just the structure.
File SmallFile() {
  mdffx::Channel c;
  c.Name = "v";
  c.Bits = 8;
  return OneChannelFile(c, {{1}, {2}});
}

}  // namespace

TEST_F(MdfTest, LoadingTheSameFileTwiceInAnyCase) {
  const std::string path = Write(SmallFile(), "Same.dat");
  // The blanks around the path must not count as part of the name, or the two later loads would
  // not be recognised as the same file.
  ASSERT_TRUE(Reader.LoadFile("  " + path + " "));
  std::string upper = path;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 in a directory name can give.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(Reader.LoadFile(upper));
  EXPECT_FALSE(Reader.LoadFile(path));
  EXPECT_EQ(Infos, (std::vector<std::string>(2, "Loading file canceled. File is already loaded.")));
  EXPECT_EQ(Reader.GetFileCount(), 1);
}

TEST_F(MdfTest, FileListIsSortedAndClosedWithNotice) {
  Write(SmallFile(), "b.dat");
  Write(SmallFile(), "A.dat");
  ASSERT_TRUE(Reader.LoadFile(Dir + "/b.dat"));
  ASSERT_TRUE(Reader.LoadFile(Dir + "/A.dat"));
  // Loaded as b then A, the files are listed as A.dat at 0 and b.dat at 1, so the index of an open
  // file can shift when another one is loaded.
  EXPECT_EQ(Reader.GetFile(0)->ShortName, "A.dat");
  EXPECT_EQ(Reader.GetFile(1)->ShortName, "b.dat");
  std::vector<std::string> removed;
  // The name is copied inside the callback, while the root still exists. Both ways of closing must
  // give the notice: CloseRoot on index 1 reports b.dat, then CloseAll reports the A.dat that is
  // left.
  Reader.OnBeforeRemoveMDF = [&](TmdfRoot* R) { removed.push_back(R->ShortName); };
  // With two files loaded, index 5 is out of range: the call returns false and adds no name to the
  // list.
  EXPECT_FALSE(Reader.CloseFile(5));
  EXPECT_TRUE(Reader.CloseRoot(Reader.GetFile(1)));
  Reader.CloseAll();
  EXPECT_EQ(removed, (std::vector<std::string>{"b.dat", "A.dat"}));
  EXPECT_EQ(Reader.GetFileCount(), 0);
}

TEST_F(MdfTest, MissingAndUnreadableFiles) {
  EXPECT_FALSE(Reader.LoadFile(Dir + "/none.dat"));
  EXPECT_EQ(Errors, std::vector<std::string>{"File does not exist."});
  Errors.clear();
  const std::string junk = Dir + "/junk.dat";
  Save(std::vector<uint8_t>(100, 'x'), junk);
  EXPECT_FALSE(Reader.LoadFile(junk));
  // Each level adds its own message, innermost first, so one bad identifier gives three messages
  // in exactly this order.
  EXPECT_EQ(Errors,
            (std::vector<std::string>{"Identification block: File identifier is invalid.",
                                      "Identification block cannot be read.",
                                      "MDF structure cannot be read. File is not loaded."}));
  EXPECT_EQ(Reader.GetFileCount(), 0);
}

TEST_F(MdfTest, ReadOnlyFileIsMadeWritableAndRead) {
  const std::string path = Write(SmallFile());
  win::SetFileAttributes(path.c_str(), win::FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(Reader.LoadFile(path));
  EXPECT_EQ(win::GetFileAttributes(path.c_str()) & win::FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(MdfTest, RemovableDriveFilesAreCachedAndNotesStayInMemory) {
  RemovableDrive drive;
  const std::string cache = Dir + "/cache/";
  std::filesystem::create_directories(cache);
  // The temp folder must be set before the load, because the copy is made while loading.
  GetDvUtils()->SetTempFolder(cache);
  std::filesystem::create_directories(Dir + "/removable");
  const std::string path = Write(SmallFile(), "removable/drive1.dat");

  ASSERT_TRUE(Reader.LoadFile(path));
  TmdfRoot* root = Reader.GetFile(0);
  EXPECT_TRUE(root->IsCachedCopy());
  EXPECT_EQ(root->FileName, cache + "drive1.dat");
  // The root is found by the path on the drive although its FileName names the copy. That is why a
  // second load of the drive path is still refused as a duplicate.
  EXPECT_EQ(Reader.FindFile(path), root);
  EXPECT_EQ(Reader.FindFile(cache + "drive1.dat"), nullptr);
  EXPECT_FALSE(Reader.LoadFile(path));  // already loaded
  root->FindSignalByName("v")->WriteNote("kept in memory", 1);
  EXPECT_EQ(root->FindSignalByName("v")->ReadNote(1), "kept in memory");
  Reader.CloseAll();
  // Closing is the last moment at which a note could be written out, so the check for a notes file
  // beside the copy and beside the source comes after CloseAll.
  EXPECT_FALSE(std::filesystem::exists(cache + "drive1 notes.ini"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/removable/drive1 notes.ini"));

  // The first copy stays, so the second open makes "(cached 1)", a third "(cached 1) (cached 2)".
  ASSERT_TRUE(Reader.LoadFile(path));
  EXPECT_EQ(Reader.GetFile(0)->FileName, cache + "drive1 (cached 1).dat");
  Reader.CloseAll();
  ASSERT_TRUE(Reader.LoadFile(path));
  EXPECT_EQ(Reader.GetFile(0)->FileName, cache + "drive1 (cached 1) (cached 2).dat");
  EXPECT_EQ(Value(Reader.GetFile(0)->FindSignalByName("v"), 1), 2);
}

TEST_F(MdfTest, MessagesCanBeSuppressedForABatch) {
  Reader.SuppressMessages();
  EXPECT_FALSE(Reader.LoadFile(Dir + "/none.dat"));
  Reader.RestoreMessages();
  // Messages raised while suppressed are dropped, not held back: the list is still empty after the
  // restore, and the next failure adds exactly one.
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(Reader.LoadFile(Dir + "/none.dat"));
  EXPECT_EQ(Errors.size(), 1u);
}

TEST_F(MdfTest, IsMdfSignal) {
  TmdfRoot* root = Load(SmallFile());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(IsMdfSignal(root->Channels[0]));
  EXPECT_FALSE(IsMdfSignal(nullptr));
  EXPECT_FALSE(IsMdfSignal(root));
}

TEST_F(MdfTest, CacheSizeBelowOneByteIsRefusedAndTheOldOneKept) {
  const std::string path = Write(SmallFile(), "c.dat");
  ASSERT_TRUE(Reader.LoadFile(path));
  Reader.SetCacheSize(64);
  // INT32_MIN has no positive counterpart in 32 bits, so a check that negates the size would miss
  // it. Zero is refused as well, which makes 1 the smallest size accepted.
  for (int32_t refused : {0, -1, -5120, INT32_MIN}) {
    SCOPED_TRACE(refused);
    Reader.SetCacheSize(refused);
    EXPECT_EQ(Reader.GetCacheSize(), 64);
    // A refused size must leave both the reader's setting and the buffer of a file already open as
    // they were.
    EXPECT_EQ(Reader.GetFile(0)->Cache.size(), 64u);
  }
  Reader.SetCacheSize(1);
  EXPECT_EQ(Reader.GetCacheSize(), 1);
  // A file opened after a refused size reads through the size kept.
  Reader.SetCacheSize(64);
  Reader.SetCacheSize(-7);
  const std::string other = Write(SmallFile(), "d.dat");
  ASSERT_TRUE(Reader.LoadFile(other));
  TmdfRoot* root = Reader.FindFile(other);
  EXPECT_EQ(root->Cache.size(), 64u);
  EXPECT_EQ(Value(root->FindSignalByName("v"), 1), 2);
}

TEST_F(MdfTest, SignalSetsOfTheReaderAndRangeReadOfASetWithoutOne) {
  // Both settings are given before NewSignalSet, since the set takes them over when it is made.
  Reader.PointBuffer = 100;
  Reader.ReadMethod = mdfrmBuffersAndEvents;
  int events = 0;
  Reader.OnReadData = [&events](TmdfCN*, TmdfCN*, int) { ++events; };
  auto empty = Reader.NewSignalSet();
  EXPECT_EQ(empty->Reader, &Reader);
  EXPECT_EQ(empty->Capacity, 100);
  EXPECT_EQ(empty->ReadMethod, mdfrmBuffersAndEvents);
  EXPECT_EQ(empty->GetCount(), 0);
  const std::string path = Write(SmallFile(), "s.dat");
  ASSERT_TRUE(Reader.LoadFile(path));
  TmdfRoot* root = Reader.FindFile(path);
  Reader.SelectAll(false);
  EXPECT_EQ(Reader.NewSelectedSignalSet()->GetCount(), 0);
  Reader.SelectAll(true);
  auto selected = Reader.NewSelectedSignalSet();
  TmdfCN* v = root->FindSignalByName("v");
  // The count of data signals leaves out the time channel: it is 1 although the set contains both
  // v and the time channel of its group.
  ASSERT_EQ(selected->GetDataSignalCount(), 1);
  EXPECT_TRUE(selected->Contains(v));
  EXPECT_TRUE(selected->Contains(v->Group->TimeChannel)) << "the group's time channel comes along";
  selected->ReadData(2, 0, 0.02);
  EXPECT_GT(events, 0);
  // A set made without a reader reads its channels through the reader of their file.
  TmdfSignalSet bare(nullptr);
  bare.Add(v);
  // The range 0 to 0.02 covers both records, which lie at 0 and 0.01, so the first buffered value
  // is the 1 of record 0.
  bare.ReadData(2, 0, 0.02);
  EXPECT_GT(bare.FindBuffer(v)->Count, 0);
  EXPECT_EQ(bare.FindBuffer(v)->GetPhysValue(0), 1);
}
