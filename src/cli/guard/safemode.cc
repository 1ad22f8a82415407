#include "cli/guard/safemode.h"

#include <array>
#include <optional>

#include "base/strings.h"

namespace kestrom::cli {
namespace {

constexpr std::array<std::string_view, 4> kForbiddenSQLKeywords = {"DELETE", "DROP", "TRUNCATE", "OFFLINE"};

// Readings, and bytes scanned by them, allowed per backslash rule of the
// MySQL readings while walking the ways of reading the conditional
// executable comments; past either the statement is refused unchecked.
constexpr int kReadingBudget = 128;
constexpr int64_t kReadingBytesBudget = int64_t{16} << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The index just past the first "*/" at or after `from`, or npos.
size_t FlatCommentEnd(std::string_view text, size_t from) {
  size_t hit = text.find("*/", from);
  return hit == std::string_view::npos ? hit : hit + 2;
}

// Like FlatCommentEnd, but one "/* ... */" inside is skipped first, the way
// MySQL skips a version comment that is too new.
size_t NestedCommentEnd(std::string_view text, size_t from) {
  size_t i = from;
  while (i + 1 < text.size()) {
    if (text[i] == '/' && text[i + 1] == '*') {
      size_t inner = FlatCommentEnd(text, i + 2);
      if (inner == std::string_view::npos) return inner;
      i = inner;
      continue;
    }
    if (text[i] == '*' && text[i + 1] == '/') return i + 2;
    ++i;
  }
  return std::string_view::npos;
}

// Splits a text into spans and hands them to a sink, one at a time; runs
// of code and of white space are merged before they are handed on.
class Lexer {
 public:
  Lexer(std::string_view text, const SQLLexRules& rules, const SQLSpanSink& sink, std::span<const ExecChoice> choices)
      : text_(text), rules_(rules), sink_(sink), choices_(choices) {}

  std::vector<bool> Run() {
    const size_t n = text_.size();
    size_t i = 0;
    while (i < n && !stopped_) {
      const char c = text_[i];
      const char next = i + 1 < n ? text_[i + 1] : '\0';
      if (in_exec_ && c == '*' && next == '/') {
        Emit(SQLSpanKind::kExecMark, i, i + 2);
        in_exec_ = false;
        i += 2;
      } else if (c == '/' && next == '*') {
        i = BlockComment(i);
      } else if (StartsLineComment(i)) {
        size_t nl = text_.find('\n', i);
        size_t end = nl == std::string_view::npos ? n : nl;
        Emit(SQLSpanKind::kLineComment, i, end, nl == std::string_view::npos);
        i = end;
      } else if (rules_.quotes && (c == '\'' || c == '"' || c == '`')) {
        i = Quoted(i);
      } else if (IsSQLSpace(c)) {
        Emit(SQLSpanKind::kSpace, i, i + 1);
        ++i;
      } else if (c == ';') {
        Emit(SQLSpanKind::kSemicolon, i, i + 1);
        ++i;
      } else {
        Emit(SQLSpanKind::kCode, i, i + 1);
        ++i;
      }
    }
    Flush();
    return std::move(met_);
  }

 private:
  void Emit(SQLSpanKind kind, size_t begin, size_t end, bool open = false) {
    if (has_pending_ && (kind == SQLSpanKind::kCode || kind == SQLSpanKind::kSpace) && pending_.kind == kind &&
        pending_.end == begin) {
      pending_.end = end;
      return;
    }
    Flush();
    pending_ = SQLSpan{kind, begin, end, open};
    has_pending_ = true;
  }

  void Flush() {
    if (has_pending_ && !stopped_ && !sink_(pending_)) stopped_ = true;
    has_pending_ = false;
  }

  bool StartsLineComment(size_t i) const {
    const size_t n = text_.size();
    const char c = text_[i];
    const char next = i + 1 < n ? text_[i + 1] : '\0';
    if (c == '#') return rules_.hash_comments;
    if (c == '/' && next == '/') return rules_.slash_comments;
    if (c != '-' || next != '-') return false;
    if (!rules_.dash_needs_space || i + 2 >= n) return true;
    const unsigned char after = static_cast<unsigned char>(text_[i + 2]);
    return after <= 0x20 || after == 0x7f;
  }

