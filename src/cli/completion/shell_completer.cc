// The shell's completer: the word lists of the current road and the names
// that the fetch tasks keep under keyWordsMu.
#include <algorithm>

#include "cli/cli.h"
#include "cli/completion/word_completer.h"
#include "cli/hbase/hbase_command.h"

namespace kestrom::cli {
namespace {

// The HBase command words and their aliases, sorted.
std::vector<std::string> hbaseCompletionKeywords() {
  std::vector<std::string> words;
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) words.emplace_back(c.word);
  for (const HBaseAlias& a : hbaseAliases()) words.emplace_back(a.alias);
  std::sort(words.begin(), words.end());
  return words;
}

CompletionWords wordsFor(EngineType engine) {
  switch (engine) {
    case EngineType::EngineHBase: {
      static const std::vector<std::string> hbase = hbaseCompletionKeywords();
      return HBaseCompletionWords(hbase);
    }
    case EngineType::EngineTSDB:
      return TsdbCompletionWords();
    default:
      return SqlCompletionWords();
  }
}

}  // namespace

quillet::Completions CommandLine::WordCompleter(const std::string& line, int64_t pos) {
  const cli::WordCompleter completer([this] { return wordsFor(Config.Engine); },
                                     [this] {
                                       std::lock_guard lock(keyWordsMu);
                                       return CompletionNames{databaseKeyWords, tablesKeyWords};
                                     });
  return completer.Complete(line, pos);
}

}  // namespace kestrom::cli
