// The shell's completer: the fixed words of the current road and the names
// that the fetch tasks keep in CompletionNames.
#include "cli/cli.h"
#include "cli/completion/word_completer.h"

namespace kestrom::cli {

quillet::Completions CommandLine::WordCompleter(const std::string& line, int64_t pos) {
  const Road& current = road();
  const cli::WordCompleter completer(
      [&current] {
        CompletionWords words;
        for (std::string_view w : current.CompletionWords()) words.keywords.emplace_back(w);
        words.column_family_attributes = current.CompletesFamilyAttributes();
        return words;
      },
      [this] { return completionNames().snapshot(); });
  return completer.Complete(line, pos);
}

}  // namespace kestrom::cli
