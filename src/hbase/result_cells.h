// The cells of one encoded Result message (a row of a scan reply), read
// where they lie: no protobuf message and no string per field on the way.
// The ScanResponse around them is read alike, without a copy of its
// Results.
//
// The bytes are read as the generated parser reads them: fields it does
// not know, and known fields given with another wire type, are skipped; of
// a single field given twice the last counts; a cell type that names no
// value of the enum is skipped as unknown, and so are unknown groups. The
// input is never trusted: a truncated field, a varint past ten bytes (a
// tag past five), a group without its end, an unknown wire type or a field
// number of 0 fails the whole Result.
//
// Pure functions; any thread.
#ifndef KESTROM_HBASE_RESULT_CELLS_H_
#define KESTROM_HBASE_RESULT_CELLS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hbase/client.h"

namespace kestrom::hbase {

// Appends the cells of the Result in `bytes` to `cells`, as views into
// `bytes`; false when the bytes are malformed (`cells` then holds the
// cells read up to the failure, the failed one included).
[[nodiscard]] bool ReadResultCells(std::string_view bytes, std::vector<CellView>& cells);
// The same, the cells copied into `row`.
[[nodiscard]] bool DecodeResultCells(std::string_view bytes, RowResult& row);
// A cell of its own.
Cell ToCell(const CellView& view);
// The cells of `views`, each of its own, appended to `row`.
void AppendCells(std::span<const CellView> views, RowResult& row);

// What a scanner reads of an encoded ScanResponse: the fields it acts on,
// each Result left as its bytes, which point into the response read.
struct ScanReply {
  std::optional<uint64_t> scanner_id;
  std::optional<bool> more_results;
  std::optional<bool> more_results_in_region;
  std::vector<std::string_view> results;
};
// Reads `bytes` into `reply` (emptied first) by the same rules as a
// Result; false when they are malformed.
[[nodiscard]] bool ReadScanReply(std::string_view bytes, ScanReply& reply);

// The CellType of a cell_type value on the wire; false when the value
// names none of the enum's values (the parser then keeps it as unknown).
bool CellTypeFromWire(int32_t wire, CellType& type);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_RESULT_CELLS_H_
