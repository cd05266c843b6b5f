// Test-side writer of vehicle structures. Every field is put down by hand, big-endian, from the
// layout as the tests read it; it shares no code with the parser, so the two cannot share a
// misreading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vstest {

class Bytes {
 public:
  Bytes& u8(unsigned v);
  Bytes& u16(unsigned v);
  Bytes& u32(uint32_t v);
  Bytes& f32(float v);
  Bytes& text(size_t width, const std::string& s = {});  // zero-padded, cut to width
  Bytes& stext(const std::string& s);                    // length byte + characters
  Bytes& zeros(size_t n);
  Bytes& add(const Bytes& other);
  Bytes& add(const std::string& raw);
  const std::string& str() const { return data; }
  size_t size() const { return data.size(); }

  std::string data;
};

// The structure's own check value: the sum of the per-byte values (computed here bit by bit).
uint32_t CheckSum(const std::string& bytes, size_t count);

// Identification byte, length, Fields and the check value. ExtraAfterLength moves the declared
// length down by that many bytes (the fields then run past it).
std::string Envelope(const Bytes& Fields, uint8_t Identification = 0x0A, int ExtraAfterLength = 0);

// Root fields. Head: format version to the vehicle information; Tail: periodic groups (none)
// and settings for the format version.
Bytes RootHead(unsigned F, unsigned StructureVersion = 1, unsigned V = 1,
               const std::string& Name = "Test vehicle");
Bytes RootTail(unsigned F);
// Buses and modules as one list (tag 0x0A), or no list.
Bytes BusList(const std::vector<Bytes>& Buses, const std::vector<Bytes>& Modules);

// An item of version 1 or 2 with item information of version 1 (35- and 15-character texts).
Bytes Item(unsigned Handle, const std::string& Name, const std::string& Unit, unsigned ItemType = 5,
           unsigned Version = 1, uint32_t Mask = 0, unsigned Left = 0, unsigned Right = 0);

// One DAQ list of CCP communication settings of version K.
void CcpDaqList(Bytes& b, unsigned K, unsigned Q, const std::string& Name, unsigned A, unsigned B);

// A module without protocols whose DAQ inputs (from the version byte D on) are given, or none.
Bytes Module(const std::string& Name, const Bytes* Protocols, const Bytes* DaqInputs, unsigned Bus);

// A complete minimal structure of format version F with the given middle part (the bytes from
// the bus list tag through the logger information).
std::string Minimal(unsigned F, const Bytes& Middle, unsigned StructureVersion = 1);
Bytes NoLists();  // bus list, logger header and logger information all absent

// Structures of several shapes, for seeds and round trips.
std::vector<std::string> SampleStructures();

// A random structure of random versions with every optional group present or absent at random.
// Handles lists the item handles in writing order: per module the diagnostic PIDs, memory
// addresses, CCP entries, CAN monitor, instrumentation, GPS, digital inputs, LIN monitor and
// one-shot lists (addresses, then PIDs).
struct Generated {
  std::string data;
  std::vector<unsigned> handles;
  std::vector<std::string> moduleNames;
  std::vector<unsigned> busNumbers;
  size_t events = 0;
  unsigned formatVersion = 0;
};
Generated RandomStructure(uint32_t Seed);

}  // namespace vstest
