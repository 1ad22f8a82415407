// The line editor's test rig: a State over a fake terminal with a small
// screen model, and the escape sequences of the keys the tests type.
#ifndef KESTROM_TESTS_UNIT_LINE_EDITOR_RIG_H_
#define KESTROM_TESTS_UNIT_LINE_EDITOR_RIG_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "quillet/editor.h"
#include "quillet/line_editor.h"
#include "unit/fake_terminal.h"

namespace kestrom::quillet {

constexpr char kUp[] = "\x1b[A";
constexpr char kDown[] = "\x1b[B";
constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kHome[] = "\x1b[H";
constexpr char kAltB[] = "\x1b" "b";
constexpr char kAltD[] = "\x1b" "d";
constexpr char kAltF[] = "\x1b" "f";
constexpr char kAltY[] = "\x1b" "y";
constexpr char kShiftTab[] = "\x1b[Z";

struct Rig {
  explicit Rig(int columns = 40, int height = 12) : screen(columns, height) {
    auto t = std::make_unique<testing::FakeTerminal>(&screen, columns);
    term = t.get();
    ed = std::make_unique<State>(std::move(t));
  }
  // Types each chunk as one burst of input.
  void Type(std::initializer_list<std::string> chunks) {
    for (const std::string& c : chunks) term->Type(c);
  }
  Result<std::string> Prompt(const std::string& prompt = "> ") { return ed->Prompt(prompt); }

  testing::Screen screen;
  testing::FakeTerminal* term;
  std::unique_ptr<State> ed;
};

inline std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace kestrom::quillet

#endif  // KESTROM_TESTS_UNIT_LINE_EDITOR_RIG_H_
