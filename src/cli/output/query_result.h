// Cells and results.
//
// A Cell is a dynamically typed value as the drivers give it: NULL, an
// integer, a 32- or 64-bit float, a boolean, a text, a byte string, a point
// in time, or another value already turned into its default text form.
// QueryResult is one result, or one batch of a streamed result.
#ifndef KESTROM_CLI_QUERY_RESULT_H_
#define KESTROM_CLI_QUERY_RESULT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "sql/value.h"

namespace kestrom::cli {

using sql::Bytes;
using sql::Null;
using sql::OtherValue;
using sql::Time;
using Cell = sql::Value;
using Row = std::vector<Cell>;

// The table schema behind an HBase describe; defined by the HBase commands.
struct HBaseTableSchema;

struct QueryResult {
  std::vector<std::string> Columns;
  std::vector<std::string> ColumnTypes;  // may be shorter than Columns
  std::vector<Row> Rows;
  std::string HBaseView;  // "get", "scan", "describe" or empty
  std::shared_ptr<const HBaseTableSchema> hbaseDescribeSchema;

  // The type name of column `i`, the empty text when there is none.
  const std::string& ColumnType(size_t i) const {
    static const std::string kEmpty;
    return i < ColumnTypes.size() ? ColumnTypes[i] : kEmpty;
  }
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_QUERY_RESULT_H_
