/*
 * Implements the HSQLDB dialect adapter. Errors use the shared BaseResponseError, columns go
 * through DescribeColumn with this dialect's name lists, and the ping reads a system table.
 */
#include "avatica/hsqldb/adapter.h"

namespace kestrom::avatica::hsqldb {

ResponseError Adapter::ErrorResponseToResponseError(const wire::ErrorResponse& reply) const {
  return BaseResponseError(reply);
}

Column Adapter::GetColumnTypeDefinition(const wire::ColumnMetaData& column) const {
  using S = ScanType;
  // The standard rows (avatica/adapter.h), CHARACTER and NUMERIC.
  return DescribeColumn(column, {"BIT", "CHAR", "BINARY", "VARCHAR", "CHARACTER", "VARBINARY", "BITVARYING"},
                        {"DECIMAL", "NUMERIC"}, {{"CHARACTER", S::kText}, {"NUMERIC", S::kText, 26}});
}

// Reads INFORMATION_SCHEMA.SYSTEM_USERS instead of the generic adapter's bare SELECT 1.
std::string Adapter::GetPingStatement() const { return "SELECT 1 FROM INFORMATION_SCHEMA.SYSTEM_USERS"; }

}  // namespace kestrom::avatica::hsqldb
