// Secure random bytes from the system.
//
// Safe from any thread.
#ifndef KESTROM_PORT_RANDOM_H_
#define KESTROM_PORT_RANDOM_H_

#include <cstddef>

#include "base/error.h"

namespace kestrom::port {

// Fills `n` bytes at `out` from the system's secure source, waiting for it
// to be seeded. A failure carries the system's text (an ErrnoError).
[[nodiscard]] Status FillRandom(void* out, size_t n);

}  // namespace kestrom::port

#endif  // KESTROM_PORT_RANDOM_H_
