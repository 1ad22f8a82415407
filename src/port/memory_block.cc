#include "port/memory_block.h"

#include <sys/mman.h>

namespace kestrom::port {
namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

}  // namespace

// The block keeps to small pages. A huge page comes from the large free
// blocks that a virtual machine's balloon hands back to its host, so each
// one is faulted in again on the host page by page while the guest clears
// it: measured on an 8-core guest, 86 MiB cost 0.6 to 1.0 s of CPU in huge
// pages and 0.04 s in small ones.
char* NewPopulatedBlock(size_t size) {
  void* raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  char* block = static_cast<char*>(raw);
  (void)madvise(block, size, MADV_NOHUGEPAGE);
  if (madvise(block, size, MADV_POPULATE_WRITE) != 0) {
    // An older system: touch each page once now, as MAP_POPULATE would.
    for (size_t off = 0; off < size; off += 4096) block[off] = 0;
  }
  return block;
}

void FreeBlock(char* block, size_t size) { (void)munmap(block, size); }

}  // namespace kestrom::port
