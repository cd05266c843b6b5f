// TdvPointReader: reads the samples of several signals of any format side by side and returns
// them as rows on one time axis, one value (or none) per signal. Each signal is wrapped in a
// TPointItem that walks its source once, forward, keeping a window of three points (previous,
// current, next) and interpolating, holding or omitting values by the reading options. Memory
// grows with the number of items, never with the number of samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/System.h"

class TdvPointReader;
class TdvCacheFileProcessor;
class TmdfCN;
class TmdfCG;
class TPinChannel;
class TyddRoot;

// Reading options; the converter's sample-processing settings share this record.
// The value at time T on the straight line through (TA, VA) and (TB, VB): the one interpolation
// of the point reader, also used where exports resample item files directly.
inline double LineValue(double TA, double VA, double TB, double VB, double T) {
  return VA + (VB - VA) * (T - TA) / (TB - TA);
}

struct TdvSampleOptions {
  bool ChangeSamplingRate = false;
  bool FixedRate = false;
  int64_t RatePeriodCount = 100;  // units of TimeResolution
  bool AlignStart = false;
  bool AlignEnd = false;
  uint8_t ConversionMethod = 0;  // 0 interpolation, 1 resampling (hold), 2 own samples only
  double StartTime;              // seconds; NaN: none
  double EndTime;                // seconds; NaN: none
  uint8_t TimeResolution = 0;    // 0 ms, 1 us, 2 ns
  double Period = 0;             // seconds, computed
  double RowTime;                // seconds, current
  TdvSampleOptions();
};

struct TdvChannelSetting {
  uint16_t ItemHandle = 0;
  uint8_t ConversionMethod = 0;
  int64_t PeriodCount = 0;  // units of TimeResolution
  double Period = 0;        // seconds, computed
  double NextRowTime = 0;   // seconds
  // Rows of the channel so far and the time of its first one: row times are counted from the
  // start rather than summed, so they do not drift.
  int64_t Rows = 0;
  double Start = 0;
};
using TdvChannelsSettings = std::vector<TdvChannelSetting>;

// One pointer per item: its value for the row (a double, or the value's bytes for raw and GPS
// items), or null when the item has no value in that row.
using TValueList = std::vector<const void*>;

enum TPointItemKind : uint8_t { pikNone = 0, pikMdf = 1, pikYvd = 2, pikPin = 8, pikCache = 16 };

// Text that number writers fill through a raw pointer: room is asked for before each write and
// the end handed back after it, so a line costs no per-field bookkeeping of a string.
class TCsvText {
 public:
  // At least N bytes of room at the end.
  char* Room(size_t N) {
    if (FData.size() - FSize < N) FData.resize(std::max(FData.size() * 2, FSize + N + 4096));
    return FData.data() + FSize;
  }
  void SetEnd(char* End) { FSize = static_cast<size_t>(End - FData.data()); }
  void Append(const char* Text, size_t N) {
    std::memcpy(Room(N), Text, N);
    FSize += N;
  }
  void Append(const std::string& Text) { Append(Text.data(), Text.size()); }
  const char* Data() const { return FData.data(); }
  size_t Size() const { return FSize; }
  void Clear() { FSize = 0; }

 private:
  std::vector<char> FData;
  size_t FSize = 0;
};

class TPointItem : public vcl::TObject {
 public:
  TPointItem(TdvPointReader* Reader, int Tab, vcl::TObject* Signal);
  ~TPointItem() override;
  TPointItem(const TPointItem&) = delete;
  TPointItem& operator=(const TPointItem&) = delete;

  // The item's value at Time through its value slot (numeric, GPS, byte array or hold).
  const void* ValuePointerAt(double Time);
  // Appends "," + the item's CSV field(s) at Time to Field; true at the end of the source.
  bool ValueTextAt(std::string& Field, double Time);
  double GetProgress() const { return Progress; }
  double CurrentTime() const { return C.T; }
  bool HasCurrent() const;

