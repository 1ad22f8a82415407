// Base-128 varints as Protocol Buffers encodes them, for the code that
// reads or writes their bytes by hand. Pure functions; any thread.
#ifndef KESTROM_BASE_VARINT_H_
#define KESTROM_BASE_VARINT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrom {

// Appends the bytes of varint `n`.
inline void AppendVarint(std::string& out, uint64_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  char buf[10];
  size_t len = 0;
  while (n >= 0x80) {
    buf[len++] = static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  buf[len++] = static_cast<char>(n);
  out.append(buf, len);
}

// The varint at `pos` of `in`: `pos` moves past it. At most ten bytes are
// read, and bits past the 64th are dropped, as the generated parsers drop
// them. False when it is truncated or runs past ten bytes.
inline bool ReadVarint(std::string_view in, size_t& pos, uint64_t& v) {
  if (pos < in.size() && (static_cast<uint8_t>(in[pos]) & 0x80) == 0) {  // one byte: most tags and lengths
    v = static_cast<uint8_t>(in[pos++]);
    return true;
  }
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= in.size()) return false;
    const auto b = static_cast<uint8_t>(in[pos++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace kestrom

#endif  // KESTROM_BASE_VARINT_H_
