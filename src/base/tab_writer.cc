#include "base/tab_writer.h"

#include <algorithm>

#include "base/utf8_decode.h"

namespace kestrom {
namespace {

long RuneCount(std::string_view s) {
  long n = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t ascii = AsciiRunAt(s, i);  // one rune a byte
    n += static_cast<long>(ascii);
    i += ascii;
    if (i == s.size()) break;
    i += DecodeRuneAt(s, i).width;
    ++n;
  }
  return n;
}

}  // namespace

TabWriter::TabWriter(Writer& out, int minwidth, int tabwidth, int padding, char padchar,
                     unsigned flags)
    : out_(out),
      minwidth_(std::max(minwidth, 0)),
      tabwidth_(std::max(tabwidth, 0)),
      padding_(std::max(padding, 0)),
      padchar_(padchar),
      flags_(padchar == '\t' ? flags & ~static_cast<unsigned>(kAlignRight) : flags) {
  for (bool& b : special_) b = false;
  for (unsigned char c : {'\t', '\v', '\n', '\f'}) special_[c] = true;
  if ((flags_ & kPlainBytes) == 0) special_[0xFF] = true;
  if ((flags_ & kFilterHTML) != 0) special_['<'] = special_['&'] = true;
  Reset();
}

long TabWriter::TextWidth(std::string_view text) { return RuneCount(text); }

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  end_char_ = 0;
  cells_.clear();
  line_begin_.assign(1, 0);
  widths_.clear();
}

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += RuneCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

void TabWriter::StartEscape(char ch) {
  switch (ch) {
    case kEscape:
      end_char_ = kEscape;
      break;
    case '<':
      end_char_ = '>';
      break;
    case '&':
      end_char_ = ';';
      break;
    default:
      break;
  }
}

void TabWriter::EndEscape() {
  switch (end_char_) {
    case kEscape:
      UpdateWidth();
      if ((flags_ & kStripEscape) == 0) cell_.width -= 2;  // the two 0xFF bytes
      break;
    case '>':  // a tag takes no room
      break;
    case ';':  // an entity takes one
      cell_.width++;
      break;
    default:
      break;
  }
  pos_ = buf_.size();
  end_char_ = 0;
}

size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  cells_.push_back(cell_);
  cell_ = Cell{};
  return cells_.size() - line_begin_.back();
}

Status TabWriter::Write(std::string_view data) {
  size_t n = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (end_char_ == 0) {
      // Ordinary text runs on to the next byte that matters.
      while (i < data.size() && !special_[static_cast<unsigned char>(data[i])]) ++i;
      if (i == data.size()) break;
    }
    const char ch = data[i];
    if (end_char_ == 0) {
      switch (ch) {
        case '\t':
        case '\v':
        case '\n':
        case '\f': {
          Append(data.substr(n, i - n));
          UpdateWidth();
          n = i + 1;
          const size_t ncells = TerminateCell(ch == '\t');
          if (ch == '\n' || ch == '\f') {
            line_begin_.push_back(cells_.size());
            // A line of one cell closes every column block: nothing after
            // it can change how the buffered lines look.
            if (ch == '\f' || ncells == 1) {
              if (Status st = FlushBuffered(); !st) return st;
              if (ch == '\f' && (flags_ & kDebug) != 0) {
                if (Status st = out_.Write("---\n"); !st) return st;
              }
            }
          }
          break;
        }
        case kEscape:
          Append(data.substr(n, i - n));
          UpdateWidth();
          n = i;
          if ((flags_ & kStripEscape) != 0) ++n;
          StartEscape(kEscape);
          break;
        case '<':
        case '&':
          if ((flags_ & kFilterHTML) != 0) {
            Append(data.substr(n, i - n));
            UpdateWidth();
            n = i;
            StartEscape(ch);
          }
          break;
        default:
          break;
      }
    } else if (ch == end_char_) {
      size_t j = i + 1;
      if (ch == kEscape && (flags_ & kStripEscape) != 0) j = i;
      Append(data.substr(n, j - n));
      n = i + 1;
      EndEscape();
    }
  }
  Append(data.substr(n));
  return {};
}

