/*
 * Writes the bytes of vehicle structures for tests, either from small hand-placed pieces or at
 * random from a seed. Fields are appended in order to a Bytes buffer, mostly as a version number
 * followed by the fields that version calls for. Envelope then puts the identification and length
 * in front and the check value in place. The fixed helpers fill most fields with constants and
 * give the shortest valid shapes. Gen walks the same layout with drawn versions, values and
 * optional groups, and records the handles, names and counts a test can compare with. Layout rules
 * therefore exist twice here, so a changed field usually has to be changed in both halves.
 */
#include "VehicleStructureWriter.h"

#include <cstring>
#include <random>

namespace vstest {

// Keeps just the low 8 bits, which is why u16 and u32 can pass shifted values without masking
// them. u16(0x1234) appends 0x12 and then 0x34, as 0x1234 itself is cut to 0x34.
Bytes& Bytes::u8(unsigned v) {
  data += static_cast<char>(v & 0xFF);
  return *this;
}
Bytes& Bytes::u16(unsigned v) { return u8(v >> 8).u8(v); }
Bytes& Bytes::u32(uint32_t v) { return u8(v >> 24).u8(v >> 16).u8(v >> 8).u8(v); }
// Copies the bit pattern instead of converting the number, so 1.0f goes out as 3F 80 00 00. memcpy
// is the defined way to do this; a pointer cast would break the aliasing rules.
Bytes& Bytes::f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return u32(bits);
}
// Appends exactly width bytes whatever the length of s. A text that fills the width leaves no
// terminating zero, so a reader has to go by the width.
Bytes& Bytes::text(size_t width, const std::string& s) {
  std::string t = s.substr(0, width);
  t.resize(width, '\0');
  data += t;
  return *this;
}
// The length is a single byte while all characters are appended, so s must have at most 255
// characters for the two to agree.
Bytes& Bytes::stext(const std::string& s) {
  u8(static_cast<unsigned>(s.size()));
  data += s;
  return *this;
}
Bytes& Bytes::zeros(size_t n) {
  data.append(n, '\0');
  return *this;
}
Bytes& Bytes::add(const Bytes& other) {
  data += other.data;
  return *this;
}
Bytes& Bytes::add(const std::string& raw) {
  data += raw;
  return *this;
}

// Each byte starts from a fresh remainder and the results are added modulo 2^32, so the sum does
// not depend on byte order. A byte 0xFF gives remainder 0 and contributes 0xFF000000; two of them
// give 0xFE000000 after the wrap. count must not exceed the size of bytes.
uint32_t CheckSum(const std::string& bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    // Polynomial division of (b xor FF) in the top byte, MSB first.
    uint32_t r = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) ^ 0xFF) << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    sum += r ^ 0xFF000000u;
  }
  return sum;
}

// The declared length counts everything from the identification byte through the check value. With
// 10 field bytes and identification 0x0A, total and declared are 1 + 2 + 10 + 4 = 17 and the check
// value fills offsets 13 to 16. With the two-byte length the total has to stay within 65535.
std::string Envelope(const Bytes& Fields, uint8_t Identification, int ExtraAfterLength) {
  const size_t lengthBytes = Identification == 0x0B ? 4 : 2;
  const size_t total = 1 + lengthBytes + Fields.size() + 4;  // with the check value field
  // ExtraAfterLength shortens the declared length but not the data. In the 17-byte case a value of
  // 3 declares 14, so the check value lands at offsets 10 to 13, over the last three field bytes,
  // and three zero bytes follow it. declared must remain at least 4, or the offset below would
  // wrap around.
  const uint32_t declared = static_cast<uint32_t>(total - static_cast<size_t>(ExtraAfterLength));
  Bytes head;
  head.u8(Identification);
  if (lengthBytes == 4)
    head.u32(declared);
  else
    head.u16(declared);
  std::string s = head.str() + Fields.str() + std::string(4, '\0');
  // The check value sits at declared - 4 and covers everything before it.
  const uint32_t sum = CheckSum(s, declared - 4);
  // Stores the sum big-endian: the shift is 24 for i = 0 and 0 for i = 3. This has to come after
  // CheckSum, which reads the bytes in front of this position.
  for (int i = 0; i < 4; ++i)
    s[declared - 4 + static_cast<size_t>(i)] = static_cast<char>(sum >> (24 - 8 * i));
  return s;
}

// The version thresholds add up, so each higher V keeps the fields of the lower ones. V = 1 gives
// 150 bytes; V = 4 adds 10 zeros, a 7-byte length-prefixed text and a 5-byte text with a two-byte
// length, 172 in all.
Bytes RootHead(unsigned F, unsigned StructureVersion, unsigned V, const std::string& Name) {
  Bytes b;
  b.u8(F).zeros(10).zeros(6).zeros(6).u16(StructureVersion);
  b.u8(0).u8(V).zeros(6).text(25, "A").text(35, Name).text(17, "WVWZZZ1JZXW000001");
  b.text(20, "B").text(20, "C");
  if (V > 1) b.zeros(10);
  if (V > 2) b.stext("D text");
  if (V > 3) b.u16(3).add(std::string("EEE"));
  return b;
}

