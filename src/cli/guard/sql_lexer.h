// The SQL text helpers and the small lexer that the guards share.
//
// Nothing here parses SQL. The guards work on cleaned copies of the
// statement text (comments removed, upper case, white space folded) and on
// a lexer that knows how MySQL/MariaDB and the Avatica engines read quotes
// and comments, so that a statement cannot hide its first keyword from a
// guard behind a comment or quote that the server reads otherwise.
//
// All functions are pure: no state, safe to call from any thread, defined
// for every input (any bytes, not only valid UTF-8).
#ifndef KESTROM_CLI_GUARD_SQL_LEXER_H_
#define KESTROM_CLI_GUARD_SQL_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom::cli {

// ---- Text helpers ---------------------------------------------------------

// Blank, \t, \n, \v, \f and \r.
bool IsSQLSpace(char c);
// ASCII letters, digits and '_'.
bool IsSQLWordChar(char c);
// The leading run of IsSQLWordChar characters of `text`.
std::string_view LeadingWord(std::string_view text);

// `text` with each Unicode format character (general category Cf: the
// byte-order mark U+FEFF, zero-width spaces and joiners, direction marks,
// the soft hyphen, ...) replaced by one blank, so that the guards read it
// as the white space that a server may skip. Everything else, invalid
// UTF-8 included, stays as it is.
std::string FormatCharsAsBlanks(std::string_view text);

// Trims `text`, then drops comments: "/*" ... "*/" becomes one blank; "--"
// and "#" run to the end of the line (the line feed stays). An executable
// comment, "/*!" or "/*M!" with an optional version number, is code: its
// markers become blanks and its content stays. Quotes are not recognised.
// A comment still open at the end runs to the end of the text.
std::string removeComments(std::string_view text);

// Upper-cases ASCII letters and folds every run of IsSQLSpace characters
// into one blank.
std::string standardizeSQL(std::string_view text);

// The cleaned text: standardizeSQL(removeComments(text)), trimmed.
std::string CleanSQL(std::string_view text);

// On a cleaned text: the main statement after a leading "WITH name AS
// [[NOT] MATERIALIZED] (...)[, ...]" list, or `cleaned` unchanged when it
// does not begin with such a list (or the list cannot be followed: a name
// with blanks, a column list, RECURSIVE, no closing parenthesis, nothing
// after it).
std::string skipCTEPrefix(std::string_view cleaned);

// A stricter reading of the same list for the guards: skips leading ";",
// reads "WITH [RECURSIVE]", names with a column list and quoted names, and
// "AS [NOT] MATERIALIZED (".
// Returns `cleaned` (after the leading ";") when it cannot follow the list.
std::string_view SkipWithClause(std::string_view cleaned);

// ---- Lexer ----------------------------------------------------------------

// How a version-conditional executable comment ("/*!50000 ...*/",
// "/*M! ...*/") is read: as code, or skipped as a comment that ends at the
// first "*/" (kDropFlat) or that may hold one nested "/* */" (kDropNested,
// the way MySQL and MariaDB skip a comment whose version is too high).
enum class ExecChoice : uint8_t { kKeep, kDropFlat, kDropNested };

enum class ExecComments : uint8_t {
  kPlain,   // executable comments are ordinary comments
  kCode,    // every executable comment is code
  kChoose,  // "/*!" without a five-digit version is code; the conditional
            // ones follow the choices passed to LexSQL
};

// The quote and comment rules of one way of reading SQL text.
struct SQLLexRules {
  bool quotes = false;               // '...', "..." and `...` are quoted texts (doubled quote inside)
  bool backslash_in_single = false;  // '\' takes the next character inside '...'
  bool backslash_in_double = false;  // '\' takes the next character inside "..."
  bool hash_comments = false;        // "#" starts a line comment
  bool dash_needs_space = false;     // "--" starts a line comment only before white space,
                                     // a control character or the end of the text
  bool slash_comments = false;       // "//" starts a line comment
  ExecComments exec = ExecComments::kPlain;

