// TMDFWriter: writes MDF 3.00 / 3.20 and 4.11 files. The exporter describes channels (placed
// into data groups), then hands over each record's bytes through events; the writer lays out
// the sorted records behind a leading 8-byte time, the time channel, conversions, triggers and
// events, and patches the links. Every failure (file, field that does not fit, record of the
// wrong length) ends the write with False and a message through TdvUtils.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Components.h"
#include "viewer/formats/MDFReader.h"

class TmdfSignalSet;

enum TmdfTimerType { mdfttUnknown, mdfttLocalPC, mdfttExternal, mdfttExternalAbsoluteSynchronized };
enum TmdfCombineSource { mdfcsNone, mdfcsLogic, mdfcsGroup };
enum TmdfWriterVersions { mdfwv320, mdfwv300 };

using TOnMDFWriteData =
    std::function<void(TmdfCN* SignalPointer, uint32_t RecordID, std::vector<uint8_t>& Data)>;
using TOnMDFInitWritingDataGroup = std::function<void(TmdfDG* DataGroup)>;
using TOnMDFFinishWritingDataGroup = std::function<void(TmdfDG* DataGroup)>;
using TOnMDFBeforeWriteRecord =
    std::function<void(TmdfDG* DataGroup, uint32_t RecordID, bool& StopWriting)>;
using TOnMDFOnProgressChange = std::function<void(int Progress)>;

// A conversion block described for writing: version 3 bytes prepared as the calls add to them,
// or the type and values of a version 4 block.
class TmdfWriterCC : public TmdfCC {
 public:
  TmdfWriterCC(TMDFWriter* Writer, TmdfCN* Channel, bool RangeValid, const std::string& Unit,
               uint8_t ConversionType, double Minimum, double Maximum);

  void SetLinearParams(double P1, double P2);
  void SetRationalParams(double P1, double P2, double P3, double P4, double P5, double P6);
  bool AddInterpolationRecord(double Raw, double Phys);
  bool AddTabularRecord(double Raw, double Phys);
  bool AddTextRecord(double Value, const std::string& Text);
  // The entry's text goes into a text block written at once.
  bool AddRangeRecord(double Lower, double Upper, const std::string& Text);

  // Version 4: each writes the unit's text block at once.
  bool SetLinearParams4(double P1, double P2);
  bool SetRationalParams4(double P1, double P2, double P3, double P4, double P5, double P6);
  bool SetInterpolationTable4(const TmdfCDTableRecords& Pairs);
  bool SetTabularTable4(const TmdfCDTableRecords& Pairs);

  // The copy of a read conversion for a merged export; range-text entries get new text blocks.
  static std::unique_ptr<TmdfWriterCC> CopyForWriter(TMDFWriter* Writer, TmdfCN* Parent,
                                                     const TmdfCC& Source);

  TMDFWriter* Writer = nullptr;
  std::vector<uint8_t> Prepared;  // version 3 block, identifier and size included
  bool Version4 = false;
  uint8_t Type4 = 0;
  std::vector<double> Values4;
  uint64_t UnitLink4 = 0;

 private:
  void SetParams(uint16_t Count, const double* Values);
  bool AddEntry(const std::vector<uint8_t>& Entry);
  bool SetValues4(uint8_t Type, std::vector<double> Values);
};

class TMDFWriter : public vcl::TComponent {
 public:
  explicit TMDFWriter(vcl::TComponent* AOwner);
  ~TMDFWriter() override;

  // Fixed-width properties: cut or padded with blanks on assignment.
  void SetProgramIdentifier(const std::string& Value);
  const std::string& GetProgramIdentifier() const { return FProgramIdentifier; }
  void SetAuthor(const std::string& Value) { FAuthor = Fit(Value, 32); }
  void SetOrganization(const std::string& Value) { FOrganization = Fit(Value, 32); }
  void SetProject(const std::string& Value) { FProject = Fit(Value, 32); }
  void SetSubject(const std::string& Value) { FSubject = Fit(Value, 32); }
  void SetTimerIdentification(const std::string& Value) { FTimerIdentification = Fit(Value, 32); }
  const std::string& GetAuthor() const { return FAuthor; }
  void SetExportVersion(TmdfWriterVersions Value);
  TmdfWriterVersions GetExportVersion() const { return FExportVersion; }

  bool CreateFile(const std::string& FileName);
  bool CreateFile4(const std::string& FileName);
  TmdfCN* AddChannel(const std::string& ShortName, const std::string& LongName,
                     const std::string& DisplayName, const std::string& Description,
                     const std::string& Comment, uint8_t ChannelType, uint8_t BitOffset,
                     uint16_t BitCount, uint16_t ByteCount, uint8_t DataType, double SamplingRate,
                     bool RangeValid, double Minimum, double Maximum, int32_t GroupKey);
  bool WriteData();
  bool WriteData4();
  bool WriteCachedData(const TdvCacheFileProcessorCollectionGroups& Groups);
  bool WriteMerged(const std::string& FileName, TmdfSignalSet& Set, double StartTime,
                   double EndTime);
  void CloseFile();
  void Reset();

