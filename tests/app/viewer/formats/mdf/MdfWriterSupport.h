// Test side of the MDF writer: a stand-in for the exporter's writer handlers that plays records
// from memory (or from channels a reader opened), and a walker of MDF 4 files written from the
// public ASAM MDF 4 block layout, independent of the writer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "viewer/formats/MDFWriter.h"

namespace mdfw {

// A file that cannot be opened gives an empty vector, which the size check at the start of Walk
// then turns into a failure.
inline std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

template <class T>
T Get(const std::vector<uint8_t>& B, size_t At) {
  // Copies through memcpy because fields in the byte vector need not be aligned for T. A field
  // that would run past the end reads as zero, which for a link means the end of the chain. The
  // bytes are taken in host order, so file values come out right on a little-endian host.
  T v{};
  if (At + sizeof(T) <= B.size()) std::memcpy(&v, B.data() + At, sizeof(T));
  return v;
}

template <class T>
std::vector<uint8_t> Raw(T Value) {
  // Bytes come out in host order, the counterpart of Get.
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &Value, sizeof(T));
  return b;
}

// Plays the exporter's part of the record protocol: per writer channel a source of bytes for
// record R (1-based), the record time in front of the channel whose additional byte offset is 0.
class RecordPlayer {
 public:
  using Source = std::function<std::vector<uint8_t>(uint32_t Index)>;  // 0-based record
  using TimeSource = std::function<double(uint32_t Index)>;

  // The handlers capture this, so the player must stay alive, and at the same address, for as long
  // as the writer can call them. The maps are looked up at call time, so they may be filled after
  // attaching.
  void Attach(TMDFWriter& W) {
    W.OnBeforeWriteData = [this](TmdfDG* G, uint32_t R, bool& Stop) {
      // The request is logged before the stop decision, so the refused record is in the list too:
      // with a count of 3 and a writer that asks until it is stopped, Asked holds 1, 2, 3, 4.
      Asked[G].push_back(R);
      Stop = R > Count(G);
    };
    W.OnWriteData = [this](TmdfCN* C, uint32_t R, std::vector<uint8_t>& Data) {
      Data.clear();
      // The time goes in front even when the channel has no source, so a time channel needs no
      // entry in Sources. R is 1-based here while both kinds of source take a 0-based index, hence
      // R - 1.
      if (C->AdditionalByteOffset == 0) Data = Raw(Time(C, R - 1));
      auto it = Sources.find(C);
      if (it == Sources.end()) return;
      auto bytes = it->second(R - 1);
      Data.insert(Data.end(), bytes.begin(), bytes.end());
    };
    W.OnFinishWritingDataGroup = [this](TmdfDG* G) {
      auto it = Rates.find(G);
      // Only the first group gets the rate, so the data group must have at least one group by now.
      G->Groups.front()->SamplingRate = it != Rates.end() ? it->second : DefaultRate;
    };
  }
  uint32_t Count(TmdfDG* G) const {
    auto it = Counts.find(G);
    return it != Counts.end() ? it->second : DefaultCount;
  }
  // Times are kept per data group, so channels of the same data group share one time base. Without
  // an entry record 3 (0-based) falls at 3 * 0.01 = 0.03 s.
  double Time(TmdfCN* C, uint32_t Index) const {
    auto it = Times.find(C->Group->DataGroup);
    return it != Times.end() ? it->second(Index) : Index * DefaultRate;
  }

  std::map<TmdfCN*, Source> Sources;
  std::map<TmdfDG*, TimeSource> Times;
  std::map<TmdfDG*, uint32_t> Counts;
  std::map<TmdfDG*, double> Rates;
  // Record numbers asked for per data group, in call order, for tests that check the protocol
  // itself.
  std::map<TmdfDG*, std::vector<uint32_t>> Asked;
  uint32_t DefaultCount = 0;
  double DefaultRate = 0.01;
};

// ---------------------------------------------------------------------------------- MDF 4 walker

struct Block4 {
  // Length covers the 24-byte header, the links and the data section, so the data section holds
  // Length - 24 - 8 * links bytes.
  uint64_t At = 0;
  std::string Id;
  uint64_t Length = 0;
  std::vector<uint64_t> Links;
  size_t Data = 0;  // file offset of the data section
};

// Unit comes from the conversion block, so it stays empty for a channel without one. Values holds
// that block's parameters in stored order; tables alternate key and value.
struct Channel4 {
  Block4 B;
  uint8_t Type = 0, Sync = 0, DataType = 0, BitOffset = 0;
  uint32_t ByteOffset = 0, BitCount = 0;
  std::string Name, Unit, Comment;
  uint8_t ConversionType = 255;  // none
  std::vector<double> Values;
};

