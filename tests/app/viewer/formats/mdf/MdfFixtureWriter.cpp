/*
 * Turns a File description into the bytes of an MDF measurement file and saves them, with helpers
 * that make record bytes and ready-made groups. Build appends block after block to one buffer: a
 * link is first written as zero and patched once its target's position is known. Dependency
 * entries are patched last, since they may name channels that come later. Declared counts are
 * written as given, so a file can be made to contradict its own contents.
 */
#include "MdfFixtureWriter.h"

#include <map>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace mdffx {
namespace {

// The buffer starts at the file's first byte, so a position in it is also the file offset that
// links store. Numbers are copied in the host's byte order.
class Out {
 public:
  std::vector<uint8_t> b;
  size_t Pos() const { return b.size(); }
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void U64(uint64_t v) { Raw(&v, 8); }
  void F64(double v) { Raw(&v, 8); }
  void Raw(const void* p, size_t n) {
    auto* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  }
  // A fixed-size text padded with zero bytes (cut to Size - 1 so a zero always ends it).
  void Text(const std::string& s, size_t Size) {
    // The test for zero keeps Size - 1 from wrapping to a huge length. A 40-character name in a
    // 32-byte field keeps 31 characters and one zero.
    std::string t = s.substr(0, Size > 0 ? Size - 1 : 0);
    Raw(t.data(), t.size());
    b.insert(b.end(), Size - t.size(), 0);
  }
  // Takes an offset, not a pointer, because callers pass the result of WriteText, which may move
  // the buffer as it grows. The four bytes must already exist.
  void Patch32(size_t At, uint32_t v) { std::memcpy(&b[At], &v, 4); }
  // Starts a block; returns its position. EndBlock writes the size.
  size_t Begin(const char* Id) {
    const size_t p = Pos();
    Raw(Id, 2);
    U16(0);
    return p;
  }
  // The size counts everything since Begin, including the id and the size field, so a block must
  // be ended before the next one starts. It must fit in 16 bits.
  void End(size_t Start) {
    const uint16_t size = static_cast<uint16_t>(Pos() - Start);
    std::memcpy(&b[Start + 2], &size, 2);
  }
};

// Returns 0 for an empty text, which leaves the caller's link null. "abc" makes a block of 4 + 3 +
// 1 = 8 bytes.
uint32_t WriteText(Out& o, const std::string& Text) {
  if (Text.empty()) return 0;
  const size_t p = o.Begin("TX");
  o.Raw(Text.data(), Text.size());
  o.U8(0);
  o.End(p);
  return static_cast<uint32_t>(p);
}

uint32_t WriteConversion(Out& o, const Conversion& c) {
  const size_t p = o.Begin("CC");
  o.U16(0);
  o.F64(0);
  o.F64(0);
  o.Text(c.Unit, 20);
  o.U16(c.Type);
  std::vector<size_t> rangeLinks;
  // A negative ParamCount means that the count is taken from the data. Any other value is written
  // as it is, while all the entries still follow.
  int count = c.ParamCount;
  if (c.Type == 11) {
    if (count < 0) count = static_cast<int>(c.Texts.size());
    o.U16(static_cast<uint16_t>(count));
    for (auto& [v, t] : c.Texts) {
      o.F64(v);
      o.Text(t, 32);
    }
  } else if (c.Type == 12) {
    if (count < 0) count = static_cast<int>(c.Ranges.size());
    o.U16(static_cast<uint16_t>(count));
    for (auto& r : c.Ranges) {
      o.F64(std::get<0>(r));
      o.F64(std::get<1>(r));
      // The link's place is kept because the text blocks can only be written after this block has
      // ended; otherwise they would count as part of it.
      rangeLinks.push_back(o.Pos());
      o.U32(0);
    }
  } else if (c.Type == 10) {
    // The count is in characters with the closing zero, so "X1*2" gives 5.
    if (count < 0) count = static_cast<int>(c.Formula.size() + 1);
    o.U16(static_cast<uint16_t>(count));
    o.Raw(c.Formula.data(), c.Formula.size());
    o.U8(0);
  } else {
    // Types 1 and 2 count pairs of values: six parameters give 3. The other types count single
    // values.
    if (count < 0)
      count = static_cast<int>(c.Type == 1 || c.Type == 2 ? c.Params.size() / 2 : c.Params.size());
    o.U16(static_cast<uint16_t>(count));
    for (double v : c.Params) o.F64(v);
  }
  o.End(p);
  for (size_t i = 0; i < rangeLinks.size(); ++i)
    o.Patch32(rangeLinks[i], WriteText(o, std::get<2>(c.Ranges[i])));
  return static_cast<uint32_t>(p);
}

// Only types 2 and 19 get a body; any other type makes a 6-byte block of header and type number.
uint32_t WriteExtension(Out& o, int Type) {
  const size_t p = o.Begin("CE");
  o.U16(static_cast<uint16_t>(Type));
  if (Type == 2) {
    o.U16(7);
    o.U32(0x1234);
    o.Text("engine ECU", 80);
    o.Text("ECU1", 32);
  } else if (Type == 19) {
    o.U32(0x123);
    o.U32(1);
    o.Text("EngineData", 36);
    o.Text("Engine", 36);
  }
  o.End(p);
  return static_cast<uint32_t>(p);
}

struct PendingDependency {
  size_t EntriesAt;
  // Points into the File given to Build, so it is valid only while that call runs.
  const Dependency* Dep;
};

}  // namespace

