#include "main/usage.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>
#include <string>

#include "base/flag_set.h"
#include "base/strings.h"
#include "main/options.h"

namespace kestrom::startup {
namespace {

std::set<std::string> DefinedOptions() {
  cli::Config config;
  StartupFlags sf;
  FlagSet flags;
  DefineOptions(flags, config, sf);
  std::set<std::string> names;
  for (const FlagInfo& f : flags.All()) names.insert(f.name);
  return names;
}

// Every option the usage text mentions ("-name" or "--name" after a blank,
// a quote or a parenthesis) exists, so the text cannot send users to an
// option that is gone. Commands after a pipe in the examples ("| sort -u")
// are not ours.
TEST(UsageText, NamesOnlyDefinedOptions) {
  const std::set<std::string> defined = DefinedOptions();
  int seen = 0;
  for (const std::string& line : Split(UsageText(), "\n")) {
    std::string_view ours = line;
    if (size_t pipe = ours.find(" | "); pipe != std::string_view::npos) ours = ours.substr(0, pipe);
    re2::StringPiece input(ours.data(), ours.size());
    std::string name;
    while (RE2::FindAndConsume(&input, R"((?:^|[\s"'(])--?([A-Za-z][A-Za-z0-9-]*))", &name)) {
      EXPECT_TRUE(defined.count(name)) << "-" << name << " in: " << line;
      ++seen;
    }
  }
  EXPECT_GT(seen, 40);
}

// The entries come from the option table: its placeholders, descriptions
// and defaults.
TEST(UsageText, EntriesFollowTheOptionTable) {
  const std::string text(UsageText());
  for (const char* entry : {
           "  -table 'table'\n        The destination table of -input.\n",
           "  -batch 'rows'\n        Rows per batch of -input. (default 2000)\n",
           "  -concurrent 'connections'\n        Parallel connections of -input. (default 10)\n",
           "  -database 'name'\n        The current database. (default \"default\")\n",
           "  -connectTimeout 'duration'\n        The time limit of connecting, such as 30s or 1m; 0 means the default, a "
           "negative value is refused. (default 30s)\n",
           "  -username 'user'\n  -password 'password'\n  -password-stdin\n",
           "  -version\n        Print the version and exit.\n",
           "  -version\n        Show kestrom-cli version info.\n",
           "  --quiet\n        Print the bare values",
           "  --field 'column'\n",
           "  -nullString 'text'\n        The text shown for NULL. (default \"\\N\" for MySQL, empty for Avatica)\n",
       }) {
    EXPECT_NE(text.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(text.find("-load"), std::string::npos);
  EXPECT_TRUE(text.starts_with("Usage of kestrom-cli:\n  -capabilities\n        Print a one-line JSON"));
  EXPECT_NE(text.find("(default 0, off)\n\nEnvironment Variables:\n"), std::string::npos);

  for (const char* option : {"input", "debug", "format"}) {
    ASSERT_TRUE(FindOptionHelp(option).has_value()) << option;
  }
  EXPECT_EQ(FindOptionHelp("format")->default_text, "(default \"table\")");
  EXPECT_FALSE(FindOptionHelp("load").has_value());
}

}  // namespace
}  // namespace kestrom::startup
