// The ISO 15765-2 and J1939 byte codecs, by tables of frames.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "IsoTpCodec.h"
#include "J1939Codec.h"
#include "PassThruName.h"

namespace {

using Frame = std::array<uint8_t, 8>;
using sevrik::isotp::Reassembly;
using sevrik::isotp::Segmenter;
using sevrik::j1939::TransportReceive;

// Values rise by one, so a lost, repeated or shifted byte shows in a comparison. The uint8_t wraps
// after 255; Counting(20, 0x40) gives 0x40 to 0x53.
std::vector<uint8_t> Counting(int n, uint8_t from = 1) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Runs a whole transfer through one Segmenter: Begin, one FirstFrame, then NextConsecutive until
// it returns false. The result holds at least the first frame, even when that frame carries all
// the data.
std::vector<Frame> Segment(uint8_t lead, const std::vector<uint8_t>& data, bool extended) {
  Segmenter s;
  EXPECT_TRUE(s.Begin(lead, data.data(), static_cast<int32_t>(data.size()), extended));
  std::vector<Frame> out(1);
  s.FirstFrame(out[0].data());
  // Reused and not cleared between calls, so NextConsecutive must write all eight bytes. If it
  // left the unused ones alone, the last frame of the twenty-byte test would still show 14 to 19
  // from the frame before instead of zeros.
  Frame f;
  while (s.NextConsecutive(f.data())) out.push_back(f);
  return out;
}

TEST(IsoTpSegmenter, TwentyByteRequestWithLeadByte) {
  const auto data = Counting(20);
  const auto frames = Segment(0x22, data, false);
  // The announced length 0x15 is 21: the lead byte plus 20 data bytes. The first frame takes 5 of
  // them and each later one up to 7, so 5 + 7 + 7 + 1 makes four frames, the last filled up with
  // zeros.
  const std::vector<Frame> want = {
      {0x10, 0x15, 0x22, 1, 2, 3, 4, 5},
      {0x21, 6, 7, 8, 9, 10, 11, 12},
      {0x22, 13, 14, 15, 16, 17, 18, 19},
      {0x23, 20, 0, 0, 0, 0, 0, 0},
  };
  EXPECT_EQ(frames, want);
}

TEST(IsoTpSegmenter, FrameCountsSequenceWrapAndExtendedLayout) {
  struct Case {
    int length;
    bool extended;
    size_t frames;
    uint8_t lastSequence;
  };
  // Past the first frame the count is the rest divided by 7, rounded up, or by 6 when extended.
  // Length 13 leaves 8, so two more frames and three in all; extended 11 leaves 7, again two more.
  // 5 + 7 * 16 needs sixteen consecutive frames: 0x21 to 0x2F are fifteen, and the next is 0x20.
  const Case cases[] = {
      {5, false, 1, 0},  // the first frame carries it all
      {6, false, 2, 0x21},
      {12, false, 2, 0x21},
      {13, false, 3, 0x22},
      {5 + 7 * 16, false, 17, 0x20},  // sixteenth consecutive frame wraps to 0x20
      {5 + 7 * 17, false, 18, 0x21},
      {4, true, 1, 0},
      {10, true, 2, 0x21},
      {11, true, 3, 0x22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " extended " << c.extended);
    const auto frames = Segment(0x2E, Counting(c.length), c.extended);
    ASSERT_EQ(frames.size(), c.frames);
    // A lone first frame has no sequence byte, so the 0 in those rows is a filler and is not
    // compared.
    if (c.frames > 1) {
      EXPECT_EQ(frames.back()[0], c.lastSequence);
    }
  }
  // Extended: the announced length counts the lead byte, 4 data bytes in the first frame, 6 after.
  const auto ext = Segment(0x27, Counting(10), true);
  // Byte 1 is 11 for the lead byte and ten data bytes. The eighth byte of both frames stays 0,
  // because the extended layout uses only seven.
  EXPECT_EQ(ext[0], (Frame{0x10, 11, 0x27, 1, 2, 3, 4, 0}));
  EXPECT_EQ(ext[1], (Frame{0x21, 5, 6, 7, 8, 9, 10, 0}));
}

// A first frame has 12 bits for the length, so 4095 is the largest total. The lead byte is part of
// it, which leaves 4094 for the data.
TEST(IsoTpSegmenter, RefusesLengthsThatCannotBeAnnounced) {
  Segmenter s;
  uint8_t data[8] = {};
  EXPECT_FALSE(s.Begin(0x22, data, -1, false));
  EXPECT_FALSE(s.Begin(0x22, data, 4095, false));  // 4096 bytes with the lead byte
  // No frames are taken after this accepted Begin: data holds 8 bytes while 4094 are announced, so
  // stepping through the message would run past the array.
  EXPECT_TRUE(s.Begin(0x22, data, 4094, false));
  EXPECT_FALSE(s.Begin(0x22, nullptr, 3, false));
}

// Holds one step for each frame fed, and the length as it stood after the last of them.
struct Fed {
  std::vector<Reassembly::Step> steps;
  int32_t length;
};

// Feeds every frame, even after Done or Ignored, so a test sees how the reassembly reacts to each.
// Length is asked once, at the end.
Fed Feed(Reassembly& r, const std::vector<Frame>& frames) {
  Fed out{{}, 0};
  for (const Frame& f : frames) out.steps.push_back(r.Feed(f.data(), 8));
  out.length = r.Length();
  return out;
}

TEST(IsoTpReassembly, KeepsEveryFrameWholeAndCountsEightPerFrame) {
  using S = Reassembly::Step;
  // The 0xEE fill makes a write past the kept frames visible.
  std::vector<uint8_t> area(8192, 0xEE);
  Reassembly r(area.data(), area.size());
  const std::vector<Frame> frames = {
      {0x10, 20, 0x62, 1, 2, 3, 4, 5},
      {0x21, 6, 7, 8, 9, 10, 11, 12},
      {0x22, 13, 14, 15, 16, 17, 18, 19},
  };
  // The first frame holds 6 of the 20 announced bytes and the others 7 each, so the third
  // completes the message. Length is then 24, three frames of 8 with their leading protocol bytes,
  // and not the announced 20.
  const Fed fed = Feed(r, frames);
  EXPECT_EQ(fed.steps, (std::vector<S>{S::SendFlowControl, S::More, S::Done}));
  EXPECT_EQ(fed.length, 24);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), area.begin() + 8 * i)) << i;
  EXPECT_EQ(area[24], 0xEE);
}

