/*
 * Writes the protobuf bytes of an ExecuteBatchRequest's updates field by hand, as values are
 * queued. Each row is a length-delimited field holding one nested field per value. Value setters
 * append straight into encoded_, and OpenField/CloseField reserve and later patch each length,
 * shifting bytes when a length needs more than one varint byte. ended_ marks where the last
 * complete row ends, so DropRow can truncate back to it and encoded_rows never exposes a partial
 * row.
 */
#include "avatica/batch_rows.h"

#include <bit>

namespace kestrom::avatica {
namespace {

// Field numbers of the messages written here.
constexpr int kConnectionId = 1;     // ExecuteBatchRequest.connection_id
constexpr int kStatementId = 2;      // ExecuteBatchRequest.statement_id
constexpr int kUpdates = 3;          // ExecuteBatchRequest.updates
constexpr int kParameterValues = 1;  // UpdateBatch.parameter_values

}  // namespace

// Rep 0 is the proto3 default and is left out, as the generated encoder would do.
void BatchRows::Value::set_type(wire::Rep rep) {
  if (rep == 0) return;
  AppendTag(*out_, 1, WireType::kVarint);
  // An enum goes as its int32 value, sign-extended.
  AppendVarint(*out_, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(rep))));
}

void BatchRows::Value::set_bool_value(bool b) {
  if (!b) return;
  AppendTag(*out_, 2, WireType::kVarint);
  out_->push_back('\1');
}

void BatchRows::Value::set_number_value(int64_t n) {
  if (n == 0) return;
  AppendTag(*out_, 4, WireType::kVarint);
  // sint64: zigzag.
  AppendVarint(*out_, (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63));
}

void BatchRows::Value::set_double_value(double d) {
  // Left out only when all its bits are zero: -0.0 is written.
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  if (bits == 0) return;
  AppendTag(*out_, 6, WireType::kFixed64);
  char le[8];
  // The fixed64 bytes are written little-endian whatever the host byte order.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  out_->append(le, 8);
}

void BatchRows::Value::set_null(bool b) {
  if (!b) return;
  AppendTag(*out_, 7, WireType::kVarint);
  out_->push_back('\1');
}

size_t BatchRows::OpenField(int field) {
  AppendTag(encoded_, field, WireType::kLengthDelimited);
  // One byte for the length, which most values and rows fit.
  encoded_.push_back('\0');
  // Returns the offset just past the placeholder byte, where the field's contents begin;
  // CloseField patches the byte at start - 1.
  return encoded_.size();
}

void BatchRows::CloseField(size_t start) {
  const size_t len = encoded_.size() - start;
  // Lengths below 128 fit the one placeholder byte exactly.
  if (len < 0x80) {
    encoded_[start - 1] = static_cast<char>(len);
    return;
  }
  // A longer length, such as 300 (varint AC 02), puts its first byte in the placeholder and
  // inserts the rest at start, moving the contents right. The enclosing row's offset stays correct
  // because it lies before the value and the value closes first.
  std::string varint;
  AppendVarint(varint, len);
  encoded_[start - 1] = varint[0];
  encoded_.insert(start, varint, 1, std::string::npos);
}

BatchRows::Value& BatchRows::NextValue() {
  // The first value of a row opens the row field lazily.
  if (!row_open_) {
    row_start_ = OpenField(kUpdates);
    row_open_ = true;
  }
  // The previous value is closed here, which is why each value must be complete before the next
  // NextValue call.
  if (value_open_) CloseField(value_start_);
  value_start_ = OpenField(kParameterValues);
  value_open_ = true;
  return value_;
}

void BatchRows::EndRow() {
  if (value_open_) CloseField(value_start_);
  value_open_ = false;
  // A row of no values is still one (empty) element.
  if (!row_open_) row_start_ = OpenField(kUpdates);
  CloseField(row_start_);
  row_open_ = false;
  // ended_ advances only after the row is closed, so encoded_rows covers whole rows only.
  ended_ = encoded_.size();
  ++rows_;
}

void BatchRows::DropRow() {
  // Truncating to ended_ removes every byte of the open row, placeholders included; rows_ is left
  // unchanged.
  encoded_.resize(ended_);
  row_open_ = false;
  value_open_ = false;
}

std::string BatchRows::RequestHead(std::string_view connection_id, uint32_t statement_id) {
  std::string out;
  AppendBytesField(out, kConnectionId, connection_id);
  // Statement id 0 is the proto3 default and is left out.
  if (statement_id != 0) {
    AppendTag(out, kStatementId, WireType::kVarint);
    AppendVarint(out, statement_id);
  }
  return out;
}

void BatchRows::Clear() {
  // Swapping with an empty string releases the buffer, which clear() alone might keep.
  std::string().swap(encoded_);
  ended_ = 0;
  row_open_ = false;
  value_open_ = false;
  rows_ = 0;
}

}  // namespace kestrom::avatica
