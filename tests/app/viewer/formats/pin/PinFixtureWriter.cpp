/*
 * Turns an in-memory description of a PIN file into its bytes, which tests then save and load.
 * Small append helpers write length-prefixed texts and little-endian numbers; ChannelHeader builds
 * one header from them, and Build joins the signature, the file header and, for each channel, its
 * header followed directly by its records. Override fields change only the stored lengths and
 * counts, not the bytes that follow, which is how inconsistent files are made.
 */
#include "PinFixtureWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace pinfx {
namespace {

// The length takes one byte, so a text may have at most 255 characters.
void Text(std::vector<uint8_t>& o, const std::string& s) {
  o.push_back(static_cast<uint8_t>(s.size()));
  o.insert(o.end(), s.begin(), s.end());
}
void U16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void U32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void F64(std::vector<uint8_t>& o, double v) {
  // Shifting the bit pattern as an integer gives little-endian output whatever the byte order of
  // the host.
  uint64_t b;
  std::memcpy(&b, &v, 8);
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<uint8_t>(b >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> ChannelHeader(const Channel& C) {
  std::vector<uint8_t> h;
  Text(h, C.Name);
  Text(h, C.Unit);
  h.push_back(C.DataType);
  h.push_back(C.Physical);
  U32(h, C.StartTime);
  U32(h, C.EndTime);
  // A negative CountField selects the real number of records; zero or more is stored as given, so
  // a header can claim records the file lacks.
  U32(h, static_cast<uint32_t>(C.CountField >= 0 ? C.CountField
                                                 : static_cast<int64_t>(C.Records.size())));
  for (double s : C.Stats) F64(h, s);
  h.push_back(C.RawSize);
  h.push_back(C.BitPosition);
  h.push_back(C.BitLength);
  h.push_back(C.ConvType);
  // The table is collected apart because its entry count stands in front of it. Only the member
  // belonging to ConvType is written; the others may be filled without effect.
  std::vector<uint8_t> table;
  size_t n = 0;
  switch (C.ConvType) {
    case 1:
      n = C.Params.size();
      for (double p : C.Params) F64(table, p);
      break;
    case 2:
    case 3:
      n = C.Table.size();
      for (auto& e : C.Table) {
        F64(table, e.first);
        F64(table, e.second);
      }
      break;
    case 4:
      n = C.Texts.size();
      for (auto& e : C.Texts) {
        F64(table, e.first);
        Text(table, e.second);
      }
      break;
    case 5:
      n = C.Ranges.size();
      for (auto& e : C.Ranges) {
        F64(table, e.Low);
        F64(table, e.High);
        Text(table, e.Text);
      }
      break;
    default:
      break;
  }
  h.push_back(
      static_cast<uint8_t>(C.EntryCountField >= 0 ? C.EntryCountField : static_cast<int>(n)));
  h.insert(h.end(), table.begin(), table.end());
  // The length counts its own two bytes. With a one-letter name, an empty unit and no table it is
  // 79 + 1 = 80.
  const uint16_t length = static_cast<uint16_t>(h.size() + 2 + C.HeaderLengthDelta);
  std::vector<uint8_t> out(h.size() + 2);
  out[0] = static_cast<uint8_t>(length);
  out[1] = static_cast<uint8_t>(length >> 8);
  std::copy(h.begin(), h.end(), out.begin() + 2);
  return out;
}

std::vector<uint8_t> Build(const File& F) {
  std::string sig = "Plain Input Nodes (developed by Orvath Technology LTD)";
  // Only the case of the first letter changes, so all later offsets stay as they were.
  if (F.BadSignature) sig[0] = 'p';
  std::vector<uint8_t> o(sig.begin(), sig.end());
  std::vector<uint8_t> h;
  Text(h, F.AppName);
  Text(h, F.AppVersion);
  U16(h, F.FormatVersion);
  F64(h, F.FileValue);
  Text(h, F.FileText);
  U16(o, static_cast<uint16_t>(h.size() + 2 + F.HeaderLengthDelta));
  o.insert(o.end(), h.begin(), h.end());
  for (const Channel& c : F.Channels) {
    const auto ch = ChannelHeader(c);
    o.insert(o.end(), ch.begin(), ch.end());
    for (const Record& r : c.Records) {
      U32(o, r.Time);
      // The double is present only when Physical is 1. With 2 raw bytes a record takes 4 + 8 + 2 =
      // 14 bytes, otherwise 4 + 2 = 6.
      if (c.Physical == 1) F64(o, r.Value);
      std::vector<uint8_t> raw = r.Raw;
      raw.resize(c.RawSize, 0);
      o.insert(o.end(), raw.begin(), raw.end());
    }
  }
  return o;
}

void Save(const std::vector<uint8_t>& Bytes, const std::string& Path) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

std::vector<Record> Records(const std::vector<uint32_t>& Times, uint8_t RawSize) {
  std::vector<Record> out;
  for (size_t i = 0; i < Times.size(); ++i) {
    Record r;
    r.Time = Times[i];
    r.Value = static_cast<double>(i + 1);
    // The raw bytes repeat the low 8 bits of the index, so they start again at 0 from record 256
    // on.
    r.Raw.assign(RawSize, static_cast<uint8_t>(i));
    out.push_back(r);
  }
  return out;
}

}  // namespace pinfx
