// CSV import: turning fields into typed values, and the statement texts
// that carry names of tables, columns and databases.
//
// Names are never spliced raw into SQL: each goes in as a quoted
// identifier, in back quotes with every back quote inside doubled. A name
// that cannot be carried that way (one holding a NUL byte, or bytes that
// are not valid UTF-8, which the statement text cannot hold) is refused
// with a UsageError before anything is sent.
#ifndef KESTROM_CLI_LOAD_CONVERT_VALUE_H_
#define KESTROM_CLI_LOAD_CONVERT_VALUE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/value.h"

namespace kestrom::cli {

// One CSV field as a value for a column of the given database type (the
// name compared exactly):
//   - the text "null" is NULL for every type;
//   - BIGINT: empty is NULL, else a signed 64-bit decimal integer (int64_t);
//   - DOUBLE: empty is NULL, else a decimal or exponent-notation number
//     (double);
//   - BOOLEAN: empty is NULL; 1 t T TRUE true True are true, 0 f F FALSE
//     false False are false;
//   - DATE, TIME, TIMESTAMP: a signed 64-bit decimal integer becomes that
//     integer, any other text (the empty one included) stays text;
//   - any other type: the text as it is.
// A field that does not parse gives `parsing "<field>": invalid syntax`
// or `parsing "<field>": value out of range`, with the field in "%q" form.
Result<sql::Value> convertValue(std::string_view type_name, std::string_view text);

// The back-quoted identifier for `name`: `a``b` for a`b. Refuses a name
// that cannot be quoted (a UsageError naming `what`, e.g. "table name").
Result<std::string> QuoteIdentifier(std::string_view name, std::string_view what);

// Which statement the import prepares: "insert into" for the time-series
// engine, "upsert into" for the others. The caller's road decides.
enum class ImportVerb { kInsert, kUpsert };

// insert into `t`(`a`,`b`) values(?,?)
Result<std::string> BuildImportStatement(ImportVerb verb, std::string_view table,
                                         const std::vector<std::string>& columns);

// describe table `t`
Result<std::string> DescribeTableStatement(std::string_view table);

// use `db`
Result<std::string> UseStatement(std::string_view database);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_LOAD_CONVERT_VALUE_H_
