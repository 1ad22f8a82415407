// Keeps the -password value, and the passwords inside -url, out of the
// process list.
#ifndef KESTROM_MAIN_HIDE_PASSWORD_H_
#define KESTROM_MAIN_HIDE_PASSWORD_H_

#include "base/flag_set.h"

namespace kestrom::startup {

// Overwrites with "x", in the process's own argument list (main's `argv`,
// argc entries, the program name first), every value that `flags` reads
// for the option "password" ("-password v", "--password=v", ...), and the
// secret bytes of every value of "url" (base/address_secrets.h), so that
// the process list shows "x" characters in their place. The arguments are
// walked as FlagSet::Parse does: option values are skipped, and the walk
// ends where parsing would stop. Call it after `flags` parsed the same
// arguments, once the value was copied. Null `argv` does nothing.
void HidePasswordArguments(const FlagSet& flags, int argc, char** argv);

}  // namespace kestrom::startup

#endif  // KESTROM_MAIN_HIDE_PASSWORD_H_