std::vector<uint8_t> Build(const File& F) {
  Out o;
  const uint16_t v = F.Version;
  // Identification block.
  o.Raw("MDF     ", 8);
  std::string format = F.FormatId;
  // Without an explicit id the text comes from the version number: 330 gives "3" + "." + "3" +
  // "0". It is then padded with spaces, or cut, to 8 bytes.
  if (format.empty())
    format = std::to_string(v / 100) + "." + std::to_string(v % 100 / 10) + std::to_string(v % 10);
  format.resize(8, ' ');
  o.Raw(format.data(), 8);
  std::string program = "fxwriter";
  o.Raw(program.data(), 8);
  o.U16(F.ByteOrder);
  o.U16(0);
  o.U16(v);
  o.U16(0);
  // Pads the identification to 64 bytes, so the header block starts at offset 64.
  o.b.resize(64, 0);

  // Header block.
  const size_t hd = o.Begin("HD");
  const size_t hdLinks = o.Pos();
  o.U32(0);
  o.U32(0);
  o.U32(0);
  // A declared count replaces only the number in the file; the groups that follow are still
  // written in full. The group and channel counts below work the same way.
  o.U16(F.DeclaredDataGroups.value_or(static_cast<uint16_t>(F.DataGroups.size())));
  std::string date = F.Date, time = F.Time;
  // Date and time fill their fields without a closing zero. Text would cut the last character of a
  // 10-character date.
  date.resize(10, '\0');
  time.resize(8, '\0');
  o.Raw(date.data(), 10);
  o.Raw(time.data(), 8);
  o.Text("tester", 32);
  o.Text("lab", 32);
  o.Text("project", 32);
  o.Text("vehicle", 32);
  if (v >= 320) {
    o.U64(F.TimeStamp);
    o.U16(0);
    o.U16(0);
    o.Text("Local PC Reference Time", 32);
  }
  o.End(hd);
  o.Patch32(hdLinks + 4, WriteText(o, F.Comment));
  if (!F.Program.empty()) {
    // Written with its own length and no added zero, so zero bytes inside it are kept.
    const size_t pr = o.Begin("PR");
    o.Raw(F.Program.data(), F.Program.size());
    o.End(pr);
    o.Patch32(hdLinks + 8, static_cast<uint32_t>(pr));
  }

  std::vector<std::vector<std::vector<uint32_t>>> channelPos(F.DataGroups.size());
  std::vector<std::vector<uint32_t>> groupPos(F.DataGroups.size());
  std::vector<uint32_t> dataGroupPos;
  std::vector<PendingDependency> deps;
  std::map<std::array<int, 3>, uint32_t> dependencyPos;  // of the channels that wrote a block
  size_t previousNext = hdLinks;  // where the link to the next data group goes
  for (size_t d = 0; d < F.DataGroups.size(); ++d) {
    const DataGroup& dg = F.DataGroups[d];
    const size_t dgp = o.Begin("DG");
    dataGroupPos.push_back(static_cast<uint32_t>(dgp));
    // Chains the groups: the first is linked from the header, each later one from the first link
    // of the group before. The last link stays 0 and ends the list. Channel groups and channels
    // are chained likewise.
    o.Patch32(previousNext, static_cast<uint32_t>(dgp));
    const size_t dgLinks = o.Pos();
    previousNext = dgLinks;
    o.U32(0);
    o.U32(0);
    o.U32(0);
    o.U32(0);
    o.U16(dg.DeclaredGroups.value_or(static_cast<uint16_t>(dg.Groups.size())));
    o.U16(dg.RecordIds);
    if (v >= 320) o.U32(0);
    o.End(dgp);
    if (dg.WithTrigger) {
      const size_t tr = o.Begin("TR");
      o.U32(0);
      o.U16(static_cast<uint16_t>(dg.Triggers.size()));
      for (auto& t : dg.Triggers)
        for (double x : t) o.F64(x);
      o.End(tr);
      o.Patch32(dgLinks + 8, static_cast<uint32_t>(tr));
    }
    size_t previousGroup = dgLinks + 4;
    for (size_t g = 0; g < dg.Groups.size(); ++g) {
      const Group& cg = dg.Groups[g];
      const size_t cgp = o.Begin("CG");
      groupPos[d].push_back(static_cast<uint32_t>(cgp));
      o.Patch32(previousGroup, static_cast<uint32_t>(cgp));
      const size_t cgLinks = o.Pos();
      previousGroup = cgLinks;
      o.U32(0);
      o.U32(0);
      o.U32(0);
      o.U16(cg.RecordId);
      o.U16(cg.DeclaredChannels.value_or(static_cast<uint16_t>(cg.Channels.size())));
      o.U16(cg.RecordSize);
      o.U32(cg.DeclaredRecords.value_or(static_cast<uint32_t>(cg.Records.size())));
      if (v >= 330) o.U32(0);
      o.End(cgp);
      o.Patch32(cgLinks + 8, WriteText(o, cg.Comment));
      // Added even for a group without channels, so that the index g stays in step with the
      // groups.
      channelPos[d].emplace_back();
      size_t previousChannel = cgLinks + 4;
      for (const Channel& c : cg.Channels) {
        const size_t cnp = o.Begin("CN");
        channelPos[d][g].push_back(static_cast<uint32_t>(cnp));
        o.Patch32(previousChannel, static_cast<uint32_t>(cnp));
        const size_t cnLinks = o.Pos();
        previousChannel = cnLinks;
        // The links are, in order: next channel, conversion, extension, dependency and comment, at
        // offsets 0, 4, 8, 12 and 16 from cnLinks.
        for (int i = 0; i < 5; ++i) o.U32(0);
        o.U16(c.Type);
        o.Text(c.Name, 32);
        o.Text("description of " + c.Name, 128);
        o.U16(c.StartBit);
        o.U16(c.Bits);
        o.U16(c.DataType);
        o.U16(0);
        o.F64(0);
        o.F64(0);
        o.F64(c.Rate);
        // 0 means that this version has no long name field; no real field can be there, as the
        // file signature is at offset 0.
        size_t longNameAt = 0;
        if (v >= 212) {
          longNameAt = o.Pos();
          o.U32(0);
        }
        if (v >= 300) {
          o.U32(0);
          o.U16(c.AdditionalByteOffset);
        }
        o.End(cnp);
        if (c.Conv) o.Patch32(cnLinks + 4, WriteConversion(o, *c.Conv));
        if (c.Extension >= 0) o.Patch32(cnLinks + 8, WriteExtension(o, c.Extension));
        if (c.Dep) {
          const size_t cd = o.Begin("CD");
          o.U16(c.Dep->Type);
          o.U16(static_cast<uint16_t>(c.Dep->Targets.size()));
          const size_t at = o.Pos();
          // Reserves 12 bytes for each target: data group, channel group and channel. The loop at
          // the end of Build fills them.
          for (size_t i = 0; i < c.Dep->Targets.size() * 3; ++i) o.U32(0);
          for (uint16_t s : c.Dep->Sizes) o.U16(s);
          o.End(cd);
          o.Patch32(cnLinks + 12, static_cast<uint32_t>(cd));
          deps.push_back({at, &*c.Dep});
          const int index = static_cast<int>(channelPos[d][g].size()) - 1;
          dependencyPos[{static_cast<int>(d), static_cast<int>(g), index}] =
              static_cast<uint32_t>(cd);
        } else if (c.DepOf) {
          // Shares a block that another channel wrote. That channel must come earlier and have its
          // own Dep, or at() throws.
          o.Patch32(cnLinks + 12, dependencyPos.at(*c.DepOf));
        }
        o.Patch32(cnLinks + 16, WriteText(o, c.Comment));
        if (longNameAt != 0) o.Patch32(longNameAt, WriteText(o, c.LongName));
      }
    }
    // Leaves the data link at 0.
    if (dg.NoData) continue;
    // Data block.
    o.Patch32(dgLinks + 12, static_cast<uint32_t>(o.Pos()));
    // Each record is padded or cut to the group's RecordSize. One record id goes before it, and
    // with RecordIds above 1 another after it: a 10-byte record then takes 12 bytes.
    auto writeRecord = [&](const Group& cg, const std::vector<uint8_t>& r) {
      if (dg.RecordIds > 0) o.U8(static_cast<uint8_t>(cg.RecordId));
      std::vector<uint8_t> bytes = r;
      bytes.resize(cg.RecordSize, 0);
      o.Raw(bytes.data(), bytes.size());
      if (dg.RecordIds > 1) o.U8(static_cast<uint8_t>(cg.RecordId));
    };
    if (dg.Interleave.empty()) {
      for (const Group& cg : dg.Groups)
        for (auto& r : cg.Records) writeRecord(cg, r);
    } else {
      // Counts the records used per group. Interleave {0, 1, 0} writes the first record of group
      // 0, the first of group 1, then the second of group 0. Asking for more records than a group
      // has throws; records not asked for are left out.
      std::vector<size_t> next(dg.Groups.size(), 0);
      for (int g : dg.Interleave) {
        const Group& cg = dg.Groups.at(g);
        writeRecord(cg, cg.Records.at(next[g]++));
      }
    }
  }
  // Runs after all groups are written, so targets may lie in later data groups. An index out of
  // range throws.
  for (auto& p : deps) {
    for (size_t i = 0; i < p.Dep->Targets.size(); ++i) {
      const auto& t = p.Dep->Targets[i];
      o.Patch32(p.EntriesAt + 12 * i, dataGroupPos.at(t[0]));
      o.Patch32(p.EntriesAt + 12 * i + 4, groupPos.at(t[0]).at(t[1]));
      uint32_t cn = channelPos.at(t[0]).at(t[1]).at(t[2]);
      // Replaces only the channel link of the first entry. The target's indices must still be
      // valid, as they are looked up first.
      if (i == 0 && p.Dep->RawChannelLink) cn = *p.Dep->RawChannelLink;
      o.Patch32(p.EntriesAt + 12 * i + 8, cn);
    }
  }
  return o.b;
}

