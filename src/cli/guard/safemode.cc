#include "cli/guard/safemode.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace kestrom::cli {
namespace {

constexpr std::array<std::string_view, 4> kForbiddenSQLKeywords = {"DELETE", "DROP", "TRUNCATE", "OFFLINE"};

// First keywords that only begin compound statements.
constexpr std::array<std::string_view, 6> kCompoundKeywords = {"IF", "CASE", "WHILE", "LOOP", "REPEAT", "FOR"};

// First words that are judged by the words after them as well.
constexpr std::array<std::string_view, 4> kReadOnAfter = {"BEGIN", "CREATE", "DECLARE", "EXECUTE"};

// Readings, and bytes scanned by them, allowed per backslash rule of the
// MySQL readings while walking the ways of reading the conditional
// executable comments; past either the statement is refused unchecked.
constexpr int kReadingBudget = 128;
constexpr int64_t kReadingBytesBudget = int64_t{16} << 20;

bool InList(std::span<const std::string_view> list, std::string_view word) {
  for (std::string_view w : list) {
    if (w == word) return true;
  }
  return false;
}

// The tokens at the start of a head: a run of word characters, a quoted
// text (its two quotes) or any other character; blanks separate them.
std::vector<std::string_view> HeadTokens(std::string_view head, size_t max) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < head.size() && tokens.size() < max) {
    const char c = head[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    size_t n = 1;
    if (IsSQLWordChar(c)) {
      while (i + n < head.size() && IsSQLWordChar(head[i + n])) ++n;
    } else if ((c == '\'' || c == '"' || c == '`') && i + 1 < head.size() && head[i + 1] == c) {
      n = 2;
    }
    tokens.push_back(head.substr(i, n));
    i += n;
  }
  return tokens;
}

