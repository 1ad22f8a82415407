// Pieces shared by the files of the editor's prompt loop.
#ifndef KESTROM_QUILLET_LINE_INTERNAL_H_
#define KESTROM_QUILLET_LINE_INTERNAL_H_

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillet/editor.h"

namespace kestrom::quillet {

// What a sub-loop (yank, reverse search, completion) hands back to the
// prompt: the new line and cursor, and the key that ended it, which the
// prompt handles next; or a failure, handled like a failed read.
struct State::Step {
  std::u32string line;
  int64_t pos = 0;
  Key next = Key::Char(kEscape);
  Error err;
};

// One run of history navigation within a prompt.
struct State::Nav {
  bool active = false;
  std::vector<std::string> matches;  // oldest first
  size_t index = 0;                  // matches.size(): the line as typed
  std::u32string typed;
};

// One prompt's line as the key handlers see it.
struct State::Edit {
  std::u32string_view prompt;
  std::u32string line;
  int64_t pos = 0;  // code points, 0 to line.size()
  Key key;          // the key being handled
  // The password prompt: nothing of the line is ever drawn, and the keys
  // shared with the editing prompt skip what would draw it.
  bool secret = false;
  // Editing prompt only: > 0 while the key before was a kill; the history
  // navigation run and whether this key belongs to it; the history lock;
  // the key a sub-loop ended with, handled next.
  int kill = 0;
  bool history_key = false;
  Nav nav;
  const History::ReadGuard* guard = nullptr;
  std::optional<Key> pending;

  bool AtEnd() const { return pos == static_cast<int64_t>(line.size()); }
};

// How the handling of one key ends.
struct State::Outcome {
  enum class Kind {
    kGoOn,    // the next key
    kAccept,  // the prompt returns the line
    kFail,    // the prompt fails with `err`
    kRetry,   // a sub-loop failed with `err`: as a failed read
    kNarrow,  // the width dropped to 0: the rest is a plain line read
  };
  Kind kind = Kind::kGoOn;
  Error err;

  static Outcome GoOn() { return {}; }
  static Outcome Accept() { return {Kind::kAccept, Error()}; }
  static Outcome Failed(Error e) { return {Kind::kFail, std::move(e)}; }
};

// The key tables: for each key of a prompt, the handler that edits the
// line. The editing prompt and the password prompt share the handlers of
// the keys they both know (Ctrl+C, Ctrl+D, Backspace, Enter, Ctrl+L).
struct State::Keys {
  using Handler = Outcome (*)(State&, Edit&);
  struct Binding {
    Key key;
    Handler handler;
  };

  // The handler of `key`: from the prompt's table, or its own default.
  static Handler ForPrompt(const Key& key);
  static Handler ForPassword(const Key& key);

  // Motion.
  static Outcome ToStart(State& s, Edit& e);
  static Outcome ToEnd(State& s, Edit& e);
  static Outcome Back(State& s, Edit& e);
  static Outcome Forward(State& s, Edit& e);
  static Outcome WordLeft(State& s, Edit& e);
  static Outcome WordRight(State& s, Edit& e);
  // Changes and kills.
  static Outcome Insert(State& s, Edit& e);
  static Outcome InsertSecret(State& s, Edit& e);
  static Outcome Backspace(State& s, Edit& e);
  static Outcome DeleteAfter(State& s, Edit& e);
  static Outcome Transpose(State& s, Edit& e);
  static Outcome KillToEnd(State& s, Edit& e);
  static Outcome KillToStart(State& s, Edit& e);
  static Outcome KillWordBefore(State& s, Edit& e);
  static Outcome KillWordAfter(State& s, Edit& e);
  static Outcome Yank(State& s, Edit& e);
  // History and completion.
  static Outcome HistoryBack(State& s, Edit& e);
  static Outcome HistoryForward(State& s, Edit& e);
  static Outcome Search(State& s, Edit& e);
  static Outcome Complete(State& s, Edit& e);
  // The prompt as a whole.
  static Outcome CtrlC(State& s, Edit& e);
  static Outcome CtrlD(State& s, Edit& e);
  static Outcome Accept(State& s, Edit& e);
  static Outcome ClearScreen(State& s, Edit& e);
  static Outcome Resized(State& s, Edit& e);
  static Outcome Resumed(State& s, Edit& e);
  static Outcome Beep(State& s, Edit& e);
  static Outcome Nothing(State& s, Edit& e);

  static const Binding kPrompt[];
  static const Binding kPassword[];

 private:
  static Handler Find(std::span<const Binding> table, const Key& key);
  // Draws the line when keys typed ahead put its redraw off, so that it
  // shows as it is before the prompt leaves it; GoOn() when nothing failed.
  static Outcome DrawPending(State& s, Edit& e);
  // Takes what a sub-loop handed back.
  static Outcome Take(Edit& e, Step step);
};

inline constexpr char32_t kCtrl(char c) { return static_cast<char32_t>(c & 0x1F); }

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_LINE_INTERNAL_H_