void Save(const std::vector<uint8_t>& Bytes, const std::string& Path) {
  std::ofstream f(Path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // One check is enough: writing to a file that failed to open also sets the error state.
  if (!f) throw std::runtime_error("cannot write " + Path);
}

// Changes only the bits of the field and keeps its neighbours. StartBit 12 with 6 bits gives byte
// 1, shift 4 and 2 bytes; the value 0x2A in an empty record is stored as A0 02, or 02 A0 in
// big-endian order. Shift plus Bits must not exceed 64, since the field passes through one 64-bit
// word.
void PutInt(std::vector<uint8_t>& Record, int StartBit, int Bits, uint64_t Value, bool BigEndian) {
  const int shift = StartBit % 8;
  const int byte = StartBit / 8;
  const int count = (shift + Bits + 7) / 8;
  if (Record.size() < static_cast<size_t>(byte + count)) Record.resize(byte + count, 0);
  // 64 bits are handled apart because shifting a 64-bit value by 64 is undefined.
  const uint64_t mask = Bits >= 64 ? ~0ull : ((1ull << Bits) - 1);
  uint64_t word = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t b = Record[byte + (BigEndian ? count - 1 - i : i)];
    word |= static_cast<uint64_t>(b) << (8 * i);
  }
  word = (word & ~(mask << shift)) | ((Value & mask) << shift);
  for (int i = 0; i < count; ++i)
    Record[byte + (BigEndian ? count - 1 - i : i)] = static_cast<uint8_t>(word >> (8 * i));
}

