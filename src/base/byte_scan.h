// Byte searches over text read eight bytes at a time, for the writers'
// hot loops (which bytes need quoting, escaping or a slow path).
//
// Pure inline functions; any thread.
#ifndef KESTROM_BASE_BYTE_SCAN_H_
#define KESTROM_BASE_BYTE_SCAN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrom {

inline constexpr uint64_t kEachByte = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is zero.
inline uint64_t ZeroByteIn(uint64_t word) { return (word - kEachByte) & ~word & kHighBits; }

// Whether `text` holds any of the N bytes of `set`.
template <size_t N>
bool ContainsAnyByte(std::string_view text, const std::array<char, N>& set) {
  size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    uint64_t hit = 0;
    for (const char c : set) hit |= ZeroByteIn(word ^ (kEachByte * static_cast<unsigned char>(c)));
    if (hit != 0) return true;
  }
  for (; i < text.size(); ++i) {
    for (const char c : set) {
      if (text[i] == c) return true;
    }
  }
  return false;
}

}  // namespace kestrom

#endif  // KESTROM_BASE_BYTE_SCAN_H_
