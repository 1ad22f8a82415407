// The last-resort handler of the main flow: an internal failure that
// escapes it is reported as "kestrom-cli: internal error (panic): %v\n",
// followed by a trace of the call stack, and ends the process with exit
// code 9.
#ifndef KESTROM_MAIN_LAST_RESORT_H_
#define KESTROM_MAIN_LAST_RESORT_H_

#include <functional>
#include <string_view>

#include "base/writer.h"

namespace kestrom::startup {

inline constexpr int kInternalFailureExit = 9;

// Writes the internal-failure line and a stack trace to `err`; returns 9.
int ReportInternalFailure(Writer& err, std::string_view what);

// Runs `body`; an exception that escapes it is reported on `err` and
// gives 9.
int RunGuarded(const std::function<int()>& body, Writer& err);

// Makes std::terminate on any path report the failure on standard error
// (written directly to descriptor 2) and end the process with 9.
void InstallTerminateHandler();

}  // namespace kestrom::startup

#endif  // KESTROM_MAIN_LAST_RESORT_H_
