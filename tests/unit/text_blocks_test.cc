#include "base/text_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace kestrom {
namespace {

// Pieces that straddle block boundaries come back whole and in order.
TEST(TextBlocksTest, KeepsTextAcrossBlocks) {
  TextBlocks blocks;
  std::string want;
  const std::string piece(100'003, 'a');
  for (int i = 0; want.size() < 2 * TextBlocks::kBlockSize + 10; ++i) {
    std::string p = piece;
    p[0] = static_cast<char>('0' + i % 10);
    blocks.Append(p);
    want += p;
  }
  blocks.Append("");
  blocks.Append(std::string(3 * TextBlocks::kBlockSize, 'z'));  // one piece longer than a block
  want.append(3 * TextBlocks::kBlockSize, 'z');
  EXPECT_EQ(blocks.size(), want.size());

  TextBlocks moved = std::move(blocks);
  EXPECT_EQ(blocks.size(), 0u);
  StringWriter out;
  ASSERT_TRUE(moved.WriteTo(out).has_value());
  EXPECT_TRUE(out.str() == want);

  // In pieces no longer than asked for, the text the same.
  struct Pieces final : Writer {
    Status Write(std::string_view data) override {
      text.append(data);
      longest = std::max(longest, data.size());
      ++writes;
      return {};
    }
    std::string text;
    size_t longest = 0;
    size_t writes = 0;
  };
  for (const size_t piece : {size_t{64} << 10, size_t{1'000'003}, TextBlocks::kBlockSize}) {
    SCOPED_TRACE(piece);
    Pieces pieces;
    ASSERT_TRUE(moved.WriteTo(pieces, piece).has_value());
    EXPECT_TRUE(pieces.text == want);
    EXPECT_LE(pieces.longest, piece);
    EXPECT_GE(pieces.writes, want.size() / piece);
  }

  moved.Clear();
  StringWriter none;
  ASSERT_TRUE(moved.WriteTo(none).has_value());
  EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace kestrom
