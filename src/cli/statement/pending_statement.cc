/*
 * Keeps the pending text together with one record per added line, so that a cut at a separator can
 * rebuild both the text after it and the redacted history before it. AddLine appends and joins
 * lines and feeds the growing text to the incremental StatementScan. The Take methods cut at
 * separators, and Reread then rescans the shortened text from scratch, because StatementScan only
 * reads text that grows at its end.
 */
#include "cli/statement/pending_statement.h"

#include "base/strings.h"
#include "quillet/history_redact.h"

namespace kestrom::cli {

PendingStatement::PendingStatement(StatementRules rules) : rules_(rules), scan_(rules) {}

void PendingStatement::UseRules(const StatementRules& rules) {
  if (rules == rules_) return;
  rules_ = rules;
  Reread();
}

void PendingStatement::Reread() {
  scan_ = StatementScan(rules_);
  scan_.Extend(text_);
}

void PendingStatement::Clear() {
  text_.clear();
  lines_.clear();
  scan_.Reset();
}

void PendingStatement::AddLine(std::string_view line, int64_t line_no) {
  // A blank line is dropped unless a quote is open, where the line break added below belongs to
  // the literal.
  if (line.empty() && !scan_.endsInQuote()) return;
  Line added;
  added.begin = text_.size();
  added.size = line.size();
  added.line_no = line_no;
  text_.append(line);
  scan_.Extend(text_);
  const bool ends_with_semicolon = HasSuffix(TrimSpace(line), ";");
  // The separator can only be chosen after the line itself is scanned, since that scan tells
  // whether the line ends inside a quote or a line comment; the separator is then scanned as well.
  if (scan_.endsInQuote() || scan_.endsInLineComment()) {
    added.sep = "\n";
  } else if (!ends_with_semicolon) {
    added.sep = " ";
  }
  if (!added.sep.empty()) {
    text_ += added.sep;
    scan_.Extend(text_);
  }
  // Redaction gets the text before this line as context, and `redacted` records whether the stored
  // history differs from the raw line, which CutAt relies on.
  added.history = quillet::RedactHistoryEntry(line, std::string_view(text_).substr(0, added.begin));
  added.redacted = added.history != line;
  added.history_sep = ends_with_semicolon || line.empty() ? "" : " ";
  lines_.push_back(std::move(added));
}

std::string PendingStatement::history() const {
  std::string out;
  for (const Line& l : lines_) out += l.history + l.history_sep;
  return out;
}

int64_t PendingStatement::firstLine() const { return lines_.empty() ? 0 : lines_.front().line_no; }

bool PendingStatement::holdsSeparator() const { return !scan_.separators().empty(); }

bool PendingStatement::holdsStatement() const { return scan_.holdsStatement(); }

bool PendingStatement::endsInQuote() const { return scan_.endsInQuote(); }

PendingStatement::Piece PendingStatement::TakeAll() {
  Piece all{text_, history()};
  Clear();
  return all;
}

PendingStatement::Piece PendingStatement::TakeFirst() {
  const std::vector<size_t> separators = scan_.separators();
  if (separators.empty()) return TakeAll();
  Piece first;
  first.text = text_.substr(0, separators.front());
  first.history = CutAt(separators.front());
  return first;
}

std::vector<std::string> PendingStatement::TakeComplete() {
  const std::vector<size_t> separators = scan_.separators();
  std::vector<std::string> statements;
  if (separators.empty()) return statements;
  size_t start = 0;
  for (size_t separator : separators) {
    const std::string_view piece = std::string_view(text_).substr(start, separator - start);
    if (HoldsStatement(piece, rules_)) statements.emplace_back(piece);
    start = separator + 1;
  }
  (void)CutAt(separators.back());  // the history was taken with the whole text
  return statements;
}

std::string PendingStatement::CutAt(size_t at) {
  std::string before;
  size_t j = 0;
  // A separator lies inside a line: the text between lines is a blank or
  // a line break, never a ";".
  while (j + 1 < lines_.size() && at >= lines_[j].begin + lines_[j].size) {
    before += lines_[j].history + lines_[j].history_sep;
    ++j;
  }
  const Line& cut = lines_[j];
  const size_t inside = at - cut.begin;
  const std::string_view line = std::string_view(text_).substr(cut.begin, cut.size);
  Line rest = cut;
  rest.begin = 0;
  // The separator byte is dropped from the rest: a line of size 10 cut at inside 3 leaves 10 - 3 -
  // 1 = 6 bytes after the ";", and begin is 0 because everything up to at + 1 is erased.
  rest.size = cut.size - inside - 1;
  if (cut.redacted) {
    before += cut.history + cut.history_sep;
    rest.history.clear();
    rest.history_sep.clear();
  } else {
    before += quillet::RedactHistoryEntry(line.substr(0, inside));
    rest.history = quillet::RedactHistoryEntry(line.substr(inside + 1));
    rest.redacted = rest.history != line.substr(inside + 1);
  }
  const size_t shift = at + 1;
  std::vector<Line> kept;
  kept.push_back(std::move(rest));
  for (size_t i = j + 1; i < lines_.size(); ++i) {
    kept.push_back(lines_[i]);
    kept.back().begin -= shift;
  }
  text_.erase(0, shift);
  lines_ = std::move(kept);
  // When nothing follows the cut, the kept record would describe empty text, so all records go.
  if (text_.empty()) lines_.clear();
  Reread();
  return before;
}

}  // namespace kestrom::cli
