// The commands that ask the server about itself: ping (version) and exists.
// The time-series engine's management endpoints arrive with the Avatica
// road.
#include "base/strings.h"
#include "cli/cli.h"
#include "cli/cli_args.h"
#include "cli/output/terminal_text.h"

namespace kestrom::cli {

Status CommandLine::ping(const Context& ctx, const std::string&) {
  auto server = road().PingVersion(*this, ctx);
  if (!server) return Fail(server.error());
  // The version text is the server's own: at a terminal its control
  // characters show.
  (void)writeForPeople(infoWriter(),
                       "kestrom-cli version: " + getVersion() + "\nkestrom-server version: " + *server + "\n");
  return {};
}

Status CommandLine::stats(const Context& ctx, const std::string& text) { return road().Stats(*this, ctx, text); }

Status CommandLine::exists(const Context& ctx, const std::string& text) {
  if (!currentDB()) return Fail(errNotConnected());
  std::vector<std::string> words = splitCmd(text);
  const std::string name = words.size() == 3 && words[1] == "table" ? words[2] : std::string();
  auto tables = getTables(ctx);
  if (!tables) return Fail(tables.error());
  bool found = false;
  for (const std::string& t : *tables) found = found || t == name;
  (void)infoWriter().Write(fmt::format("Table {} does {}exist\n", name, found ? "" : "not "));
  return {};
}

}  // namespace kestrom::cli
