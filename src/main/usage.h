// The usage text of the program.
#ifndef KESTROM_MAIN_USAGE_H_
#define KESTROM_MAIN_USAGE_H_

#include <string>
#include <string_view>

#include "base/writer.h"

namespace kestrom::startup {

// The fixed usage text, without the cookbook excerpt.
std::string_view UsageText();

// Writes the usage text, a line feed and the cookbook excerpt to `out`.
void PrintUsage(Writer& out);

}  // namespace kestrom::startup

#endif  // KESTROM_MAIN_USAGE_H_