// Settings carry different small values, so a reader that swaps two of them gets a visibly wrong
// number. The length depends on F alone: 2 bytes for F = 1, 10 for F = 5 and 15 for F = 8.
// Gen::Run repeats the same thresholds and must stay in step.
Bytes RootTail(unsigned F) {
  Bytes b;
  if (F > 1) b.u8(0);         // no periodic groups
  if (F == 3) b.u8(0);        // skipped byte
  b.u8(1).u8(2);              // settings A, B
  if (F > 4) b.u8(3);         // C
  if (F > 6) b.u8(4);         // D
  if (F > 4) b.u8(5).u32(6);  // E, F
  if (F > 6)
    b.u32(7);  // G
  else if (F > 4)
    b.u8(99);          // G as a byte (replaced by 10)
  if (F > 5) b.u8(8);  // H
  return b;
}

// Both counts are written even when a list is empty, so two empty vectors give 0A 01 00 00. Each
// count is one byte, which limits a list to 255 entries.
Bytes BusList(const std::vector<Bytes>& Buses, const std::vector<Bytes>& Modules) {
  Bytes b;
  b.u8(0x0A).u8(1).u8(static_cast<unsigned>(Buses.size()));
  for (const auto& bus : Buses) b.add(bus);
  b.u8(static_cast<unsigned>(Modules.size()));
  for (const auto& m : Modules) b.add(m);
  return b;
}

Bytes Item(unsigned Handle, const std::string& Name, const std::string& Unit, unsigned ItemType,
           unsigned Version, uint32_t Mask, unsigned Left, unsigned Right) {
  // An item takes 97 bytes in version 1 and 105 in version 2. The unit is padded by hand to 15
  // bytes: "degC" gets 11 zeros. The min keeps the unsigned subtraction from wrapping when the
  // unit is longer than 15.
  Bytes b;
  b.u8(0).u8(Version).u16(Handle).u32(0).u8(2).u8(0).u8(1);
  // Mask, Left and Right reach the output only from version 2 on; with the default version 1 they
  // are ignored.
  if (Version > 1) b.u32(Mask).u16(Left).u16(Right);
  // Item information, version 1.
  b.u8(0).u8(1).text(35, Name).add(Unit.substr(0, 15) +
                                   std::string(15 - std::min<size_t>(15, Unit.size()), '\0'));
  b.f32(1.0f).f32(0.5f).f32(0).f32(0).u32(0).u32(0);
  b.u8(6).u8(ItemType).u8(0).u8(16).u8(1).u16(0).u8(0);
  b.u8(0);  // extra group absent
  b.u8(0);  // lookup table number
  return b;
}

// K is the version of the enclosing settings and Q that of this list, and both shape the bytes. K
// = 1 and K = 2 write two bytes between the name and the u32, higher K three. A, B and the extra
// byte for Q > 3 need K > 1, so with K = 1 the values passed for A and B are dropped.
void CcpDaqList(Bytes& b, unsigned K, unsigned Q, const std::string& Name, unsigned A, unsigned B) {
  b.u8(0).u8(Q).text(35, Name);
  if (K < 2) {
    b.u8(0).u8(0);
  } else {
    b.u8(0);
    if (K > 2) b.u8(0);
    b.u8(0);
  }
  b.u32(0);
  if (K > 1) {
    b.u8(A).u8(B);
    if (Q > 3) b.u8(0);
  }
}

// A null pointer writes the absent tag 0; otherwise tag 0x0A is followed by a copy of the given
// bytes, so the pointers need to live only for the call. The caller's bytes must not include the
// tag themselves.
Bytes Module(const std::string& Name, const Bytes* Protocols, const Bytes* DaqInputs,
             unsigned Bus) {
  Bytes b;
  b.u8(1).u8(0).text(35, Name);
  if (Protocols)
    b.u8(0x0A).add(*Protocols);
  else
    b.u8(0);
  if (DaqInputs)
    b.u8(0x0A).add(*DaqInputs);
  else
    b.u8(0);
  b.u8(0);  // no DAQ outputs
  b.u8(Bus);
  return b;
}

Bytes NoLists() {
  Bytes b;
  b.u8(0).u8(0).u8(0);
  return b;
}

// Uses the head's default V = 1 and the two-byte length. Minimal(1, NoLists()) has 150 + 3 + 2
// field bytes and, with the 7 bytes of the envelope, 162 in total.
std::string Minimal(unsigned F, const Bytes& Middle, unsigned StructureVersion) {
  Bytes fields = RootHead(F, StructureVersion);
  fields.add(Middle).add(RootTail(F));
  return Envelope(fields);
}

