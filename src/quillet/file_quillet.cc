#include "quillet/file_quillet.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace kestrom::quillet {

FileQuillet::FileQuillet(int fd, std::string path)
    : reader_(fd, LineReader::Ownership::kOwned, std::move(path)) {}

Result<std::unique_ptr<FileQuillet>> NewFileQuillet(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathErr("open", path, errno));
  return std::make_unique<FileQuillet>(fd, path);
}

}  // namespace kestrom::quillet