  // A comment starting with "/*" at `i`; returns the index after it.
  size_t BlockComment(size_t i) {
    const size_t n = text_.size();
    size_t marker = 0;  // length of "/*!" or "/*M!"
    if (!in_exec_ && rules_.exec != ExecComments::kPlain) {
      if (i + 2 < n && text_[i + 2] == '!') {
        marker = 3;
      } else if (i + 3 < n && text_[i + 2] == 'M' && text_[i + 3] == '!') {
        marker = 4;
      }
    }
    size_t end = std::string_view::npos;
    if (marker != 0) {
      size_t j = i + marker;
      while (j < n && IsDigit(text_[j])) ++j;
      const bool maria = marker == 4;
      ExecChoice choice = ExecChoice::kKeep;
      if (rules_.exec == ExecComments::kChoose && (maria || j - (i + marker) >= 5)) {
        const size_t index = met_.size();
        met_.push_back(maria);
        choice = index < choices_.size() ? choices_[index] : ExecChoice::kKeep;
      }
      if (choice == ExecChoice::kKeep) {
        Emit(SQLSpanKind::kExecMark, i, j);
        in_exec_ = true;
        return j;
      }
      end = choice == ExecChoice::kDropNested ? NestedCommentEnd(text_, j) : FlatCommentEnd(text_, j);
    } else {
      end = FlatCommentEnd(text_, i + 2);
    }
    if (end == std::string_view::npos) {
      Emit(SQLSpanKind::kBlockComment, i, n, true);
      return n;
    }
    Emit(SQLSpanKind::kBlockComment, i, end);
    return end;
  }

  // A quoted text starting at `i`; returns the index after it.
  size_t Quoted(size_t i) {
    const size_t n = text_.size();
    const char q = text_[i];
    const bool backslash = (q == '\'' && rules_.backslash_in_single) || (q == '"' && rules_.backslash_in_double);
    size_t j = i + 1;
    while (j < n) {
      const char d = text_[j];
      if (d == q) {
        if (j + 1 < n && text_[j + 1] == q) {
          j += 2;
          continue;
        }
        Emit(SQLSpanKind::kQuoted, i, j + 1);
        return j + 1;
      }
      j += (backslash && d == '\\') ? 2 : 1;
    }
    Emit(SQLSpanKind::kQuoted, i, n, true);
    return n;
  }

  std::string_view text_;
  const SQLLexRules& rules_;
  const SQLSpanSink& sink_;
  std::span<const ExecChoice> choices_;
  bool in_exec_ = false;
  bool stopped_ = false;
  bool has_pending_ = false;
  SQLSpan pending_{SQLSpanKind::kCode, 0, 0};
  std::vector<bool> met_;
};

// The first keyword of the main statement under one reading, the
// conditional executable comments met on the way, and how far the scan
// went. The reading is rendered standardized as it is scanned (comments
// and executable comment markers become blanks, a quoted text its two
// quotes) into `buffer`; the scan stops as soon as the first word is known
// and is not WITH.
struct KeywordReading {
  std::string keyword;
  std::vector<bool> met;
  size_t scanned = 0;
};

KeywordReading ReadKeyword(std::string_view text, const SQLLexRules& rules, std::span<const ExecChoice> choices,
                           std::string& buffer) {
  enum class Track { kLeading, kWord, kDecided, kWholeText };
  Track track = Track::kLeading;
  std::string word;
  buffer.clear();
  auto feed = [&](std::string_view chunk) {
    for (char c : chunk) {
      if (IsSQLSpace(c)) {
        if (buffer.empty() || buffer.back() != ' ') buffer.push_back(' ');
      } else {
        buffer.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      }
      if (track == Track::kLeading) {
        if (IsSQLSpace(c) || c == ';') continue;
        track = IsSQLWordChar(c) ? Track::kWord : Track::kDecided;
      }
      if (track == Track::kWord) {
        if (IsSQLWordChar(c)) {
          word.push_back(buffer.back());
        } else {
          track = word == "WITH" ? Track::kWholeText : Track::kDecided;
        }
      }
      if (track == Track::kDecided) return false;
    }
    return true;
  };
  KeywordReading r;
  SQLSpanSink sink = [&](const SQLSpan& s) {
    r.scanned = s.end;
    switch (s.kind) {
      case SQLSpanKind::kCode:
      case SQLSpanKind::kSpace:
      case SQLSpanKind::kSemicolon:
        return feed(text.substr(s.begin, s.end - s.begin));
      case SQLSpanKind::kQuoted: {
        const char quotes[2] = {text[s.begin], text[s.begin]};
        return feed(std::string_view(quotes, 2));
      }
      default:
        return feed(" ");
    }
  };
  r.met = ScanSQL(text, rules, sink, choices);
  if (track == Track::kDecided) {
    r.keyword = std::move(word);
  } else {
    r.keyword = std::string(LeadingWord(SkipWithClause(TrimSpace(buffer))));
  }
  return r;
}

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

bool StartsWithWord(std::string_view s, std::string_view word) {
  return s.starts_with(word) && (s.size() == word.size() || !IsSQLWordChar(s[word.size()]));
}

// `s` begins with "("; the text after the matching ")", or nothing when it
// does not close. Quoted texts are skipped whole.
std::optional<std::string_view> SkipGroup(std::string_view s) {
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t close = s.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return s.substr(i + 1);
    }
  }
  return std::nullopt;
}