std::vector<std::string> SampleStructures() {
  std::vector<std::string> out;
  for (unsigned F = 1; F <= 8; ++F) out.push_back(Minimal(F, NoLists()));
  // A vehicle with one bus and a module logging instrumentation channels and a GPS group.
  Bytes bus;
  // Version 2 selects the flat bus layout, the one Gen::Bus writes for W below 3: a fixed 40-byte
  // block in place of tagged groups.
  bus.u8(0).u8(2).u8(1).zeros(5).u16(0).u8(0).u8(0).u16(0).u16(0).u16(0).u8(0).u8(0).u16(0).u8(0);
  // The 1 before the final u16 is the bus number. The module below ends with the same 1, which
  // ties it to this bus.
  bus.u8(0).zeros(3).zeros(16).u8(0).u8(1).u16(0);
  Bytes daq;
  daq.u8(1).u8(0).u8(0).u8(0);  // D = 1; no diagnostic, CCP or CAN monitor
  daq.u8(0x0A).zeros(3).u16(0).u16(0).u8(1);
  // One group of version 1, whose item count of 2 must match the two items added after it.
  daq.u8(0).u8(1).u16(0).u8(2).add(Item(1, "Oil temp", "degC")).add(Item(2, "Water temp", "degC"));
  daq.zeros(4);
  daq.u8(0x0A).u8(0).u8(0).u8(1).u16(0).u16(0).u8(0).zeros(4);  // GPS, version 1, no entries
  daq.u8(0);                                                    // no digital inputs
  Bytes middle = BusList({bus}, {Module("Engine", nullptr, &daq, 1)});
  // Absent tags for the logger header and the logger information complete the middle part. None of
  // its bytes depend on the format version, so the same middle serves format versions 5 and 7
  // below.
  middle.u8(0).u8(0);
  out.push_back(Minimal(5, middle));
  Bytes big = RootHead(7, 2, 4, "Long structure");
  big.add(middle).add(RootTail(7));
  // Identification 0x0B makes this the one sample with a four-byte length.
  out.push_back(Envelope(big, 0x0B));
  return out;
}

}  // namespace vstest

// ================================================================ random structures

namespace vstest {
namespace {

// Each method draws a version, writes it and then writes the fields for it, so bytes and version
// agree by construction. Draws happen in the middle of the writing: adding, removing or moving one
// shifts the random stream and gives a different structure for the same seed from there on.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng(seed) {}

  Generated Run() {
    Generated g;
    // The helpers record into g through this pointer. g is local, so they may run only while Run
    // is active.
    out = &g;
    const unsigned F = R(1, 8);
    g.formatVersion = F;
    Bytes b;
    // The 22 random bytes stand where RootHead writes its 10 + 6 + 6 zeros.
    b.u8(F).add(Raw(22)).u16(R(0, 7));
    const unsigned V = R(1, 5);
    b.u8(R(0, 255)).u8(V).add(Raw(6)).text(25, Word()).text(35, Word()).text(17, Word());
    b.text(20, Word()).text(20, Word());
    if (V > 1) b.add(Raw(10));
    if (V > 2) b.stext(Word());
    if (V > 3) {
      const std::string e = Word() + Word();
      b.u16(static_cast<unsigned>(e.size())).add(e);
    }
    if (Tag(b)) {
      b.u8(R(0, 3));
      const unsigned buses = R(0, 3);
      b.u8(buses);
      for (unsigned i = 0; i < buses; ++i) Bus(b);
      const unsigned modules = R(0, 3);
      b.u8(modules);
      for (unsigned i = 0; i < modules; ++i) Module(b);
    }
    if (Tag(b)) LoggerHeader(b);
    if (Tag(b)) LoggerInfo(b);
    if (F > 1) {
      const unsigned groups = R(0, 2);
      b.u8(groups);
      // For F = 3 the additional byte sits between the group count and the first group, so it has
      // to be written before the loop.
      if (F == 3) b.u8(R(0, 255));
      for (unsigned i = 0; i < groups; ++i) PeriodicGroup(b);
    }
    b.u8(R(0, 255)).u8(R(0, 255));
    if (F > 4) b.u8(R(0, 255));
    if (F > 6) b.u8(R(0, 255));
    if (F > 4) b.u8(R(0, 255)).u32(U32());
    if (F > 6)
      b.u32(U32());
    else if (F > 4)
      b.u8(R(0, 255));
    if (F > 5) b.u8(R(0, 255));
    g.data = Envelope(b, R(0, 1) ? 0x0B : 0x0A);
    return g;
  }

