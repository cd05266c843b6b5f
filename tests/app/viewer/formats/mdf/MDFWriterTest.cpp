// The MDF writer: properties and block layout of version 3 files, records read back through
// our reader, merged exports, and the failure paths of every write.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "MdfTestSupport.h"
#include "MdfWriterSupport.h"
#include "viewer/formats/MDFSignalSet.h"

using mdfw::Get;
using mdfw::Raw;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low 16 bits, so larger values wrap, and returns the two bytes that a 16-bit channel
// needs for a record.
Bytes U16(uint32_t V) { return Raw<uint16_t>(static_cast<uint16_t>(V)); }

// Tests set the version and the options that go into the header, call CreateFile, add channels,
// call WriteData and load the result through ReadBack. Channels are placed in groups as they are
// added, so CombineSignals must be set before the first Add. CreateFile starts over with no
// channels, which lets one writer produce several files in a test.
class MdfWriterTest : public MdfTest {
 protected:
  void SetUp() override {
    MdfTest::SetUp();
    P.Attach(W);
  }
  std::string Path(const std::string& Name = "out.dat") const { return Dir + "/" + Name; }
  // A data channel of the internal DataType, its bytes for record i from Make.
  TmdfCN* Add(const std::string& Name, uint8_t DataType, uint16_t Bits, uint16_t ByteCount,
              std::function<Bytes(uint32_t)> Make, int32_t Key = 0, uint8_t BitOffset = 0,
              double Rate = 0.01) {
    TmdfCN* c = W.AddChannel(Name, "", "", "description of " + Name, "", 0, BitOffset, Bits,
                             ByteCount, DataType, Rate, false, 0, 0, Key);
    // A channel that the writer refuses comes back as null and must not become a key in the
    // player's map.
    if (c != nullptr) P.Sources[c] = std::move(Make);
    return c;
  }
  // Gives null when loading fails. The result belongs to the reader and is gone after CloseAll.
  TmdfRoot* ReadBack(const std::string& File) {
    return Reader.LoadFile(File) ? Reader.FindFile(File) : nullptr;
  }
  TMDFWriter W{nullptr};
  mdfw::RecordPlayer P;
};

}  // namespace

TEST_F(MdfWriterTest, FixedWidthPropertiesAndHeaderSizes) {
  const struct {
    const char* Set;
    const char* Stored;
  } ids[] = {{"ABCDEFGHIJ", "ABCDEFGH"}, {"AB", "AB      "}, {"", "        "}};
  // The identifier is a field of 8 bytes: longer text is cut, shorter text is filled with spaces.
  for (auto& c : ids) {
    W.SetProgramIdentifier(c.Set);
    EXPECT_EQ(W.GetProgramIdentifier(), c.Stored);
  }
  W.SetAuthor("Ann");
  // The author field is 32 bytes wide, three letters and 29 spaces.
  EXPECT_EQ(W.GetAuthor(), "Ann" + std::string(29, ' '));
  W.SetProgramIdentifier("Orvath");
  // The 3.20 header is 44 bytes longer than the 3.00 one. The addition starts at offset 164 with
  // the time stamp, which the time stamp test below reads.
  const struct {
    TmdfWriterVersions Version;
    uint16_t Number, HeaderSize;
    const char* Format;
  } versions[] = {{mdfwv320, 320, 208, "3.20    "}, {mdfwv300, 300, 164, "3.00    "}};
  for (auto& v : versions) {
    SCOPED_TRACE(v.Number);
    W.SetExportVersion(v.Version);
    ASSERT_TRUE(W.CreateFile(Path()));
    Add("x", 1, 8, 1, [](uint32_t i) { return Bytes{uint8_t(i)}; });
    P.DefaultCount = 3;
    ASSERT_TRUE(W.WriteData());
    const Bytes f = mdfw::ReadFileBytes(Path());
    // Offsets below 64 lie in the identification block. The header block starts at 64 with its
    // two-letter id, then its size at 66 and the data group count at 80.
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), v.Format);
    EXPECT_EQ(std::string(f.begin() + 16, f.begin() + 24), "Orvath  ");
    EXPECT_EQ(Get<uint16_t>(f, 28), v.Number);
    EXPECT_EQ(std::string(f.begin() + 64, f.begin() + 66), "HD");
    EXPECT_EQ(Get<uint16_t>(f, 66), v.HeaderSize);
    EXPECT_EQ(Get<uint16_t>(f, 80), 1) << "data group count";
  }
}

TEST_F(MdfWriterTest, ChannelPlacementAndGroupLayout) {
  W.SetExportVersion(mdfwv320);
  ASSERT_TRUE(W.CreateFile(Path()));
  TmdfCN* a = Add("a", 1, 16, 2, [](uint32_t i) { return U16(i); });
  TmdfCN* b = Add("b", 1, 32, 4, [](uint32_t i) { return Raw<uint32_t>(i * 7); });
  EXPECT_EQ(a->Group, b->Group);
  // The offset is counted behind the time channel: b follows the two bytes of a.
  EXPECT_EQ(b->AdditionalByteOffset, 2);
  P.DefaultCount = 5;
  P.DefaultRate = 0;  // left at 0 by the caller
  ASSERT_TRUE(W.WriteData());
  TmdfRoot* r = ReadBack(Path());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->DataGroups.size(), 1u);
  TmdfCG* g = r->DataGroups[0]->Groups[0].get();
  // 8 bytes of time, 2 of a and 4 of b.
  EXPECT_EQ(g->RecordSize, 14);
  EXPECT_EQ(g->RecordCount, 5u);
  // Start offsets are in bits and include the time channel: (8 + 2) * 8 = 80.
  EXPECT_EQ(r->FindSignalByName("b")->StartOffset, 80);
  EXPECT_EQ(g->Channels.front()->ShortName, "time");
  EXPECT_EQ(g->Channels.front()->Description, "Virtual timer");
  // A rate of 0 is not stored as such; 0.001 takes its place in every channel, the time channel
  // included.
  for (auto& c : g->Channels) EXPECT_DOUBLE_EQ(c->SamplingRate, 0.001) << c->ShortName;
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(Value(r->FindSignalByName("b"), i), i * 7.0);

  // Keys 1, 2, 1 give two groups when combined by key and three when nothing is combined.
  const struct {
    TmdfCombineSource Combine;
    size_t Groups;
  } keys[] = {{mdfcsGroup, 2}, {mdfcsNone, 3}};
  for (auto& k : keys) {
    W.CombineSignals = k.Combine;
    ASSERT_TRUE(W.CreateFile(Path("keys.dat")));
    // No byte sources are needed, since this file is only laid out and its records are never
    // written.
    TmdfCN* k1 = Add("k1", 1, 8, 1, nullptr, 1);
    Add("k2", 1, 8, 1, nullptr, 2);
    TmdfCN* k3 = Add("k3", 1, 8, 1, nullptr, 1);
    EXPECT_EQ(W.DataGroups.size(), k.Groups);
    EXPECT_EQ(k1->Group == k3->Group, k.Combine == mdfcsGroup);
  }
}

