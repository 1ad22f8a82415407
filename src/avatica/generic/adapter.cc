/*
 * Implements the generic dialect's adapter. Server error replies go through the shared
 * BaseResponseError helper, and column metadata is described by DescribeColumn with this dialect's
 * name lists. The ping statement is a bare SELECT 1.
 */
#include "avatica/generic/adapter.h"

namespace kestrom::avatica::generic {

// There is no dialect-specific error mapping: every ErrorResponse becomes a ResponseError through
// the base class's helper.
ResponseError Adapter::ErrorResponseToResponseError(const wire::ErrorResponse& reply) const {
  return BaseResponseError(reply);
}

Column Adapter::GetColumnTypeDefinition(const wire::ColumnMetaData& column) const {
  using S = ScanType;
  // The standard rows (avatica/adapter.h) and the SQL names beside them.
  return DescribeColumn(column,
                        {"CHAR", "BINARY", "VARCHAR", "CHARACTER", "VARBINARY", "BINARY VARYING", "CHARACTER VARYING"},
                        {"DECIMAL"},
                        {{"CHARACTER", S::kText},
                         {"CHARACTER VARYING", S::kText},
                         {"NUMERIC", S::kText, 26},
                         {"REAL", S::kFloat64, 14},
                         {"BINARY VARYING", S::kBytes},
                         {"TIMESTAMP WITH TIME ZONE", S::kTime, 17},
                         {"TIMESTAMP WITH LOCAL TIME ZONE", S::kTime, 17}});
}

// Selects a literal, so it reads no table on the server.
std::string Adapter::GetPingStatement() const { return "SELECT 1"; }

}  // namespace kestrom::avatica::generic