  static std::vector<uint8_t> PadText(const std::string& Text, size_t Size);
  bool WriteBuffered(const void* Data, size_t Count);
  bool FlushBuffer();
  // Version 3 header time stamp: the local date-time as nanoseconds since 1970, less the
  // daylight-time addition in force at that date.
  uint64_t GetTimeStamp(vcl::TDateTime DateTime) const;

  // Text and program blocks at the end of the file; 0 for an empty text, -1 on failure. A
  // non-zero Position receives the block's position (32-bit).
  int64_t WriteTextBlock(int64_t Position, const std::string& Text);
  int64_t WriteProgramBlock(int64_t Position, const std::string& Text);
  int64_t WriteTextBlock4(const std::string& Text, int64_t LinkPosition);
  // Appends Bytes at the end of the file; its position, or -1 with the message.
  int64_t AppendBlock(const std::vector<uint8_t>& Bytes);
  bool IsOpen() const { return FHandle != -1; }
  bool Failed() const { return FFailed; }
  // Records a failure: the message once, and every later write returns False.
  bool Fail(const std::string& Message);

  vcl::TDateTime RecordingTime = 0;
  int16_t UTCTimeOffset = 0;
  TmdfTimerType TimerType = mdfttLocalPC;
  std::string Comment;
  std::string ProgramData;
  TOnMDFWriteData OnWriteData;
  TOnMDFInitWritingDataGroup OnInitWritingDataGroup;
  TOnMDFFinishWritingDataGroup OnFinishWritingDataGroup;
  TOnMDFBeforeWriteRecord OnBeforeWriteData;
  TOnMDFOnProgressChange OnProgressChange;
  TmdfCombineSource CombineSignals = mdfcsLogic;
  int32_t CacheSize = 5120;
  uint16_t FileVersion = 300;
  std::vector<TmdfPREvent> Events;
  std::vector<std::unique_ptr<TmdfDG>> DataGroups;

 private:
  static std::string Fit(const std::string& Value, size_t Size);
  bool OpenOutput(const std::string& FileName);
  bool PutAt(int64_t Position, const void* Data, size_t Count);
  template <class T>
  bool PatchAt(int64_t Position, T Value) {
    return PutAt(Position, &Value, sizeof(T));
  }
  TmdfDG* NewDataGroup(TmdfCN* First, const TmdfTR* Trigger);
  bool Joins(const TmdfDG& Group, const TmdfCN& Channel, const TmdfCN& Compare) const;
  void Place(std::unique_ptr<TmdfCN> Channel, const TmdfCN& Compare, int32_t Key,
             const TmdfTR* SourceTrigger);
  bool WriteRecords(TmdfDG& Group, int Index, uint32_t& Written);
  void ReportProgress(int Progress);
  std::unique_ptr<TmdfCN> MakeTimeChannel(TmdfCG& Group, double Rate);
  // Version 3 blocks; positions or -1.
  bool WriteIdBlock(uint16_t Version);
  bool WriteHeaderBlock();
  int64_t WriteTriggerBlock(const TmdfTR& Trigger);
  int64_t WriteChannelBlock(TmdfCN& Channel, int64_t Next, uint32_t ShiftBits);
  int64_t WriteChannelGroupBlock(TmdfCG& Group, int64_t FirstChannel);
  int64_t WriteDataGroupBlock(TmdfDG& Group, int64_t Next, int64_t FirstGroup, int64_t Data);
  // The channel blocks of a group (last to first), the time channel first when given.
  int64_t WriteChannelChain(TmdfCG& Group, uint32_t ShiftBits);
  bool FinishFile(int64_t LastGroup, size_t Groups);
  // Version 4 blocks.
  int64_t WriteChannelBlock4(TmdfCN& Channel, int64_t Next, uint32_t ShiftBits);
  bool WriteGroupBlocks4(TmdfDG& Group, int64_t Next, int64_t Data, int64_t& Position);
  void AddMergedChannel(TmdfCN* Source);
  bool WriteMergedRecords(TmdfDG& Group, size_t Index, size_t Count, double StartTime,
                          double EndTime, uint32_t& Written);
  int32_t EventTimeMs(const TmdfPREvent& E) const;

  std::string FProgramIdentifier = "Orvath  ";
  std::string FAuthor, FOrganization, FProject, FSubject, FTimerIdentification;
  TmdfWriterVersions FExportVersion = mdfwv300;
  vcl::THandle FHandle = -1;
  int64_t FEnd = 0;
  std::vector<uint8_t> FCache;
  bool FFailed = false;
  int FLastProgress = 0;
};
