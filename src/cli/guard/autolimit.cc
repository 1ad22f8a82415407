#include "cli/guard/autolimit.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/strings.h"
#include "cli/guard/sql_lexer.h"

namespace kestrom::cli {
namespace {

// Statements after a WITH clause that a LIMIT would bound in what they
// change rather than in what they return.
constexpr std::array<std::string_view, 6> kDataChangingKeywords = {"DELETE",  "UPDATE", "INSERT",
                                                                   "REPLACE", "UPSERT", "MERGE"};

bool IsDataChanging(std::string_view keyword) {
  return std::find(kDataChangingKeywords.begin(), kDataChangingKeywords.end(), keyword) != kDataChangingKeywords.end();
}

// True when the main statement after the WITH clause changes data under
// any of the readings of the text.
bool WithChangesData(std::string_view trimmed, std::string_view clean) {
  if (IsDataChanging(LeadingWord(SkipWithClause(clean)))) return true;
  for (const SQLLexRules& rules : {MySQLRules(true, true), MySQLRules(false, false), StandardRules(false)}) {
    if (IsDataChanging(KeywordUnder(trimmed, rules))) return true;
  }
  return false;
}

// The index after the last code of a reading (0 when it has none).
size_t CodeEnd(std::string_view text, const SQLLexRules& rules) {
  size_t end = 0;
  ScanSQL(text, rules, [&](const SQLSpan& s) {
    if (s.kind == SQLSpanKind::kCode || s.kind == SQLSpanKind::kQuoted || s.kind == SQLSpanKind::kExecMark) {
      end = s.end;
    }
    return true;
  });
  return end;
}

// True when text inserted at `p` stands between tokens under this reading,
// outside every quoted text and comment, and no ";" of the reading lies
// between its last code (`code_end`) and `p`.
bool FitsAt(std::string_view text, const SQLLexRules& rules, size_t code_end, size_t p) {
  bool fits = true;
  ScanSQL(text, rules, [&](const SQLSpan& s) {
    if (s.begin >= p) return false;  // nothing further can cover p
    if (s.kind == SQLSpanKind::kSemicolon) {
      if (s.begin >= code_end) fits = false;
    } else if (s.kind != SQLSpanKind::kSpace) {
      // A line comment, or a quoted text or comment left open, goes on
      // after its last character.
      if (p < s.end || (p == s.end && (s.open || s.kind == SQLSpanKind::kLineComment))) fits = false;
    }
    return fits;
  });
  return fits;
}

}  // namespace

bool containsIntoAfterSelect(std::string_view clean) {
  const size_t into = clean.find(" INTO ");
  if (into == std::string_view::npos) return false;
  const size_t from = clean.find(" FROM ");
  return from == std::string_view::npos || into < from;
}

bool hasTopLevelLimit(std::string_view clean) {
  const size_t paren = clean.rfind(')');
  const std::string_view tail = paren == std::string_view::npos ? clean : clean.substr(paren);
  return Contains(tail, " LIMIT");
}

AutoLimitResult MaybeAutoLimit(std::string_view statement, int64_t limit, std::span<const SQLLexRules> readings) {
  AutoLimitResult unchanged{std::string(statement), false};
  if (limit <= 0) return unchanged;
  const std::string_view trimmed = TrimSpace(statement);
  if (trimmed.empty()) return unchanged;
  const std::string clean = CleanSQL(trimmed);

  const bool select = clean.starts_with("SELECT ") || clean == "SELECT";
  const bool with = clean.starts_with("WITH ") || clean == "WITH";
  if (!select && !with) return unchanged;
  if (clean.starts_with("SELECT ") && containsIntoAfterSelect(clean)) return unchanged;
  if (with && WithChangesData(trimmed, clean)) return unchanged;
  if (hasTopLevelLimit(clean)) return unchanged;

  // The clause goes right after the last code, at a place that every
  // reading of the text agrees is outside quotes and comments. The MySQL
  // readings keep every executable comment as code, the Avatica ones read
  // them all as comments; a place that fits both fits MySQL skipping one.
  if (readings.empty()) return unchanged;
  std::vector<size_t> code_ends;
  for (const SQLLexRules& rules : readings) code_ends.push_back(CodeEnd(trimmed, rules));
  const size_t p = *std::max_element(code_ends.begin(), code_ends.end());
  if (p == 0) return unchanged;
  for (size_t i = 0; i < readings.size(); ++i) {
    if (!FitsAt(trimmed, readings[i], code_ends[i], p)) return unchanged;
  }

  const std::string_view head = trimmed.substr(0, p);
  const std::string_view rest = trimmed.substr(p);
  const bool only_semicolons = std::all_of(rest.begin(), rest.end(), [](char c) { return c == ';' || IsSQLSpace(c); });
  std::string text = fmt::format("{} LIMIT {}", head, limit);
  if (only_semicolons) {
    if (!rest.empty()) text.push_back(';');
  } else {
    text.append(rest);
  }
  return AutoLimitResult{std::move(text), true};
}

std::string AutoLimitNotice(int64_t limit) {
  return fmt::format("kestrom-cli: auto-limit applied, LIMIT {} injected\n", limit);
}

std::string TruncatedNotice(int64_t max_rows) { return fmt::format("kestrom-cli: result truncated_at={}\n", max_rows); }

}  // namespace kestrom::cli
