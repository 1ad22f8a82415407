// The metadata commands until they are built: without a
// connection each fails as "not connected", with one it says that the
// command is not available yet.
#include "cli/cli.h"

namespace kestrom::cli {
namespace {

Status pending(const std::shared_ptr<sql::DB>& db, std::string_view command) {
  if (!db) return Fail(errNotConnected());
  return Fail(fmt::format("the {} command is not available in this build yet", command));
}

}  // namespace

Status CommandLine::MetaTables() { return pending(currentDB(), "tables"); }
Status CommandLine::MetaDescTable(const Context&, const std::string&) { return pending(currentDB(), "columns"); }
Status CommandLine::Metadata(const Context&, const std::string&) { return pending(currentDB(), "metadata"); }

}  // namespace kestrom::cli
