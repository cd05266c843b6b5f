// Buffered side files of the viewer: one processor per file read or written sequentially through
// one buffer with 64-bit positions, and a writer that fills several regions of one file through
// buffered streams, each at its own offset. Format code never issues small file calls.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/System.h"

enum TcfpMode { cfpNone, cfpReading, cfpWriting };

class TdvCacheFileProcessor : public vcl::TObject {
 public:
  static constexpr int32_t DefaultBufferSize = 5120;

  TdvCacheFileProcessor();
  ~TdvCacheFileProcessor() override;
  TdvCacheFileProcessor(const TdvCacheFileProcessor&) = delete;
  TdvCacheFileProcessor& operator=(const TdvCacheFileProcessor&) = delete;

  void SetBufferSize(int32_t Size);
  int32_t GetBufferSize() const { return static_cast<int32_t>(FBuffer.size()); }
  uint8_t* GetBuffer() { return FBuffer.data(); }

  bool CreateNewFile(const std::string& FileName);
  bool CreateNewFileEx(const std::string& FileName, bool CreateFolder);
  bool OpenWrite(const std::string& FileName);
  bool OpenRead(const std::string& FileName);

  bool Write(const void* Data, int32_t Count);
  bool WriteString(const std::string& Text);
  // Fixed-size values go straight into the buffer while it has room; only a full buffer takes
  // the call that writes it out.
  bool WriteDouble(double Value) { return HasRoomFor(8) ? Put(Value) : WriteDoubleOut(Value); }
  bool WriteSingle(float Value) { return HasRoomFor(4) ? Put(Value) : WriteSingleOut(Value); }
  bool Flush();
  bool Seek(int32_t Offset, bool FromStart);

  int32_t Read(void* Data, int32_t Count);
  int32_t Skip(int32_t Count);
  std::string ReadLine();
  bool ReadNextBuffer();
  bool Rewind();

  int64_t GetPosition() const { return FBufferStart + FBufferOffset; }
  bool IsEof() const { return GetPosition() >= FFileSize; }
  bool IsCursorAtEnd() const;
  int64_t GetRecordCount() const;

  bool Close();
  bool CloseAndDelete();

  const std::string& GetFileName() const { return FFileName; }
  int64_t GetFileSize() const { return FFileSize; }
  int64_t GetBufferStart() const { return FBufferStart; }
  int32_t GetBufferFill() const { return FBufferFill; }
  int32_t GetBufferOffset() const { return FBufferOffset; }
  TcfpMode GetMode() const { return FMode; }

  // Kept by an owner that scans the buffer itself; only IsCursorAtEnd reads it.
  const uint8_t* Cursor = nullptr;
  bool IsGpsPosition = false;
  bool IsRawBytes = false;
  uint8_t ValueSize = 8;

 private:
  bool HasRoomFor(int32_t Count) const {
    return std::endian::native == std::endian::little && FMode == cfpWriting &&
           FBufferOffset <= static_cast<int32_t>(FBuffer.size()) - Count;
  }
  template <typename T>
  bool Put(T Value) {
    std::memcpy(FBuffer.data() + FBufferOffset, &Value, sizeof(T));
    FBufferOffset += static_cast<int32_t>(sizeof(T));
    return true;
  }
  bool WriteDoubleOut(double Value);
  bool WriteSingleOut(float Value);
  bool StartWriting(vcl::THandle Handle, const std::string& FileName);  // false for no handle
  void Refill();
  int32_t Walk(uint8_t* Data, int32_t Count);  // Read, or Skip when Data is null
  bool WriteHeld();
  void ResetClosed();

  std::string FFileName;
  int64_t FFileSize = -1;
  int64_t FBufferStart = -1;
  std::vector<uint8_t> FBuffer;
  int32_t FBufferFill = 0;
  int32_t FBufferOffset = 0;
  TcfpMode FMode = cfpNone;
  vcl::THandle FHandle = vcl::INVALID_HANDLE_VALUE;
};

// Processors of the readers, one per signal and tab; their owner frees them.
using TdvCacheFileProcessorCollection = std::vector<TdvCacheFileProcessor*>;
using TdvCacheFileProcessorCollectionGroups = std::vector<TdvCacheFileProcessorCollection>;
void FreeCacheFileProcessors(TdvCacheFileProcessorCollection& Collection);

class TdvMultiCacheWriter;

// One buffered stream of a multi-stream writer; its next byte lands at FileOffset + HeldCount.
class TdvCacheObject : public vcl::TObject {
 public:
  explicit TdvCacheObject(TdvMultiCacheWriter* Writer);
  ~TdvCacheObject() override;

  void Init(int32_t Offset);
  bool Write(const void* Data, int32_t Count);
  bool WriteBytes(const std::vector<uint8_t>& Bytes);
  bool WriteDouble(double Value);
  bool WriteInteger(int32_t Value);
  bool WriteWord(uint16_t Value);
  bool WriteIntegers(const std::vector<int32_t>& Values);
  bool WriteWords(const std::vector<uint16_t>& Values);
  bool WriteString(const std::string& Text);
  bool Flush();
  int64_t GetPosition() const { return static_cast<int64_t>(FileOffset) + HeldCount; }
  void SetFileOffset(int32_t Offset) { FileOffset = Offset; }
  void MoveToEnd();
  bool Close();

  TdvMultiCacheWriter* Writer;
  int32_t BufferSize;
  std::vector<uint8_t> Buffer;
  int32_t HeldCount = -1;
  int32_t FileOffset = 0;
};

class TdvMultiCacheWriter : public vcl::TObject {
 public:
  TdvMultiCacheWriter() = default;
  ~TdvMultiCacheWriter() override;
  TdvMultiCacheWriter(const TdvMultiCacheWriter&) = delete;
  TdvMultiCacheWriter& operator=(const TdvMultiCacheWriter&) = delete;

  bool CreateNewFile(const std::string& FileName);
  TdvCacheObject* AddObject(int32_t Offset);
  void SelectObject(TdvCacheObject* Stream);
  TdvCacheObject* GetCurrent() const;

  bool Write(const void* Data, int32_t Count);
  bool WriteBytes(const std::vector<uint8_t>& Bytes);
  bool WriteDouble(double Value);
  bool WriteInteger(int32_t Value);
  bool WriteIntegers(const std::vector<int32_t>& Values);
  bool WriteString(const std::string& Text);
  bool WriteWord(uint16_t Value);
  bool WriteWords(const std::vector<uint16_t>& Values);

  bool FlushObject(TdvCacheObject* Stream);
  bool FlushCurrent();
  bool FlushAll();
  bool Close();

  vcl::THandle Handle = vcl::INVALID_HANDLE_VALUE;
  int32_t BufferSize = 5120;
  int32_t CurrentIndex = -1;
  std::vector<std::unique_ptr<TdvCacheObject>> Objects;
};
