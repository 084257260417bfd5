#pragma once
// A small set type over an unscoped enumeration with a fixed underlying type,
// the way the component model's sets (TLibraryKinds, TSeekFlags) are used.
#include <cstdint>
#include <initializer_list>

template <typename E, typename Bits = uint32_t>
class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) FBits |= Bit(e);
  }
  static constexpr TSet FromBits(Bits bits) { TSet s; s.FBits = bits; return s; }

  constexpr bool Contains(E e) const { return (FBits & Bit(e)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr Bits ToBits() const { return FBits; }
  constexpr TSet& Include(E e) { FBits |= Bit(e); return *this; }
  constexpr TSet& Exclude(E e) { FBits &= static_cast<Bits>(~Bit(e)); return *this; }
  constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & static_cast<Bits>(~o.FBits)); }
  constexpr bool operator==(const TSet&) const = default;

private:
  static constexpr Bits Bit(E e) { return static_cast<Bits>(Bits{1} << static_cast<int>(e)); }
  Bits FBits = 0;
};
