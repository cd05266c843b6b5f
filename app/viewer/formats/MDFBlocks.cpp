/*
 * Loads the blocks of an MDF file and turns their bytes into fields. The shared base step checks a
 * block's link, its two-character id and its 16-bit size, then holds the payload in Bytes; the
 * derived readers take fields from it in file order, every take moving ReadPos on, so the order of
 * the calls is the layout. A failure is reported where it is found and again by callers that add
 * what it means for them, while false travels up. Text that a block links to is a block of its
 * own, loaded after the owner's fields. The identification block sits at the file's start without
 * id or size, so it fills Bytes itself.
 */
#include "viewer/formats/MDFBlocks.h"

#include <algorithm>
#include <cstring>

#include "viewer/formats/MDFConversion.h"
#include "viewer/formats/MDFReader.h"

// ---------------------------------------------------------------------------------- base block

TmdfBlock::TmdfBlock(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link,
                     const char* DisplayName)
    : Owner(Owner), Root(Root), Parent(Parent), DisplayName(DisplayName), Link(Link) {
  // Copied once: a version the root learns later does not reach a block already built. Readers
  // compare it to decide which fields or types a block may have.
  Version = Root != nullptr ? Root->FileVersion() : 0;
}

TmdfBlock::~TmdfBlock() = default;

// Leaves Loaded false on every early return, so it is true only when the whole payload is in
// Bytes. The derived constructor must have set ExpectedId before this runs.
bool TmdfBlock::Read() {
  Loaded = false;
  if (Link == 0) {
    Error("Block cannot be read because link is invalid.");
    return false;
  }
  // The four bytes of id and size must fit: in a file of 100 bytes the last link accepted is 96.
  if (Link < 0 || Link + 4 > Root->FileSize) {
    Error("Block link lies outside the file.");
    return false;
  }
  char id[2];
  uint16_t size = 0;
  if (!Owner->ReadAt(Root, id, 2, Link) || !Owner->ReadBytes(Root, &size, 2)) {
    Error("Block size is larger than available bytes in file.");
    return false;
  }
  const std::string found(id, 2);
  if (found != ExpectedId) {
    Error("Invalid block identification. Required " + std::string(ExpectedId) + ", but found " +
          found + ".");
    return false;
  }
  BlockSize = size;
  // The size counts the four bytes already read, so 4 means an empty payload. Less must stop here:
  // the subtraction below is unsigned, and 3 - 4u would ask for about 4 GB.
  if (size < 4) {
    Error("Length of structure is larger than availible bytes in block.");
    return false;
  }
  Bytes.assign(size - 4u, 0);
  ReadPos = 0;
  if (!Owner->ReadBytes(Root, Bytes.data(), static_cast<int64_t>(Bytes.size()))) {
    Error("Block size is larger than available bytes in file.");
    return false;
  }
  Loaded = true;
  return true;
}

// The qualified call keeps to the base loading step even on a derived object, whose own Read calls
// this one. A failure gives two messages: the exact cause, then this general one.
bool TmdfBlock::ReadHeader() {
  if (TmdfBlock::Read()) return true;
  Error("Invalid header information.");
  return false;
}

// All or nothing: when too few bytes are left, neither Destination nor ReadPos changes. A Count of
// zero skips the copy, as an empty vector may have no data pointer to give.
bool TmdfBlock::ReadField(void* Destination, size_t Count) {
  if (Count > BytesLeft()) {
    Error("Bytes in block are less than expected for reding required properties.");
    return false;
  }
  if (Count > 0) std::memcpy(Destination, Bytes.data() + ReadPos, Count);
  ReadPos += Count;
  return true;
}

// Checks without moving ReadPos. Callers use it ahead of a whole array, so that the array is not
// sized for data that isn't there and the ReadField calls in the loop need no checks of their own.
bool TmdfBlock::Need(size_t Count, const char* Message) {
  if (Count <= BytesLeft()) return true;
  Error("Bytes in block are less than expected for reding required properties.");
  Error(Message);
  return false;
}

