// An owning list of database objects keyed by name: insertion order, duplicate names allowed,
// lookups exact or without regard to case. Items are freed with the list.
//
// The key is fixed when the item is added (renaming the item later leaves it alone). All keys
// of a list lie one after another in one text, so a long name costs no allocation of its own
// and an entry is a small record. Items made by Emplace live in blocks the list owns, so a
// list of many small items costs a few allocations rather than one per item.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vcl/SysUtils.h"

// Objects made one after another in blocks of growing size (4, 8, ... 64 objects): their
// addresses never change, and they are destroyed together by Clear or with the store.
template <class T>
class TDBCBlockStore {
 public:
  TDBCBlockStore() = default;
  TDBCBlockStore(const TDBCBlockStore&) = delete;
  TDBCBlockStore& operator=(const TDBCBlockStore&) = delete;
  TDBCBlockStore(TDBCBlockStore&& O) noexcept : FLast(std::exchange(O.FLast, nullptr)) {}
  TDBCBlockStore& operator=(TDBCBlockStore&& O) noexcept {
    if (this != &O) {
      Clear();
      FLast = std::exchange(O.FLast, nullptr);
    }
    return *this;
  }
  ~TDBCBlockStore() { Clear(); }

  // Room for Count objects in one block, when nothing has been made yet: a list whose size is
  // known ahead then costs one allocation instead of one per growth step.
  void Reserve(size_t Count) {
    if (FLast || Count <= kFirstBlock) return;
    Grow(static_cast<uint32_t>(std::min<size_t>(Count, kLargestReserve)));
  }
  // A new object made from Args.
  template <class... A>
  T* Make(A&&... Args) {
    if (!FLast || FLast->Used == FLast->Capacity) Grow();
    T* p = ::new (static_cast<void*>(FLast->Slot(FLast->Used))) T(std::forward<A>(Args)...);
    ++FLast->Used;
    return p;
  }
  void Clear() noexcept {
    while (FLast) {
      TBlock* b = FLast;
      FLast = b->Previous;
      // The objects are exactly T (made here), so the destructor is called directly.
      for (uint32_t i = 0; i < b->Used; ++i)
        std::launder(reinterpret_cast<T*>(b->Slot(i)))->T::~T();
      ::operator delete(static_cast<void*>(b));
    }
  }

 private:
  static constexpr uint32_t kFirstBlock = 4, kLargestBlock = 64, kLargestReserve = 1024;
  struct TBlock {
    TBlock* Previous;
    uint32_t Capacity;
    uint32_t Used;
    std::byte* Slot(uint32_t I) {
      return reinterpret_cast<std::byte*>(this) + kHeader + size_t{I} * sizeof(T);
    }
  };
  static constexpr size_t kHeader = (sizeof(TBlock) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "blocks have the default alignment");

  void Grow() { Grow(FLast ? std::min(FLast->Capacity * 2, kLargestBlock) : kFirstBlock); }
  void Grow(uint32_t capacity) {
    auto* b = static_cast<TBlock*>(::operator new (kHeader + size_t{capacity} * sizeof(T)));
    b->Previous = FLast;
    b->Capacity = capacity;
    b->Used = 0;
    FLast = b;
  }
  TBlock* FLast = nullptr;  // the newest block; each links to the one before
};

// A growing array of trivially copyable records that keeps its first few records in place:
// most lists of a database (a signal's value descriptions, a small message's signals) stay
// within them and cost no allocation for their entries.
template <class E, size_t N>
class TDBCSmallArray {
  static_assert(std::is_trivially_copyable_v<E>, "records are moved as bytes");

 public:
  TDBCSmallArray() = default;
  TDBCSmallArray(const TDBCSmallArray&) = delete;
  TDBCSmallArray& operator=(const TDBCSmallArray&) = delete;
  TDBCSmallArray(TDBCSmallArray&& O) noexcept { Take(O); }
  TDBCSmallArray& operator=(TDBCSmallArray&& O) noexcept {
    if (this != &O) {
      Free();
      Take(O);
    }
    return *this;
  }
  ~TDBCSmallArray() { Free(); }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  const E* begin() const { return FData; }
  const E* end() const { return FData + FSize; }
  const E& operator[](size_t I) const { return FData[I]; }
  const E& at(size_t I) const {
    if (I >= FSize) throw std::out_of_range("TDBCSmallArray::at");
    return FData[I];
  }
  void push_back(const E& Item) {
    if (FSize == FCapacity) Grow(FCapacity * 2);
    FData[FSize++] = Item;
  }
  // Room for Count records; the records stay.
  void reserve(size_t Count) {
    if (Count > FCapacity) Grow(Count);
  }
  // Empty, the inline room in use again.
  void clear() noexcept {
    Free();
    FData = FInline;
    FCapacity = N;
    FSize = 0;
  }

 private:
  void Grow(size_t Capacity) {
    E* data = static_cast<E*>(::operator new(Capacity * sizeof(E)));
    std::memcpy(static_cast<void*>(data), FData, FSize * sizeof(E));
    Free();
    FData = data;
    FCapacity = Capacity;
  }
  void Free() noexcept {
    if (FData != FInline) ::operator delete(static_cast<void*>(FData));
  }
  void Take(TDBCSmallArray& O) noexcept {
    FSize = O.FSize;
    FCapacity = O.FCapacity;
    if (O.FData == O.FInline) {
      FData = FInline;
      std::memcpy(static_cast<void*>(FInline), O.FInline, O.FSize * sizeof(E));
    } else {
      FData = O.FData;
    }
    O.FData = O.FInline;
    O.FCapacity = N;
    O.FSize = 0;
  }
  E* FData = FInline;
  size_t FSize = 0;
  size_t FCapacity = N;
  E FInline[N];
};

