#include "hbase/result_cells.h"

#include <algorithm>
#include <cstring>

#include "hbase/wire.h"

namespace kestrom::hbase {
namespace {

// Wire types of the protobuf encoding.
constexpr uint32_t kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5;

// Field numbers of Result and Cell (hbase/client.proto, hbase/cell.proto).
constexpr uint32_t kResultCell = 1;
constexpr uint32_t kCellRow = 1, kCellFamily = 2, kCellQualifier = 3, kCellTimestamp = 4, kCellType = 5,
                   kCellValue = 6;

// Messages and unknown groups nest no deeper than the generated parser
// lets them: a Result's cells are one level down.
constexpr int kMaxDepth = 100;

// A tag: at most five bytes, a 32-bit value, a field number above 0.
inline bool ReadTag(std::string_view in, size_t& pos, uint32_t& field, uint32_t& type) {
  if (pos < in.size()) {
    const auto b = static_cast<uint8_t>(in[pos]);
    if (b < 0x80) {  // one byte: the tag of every field a cell has
      if ((b >> 3) == 0) return false;
      field = b >> 3;
      type = b & 7;
      ++pos;
      return true;
    }
  }
  const size_t start = pos;
  uint64_t tag = 0;
  if (!wire::ReadVarint(in, pos, tag) || pos - start > 5 || tag > UINT32_MAX || (tag >> 3) == 0) return false;
  field = static_cast<uint32_t>(tag >> 3);
  type = static_cast<uint32_t>(tag & 7);
  return true;
}

// Moves `pos` past the value of a field of wire type `type` (a group up to
// its end tag).
bool SkipValue(std::string_view in, size_t& pos, uint32_t field, uint32_t type, int depth) {
  uint64_t v = 0;
  std::string_view bytes;
  switch (type) {
    case kVarint: return wire::ReadVarint(in, pos, v);
    case kFixed64:
      if (in.size() - pos < 8) return false;
      pos += 8;
      return true;
    case kLengthDelimited: return wire::ReadDelimited(in, pos, bytes);
    case kStartGroup:
      if (depth >= kMaxDepth) return false;
      while (pos < in.size()) {
        uint32_t inner = 0, inner_type = 0;
        if (!ReadTag(in, pos, inner, inner_type)) return false;
        if (inner_type == kEndGroup) return inner == field;
        if (!SkipValue(in, pos, inner, inner_type, depth + 1)) return false;
      }
      return false;  // no end tag
    case kFixed32:
      if (in.size() - pos < 4) return false;
      pos += 4;
      return true;
    default: return false;  // an end tag outside its group, and the wire types that do not exist
  }
}

// `depth`: the nesting of the cell's message.
bool DecodeCell(std::string_view in, Cell& cell, int depth) {
  size_t pos = 0;
  while (pos < in.size()) {
    uint32_t field = 0, type = 0;
    if (!ReadTag(in, pos, field, type)) return false;
    std::string* bytes_field = nullptr;
    if (type == kLengthDelimited) {
      switch (field) {
        case kCellRow: bytes_field = &cell.row; break;
        case kCellFamily: bytes_field = &cell.family; break;
        case kCellQualifier: bytes_field = &cell.qualifier; break;
        case kCellValue: bytes_field = &cell.value; break;
        default: break;
      }
    }
    if (bytes_field != nullptr) {
      std::string_view bytes;
      if (!wire::ReadDelimited(in, pos, bytes)) return false;
      // In the string's own storage when it is large enough. (The size
      // given to the callback can be the grown capacity, not the size
      // asked for: the bytes' own size is what counts.)
      bytes_field->resize_and_overwrite(bytes.size(), [&bytes](char* out, size_t) {
        std::memcpy(out, bytes.data(), bytes.size());
        return bytes.size();
      });
    } else if (type == kVarint && (field == kCellTimestamp || field == kCellType)) {
      uint64_t v = 0;
      if (!wire::ReadVarint(in, pos, v)) return false;
      if (field == kCellTimestamp) {
        cell.timestamp = v;
      } else {
        (void)CellTypeFromWire(static_cast<int32_t>(v), cell.type);
      }
    } else if (!SkipValue(in, pos, field, type, depth)) {
      return false;
    }
  }
  return true;
}

// Decodes the cells of `bytes` into row.cells from index `first` on; a
// cell already there is emptied first and keeps its strings' storage, and
// cells past the last decoded are dropped. On a failure the row keeps the
// cells read up to it, the failed one included.
bool DecodeCellsFrom(std::string_view bytes, RowResult& row, size_t first) {
  size_t pos = 0, next = first;
  auto end = [&](bool ok) {
    row.cells.resize(next);
    return ok;
  };
  while (pos < bytes.size()) {
    uint32_t field = 0, type = 0;
    if (!ReadTag(bytes, pos, field, type)) return end(false);
    if (field == kResultCell && type == kLengthDelimited) {
      std::string_view cell_bytes;
      if (!wire::ReadDelimited(bytes, pos, cell_bytes)) return end(false);
      if (next == row.cells.size()) {
        row.cells.emplace_back();
      } else {
        Cell& cell = row.cells[next];
        cell.row.clear();
        cell.family.clear();
        cell.qualifier.clear();
        cell.value.clear();
        cell.timestamp = 0;
        cell.type = CellType::kPut;
      }
      if (!DecodeCell(cell_bytes, row.cells[next++], 1)) return end(false);
    } else if (!SkipValue(bytes, pos, field, type, 0)) {
      return end(false);
    }
  }
  return end(true);
}

}  // namespace

bool CellTypeFromWire(int32_t wire, CellType& type) {
  switch (wire) {
    case 4: type = CellType::kPut; return true;
    case 8: type = CellType::kDelete; return true;
    case 12: type = CellType::kDeleteColumn; return true;
    case 14: type = CellType::kDeleteFamily; return true;
    case 0:    // MINIMUM
    case 255:  // MAXIMUM
      type = CellType::kOther;
      return true;
    default: return false;
  }
}

bool DecodeResultCells(std::string_view bytes, RowResult& row) { return DecodeCellsFrom(bytes, row, row.cells.size()); }

bool ReplaceResultCells(std::string_view bytes, RowResult& row) { return DecodeCellsFrom(bytes, row, 0); }

}  // namespace kestrom::hbase
