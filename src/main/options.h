// The option set of the program: 31 options, defined from one table.
#ifndef KESTROM_MAIN_OPTIONS_H_
#define KESTROM_MAIN_OPTIONS_H_

#include <string>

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

// Defines every option on `flags`, each bound to its field of `config` or
// `startup`. Both must outlive `flags`.
void DefineOptions(FlagSet& flags, cli::Config& config, StartupFlags& startup);

}  // namespace kestrom::startup

#endif  // KESTROM_MAIN_OPTIONS_H_
