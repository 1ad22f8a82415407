// The metadata and server commands until they are built: without a
// connection each fails as "not connected".
#include "cli/cli.h"

namespace kestrom::cli {

Status CommandLine::MetaTables() { return Fail(errNotConnected()); }
Status CommandLine::MetaDescTable(const Context&, const std::string&) { return Fail(errNotConnected()); }
Status CommandLine::Metadata(const Context&, const std::string&) { return Fail(errNotConnected()); }
Status CommandLine::ping(const Context&, const std::string&) { return Fail(errNotConnected()); }
Status CommandLine::stats(const Context&, const std::string&) { return Fail(errNotConnected()); }
Status CommandLine::exists(const Context&, const std::string&) { return Fail(errNotConnected()); }

}  // namespace kestrom::cli
