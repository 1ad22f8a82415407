/*
 * Builds the completion words of the HBase road from the command catalogue and the alias table,
 * and checks whether the cursor stands inside an open brace. The command list is sorted and
 * deduplicated, then handed to HBaseCompletionWords, whose keywords become the road's fixed words.
 * The column-family attribute names are a fixed table returned as a span over static storage.
 */
#include "cli/hbase/hbase_words.h"

#include <algorithm>

#include "base/utf8_decode.h"
#include "cli/completion/word_completer.h"
#include "cli/hbase/hbase_command.h"
#include "cli/roads/completion_words.h"

namespace kestrom::cli {
namespace {

constexpr std::string_view kCFAttributeNames[] = {"NAME",      "VERSIONS",          "COMPRESSION",
                                                  "TTL",       "BLOOMFILTER",       "BLOCKSIZE",
                                                  "IN_MEMORY", "REPLICATION_SCOPE", "DATA_BLOCK_ENCODING"};

}  // namespace

std::vector<std::string> hbaseCompletionKeywords() {
  std::vector<std::string> words;
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) words.emplace_back(c.word);
  for (const HBaseAlias& a : hbaseAliases()) words.emplace_back(a.alias);
  std::sort(words.begin(), words.end());
  // A word that is both a command word and an alias sits next to its twin after the sort, so
  // unique keeps one of them.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

std::vector<std::string> hbaseRoadKeyWords() {
  const std::vector<std::string> commands = hbaseCompletionKeywords();
  return HBaseCompletionWords(commands).keywords;
}

std::span<const std::string_view> hbaseCFAttributeNames() { return kCFAttributeNames; }

bool atCFSpecPosition(std::string_view line, size_t cursor) {
  int depth = 0;
  // pos walks bytes while chars counts code points, so the scan stops after `cursor` characters or
  // at the end of the line. For example, with "{é}" and cursor 2, it reads '{' (depth 1) and 'é'
  // (two bytes), then stops and returns true.
  for (size_t pos = 0, chars = 0; pos < line.size() && chars < cursor; ++chars) {
    const char c = line[pos];
    if (c == '{') {
      ++depth;
    } else if (c == '}' && depth > 0) {
      --depth;
    }
    pos += DecodeRuneAt(line, pos).width;
  }
  return depth > 0;
}

}  // namespace kestrom::cli
