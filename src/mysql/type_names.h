// Column kinds of the MySQL protocol: the database type name a column is
// reported with, and the value that a cell of it becomes.
//
// The inputs are the protocol's own numbers (column type code, column
// flags, character-set number), so this header needs no client library.
// Pure functions, callable from any thread.
#ifndef KESTROM_MYSQL_TYPE_NAMES_H_
#define KESTROM_MYSQL_TYPE_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "sql/value.h"

namespace kestrom::mysql {

struct ColumnKind {
  int type = 0;            // protocol column type code
  unsigned flags = 0;      // protocol column flags
  unsigned charset = 0;    // character-set number; 63 is binary
  unsigned decimals = 0;   // fraction digits of temporal columns
};

// "INT", "UNSIGNED BIGINT", "VARCHAR", "BLOB", "TEXT", ...; empty for a
// type code it does not know. Blob columns are named by their wire type
// only (the server reports every TEXT/BLOB size as the plain blob type).
std::string DatabaseTypeName(const ColumnKind& kind);

// The cell of a non-NULL column read in text form: int64_t for integer
// and YEAR columns (uint64_t when unsigned), float for FLOAT, double for
// DOUBLE, Bytes with the server's text for everything else (also when a
// number does not read).
sql::Value TextCell(const ColumnKind& kind, std::string_view text);

// Like TextCell, but stores into `dest`, reusing the storage of a byte
// string that `dest` already holds.
void AssignTextCell(sql::Value& dest, const ColumnKind& kind, std::string_view text);

// True for the kinds that TextCell turns into numbers.
bool IsIntegerKind(const ColumnKind& kind);

// A date or time in the fields the binary protocol delivers.
struct TemporalParts {
  bool negative = false;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  unsigned long micros = 0;
};

// The UTC date and time of an instant (seconds and nanoseconds since the
// Unix epoch); the fraction is truncated to microseconds.
TemporalParts UtcParts(int64_t unix_seconds, int32_t nanos);

// The text the server writes for a DATE, TIME, DATETIME or TIMESTAMP column
// ("2024-01-02", "-838:59:59", "2024-01-02 03:04:05.120000"), with as many
// fraction digits as the column declares (six when it declares more than
// six and the fraction is not zero).
std::string FormatTemporal(const ColumnKind& kind, const TemporalParts& parts);

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_TYPE_NAMES_H_