TEST_F(MdfWriterTest, GroupCommentTriggersAndTableSizes) {
  W.SetExportVersion(mdfwv320);
  TmdfPREvent e{};
  const uint32_t ms = 1500;
  std::memcpy(e.data(), &ms, 4);
  e[12] = 5;
  std::memcpy(e.data() + 13, "Start", 5);
  const uint16_t pre = 2, post = 3;
  // The lead and follow-up times are 16-bit numbers at bytes 51 and 53, which end the record at 55
  // bytes.
  std::memcpy(e.data() + 51, &pre, 2);
  std::memcpy(e.data() + 53, &post, 2);
  W.Events = {e};
  W.CombineSignals = mdfcsNone;
  ASSERT_TRUE(W.CreateFile(Path()));
  TmdfCN* a = Add(
      "a", 1, 8, 1, [](uint32_t i) { return Bytes{uint8_t(i)}; }, 0, 0, 0.01);
  TmdfCN* b = Add(
      "b", 1, 8, 1, [](uint32_t i) { return Bytes{uint8_t(i)}; }, 0, 0, 0.25);
  // Each range record takes 20 bytes, two limits of 8 and a 4-byte link to its text. Three of them
  // behind the 46-byte head make 106, which the block must also state as its own size.
  TmdfWriterCC* cc = b->NewConversion(false, "", 9, 0, 0);
  for (const auto& [lo, hi, text] :
       {std::tuple{0.0, 0.0, "default"}, {1.0, 2.0, "low"}, {3.0, 9.0, "high"}})
    ASSERT_TRUE(cc->AddRangeRecord(lo, hi, text));
  EXPECT_EQ(Get<uint16_t>(cc->Prepared, 44), 3);
  EXPECT_EQ(cc->Prepared.size(), 46u + 60u);
  EXPECT_EQ(Get<uint16_t>(cc->Prepared, 2), 106);
  // The group comment is derived from the channel's rate in seconds: 0.01 becomes 10ms and 0.25
  // becomes 250ms.
  EXPECT_EQ(a->Group->GetComment(), "10ms sampling rate synchronized.");
  EXPECT_EQ(b->Group->GetComment(), "250ms sampling rate synchronized.");
  P.DefaultCount = 4;
  ASSERT_TRUE(W.WriteData());
  TmdfRoot* r = ReadBack(Path());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->DataGroups.size(), 2u);
  for (auto& dg : r->DataGroups) {
    ASSERT_NE(dg->Trigger, nullptr);
    ASSERT_EQ(dg->Trigger->Triggers.size(), 1u);
    // The event's milliseconds become seconds, 1500 to 1.5, while the times before and after are
    // carried over unscaled.
    EXPECT_DOUBLE_EQ(dg->Trigger->Triggers[0].Time, 1.5);
    EXPECT_DOUBLE_EQ(dg->Trigger->Triggers[0].PreTime, 2);
    EXPECT_DOUBLE_EQ(dg->Trigger->Triggers[0].PostTime, 3);
  }
  TmdfCN* rb = r->FindSignalByName("b");
  // Raw 0 falls in no range and takes the first record's text. Both limits belong to a range, so 1
  // and 2 read "low", and 3 reads "high".
  const char* texts[] = {"default", "low", "low", "high"};
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(rb->SeekRecord(i) && rb->ReadValue(false));
    EXPECT_EQ(rb->PhysText, texts[i]) << i;
  }
}

// With events every data group carries a trigger block; channels of one rate still share one.
TEST_F(MdfWriterTest, TriggeredChannelsOfOneRateShareADataGroup) {
  W.SetExportVersion(mdfwv320);
  TmdfPREvent e{};
  const uint32_t ms = 700;
  std::memcpy(e.data(), &ms, 4);
  W.Events = {e};
  // Relies on combining by rate being the writer's default; the assertion stops the test if that
  // changes.
  ASSERT_EQ(W.CombineSignals, mdfcsLogic);
  ASSERT_TRUE(W.CreateFile(Path()));
  // The offset of 100 per channel makes mixed-up channels visible: s3 reads 305 in record 5.
  for (int i = 0; i < 10; ++i)
    Add("s" + std::to_string(i), 1, 16, 2, [i](uint32_t k) { return U16(k + 100 * i); });
  TmdfCN* slow = Add(
      "slow", 1, 8, 1, [](uint32_t k) { return Bytes{uint8_t(k)}; }, 0, 0, 0.5);
  // The ten channels at 0.01 share a group and the one at 0.5 gets the second.
  EXPECT_EQ(W.DataGroups.size(), 2u);
  EXPECT_NE(slow->Group, W.DataGroups[0]->Groups[0].get());
  P.DefaultCount = 6;
  ASSERT_TRUE(W.WriteData());
  TmdfRoot* r = ReadBack(Path());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->DataGroups.size(), 2u);
  TmdfCG* g = r->FindSignalByName("s0")->Group;
  EXPECT_EQ(g->Channels.size(), 11u);  // the time channel and ten signals
  for (auto& dg : r->DataGroups) {
    ASSERT_NE(dg->Trigger, nullptr);
    EXPECT_DOUBLE_EQ(dg->Trigger->Triggers.at(0).Time, 0.7);
  }
  for (int i = 0; i < 10; ++i) {
    TmdfCN* c = r->FindSignalByName("s" + std::to_string(i));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Group, g);
    EXPECT_EQ(Value(c, 5), 5.0 + 100 * i);
  }
}

