// Logger-simulation files (.yvr): a header and a stream of timed CAN frames that a replay device
// plays back as if a logger were recording them. The writer lays out the header as the device
// reads it and groups the 18-byte records in 512-byte blocks of 28.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "viewer/recording/CUnitDVFileManipulator.h"
#include "vcl/System.h"

struct TdsHeader {
  uint16_t HeaderWord = 0;
  uint8_t HeaderByte1 = 0;
  uint32_t HeaderValue = 0;
  uint8_t HeaderByte2 = 0;
  uint8_t HeaderByte3 = 0;
  std::array<uint8_t, 32> HeaderBlock{};
  vcl::TDateTime DateTimeA = 0;
  std::string TextA;  // written as 40 characters, cut or zero-filled
  uint32_t HeaderValue2 = 0;
  vcl::TDateTime DateTimeB = 0;
  std::string TextB;                       // written as 20 characters
  std::vector<uint8_t> ByteList;           // not written
  std::array<uint8_t, 8> TrailingValue{};  // not written
};

// One timed frame: CAN identifier, channel, data length (8), milliseconds from the start, data.
struct TdsRecord {
  uint32_t Identifier = 0;
  uint8_t Channel = 0;
  uint8_t Length = 8;
  uint32_t TimeMs = 0;
  std::array<uint8_t, 8> Data{};
};

inline constexpr int kDsHeaderSize = 512;
inline constexpr int kDsRecordSize = 18;
inline constexpr int kDsRecordsPerBlock = 28;

// (year - 2000) | month << 7 | day << 11 | hour << 16 | minute << 20 | second << 26, as the
// device reads it (hours from 16 on overlap the minute's lowest bit; the device judges).
uint32_t PackDsDateTime(vcl::TDateTime DateTime);

class TdsFileWriter {
 public:
  TdsFileWriter() = default;
  ~TdsFileWriter();
  TdsFileWriter(const TdsFileWriter&) = delete;
  TdsFileWriter& operator=(const TdsFileWriter&) = delete;

  // Creates (or truncates) the file and writes "YVR", the header and zeros up to offset 512.
  bool Open(const std::string& FileName, const TdsHeader& Header);
  // Writes one record; after every 28th the block's 8 zero bytes. False when the write failed.
  bool WriteRecord(const TdsRecord& Record);
  // Flushes and closes: false when nothing was open or any write, the flush or the close failed.
  bool Close();
  bool IsOpen() const { return FFile.GetMode() == cfpWriting; }

 private:
  bool Put(const void* Data, int32_t Count);
  TdvCacheFileProcessor FFile;
  uint8_t FCounter = 0;
  bool FFailed = false;
};
