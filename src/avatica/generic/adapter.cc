#include "avatica/generic/adapter.h"

namespace kestrom::avatica::generic {

ResponseError Adapter::ErrorResponseToResponseError(const wire::ErrorResponse& reply) const {
  return BaseResponseError(reply);
}

Column Adapter::GetColumnTypeDefinition(const wire::ColumnMetaData& column) const {
  using S = ScanType;
  return DescribeColumn(column,
                        {"CHAR", "BINARY", "VARCHAR", "CHARACTER", "VARBINARY", "BINARY VARYING", "CHARACTER VARYING"},
                        {"DECIMAL"},
                        {{"CHAR", S::kText},
                         {"VARCHAR", S::kText},
                         {"CHARACTER", S::kText},
                         {"CHARACTER VARYING", S::kText},
                         {"NUMERIC", S::kText, 26},
                         {"DECIMAL", S::kText, 26},
                         {"BOOLEAN", S::kBool},
                         {"TINYINT", S::kInt64},
                         {"SMALLINT", S::kInt64},
                         {"INTEGER", S::kInt64},
                         {"BIGINT", S::kInt64},
                         {"REAL", S::kFloat64, 14},
                         {"FLOAT", S::kFloat64, 14},
                         {"DOUBLE", S::kFloat64},
                         {"BINARY", S::kBytes},
                         {"VARBINARY", S::kBytes},
                         {"BINARY VARYING", S::kBytes},
                         {"DATE", S::kTime, 18},
                         {"TIME", S::kTime, 16},
                         {"TIMESTAMP", S::kTime, 17},
                         {"TIMESTAMP WITH TIME ZONE", S::kTime, 17},
                         {"TIMESTAMP WITH LOCAL TIME ZONE", S::kTime, 17}});
}

std::string Adapter::GetPingStatement() const { return "SELECT 1"; }

}  // namespace kestrom::avatica::generic