  TPointItemKind Kind = pikNone;
  vcl::TObject* Source = nullptr;
  bool IsGps = false, IsRaw = false, IsText = false, IsHold = false;
  int32_t ValueSize = 8;
  int64_t PointCount = 0;
  int64_t PointsRead = 0;
  bool Exhausted = false;
  bool HasValue = false, NotExhausted = false;
  double Progress = 0;

 private:
  friend class TdvPointReader;
  struct TPoint {
    double T;
    double V = 0;
    std::vector<uint8_t> B;  // raw and GPS values
  };
  bool ReadSource(TPoint& Into);
  bool Advance();
  void Prime();
  void ComputeProgress();
  const void* NumericAt(double Time);
  const void* HeldAt(double Time);  // GPS, byte-array and hold slots
  const void* Take(const TPoint& From);
  const void* Line(const TPoint& A, const TPoint& B, double Time);
  // The current point (bytes for raw items or with BytesOutput); for method-2 channels.
  const void* TakeCurrent();
  // Points of a numeric MDF or point-cache source decoded ahead in its block, which Advance
  // takes without reading the source (0 for other sources), and where their times and values
  // lie (BlockStride() bytes apart).
  uint32_t PointsInBlock() const;
  const uint8_t* BlockTimes() const;
  const uint8_t* BlockValues() const;
  size_t BlockStride() const;
  // The window moved on by Count points, all from the block (Count <= PointsInBlock()).
  void AdvanceInBlock(uint32_t Count);
  // The progress once Ahead more points came from the block.
  double ProgressAhead(uint32_t Ahead) const;
  void AppendText(TCsvText& Line, const void* Value) const;

  TdvPointReader* Reader;
  TPoint P, C, N;
  double FValue = 0;
  std::vector<uint8_t> FWork;
  // Sources.
  TmdfCN* FMdf = nullptr;
  uint32_t FRecord = 0;
  // Times and values of a numeric MDF source, decoded a block of records at a time; FMdfAt is
  // the next one handed out.
  std::vector<double> FMdfTimes, FMdfValues;
  uint32_t FMdfAt = 0, FMdfFill = 0;
  TPinChannel* FPin = nullptr;
  TdvCacheFileProcessor* FCache = nullptr;
  // Records of a numeric point-cache source, read a block at a time; FBlockAt is the next one.
  std::vector<uint8_t> FBlock;
  size_t FBlockAt = 0, FBlockFill = 0;
  std::string FRawText;
};

class TdvPointReader : public vcl::TObject {
 public:
  using TMessageFilter = std::function<bool(vcl::TObject* Signal, const void* Message)>;

  TdvPointReader();
  ~TdvPointReader() override;

  int AddItem(vcl::TObject* Signal, int Tab);
  bool Delete(int Index);
  void Clear();
  int GetCount() const { return static_cast<int>(Items.size()); }
  TPointItem* GetItem(int Index) const;
  void SetTimeCompare(uint8_t Mode);
  double GetNextTime() const;
  void PrepareRows();
  // True when no further row exists. The row's values are valid whenever the row time
  // (Options.RowTime) is a number, also on the call that reports the end.
  bool ReadNextRow(TValueList& Values, double& Progress);
  bool ReadNextCsvLine(std::string& Line, double& Progress);
  // The next line appended to Out (nothing when the row has no time), without its line break;
  // true when no further row exists.
  bool AppendNextCsvLine(TCsvText& Out, double& Progress);
  // Every further row's line, each ended by CR LF, handed to Sink in blocks; OnRow gets each
  // row's progress. Rows of numbers only are turned into text on a second thread while this
  // one reads on. False when Sink failed (nothing more is handed to it then).
  bool WriteCsvLines(const std::function<bool(const char* Text, size_t Count)>& Sink,
                     const std::function<void(double Progress)>& OnRow);