 private:
  // Both ends are included: R(1, 8) adds a remainder of 0 to 7 to 1. lo must not be above hi,
  // because the unsigned difference would wrap.
  unsigned R(unsigned lo, unsigned hi) { return lo + static_cast<unsigned>(rng() % (hi - lo + 1)); }
  uint32_t U32() { return static_cast<uint32_t>(rng()); }
  std::string Raw(size_t n) {
    std::string s(n, 0);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }
  // The modulus has to match the number of words. The longest has 20 characters, so it exactly
  // fills a 20-byte field and is cut to "Gearbox control" in a 15-byte one.
  std::string Word() {
    static const char* words[] = {"", "Speed", "Engine", "ABS", "Gearbox control unit", "T"};
    return words[rng() % 6];
  }
  // A tag byte: present (0x0A) or one of the absent values.
  bool Tag(Bytes& b) {
    // Present in two of three cases. An absent group is written as 0 or 0x0B with equal chance, so
    // a reader must accept only 0x0A as present. Since the call writes a byte, a condition such as
    // I > 6 && Tag(b) leaves out the tag itself for lower versions.
    const bool present = R(0, 2) != 0;
    b.u8(present ? 0x0A : (R(0, 1) ? 0 : 0x0B));
    return present;
  }
  // Call this exactly when the handle is written, since the recorded order is the expected reading
  // order. Numbers run upward from 1 without repeats and go out as 16 bits.
  unsigned Handle() {
    out->handles.push_back(nextHandle);
    return nextHandle++;
  }

  void Items(Bytes& b, unsigned count) {
    for (unsigned i = 0; i < count; ++i) Item(b);
  }
  void ItemCount(Bytes& b) {
    const unsigned n = R(0, 3);
    b.u8(n);
    Items(b, n);
  }

  void Item(Bytes& b) {
    const unsigned V = R(1, 6);
    b.u8(R(0, 255)).u8(V).u16(Handle()).u32(U32()).u8(R(0, 8)).u8(R(0, 255)).u8(R(0, 7));
    if (V > 1) b.u32(U32()).u16(R(0, 31)).u16(R(0, 31));
    if (V > 4) b.u8(R(0, 255)).stext(Word());
    const unsigned I = R(1, 8);
    b.u8(R(0, 255)).u8(I);
    // Below version 5 the two texts have fixed widths of 35 and 15 bytes; from 5 on there are
    // three texts, each with a length byte.
    if (I < 5)
      b.text(35, Word()).text(15, Word());
    else
      b.stext(Word()).stext(Word()).stext(Word());
    b.f32(1.5f).f32(-2.0f).f32(0).f32(0).u32(U32()).u32(U32());
    if (I > 5) b.u8(R(0, 6));
    b.u8(R(0, 12)).u8(R(0, 8)).u8(R(0, 63)).u8(R(1, 64)).u8(R(0, 1)).u16(U32()).u8(R(0, 255));
    if (Tag(b)) {
      const unsigned x = R(1, 3);
      b.u8(x).add(Raw(3)).u16(U32());
      if (x > 1) b.u8(R(0, 255));
    }
    unsigned S = 0;
    if (I > 1) {
      S = R(0, 2);
      b.u8(S);
    }
    if (S == 1) {
      const unsigned sv = R(1, 3);
      b.u8(R(0, 255)).u8(sv).u8(R(0, 255));
      if (sv >= 2) b.u8(R(0, 255));
      if (sv > 2) b.u8(R(0, 255));
    }
    b.u8(R(0, 3));
    if (I > 6 && Tag(b)) b.u8(R(0, 255)).f32(1).f32(2).f32(3).f32(4);
  }

  void Bus(Bytes& b) {
    const unsigned W = R(1, 4);
    const unsigned number = R(0, 9);
    // Recorded here but written at the end of the bus, after its optional groups. Numbers may
    // repeat between buses.
    out->busNumbers.push_back(number);
    b.u8(R(0, 255)).u8(W).u8(R(0, 5));
    // Versions 3 and 4 consist of eight groups, each behind its own tag. Versions 1 and 2 have the
    // flat block in the else branch, and both forms share the closing bytes.
    if (W > 2) {
      if (Tag(b)) {
        b.u8(R(0, 255));
        for (int i = 0; i < 20; ++i) b.u32(U32());
      }
      if (Tag(b)) {
        const unsigned C = R(1, 6);
        b.u8(C).add(Raw(5)).u16(U32());
        if (C > 1) b.u8(R(0, 255));
        if (C > 2) b.u32(U32()).u8(R(0, 255)).u32(U32());
        if (C > 4) {
          b.u8(1).u8(2).u32(3).u8(4).add(Raw(8)).u8(5).u16(6).u32(7).u8(8).add(Raw(8)).u16(9);
        }
      }
      if (Tag(b)) b.add(Raw(3)).u16(1).u16(2).u16(3);
      if (Tag(b)) {
        const unsigned v = R(0, 3);
        b.u8(v).add(Raw(2)).u16(U32()).u8(R(0, 255));
        if (v > 1) b.u8(R(0, 255));
      }
      if (Tag(b)) b.u8(1).u8(2);
      if (Tag(b)) {
        const unsigned Q = R(1, 5);
        b.u8(Q);
        if (Q > 2) {
          b.u16(R(0, 3)).u8(R(0, 255));
          if (Q > 3) b.u8(R(0, 255));
        } else {
          b.u8(R(0, 255));
        }
      }
      if (Tag(b)) {
        b.add(Raw(3)).text(15, Word()).text(15, Word()).text(15, Word()).u8(0);
        b.text(15, Word()).text(15, Word());
      }
      if (Tag(b)) b.u8(R(0, 1));
    } else {
      b.add(Raw(5)).u16(U32()).u8(0).u8(0).u16(0).u16(0).u16(0).u8(0).u8(0).u16(0).u8(0);
      b.u8(R(0, 255)).add(Raw(3)).add(Raw(16));
    }
    b.u8(R(0, 255)).u8(number).u16(U32());
  }

