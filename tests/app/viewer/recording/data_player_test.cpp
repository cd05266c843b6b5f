// Logger-simulation files: the writer's layout read back by an independent decoder
// (tests/tools/yvrread.py), the packed dates, and failed writes reported by Close.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_size_limit.h"
#include "process.h"
#include "vcl/DateUtils.h"
#include "viewer/recording/OrvathDataPlayer.h"

namespace {

std::string RunCommand(const std::string& Cmd) {
  std::string out;
  if (FILE* p = popen((Cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out = "FAILED: " + out;
  }
  return out;
}

TdsRecord Frame(int i) {
  TdsRecord r;
  r.Identifier = 0x100u + static_cast<uint32_t>(i);
  r.Channel = static_cast<uint8_t>(i % 2);
  r.TimeMs = static_cast<uint32_t>(10 * i);
  for (int k = 0; k < 8; ++k) r.Data[static_cast<size_t>(k)] = static_cast<uint8_t>(i + k);
  return r;
}

}  // namespace

TEST(DataPlayer, PacksDatesAsTheDeviceReadsThem) {
  EXPECT_EQ(PackDsDateTime(vcl::EncodeDateTime(2024, 3, 1, 10, 20, 30, 0)), 0x794A0998u);
  EXPECT_EQ(PackDsDateTime(vcl::EncodeDateTime(2024, 3, 1, 10, 20, 30, 0)),
            24u | 3u << 7 | 1u << 11 | 10u << 16 | 20u << 20 | 30u << 26);
  // Hours from 16 on overlap the minute's lowest bit, as the layout has it.
  EXPECT_EQ(PackDsDateTime(vcl::EncodeDateTime(2000, 1, 1, 16, 0, 0, 0)) & (1u << 20), 1u << 20);
}

TEST(DataPlayer, WritesBlocksOf28RecordsThatTheDecoderReadsBack) {
  const std::string dir = orvtest::MakeTempDir("yvr");
  const std::string path = dir + "/run.yvr";
  TdsHeader h;
  h.HeaderWord = 0x1234;
  h.HeaderValue = 77;
  h.HeaderBlock[0] = 0xAB;
  h.DateTimeA = vcl::EncodeDateTime(2024, 3, 1, 10, 20, 30, 0);
  h.TextA = std::string(50, 'x');  // cut to 40
  h.TextB = "";                    // 20 zero bytes
  TdsFileWriter w;
  ASSERT_TRUE(w.Open(path, h));
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(w.WriteRecord(Frame(i)));
  ASSERT_TRUE(w.Close());
  EXPECT_FALSE(w.Close());                             // nothing open
  EXPECT_EQ(std::filesystem::file_size(path), 1042u);  // header, one full block, one record

  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 3), "YVR");
  EXPECT_EQ(bytes.substr(48, 40), std::string(40, 'x'));  // text A after 45 bytes of fields
  EXPECT_EQ(bytes.substr(96, 20), std::string(20, '\0'));

  const std::string out =
      RunCommand("/usr/bin/python3 " + orvtest::SourceDir() + "/tests/tools/yvrread.py '" + path +
                 "' | /usr/bin/python3 -c \"import json,sys; d=json.load("
                 "sys.stdin); r=d['records']; h=d['header']; print(len(r), "
                 "r[28]['id'], r[28]['time'], r[28]['data'], r[27]['channel'], "
                 "h['word'], h['value'], h['dateA']['packed'], len(h['textA']))\"");
  EXPECT_EQ(out, "29 284 280 1c1d1e1f20212223 1 4660 77 2034895256 40\n");
}

TEST(DataPlayer, AFailedWriteMakesCloseFalse) {
  // A file size limit makes the writes past 600 bytes fail as a full disk would.
  const std::string path = orvtest::MakeTempDir("yvr") + "/full.yvr";
  TdsFileWriter w;
  ASSERT_TRUE(w.Open(path, TdsHeader{}));
  bool all = true, closed = true;
  {
    orvtest::FileSizeLimit limit(600);
    ASSERT_TRUE(limit.Set());
    for (int i = 0; i < 1000; ++i) all = w.WriteRecord(Frame(i)) && all;
    closed = w.Close();
  }
  EXPECT_FALSE(all);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(w.Open(orvtest::MakeTempDir("yvr") + "/no/such/folder/x.yvr", TdsHeader{}));
}
