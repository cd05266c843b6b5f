// Byte images of the records that cross library boundaries: each record is filled through its
// fields and its memory image is compared with the bytes built independently from the layout.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "BusRecords.h"
#include "HalcombRecords.h"
#include "ModuleRecords.h"

// The driver's own view of its exports must compile as well (declarations only, nothing called).
#define SEVRIK_DECLARE_EXPORTS
#include "Sevrik.h"

// decltype leaves its operand unevaluated, so the function is neither called nor linked. If the
// pointer type and the declaration differ in result or any parameter, the build stops here.
static_assert(
    std::is_same_v<Sevrik_SendSimpleMessageToCANChannel, decltype(&SendSimpleMessageToCANChannel)>);

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole object representation, so padding between or behind the fields would lengthen
// the result and shift the bytes, which the comparisons then report. T has to be trivially
// copyable for memcpy to be valid.
template <class T>
Bytes ImageOf(const T& rec) {
  Bytes out(sizeof rec);
  std::memcpy(out.data(), &rec, sizeof rec);
  return out;
}

// One field of the expected image: width bytes of value, least significant first.
struct Field {
  size_t offset;
  size_t width;
  uint64_t value;
};

// Bytes that no field covers keep the fill value, and a later field overwrites an earlier one. {2,
// 4, 0x01020304} puts 04 03 02 01 at offsets 2 to 5. A width above 8 would shift a 64-bit value
// too far, and a field beyond the size makes at() throw instead of writing outside the vector.
Bytes Expected(size_t size, uint8_t fill, std::initializer_list<Field> fields) {
  Bytes out(size, fill);
  for (const Field& f : fields)
    for (size_t i = 0; i < f.width; ++i)
      out.at(f.offset + i) = static_cast<uint8_t>(f.value >> (8 * i));
  return out;
}

