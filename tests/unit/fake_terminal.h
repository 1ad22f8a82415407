// A fake terminal for the line editor's tests: scripted input bytes (run
// through the real key decoder), resizes, stops, and a small screen model
// that interprets the editor's VT output the way a VT terminal does: a
// cell grid, wide characters in two cells (moved whole to the next row
// when one cell is left), the deferred wrap at the right margin, rows that
// scroll off the top (counted), and a resize that re-wraps the rows joined
// by the terminal's own wraps at the new width, the cursor keeping its
// cell in the text.
#ifndef KESTROM_TESTS_UNIT_FAKE_TERMINAL_H_
#define KESTROM_TESTS_UNIT_FAKE_TERMINAL_H_

#include <algorithm>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "base/display_width.h"
#include "base/writer.h"
#include "quillet/key_decoder.h"
#include "quillet/quillet.h"
#include "quillet/terminal.h"
#include "quillet/width.h"

namespace kestrom::quillet::testing {

class Screen final : public Writer {
 public:
  Screen(int width, int height)
      : w_(width), h_(height), cells_(height, std::u32string(width, U' ')), wrapped_(height, false) {}

  Status Write(std::string_view data) override {
    raw_.append(data);
    for (char32_t c : ToRunes(data)) Put(c);
    return {};
  }

  void Resize(int width) {
    if (width <= 0 || w_ <= 0) {
      w_ = width;
      for (auto& row : cells_) row.resize(static_cast<size_t>(std::max(width, 0)), U' ');
      x_ = 0;
      pending_ = false;
      return;
    }
    // The text of each run of rows joined by wraps, the cursor as a cell
    // of its run's text.
    std::vector<std::u32string> texts;
    size_t cursor_text = 0;
    size_t cursor_cell = 0;
    for (int y = 0; y < h_; ++y) {
      const bool joined = y > 0 && wrapped_[static_cast<size_t>(y - 1)];
      if (!joined) texts.emplace_back();
      if (y == y_) {
        cursor_text = texts.size() - 1;
        cursor_cell = texts.back().size() + static_cast<size_t>(pending_ ? w_ : x_);
      }
      std::u32string row = cells_[static_cast<size_t>(y)];
      if (!wrapped_[static_cast<size_t>(y)]) {
        while (!row.empty() && row.back() == U' ') row.pop_back();
      }
      texts.back() += row;
    }
    while (texts.size() > cursor_text + 1 && texts.back().empty()) texts.pop_back();
    w_ = width;
    std::vector<std::u32string> rows;
    std::vector<bool> wrapped;
    int cy = 0, cx = 0;
    for (size_t t = 0; t < texts.size(); ++t) {
      const std::u32string& text = texts[t];
      std::u32string row;
      size_t cell = 0;  // cells of `text` placed so far
      const auto place_cursor = [&] {
        if (t == cursor_text && cell == cursor_cell) {
          cy = static_cast<int>(rows.size());
          cx = static_cast<int>(row.size());
        }
      };
      for (size_t i = 0; i < text.size(); ++i) {
        const bool wide = i + 1 < text.size() && text[i + 1] == kWideTail;
        if (static_cast<int>(row.size()) + (wide ? 2 : 1) > w_) {
          row.resize(static_cast<size_t>(w_), U' ');
          rows.push_back(row);
          wrapped.push_back(true);
          row.clear();
        }
        place_cursor();
        row.push_back(text[i]);
        ++cell;
        if (wide) {
          row.push_back(kWideTail);
          ++cell;
          ++i;
        }
      }
      if (t == cursor_text && cell <= cursor_cell) {
        const size_t beyond = cursor_cell - cell + row.size();
        for (size_t n = beyond / static_cast<size_t>(w_); n > 0; --n) {
          row.resize(static_cast<size_t>(w_), U' ');
          rows.push_back(row);
          wrapped.push_back(true);
          row.clear();
        }
        cy = static_cast<int>(rows.size());
        cx = static_cast<int>(beyond % static_cast<size_t>(w_));
      }
      row.resize(static_cast<size_t>(w_), U' ');
      rows.push_back(row);
      wrapped.push_back(false);
    }
    // Rows beyond the screen scroll off its top, as far as the cursor needs.
    while (static_cast<int>(rows.size()) > h_) {
      if (cy >= h_ || cy > 0) {
        rows.erase(rows.begin());
        wrapped.erase(wrapped.begin());
        --cy;
        ++scrolled_;
      } else {
        rows.pop_back();
        wrapped.pop_back();
      }
    }
    while (static_cast<int>(rows.size()) < h_) {
      rows.emplace_back(static_cast<size_t>(w_), U' ');
      wrapped.push_back(false);
    }
    cells_ = std::move(rows);
    wrapped_ = std::move(wrapped);
    x_ = cx;
    y_ = cy;
    pending_ = false;
  }

