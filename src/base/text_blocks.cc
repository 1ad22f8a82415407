#include "base/text_blocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace kestrom {
namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// A block of fresh memory with its pages present. Where the system allows
// it, the block is aligned to its size and backed by one huge page, filled
// in one call: on a virtual machine, first touching memory page by page
// costs far more than copying into it. Elsewhere the small pages are
// committed at the mapping.
char* NewBlock() {
  constexpr size_t kSize = TextBlocks::kBlockSize;
  void* raw = mmap(nullptr, 2 * kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // Keep the aligned block of the reservation; give the rest back.
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kSize - 1) & ~static_cast<uintptr_t>(kSize - 1);
  if (aligned > start) (void)munmap(raw, aligned - start);
  const uintptr_t end = start + 2 * kSize;
  if (end > aligned + kSize) (void)munmap(reinterpret_cast<void*>(aligned + kSize), end - aligned - kSize);
  char* block = reinterpret_cast<char*>(aligned);
  (void)madvise(block, kSize, MADV_HUGEPAGE);
  if (madvise(block, kSize, MADV_POPULATE_WRITE) != 0) {
    // An older system: touch each page once now, as MAP_POPULATE would.
    for (size_t off = 0; off < kSize; off += 4096) block[off] = 0;
  }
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
    if (blocks_.empty() || blocks_.back().used == kBlockSize) blocks_.push_back(Block{NewBlock(), 0});
    Block& b = blocks_.back();
    const size_t n = std::min(text.size(), kBlockSize - b.used);
    std::memcpy(b.data + b.used, text.data(), n);
    b.used += n;
    text.remove_prefix(n);
  }
}

Status TextBlocks::WriteTo(Writer& out) const {
  for (const Block& b : blocks_) {
    if (Status st = out.Write(std::string_view(b.data, b.used)); !st) return st;
  }
  return {};
}

void TextBlocks::Clear() {
  for (Block& b : blocks_) (void)munmap(b.data, kBlockSize);
  blocks_.clear();
  size_ = 0;
}

}  // namespace kestrom