TEST_F(MdfWriterTest, AFileThatCannotBeCreatedFailsEveryWrite) {
  EXPECT_FALSE(W.CreateFile(Dir + "/missing/out.dat"));
  ASSERT_FALSE(Errors.empty());
  EXPECT_EQ(Errors.back(), "File cannot be created.");
  EXPECT_FALSE(W.CreateFile4(Dir + "/missing/out.mf4"));
  // With no file open, the write calls must return false and not touch a stream.
  EXPECT_FALSE(W.WriteData());
  EXPECT_FALSE(W.WriteData4());
  EXPECT_FALSE(W.WriteCachedData({}));
}

// Every conversion of version 3, program-block events and triggers, in 3.00 and 3.20.
TEST_F(MdfWriterTest, RoundTripThroughTheReader) {
  for (auto version : {mdfwv300, mdfwv320}) {
    SCOPED_TRACE(version == mdfwv300 ? "3.00" : "3.20");
    W.SetExportVersion(version);
    TmdfPREvent e{};
    const uint32_t ms = 2500;
    std::memcpy(e.data(), &ms, 4);
    W.Events = {e};
    // Builds the program block's event list: marker, a two-byte count of 1 with the low byte
    // first, then the 55 bytes of the event. The length has to be passed to the string, or its
    // zero byte would end it.
    std::string program = MdfEventMarker;
    program += std::string("\x01\x00", 2);
    program.append(reinterpret_cast<const char*>(e.data()), 55);
    W.ProgramData = program;
    // The blanks around the text are there to be trimmed; the header comment is expected back
    // without them.
    W.Comment = "  export comment  ";
    W.CombineSignals = mdfcsGroup;
    ASSERT_TRUE(W.CreateFile(Path()));
    // Fill sets the parameters on the writer's side, and Expect gives the physical value for a raw
    // value. Raw values are i * 3 and reach 57, past the last point of the interpolation, which
    // must hold at 100, and past the step of the table: 27 reads 1 and 30 reads 2.
    struct Conv {
      const char* Name;
      uint8_t Type;
      std::function<void(TmdfWriterCC&)> Fill;
      std::function<double(double)> Expect;
    };
    const Conv convs[] = {
        {"linear", mctLinear, [](TmdfWriterCC& c) { c.SetLinearParams(-5, 0.5); },
         [](double x) { return -5 + 0.5 * x; }},
        {"rational", mctRational, [](TmdfWriterCC& c) { c.SetRationalParams(0, 2, 1, 0, 0, 1); },
         [](double x) { return 2 * x + 1; }},
        {"interpolation", mctInterpolation,
         [](TmdfWriterCC& c) {
           c.AddInterpolationRecord(0, 0);
           c.AddInterpolationRecord(10, 100);
         },
         [](double x) { return std::min(x, 10.0) * 10; }},
        {"tabular", mctTabular,
         [](TmdfWriterCC& c) {
           c.AddTabularRecord(0, 1);
           c.AddTabularRecord(30, 2);
         },
         [](double x) { return x < 30 ? 1.0 : 2.0; }},
        {"plain", mctIdentical, nullptr, [](double x) { return x; }},
    };
    std::vector<TmdfCN*> channels;
    for (auto& c : convs) {
      TmdfCN* ch = Add(
          c.Name, 1, 16, 2, [](uint32_t i) { return U16(i * 3); }, 1);
      // The plain channel has no Fill and is written without a conversion, so its raw values come
      // back unchanged.
      if (c.Fill) {
        TmdfWriterCC* cc = ch->NewConversion(false, "unit", c.Type, 0, 0);
        c.Fill(*cc);
      }
      channels.push_back(ch);
    }
    TmdfCN* text = Add(
        "text", 1, 8, 1, [](uint32_t i) { return Bytes{uint8_t(i % 2)}; }, 1);
    TmdfWriterCC* tc = text->NewConversion(false, "", mctText, 0, 0);
    tc->AddTextRecord(0, "off");
    tc->AddTextRecord(1, "on");
    P.DefaultCount = 20;
    // Times that start at 0.5 and step by 0.02 differ from the player's default, so the check
    // below proves that they were stored and not rebuilt from the rate.
    P.Times[text->Group->DataGroup] = [](uint32_t i) { return 0.5 + i * 0.02; };
    ASSERT_TRUE(W.WriteData());
    Errors.clear();
    TmdfRoot* r = ReadBack(Path());
    ASSERT_NE(r, nullptr);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    EXPECT_EQ(r->HD->GetComment(), "export comment");
    ASSERT_NE(r->HD->Program, nullptr);
    ASSERT_EQ(r->HD->Program->Events.size(), 1u);
    EXPECT_EQ(r->HD->Program->Events[0], e);
    TmdfCG* g = r->FindSignalByName("linear")->Group;
    ASSERT_NE(g->TimeChannel, nullptr);
    EXPECT_EQ(g->TimeChannel->ShortName, "time");
    ASSERT_EQ(g->RecordCount, 20u);
    if (version == mdfwv320) {
      ASSERT_NE(g->DataGroup->Trigger, nullptr);
      EXPECT_DOUBLE_EQ(g->DataGroup->Trigger->Triggers.at(0).Time, 2.5);
    } else {
      EXPECT_EQ(g->DataGroup->Trigger, nullptr) << "no trigger blocks before 3.20";
    }
    for (uint32_t i = 0; i < 20; ++i) {
      EXPECT_DOUBLE_EQ(Value(g->TimeChannel, i), 0.5 + i * 0.02);
      for (auto& c : convs)
        EXPECT_DOUBLE_EQ(Value(r->FindSignalByName(c.Name), i), c.Expect(i * 3.0)) << c.Name;
      TmdfCN* t = r->FindSignalByName("text");
      ASSERT_TRUE(t->SeekRecord(i) && t->ReadValue(false));
      EXPECT_EQ(t->PhysText, i % 2 ? "on" : "off");
    }
    EXPECT_EQ(r->FindSignalByName("linear")->Unit, "unit");
    // The next pass writes the same path, so the file must be closed and its data dropped before
    // then.
    Reader.CloseAll();
  }
}

