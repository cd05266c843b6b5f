// Intel HEX firmware files: a sparse memory image (runs of consecutive bytes in growing blocks),
// the reader that fills it from a file or stream and the writer that saves it back, over a
// small buffered byte-stream layer that counts bytes for the progress display.
//
// A file is loaded whole or not at all: every error (a bad field, a wrong record checksum, a
// record longer than its length field, cancelling) leaves the caller's image as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Components.h"
#include "vcl/SysUtils.h"
#include "vcl/System.h"

// ============================================================ byte sources and sinks

class TMemProcess : public vcl::TObject {
 public:
  ~TMemProcess() override;
  // The next byte; at the end of the source the end flag is set and 0xFF returned.
  virtual uint8_t ReadByte() = 0;
  // The same as ReadByte, without a call while a buffered source still holds bytes.
  uint8_t NextByte() {
    if (FNext != FLimit) {
      ++FBytesRead;
      return *FNext++;
    }
    return ReadByte();
  }
  // For a reader that takes buffered bytes itself: the bytes buffered and not yet taken (up to
  // Limit), and marking those before Next as taken (counted as read).
  const uint8_t* Buffered(const uint8_t*& Limit) const {
    Limit = FLimit;
    return FNext;
  }
  void Taken(const uint8_t* Next) {
    FBytesRead += static_cast<uint32_t>(Next - FNext);
    FNext = Next;
  }
  virtual void WriteByte(uint8_t Value) = 0;
  virtual void Flush() = 0;

  uint32_t BytesRead() const { return FBytesRead; }
  uint32_t BytesWritten() const { return FBytesWritten; }
  bool EndFlag() const { return FEnd; }
  uint32_t Size() const { return FSize; }

 protected:
  uint32_t FBytesRead = 0;
  uint32_t FBytesWritten = 0;
  bool FEnd = false;
  uint32_t FSize = 0;
  // Bytes buffered for reading and not yet taken (none: both equal).
  const uint8_t* FNext = nullptr;
  const uint8_t* FLimit = nullptr;
};

// A file written through a 10,000-byte buffer, or read through one of 64 KiB (a system call
// per buffer costs more than the text it brings). Mode 0 opens an existing file for reading
// (other writers denied), mode 1 creates or empties it for writing.
class TFileProcess : public TMemProcess {
 public:
  static constexpr uint32_t kBufferSize = 10000;
  static constexpr uint32_t kReadBufferSize = 65536;
  static constexpr uint32_t kWriteLimit = 100000000;

  TFileProcess(const vcl::String& FileName, int Mode);
  ~TFileProcess() override;
  uint8_t ReadByte() override;
  void WriteByte(uint8_t Value) override;
  void Flush() override;

 private:
  vcl::THandle FHandle = vcl::INVALID_HANDLE_VALUE;
  bool FWriting = false;
  uint32_t FCount = 0;  // bytes waiting to be written
  std::vector<uint8_t> FBuffer;
};

// Reads a stream one byte at a time (the stream stays the caller's).
class TStreamProcess : public TMemProcess {
 public:
  explicit TStreamProcess(vcl::TStream& Stream);
  ~TStreamProcess() override;
  uint8_t ReadByte() override;
  void WriteByte(uint8_t Value) override;
  void Flush() override;

 private:
  vcl::TStream& FStream;
};

// ============================================================ sparse image

class TByteCollection : public vcl::TObject {
 public:
  TByteCollection();
  TByteCollection(const TByteCollection& Other);
  TByteCollection& operator=(const TByteCollection& Other);
  ~TByteCollection() override;

  // False when memory runs out.
  bool Add(uint32_t Address, uint8_t Value);
  // The same as adding Count bytes one after the other from Address (which the caller keeps
  // within 32 bits); false when memory runs out.
  bool AddRun(uint32_t Address, const uint8_t* Values, size_t Count);
  // False when no block holds the address.
  bool GetByte(uint32_t Address, uint8_t& Value) const;
  // Block navigation: make the first, the following or the last block current.
  bool FirstBlock();
  bool NextBlock();
  bool LastBlock();
  // First and last address of the current block (0 when there is none).
  uint32_t BlockFirstAddress() const;
  uint32_t BlockLastAddress() const;
  void Clear();
  void Swap(TByteCollection& Other);

  uint32_t Count() const { return FCount; }
  uint32_t MaxAddress() const { return FMaxAddress; }
  size_t BlockCount() const { return FBlockCount; }
  // The first block starting above Address, or none; for walking the image in order.
  bool NextBlockAfter(uint32_t Address, uint32_t& First) const;

 private:
  // One block: a run of consecutive bytes from First. Up to eight bytes live in the block
  // itself, longer runs in a buffer that doubles when full, so that a file of scattered short
  // records costs a few dozen bytes per record and a long run at most twice its length.
  struct Run {
    static constexpr uint32_t kInline = 8;
    uint32_t First = 0;
    uint32_t Size = 0;
    // From malloc, so that growing a long run can move its pages instead of copying them.
    struct Free {
      void operator()(uint8_t* P) const noexcept;
    };
    std::unique_ptr<uint8_t, Free> Heap;  // null while the bytes fit inline
    uint8_t Inline[kInline] = {};

