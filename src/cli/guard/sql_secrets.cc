#include "cli/guard/sql_secrets.h"

#include <algorithm>
#include <vector>

#include "cli/guard/sql_lexer.h"

namespace kestrom::cli {
namespace {

// Bytes [begin, end) of the text that hold a secret.
struct Range {
  size_t begin;
  size_t end;
};

struct Token {
  enum Kind { kWord, kPunct, kQuoted } kind;
  size_t begin;
  size_t end;
  bool open = false;  // a quoted text that the text ends inside
};

// The tokens of one statement after another: words, single punctuation
// characters and quoted texts; white space and comments are left out.
std::vector<std::vector<Token>> Statements(std::string_view text, const SQLLexRules& rules) {
  std::vector<std::vector<Token>> out(1);
  ScanSQL(text, rules, [&](const SQLSpan& s) {
    switch (s.kind) {
      case SQLSpanKind::kSemicolon:
        out.emplace_back();
        break;
      case SQLSpanKind::kQuoted:
        out.back().push_back(Token{Token::kQuoted, s.begin, s.end, s.open});
        break;
      case SQLSpanKind::kCode:
        for (size_t i = s.begin; i < s.end;) {
          size_t j = i + 1;
          const bool word = IsSQLWordChar(text[i]);
          if (word) {
            while (j < s.end && IsSQLWordChar(text[j])) ++j;
          }
          out.back().push_back(Token{word ? Token::kWord : Token::kPunct, i, j});
          i = j;
        }
        break;
      default:
        break;
    }
    return true;
  });
  return out;
}

class SecretFinder {
 public:
  SecretFinder(std::string_view text, const std::vector<Token>& tokens, std::vector<Range>& found)
      : text_(text), t_(tokens), found_(found) {}

  void Run() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (Is(i, "IDENTIFIED")) {
        Identified(i + 1);
      } else if ((Is(i, "PASSWORD") || Is(i, "OLD_PASSWORD")) && IsPunct(i + 1, '(')) {
        Argument(i + 1);
      } else if (Is(i, "PASSWORD") || Is(i, "REPLACE")) {
        Literal(i + 1);
      } else if (Is(i, "SET") && Is(i + 1, "PASSWORD")) {
        for (size_t j = i + 2; j < t_.size(); ++j) {
          if (IsPunct(j, '=')) {
            Literal(j + 1);
            break;
          }
        }
      } else if (EndsWithPassword(i) && IsPunct(i + 1, '=')) {
        Literal(i + 2);
      }
    }
  }

 private:
  std::string_view TextOf(size_t i) const { return text_.substr(t_[i].begin, t_[i].end - t_[i].begin); }
  // `upper` is an upper-case keyword; the token may be written in any case.
  static bool SameWord(std::string_view token, std::string_view upper) {
    if (token.size() != upper.size()) return false;
    for (size_t k = 0; k < token.size(); ++k) {
      const char c = token[k];
      if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper[k]) return false;
    }
    return true;
  }
  bool Is(size_t i, std::string_view word) const {
    return i < t_.size() && t_[i].kind == Token::kWord && SameWord(TextOf(i), word);
  }
  bool IsPunct(size_t i, char c) const {
    return i < t_.size() && t_[i].kind == Token::kPunct && text_[t_[i].begin] == c;
  }
  bool IsQuoted(size_t i) const { return i < t_.size() && t_[i].kind == Token::kQuoted; }
  bool EndsWithPassword(size_t i) const {
    constexpr std::string_view kSuffix = "_PASSWORD";
    if (i >= t_.size() || t_[i].kind != Token::kWord || t_[i].end - t_[i].begin <= kSuffix.size()) return false;
    return SameWord(TextOf(i).substr(t_[i].end - t_[i].begin - kSuffix.size()), kSuffix);
  }
  size_t End(size_t i) const { return t_[i].open ? text_.size() : t_[i].end; }

  // The literal that starts at token i, with an introducer written right
  // before its quote ("N'x'", "_utf8mb4'x'") and the literals that follow
  // it; the token after it. Nothing when no literal starts there.
  size_t Literal(size_t i) {
    size_t first = i;
    if (i + 1 < t_.size() && t_[i].kind == Token::kWord && IsQuoted(i + 1) && t_[i].end == t_[i + 1].begin) {
      const std::string_view word = TextOf(i);
      if (SameWord(word, "N") || word.starts_with("_")) ++i;
    }
    if (!IsQuoted(i)) return first;
    size_t last = i;
    while (IsQuoted(last + 1)) ++last;
    found_.push_back(Range{t_[first].begin, End(last)});
    return last + 1;
  }

  // After IDENTIFIED: [WITH|VIA plugin] BY|AS|USING [PASSWORD] literal,
  // then "OR plugin ..." for each further way of logging in.
  void Identified(size_t i) {
    bool plugin_next = false;
    while (i < t_.size()) {
      if (plugin_next || Is(i, "WITH") || Is(i, "VIA")) {
        if (!plugin_next) ++i;
        if (i < t_.size() && (t_[i].kind == Token::kWord || t_[i].kind == Token::kQuoted)) ++i;
        plugin_next = false;
      }
      if (Is(i, "BY") || Is(i, "AS") || Is(i, "USING")) {
        ++i;
        if (Is(i, "PASSWORD") && !IsPunct(i + 1, '(')) ++i;
        i = Literal(i);
      }
      if (!Is(i, "OR")) return;
      ++i;
      plugin_next = true;
    }
  }

  // "(" at token i: everything up to its closing ")", or to the end of the
  // statement when it has none.
  void Argument(size_t i) {
    int depth = 0;
    for (size_t j = i; j < t_.size(); ++j) {
      if (IsPunct(j, '(')) ++depth;
      if (IsPunct(j, ')') && --depth == 0) {
        if (j > i + 1) found_.push_back(Range{t_[i].end, t_[j].begin});
        return;
      }
    }
    const size_t end = t_.back().kind == Token::kQuoted ? End(t_.size() - 1) : t_.back().end;
    if (end > t_[i].end) found_.push_back(Range{t_[i].end, end});
  }

  std::string_view text_;
  const std::vector<Token>& t_;
  std::vector<Range>& found_;
};

}  // namespace

std::string HideSQLSecrets(std::string_view text) { return HideSQLSecrets(text, 0); }

std::string HideSQLSecrets(std::string_view text, size_t from) {
  from = std::min(from, text.size());
  std::vector<Range> found;
  for (SQLLexRules rules : AllSQLReadings()) {
    rules.exec = ExecComments::kCode;  // what an executable comment holds is read too
    for (const std::vector<Token>& statement : Statements(text, rules)) {
      SecretFinder(text, statement, found).Run();
    }
  }
  std::sort(found.begin(), found.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::string out;
  size_t pos = from;
  for (size_t k = 0; k < found.size();) {
    const size_t begin = found[k].begin;
    size_t end = found[k].end;
    for (++k; k < found.size() && found[k].begin <= end; ++k) end = std::max(end, found[k].end);
    if (end <= pos) continue;
    out.append(text.substr(pos, std::max(begin, pos) - pos));
    out.append(kSQLSecretMark);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace kestrom::cli
