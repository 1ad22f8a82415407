// Completion words: the lists of each road, the word before the cursor,
// "!" commands, HBase braces and the fetched names.
#include "cli/completion/word_completer.h"
#include "cli/hbase/hbase_words.h"
#include "cli/roads/completion_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrom::cli {
namespace {

using Words = std::vector<std::string>;

WordCompleter Make(CompletionWords words, NameLists names = {}) {
  return WordCompleter([words] { return words; }, [names] { return names; });
}

TEST(WordLists, SizesAndRoads) {
  EXPECT_EQ(baseKeyWords().size(), 52u);
  EXPECT_EQ(tsdbKeyWords().size(), 17u);
  EXPECT_EQ(wideTableKeyWords().size(), 12u);
  EXPECT_EQ(hbaseShellKeyWords().size(), 14u);
  EXPECT_EQ(hbaseCFAttributeNames().size(), 9u);
  EXPECT_EQ(SqlCompletionWords().keywords.size(), 64u);
  EXPECT_EQ(TsdbCompletionWords().keywords.size(), 69u);
  // The HBase road: the shell's words, then the command words, each once.
  const std::vector<std::string> commands = {"alter", "count", "create", "desc", "help", "list"};
  const CompletionWords hbase = HBaseCompletionWords(commands);
  EXPECT_TRUE(hbase.column_family_attributes);
  ASSERT_EQ(hbase.keywords.size(), 19u);
  EXPECT_EQ(hbase.keywords[0], "help");
  EXPECT_EQ(hbase.keywords[14], "alter");
  EXPECT_EQ(hbase.keywords.back(), "list");
}

TEST(WordCompleterTest, WordBeforeTheCursor) {
  const WordCompleter tsdb = Make(TsdbCompletionWords());
  EXPECT_EQ(tsdb.Complete("u", 1).completions, (Words{"use", "use"}));
  const WordCompleter sql = Make(SqlCompletionWords());
  quillet::Completions c = sql.Complete("SEL", 3);
  EXPECT_EQ(c.completions, (Words{"select"}));
  EXPECT_EQ(c.head, "");
  EXPECT_EQ(c.tail, "");
  c = sql.Complete(" sel", 4);
  EXPECT_EQ(c.completions, (Words{"select"}));
  EXPECT_EQ(c.head, " ");
  // After a blank the word is empty: every entry.
  EXPECT_EQ(sql.Complete("select ", 7).completions.size(), 64u);
  // Cut at characters, never inside one.
  c = sql.Complete("caf\xc3\xa9 desc x", 9);
  EXPECT_EQ(c.head, "caf\xc3\xa9 ");
  EXPECT_EQ(c.tail, " x");
  EXPECT_EQ(c.completions, (Words{"describe table", "desc"}));
}

TEST(WordCompleterTest, BangCommandsAndNames) {
  const WordCompleter c = Make(SqlCompletionWords(), {{"demo", "other"}, {"devices", "t1"}});
  EXPECT_EQ(c.Complete("!de", 3).completions,
            (Words{"!delete", "!delete from", "!describe table", "!desc", "!demo", "!devices"}));
  // Before the names are fetched only the fixed words come.
  EXPECT_EQ(Make(SqlCompletionWords()).Complete("t1", 2).completions, Words{});
  EXPECT_EQ(c.Complete("t1", 2).completions, (Words{"t1"}));
}

TEST(WordCompleterTest, HBaseBracesOfferTheAttributeNames) {
  const std::vector<std::string> commands = {"alter", "create", "versions_x"};
  const WordCompleter c = Make(HBaseCompletionWords(commands));
  const std::string open = "create 't', {VER";
  quillet::Completions got = c.Complete(open, static_cast<int64_t>(open.size()));
  EXPECT_EQ(got.head, "create 't', {");
  Words want = {"vertical", "versions_x", "NAME", "VERSIONS", "COMPRESSION", "TTL", "BLOOMFILTER",
                "BLOCKSIZE", "IN_MEMORY", "REPLICATION_SCOPE", "DATA_BLOCK_ENCODING"};
  EXPECT_EQ(got.completions, want);
  const std::string closed = "create 't', {NAME=>'f'} VER";
  got = c.Complete(closed, static_cast<int64_t>(closed.size()));
  EXPECT_EQ(got.completions, (Words{"vertical", "versions_x"}));
  // Other roads have no brace rule.
  EXPECT_EQ(Make(SqlCompletionWords()).Complete("{sel", 4).completions, Words{});
}

}  // namespace
}  // namespace kestrom::cli