// Random channel sets: every data type the reader takes in the version, 1 to 40 bytes, bit
// offsets, keys and all three placements; the samples read back as written.
TEST_F(MdfWriterTest, RandomChannelSetsReadBackAsWritten) {
  // The fixed seed repeats the same sets on each run, so a failing round can be reproduced.
  std::mt19937 rng(2024);
  struct Kind {
    uint8_t Type;
    uint16_t MinBytes, MaxBytes;
  };
  // Type code with its smallest and largest size in bytes. The order matters: the first six
  // entries are the ones allowed in 3.00, and the redraw below picks from those by index.
  const Kind kinds[] = {{1, 1, 4},  {2, 1, 4},  {3, 4, 4},  {4, 8, 8},  {8, 1, 40}, {9, 1, 40},
                        {10, 1, 4}, {11, 1, 4}, {14, 1, 4}, {15, 1, 4}, {16, 4, 4}, {17, 8, 8}};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Version follows the round modulo 2 and placement the round modulo 3, so twelve rounds meet
    // each of the six pairs twice.
    const bool v320 = round % 2 == 1;
    W.SetExportVersion(v320 ? mdfwv320 : mdfwv300);
    W.CombineSignals = static_cast<TmdfCombineSource>(round % 3);
    ASSERT_TRUE(W.CreateFile(Path()));
    const uint32_t records = 1 + rng() % 30;
    P.DefaultCount = records;
    struct Made {
      std::string Name;
      uint8_t Type;
      uint16_t Bits, Size;
      uint8_t Shift;
      std::vector<Bytes> Data;
    };
    std::vector<Made> made;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) {
      Kind k = kinds[rng() % std::size(kinds)];
      if (!v320 && k.Type >= 10) k = kinds[rng() % 6];  // big-/little-endian codes need 3.10
      Made m;
      m.Name = "c" + std::to_string(i);
      m.Type = k.Type;
      m.Size = static_cast<uint16_t>(k.MinBytes + rng() % (k.MaxBytes - k.MinBytes + 1));
      const bool integer = IsMdfIntegerType(k.Type);
      m.Shift = integer ? static_cast<uint8_t>(rng() % 8) : 0;
      // Up to three bits at the top are left unused, and at least one is kept: one byte with shift
      // 7 and three bits less would be -2 and becomes 1. Shift and bits together never exceed the
      // bytes of the channel.
      m.Bits = integer ? static_cast<uint16_t>(std::max(1, m.Size * 8 - m.Shift - int(rng() % 4)))
                       : static_cast<uint16_t>(m.Size * 8);
      if (integer && m.Bits > 32) m.Bits = 32 - m.Shift;
      if (integer && m.Bits == 0) m.Bits = 1;
      for (uint32_t r = 0; r < records; ++r) {
        Bytes b(m.Size);
        // The bits outside the channel's field are random as well, so reading them by mistake
        // shows up.
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        // Random bytes could form a NaN, which equals nothing, not even itself. Multiples of 1/8
        // and 1/16 in this range are exact, so they can be compared for equality.
        if (k.Type == 3 || k.Type == 16) {
          const float f = static_cast<float>(static_cast<int>(rng() % 2000) - 1000) / 8;
          std::memcpy(b.data(), &f, 4);
        } else if (k.Type == 4 || k.Type == 17) {
          const double d = static_cast<double>(static_cast<int>(rng() % 2000) - 1000) / 16;
          std::memcpy(b.data(), &d, 8);
        }
        m.Data.push_back(b);
      }
      // The source gets its own copy of the samples, because m is moved into the list of
      // expectations before any record is written.
      const auto data = m.Data;
      Add(
          m.Name, m.Type, m.Bits, m.Size, [data](uint32_t r) { return data[r]; },
          1 + static_cast<int32_t>(rng() % 3), m.Shift, 0.01 * (1 + rng() % 2));
      made.push_back(std::move(m));
    }
    ASSERT_TRUE(W.WriteData());
    Errors.clear();
    TmdfRoot* r = ReadBack(Path());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    for (auto& m : made) {
      SCOPED_TRACE(m.Name + " type " + std::to_string(m.Type));
      TmdfCN* c = r->FindSignalByName(m.Name);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(c->Group->RecordCount, records);
      EXPECT_EQ(c->BitCount, m.Bits);
      for (uint32_t i = 0; i < records; ++i) {
        // The times come from the player and not from the channel's rate, so a channel added at
        // 0.02 is expected to read i * 0.01 too.
        EXPECT_DOUBLE_EQ(Value(c->Group->TimeChannel, i), i * 0.01);
        const Bytes& b = m.Data[i];
        ASSERT_TRUE(c->SeekRecord(i) && c->ReadValue(true));
        // Text and byte arrays are compared as whole byte strings; the numeric part below does not
        // apply to them.
        if (m.Type == mdtString || m.Type == mdtByteArray) {
          EXPECT_EQ(c->RawText, std::string(b.begin(), b.end()));
          continue;
        }
        double expected = 0;
        if (IsMdfFloatType(m.Type)) {
          if (m.Size == 4) {
            float f;
            std::memcpy(&f, b.data(), 4);
            expected = f;
          } else {
            std::memcpy(&expected, b.data(), 8);
          }
        } else {
          // Rebuilds the number by hand on a little-endian machine: big-endian types are reversed
          // first, then shifted, masked and sign-extended. The byte F4 with shift 2 and 5 bits
          // gives 61, masked 29; its top bit is set, so a signed channel reads 29 - 32 = -3. At
          // most 32 bits are used, which keeps the shifts within 64.
          uint64_t v = 0;
          Bytes le = b;
          if (m.Type == 10 || m.Type == 11) std::reverse(le.begin(), le.end());
          std::memcpy(&v, le.data(), m.Size);
          v = (v >> m.Shift) & ((1ull << m.Bits) - 1);
          if (IsMdfSignedType(m.Type) && ((v >> (m.Bits - 1)) & 1)) v |= ~0ull << m.Bits;
          expected = IsMdfSignedType(m.Type) ? static_cast<double>(static_cast<int64_t>(v))
                                             : static_cast<double>(v);
        }
        EXPECT_EQ(static_cast<double>(c->CurrentValue), expected) << "record " << i;
      }
    }
    Reader.CloseAll();
  }
}