  void Module(Bytes& b) {
    const std::string name = Word();
    out->moduleNames.push_back(name);
    b.u8(R(0, 255)).u8(R(0, 255)).text(35, name);
    if (Tag(b)) {
      const unsigned P = R(0, 3);
      b.add(Raw(2)).u8(P);
      if (Tag(b)) DiagComm(b);
      if (Tag(b)) CcpComm(b);
      if (Tag(b)) {
        const unsigned Rv = R(1, 4);
        b.u8(Rv).text(35, Word());
        if (Rv > 1) b.u8(0).u8(0);
        if (Rv > 2) b.u8(0);
        b.add(Raw(4));
      }
      for (int i = 0; i < 3; ++i)
        if (Tag(b)) b.u8(R(0, 255)).text(35, Word()).add(Raw(4));
      if (P > 1 && Tag(b)) b.u8(R(0, 255)).text(35, Word()).u8(R(0, 255)).add(Raw(4));
    }
    // DAQ inputs: items are written here in the order the handles are listed.
    if (Tag(b)) {
      const unsigned D = R(1, 3);
      b.u8(D);
      // The calls from here to the one-shot lists fix the order in which handles are recorded, so
      // moving a group changes the expected list as well as the bytes.
      if (Tag(b)) DiagMonitor(b);
      if (Tag(b)) CcpMonitor(b);
      if (Tag(b)) {
        b.u8(R(0, 255));
        MonitorList(b);
      }
      if (Tag(b)) {
        b.add(Raw(3)).u16(0).u16(0);
        const unsigned n = R(0, 2);
        b.u8(n);
        for (unsigned i = 0; i < n; ++i) {
          const unsigned v = R(1, 4);
          b.u8(0).u8(v).u16(U32());
          if (v > 2) b.u16(U32());
          ItemCount(b);
        }
        b.add(Raw(4));
      }
      if (Tag(b)) {
        const unsigned G = R(1, 4);
        b.u8(0).u8(0).u8(G);
        if (G < 2)
          b.u16(1).u16(2);
        else
          b.u8(1).u8(2).u8(3);
        if (G > 2) b.u8(4).u16(5);
        const unsigned n = R(0, 2);
        b.u8(n);
        for (unsigned i = 0; i < n; ++i) {
          b.u8(0).u8(0).u16(U32());
          ItemCount(b);
        }
        b.add(Raw(4));
      }
      if (Tag(b)) {
        const unsigned v = R(1, 3);
        b.u8(v);
        if (v > 1) b.u16(1).u16(2);
        b.u8(0).u8(0).u16(0).u16(0);
        const unsigned n = R(0, 2);
        b.u8(n);
        for (unsigned i = 0; i < n; ++i) {
          const unsigned w = R(1, 4);
          b.u8(0).u8(w).u16(U32());
          if (w > 2) b.u16(1).u16(2).u8(3);
          ItemCount(b);
        }
        b.add(Raw(4));
      }
      if (D > 2 && Tag(b)) {
        b.u8(R(0, 255));
        MonitorList(b);
      }
      // The one-shot count has no tag in front of it. For D = 2 it directly follows the digital
      // inputs, for D = 3 the tagged list above comes between, and for D = 1 neither is written.
      if (D > 1) {
        const unsigned n = R(0, 2);
        b.u8(n);
        for (unsigned i = 0; i < n; ++i) OneShot(b);
      }
    }
    if (Tag(b)) {
      const unsigned O = R(1, 6);
      b.u8(O);
      if (O > 2) b.u8(R(0, 3));
      const unsigned n = R(0, 2);
      b.u8(n);
      for (unsigned i = 0; i < n; ++i) b.u8(1).u8(2).u8(3).u32(U32()).u8(4);
      if (O > 3) {
        const unsigned m = R(0, 2);
        b.u8(m);
        for (unsigned i = 0; i < m; ++i) b.u8(R(0, 3)).u8(R(0, 3)).u8(R(0, 3));
      }
    }
    // This is the byte the free function Module fills with its Bus argument. It is drawn
    // independently, so it need not match a bus in the list.
    b.u8(R(0, 9));
  }

  void Requests(Bytes& b) {
    const unsigned n = R(0, 2);
    b.u8(n);
    for (unsigned i = 0; i < n; ++i) b.u8(0).u8(0).u16(U32()).add(Raw(5));
  }
  void Values(Bytes& b) {
    const unsigned n = R(0, 2);
    b.u8(n);
    for (unsigned i = 0; i < n; ++i) b.u32(U32());
  }

