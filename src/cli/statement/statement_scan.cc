#include "cli/statement/statement_scan.h"

#include "cli/hbase/hbase_args.h"

namespace kestrom::cli {
namespace {

// The HBase argument language read as spans: quoted runs, ";", runs of
// white space and runs of anything else. It has no comments.
void ScanHBaseArgs(std::string_view text, const SQLSpanSink& sink) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    size_t end = i + 1;
    SQLSpan span{SQLSpanKind::kCode, i, end};
    if (c == '\'' || c == '"') {
      const size_t close = hbaseQuotedRunEnd(text, i);
      span = close == std::string_view::npos ? SQLSpan{SQLSpanKind::kQuoted, i, text.size(), true}
                                             : SQLSpan{SQLSpanKind::kQuoted, i, close + 1};
    } else if (c == ';') {
      span.kind = SQLSpanKind::kSemicolon;
    } else {
      const bool space = IsSQLSpace(c);
      span.kind = space ? SQLSpanKind::kSpace : SQLSpanKind::kCode;
      while (end < text.size() && text[end] != ';' && text[end] != '\'' && text[end] != '"' &&
             IsSQLSpace(text[end]) == space) {
        ++end;
      }
      span.end = end;
    }
    if (!sink(span)) return;
    i = span.end;
  }
}

void Scan(std::string_view text, const StatementRules& rules, const SQLSpanSink& sink) {
  if (rules.quotes == StatementRules::Quotes::kHBaseArgs) {
    ScanHBaseArgs(text, sink);
  } else {
    ScanSQL(text, rules.sql, sink);
  }
}

bool IsContent(SQLSpanKind kind) { return kind == SQLSpanKind::kCode || kind == SQLSpanKind::kQuoted; }

}  // namespace

StatementRules SQLStatementRules(const SQLLexRules& sql) {
  StatementRules r;
  r.quotes = StatementRules::Quotes::kSQL;
  r.sql = sql;
  return r;
}

StatementRules HBaseStatementRules() {
  StatementRules r;
  r.quotes = StatementRules::Quotes::kHBaseArgs;
  return r;
}

StatementScan::StatementScan(StatementRules rules) : rules_(rules) {}

void StatementScan::Reset() { *this = StatementScan(rules_); }

void StatementScan::Extend(std::string_view text) {
  std::vector<SQLSpan> spans;
  if (in_open_quote_ && text[scanned_ - 1] != '\\') {
    // A quoted text that the old text left open: only what was added can
    // close it, so the reading goes on from the old end as if the quote
    // opened there. (After a backslash the next byte may be taken along,
    // so that case reads the quoted text again from its start.)
    std::string added(1, text[resume_]);
    added.append(text.substr(scanned_));
    auto at = [&](size_t i) { return i == 0 ? resume_ : i - 1 + scanned_; };
    Scan(added, rules_, [&](const SQLSpan& s) {
      spans.push_back(SQLSpan{s.kind, at(s.begin), at(s.end), s.open});
      return true;
    });
  } else {
    const size_t from = resume_;
    Scan(text.substr(from), rules_, [&](const SQLSpan& s) {
      spans.push_back(SQLSpan{s.kind, s.begin + from, s.end + from, s.open});
      return true;
    });
  }
  scanned_ = text.size();
  tail_separators_.clear();
  in_open_quote_ = false;
  tail_content_ = ends_in_quote_ = ends_in_line_comment_ = false;
  if (spans.empty()) return;

  // The last span may still change as the text grows (a word goes on, "-"
  // becomes "--", a quote closes), so the next reading starts there; inside
  // an executable comment it starts at the comment's opening, since the
  // lexer cannot begin in the middle of one.
  bool in_exec = false;
  size_t exec_start = 0;
  for (size_t i = 0; i + 1 < spans.size(); ++i) {
    if (spans[i].kind == SQLSpanKind::kExecMark) {
      in_exec = !in_exec;
      if (in_exec) exec_start = spans[i].begin;
    }
  }
  const size_t next_resume = in_exec ? exec_start : spans.back().begin;

  in_exec = false;
  for (const SQLSpan& s : spans) {
    const bool final_part = s.begin < next_resume;
    if (s.kind == SQLSpanKind::kExecMark) in_exec = !in_exec;
    if (s.kind == SQLSpanKind::kSemicolon && !in_exec) {
      (final_part ? separators_ : tail_separators_).push_back(s.begin);
    }
    if (IsContent(s.kind)) (final_part ? content_ : tail_content_) = true;
  }
  const SQLSpan& last = spans.back();
  ends_in_quote_ = last.open && last.kind == SQLSpanKind::kQuoted;
  ends_in_line_comment_ = last.open && last.kind == SQLSpanKind::kLineComment;
  in_open_quote_ = ends_in_quote_ && next_resume == last.begin;
  resume_ = next_resume;
}

std::vector<size_t> StatementScan::separators() const {
  std::vector<size_t> all = separators_;
  all.insert(all.end(), tail_separators_.begin(), tail_separators_.end());
  return all;
}

bool StatementScan::endsInQuote() const { return ends_in_quote_; }

bool StatementScan::endsInLineComment() const { return ends_in_line_comment_; }

bool StatementScan::holdsStatement() const { return content_ || tail_content_; }

std::vector<std::string> SplitStatements(std::string_view text, const StatementRules& rules) {
  StatementScan scan(rules);
  scan.Extend(text);
  std::vector<std::string> statements;
  size_t start = 0;
  auto take = [&](size_t end) {
    const std::string_view piece = text.substr(start, end - start);
    if (HoldsStatement(piece, rules)) statements.emplace_back(piece);
    start = end + 1;
  };
  for (size_t separator : scan.separators()) take(separator);
  take(text.size());
  return statements;
}

bool HoldsStatement(std::string_view text, const StatementRules& rules) {
  bool content = false;
  Scan(text, rules, [&](const SQLSpan& s) {
    content = IsContent(s.kind);
    return !content;
  });
  return content;
}

}  // namespace kestrom::cli
