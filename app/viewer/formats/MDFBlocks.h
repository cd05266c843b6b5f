// The MDF 2.x / 3.x block model: one object per block read from a file (identification,
// header, text, program, trigger, data group, channel group, channel, dependency and extension
// blocks), and the open file (TmdfRoot) that owns them. Conversion blocks are in MDFConversion.h.
// Every failure is a text through TdvUtils (prefixed with the block's display name) and a false
// result; nothing raises to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vcl/IniFiles.h"
#include "vcl/SysUtils.h"
#include "vcl/System.h"
#include "viewer/formats/MDFBlockCache.h"
#include "viewer/recording/CUnitDVUtils.h"

using Extended = long double;

class TMDFReader;
class TmdfRoot;
class TmdfCC;

// Memory of Bytes bytes for a large table (std::bad_alloc when there is none), and its release.
void* MdfAllocateLarge(size_t Bytes);
void MdfFreeLarge(void* Memory, size_t Bytes) noexcept;

// Allocator of the record index: a large index is laid out in huge pages where the system
// offers them, which saves most of the page faults of filling it.
template <class T>
struct TmdfLargeAllocator {
  using value_type = T;
  TmdfLargeAllocator() = default;
  template <class U>
  TmdfLargeAllocator(const TmdfLargeAllocator<U>&) noexcept {}
  T* allocate(size_t N) { return static_cast<T*>(MdfAllocateLarge(N * sizeof(T))); }
  void deallocate(T* P, size_t N) noexcept { MdfFreeLarge(P, N * sizeof(T)); }
  template <class U>
  bool operator==(const TmdfLargeAllocator<U>&) const noexcept {
    return true;
  }
};

class TmdfCG;
class TmdfDG;
class TmdfCN;
class TmdfBufferValues;
class TMDFWriter;
class TmdfWriterCC;

// Base of every block: the bytes after identifier and size, a read position inside them and the
// helpers that take fields from them.
class TmdfBlock : public vcl::TObject {
 public:
  TmdfBlock(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link,
            const char* DisplayName);
  ~TmdfBlock() override;

  virtual bool Read();
  // The base read for a descendant's Read: "Invalid header information." when it fails.
  bool ReadHeader();

  bool ReadField(void* Destination, size_t Count);
  // A little-endian field; Message is reported (after the short-block text) when missing.
  template <class T>
  bool ReadNumber(T& Value, const char* Message) {
    if (!ReadField(&Value, sizeof(T))) {
      Error(Message);
      return false;
    }
    return true;
  }
  // A fixed-size text field cut at its first zero byte; with WarnUnterminated a text without
  // one is reported.
  bool ReadText(size_t Count, std::string& Value, const char* Message,
                bool WarnUnterminated = false);
  // True when Count block bytes are left; otherwise the short-block text and Message.
  bool Need(size_t Count, const char* Message);
  void SkipIfLeft(size_t Count);
  void CheckAllRead();
  // Frees the raw bytes of a block whose fields are all parsed (blocks held per channel would
  // otherwise keep a second copy of the file's header part).
  void ReleaseBytes();
  void Error(const std::string& Text) const;
  void Warning(const std::string& Text) const;
  size_t BytesLeft() const { return Bytes.size() - ReadPos; }

  TMDFReader* Owner = nullptr;
  TmdfRoot* Root = nullptr;
  vcl::TObject* Parent = nullptr;
  int Version = 0;
  // Literals: a block per channel keeps no copies of them.
  const char* DisplayName = "";
  const char* ExpectedId = "";
  int64_t Link = 0;
  uint16_t BlockSize = 0;
  std::vector<uint8_t> Bytes;
  size_t ReadPos = 0;
  bool Loaded = false;
};

class TmdfTX : public TmdfBlock {
 public:
  TmdfTX(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link);
  bool Read() override;
  std::string Text;
};

// Reads the text block at Link into Block (created when the link is non-zero); false with
// Message on the owner when it cannot be read.
bool ReadLinkedText(TmdfBlock& Owner, int64_t Link, std::unique_ptr<TmdfTX>& Block,
                    const char* Message);

// One 55-byte event record of the program block, kept as raw bytes.
using TmdfPREvent = std::array<uint8_t, 55>;

class TmdfPR : public TmdfBlock {
 public:
  TmdfPR(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link);
  bool Read() override;
  std::string Text;
  std::vector<TmdfPREvent> Events;
};