  void DiagComm(Bytes& b) {
    const unsigned C = R(1, 14);
    b.u8(C).text(35, Word()).u8(R(0, 255));
    // Versions 13 and 14 have a layout of their own made of tagged groups and return early;
    // nothing after this block applies to them.
    if (C > 12) {
      b.u8(0).u8(0).u16(0);
      if (Tag(b)) b.add(Raw(3)).u16(0).add(Raw(2));
      if (Tag(b)) b.u8(R(1, 2)).u8(R(0, 3)).add(Raw(8));
      if (Tag(b)) b.u8(0).text(15, Word()).text(15, Word()).text(15, Word());
      if (Tag(b)) b.u8(0).u32(1).u32(2).u32(3);
      if (Tag(b)) b.u8(0).u16(1).u16(2).u16(3).u16(4).u16(5).u8(0);
      if (Tag(b)) b.add(Raw(5));
      if (Tag(b)) {
        const unsigned v = R(1, 2);
        b.u8(v).u32(1).u32(2).u32(3);
        if (Tag(b)) {
          b.u8(0);
          Requests(b);
        }
        b.u8(0).u32(4);
        Values(b);
        b.add(Raw(7));
        if (v > 1) b.u8(0);
      }
      b.text(35, Word()).u8(R(0, 255));
      return;
    }
    b.u32(1).u32(2);
    if (C > 6) {
      if (Tag(b)) {
        b.u8(0);
        Requests(b);
      }
    } else {
      b.add(Raw(4));
    }
    b.add(Raw(6)).u8(0);
    if (C > 10) b.u8(0);
    b.u8(0).u8(0).u8(R(0, 3)).u8(0);
    if (C > 9) b.u8(0);
    b.u16(0).u8(0).u8(0).u8(0).u8(0).u16(0).u8(0).u8(0).u8(0).u32(0);
    Values(b);
    if (C > 1) b.u8(0);
    if (C > 2) b.u8(1).u8(1).u8(1);
    if (C > 3) b.u8(15);
    if (C > 4) b.text(35, Word());
    if (C > 5) b.u8(1).u8(1);
    if (C > 7) b.u8(238);
    if (C > 11) b.u16(1).u16(2).u16(3).u16(4).u16(5).u8(0);
    // The zeros shrink as later versions fill them with fields. After the Values list, versions 1
    // and 2 both end with 4 bytes, 3 and 4 with 7, and 5 and 6 with 42. A new threshold above has
    // to be balanced here in the same way.
    if (C == 1)
      b.zeros(4);
    else if (C == 2 || C == 3)
      b.zeros(3);
    else if (C == 4 || C == 5)
      b.zeros(2);
  }

  void CcpComm(Bytes& b) {
    const unsigned K = R(1, 19);
    b.u8(K).text(35, Word()).u16(0);
    if (K < 7)
      b.u8(0);
    else
      b.u16(0);
    b.u8(0).u8(R(0, 3)).u8(0);
    if (K < 14) {
      b.u32(1).u32(2);
    } else {
      if (Tag(b)) b.u8(0).u32(1).u32(2);
      if (Tag(b)) {
        b.add(Raw(3)).u16(0).add(Raw(4)).u32(0);
        const unsigned n = R(0, 2);
        b.u8(n);
        for (unsigned i = 0; i < n; ++i) b.u8(0).u8(0).u16(0).add(Raw(10));
      }
      if (K > 14 && Tag(b)) b.u8(0).stext(Word()).u16(0).stext(Word()).u16(0).u8(0);
    }
    const unsigned lists = R(0, 3);
    b.u8(lists);
    for (unsigned i = 0; i < lists; ++i) {
      const unsigned Q = R(1, 5);
      // Both are drawn even for K = 1, where CcpDaqList does not write them.
      const unsigned A = R(0, 2), B = R(0, 40);
      CcpDaqList(b, K, Q, Word(), A, B);
    }
    if (K > 1) b.u8(0);
    if (K > 2) b.u8(0);
    if (K > 3) b.u8(0).u16(0).u32(0);
    if (K > 4) b.u8(0);
    if (K > 5) b.text(35, Word());
    if (K > 7) b.u8(0);
    if (K > 9) b.u8(0).u8(0);
    if (K > 10) b.u8(0).u32(0).u8(0);
    if (K > 11) b.text(35, Word());
    if (K > 12) {
      if (Tag(b)) b.add(Raw(4));
      if (Tag(b)) b.add(Raw(6));
      b.u8(0).u8(0);
    }
    if (K > 15) b.stext(Word());
    if (K > 16) b.u8(0).u8(0).u32(0);
    if (K > 17) {
      b.u8(0).u8(0);
      for (int i = 0; i < 4; ++i) b.u8(0).stext(Word());
    }
    if (K > 18) b.u8(0).stext(Word());
    // Closing zeros per version, offsetting the fields above: after the DAQ lists, K = 1, 2 and 3
    // each end with 4 bytes, and K = 4 and 5 with 13. Versions from 9 on have none.
    if (K == 1 || K == 4)
      b.zeros(4);
    else if (K == 2 || K == 5 || K == 6 || K == 7)
      b.zeros(3);
    else if (K == 3)
      b.zeros(2);
    else if (K == 8)
      b.zeros(1);
  }

