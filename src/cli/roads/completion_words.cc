/*
 * Holds the fixed completion word lists as static arrays, handed out as spans over that storage
 * without copying. JoinWords concatenates two spans into a new vector of views that still point
 * into the original arrays, so its inputs must outlive the result; the roads pass these static
 * lists. Repeated entries are kept, both within a list and across joined lists.
 */
#include "cli/roads/completion_words.h"

namespace kestrom::cli {
namespace {

// The lists keep their repeated entries as published.
constexpr std::string_view kBase[] = {
    "use",         "select",        "delete",        "delete from",      "show",          "show tables",
    "show databases", "show privileges", "show users", "create",        "create database", "create table",
    "create user", "create index",  "drop",          "drop user",        "drop database", "drop table",
    "grant",       "revoke",        "alter table",   "database",         "table",         "from",
    "alter",       "tables",        "where",         "describe table",   "order",         "desc",
    "asc",         "use",           "distinct",      "group by",         "into",          "source",
    "explain",     "explain plan for", "hint",       "help",             "connect",       "history",
    "precision",   "settings",      "rfc3339",       "limit",            "format",        "vertical",
    "horizontal",  "csv",           "column",        "json"};
// The asserted counts match the header's; changing a list without updating its assert fails the
// build. "use" sits at positions 1 and 32.
static_assert(std::size(kBase) == 52);

// "kill query" appears at positions 2 and 10.
constexpr std::string_view kTSDB[] = {
    "insert into",         "kill query",          "create continuous query", "drop continuous query",
    "show continuous query", "alter database",    "alter user",              "show parameter",
    "show processlist",    "kill query",          "create predownsample",    "show predownsamples",
    "drop predownsample",  "stats",               "version",                 "ping",
    "sample by"};
static_assert(std::size(kTSDB) == 17);

// "create index" is also in kBase, so a join with the base words lists it twice.
constexpr std::string_view kWideTable[] = {
    "upsert into",        "create index",      "alter index",        "build index",
    "show index",         "drop index",        "create search index", "drop search index",
    "alter search index", "show search index from", "create table like", "truncate table"};
static_assert(std::size(kWideTable) == 12);

// Every entry here also appears in kBase.
constexpr std::string_view kHBaseShell[] = {"help",     "connect",  "use",        "format", "history",
                                            "precision", "settings", "source",     "vertical", "horizontal",
                                            "csv",      "column",   "json",       "rfc3339"};
static_assert(std::size(kHBaseShell) == 14);

}  // namespace

std::span<const std::string_view> baseKeyWords() { return kBase; }
std::span<const std::string_view> tsdbKeyWords() { return kTSDB; }
std::span<const std::string_view> wideTableKeyWords() { return kWideTable; }
std::span<const std::string_view> hbaseShellKeyWords() { return kHBaseShell; }

// Joining the base words (52) with the time-series additions (17) gives 69 views, base words
// first.
std::vector<std::string_view> JoinWords(std::span<const std::string_view> first,
                                        std::span<const std::string_view> then) {
  std::vector<std::string_view> words(first.begin(), first.end());
  words.insert(words.end(), then.begin(), then.end());
  return words;
}

}  // namespace kestrom::cli
