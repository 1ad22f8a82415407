#include "port/memory_block.h"

#include <sys/mman.h>

#include <cstdint>

namespace kestrom::port {
namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

}  // namespace

char* NewPopulatedBlock(size_t size) {
  void* raw = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  // Keep the aligned block of the reservation; give the rest back.
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + size - 1) & ~static_cast<uintptr_t>(size - 1);
  if (aligned > start) (void)munmap(raw, aligned - start);
  const uintptr_t end = start + 2 * size;
  if (end > aligned + size) (void)munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  char* block = reinterpret_cast<char*>(aligned);
  (void)madvise(block, size, MADV_HUGEPAGE);
  if (madvise(block, size, MADV_POPULATE_WRITE) != 0) {
    // An older system: touch each page once now, as MAP_POPULATE would.
    for (size_t off = 0; off < size; off += 4096) block[off] = 0;
  }
  return block;
}

void FreeBlock(char* block, size_t size) { (void)munmap(block, size); }

}  // namespace kestrom::port