  void DiagMonitor(Bytes& b) {
    b.add(Raw(3)).u16(0).u16(0);
    const unsigned pids = R(0, 2);
    b.u8(pids);
    for (unsigned i = 0; i < pids; ++i) {
      const unsigned V = R(1, 5);
      b.u8(0).u8(V).u8(0x22).u8(0).u16(0).u16(0);
      if (V > 1) b.u8(R(0, 5));
      if (V > 2) b.u8(0).u8(2);
      ItemCount(b);
    }
    b.add(Raw(4));
    const unsigned Y = R(1, 3);
    b.u8(0).u8(Y).u16(0).u16(0).add(Raw(4)).add(Raw(5));
    const unsigned n = R(0, 2);
    // The width of the count depends on the version: one byte for Y = 1, two from Y = 2 on.
    // CcpMonitor does the same with X.
    if (Y < 2)
      b.u8(n);
    else
      b.u16(n);
    for (unsigned i = 0; i < n; ++i) {
      const unsigned V = R(1, 5);
      b.u8(0).u8(V).u8(0).u32(U32()).u16(0).u8(R(0, 5));
      if (V > 2) b.u8(0).u8(2);
      // Here the lower versions carry more: these 8 bytes are present for V = 1 to 3 and disappear
      // from 4 on.
      if (V < 4) b.u32(0xFF).u16(1).u16(2);
      ItemCount(b);
    }
    b.add(Raw(4));
  }

  void CcpMonitor(Bytes& b) {
    const unsigned X = R(1, 3);
    b.u8(0).u8(0).u8(X).u16(0).u16(0);
    const unsigned n = R(0, 2);
    if (X < 2)
      b.u8(n);
    else
      b.u16(n);
    for (unsigned i = 0; i < n; ++i) {
      const unsigned V = R(1, 3);
      b.u8(0).u8(V).u8(0).u32(U32()).u16(0).u8(R(0, 5));
      if (V < 2) b.u32(0xFFFF).u16(0).u16(0);
      ItemCount(b);
    }
    b.add(Raw(4));
  }

  // Serves both monitor lists of a module; the byte in front of each list is written by the
  // caller.
  void MonitorList(Bytes& b) {
    b.u8(0).u8(0).u16(0).u16(0);
    const unsigned n = R(0, 2);
    b.u8(n);
    for (unsigned i = 0; i < n; ++i) {
      const unsigned M = R(1, 6);
      b.u8(M);
      if (M > 3) {
        const unsigned kind = R(0, 2);
        b.u8(kind).u8(0);
        if (kind == 0) {
          b.u8(0).u8(0).u32(U32()).u32(U32()).u8(8).add(Raw(8)).u8(R(0, 1)).u8(R(0, 10));
          if (M > 4) b.u8(0);
        } else if (kind == 1) {
          const unsigned F = R(1, 4);
          b.u8(10).u8(F);
          // F is this entry's own version, not the format version. Up to 2 there is exactly one
          // box and no count byte; from 3 on a count of 0 to 2 comes first.
          const unsigned boxes = F > 2 ? R(0, 2) : 1;
          if (F > 2) b.u8(boxes);
          for (unsigned k = 0; k < boxes; ++k) {
            const std::string t = Word();
            b.u8(0).u16(0).u16(0).u8(0).u8(0).u8(0).u8(static_cast<unsigned>(t.size())).add(t);
          }
          // The additional byte for M > 4 belongs to kinds 0 and 1; kind 2 has none.
          if (M > 4) b.u8(0);
        } else {
          b.u8(0).u8(0).u8(0).u8(0).u32(1).u32(2).u8(0).add(Raw(8));
        }
        b.u8(0).u16(0).u8(R(0, 5));
        if (M > 1) b.u8(0);
        if (M > 2) b.u8(0);
      } else {
        b.u8(0).u32(U32()).u32(U32()).u8(8).add(Raw(8)).u16(0).u8(R(0, 5));
        if (M > 1) b.u8(0);
        if (M > 2) b.u8(0);
      }
      ItemCount(b);
    }
    b.add(Raw(4));
  }

  void OneShot(Bytes& b) {
    const unsigned L = R(1, 6);
    b.u8(0).u8(L);
    if (L > 1) b.text(35, Word());
    b.u8(R(0, 20));
    if (L > 4) b.u8(0);
    b.u8(0).u8(R(0, 4)).u32(R(0, 2000000)).u8(0);
    const unsigned addresses = R(0, 2);
    b.u8(addresses);
    std::vector<unsigned> counts;
    for (unsigned i = 0; i < addresses; ++i) {
      const unsigned items = R(0, 2);
      b.u8(0).u8(0).u8(0).u32(U32()).u16(0).u8(R(0, 5)).u8(0).u8(0).u8(items);
      Items(b, items);
    }
    // Versions 1 and 2 end after the addresses, without even a PID count. Addresses come first, so
    // their handles precede those of the PIDs.
    if (L > 2) {
      const unsigned pids = R(0, 2);
      b.u8(pids);
      for (unsigned i = 0; i < pids; ++i) {
        const unsigned items = R(0, 2);
        b.u8(0).add(Raw(3)).u16(0).u16(0).u8(R(0, 5)).u8(0).u8(0).u8(items);
        Items(b, items);
      }
    }
  }

