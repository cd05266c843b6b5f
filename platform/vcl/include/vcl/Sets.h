// Small value sets over an enum (the platform's "set of" types: shift state, anchors, font
// styles, options, buttons). Enumerators must be below 64.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vcl {

// Keeps a set of enumerators in one 64-bit mask, so union, difference and intersection are single
// bitwise operations that return new sets, while Include and Exclude change the set in place and
// can be chained.
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr TSet& Include(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr TSet& Exclude(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSet operator+(TSet o) const { return FromBits(bits_ | o.bits_); }
  // Members of o that are absent here have no effect: {0,1} - {1,2} is 0b011 & ~0b110 = 0b001,
  // leaving {0}.
  constexpr TSet operator-(TSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr TSet operator*(TSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr TSet& operator<<(E e) { return Include(e); }
  constexpr TSet& operator>>(E e) { return Exclude(e); }
  constexpr bool operator==(const TSet&) const = default;
  constexpr uint64_t Bits() const { return bits_; }
  static constexpr TSet FromBits(uint64_t b) {
    TSet s;
    s.bits_ = b;
    return s;
  }

 private:
  // The one is 64 bits wide before shifting; a plain int could not reach enumerators from 32 up.
  static constexpr uint64_t Bit(E e) { return uint64_t{1} << static_cast<unsigned>(e); }
  uint64_t bits_ = 0;
};

}  // namespace vcl
