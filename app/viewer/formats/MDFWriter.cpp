/*
 * Writes measurement data as MDF files, version 3 or 4, through one handle that grows at its end.
 * A create call writes the fixed leading blocks, channels are then placed into data groups held in
 * memory, and a write call streams each group's records before its describing blocks. A block is
 * appended after the blocks it links to, so its links are known offsets; the few links in the
 * leading blocks are patched afterwards. FEnd is the next append position, FCache holds record
 * bytes not yet written, and FFailed stops further output until the next file is opened. Creating
 * a file discards earlier groups, so channels are added after creation.
 */
#include "viewer/formats/MDFWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vcl/StrUtils.h"
#include "vcl/SysUtils.h"
#include "viewer/formats/MDFSignalSet.h"
#include "win/clock.h"

namespace {

TdvUtils& Dv() { return *GetDvUtils(); }

// Largest value of the 16-bit fields that hold block lengths, counts and record sizes in version
// 3. Sizes are compared with it before they are narrowed, since a cast would wrap silently and
// leave a block that readers misparse.
constexpr uint32_t kMaxField16 = 65535;

// Little-endian block bytes.
struct BlockBytes {
  std::vector<uint8_t> B;
  // The field width is the size of T, so callers name T wherever the argument's own type is wider
  // than the field. The bytes are copied in host order, which gives the file's order on a
  // little-endian machine.
  template <class T>
  BlockBytes& Put(T Value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &Value, sizeof(T));
    B.insert(B.end(), raw, raw + sizeof(T));
    return *this;
  }
  BlockBytes& Text(const std::string& S) {
    B.insert(B.end(), S.begin(), S.end());
    return *this;
  }
  BlockBytes& Raw(const std::vector<uint8_t>& V) {
    B.insert(B.end(), V.begin(), V.end());
    return *this;
  }
  BlockBytes& Zeros(size_t N) {
    B.insert(B.end(), N, 0);
    return *this;
  }
};

// Version 3 file conversion types by internal type.
uint16_t FileConversionType(uint8_t Internal) {
  // The index is the internal type: 3 becomes 6, 10 becomes 132. Values past the end of the table
  // share the result of its last entry.
  static const uint16_t types[] = {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 132, 133, 65535};
  return Internal < 13 ? types[Internal] : 65535;
}

// Version 4 data types by internal type.
uint8_t DataType4(uint8_t Internal) {
  // Several internal types fold into one file type. The time channel from MakeTimeChannel has
  // internal type 4 and so becomes 4 here, while version 3 writes the internal type less one,
  // giving 3.
  switch (Internal) {
    case 1:
    case 14:
      return 0;
    case 10:
      return 1;
    case 2:
    case 15:
      return 2;
    case 11:
      return 3;
    case 3:
    case 4:
    case 16:
    case 17:
      return 4;
    case 12:
    case 13:
      return 5;
    case 8:
      return 6;
    case 9:
      return 10;
    default:
      return 4;
  }
}

