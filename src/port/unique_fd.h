// An owned file descriptor.
#ifndef KESTROM_PORT_UNIQUE_FD_H_
#define KESTROM_PORT_UNIQUE_FD_H_

namespace kestrom::port {

// Owns one descriptor and closes it when destroyed or reset; -1 owns none.
// Movable, not copyable. Like any value, one object is used by one thread
// at a time; callers that share one guard it themselves.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it; the caller owns it then.
  [[nodiscard]] int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the owned descriptor (if any) and owns `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Makes a pipe whose ends get `flags` (O_CLOEXEC, O_NONBLOCK, as for
// pipe2). On failure returns false with errno set and both ends left empty.
[[nodiscard]] bool MakePipe(int flags, UniqueFd& read_end, UniqueFd& write_end);

}  // namespace kestrom::port

#endif  // KESTROM_PORT_UNIQUE_FD_H_