namespace {
// Grows the record when needed. Big-endian is made by reversing the bytes, which relies on a
// little-endian host.
void PutRaw(std::vector<uint8_t>& Record, int Byte, const void* p, size_t n, bool BigEndian) {
  if (Record.size() < Byte + n) Record.resize(Byte + n, 0);
  auto* c = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) Record[Byte + (BigEndian ? n - 1 - i : i)] = c[i];
}
}  // namespace

void PutFloat(std::vector<uint8_t>& Record, int Byte, float Value, bool BigEndian) {
  PutRaw(Record, Byte, &Value, 4, BigEndian);
}

void PutDouble(std::vector<uint8_t>& Record, int Byte, double Value, bool BigEndian) {
  PutRaw(Record, Byte, &Value, 8, BigEndian);
}

void PutBytes(std::vector<uint8_t>& Record, int Byte, const std::string& Bytes) {
  // Never reversed, as text has no byte order.
  PutRaw(Record, Byte, Bytes.data(), Bytes.size(), false);
}

Conversion ParamConversion(uint16_t Type, std::vector<double> Params, std::string Unit) {
  Conversion c;
  c.Type = Type;
  c.Params = std::move(Params);
  c.Unit = std::move(Unit);
  return c;
}

// Makes one record per time, with the time as a double in the first 8 bytes and zeros after it for
// the caller to fill. RecordSize must be at least 8.
Group TimedGroup(uint16_t RecordSize, const std::vector<double>& Times, double Rate) {
  Group g;
  g.RecordSize = RecordSize;
  Channel t;
  t.Name = "time";
  t.Type = 1;
  t.Bits = 64;
  t.DataType = 3;
  t.Rate = Rate;
  g.Channels.push_back(t);
  for (double x : Times) {
    std::vector<uint8_t> r(RecordSize, 0);
    PutDouble(r, 0, x);
    g.Records.push_back(r);
  }
  return g;
}

