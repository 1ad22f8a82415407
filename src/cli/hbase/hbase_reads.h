// Shared pieces of the row reads: cells to result rows, the FILTER
// attribute and the scan request of scan and count.
#ifndef KESTROM_CLI_HBASE_HBASE_READS_H_
#define KESTROM_CLI_HBASE_HBASE_READS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/hbase/hbase_args.h"
#include "cli/output/query_result.h"
#include "hbase/client.h"

namespace kestrom::cli {

// Appends one row per cell, in the cells' order: row key, family,
// qualifier, timestamp (decimal, "0" when none) and value, all texts, the
// bytes moved out of `result`.
void hbaseResultToQueryResult(hbase::RowResult&& result, std::vector<Row>& rows);
// The rows of `cells` in place of those of `rows`, one row per cell as
// above, the bytes copied: the rows there lend their texts' storage, so
// that a batch reused for reply after reply of a scan allocates little.
void hbaseCellsToRows(std::span<const hbase::CellView> cells, std::vector<Row>& rows);

// Exactly one of PrefixFilter('p'), KeyOnlyFilter() or
// ColumnPrefixFilter('p') (quotes single or double, the same on both
// sides; the prefix may hold quotes, but not its own closing quote before
// a ")"); anything else, two filters joined by OR included, is "hbase:
// filter %q is not supported".
Result<hbase::Filter> hbaseFilterParser(std::string_view text);

// The request of scan and count and the LIMIT (-1 without one).
struct HBaseScanPlan {
  hbase::Scan scan;
  int64_t limit = -1;
};
// Reads the keys LIMIT, FILTER, STARTROW and STOPROW (spelled exactly
// so); the commands refuse every other key when they parse.
Result<HBaseScanPlan> hbaseBuildScan(const std::string& table, const std::optional<hbaseHash>& attrs);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_READS_H_