inline constexpr const char* MdfEventMarker = "Orvath Event Structure v1.0";

struct TmdfTRTrigger {
  double Time = 0;
  double PreTime = 0;
  double PostTime = 0;
};
using TmdfTRTriggerArray = std::vector<TmdfTRTrigger>;

class TmdfTR : public TmdfBlock {
 public:
  TmdfTR(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link);
  bool Read() override;
  std::string GetComment() const;
  bool SameTriggers(const TmdfTR* Other) const;
  std::unique_ptr<TmdfTX> Comment;
  uint16_t EventCount = 0;
  TmdfTRTriggerArray Triggers;
};

class TmdfID : public TmdfBlock {
 public:
  TmdfID(TMDFReader* Owner, TmdfRoot* Root);
  bool Read() override;
  std::string FileId, FormatId, ProgramId;
  uint16_t ByteOrder = 0;  // 0 little-endian, 1 big-endian
  uint16_t FloatFormat = 0;
  uint16_t VersionNumber = 0;
  uint16_t CodePage = 0;
};

class TmdfHD : public TmdfBlock {
 public:
  TmdfHD(TMDFReader* Owner, TmdfRoot* Root, int64_t Link);
  bool Read() override;
  std::string GetComment() const;
  std::string GetRecordingTimeText(const vcl::TFormatSettings& FormatSettings) const;
  std::string GetTimeQualityText() const;

  uint32_t FirstDataGroup = 0;
  std::unique_ptr<TmdfTX> Comment;
  std::unique_ptr<TmdfPR> Program;
  uint16_t DataGroupCount = 0;
  std::string Date, Time, Author, Organisation, Project, Subject;
  uint64_t TimeStamp = 0;
  int16_t UtcOffset = 0;
  uint16_t TimeQuality = 0;
  std::string TimerId;
  vcl::TDateTime RecordingTime = 0;
};

class TmdfCD : public TmdfBlock {
 public:
  struct Entry {
    uint32_t DataGroup = 0, ChannelGroup = 0, Channel = 0;
  };
  TmdfCD(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link);
  bool Read() override;
  std::string GetDependencyTypeText() const;
  uint8_t Kind = 0;  // 0 none, 1 linear, 2 matrix, 3 multidimensional
  uint16_t DimensionCount = 0;
  uint16_t Count = 0;
  std::vector<Entry> Entries;
  std::vector<TmdfCN*> Resolved;
  std::vector<uint16_t> DimensionSizes;
};

class TmdfCE : public TmdfBlock {
 public:
  TmdfCE(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link);
  bool Read() override;
  std::string GetExtensionTypeText() const;
  uint8_t Kind = 0;  // 0 DIM, 1 Vector CAN, 2 other
  uint16_t ModuleNumber = 0;
  uint32_t Address = 0;
  std::string Description, EcuId;
  uint32_t MessageId = 0, CanChannel = 0;
  std::string MessageName, SenderName;
};

// Internal data types: the file's data type plus 1, 0 the virtual time channel.
inline constexpr uint8_t mdtVirtualTime = 0;
inline constexpr uint8_t mdtString = 8;
inline constexpr uint8_t mdtByteArray = 9;
bool IsMdfSignedType(uint8_t Code);
bool IsMdfIntegerType(uint8_t Code);
bool IsMdfFloatType(uint8_t Code);

class TmdfCN : public TmdfBlock {
 public:
  TmdfCN(TMDFReader* Owner, TmdfRoot* Root, TmdfCG* Group, int64_t Link);
  ~TmdfCN() override;
  bool Read() override;

  std::string GetDataTypeText() const;
  std::string GetConversionTypeText() const;
  void SetBuffer(TmdfBufferValues* Value);
  TmdfBufferValues* GetBuffer() const { return Buffer; }
  // Decodes the bytes at the current read position (see the data types), then converts.
  // Conversions may raise EMdfConversionError; decoding never raises.
  bool ReadValue(bool NoConversion);
  bool ReadRawBytes(std::string& Bytes);
  // Moves the read position to this channel's value in record R of its group (for a virtual
  // time channel the attached buffer's record index becomes R); false when R is not there.
  bool SeekRecord(uint32_t R);
  // Up to Count values of the group's records from First into Values, each the physical value
  // ReadValue(false) leaves in CurrentValue: integers and floats of the common layouts (at most
  // 8 bytes, no conversion or a linear one, no buffer attached) in one pass over the read window,
  // all others value by value. The number decoded: fewer at the group's end or at the first
  // record that cannot be read or converted. The read position and the values end as after
  // reading the last record decoded (or the failing one) alone.
  uint32_t ReadValues(uint32_t First, uint32_t Count, double* Values);
  uint32_t ReadValues(uint32_t First, uint32_t Count, Extended* Values);

