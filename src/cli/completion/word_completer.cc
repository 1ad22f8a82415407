/*
 * Builds completion candidates for the word under the cursor. On each request, Complete calls the
 * two stored callbacks and joins the road's fixed keywords with the fetched database and table
 * names. It keeps each entry whose lower-cased form starts with the lower-cased word. It works on
 * code points rather than bytes, so the cursor and the returned head and tail stay aligned with
 * multi-byte text.
 */
#include "cli/completion/word_completer.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "cli/hbase/hbase_words.h"
#include "cli/roads/completion_words.h"
#include "quillet/width.h"

namespace kestrom::cli {
namespace {

using namespace std::string_view_literals;

// "use" stands first and 32nd: repeated entries are part of the list.
void AppendAll(std::vector<std::string>& out, std::span<const std::string_view> words) {
  for (std::string_view w : words) out.emplace_back(w);
}

// Simple one-to-one lower-case mapping.
std::u32string Lower(std::u32string_view s) {
  std::u32string out(s);
  // Each code point maps to exactly one code point, so the string keeps its length and cursor
  // offsets computed on it stay valid.
  for (char32_t& c : out) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return out;
}

}  // namespace


CompletionWords SqlCompletionWords() {
  CompletionWords w;
  AppendAll(w.keywords, baseKeyWords());
  AppendAll(w.keywords, wideTableKeyWords());
  return w;
}

CompletionWords TsdbCompletionWords() {
  CompletionWords w;
  AppendAll(w.keywords, baseKeyWords());
  AppendAll(w.keywords, tsdbKeyWords());
  return w;
}

CompletionWords HBaseCompletionWords(std::span<const std::string> hbase_command_words) {
  CompletionWords w;
  w.column_family_attributes = true;
  // Unlike the SQL and TSDB lists, the HBase list drops repeated words, keeping each word's first
  // occurrence in order.
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string_view word) {
    if (seen.emplace(word).second) w.keywords.emplace_back(word);
  };
  for (std::string_view word : hbaseShellKeyWords()) add(word);
  for (const std::string& word : hbase_command_words) add(word);
  return w;
}

WordCompleter::WordCompleter(CompletionWordsFn words, CompletionNamesFn names)
    : words_(std::move(words)), names_(std::move(names)) {}

std::vector<std::string> WordCompleter::getKeyWords(const CompletionWords& words, const NameLists& names) const {
  std::vector<std::string> out = words.keywords;
  out.insert(out.end(), names.databases.begin(), names.databases.end());
  out.insert(out.end(), names.tables.begin(), names.tables.end());
  return out;
}

quillet::Completions WordCompleter::Complete(const std::string& line, int64_t pos) const {
  const std::u32string runes = quillet::ToRunes(line);
  // pos counts code points; a value outside the line is clamped, so a cursor past the end
  // completes the last word.
  const size_t cursor = static_cast<size_t>(std::clamp<int64_t>(pos, 0, static_cast<int64_t>(runes.size())));
  const CompletionWords words = words_ ? words_() : CompletionWords{};

  // The word starts after the last blank before the cursor; on the HBase
  // road inside an open "{" also after the last "," or "{".
  int depth = 0;
  // Braces are counted only before the cursor; a closing brace at depth zero is ignored rather
  // than going negative.
  if (words.column_family_attributes) {
    for (size_t i = 0; i < cursor; ++i) {
      if (runes[i] == U'{') ++depth;
      else if (runes[i] == U'}' && depth > 0) --depth;
    }
  }
  size_t start = cursor;
  while (start > 0) {
    const char32_t c = runes[start - 1];
    if (c == U' ' || (depth > 0 && (c == U',' || c == U'{'))) break;
    --start;
  }
  // Example: "SELECT * FROM us" with the cursor at 16 gives start 14, word "us", head "SELECT *
  // FROM " and an empty tail.
  std::u32string word = Lower(std::u32string_view(runes).substr(start, cursor - start));
  std::string bang;
  // A leading ! is kept out of the match and put back on every candidate, so "!x" matches the same
  // entries as "x".
  if (!word.empty() && word.front() == U'!') {
    word.erase(0, 1);
    bang = "!";
  }
  const std::string want = quillet::ToUtf8(word);

  quillet::Completions out;
  const NameLists names = names_ ? names_() : NameLists{};
  for (const std::string& entry : getKeyWords(words, names)) {
    const std::string lower = quillet::ToUtf8(Lower(quillet::ToRunes(entry)));
    if (lower.compare(0, want.size(), want) == 0 && lower.size() >= want.size()) {
      out.completions.push_back(bang + entry);
    }
  }
  // Inside an open brace, every column family attribute name is offered, unfiltered by the typed
  // word.
  if (depth > 0) AppendAll(out.completions, hbaseCFAttributeNames());
  out.head = quillet::ToUtf8(std::u32string_view(runes).substr(0, start));
  out.tail = quillet::ToUtf8(std::u32string_view(runes).substr(cursor));
  return out;
}

}  // namespace kestrom::cli
