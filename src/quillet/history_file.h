// The history file: loading it into a History and saving a History to it.
//
// Format: UTF-8 text, one entry per line, oldest first, each line ended by
// "\n"; no header and no escaping.
//
// Saving is safe against crashes and other readers:
//   - the file is written as a new temporary file in the same directory,
//     made with mode 0600 whatever the umask (history can hold statements
//     with secrets), synced, and renamed over the old file, so the file is
//     always either the old or the new one, never empty or half-written;
//   - entries that would not read back as themselves (see
//     IsStorableHistoryEntry) stay in memory but are not written, so one bad
//     entry can never make the next start refuse the file and lose the
//     newer entries behind it;
//   - a symbolic link is followed and its target replaced; a target that is
//     not a regular file (such as /dev/null, used to turn history off) is
//     left alone and the save fails.
//
// Threading: both functions take the History's lock for their own part
// (Save only while it copies the entries); they may run on any thread, but
// two saves of one path from one process race (the last rename wins).
#ifndef KESTROM_QUILLET_HISTORY_FILE_H_
#define KESTROM_QUILLET_HISTORY_FILE_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "quillet/history.h"

namespace kestrom::quillet {

inline constexpr std::string_view kHistoryFileName = ".kestrom_cli_history";

// The history file in the home directory: $HOME, or $USERPROFILE when HOME
// is empty; the empty text (no history file) when both are empty. `getenv`
// returns the empty text for an unset variable; an empty function counts as
// an empty environment.
std::string HistoryFilePath(const std::function<std::string(const std::string&)>& getenv);

// True when `entry` reads back from the file as itself: valid UTF-8, no
// "\n" or "\r", at most 4095 bytes.
bool IsStorableHistoryEntry(std::string_view entry);

// Rewrites `path` with the storable entries of `history`. Errors are
// PathErrors naming the file concerned ("open", "write", "sync", "close",
// "rename"); on failure the temporary file is removed and the old file is
// unchanged.
Status SaveHistoryFile(const History& history, const std::string& path);

// Appends the entries of the file at `path` to `history` (History::Read).
// A missing file is a success that loads nothing. A file that is not a
// regular file is refused without reading it (a FIFO would block). Errors:
// the open error, or the errors of History::Read, with the entries before
// the failing line kept.
Status LoadHistoryFile(History& history, const std::string& path);

// The shell's history file over one run: loaded once, saved after every
// line.
//
// A file that loaded whole (or was missing) is rewritten by every save
// (SaveHistoryFile). A file that did not load whole (a line the reader
// refused: too long, or not UTF-8; a read error; a file that exists but
// could not be opened) is never rewritten from that load, since the
// rewrite would drop what could not be read: each save then appends the
// entries added since the last save to the end of the file instead, so
// nothing already in the file is lost.
//
// Threading: one object, used by the shell's main flow.
class HistoryFile {
 public:
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}

  // Appends the file's entries to `history` (LoadHistoryFile) and notes
  // whether the load was whole. The error is LoadHistoryFile's.
  Status Load(History& history);
  // Writes `history` to the file as described above.
  Status Save(const History& history);

  const std::string& path() const { return path_; }
  // False when saves append instead of rewriting.
  bool loaded_whole() const { return !append_; }

 private:
  std::string path_;
  bool append_ = false;
  uint64_t saved_ = 0;  // History::Added() at the load or the last append
};

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_HISTORY_FILE_H_
