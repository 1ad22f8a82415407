#include "cli/guard/sql_lexer.h"

#include <utf8proc.h>

#include <optional>

#include "base/strings.h"
#include "base/utf8_decode.h"

namespace kestrom::cli {
namespace {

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
        // The span stops before the newline, which then comes as a blank; it is marked open when
        // no newline follows, so a caller placing text after it knows the comment runs on.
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
  // Only code joins code and blanks join blanks, and only when adjacent; semicolons, quoted texts
  // and comments always arrive as spans of their own, so ";;" gives two semicolon spans.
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
    // After the sink first returns false, nothing more is delivered and Run's loop ends too.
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
    // Under dash_needs_space, "--" starts a comment only before a control byte, a space or DEL, or
    // at the very end of the text: "1--2" and "--x" stay code.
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
        // Choices not supplied mean keep, so an empty choices span reads every conditional comment
        // as code; ReadingSearch relies on this to grow one choice at a time.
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
    // An unterminated comment becomes one open span to the end of the text.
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
    // Backslash escapes apply only to single and double quotes, each per its own rule, and never
    // inside backticks; a doubled quote stays inside the text, so 'it''s' is one span.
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
      // A trailing backslash can move j to n + 1; the loop then ends and the text is reported as
      // open at n.
      j += (backslash && d == '\\') ? 2 : 1;
    }
    Emit(SQLSpanKind::kQuoted, i, n, true);
    return n;
  }

  std::string_view text_;
  // Held by reference: the Lexer must not outlive the rules and sink it was given, which ScanSQL
  // ensures by building and running it in one expression.
  const SQLLexRules& rules_;
  const SQLSpanSink& sink_;
  std::span<const ExecChoice> choices_;
  bool in_exec_ = false;
  bool stopped_ = false;
  bool has_pending_ = false;
  SQLSpan pending_{SQLSpanKind::kCode, 0, 0};
  std::vector<bool> met_;
};