// Takes the full fixed width whatever the text's length, so the next field starts at the right
// place: a 3-letter name in a 32-byte field still moves ReadPos by 32. The terminator is looked
// for before trimming, since afterwards it could not be found.
bool TmdfBlock::ReadText(size_t Count, std::string& Value, const char* Message,
                         bool WarnUnterminated) {
  if (!Need(Count, Message)) return false;
  Value.assign(reinterpret_cast<const char*>(Bytes.data() + ReadPos), Count);
  ReadPos += Count;
  if (WarnUnterminated && Value.find('\0') == std::string::npos)
    Warning("String value is not null terminated.");
  TMDFReader::TrimAtNull(Value);
  return true;
}

// Skips all Count bytes or none, without a message: for parts a block may lack.
void TmdfBlock::SkipIfLeft(size_t Count) {
  if (BytesLeft() >= Count) ReadPos += Count;
}

void TmdfBlock::CheckAllRead() {
  if (ReadPos < Bytes.size()) Warning("Block have more bytes than expected.");
}

// Swapping with an empty vector gives the memory back, which clear() need not do. ReadPos goes to
// 0 with it, as it must not point past the end of Bytes.
void TmdfBlock::ReleaseBytes() {
  std::vector<uint8_t>().swap(Bytes);
  ReadPos = 0;
}

void TmdfBlock::Error(const std::string& Text) const {
  GetDvUtils()->Error(std::string(DisplayName) + ": " + Text);
}

void TmdfBlock::Warning(const std::string& Text) const {
  GetDvUtils()->Warning(std::string(DisplayName) + ": " + Text);
}

// ---------------------------------------------------------------------------------- text blocks

TmdfTX::TmdfTX(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link)
    : TmdfBlock(Owner, Root, Parent, Link, "Text block") {
  ExpectedId = "TX";
}

