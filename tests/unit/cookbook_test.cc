/*
 * Tests how the agent cookbook Markdown is split into sections and how the help text is rendered
 * from them. parseCookbook cuts only at second-level headings of the form ## N. Title. It maps
 * each number to a fixed section ID and keeps everything up to the next such heading as the
 * section's content. GetCookbookHelpText prints sections 1 and 3 with their lines indented.
 */
#include "cli/agent/cookbook.h"

#include <gtest/gtest.h>

namespace kestrom::cli {
namespace {

TEST(ParseCookbook, CutsAtNumberedSecondLevelHeadings) {
  const std::string doc =
      "# Title\nintro\n---\n"
      "## 1. One\n\n### 1.1 sub\ntext\n## not a section\n---\n"
      "### 2. also not\n"
      "## 8. Extra\n  body  \n"
      "```\n## 3. inside a fence\n```\n";
  // Only three headings count here: a third-level ### 2. is not one, and a code fence does not
  // hide a heading. Leading blanks and the final line feed are dropped from each section's
  // content.
  auto sections = parseCookbook(doc);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].ID, "environment_config");
  EXPECT_EQ(sections[0].Title, "One");
  EXPECT_EQ(sections[0].Content, "### 1.1 sub\ntext\n## not a section\n---\n### 2. also not");
  // A number that has no known ID gets section_ followed by the number.
  EXPECT_EQ(sections[1].ID, "section_8");
  EXPECT_EQ(sections[1].Content, "body  \n```");
  EXPECT_EQ(sections[2].ID, "exit_codes_error_handling");
  EXPECT_EQ(sections[2].Title, "inside a fence");
  EXPECT_EQ(sections[2].Content, "```");
}

TEST(ParseCookbook, NoHeadingsNoSections) {
  // A heading needs the space after ## and a number before the point; with no sections, the help
  // text is empty.
  EXPECT_TRUE(parseCookbook("# only a title\n##1. no blank\n## x. no number\n").empty());
  EXPECT_EQ(GetCookbookHelpText("nothing here"), "");
}

TEST(CookbookHelpText, ShowsSectionsOneAndThreeIndented) {
  const std::string doc = "## 1. 环境配置\nline a\n\nline b\n## 2. two\nskip\n## 3. 退出码\nc\n";
  // Each content line gets four spaces, empty lines included, and section 2 is left out.
  EXPECT_EQ(GetCookbookHelpText(doc),
            "\nAgent Cookbook (from docs/agent-cookbook.md):\n"
            "\n  环境配置:\n    line a\n    \n    line b\n"
            "\n  退出码:\n    c\n"
            "\n  For full cookbook: docs/agent-cookbook.md\n"
            "  For machine-readable schema: kestrom-cli --tool-schema\n");
}

TEST(EmbeddedCookbook, HasTheSevenSectionsInOrder) {
  auto sections = parseCookbook(kAgentCookbook);
  std::vector<std::string> ids, titles;
  for (const auto& s : sections) {
    ids.push_back(s.ID);
    titles.push_back(s.Title);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"environment_config", "stdout_stderr_contract", "exit_codes_error_handling",
                                           "common_operations", "e2e_examples", "claude_code_integration", "notes"}));
  EXPECT_EQ(titles, (std::vector<std::string>{"环境配置", "stdout / stderr 契约", "退出码与错误处理", "常用操作模板",
                                              "端到端示例", "Claude Code 集成指南", "注意事项"}));
  // Every section but the last ends with the --- rule that stands before the next heading.
  for (size_t i = 0; i + 1 < sections.size(); ++i) {
    EXPECT_TRUE(sections[i].Content.ends_with("\n---")) << sections[i].ID;
  }
  EXPECT_FALSE(sections.back().Content.ends_with("---"));
}

}  // namespace
}  // namespace kestrom::cli