// Characters that may stand in an unquoted name: a label or a first word.
bool IsNameChar(char c) {
  // Bytes from 0x80 up count, so a UTF-8 name passes without being decoded.
  return IsSQLWordChar(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsQuoteChar(char c) { return c == '\'' || c == '"' || c == '`'; }

std::string_view SkipBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

bool StartsWithWord(std::string_view s, std::string_view word) {
  // The word must end at a non-word character, so "AS" does not match "ASC".
  return s.starts_with(word) && (s.size() == word.size() || !IsSQLWordChar(s[word.size()]));
}

// After the AS of a WITH list entry: drops a "[NOT] MATERIALIZED" hint,
// which stands before the entry's parenthesis.
std::string_view SkipMaterialized(std::string_view s) {
  std::string_view rest = s;
  // The offsets are the keyword lengths: "NOT MATERIALIZED (" gives "(", and "NOT (" gives back
  // the text unchanged.
  if (StartsWithWord(rest, "NOT")) rest = SkipBlanks(rest.substr(3));
  if (!StartsWithWord(rest, "MATERIALIZED")) return s;
  return SkipBlanks(rest.substr(12));
}

// `s` begins with "("; the text after the matching ")", or nothing when it
// does not close. Quoted texts are skipped whole.
std::optional<std::string_view> SkipGroup(std::string_view s) {
  // Quoted texts are skipped to the next same quote, without escapes; a ")" before any "(" drives
  // depth below zero and is passed over.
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

}  // namespace

// ASCII white space only; multi-byte blanks are handled by FormatCharsAsBlanks before scanning.
bool IsSQLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsSQLWordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_'; }

std::string_view LeadingWord(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsSQLWordChar(text[n])) ++n;
  return text.substr(0, n);
}

// Executable comments are kept as code for cleaning, so their content survives while their marks
// become blanks; fields not set keep SQLLexRules' defaults.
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

// The three backslash combinations of the MySQL rules and both Standard variants; the static
// vector is built once, so the returned span stays valid for the life of the program.
std::span<const SQLLexRules> AllSQLReadings() {
  static const std::vector<SQLLexRules> kAll = {MySQLRules(true, true), MySQLRules(false, false),
                                                MySQLRules(true, false), StandardRules(false), StandardRules(true)};
  return kAll;
}

std::vector<bool> ScanSQL(std::string_view text, const SQLLexRules& rules, const SQLSpanSink& sink,
                          std::span<const ExecChoice> choices) {
  return Lexer(text, rules, sink, choices).Run();
}

SQLLexResult LexSQL(std::string_view text, const SQLLexRules& rules, std::span<const ExecChoice> choices) {
  SQLLexResult result;
  // Every span is collected, since the sink never stops the scan.
  result.conditional_is_maria = ScanSQL(
      text, rules,
      [&](const SQLSpan& s) {
        result.spans.push_back(s);
        return true;
      },
      choices);
  return result;
}

// Each Unicode format character (category Cf) becomes one blank whatever its byte width: a UTF-8
// byte-order mark, three bytes, becomes one space. Invalid bytes are copied as they are, and
// offsets in the result no longer match the input.
std::string FormatCharsAsBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t ascii = AsciiRunAt(text, i);
    out.append(text.substr(i, ascii));
    i += ascii;
    if (i >= text.size()) break;
    const DecodedRune r = DecodeRuneAt(text, i);
    if (r.valid && utf8proc_category(static_cast<utf8proc_int32_t>(r.rune)) == UTF8PROC_CATEGORY_CF) {
      out.push_back(' ');
    } else {
      out.append(text.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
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

// Quoted texts are upper-cased too; each run of white space becomes one blank.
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

// Comments must go before blanks are folded, since a removed comment leaves a blank of its own.
std::string CleanSQL(std::string_view text) { return std::string(TrimSpace(standardizeSQL(removeComments(text)))); }

// Expects cleaned text. "WITH A AS (SELECT 1), B AS (SELECT 2) DELETE FROM T" gives "DELETE FROM
// T"; any entry not shaped as name, AS and a parenthesis, or a list with nothing after it, gives
// back the whole text.
std::string skipCTEPrefix(std::string_view cleaned) {
  const std::string whole(cleaned);
  if (cleaned.size() < 5 || !cleaned.starts_with("WITH ")) return whole;
  std::string_view rest = cleaned.substr(5);
  while (true) {
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return whole;
    const std::string_view after = TrimSpace(rest.substr(blank + 1));
    if (after.size() < 3 || !(after.starts_with("AS ") || after.starts_with("AS("))) return whole;
    const std::string_view body = SkipMaterialized(TrimSpace(after.substr(2)));
    if (body.empty() || body.front() != '(') return whole;
    size_t close = std::string_view::npos;
    int depth = 0;
    for (size_t i = 0; i < body.size() && close == std::string_view::npos; ++i) {
      const char c = body[i];
      // Single-quoted texts are skipped with backslash escapes so a parenthesis inside one is not
      // counted.
      if (c == '\'') {
        ++i;
        while (i < body.size() && body[i] != '\'') i += body[i] == '\\' ? 2 : 1;
        // i is at the closing quote (or past the end)
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // The entry's body ends at the ")" met while depth is 1, the one matching the opening "(".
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

// Leading blanks and semicolons are dropped first, and that stripped text is what any mismatch
// returns. "WITH RECURSIVE R(N) AS (SELECT 1) SELECT * FROM R" gives "SELECT * FROM R".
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
    s = SkipMaterialized(SkipBlanks(s.substr(2)));
    if (s.empty() || s.front() != '(') return whole;
    std::optional<std::string_view> after = SkipGroup(s);
    if (!after) return whole;
    s = SkipBlanks(*after);
    if (s.empty() || s.front() != ',') return s;
    s = SkipBlanks(s.substr(1));
  }
}


namespace {

// Gathers the head of a statement from the characters the scanner hands
// over, standardized, and tells when enough of it is read.
class HeadGatherer {
 public:
  explicit HeadGatherer(std::span<const std::string_view> read_on_after) : read_on_after_(read_on_after) {}

  // Takes the characters of one span; false once the head is complete.
  bool Feed(std::string_view chunk) {
    for (char c : chunk) {
      Append(c);
      if (!Step(c)) return false;
    }
    return true;
  }

  const std::string& buffer() const { return buffer_; }

 private:
  // kFirst: inside the first name; kQuotePair: after the opening quote of
  // a first quoted name (rendered as its two quotes); kNext: between the
  // first token and the next; kSpan: reading on up to stop_at_.
  enum class Track { kLeading, kFirst, kQuotePair, kNext, kSpan, kWholeText };

  // White space folds into one blank, letters go upper case.
  void Append(char c) {
    if (IsSQLSpace(c)) {
      if (buffer_.empty() || buffer_.back() != ' ') buffer_.push_back(' ');
    } else {
      buffer_.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
  }

  // Moves the reading on past `c` (already appended); false ends it.
  bool Step(char c) {
    // In kLeading, blanks and semicolons are passed over; any character that begins neither a name
    // nor a quote ends the reading with that character as the whole head.
    switch (track_) {
      case Track::kLeading:
        if (IsSQLSpace(c) || c == ';') return true;
        // first_ marks where the first token begins in the buffer, past any blank or ";" appended
        // before it.
        first_ = buffer_.size() - 1;
        if (IsNameChar(c)) {
          track_ = Track::kFirst;
        } else if (IsQuoteChar(c)) {
          track_ = Track::kQuotePair;
        } else {
          return false;  // no word and no label at the start
        }
        return true;
      case Track::kFirst:
        if (IsNameChar(c)) return true;
        if (IsSQLSpace(c)) {
          track_ = Track::kNext;
          return true;
        }
        return JudgeNext(c);
      case Track::kQuotePair:
        // A quoted span arrives as just its two quote characters, so the second one completes the
        // first token.
        track_ = Track::kNext;
        return true;
      case Track::kNext:
        if (IsSQLSpace(c)) return true;
        return JudgeNext(c);
      case Track::kSpan:
        // Reading continues until the buffer reaches stop_at_; the character that reaches it is
        // already appended.
        return buffer_.size() < stop_at_;
      case Track::kWholeText:
        return true;
    }
    return true;
  }

  // Called with the first character of the token after the first one;
  // false ends the reading.
  bool JudgeNext(char c) {
    // A quoted first token gives an empty word here. After WITH the whole text is gathered, so
    // SkipWithClause can strip the list from the head.
    const std::string_view word = LeadingWord(std::string_view(buffer_).substr(first_));
    if (word == "WITH") {
      track_ = Track::kWholeText;
      return true;
    }
    // "DROP TABLE T" stops at the "T", leaving "DROP T"; a ":" after the first token (a label), or
    // a first word in read_on_after such as "BEGIN", keeps reading kHeadSpan more characters.
    bool read_on = c == ':';
    for (std::string_view w : read_on_after_) read_on = read_on || w == word;
    if (!read_on) return false;
    track_ = Track::kSpan;
    // buffer_.size() - 1 is the position of c, the first character of the token after the first.
    stop_at_ = buffer_.size() - 1 + kHeadSpan;  // from the next token on
    return true;
  }

  std::span<const std::string_view> read_on_after_;
  Track track_ = Track::kLeading;
  std::string buffer_;
  size_t first_ = 0;
  size_t stop_at_ = 0;
};

}  // namespace

HeadReading ReadStatementHead(std::string_view statement, const SQLLexRules& rules, std::span<const ExecChoice> choices,
                              std::span<const std::string_view> read_on_after) {
  HeadGatherer gatherer(read_on_after);
  HeadReading r;
  SQLSpanSink sink = [&](const SQLSpan& s) {
    // scanned is the end of the last span delivered, so ReadingSearch charges its budget only for
    // the bytes actually read.
    r.scanned = s.end;
    switch (s.kind) {
      case SQLSpanKind::kCode:
      case SQLSpanKind::kSpace:
      case SQLSpanKind::kSemicolon:
        return gatherer.Feed(statement.substr(s.begin, s.end - s.begin));
      case SQLSpanKind::kQuoted: {
        // Only the two quotes of a quoted text reach the head, so a keyword inside a literal never
        // reads as a leading word.
        const char quotes[2] = {statement[s.begin], statement[s.begin]};
        return gatherer.Feed(std::string_view(quotes, 2));
      }
      default:
        return gatherer.Feed(" ");
    }
  };
  r.met = ScanSQL(statement, rules, sink, choices);
  // The WITH list is stripped, so a statement after it stands first in the head.
  r.head = std::string(SkipWithClause(TrimSpace(gatherer.buffer())));
  return r;
}

// Gives the first word of that head under these rules; WithChangesData uses it to see a
// data-changing statement after a WITH list.
std::string KeywordUnder(std::string_view statement, const SQLLexRules& rules) {
  return std::string(LeadingWord(ReadStatementHead(statement, rules).head));
}

}  // namespace kestrom::cli
