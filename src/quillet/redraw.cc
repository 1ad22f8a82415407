// Drawing the prompt and the line: one sideways-scrolling row, or several
// rows that the terminal wraps.
//
// A VT terminal defers the wrap at the right margin: after a character in
// the last column the cursor stays on that row until the next character
// comes. The multi-row redraw counts on that: after the text is written the
// cursor is on the text's last row, and when the text ends exactly at a row
// end with the cursor after it, a line end takes the cursor to the start of
// the next row.
#include "quillet/editor.h"
#include "quillet/width.h"

namespace kestrom::quillet {

Status State::refresh(std::u32string_view prompt, std::u32string_view line, int64_t pos) {
  if (columns() <= 0) return Fail(ErrNoColumns());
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
  return {};
}

Status State::refreshMultiLine(std::u32string_view prompt, std::u32string_view line, int64_t pos) {
  VtOutput& out = term_->out();
  const int64_t W = columns();
  const int64_t pc = countMultiLineGlyphs(prompt, W, 0);
  const int64_t total = countMultiLineGlyphs(line, W, pc);
  int64_t rows = (total + W - 1) / W;
  const int64_t old = max_rows_;
  if (rows > max_rows_) max_rows_ = rows;

  clearRowsBelowFirst(old);
  out.CursorPos(0);
  out.EraseLine();

  writeVisible(prompt);
  writeVisible(line);

  const int64_t cursor = countMultiLineGlyphs(line.substr(0, static_cast<size_t>(pos)), W, pc);
  if (cursor == total && total % W == 0) {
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
  return {};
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
}

}  // namespace kestrom::quillet
