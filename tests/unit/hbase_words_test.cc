/*
 * Checks the fixed word lists used for HBase completion and the test for whether the cursor stands
 * inside an open column-family brace. Each list must match in content and order. The road list is
 * the shell words followed by the twenty command words. atCFSpecPosition counts braces before the
 * cursor, measuring the cursor in characters rather than bytes.
 */
#include "cli/hbase/hbase_words.h"

#include <gtest/gtest.h>

namespace kestrom::cli {
namespace {

// Copies the string views into strings so that span-returning lists compare against vectors.
std::vector<std::string> Strings(std::span<const std::string_view> words) {
  return std::vector<std::string>(words.begin(), words.end());
}

TEST(HBaseWords, WordListsInTheirOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> got, want;
  };
  const std::vector<std::string> commands = {
      "alter",   "count", "create",         "create_namespace", "delete", "deleteall", "desc", "describe",
      "disable", "drop",  "drop_namespace", "enable",           "exists", "get",       "list", "list_namespace",
      "put",     "scan",  "truncate",       "truncate_preserve"};
  std::vector<std::string> road = {"help",   "connect",  "use",        "format", "history", "precision", "settings",
                                   "source", "vertical", "horizontal", "csv",    "column",  "json",      "rfc3339"};
  road.insert(road.end(), commands.begin(), commands.end());
  const Case cases[] = {
      {"command words and alias, sorted", hbaseCompletionKeywords(), commands},
      {"shell words",
       Strings(hbaseShellKeyWords()),
       {"help", "connect", "use", "format", "history", "precision", "settings", "source", "vertical", "horizontal",
        "csv", "column", "json", "rfc3339"}},
      {"road words: shell words, then command words", hbaseRoadKeyWords(), road},
      {"column-family attributes",
       Strings(hbaseCFAttributeNames()),
       {"NAME", "VERSIONS", "COMPRESSION", "TTL", "BLOOMFILTER", "BLOCKSIZE", "IN_MEMORY", "REPLICATION_SCOPE",
        "DATA_BLOCK_ENCODING"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HBaseWords, CFSpecPosition) {
  struct Case {
    std::string line;
    size_t cursor;
    bool inside;
  };
  const Case cases[] = {
      {"", 0, false},
      {"create 't1', {NAME=>'cf', VER", 30, true},
      {"create 't1', {NAME=>'cf', VER", 100, true},  // past the end: the whole line
      {"create 't1', {NAME=>'cf'}", 25, false},
      {"create 't1', {NAME=>'cf'}", 24, true},  // before the closing brace
      {"create 't1', {NAME=>'cf'}, {NAME", 32, true},
      {"create 't1', {", 13, false},  // the cursor stands before the brace
      {"create 't1', {", 14, true},
      {"} {", 3, true},  // a stray closing brace does not go below zero
      {"}} {", 4, true},
      {"{{}", 3, true},
      {"{{}}", 4, false},
      // The cursor counts characters: "é" is two bytes but one position.
      {"put 'é', {", 10, true},
      {"put 'é', {", 9, false},
      {"é{", 1, false},
      {"é{", 2, true},
  };
  // Depth is opening minus closing braces before the cursor and never drops below zero. So "} {"
  // ends inside a brace, while "{{}}" ends outside. A cursor past the end takes the whole line.
  // "put 'é', {" is 11 bytes but 10 characters, so cursor 10 lies just after the brace.
  for (const Case& c : cases) EXPECT_EQ(atCFSpecPosition(c.line, c.cursor), c.inside) << c.line << " @" << c.cursor;
}

}  // namespace
}  // namespace kestrom::cli
