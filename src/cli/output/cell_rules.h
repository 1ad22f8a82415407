#ifndef KESTROM_CLI_OUTPUT_CELL_RULES_H_
#define KESTROM_CLI_OUTPUT_CELL_RULES_H_

#include <cstdint>
#include <string_view>

namespace kestrom::cli {

// How the cells of one engine read as text (used by cli/output/cell_text.h
// and the writers). Plain data, fixed per road (Road::cellRules()); the
// defaults are the plain reading: empty NULL text, hex bytes, no shift.
struct CellRules {
  // The text of NULL when -nullString is empty.
  std::string_view null_text;
  // Byte strings of a column whose type names neither BINARY nor BLOB are
  // the server's own text and show as their bytes, whatever
  // -bytesOutputAsString says (else they show as "0x" and hex unless the
  // switch is on).
  bool text_bytes_unless_binary = false;
  // Seconds added to every time before it is shown as local time (the
  // wide-table engine stores its times 8 hours ahead: -8 * 3600). The sum
  // saturates at the int64 range.
  int64_t time_shift_seconds = 0;
  // Time cells of the text formats follow -precision (interfaceToTime)
  // instead of the local-time text.
  bool times_by_precision = false;
  // Text cells are byte strings of no known character set (the HBase
  // road): the JSON formats write them by base/byte_text.h, so that bytes
  // that are not valid UTF-8 read back exactly (\xHH) instead of becoming
  // U+FFFD.
  bool text_cells_are_bytes = false;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_OUTPUT_CELL_RULES_H_