TEST(IsoTpReassembly, SingleFramesFlowControlAndStrayFrames) {
  using S = Reassembly::Step;
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    S last;
    int32_t length;
  };
  // A frame that is complete by itself reports its first byte as the length: 0x03 gives 3 and 0x85
  // gives 133, more than the eight bytes that arrived. 0x30 follows the same rule and gives 48,
  // while 0x31 gives 8. Ignored frames leave the length at 0.
  const Case cases[] = {
      {"single frame", {{0x03, 0x7F, 0x22, 0x31}}, S::Done, 3},
      {"first byte 0x85 taken as length", {{0x85, 1, 2, 3, 4, 5, 6, 7}}, S::Done, 0x85},
      {"flow-control frame", {{0x30, 0, 0, 0, 0, 0, 0, 0}}, S::Done, 0x30},
      {"flow-control wait", {{0x31, 0, 0, 0, 0, 0, 0, 0}}, S::Done, 8},
      {"consecutive frame without first frame", {{0x21, 1, 2, 3, 4, 5, 6, 7}}, S::Ignored, 0},
      {"first frame announcing less than 8", {{0x10, 5, 1, 2, 3, 4, 5, 0}}, S::Ignored, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Area and reassembly are new for each case, so a stray frame cannot continue a message begun
    // by an earlier row.
    uint8_t area[64] = {};
    Reassembly r(area, sizeof area);
    const Fed fed = Feed(r, c.frames);
    EXPECT_EQ(fed.steps.back(), c.last);
    EXPECT_EQ(fed.length, c.length);
  }
}

