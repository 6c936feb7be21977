/*
 * Reads a file through POSIX calls into one string, with a size limit and a UTF-8 check. Failures
 * of open or read carry errno and its text; the two limits enforced here carry code 0, which makes
 * ConfigError print their message without an "(os error N)" suffix.
 */
#include "config/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/utf8.hpp"

namespace keelgard::config {
namespace {

// Closes the descriptor on every return path. Copying is deleted because two owners would close
// the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The names a reader of the diagnostic form expects for the usual failures.
const char* error_kind(int code) {
  switch (code) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOMEM: return "OutOfMemory";
    case EINTR: return "Interrupted";
    case EFBIG: return "FileTooLarge";
    default: return "Uncategorized";
  }
}

ConfigError::FileRead os_error(int code) { return ConfigError::FileRead{std::strerror(code), error_kind(code), code}; }

}  // namespace

std::expected<std::string, ConfigError::FileRead> read_text_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(os_error(errno));

  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal arrived before any data was read, so repeating the call loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (got == 0) break;
    // Tested before appending, so the text never grows past the limit; a file of exactly 16 MiB is
    // accepted.
    if (text.size() + static_cast<std::size_t>(got) > kMaxConfigFileBytes) {
      return std::unexpected(ConfigError::FileRead{"configuration file is larger than 16 MiB", "FileTooLarge", 0});
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Checked on the whole text, since a multi-byte character can straddle two reads.
  if (!keelgard::text::is_valid_utf8(text)) {
    return std::unexpected(ConfigError::FileRead{"stream did not contain valid UTF-8", "InvalidData", 0});
  }
  return text;
}

}  // namespace keelgard::config
