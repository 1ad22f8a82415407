// Screen output of the line editor as VT escape sequences.
//
// VtOutput collects the editor's text and cursor operations in a buffer and
// hands them to a Writer on Flush(), so that one redraw reaches the
// terminal in one write. The operations:
//   CursorPos(x)   CR, then CSI x C        the cursor to column x of its row
//   EraseLine()    CSI K                   blanks from the cursor to the row end
//   EraseScreen()  CSI H, CSI 2 J          blank screen, cursor at the top left
//   EraseDown()    CSI J                   blanks from the cursor to the screen end
//   MoveUp(n)      CSI n A                 n rows up, same column
//   MoveDown(n)    CSI n B                 n rows down, same column
// Counts of 0 or less write nothing.
//
// Not thread-safe; the sink must outlive the object.
#ifndef KESTROM_QUILLET_OUTPUT_POSIX_H_
#define KESTROM_QUILLET_OUTPUT_POSIX_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace kestrom::quillet {

class VtOutput {
 public:
  explicit VtOutput(Writer* sink) : sink_(sink) {}

  void Write(std::string_view text) { buf_.append(text); }
  void CursorPos(int64_t x);
  void EraseLine();
  void EraseScreen();
  void EraseDown();
  void MoveUp(int64_t n);
  void MoveDown(int64_t n);

  // Hands the buffer to the sink and flushes it; the sink's first failure
  // comes back (the buffer is dropped either way).
  Status Flush();

 private:
  Writer* sink_;
  std::string buf_;
};

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_OUTPUT_POSIX_H_
