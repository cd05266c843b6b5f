// The block decode of a channel's records against reading them one by one: every layout the
// block path takes at once and some it hands back, both file byte orders, read caches smaller
// and larger than a record, blocks running into the file's end and a conversion failing.
#include <cstring>

#include "MdfTestSupport.h"
#include "viewer/formats/MDFBlocks.h"

using namespace mdffx;

namespace {

constexpr uint32_t kBlockRecords = 300;
constexpr uint16_t kBlockRecordSize = 32;

uint64_t BlockHash(uint32_t R, int Salt) {
  uint64_t x = (uint64_t{R} + 1) * 0x9E3779B97F4A7C15ull +
               static_cast<uint64_t>(Salt) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  return x * 0x94D049BB133111EBull;
}

Channel BlockChannel(const char* Name, uint16_t DataType, uint16_t Bits, uint16_t StartBit) {
  Channel c;
  c.Name = Name;
  c.DataType = DataType;
  c.Bits = Bits;
  c.StartBit = StartBit;
  return c;
}

// Time, then: u16 linear, i12 at bit 4, u32 of the other byte order, float linear, double,
// u8 rational (its denominator is 0 at record 248), i7 at bit 1, u16 ending the record (the
// records are the file's last bytes).
File BlockFile(uint16_t ByteOrder) {
  const bool big = ByteOrder != 0;
  Group g = TimedGroup(kBlockRecordSize, {}, 0.001);
  Channel c = BlockChannel("u16 linear", 0, 16, 64);
  c.Conv = ParamConversion(0, {-100.0, 0.01}, "V");
  g.Channels.push_back(c);
  g.Channels.push_back(BlockChannel("i12", 1, 12, 84));
  g.Channels.push_back(BlockChannel("u32 other order", big ? 13 : 9, 32, 96));
  c = BlockChannel("float linear", 2, 32, 128);
  c.Conv = ParamConversion(0, {1.5, 2.0});
  g.Channels.push_back(c);
  g.Channels.push_back(BlockChannel("double", 3, 64, 160));
  c = BlockChannel("u8 rational", 0, 8, 224);
  c.Conv = ParamConversion(9, {0, 1, 0, 0, 1, -200});
  g.Channels.push_back(c);
  g.Channels.push_back(BlockChannel("i7", 1, 7, 233));
  g.Channels.push_back(BlockChannel("u16 last", 0, 16, 240));
  for (uint32_t r = 0; r < kBlockRecords; ++r) {
    std::vector<uint8_t> b(kBlockRecordSize, 0);
    PutDouble(b, 0, r * 0.001 + static_cast<double>(BlockHash(r, 9) % 7) * 1e-7, big);
    PutInt(b, 64, 16, BlockHash(r, 1), big);
    PutInt(b, 84, 12, BlockHash(r, 2), big);
    PutInt(b, 96, 32, BlockHash(r, 3), !big);
    float f;
    const auto u = static_cast<uint32_t>(BlockHash(r, 4) & 0x3FFFFFFFu);  // finite
    std::memcpy(&f, &u, 4);
    PutFloat(b, 16, r % 5 == 0 ? -f : f, big);
    PutDouble(b, 20, static_cast<double>(BlockHash(r, 5) % 100000) / 7.0 - 5000, big);
    PutInt(b, 224, 8, (r * 7) & 0xFF, big);
    PutInt(b, 233, 7, BlockHash(r, 6), big);
    PutInt(b, 240, 16, BlockHash(r, 7), big);
    g.Records.push_back(b);
  }
  File f;
  f.Version = 330;
  f.ByteOrder = ByteOrder;
  f.DataGroups.push_back({});
  f.DataGroups[0].Groups.push_back(g);
  return f;
}

}  // namespace

TEST_F(MdfTest, BlockDecodeEqualsValueByValueDecode) {
  for (uint16_t order : {0, 1}) {
    SCOPED_TRACE(order ? "big-endian file" : "little-endian file");
    TmdfRoot* root = Load(BlockFile(order), "block" + std::to_string(order) + ".dat");
    ASSERT_NE(root, nullptr);
    TmdfCG* group = root->DataGroups.at(0)->Groups.at(0).get();
    ASSERT_EQ(group->RecordCount, kBlockRecords);
    for (auto& ch : group->Channels) {
      SCOPED_TRACE(ch->Name);
      // One by one: the value, the raw value, and whether the record reads at all.
      std::vector<Extended> value(kBlockRecords), raw(kBlockRecords);
      std::vector<bool> ok(kBlockRecords);
      Reader.SetCacheSize(5120);
      for (uint32_t r = 0; r < kBlockRecords; ++r) {
        try {
          ok[r] = ch->SeekRecord(r) && ch->ReadValue(false);
        } catch (const std::exception&) {
          ok[r] = false;
        }
        value[r] = ch->CurrentValue;
        raw[r] = ch->RawValue;
      }
      const bool rational = ch->Name == "u8 rational";
      EXPECT_EQ(std::count(ok.begin(), ok.end(), false), rational ? 1 : 0);
      std::vector<double> times(kBlockRecords);
      for (uint32_t r = 0; r < kBlockRecords; ++r)
        ASSERT_TRUE(group->ReadTimeOfRecord(r, times[r]));

      for (int32_t cache : {1, 3, 11, 64, 5120}) {
        SCOPED_TRACE("cache " + std::to_string(cache));
        Reader.SetCacheSize(cache);
        for (uint32_t block : {1u, 7u, 64u, 1000u}) {
          SCOPED_TRACE("block " + std::to_string(block));
          std::vector<double> d(block);
          std::vector<Extended> e(block);
          std::vector<double> t(block);
          uint32_t wrong = 0;
          for (uint32_t first = 0; first < kBlockRecords;) {
            uint32_t expected = 0;
            while (first + expected < kBlockRecords && expected < block && ok[first + expected])
              ++expected;
            const uint32_t n = ch->ReadValues(first, block, d.data());
            EXPECT_EQ(n, expected) << "from record " << first;
            for (uint32_t k = 0; k < std::min(n, expected); ++k) {
              const double want = static_cast<double>(value[first + k]);
              if (std::memcmp(&d[k], &want, 8) != 0) ++wrong;
            }
            // Without a failing record the channel ends as after reading the last one alone.
            if (n > 0 && n == std::min(block, kBlockRecords - first) &&
                (ch->CurrentValue != value[first + n - 1] || ch->RawValue != raw[first + n - 1]))
              ++wrong;
            if (ch->ReadValues(first, block, e.data()) != expected) ++wrong;
            for (uint32_t k = 0; k < expected; ++k)
              if (e[k] != value[first + k]) ++wrong;
            if (ch.get() == group->TimeChannel) {
              const uint32_t m = group->ReadTimesOfRecords(first, block, t.data());
              const uint32_t want = std::min(block, kBlockRecords - first);
              EXPECT_EQ(m, want);
              for (uint32_t k = 0; k < std::min(m, want); ++k)
                if (t[k] != times[first + k]) ++wrong;
            }
            first += expected == 0 ? 1 : expected;
          }
          EXPECT_EQ(wrong, 0u);
        }
      }
      double d = 0;
      EXPECT_EQ(ch->ReadValues(kBlockRecords, 4, &d), 0u);
    }
    EXPECT_TRUE(Errors.empty()) << Errors.front();
  }
}
