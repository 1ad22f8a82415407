/*
 * Phoenix's adapter. It turns error replies into ResponseError by taking the code and SQL state
 * from the message text, describes columns with the standard rows plus Phoenix's unsigned types,
 * and pings with SELECT 1.
 */
#include "avatica/phoenix/adapter.h"

#include <cstdlib>
#include <limits>

#include <re2/re2.h>

#include "avatica/phoenix/error_codes.h"

namespace kestrom::avatica::phoenix {

ResponseError Adapter::ErrorResponseToResponseError(const wire::ErrorResponse& reply) const {
  // Phoenix puts its own code and SQL state into the message text.
  static const RE2* pattern = new RE2(R"(ERROR (\d+) \(([0-9a-zA-Z]+)\))");
  ResponseError err = BaseResponseError(reply);
  // The base values are cleared, so a message without the pattern ends with code 0 and an empty
  // state rather than the reply's own fields.
  err.ErrorCode = 0;
  err.SqlState.clear();
  std::string code;
  std::string state;
  if (RE2::PartialMatch(reply.error_message(), *pattern, &code, &state)) {
    err.ErrorCode = static_cast<uint32_t>(std::strtoull(code.c_str(), nullptr, 10));
    err.SqlState = state;
  }
  // ErrorCodeName returns an empty view for an unknown code, which leaves Name empty.
  err.Name = std::string(ErrorCodeName(err.ErrorCode));
  return err;
}

Column Adapter::GetColumnTypeDefinition(const wire::ColumnMetaData& column) const {
  using S = ScanType;
  // The standard rows (avatica/adapter.h) and Phoenix's unsigned types.
  Column c = DescribeColumn(column, {"CHAR", "BINARY", "VARCHAR"}, {"DECIMAL"},
                            {{"UNSIGNED_TINYINT", S::kInt64},
                             {"UNSIGNED_SMALLINT", S::kInt64},
                             {"UNSIGNED_INT", S::kInt64},
                             {"UNSIGNED_LONG", S::kInt64},
                             {"UNSIGNED_FLOAT", S::kFloat64, 14},
                             {"UNSIGNED_DOUBLE", S::kFloat64},
                             {"UNSIGNED_DATE", S::kTime, 18},
                             {"UNSIGNED_TIME", S::kTime, 16},
                             {"UNSIGNED_TIMESTAMP", S::kTime, 17}});
  // VARBINARY gets no length from the definition above; it is given the largest int64 instead.
  if (c.type_name == "VARBINARY") c.length = std::numeric_limits<int64_t>::max();
  return c;
}

std::string Adapter::GetPingStatement() const { return "SELECT 1"; }

}  // namespace kestrom::avatica::phoenix