// Input characters are handled one by one, so the ampersands this adds are not escaped again.
// Quotes stay as they are, which suits element text but not attribute values.
std::string XmlEscape(const std::string& Text) {
  std::string out;
  for (char c : Text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Local milliseconds since 1970 of a date-time, to the nearest second.
int64_t LocalMs(vcl::TDateTime DateTime) {
  // 25569 is the day number of 1970-01-01 in a TDateTime. 25570.5 gives 1.5 days, 129600 seconds
  // and thus 129600000. Rounding happens before the factor 1000, so the result is a whole number
  // of seconds and callers can divide by 1000 exactly.
  return static_cast<int64_t>(std::nearbyint((DateTime - 25569.0) * 86400.0)) * 1000;
}

// An instant as version 4 blocks store it: UTC nanoseconds plus the standard and daylight offsets
// in minutes, from which a reader can rebuild the local time.
struct ZoneTime {
  uint64_t UtcNs = 0;
  int16_t ZoneMinutes = 0, DaylightMinutes = 0;
};

ZoneTime ZoneTimeOfLocal(int64_t LocalMilliseconds) {
  int32_t standard = 0, daylight = 0;
  win::GetZoneOffsetsAtLocal(LocalMilliseconds, &standard, &daylight);
  // With a standard offset of 60 and a daylight offset of 60 minutes, 7200000 ms are taken off the
  // local time.
  const int64_t utcMs = LocalMilliseconds - int64_t{standard + daylight} * 60000;
  ZoneTime z;
  // The field is unsigned, so times at or before 1970 become 0 instead of wrapping to a huge
  // value.
  z.UtcNs = utcMs > 0 ? static_cast<uint64_t>(utcMs) * 1000000u : 0;
  z.ZoneMinutes = static_cast<int16_t>(standard);
  z.DaylightMinutes = static_cast<int16_t>(daylight);
  return z;
}

// Version 4 block header: identifier, reserved, length, link count.
BlockBytes Header4(const char* Id, uint64_t Length, uint64_t Links) {
  // The header takes 24 bytes: 4 for the identifier, 4 reserved, 8 for the length and 8 for the
  // link count. Length has to include these 24 bytes, and the caller must append exactly Links
  // links of 8 bytes before its data.
  BlockBytes b;
  b.Text(Id).Zeros(4).Put<uint64_t>(Length).Put<uint64_t>(Links);
  return b;
}

// Text of a version 4 TX/MD block: UTF-8, one zero byte, padded to a multiple of 8.
std::vector<uint8_t> Text4(const std::string& Utf8) {
  // "abc" becomes 4 bytes with its zero and 8 after padding; a text of exactly 8 bytes grows to
  // 16, because the zero is added first.
  std::vector<uint8_t> t(Utf8.begin(), Utf8.end());
  t.push_back(0);
  while (t.size() % 8 != 0) t.push_back(0);
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------------- conversions

TmdfWriterCC::TmdfWriterCC(TMDFWriter* Writer, TmdfCN* Channel, bool Range,
                           const std::string& UnitText, uint8_t Type, double Min, double Max)
    : TmdfCC(nullptr, nullptr, Channel, 0), Writer(Writer) {
  RangeValid = Range ? 0xFFFF : 0;
  Minimum = Min;
  Maximum = Max;
  Unit = UnitText;
  ConversionType = Type;
  BlockBytes b;
  // The 44 header bytes, then a parameter count of 0 until parameters or entries come.
  b.Text("CC").Put<uint16_t>(46).Put<uint16_t>(RangeValid).Put(Min).Put(Max);
  // The unit field keeps at most 19 characters and a closing zero. With it the header is
  // 2+2+2+8+8+20+2 = 44 bytes, so the parameter count sits at offset 44, a position the methods
  // below rely on.
  b.Raw(TMDFWriter::PadText(UnitText, 20)).Put<uint16_t>(FileConversionType(Type)).Put<uint16_t>(0);
  Prepared = std::move(b.B);
}

// Cutting back to 44 bytes drops the old count and values, so a second call replaces the
// parameters rather than adding to them. Two parameters give 44 + 2 + 16 = 62 bytes, and that
// length is then stored at offset 2.
void TmdfWriterCC::SetParams(uint16_t Count, const double* Values) {
  Prepared.resize(44);
  BlockBytes b;
  b.Put<uint16_t>(Count);
  for (uint16_t i = 0; i < Count; ++i) b.Put(Values[i]);
  Prepared.insert(Prepared.end(), b.B.begin(), b.B.end());
  ParameterCount = Count;
  const uint16_t size = static_cast<uint16_t>(Prepared.size());
  std::memcpy(Prepared.data() + 2, &size, 2);
}

void TmdfWriterCC::SetLinearParams(double P1, double P2) {
  const double v[] = {P1, P2};
  SetParams(2, v);
}

void TmdfWriterCC::SetRationalParams(double P1, double P2, double P3, double P4, double P5,
                                     double P6) {
  const double v[] = {P1, P2, P3, P4, P5, P6};
  SetParams(6, v);
}

// Appends one table row and updates both the row count at offset 44 and the block length at offset
// 2, so Prepared is a complete block after each success. The limits are tested before the row goes
// in, so a refused row leaves the table unchanged. With rows of 16 bytes the last one that fits is
// number 4093, at 65534 bytes.
bool TmdfWriterCC::AddEntry(const std::vector<uint8_t>& Entry) {
  // A block cut to its 44 header bytes, as CopyForWriter leaves it, has no count field yet. The
  // two zero bytes make room for the count written below, and counting starts again from 0.
  if (Prepared.size() < 46) {
    Prepared.resize(44);
    Prepared.push_back(0);
    Prepared.push_back(0);
    ParameterCount = 0;
  }
  if (Prepared.size() + Entry.size() > kMaxField16 || ParameterCount == kMaxField16)
    return Writer->Fail("Conversion table is too large for a conversion block.");
  Prepared.insert(Prepared.end(), Entry.begin(), Entry.end());
  ++ParameterCount;
  std::memcpy(Prepared.data() + 44, &ParameterCount, 2);
  const uint16_t size = static_cast<uint16_t>(Prepared.size());
  std::memcpy(Prepared.data() + 2, &size, 2);
  return true;
}

bool TmdfWriterCC::AddInterpolationRecord(double Raw, double Phys) {
  return AddEntry(BlockBytes().Put(Raw).Put(Phys).B);
}

bool TmdfWriterCC::AddTabularRecord(double Raw, double Phys) {
  return AddEntry(BlockBytes().Put(Raw).Put(Phys).B);
}

// A row has a fixed 40 bytes: the value and a 32-byte field, which holds up to 31 characters after
// trimming and a closing zero.
bool TmdfWriterCC::AddTextRecord(double Value, const std::string& Text) {
  return AddEntry(BlockBytes().Put(Value).Raw(TMDFWriter::PadText(vcl::Trim(Text), 32)).B);
}

// The text goes into the file at once as a block of its own, and the row stores its offset, so the
// output must already be open. An empty text yields link 0, which is a valid row; a negative
// result means the write failed.
bool TmdfWriterCC::AddRangeRecord(double Lower, double Upper, const std::string& Text) {
  const int64_t text = Writer->WriteTextBlock(0, Text);
  if (text < 0) return false;
  return AddEntry(BlockBytes().Put(Lower).Put(Upper).Put<uint32_t>(static_cast<uint32_t>(text)).B);
}

// The values stay in memory until WriteChannelBlock4 writes the conversion block, but the unit
// text is written now, so the file must be open. Setting Version4 is what makes that method write
// the conversion at all; an empty unit leaves its link at 0.
bool TmdfWriterCC::SetValues4(uint8_t Type, std::vector<double> Values) {
  Version4 = true;
  Type4 = Type;
  Values4 = std::move(Values);
  const int64_t unit = Writer->WriteTextBlock4(Unit, 0);
  if (unit < 0) return false;
  UnitLink4 = static_cast<uint64_t>(unit);
  return true;
}

bool TmdfWriterCC::SetLinearParams4(double P1, double P2) { return SetValues4(1, {P1, P2}); }

bool TmdfWriterCC::SetRationalParams4(double P1, double P2, double P3, double P4, double P5,
                                      double P6) {
  return SetValues4(2, {P1, P2, P3, P4, P5, P6});
}

namespace {
// Flattens the table to raw, phys, raw, phys in the given order, so 3 pairs become 6 values.
std::vector<double> PairValues(const TmdfCDTableRecords& Pairs) {
  std::vector<double> v;
  for (auto& p : Pairs) {
    v.push_back(p.Raw);
    v.push_back(p.Phys);
  }
  return v;
}
}  // namespace

bool TmdfWriterCC::SetInterpolationTable4(const TmdfCDTableRecords& Pairs) {
  return SetValues4(4, PairValues(Pairs));
}

bool TmdfWriterCC::SetTabularTable4(const TmdfCDTableRecords& Pairs) {
  return SetValues4(5, PairValues(Pairs));
}

// Rebuilds the source conversion as a block ready to append. The source's Bytes start behind the
// 4-byte identifier and length, so those are put in front again and the length is filled in last.
// Failures are recorded in the writer, which then refuses further output, and a copy is still
// returned.
std::unique_ptr<TmdfWriterCC> TmdfWriterCC::CopyForWriter(TMDFWriter* Writer, TmdfCN* Parent,
                                                          const TmdfCC& Source) {
  auto copy = std::make_unique<TmdfWriterCC>(Writer, Parent, Source.RangeValid != 0, Source.Unit,
                                             Source.ConversionType, Source.Minimum, Source.Maximum);
  const auto* ranges = dynamic_cast<const TmdfConversionDataRangeText*>(Source.Data.get());
  if (ranges != nullptr && Source.Bytes.size() >= 40) {
    // The entries link text blocks of the source file: they get text blocks of their own.
    copy->Prepared.assign({'C', 'C', 0, 0});
    // The first 40 source bytes plus the 4 in front give the 44-byte header without the parameter
    // count. AddEntry then recreates the count while the rows are added one by one.
    copy->Prepared.insert(copy->Prepared.end(), Source.Bytes.begin(), Source.Bytes.begin() + 40);
    copy->Prepared.resize(44);
    for (auto& e : ranges->Entries)
      if (!copy->AddRangeRecord(e.Lower, e.Upper, e.Text)) break;
    return copy;
  }
  // Other conversions contain no file offsets that are handled here, so the source body is taken
  // over byte for byte, parameter count included.
  copy->Prepared.assign({'C', 'C', 0, 0});
  copy->Prepared.insert(copy->Prepared.end(), Source.Bytes.begin(), Source.Bytes.end());
  if (copy->Prepared.size() > kMaxField16) {
    Writer->Fail("Conversion block is too large.");
    copy->Prepared.resize(44);
  }
  const uint16_t size = static_cast<uint16_t>(copy->Prepared.size());
  std::memcpy(copy->Prepared.data() + 2, &size, 2);
  return copy;
}

// The channel owns the new conversion and the caller gets a borrowed pointer for adding
// parameters. Calling this again destroys the earlier conversion, and pointers to it then dangle.
// The unit is stored on the channel as well.
TmdfWriterCC* TmdfCN::NewConversion(bool RangeValidFlag, const std::string& UnitText,
                                    uint8_t ConversionType, double Min, double Max) {
  auto cc = std::make_unique<TmdfWriterCC>(Writer, this, RangeValidFlag, UnitText, ConversionType,
                                           Min, Max);
  TmdfWriterCC* result = cc.get();
  Conversion = std::move(cc);
  Unit = UnitText;
  return result;
}

// Makes a channel that belongs to the writer and has no reader, so its samples must come from the
// source channel. The source needs its Group when no record count was set, because the count is
// then taken from there.
std::unique_ptr<TmdfCN> TmdfCN::CopyForWriter(TMDFWriter* W, TmdfCG* Parent) const {
  auto c = std::make_unique<TmdfCN>(nullptr, nullptr, Parent, 0);
  c->Writer = W;
  c->ChannelType = ChannelType;
  c->ShortName = ShortName;
  c->Description = Description;
  // The copy gets a tightly packed place of its own: the bit shift inside the first byte is kept,
  // while the byte position in the source record is dropped and assigned anew by Place.
  c->StartOffset = BitShift;
  c->BitCount = BitCount;
  c->DataType = DataType;
  c->RangeValid = RangeValid;
  c->Minimum = Minimum;
  c->Maximum = Maximum;
  c->SamplingRate = SamplingRate;
  c->LongName = LongName;
  c->Name = Name;
  c->DisplayNameText = DisplayNameText;
  c->CommentText = CommentText;
  c->RecordCountToWrite =
      RecordCountToWrite >= 0 ? RecordCountToWrite : static_cast<int32_t>(Group->RecordCount);
  // Rounds up to the whole bytes the value touches: a shift of 4 and 12 bits need 2 bytes, (4 + 12
  // + 7) / 8.
  c->ByteCount = static_cast<uint16_t>((BitShift + BitCount + 7) / 8);
  c->GroupKey = GroupKey;
  if (Conversion) c->Conversion = TmdfWriterCC::CopyForWriter(W, c.get(), *Conversion);
  if (Extension) {
    c->Extension = std::make_unique<TmdfCE>(nullptr, nullptr, c.get(), 0);
    c->Extension->Bytes = Extension->Bytes;
  }
  // Dependency blocks link channels of their own file, which the new file does not hold.
  return c;
}

// ---------------------------------------------------------------------------------- writer

TMDFWriter::TMDFWriter(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  // The header block appends these texts without padding them, so they need their full 32 bytes
  // even when nobody sets them; a shorter text would move the fields behind it.
  FAuthor = FOrganization = FProject = FSubject = FTimerIdentification = std::string(32, ' ');
  int32_t standard = 0, daylight = 0;
  win::GetZoneOffsetsAtLocal(win::GetLocalTimeMs(), &standard, &daylight);
  // Whole hours of the standard offset as it is now. Daylight time is left out because
  // GetTimeStamp removes it from the time itself.
  UTCTimeOffset = static_cast<int16_t>(standard / 60);
}

TMDFWriter::~TMDFWriter() { CloseFile(); }

// Cuts or fills with blanks to exactly Size bytes and adds no closing zero, unlike PadText.
std::string TMDFWriter::Fit(const std::string& Value, size_t Size) {
  std::string s = Value.substr(0, Size);
  s.resize(Size, ' ');
  return s;
}

void TMDFWriter::SetProgramIdentifier(const std::string& Value) {
  FProgramIdentifier = Fit(Value, 8);
}

void TMDFWriter::SetExportVersion(TmdfWriterVersions Value) {
  FExportVersion = Value;
  FileVersion = Value == mdfwv320 ? 320 : 300;
}

// Leaves at least one zero at the end, so a field of 20 bytes keeps at most 19 characters of the
// text.
std::vector<uint8_t> TMDFWriter::PadText(const std::string& Text, size_t Size) {
  std::vector<uint8_t> field(Size, 0);
  if (Size == 0) return field;
  const size_t n = std::min(Text.size(), Size - 1);
  std::memcpy(field.data(), Text.data(), n);
  return field;
}

// Takes off daylight time but not the standard offset, so the result is local standard time in
// nanoseconds: 14:00 with 60 minutes of daylight time is stored as 13:00. The standard offset goes
// into its own header field. Times before 1970 become 0.
uint64_t TMDFWriter::GetTimeStamp(vcl::TDateTime DateTime) const {
  const int64_t local = LocalMs(DateTime);
  int32_t standard = 0, daylight = 0;
  win::GetZoneOffsetsAtLocal(local, &standard, &daylight);
  const int64_t ns = (local / 1000 - int64_t{daylight} * 60) * 1000000000;
  return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

// Reports the first message and keeps later ones quiet, since they tend to follow from it. The
// flag makes PutAt, WriteBuffered and FlushBuffer refuse work until OpenOutput clears it. The
// result is false so callers can return the call directly.
bool TMDFWriter::Fail(const std::string& Message) {
  if (!FFailed) Dv().Error(Message);
  FFailed = true;
  return false;
}

// Bytes still in FCache are dropped, not written, so a successful end has to flush before calling
// this. Repeated calls do nothing more, which lets error paths and the destructor both use it.
void TMDFWriter::CloseFile() {
  if (FHandle != -1) vcl::FileClose(FHandle);
  FHandle = -1;
  FCache.clear();
}

void TMDFWriter::Reset() {
  DataGroups.clear();
  FHandle = -1;
  FCache.clear();
}

// Starts from a clean state: channels added before this call are destroyed, and pointers to them
// become invalid. A file that cannot be created is reported directly and leaves FFailed unset; the
// missing handle is what blocks later writes.
bool TMDFWriter::OpenOutput(const std::string& FileName) {
  CloseFile();
  DataGroups.clear();
  FFailed = false;
  FEnd = 0;
  FLastProgress = 0;
  FHandle = vcl::FileCreate(FileName);
  if (FHandle == -1) {
    Dv().Error("File cannot be created.");
    return false;
  }
  return true;
}

// Seeks before each write, so a patch in the middle of the file cannot misplace the next append.
// FEnd is left alone, and a short write counts as a failure.
bool TMDFWriter::PutAt(int64_t Position, const void* Data, size_t Count) {
  if (FHandle == -1 || FFailed) return false;
  if (vcl::FileSeek(FHandle, Position, 0) != Position ||
      vcl::FileWrite(FHandle, Data, static_cast<int64_t>(Count)) != static_cast<int64_t>(Count))
    return Fail("File cannot be written.");
  return true;
}

// Returns the offset of the new block, which is the value other blocks store as a link, or -1 on
// failure. Buffered records are flushed first, because FEnd does not count them and the block
// would otherwise land where they belong.
int64_t TMDFWriter::AppendBlock(const std::vector<uint8_t>& Data) {
  if (!FlushBuffer()) return -1;
  const int64_t at = FEnd;
  if (!PutAt(at, Data.data(), Data.size())) return -1;
  FEnd += static_cast<int64_t>(Data.size());
  return at;
}

// Flushes first when the new bytes would push the buffer past CacheSize, then stores them whole. A
// piece larger than CacheSize therefore still goes through, and the buffer is larger than the
// limit until the next flush.
bool TMDFWriter::WriteBuffered(const void* Data, size_t Count) {
  if (FHandle == -1 || FFailed) return false;
  if (FCache.size() + Count > static_cast<size_t>(std::max(CacheSize, 1)) && !FlushBuffer())
    return false;
  const auto* b = static_cast<const uint8_t*>(Data);
  FCache.insert(FCache.end(), b, b + Count);
  return true;
}

// FEnd moves and the buffer empties only after the write succeeded, so both still describe the
// file after a failure.
bool TMDFWriter::FlushBuffer() {
  if (FHandle == -1 || FFailed) return false;
  if (FCache.empty()) return true;
  if (!PutAt(FEnd, FCache.data(), FCache.size())) return false;
  FEnd += static_cast<int64_t>(FCache.size());
  FCache.clear();
  return true;
}

// Passes on rising values only, so repeats and steps back from rounding are swallowed. OpenOutput
// starts the mark at 0, and a progress of 0 is therefore not reported.
void TMDFWriter::ReportProgress(int Progress) {
  if (Progress > FLastProgress) {
    FLastProgress = Progress;
    if (OnProgressChange) OnProgressChange(Progress);
  }
}

// The time is the first 4 bytes of the event record, copied out so alignment does not matter.
// Callers cast the result back to unsigned, which keeps times above 2147483647 ms positive.
int32_t TMDFWriter::EventTimeMs(const TmdfPREvent& E) const {
  uint32_t ms = 0;
  std::memcpy(&ms, E.data(), 4);
  return static_cast<int32_t>(ms);
}

// ---------------------------------------------------------------------------------- version 3
// blocks

int64_t TMDFWriter::WriteTextBlock(int64_t Position, const std::string& TextIn) {
  // Returns the block's offset, 0 when the trimmed text is empty, or -1 on failure; callers must
  // test for a negative value, since 0 is a valid empty link. The length counts 4 header bytes,
  // the text and its zero, so "abc" takes 8. A nonzero Position names a link field already in the
  // file that is set to the new block.
  const std::string text = vcl::Trim(TextIn);
  if (text.empty()) return 0;
  if (text.size() + 5 > kMaxField16) {
    Fail("Text is too long for a text block.");
    return -1;
  }
  BlockBytes b;
  b.Text("TX").Put<uint16_t>(static_cast<uint16_t>(text.size() + 5)).Text(text).Zeros(1);
  const int64_t at = AppendBlock(b.B);
  if (at < 0) return -1;
  if (Position != 0 && !PatchAt<uint32_t>(Position, static_cast<uint32_t>(at))) return -1;
  return at;
}

// Works like the text block, but the data is neither trimmed nor closed with a zero, so the length
// is the data plus 4 bytes.
int64_t TMDFWriter::WriteProgramBlock(int64_t Position, const std::string& Text) {
  if (Text.empty()) return 0;
  if (Text.size() + 4 > kMaxField16) {
    Fail("Program data is too long for a program block.");
    return -1;
  }
  BlockBytes b;
  b.Text("PR").Put<uint16_t>(static_cast<uint16_t>(Text.size() + 4)).Text(Text);
  const int64_t at = AppendBlock(b.B);
  if (at < 0) return -1;
  if (Position != 0 && !PatchAt<uint32_t>(Position, static_cast<uint32_t>(at))) return -1;
  return at;
}

// The block must be exactly 64 bytes, 8+8+8+2+2+2+34, because the header block is expected right
// behind it. The version number also appears as text: 300 becomes "3.00" and 411 becomes "4.11".
bool TMDFWriter::WriteIdBlock(uint16_t Version) {
  std::string format = std::to_string(Version);
  format.insert(1, ".");
  BlockBytes b;
  b.Text("MDF     ").Text(Fit(format, 8)).Text(FProgramIdentifier);
  b.Put<uint16_t>(0).Put<uint16_t>(0).Put<uint16_t>(Version).Zeros(34);
  return AppendBlock(b.B) == 0;
}

// Writes the block at offset 64. Its fixed layout puts the link to the first data group at 68, the
// comment at 72, the program data at 76 and the group count at 80. The first and the last stay 0
// until FinishFile knows them.
bool TMDFWriter::WriteHeaderBlock() {
  const bool stamped = FileVersion >= 320;
  BlockBytes b;
  // The older layout ends after the four texts at 164 bytes; the time stamp, offset, quality and
  // timer text add 8+2+2+32 = 44 for 208.
  b.Text("HD").Put<uint16_t>(stamped ? 208 : 164).Zeros(12).Put<uint16_t>(0);
  // Date "DD:MM:YYYY" and time "HH:MM:SS" of the recording, to the nearest second.
  const int64_t seconds = LocalMs(RecordingTime) / 1000;
  // The added fraction of a day is less than 0.1 ms. It keeps a value that floating point puts
  // just below a full second from being decoded as the second before.
  const vcl::TDateTime whole = 25569.0 + static_cast<double>(seconds) / 86400.0 + 1e-9;
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  vcl::DecodeDate(whole, year, month, day);
  vcl::DecodeTime(whole, hour, minute, second, ms);
  char date[16], time[16];
  // The remainders bound the digits, so each text has its fixed width of 10 or 8 characters and
  // fits the buffers.
  std::snprintf(date, sizeof date, "%02u:%02u:%04u", day % 100u, month % 100u, year % 10000u);
  std::snprintf(time, sizeof time, "%02u:%02u:%02u", hour % 100u, minute % 100u, second % 100u);
  b.Text(Fit(date, 10)).Text(Fit(time, 8));
  b.Text(FAuthor).Text(FOrganization).Text(FProject).Text(FSubject);
  if (stamped) {
    uint16_t quality = 0xFFFF;
    switch (TimerType) {
      case mdfttLocalPC:
        quality = 0;
        break;
      case mdfttExternal:
        quality = 10;
        break;
      case mdfttExternalAbsoluteSynchronized:
        quality = 16;
        break;
      default:
        break;
    }
    b.Put<uint64_t>(GetTimeStamp(RecordingTime)).Put<int16_t>(UTCTimeOffset).Put<uint16_t>(quality);
    b.Text(FTimerIdentification);
  }
  // The fixed patch offsets hold only if the block really starts at 64, so another position counts
  // as failure.
  if (AppendBlock(b.B) != 64) return false;
  if (WriteTextBlock(72, Comment) < 0) return false;
  return WriteProgramBlock(76, ProgramData) >= 0;
}

bool TMDFWriter::CreateFile(const std::string& FileName) {
  if (!OpenOutput(FileName)) return false;
  if (!WriteIdBlock(FileVersion) || !WriteHeaderBlock()) {
    CloseFile();
    return false;
  }
  return true;
}

// A block is 10 bytes plus 24 for each event, which allows up to 2730 events in the 16-bit length.
// The comment is written first because the block stores its offset.
int64_t TMDFWriter::WriteTriggerBlock(const TmdfTR& Trigger) {
  const size_t n = Trigger.Triggers.size();
  if (10 + 24 * n > kMaxField16) {
    Fail("Too many events for a trigger block.");
    return -1;
  }
  const int64_t comment = WriteTextBlock(0, Trigger.GetComment());
  if (comment < 0) return -1;
  BlockBytes b;
  b.Text("TR")
      .Put<uint16_t>(static_cast<uint16_t>(10 + 24 * n))
      .Put<uint32_t>(static_cast<uint32_t>(comment));
  b.Put<uint16_t>(static_cast<uint16_t>(n));
  for (auto& t : Trigger.Triggers) b.Put(t.Time).Put(t.PreTime).Put(t.PostTime);
  return AppendBlock(b.B);
}

// Appends the channel's conversion, extension and texts, then the 228-byte channel block that
// links to them. Next is the offset of the following channel, which must already be in the file.
// ShiftBits moves the channel behind a time value at the start of the record.
int64_t TMDFWriter::WriteChannelBlock(TmdfCN& C, int64_t Next, uint32_t ShiftBits) {
  int64_t conversion = 0, extension = 0, dependency = 0;
  // A conversion that is not a writer's own has no prepared bytes; it is left out and the link
  // stays 0.
  if (auto* cc = dynamic_cast<TmdfWriterCC*>(C.Conversion.get())) {
    if ((conversion = AppendBlock(cc->Prepared)) < 0) return -1;
  }
  if (FileVersion >= 320 && C.Extension) {
    std::vector<uint8_t> ce = {'C', 'E', 0, 0};
    ce.insert(ce.end(), C.Extension->Bytes.begin(), C.Extension->Bytes.end());
    if (ce.size() > kMaxField16) {
      Fail("Extension block is too large.");
      return -1;
    }
    const uint16_t size = static_cast<uint16_t>(ce.size());
    std::memcpy(ce.data() + 2, &size, 2);
    if ((extension = AppendBlock(ce)) < 0) return -1;
  }
  const int64_t comment = WriteTextBlock(0, C.CommentText);
  // A failure travels through these lines as -1, so no further text is attempted and one test at
  // the end covers all three.
  const int64_t longName = comment < 0 ? -1 : WriteTextBlock(0, C.LongName);
  const int64_t displayName = longName < 0 ? -1 : WriteTextBlock(0, C.DisplayNameText);
  if (displayName < 0) return -1;
  // The place after the time, folded into the start offset where it fits; past bit 65535 it
  // stays in the additional byte offset.
  const uint32_t folded = C.StartOffset + 8u * C.AdditionalByteOffset + ShiftBits;
  // A channel at byte 4 behind a 64-bit time starts at bit 0 + 32 + 64 = 96, with no additional
  // offset.
  uint16_t start = static_cast<uint16_t>(folded);
  uint16_t additional = 0;
  // Example: bit 3, byte 9000 and a shift of 64 give 72067, which does not fit. The start then
  // stays 3 and the additional offset becomes 9000 + 8 = 9008 bytes.
  if (folded > kMaxField16) {
    start = C.StartOffset;
    additional = static_cast<uint16_t>(C.AdditionalByteOffset + ShiftBits / 8);
  }
  BlockBytes b;
  b.Text("CN").Put<uint16_t>(228).Put<uint32_t>(static_cast<uint32_t>(Next));
  b.Put<uint32_t>(static_cast<uint32_t>(conversion))
      .Put<uint32_t>(static_cast<uint32_t>(extension));
  b.Put<uint32_t>(static_cast<uint32_t>(dependency)).Put<uint32_t>(static_cast<uint32_t>(comment));
  b.Put<uint16_t>(C.ChannelType == 1 ? 1 : 0)
      .Raw(PadText(C.ShortName, 32))
      .Raw(PadText(C.Description, 128));
  // The data type in the file is one below the internal one, so an internal type of 0 must not get
  // here.
  b.Put<uint16_t>(start)
      .Put<uint16_t>(C.BitCount)
      .Put<uint16_t>(static_cast<uint16_t>(C.DataType - 1));
  b.Put<uint16_t>(C.RangeValid ? 0xFFFF : 0).Put(C.Minimum).Put(C.Maximum).Put(C.SamplingRate);
  b.Put<uint32_t>(static_cast<uint32_t>(longName))
      .Put<uint32_t>(static_cast<uint32_t>(displayName));
  b.Put<uint16_t>(additional);
  return AppendBlock(b.B);
}

// Goes from the last channel to the first, since each block needs the offset of the one after it.
// The result is the first channel's offset, or 0 for a group without channels. The time channel is
// not shifted, because it is what the others are shifted behind.
int64_t TMDFWriter::WriteChannelChain(TmdfCG& G, uint32_t ShiftBits) {
  int64_t next = 0;
  for (auto it = G.Channels.rbegin(); it != G.Channels.rend(); ++it) {
    next = WriteChannelBlock(**it, next, (*it)->ChannelType == 1 ? 0 : ShiftBits);
    if (next < 0) return -1;
  }
  return next;
}

// RecordCount and RecordSize are copied into the block now, so the records must be written and the
// time's 8 bytes added before this call. The next-group link is 0 because a data group here holds
// one channel group.
int64_t TMDFWriter::WriteChannelGroupBlock(TmdfCG& G, int64_t FirstChannel) {
  if (G.Channels.size() > kMaxField16) {
    Fail("Too many channels in a channel group.");
    return -1;
  }
  const int64_t comment = WriteTextBlock(0, G.GetComment());
  if (comment < 0) return -1;
  BlockBytes b;
  b.Text("CG").Put<uint16_t>(26).Put<uint32_t>(0).Put<uint32_t>(
      static_cast<uint32_t>(FirstChannel));
  b.Put<uint32_t>(static_cast<uint32_t>(comment)).Put<uint16_t>(0);
  b.Put<uint16_t>(static_cast<uint16_t>(G.Channels.size())).Put<uint16_t>(G.RecordSize);
  b.Put<uint32_t>(G.RecordCount);
  return AppendBlock(b.B);
}

// Next is the data group written before this one, so the chain in the file runs from the last
// written group back to the first. Data is the offset of the first record itself; version 3 puts
// no block header in front of the records.
int64_t TMDFWriter::WriteDataGroupBlock(TmdfDG& G, int64_t Next, int64_t FirstGroup, int64_t Data) {
  int64_t trigger = 0;
  if (FileVersion >= 320 && G.Trigger && (trigger = WriteTriggerBlock(*G.Trigger)) < 0) return -1;
  BlockBytes b;
  b.Text("DG").Put<uint16_t>(28).Put<uint32_t>(static_cast<uint32_t>(Next));
  b.Put<uint32_t>(static_cast<uint32_t>(FirstGroup)).Put<uint32_t>(static_cast<uint32_t>(trigger));
  b.Put<uint32_t>(static_cast<uint32_t>(Data)).Put<uint16_t>(1).Put<uint16_t>(0).Zeros(4);
  return AppendBlock(b.B);
}

// LastGroup, the head of the backward chain, goes into the header at 68 and the number of groups
// at 80. Until then the header shows no groups, so an interrupted export does not point into
// half-written data.
bool TMDFWriter::FinishFile(int64_t LastGroup, size_t Groups) {
  if (Groups > kMaxField16) return Fail("Too many data groups for one file.");
  const bool ok = FlushBuffer() && PatchAt<uint32_t>(68, static_cast<uint32_t>(LastGroup)) &&
                  PatchAt<uint16_t>(80, static_cast<uint16_t>(Groups));
  CloseFile();
  return ok;
}

// ---------------------------------------------------------------------------------- channels

bool TMDFWriter::Joins(const TmdfDG& G, const TmdfCN& Channel, const TmdfCN& Compare) const {
  // Decides whether a channel can share a group's records, judging the group by its first channel.
  // Channel supplies the size to add, while Compare supplies the sampling or key to match; in a
  // merged export Compare is the source signal.
  const TmdfCG& cg = *G.Groups.front();
  if (cg.Channels.empty()) return false;
  // The record, time included, and the channel count stay within their 16-bit fields.
  if (G.RecordSize + Channel.ByteCount + 8 > kMaxField16 || cg.Channels.size() + 1 >= kMaxField16)
    return false;
  const TmdfCN& first = *cg.Channels.front();
  switch (CombineSignals) {
    case mdfcsLogic: {
      const TmdfCN* firstSource = dynamic_cast<const TmdfCN*>(first.LinkedSignal);
      // When Compare is a source signal, it is held against the source of the group's first
      // channel, so both sides of the comparison come from the files being read rather than from a
      // fresh copy.
      const TmdfCN& a = &Compare != &Channel && firstSource != nullptr ? *firstSource : first;
      // A channel not placed yet has no trigger of its own, while every group of an export with
      // events has one: it joins a group that agrees on all but the trigger, which the group
      // keeps, rather than taking a data group of its own.
      if (Compare.Group == nullptr)
        return Compare.SamplingRate == a.SamplingRate &&
               Compare.RecordCountToWrite == a.RecordCountToWrite;
      return Compare.SameSampling(&a);
    }
    case mdfcsGroup:
      // Keys of 0 and below mean no grouping: such channels do not join each other although their
      // keys are equal.
      return Compare.GroupKey > 0 && first.GroupKey == Compare.GroupKey;
    default:
      return false;
  }
}

// Adds a data group with a single channel group and returns a pointer that DataGroups owns. A
// trigger of the source signal wins over the writer's Events, and without either the group has no
// trigger. The source trigger is copied, so it is not tied to the new group.
TmdfDG* TMDFWriter::NewDataGroup(TmdfCN* First, const TmdfTR* SourceTrigger) {
  auto dg = std::make_unique<TmdfDG>(nullptr, nullptr, 0, static_cast<int>(DataGroups.size()));
  dg->GroupCount = 1;
  auto cg = std::make_unique<TmdfCG>(nullptr, nullptr, dg.get(), 0, 0);
  const int64_t ms = static_cast<int64_t>(std::nearbyint(First->SamplingRate * 1000));
  cg->Comment = std::make_unique<TmdfTX>(nullptr, nullptr, cg.get(), 0);
  // The rate is in seconds, so 0.01 gives "10ms sampling rate synchronized."
  cg->Comment->Text = std::to_string(ms) + "ms sampling rate synchronized.";
  if (SourceTrigger != nullptr) {
    dg->Trigger = std::make_unique<TmdfTR>(nullptr, nullptr, dg.get(), 0);
    dg->Trigger->Triggers = SourceTrigger->Triggers;
    dg->Trigger->EventCount = SourceTrigger->EventCount;
    if (SourceTrigger->Comment) {
      dg->Trigger->Comment = std::make_unique<TmdfTX>(nullptr, nullptr, dg->Trigger.get(), 0);
      dg->Trigger->Comment->Text = SourceTrigger->Comment->Text;
    }
  } else if (!Events.empty()) {
    dg->Trigger = std::make_unique<TmdfTR>(nullptr, nullptr, dg.get(), 0);
    for (auto& e : Events) {
      uint16_t pre = 0, post = 0;
      // The pre and post times are 16-bit values at offsets 51 and 53 of the event record and are
      // taken over unscaled. The event time is turned from milliseconds into seconds, 1500 into
      // 1.5.
      std::memcpy(&pre, e.data() + 51, 2);
      std::memcpy(&post, e.data() + 53, 2);
      dg->Trigger->Triggers.push_back({static_cast<uint32_t>(EventTimeMs(e)) / 1000.0,
                                       static_cast<double>(pre), static_cast<double>(post)});
    }
    dg->Trigger->EventCount = static_cast<uint16_t>(dg->Trigger->Triggers.size());
  }
  dg->Groups.push_back(std::move(cg));
  DataGroups.push_back(std::move(dg));
  return DataGroups.back().get();
}

// Puts the channel into the first group that accepts it, or into a new one, and takes ownership.
// The order of adding therefore decides both the grouping and the byte layout of the records.
void TMDFWriter::Place(std::unique_ptr<TmdfCN> Channel, const TmdfCN& Compare, int32_t Key,
                       const TmdfTR* SourceTrigger) {
  (void)Key;
  TmdfDG* target = nullptr;
  if (CombineSignals != mdfcsNone)
    for (auto& dg : DataGroups)
      if (Joins(*dg, *Channel, Compare)) {
        target = dg.get();
        break;
      }
  if (target == nullptr) target = NewDataGroup(Channel.get(), SourceTrigger);
  TmdfCG& cg = *target->Groups.front();
  Channel->Group = &cg;
  // The size so far is the new channel's byte offset: a 2-byte channel followed by a 4-byte one
  // gives offsets 0 and 2 and a size of 6. The 8 time bytes are not counted yet; they are added
  // when the group is written.
  Channel->AdditionalByteOffset = static_cast<uint16_t>(target->RecordSize);
  target->RecordSize += Channel->ByteCount;
  cg.RecordSize = static_cast<uint16_t>(target->RecordSize);
  cg.Channels.push_back(std::move(Channel));
  cg.ChannelCount = static_cast<uint16_t>(cg.Channels.size());
}

// Creates a channel and places it at once, returning a pointer that stays valid until the groups
// are cleared. ByteCount must equal the bytes the write handlers deliver for the channel, because
// WriteRecords checks the sum for each record.
TmdfCN* TMDFWriter::AddChannel(const std::string& ShortName, const std::string& LongName,
                               const std::string& DisplayName, const std::string& Description,
                               const std::string& CommentText, uint8_t ChannelType,
                               uint8_t BitOffset, uint16_t BitCount, uint16_t ByteCount,
                               uint8_t DataType, double SamplingRate, bool RangeValid,
                               double Minimum, double Maximum, int32_t GroupKey) {
  auto c = std::make_unique<TmdfCN>(nullptr, nullptr, nullptr, 0);
  c->Writer = this;
  c->ShortName = ShortName;
  c->LongName = LongName;
  c->Name = LongName.empty() ? ShortName : LongName;
  c->DisplayNameText = DisplayName;
  c->Description = Description;
  c->CommentText = CommentText;
  c->ChannelType = ChannelType;
  // A bit count of 0 means the value fills its bytes: 4 bytes become 32 bits at bit offset 0,
  // whatever BitOffset says. Very long values are capped at 65535 bits.
  c->StartOffset = BitCount == 0 ? 0 : BitOffset;
  c->BitCount = BitCount == 0
                    ? static_cast<uint16_t>(std::min<uint32_t>(ByteCount * 8u, kMaxField16))
                    : BitCount;
  c->ByteCount = ByteCount;
  c->DataType = DataType;
  c->StorageKind = DataType == mdtString || DataType == mdtByteArray ? 2 : 1;
  c->SamplingRate = SamplingRate;
  c->RangeValid = RangeValid ? 0xFFFF : 0;
  c->Minimum = Minimum;
  c->Maximum = Maximum;
  c->GroupKey = GroupKey;
  // The pointer is taken before ownership moves to the group. The channel object itself stays
  // where it is, so the pointer and the reference remain good during and after Place.
  TmdfCN* result = c.get();
  const TmdfCN& compare = *result;
  Place(std::move(c), compare, GroupKey, nullptr);
  return result;
}

// Describes an 8-byte floating-point time at the start of the record. It does not touch the
// group's sizes; adding the 8 bytes is left to the callers' own steps.
std::unique_ptr<TmdfCN> TMDFWriter::MakeTimeChannel(TmdfCG& G, double Rate) {
  auto t = std::make_unique<TmdfCN>(nullptr, nullptr, &G, 0);
  t->Writer = this;
  t->ChannelType = 1;
  t->ShortName = "time";
  t->Name = "time";
  t->Description = "Virtual timer";
  t->BitCount = 64;
  t->ByteCount = 8;
  t->StartOffset = 0;
  t->DataType = 4;
  t->SamplingRate = Rate;
  return t;
}

// ---------------------------------------------------------------------------------- records

bool TMDFWriter::WriteRecords(TmdfDG& G, int Index, uint32_t& Written) {
  // Calls the handlers record by record and writes what they return. A record must be 8 bytes
  // longer than the channels together, so the handlers deliver the time as well. The group's size
  // grows by 8 at the end, which means this may run once per group and before the time channel is
  // inserted.
  TmdfCG& cg = *G.Groups.front();
  const size_t size = static_cast<size_t>(G.RecordSize) + 8;
  std::vector<uint8_t> record, data;
  Written = 0;
  if (OnInitWritingDataGroup) OnInitWritingDataGroup(&G);
  // Numbers start at 1 and there is no upper bound: the before-write handler has to set stop, or
  // the loop goes on until an error.
  for (uint32_t r = 1;; ++r) {
    bool stop = false;
    OnBeforeWriteData(&G, r, stop);
    if (stop) break;
    record.clear();
    for (auto& c : cg.Channels) {
      data.clear();
      OnWriteData(c.get(), r, data);
      record.insert(record.end(), data.begin(), data.end());
    }
    if (record.empty()) continue;  // no record for this number (outside the time range)
    if (record.size() != size)
      return Fail("Record " + std::to_string(r) + " of data group " + std::to_string(Index + 1) +
                  " has " + std::to_string(record.size()) + " bytes instead of " +
                  std::to_string(size) + ".");
    // The record count is a 32-bit field in the group block, so the loop fails before the counter
    // could wrap to 0.
    if (Written == UINT32_MAX) return Fail("Too many records for one data group.");
    if (!WriteBuffered(record.data(), record.size())) return false;
    ++Written;
  }
  if (!FlushBuffer()) return false;
  // Cleared so that the finish handler can supply the rate, for instance from the times it saw. If
  // it leaves 0, one millisecond is used for all channels. The handler still sees the record size
  // without the time.
  cg.SamplingRate = 0;
  if (OnFinishWritingDataGroup) OnFinishWritingDataGroup(&G);
  G.RecordSize += 8;
  cg.RecordSize = static_cast<uint16_t>(G.RecordSize);
  cg.RecordCount = Written;
  const double rate = cg.SamplingRate > 0 ? cg.SamplingRate : 0.001;
  for (auto& c : cg.Channels) c->SamplingRate = rate;
  return true;
}

// Streams the groups in order, each as records followed by its channels, channel group and data
// group. Both write handlers are required. A handler that throws ends in Fail, and after any
// failure the file is closed without the header being completed.
bool TMDFWriter::WriteData() {
  if (FHandle == -1 || !OnWriteData || !OnBeforeWriteData) return false;
  bool ok = !FFailed;
  int64_t last = 0;
  try {
    for (size_t i = 0; ok && i < DataGroups.size(); ++i) {
      ReportProgress(static_cast<int>(std::nearbyint(100.0 / DataGroups.size() * i)));
      TmdfDG& dg = *DataGroups[i];
      TmdfCG& cg = *dg.Groups.front();
      // FEnd is exact here because the preceding block append emptied the buffer, so it is the
      // offset of the first record.
      const int64_t data = FEnd;
      uint32_t written = 0;
      if (!WriteRecords(dg, static_cast<int>(i), written)) {
        ok = false;
        break;
      }
      const double rate = cg.Channels.empty() ? 0.001 : cg.Channels.front()->SamplingRate;
      // The time channel goes in after the records are written. Were it there earlier,
      // WriteRecords would ask the handler for it as for a data channel.
      cg.Channels.insert(cg.Channels.begin(), MakeTimeChannel(cg, rate));
      cg.ChannelCount = static_cast<uint16_t>(cg.Channels.size());
      cg.TimeChannel = cg.Channels.front().get();
      const int64_t first = WriteChannelChain(cg, 64);
      const int64_t group = first < 0 ? -1 : WriteChannelGroupBlock(cg, first);
      // The block links to the group of the previous pass, and its own offset becomes the link for
      // the next one.
      last = group < 0 ? -1 : WriteDataGroupBlock(dg, last, group, data);
      ok = last >= 0;
    }
  } catch (const std::exception& e) {
    ok = Fail(std::string("Writing data exception: ") + e.what());
  }
  if (!ok) {
    CloseFile();
    return false;
  }
  return FinishFile(last, DataGroups.size());
}

// Builds records by taking one value in turn from each cache file, so the files must be in the
// same order as the group's channels. The channels' places come from their own byte counts, so
// each file's value size has to agree with its channel.
bool TMDFWriter::WriteCachedData(const TdvCacheFileProcessorCollectionGroups& Groups) {
  if (FHandle == -1) return false;
  bool ok = !FFailed;
  int64_t last = 0;
  if (ok && Groups.size() != DataGroups.size())
    ok = Fail("Cache files do not match the data groups.");
  for (size_t i = 0; ok && i < DataGroups.size(); ++i) {
    TmdfDG& dg = *DataGroups[i];
    TmdfCG& cg = *dg.Groups.front();
    const auto& files = Groups[i];
    if (files.empty() || files.size() != cg.Channels.size()) {
      ok = Fail("Cache files do not match the channels of data group " + std::to_string(i + 1) +
                ".");
      break;
    }
    uint32_t size = 0;
    for (auto* f : files) size += f->ValueSize;
    if (size == 0 || size > kMaxField16 || files.front()->ValueSize == 0) {
      ok = Fail("Record size of data group " + std::to_string(i + 1) + " does not fit.");
      break;
    }
    // The first file sets the number of records, and an incomplete value at its end is ignored by
    // the division. Another file with fewer values makes the read fail instead of being filled up.
    const int64_t count = files.front()->GetFileSize() / files.front()->ValueSize;
    if (count > UINT32_MAX) {
      ok = Fail("Too many records for one data group.");
      break;
    }
    const int64_t data = FEnd;
    std::vector<uint8_t> value(256);
    for (int64_t r = 0; ok && r < count; ++r)
      for (auto* f : files) {
        value.assign(f->ValueSize, 0);
        if (f->Read(value.data(), f->ValueSize) != f->ValueSize) {
          ok = Fail("Cache file " + f->GetFileName() + " cannot be read.");
          break;
        }
        if (!WriteBuffered(value.data(), value.size())) {
          ok = false;
          break;
        }
      }
    if (!ok || !FlushBuffer()) {
      ok = false;
      break;
    }
    // The size is set from the files, replacing the sum Place built. No time channel is inserted
    // and the shift is 0, because the files already make up the whole record.
    dg.RecordSize = size;
    cg.RecordSize = static_cast<uint16_t>(size);
    cg.RecordCount = static_cast<uint32_t>(count);
    const int64_t first = WriteChannelChain(cg, 0);
    const int64_t group = first < 0 ? -1 : WriteChannelGroupBlock(cg, first);
    last = group < 0 ? -1 : WriteDataGroupBlock(dg, last, group, data);
    ok = last >= 0;
  }
  if (!ok) {
    CloseFile();
    return false;
  }
  return FinishFile(last, DataGroups.size());
}

// ---------------------------------------------------------------------------------- merged export

void TMDFWriter::AddMergedChannel(TmdfCN* Source) {
  // The copy describes the channel in the new file, while LinkedSignal points back to the source,
  // which grouping and record reading both use. The source and its reader must therefore live
  // until WriteMerged is done.
  auto c = Source->CopyForWriter(this, nullptr);
  c->LinkedSignal = Source;
  const TmdfTR* trigger = Source->Group->DataGroup->Trigger.get();
  Place(std::move(c), *Source, Source->GroupKey, trigger);
}

namespace {

// The part of Head's chain that holds record R of the joined signal, and R within it.
TmdfCN* PartOf(TmdfCN* Head, uint32_t R, uint32_t& Local, bool& LastOfPart) {
  // With parts of 100 and 50 records, record 120 is number 20 of the second part, and 149 sets
  // LastOfPart. Parts without records are stepped over, and a number past the end returns null.
  for (TmdfCN* p = Head; p != nullptr; p = p->NextPart) {
    const uint32_t n = p->Group->RecordCount;
    if (R < n) {
      Local = R;
      LastOfPart = R + 1 == n;
      return p;
    }
    R -= n;
  }
  return nullptr;
}

}  // namespace

// Joins the parts of each source signal into one run of records with a continuous time. The first
// data channel's chain supplies the time for the whole group; the other channels are read by the
// same overall record number in their own chains.
bool TMDFWriter::WriteMergedRecords(TmdfDG& G, size_t Index, size_t Count, double StartTime,
                                    double EndTime, uint32_t& Written) {
  TmdfCG& cg = *G.Groups.front();
  Written = 0;
  TmdfCN* head = nullptr;
  for (auto& c : cg.Channels)
    if (c->ChannelType == 0) {
      head = dynamic_cast<TmdfCN*>(c->LinkedSignal);
      break;
    }
  if (head == nullptr) return true;
  // Index 1 is the first data channel, because WriteMerged has already put the time channel at
  // index 0. A negative count is treated as no records.
  const int64_t n = std::max<int32_t>(cg.Channels[1]->RecordCountToWrite, 0);
  // A start time that is not a number stands for the whole signal without cutting.
  const bool window = !std::isnan(StartTime);
  double offset = 0;
  std::vector<uint8_t> record;
  std::string raw;
  for (int64_t r = 0; r < n; ++r) {
    uint32_t local = 0;
    bool lastOfPart = false;
    TmdfCN* part = PartOf(head, static_cast<uint32_t>(r), local, lastOfPart);
    if (part == nullptr) break;
    double t = 0;
    if (part->Group->TimeChannel != nullptr) {
      if (!part->Group->ReadTimeOfRecord(local, t))
        return Fail("Time of record " + std::to_string(r) + " cannot be read.");
    } else {
      t = local * part->Group->SamplingRate;
    }
    // Each part's times continue from the last time of the part before: if the first part ends at
    // 10.0, a second part running from 0.0 to 5.0 becomes 10.0 to 15.0. The offset is updated
    // before the window test, so parts outside the window still move the later ones.
    t += offset;
    if (lastOfPart) offset = t;
    // Each group has an equal share of 100, whatever its length: halfway through the second of two
    // groups this gives 50 + 25 = 75.
    const int p = static_cast<int>(std::nearbyint(Index * 100.0 / Count + r * 100.0 / Count / n));
    ReportProgress(p);
    if (window && (t < StartTime || t > EndTime)) continue;
    // Times in the new file count from the start of the window, so a record at exactly StartTime
    // gets 0.
    if (window) t -= StartTime;
    record.clear();
    const uint8_t* tb = reinterpret_cast<const uint8_t*>(&t);
    record.insert(record.end(), tb, tb + 8);
    for (auto& c : cg.Channels) {
      if (c->ChannelType != 0) continue;
      auto* source = dynamic_cast<TmdfCN*>(c->LinkedSignal);
      uint32_t own = 0;
      bool ownLast = false;
      TmdfCN* ownPart =
          source != nullptr ? PartOf(source, static_cast<uint32_t>(r), own, ownLast) : nullptr;
      // Zeros are the default value, kept when the source has no record of this number because its
      // chain is shorter. The later resize brings the bytes back to the channel's width if the
      // read changed the length, so the record layout holds.
      raw.assign(c->ByteCount, '\0');
      if (ownPart != nullptr && !(ownPart->SeekRecord(own) && ownPart->ReadRawBytes(raw)))
        return Fail("Record " + std::to_string(r) + " of " + c->Name + " cannot be read.");
      raw.resize(c->ByteCount, '\0');
      record.insert(record.end(), raw.begin(), raw.end());
    }
    if (!WriteBuffered(record.data(), record.size())) return false;
    ++Written;
  }
  return FlushBuffer();
}

// Copies the included data channels of the set into a version 3 file. All groups' channel blocks
// are written first and their offsets kept; then each group gets its records, channel group and
// data group.
bool TMDFWriter::WriteMerged(const std::string& FileName, TmdfSignalSet& Set, double StartTime,
                             double EndTime) {
  TMDFReader* reader = Set.Reader;
  // The reader's cache is made small for this job and put back afterwards. Exceptions from the
  // steps below are caught, so the old size is restored on failure too.
  const int32_t savedCache = reader != nullptr ? reader->GetCacheSize() : 0;
  if (reader != nullptr) reader->SetCacheSize(8);
  bool ok = CreateFile(FileName);
  int64_t last = 0;
  try {
    for (int i = 0; ok && i < Set.GetCount(); ++i) {
      TmdfCN* c = Set.GetSignal(i);
      if (c->ChannelType == 0 && c->Included) AddMergedChannel(c);
    }
    std::vector<int64_t> firstChannels;
    for (size_t i = 0; ok && i < DataGroups.size(); ++i) {
      TmdfDG& dg = *DataGroups[i];
      TmdfCG& cg = *dg.Groups.front();
      // The time's 8 bytes are added here, since WriteMergedRecords writes them but leaves the
      // sizes alone.
      dg.RecordSize += 8;
      cg.RecordSize = static_cast<uint16_t>(dg.RecordSize);
      const double rate = cg.Channels.front()->SamplingRate;
      cg.Channels.insert(cg.Channels.begin(), MakeTimeChannel(cg, rate));
      cg.TimeChannel = cg.Channels.front().get();
      cg.ChannelCount = static_cast<uint16_t>(cg.Channels.size());
      const int64_t first = WriteChannelChain(cg, 64);
      ok = first >= 0;
      firstChannels.push_back(first);
    }
    for (size_t i = 0; ok && i < DataGroups.size(); ++i) {
      TmdfDG& dg = *DataGroups[i];
      const int64_t data = FEnd;
      uint32_t written = 0;
      ok = WriteMergedRecords(dg, i, DataGroups.size(), StartTime, EndTime, written);
      if (!ok) break;
      // The time window may drop records, so the true count is known only now, and the channel
      // group block has to follow the data.
      dg.Groups.front()->RecordCount = written;
      const int64_t group = WriteChannelGroupBlock(*dg.Groups.front(), firstChannels[i]);
      last = group < 0 ? -1 : WriteDataGroupBlock(dg, last, group, data);
      ok = last >= 0;
    }
  } catch (const std::exception& e) {
    ok = Fail(std::string("Writing data exception: ") + e.what());
  }
  if (reader != nullptr) reader->SetCacheSize(savedCache);
  if (!ok) {
    CloseFile();
    return false;
  }
  return FinishFile(last, DataGroups.size());
}

// ---------------------------------------------------------------------------------- version 4

int64_t TMDFWriter::WriteTextBlock4(const std::string& TextIn, int64_t LinkPosition) {
  // Same results as the version 3 text block: an offset, 0 for an empty text, -1 on failure. The
  // text is converted to UTF-8 and the length includes the padding, so "abc" makes a block of 24 +
  // 8 = 32 bytes.
  const std::string text = vcl::Trim(TextIn);
  if (text.empty()) return 0;
  const auto body = Text4(vcl::AnsiToUtf8(text));
  BlockBytes b = Header4("##TX", 24 + body.size(), 0);
  b.Raw(body);
  const int64_t at = AppendBlock(b.B);
  if (at < 0) return -1;
  if (LinkPosition != 0 && !PatchAt<uint64_t>(LinkPosition, static_cast<uint64_t>(at))) return -1;
  return at;
}

// Writes the identification, the header at 64, the events and the file history. The header's links
// begin at 64 + 24 = 88 with the first data group, followed by the file history at 96; the event
// link is at 120. Links are patched once their targets exist.
bool TMDFWriter::CreateFile4(const std::string& FileName) {
  if (!OpenOutput(FileName)) return false;
  auto fail = [this] {
    CloseFile();
    return false;
  };
  if (!WriteIdBlock(411)) return fail();
  const ZoneTime start = ZoneTimeOfLocal(LocalMs(RecordingTime));
  BlockBytes hd = Header4("##HD", 104, 6);
  hd.Zeros(48)
      .Put<uint64_t>(start.UtcNs)
      .Put<int16_t>(start.ZoneMinutes)
      .Put<int16_t>(start.DaylightMinutes);
  hd.Put<uint8_t>(2).Put<uint8_t>(0).Put<uint8_t>(1).Put<uint8_t>(0).Put<double>(0).Put<double>(0);
  if (AppendBlock(hd.B) != 64) return fail();
  int64_t previous = 0;
  for (auto& e : Events) {
    // The name is stored with its length in byte 12 and its characters from byte 13. The length is
    // capped at 35, so a damaged length byte cannot read further than that.
    const uint8_t length = std::min<uint8_t>(e[12], 35);
    const std::string name(reinterpret_cast<const char*>(e.data() + 13), length);
    const int64_t text = WriteTextBlock4(name, 0);
    if (text < 0) return fail();
    BlockBytes ev = Header4("##EV", 96, 5);
    // Each event links to the one written before it, so the chain runs backwards and the header
    // gets the last event. Without events it gets 0.
    ev.Put<uint64_t>(static_cast<uint64_t>(previous))
        .Zeros(16)
        .Put<uint64_t>(static_cast<uint64_t>(text))
        .Zeros(8);
    ev.Put<uint8_t>(5).Put<uint8_t>(1).Put<uint8_t>(0).Put<uint8_t>(0).Put<uint8_t>(0).Zeros(3);
    ev.Put<uint32_t>(0).Put<uint16_t>(0).Put<uint16_t>(0);
    // The time stays in whole milliseconds with a factor to seconds: 1500 with 0.001 stands for
    // 1.5 s.
    ev.Put<int64_t>(static_cast<uint32_t>(EventTimeMs(e))).Put<double>(0.001);
    if ((previous = AppendBlock(ev.B)) < 0) return fail();
  }
  if (!PatchAt<uint64_t>(64 + 24 + 32, static_cast<uint64_t>(previous))) return fail();
  // File history: the current time, then its comment right behind.
  const int64_t utcNow = win::GetWallClockUtcMs();
  // The offsets are looked up by local time, so the current offset first gives an approximate
  // local time for the lookup. The local time built from the result then goes through the same
  // conversion as the recording time, which turns it back into UTC.
  int32_t standard = 0, daylight = 0;
  win::GetZoneOffsetsAtLocal(utcNow + int64_t{win::GetTimeZoneOffsetMinutes()} * 60000, &standard,
                             &daylight);
  const ZoneTime now = ZoneTimeOfLocal(utcNow + int64_t{standard + daylight} * 60000);
  const int64_t fhAt = FEnd;
  BlockBytes fh = Header4("##FH", 56, 2);
  // The comment link is set before its block exists. It is right because this block is 56 bytes
  // long and the comment block is appended directly behind it, so nothing may be written in
  // between.
  fh.Put<uint64_t>(0).Put<uint64_t>(static_cast<uint64_t>(fhAt + 56)).Put<uint64_t>(now.UtcNs);
  fh.Put<int16_t>(now.ZoneMinutes).Put<int16_t>(now.DaylightMinutes).Put<uint8_t>(2).Zeros(3);
  if (AppendBlock(fh.B) != fhAt || !PatchAt<uint64_t>(64 + 24 + 8, static_cast<uint64_t>(fhAt)))
    return fail();
  // Author and comment are free text and are escaped here, since a stray "<" or "&" would make the
  // XML unreadable.
  const std::string xml = "<FHcomment><TX>created</TX><tool_id>" + XmlEscape(FAuthor) +
                          "</tool_id><tool_vendor>Orvath Technology LTD</tool_vendor>"
                          "<tool_version></tool_version><user_name>" +
                          XmlEscape(Comment) + "</user_name></FHcomment>";
  const auto body = Text4(vcl::AnsiToUtf8(vcl::Trim(xml)));
  BlockBytes md = Header4("##MD", 24 + body.size(), 0);
  md.Raw(body);
  if (AppendBlock(md.B) < 0) return fail();
  return true;
}

// Version 4 counterpart of WriteChannelBlock: linked blocks first, then the 160-byte channel
// block. Conversions prepared with the version 3 methods are skipped, as they lack the Version4
// mark, and the channel is then written without one.
int64_t TMDFWriter::WriteChannelBlock4(TmdfCN& C, int64_t Next, uint32_t ShiftBits) {
  int64_t conversion = 0;
  auto* cc = dynamic_cast<TmdfWriterCC*>(C.Conversion.get());
  if (cc != nullptr && cc->Version4) {
    // The length is 80 bytes plus 8 for each value: 24 of header, four links and 24 of fixed
    // fields. Two linear parameters give 96.
    BlockBytes b = Header4("##CC", 80 + 8 * cc->Values4.size(), 4);
    b.Put<uint64_t>(0).Put<uint64_t>(cc->UnitLink4).Put<uint64_t>(0).Put<uint64_t>(0);
    b.Put<uint8_t>(cc->Type4).Put<uint8_t>(255).Put<uint16_t>(0).Put<uint16_t>(0);
    b.Put<uint16_t>(static_cast<uint16_t>(cc->Values4.size()));
    b.Put(std::nan("")).Put(std::nan(""));
    for (double v : cc->Values4) b.Put(v);
    if ((conversion = AppendBlock(b.B)) < 0) return -1;
  }
  const int64_t name = WriteTextBlock4(C.ShortName, 0);
  const int64_t comment = name < 0 ? -1 : WriteTextBlock4(C.CommentText, 0);
  if (comment < 0) return -1;
  const bool time = C.ChannelType == 1;
  // Computed in 64 bits and split into a byte offset and a bit offset of 0 to 7, so no overflow
  // case is needed as in version 3. Bit 3 behind a 64-bit time is bit 67, which is byte 8, bit 3.
  const uint64_t start = C.StartOffset + 8ull * C.AdditionalByteOffset + (time ? 0 : ShiftBits);
  BlockBytes b = Header4("##CN", 160, 8);
  b.Put<uint64_t>(static_cast<uint64_t>(Next))
      .Put<uint64_t>(0)
      .Put<uint64_t>(static_cast<uint64_t>(name));
  b.Put<uint64_t>(0)
      .Put<uint64_t>(static_cast<uint64_t>(conversion))
      .Put<uint64_t>(0)
      .Put<uint64_t>(0);
  b.Put<uint64_t>(static_cast<uint64_t>(comment));
  b.Put<uint8_t>(time ? 2 : 0).Put<uint8_t>(time ? 1 : 0).Put<uint8_t>(DataType4(C.DataType));
  b.Put<uint8_t>(static_cast<uint8_t>(start % 8)).Put<uint32_t>(static_cast<uint32_t>(start / 8));
  b.Put<uint32_t>(C.BitCount).Put<uint32_t>(0).Put<uint32_t>(0).Put<uint8_t>(255).Put<uint8_t>(0);
  b.Put<uint16_t>(0);
  for (int i = 0; i < 6; ++i) b.Put(std::nan(""));
  return AppendBlock(b.B);
}

// Writes the channels from last to first, then the channel group and the data group, and hands
// back the data group's offset in Position. Record count and size are read here, so the records
// must be finished and the size must already include the time.
bool TMDFWriter::WriteGroupBlocks4(TmdfDG& G, int64_t Next, int64_t Data, int64_t& Position) {
  TmdfCG& cg = *G.Groups.front();
  int64_t next = 0;
  for (auto it = cg.Channels.rbegin(); it != cg.Channels.rend(); ++it)
    if ((next = WriteChannelBlock4(**it, next, 64)) < 0) return false;
  const int64_t comment = WriteTextBlock4(cg.GetComment(), 0);
  if (comment < 0) return false;
  BlockBytes b = Header4("##CG", 104, 6);
  b.Put<uint64_t>(0)
      .Put<uint64_t>(static_cast<uint64_t>(next))
      .Zeros(24)
      .Put<uint64_t>(static_cast<uint64_t>(comment));
  b.Put<uint64_t>(0).Put<uint64_t>(cg.RecordCount).Put<uint16_t>(0).Put<uint16_t>(0).Zeros(4);
  b.Put<uint32_t>(G.RecordSize).Put<uint32_t>(0);
  const int64_t group = AppendBlock(b.B);
  if (group < 0) return false;
  BlockBytes d = Header4("##DG", 64, 4);
  d.Put<uint64_t>(static_cast<uint64_t>(Next)).Put<uint64_t>(static_cast<uint64_t>(group));
  d.Put<uint64_t>(static_cast<uint64_t>(Data)).Put<uint64_t>(0).Put<uint8_t>(0).Zeros(7);
  Position = AppendBlock(d.B);
  return Position >= 0;
}

// Follows the same order as WriteData, but the records of each group sit inside a data block whose
// length is patched afterwards. The file is closed on success and on failure alike.
bool TMDFWriter::WriteData4() {
  if (FHandle == -1 || !OnWriteData || !OnBeforeWriteData) return false;
  bool ok = !FFailed;
  int64_t last = 0;
  try {
    for (size_t i = 0; ok && i < DataGroups.size(); ++i) {
      ReportProgress(static_cast<int>(std::nearbyint(100.0 / DataGroups.size() * i)));
      TmdfDG& dg = *DataGroups[i];
      TmdfCG& cg = *dg.Groups.front();
      // The length of 24 is provisional: the number of records is not known until the handler
      // stops. The records follow directly behind this header.
      const int64_t data = AppendBlock(Header4("##DT", 24, 0).B);
      uint32_t written = 0;
      if (data < 0 || !WriteRecords(dg, static_cast<int>(i), written)) {
        ok = false;
        break;
      }
      // Three records of 14 bytes give 24 + 42 = 66, and 6 zero bytes bring the next block to a
      // multiple of 8. The padding is not part of the stored length, or readers would take it for
      // record data.
      const uint64_t length = 24 + static_cast<uint64_t>(written) * dg.RecordSize;
      const size_t pad = (8 - length % 8) % 8;
      if (pad > 0 && AppendBlock(std::vector<uint8_t>(pad, 0)) < 0) ok = false;
      // The length field lies 8 bytes into the block, behind the identifier and the reserved
      // bytes.
      if (!ok || !PatchAt<uint64_t>(data + 8, length)) {
        ok = false;
        break;
      }
      const double rate = cg.Channels.empty() ? 0.001 : cg.Channels.front()->SamplingRate;
      cg.Channels.insert(cg.Channels.begin(), MakeTimeChannel(cg, rate));
      cg.TimeChannel = cg.Channels.front().get();
      int64_t position = 0;
      ok = WriteGroupBlocks4(dg, last, data, position);
      last = position;
    }
  } catch (const std::exception& e) {
    ok = Fail(std::string("Writing data exception: ") + e.what());
  }
  // 88 is the header's link to the first data group. It receives the last group written, which
  // leads back to the earlier ones, and it is skipped after a failure so the link stays empty.
  ok = ok && FlushBuffer() && PatchAt<uint64_t>(88, static_cast<uint64_t>(last));
  CloseFile();
  return ok;
}
