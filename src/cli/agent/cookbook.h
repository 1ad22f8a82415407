// The agent cookbook (docs/agent-cookbook.md), compiled into the program.
#ifndef KESTROM_CLI_COOKBOOK_H_
#define KESTROM_CLI_COOKBOOK_H_

#include <string>
#include <string_view>
#include <vector>

namespace kestrom::cli {

extern const std::string_view kAgentCookbook;

struct CookbookSection {
  std::string ID;
  std::string Title;
  std::string Content;
};

// The id of a numbered section ("environment_config" for "1", ...), or
// "section_" and the number for numbers outside the table.
std::string cookbookSectionID(std::string_view number);

// Cuts the document at its "## N. Title" lines. Text ahead of the first
// heading belongs to no section; contents are trimmed at both ends.
std::vector<CookbookSection> parseCookbook(std::string_view text);

// The usage excerpt: the sections "environment_config" and
// "exit_codes_error_handling", indented; empty when there are no sections.
std::string GetCookbookHelpText(std::string_view text);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_COOKBOOK_H_
