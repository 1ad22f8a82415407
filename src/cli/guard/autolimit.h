// Auto-limit: bounds a query that has no LIMIT of its own, and the notice
// texts of result bounding.
//
// Pure functions, safe from any thread. The decision is taken on the
// cleaned text (cli/guard/sql_lexer.h); the clause is added to the statement as
// typed.
#ifndef KESTROM_CLI_AUTOLIMIT_H_
#define KESTROM_CLI_AUTOLIMIT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cli/guard/sql_lexer.h"

namespace kestrom::cli {

struct AutoLimitResult {
  std::string Text;    // the statement to run
  bool Added = false;  // true when a LIMIT clause was added
};

// With `limit` above 0, a SELECT or WITH query without a top-level LIMIT
// (and, for SELECT, without INTO before FROM) gets " LIMIT <limit>" after
// its last code, before any trailing ";" (then exactly one ";" follows the
// clause) and before trailing comments. Anything else, a WITH clause
// followed by a data-changing statement, and a text whose end the SQL
// readings of MySQL and the Avatica engines do not agree on, come back
// unchanged with Added false.
// The clause is placed where every one of `readings` (the road's
// SQLReadings()) agrees.
AutoLimitResult MaybeAutoLimit(std::string_view statement, int64_t limit,
                               std::span<const SQLLexRules> readings = AllSQLReadings());

// On a cleaned text: " INTO " occurs, and before the first " FROM " when
// " FROM " occurs at all.
bool containsIntoAfterSelect(std::string_view clean);

// On a cleaned text: " LIMIT" occurs in the part from the last ")" on (the
// whole text when it has none).
bool hasTopLevelLimit(std::string_view clean);

// "kestrom-cli: auto-limit applied, LIMIT %d injected\n"
std::string AutoLimitNotice(int64_t limit);
// "kestrom-cli: result truncated_at=%d\n"
std::string TruncatedNotice(int64_t max_rows);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_AUTOLIMIT_H_
