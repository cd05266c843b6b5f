// TCacheItemReader: reads one value-cache file (.ycf: 12-byte little-endian records of a 32-bit
// time in milliseconds, compared as unsigned, and a double, in ascending time) by time, for the
// predefined methods of calculated signals. Records are read by offset through a small cache of
// file blocks (the first steps of every binary search and the records near the last one stay in
// memory); the running integral and the weighted counter go on from where the last call stopped
// while the times asked for do not fall, so reading a whole recording costs linear time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/System.h"

class TCCSReader;

class TCacheItemReader : public vcl::TObject {
 public:
  static constexpr int64_t RecordSize = 12;

  explicit TCacheItemReader(TCCSReader* Reader) : Reader(Reader) {}
  ~TCacheItemReader() override { Close(); }
  TCacheItemReader(const TCacheItemReader&) = delete;
  TCacheItemReader& operator=(const TCacheItemReader&) = delete;

  bool Open(const std::string& FileName);
  void Close();
  bool IsOpen() const { return Handle != vcl::INVALID_HANDLE_VALUE; }
  int64_t GetRecordCount() const { return FileSize < 0 ? 0 : FileSize / RecordSize; }

  // Index of the record for Key (exact, else where the binary search stopped); -1 when empty.
  int64_t FindRecord(uint32_t Key, int64_t Low, int64_t High);
  // Record I; false when it cannot be read.
  bool ReadRecord(int64_t I, uint32_t& TimeMs, double& Value);

  double ReadCachedValue(double Time);
  double ReadCachedDelta(int32_t Count, double Time);
  double ReadCachedGradient(int32_t Count, double Time);
  double ReadCachedShift(int32_t Count, double Time);
  double ReadCachedIntegral(double Time);
  // Records up to the one for Time whose value lies in [Low, High], times Factor.
  double ReadCachedWeightedCount(double Low, double High, double Factor, double Time);

  vcl::THandle Handle = vcl::INVALID_HANDLE_VALUE;
  std::string FileName;
  int64_t FileSize = -1;
  TCCSReader* Reader;

 private:
  bool ReadTime(int64_t I, uint32_t& TimeMs);
  // Count bytes at Offset, through the block cache; false when the file holds fewer.
  bool ReadBytes(int64_t Offset, uint8_t* Data, int Count);

  static constexpr int BlockSize = 4096;
  static constexpr int BlockCount = 32;
  struct Block {
    int64_t Index = -1;
    uint64_t LastUse = 0;
    int Fill = 0;
    std::vector<uint8_t> Data;
  };
  std::array<Block, BlockCount> FBlocks;
  uint64_t FUse = 0;
  // Record k for Time and, when Count is not negative, record k - Count; false for NaN.
  bool Pair(int32_t Count, double Time, int64_t& K, double& Vk, double& Vb, uint32_t& Tb);

  // Running integral: the key of the last call, the last record read and the sum so far.
  bool FSumValid = false;
  uint32_t FSumKey = 0;
  int64_t FSumRecord = 0;
  uint32_t FSumTime = 0;
  double FSum = 0;
  // Weighted counter: the last record counted and the count so far, for one range.
  int64_t FCountRecord = -1;
  double FCountLow = 0, FCountHigh = 0;
  double FCount = 0;
};

// Time in seconds as a millisecond key: rounded to the nearest (or down), low 32 bits. False
// for a time that is not finite.
bool CacheTimeKey(double Time, bool Down, uint32_t& Key);