  // Writer side (MDFWriter.cpp): a new writer conversion in place of the channel's, and the
  // copy of a read channel for a merged export.
  TmdfWriterCC* NewConversion(bool RangeValid, const std::string& Unit, uint8_t ConversionType,
                              double Minimum, double Maximum);
  std::unique_ptr<TmdfCN> CopyForWriter(TMDFWriter* Writer, TmdfCG* Parent) const;

  // Channel services.
  void ReadValueAtCursor(bool ApplyConversion);
  uint8_t GetValueKind(uint8_t Default) const;
  void SetSelected(bool Value);
  bool SameSampling(const TmdfCN* Other) const;
  bool SameFormat(const TmdfCN* Other) const;
  std::string ReadNote(double Time) const;
  void ReadNotes();
  void WriteNote(const std::string& Note, double Time);

  TmdfCG* Group = nullptr;
  uint32_t NextLink = 0;
  TmdfBufferValues* Buffer = nullptr;
  std::unique_ptr<TmdfCC> Conversion;
  std::unique_ptr<TmdfCE> Extension;
  std::shared_ptr<TmdfCD> Dependency;  // channels linking one block share it
  std::unique_ptr<TmdfTX> Comment;
  std::string CommentText;
  uint8_t ChannelType = 0;  // 0 data, 1 time, 2 GPS
  std::string ShortName, Description;
  uint16_t StartOffset = 0, BitCount = 0;
  uint8_t DataType = 0;  // internal code
  uint16_t RangeValid = 0;
  double Minimum = 0, Maximum = 0, SamplingRate = 0;
  std::unique_ptr<TmdfTX> LongNameBlock, DisplayNameBlock;
  std::string LongName, DisplayNameText;
  uint16_t AdditionalByteOffset = 0;
  uint16_t ByteOffset = 0;
  uint8_t BitShift = 0;
  uint16_t ByteCount = 0;
  uint8_t LeftShift = 0, RightShift = 0;
  std::string Unit;
  std::string Name;
  double TimeOffset = 0;
  uint8_t StorageKind = 1;  // 1 numeric, 2 text, 3 date-time
  Extended CurrentValue = 0;
  Extended RawValue = 0, PhysValue = 0;
  std::string RawText, PhysText;  // last string / byte-array bytes, and a text conversion's result
  bool SlotGranted = false;       // the attached buffer took the current point
  int32_t SetIndex = -1;
  double CursorTime = 0, CursorValue = 0;
  int32_t GroupKey = 0;
  int32_t RecordCountToWrite = -1;
  bool Included = true;
  bool Selected = false;
  vcl::TObject* LinkedSignal = nullptr;
  TmdfCN* NextPart = nullptr;
  TMDFWriter* Writer = nullptr;  // the writer that describes this channel, if any  // merging: the
                                 // same signal's part in the next file
  // Cache files of the channel's extracts by kind, made on first use.
  std::unique_ptr<std::array<std::vector<std::string>, 5>> CacheFiles;
  std::vector<std::string>& CacheFilesOf(int Kind);

 private:
  bool ChooseDataType(uint16_t FileType);
  bool GetBytes(uint8_t* Dest, size_t Count);
  bool TakeInteger(uint64_t& Bits);
  bool DecodeVirtualTime();
  bool DecodeUnsigned();
  bool DecodeSigned();
  bool DecodeSingle();
  bool DecodeDouble();
  bool DecodeVax();
  bool DecodeText();
  template <class T>
  uint32_t ReadValuesInto(uint32_t First, uint32_t Count, T* Values);
  bool (TmdfCN::*FDecode)() = nullptr;
  bool FReversed = false;    // bytes reversed before decoding
  uint8_t FIntegerKind = 0;  // FDecode is DecodeUnsigned (1), DecodeSigned (2), or another (0)
};