TEST(IsoTpReassembly, RepeatedFirstFramesRestartAndAFullAreaFails) {
  using S = Reassembly::Step;
  std::vector<uint8_t> area(8192);
  Reassembly r(area.data(), area.size());
  // Announces 0xFFF, or 4095 bytes, so the message stays unfinished. Were each repeat kept behind
  // the last, 5000 of them would need 40000 bytes and overrun the area of 8192; a restart puts
  // each one back at the beginning.
  const Frame first = {0x1F, 0xFF, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(r.Feed(first.data(), 8), S::SendFlowControl);
  EXPECT_EQ(r.FramesKept(), 1);
  EXPECT_EQ(r.Length(), 8);

  // A small area: the message does not fit, so the read fails rather than writing past it.
  uint8_t small[24] = {};
  // 24 bytes hold three frames, while the announced 100 bytes need fifteen. The first frame and
  // two consecutive ones fill the area, and the fourth must be refused.
  Reassembly s(small, sizeof small);
  const Frame ff = {0x10, 100, 0, 0, 0, 0, 0, 0};
  const Frame cf = {0x21, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(s.Feed(ff.data(), 8), S::SendFlowControl);
  EXPECT_EQ(s.Feed(cf.data(), 8), S::More);
  EXPECT_EQ(s.Feed(cf.data(), 8), S::More);
  EXPECT_EQ(s.Feed(cf.data(), 8), S::Overflow);
}

TEST(J1939Codec, Classification) {
  struct Case {
    uint32_t id;
    int32_t transmitId, flowControlId;
    uint8_t want;
  };
  // Bits 8 to 23 of the identifier hold the group, 0xFECA in 0x18FECA00. The groups 0xE8, 0xEB and
  // 0xEC are recognised by their upper byte and returned as that byte, even with both wanted ids
  // 0. Other groups give 1 if they equal either wanted id, otherwise 0.
  const Case cases[] = {
      {0x18E8F900, 0, 0, 0xE8},   {0x1CEBF900, 0, 0, 0xEB},   {0x1CECF900, 0, 0, 0xEC},
      {0x18FECA00, 0, 0xFECA, 1}, {0x18FEEC00, 0xFEEC, 0, 1}, {0x18FEEC00, 0xFECA, 0xFEE5, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sevrik::j1939::Classify(c.id, c.transmitId, c.flowControlId), c.want)
        << std::hex << c.id;
}

TEST(J1939Codec, ConnectionReplyGoesBackToThePeer) {
  const uint8_t rts[8] = {0x10, 9, 0, 2, 0xFF, 0xEC, 0xFE, 0};
  uint8_t out[8];
  uint32_t id = 0;
  ASSERT_TRUE(sevrik::j1939::BuildConnectionReply(rts, 0x1CECF900, 0x11, &id, out));
  // The two address bytes change places: F9 (destination) and 00 (source) become 00 and F9. Only
  // the control byte of the data differs, 0x11 for 0x10; size, packet count and group are returned
  // as received.
  EXPECT_EQ(id, 0x1CEC00F9u);
  EXPECT_EQ((Frame{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]}),
            (Frame{0x11, 9, 0, 2, 0xFF, 0xEC, 0xFE, 0}));
  // The id on which the peer's data packets are expected: same addresses, 0xEB in place of 0xEC,
  // and priority 6 instead of 7, which turns 0x1C into 0x18.
  EXPECT_EQ(sevrik::j1939::TransportDataId(0x1CECF900), 0x18EBF900u);
  const uint8_t abort[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(sevrik::j1939::BuildConnectionReply(abort, 0x1CECF900, 0x11, &id, out));
}

TEST(J1939Codec, TransportSizesAreBoundedAndSequenceNumbersChecked) {
  std::vector<uint8_t> area(8192);
  struct Case {
    uint8_t lo, hi;
    size_t room;
    bool ok;
  };
  // The size is sent low byte first: 0xF9, 0x06 is 0x06F9 = 1785, which is 255 packets of 7 bytes.
  // The packet count is 255 in every row, so the size and the room decide the result.
  const Case cases[] = {
      {0, 0, 8192, false},        // empty
      {0x80, 0x00, 8192, true},   // low byte with its top bit set: 128, not negative
      {0xF9, 0x06, 8192, true},   // 1785, the largest transport message
      {0xFA, 0x06, 8192, false},  // 1786
      {0xFF, 0xFF, 8192, false},  // 65535
      {0x64, 0x00, 50, false},    // larger than the area
  };
  for (const Case& c : cases) {
    const uint8_t cm[8] = {0x10, c.lo, c.hi, 255, 0xFF, 0xCA, 0xFE, 0};
    TransportReceive rx;
    EXPECT_EQ(rx.Begin(cm, area.data(), c.room), c.ok) << int(c.lo) << "/" << int(c.hi);
  }

  // A message of 9 bytes in two packets completes only with packets 1 and 2 in that order.
  using S = TransportReceive::Step;
  const uint8_t cm[8] = {0x10, 9, 0, 2, 0xFF, 0xEC, 0xFE, 0};
  // A wrong packet number ends the transfer: the packets after it fail too, even one that would
  // have been right. A packet after Done fails as well.
  struct Feeds {
    const char* name;
    std::vector<uint8_t> sequence;
    std::vector<S> steps;
  } feeds[] = {
      {"in order", {1, 2}, {S::More, S::Done}},
      {"only the last packet", {2}, {S::Failed}},
      {"last packet first", {2, 1}, {S::Failed, S::Failed}},
      {"a packet twice", {1, 1, 2}, {S::More, S::Failed, S::Failed}},
      {"sequence 0", {0, 1, 2}, {S::Failed, S::Failed, S::Failed}},
      {"beyond the message", {1, 2, 3}, {S::More, S::Done, S::Failed}},
      {"far beyond", {1, 250}, {S::More, S::Failed}},
  };
  for (const Feeds& f : feeds) {
    SCOPED_TRACE(f.name);
    TransportReceive rx;
    // Room for both packets whole (14 bytes), so a copy that ignored the size of 9 would overwrite
    // the 0xEE at index 9 and be seen there.
    std::vector<uint8_t> msg(16, 0xEE);
    ASSERT_TRUE(rx.Begin(cm, msg.data(), msg.size()));
    EXPECT_EQ(rx.Pgn(), 0xFEECu);
    std::vector<S> steps;
    for (uint8_t seq : f.sequence) {
      // Packet n carries the values 7n - 6 to 7n: 1 to 7 in packet 1, 8 to 14 in packet 2. Of the
      // second only 8 and 9 belong to the message.
      const uint8_t frame[8] = {seq,
                                static_cast<uint8_t>(seq * 7 - 6),
                                static_cast<uint8_t>(seq * 7 - 5),
                                static_cast<uint8_t>(seq * 7 - 4),
                                static_cast<uint8_t>(seq * 7 - 3),
                                static_cast<uint8_t>(seq * 7 - 2),
                                static_cast<uint8_t>(seq * 7 - 1),
                                static_cast<uint8_t>(seq * 7)};
      steps.push_back(rx.Feed(frame));
    }
    EXPECT_EQ(steps, f.steps);
    // True for "in order" and "beyond the message"; in the latter the finished message must also
    // survive the refused third packet.
    if (f.steps.size() >= 2 && f.steps[1] == S::Done)
      EXPECT_EQ(std::vector<uint8_t>(msg.begin(), msg.begin() + 10),
                (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE}));
  }
}

TEST(PassThruName, KvaserLibraryByTheCharactersNearTheEnd) {
  // Paths inside a larger buffer whose bytes before the path would match if the length were
  // not checked first.
  char buffer[64];
  struct Case {
    const char* path;
    bool kvaser;
  } cases[] = {
      {"", false},
      {"x", false},
      {"kv", false},
      {"kvj2534.dll", true},
      {"kvaj2534.dll", false},
      {"C:\\kvaser\\kvj2534.dll", true},
      {"C:\\other\\j2534x64.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t n = std::strlen(c.path);
    // Wipes the letters planted by the previous case.
    std::memset(buffer, '?', 12);
    // In "kvj2534.dll" the k stands 11 characters before the end. For a path of length n starting
    // at offset 12, that place is buffer[n + 1], in front of the path when n is small. Planting
    // "kv" there makes a look back without a length check match. Up to n = 9 both letters stay
    // within the 12 bytes before the path.
    if (n <= 9) {
      buffer[n + 1] = 'k';
      buffer[n + 2] = 'v';
    }
    std::snprintf(buffer + 12, sizeof buffer - 12, "%s", c.path);
    EXPECT_EQ(sevrik::NamesKvaserPassThru(buffer + 12, sizeof buffer - 12), c.kvaser);
  }
  // A field without a terminating zero is read only up to its size.
  const char field[11] = {'k', 'v', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Eleven characters is the shortest name that can match: the k is at index 0.
  EXPECT_TRUE(sevrik::NamesKvaserPassThru(field, sizeof field));
}

TEST(J1939Codec, SourceTableIgnoresAddressesWithoutEntry) {
  sevrik::j1939::SourceTable t;
  t.Clear();
  EXPECT_TRUE(t.Record(0, 9));
  EXPECT_FALSE(t.Record(0, 20));  // first announcement wins
  EXPECT_TRUE(t.Record(248, 10));
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int sa = 249; sa <= 255; ++sa) EXPECT_FALSE(t.Record(static_cast<uint8_t>(sa), 1)) << sa;
  // Still the size from the first Record; the refused 20 changed nothing.
  EXPECT_EQ(t.At(0).size, 9);
  EXPECT_TRUE(t.Used(248));
  EXPECT_FALSE(t.Used(1));
}

}  // namespace