    Run(uint32_t AFirst, uint8_t Value);
    Run(const Run& Other);
    Run& operator=(const Run& Other);
    Run(Run&&) noexcept = default;
    Run& operator=(Run&&) noexcept = default;
    uint8_t* Data() { return Heap ? Heap.get() : Inline; }
    const uint8_t* Data() const { return Heap ? Heap.get() : Inline; }
    uint64_t Last() const { return uint64_t{First} + Size - 1; }
    bool Holds(uint32_t Address) const { return Address >= First && Address <= Last(); }
    // Appends one byte, or Count bytes; throws std::bad_alloc when memory runs out.
    void Push(uint8_t Value);
    void Append(const uint8_t* Values, size_t Count);
    // Makes room for Capacity bytes, keeping the Size bytes held.
    void Grow(size_t Capacity);
  };
  // Blocks sorted by first address, in chunks of at most kChunkMax, so inserting a block in the
  // middle of a large image moves at most one chunk.
  using Chunk = std::vector<Run>;
  static constexpr size_t kChunkMax = 1024;
  struct Pos {
    size_t C = SIZE_MAX;  // SIZE_MAX: no block
    size_t I = 0;
    bool Valid() const { return C != SIZE_MAX; }
  };

  Run* At(Pos P) { return P.Valid() ? &FChunks[P.C][P.I] : nullptr; }
  const Run* At(Pos P) const { return P.Valid() ? &FChunks[P.C][P.I] : nullptr; }
  Pos Following(Pos P) const;
  // The last block starting at or below Address, or none.
  Pos LastAtOrBelow(uint32_t Address) const;
  // The block holding Address, or none; the current block is tried first.
  Pos Holding(uint32_t Address) const;
  // Inserts a block of one byte right after P (at the very start when P is none).
  Pos InsertAfter(Pos P, uint32_t Address, uint8_t Value);

  std::vector<Chunk> FChunks;
  mutable Pos FCurrent;
  size_t FBlockCount = 0;
  uint32_t FCount = 0;
  uint32_t FMaxAddress = 0;
};

// ============================================================ reader and writer

using TCheckSumErrorEvent = std::function<void(vcl::TObject* Sender, bool& Cancel)>;
using TBeforeReadFile = std::function<void(vcl::TObject* Sender, bool& Cancel)>;
using TAfterReadFile = std::function<void(vcl::TObject* Sender, uint32_t& BytesReaded)>;
using TBeforeReadByte = std::function<void(vcl::TObject* Sender, uint32_t Address, bool& Append,
                                           uint8_t& Value, bool& Cancel)>;
using TAfterReadByte =
    std::function<void(vcl::TObject* Sender, uint32_t BytesReaded, bool& Skip, uint8_t& Value)>;
using TBeforeSaveFile = std::function<void(vcl::TObject* Sender, bool& Cancel)>;
using TAfterSaveFile = std::function<void(vcl::TObject* Sender, uint32_t& BytesSaved)>;
using TBeforeSaveByte = std::function<void(vcl::TObject* Sender, uint32_t Address, bool& Skip,
                                           uint8_t& Value, bool& Cancel)>;
using TAfterSaveByte = std::function<void(vcl::TObject* Sender, bool& Cancel)>;
using TProgressChange =
    std::function<void(vcl::TObject* Sender, int Value, const vcl::String& Msg, bool& Cancel)>;

// An error in the contents of a HEX file.
class EHexFileError : public vcl::Exception {
 public:
  using vcl::Exception::Exception;
  ~EHexFileError() override;
};

// A component: an owner (a form, a data module) frees it; events name it as their Sender.
class TNewCustomHexFile : public vcl::TComponent {
 public:
  explicit TNewCustomHexFile(vcl::TComponent* AOwner = nullptr);
  ~TNewCustomHexFile() override;

  // True when the file was read whole into Image. False (Image unchanged) when an event
  // cancelled or the source is empty; errors raise EHexFileError (EConvertError for a
  // non-hexadecimal digit) and leave Image unchanged.
  virtual bool ReadFromFile(const vcl::String& FileName, TByteCollection& Image) = 0;
  virtual bool ReadFromStream(vcl::TStream& Stream, TByteCollection& Image) = 0;
  // False when an event cancelled or the image is empty; a failure while writing raises.
  virtual bool SaveToFile(const vcl::String& FileName, TByteCollection& Image) = 0;

  TCheckSumErrorEvent OnCheckSumErrorEvent;
  TBeforeReadFile OnBeforeReadFile;
  TAfterReadFile OnAfterReadFile;
  TBeforeReadByte OnBeforeReadByte;  // never fired
  TAfterReadByte OnAfterReadByte;
  TBeforeSaveFile OnBeforeSaveFile;
  TAfterSaveFile OnAfterSaveFile;
  TBeforeSaveByte OnBeforeSaveByte;
  TAfterSaveByte OnAfterSaveByte;  // never fired
  TProgressChange OnProgressChange;

  uint8_t FillByte = 255;
  uint8_t RecordLength = 16;
  uint32_t AddressOffset = 0;

 protected:
  // Fires OnProgressChange when Percent differs from Last; true when the handler cancelled.
  bool Progress(int Percent, int& Last, const char* Msg);
  // The byte source or sink of the running operation.
  std::unique_ptr<TMemProcess> FProcess;
};

class TNewIntelFile : public TNewCustomHexFile {
 public:
  explicit TNewIntelFile(vcl::TComponent* AOwner = nullptr);
  ~TNewIntelFile() override;
  bool ReadFromFile(const vcl::String& FileName, TByteCollection& Image) override;
  bool ReadFromStream(vcl::TStream& Stream, TByteCollection& Image) override;
  bool SaveToFile(const vcl::String& FileName, TByteCollection& Image) override;

 protected:
  // Reads record types 00, 01, 02, 04 and 05 from the current byte source.
  bool ReadHex(TByteCollection& Image);

 private:
  bool ReadFrom(std::unique_ptr<TMemProcess> Source, TByteCollection& Image);
  bool WriteHex(TMemProcess& Sink, TByteCollection& Image);
};
