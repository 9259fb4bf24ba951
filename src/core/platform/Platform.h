// What the operating system does differently, behind one small interface: a POSIX implementation
// (PlatformPosix.cpp) and a Windows one (PlatformWindows.cpp). Paths are UTF-8 in our code on
// both; file descriptors are the C runtime's (binary mode on Windows), so they work with
// __gnu_cxx::stdio_filebuf and fdopen alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// A UTF-8 name as the system's path, and back. On Windows these convert to and from UTF-16
// (std::filesystem::path built from a std::string would take the ANSI code page instead).
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 name.
std::FILE* OpenFile(const std::string& path, const char* mode);
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// A new file, open for writing: fails with EEXIST on anything already of that name (a link, a
// dangling one too), so no existing file is ever replaced or written through, also against another
// process. -1 with errno set on failure.
int CreateNewFile(const std::string& path);
// The same as a stream ("wb"); null with errno set on failure.
std::FILE* CreateNewStream(const std::string& path);
// A new file beside 'target' for writing it whole before RenameOver puts it under that name: never
// an existing name, never through a link planted under one. Its descriptor (and its name in
// 'temp'), or -1 with errno set.
int CreateBeside(const std::string& target, std::string& temp);
// Opens for reading; -1 with errno set.
int OpenForReading(const std::string& path);
// The size and last-write time (nanoseconds since the system's epoch) of a regular file by name;
// false for anything else.
bool RegularFileStamp(const std::string& path, std::uint64_t& size, std::int64_t& modifiedNs);
// The size of an open regular file: 0, or EISDIR / an errno for anything else.
int RegularFileSize(int fd, std::uint64_t& size);
// Reads up to n bytes at offset without moving anything shared: the count, 0 at the end, -1 with
// errno set on a failure.
std::int64_t ReadAt(int fd, std::uint64_t offset, void* to, std::size_t n);
// Writes all of 'n' bytes; 0, or the errno of the failure.
int WriteAll(int fd, const void* from, std::size_t n);
// 0, or the errno of the failure.
int Close(int fd);

// Anything by that name, a dangling link included.
bool NameTaken(const std::string& path);
// Removes a file; errors are ignored (used to clear away a half-written one).
void RemoveFile(const std::string& path);
// Renames 'from' over 'to', replacing a file of that name in one step: 0, or an errno.
int RenameOver(const std::string& from, const std::string& to);

// Distinguishes the temporary names of processes writing beside each other.
unsigned long ProcessId();
// Whether standard input (0) or standard output (1) is a terminal.
bool IsTerminal(int standardStream);
// The size in characters of the terminal standard output is; false when it is none.
bool TerminalSize(int& columns, int& rows);

// gmtime_r and timegm.
std::tm UtcCalendar(std::time_t t);
std::time_t FromUtcCalendar(std::tm tm);

// An exclusive lock on a file of its own, held until the object goes: between processes, never
// waiting. The file is made when missing and left behind.
class ExclusiveLock {
 public:
  ExclusiveLock() = default;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock();
  enum class Result { Taken, Busy, Failed };
  // Failed leaves the errno in 'error'.
  Result Take(const std::string& path, int& error);

 private:
  std::intptr_t handle_ = -1;
};

// The folder for the per-user locks of running programs, made when missing (owner only on POSIX).
std::string RuntimeDir();

// Echo off on a terminal's standard input while the object lives.
class HiddenInput {
 public:
  HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;
  ~HiddenInput();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;  // null when nothing was changed
};

// The program's arguments in UTF-8 (Windows hands main the ANSI code page; the wide command line
// is taken instead), without the program name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Standard output and error carry bytes as written: no LF to CR LF on Windows, and a console shows
// UTF-8.
void PrepareStandardStreams();

}  // namespace quorvel::platform
