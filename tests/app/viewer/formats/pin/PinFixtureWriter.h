// Test-side writer of PIN files, built from the byte layout alone: signature, file header,
// channel headers with every conversion type, and records. Lengths can be overridden and the
// result cut anywhere to make broken files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pinfx {

struct Record {
  uint32_t Time = 0;
  double Value = 0;
  std::vector<uint8_t> Raw;  // padded with zeros or cut to the channel's raw size
};

struct Channel {
  std::string Name = "ch";
  std::string Unit = "u";
  uint8_t DataType = 6;
  uint8_t Physical = 1;
  uint32_t StartTime = 0, EndTime = 0;
  int64_t CountField = -1;  // -1: the number of records
  double Stats[7] = {0, 0, 0, 0, 0, 0, 0};
  uint8_t RawSize = 0;
  uint8_t BitPosition = 0, BitLength = 0;
  uint8_t ConvType = 0;
  int EntryCountField = -1;                           // -1: the number of entries of the type
  std::vector<double> Params;                         // type 1
  std::vector<std::pair<double, double>> Table;       // types 2, 3
  std::vector<std::pair<double, std::string>> Texts;  // type 4
  struct Range {
    double Low, High;
    std::string Text;
  };
  std::vector<Range> Ranges;  // type 5
  int HeaderLengthDelta = 0;  // added to the computed header length
  std::vector<Record> Records;
};

struct File {
  std::string AppName = "app";
  std::string AppVersion = "1.0";
  uint16_t FormatVersion = 100;
  double FileValue = 0;
  std::string FileText;
  int HeaderLengthDelta = 0;
  bool BadSignature = false;
  std::vector<Channel> Channels;
};

std::vector<uint8_t> Build(const File& F);
// The channel header bytes alone (for lengths and offsets).
std::vector<uint8_t> ChannelHeader(const Channel& C);
void Save(const std::vector<uint8_t>& Bytes, const std::string& Path);
// Records at Times with value = index + 1 and RawSize raw bytes of the index.
std::vector<Record> Records(const std::vector<uint32_t>& Times, uint8_t RawSize);

}  // namespace pinfx
