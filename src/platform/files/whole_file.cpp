#include "platform/files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

namespace tavik::platform {

namespace {

// Opens `name` relative to the folder descriptor `folder` (AT_FDCWD: the
// working folder, or none for an absolute name).
Result<int, FileReadFailure> open_regular_file_at(int folder, const char* name, int extra_flags) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags);
  if (fd < 0) {
    const int error = errno;
    // O_NOFOLLOW's refusal of a link is a refusal of what the path names,
    // not a failure to reach it.
    return make_err(FileReadFailure{error, error == ELOOP && (extra_flags & O_NOFOLLOW) != 0});
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return make_err(FileReadFailure{error, false});
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // A folder fails as reading one would; anything else that is no regular
    // file with EINVAL, the kernel's own answer where a call takes regular
    // files only (copy_file_range, for one).
    return make_err(FileReadFailure{S_ISDIR(info.st_mode) ? EISDIR : EINVAL, true});
  }
  // Reads of a regular file never wait anyway; the flag only mattered for
  // the open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<int, FileReadFailure> open_regular_file(const std::filesystem::path& path) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), 0);
}

Result<int, FileReadFailure> open_regular_file_itself(const std::filesystem::path& path) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), O_NOFOLLOW);
}

Result<int, FileReadFailure> open_resolved_regular_file(const std::filesystem::path& resolved) {
  const std::string& text = resolved.native();
  // The system would take a name only up to its first NUL: another file.
  if (!resolved.is_absolute() || text.find('\0') != std::string::npos) return make_err(FileReadFailure{EINVAL, false});
  std::vector<std::string> parts;
  for (auto part = std::next(resolved.begin()); part != resolved.end(); ++part) parts.push_back(part->native());
  // A resolved path names a file by its last part and climbs nowhere.
  if (parts.empty() || std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
        return part.empty() || part == "." || part == "..";
      })) {
    return make_err(FileReadFailure{EINVAL, false});
  }
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return make_err(FileReadFailure{errno, false});
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_PATH with O_NOFOLLOW opens a link as itself, so that it shows as one.
    const int next = ::openat(folder, parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int open_error = errno;
    ::close(folder);
    if (next < 0) return make_err(FileReadFailure{open_error, false});
    struct stat info {};
    if (::fstat(next, &info) != 0) {
      const int error = errno;
      ::close(next);
      return make_err(FileReadFailure{error, false});
    }
    if (!S_ISDIR(info.st_mode)) {
      ::close(next);
      return make_err(S_ISLNK(info.st_mode) ? FileReadFailure{ELOOP, true} : FileReadFailure{ENOTDIR, false});
    }
    folder = next;
  }
  auto opened = open_regular_file_at(folder, parts.back().c_str(), O_NOFOLLOW);
  ::close(folder);
  return opened;
}

namespace {

// One read(2) that goes on after a signal.
ssize_t read_some(int fd, void* into, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, into, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Reads `size` bytes, or up to an earlier end, into a buffer reserved at
// that size, at most one piece per read. The buffer grows one piece at a
// time just ahead of each read: filling the whole of it first would touch
// every page of a large file before a byte is read, and no stop request
// could end that.
template <class Buffer>
Result<Buffer, FileReadFailure> read_open_file(int fd, std::uint64_t size, const WholeFileLimits& limits) {
  const std::size_t piece = limits.piece_bytes == 0 ? kWholeFilePieceBytes : limits.piece_bytes;
  const auto end = static_cast<std::size_t>(size);
  Buffer content;
  content.reserve(end);
  std::size_t filled = 0;
  while (filled < end) {
    if (limits.stop_requested && limits.stop_requested()) return make_err(FileReadFailure{ECANCELED, false});
    const std::size_t want = std::min(piece, end - filled);
    content.resize(filled + want);
    const ssize_t n = read_some(fd, reinterpret_cast<char*>(content.data()) + filled, want);
    if (n < 0) return make_err(FileReadFailure{errno, false});
    if (n == 0) break;  // the file shrank since the open
    filled += static_cast<std::size_t>(n);
    content.resize(filled);
  }
  content.resize(filled);
  return content;
}

// The rest of an open file from its current offset, as far as the file
// reached when it was looked at here; the descriptor stays open.
template <class Buffer>
Result<Buffer, FileReadFailure> read_from_descriptor(int fd, const WholeFileLimits& limits) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_err(FileReadFailure{errno, false});
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  const std::uint64_t rest = offset <= 0 ? size : size - std::min(size, static_cast<std::uint64_t>(offset));
  if (rest > limits.max_bytes) return make_err(FileReadFailure{EFBIG, false, rest});
  return read_open_file<Buffer>(fd, rest, limits);
}

template <class Buffer>
Result<Buffer, FileReadFailure> read_into(const std::filesystem::path& path, const WholeFileLimits& limits) {
  auto opened = open_regular_file(path);
  if (!opened) return make_err(opened.error());
  const int fd = opened.value();
  auto content = read_from_descriptor<Buffer>(fd, limits);
  ::close(fd);
  return content;
}

}  // namespace

Result<std::string, FileReadFailure> read_whole_open_file(int fd, const WholeFileLimits& limits) {
  return read_from_descriptor<std::string>(fd, limits);
}

Result<std::vector<std::uint8_t>, FileReadFailure> read_whole_open_file_bytes(int fd, const WholeFileLimits& limits) {
  return read_from_descriptor<std::vector<std::uint8_t>>(fd, limits);
}

Result<std::string, FileReadFailure> read_whole_file(const std::filesystem::path& path, const WholeFileLimits& limits) {
  return read_into<std::string>(path, limits);
}

Result<std::vector<std::uint8_t>, FileReadFailure> read_whole_file_bytes(const std::filesystem::path& path,
                                                                         const WholeFileLimits& limits) {
  return read_into<std::vector<std::uint8_t>>(path, limits);
}

Result<Unit, int> write_whole_buffer(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_err(errno);
    }
    if (n == 0) return make_err(0);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Unit{};
}

Result<std::uint64_t, int> copy_whole_file(int from, int to, std::optional<std::uint64_t> max_bytes) {
  constexpr std::size_t kCopyPieceBytes = 1024u * 1024u;
  std::vector<char> piece(kCopyPieceBytes);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = read_some(from, piece.data(), piece.size());
    if (n < 0) return make_err(errno);
    if (n == 0) return copied;
    copied += static_cast<std::uint64_t>(n);
    if (max_bytes && copied > *max_bytes) return make_err(EFBIG);
    if (auto written = write_whole_buffer(to, piece.data(), static_cast<std::size_t>(n)); !written) {
      return make_err(written.error());
    }
  }
}

}  // namespace tavik::platform