// The whole payload is the text, so a missing terminator only warns. Once Text is made the raw
// bytes are dropped.
bool TmdfTX::Read() {
  if (!ReadHeader()) return false;
  Text.assign(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  ReadPos = Bytes.size();
  if (Text.find('\0') == std::string::npos) Warning("String value is not null terminated.");
  TMDFReader::TrimAtNull(Text);
  ReleaseBytes();
  return true;
}

// A zero link means there is no text: that is success, and Block is left as it was. A link that
// fails to read makes the owner's read fail too, with Message reported under the owner's name.
bool ReadLinkedText(TmdfBlock& Owner, int64_t Link, std::unique_ptr<TmdfTX>& Block,
                    const char* Message) {
  if (Link == 0) return true;
  Block = std::make_unique<TmdfTX>(Owner.Owner, Owner.Root, &Owner, Link);
  if (!Block->Read()) {
    Owner.Error(Message);
    return false;
  }
  return true;
}

TmdfPR::TmdfPR(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link)
    : TmdfBlock(Owner, Root, Parent, Link, "Program data bock") {
  ExpectedId = "PR";
}

// Text keeps the payload whole, nulls included, because the event records are binary and are cut
// from it by offset. A missing marker or records that don't all fit leave Events empty, yet the
// read still succeeds.
bool TmdfPR::Read() {
  if (!ReadHeader()) return false;
  Text.assign(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  ReadPos = Bytes.size();
  Events.clear();
  const size_t markerLength = std::strlen(MdfEventMarker);
  if (Text.size() >= markerLength + 2 && Text.compare(0, markerLength, MdfEventMarker) == 0) {
    // Low byte first: 2C 01 gives 300. The casts to uint8_t matter where char is signed, as a byte
    // of 80 hex or more would otherwise spread its sign over the high byte.
    const uint16_t count = static_cast<uint16_t>(static_cast<uint8_t>(Text[27]) |
                                                 (static_cast<uint8_t>(Text[28]) << 8));
    // Records of 55 bytes start at offset 29: two of them need 139 bytes, the second starting at
    // 84.
    if (Text.size() >= 29 + 55 * static_cast<size_t>(count)) {
      Events.resize(count);
      for (size_t i = 0; i < count; ++i)
        std::memcpy(Events[i].data(), Text.data() + 29 + 55 * i, 55);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------- trigger

TmdfTR::TmdfTR(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link)
    : TmdfBlock(Owner, Root, Parent, Link, "Trigger block") {
  ExpectedId = "TR";
}

bool TmdfTR::Read() {
  if (!ReadHeader()) return false;
  uint32_t comment = 0;
  if (!ReadNumber(comment, "Link to comment cannot be read.")) return false;
  if (!ReadNumber(EventCount, "Tirgger events count cannot be read.")) return false;
  // Three 8-byte values per event: 3 events need 72 bytes.
  if (!Need(EventCount * 24u, "Trigger events data cannot be read.")) return false;
  Triggers.resize(EventCount);
  for (auto& t : Triggers) {
    ReadField(&t.Time, 8);
    ReadField(&t.PreTime, 8);
    ReadField(&t.PostTime, 8);
  }
  CheckAllRead();
  // Done last, so a bad comment link returns false with Triggers already filled.
  return ReadLinkedText(*this, comment, Comment, "Comment cannot be read.");
}

std::string TmdfTR::GetComment() const {
  return Comment ? vcl::Trim(Comment->Text) : std::string();
}

// ---------------------------------------------------------------------------------- identification

TmdfID::TmdfID(TMDFReader* Owner, TmdfRoot* Root)
    : TmdfBlock(Owner, Root, Root, 0, "Identification block") {
  Version = 0;
}

bool TmdfID::Read() {
  // A shorter file is taken as far as it goes, and the first field that doesn't fit reports
  // itself: with 20 bytes the first two texts are read and the program identifier fails with 4
  // bytes left.
  const int64_t n = Root->FileSize < 64 ? Root->FileSize : 64;
  Bytes.assign(static_cast<size_t>(n), 0);
  ReadPos = 0;
  // After a failed read the zero-filled buffer must not be parsed; emptied, it makes the first
  // ReadText below fail.
  if (n > 0 && !Owner->ReadAt(Root, Bytes.data(), n, 0)) Bytes.clear();
  Loaded = true;
  if (!ReadText(8, FileId, "File identifier cannot be read.")) return false;
  if (FileId != "MDF     ") {
    Error("File identifier is invalid.");
    return false;
  }
  if (!ReadText(8, FormatId, "Format identifier cannot be read.")) return false;
  if (!ReadText(8, ProgramId, "Program identifier cannot be read.")) return false;
  if (!ReadNumber(ByteOrder, "Default byte order cannot be read.")) return false;
  // Any value but 0 counts as 1, so later tests need to know just two.
  if (ByteOrder != 0) ByteOrder = 1;
  if (!ReadNumber(FloatFormat, "Default floating point format cannot be read.")) return false;
  if (FloatFormat > 2) {
    Error("Default floating point format is invalid.");
    return false;
  }
  if (!ReadNumber(VersionNumber, "File version cannot be read.")) return false;
  // The text without its dots must equal the binary version: "3.30" gives 330, but "3.3" gives 33
  // and does not match 330. FormatId has at most 8 characters, so value cannot overflow an int
  // even for texts about to be refused.
  std::string digits = vcl::Trim(FormatId);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  bool number = !digits.empty() && digits.size() <= 6;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      number = false;
    else
      value = value * 10 + (c - '0');
  }
  if (!number) {
    Error("Format identifier is invalid.");
    return false;
  }
  if (value != VersionNumber) {
    Warning("File version do not match with Format identifier.");
    return false;
  }
  if (!ReadNumber(CodePage, "Missing reserved bytes block.")) return false;
  // Read only to prove that the block is complete; the contents are dropped.
  uint8_t reserved[32];
  if (!ReadField(reserved, 2) || !ReadField(reserved, 30)) {
    Error("Missing reserved bytes block.");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------- header

TmdfHD::TmdfHD(TMDFReader* Owner, TmdfRoot* Root, int64_t Link)
    : TmdfBlock(Owner, Root, Root, Link, "Header block") {
  ExpectedId = "HD";
}

bool TmdfHD::Read() {
  if (!ReadHeader()) return false;
  uint32_t comment = 0, program = 0;
  if (!ReadNumber(FirstDataGroup, "Link to first data group cannot be read.")) return false;
  if (!ReadNumber(comment, "Link to comment cannot be read.")) return false;
  if (!ReadNumber(program, "Link to program data cannot be read.")) return false;
  if (!ReadNumber(DataGroupCount, "Data groups count cannot be read.")) return false;
  if (!ReadText(10, Date, "Recording date cannot be read.")) return false;
  if (!ReadText(8, Time, "Recording time cannot be read.")) return false;
  if (!ReadText(32, Author, "Author's name cannot be read.")) return false;
  if (!ReadText(32, Organisation, "Organization/Department name cannot be read.")) return false;
  if (!ReadText(32, Project, "Project name cannot be read.")) return false;
  if (!ReadText(32, Subject, "Subject/Measurement object information cannot be read."))
    return false;
  // Blocks from version 3.20 on carry these fields after the subject; in older ones the bytes end
  // there or are reported as surplus by CheckAllRead.
  if (Version >= 320) {
    if (!ReadNumber(TimeStamp, "Recording timestamp cannot be read.")) return false;
    if (!ReadNumber(UtcOffset, "UTC offset cannot be read.")) return false;
    if (!ReadNumber(TimeQuality, "Time quality class cannot be read.")) return false;
    if (!ReadText(32, TimerId, "Timer identification cannot be read.")) return false;
  }
  CheckAllRead();
  if (vcl::Trim(Date).empty() || vcl::Trim(Time).empty()) {
    Warning("Recording date and(or) time are missing.");
    // Zero stands for an unknown time; GetRecordingTimeText tests for it.
    RecordingTime = 0;
  } else {
    // A date that is no date raises; the reader reports it as an unexpected error.
    RecordingTime = vcl::StrToDate(vcl::Trim(Date), Owner->FormatSettings) +
                    vcl::StrToTime(vcl::Trim(Time), Owner->FormatSettings);
  }
  // The time stamp wins over the texts, and also fills in when they are missing. The texts are
  // parsed first all the same, so a malformed date raises even when there is a stamp.
  if (TimeStamp != 0) RecordingTime = MdfTimeStampToDateTime(TimeStamp);
  if (FirstDataGroup == 0) {
    Error("There is no link for first data group.");
    return false;
  }
  if (!ReadLinkedText(*this, comment, Comment, "Comment cannot be read.")) return false;
  if (program != 0) {
    Program = std::make_unique<TmdfPR>(Owner, Root, this, program);
    if (!Program->Read()) {
      Error("Program data cannot be read.");
      return false;
    }
  }
  return true;
}

std::string TmdfHD::GetComment() const {
  return Comment ? vcl::Trim(Comment->Text) : std::string();
}

std::string TmdfHD::GetRecordingTimeText(const vcl::TFormatSettings& FS) const {
  if (RecordingTime == 0) return "incorrect data";
  return vcl::DateTimeToStr(RecordingTime, FS);
}

std::string TmdfHD::GetTimeQualityText() const {
  switch (TimeQuality) {
    case 0:
      return "Local PC reference time";
    case 10:
      return "External time source";
    case 16:
      return "External absolute synchronized time";
    default:
      return "Unknown";
  }
}

// A TDateTime counts days, so the nanoseconds are divided by those in a day: 129600000000000 is
// 1.5 days, giving noon on 2 January 1970. No UTC offset is applied.
vcl::TDateTime MdfTimeStampToDateTime(uint64_t Nanoseconds) {
  return vcl::EncodeDate(1970, 1, 1) +
         static_cast<double>(static_cast<long double>(Nanoseconds) / 86400000000000.0L);
}

// ---------------------------------------------------------------------------------- dependency

TmdfCD::TmdfCD(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link)
    : TmdfBlock(Owner, Root, Parent, Link, "Channel dependency block") {
  ExpectedId = "CD";
}

bool TmdfCD::Read() {
  if (!ReadHeader()) return false;
  uint16_t type = 0;
  if (!ReadNumber(type, "Dependency type cannot be read.")) return false;
  // Types 0 to 2 are the kind itself. From 256 up the excess is the number of dimensions: 258 is
  // kind 3 with 2 dimensions, accepted only above version 300. The values between are refused.
  if (type <= 2) {
    Kind = static_cast<uint8_t>(type);
  } else if (type >= 256 && Version > 300) {
    Kind = 3;
    DimensionCount = static_cast<uint16_t>(type - 256);
  } else {
    Error("Dependency type is invalid.");
    return false;
  }
  if (!ReadNumber(Count, "Dependencies count cannot be read.")) return false;
  // Three 4-byte links per entry: 5 entries need 60 bytes.
  if (!Need(Count * 12u, "Dependencies links data cannot be read.")) return false;
  Entries.resize(Count);
  for (auto& e : Entries) {
    ReadField(&e.DataGroup, 4);
    ReadField(&e.ChannelGroup, 4);
    ReadField(&e.Channel, 4);
  }
  // One null per entry, so that an index into Entries fits Resolved as well.
  Resolved.assign(Count, nullptr);
  // The dimension sizes, 2 bytes apiece, follow the last entry, so they can be read only once the
  // entries are consumed.
  if (Kind == 3) {
    if (!Need(DimensionCount * 2u, "Dimension size block cannot be read.")) return false;
    DimensionSizes.resize(DimensionCount);
    for (auto& s : DimensionSizes) ReadField(&s, 2);
  }
  CheckAllRead();
  ReleaseBytes();
  return true;
}

std::string TmdfCD::GetDependencyTypeText() const {
  switch (Kind) {
    case 0:
      return "no dependency";
    case 1:
      return "linear dependency";
    case 2:
      return "matrix dependency";
    case 3:
      return "multidimensional dependency";
    default:
      return "Unknown";
  }
}

// ---------------------------------------------------------------------------------- extension

TmdfCE::TmdfCE(TMDFReader* Owner, TmdfRoot* Root, vcl::TObject* Parent, int64_t Link)
    : TmdfBlock(Owner, Root, Parent, Link, "Channel extension block") {
  ExpectedId = "CE";
}

// The type in the file picks the layout of the rest, and Kind is a numbering of its own: 2 becomes
// 0, and 19 becomes 1 if the version is above 212. The texts here warn when they fill their field
// without a terminator.
bool TmdfCE::Read() {
  if (!ReadHeader()) return false;
  uint16_t type = 0;
  if (!ReadNumber(type, "Extension type cannot be read.")) return false;
  if (type == 2) {
    Kind = 0;
    if (!ReadNumber(ModuleNumber, "DIM module number cannot be read.")) return false;
    if (!ReadNumber(Address, "DIM address cannot be read.")) return false;
    if (!ReadText(80, Description, "DIM description cannot be read.", true)) return false;
    if (!ReadText(32, EcuId, "DIM identification of ECU cannot be read.", true)) return false;
  } else if (type == 19 && Version > 212) {
    Kind = 1;
    if (!ReadNumber(MessageId, "CAN message identification cannot be read.")) return false;
    if (!ReadNumber(CanChannel, "CAN channel index cannot be read.")) return false;
    if (!ReadText(36, MessageName, "CAN message name cannot be read.", true)) return false;
    if (!ReadText(36, SenderName, "CAM sender name cannot be read.", true)) return false;
  } else {
    // Set before the refusal, so that GetExtensionTypeText answers "Unknown" for such a block.
    Kind = 2;
    Error("Extension type is invalid.");
    return false;
  }
  CheckAllRead();
  return true;
}

std::string TmdfCE::GetExtensionTypeText() const {
  switch (Kind) {
    case 0:
      return "DIM - ECU signals (CCP, XCP)";
    case 1:
      return "Vector CAN - CAN signals";
    default:
      return "Unknown";
  }
}