TEST_F(MdfWriterTest, DeclaredRecordCountsMatchTheRecordsHeld) {
  for (auto version : {mdfwv300, mdfwv320}) {
    W.SetExportVersion(version);
    // Gives each channel a data group of its own, so the count is checked for two record sizes.
    W.CombineSignals = mdfcsNone;
    ASSERT_TRUE(W.CreateFile(Path()));
    Add("a", 1, 16, 2, [](uint32_t i) { return U16(i); });
    Add("b", 1, 32, 4, [](uint32_t i) { return Raw<uint32_t>(i); });
    P.DefaultCount = 7;
    ASSERT_TRUE(W.WriteData());
    // Cleared so that the check below sees just what loading this file reports.
    Warnings.clear();
    TmdfRoot* r = ReadBack(Path());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(Warnings.empty()) << Warnings.front();
    const Bytes f = mdfw::ReadFileBytes(Path());
    for (auto& dg : r->DataGroups) {
      TmdfCG* g = dg->Groups[0].get();
      // Seven records of 8 + 2 bytes take 70 bytes and of 8 + 4 bytes take 84. A count or record
      // size that is off would make the end computed below miss the next block.
      EXPECT_EQ(g->RecordCount, 7u);
      // The records end where the group's first channel block starts.
      const int64_t end = dg->DataLink + int64_t{g->RecordSize} * g->RecordCount;
      EXPECT_NE(std::string(f.begin() + end, f.begin() + end + 2), "");
      // The group's next block is either a channel or a text that belongs to one, so both ids are
      // accepted.
      EXPECT_TRUE(std::string(f.begin() + end, f.begin() + end + 2) == "CN" ||
                  std::string(f.begin() + end, f.begin() + end + 2) == "TX");
    }
    Reader.CloseAll();
  }
}

TEST_F(MdfWriterTest, EmptyRecordsAreSkippedAndAWrongLengthEndsTheExport) {
  ASSERT_TRUE(W.CreateFile(Path()));
  Add("a", 1, 16, 2, [](uint32_t i) { return i == 2 ? Bytes{} : U16(i); });
  P.DefaultCount = 5;
  // Record 3 (index 2) is outside the range: no bytes at all, time included.
  W.OnWriteData = [&](TmdfCN* C, uint32_t R, Bytes& Data) {
    // This handler takes the place of the player's, so it must supply the time as well as the
    // sample. Record numbers count from 1 here, while the player's sources count from 0.
    Data.clear();
    if (R == 3) return;
    Data = Raw<double>(R * 0.1);
    const Bytes v = U16(R);
    Data.insert(Data.end(), v.begin(), v.end());
    (void)C;
  };
  ASSERT_TRUE(W.WriteData());
  TmdfRoot* r = ReadBack(Path());
  ASSERT_NE(r, nullptr);
  TmdfCN* a = r->FindSignalByName("a");
  // Five records were asked for and one was empty. The stored count must be the four written, with
  // the values after the gap moved up.
  ASSERT_EQ(a->Group->RecordCount, 4u);
  const double expected[] = {1, 2, 4, 5};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Value(a, i), expected[i]);
  Reader.CloseAll();

  ASSERT_TRUE(W.CreateFile(Path("bad.dat")));
  // Index 3 is record 4. It has 8 bytes of time and one of data, 9 in place of 10.
  Add("a", 1, 16, 2, [](uint32_t i) { return i == 3 ? Bytes{1} : U16(i); });
  // Puts the player's handler back in place of the one set above.
  P.Attach(W);
  P.Asked.clear();
  P.DefaultCount = 10;
  Errors.clear();
  EXPECT_FALSE(W.WriteData());
  EXPECT_FALSE(W.IsOpen());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Record 4 of data group 1 has 9 bytes instead of 10.");
  ASSERT_EQ(P.Asked.size(), 1u);
  // Records 1 to 4 were asked for once each: the writer doesn't fetch a record again to measure
  // it, and it stops at the bad one.
  const auto& asked = P.Asked.begin()->second;
  EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2, 3, 4})) << "no record asked twice";
}

