// The passwords that SQL statements carry as literals, for texts that are
// kept (the history file).
//
// A secret is a literal (one or more string literals in a row, as the
// server joins them, with an optional "N" or "_charset" introducer) that
// stands at one of these places, keywords compared without regard to case:
//
//   IDENTIFIED [WITH|VIA plugin] BY|AS|USING [PASSWORD] <literal>
//       and, after it, each "OR plugin BY|AS|USING <literal>" (CREATE USER,
//       ALTER USER, GRANT; MySQL and MariaDB forms)
//   SET PASSWORD [FOR user] = <literal>
//   PASSWORD <literal>           (IDENTIFIED BY PASSWORD '*hash', OPTIONS (PASSWORD '...'))
//   REPLACE <literal>            (the current password of ALTER USER and SET PASSWORD)
//   name_PASSWORD = <literal>    (MASTER_PASSWORD, SOURCE_PASSWORD)
//
// and the whole argument of PASSWORD(...) and OLD_PASSWORD(...), whatever
// expression it is.
//
// The text is read under every way a MySQL, MariaDB or Avatica server may
// read its quotes, escapes and comments (guard/sql_lexer.h; executable
// comments as code), and a byte that is part of a secret under any of them
// goes, so no reading can recover a piece of it. A literal that the text
// ends inside (a statement still being typed) runs to the end of the text.
//
// Pure and thread-safe.
#ifndef KESTROM_CLI_GUARD_SQL_SECRETS_H_
#define KESTROM_CLI_GUARD_SQL_SECRETS_H_

#include <string>
#include <string_view>

namespace kestrom::cli {

// What replaces each secret: the statement stays recognisable, and run
// again it fails instead of setting a wrong password.
inline constexpr std::string_view kSQLSecretMark = "<secret>";

// `text` with each secret replaced by kSQLSecretMark.
std::string HideSQLSecrets(std::string_view text);

// The part of `text` from byte `from` on, with the secrets that the whole
// text holds replaced (a secret that starts before `from` is replaced by
// the mark where it reaches into the part). For a line that continues a
// statement typed over several lines.
std::string HideSQLSecrets(std::string_view text, size_t from);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_GUARD_SQL_SECRETS_H_