  // Row `y` as text, trailing blanks removed (wide characters once).
  std::string Row(int y) const {
    std::u32string r;
    for (char32_t c : cells_[static_cast<size_t>(y)]) {
      if (c != kWideTail) r.push_back(c);
    }
    while (!r.empty() && r.back() == U' ') r.pop_back();
    return ToUtf8(r);
  }
  int x() const { return x_; }
  int y() const { return y_; }
  bool pending_wrap() const { return pending_; }
  int bells() const { return bells_; }
  int height() const { return h_; }
  // Rows scrolled off the top so far.
  int scrolled() const { return scrolled_; }
  const std::string& raw() const { return raw_; }
  void ClearRaw() { raw_.clear(); }

 private:
  static constexpr char32_t kWideTail = 0x10FFFF;

  void LineFeed(bool wrap) {
    wrapped_[static_cast<size_t>(y_)] = wrap;
    if (y_ + 1 < h_) {
      ++y_;
    } else {
      cells_.erase(cells_.begin());
      cells_.emplace_back(static_cast<size_t>(w_), U' ');
      wrapped_.erase(wrapped_.begin());
      wrapped_.push_back(false);
      ++scrolled_;
    }
  }

  void Put(char32_t c) {
    if (esc_ != 0) {
      Escape(c);
      return;
    }
    switch (c) {
      case 0x1B: esc_ = 1; seq_.clear(); return;
      case '\r': x_ = 0; pending_ = false; return;
      case '\n': LineFeed(false); pending_ = false; return;
      case '\a': ++bells_; return;
      default: break;
    }
    const int w = c < 0x20 ? 0 : RuneDisplayWidth(c);
    if (w == 0) return;  // combining marks stay with the cell before
    if (pending_ || x_ + w > w_) {
      x_ = 0;
      LineFeed(true);
      pending_ = false;
    }
    cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_)] = c;
    if (w == 2) cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_ + 1)] = kWideTail;
    x_ += w;
    if (x_ >= w_) {
      x_ = w_ - 1;
      pending_ = true;
    }
  }

  void Escape(char32_t c) {
    if (esc_ == 1) {
      esc_ = c == '[' ? 2 : 0;
      return;
    }
    if ((c >= '0' && c <= '9') || c == ';') {
      seq_.push_back(static_cast<char>(c));
      return;
    }
    esc_ = 0;
    const int n = seq_.empty() ? 1 : std::stoi(seq_);
    pending_ = false;
    switch (c) {
      case 'A': y_ = std::max(0, y_ - n); break;
      case 'B': y_ = std::min(h_ - 1, y_ + n); break;
      case 'C': x_ = std::min(w_ - 1, x_ + n); break;
      case 'D': x_ = std::max(0, x_ - n); break;
      case 'H': x_ = y_ = 0; break;
      case 'K':
        for (int i = x_; i < w_; ++i) cells_[static_cast<size_t>(y_)][static_cast<size_t>(i)] = U' ';
        wrapped_[static_cast<size_t>(y_)] = false;
        break;
      case 'J':
        if (seq_ == "2") {
          for (auto& row : cells_) row.assign(static_cast<size_t>(w_), U' ');
          wrapped_.assign(wrapped_.size(), false);
        } else {  // from the cursor to the end
          for (int i = x_; i < w_; ++i) cells_[static_cast<size_t>(y_)][static_cast<size_t>(i)] = U' ';
          for (int y = y_ + 1; y < h_; ++y) cells_[static_cast<size_t>(y)].assign(static_cast<size_t>(w_), U' ');
          for (int y = y_; y < h_; ++y) wrapped_[static_cast<size_t>(y)] = false;
        }
        break;
      default: break;
    }
  }

  int w_, h_;
  std::vector<std::u32string> cells_;
  std::vector<bool> wrapped_;  // row y wrapped into row y + 1
  int scrolled_ = 0;
  int x_ = 0, y_ = 0;
  bool pending_ = false;
  int bells_ = 0;
  int esc_ = 0;
  std::string seq_;
  std::string raw_;
};

