// Buffered cache-file processor and the multi-stream writer: byte-exact round trips at several
// buffer sizes, end-of-file, lines, positions and the region writer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "process.h"
#include "viewer/recording/CUnitDVFileManipulator.h"
#include "viewer/recording/CUnitDVUtils.h"

namespace {

// Runs the processor and the writer on real files in fresh temp folders and checks the result from
// outside. A string built beside the calls says what the file must hold, and ReadAll fetches the
// bytes through a plain stream, so a mistake shared by the read and write sides of the class
// cannot cancel out. Accepted bytes may still sit in a buffer, so a test closes, flushes or forces
// a direct write before it looks at the disk. Buffers of 8 or 16 bytes put buffer edges inside
// short data.
std::string ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary that dies at the end of the statement, so the file is flushed and
// closed before a processor opens it.
void WriteAll(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, 0);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Collects error texts through the global dvUtils, so only one log may live at a time. The handler
// captures this, and the destructor must remove it before the object goes.
struct ErrorLog {
  std::vector<std::string> texts;
  ErrorLog() {
    dvUtils->OnError = [this](const std::string& t) { texts.push_back(t); };
  }
  ~ErrorLog() { dvUtils->OnError = nullptr; }
};

class CacheFiles : public testing::TestWithParam<int> {};

TEST_P(CacheFiles, RandomChunksRoundTripByteIdentical) {
  const int bufferSize = GetParam();
  // Seeding from the buffer size gives each parameter a fixed sequence, so a failing run can be
  // repeated.
  std::mt19937 rng(static_cast<unsigned>(bufferSize));
  const std::string name = orvtest::MakeTempDir("cache") + "/data.ycf";
  // Chunks from 0 bytes up to well past the buffer, some larger than it.
  std::string expected;
  TdvCacheFileProcessor w;
  w.SetBufferSize(bufferSize);
  ASSERT_TRUE(w.CreateNewFile(name));
  for (int i = 0; i < 300; ++i) {
    // Every seventh chunk, starting with the first, has 0 to three buffers of bytes (0 to 24 at
    // size 8); the others have 0 to 63.
    const size_t n = rng() % (i % 7 == 0 ? 3u * static_cast<unsigned>(bufferSize) + 1 : 64u);
    const std::string chunk = RandomBytes(rng, n);
    ASSERT_TRUE(w.Write(chunk.data(), static_cast<int32_t>(n)));
    expected += chunk;
    // The position counts accepted bytes, including those still held in the buffer.
    ASSERT_EQ(w.GetPosition(), static_cast<int64_t>(expected.size()));
  }
  ASSERT_TRUE(w.Close());
  EXPECT_FALSE(w.Close());  // twice is harmless
  ASSERT_EQ(ReadAll(name), expected);

  TdvCacheFileProcessor r;
  r.SetBufferSize(bufferSize);
  ASSERT_TRUE(r.OpenRead(name));
  EXPECT_EQ(r.GetFileSize(), static_cast<int64_t>(expected.size()));
  std::string got;
  while (!r.IsEof()) {
    // Asks for 0 to 2 * bufferSize + 16 bytes, 0 to 32 at size 8. A request for 0 returns 0 before
    // the end, so the loop tests IsEof and not the count.
    const int32_t want =
        static_cast<int32_t>(rng() % (2u * static_cast<unsigned>(bufferSize) + 17));
    std::string part(static_cast<size_t>(want), 0);
    const int32_t n = r.Read(part.data(), want);
    ASSERT_GE(n, 0);
    // A short read is allowed only when it has reached the end of the file.
    ASSERT_TRUE(n == want || r.IsEof());
    got.append(part, 0, static_cast<size_t>(n));
    ASSERT_EQ(r.GetPosition(), static_cast<int64_t>(got.size()));
  }
  EXPECT_EQ(got, expected);
  char c;
  EXPECT_EQ(r.Read(&c, 1), 0);
  ASSERT_TRUE(r.Rewind());
  // Skip returns the number of bytes passed over. Starting from 0 after Rewind, the next byte read
  // is the one at index size / 2.
  EXPECT_EQ(r.Skip(static_cast<int32_t>(expected.size() / 2)),
            static_cast<int32_t>(expected.size() / 2));
  EXPECT_EQ(r.Read(&c, 1), 1);
  EXPECT_EQ(c, expected[expected.size() / 2]);
  EXPECT_TRUE(r.Close());
}

// At size 8 many of the small chunks already exceed the buffer; at 5120 and 40960 several of them
// gather in it before it fills.
INSTANTIATE_TEST_SUITE_P(BufferSizes, CacheFiles, testing::Values(8, 5120, 40960));

TEST(CacheFileProcessor, EofTurnsTrueExactlyAtTheEnd) {
  const std::string name = orvtest::MakeTempDir("eof") + "/f.bin";
  WriteAll(name, std::string(21, 'x'));
  for (int size : {8, 5120}) {
    TdvCacheFileProcessor r;
    r.SetBufferSize(size);
    ASSERT_TRUE(r.OpenRead(name));
    char buf[8];
    std::vector<int32_t> counts;
    while (!r.IsEof()) counts.push_back(r.Read(buf, 8));
    // The loop must stop right after the read of 5, since 8 + 8 + 5 = 21. If the end showed only
    // after an empty read, the list would hold two zeros.
    counts.push_back(r.Read(buf, 8));
    EXPECT_EQ(counts, (std::vector<int32_t>{8, 8, 5, 0})) << size;
  }
  // A read of more than the buffer holds returns everything the file has.
  TdvCacheFileProcessor r;
  r.SetBufferSize(8);
  ASSERT_TRUE(r.OpenRead(name));
  std::string all(100, 0);
  EXPECT_EQ(r.Read(all.data(), 100), 21);
  EXPECT_TRUE(r.IsEof());
}

TEST(CacheFileProcessor, LinesSkipEmptyOnes) {
  const std::string name = orvtest::MakeTempDir("lines") + "/l.txt";
  // The first 8 bytes end just after the line end of "b", so "last" starts in a new buffer. It has
  // no line end of its own and must still be returned.
  WriteAll(name, "a\r\n\r\nb\r\nlast");
  TdvCacheFileProcessor r;
  r.SetBufferSize(8);
  ASSERT_TRUE(r.OpenRead(name));
  EXPECT_EQ(r.ReadLine(), "a");
  EXPECT_EQ(r.ReadLine(), "b");
  EXPECT_EQ(r.ReadLine(), "last");
  EXPECT_EQ(r.ReadLine(), "");
}

TEST(CacheFileProcessor, LargeBlockGoesBehindHeldBytes) {
  const std::string name = orvtest::MakeTempDir("large") + "/w.bin";
  TdvCacheFileProcessor w;
  w.SetBufferSize(8);
  ASSERT_TRUE(w.CreateNewFile(name));
  // Three bytes fit into the buffer of 8 and may wait there. The 20-byte block below does not fit,
  // so these must reach the file before it or the order would be wrong.
  ASSERT_TRUE(w.Write("abc", 3));
  // Others may read the file while it is written.
  TdvCacheFileProcessor reader;
  ASSERT_TRUE(reader.OpenRead(name));
  reader.Close();
  const std::string block(20, 'Z');
  ASSERT_TRUE(w.Write(block.data(), 20));
  EXPECT_EQ(ReadAll(name), "abc" + block);  // already in the file, nothing held
  ASSERT_TRUE(w.WriteDouble(1.0));
  ASSERT_TRUE(w.WriteSingle(2.0f));
  EXPECT_FALSE(w.WriteString(""));
  ASSERT_TRUE(w.Flush());
  // 3 + 20 + 8 + 4 = 35: the refused empty string added nothing.
  EXPECT_EQ(w.GetFileSize(), 35);
  // Goes to offset 1 from the start, so "XY" replaces "bc" and the size stays 35.
  ASSERT_TRUE(w.Seek(1, true));
  ASSERT_TRUE(w.WriteString("XY"));
  ASSERT_TRUE(w.Close());
  const std::string got = ReadAll(name);
  ASSERT_EQ(got.size(), 35u);
  EXPECT_EQ(got.substr(0, 3), "aXY");
  double d;
  float f;
  std::memcpy(&d, got.data() + 23, 8);
  std::memcpy(&f, got.data() + 31, 4);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(f, 2.0f);
}

TEST(CacheFileProcessor, OpenFailuresAndRecordCount) {
  ErrorLog log;
  const std::string dir = orvtest::MakeTempDir("open");
  TdvCacheFileProcessor p;
  EXPECT_FALSE(p.OpenRead(dir + "/missing.ydd"));
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_EQ(log.texts[0], "File named " + dir + "/missing.ydd does not exist.");
  EXPECT_EQ(p.GetMode(), cfpNone);
  EXPECT_FALSE(p.OpenWrite(dir + "/missing.ydd"));
  EXPECT_FALSE(p.CreateNewFile(dir + "/no/folder/x.ydd"));
  // Only the Ex form with true makes the missing folders; the plain call above fails on them.
  EXPECT_TRUE(p.CreateNewFileEx(dir + "/made/folder/x.ydd", true));
  EXPECT_TRUE(p.CloseAndDelete());
  EXPECT_FALSE(vcl::FileExists(dir + "/made/folder/x.ydd"));
  EXPECT_FALSE(p.Close());

  WriteAll(dir + "/r.ydd", std::string(100, 0));
  struct Case {
    uint8_t valueSize;
    int64_t records;
  };
  // The expected counts fit records of the value size plus 8 bytes, rounded down: 100 / 16 = 6,
  // 100 / 12 = 8, 100 / 100 = 1. A value size of 0 counts like 8.
  for (const Case c : {Case{8, 6}, Case{0, 6}, Case{4, 8}, Case{92, 1}}) {
    p.ValueSize = c.valueSize;
    ASSERT_TRUE(p.OpenRead(dir + "/r.ydd"));
    EXPECT_EQ(p.GetRecordCount(), c.records) << int(c.valueSize);
    p.Close();
  }
}

TEST(CacheFileProcessor, CursorAtEnd) {
  const std::string name = orvtest::MakeTempDir("cursor") + "/c.bin";
  WriteAll(name, "0123456789");
  TdvCacheFileProcessor r;
  r.SetBufferSize(8);
  EXPECT_TRUE(r.IsCursorAtEnd());  // nothing in the buffer
  ASSERT_TRUE(r.OpenRead(name));
  // No read has been made, yet the buffer is filled: OpenRead loads the first 8 bytes, and
  // ReadNextBuffer below moves on to offset 8.
  r.Cursor = r.GetBuffer() + 7;
  EXPECT_FALSE(r.IsCursorAtEnd());
  r.Cursor = r.GetBuffer() + 8;
  EXPECT_TRUE(r.IsCursorAtEnd());
  ASSERT_TRUE(r.ReadNextBuffer());
  EXPECT_EQ(r.GetBufferStart(), 8);
  EXPECT_EQ(r.GetBufferFill(), 2);
  // Only 2 of the 10 bytes are left for the second buffer, so the end is measured by its fill and
  // not by its capacity.
  r.Cursor = r.GetBuffer() + 2;
  EXPECT_TRUE(r.IsCursorAtEnd());
  EXPECT_FALSE(r.ReadNextBuffer());
}

TEST(CacheFileProcessor, RelativeSeekWhileReadingCountsFromTheBytesHandedOut) {
  const std::string dir = orvtest::MakeTempDir("cfp-seek");
  const std::string name = dir + "/s.bin";
  std::string bytes(300, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  WriteAll(name, bytes);
  // Seeks forward, back and to the end of a buffer, from positions inside and at its edge.
  struct Case {
    int first, offset;
  } cases[] = {{5, 10}, {5, -3}, {16, 0}, {16, 1}, {20, -20}, {31, 100}};
  for (const Case& c : cases) {
    TdvCacheFileProcessor r;
    r.SetBufferSize(16);
    ASSERT_TRUE(r.OpenRead(name));
    std::string head(static_cast<size_t>(c.first), 0);
    ASSERT_EQ(r.Read(head.data(), c.first), c.first);
    // After a read of 5 the buffer has taken 16 bytes from the file. A seek by 10 must land on 15,
    // counted from the 5 handed out, and not on 26.
    ASSERT_TRUE(r.Seek(c.offset, false)) << c.first << " " << c.offset;
    const int at = c.first + c.offset;
    EXPECT_EQ(r.GetPosition(), at);
    uint8_t b = 0;
    ASSERT_EQ(r.Read(&b, 1), 1);
    EXPECT_EQ(b, static_cast<uint8_t>(at)) << c.first << " " << c.offset;
  }
}

TEST(CacheFileProcessor, BufferSizeIsKeptWhileAFileIsOpen) {
  const std::string dir = orvtest::MakeTempDir("cfp-size");
  TdvCacheFileProcessor p;
  p.SetBufferSize(64);
  ASSERT_TRUE(p.CreateNewFile(dir + "/w.bin"));
  // Ignored while the file is open; the same call after Close takes effect.
  p.SetBufferSize(8);
  EXPECT_EQ(p.GetBufferSize(), 64);
  const char text[] = "0123456789abcdefghij";
  ASSERT_TRUE(p.Write(text, 20));
  ASSERT_TRUE(p.Close());
  EXPECT_EQ(ReadAll(dir + "/w.bin"), std::string(text, 20));
  p.SetBufferSize(8);
  EXPECT_EQ(p.GetBufferSize(), 8);
}

TEST(MultiCacheWriter, RegionsInAnyOrder) {
  const std::string name = orvtest::MakeTempDir("multi") + "/m.mat";
  TdvMultiCacheWriter w;
  w.BufferSize = 16;
  EXPECT_FALSE(w.Write("x", 1));  // no current stream
  ASSERT_TRUE(w.CreateNewFile(name));
  TdvCacheObject* header = w.GetCurrent();
  ASSERT_NE(header, nullptr);
  // The argument is the stream's start offset in the file. Streams may be added in any order.
  TdvCacheObject* second = w.AddObject(100);
  TdvCacheObject* first = w.AddObject(40);
  // Later regions first, in small pieces and in blocks larger than the buffer.
  w.SelectObject(second);
  std::string secondBytes;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(w.WriteInteger(i));
    secondBytes.append(reinterpret_cast<const char*>(&i), 4);
  }
  ASSERT_TRUE(first->WriteString(std::string(50, 'F')));
  // Stored low byte first, so EF BE is expected at offset 90.
  ASSERT_TRUE(first->WriteWord(0xBEEF));
  ASSERT_TRUE(w.FlushAll());
  ASSERT_TRUE(first->WriteDouble(2.5));
  w.SelectObject(header);
  // Two words and three bytes fill offsets 0 to 6. Nothing writes 7 to 39, and that gap reads back
  // as zeros.
  ASSERT_TRUE(w.WriteWords({1, 2}));
  ASSERT_TRUE(w.WriteBytes({9, 9, 9}));
  EXPECT_FALSE(w.WriteString(""));
  // The position is an offset in the whole file. It ends at 100, exactly where the second region
  // begins.
  EXPECT_EQ(first->GetPosition(), 40 + 50 + 2 + 8);
  ASSERT_TRUE(w.Close());
  EXPECT_FALSE(w.Write("x", 1));

  const std::string got = ReadAll(name);
  ASSERT_EQ(got.size(), 140u);
  EXPECT_EQ(got.substr(0, 7), std::string("\x01\x00\x02\x00\x09\x09\x09", 7));
  EXPECT_EQ(got.substr(7, 33), std::string(33, '\0'));
  EXPECT_EQ(got.substr(40, 50), std::string(50, 'F'));
  EXPECT_EQ(got.substr(90, 2), "\xEF\xBE");
  double d;
  std::memcpy(&d, got.data() + 92, 8);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(got.substr(100, 40), secondBytes);
}

TEST(MultiCacheWriter, StreamAtTheEndAndUnknownStream) {
  const std::string name = orvtest::MakeTempDir("multi2") + "/e.bin";
  TdvMultiCacheWriter w;
  ASSERT_TRUE(w.CreateNewFile(name));
  ASSERT_TRUE(w.WriteString("head"));
  // Puts "head" into the file first, so that the end found by MoveToEnd is 4.
  ASSERT_TRUE(w.FlushCurrent());
  TdvCacheObject* tail = w.AddObject(0);
  tail->MoveToEnd();
  EXPECT_EQ(tail->FileOffset, 4);
  ASSERT_TRUE(tail->WriteString("tail"));
  // Constructing an object with the writer does not enter it in the writer's list, as AddObject
  // does.
  TdvCacheObject stranger(&w);
  w.SelectObject(&stranger);  // not one of the writer's: the current one stays
  ASSERT_TRUE(w.WriteString("!"));
  ASSERT_TRUE(w.Close());
  // Streams flush in list order: stream 0 puts "!" at offset 4, the tail stream then its bytes.
  EXPECT_EQ(ReadAll(name), "headtail");
}

}  // namespace
