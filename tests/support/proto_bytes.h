// Pieces of the Protocol Buffers encoding, to write test replies by hand
// (also those the generated messages cannot write: damaged, doubled or
// unknown fields).
#ifndef KESTROM_TESTS_SUPPORT_PROTO_BYTES_H_
#define KESTROM_TESTS_SUPPORT_PROTO_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/varint.h"

namespace kestrom::testing::proto_bytes {

inline std::string Varint(uint64_t v) {
  std::string out;
  AppendVarint(out, v);
  return out;
}
inline std::string Tag(uint32_t field, uint32_t type) { return Varint(uint64_t{field} << 3 | type); }
// A length-delimited field.
inline std::string Bytes(uint32_t field, std::string_view v) {
  return Tag(field, 2) + Varint(v.size()) + std::string(v);
}
// A varint field.
inline std::string Number(uint32_t field, uint64_t v) { return Tag(field, 0) + Varint(v); }

}  // namespace kestrom::testing::proto_bytes

#endif  // KESTROM_TESTS_SUPPORT_PROTO_BYTES_H_
