/*
 * Implements the same platform interface with Win32 and the C runtime; elsewhere it compiles to
 * nothing. Names arrive in UTF-8 and pass through Wide to the wide-character calls, and Narrow
 * brings text back. Win32 errors go through ErrnoOf, so callers see errno values as on POSIX.
 * ExclusiveLock and HiddenInput hold a handle or a console mode that their destructors close or
 * restore.
 */
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/Platform.h"

namespace quorvel::platform {

namespace {

// The first call only measures, the second fills. The length is passed explicitly, so no
// terminator is counted: the two bytes of "é" become one unit. Empty text returns early because
// the API treats a length of 0 as an error.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

// Wide in reverse, with the same two calls. The last two arguments must be null for CP_UTF8.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n,
                        nullptr, nullptr);
  return s;
}

// CreateBeside relies on EEXIST to try its next name and gives up on any other error, so both
// "exists" codes must map to it. Codes not listed become EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(Wide(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  return Narrow(path.native());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return ::_wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return ::_wfopen(path.c_str(), Wide(mode).c_str());
}

// Others may read the file while it is open but not delete or rename it, so the descriptor must be
// closed before RenameOver.
int CreateNewFile(const std::string& path) {
  // CREATE_NEW fails on any existing name, a symbolic link (dangling or not) included.
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(::GetLastError());
    return -1;
  }
  // On success the descriptor owns the handle: closing the descriptor closes both, and CloseHandle
  // must not be called as well.
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_WRONLY | _O_BINARY);
  // The handle is closed first, because a file opened without FILE_SHARE_DELETE can't be deleted
  // while it is open.
  if (fd < 0) {
    ::CloseHandle(h);
    ::DeleteFileW(Wide(path).c_str());
    errno = EMFILE;
  }
  return fd;
}

std::FILE* CreateNewStream(const std::string& path) {
  const int fd = CreateNewFile(path);
  if (fd < 0) return nullptr;
  std::FILE* f = ::_fdopen(fd, "wb");
  if (f == nullptr) {
    // _close may change errno, so it is saved; the close has to precede RemoveFile for the
    // deletion to work.
    const int e = errno;
    ::_close(fd);
    RemoveFile(path);
    errno = e;
  }
  return f;
}

int OpenForReading(const std::string& path) {
  const std::wstring name = Wide(path);
  // _O_BINARY stops CR LF translation and Ctrl-Z ending the file; _O_NOINHERIT keeps the
  // descriptor from child processes.
  const int fd = ::_wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  // A folder cannot be opened at all here; say so as POSIX does.
  if (fd < 0 && errno == EACCES) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a failed query would
    // look like a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      errno = EISDIR;
  }
  return fd;
}

int RegularFileSize(int fd, std::uint64_t& size) {
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return errno ? errno : EINVAL;
  // The file type is a field of several bits, so it is masked and compared as a whole.
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return EISDIR;
  if ((st.st_mode & _S_IFMT) != _S_IFREG) return EINVAL;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

std::int64_t ReadAt(int fd, std::uint64_t offset, void* to, std::size_t n) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  // The 64-bit offset goes in two halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB; callers must expect fewer than
  // n bytes.
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (::ReadFile(h, to, want, &got, &at)) return got;
  // With an OVERLAPPED offset, reading at the end is reported as an error; callers expect a count
  // of 0.
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = ErrnoOf(::GetLastError());
  return -1;
}

int WriteAll(int fd, const void* from, std::size_t n) {
  const char* p = static_cast<const char*>(from);
  for (std::size_t done = 0; done < n;) {
    // _write returns an int, so chunks stay at 1 GiB or less: 2.5 GiB takes at least three calls.
    const unsigned chunk = n - done > 0x40000000 ? 0x40000000u : static_cast<unsigned>(n - done);
    const int w = ::_write(fd, p + done, chunk);
    // A result of 0 counts as a failure too; otherwise the loop would never end.
    if (w <= 0) return errno ? errno : EIO;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

int Close(int fd) {
  return ::_close(fd) == 0 ? 0 : errno;
}

bool NameTaken(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const std::string& path) {
  ::DeleteFileW(Wide(path).c_str());
}

int RenameOver(const std::string& from, const std::string& to) {
  // rename() on Windows refuses an existing target; this replaces it as POSIX rename does.
  if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy, so
  // the new file must be on the target's volume, as CreateBeside arranges.
  return ErrnoOf(::GetLastError());
}

unsigned long ProcessId() {
  return ::GetCurrentProcessId();
}

bool RegularFileStamp(const std::string& path, std::uint64_t& size, std::int64_t& modifiedNs) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  modifiedNs = static_cast<std::int64_t>(ticks) * 100;  // 100 ns ticks
  return true;
}

bool IsTerminal(int standardStream) {
  return ::_isatty(standardStream == 0 ? 0 : 1) != 0;
}

bool TerminalSize(int& columns, int& rows) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return false;
  // The edges are inclusive, hence + 1: Left 0 and Right 119 are 120 columns. srWindow is the
  // visible part, not the whole scroll-back buffer.
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return columns > 0 && rows > 0;
}

std::tm UtcCalendar(std::time_t t) {
  // Microsoft's gmtime_s takes the result first, the reverse of gmtime_r.
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

std::time_t FromUtcCalendar(std::tm tm) {
  return ::_mkgmtime(&tm);
}

ExclusiveLock::~ExclusiveLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ExclusiveLock::Result ExclusiveLock::Take(const std::string& path, int& error) {
  // Sharing both read and write lets a second process open the file and reach LockFileEx, which
  // then says Busy. Without it the open itself would fail and give Failed.
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(::GetLastError());
    return Result::Failed;
  }
  // Stored before locking, so the destructor closes the handle after Busy as well.
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // Zeroed, it starts the range at offset 0. One byte is locked, the same one for all takers, and
  // it may lie past the end of an empty file.
  OVERLAPPED whole{};
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)
             ? Result::Taken
             : Result::Busy;
}

std::string RuntimeDir() {
  std::filesystem::path dir;
  if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local && *local) {
    dir = std::filesystem::path(local) / L"Quorvel";
  } else {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec) / L"Quorvel";
  }
  std::error_code ec;
  // The error_code overload doesn't throw; the path is returned even if the folder could not be
  // made.
  std::filesystem::create_directories(dir, ec);
  return Utf8FromPath(dir);
}

struct HiddenInput::Saved {
  DWORD mode = 0;
};

HiddenInput::HiddenInput() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // Fails when input is redirected from a file or pipe; saved_ stays null and there is nothing to
  // restore.
  if (!::GetConsoleMode(in, &mode)) return;
  saved_ = std::make_unique<Saved>(Saved{mode});
  ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

HiddenInput::~HiddenInput() {
  if (saved_) ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved_->mode);
}

std::vector<std::string> Utf8Arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return args;
  // Starts at 1 to skip the program name. Narrow copies each argument, so the block can be freed
  // afterwards.
  for (int i = 1; i < n; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

// Belongs before any input or output, since data already buffered would have been handled in the
// old mode.
void PrepareStandardStreams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace quorvel::platform
#endif
