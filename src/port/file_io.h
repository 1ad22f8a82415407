// Files and descriptors: the system calls that the readers, writers, line
// sources and the history file make, each retried while interrupted.
//
// Failures are values: the errno of the failing call, which the caller
// turns into its own error (PathErr and the like), so this header knows
// nothing of the rest of the program and any layer may use it.
//
// Every function is safe from any thread; a descriptor is used by one
// thread at a time, as its owner decides.
#ifndef KESTROM_PORT_FILE_IO_H_
#define KESTROM_PORT_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrom::port {

// The standard descriptors.
inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// A value (a count, a descriptor) or the errno of the failure.
template <typename T>
using SysResult = std::expected<T, int>;

// How OpenFile opens; the flags combine. Every descriptor it makes is
// closed on exec.
enum OpenFlag : unsigned {
  kOpenRead = 0,                 // for reading only
  kOpenReadWrite = 1u << 0,      // for reading and writing
  kOpenCreate = 1u << 1,         // made with `mode` when missing
  kOpenTruncate = 1u << 2,       // emptied
  kOpenAppend = 1u << 3,         // every write at the end
  kOpenNonBlocking = 1u << 4,    // opening a FIFO does not wait for a writer
  kOpenDirectory = 1u << 5,      // fails unless a directory
};

SysResult<int> OpenFile(const std::string& path, unsigned flags, unsigned mode = 0);

// Up to `n` bytes into `buf`; 0 at the end of the input.
SysResult<size_t> ReadSome(int fd, char* buf, size_t n);
// Up to `n` bytes at `offset`, the file position unchanged.
SysResult<size_t> ReadAt(int fd, char* buf, size_t n, int64_t offset);
// All of `data`, however many writes it takes.
SysResult<void> WriteAll(int fd, std::string_view data);
// The descriptor is released even when close reports an interruption
// (Linux), which therefore counts as success: retrying could close a
// descriptor that another thread has just been given.
SysResult<void> CloseFd(int fd);
SysResult<void> SyncFd(int fd);
// Clears the non-blocking flag; a failure leaves the descriptor as it was.
void SetBlocking(int fd);

struct FileInfo {
  bool regular = false;
  bool symlink = false;
  bool char_device = false;  // a terminal, /dev/null
  int64_t size = 0;
};
SysResult<FileInfo> StatFd(int fd);
// The file `path` names, symbolic links followed.
SysResult<FileInfo> StatPath(const std::string& path);
// `path` itself: a symbolic link is not followed.
SysResult<FileInfo> StatLink(const std::string& path);
// The absolute path with every symbolic link resolved.
SysResult<std::string> RealPath(const std::string& path);

// Makes a new file for reading and writing, only for its owner, named
// `pattern` with its last six characters ("XXXXXX") made unique; `pattern`
// becomes the name made.
SysResult<int> MakeTempFile(std::string& pattern);
SysResult<void> ChmodFd(int fd, unsigned mode);
SysResult<void> RenamePath(const std::string& from, const std::string& to);
// Removes a file; a failure is not reported (for clean-ups).
void RemovePath(const std::string& path);
// Makes the entries of directory `dir` (a rename into it) durable; a
// failure is not reported: the files themselves are complete either way.
void SyncDirectory(const std::string& dir);

}  // namespace kestrom::port

#endif  // KESTROM_PORT_FILE_IO_H_
