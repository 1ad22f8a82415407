// Cells of Avatica rows as access-layer values, and statement arguments as
// Avatica typed values.
//
// A cell is read by its value's own type; the column's Rep only converts
// what was read (a number in a DATE column becomes a date). A value whose
// type is NULL, or whose null or implicitly_null flag is set, is SQL NULL.
//
//   booleans                      bool
//   characters, strings, decimals text (BIG_DECIMAL stays text); Bytes
//                                 when it is not valid UTF-8
//   FLOAT, PRIMITIVE_FLOAT        32-bit float from double_value
//   DOUBLE, PRIMITIVE_DOUBLE      64-bit float from double_value
//   integer kinds, NUMBER         int64_t from number_value
//   BIG_INTEGER                   two's-complement bytes: int64_t when it
//                                 fits, else its decimal text
//   BYTE_STRING                   Bytes
//   JAVA_SQL_TIMESTAMP,
//   JAVA_UTIL_DATE                milliseconds since the epoch
//   JAVA_SQL_DATE                 days since 1970-01-01
//   JAVA_SQL_TIME                 milliseconds since midnight, on 1 January
//                                 of year 0
//   ARRAY                         its elements as text, "[a b c]"
//   OBJECT, STRUCT, MULTISET,
//   unknown kinds                 NULL
//
// Times are then moved by ForceTimezone into the data source's location.
#ifndef KESTROM_AVATICA_VALUE_H_
#define KESTROM_AVATICA_VALUE_H_

#include <cctz/time_zone.h>

#include <cstdint>
#include <string_view>

#include "avatica/common.pb.h"
#include "sql/value.h"

namespace kestrom::avatica {

sql::Value TypedValueToNative(int column_rep, const wire::TypedValue& value, const cctz::time_zone& location);

// The fields of a TypedValue that holds no array, read where they lie (in
// a message or in the encoded bytes of a reply). A cell without a value
// reads as one whose `null` is set.
struct ScalarView {
  int32_t type = 0;
  bool bool_value = false;
  bool null = false;
  bool implicitly_null = false;
  int64_t number_value = 0;
  double double_value = 0;
  std::string_view string_value;
  std::string_view bytes_value;
};

// TypedValueToNative of a value that is not an ARRAY, into `dest`: a text
// or byte string `dest` already holds keeps its memory and takes the new
// bytes.
void AssignNative(int column_rep, const ScalarView& value, const cctz::time_zone& location, sql::Value& dest);

// The wall-clock reading of `t` in UTC, taken as a reading in `location`.
sql::Time ForceTimezone(const sql::Time& t, const cctz::time_zone& location);

// Two's-complement big-endian bytes as an int64_t when they fit, else as
// decimal text.
sql::Value BigIntegerFromBytes(std::string_view bytes);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_VALUE_H_
