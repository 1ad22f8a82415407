// The keys the line editor reacts to.
//
// A key is either a character (a Unicode code point) or an Action, a key or
// event that carries no character. The two kinds are told apart by type, so
// the character 27 (Escape) and Action::kShiftTab (27) are different keys.
#ifndef KESTROM_QUILLET_KEY_H_
#define KESTROM_QUILLET_KEY_H_

#include <cstdint>

namespace kestrom::quillet {

enum class Action : int {
  kLeft = 0,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kInsert,
  kDelete,
  kPageUp,
  kPageDown,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kAltB,
  kAltBackspace,
  kAltD,
  kAltF,
  kAltY,
  kShiftTab,
  kCtrlLeft,
  kCtrlRight,
  kWindowResize,
  // The process was stopped and continued while a prompt waited: the
  // prompt mode is back, and the screen holds other text below the line.
  kResume,
};

struct Key {
  bool is_action = false;
  char32_t ch = 0;                // when !is_action
  Action action = Action::kLeft;  // when is_action

  static constexpr Key Char(char32_t c) { return Key{false, c, Action::kLeft}; }
  static constexpr Key Act(Action a) { return Key{true, 0, a}; }
  bool IsChar(char32_t c) const { return !is_action && ch == c; }
  bool Is(Action a) const { return is_action && action == a; }
  friend bool operator==(const Key& a, const Key& b) {
    return a.is_action == b.is_action && (a.is_action ? a.action == b.action : a.ch == b.ch);
  }
};

inline constexpr char32_t kEscape = 27;

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_KEY_H_
