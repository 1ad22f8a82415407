/*
 * Splits the compiled-in agent cookbook at its numbered "## N. Title" headings into sections with
 * ids, and builds a usage excerpt from two of them. parseCookbook first collects every heading
 * with its byte offsets, then cuts each section's content from the end of its heading to the start
 * of the next; the excerpt selects sections by the ids cookbookSectionID gives.
 */
#include "cli/agent/cookbook.h"

#include <re2/re2.h>

#include "base/strings.h"

namespace kestrom::cli {

std::string cookbookSectionID(std::string_view number) {
  static constexpr std::pair<std::string_view, std::string_view> kIDs[] = {
      {"1", "environment_config"}, {"2", "stdout_stderr_contract"}, {"3", "exit_codes_error_handling"},
      {"4", "common_operations"},  {"5", "e2e_examples"},           {"6", "claude_code_integration"},
      {"7", "notes"},
  };
  // The number is compared as text, so "01" gets "section_01", not an id from the table.
  for (const auto& [n, id] : kIDs) {
    if (n == number) return std::string(id);
  }
  return "section_" + std::string(number);
}

std::vector<CookbookSection> parseCookbook(std::string_view text) {
  static const RE2 heading(R"((?m)^## (\d+)\. (.+)$)");
  struct Hit {
    size_t start, end;
    std::string number, title;
  };
  std::vector<Hit> hits;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  size_t pos = 0;
  // (?m) lets ^ and $ match at each line; the search resumes at the end of each match, or one byte
  // further after an empty one, so the loop always advances.
  while (pos <= text.size() && heading.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 3)) {
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = start + groups[0].size();
    hits.push_back({start, end, std::string(groups[1]), std::string(groups[2])});
    pos = end > start ? end : start + 1;
  }
  std::vector<CookbookSection> sections;
  for (size_t i = 0; i < hits.size(); ++i) {
    // The last section runs to the end of the text; e.g. headings spanning bytes 0-12 and 40-55
    // give the first section the bytes 12 to 40.
    size_t content_end = i + 1 < hits.size() ? hits[i + 1].start : text.size();
    std::string_view content = text.substr(hits[i].end, content_end - hits[i].end);
    sections.push_back({cookbookSectionID(hits[i].number), hits[i].title, std::string(TrimSpace(content))});
  }
  return sections;
}

std::string GetCookbookHelpText(std::string_view text) {
  std::vector<CookbookSection> sections = parseCookbook(text);
  if (sections.empty()) return "";
  std::string out = "\nAgent Cookbook (from docs/agent-cookbook.md):\n";
  for (const auto& s : sections) {
    // Sections are picked by id, so these two appear only while they keep the numbers 1 and 3.
    if (s.ID != "environment_config" && s.ID != "exit_codes_error_handling") continue;
    out += "\n  " + s.Title + ":\n";
    for (const std::string& line : Split(s.Content, "\n")) out += "    " + line + "\n";
  }
  out += "\n  For full cookbook: docs/agent-cookbook.md\n";
  out += "  For machine-readable schema: kestrom-cli --tool-schema\n";
  return out;
}

}  // namespace kestrom::cli
