// Where one statement ends and the next begins: the shell's one splitter.
//
// A text holds statements separated by ";". A ";" separates only where it
// stands outside quoted texts and comments as the road reads them
// (StatementRules; each road names its own, Road::statementRules()):
//   - on the SQL roads by the SQL lexer (cli/guard/sql_lexer.h): single,
//     double and back quotes with the road's backslash escapes and doubled
//     quotes, and the road's comments;
//   - on the HBase road by the quoted runs of the argument language
//     (cli/hbase/hbase_args.h): single quotes without escapes, double
//     quotes with backslash escapes, and no comments.
// A ";" inside an executable comment ("/*! ... */", read as code) does not
// separate either: the server reads the comment as one part of a statement.
// A quote or comment still open at the end of a text runs to its end, so
// nothing after its start separates: such a text is one piece.
//
// Value types and pure functions; safe on any thread.
#ifndef KESTROM_CLI_STATEMENT_STATEMENT_SCAN_H_
#define KESTROM_CLI_STATEMENT_STATEMENT_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/guard/sql_lexer.h"

namespace kestrom::cli {

// How a road's texts are read to find where a statement ends.
struct StatementRules {
  enum class Quotes : uint8_t {
    kSQL,        // the SQL lexer with `sql`
    kHBaseArgs,  // the quoted runs of the HBase argument language
  };
  Quotes quotes = Quotes::kSQL;
  SQLLexRules sql;  // read with kSQL only

  bool operator==(const StatementRules&) const = default;
};

StatementRules SQLStatementRules(const SQLLexRules& sql);
StatementRules HBaseStatementRules();

// What the rules make of a text that grows at its end, as the command loop
// adds one line after another. Extend reads again only the part that the
// new text can change (the last comment or run of code; of a quoted text
// left open, only what was added), so gathering a long statement line by
// line stays linear, a long literal spread over many lines included.
class StatementScan {
 public:
  explicit StatementScan(StatementRules rules = {});

  // Reads `text`: the text of the previous call (or of none, after Reset)
  // with more appended at its end.
  void Extend(std::string_view text);
  // Forgets the text read.
  void Reset();

  // The offsets of the separating ";" characters, in order.
  std::vector<size_t> separators() const;
  // True when the text ends inside a quoted text: a line that follows
  // continues the literal.
  bool endsInQuote() const;
  // True when the text ends inside a line comment, which a line end closes.
  bool endsInLineComment() const;
  // True when the text holds something besides blanks, comments and
  // separators.
  bool holdsStatement() const;

 private:
  StatementRules rules_;
  // Where the next Extend reads from: what lies before it is final.
  size_t resume_ = 0;
  // The length of the text read.
  size_t scanned_ = 0;
  // The text ends inside a quoted text that opens at resume_.
  bool in_open_quote_ = false;
  // What the final part holds.
  std::vector<size_t> separators_;
  bool content_ = false;
  // What the part from resume_ on holds (read again by the next Extend).
  std::vector<size_t> tail_separators_;
  bool tail_content_ = false;
  bool ends_in_quote_ = false;
  bool ends_in_line_comment_ = false;
};

// The statements of `text` in order: the pieces between its separators,
// without them, the last piece included. A piece that holds nothing but
// blanks and comments is no statement and is left out.
std::vector<std::string> SplitStatements(std::string_view text, const StatementRules& rules);

// True when `text` holds something besides blanks, comments and separators.
bool HoldsStatement(std::string_view text, const StatementRules& rules);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_STATEMENT_STATEMENT_SCAN_H_
