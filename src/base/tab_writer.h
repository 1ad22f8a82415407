// Elastic tab stops: a filter that aligns tab-terminated cells into
// columns, byte-for-byte like Go's text/tabwriter.
//
// Text is cut into cells at '\t' (and '\v'); '\n' ends a line ('\f' ends a
// line and forces a flush). The text after the last tab of a line is not a
// cell of any column and is never padded. A column block is a run of
// adjacent lines that all have a cell in that column; the column's width
// within the block is the widest cell (in UTF-8 runes, an invalid byte
// counting one) plus `padding`, at least `minwidth`. Blocks are worked out
// column by column, left to right, inside the enclosing block.
//
// Text between two 0xFF bytes is escaped: its tabs and line feeds belong to
// the cell, and the 0xFF bytes are kept (kStripEscape drops them) but not
// counted. With kPlainBytes a 0xFF byte is ordinary cell text instead (one
// invalid byte, counting one), for cell texts that may hold any bytes.
// With kFilterHTML, "<...>" counts 0 and "&...;" counts 1.
//
// Everything is buffered until Flush(), or until a line without any cell
// terminator ends (it closes every block, so the buffer goes out then). The
// underlying writer is not flushed. Each flush hands its output to the
// underlying writer in one Write. A write error drops what was buffered
// (and, inside Write, the rest of that call's data) and is returned; the
// writer stays usable.
//
// Not thread-safe. Borrows `out`, which must outlive it.
#ifndef KESTROM_BASE_TAB_WRITER_H_
#define KESTROM_BASE_TAB_WRITER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"

namespace kestrom {

class TabWriter final : public Writer {
 public:
  enum Flags : unsigned {
    kFilterHTML = 1u << 0,
    kStripEscape = 1u << 1,
    kAlignRight = 1u << 2,           // ignored with padchar '\t'
    kDiscardEmptyColumns = 1u << 3,  // a column of empty soft cells takes no room
    kTabIndent = 1u << 4,            // leading empty cells are padded with tabs
    kDebug = 1u << 5,                // '|' between columns, "---\n" after '\f'
    kPlainBytes = 1u << 6,           // 0xFF starts no escape
  };
  static constexpr char kEscape = '\xff';

  // Negative sizes count as 0. With padchar '\t' cells are padded with tabs
  // to multiples of `tabwidth`, and cells are taken to be left-aligned.
  TabWriter(Writer& out, int minwidth, int tabwidth, int padding, char padchar, unsigned flags);
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  // The width the writer counts for text without escapes or terminators:
  // UTF-8 runes, each invalid byte counting one.
  static long TextWidth(std::string_view text);

  Status Write(std::string_view data) override;
  // Writes out everything buffered; an unterminated escape counts as
  // closed.
  Status Flush() override;

 private:
  struct Cell {
    size_t size = 0;   // bytes
    long width = 0;    // runes counted
    bool htab = false; // ended by '\t'
  };

  void Reset();
  size_t NumLines() const { return line_begin_.size(); }
  size_t LineSize(size_t line) const {
    return (line + 1 < line_begin_.size() ? line_begin_[line + 1] : cells_.size()) - line_begin_[line];
  }
  const Cell& CellAt(size_t line, size_t j) const { return cells_[line_begin_[line] + j]; }
  void Append(std::string_view text);
  void UpdateWidth();
  void StartEscape(char ch);
  void EndEscape();
  size_t TerminateCell(bool htab);
  Status FlushBuffered();
  void Format();
  void WriteLines(size_t line0, size_t line1);
  void WritePadding(long textw, long cellw, bool use_tabs);
  void Emit(std::string_view s) { pending_.append(s); }

  Writer& out_;
  long minwidth_;
  long tabwidth_;
  long padding_;
  char padchar_;
  unsigned flags_;

  std::string buf_;   // cell text, without terminators
  size_t pos_ = 0;    // buf_ up to here is counted in cell_.width
  Cell cell_;         // the cell being collected
  char end_char_ = 0; // inside an escape: the byte that ends it
  // The terminated cells of every buffered line, in order; line i's cells
  // start at cells_[line_begin_[i]]. The last line is the one being read.
  std::vector<Cell> cells_;
  std::vector<size_t> line_begin_;
  bool special_[256];  // bytes that Write must stop at, by the flags
  std::vector<long> widths_;  // widths of the enclosing columns while formatting
  size_t out_pos_ = 0;        // buf_ position of the next cell to print
  std::string pending_;       // formatted output of the current flush
};

}  // namespace kestrom

#endif  // KESTROM_BASE_TAB_WRITER_H_