// Walks the ways of reading the conditional executable comments of one
// statement under one set of MySQL rules, each way once: every way is a
// choice per comment, the comments past the chosen ones kept as code.
class ReadingSearch {
 public:
  ReadingSearch(std::string_view text, SQLLexRules rules) : text_(text), rules_(rules) { buffer_.reserve(text.size()); }

  // True when a forbidden keyword was found (in hit()) or the budget ran out.
  bool Explore(std::vector<ExecChoice>& choices) {
    if (readings_left_-- <= 0 || bytes_left_ <= 0) {
      exhausted_ = true;
      return true;
    }
    KeywordReading reading = ReadKeyword(text_, rules_, choices, buffer_);
    bytes_left_ -= static_cast<int64_t>(reading.scanned);
    if (IsForbiddenSQLKeyword(reading.keyword)) {
      hit_ = std::move(reading.keyword);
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
  std::string buffer_;
  std::string hit_;
  bool exhausted_ = false;
};

Error Refusal(std::string_view keyword, bool internal_mode) {
  if (internal_mode) return Errorf("Operation [{}] is forbidden in the INTERNAL USE VERSION", keyword);
  return Errorf("Operation [{}] is forbidden by --safe-mode", keyword);
}

}  // namespace

bool IsSQLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsSQLWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_'; }

std::string_view LeadingWord(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsSQLWordChar(text[n])) ++n;
  return text.substr(0, n);
}

SQLLexRules CleaningRules() {
  SQLLexRules r;
  r.hash_comments = true;
  r.exec = ExecComments::kCode;
  return r;
}

SQLLexRules MySQLRules(bool backslash_in_single, bool backslash_in_double) {
  SQLLexRules r;
  r.quotes = true;
  r.backslash_in_single = backslash_in_single;
  r.backslash_in_double = backslash_in_double;
  r.hash_comments = true;
  r.dash_needs_space = true;
  r.exec = ExecComments::kChoose;
  return r;
}

SQLLexRules StandardRules(bool backslash_in_single) {
  SQLLexRules r;
  r.quotes = true;
  r.backslash_in_single = backslash_in_single;
  // "#" is no token of these engines; reading it as a comment lets a
  // trailing "# ..." be treated alike on every road.
  r.hash_comments = true;
  r.slash_comments = true;
  r.exec = ExecComments::kPlain;
  return r;
}

std::vector<bool> ScanSQL(std::string_view text, const SQLLexRules& rules, const SQLSpanSink& sink,
                          std::span<const ExecChoice> choices) {
  return Lexer(text, rules, sink, choices).Run();
}

SQLLexResult LexSQL(std::string_view text, const SQLLexRules& rules, std::span<const ExecChoice> choices) {
  SQLLexResult result;
  result.conditional_is_maria = ScanSQL(
      text, rules,
      [&](const SQLSpan& s) {
        result.spans.push_back(s);
        return true;
      },
      choices);
  return result;
}

std::string KeywordUnder(std::string_view statement, const SQLLexRules& rules) {
  std::string buffer;
  buffer.reserve(statement.size());
  return ReadKeyword(statement, rules, {}, buffer).keyword;
}

std::string removeComments(std::string_view text) {
  text = TrimSpace(text);
  std::string out;
  out.reserve(text.size());
  ScanSQL(text, CleaningRules(), [&](const SQLSpan& s) {
    switch (s.kind) {
      case SQLSpanKind::kLineComment:
        break;
      case SQLSpanKind::kBlockComment:
      case SQLSpanKind::kExecMark:
        out.push_back(' ');
        break;
      default:
        out.append(text.substr(s.begin, s.end - s.begin));
        break;
    }
    return true;
  });
  return out;
}

