// Drawing the prompt and the line: one sideways-scrolling row, or several
// rows that the terminal wraps.
//
// A VT terminal defers the wrap at the right margin: after a character in
// the last column the cursor stays on that row until the next character
// comes. The multi-row redraw counts on that: after the text is written the
// cursor is on the text's last row, and when the text ends exactly at a row
// end with the cursor after it, a line end takes the cursor to the start of
// the next row.
//
// A text taller than the screen is drawn in part: the rows that fit, with
// the cursor on one of them, so that no move ever goes above the top of
// the screen and no redraw scrolls copies of the text away.
//
// After a resize the terminal re-wraps what it shows at the new width; the
// old drawing is erased from where its first row has gone (found from the
// cursor's place in it) to the end of the screen. A redraw that finds the
// width changed does so before the resize is reported.
#include <algorithm>

#include "quillet/editor.h"
#include "quillet/width.h"

namespace kestrom::quillet {
namespace {

// The part of `drawn` (text as drawn: no control characters) on the rows
// [first, first + count) when it is laid out from column 0 over rows
// `width` cells wide, wide characters never straddling a row end.
std::u32string_view RowSpan(std::u32string_view drawn, int64_t width, int64_t first, int64_t count) {
  size_t begin = first == 0 ? 0 : drawn.size();
  size_t end = drawn.size();
  int64_t cell = 0;
  for (size_t i = 0; i < drawn.size(); ++i) {
    const int64_t w = CellWidth(drawn[i]);
    if (w == 0) continue;  // stays with the character before it
    if (w == 2 && cell % width == width - 1) ++cell;
    const int64_t row = cell / width;
    if (row >= first + count) {
      end = i;
      break;
    }
    if (row >= first && begin == drawn.size()) begin = i;
    cell += w;
  }
  if (begin > end) begin = end;
  return drawn.substr(begin, end - begin);
}

}  // namespace

Status State::refresh(std::u32string_view prompt, std::u32string_view line, int64_t pos) {
  // The width as it is now: a resize whose signal has not come yet has
  // already re-wrapped the last drawing.
  const int64_t W = term_->ReadColumns();
  if (W <= 0) return Fail(ErrNoColumns());
  if (drawn_width_ > 0 && W != drawn_width_) eraseOldDrawing();
  need_refresh_ = false;
  return multi_line_ ? refreshMultiLine(prompt, line, pos) : refreshSingleLine(prompt, line, pos);
}

Status State::refreshSingleLine(std::u32string_view prompt, std::u32string_view line, int64_t pos) {
  VtOutput& out = term_->out();
  const int64_t P = countGlyphs(prompt);
  const int64_t B = countGlyphs(line) + 1;  // the line and a cell for the cursor after it
  const int64_t C = countGlyphs(line.substr(0, static_cast<size_t>(pos)));
  const int64_t W = columns();
  out.CursorPos(0);
  writeVisible(prompt);
  if (P + B < W) {
    writeVisible(line);
    out.EraseLine();
    out.CursorPos(P + C);
    noteDrawn(P + C, false);
    return {};
  }
  // The shown part is counted in cells, so that wide characters never
  // push the text past the row end.
  const int64_t space = W - P - 1;
  int64_t start = C - space / 2;
  int64_t end = start + space;
  if (end > B) {
    end = B;
    start = B - space;
  }
  if (start < 0) {
    start = 0;
    end = space;
  }
  const int64_t cursor_start = start;
  if (start > 0) ++start;  // room for "{"
  if (end < B) --end;      // room for "}"
  int64_t dropped = 0;
  const size_t skip = CharsToSkipCells(line, start, &dropped);
  const std::u32string_view rest = line.substr(skip);
  const int64_t room = std::max<int64_t>(end - dropped, 0);
  const std::u32string_view shown = rest.substr(0, CharsWithinCells(rest, room));
  if (cursor_start > 0) write("{");
  // A wide character cut at either edge leaves a blank in its place.
  std::string pad(static_cast<size_t>(std::max<int64_t>(dropped - start, 0)), ' ');
  write(pad);
  writeVisible(shown);
  const int64_t used = (dropped - start) + countGlyphs(shown);
  if (end < B) {
    write(std::string(static_cast<size_t>(std::max<int64_t>(end - start - used, 0)), ' '));
    write("}");
  }
  out.EraseLine();
  out.CursorPos(P + C - cursor_start);
  noteDrawn(P + C - cursor_start, false);
  return {};
}

Status State::refreshMultiLine(std::u32string_view prompt, std::u32string_view line, int64_t pos) {
  VtOutput& out = term_->out();
  const int64_t W = columns();
  const int64_t pc = countMultiLineGlyphs(prompt, W, 0);
  const int64_t total = countMultiLineGlyphs(line, W, pc);
  const int64_t cursor = countMultiLineGlyphs(line.substr(0, static_cast<size_t>(pos)), W, pc);
  const bool exact_end = cursor == total && total % W == 0;
  const int64_t H = term_->Rows();
  if (H > 0 && (exact_end ? total / W + 1 : (total + W - 1) / W) > H) {
    refreshWindow(prompt, line, cursor, total, exact_end);
    return {};
  }
  int64_t rows = (total + W - 1) / W;
  const int64_t old = max_rows_;
  if (rows > max_rows_) max_rows_ = rows;

  clearRowsBelowFirst(old);
  out.CursorPos(0);
  out.EraseLine();

  writeVisible(prompt);
  writeVisible(line);

  if (exact_end) {
    // The text ends exactly at a row end and the cursor is after it: the
    // terminal still holds the cursor on the last row, so go to the next.
    if (total > 0) write("\r\n");
    else out.CursorPos(0);
    ++rows;
    if (rows > max_rows_) max_rows_ = rows;
  }
  const int64_t cursor_row = (cursor + W) / W;
  // The cursor is on the last written row now, also after the first
  // redraw of a prompt.
  if (rows - cursor_row > 0) out.MoveUp(rows - cursor_row);
  out.CursorPos(cursor % W);
  cursor_rows_ = cursor_row;
  window_top_ = 0;
  noteDrawn(cursor, exact_end);
  return {};
}

void State::refreshWindow(std::u32string_view prompt, std::u32string_view line, int64_t cursor, int64_t total,
                          bool exact_end) {
  VtOutput& out = term_->out();
  const int64_t W = columns();
  const int64_t H = term_->Rows();
  const int64_t rows = exact_end ? total / W + 1 : (total + W - 1) / W;
  const int64_t cursor_row = cursor / W;  // from 0
  // The shown rows follow the cursor, moving only when it leaves them.
  int64_t first = window_top_;
  if (cursor_row < first) first = cursor_row;
  if (cursor_row >= first + H) first = cursor_row - H + 1;
  first = std::clamp<int64_t>(first, 0, rows - H);
  window_top_ = first;

  const int64_t old = max_rows_;
  max_rows_ = H;
  clearRowsBelowFirst(old);
  out.CursorPos(0);
  out.EraseLine();

  std::string text;
  AppendVisible(text, prompt);
  AppendVisible(text, line);
  const std::u32string drawn = ToRunes(text);
  write(ToUtf8(RowSpan(drawn, W, first, H)));
  // The cursor is on the last shown row now; with the text ending exactly
  // at a row end and the cursor after it, that row is the empty one below.
  if (exact_end && cursor_row == first + H - 1) write("\r\n");
  const int64_t shown_row = cursor_row - first;
  out.MoveUp(H - 1 - shown_row);
  out.CursorPos(cursor % W);
  cursor_rows_ = shown_row + 1;
  noteDrawn(shown_row * W + cursor % W, exact_end);
}

void State::eraseOldDrawing() {
  VtOutput& out = term_->out();
  const int64_t W = columns();
  if (W > 0 && drawn_cursor_ > 0) {
    // The old rows, re-wrapped at the new width: the cursor's cell keeps
    // its place in the text, and a cursor on the empty row after a text
    // that filled its rows starts a row of its own.
    int64_t up = drawn_cursor_ / W;
    if (drawn_exact_end_ && drawn_cursor_ % W != 0) ++up;
    out.MoveUp(up);
  }
  out.CursorPos(0);
  out.EraseDown();
  if (multi_line_) {
    max_rows_ = 1;
    cursor_rows_ = 0;
  }
  noteDrawn(0, false);
}

void State::clearRowsBelowFirst(int64_t rows) {
  VtOutput& out = term_->out();
  // Right after a reset the cursor is on the display's first row.
  const int64_t cr = cursor_rows_ == 0 ? 1 : cursor_rows_;
  if (rows - cr > 0) out.MoveDown(rows - cr);
  for (int64_t i = 0; i + 1 < rows; ++i) {
    out.CursorPos(0);
    out.EraseLine();
    out.MoveUp(1);
  }
}

void State::resetMultiLine(std::u32string_view prompt, std::u32string_view line, int64_t pos, int64_t extra) {
  const int64_t W = columns();
  if (W > 0) {
    // The row the cursor is on: the last redraw's, one further when the
    // cells written since then ran past the row end.
    const int64_t cursor =
        countMultiLineGlyphs(line.substr(0, static_cast<size_t>(pos)), W, countMultiLineGlyphs(prompt, W, 0));
    int64_t row = cursor_rows_ == 0 ? 1 : cursor_rows_;
    if (extra > 0 && cursor % W + extra > W) ++row;
    for (int64_t i = row; i < max_rows_; ++i) write("\r\n");
  }
  max_rows_ = 1;
  cursor_rows_ = 0;
  window_top_ = 0;
  noteDrawn(0, false);
}

}  // namespace kestrom::quillet
