// Keeping passwords out of the history.
#ifndef KESTROM_QUILLET_HISTORY_REDACT_H_
#define KESTROM_QUILLET_HISTORY_REDACT_H_

#include <string>
#include <string_view>

namespace kestrom::quillet {

// Returns `text` as the shell may record it in history: with no password
// of a "connect" command and none of an SQL statement in it.
//
// First the passwords of SQL statements (CREATE USER ... IDENTIFIED BY,
// SET PASSWORD, PASSWORD(...) and their kin) are replaced by "<secret>",
// by the rule of cli/guard/sql_secrets.h; the statement stays as typed
// around them (it ran unchanged).
//
// Then the text is looked at in parts between ";". The first part whose first
// word is "connect" (compared without regard to ASCII case, after any "!"
// marks and blanks before it) ends the recorded text: that part and
// everything after it, to the end of the whole text, become the command
// word as typed followed by the next two words (the address and the user
// name), joined by single blanks. The parts before it and their ";" stay as
// they are; a text without such a part comes back unchanged.
//
// Why everything after the user name goes, ";" included: the connect
// command takes its arguments from the whole text at white space, so an
// address (or a password) may itself hold ";". Cutting only the connect part
// at its ";" would let the rest of the address and a password through as
// "other parts". Dropping all that follows the third word can lose a
// statement typed after a connect on the same line, never a password.
//
// The address loses its passwords by the rule of base/address_secrets.h
// (URL user information keeps "//user:@host"; a password parameter keeps
// its name and "=", and nothing after it stays). White space here is every ASCII control character and
// blank and every Unicode white-space character, more than any command
// splitting of the shell uses, so a password can never hide inside a word
// that this function keeps.
//
// Thread-safe (pure function).
std::string RedactHistoryEntry(std::string_view text);

// The same for a line typed while `gathered` (the text gathered so far for
// a statement, as the line is joined to it) is pending: the SQL passwords
// are looked for in the gathered text and the line together, so that a
// password literal typed on a line of its own is found too. Only the last
// 1 KiB of `gathered` is read.
std::string RedactHistoryEntry(std::string_view line, std::string_view gathered);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_HISTORY_REDACT_H_
