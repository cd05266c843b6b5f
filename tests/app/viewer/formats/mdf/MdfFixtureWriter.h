// Test-side writer of MDF 2.x / 3.x files, written from the public ASAM MDF 3 block layout, so
// that reader tests can make every case they need (and bad files by patching the bytes).
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

namespace mdffx {

struct Conversion {
  uint16_t Type = 65535;       // file conversion type
  std::vector<double> Params;  // doubles of the parameter part
  std::string Unit;
  int ParamCount = -1;  // stored parameter count; -1: Params.size() (pairs / entries for tables)
  std::vector<std::pair<double, std::string>> Texts;            // type 11
  std::vector<std::tuple<double, double, std::string>> Ranges;  // type 12, entry 0 the default
  std::string Formula;                                          // type 10
};

// A conversion of parameters (or raw, physical pairs for the tables).
Conversion ParamConversion(uint16_t Type, std::vector<double> Params, std::string Unit = "");

struct Dependency {
  uint16_t Type = 0;
  std::vector<std::array<int, 3>> Targets;  // data group, channel group, channel indices
  std::optional<uint32_t> RawChannelLink;   // replaces the channel link of the first entry
  std::vector<uint16_t> Sizes;              // dimension sizes for type 256 + N
};

struct Channel {
  std::string Name;
  uint16_t Type = 0;  // 0 data, 1 time
  uint16_t StartBit = 0;
  uint16_t Bits = 8;
  uint16_t DataType = 0;
  double Rate = 0;
  std::string LongName;
  std::string Comment;
  uint16_t AdditionalByteOffset = 0;
  std::optional<Conversion> Conv;
  int Extension = -1;  // -1 none, 2 DIM, 19 Vector CAN, other: written as is
  std::optional<Dependency> Dep;
  // Links the dependency block of the channel of these indices (data group, group, channel),
  // written before this one, in place of a block of its own.
  std::optional<std::array<int, 3>> DepOf;
};

struct Group {
  uint16_t RecordId = 0;
  uint16_t RecordSize = 0;
  std::vector<Channel> Channels;
  std::vector<std::vector<uint8_t>> Records;  // RecordSize bytes each
  std::optional<uint32_t> DeclaredRecords;
  std::optional<uint16_t> DeclaredChannels;
  std::string Comment;
};

struct DataGroup {
  uint16_t RecordIds = 0;
  std::vector<Group> Groups;
  // Order in which groups' records are written (group index per record); empty: group by group.
  std::vector<int> Interleave;
  std::vector<std::array<double, 3>> Triggers;
  bool WithTrigger = false;
  bool NoData = false;
  std::optional<uint16_t> DeclaredGroups;
};

struct File {
  uint16_t Version = 330;
  std::string FormatId;  // default: from the version, e.g. "3.30"
  uint16_t ByteOrder = 0;
  std::string Date = "24:12:2020";
  std::string Time = "10:20:30";
  uint64_t TimeStamp = 0;
  std::string Comment;
  std::string Program;  // program block text; empty: none
  std::vector<DataGroup> DataGroups;
  std::optional<uint16_t> DeclaredDataGroups;
};

std::vector<uint8_t> Build(const File& F);
void Save(const std::vector<uint8_t>& Bytes, const std::string& Path);

// Record helpers: an integer of Bits bits at StartBit, in little- or big-endian byte order.
void PutInt(std::vector<uint8_t>& Record, int StartBit, int Bits, uint64_t Value,
            bool BigEndian = false);
void PutFloat(std::vector<uint8_t>& Record, int Byte, float Value, bool BigEndian = false);
void PutDouble(std::vector<uint8_t>& Record, int Byte, double Value, bool BigEndian = false);
void PutBytes(std::vector<uint8_t>& Record, int Byte, const std::string& Bytes);

// A group with a double time channel "time" at bit 0 holding Times (one record each, the
// other bytes zero), RecordSize bytes per record; Rate is its sampling rate field.
Group TimedGroup(uint16_t RecordSize, const std::vector<double>& Times, double Rate = 0.01);
// A timed group of Records 10-byte records 0.01 s apart with a 16-bit channel Name at bit 64
// holding Step * i in record i.
Group RampGroup(const std::string& Name, int Records, uint64_t Step);
// Channels 8-bit channels ch0, ch1, ... after the time, two records; the first data channel's
// dependency block of Entries entries names the data channels in turn (of data group 0, group
// 0), and every other data channel links that same block.
Group SharedDependencyGroup(int Channels, int Entries, uint16_t Type = 1);
// A group of the time channel and the logger's 8-byte GPS position channel "Lunvar GPS" (a
// byte array of the position bytes in order), one record per position.
Group GpsGroup(const std::vector<double>& Times,
               const std::vector<std::array<uint8_t, 8>>& Positions);

// One 55-byte record of the program block's event list.
struct Event {
  uint32_t TimeMs = 0;
  std::string Text;  // up to 35 characters
  uint8_t TriggerType = 0, TriggerAction = 0, LogMode = 0;
  uint16_t DurationIndex = 0, Value = 0;
  std::array<uint8_t, 8> Position{};
};
// The program block text of an event list: the event-structure marker, a 16-bit count and the
// records (time at 0, position at 4, text at 12, trigger bytes at 48..50, 16-bit fields at 51
// and 53).
std::string EventProgram(const std::vector<Event>& Events);

}  // namespace mdffx
