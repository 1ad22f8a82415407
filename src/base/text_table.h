// A bordered text-table renderer.
//
//   +----+------+
//   | id | name |
//   +----+------+
//   | 1  | a    |
//   +----+------+
//
// The layout is that of Go's olekukonko/tablewriter v0.0.5, quirks
// included, so that grids are byte-for-byte the same:
//   - Cells are measured (and, with auto-wrap, wrapped) when they are added,
//     with the settings in force at that moment: set the options first.
//   - Column widths and per-row-index heights only ever grow. ClearRows()
//     drops the rows but keeps both, so a later grid is at least as wide as
//     an earlier one, and its n-th row at least as tall as the earlier n-th.
//   - A row taller than one line fills the shorter cells with blank lines
//     of their column's width, so every line of a grid is equally wide.
//   - The right end of header and body lines follows the left-border
//     setting, while horizontal lines follow the right-border setting.
//   - Header and footer texts are formatted (auto-format) when printed, but
//     measured as given.
//
// Display width: East Asian wide and fullwidth characters count 2,
// combining marks and control characters 0, and ANSI colour sequences
// (ESC "[" digits/semicolons "m") 0. Border strings are never measured, so
// they may carry colour sequences of their own.
//
// Not thread-safe; one table is used by one flow of control.
#ifndef KESTROM_BASE_TEXT_TABLE_H_
#define KESTROM_BASE_TEXT_TABLE_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/display_width.h"
#include "base/error.h"
#include "base/writer.h"

namespace kestrom {

class TextTable {
 public:
  // kDefault: numbers right, other text left in body cells; centred in the
  // header and the footer.
  enum class Align { kDefault, kCenter, kRight, kLeft };

  struct Border {
    bool left = true;
    bool right = true;
    bool top = true;
    bool bottom = true;
  };

  static constexpr int kDefaultMaxWidth = 30;

  TextTable() = default;

  // Settings. Defaults: all four borders, "+" "-" "|", a header line, no
  // row lines, auto-wrap at 30 with reflow, auto-format headers, default
  // alignments.
  void SetBorder(bool on) { border_ = Border{on, on, on, on}; }
  void SetBorders(Border b) { border_ = b; }
  // The strings drawn where lines cross, along horizontal lines and between
  // columns. Each is written as given for every border character.
  void SetCenterSeparator(std::string s) { center_ = std::move(s); }
  void SetRowSeparator(std::string s) { row_ = std::move(s); }
  void SetColumnSeparator(std::string s) { column_ = std::move(s); }
  void SetHeaderLine(bool on) { header_line_ = on; }
  void SetRowLine(bool on) { row_line_ = on; }
  void SetAutoWrapText(bool on) { auto_wrap_ = on; }
  // With auto-wrap: join the lines of a cell into one paragraph before
  // wrapping (on by default), or wrap each line on its own.
  void SetReflowDuringAutoWrap(bool on) { reflow_ = on; }
  // The width that auto-wrap aims for; a longer word stays whole.
  void SetColWidth(int width) { max_width_ = width < 0 ? 0 : width; }
  // On: header and footer texts are printed with "_" (and "." outside
  // numbers) turned into blanks, trimmed and upper-cased.
  void SetAutoFormatHeaders(bool on) { auto_format_ = on; }
  void SetHeaderAlignment(Align a) { header_align_ = a; }
  void SetFooterAlignment(Align a) { footer_align_ = a; }
  // The alignment of body cells. Takes effect for the first row printed
  // with more cells than the per-column alignments cover.
  void SetAlignment(Align a) { align_ = a; }
  // Per-column body alignment, appended to those already set. A row with
  // more cells than are covered resets every column to SetAlignment's.
  void SetColumnAlignment(const std::vector<Align>& aligns);

  // Replaces the header; widths measured so far stay.
  void SetHeader(const std::vector<std::string>& header);
  void SetFooter(const std::vector<std::string>& footer);
  void Append(const std::vector<std::string>& row);
  // The same row given as views; the texts are copied.
  void Append(std::span<const std::string_view> row);
  // Drops the rows; their storage is kept for the rows that follow.
  void ClearRows() {
    rows_.clear();
    cells_.clear();
    text_.clear();
  }
  void ClearFooter() { footer_.clear(); }
  size_t NumRows() const { return rows_.size(); }

  // Renders the whole grid with the rows held now.
  void RenderTo(std::string* out);
  // Renders the same grid to `out`, in pieces of about 64 KiB; returns the
  // first failure of writing, after which nothing more is written.
  Status Render(Writer& out);

 private:
  using Cell = std::vector<std::string>;  // the lines of one cell

  // A body cell: its lines, joined by '\n', at text_[begin, begin + size);
  // `width` is the widest line's display width.
  struct Span {
    size_t begin = 0;
    size_t size = 0;
    int width = 0;
    int lines = 1;
  };
  // A body row: cells_[first, first + count).
  struct Row {
    size_t first = 0;
    size_t count = 0;
  };

  Cell Measure(std::string_view text, size_t column, int* height);
  // Adds one body cell to the last row, measured (and wrapped) as Measure
  // does.
  void AppendCell(std::string_view text, size_t column, size_t row_index);
  void GrowWidth(size_t column, int width);
  void GrowRowHeight(size_t row, int height);
  int Width(size_t column) const;

  const std::string& Center(long i) const;
  void PrintLine(std::string* out) const;
  void PrintHeading(std::string* out) const;
  void PrintRow(std::string* out, const Row& row, size_t row_index);
  void PrintFooter(std::string* out) const;

  Border border_;
  std::string center_ = "+";
  std::string row_ = "-";
  std::string column_ = "|";
  bool header_line_ = true;
  bool row_line_ = false;
  bool auto_wrap_ = true;
  bool reflow_ = true;
  int max_width_ = kDefaultMaxWidth;
  bool auto_format_ = true;
  Align header_align_ = Align::kDefault;
  Align footer_align_ = Align::kDefault;
  Align align_ = Align::kDefault;
  std::vector<Align> column_align_;

  std::vector<Cell> header_;
  std::vector<Cell> footer_;
  // The body rows: every cell's text in one buffer, every cell in one list.
  std::vector<Row> rows_;
  std::vector<Span> cells_;
  std::string text_;
  std::vector<int> widths_;       // per column; only grows
  std::vector<int> row_heights_;  // per row index; only grows
  int header_height_ = 0;
  int footer_height_ = 0;
  std::vector<size_t> next_line_;  // PrintRow's scratch
  std::string render_;            // Render's buffer, reused
};

}  // namespace kestrom

#endif  // KESTROM_BASE_TEXT_TABLE_H_