  void LoggerHeader(Bytes& b) {
    b.u8(R(0, 3));
    const unsigned entries = R(0, 2);
    b.u8(entries);
    for (unsigned i = 0; i < entries; ++i) {
      const unsigned Y = R(1, 2);
      b.u8(0).u8(Y).add(Raw(70)).u8(0).u16(0).u8(0).u32(U32()).u32(U32());
      if (Y > 1) b.u32(U32()).u8(0).u8(0).u8(0);
      b.u32(R(0, 2)).u8(0).add(Raw(8));
    }
    const unsigned events = R(0, 3);
    out->events = events;
    b.u8(events);
    for (unsigned i = 0; i < events; ++i) {
      const unsigned E = R(1, 11);
      b.u8(0).u8(E).text(35, Word()).u8(i).u8(0).u8(0);
      if (E > 4) b.u8(0);
      b.u8(R(0, 3)).u8(0);
      if (E > 4) b.u8(0);
      b.u8(R(0, 16));
      if (E > 3) b.u16(0);
      b.u16(R(0, 9)).u16(U32());
      if (E >= 2) {
        b.u8(0).u8(0);
        if (E > 2) b.u8(R(0, 14));
        if (E > 6) b.u8(0);
        if (E > 7) b.u8(0);
        // The filler makes room for the bytes added above, so that together they take 8: 8 alone
        // for E = 2 to 6, 1 + 7 for E = 7 and 2 + 6 from 8 on. E = 1 writes 10 filler bytes, as
        // many as E = 2 writes in this part.
        b.add(Raw(E < 7 ? 8 : E == 7 ? 7 : 6));
      } else {
        b.add(Raw(10));
      }
      if (E > 8) b.u8(0).u8(0);
      if (E > 9) b.u8(0).u8(0);
    }
    b.u8(R(0, 2)).u8(R(0, 1)).add(Raw(8));
  }

  void LoggerInfo(Bytes& b) {
    const unsigned I = R(1, 6);
    b.u8(I).u8(0).u16(0);
    for (int a = 0; a < 2; ++a)
      if (Tag(b)) b.u8(0).u8(R(0, 1)).u8(24).u8(1).u8(2).u8(0).u8(3).u8(4).u8(5);
    if (Tag(b)) {
      b.u8(1);
      const unsigned n = R(0, 2);
      b.u8(n);
      for (unsigned i = 0; i < n; ++i) {
        const unsigned points = R(0, 4);
        b.u8(0).u8(1).text(35, Word()).u8(R(0, 2));
        for (int t = 0; t < 4; ++t) b.text(35, Word());
        b.u8(i).u8(points);
        // Two floats per point, numbered upward from 0: points = 3 writes 0 to 5, which is 24
        // bytes.
        for (unsigned p = 0; p < 2 * points; ++p) b.f32(static_cast<float>(p));
        b.zeros(2);
      }
      b.zeros(2);
    }
    // Version 1 ends here with 14 bytes and version 2 ends a little further down; only versions
    // from 3 on reach the rest.
    if (I < 2) {
      b.u16(0).add(Raw(12));
      return;
    }
    b.u8(0).u16(0).u8(0).u16(0).u16(0);
    if (I == 2) {
      b.add(Raw(7));
      return;
    }
    b.u32(U32()).u32(U32()).u8(0);
    if (I > 3) b.u8(0);
    if (I > 4) {
      if (Tag(b)) b.u8(0).add(Raw(20));
      b.u16(R(0, 1000));
    }
  }

  void PeriodicGroup(Bytes& b) {
    const unsigned G = R(1, 3);
    b.u8(0).u8(G).u8(0);
    if (G > 1) b.u8(0);
    b.u8(0).u32(U32()).u8(0).u8(0).u32(U32()).u32(U32());
    const unsigned timers = R(0, 2);
    b.u8(timers);
    for (unsigned i = 0; i < timers; ++i) {
      const unsigned T = R(1, 3);
      // The text is random bytes and may contain zeros, so only its length byte tells where it
      // ends.
      b.u8(0).u8(T).add(Raw(2)).u32(U32()).u32(U32()).u16(0).u16(0).stext(Raw(R(0, 8)));
      if (T > 1) b.u8(0);
    }
    b.add(Raw(4));
  }

  std::mt19937 rng;
  Generated* out = nullptr;
  unsigned nextHandle = 1;
};

}  // namespace

// Each call builds a new Gen, so handles start at 1 again and nothing carries over from an earlier
// structure.
Generated RandomStructure(uint32_t Seed) { return Gen(Seed).Run(); }

}  // namespace vstest
