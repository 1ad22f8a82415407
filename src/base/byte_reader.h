// Byte sources.
//
// ByteReader is the pull interface every streaming reader takes (the CSV
// reader, the import's progress counter). Read fills up to `n` bytes and
// returns how many it gave; 0 means the end of the input (for n > 0) and
// is returned again on every later call. A failure is returned as an
// error; after a failure the reader should not be used again.
//
// A reader is used by one task at a time.
#ifndef KESTROM_BASE_BYTE_READER_H_
#define KESTROM_BASE_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrom {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  [[nodiscard]] virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// Reads from a text it does not own, at most `chunk` bytes per call (0:
// no limit), so tests can cut the input anywhere.
class StringByteReader final : public ByteReader {
 public:
  explicit StringByteReader(std::string_view data, size_t chunk = 0) : data_(data), chunk_(chunk) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// A file opened for reading and owned: closed by the destructor.
class FileByteReader final : public ByteReader {
 public:
  // A failure is a PathError ("open <path>: ...").
  static Result<std::unique_ptr<FileByteReader>> Open(const std::string& path);
  ~FileByteReader() override;
  FileByteReader(const FileByteReader&) = delete;
  FileByteReader& operator=(const FileByteReader&) = delete;

  // A failure is a PathError ("read <path>: ...").
  Result<size_t> Read(char* buf, size_t n) override;
  // The file's size in bytes, or -1 when it cannot be told (a pipe, a
  // failing fstat).
  int64_t Size() const;

 private:
  FileByteReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace kestrom

#endif  // KESTROM_BASE_BYTE_READER_H_
