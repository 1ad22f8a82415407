// Blocks of fresh memory taken straight from the system, for buffers that
// are filled once and then read: their pages are present from the start.
//
// Knows nothing of the rest of the program, so any layer may use it. Safe
// from any thread; a block belongs to whoever took it.
#ifndef KESTROM_PORT_MEMORY_BLOCK_H_
#define KESTROM_PORT_MEMORY_BLOCK_H_

#include <cstddef>

namespace kestrom::port {

// A block of `size` bytes (a multiple of the page size), in small pages,
// its pages committed in one call; nullptr when the system has no memory
// to give. On a virtual machine, first touching memory page by page costs
// far more than copying into it.
char* NewPopulatedBlock(size_t size);
// Gives back a block of NewPopulatedBlock(size).
void FreeBlock(char* block, size_t size);

}  // namespace kestrom::port

#endif  // KESTROM_PORT_MEMORY_BLOCK_H_
