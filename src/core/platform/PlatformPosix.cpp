/*
 * Implements the platform interface with POSIX calls; on Windows it compiles to nothing. Functions
 * that hand out a descriptor or stream give -1 or null and leave errno set, while WriteAll, Close,
 * RenameOver and RegularFileSize return the errno itself. ExclusiveLock and HiddenInput keep what
 * they changed in a member, and their destructors undo it.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Platform.h"

namespace quorvel::platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(utf8);
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

int CreateNewFile(const std::string& path) {
  // O_EXCL makes the check for an existing name and the creation one step. O_CLOEXEC keeps the
  // descriptor out of programs started later.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

std::FILE* CreateNewStream(const std::string& path) {
  const int fd = CreateNewFile(path);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    // Saved because close and unlink may overwrite the errno of fdopen. The file was created just
    // above, so unlinking it hits nothing older.
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = e;
  }
  return f;
}

int OpenForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int RegularFileSize(int fd, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno ? errno : EINVAL;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

std::int64_t ReadAt(int fd, std::uint64_t offset, void* to, std::size_t n) {
  for (;;) {
    // pread takes its own offset and leaves the file position alone. It may return fewer than n
    // bytes, so callers that need all of them must loop.
    const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

int WriteAll(int fd, const void* from, std::size_t n) {
  const char* p = static_cast<const char*>(from);
  // write may take only a part: if 4096 of 10000 bytes go out, the next call starts at p + 4096.
  // An interrupted call is repeated.
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, p + done, n - done);
    if (w > 0)
      done += static_cast<std::size_t>(w);
    else if (w < 0 && errno != EINTR)
      return errno;
  }
  return 0;
}

int Close(int fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

bool NameTaken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

int RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

unsigned long ProcessId() {
  return static_cast<unsigned long>(::getpid());
}

bool RegularFileStamp(const std::string& path, std::uint64_t& size, std::int64_t& modifiedNs) {
  struct stat st {};
  // stat follows links, so a link to a regular file gives the stamp of its target, unlike lstat in
  // NameTaken.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  size = static_cast<std::uint64_t>(st.st_size);
  modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
  return true;
}

bool IsTerminal(int standardStream) {
  return ::isatty(standardStream == 0 ? STDIN_FILENO : STDOUT_FILENO) != 0;
}

bool TerminalSize(int& columns, int& rows) {
  winsize w{};
  // A terminal that doesn't know its size may report 0, which counts as no size.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0) return false;
  columns = w.ws_col;
  rows = w.ws_row;
  return true;
}

std::tm UtcCalendar(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::time_t FromUtcCalendar(std::tm tm) {
  return ::timegm(&tm);
}

ExclusiveLock::~ExclusiveLock() {
  // Closing the descriptor releases the lock. The file stays, since removing it would let another
  // process lock a new file of the same name beside a lock still held.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ExclusiveLock::Result ExclusiveLock::Take(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = errno;
    return Result::Failed;
  }
  // Stored before the lock is tried, so the destructor closes the descriptor after Busy too.
  // handle_ has room for one, hence one Take per object.
  handle_ = fd;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? Result::Taken : Result::Busy;
}

std::string RuntimeDir() {
  std::string dir;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    dir = std::string(run) + "/quorvel";
  } else {
    dir = "/tmp/quorvel-" + std::to_string(::getuid());
  }
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

struct HiddenInput::Saved {
  termios mode{};
};

HiddenInput::HiddenInput() {
  termios old{};
  // Fails when standard input is no terminal, such as a pipe; saved_ then stays null and the
  // destructor changes nothing.
  if (::tcgetattr(STDIN_FILENO, &old) != 0) return;
  saved_ = std::make_unique<Saved>(Saved{old});
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

HiddenInput::~HiddenInput() {
  if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // With argc 0 both ends are argv, giving an empty list instead of a reversed range.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardStreams() {}

}  // namespace quorvel::platform
#endif
