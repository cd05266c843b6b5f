/*
 * Builds a zip archive in memory. Add compresses one entry, appends its local header and data to
 * FData and remembers the figures; Finish writes them out again as the central directory behind
 * the entries. Header fields go out through Put16 and Put32 in the order the format fixes, so none
 * can be moved or left out.
 */
#include "AdvGridZip.h"

#include <zlib.h>

#include <stdexcept>

namespace packs {

namespace {

// Zip stores numbers low byte first on every platform, so 0x04034b50 comes out as the bytes 50 4B
// 03 04.
void Put16(std::string& Out, uint32_t V) {
  Out += static_cast<char>(V & 0xFF);
  Out += static_cast<char>((V >> 8) & 0xFF);
}
void Put32(std::string& Out, uint32_t V) {
  Put16(Out, V & 0xFFFF);
  Put16(Out, V >> 16);
}

// Raw deflate (no zlib header), as zip's method 8 wants it.
std::string Deflate(const std::string& Data) {
  z_stream z{};
  // The negative window size asks zlib for a stream without header and checksum; the zip entry
  // holds its own CRC.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate cannot start");
  // deflateBound gives the largest possible result, so a single deflate call with Z_FINISH can
  // complete the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(Data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  z.avail_in = static_cast<uInt>(Data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Tested after deflateEnd, so zlib's memory is freed on failure too.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

constexpr uint32_t kLocalSignature = 0x04034b50, kCentralSignature = 0x02014b50,
                   kEndSignature = 0x06054b50;
constexpr uint32_t kVersion = 20, kDeflated = 8;
// 1 January 2020, 00:00 in DOS date and time: a fixed stamp keeps exports reproducible.
constexpr uint32_t kDosTime = 0, kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;

}  // namespace

// Nothing is appended until Deflate has succeeded, so an exception there leaves the archive as it
// was.
void TGridZipWriter::Add(const std::string& Name, const std::string& Data) {
  TEntry e;
  e.Name = Name;
  e.Crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size())));
  e.Size = static_cast<uint32_t>(Data.size());
  const std::string packed = Deflate(Data);
  e.Packed = static_cast<uint32_t>(packed.size());
  // The offset must be taken before the header is written, because the directory points at the
  // start of the local header.
  e.Offset = static_cast<uint32_t>(FData.size());
  Put32(FData, kLocalSignature);
  Put16(FData, kVersion);
  Put16(FData, 0);  // flags
  Put16(FData, kDeflated);
  Put16(FData, kDosTime);
  Put16(FData, kDosDate);
  Put32(FData, e.Crc);
  Put32(FData, e.Packed);
  Put32(FData, e.Size);
  Put16(FData, static_cast<uint32_t>(Name.size()));
  Put16(FData, 0);  // extra field
  FData += Name;
  FData += packed;
  FEntries.push_back(e);
}

// Works on copies, so more entries can be added and the archive finished again.
std::string TGridZipWriter::Finish() const {
  std::string out = FData, dir;
  for (const TEntry& e : FEntries) {
    Put32(dir, kCentralSignature);
    Put16(dir, kVersion);  // made by
    Put16(dir, kVersion);  // needed
    Put16(dir, 0);
    Put16(dir, kDeflated);
    Put16(dir, kDosTime);
    Put16(dir, kDosDate);
    Put32(dir, e.Crc);
    Put32(dir, e.Packed);
    Put32(dir, e.Size);
    Put16(dir, static_cast<uint32_t>(e.Name.size()));
    Put16(dir, 0);  // extra
    Put16(dir, 0);  // comment
    Put16(dir, 0);  // disk
    Put16(dir, 0);  // internal attributes
    Put32(dir, 0);  // external attributes
    Put32(dir, e.Offset);
    dir += e.Name;
  }
  // Taken before the end record joins the same string, since the size covers the directory alone.
  const uint32_t dirSize = static_cast<uint32_t>(dir.size());
  Put32(dir, kEndSignature);
  Put16(dir, 0);  // this disk
  Put16(dir, 0);  // the directory's disk
  Put16(dir, static_cast<uint32_t>(FEntries.size()));
  Put16(dir, static_cast<uint32_t>(FEntries.size()));
  Put32(dir, dirSize);
  // The directory follows the entries directly, so its offset equals their total length.
  Put32(dir, static_cast<uint32_t>(FData.size()));
  Put16(dir, 0);  // comment
  return out + dir;
}

}  // namespace packs
