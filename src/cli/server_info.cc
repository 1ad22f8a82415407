// The commands that ask the server about itself: ping (version) and exists.
// The time-series engine's management endpoints arrive with the Avatica
// road.
#include "base/strings.h"
#include "cli/cli.h"
#include "cli/cli_args.h"

namespace kestrom::cli {

Status CommandLine::ping(const Context&, const std::string&) {
  if (Config.Engine == EngineType::EngineTSDB) {
    return Fail("the ping command of the time-series engine is not available in this build yet");
  }
  if (!currentDB()) return Fail(errNotConnected());
  auto columns = queryVersionColumns();
  if (!columns) {
    (void)streams_.err->Write(columns.error().Text() + "\n");
    return Fail(columns.error());
  }
  const std::string server = columns->has_value() ? Join(**columns, "|") : std::string();
  (void)infoWriter().Write("kestrom-cli version: " + getVersion() + "\nkestrom-server version: " + server + "\n");
  return {};
}

Status CommandLine::stats(const Context&, const std::string&) {
  if (Config.Engine != EngineType::EngineTSDB) return Fail("This command is only supported by TSDB Avatica");
  if (!currentDB()) return Fail(errNotConnected());
  return Fail("the stats command is not available in this build yet");
}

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