  bool GetChangeSamplingRate() const { return Options.ChangeSamplingRate; }
  bool GetFixedRate() const { return Options.FixedRate; }
  bool IsAlignStartActive() const {
    return Options.ChangeSamplingRate && Options.AlignStart && Options.FixedRate;
  }
  bool IsAlignEndActive() const {
    return Options.ChangeSamplingRate && Options.AlignEnd && Options.FixedRate;
  }
  bool TimesEqual(double A, double B) const { return FExact ? A == B : TimesEqualFormatted(A, B); }
  bool TimesEqualExact(double A, double B) const { return A == B; }
  bool TimesEqualFormatted(double A, double B) const;

  std::vector<std::unique_ptr<TPointItem>> Items;
  uint8_t TimeCompareMode = 1;
  double StartDate;  // NaN: plain seconds in the time column
  uint8_t NextSampleFill = 0;
  uint8_t GpsColumnOrder = 0;
  bool SkipGpsForRowTime = true;
  bool RawOutput = false;
  bool BytesOutput = false;
  TMessageFilter OnMessageFilter;
  TdvSampleOptions Options;
  TdvChannelsSettings ChannelSettings;

 private:
  double RowAt(double Start, int64_t Index, double Period) const;
  // Rows read as ReadNextRow reads them, for the common time base of numeric items from
  // decoded blocks: up to MaxRows rows into Times, Values/Has (Items.size() per row) and
  // Progress; the number read. It stops before a row that needs more than the blocks hold
  // (a source read, an item's last point, the end time), which ReadNextRow then reads; 0 when
  // the options need the general way.
  size_t ReadBlockRows(size_t MaxRows, double* Times, double* Values, uint8_t* Has,
                       double* Progress);
  // Items of one channel group at the same record share their times: a row compares them once.
  // Point h of the rows read so far is the window's current point (0), its next (1), then
  // the block's points.
  struct TRowLane {
    TPointItem* First;     // its window and block times are every item's of the lane
    const uint8_t* Times;  // of the block, Stride bytes apart
    size_t Stride;
    uint32_t Left;      // points every item of the lane holds in its block
    uint32_t Hits = 0;  // rows at the lane's time so far
    double T, NT;       // the times of points Hits and Hits + 1
    double Progress;
    bool Hit = false;   // at the row time
    bool Took = false;  // at the last row read
  };
  struct TRowSource {
    const uint8_t* Values;  // of the block, Stride bytes apart
    size_t Stride;
    double C, N;
  };
  std::vector<TRowLane> FLanes;
  std::vector<int32_t> FLaneOf;  // per item: its lane, or -1 for an item without a current point
  std::vector<TRowSource> FRowSources;
  friend class TPointItem;
  bool GroupTime(TmdfCG* Group, uint32_t Record, double& Time);
  struct TGroupTime {
    TmdfCG* Group;
    uint32_t Record;
    double Time;
  };
  std::vector<TGroupTime> FGroupTimes;
  // Item's next Count records (from its FRecord) into its block of times and values; the
  // number got (fewer at the end or at the first record that fails). The numeric MDF items of
  // the item's channel group that need the same block get it decoded with it, record span by
  // record span of about one read window, so that the channels read the file's bytes while
  // the window holds them instead of each going over the whole block again.
  uint32_t GroupBlock(TPointItem* Item, uint32_t Count);
  struct TGroupBlock {
    TmdfCG* Group = nullptr;
    uint32_t First = 0, Count = 0, Times = 0;  // Count 0: nothing decoded
    std::vector<TPointItem*> Items;
    std::vector<double> TimeValues, Values;  // Values: Count per item
    std::vector<uint32_t> Counts;
    std::vector<uint8_t> Taken;
  };
  std::vector<TGroupBlock> FGroupBlocks;
  bool FExact = false;
  int64_t FRowIndex = 0;
  double FRowStart = 0;
  TValueList FValues;
  std::vector<double> FProposal;  // each channel's next row time, kept between rows
  TCsvText FLine;
};

// Text of a number in the viewer's format (15 significant digits, '.'), exactly as FloatToStr
// writes it, appended to Out.
void AppendViewerNumber(std::string& Out, double Value);
// Text of a number with Decimals decimals, exactly as FormatFloat(Format) writes it ("0.000").
void AppendFixedNumber(std::string& Out, double Value, int Decimals, const char* Format);
