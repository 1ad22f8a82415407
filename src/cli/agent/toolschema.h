// The tool schema (-tool-schema): the capability members, the cookbook
// cut into sections, and the HBase command catalogue, as one JSON line.
#ifndef KESTROM_CLI_TOOLSCHEMA_H_
#define KESTROM_CLI_TOOLSCHEMA_H_

#include <string>
#include <string_view>

#include "base/flag_set.h"
#include "base/writer.h"

namespace kestrom::cli {

// Writes the tool schema built from `cookbook` and a line feed to `out`.
// Returns the exit code: 0, or 9 after writing "kestrom-cli: failed to
// marshal tool schema: %v\n" to `err`.
int PrintToolSchema(const FlagSet& flags, const std::string& version, std::string_view cookbook, Writer& out,
                    Writer& err);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_TOOLSCHEMA_H_
