/*
 * Keeps appended text in a list of system-mapped blocks, filling the last block before mapping a
 * new one, and hands it out in order through WriteTo. size_ counts every byte appended; a move
 * leaves the source empty, and Clear or the destructor gives each block back with the size it was
 * mapped at.
 */
#include "base/text_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "port/memory_block.h"

namespace kestrom {
namespace {

// A block of fresh memory with its pages present (port/memory_block.h).
char* NewBlock(size_t size) {
  char* block = port::NewPopulatedBlock(size);
  // A null block is thrown as std::bad_alloc, so a Block never holds a null data pointer.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

TextBlocks::~TextBlocks() { Clear(); }

TextBlocks::TextBlocks(TextBlocks&& other) noexcept
    : blocks_(std::move(other.blocks_)), size_(other.size_) {
  other.blocks_.clear();
  other.size_ = 0;
}

TextBlocks& TextBlocks::operator=(TextBlocks&& other) noexcept {
  if (this != &other) {
    Clear();
    blocks_ = std::move(other.blocks_);
    size_ = other.size_;
    other.blocks_.clear();
    other.size_ = 0;
  }
  return *this;
}

void TextBlocks::Append(std::string_view text) {
  size_ += text.size();
  while (!text.empty()) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().size) {
      const size_t size = blocks_.empty() ? kFirstBlockSize : kBlockSize;
      blocks_.push_back(Block{NewBlock(size), 0, size});
    }
    Block& b = blocks_.back();
    // Example: 100 bytes appended with 30 bytes of room left copy 30 here, and the other 70 go
    // into a new kBlockSize block on the next turn.
    const size_t n = std::min(text.size(), b.size - b.used);
    std::memcpy(b.data + b.used, text.data(), n);
    b.used += n;
    text.remove_prefix(n);
  }
}

Status TextBlocks::WriteTo(Writer& out, size_t piece) const {
  // A piece of 0 becomes 1, so the inner loop always advances.
  piece = std::max<size_t>(piece, 1);
  for (const Block& b : blocks_) {
    for (size_t at = 0; at < b.used; at += piece) {
      if (Status st = out.Write(std::string_view(b.data + at, std::min(piece, b.used - at))); !st) return st;
    }
  }
  return {};
}

void TextBlocks::Clear() {
  for (Block& b : blocks_) port::FreeBlock(b.data, b.size);
  blocks_.clear();
  size_ = 0;
}

}  // namespace kestrom
