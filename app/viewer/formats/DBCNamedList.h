// An owning list of database objects keyed by name: insertion order, duplicate names allowed,
// lookups exact or without regard to case. Items are freed with the list.
//
// The key is fixed when the item is added (renaming the item later leaves it alone). All keys
// of a list lie one after another in one text, so a long name costs no allocation of its own
// and an entry is a small record.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vcl/SysUtils.h"

template <class T>
class TDBCNamedList {
public:
  // Appends Item under Name and returns it.
  T* Add(std::string_view Name, std::unique_ptr<T> Item) {
    T* p = Item.get();
    if (FItems.empty()) {
      FItems.reserve(kFirstCapacity);
      FKeys.reserve(kFirstCapacity * Name.size());
    }
    FItems.push_back({FKeys.size(), Name.size(), std::move(Item)});
    FKeys.append(Name);
    return p;
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Null for an index out of range.
  T* Get(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].Item.get() : nullptr;
  }
  std::string_view NameAt(int Index) const { return KeyOf(FItems.at(static_cast<size_t>(Index))); }
  // First (or last) item whose key equals Name, exactly or without regard to ASCII case.
  T* FindFirst(std::string_view Name, bool IgnoreCase = false) const {
    for (const auto& e : FItems)
      if (Matches(e, Name, IgnoreCase)) return e.Item.get();
    return nullptr;
  }
  T* FindLast(std::string_view Name, bool IgnoreCase = false) const {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
      if (Matches(*it, Name, IgnoreCase)) return it->Item.get();
    return nullptr;
  }
  void Clear() {
    FItems.clear();
    FKeys.clear();
  }

private:
  struct TEntry {
    size_t KeyOffset;
    size_t KeyLength;
    std::unique_ptr<T> Item;
  };

public:
  // Range over the items in order.
  class iterator {
  public:
    using Base = typename std::vector<TEntry>::const_iterator;
    explicit iterator(Base b) : FIt(b) {}
    T* operator*() const { return FIt->Item.get(); }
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
  // Room for this many items (and keys as long as the first) on the first Add: most lists stay
  // within it, and the small growth steps before it would each move the list.
  static constexpr size_t kFirstCapacity = 8;

  std::string_view KeyOf(const TEntry& E) const {
    return std::string_view(FKeys).substr(E.KeyOffset, E.KeyLength);
  }
  bool Matches(const TEntry& E, std::string_view Name, bool IgnoreCase) const {
    if (E.KeyLength != Name.size()) return false;
    std::string_view key = KeyOf(E);
    return IgnoreCase ? vcl::SameText(key, Name) : key == Name;
  }
  std::vector<TEntry> FItems;
  std::string FKeys;  // the keys of FItems, one after another
};