// Input events: bytes as the terminal sends them, a new width (reported
// as a resize, or not yet: `announced` false), or a stop and continue
// during which another program wrote `shown`.
struct Resize {
  int width;
  bool announced = true;
};
struct StopAndContinue {
  std::string shown;
};
using Event = std::variant<std::string, Resize, StopAndContinue>;

class FakeTerminal final : public Terminal {
 public:
  FakeTerminal(Screen* screen, int columns) : Terminal(screen), screen_(screen), columns_(columns) {}

  void Type(std::string bytes) { events_.emplace_back(std::move(bytes)); }
  void ResizeTo(int width) { events_.emplace_back(Resize{width}); }
  // The screen and the width change, the resize is reported only later.
  void ResizeSilently(int width) { events_.emplace_back(Resize{width, false}); }
  void StopThenContinue(std::string shown) { events_.emplace_back(StopAndContinue{std::move(shown)}); }
  void AddPlainLine(std::string line) { plain_.push_back(std::move(line)); }

  bool InputRedirected() const override { return input_redirected; }
  bool OutputRedirected() const override { return output_redirected; }
  int64_t Columns() const override { return columns_; }
  int64_t ReadColumns() override { return columns_; }
  int64_t Rows() const override { return screen_->height(); }
  void StartPrompt() override {
    raw = true;
    ++starts;
  }
  void StopPrompt() override {
    (void)out().Flush();
    raw = false;
  }
  void RestoreOriginal() override { restored = true; }

  Result<Key> ReadKey() override {
    (void)out().Flush();
    while (true) {
      if (auto k = decoder_.Next()) return *k;
      if (events_.empty()) return Fail(EndOfInput());
      Event e = std::move(events_.front());
      events_.pop_front();
      if (auto* r = std::get_if<Resize>(&e)) {
        if (columns_ != r->width) screen_->Resize(r->width);
        columns_ = r->width;
        if (!r->announced) continue;
        return Key::Act(Action::kWindowResize);
      }
      if (auto* stop = std::get_if<StopAndContinue>(&e)) {
        (void)screen_->Write(stop->shown);
        return Key::Act(Action::kResume);
      }
      decoder_.Feed(std::get<std::string>(e));
      decoder_.Flush();
    }
  }
  bool InputWaiting() override { return decoder_.HasKey(); }
  Result<std::string> ReadPlainLine() override {
    (void)out().Flush();
    ++plain_reads;
    if (plain_.empty()) return Fail(EndOfInput());
    std::string line = plain_.front();
    plain_.pop_front();
    return line;
  }

  bool input_redirected = false;
  bool output_redirected = false;
  bool raw = false;
  bool restored = false;
  int starts = 0;
  int plain_reads = 0;

 private:
  Screen* screen_;
  int64_t columns_;
  KeyDecoder decoder_;
  std::deque<Event> events_;
  std::deque<std::string> plain_;
};

}  // namespace kestrom::quillet::testing

#endif  // KESTROM_TESTS_UNIT_FAKE_TERMINAL_H_
