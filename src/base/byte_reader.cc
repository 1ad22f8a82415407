/*
 * Implements ByteReader over a borrowed string and over an owned file descriptor; errors from the
 * file calls come back as path errors.
 */
#include "base/byte_reader.h"

#include <algorithm>
#include <cstring>

#include "port/file_io.h"

namespace kestrom {

Result<size_t> StringByteReader::Read(char* buf, size_t n) {
  // pos_ never passes data_.size(), so this cannot wrap; at the end take is 0, and every later
  // call reports end of input again.
  size_t take = std::min(n, data_.size() - pos_);
  if (chunk_ != 0) take = std::min(take, chunk_);
  if (take > 0) std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  return take;
}

Result<std::unique_ptr<FileByteReader>> FileByteReader::Open(const std::string& path) {
  port::SysResult<int> fd = port::OpenFile(path, port::kOpenRead);
  if (!fd) return Fail(PathErr("open", path, fd.error()));
  return std::unique_ptr<FileByteReader>(new FileByteReader(*fd, path));
}

FileByteReader::~FileByteReader() { (void)port::CloseFd(fd_); }

Result<size_t> FileByteReader::Read(char* buf, size_t n) {
  port::SysResult<size_t> got = port::ReadSome(fd_, buf, n);
  if (!got) return Fail(PathErr("read", path_, got.error()));
  return *got;
}

int64_t FileByteReader::Size() const {
  port::SysResult<port::FileInfo> info = port::StatFd(fd_);
  // A pipe or other non-regular file, or a failing stat, gives -1.
  if (!info || !info->regular) return -1;
  return info->size;
}

}  // namespace kestrom
