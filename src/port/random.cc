/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include "port/random.h"

#include <sys/random.h>

#include <cerrno>

namespace kestrom::port {

Status FillRandom(void* out, size_t n) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < n) {
    const ssize_t more = ::getrandom(bytes + got, n - got, 0);
    if (more < 0) {
      // An interrupted call is retried; any other errno ends the fill as an error.
      if (errno == EINTR) continue;
      return Fail(ErrnoErr(errno));
    }
    got += static_cast<size_t>(more);
  }
  return {};
}

}  // namespace kestrom::port
