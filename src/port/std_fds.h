// The standard descriptors at start-up.
#ifndef KESTROM_PORT_STD_FDS_H_
#define KESTROM_PORT_STD_FDS_H_

namespace kestrom::port {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no descriptor the program opens later takes a standard number and
// is read or written as standard input, output or error. A closed input
// then reads as empty, a closed output discards what is written.
//
// Call it first thing in main, before any thread or descriptor exists.
// Returns false when a closed one could not be opened (nothing else to do
// then: the program goes on as it would have).
bool OpenClosedStdFds();

}  // namespace kestrom::port

#endif  // KESTROM_PORT_STD_FDS_H_
