#include "avatica/hsqldb/adapter.h"

namespace kestrom::avatica::hsqldb {

ResponseError Adapter::ErrorResponseToResponseError(const wire::ErrorResponse& reply) const {
  return BaseResponseError(reply);
}

Column Adapter::GetColumnTypeDefinition(const wire::ColumnMetaData& column) const {
  using S = ScanType;
  return DescribeColumn(column, {"BIT", "CHAR", "BINARY", "VARCHAR", "CHARACTER", "VARBINARY", "BITVARYING"},
                        {"DECIMAL", "NUMERIC"},
                        {{"CHAR", S::kText},
                         {"VARCHAR", S::kText},
                         {"CHARACTER", S::kText},
                         {"NUMERIC", S::kText, 26},
                         {"DECIMAL", S::kText, 26},
                         {"BOOLEAN", S::kBool},
                         {"TINYINT", S::kInt64},
                         {"SMALLINT", S::kInt64},
                         {"INTEGER", S::kInt64},
                         {"BIGINT", S::kInt64},
                         {"FLOAT", S::kFloat64, 14},
                         {"DOUBLE", S::kFloat64},
                         {"BINARY", S::kBytes},
                         {"VARBINARY", S::kBytes},
                         {"DATE", S::kTime, 18},
                         {"TIME", S::kTime, 16},
                         {"TIMESTAMP", S::kTime, 17}});
}

std::string Adapter::GetPingStatement() const { return "SELECT 1 FROM INFORMATION_SCHEMA.SYSTEM_USERS"; }

}  // namespace kestrom::avatica::hsqldb
