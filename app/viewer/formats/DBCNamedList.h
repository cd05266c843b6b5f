// An owning list of database objects keyed by name: insertion order, duplicate names allowed,
// lookups exact or without regard to case. Items are freed with the list.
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
  T* Add(std::string Name, std::unique_ptr<T> Item) {
    T* p = Item.get();
    FItems.emplace_back(std::move(Name), std::move(Item));
    return p;
  }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Null for an index out of range.
  T* Get(int Index) const {
    return Index >= 0 && Index < Count() ? FItems[static_cast<size_t>(Index)].second.get() : nullptr;
  }
  const std::string& NameAt(int Index) const { return FItems.at(static_cast<size_t>(Index)).first; }
  // First (or last) item whose key equals Name, exactly or without regard to ASCII case.
  T* FindFirst(std::string_view Name, bool IgnoreCase = false) const {
    for (const auto& e : FItems)
      if (Matches(e.first, Name, IgnoreCase)) return e.second.get();
    return nullptr;
  }
  T* FindLast(std::string_view Name, bool IgnoreCase = false) const {
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
      if (Matches(it->first, Name, IgnoreCase)) return it->second.get();
    return nullptr;
  }
  void Clear() { FItems.clear(); }

  // Range over the items in order.
  class iterator {
  public:
    using Base = typename std::vector<std::pair<std::string, std::unique_ptr<T>>>::const_iterator;
    explicit iterator(Base b) : FIt(b) {}
    T* operator*() const { return FIt->second.get(); }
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
  static bool Matches(const std::string& Key, std::string_view Name, bool IgnoreCase) {
    return IgnoreCase ? vcl::SameText(Key, Name) : Key == Name;
  }
  std::vector<std::pair<std::string, std::unique_ptr<T>>> FItems;
};
