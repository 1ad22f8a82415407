// Protocol Buffers encoding by hand, for the bytes the driver writes
// without building a message first (the envelope's head, the rows of a
// batch): the bytes are those the message's own encoding gives.
#ifndef KESTROM_AVATICA_WIRE_BYTES_H_
#define KESTROM_AVATICA_WIRE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/varint.h"

namespace kestrom::avatica {

enum class WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2 };

// Appends the tag of field `field`.
inline void AppendTag(std::string& out, int field, WireType type) {
  AppendVarint(out, (static_cast<uint64_t>(field) << 3) | static_cast<uint32_t>(type));
}

// Appends a length-delimited field: its tag, the length, the bytes. An
// empty `bytes` appends nothing, as proto3 leaves empty fields out.
inline void AppendBytesField(std::string& out, int field, std::string_view bytes) {
  if (bytes.empty()) return;
  AppendTag(out, field, WireType::kLengthDelimited);
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_WIRE_BYTES_H_