  bool operator==(const SQLLexRules&) const = default;
};

// The reading of removeComments.
SQLLexRules CleaningRules();
// MySQL and MariaDB, with the given backslash rules.
SQLLexRules MySQLRules(bool backslash_in_single, bool backslash_in_double);
// The Avatica engines (standard quotes, "--" and "//" comments).
SQLLexRules StandardRules(bool backslash_in_single);
// Every way a MySQL, MariaDB or Avatica server may read a statement: the
// MySQL readings (backslash escapes in both quotes, in neither, in '...'
// only), then the Avatica readings (without and with backslash escapes).
std::span<const SQLLexRules> AllSQLReadings();

enum class SQLSpanKind : uint8_t {
  kCode,          // ordinary characters (a maximal run)
  kSpace,         // IsSQLSpace characters (a maximal run)
  kSemicolon,     // one ';'
  kQuoted,        // a quoted text, quotes included
  kBlockComment,  // "/* */", or a skipped executable comment
  kLineComment,   // up to, not including, the line feed
  kExecMark,      // the opening marker (version included) or the closing
                  // "*/" of an executable comment read as code
};

struct SQLSpan {
  SQLSpanKind kind;
  size_t begin;
  size_t end;
  bool open = false;  // a quoted text or comment that the text ends inside
};

struct SQLLexResult {
  std::vector<SQLSpan> spans;  // in order, covering the whole text
  // One entry per conditional executable comment met, in order: true for
  // the MariaDB form "/*M!".
  std::vector<bool> conditional_is_maria;
};

// Receives the spans of a text in order; returning false ends the scan.
using SQLSpanSink = std::function<bool(const SQLSpan&)>;

// Splits `text` into spans and hands them to `sink`. The i-th conditional
// executable comment is read by choices[i] (kept past the end of
// `choices`) when rules.exec is kChoose. Returns, for the conditional
// executable comments met before the end (or the stop), whether each is
// of the MariaDB form. `sink` is called on the caller's thread only.
std::vector<bool> ScanSQL(std::string_view text, const SQLLexRules& rules, const SQLSpanSink& sink,
                          std::span<const ExecChoice> choices = {});

// ScanSQL collected into a list.
SQLLexResult LexSQL(std::string_view text, const SQLLexRules& rules, std::span<const ExecChoice> choices = {});

// ---- Statement heads ------------------------------------------------------

// Characters of a head read from its second token on when the statement
// needs more than its first word to be judged.
inline constexpr size_t kHeadSpan = 64;

// The start of the main statement under one reading.
struct HeadReading {
  // The text as the reading sees it, standardized (upper case, white space
  // folded), from the main statement on (leading ";" and a WITH list
  // skipped as SkipWithClause does): comments and executable comment
  // markers read as blanks, each quoted text as its two quotes. It holds
  // the first token and the first character of the next one; kHeadSpan
  // characters from the next token on when the first word is one of
  // `read_on_after` or the next token is ":" (a label); the whole statement
  // after a WITH list. Shorter when the statement ends first.
  std::string head;
  // The conditional executable comments met on the way (true for "/*M!").
  std::vector<bool> met;
  // Bytes of the statement scanned.
  size_t scanned = 0;
};

// Reads the head of `statement` under `rules`, the i-th conditional
// executable comment read by choices[i] (kept past the end of `choices`).
HeadReading ReadStatementHead(std::string_view statement, const SQLLexRules& rules,
                              std::span<const ExecChoice> choices = {},
                              std::span<const std::string_view> read_on_after = {});

// The first keyword of the main statement under `rules`, every executable
// comment read as code unless the rules make it a comment: the leading
// word of ReadStatementHead's head.
std::string KeywordUnder(std::string_view statement, const SQLLexRules& rules);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_GUARD_SQL_LEXER_H_
