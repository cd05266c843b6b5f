// A list of texts that keeps a single text without an allocation of its own: most signals have
// one receiver, and a vector would cost one allocation per signal for it. It reads like a
// vector of strings (size, index, range-for, comparison with a vector).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TDBCStrings {
 public:
  using value_type = std::string;
  using iterator = std::string*;
  using const_iterator = const std::string*;
  using size_type = size_t;

  TDBCStrings() = default;
  TDBCStrings(std::initializer_list<std::string> Items) { assign(Items.begin(), Items.end()); }
  TDBCStrings(const std::vector<std::string>& Items) { assign(Items.begin(), Items.end()); }
  TDBCStrings(const TDBCStrings&) = default;
  TDBCStrings& operator=(const TDBCStrings&) = default;
  TDBCStrings(TDBCStrings&& O) noexcept
      : FOne(std::move(O.FOne)),
        FMore(std::move(O.FMore)),
        FHasOne(std::exchange(O.FHasOne, false)) {
    O.FMore.clear();
  }
  TDBCStrings& operator=(TDBCStrings&& O) noexcept {
    if (this != &O) {
      FOne = std::move(O.FOne);
      FMore = std::move(O.FMore);
      FHasOne = std::exchange(O.FHasOne, false);
      O.FMore.clear();
    }
    return *this;
  }

  size_t size() const { return FMore.empty() ? (FHasOne ? 1 : 0) : FMore.size(); }
  bool empty() const { return size() == 0; }
  std::string* begin() { return FMore.empty() ? &FOne : FMore.data(); }
  std::string* end() { return begin() + size(); }
  const std::string* begin() const { return FMore.empty() ? &FOne : FMore.data(); }
  const std::string* end() const { return begin() + size(); }
  std::string& operator[](size_t I) { return begin()[I]; }
  const std::string& operator[](size_t I) const { return begin()[I]; }
  const std::string& front() const { return *begin(); }
  const std::string& back() const { return end()[-1]; }

  template <class... A>
  std::string& emplace_back(A&&... Args) {
    if (FMore.empty() && !FHasOne) {
      FOne = std::string(std::forward<A>(Args)...);
      FHasOne = true;
      return FOne;
    }
    if (FMore.empty()) {
      // The second text: both move into the vector.
      std::string next(std::forward<A>(Args)...);
      FMore.reserve(4);
      FMore.push_back(std::move(FOne));
      FMore.push_back(std::move(next));
      FOne = std::string();
      FHasOne = false;
      return FMore.back();
    }
    return FMore.emplace_back(std::forward<A>(Args)...);
  }
  void push_back(const std::string& S) { emplace_back(S); }
  void push_back(std::string&& S) { emplace_back(std::move(S)); }
  void clear() {
    FOne.clear();
    FMore.clear();
    FHasOne = false;
  }
  template <class It>
  void assign(It First, It Last) {
    clear();
    for (; First != Last; ++First) emplace_back(*First);
  }
  operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }

  friend bool operator==(const TDBCStrings& A, const TDBCStrings& B) {
    return Equal(A, B.begin(), B.size());
  }
  friend bool operator==(const TDBCStrings& A, const std::vector<std::string>& B) {
    return Equal(A, B.data(), B.size());
  }

 private:
  static bool Equal(const TDBCStrings& A, const std::string* B, size_t N) {
    if (A.size() != N) return false;
    for (size_t i = 0; i < N; ++i)
      if (A[i] != B[i]) return false;
    return true;
  }
  std::string FOne;                // the only text while FMore is empty and FHasOne is set
  std::vector<std::string> FMore;  // every text once there are two or more
  bool FHasOne = false;
};
