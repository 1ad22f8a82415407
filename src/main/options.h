// The option set of the program: 31 options, defined from one table.
#ifndef KESTROM_MAIN_OPTIONS_H_
#define KESTROM_MAIN_OPTIONS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/flag_set.h"
#include "cli/config.h"

namespace kestrom::startup {

// The options held outside Config: they only steer the start-up.
struct StartupFlags {
  std::string url;
  bool passwordStdin = false;
  bool capabilities = false;
  bool toolSchema = false;
};

// -connectTimeout when not given, or given as 0.
inline constexpr Duration kDefaultConnectTimeout = std::chrono::seconds(30);

// Defines every option on `flags`, each bound to its field of `config` or
// `startup`. Both must outlive `flags`.
void DefineOptions(FlagSet& flags, cli::Config& config, StartupFlags& startup);

// One option as the usage text shows it, from the option table.
struct OptionHelp {
  std::string_view name;
  std::string_view value_name;   // "'address'", "N"; empty for none
  std::string_view description;  // lines joined by "\n"; empty for none
  std::string default_text;      // "(default ...)" that ends the description; empty for none
};

// The usage of a defined option; none for a name that is no option.
std::optional<OptionHelp> FindOptionHelp(std::string_view name);

}  // namespace kestrom::startup

#endif  // KESTROM_MAIN_OPTIONS_H_