class TmdfCG : public TmdfBlock {
 public:
  TmdfCG(TMDFReader* Owner, TmdfRoot* Root, TmdfDG* DataGroup, int64_t Link, int Index);
  ~TmdfCG() override;
  bool Read() override;
  std::string GetComment() const;
  int GetSignalCount() const;

  // Absolute file position of this group's bytes in record R; -1 when R is not in the file.
  int64_t RecordPosition(uint32_t R) const {
    if (R >= RecordCount) return -1;
    if (Indexed) return R < RecordIndex.size() ? RecordIndex[R] : -1;
    return FirstPosition + static_cast<int64_t>(R) * Stride;
  }
  // Physical time of record R from the time channel (virtual ones computed); false when it
  // cannot be read.
  bool ReadTimeOfRecord(uint32_t R, double& Time);
  // The times of up to Count records from First, as ReadTimeOfRecord gives them; the number
  // read (fewer at the end or at the first record whose time cannot be read).
  uint32_t ReadTimesOfRecords(uint32_t First, uint32_t Count, double* Times);

  TmdfDG* DataGroup = nullptr;
  int Index = 0;
  uint32_t NextLink = 0;
  std::unique_ptr<TmdfTX> Comment;
  uint16_t RecordId = 0;
  uint16_t ChannelCount = 0;
  uint16_t RecordSize = 0;
  uint32_t RecordCount = 0;
  std::vector<std::unique_ptr<TmdfCN>> Channels;
  int TimeChannelIndex = -1;
  TmdfCN* TimeChannel = nullptr;
  double EndTime = 0;
  double SamplingRate = 0;
  uint32_t GroupOffset = 0;
  bool Selected = false;
  // Reading state of the signal sets.
  Extended Step = 0;
  uint32_t PointsToRead = 0, FirstRecord = 0;
  double LargestOffset = 0, SmallestOffset = 0;

  // Where records lie: at FirstPosition + R * Stride, or at the positions of RecordIndex when
  // the data group interleaves several groups by record ID.
  int64_t FirstPosition = 0;
  int64_t Stride = 0;
  bool Indexed = false;
  std::vector<int64_t, TmdfLargeAllocator<int64_t>> RecordIndex;
};

class TmdfDG : public TmdfBlock {
 public:
  TmdfDG(TMDFReader* Owner, TmdfRoot* Root, int64_t Link, int Index);
  ~TmdfDG() override;
  bool Read() override;

  int Index = 0;
  uint32_t NextLink = 0;
  std::unique_ptr<TmdfTR> Trigger;
  uint32_t DataLink = 0;
  uint16_t GroupCount = 0;
  uint16_t RecordIdCount = 0;
  std::vector<std::unique_ptr<TmdfCG>> Groups;
  uint32_t RecordSize = 0;
  bool Selected = false;
  bool NextRead = false;  // the next-group link was read

 private:
  void LayOutRecords();
  bool BuildRecordIndex();
};

// One open MDF file.
class TmdfRoot : public vcl::TObject {
 public:
  explicit TmdfRoot(TMDFReader* Reader);
  ~TmdfRoot() override;

  bool ReadStructure();
  void Clear();
  TmdfCN* FindSignalByName(const std::string& Name) const;
  bool IsCachedCopy() const;
  void SetSelected(bool Value);
  std::string NotesFileName() const;
  int FileVersion() const;
  bool BigEndian() const;

