// Text for a terminal: control characters made visible.
//
// Bytes written to a terminal can drive it: an escape sequence inside a
// cell or a server message can clear the screen, move the cursor, rewrite
// the line or set the window title. What the shell writes for people to a
// terminal (the table, column and vertical views, the HBase views, error
// reports and server messages) therefore shows every control character but
// tab and line feed as "\x" and two upper-case hexadecimal digits, one per
// byte: the C0 characters 0x00-0x1F, DEL (0x7F) and the C1 characters
// U+0080-U+009F (UTF-8 C2 80 to C2 9F). This is the notation the HBase
// views already use for bytes, and it names the exact byte. Everything
// else is left as it is.
//
// Callers apply the rule only when the destination is a terminal
// (Writer::terminal()); files and pipes get the bytes unchanged, and the
// csv, json and jsonl formats never use it.
//
// Pure functions; any thread.
#ifndef KESTROM_CLI_OUTPUT_TERMINAL_TEXT_H_
#define KESTROM_CLI_OUTPUT_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace kestrom::cli {

// Whether `text` holds a control character that the rule makes visible.
bool hasTerminalControls(std::string_view text);

// `text` with its control characters made visible. The view is `text`
// itself when nothing changes, else `scratch`, which it overwrites.
std::string_view visibleControls(std::string_view text, std::string& scratch);
std::string visibleControls(std::string_view text);

// Writes `text` to `out`, made visible when `out` is a terminal.
Status writeForPeople(Writer& out, std::string_view text);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_OUTPUT_TERMINAL_TEXT_H_
