// Safe mode: the statement classification that refuses destructive SQL.
//
// Nothing here parses SQL: the statement is judged by how it begins, under
// every reading of its text that a MySQL, MariaDB or Avatica server may
// apply (cli/guard/sql_lexer.h). Besides the destructive first keywords,
// statements whose real content cannot be checked before it runs are
// refused: dynamic SQL and compound statements.
//
// All functions are pure: no state, safe to call from any thread, defined
// for every input (any bytes, not only valid UTF-8).
#ifndef KESTROM_CLI_SAFEMODE_H_
#define KESTROM_CLI_SAFEMODE_H_

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/guard/sql_lexer.h"  // the shared lexer, for the callers of safe mode

namespace kestrom::cli {

// "DELETE", "DROP", "TRUNCATE" and "OFFLINE", compared with the whole keyword.
bool IsForbiddenSQLKeyword(std::string_view keyword);

// The first keyword: the leading word of skipCTEPrefix(CleanSQL(statement));
// empty for an empty statement.
std::string ClassifySQL(std::string_view statement);

// Success, or the refusal "Operation [%s] is forbidden by --safe-mode"
// ("... in the INTERNAL USE VERSION" with `internal_mode`), naming what was
// refused. Refused are statements that begin with
//   - a forbidden keyword (IsForbiddenSQLKeyword), also after a WITH list;
//   - dynamic SQL, whose text is only known to the server: PREPARE,
//     EXECUTE, EXECUTE IMMEDIATE;
//   - a compound statement, whose inner statements run unchecked: BEGIN
//     followed by anything but WORK or TRANSACTION (BEGIN NOT ATOMIC, and
//     the blocks of MariaDB's Oracle mode), IF, CASE, WHILE, LOOP, REPEAT,
//     FOR, DECLARE (but DECLARE LOCAL TEMPORARY TABLE), or a label
//     ("name:");
//   - CREATE OR REPLACE [TEMPORARY] TABLE and CREATE OR REPLACE
//     DATABASE|SCHEMA, which drop what they replace.
// Unicode format characters (a leading byte-order mark among them) are
// white space to the check. Every reading of the text that a server may
// apply is checked (quotes,
// "-- " and "#" comments, executable comments kept or skipped, the
// stricter WITH reading); the statement is refused when any of them is,
// naming what the first such reading shows. A statement whose
// version-conditional comments have more ways of reading than are checked
// (128 per backslash rule, 16 MiB of scanning) is refused as "Statement is
// forbidden by --safe-mode: too many version-conditional comments to
// check" (or "... in the INTERNAL USE VERSION: ...").
// `readings` are the ways the server may read the text (the road's
// SQLReadings()): those that read executable comments as comments are
// checked first, then each way of reading the conditional comments under
// the others.
Status CheckForbiddenSQL(std::string_view statement, bool internal_mode,
                         std::span<const SQLLexRules> readings = AllSQLReadings());

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_SAFEMODE_H_
