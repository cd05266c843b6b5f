// Classes: pointer lists, string lists and streams with the platform's semantics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "vcl/SysUtils.h"
#include "vcl/System.h"

namespace vcl {

// Event handler with the sender: assign a lambda or a bound member function.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// ============================================================ TList

// List of untyped pointers; it owns nothing.
class TList : public TObject {
 public:
  ~TList() override;
  int Add(void* Item);
  void Insert(int Index, void* Item);
  // EListError "List index out of bounds (n)" for a bad index.
  void Delete(int Index);
  // Index of the item removed, -1 when absent.
  int Remove(void* Item);
  // Removes the item without notification; returns it, or nullptr when absent.
  void* Extract(void* Item);
  int IndexOf(void* Item) const;
  virtual void Clear();
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  // Removes nullptr entries.
  void Pack();
  // Sorts with a comparer returning <0, 0, >0.
  void Sort(const std::function<int(void*, void*)>& Compare);
  void* First() const;
  void* Last() const;
  int Count() const { return static_cast<int>(items_.size()); }
  void SetCount(int NewCount);
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  void SetCapacity(int NewCapacity);
  void* Get(int Index) const;
  void Put(int Index, void* Item);
  void* operator[](int Index) const { return Get(Index); }
  template <class T>
  T* At(int Index) const {
    return static_cast<T*>(Get(Index));
  }

 protected:
  enum TListNotification { lnAdded, lnExtracted, lnDeleted };
  // Called for every item that joins or leaves the list.
  virtual void Notify(void* Ptr, TListNotification Action);
  void CheckIndex(int Index, int Limit) const;

 private:
  std::vector<void*> items_;
};

// ============================================================ TStrings / TStringList

class TStream;

// Abstract list of strings with an object per entry; the name=value, delimited and text views.
class TStrings : public TObject {
 public:
  ~TStrings() override;

  virtual int GetCount() const = 0;
  virtual String Get(int Index) const = 0;
  virtual void Put(int Index, const String& S);
  virtual TObject* GetObject(int Index) const;
  virtual void PutObject(int Index, TObject* AObject);
  virtual void Insert(int Index, const String& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;

  int Count() const { return GetCount(); }
  String operator[](int Index) const { return Get(Index); }
  String Strings(int Index) const { return Get(Index); }
  TObject* Objects(int Index) const { return GetObject(Index); }

  virtual int Add(const String& S);
  virtual int AddObject(const String& S, TObject* AObject);
  void InsertObject(int Index, const String& S, TObject* AObject);
  void Append(const String& S) { Add(S); }
  void AddStrings(const TStrings& Strings);
  virtual void Assign(const TStrings& Source);
  virtual int IndexOf(std::string_view S) const;
  int IndexOfName(std::string_view Name) const;
  int IndexOfObject(const TObject* AObject) const;
  virtual void Exchange(int Index1, int Index2);
  // Moves entry and object (a list that owns its objects must override it so none is freed).
  virtual void Move(int CurIndex, int NewIndex);
  bool Equals(const TStrings& Strings) const;
  virtual void BeginUpdate();
  virtual void EndUpdate();

  // name=value entries (NameValueSeparator). Names(i) is "" for an entry without separator.
  String Names(int Index) const;
  String ValueFromIndex(int Index) const;
  void SetValueFromIndex(int Index, const String& Value);
  // "" when the name is absent; setting "" removes the entry, setting a new name appends it.
  String Values(std::string_view Name) const;
  void SetValues(std::string_view Name, const String& Value);
  char NameValueSeparator = '=';

  // Entries joined by Delimiter; entries with blanks, delimiters, quotes or control characters
  // are quoted with QuoteChar (unless StrictDelimiter). Setting parses the same form: quoted
  // entries with doubled inner quotes; without StrictDelimiter blanks also separate entries.
  String DelimitedText() const;
  void SetDelimitedText(std::string_view Value);
  // DelimitedText with ',' and '"' (and blanks separating), whatever the Delimiter settings.
  String CommaText() const;
  void SetCommaText(std::string_view Value);
  char Delimiter = ',';
  char QuoteChar = '"';
  bool StrictDelimiter = false;
  // Every entry followed by LineBreak (CR LF).
  String Text() const;
  // Splits at CR LF, CR or LF; a final line break makes no empty entry.
  void SetText(std::string_view Value);
  String LineBreak = "\r\n";

  // Raise EFOpenError / EFCreateError (and EReadError / EWriteError) on failure.
  virtual void LoadFromFile(const String& FileName);
  virtual void SaveToFile(const String& FileName) const;
  virtual void LoadFromStream(TStream& Stream);
  virtual void SaveToStream(TStream& Stream) const;

  int UpdateCount() const { return updateCount_; }

 protected:
  // Called with true when the first BeginUpdate starts, false when the last EndUpdate ends.
  virtual void SetUpdateState(bool Updating);
  [[noreturn]] void Error(const String& Msg, int Data) const;
  // Compare used by IndexOf/IndexOfName (ASCII without case unless overridden).
  virtual int CompareStrings(std::string_view S1, std::string_view S2) const;

 private:
  int updateCount_ = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// The string list: sorted on demand (by CompareText unless CaseSensitive), duplicates handled as
// set, case-insensitive lookups by default, optional ownership of the objects.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  explicit TStringList(bool OwnsObjects) : ownsObjects_(OwnsObjects) {}
  ~TStringList() override;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int GetCount() const override { return static_cast<int>(items_.size()); }
  String Get(int Index) const override;
  void Put(int Index, const String& S) override;
  TObject* GetObject(int Index) const override;
  void PutObject(int Index, TObject* AObject) override;
  // Insert into a sorted list raises EStringListError "Operation not allowed on sorted list".
  void Insert(int Index, const String& S) override;
  void InsertObject(int Index, const String& S, TObject* AObject);
  void Delete(int Index) override;
  void Clear() override;
  int Add(const String& S) override;
  int AddObject(const String& S, TObject* AObject) override;
  int IndexOf(std::string_view S) const override;
  void Exchange(int Index1, int Index2) override;
  void Move(int CurIndex, int NewIndex) override;

  // Binary search of a sorted list: true and the index when found, else false and the index
  // where S would go.
  bool Find(std::string_view S, int& Index) const;
  virtual void Sort();
  // Sorts with List and two indexes, returning <0, 0, >0.
  void CustomSort(const std::function<int(TStringList& List, int Index1, int Index2)>& Compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }
  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool Value);
  bool OwnsObjects() const { return ownsObjects_; }
  void SetOwnsObjects(bool Value) { ownsObjects_ = Value; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool Updating) override;
  int CompareStrings(std::string_view S1, std::string_view S2) const override;
  virtual void Changed();
  virtual void Changing();