template <class T>
class TDBCNamedList {
 public:
  TDBCNamedList() = default;
  TDBCNamedList(const TDBCNamedList&) = delete;
  TDBCNamedList& operator=(const TDBCNamedList&) = delete;
  TDBCNamedList(TDBCNamedList&& O) noexcept
      : FItems(std::move(O.FItems)),
        FKeys(std::move(O.FKeys)),
        FOwned(std::move(O.FOwned)),
        FStore(std::move(O.FStore)) {
    O.Clear();
  }
  TDBCNamedList& operator=(TDBCNamedList&& O) noexcept {
    if (this != &O) {
      Clear();
      FItems = std::move(O.FItems);
      FKeys = std::move(O.FKeys);
      FOwned = std::move(O.FOwned);
      FStore = std::move(O.FStore);
      O.Clear();
    }
    return *this;
  }
  ~TDBCNamedList() = default;

  // Appends Item under Name and returns it.
  T* Add(std::string_view Name, std::unique_ptr<T> Item) {
    T* p = Item.get();
    FOwned.push_back(std::move(Item));
    Append(Name, p);
    return p;
  }
  // Appends a new item made in the list's own storage under Name and returns it.
  T* Emplace(std::string_view Name) {
    T* p = FStore.Make();
    Append(Name, p);
    return p;
  }
  // Room for Count items made by Emplace whose keys are about KeyLength long, when the list is
  // still empty.
  void Reserve(size_t Count, size_t KeyLength) {
    if (!FItems.empty()) return;
    FItems.reserve(Count);
    FKeys.reserve(Count * KeyLength);
    FStore.Reserve(Count);
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Null for an index out of range.
  T* Get(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].Item : nullptr;
  }
  std::string_view NameAt(int Index) const {
    const size_t i = static_cast<size_t>(Index);
    FItems.at(i);  // out of range throws, as a vector does
    return KeyAt(i);
  }
  // First (or last) item whose key equals Name, exactly or without regard to ASCII case.
  T* FindFirst(std::string_view Name, bool IgnoreCase = false) const {
    size_t begin = 0;
    for (const auto& e : FItems) {
      if (Matches(begin, e.KeyEnd, Name, IgnoreCase)) return e.Item;
      begin = e.KeyEnd;
    }
    return nullptr;
  }
  T* FindLast(std::string_view Name, bool IgnoreCase = false) const {
    for (size_t i = FItems.size(); i-- > 0;)
      if (Matches(i ? FItems[i - 1].KeyEnd : 0, FItems[i].KeyEnd, Name, IgnoreCase))
        return FItems[i].Item;
    return nullptr;
  }
  void Clear() noexcept {
    FItems.clear();
    FKeys.clear();
    FOwned.clear();
    FStore.Clear();
  }

 private:
  // An item's key runs from the end of the key before it to KeyEnd in FKeys.
  struct TEntry {
    size_t KeyEnd;
    T* Item;
  };
  // The entry is the last step: a failure before it leaves the item where it was made (the
  // caller's list of its own or FStore), to be freed with the list.
  void Append(std::string_view Name, T* Item) {
    if (FItems.empty()) FKeys.reserve(kFirstCapacity * Name.size());
    FKeys.append(Name);
    FItems.push_back({FKeys.size(), Item});
  }

 public:
  // Range over the items in order.
  class iterator {
   public:
    using Base = const TEntry*;
    explicit iterator(Base b) : FIt(b) {}
    T* operator*() const { return FIt->Item; }
    iterator& operator++() {
      ++FIt;
      return *this;
    }
    bool operator!=(const iterator& o) const { return FIt != o.FIt; }

   private:
    Base FIt;
  };
  iterator begin() const { return iterator(FItems.begin()); }
  iterator end() const { return iterator(FItems.end()); }

 private:
  // Room for keys of this many items as long as the first on the first Add: most lists stay
  // within it, and the small growth steps before it would each move the keys.
  static constexpr size_t kFirstCapacity = 8;
  // Entries kept in the list itself before the first allocation.
  static constexpr size_t kInlineEntries = 4;

  std::string_view KeyAt(size_t I) const {
    const size_t begin = I ? FItems[I - 1].KeyEnd : 0;
    return std::string_view(FKeys).substr(begin, FItems[I].KeyEnd - begin);
  }
  bool Matches(size_t Begin, size_t End, std::string_view Name, bool IgnoreCase) const {
    if (End - Begin != Name.size()) return false;
    std::string_view key(FKeys.data() + Begin, End - Begin);
    return IgnoreCase ? vcl::SameText(key, Name) : key == Name;
  }
  TDBCSmallArray<TEntry, kInlineEntries> FItems;
  std::string FKeys;                       // the keys of FItems, one after another
  std::vector<std::unique_ptr<T>> FOwned;  // the items given to Add
  TDBCBlockStore<T> FStore;                // the items made by Emplace
};
