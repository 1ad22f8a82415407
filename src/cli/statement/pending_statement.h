// The pending text of the command loop: the lines read until they make a
// statement, and the same text as history may keep it.
//
// Lines are joined by one blank, or by nothing after a line that ends with
// ";". Where a line ends inside a quoted text, or inside a line comment,
// the line break itself joins it to the next line: it is part of the
// literal, or what ends the comment. Blank lines add nothing, except inside
// a quoted text, where their line break is part of the literal too.
// Statements end at the separators of StatementScan (statement_scan.h), by
// the rules of the road in force.
//
// The history form is the one-line form (lines joined by a blank, or by
// nothing after a ";"), and never holds a password: each line is kept in
// its redacted form (quillet::RedactHistoryEntry), so a connect typed under
// a pending statement keeps no secret either. When a cut falls inside a
// line that redaction changes, the whole redacted line goes with the piece
// before the cut and nothing of it with the text after it: a ";" inside a
// password can never carry the rest of the password into history.
//
// Not thread-safe: one command loop owns it.
#ifndef KESTROM_CLI_STATEMENT_PENDING_STATEMENT_H_
#define KESTROM_CLI_STATEMENT_PENDING_STATEMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/statement/statement_scan.h"

namespace kestrom::cli {

class PendingStatement {
 public:
  explicit PendingStatement(StatementRules rules = {});

  // The rules of the road in force; the text is read again when they
  // differ from the ones it was read with.
  void UseRules(const StatementRules& rules);
  // Adds one line as read, without its line end; `line_no` is its number in
  // the source, counted from 1.
  void AddLine(std::string_view line, int64_t line_no);
  void Clear();

  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  // The text as history may keep it.
  std::string history() const;
  // The source line on which the text begins; 0 when it is empty.
  int64_t firstLine() const;
  // True when a separating ";" stands in the text.
  bool holdsSeparator() const;
  // True when the text holds anything besides blanks, comments and ";".
  bool holdsStatement() const;
  // True when the text ends inside a quoted text.
  bool endsInQuote() const;

  struct Piece {
    std::string text;
    std::string history;
  };
  // Takes the text before the first separator (the whole text when there is
  // none); the text after the separator stays pending.
  Piece TakeFirst();
  // Takes the whole text.
  Piece TakeAll();
  // Takes the statements before the last separator (SplitStatements: no
  // piece of only blanks and comments); the text after it stays pending.
  std::vector<std::string> TakeComplete();

 private:
  // One line of the text: text_[begin, begin + size) and then `sep`.
  struct Line {
    size_t begin = 0;
    size_t size = 0;
    std::string sep;
    std::string history;      // the redacted line
    std::string history_sep;  // "" after a ";", else " "
    bool redacted = false;    // redaction changed the line
    int64_t line_no = 0;
  };

  // Cuts at `at`, the offset of a separator: returns the history of the
  // text before it and keeps the text after it.
  std::string CutAt(size_t at);
  void Reread();

  StatementRules rules_;
  StatementScan scan_;
  std::string text_;
  std::vector<Line> lines_;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_STATEMENT_PENDING_STATEMENT_H_
