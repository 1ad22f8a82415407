#include "cli/completion/word_completer.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "quillet/width.h"

namespace kestrom::cli {
namespace {

using namespace std::string_view_literals;

// "use" stands first and 32nd: repeated entries are part of the list.
constexpr std::array kBaseKeyWords = {
    "use"sv, "select"sv, "delete"sv, "delete from"sv, "show"sv, "show tables"sv, "show databases"sv,
    "show privileges"sv, "show users"sv, "create"sv, "create database"sv, "create table"sv, "create user"sv,
    "create index"sv, "drop"sv, "drop user"sv, "drop database"sv, "drop table"sv, "grant"sv, "revoke"sv,
    "alter table"sv, "database"sv, "table"sv, "from"sv, "alter"sv, "tables"sv, "where"sv, "describe table"sv,
    "order"sv, "desc"sv, "asc"sv, "use"sv, "distinct"sv, "group by"sv, "into"sv, "source"sv, "explain"sv,
    "explain plan for"sv, "hint"sv, "help"sv, "connect"sv, "history"sv, "precision"sv, "settings"sv,
    "rfc3339"sv, "limit"sv, "format"sv, "vertical"sv, "horizontal"sv, "csv"sv, "column"sv, "json"sv,
};
// "kill query" stands second and tenth.
constexpr std::array kTsdbKeyWords = {
    "insert into"sv, "kill query"sv, "create continuous query"sv, "drop continuous query"sv,
    "show continuous query"sv, "alter database"sv, "alter user"sv, "show parameter"sv, "show processlist"sv,
    "kill query"sv, "create predownsample"sv, "show predownsamples"sv, "drop predownsample"sv, "stats"sv,
    "version"sv, "ping"sv, "sample by"sv,
};
constexpr std::array kWideTableKeyWords = {
    "upsert into"sv, "create index"sv, "alter index"sv, "build index"sv, "show index"sv, "drop index"sv,
    "create search index"sv, "drop search index"sv, "alter search index"sv, "show search index from"sv,
    "create table like"sv, "truncate table"sv,
};
constexpr std::array kHBaseShellKeyWords = {
    "help"sv, "connect"sv, "use"sv, "format"sv, "history"sv, "precision"sv, "settings"sv,
    "source"sv, "vertical"sv, "horizontal"sv, "csv"sv, "column"sv, "json"sv, "rfc3339"sv,
};
constexpr std::array kHBaseCFAttributeNames = {
    "NAME"sv, "VERSIONS"sv, "COMPRESSION"sv, "TTL"sv, "BLOOMFILTER"sv,
    "BLOCKSIZE"sv, "IN_MEMORY"sv, "REPLICATION_SCOPE"sv, "DATA_BLOCK_ENCODING"sv,
};

void AppendAll(std::vector<std::string>& out, std::span<const std::string_view> words) {
  for (std::string_view w : words) out.emplace_back(w);
}

// Simple one-to-one lower-case mapping.
std::u32string Lower(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return out;
}

}  // namespace

std::span<const std::string_view> baseKeyWords() { return kBaseKeyWords; }
std::span<const std::string_view> tsdbKeyWords() { return kTsdbKeyWords; }
std::span<const std::string_view> wideTableKeyWords() { return kWideTableKeyWords; }
std::span<const std::string_view> hbaseShellKeyWords() { return kHBaseShellKeyWords; }
std::span<const std::string_view> hbaseCFAttributeNames() { return kHBaseCFAttributeNames; }

CompletionWords SqlCompletionWords() {
  CompletionWords w;
  AppendAll(w.keywords, kBaseKeyWords);
  AppendAll(w.keywords, kWideTableKeyWords);
  return w;
}

CompletionWords TsdbCompletionWords() {
  CompletionWords w;
  AppendAll(w.keywords, kBaseKeyWords);
  AppendAll(w.keywords, kTsdbKeyWords);
  return w;
}

CompletionWords HBaseCompletionWords(std::span<const std::string> hbase_command_words) {
  CompletionWords w;
  w.column_family_attributes = true;
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string_view word) {
    if (seen.emplace(word).second) w.keywords.emplace_back(word);
  };
  for (std::string_view word : kHBaseShellKeyWords) add(word);
  for (const std::string& word : hbase_command_words) add(word);
  return w;
}

WordCompleter::WordCompleter(CompletionWordsFn words, CompletionNamesFn names)
    : words_(std::move(words)), names_(std::move(names)) {}

std::vector<std::string> WordCompleter::getKeyWords(const CompletionWords& words, const CompletionNames& names) const {
  std::vector<std::string> out = words.keywords;
  out.insert(out.end(), names.databases.begin(), names.databases.end());
  out.insert(out.end(), names.tables.begin(), names.tables.end());
  return out;
}

quillet::Completions WordCompleter::Complete(const std::string& line, int64_t pos) const {
  const std::u32string runes = quillet::ToRunes(line);
  const size_t cursor = static_cast<size_t>(std::clamp<int64_t>(pos, 0, static_cast<int64_t>(runes.size())));
  const CompletionWords words = words_ ? words_() : CompletionWords{};

  // The word starts after the last blank before the cursor; on the HBase
  // road inside an open "{" also after the last "," or "{".
  int depth = 0;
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
  std::u32string word = Lower(std::u32string_view(runes).substr(start, cursor - start));
  std::string bang;
  if (!word.empty() && word.front() == U'!') {
    word.erase(0, 1);
    bang = "!";
  }
  const std::string want = quillet::ToUtf8(word);

  quillet::Completions out;
  const CompletionNames names = names_ ? names_() : CompletionNames{};
  for (const std::string& entry : getKeyWords(words, names)) {
    const std::string lower = quillet::ToUtf8(Lower(quillet::ToRunes(entry)));
    if (lower.compare(0, want.size(), want) == 0 && lower.size() >= want.size()) {
      out.completions.push_back(bang + entry);
    }
  }
  if (depth > 0) AppendAll(out.completions, kHBaseCFAttributeNames);
  out.head = quillet::ToUtf8(std::u32string_view(runes).substr(0, start));
  out.tail = quillet::ToUtf8(std::u32string_view(runes).substr(cursor));
  return out;
}

}  // namespace kestrom::cli
