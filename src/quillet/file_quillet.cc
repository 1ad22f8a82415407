/*
 * Opens a file read-only and gives the descriptor to an owning LineReader that serves each Prompt.
 */
#include "quillet/file_quillet.h"

#include <utility>

#include "port/file_io.h"

namespace kestrom::quillet {

FileQuillet::FileQuillet(int fd, std::string path)
    : reader_(fd, LineReader::Ownership::kOwned, std::move(path)) {}

Result<std::unique_ptr<FileQuillet>> NewFileQuillet(const std::string& path) {
  port::SysResult<int> fd = port::OpenFile(path, port::kOpenRead);
  // Open failures become a PathError naming "open" and the path.
  if (!fd) return Fail(PathErr("open", path, fd.error()));
  return std::make_unique<FileQuillet>(*fd, path);
}

}  // namespace kestrom::quillet
