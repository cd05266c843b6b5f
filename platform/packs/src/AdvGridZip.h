// The zip container of the grid's workbook export: entries deflated with zlib, a central
// directory and its end record (no zip64: the grid's exports stay far below 4 GiB).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace packs {

class TGridZipWriter {
 public:
  void Add(const std::string& Name, const std::string& Data);
  // The whole archive: the entries in the order added, then the directory.
  std::string Finish() const;

 private:
  struct TEntry {
    std::string Name;
    uint32_t Crc = 0, Size = 0, Packed = 0, Offset = 0;
  };
  std::vector<TEntry> FEntries;
  std::string FData;
};

}  // namespace packs