// Reports the first differing offset, which names the misplaced field.
void ExpectSameImage(const Bytes& actual, const Bytes& expected) {
  // The sizes must agree first, because the loop indexes both vectors by the length of actual. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  // The int casts make a failure print numbers; uint8_t values would be printed as characters.
  for (size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(int(actual[i]), int(expected[i])) << "byte " << i;
}

TEST(BusRecords, MessageRecordImageIsPackedLittleEndian) {
  BusMessageRecord rec;
  // The record has no initializer, so every byte the test does not assign must be set to 0 here to
  // match the zero fill of the expected image.
  std::memset(&rec, 0, sizeof rec);
  rec.AdapterType = 2;
  rec.LeadByte = 0x22;
  rec.Length = 0x01020304;
  // As a 32-bit two's complement value, -1 becomes four 0xFF bytes at offsets 6 to 9.
  rec.Channel = -1;
  rec.TransmitId = 0x7E5;
  rec.ReplyId = 0x18DAF100;
  rec.FlowControlId = 0x7E6;
  rec.TimeStamp = 0x0A0B0C0D;
  rec.TimeoutMs = 2000;
  rec.Tag = 0x11223344;
  rec.Data[0] = 0xA5;
  rec.Data[7] = 0x77;
  rec.Data[8191] = 0x5A;  // the last byte of the record

  // Two single bytes and eight 4-byte fields put Data at offset 34, so Data[7] is byte 41,
  // Data[8191] is byte 8225 and the size is 34 + 8192 = 8226. With natural alignment Length would
  // move from offset 2 to 4 and everything behind it would shift.
  ExpectSameImage(ImageOf(rec), Expected(8226, 0,
                                         {{0, 1, 2},
                                          {1, 1, 0x22},
                                          {2, 4, 0x01020304},
                                          {6, 4, 0xFFFFFFFF},
                                          {10, 4, 0x7E5},
                                          {14, 4, 0x18DAF100},
                                          {18, 4, 0x7E6},
                                          {22, 4, 0x0A0B0C0D},
                                          {26, 4, 2000},
                                          {30, 4, 0x11223344},
                                          {34, 1, 0xA5},
                                          {41, 1, 0x77},
                                          {8225, 1, 0x5A}}));
}

TEST(BusRecords, MessageRecordReadsBackFromBytes) {
  // A read export fills the record through a pointer; the host then sees the fields by value.
  Bytes raw = Expected(
      8226, 0, {{2, 4, 8}, {22, 4, 123456}, {34, 8, 0x0807060504030201}, {8224, 2, 0xBEEF}});
  // The opposite direction to the image test: bytes go in and fields come out. The 8-byte value at
  // offset 34 becomes Data[0] = 1 up to Data[7] = 8, and 0xBEEF at 8224 is split into 0xEF, then
  // 0xBE in the last byte.
  BusMessageRecord rec;
  std::memcpy(&rec, raw.data(), raw.size());
  // The gtest macros take their arguments by reference, and a 4-byte integer at offset 2 is not
  // aligned for that. Wider fields therefore go through ByValue, while the single bytes of Data
  // can be compared directly.
  EXPECT_EQ(orv::ByValue(rec.Length), 8);
  EXPECT_EQ(orv::ByValue(rec.TimeStamp), 123456);
  EXPECT_EQ(rec.Data[0], 1);
  EXPECT_EQ(rec.Data[7], 8);
  EXPECT_EQ(rec.Data[8190], 0xEF);
  EXPECT_EQ(rec.Data[8191], 0xBE);
}

TEST(BusRecords, TraceFrameRecordImage) {
  TraceFrameRecord rec{};
  rec.Id = 0x1CEC00F9;
  // The bytes 0x10 to 0x17 in ascending order read as 0x1716151413121110 when taken as one
  // little-endian value, which is how the expected image states them.
  for (int i = 0; i < 8; ++i) rec.Data[i] = static_cast<uint8_t>(0x10 + i);
  rec.TimeMs = 0xCAFEBABE;
  rec.Length = 8;
  rec.StandardId = 1;
  rec.Channel = 3;
  rec.AdapterType = 13;
  rec.Tag = 19;
  ExpectSameImage(ImageOf(rec), Expected(21, 0,
                                         {{0, 4, 0x1CEC00F9},
                                          {4, 8, 0x1716151413121110},
                                          {12, 4, 0xCAFEBABE},
                                          {16, 1, 8},
                                          {17, 1, 1},
                                          {18, 1, 3},
                                          {19, 1, 13},
                                          {20, 1, 19}}));

  // Trace callbacks get records back to back, 21 bytes apart.
  TraceFrameRecord frames[2] = {rec, rec};
  frames[1].Id = 0x7E4;
  Bytes two(sizeof frames);
  std::memcpy(two.data(), frames, sizeof frames);
  // The second record's Id has to start at 21 and its Tag at 21 + 20 = 41. If the record were
  // padded to a multiple of 4, the second Id would start at 24 instead.
  EXPECT_EQ(orv::LoadLE<uint32_t>(two.data() + 21), 0x7E4u);
  EXPECT_EQ(two.at(41), 19);
}

TEST(BusRecords, InitRecordAndConnectedEntryShareTheChannelLayout) {
  AdapterInitRecord init{};
  init.AdapterType = 5;
  init.SubMode = 1;
  init.IdMode = 29;
  init.Channel1 = 0;
  init.Channel2 = -1;
  init.BitRate1 = 500000;
  init.BitRate2 = 1000000;
  // Kept in a variable because the table row below is compared with the same bytes.
  const Bytes initImage = ImageOf(init);
  ExpectSameImage(initImage, Expected(22, 0,
                                      {{0, 1, 5},
                                       {1, 1, 1},
                                       {2, 4, 29},
                                       {6, 4, 0},
                                       {10, 4, 0xFFFFFFFF},
                                       {14, 4, 500000},
                                       {18, 4, 1000000}}));

  // A table row starts as 0xFF fill; the row copies type, number, handles and bit rates.
  ConnectedChannelEntry entry;
  // The fill makes unwritten bytes recognisable: offsets 2 to 5, where the init record has IdMode,
  // are not assigned in the row and must still be 0xFF at the end.
  std::memset(&entry, 0xFF, sizeof entry);
  entry.AdapterType = init.AdapterType;
  entry.Number = 4;
  entry.Channel1 = init.Channel1;
  entry.Channel2 = init.Channel2;
  entry.BitRate1 = init.BitRate1;
  entry.BitRate2 = init.BitRate2;
  const Bytes entryImage = ImageOf(entry);
  EXPECT_EQ(entryImage[0], 5);
  EXPECT_EQ(entryImage[1], 4);
  EXPECT_EQ(Bytes(entryImage.begin() + 2, entryImage.begin() + 6), Bytes(4, 0xFF));
  // Channels and bit rates lie at the same offsets in both records. Comparing from byte 6 to the
  // end also compares the lengths, so the row must be 22 bytes too.
  EXPECT_EQ(Bytes(entryImage.begin() + 6, entryImage.end()),
            Bytes(initImage.begin() + 6, initImage.end()));
}

TEST(BusRecords, StatisticsRecordImageEndsWithActiveByte) {
  BusStatisticsRecord rec{};
  rec.Received = 100000;
  rec.Sent = 0x01020304;
  rec.Errors = 7;
  rec.BusLoad = 2550;
  rec.BitRate = 250000;
  rec.Channel = 1;
  rec.Active = 1;
  // Six 4-byte fields and one byte give 25. Padding to the alignment of the 4-byte fields would
  // make it 28 and fail the size check.
  ExpectSameImage(ImageOf(rec), Expected(25, 0,
                                         {{0, 4, 100000},
                                          {4, 4, 0x01020304},
                                          {8, 4, 7},
                                          {12, 4, 2550},
                                          {16, 4, 250000},
                                          {20, 4, 1},
                                          {24, 1, 1}}));
}

TEST(BusRecords, FlexRayTraceRecordImageAndTrailingBytes) {
  FlexRayTraceRecord rec;
  // Only Payload needs a fill, since the assignments below cover the other fields and leave no
  // byte of the image indeterminate.
  std::memset(rec.Payload, 0xFF, sizeof rec.Payload);
  rec.Id = 0x0123;
  rec.Payload[0] = 0x40;
  rec.Payload[253] = 0x41;
  rec.TimeMs = 0x00ABCDEF;
  rec.Length = 2;
  rec.Info = 0x99;
  rec.Channel = 0;
  rec.AdapterType = 12;
  rec.Tag = 0;
  // Payload has 254 bytes from offset 4, so Payload[253] is byte 257 and TimeMs follows unaligned
  // at 258. The 0xFF fill stands for the untouched bytes 5 to 256.
  Bytes expected = Expected(267, 0xFF,
                            {{0, 4, 0x0123},
                             {4, 1, 0x40},
                             {257, 1, 0x41},
                             {258, 4, 0x00ABCDEF},
                             {262, 1, 2},
                             {263, 1, 0x99},
                             {264, 1, 0},
                             {265, 1, 12},
                             {266, 1, 0}});
  ExpectSameImage(ImageOf(rec), expected);
}

TEST(BusRecords, DeviceInfoLengthPrefixedText) {
  DeviceInfoRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.AdapterType = 1;
  rec.Channel = 0x00000102;
  const std::string text = "Manufacturer: Kvaser AB\rDevice Name : Kvaser Leaf Light HS\r";
  EXPECT_EQ(orv::WriteDeviceInfoText(rec, text), text.size());

  // Two byte orders meet in this record: Channel at offset 6 is little-endian, while the text's
  // length prefix at 34 is big-endian. The text here has 59 characters, so the prefix is 0 and 59,
  // and the characters start at 36.
  const Bytes img = ImageOf(rec);
  EXPECT_EQ(img[0], 1);
  EXPECT_EQ(orv::LoadLE<int32_t>(img.data() + 6), 0x102);
  EXPECT_EQ(img[34], 0);  // length, most significant byte first
  EXPECT_EQ(img[35], text.size());
  EXPECT_EQ(std::string(img.begin() + 36, img.begin() + 36 + text.size()), text);
  EXPECT_EQ(img[36 + text.size()], 0);
  EXPECT_EQ(orv::DeviceInfoText(rec), text);

  // A text of 300 bytes needs both length bytes.
  const std::string longer(300, 'x');
  orv::WriteDeviceInfoText(rec, longer);
  // 300 is 0x012C, so the prefix reads 01 2C. A reader using the low byte alone would return 44
  // characters.
  EXPECT_EQ(rec.Text[0], 0x01);
  EXPECT_EQ(rec.Text[1], 0x2C);
  EXPECT_EQ(orv::DeviceInfoText(rec).size(), 300u);
}

TEST(BusRecords, DeviceInfoTextStaysInsideTheRecord) {
  DeviceInfoRecord rec;
  // The non-zero fill ensures that no terminator is there by chance when the area is read.
  std::memset(&rec, 'A', sizeof rec);

  // Too long a text is cut to the area; no terminator fits then.
  const std::string huge(9000, 'z');
  EXPECT_EQ(orv::WriteDeviceInfoText(rec, huge), orv::kDeviceInfoTextRoom);
  EXPECT_EQ(orv::DeviceInfoText(rec), std::string(orv::kDeviceInfoTextRoom, 'z'));

  // A length prefix that a family got wrong is cut to the area on reading.
  rec.Text[0] = 0xFF;
  rec.Text[1] = 0xFF;
  EXPECT_EQ(orv::DeviceInfoText(rec).size(), orv::kDeviceInfoTextRoom);

  // Plain text without any terminator ends at the end of the area.
  std::memset(rec.Text, 'q', sizeof rec.Text);
  // The plain form has no length prefix: the text begins at Text[0], so an area full of letters
  // yields its whole size.
  EXPECT_EQ(orv::DeviceInfoPlainText(rec).size(), sizeof rec.Text);
  // 19 bytes are 18 characters and the literal's terminator. Reading has to stop at that
  // terminator and not run on into the remaining 'q' letters.
  std::memcpy(rec.Text, "Manufacturer  : x\r", 19);
  EXPECT_EQ(orv::DeviceInfoPlainText(rec), "Manufacturer  : x\r");
}

TEST(ModuleRecords, CommandRecordImage) {
  ModuleCommandRecord rec{};
  rec.timeoutMs = 2000;
  rec.canId = 0x7E5;
  rec.reserved = 0;
  const uint8_t cmd[8] = {0x5F, 1, 2, 3, 4, 5, 6, 1};
  std::memcpy(rec.command, cmd, 8);
  rec.reply[7] = 0xEE;
  // Taken as a little-endian value, the command bytes 5F 01 02 03 04 05 06 01 are
  // 0x010605040302015F at offset 12. The reply follows at 20, so reply[7] is the last byte, 27.
  ExpectSameImage(
      ImageOf(rec),
      Expected(28, 0, {{0, 4, 2000}, {4, 4, 0x7E5}, {12, 8, 0x010605040302015F}, {27, 1, 0xEE}}));
}

TEST(ModuleRecords, MessageRecordsFromAStream) {
  // Two records as the module sends them, read through the record fields.
  const Bytes stream = Expected(32, 0,
                                {{0, 4, 0x181},
                                 {4, 4, 1000},
                                 {8, 8, 0x0807060504030201},
                                 {16, 4, 0x182},
                                 {20, 4, 0xFFFFFFFE},
                                 {31, 1, 0x99}});
  ModuleMessageRecord recs[2];
  // All 32 bytes are copied in one go, so each record must be exactly 16 bytes for the second to
  // land in recs[1]. Its data[7] is then stream byte 16 + 8 + 7 = 31.
  std::memcpy(recs, stream.data(), stream.size());
  EXPECT_EQ(orv::ByValue(recs[0].canId), 0x181u);
  EXPECT_EQ(orv::ByValue(recs[0].timeStamp), 1000u);
  EXPECT_EQ(recs[0].data[0], 1);
  EXPECT_EQ(recs[0].data[7], 8);
  EXPECT_EQ(orv::ByValue(recs[1].canId), 0x182u);
  // A value above the signed range shows that the time stamp is read as unsigned.
  EXPECT_EQ(orv::ByValue(recs[1].timeStamp), 0xFFFFFFFEu);
  EXPECT_EQ(recs[1].data[7], 0x99);
}

TEST(HalcombRecords, TraceStartRecordsAreThreeBytesApart) {
  const TStartTVRec recs[2] = {{0, 1, 0}, {0, 13, 1}};
  // arr refers to recs through a pointer and a count, so recs has to outlive it. The copy below
  // goes through Items, as a receiver of the array would read it.
  const TStartTVRecArr arr{recs, 2};
  Bytes img(sizeof recs);
  std::memcpy(img.data(), arr.Items, sizeof recs);
  EXPECT_EQ(img, (Bytes{0, 1, 0, 0, 13, 1}));
}

TEST(HalcombRecords, FixedTextFieldsAreCutAndTerminated) {
  TCANDeviceSettings s{};
  EXPECT_TRUE(orv::SetFixedText(s.Rate1, "500"));
  EXPECT_EQ(orv::FixedText(s.Rate1), "500");
  // A 16-byte field holds 15 characters and a terminator, so the text is cut after 'O'; false
  // tells the caller that something was lost.
  EXPECT_FALSE(orv::SetFixedText(s.Active, "ABCDEFGHIJKLMNOPQRST"));  // 20 bytes into 16
  EXPECT_EQ(orv::FixedText(s.Active), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(s.Active[15], '\0');
  EXPECT_EQ(s.Channel1Name[0], '\0');  // the neighbour is untouched
  // Shorter text clears what a longer one left behind.
  orv::SetFixedText(s.Active, "ON");
  // Offsets 2 to 15 held letters of the longer text, so these 14 zeros prove that the rest of the
  // field is cleared and not just terminated.
  EXPECT_EQ(Bytes(s.Active + 2, s.Active + 16), Bytes(14, 0));
}

TEST(HalcombRecords, DeviceSettingsCopyOwnTheirDeviceInfo) {
  TCANDeviceSettings a{};
  orv::SetFixedText(a.DeviceName, "Komodo CAN DUO , CAN Channel 1");
  a.AdapterType = 3;
  a.Handle2 = 1;
  const uint8_t info[5] = {3, 1, 0, 0, 0};
  ASSERT_TRUE(orv::AssignDeviceInfo(a, info, sizeof info));

  TCANDeviceSettings b{};
  ASSERT_TRUE(orv::CopyDeviceSettings(b, a));
  EXPECT_EQ(orv::FixedText(b.DeviceName), "Komodo CAN DUO , CAN Channel 1");
  EXPECT_EQ(b.AdapterType, 3);
  EXPECT_EQ(b.Handle2, 1);
  ASSERT_EQ(b.DeviceInfoCount, 5u);
  // Distinct pointers alone could still hide shared content, so b's byte is changed and a's is
  // read again. The differing second byte (1 in a, 0 in b) later identifies which source each list
  // item came from.
  EXPECT_NE(b.DeviceInfo, a.DeviceInfo);
  b.DeviceInfo[1] = 0;
  EXPECT_EQ(a.DeviceInfo[1], 1);

  // A list holds its own copies; releasing the source leaves them intact.
  PTCANDeviceSettings list{};
  ASSERT_TRUE(orv::AppendDeviceSettings(list, a));
  ASSERT_TRUE(orv::AppendDeviceSettings(list, b));
  orv::ReleaseDeviceSettings(a);
  EXPECT_EQ(a.DeviceInfo, nullptr);
  ASSERT_EQ(list.Count, 2);
  EXPECT_EQ(list.Items[0].DeviceInfo[1], 1);
  EXPECT_EQ(list.Items[1].DeviceInfo[1], 0);

  // Emptying the device info, self-copy, then releasing everything (the leak check runs at exit).
  ASSERT_TRUE(orv::AssignDeviceInfo(b, nullptr, 0));
  EXPECT_EQ(b.DeviceInfo, nullptr);
  // Source and destination are the same object here. A copy that released the destination's buffer
  // before reading the source would lose the five bytes.
  ASSERT_TRUE(orv::CopyDeviceSettings(list.Items[0], list.Items[0]));
  EXPECT_EQ(list.Items[0].DeviceInfoCount, 5u);
  // By now a has been released and b's device info emptied, so the list holds the last buffers.
  // Its pointer and count must be reset as well, so that it does not refer to released items.
  orv::ReleaseDeviceSettingsList(list);
  EXPECT_EQ(list.Items, nullptr);
  EXPECT_EQ(list.Count, 0);
}

}  // namespace
