/*
 * Picks the shared dialect adapter for a server's driver name and holds the pieces adapters build
 * on: a base error record copied from an ErrorResponse, and a column description read from
 * ColumnMetaData. DescribeColumn fills the name, type name, Rep and nullability first. It then
 * sets the length and the precision and scale when the exact type name appears in the caller's
 * lists. Last, it takes the scan type and any Rep override from the first matching type rule, with
 * the dialect's rows searched before the standard ones.
 */
#include "avatica/adapter.h"

#include <limits>

#include "avatica/generic/adapter.h"
#include "avatica/hsqldb/adapter.h"
#include "avatica/phoenix/adapter.h"

namespace kestrom::avatica {
namespace {

// Stands for a precision or scale that the server reports as 0.
constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

// The rows of the type names that every adapter reads alike.
constexpr TypeRule kStandardTypeRules[] = {
    {"CHAR", ScanType::kText},
    {"VARCHAR", ScanType::kText},
    {"DECIMAL", ScanType::kText, 26},
    {"BOOLEAN", ScanType::kBool},
    {"TINYINT", ScanType::kInt64},
    {"SMALLINT", ScanType::kInt64},
    {"INTEGER", ScanType::kInt64},
    {"BIGINT", ScanType::kInt64},
    {"FLOAT", ScanType::kFloat64, 14},
    {"DOUBLE", ScanType::kFloat64},
    {"BINARY", ScanType::kBytes},
    {"VARBINARY", ScanType::kBytes},
    {"DATE", ScanType::kTime, 18},
    {"TIME", ScanType::kTime, 16},
    {"TIMESTAMP", ScanType::kTime, 17},
};

// The row for `name`: the dialect's, else the standard one; null for none.
const TypeRule* FindRule(std::string_view name, std::initializer_list<TypeRule> dialect_rules) {
  // Dialect rows are searched first, so a dialect row that shares a name with a standard row
  // overrides it. The returned pointer may point into dialect_rules, so it must not outlive the
  // caller's list.
  for (const TypeRule& rule : dialect_rules) {
    if (rule.type_name == name) return &rule;
  }
  for (const TypeRule& rule : kStandardTypeRules) {
    if (rule.type_name == name) return &rule;
  }
  return nullptr;
}

// Comparison is exact and case-sensitive, so "varchar" does not match "VARCHAR".
bool Among(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

const Adapter& AdapterForDriverName(std::string_view driver_name) {
  // Each adapter is created once, on the first call, and is never deleted. The references returned
  // therefore stay valid for the rest of the program.
  static const generic::Adapter* generic_adapter = new generic::Adapter;
  static const hsqldb::Adapter* hsqldb_adapter = new hsqldb::Adapter;
  static const phoenix::Adapter* phoenix_adapter = new phoenix::Adapter;
  // Names must match exactly; an empty or unknown name falls through to the generic adapter.
  if (driver_name == "PhoenixEmbeddedDriver") return *phoenix_adapter;
  if (driver_name == "HSQL Database Engine Driver") return *hsqldb_adapter;
  return *generic_adapter;
}

std::string ServerAddressFromMetadata(const wire::ErrorResponse& reply) {
  if (!reply.has_metadata()) return "unknown";
  return reply.metadata().server_address();
}

ResponseError BaseResponseError(const wire::ErrorResponse& reply) {
  ResponseError err;
  err.Exceptions.assign(reply.exceptions().begin(), reply.exceptions().end());
  // Left false even when the list just copied is non-empty.
  err.HasExceptions = false;
  err.ErrorMessage = reply.error_message();
  // Only the low byte of the severity is kept, and it is read as signed: 0x1FF becomes -1, while 3
  // stays 3.
  err.Severity = static_cast<int8_t>(static_cast<uint8_t>(reply.severity() & 0xff));
  err.ErrorCode = reply.error_code();
  err.SqlState = reply.sql_state();
  err.Metadata.ServerAddress = ServerAddressFromMetadata(reply);
  return err;
}

Column DescribeColumn(const wire::ColumnMetaData& md, std::initializer_list<std::string_view> length_types,
                      std::initializer_list<std::string_view> decimal_types,
                      std::initializer_list<TypeRule> dialect_rules) {
  Column c;
  c.name = md.column_name();
  c.type_name = md.type().name();
  c.rep = static_cast<int>(md.type().rep());
  c.nullable = md.nullable() != 0;
  // The length is the reported precision, kept only for the listed type names; other types leave
  // it at 0.
  if (Among(c.type_name, length_types)) c.length = md.precision();
  if (Among(c.type_name, decimal_types)) {
    // A reported 0 becomes kUnbounded, so precision 10 with scale 0 gives {10, 2^63-1}.
    c.precision_scale = PrecisionScale{md.precision() == 0 ? kUnbounded : static_cast<int64_t>(md.precision()),
                                       md.scale() == 0 ? kUnbounded : static_cast<int64_t>(md.scale())};
  }
  if (const TypeRule* rule = FindRule(c.type_name, dialect_rules)) {
    c.scan_type = rule->scan_type;
    // A rule's Rep of -1 keeps the server's value; DECIMAL's row sets 26 whatever the server sent.
    if (rule->rep >= 0) c.rep = rule->rep;
  }
  return c;
}

}  // namespace kestrom::avatica
