#include "avatica/fetch_frame.h"

#include <bit>
#include <climits>

#include "base/varint.h"

namespace kestrom::avatica {
namespace {

// Wire types of the protobuf encoding.
constexpr uint32_t kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5;

// The reader of one message's bytes. Every read checks the bytes left.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool AtEnd() const { return pos_ >= in_.size(); }

  // A varint of at most ten bytes; the bits past 64 are dropped, as the
  // generated parser drops them.
  bool Varint(uint64_t& v) { return ReadVarint(in_, pos_, v); }

  // A tag: at most five bytes, a 32-bit value, a field number above 0.
  bool Tag(uint32_t& field, uint32_t& type) {
    const size_t start = pos_;
    uint64_t tag = 0;
    if (!Varint(tag) || pos_ - start > 5 || tag > UINT32_MAX || (tag >> 3) == 0) return false;
    field = static_cast<uint32_t>(tag >> 3);
    type = static_cast<uint32_t>(tag & 7);
    return true;
  }

  // A length-delimited value: a length of at most five bytes below 2^31.
  bool Delimited(std::string_view& out) {
    const size_t start = pos_;
    uint64_t len = 0;
    if (!Varint(len) || pos_ - start > 5 || len > INT_MAX || len > in_.size() - pos_) return false;
    out = in_.substr(pos_, len);
    pos_ += len;
    return true;
  }

  bool Fixed64(uint64_t& v) {
    if (in_.size() - pos_ < 8) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in_[pos_ + static_cast<size_t>(i)]);
    pos_ += 8;
    return true;
  }

  // Skips the value of a field the message does not know (or knows with
  // another wire type). Groups are declined.
  bool Skip(uint32_t type) {
    uint64_t v = 0;
    std::string_view bytes;
    switch (type) {
      case kVarint: return Varint(v);
      case kFixed64: return Fixed64(v);
      case kLengthDelimited: return Delimited(bytes);
      case kFixed32:
        if (in_.size() - pos_ < 4) return false;
        pos_ += 4;
        return true;
      default: return false;
    }
  }

 private:
  std::string_view in_;
  size_t pos_ = 0;
};

// The fields of a TypedValue merged into `v`; false on an array element.
bool DecodeTypedValue(std::string_view bytes, ScalarView& v) {
  Reader r(bytes);
  while (!r.AtEnd()) {
    uint32_t field = 0, type = 0;
    if (!r.Tag(field, type)) return false;
    uint64_t n = 0;
    if (type == kVarint) {
      if (!r.Varint(n)) return false;
      switch (field) {
        case 1: v.type = static_cast<int32_t>(static_cast<uint32_t>(n)); break;
        case 2: v.bool_value = n != 0; break;
        case 4: v.number_value = static_cast<int64_t>((n >> 1) ^ (~(n & 1) + 1)); break;
        case 7: v.null = n != 0; break;
        case 10: v.implicitly_null = n != 0; break;
        default: break;  // component_type (of arrays only) and unknown fields
      }
      continue;
    }
    if (type == kLengthDelimited && (field == 3 || field == 5)) {
      if (!r.Delimited(field == 3 ? v.string_value : v.bytes_value)) return false;
      continue;
    }
    if (type == kLengthDelimited && field == 8) return false;  // an array element
    if (type == kFixed64 && field == 6) {
      if (!r.Fixed64(n)) return false;
      v.double_value = std::bit_cast<double>(n);
      continue;
    }
    if (!r.Skip(type)) return false;
  }
  return true;
}

// One ColumnValue into `v`; false unless it is a scalar or empty.
bool DecodeColumnValue(std::string_view bytes, ScalarView& v) {
  Reader r(bytes);
  bool present = false;
  uint64_t has_array = 0;
  while (!r.AtEnd()) {
    uint32_t field = 0, type = 0;
    if (!r.Tag(field, type)) return false;
    if (type == kLengthDelimited && (field == 1 || field == 2)) return false;  // the old encoding, an array
    if (type == kVarint && field == 3) {
      if (!r.Varint(has_array)) return false;
      continue;
    }
    if (type == kLengthDelimited && field == 4) {
      std::string_view scalar;
      if (!r.Delimited(scalar) || !DecodeTypedValue(scalar, v)) return false;
      present = true;
      continue;
    }
    if (!r.Skip(type)) return false;
  }
  if (has_array != 0) return false;
  // A cell that carries nothing is NULL.
  if (!present) v.null = true;
  return true;
}

bool DecodeRow(std::string_view bytes, FetchedFrame& out) {
  Reader r(bytes);
  while (!r.AtEnd()) {
    uint32_t field = 0, type = 0;
    if (!r.Tag(field, type)) return false;
    if (type == kLengthDelimited && field == 1) {
      std::string_view cell;
      if (!r.Delimited(cell)) return false;
      out.cells.emplace_back();
      if (!DecodeColumnValue(cell, out.cells.back())) return false;
      continue;
    }
    if (!r.Skip(type)) return false;
  }
  out.row_ends.push_back(static_cast<uint32_t>(out.cells.size()));
  return true;
}

bool DecodeFrame(std::string_view bytes, FetchedFrame& out) {
  Reader r(bytes);
  while (!r.AtEnd()) {
    uint32_t field = 0, type = 0;
    if (!r.Tag(field, type)) return false;
    uint64_t n = 0;
    if (type == kVarint && (field == 1 || field == 2)) {
      if (!r.Varint(n)) return false;
      if (field == 1) {
        out.offset = n;
      } else {
        out.done = n != 0;
      }
      continue;
    }
    if (type == kLengthDelimited && field == 3) {
      std::string_view row;
      if (!r.Delimited(row) || !DecodeRow(row, out)) return false;
      continue;
    }
    if (!r.Skip(type)) return false;
  }
  return true;
}

// A message whose fields are all bytes or unknown (RpcMetadata): only
// its form is checked.
bool CheckFlat(std::string_view bytes) {
  Reader r(bytes);
  while (!r.AtEnd()) {
    uint32_t field = 0, type = 0;
    if (!r.Tag(field, type) || !r.Skip(type)) return false;
  }
  return true;
}

}  // namespace

void FetchedFrame::Clear() {
  missing_statement = false;
  missing_results = false;
  has_frame = false;
  offset = 0;
  done = false;
  cells.clear();
  row_ends.clear();
}

bool DecodeFetchedFrame(std::string_view bytes, FetchedFrame& out) {
  out.Clear();
  Reader r(bytes);
  while (!r.AtEnd()) {
    uint32_t field = 0, type = 0;
    if (!r.Tag(field, type)) return false;
    uint64_t n = 0;
    if (type == kVarint && (field == 2 || field == 3)) {
      if (!r.Varint(n)) return false;
      (field == 2 ? out.missing_statement : out.missing_results) = n != 0;
      continue;
    }
    if (type == kLengthDelimited && (field == 1 || field == 4)) {
      std::string_view message;
      if (!r.Delimited(message)) return false;
      if (field == 1) {
        out.has_frame = true;
        if (!DecodeFrame(message, out)) return false;
      } else if (!CheckFlat(message)) {
        return false;
      }
      continue;
    }
    if (!r.Skip(type)) return false;
  }
  return true;
}

}  // namespace kestrom::avatica