  // Read cache (driven by TMDFReader).
  bool Seek(bool Absolute, int64_t Position);
  bool ReadBytes(void* Destination, int64_t Count);
  int64_t GetPosition() const {
    if (CacheStart < 0 || CacheOffset < 0) return -1;
    return CacheStart + CacheOffset;
  }
  // Moves to Position when the window holds it (true); otherwise leaves all as it is (false).
  bool SeekInWindow(int64_t Position) {
    if (CacheStart < 0 || CacheOffset < 0 || Position < CacheStart ||
        Position >= CacheStart + CacheFill)
      return false;
    CacheOffset = Position - CacheStart;
    return true;
  }
  // The next Count bytes where they lie when the window holds them and Span bytes from there
  // (Span >= Count) all: the position moves past the Count bytes. Null otherwise, nothing moved.
  const uint8_t* TakeInWindow(int64_t Count, int64_t Span) {
    if (CacheStart < 0 || CacheOffset < 0 || Count < 0 || Span > CacheFill - CacheOffset)
      return nullptr;
    const uint8_t* p = FWindow + CacheOffset;
    CacheOffset += Count;
    return p;
  }
  bool RefillCache();
  // The descriptor was moved by someone else (or belongs to a file opened anew); the next
  // refill seeks and reads afresh.
  void ForgetFilePointer() {
    FAheadFill = 0;
    FWindowEnd = -1;
    FFirstPart = false;
  }
  // Drops the blocks kept of the file (it is closed or opened anew).
  void ForgetBlocks() { FBlocks.Clear(); }
  // Drops what the walk of the file's blocks filled (the block cache, the read-ahead, the links
  // visited), keeping the position: an open file holds its structure only, and reads of records
  // fill the buffers again as they need them.
  void ReleaseOpenBuffers();
  // Has the blocks that reading these records will jump to read ahead in one batch: Positions
  // are where the records lie (in reading order, negative ones skipped), Offsets where the
  // values read lie in a record (in reading order). A value inside the window of the one
  // before, or a little ahead of it (the refill reads ahead there), needs no jump. The number of
  // records covered (at least one, when Count is not 0).
  size_t PrefetchJumps(const int64_t* Positions, size_t Count, const std::vector<int64_t>& Offsets);
  // A hint a few records before reading the record at Position (values at Offsets): the bytes
  // its jumps will read, if held, brought into the processor's cache.
  void WarmJumps(int64_t Position, const std::vector<int64_t>& Offsets) const;
  const TmdfBlockCache& Blocks() const { return FBlocks; }
  void SetCacheSize(int32_t Size);
  // Up to Count bytes at Position straight from the file, past the cache (which stays as it
  // is): the bytes read, 0 at the end of the file, -1 when it cannot be read.
  int64_t ReadSpan(int64_t Position, void* Destination, int64_t Count);

  // Chain blocks (data groups, channel groups, channels) seen while reading; a link seen twice
  // is a cycle.
  bool VisitLink(int64_t Link);
  // The dependency block read at Link (null before it is): a block that many channels link is
  // read once.
  std::shared_ptr<TmdfCD> FindDependency(int64_t Link) const;
  void KeepDependency(int64_t Link, std::shared_ptr<TmdfCD> Block) {
    FDependencies[Link] = std::move(Block);
  }

  std::string FileName;
  std::string OpenedFileName;
  int64_t FileSize = 0;
  int64_t CacheStart = -1;
  int64_t CacheFill = 0;
  int64_t CacheOffset = -1;
  std::vector<uint8_t> Cache;
  TMDFReader* Reader = nullptr;
  bool Selected = false;
  vcl::THandle Handle = -1;
  std::unique_ptr<TmdfID> ID;
  std::unique_ptr<TmdfHD> HD;
  std::vector<std::unique_ptr<TmdfDG>> DataGroups;
  std::vector<TmdfCN*> Channels;
  std::vector<std::unique_ptr<TmdfCN>> DroppedChannels;
  bool IsFixed = false;
  std::unique_ptr<vcl::TMemIniFile> Notes;
  bool NotesModified = false;
  TdvLaps Laps;
  std::string ShortName;
  int32_t FileOrderNumber = 0;
  // The GPS map's points file of this file (chosen by the scope; empty: none yet).
  std::string GpsPointsFileName;

 private:
  std::set<int64_t> FVisited;
  std::map<int64_t, std::shared_ptr<TmdfCD>> FDependencies;
  // The cache's bytes: Cache itself, or a part of the read-ahead that a refill moving forward
  // reads in one go (kReadAhead bytes from FAheadStart), so that reading a file from start to
  // end costs one read per megabyte rather than one per cache size. A window never holds more
  // than Cache.size() bytes either way.
  static constexpr int64_t kReadAhead = int64_t{1} << 20;
  const uint8_t* FWindow = nullptr;
  int64_t FWindowEnd = -1;  // where the last refill's bytes ended
  std::vector<uint8_t> FAhead;
  int64_t FAheadStart = 0, FAheadFill = 0;
  // A refill after a jump reads this much first; FFirstPart says the window holds such a part.
  static constexpr int64_t kFirstPart = 512;
  bool FFirstPart = false;
  // The file's blocks that first parts were read from (4 MiB at most).
  TmdfBlockCache FBlocks{8192};
};

// 1970-01-01 plus the nanoseconds, as a date-time.
vcl::TDateTime MdfTimeStampToDateTime(uint64_t Nanoseconds);
