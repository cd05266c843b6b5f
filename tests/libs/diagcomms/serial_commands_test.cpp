// Serial command frames from their builders, and the answer decoding fed directly.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AnswerDecoding.h"
#include "SerialCommands.h"

namespace halcomb {
namespace {

using Cmd = CSerialQuenby2Commands;

// The first byte of each frame is four times its code, and the last is the low byte of the sum of
// the bytes before it. Code 51 gives 0xCC, and 0xCC + 0xF0 + 0x20 = 0x1DC, which is kept as 0xDC.
TEST(SerialCommandFrames, BuildersLayOutTheirPayloadsAndSum) {
  const uint8_t download[3] = {0x11, 0x22, 0x33};
  const uint8_t write[2] = {0xF0, 0x20};
  const uint8_t key[2] = {0xA1, 0xB2};
  const uint8_t memory[3] = {0x12, 0x34, 0x56};
  struct Case {
    const char* name;
    Bytes frame;
    Bytes want;
  } cases[] = {
      {"code 16", Cmd::TransferExit(), {0x40, 0, 0, 0, 0, 0, 0, 0x40}},
      {"code 33", Cmd::EndSequence(), {0x84, 0x01, 0x85}},
      {"code 0", Cmd::StartSession(0x03, 0x1234), {0x00, 0x03, 0x12, 0x34, 0x49}},
      {"code 37", *Cmd::TransferData(0x01, 2, download), {0x94, 0x01, 0x02, 0x22, 0x33, 0xEC}},
      {"code 51 wraps its sum", Cmd::WriteDataByIdentifier(write), {0xCC, 0xF0, 0x20, 0xDC}},
      {"code 8 last element first",
       *Cmd::SecurityAccess(1, 2, 2, key),
       {0x20, 1, 2, 2, 0xB2, 0xA1, 0x78}},
      {"code 7", *Cmd::ReadMemory(memory), {0x1C, 0x12, 0x02, 0x34, 0x56, 0xBA}},
      {"code 1", Cmd::FreezeFrame(0x00, 0x0102), {0x04, 0x00, 0x04, 0x01, 0x02, 0x0B}},
      {"code 13",
       Cmd::RequestDownload(1, 0x0203, 0x0405, 0x0607, 0x0809, 0x0A),
       {0x34, 1, 6, 7, 8, 9, 2, 3, 4, 5, 0x0A, 0x6B}},
      {"code 36",
       Cmd::StartSequence(1, 0x01020304, 0x05060708),
       {0x90, 1, 1, 2, 3, 4, 5, 6, 7, 8, 0xB5}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame, c.want) << c.name;
  EXPECT_EQ(FrameCode(Cmd::PeriodicIdentifier(write)), 53);
}

// TransferData counts from element 1, as its frame above shows, so a count of 2 needs three
// elements. SecurityAccess counts from element 0, so two elements are enough for a count of 2.
TEST(SerialCommandFrames, BuildersRefuseWhatTheArrayDoesNotHold) {
  const uint8_t two[2] = {1, 2};
  EXPECT_FALSE(Cmd::SecurityAccess(1, 0, 3, two));
  EXPECT_TRUE(Cmd::SecurityAccess(1, 0, 2, two));
  EXPECT_FALSE(Cmd::TransferData(1, 2, two));  // element 2 does not exist
  EXPECT_TRUE(Cmd::TransferData(1, 1, two));
  EXPECT_FALSE(Cmd::TransferData(1, -1, two));
  EXPECT_FALSE(Cmd::ReadMemory({}));
}

// The answer as the driver leaves it in the message record.
struct Answer {
  // Both records live on the heap, and the decoder gets references to them. They last as long as
  // the Answer does.
  std::unique_ptr<BusMessageRecord> m = std::make_unique<BusMessageRecord>();
  std::unique_ptr<DiagnosticRequestRecord> r = std::make_unique<DiagnosticRequestRecord>();
  Answer(Bytes data, int32_t length) {
    std::memset(m.get(), 0, sizeof *m);
    // The 0xEE fill marks bytes the decoder has not written, which lets the tests prove that a
    // slot or a whole record was left alone.
    std::memset(r.get(), 0xEE, sizeof *r);
    std::memcpy(m->Data, data.data(), data.size());
    // The reported length is separate from the number of bytes copied, because the decoder chooses
    // the kind of answer partly from it.
    m->Length = length;
    m->TimeStamp = 99;
  }
  uint8_t At(std::size_t offset) const { return reinterpret_cast<const uint8_t*>(r.get())[offset]; }
};

TEST(AnswerDecoding, MultiFrameAnswersFillDataAndSlots) {
  Bytes d{0x10, 0x14, 0x63, 0, 1, 2, 3, 4};
  // Two consecutive frames, 0x21 and 0x22, carry the values 5 to 18. With 0 to 4 from the first
  // frame that makes 19 data bytes.
  for (uint8_t f = 1; f <= 2; ++f) {
    d.push_back(static_cast<uint8_t>(0x20 | f));
    for (int i = 0; i < 7; ++i) d.push_back(static_cast<uint8_t>(5 + (f - 1) * 7 + i));
  }
  Answer a(d, 24);
  EXPECT_EQ(StoreAnswer(*a.m, *a.r), AnswerKind::MultiFrame);
  // The length 0x14 = 20 counts the 0x63 as well, while AnswerData starts after it and holds 19
  // bytes.
  EXPECT_EQ(orv::ByValue(a.r->AnswerLength), 20);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(a.r->AnswerData[i], i) << i;
  EXPECT_EQ(a.At(20059), 0x63);
  // Slots lie 12 bytes apart from offset 20053, one per received frame. Offset 20057 holds a
  // frame's first byte: 0x10, 0x21, then 0x22.
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(a.At(20053 + 12 * s), 0xFF);
    EXPECT_EQ(a.At(20057 + 12 * s), d[8 * s]);
  }
  EXPECT_EQ(a.At(20053 + 36), 0xEE);  // no fourth slot
  EXPECT_EQ(orv::ByValue(a.r->TimeoutOrStatus), 0);

  // A padded single frame whose driver reports the frame's length 8 is a single frame.
  Answer padded({0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4, 0xAA}, 8);
  EXPECT_EQ(StoreAnswer(*padded.m, *padded.r), AnswerKind::Single);
  // The length comes from the frame's own first byte, 6, so the padding byte 0xAA is not counted.
  EXPECT_EQ(orv::ByValue(padded.r->AnswerLength), 6);
  // A first frame without its consecutive frames.
  Answer cut({0x10, 0x14, 0x63, 0, 1, 2, 3, 4}, 8);
  EXPECT_EQ(StoreAnswer(*cut.m, *cut.r), AnswerKind::Incomplete);
  EXPECT_EQ(cut.At(20053), 0xEE);
  // 7F sid 78 stores nothing.
  Answer pending({0x03, 0x7F, 0x10, 0x78}, 3);
  EXPECT_EQ(StoreAnswer(*pending.m, *pending.r), AnswerKind::Pending);
  EXPECT_EQ(pending.At(0), 0xEE);
}

}  // namespace
}  // namespace halcomb