std::string standardizeSQL(std::string_view text) {
  std::string upper = ToUpper(text);
  std::string out;
  out.reserve(upper.size());
  bool in_space = false;
  for (char c : upper) {
    if (IsSQLSpace(c)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  return out;
}

std::string CleanSQL(std::string_view text) { return std::string(TrimSpace(standardizeSQL(removeComments(text)))); }

std::string skipCTEPrefix(std::string_view cleaned) {
  const std::string whole(cleaned);
  if (cleaned.size() < 5 || !cleaned.starts_with("WITH ")) return whole;
  std::string_view rest = cleaned.substr(5);
  while (true) {
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return whole;
    const std::string_view after = TrimSpace(rest.substr(blank + 1));
    if (after.size() < 3 || !(after.starts_with("AS ") || after.starts_with("AS("))) return whole;
    const std::string_view body = TrimSpace(after.substr(2));
    if (body.empty() || body.front() != '(') return whole;
    size_t close = std::string_view::npos;
    int depth = 0;
    for (size_t i = 0; i < body.size() && close == std::string_view::npos; ++i) {
      const char c = body[i];
      if (c == '\'') {
        ++i;
        while (i < body.size() && body[i] != '\'') i += body[i] == '\\' ? 2 : 1;
        // i is at the closing quote (or past the end)
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth == 1) {
          close = i;
        } else {
          --depth;
        }
      }
    }
    if (close == std::string_view::npos) return whole;
    const std::string_view tail = TrimSpace(body.substr(close + 1));
    if (tail.empty()) return whole;
    if (tail.front() != ',') return std::string(tail);
    rest = TrimSpace(tail.substr(1));
  }
}

std::string_view SkipWithClause(std::string_view cleaned) {
  std::string_view s = cleaned;
  while (!s.empty() && (s.front() == ' ' || s.front() == ';')) s.remove_prefix(1);
  const std::string_view whole = s;
  if (!StartsWithWord(s, "WITH")) return whole;
  s = SkipBlanks(s.substr(4));
  if (StartsWithWord(s, "RECURSIVE")) s = SkipBlanks(s.substr(9));
  while (true) {
    // The name: a quoted text or a run up to a blank or a parenthesis.
    size_t n = 0;
    if (!s.empty() && (s.front() == '"' || s.front() == '`' || s.front() == '\'')) {
      const size_t close = s.find(s.front(), 1);
      if (close == std::string_view::npos) return whole;
      n = close + 1;
    } else {
      while (n < s.size() && std::string_view(" (),;'\"`").find(s[n]) == std::string_view::npos) ++n;
      if (n == 0) return whole;
    }
    s = SkipBlanks(s.substr(n));
    if (!s.empty() && s.front() == '(') {  // column list
      std::optional<std::string_view> after = SkipGroup(s);
      if (!after) return whole;
      s = SkipBlanks(*after);
    }
    if (!StartsWithWord(s, "AS")) return whole;
    s = SkipBlanks(s.substr(2));
    if (s.empty() || s.front() != '(') return whole;
    std::optional<std::string_view> after = SkipGroup(s);
    if (!after) return whole;
    s = SkipBlanks(*after);
    if (s.empty() || s.front() != ',') return s;
    s = SkipBlanks(s.substr(1));
  }
}

bool IsForbiddenSQLKeyword(std::string_view keyword) {
  for (std::string_view k : kForbiddenSQLKeywords) {
    if (keyword == k) return true;
  }
  return false;
}

std::string ClassifySQL(std::string_view statement) {
  return std::string(LeadingWord(skipCTEPrefix(CleanSQL(statement))));
}

Status CheckForbiddenSQL(std::string_view statement, bool internal_mode) {
  const std::string keyword = ClassifySQL(statement);
  if (IsForbiddenSQLKeyword(keyword)) return Fail(Refusal(keyword, internal_mode));

  // The Avatica engines: executable comments are comments.
  for (bool backslash : {false, true}) {
    const std::string k = KeywordUnder(statement, StandardRules(backslash));
    if (IsForbiddenSQLKeyword(k)) return Fail(Refusal(k, internal_mode));
  }

  // MySQL and MariaDB: with and without backslash escapes (NO_BACKSLASH_ESCAPES,
  // ANSI_QUOTES), each way of reading the version-conditional comments.
  constexpr std::pair<bool, bool> kBackslashReadings[] = {{true, true}, {false, false}, {true, false}};
  for (auto [single, dbl] : kBackslashReadings) {
    ReadingSearch search(statement, MySQLRules(single, dbl));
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
