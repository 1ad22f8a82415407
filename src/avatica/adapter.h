// Dialect adapters: what differs between Avatica servers. The connection
// picks one from the driver name the server reports (GET_DRIVER_NAME):
// "PhoenixEmbeddedDriver" the Phoenix adapter, "HSQL Database Engine
// Driver" the HSQLDB adapter, anything else the generic one. Adapters are
// stateless and shared by every connection.
#ifndef KESTROM_AVATICA_ADAPTER_H_
#define KESTROM_AVATICA_ADAPTER_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "avatica/common.pb.h"
#include "avatica/errors/response_error.h"
#include "avatica/responses.pb.h"

namespace kestrom::avatica {

// The native type the access layer offers for a column.
enum class ScanType { kBool, kInt64, kFloat64, kText, kBytes, kTime, kAny };

struct PrecisionScale {
  int64_t precision = 0;
  int64_t scale = 0;
};

// The description of one result column.
struct Column {
  std::string name;
  std::string type_name;  // the database type name
  int rep = 0;            // the Avatica Rep its values convert by
  int64_t length = 0;     // 0 when the type has none
  bool nullable = false;
  std::optional<PrecisionScale> precision_scale;
  ScanType scan_type = ScanType::kAny;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual ResponseError ErrorResponseToResponseError(const wire::ErrorResponse& reply) const = 0;
  virtual Column GetColumnTypeDefinition(const wire::ColumnMetaData& column) const = 0;
  virtual std::string GetPingStatement() const = 0;
};

// The adapter for a server driver name (never null).
const Adapter& AdapterForDriverName(std::string_view driver_name);

// The server address of a reply's metadata, or "unknown" without one.
std::string ServerAddressFromMetadata(const wire::ErrorResponse& reply);

// The record every adapter starts from: the reply's texts and numbers as
// they are, HasExceptions false, no name.
ResponseError BaseResponseError(const wire::ErrorResponse& reply);

// One row of an adapter's type table: the scan type, and the Rep that
// replaces the server's own (-1 keeps it).
struct TypeRule {
  std::string_view type_name;
  ScanType scan_type;
  int rep = -1;
};

// The column description shared by every adapter: the name, the type
// name, nullability (anything but 0 is nullable), then by the exact type
// name the length (precision for `length_types`), precision and scale
// (for `decimal_types`, 0 read as 2^63-1) and the scan type and Rep: the
// adapter's `dialect_rules` first, then the standard rows every adapter
// shares (CHAR, VARCHAR, DECIMAL, BOOLEAN, the four integers, FLOAT,
// DOUBLE, BINARY, VARBINARY, DATE, TIME, TIMESTAMP); scan type any and the
// server's Rep for other names.
Column DescribeColumn(const wire::ColumnMetaData& column, std::initializer_list<std::string_view> length_types,
                      std::initializer_list<std::string_view> decimal_types,
                      std::initializer_list<TypeRule> dialect_rules);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_ADAPTER_H_
