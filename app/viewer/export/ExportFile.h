// The output file of an export: one buffered sequential stream whose every write, flush and
// close is checked, and which removes what it wrote when the export fails. Only a regular file
// is removed, so a device named as output (or a file that stood there before but is not a
// regular file) is left in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TdvCacheFileProcessor;

class TExportFile {
 public:
  TExportFile() = default;
  ~TExportFile();  // an unfinished file is discarded
  TExportFile(const TExportFile&) = delete;
  TExportFile& operator=(const TExportFile&) = delete;

  bool Create(const std::string& FileName);
  bool Write(const void* Data, size_t Count);
  bool Write(const std::string& Text) { return Write(Text.data(), Text.size()); }
  bool WriteU16(uint16_t V) { return Write(&V, 2); }
  bool WriteU32(uint32_t V) { return Write(&V, 4); }
  bool WriteI32(int32_t V) { return Write(&V, 4); }
  bool WriteDouble(double V) { return Write(&V, 8); }
  bool WriteZeros(size_t Count);
  bool PadTo8();
  // Copies Count bytes of Source from its current position, in blocks; false when fewer come.
  bool CopyFrom(TdvCacheFileProcessor& Source, int64_t Count);
  // Copies Count bytes of the file FileName from Offset, inside the kernel where it can;
  // false when fewer come.
  bool CopyFromFile(const std::string& FileName, int64_t Offset, int64_t Count);
  // Moves the stream to Offset (at or past Position()); the bytes passed over are filled later
  // through WriteAt.
  bool SkipTo(int64_t Offset);
  // Writes Data at Offset, a place passed over by SkipTo, without moving the stream.
  bool WriteAt(int64_t Offset, const void* Data, size_t Count);
  // WriteAt that changes nothing of the stream, for several threads at once (each at its own
  // places); the caller marks a failure through Fail once they are done.
  bool WriteAtShared(int64_t Offset, const void* Data, size_t Count) const;
  void Fail() { FFailed = true; }
  // Writes V at Offset (already written) without moving the stream.
  bool PatchU32(int64_t Offset, uint32_t V);
  bool PatchDouble(int64_t Offset, double V);
  int64_t Position() const { return FWritten + static_cast<int64_t>(FFill); }
  // Flushes and closes; false when any step of the file failed (the file is then removed).
  bool Finish();
  // Closes and removes the file (when it is a regular file).
  void Discard();
  bool Failed() const { return FFailed; }
  bool IsOpen() const { return FFd >= 0; }
  const std::string& FileName() const { return FName; }

  static constexpr size_t BlockSize = 327680;

 private:
  bool FlushBuffer();
  bool Patch(int64_t Offset, const void* Data, size_t Count);
  int FFd = -1;
  std::string FName;
  std::vector<uint8_t> FBuffer;
  size_t FFill = 0;
  int64_t FWritten = 0;
  bool FFailed = false;
};
