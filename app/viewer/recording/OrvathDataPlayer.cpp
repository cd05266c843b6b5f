/*
 * Lays out a .yvr file byte by byte: Open builds the header in memory, WriteRecord packs each
 * frame and Close ends the file. Open has to come first, since it resets the block counter and the
 * failure flag that the other two rely on. Each write goes through Put, which remembers a failure
 * for Close to report.
 */
#include "viewer/recording/OrvathDataPlayer.h"

#include <algorithm>
#include <cstring>

#include "vcl/SysUtils.h"

uint32_t PackDsDateTime(vcl::TDateTime DateTime) {
  uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  vcl::DecodeDate(DateTime, y, mo, d);
  vcl::DecodeTime(DateTime, h, mi, s, ms);
  // 2024-03-05 at midnight packs to 24 + 384 + 10240 = 10648; the year stays clear of the month's
  // bits up to 2127.
  const uint32_t year = static_cast<uint32_t>(y - 2000) & 0xFFFFu;
  return year | uint32_t{mo} << 7 | uint32_t{d} << 11 | uint32_t{h} << 16 | uint32_t{mi} << 20 |
         uint32_t{s} << 26;
}

TdsFileWriter::~TdsFileWriter() {
  if (IsOpen()) FFile.Close();
}

bool TdsFileWriter::Put(const void* Data, int32_t Count) {
  // The flag stays set, so later writes report false too, even when they succeed.
  if (!FFile.Write(Data, Count)) FFailed = true;
  return !FFailed;
}

namespace {

// A text in a fixed field: cut to Size characters, the rest zero.
std::vector<uint8_t> FixedText(const std::string& Text, size_t Size) {
  std::vector<uint8_t> out(Size, 0);
  std::memcpy(out.data(), Text.data(), std::min(Size, Text.size()));
  return out;
}

}  // namespace

bool TdsFileWriter::Open(const std::string& FileName, const TdsHeader& Header) {
  if (IsOpen()) FFile.Close();
  FFailed = false;
  FCounter = 0;
  if (!FFile.CreateNewFile(FileName)) return false;
  std::vector<uint8_t> h;
  h.reserve(kDsHeaderSize);
  auto add = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    h.insert(h.end(), b, b + n);
  };
  add("YVR", 3);
  add(&Header.HeaderWord, 2);
  add(&Header.HeaderByte1, 1);
  add(&Header.HeaderValue, 4);
  add(&Header.HeaderByte2, 1);
  add(&Header.HeaderByte3, 1);
  add(Header.HeaderBlock.data(), Header.HeaderBlock.size());
  const uint32_t a = PackDsDateTime(Header.DateTimeA);
  add(&a, 4);
  const auto textA = FixedText(Header.TextA, 40);
  add(textA.data(), textA.size());
  add(&Header.HeaderValue2, 4);
  const uint32_t b = PackDsDateTime(Header.DateTimeB);
  add(&b, 4);
  const auto textB = FixedText(Header.TextB, 20);
  add(textB.data(), textB.size());
  // The fields above take 116 bytes, so 396 zeros follow.
  h.resize(kDsHeaderSize, 0);
  return Put(h.data(), static_cast<int32_t>(h.size()));
}

bool TdsFileWriter::WriteRecord(const TdsRecord& Record) {
  if (!IsOpen()) return false;
  uint8_t r[kDsRecordSize];
  std::memcpy(r, &Record.Identifier, 4);
  r[4] = Record.Channel;
  r[5] = Record.Length;
  std::memcpy(r + 6, &Record.TimeMs, 4);
  std::memcpy(r + 10, Record.Data.data(), 8);
  bool ok = Put(r, kDsRecordSize);
  // 28 records take 504 bytes, and the 8 zeros fill the block to 512.
  if (++FCounter == kDsRecordsPerBlock) {
    static constexpr uint8_t kPad[8] = {};
    ok = Put(kPad, 8) && ok;
    FCounter = 0;
  }
  return ok;
}

bool TdsFileWriter::Close() {
  if (!IsOpen()) return false;
  // Both run before the results are combined, so a failed flush still closes the file.
  const bool flushed = FFile.Flush();
  const bool closed = FFile.Close();
  return flushed && closed && !FFailed;
}