struct Group4 {
  Block4 DG, CG, DT;
  uint64_t CycleCount = 0;
  // Bytes per record, used as the stride from one record to the next in the DT block.
  uint32_t DataBytes = 0;
  std::string Comment;
  std::vector<Channel4> Channels;
};

// Reads an MDF 4 file by the public block layout; every fault is a gtest failure.
class Walker4 {
 public:
  explicit Walker4(std::vector<uint8_t> Bytes) : F(std::move(Bytes)) {}

  // Checks are non-fatal so that one walk can report several faults. The caller has to test the
  // number of links before indexing them: a block outside the file comes back without links.
  Block4 At(uint64_t Offset, const std::string& Expected) {
    Block4 b;
    b.At = Offset;
    EXPECT_EQ(Offset % 8, 0u) << Expected << " at " << Offset << " is not 8-byte aligned";
    if (Offset + 24 > F.size()) {
      ADD_FAILURE() << Expected << " at " << Offset << " lies outside the file";
      return b;
    }
    b.Id.assign(reinterpret_cast<const char*>(F.data() + Offset), 4);
    EXPECT_EQ(b.Id, Expected) << "at " << Offset;
    EXPECT_EQ(Get<uint32_t>(F, Offset + 4), 0u) << "reserved bytes of " << b.Id;
    b.Length = Get<uint64_t>(F, Offset + 8);
    const uint64_t links = Get<uint64_t>(F, Offset + 16);
    EXPECT_GE(b.Length, 24 + 8 * links) << b.Id;
    EXPECT_LE(Offset + b.Length, F.size()) << b.Id << " runs past the file end";
    // The second condition keeps a corrupt link count from reading on past the file end; Links is
    // then shorter than the count says.
    for (uint64_t i = 0; i < links && Offset + 24 + 8 * i + 8 <= F.size(); ++i)
      b.Links.push_back(Get<uint64_t>(F, Offset + 24 + 8 * i));
    b.Data = Offset + 24 + 8 * links;
    return b;
  }
  // Text of a TX or MD block (0: empty).
  std::string Text(uint64_t Link, const char* Id = "##TX") {
    if (Link == 0) return "";
    Block4 b = At(Link, Id);
    // Text blocks have no links, so everything after the 24-byte header is text; the terminating
    // zero and any padding are cut off below.
    std::string s(reinterpret_cast<const char*>(F.data() + b.Data), b.Length - 24);
    return s.substr(0, s.find('\0'));
  }
  void Walk() {
    // The identification block takes 64 bytes and the header block 104: 24 of header, 6 links of 8
    // and 32 of data.
    ASSERT_GE(F.size(), 64u + 104u);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(F.data()), 8), "MDF     ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(F.data() + 8), 8), "4.11    ");
    EXPECT_EQ(Get<uint16_t>(F, 28), 411);
    HD = At(64, "##HD");
    ASSERT_EQ(HD.Links.size(), 6u);
    // The cap on n ends the loop if a faulty chain of links runs in a circle; the channel loop has
    // its own cap.
    for (uint64_t dg = HD.Links[0], n = 0; dg != 0 && n < 1000; ++n) {
      Group4 g;
      g.DG = At(dg, "##DG");
      ASSERT_EQ(g.DG.Links.size(), 4u);
      // A record ID size of 0 means that no ID precedes a record, which lets RawValue find record
      // R by plain multiplication.
      EXPECT_EQ(F[g.DG.Data], 0) << "record ID size";
      g.CG = At(g.DG.Links[1], "##CG");
      ASSERT_EQ(g.CG.Links.size(), 6u);
      EXPECT_EQ(g.CG.Links[0], 0u) << "one channel group per data group";
      g.Comment = Text(g.CG.Links[5]);
      g.CycleCount = Get<uint64_t>(F, g.CG.Data + 8);
      g.DataBytes = Get<uint32_t>(F, g.CG.Data + 24);
      for (uint64_t cn = g.CG.Links[1], m = 0; cn != 0 && m < 100000; ++m) {
        Channel4 c;
        c.B = At(cn, "##CN");
        ASSERT_EQ(c.B.Links.size(), 8u);
        const size_t d = c.B.Data;
        c.Type = F[d];
        c.Sync = F[d + 1];
        c.DataType = F[d + 2];
        c.BitOffset = F[d + 3];
        c.ByteOffset = Get<uint32_t>(F, d + 4);
        c.BitCount = Get<uint32_t>(F, d + 8);
        c.Name = Text(c.B.Links[2]);
        c.Comment = Text(c.B.Links[7]);
        if (c.B.Links[4] != 0) {
          Block4 cc = At(c.B.Links[4], "##CC");
          EXPECT_EQ(cc.Links.size(), 4u);
          c.Unit = Text(cc.Links[1]);
          c.ConversionType = F[cc.Data];
          const uint16_t count = Get<uint16_t>(F, cc.Data + 6);
          // The conversion data has 24 fixed bytes before its doubles. A linear conversion with 2
          // parameters is thus 24 + 32 + 24 + 16 = 96 bytes long.
          EXPECT_EQ(cc.Length, 24 + 8 * cc.Links.size() + 24 + 8u * count);
          for (uint16_t i = 0; i < count; ++i)
            c.Values.push_back(Get<double>(F, cc.Data + 24 + 8 * i));
        }
        cn = c.B.Links[0];
        g.Channels.push_back(c);
      }
      g.DT = At(g.DG.Links[2], "##DT");
      // Three records of 10 bytes need a length of 24 + 30 = 54.
      EXPECT_EQ(g.DT.Length, 24 + g.CycleCount * g.DataBytes)
          << "DT length against the cycle count";
      Groups.push_back(g);
      dg = g.DG.Links[0];
    }
  }
  // The raw value of channel C in record R of group G.
  double RawValue(const Group4& G, const Channel4& C, uint64_t R) {
    // R is 0-based, like the index the RecordPlayer sources get.
    const size_t at = G.DT.Data + R * G.DataBytes + C.ByteOffset;
    // Rounds up to whole bytes: bit offset 4 with 12 bits gives (4 + 12 + 7) / 8 = 2.
    const uint32_t bytes = (C.BitOffset + C.BitCount + 7) / 8;
    if (at + bytes > F.size()) {
      ADD_FAILURE() << "record " << R << " of " << C.Name << " lies outside the file";
      return std::nan("");
    }
    switch (C.DataType) {
      case 4:
        return C.BitCount == 32 ? static_cast<double>(Get<float>(F, at)) : Get<double>(F, at);
      case 5: {
        std::vector<uint8_t> b(F.begin() + at, F.begin() + at + bytes);
        // Big-endian bytes are reversed so that Get can read them as a little-endian value.
        std::reverse(b.begin(), b.end());
        if (C.BitCount == 32) return static_cast<double>(Get<float>(b, 0));
        return Get<double>(b, 0);
      }
      case 0:
      case 1:
      case 2:
      case 3: {
        uint64_t v = 0;
        std::vector<uint8_t> b(F.begin() + at, F.begin() + at + std::min<uint32_t>(bytes, 8));
        if (C.DataType == 1 || C.DataType == 3) std::reverse(b.begin(), b.end());
        std::memcpy(&v, b.data(), b.size());
        v >>= C.BitOffset;
        // Shifting a 64-bit value by 64 is undefined, so full-width values skip both the mask and
        // the sign extension.
        if (C.BitCount < 64) v &= (1ull << C.BitCount) - 1;
        const bool signedType = C.DataType == 2 || C.DataType == 3;
        // Copies the sign bit into the upper bits: a 12-bit 0xFFF has bit 11 set, gets bits 12 to
        // 63 filled and reads as -1.
        if (signedType && C.BitCount < 64 && ((v >> (C.BitCount - 1)) & 1))
          v |= ~0ull << C.BitCount;
        return signedType ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
      }
      default:
        ADD_FAILURE() << "data type " << int(C.DataType) << " not decoded";
        return std::nan("");
    }
  }
  // The physical value through the channel's conversion.
  double Value(const Group4& G, const Channel4& C, uint64_t R) {
    const double x = RawValue(G, C, R);
    const auto& p = C.Values;
    switch (C.ConversionType) {
      case 255:
        return x;
      case 1:
        return p[0] + p[1] * x;
      case 2:
        return (p[0] * x * x + p[1] * x + p[2]) / (p[3] * x * x + p[4] * x + p[5]);
      case 4:
      case 5: {
        // Keys must ascend. Inputs at or below the first key give the first value and those above
        // the last key the last value. For the pairs (0, 0) and (10, 100), 2.5 gives 25 with
        // interpolation (type 4) and 0 without (type 5).
        const size_t n = p.size() / 2;
        if (x <= p[0]) return p[1];
        for (size_t i = 1; i < n; ++i)
          if (x <= p[2 * i]) {
            // Without interpolation the nearer key counts; halfway, the lower one.
            if (C.ConversionType == 5)
              return x - p[2 * i - 2] <= p[2 * i] - x ? p[2 * i - 1] : p[2 * i + 1];
            return p[2 * i - 1] +
                   (x - p[2 * i - 2]) * (p[2 * i + 1] - p[2 * i - 1]) / (p[2 * i] - p[2 * i - 2]);
          }
        return p[2 * n - 1];
      }
      default:
        ADD_FAILURE() << "conversion type " << int(C.ConversionType);
        return std::nan("");
    }
  }
  std::vector<uint8_t> F;
  Block4 HD;
  std::vector<Group4> Groups;
};

}  // namespace mdfw
