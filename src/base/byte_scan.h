// Byte searches over text read eight bytes at a time (sixteen with SSE2
// for CopyIn), for the writers' hot loops (which bytes need quoting,
// escaping or a slow path).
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    for (size_t i = 0; i < N; ++i) {
      spread_[i] = kEachByte * static_cast<unsigned char>(set[i]);
      wide_[2 * i] = wide_[2 * i + 1] = spread_[i];
    }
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

  // Copies `text` to `dst` (room for text.size() bytes, apart from `text`)
  // and says whether `text` holds any byte of the set, as In() does, from
  // the same reads. Only which bytes a read holds counts, not where: texts
  // are read as overlapping pieces.
  bool CopyIn(std::string_view text, char* dst) const {
    const char* p = text.data();
    const size_t n = text.size();
#if defined(__SSE2__)
    if (n >= 16) {
      __m128i hit = _mm_setzero_si128();
      for (size_t i = 0; n - i > 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        hit = _mm_or_si128(hit, Hits(v));
      }
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), v);
      return _mm_movemask_epi8(_mm_or_si128(hit, Hits(v))) != 0;
    }
    if (n >= 8) {
      const __m128i front = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      const __m128i back = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), front);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n - 8), back);
      return _mm_movemask_epi8(Hits(_mm_unpacklo_epi64(front, back))) != 0;
    }
    if (n == 0) return false;
    return _mm_movemask_epi8(Hits(_mm_set1_epi64x(static_cast<int64_t>(CopyShort(p, n, dst))))) != 0;
#else
    if (n >= 8) {
      uint64_t word;
      uint64_t hit = 0;
      for (size_t i = 0; n - i > 8; i += 8) {
        std::memcpy(&word, p + i, sizeof word);
        std::memcpy(dst + i, &word, sizeof word);
        hit |= Hits(word);
      }
      std::memcpy(&word, p + n - 8, sizeof word);
      std::memcpy(dst + n - 8, &word, sizeof word);
      return (hit | Hits(word)) != 0;
    }
    if (n == 0) return false;
    return Hits(CopyShort(p, n, dst)) != 0;
#endif
  }

 private:
  // Nonzero when some byte of `word` is in the set. A hit may also mark a
  // higher byte than the one it stands for, never a lower.
  uint64_t Hits(uint64_t word) const {
    uint64_t hit = 0;
    for (const uint64_t spread : spread_) hit |= ZeroByteIn(word ^ spread);
    return hit;
  }

#if defined(__SSE2__)
  // Nonzero bytes where a byte of `v` is in the set.
  __m128i Hits(__m128i v) const {
    __m128i hit = _mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(&wide_[0])));
    for (size_t i = 1; i < N; ++i) {
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(&wide_[2 * i]))));
    }
    return hit;
  }
#endif

  // Copies a text of one to seven bytes to `dst`; a word made of its bytes
  // only, some repeated: the first four and the last four, or the first,
  // middle and last byte three times over.
  static uint64_t CopyShort(const char* p, size_t n, char* dst) {
    if (n >= 4) {
      uint32_t front, back;
      std::memcpy(&front, p, sizeof front);
      std::memcpy(&back, p + n - 4, sizeof back);
      std::memcpy(dst, &front, sizeof front);
      std::memcpy(dst + n - 4, &back, sizeof back);
      return front | static_cast<uint64_t>(back) << 32;
    }
    const auto first = static_cast<unsigned char>(p[0]);
    const auto middle = static_cast<unsigned char>(p[n / 2]);
    const auto last = static_cast<unsigned char>(p[n - 1]);
    dst[0] = static_cast<char>(first);
    dst[n / 2] = static_cast<char>(middle);
    dst[n - 1] = static_cast<char>(last);
    const uint64_t three = first | static_cast<uint64_t>(middle) << 8 | static_cast<uint64_t>(last) << 16;
    return three | three << 24 | three << 48;
  }

  std::array<char, N> set_;
  std::array<uint64_t, N> spread_{};
  // Each spread word twice, for 16-byte reads.
  alignas(16) std::array<uint64_t, 2 * N> wide_{};
};

// Whether `text` holds any of the N bytes of `set`.
template <size_t N>
bool ContainsAnyByte(std::string_view text, const std::array<char, N>& set) {
  return ByteSet<N>(set).In(text);
}

}  // namespace kestrom

#endif  // KESTROM_BASE_BYTE_SCAN_H_