TEST_F(MdfWriterTest, AFullDiskFailsEveryWrite) {
  // 200 records of 9 bytes in the first two writes make 1800 bytes, more than the limit of 1200
  // set below.
  P.DefaultCount = 200;
  // The groups hold just a pointer to the cache file object, so the caller has to keep that object
  // alive until WriteCachedData returns.
  auto cached = [&](TdvCacheFileProcessorCollectionGroups& Groups, TdvCacheFileProcessor& F) {
    const std::string name = Dir + "/cache.bin";
    EXPECT_TRUE(F.CreateNewFile(name));
    for (int i = 0; i < 200; ++i) F.WriteDouble(i);
    F.Close();
    EXPECT_TRUE(F.OpenRead(name));
    Groups = {{&F}};
  };
  const std::function<bool(const std::string&)> writes[] = {
      [&](const std::string& File) {
        W.SetExportVersion(mdfwv320);
        if (!W.CreateFile(File)) return false;
        Add("a", 1, 8, 1, [](uint32_t) { return Bytes{1}; });
        return W.WriteData();
      },
      [&](const std::string& File) {
        if (!W.CreateFile4(File)) return false;
        Add("a", 1, 8, 1, [](uint32_t) { return Bytes{1}; });
        return W.WriteData4();
      },
      [&](const std::string& File) {
        if (!W.CreateFile(File)) return false;
        W.AddChannel("v", "", "", "", "", 0, 0, 64, 8, 4, 0.1, false, 0, 0, 0);
        TdvCacheFileProcessorCollectionGroups groups;
        TdvCacheFileProcessor f;
        cached(groups, f);
        return W.WriteCachedData(groups);
      },
  };
  // A device that takes no byte, and a file that fills up part way through the records.
  for (size_t i = 0; i < std::size(writes); ++i) {
    SCOPED_TRACE(i);
    // Opening this device works but each write to it reports a full disk. Systems without it skip
    // this half.
    if (std::filesystem::exists("/dev/full")) {
      Errors.clear();
      EXPECT_FALSE(writes[i]("/dev/full"));
      EXPECT_FALSE(Errors.empty());
      EXPECT_FALSE(W.IsOpen());
    }
    const std::string file = Path("full" + std::to_string(i));
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights.
    limit.rlim_cur = 1200;
    // Passing the limit raises a signal that would end the process by default. Once ignored, the
    // write fails with an error instead, and the writer can report it.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    Errors.clear();
    const bool ok = writes[i](file);
    // Limit and signal handler are restored before any check runs, since a failed ASSERT returns
    // at once and would leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(Errors.empty());
    EXPECT_EQ(Errors.back(), "File cannot be written.");
    EXPECT_FALSE(W.IsOpen());
    EXPECT_LE(std::filesystem::file_size(file), 1200u);
  }
}

TEST_F(MdfWriterTest, FieldsThatWouldOverflowStayRight) {
  // A 40-byte string keeps its whole bit count.
  W.SetExportVersion(mdfwv320);
  ASSERT_TRUE(W.CreateFile(Path()));
  const std::string text40(40, 'q');
  TmdfCN* s =
      Add("s", mdtString, 0, 40, [&](uint32_t) { return Bytes(text40.begin(), text40.end()); });
  // Bits was passed as 0, so the count comes from the size: 40 * 8 = 320, more than one byte can
  // hold.
  EXPECT_EQ(s->BitCount, 320);
  // Channels past byte 8191 of the record: the folded start offset would wrap.
  W.CombineSignals = mdfcsLogic;
  // A 16-bit start offset in bits ends at 65535, within byte 8191. 1100 doubles take 8800 bytes,
  // so the last ones lie beyond it.
  for (int i = 0; i < 1100; ++i)
    Add("d" + std::to_string(i), 4, 64, 8, [i](uint32_t r) { return Raw<double>(i * 1000.0 + r); });
  P.DefaultCount = 3;
  ASSERT_TRUE(W.WriteData());
  TmdfRoot* r = ReadBack(Path());
  ASSERT_NE(r, nullptr);
  for (uint32_t rec = 0; rec < 3; ++rec) {
    ASSERT_TRUE(r->FindSignalByName("s")->SeekRecord(rec) &&
                r->FindSignalByName("s")->ReadValue(true));
    EXPECT_EQ(r->FindSignalByName("s")->RawText, text40);
    // Samples the start, the neighbourhood of the limit and the end. An offset that wrapped would
    // read another channel's bytes, whose values differ by at least 1000 per channel.
    for (int i : {0, 1000, 1022, 1023, 1099})
      EXPECT_EQ(Value(r->FindSignalByName("d" + std::to_string(i)), rec), i * 1000.0 + rec) << i;
  }
  Reader.CloseAll();

  // 9000 doubles of one rate: more than one record of 65535 bytes holds.
  ASSERT_TRUE(W.CreateFile(Path("wide.dat")));
  for (int i = 0; i < 9000; ++i)
    Add("w" + std::to_string(i), 4, 64, 8,
        [i](uint32_t rec) { return Raw<double>(i + rec * 0.5); });
  // With 8 bytes of time, 8190 doubles give 65528 bytes and one more would give 65536. The
  // remaining 810 channels must open a second group although their rate is the same.
  EXPECT_EQ(W.DataGroups.size(), 2u);
  // RecordSize here leaves out the time channel, hence the 8 added.
  for (auto& dg : W.DataGroups) EXPECT_LE(dg->RecordSize + 8, 65535u);
  P.DefaultCount = 2;
  ASSERT_TRUE(W.WriteData());
  r = ReadBack(Path("wide.dat"));
  ASSERT_NE(r, nullptr);
  // w8190 is the first channel that can't fit in the first group, so the probes cover both sides
  // of the split.
  for (int i : {0, 8190, 8191, 8999})
    for (uint32_t rec = 0; rec < 2; ++rec)
      EXPECT_EQ(Value(r->FindSignalByName("w" + std::to_string(i)), rec), i + rec * 0.5) << i;
}