 private:
  struct Item {
    String S;
    TObject* Obj = nullptr;
  };
  void InsertItem(int Index, const String& S, TObject* AObject);
  void QuickSort(const std::function<int(int, int)>& Compare);
  std::vector<Item> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
  bool caseSensitive_ = false;
  bool ownsObjects_ = false;
};

// ============================================================ streams

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

// Byte stream with 64-bit positions.
class TStream : public TObject {
 public:
  ~TStream() override;
  // Bytes actually read / written (0 at the end or on failure).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // New position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // EReadError "Stream read error" / EWriteError "Stream write error" when short.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source (all of it from its start when Count is 0); bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
  int64_t Position();
  void SetPosition(int64_t Pos);
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);
};

// Stream over an open file handle (FileOpen/FileCreate); it does not close the handle.
class THandleStream : public TStream {
 public:
  explicit THandleStream(THandle AHandle) : handle_(AHandle) {}
  ~THandleStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  THandle Handle() const { return handle_; }

 protected:
  THandle handle_;
};

// File stream: Mode is fmCreate or an fmOpen* access mode, or-ed with an fmShare* mode that
// other openers of the same file in this process and others must respect. Raises EFCreateError
// "Cannot create file \"name\". <reason>" or EFOpenError "Cannot open file \"name\". <reason>".
class TFileStream : public THandleStream {
 public:
  TFileStream(const String& AFileName, uint32_t Mode);
  ~TFileStream() override;
  const String& FileName() const { return fileName_; }

 private:
  String fileName_;
};

// Stream over a growable block of memory.
class TMemoryStream : public TStream {
 public:
  ~TMemoryStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t NewSize) override;
  void Clear();
  void* Memory() { return data_.data(); }
  const void* Memory() const { return data_.data(); }
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream);
  void LoadFromFile(const String& FileName);
  void SaveToFile(const String& FileName);

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

// Stream over a string of bytes.
class TStringStream : public TStream {
 public:
  explicit TStringStream(String AString = {}) : data_(std::move(AString)) {}
  ~TStringStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t NewSize) override;
  const String& DataString() const { return data_; }
  String ReadString(int64_t Count);
  void WriteString(std::string_view S);

 private:
  String data_;
  int64_t pos_ = 0;
};

}  // namespace vcl
