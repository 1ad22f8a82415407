// Byte searches over text read eight bytes at a time, for the writers'
// hot loops (which bytes need quoting, escaping or a slow path).
//
// Pure inline functions; any thread.
#ifndef KESTROM_BASE_BYTE_SCAN_H_
#define KESTROM_BASE_BYTE_SCAN_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrom {

inline constexpr uint64_t kEachByte = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is zero.
inline uint64_t ZeroByteIn(uint64_t word) { return (word - kEachByte) & ~word & kHighBits; }

// The bytes of a text shorter than eight bytes at the low end of a word
// (little-endian), zero above them: read as four, two and one bytes.
inline uint64_t ShortWord(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t word = 0;
  size_t at = 0;
  if (n & 4) {
    uint32_t four;
    std::memcpy(&four, p, 4);
    word = four;
    at = 4;
  }
  if (n & 2) {
    uint16_t two;
    std::memcpy(&two, p + at, 2);
    word |= static_cast<uint64_t>(two) << (8 * at);
    at += 2;
  }
  if (n & 1) word |= static_cast<uint64_t>(static_cast<unsigned char>(p[at])) << (8 * at);
  return word;
}

// A set of N bytes spread across words once, for searches repeated over
// many texts.
template <size_t N>
class ByteSet {
 public:
  constexpr explicit ByteSet(const std::array<char, N>& set) : set_(set) {
    for (size_t i = 0; i < N; ++i) spread_[i] = kEachByte * static_cast<unsigned char>(set[i]);
  }

  // Whether `text` holds any byte of the set.
  bool In(std::string_view text) const {
    const size_t n = text.size();
    if constexpr (std::endian::native == std::endian::little) {
      if (n < 8) {
        if (n == 0) return false;
        // The bytes fill the low end of one word; the hits of the fill
        // above them are masked off (a hit marks no lower byte).
        return (Hits(ShortWord(text)) & (~uint64_t{0} >> (8 * (8 - n)))) != 0;
      }
    } else if (n < 8) {
      for (const char b : text) {
        for (const char c : set_) {
          if (b == c) return true;
        }
      }
      return false;
    }
    uint64_t word;
    for (size_t i = 0; n - i > 8; i += 8) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if (Hits(word) != 0) return true;
    }
    // The last eight bytes, overlapping the words read before.
    std::memcpy(&word, text.data() + n - 8, sizeof word);
    return Hits(word) != 0;
  }

 private:
  // Nonzero when some byte of `word` is in the set. A hit may also mark a
  // higher byte than the one it stands for, never a lower.
  uint64_t Hits(uint64_t word) const {
    uint64_t hit = 0;
    for (const uint64_t spread : spread_) hit |= ZeroByteIn(word ^ spread);
    return hit;
  }

  std::array<char, N> set_;
  std::array<uint64_t, N> spread_{};
};

// Whether `text` holds any of the N bytes of `set`.
template <size_t N>
bool ContainsAnyByte(std::string_view text, const std::array<char, N>& set) {
  return ByteSet<N>(set).In(text);
}

}  // namespace kestrom

#endif  // KESTROM_BASE_BYTE_SCAN_H_