TEST_F(MdfWriterTest, SixteenBitSizesNeverWrap) {
  W.SetExportVersion(mdfwv320);
  // Block sizes in version 3 are 16-bit, so 70000 characters can't be stored. CreateFile must
  // refuse them, as a wrapped size would break the file.
  const std::function<void()> cases[] = {
      [&] { W.Comment = std::string(70000, 'c'); },
      [&] { W.ProgramData = std::string(70000, 'p'); },
  };
  for (auto& make : cases) {
    // Both fields are emptied first, so that each case fails because of its own field.
    W.Comment.clear();
    W.ProgramData.clear();
    make();
    Errors.clear();
    EXPECT_FALSE(W.CreateFile(Path()));
    EXPECT_FALSE(Errors.empty());
  }
  W.Comment.clear();
  W.ProgramData.clear();
  ASSERT_TRUE(W.CreateFile(Path()));
  TmdfCN* c = Add("t", 1, 8, 1, [](uint32_t) { return Bytes{1}; });
  TmdfWriterCC* cc = c->NewConversion(false, "", mctTabular, 0, 0);
  bool ok = true;
  // A record is two doubles, 16 bytes, so 5000 would need 80000 bytes. The loop ends at the first
  // one refused, and the block must still be within its limit then.
  for (int i = 0; ok && i < 5000; ++i) ok = cc->AddTabularRecord(i, i);
  EXPECT_FALSE(ok);
  EXPECT_LE(cc->Prepared.size(), 65535u);
  P.DefaultCount = 1;
  EXPECT_FALSE(W.WriteData()) << "the failed table fails the export";
}

TEST_F(MdfWriterTest, TimeStampsAreTheRecordingsUtc) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Noon in Berlin is 10:00 UTC in July and 11:00 UTC in January. Daylight is the summer shift in
  // minutes.
  const struct {
    int Year, Month, Day;
    int64_t Utc;
    int16_t Daylight;
  } cases[] = {{2021, 7, 15, 1626343200, 60}, {2021, 1, 15, 1610708400, 0}};
  // Created after the zone was changed; the fixture's writer was constructed before that.
  TMDFWriter w(nullptr);
  EXPECT_EQ(w.UTCTimeOffset, 1);
  for (auto& c : cases) {
    SCOPED_TRACE(c.Month);
    w.RecordingTime = vcl::EncodeDate(c.Year, c.Month, c.Day) + vcl::EncodeTime(12, 0, 0, 0);
    const int64_t stamp = static_cast<int64_t>(w.GetTimeStamp(w.RecordingTime) / 1000000000);
    // The stamp is local standard time without the summer hour. In July noon is stored as 11:00,
    // and taking off the offset of one hour gives 10:00 UTC.
    EXPECT_EQ(stamp - w.UTCTimeOffset * 3600, c.Utc);
    w.SetExportVersion(mdfwv320);
    ASSERT_TRUE(w.CreateFile(Path()));
    w.CloseFile();
    Bytes f = mdfw::ReadFileBytes(Path());
    // In the 3.20 header the stamp in nanoseconds is at 164 and the offset in hours at 172.
    EXPECT_EQ(Get<uint64_t>(f, 64 + 164) / 1000000000 - Get<int16_t>(f, 64 + 172) * 3600,
              static_cast<uint64_t>(c.Utc));
    // The date of 10 characters and the time of 8 stand next to each other with no separator, and
    // they keep the clock time of noon in both seasons.
    EXPECT_EQ(std::string(f.begin() + 64 + 18, f.begin() + 64 + 36),
              (c.Month == 7 ? "15:07:202112:00:00" : "15:01:202112:00:00"));
    ASSERT_TRUE(w.CreateFile4(Path("t.mf4")));
    w.CloseFile();
    f = mdfw::ReadFileBytes(Path("t.mf4"));
    // Version 4 stores true UTC and keeps the two shifts apart, in minutes: in July 10:00 plus 60
    // plus 60 is noon again.
    EXPECT_EQ(Get<uint64_t>(f, 64 + 72), static_cast<uint64_t>(c.Utc) * 1000000000);
    EXPECT_EQ(Get<int16_t>(f, 64 + 80), 60);
    EXPECT_EQ(Get<int16_t>(f, 64 + 82), c.Daylight);
    EXPECT_EQ(f[64 + 84], 2) << "time flags: offsets valid";
    // The history block is at 168. Its 24-byte header, two links and 12 bytes of stamp and offsets
    // come before the flags.
    EXPECT_EQ(f[168 + 24 + 16 + 12], 2) << "file history time flags";
  }
  // Restores the zone for later tests, and removes the variable if it wasn't set before.
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(MdfWriterTest, CachedDataBecomesRecords) {
  ASSERT_TRUE(W.CreateFile(Path()));
  W.CombineSignals = mdfcsLogic;
  // Here the time channel is added by hand as type 1, since its values come from a cache file like
  // those of the other channel.
  TmdfCN* t = W.AddChannel("time", "", "", "", "", 1, 0, 64, 8, 4, 0.1, false, 0, 0, 0);
  TmdfCN* v = W.AddChannel("v", "", "", "", "", 0, 0, 32, 4, 3, 0.1, false, 0, 0, 0);
  ASSERT_EQ(t->Group, v->Group);
  std::vector<std::unique_ptr<TdvCacheFileProcessor>> files;
  TdvCacheFileProcessorCollectionGroups groups(1);
  for (int k = 0; k < 2; ++k) {
    auto f = std::make_unique<TdvCacheFileProcessor>();
    const std::string name = Dir + "/c" + std::to_string(k);
    ASSERT_TRUE(f->CreateNewFile(name));
    for (int i = 0; i < 6; ++i) {
      if (k == 0)
        f->WriteDouble(i * 0.1);
      else
        f->WriteSingle(i * 1.5f);
    }
    f->Close();
    ASSERT_TRUE(f->OpenRead(name));
    // The number of bytes that make up one record's value: 8 for the double, 4 for the single.
    f->ValueSize = k == 0 ? 8 : 4;
    // One file per channel, in the order the channels were added. The groups hold plain pointers;
    // ownership goes to the vector, and moving the unique_ptr doesn't move the object.
    groups[0].push_back(f.get());
    files.push_back(std::move(f));
  }
  // Cache files that do not match the groups end the write.
  const TdvCacheFileProcessorCollectionGroups bad[] = {{}, {groups[0]}, {groups[0], groups[0]}};
  for (auto& b : bad) {
    ASSERT_TRUE(W.CreateFile(Path("bad.dat")));
    W.AddChannel("v", "", "", "", "", 0, 0, 32, 4, 3, 0.1, false, 0, 0, 0);
    Errors.clear();
    EXPECT_FALSE(W.WriteCachedData(b));
    EXPECT_FALSE(Errors.empty());
    EXPECT_FALSE(W.IsOpen());
  }
  // The attempts above replaced the writer's channels, so file and channels are set up anew. The
  // cache files are used again as they are.
  ASSERT_TRUE(W.CreateFile(Path()));
  t = W.AddChannel("time", "", "", "", "", 1, 0, 64, 8, 4, 0.1, false, 0, 0, 0);
  v = W.AddChannel("v", "", "", "", "", 0, 0, 32, 4, 3, 0.1, false, 0, 0, 0);
  ASSERT_TRUE(W.WriteCachedData(groups));
  TmdfRoot* r = ReadBack(Path());
  ASSERT_NE(r, nullptr);
  TmdfCN* rv = r->FindSignalByName("v");
  ASSERT_EQ(rv->Group->RecordCount, 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(Value(rv->Group->TimeChannel, i), i * 0.1);
    EXPECT_DOUBLE_EQ(Value(rv, i), i * 1.5);
  }
}