Status TabWriter::Flush() { return FlushBuffered(); }

Status TabWriter::FlushBuffered() {
  if (cell_.size > 0) {
    if (end_char_ != 0) EndEscape();
    TerminateCell(false);
  }
  pending_.clear();
  out_pos_ = 0;
  Format();
  Reset();
  Status st;
  if (!pending_.empty()) st = out_.Write(pending_);
  pending_.clear();
  if (pending_.capacity() > (1u << 20)) pending_.shrink_to_fit();
  return st;
}

void TabWriter::WritePadding(long textw, long cellw, bool use_tabs) {
  if (padchar_ == '\t' || use_tabs) {
    if (tabwidth_ == 0) return;  // tabs have no width: no padding possible
    cellw = (cellw + tabwidth_ - 1) / tabwidth_ * tabwidth_;
    const long n = std::max(cellw - textw, 0L);
    pending_.append(static_cast<size_t>((n + tabwidth_ - 1) / tabwidth_), '\t');
    return;
  }
  pending_.append(static_cast<size_t>(std::max(cellw - textw, 0L)), padchar_);
}

void TabWriter::WriteLines(size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const size_t ncells = LineSize(i);
    bool use_tabs = (flags_ & kTabIndent) != 0;
    for (size_t j = 0; j < ncells; ++j) {
      const Cell& c = CellAt(i, j);
      if (j > 0 && (flags_ & kDebug) != 0) Emit("|");
      const bool padded = j < widths_.size();
      if (c.size == 0) {
        if (padded) WritePadding(c.width, widths_[j], use_tabs);
        continue;
      }
      use_tabs = false;
      if ((flags_ & kAlignRight) == 0) {
        Emit(std::string_view(buf_).substr(out_pos_, c.size));
        out_pos_ += c.size;
        if (padded) WritePadding(c.width, widths_[j], false);
      } else {
        if (padded) WritePadding(c.width, widths_[j], false);
        Emit(std::string_view(buf_).substr(out_pos_, c.size));
        out_pos_ += c.size;
      }
    }
    if (i + 1 == NumLines()) {
      // The last buffered line has no line end yet.
      Emit(std::string_view(buf_).substr(out_pos_, cell_.size));
      out_pos_ += cell_.size;
    } else {
      Emit("\n");
    }
  }
}

// Column blocks are found left to right: within the lines [line0, line1)
// of a block of column k-1, each run of lines that have a cell in column k
// forms a block of column k, whose width is known before the lines are
// printed. Iterative (one frame per column), so very wide lines cannot
// exhaust the stack.
void TabWriter::Format() {
  struct Frame {
    size_t line0;  // first line not printed yet
    size_t line1;  // end of the enclosing block
    size_t cur;    // next line to look at
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{0, NumLines(), 0});
  while (!frames.empty()) {
    const size_t column = frames.size() - 1;
    Frame& f = frames.back();
    bool descended = false;
    while (f.cur < f.line1) {
      if (column + 1 >= LineSize(f.cur)) {  // no cell in this column
        ++f.cur;
        continue;
      }
      WriteLines(f.line0, f.cur);
      f.line0 = f.cur;
      long width = minwidth_;
      bool discardable = true;  // every cell empty and soft
      size_t end = f.cur;
      for (; end < f.line1; ++end) {
        if (column + 1 >= LineSize(end)) break;
        const Cell& c = CellAt(end, column);
        width = std::max(width, c.width + padding_);
        if (c.width > 0 || c.htab) discardable = false;
      }
      if (discardable && (flags_ & kDiscardEmptyColumns) != 0) width = 0;
      widths_.push_back(width);
      const size_t block0 = f.cur;
      f.cur = end;
      frames.push_back(Frame{block0, end, block0});  // invalidates f
      descended = true;
      break;
    }
    if (descended) continue;
    WriteLines(f.line0, f.line1);
    frames.pop_back();
    if (!frames.empty()) {
      widths_.pop_back();
      Frame& parent = frames.back();
      parent.line0 = parent.cur;
      ++parent.cur;  // the line that ended the block has no cell there
    }
  }
}

}  // namespace kestrom