Group RampGroup(const std::string& Name, int Records, uint64_t Step) {
  // No times are passed because the records are made below, with 8 bytes of time and 2 of value.
  Group g = TimedGroup(10, {}, 0.01);
  Channel c;
  c.Name = Name;
  c.StartBit = 64;
  c.Bits = 16;
  g.Channels.push_back(c);
  for (int i = 0; i < Records; ++i) {
    std::vector<uint8_t> r(10, 0);
    PutDouble(r, 0, i * 0.01);
    // PutInt keeps the low 16 bits, so the ramp wraps: with Step 1000, record 66 holds 66000 -
    // 65536 = 464.
    PutInt(r, 64, 16, Step * static_cast<uint64_t>(i));
    g.Records.push_back(r);
  }
  return g;
}

Group GpsGroup(const std::vector<double>& Times,
               const std::vector<std::array<uint8_t, 8>>& Positions) {
  Group g = TimedGroup(16, Times);
  Channel c;
  c.Name = "Lunvar GPS";
  c.StartBit = 64;
  c.Bits = 64;
  c.DataType = 8;  // byte array
  g.Channels.push_back(c);
  // Records without a position keep zeros, and surplus positions are ignored.
  for (size_t i = 0; i < g.Records.size() && i < Positions.size(); ++i)
    std::memcpy(g.Records[i].data() + 8, Positions[i].data(), 8);
  return g;
}

// The indices are fixed to data group 0 and group 0, so this must be the first group of the first
// data group. Channels must be above 0 when there are entries.
Group SharedDependencyGroup(int Channels, int Entries, uint16_t Type) {
  Group g = TimedGroup(static_cast<uint16_t>(8 + Channels), {0, 0.5});
  Dependency d;
  d.Type = Type;
  // Index 0 is the time channel, so targets cycle from 1: 3 channels and 5 entries give 1, 2, 3,
  // 1, 2.
  for (int i = 0; i < Entries; ++i) d.Targets.push_back({0, 0, 1 + i % Channels});
  for (int i = 0; i < Channels; ++i) {
    Channel c;
    c.Name = "ch" + std::to_string(i);
    c.StartBit = static_cast<uint16_t>(64 + 8 * i);
    // The first channel after time writes the block, and the others refer to it by index 1. It has
    // to come first, because Build looks the block up while writing them.
    if (i == 0)
      c.Dep = d;
    else
      c.DepOf = std::array<int, 3>{0, 0, 1};
    g.Channels.push_back(c);
  }
  return g;
}

std::string EventProgram(const std::vector<Event>& Events) {
  std::string out = "Orvath Event Structure v1.0";
  // The count takes two bytes, low byte first: 300 events give 2C 01.
  out.push_back(static_cast<char>(Events.size() & 0xFF));
  out.push_back(static_cast<char>(Events.size() >> 8));
  for (const Event& e : Events) {
    std::array<uint8_t, 55> r{};
    for (int k = 0; k < 4; ++k) r[k] = static_cast<uint8_t>(e.TimeMs >> (8 * k));
    std::memcpy(r.data() + 4, e.Position.data(), 8);
    // The text field runs from byte 13 to 47, so longer texts are cut to 35 bytes; shorter ones
    // leave zeros behind them.
    const size_t n = std::min<size_t>(e.Text.size(), 35);
    r[12] = static_cast<uint8_t>(n);
    std::memcpy(r.data() + 13, e.Text.data(), n);
    r[48] = e.TriggerType;
    r[49] = e.TriggerAction;
    r[50] = e.LogMode;
    r[51] = static_cast<uint8_t>(e.DurationIndex);
    r[52] = static_cast<uint8_t>(e.DurationIndex >> 8);
    r[53] = static_cast<uint8_t>(e.Value);
    r[54] = static_cast<uint8_t>(e.Value >> 8);
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

}  // namespace mdffx
