#include "quillet/history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8_decode.h"
#include "quillet/line_reader.h"

namespace kestrom::quillet {
namespace {

constexpr mode_t kFileMode = 0600;

Error NotRegular(const std::string& op, const std::string& path) {
  return Error(std::make_shared<PathError>(op, path, Error::New("not a regular file")));
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status WriteAll(int fd, const std::string& name, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathErr("write", name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Where the save writes: the path itself, or the target of a symbolic link.
// A link that cannot be followed is not replaced.
Result<std::string> SaveTarget(const std::string& path) {
  struct stat st;
  std::string target = path;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return Fail(PathErr("open", path, errno));
    target = real.get();
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail(NotRegular("open", target));
  } else if (errno != ENOENT) {
    return Fail(PathErr("open", target, errno));
  }
  return target;
}

// Writes `content` to a new 0600 file beside `target` and renames it over
// `target`. On failure the temporary file is gone and `target` untouched.
Status ReplaceFile(const std::string& target, std::string_view content) {
  std::string tmp = target + ".tmp-XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathErr("open", tmp, errno));
  tmp = name.data();
  int open_fd = fd;
  const auto fail = [&](Error err) -> Status {
    if (open_fd >= 0) ::close(open_fd);
    ::unlink(tmp.c_str());
    return Fail(std::move(err));
  };
  // mkostemp already creates 0600 less the umask; this makes it exactly
  // 0600 even under an umask that removes the owner's bits.
  if (::fchmod(fd, kFileMode) != 0) return fail(PathErr("chmod", tmp, errno));
  if (auto st = WriteAll(fd, tmp, content); !st) return fail(st.error());
  if (::fsync(fd) != 0) return fail(PathErr("sync", tmp, errno));
  open_fd = -1;
  // The descriptor is released whatever close reports (EINTR included).
  if (::close(fd) != 0 && errno != EINTR) return fail(PathErr("close", tmp, errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(PathErr("rename", tmp, errno));
  // Make the rename itself durable; the file is complete either way, so a
  // failure here is no failure of the save.
  const int dir = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string HistoryFilePath(const std::function<std::string(const std::string&)>& getenv) {
  if (!getenv) return "";
  std::string home = getenv("HOME");
  if (home.empty()) home = getenv("USERPROFILE");
  if (home.empty()) return "";
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.back() != '/') home.push_back('/');
  home.append(kHistoryFileName);
  return home;
}

bool IsStorableHistoryEntry(std::string_view entry) {
  // Written with "\n", a line must fit the reader's 4096-byte buffer.
  if (entry.size() + 1 > LineReader::kBufferSize) return false;
  for (size_t i = 0; i < entry.size();) {
    const DecodedRune r = DecodeRuneAt(entry, i);
    if (!r.valid || r.rune == '\n' || r.rune == '\r') return false;
    i += r.width;
  }
  return true;
}

Status SaveHistoryFile(const History& history, const std::string& path) {
  auto target = SaveTarget(path);
  if (!target) return Fail(target.error());
  std::string content;
  for (const std::string& entry : history.Entries()) {
    if (!IsStorableHistoryEntry(entry)) continue;
    content.append(entry).push_back('\n');
  }
  return ReplaceFile(*target, content);
}

Status LoadHistoryFile(History& history, const std::string& path) {
  int fd;
  do {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return Fail(PathErr("open", path, errno));
  }
  LineReader reader(fd, LineReader::Ownership::kOwned, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(PathErr("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular("open", path));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  auto read = history.Read(reader);
  if (!read) return Fail(read.error());
  return {};
}

Status HistoryFile::Load(History& history) {
  Status st = LoadHistoryFile(history, path_);
  append_ = !st.has_value();
  saved_ = history.Added();
  return st;
}

Status HistoryFile::Save(const History& history) {
  if (!append_) return SaveHistoryFile(history, path_);
  uint64_t now = 0;
  const std::vector<std::string> fresh = history.EntriesSince(saved_, &now);
  std::string content;
  for (const std::string& entry : fresh) {
    if (!IsStorableHistoryEntry(entry)) continue;
    content.append(entry).push_back('\n');
  }
  if (content.empty()) {
    saved_ = now;
    return {};
  }
  int fd;
  do {
    fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathErr("open", path_, errno));
  const auto done = [&](Status st) {
    ::close(fd);
    return st;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return done(Fail(PathErr("stat", path_, errno)));
  if (!S_ISREG(st.st_mode)) return done(Fail(NotRegular("open", path_)));
  // A last line without its line end must not run into the first new one.
  if (st.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') content.insert(content.begin(), '\n');
  }
  if (auto w = WriteAll(fd, path_, content); !w) return done(w);
  if (::fsync(fd) != 0) return done(Fail(PathErr("sync", path_, errno)));
  saved_ = now;
  return done({});
}

}  // namespace kestrom::quillet
