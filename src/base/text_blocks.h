// Append-only text held in large blocks, for output that must be kept
// whole before it is written (the "json" object of a long result).
//
// Blocks are mapped straight from the system with their pages present: one
// call a block instead of a fault a page. The first block is small, so that
// a short text costs little; the others are kBlockSize. What is held is
// about the size of the text plus the block being filled; a piece longer
// than the room left in a block continues in the next one.
//
// Not thread-safe; move-only.
#ifndef KESTROM_BASE_TEXT_BLOCKS_H_
#define KESTROM_BASE_TEXT_BLOCKS_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"

namespace kestrom {

class TextBlocks {
 public:
  static constexpr size_t kFirstBlockSize = 64 << 10;
  static constexpr size_t kBlockSize = 2 << 20;

  TextBlocks() = default;
  ~TextBlocks();
  TextBlocks(TextBlocks&& other) noexcept;
  TextBlocks& operator=(TextBlocks&& other) noexcept;
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;

  void Append(std::string_view text);
  size_t size() const { return size_; }
  // Writes the text in order, one Write per block, or per `piece` bytes of
  // a block when `piece` is smaller; the first failure ends it and is
  // returned.
  Status WriteTo(Writer& out, size_t piece = kBlockSize) const;
  // Gives every block back to the system.
  void Clear();

 private:
  struct Block {
    char* data;
    size_t used;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t size_ = 0;
};

}  // namespace kestrom

#endif  // KESTROM_BASE_TEXT_BLOCKS_H_
