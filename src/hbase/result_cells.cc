#include "hbase/result_cells.h"

#include "hbase/wire.h"

namespace kestrom::hbase {
namespace {

// Wire types of the protobuf encoding.
constexpr uint32_t kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5;

// Field numbers of Result and Cell (hbase/client.proto, hbase/cell.proto).
constexpr uint32_t kResultCell = 1, kResultMetrics = 6;
constexpr uint32_t kCellRow = 1, kCellFamily = 2, kCellQualifier = 3, kCellTimestamp = 4, kCellType = 5,
                   kCellValue = 6;

// Messages and unknown groups nest no deeper than the generated parser
// lets them: a Result's cells are one level down.
constexpr int kMaxDepth = 100;

// A varint of at most five bytes, as the generated parser reads tags and
// lengths: the bits past the 32nd are dropped; false when it is truncated
// or runs past five bytes.
inline bool ReadVarint32(std::string_view in, size_t& pos, uint32_t& v) {
  if (pos < in.size() && static_cast<uint8_t>(in[pos]) < 0x80) {  // one byte: most tags and lengths
    v = static_cast<uint8_t>(in[pos++]);
    return true;
  }
  v = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos >= in.size()) return false;
    const auto b = static_cast<uint8_t>(in[pos++]);
    v |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) return true;
  }
  return false;
}

// A tag: a field number above 0.
inline bool ReadTag(std::string_view in, size_t& pos, uint32_t& field, uint32_t& type) {
  uint32_t tag = 0;
  if (!ReadVarint32(in, pos, tag) || (tag >> 3) == 0) return false;
  field = tag >> 3;
  type = tag & 7;
  return true;
}

// A length-delimited value: its length below 2^31 and within `in`.
inline bool ReadDelimited(std::string_view in, size_t& pos, std::string_view& out) {
  const size_t start = pos;
  uint32_t len = 0;
  if (!ReadVarint32(in, pos, len) || (pos - start == 5 && static_cast<uint8_t>(in[pos - 1]) >= 8) ||
      len > in.size() - pos) {
    return false;
  }
  out = in.substr(pos, len);
  pos += len;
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
    case kLengthDelimited: return ReadDelimited(in, pos, bytes);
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

// Whether `in` is a well-formed message at nesting `depth`, its fields
// all skipped (a message whose known fields are all scalars).
bool SkipMessage(std::string_view in, int depth) {
  size_t pos = 0;
  while (pos < in.size()) {
    uint32_t field = 0, type = 0;
    if (!ReadTag(in, pos, field, type) || !SkipValue(in, pos, field, type, depth)) return false;
  }
  return true;
}

// `depth`: the nesting of the cell's message.
bool DecodeCell(std::string_view in, CellView& cell, int depth) {
  size_t pos = 0;
  while (pos < in.size()) {
    uint32_t field = 0, type = 0;
    if (!ReadTag(in, pos, field, type)) return false;
    std::string_view* bytes_field = nullptr;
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
      if (!ReadDelimited(in, pos, *bytes_field)) return false;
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

bool ReadResultCells(std::string_view bytes, std::vector<CellView>& cells) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    uint32_t field = 0, type = 0;
    if (!ReadTag(bytes, pos, field, type)) return false;
    if (field == kResultCell && type == kLengthDelimited) {
      std::string_view cell_bytes;
      if (!ReadDelimited(bytes, pos, cell_bytes)) return false;
      if (!DecodeCell(cell_bytes, cells.emplace_back(), 1)) return false;
    } else if (field == kResultMetrics && type == kLengthDelimited) {
      // Not read, but a message all the same: malformed, it fails the Result.
      std::string_view metrics;
      if (!ReadDelimited(bytes, pos, metrics) || !SkipMessage(metrics, 1)) return false;
    } else if (!SkipValue(bytes, pos, field, type, 0)) {
      return false;
    }
  }
  return true;
}

Cell ToCell(const CellView& view) {
  return Cell{std::string(view.row), std::string(view.family), std::string(view.qualifier), view.timestamp, view.type,
              std::string(view.value)};
}

void AppendCells(std::span<const CellView> views, RowResult& row) {
  row.cells.reserve(row.cells.size() + views.size());
  for (const CellView& view : views) row.cells.push_back(ToCell(view));
}

bool DecodeResultCells(std::string_view bytes, RowResult& row) {
  std::vector<CellView> views;
  const bool ok = ReadResultCells(bytes, views);
  AppendCells(views, row);
  return ok;
}

bool ReadScanReply(std::string_view bytes, ScanReply& reply) {
  // Field numbers of ScanResponse (hbase/client.proto).
  constexpr uint32_t kScannerId = 2, kMoreResults = 3, kResults = 5, kMoreResultsInRegion = 8;
  reply.scanner_id.reset();
  reply.more_results.reset();
  reply.more_results_in_region.reset();
  reply.results.clear();
  size_t pos = 0;
  while (pos < bytes.size()) {
    uint32_t field = 0, type = 0;
    if (!ReadTag(bytes, pos, field, type)) return false;
    if (type == kLengthDelimited && field == kResults) {
      std::string_view result;
      if (!ReadDelimited(bytes, pos, result)) return false;
      reply.results.push_back(result);
    } else if (type == kVarint && (field == kScannerId || field == kMoreResults || field == kMoreResultsInRegion)) {
      uint64_t v = 0;
      if (!wire::ReadVarint(bytes, pos, v)) return false;
      if (field == kScannerId) {
        reply.scanner_id = v;
      } else {
        (field == kMoreResults ? reply.more_results : reply.more_results_in_region) = v != 0;
      }
    } else if (!SkipValue(bytes, pos, field, type, 0)) {
      return false;
    }
  }
  return true;
}

}  // namespace kestrom::hbase
