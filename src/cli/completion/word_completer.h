// Completion words for the interactive prompt.
//
// WordCompleter answers the line editor's Tab: it finds the word before
// the cursor and offers every entry of the road's fixed words and of the
// database and table names that begins with it, ignoring case.
//
// It takes what it offers from two functions of the caller's:
//   - a CompletionWordsFn that gives the fixed words of the current road
//     (SqlCompletionWords, TsdbCompletionWords or HBaseCompletionWords);
//   - a CompletionNamesFn that gives a snapshot of the database and table
//     names fetched in the background, copied under their lock.
// Both are called once per completion, on the prompt's thread; neither may
// touch the editor's history.
//
// Thread-safe as far as the two functions are.
#ifndef KESTROM_CLI_COMPLETION_WORD_COMPLETER_H_
#define KESTROM_CLI_COMPLETION_WORD_COMPLETER_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion_names.h"
#include "quillet/common.h"

namespace kestrom::cli {

// The names offered besides the fixed words, as the fetch tasks last set
// them (CompletionNames::snapshot()); empty before they finish, and with
// -fast.
using NameLists = CompletionNames::Snapshot;
using CompletionNamesFn = std::function<NameLists()>;

// The fixed words of one road, in their order (repeats included).
struct CompletionWords {
  std::vector<std::string> keywords;
  // The HBase road: inside an open "{" a word also ends at "," and "{",
  // and the column-family attribute names are offered after the matches.
  bool column_family_attributes = false;
};
using CompletionWordsFn = std::function<CompletionWords()>;

// The fixed word lists are those of cli/roads/completion_words.h and, for
// the column-family attributes, cli/hbase/hbase_words.h.

// The MySQL road and the wide-table and generic Avatica roads: the base
// words, then the wide-table words.
CompletionWords SqlCompletionWords();
// The time-series road: the base words, then the time-series words.
CompletionWords TsdbCompletionWords();
// The HBase road: the shell's words, then `hbase_command_words` (the HBase
// command words and aliases, sorted), each word once, first place kept.
CompletionWords HBaseCompletionWords(std::span<const std::string> hbase_command_words);

class WordCompleter {
 public:
  WordCompleter(CompletionWordsFn words, CompletionNamesFn names);

  // The candidate words in order: the road's words, then the database and
  // then the table names.
  std::vector<std::string> getKeyWords(const CompletionWords& words, const NameLists& names) const;

  // `line` is the whole line, `pos` the cursor in code points (clamped to
  // the line). Head is the line before the word, tail the line from the
  // cursor on; both are cut at characters.
  quillet::Completions Complete(const std::string& line, int64_t pos) const;
  quillet::Completions operator()(const std::string& line, int64_t pos) const { return Complete(line, pos); }

 private:
  CompletionWordsFn words_;
  CompletionNamesFn names_;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_COMPLETION_WORD_COMPLETER_H_