// When `head` begins with a label (a name or a quoted name, then ":"), the
// text after the ":".
std::optional<std::string_view> AfterLabel(std::string_view head) {
  size_t n = 0;
  if (head.size() >= 2 && (head[0] == '\'' || head[0] == '"' || head[0] == '`') && head[1] == head[0]) {
    n = 2;
  } else {
    while (n < head.size() && (IsSQLWordChar(head[n]) || head[n] == '$' || static_cast<unsigned char>(head[n]) >= 0x80)) {
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  if (n < head.size() && head[n] == ' ') ++n;
  if (n >= head.size() || head[n] != ':') return std::nullopt;
  return head.substr(n + 1);
}

// What safe mode refuses in a statement that begins with `head` (upper
// case, blanks folded, quoted texts as their two quotes), named for the
// refusal; empty when it passes.
std::string RefusedOperation(std::string_view head, bool after_label = false) {
  while (!head.empty() && head.front() == ' ') head.remove_prefix(1);
  const std::vector<std::string_view> t = HeadTokens(head, 5);
  auto at = [&](size_t i) { return i < t.size() ? t[i] : std::string_view(); };
  const std::string_view first = at(0);
  if (IsForbiddenSQLKeyword(first)) return std::string(first);
  if (first == "PREPARE") return "PREPARE";
  if (first == "EXECUTE") return at(1) == "IMMEDIATE" ? "EXECUTE IMMEDIATE" : "EXECUTE";
  if (InList(kCompoundKeywords, first)) return std::string(first);
  if (first == "DECLARE" && !(at(1) == "LOCAL" && at(2) == "TEMPORARY")) return "DECLARE";
  if (first == "BEGIN") {
    if (at(1) == "NOT" && at(2) == "ATOMIC") return "BEGIN NOT ATOMIC";
    // BEGIN [WORK | TRANSACTION] alone starts a transaction.
    if (!at(1).empty() && at(1) != "WORK" && at(1) != "TRANSACTION" && at(1) != ";") return "BEGIN ... END";
  }
  if (first == "CREATE" && at(1) == "OR" && at(2) == "REPLACE") {
    if (at(3) == "TABLE") return "CREATE OR REPLACE TABLE";
    if (at(3) == "TEMPORARY" && at(4) == "TABLE") return "CREATE OR REPLACE TEMPORARY TABLE";
    if (at(3) == "DATABASE" || at(3) == "SCHEMA") return "CREATE OR REPLACE " + std::string(at(3));
  }
  if (!after_label) {
    if (std::optional<std::string_view> rest = AfterLabel(head)) {
      std::string inner = RefusedOperation(*rest, true);
      return inner.empty() ? "LABEL" : inner;
    }
  }
  return "";
}

// Walks the ways of reading the conditional executable comments of one
// statement under one set of MySQL rules, each way once: every way is a
// choice per comment, the comments past the chosen ones kept as code.
class ReadingSearch {
 public:
  ReadingSearch(std::string_view text, SQLLexRules rules) : text_(text), rules_(rules) {}

  // True when a refused statement was found (in hit()) or the budget ran out.
  bool Explore(std::vector<ExecChoice>& choices) {
    if (readings_left_-- <= 0 || bytes_left_ <= 0) {
      exhausted_ = true;
      return true;
    }
    HeadReading reading = ReadStatementHead(text_, rules_, choices, kReadOnAfter);
    bytes_left_ -= static_cast<int64_t>(reading.scanned);
    if (std::string op = RefusedOperation(reading.head); !op.empty()) {
      hit_ = std::move(op);
      return true;
    }
    const std::vector<bool> met = std::move(reading.met);
    const size_t base = choices.size();
    for (size_t j = base; j < met.size(); ++j) {
      choices.resize(j, ExecChoice::kKeep);
      for (ExecChoice option : {ExecChoice::kDropNested, ExecChoice::kDropFlat}) {
        if (option == ExecChoice::kDropFlat && !met[j]) continue;  // MySQL never reads "/*!N" flat
        choices.push_back(option);
        bool stop = Explore(choices);
        choices.pop_back();
        if (stop) return true;
      }
    }
    choices.resize(base);
    return false;
  }

  const std::string& hit() const { return hit_; }
  bool exhausted() const { return exhausted_; }

 private:
  std::string_view text_;
  SQLLexRules rules_;
  int readings_left_ = kReadingBudget;
  int64_t bytes_left_ = kReadingBytesBudget;
  std::string hit_;
  bool exhausted_ = false;
};

Error Refusal(std::string_view operation, bool internal_mode) {
  if (internal_mode) return Errorf("Operation [{}] is forbidden in the INTERNAL USE VERSION", operation);
  return Errorf("Operation [{}] is forbidden by --safe-mode", operation);
}

}  // namespace

bool IsForbiddenSQLKeyword(std::string_view keyword) { return InList(kForbiddenSQLKeywords, keyword); }

std::string ClassifySQL(std::string_view statement) {
  return std::string(LeadingWord(skipCTEPrefix(CleanSQL(statement))));
}

Status CheckForbiddenSQL(std::string_view text, bool internal_mode, std::span<const SQLLexRules> readings) {
  // A byte-order mark or another invisible format character is white
  // space here, as a server may skip it.
  const std::string guarded = FormatCharsAsBlanks(text);
  const std::string_view statement = guarded;
  if (std::string op = RefusedOperation(skipCTEPrefix(CleanSQL(statement))); !op.empty()) {
    return Fail(Refusal(op, internal_mode));
  }

  // The readings of the Avatica engines: executable comments are comments.
  for (const SQLLexRules& rules : readings) {
    if (rules.exec != ExecComments::kPlain) continue;
    const HeadReading reading = ReadStatementHead(statement, rules, {}, kReadOnAfter);
    if (std::string op = RefusedOperation(reading.head); !op.empty()) return Fail(Refusal(op, internal_mode));
  }

  // MySQL and MariaDB: with and without backslash escapes (NO_BACKSLASH_ESCAPES,
  // ANSI_QUOTES), each way of reading the version-conditional comments.
  for (const SQLLexRules& rules : readings) {
    if (rules.exec == ExecComments::kPlain) continue;
    ReadingSearch search(statement, rules);
    std::vector<ExecChoice> choices;
    search.Explore(choices);
    if (!search.hit().empty()) return Fail(Refusal(search.hit(), internal_mode));
    if (search.exhausted()) {
      if (internal_mode) {
        return Fail(Error::New(
            "Statement is forbidden in the INTERNAL USE VERSION: too many version-conditional comments to check"));
      }
      return Fail(Error::New("Statement is forbidden by --safe-mode: too many version-conditional comments to check"));
    }
  }
  return {};
}

}  // namespace kestrom::cli
