#include "quillet/history_file.h"

#include <cerrno>
#include <memory>
#include <string>

#include "base/utf8_decode.h"
#include "port/file_io.h"
#include "quillet/line_reader.h"

namespace kestrom::quillet {
namespace {

constexpr unsigned kFileMode = 0600;

Error NotRegular(const std::string& op, const std::string& path) {
  return Error(std::make_shared<PathError>(op, path, Error::New("not a regular file")));
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the save writes: the path itself, or the target of a symbolic link.
// A link that cannot be followed is not replaced.
Result<std::string> SaveTarget(const std::string& path) {
  std::string target = path;
  if (port::SysResult<port::FileInfo> link = port::StatLink(path); link && link->symlink) {
    port::SysResult<std::string> real = port::RealPath(path);
    if (!real) return Fail(PathErr("open", path, real.error()));
    target = std::move(*real);
  }
  if (port::SysResult<port::FileInfo> info = port::StatPath(target); info) {
    if (!info->regular) return Fail(NotRegular("open", target));
  } else if (info.error() != ENOENT) {
    return Fail(PathErr("open", target, info.error()));
  }
  return target;
}

// Writes `content` to a new 0600 file beside `target` and renames it over
// `target`. On failure the temporary file is gone and `target` untouched.
Status ReplaceFile(const std::string& target, std::string_view content) {
  std::string tmp = target + ".tmp-XXXXXX";
  port::SysResult<int> made = port::MakeTempFile(tmp);
  if (!made) return Fail(PathErr("open", tmp, made.error()));
  const int fd = *made;
  int open_fd = fd;
  const auto fail = [&](std::string_view op, int code) -> Status {
    if (open_fd >= 0) (void)port::CloseFd(open_fd);
    port::RemovePath(tmp);
    return Fail(PathErr(std::string(op), tmp, code));
  };
  // mkostemp already creates 0600 less the umask; this makes it exactly
  // 0600 even under an umask that removes the owner's bits.
  if (auto st = port::ChmodFd(fd, kFileMode); !st) return fail("chmod", st.error());
  if (auto st = port::WriteAll(fd, content); !st) return fail("write", st.error());
  if (auto st = port::SyncFd(fd); !st) return fail("sync", st.error());
  open_fd = -1;
  // The descriptor is released whatever close reports (EINTR included).
  if (auto st = port::CloseFd(fd); !st) return fail("close", st.error());
  if (auto st = port::RenamePath(tmp, target); !st) return fail("rename", st.error());
  // Make the rename itself durable; the file is complete either way, so a
  // failure here is no failure of the save.
  port::SyncDirectory(DirName(target));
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
  // Non-blocking: opening a FIFO must not wait for a writer.
  port::SysResult<int> fd = port::OpenFile(path, port::kOpenRead | port::kOpenNonBlocking);
  if (!fd) {
    if (fd.error() == ENOENT) return {};
    return Fail(PathErr("open", path, fd.error()));
  }
  LineReader reader(*fd, LineReader::Ownership::kOwned, path);
  port::SysResult<port::FileInfo> info = port::StatFd(*fd);
  if (!info) return Fail(PathErr("stat", path, info.error()));
  if (!info->regular) return Fail(NotRegular("open", path));
  port::SetBlocking(*fd);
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
  port::SysResult<int> opened = port::OpenFile(
      path_, port::kOpenReadWrite | port::kOpenAppend | port::kOpenCreate | port::kOpenNonBlocking, kFileMode);
  if (!opened) return Fail(PathErr("open", path_, opened.error()));
  const int fd = *opened;
  const auto done = [&](Status st) {
    (void)port::CloseFd(fd);
    return st;
  };
  port::SysResult<port::FileInfo> info = port::StatFd(fd);
  if (!info) return done(Fail(PathErr("stat", path_, info.error())));
  if (!info->regular) return done(Fail(NotRegular("open", path_)));
  // A last line without its line end must not run into the first new one.
  if (info->size > 0) {
    char last = '\n';
    port::SysResult<size_t> got = port::ReadAt(fd, &last, 1, info->size - 1);
    if (got && *got == 1 && last != '\n') content.insert(content.begin(), '\n');
  }
  if (auto w = port::WriteAll(fd, content); !w) return done(Fail(PathErr("write", path_, w.error())));
  if (auto synced = port::SyncFd(fd); !synced) return done(Fail(PathErr("sync", path_, synced.error())));
  saved_ = now;
  return done({});
}

}  // namespace kestrom::quillet