// Three files of 0..10 s merged end to end, then a window of the merged file.
TEST_F(MdfWriterTest, MergedExportsJoinPartsInTime) {
  std::vector<std::string> parts;
  for (int n = 0; n < 3; ++n) {
    TMDFWriter w(nullptr);
    mdfw::RecordPlayer p;
    p.Attach(w);
    w.SetExportVersion(mdfwv320);
    // One day apart, which gives the merge its order. The values start at 0, 100 and 200, so each
    // sample shows which part it came from.
    w.RecordingTime = vcl::EncodeDate(2021, 3, 1 + n);
    const std::string name = Path("part" + std::to_string(n) + ".dat");
    ASSERT_TRUE(w.CreateFile(name));
    TmdfCN* c = w.AddChannel("speed", "", "", "", "", 0, 0, 16, 2, 1, 1.0, false, 0, 0, 0);
    p.Sources[c] = [n](uint32_t i) { return U16(n * 100 + i); };
    p.DefaultCount = 11;
    p.DefaultRate = 1.0;
    ASSERT_TRUE(w.WriteData());
    parts.push_back(name);
  }
  // Loaded out of order: the recording dates put them back.
  for (int n : {2, 0, 1}) ASSERT_TRUE(Reader.LoadFile(parts[n]));
  // The steps build on each other: duplicates are collected from the added signals, files and
  // record counts are gathered per name, then the files are sorted by time and that order applied
  // before the parts are chained. The set points into channels of the reader, so it must be gone
  // before CloseAll.
  auto merge = [&](const std::string& Out, double Start, double End) {
    TmdfSignalSet set(&Reader);
    for (int i = 0; i < Reader.GetFileCount(); ++i)
      set.Add(Reader.GetFile(i)->FindSignalByName("speed"));
    set.ResetMerge();
    set.CollectDuplicateNames();
    // The second call sees just the merged file, where the name occurs once and nothing is left to
    // chain.
    EXPECT_EQ(set.DuplicateNames.size(), Reader.GetFileCount() > 1 ? 1u : 0u);
    for (TmdfCN* d : set.DuplicateNames) {
      EXPECT_TRUE(set.SameFormatOfName(d->Name));
      set.CollectFilesOfName(d->Name);
      set.SumRecordCountsOfName(d->Name);
    }
    set.SortFilesByTime();
    set.ApplyFileOrder();
    set.ChainDuplicates();
    W.SetExportVersion(mdfwv320);
    W.CombineSignals = mdfcsLogic;
    const int32_t cache = Reader.GetCacheSize();
    EXPECT_TRUE(W.WriteMerged(Out, set, Start, End));
    // Whatever WriteMerged does to the reader's cache size, it must put the former value back.
    EXPECT_EQ(Reader.GetCacheSize(), cache);
  };
  // NaN leaves that end of the time range open.
  merge(Path("merged.dat"), std::nan(""), std::nan(""));
  Reader.CloseAll();
  TmdfRoot* r = ReadBack(Path("merged.dat"));
  ASSERT_NE(r, nullptr);
  TmdfCN* s = r->FindSignalByName("speed");
  ASSERT_EQ(s->Group->RecordCount, 33u);
  for (uint32_t i = 0; i < 33; ++i) {
    const int part = i / 11, k = i % 11;
    // Each part starts where the one before ended and the days between the recordings are dropped.
    // Records 10 and 11 therefore both lie at 10 s, with the values 10 and 100.
    EXPECT_DOUBLE_EQ(Value(s->Group->TimeChannel, i), part * 10.0 + k) << i;
    EXPECT_EQ(Value(s, i), part * 100 + k) << i;
  }
  // The reader now holds just the merged file, so the window is cut from that. Its times are moved
  // to start at 0: the sample at 5 s becomes the first and the one at 15 s is stored at 10.
  merge(Path("window.dat"), 5, 15);
  Reader.CloseAll();
  r = ReadBack(Path("window.dat"));
  ASSERT_NE(r, nullptr);
  s = r->FindSignalByName("speed");
  TmdfCN* time = s->Group->TimeChannel;
  // Must hold before the last record is read, as the count minus one would wrap for an empty
  // group.
  ASSERT_GT(s->Group->RecordCount, 0u);
  EXPECT_DOUBLE_EQ(Value(time, 0), 0);
  EXPECT_EQ(Value(s, 0), 5);
  EXPECT_DOUBLE_EQ(Value(time, s->Group->RecordCount - 1), 10);
  for (uint32_t i = 0; i < s->Group->RecordCount; ++i) {
    EXPECT_GE(Value(time, i), 0);
    EXPECT_LE(Value(time, i), 10);
  }
}
