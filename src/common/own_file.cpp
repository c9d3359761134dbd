#include "common/own_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace pixmaron {

namespace {

std::string os_error(int e) { return std::strerror(e); }

OwnFileRead outcome(OwnFileRead::State state, std::string error, const struct stat* st = nullptr) {
  OwnFileRead r;
  r.state = state;
  r.error = std::move(error);
  if (st) {
    r.device = st->st_dev;
    r.inode = st->st_ino;
  }
  return r;
}

std::string too_large(size_t max_bytes) {
  return "larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

OwnFileRead read_own_file(const std::filesystem::path& path, size_t max_bytes) {
  using State = OwnFileRead::State;
  // What the path names is looked at first, so that no device or FIFO is ever opened; the
  // descriptor is checked again after the open in case the path was swapped meanwhile.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return outcome(State::Missing, "");
    return outcome(State::Failed, os_error(errno));
  }
  // A directory is no file that stands in the way: it is an error of the system's kind.
  if (S_ISDIR(st.st_mode)) return outcome(State::Failed, os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return outcome(State::Refused, "not a regular file", &st);
  if (static_cast<uint64_t>(st.st_size) > max_bytes)
    return outcome(State::Refused, too_large(max_bytes), &st);

  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return outcome(State::Missing, "");
    return outcome(State::Failed, os_error(errno));
  }
  auto done = [fd](OwnFileRead r) {
    ::close(fd);
    return r;
  };
  if (::fstat(fd, &st) != 0) return done(outcome(State::Failed, os_error(errno)));
  if (!S_ISREG(st.st_mode)) return done(outcome(State::Refused, "not a regular file", &st));
  if (static_cast<uint64_t>(st.st_size) > max_bytes)
    return done(outcome(State::Refused, too_large(max_bytes), &st));

  OwnFileRead file = outcome(State::Read, "", &st);
  file.text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done(outcome(State::Failed, os_error(errno)));
    }
    if (n == 0) break;
    // A file that grows while it is read is bounded all the same.
    if (file.text.size() + static_cast<size_t>(n) > max_bytes)
      return done(outcome(State::Refused, too_large(max_bytes), &st));
    file.text.append(buf, static_cast<size_t>(n));
  }
  return done(std::move(file));
}

bool still_names(const std::filesystem::path& path, const OwnFileRead& seen) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT && seen.state == OwnFileRead::State::Missing;
  }
  if (seen.state != OwnFileRead::State::Read && seen.state != OwnFileRead::State::Refused)
    return false;
  return st.st_dev == seen.device && st.st_ino == seen.inode;
}

Result<int> open_own_file_for_append(const std::filesystem::path& path, bool truncate) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return err(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return err(std::string("not a regular file"));
  } else if (errno != ENOENT) {
    return err(os_error(errno));
  }
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (truncate) flags |= O_TRUNC;
  int fd;
  do fd = ::open(path.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return err(os_error(errno));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    int e = errno;
    ::close(fd);
    return err(os_error(e));
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return err(std::string("not a regular file"));
  }
  // O_NONBLOCK only kept the open from waiting; writes to a regular file do not heed it.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace pixmaron
