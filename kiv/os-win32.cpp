/*
 * These are the Windows versions of the os functions. Paths are UTF-16 inside and UTF-8 strings
 * outside. A Directory holds a handle opened without FILE_SHARE_DELETE, but entries are opened by
 * path, so subdirectory and read_file open the entry itself with FILE_FLAG_OPEN_REPARSE_POINT,
 * reject reparse points, and then use holds to confirm that the resolved path really is the
 * directory plus the name. write_standard_output runs a second thread that cancels a blocked pipe
 * write once the deadline passes.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// clang-format off: shellapi.h needs windows.h first
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/os.h"
#include "kiv/quote.h"

namespace kiv::os {
namespace {

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text) {
  // A zero-length input makes WideCharToMultiByte fail, so it is answered directly.
  if (text.empty())
    return {};
  const int size = static_cast<int>(text.size());
  // The first call, with no buffer, returns the byte count, and the second call fills a string of
  // exactly that size.
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), bytes, nullptr, nullptr);
  return result;
}

std::string path_text(const std::filesystem::path& path) {
  return to_utf8(path.native());
}

// The default `code` is read when the call is made, so call this before any other API call can
// overwrite the last error.
std::system_error error_at(const std::string& what, const std::filesystem::path& path,
                           DWORD code = ::GetLastError()) {
  return std::system_error(static_cast<int>(code), std::system_category(),
                           what + " " + quote(path_text(path)));
}

// The variable's value as the process holds it, in UTF-16; nothing when it
// is unset or empty.
std::optional<std::wstring> wide_variable(const char* name) {
  // Widening byte by byte is only correct for ASCII names, which is all that callers pass.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));  // ASCII
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (size == 0)
      return std::nullopt;  // unset, or empty
    // A value that fits comes back as its length without the NUL; a value that does not fit comes
    // back as the size needed, NUL included. For example, a 300-character value in a 256-slot
    // buffer returns 301, the buffer grows, and the next call returns 300.
    if (size < value.size()) {
      value.resize(size);
      return value;
    }
    value.resize(size);  // the size needed, with its terminating NUL
  }
}

// INVALID_HANDLE_VALUE means no handle is owned. release hands the handle to a Directory without
// closing it.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid())
      ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE handle) {
    if (valid())
      ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

DWORD attributes_of(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str());
}

// Any reparse point counts as a link here, junctions included.
bool is_link(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The path the system resolves the open `handle` to, links and all.
std::wstring final_path(HANDLE handle) {
  // Uses the same grow-and-retry pattern as wide_variable. An empty result means failure, and
  // holds then reports no match.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0)
      return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size);
  }
}

}  // namespace

Directory::Directory(std::filesystem::path path, Native native)
    : path_(std::move(path)), native_(native) {}

Directory::Directory(Directory&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, INVALID_HANDLE_VALUE)) {}

Directory::~Directory() {
  if (native_ != INVALID_HANDLE_VALUE)
    ::CloseHandle(native_);
}

// Without FILE_SHARE_DELETE: the directory cannot be renamed or removed, and
// so not swapped for a link, while the tool holds it.
Directory Directory::open(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    throw error_at("cannot open directory", path);
  return Directory(path, handle);
}

std::optional<Directory> Directory::subdirectory(const std::string& name) const {
  // The name is read as UTF-8, matching how entry_names returns names.
  const auto path = path_ / std::filesystem::u8path(name);
  // The entry itself is opened rather than what a link points to, so its attributes show whether
  // it is a link.
  Handle handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (is_missing(error) || error == ERROR_DIRECTORY)
      return std::nullopt;
    throw error_at("cannot open directory", path, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info))
    throw error_at("cannot inspect", path);
  // The entry must be a plain directory that resolves to exactly this directory and name; anything
  // else reads as "not registered".
  if (is_link(info.dwFileAttributes) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !holds(handle.get(), name))
    return std::nullopt;
  return Directory(path, handle.release());
}

bool Directory::holds(Native file, const std::string& name) const {
  const std::wstring directory = final_path(native_);
  const std::wstring entry = final_path(file);
  // The expected path is built from the parent's resolved path plus the name. The comparison
  // ignores case, and an empty parent path never matches.
  const std::wstring expected = directory + L"\\" + std::filesystem::u8path(name).wstring();
  return !directory.empty() &&
         ::CompareStringOrdinal(entry.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool Directory::contains(const std::string& name) const {
  // Every entry, whatever its kind, counts as present, and any failure reads as absent.
  return attributes_of(path_ / std::filesystem::u8path(name)) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> Directory::entry_names() const {
  WIN32_FIND_DATAW found{};
  // FindFirstFileW already returns the first entry, so the loop below is a do-while that handles
  // it before asking for more.
  HANDLE search = ::FindFirstFileW((path_ / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    throw error_at("cannot list", path_);
  std::unique_ptr<void, decltype(&::FindClose)> owned(search, &::FindClose);
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(to_utf8(name));
  } while (::FindNextFileW(search, &found));
  // FindNextFileW also returns false at the end, and only ERROR_NO_MORE_FILES means the listing is
  // complete.
  if (::GetLastError() != ERROR_NO_MORE_FILES)
    throw error_at("cannot list", path_);
  return names;
}

std::optional<std::string> Directory::read_file(const std::string& name,
                                                std::size_t max_bytes) const {
  const auto path = path_ / std::filesystem::u8path(name);
  // The entry itself is opened (a reparse point is not followed), then asked
  // what it is.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    if (is_missing(error))
      return std::nullopt;
    throw error_at("cannot read", path, error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info))
    throw error_at("cannot inspect", path);
  if (is_link(info.dwFileAttributes)) {
    throw std::runtime_error("cannot read " + quote(path_text(path)) + ": it is a symbolic link");
  }
  // FILE_TYPE_DISK rules out pipes, consoles and other devices.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw std::runtime_error("cannot read " + quote(path_text(path)) + ": not a regular file");
  }
  // The check refuses an entry whose resolved path is not this directory and this name.
  if (!holds(file.get(), name))
    throw std::runtime_error("cannot read " + quote(path_text(path)) + ": it lies elsewhere");
  // The size arrives as two 32-bit halves and is joined into one 64-bit value.
  const auto size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > max_bytes)
    throw too_big(path, size, max_bytes);
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
      throw error_at("cannot read", path);
    if (got == 0)
      return content;
    content.append(buffer, got);
    if (content.size() > max_bytes)  // grew while read
      throw too_big(path, content.size(), max_bytes);
  }
}

void Directory::create_sentinel(const std::string& name) const {
  auto path = path_ / std::filesystem::u8path(name);
  // Works as on POSIX: the first pass may remove a link in the way, and the second pass creates
  // the file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // CREATE_NEW fails if anything exists at the path. Closing the handle at the end of the scope
    // leaves an empty file behind.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.valid())
      return;
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw error_at("cannot create", path, error);
    }
    DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND)
        continue;  // removed meanwhile: try again
      throw error_at("cannot inspect", path, error);
    }
    // Any entry that is not a link, whether a file or a directory, counts as already set.
    if (!is_link(attributes))
      return;  // already set
    BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                           : ::DeleteFileW(path.c_str());
    if (!removed)
      throw error_at("cannot replace link", path);
  }
  throw error_at("cannot create", path, ERROR_FILE_EXISTS);
}

bool Directory::remove_sentinel(const std::string& name) const {
  auto path = path_ / std::filesystem::u8path(name);
  DWORD attributes = attributes_of(path);
  // A missing entry means there was nothing to remove.
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                         : ::DeleteFileW(path.c_str());
  if (removed)
    return true;
  DWORD error = ::GetLastError();
  // The entry may vanish between the two calls, and that still counts as not removed.
  if (error == ERROR_FILE_NOT_FOUND)
    return false;
  throw error_at("cannot remove", path, error);
}

void Directory::replace_file(const std::string& name, const std::string& content,
                             std::chrono::seconds stale_after) const {
  remove_stale_temporaries(name, stale_after);
  const auto target = path_ / std::filesystem::u8path(name);
  std::filesystem::path temporary;
  Handle file(INVALID_HANDLE_VALUE);
  // Up to 100 names from temporary_name are tried. Only a collision moves on to the next name.
  for (int attempt = 0; !file.valid() && attempt < 100; ++attempt) {
    temporary = path_ / std::filesystem::u8path(temporary_name(name));
    file.reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (!file.valid())
    throw error_at("cannot create a temporary file beside", target);
  DWORD written = 0;
  // A short write counts as a failure just like an error does.
  if (!::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                   nullptr) ||
      written != content.size()) {
    DWORD error = ::GetLastError();
    // The file was opened with no sharing, so it must be closed before DeleteFileW can remove it.
    file.reset(INVALID_HANDLE_VALUE);
    ::DeleteFileW(temporary.c_str());
    throw error_at("cannot write", target, error);
  }
  // Closed before the move for the same reason.
  file.reset(INVALID_HANDLE_VALUE);
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    throw error_at("cannot rename a temporary file over", target, error);
  }
}

void Directory::remove_if_stale(const std::string& entry, std::chrono::seconds stale_after) const {
  const auto path = path_ / std::filesystem::u8path(entry);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Directories and reparse points are never removed, and a failed lookup leaves things as they
  // are.
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& time) {  // 100 ns each
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  };
  // FILETIME counts 100 ns ticks, 10,000,000 per second: 3600 s is 36,000,000,000 ticks.
  const std::uint64_t stale_ticks = static_cast<std::uint64_t>(stale_after.count()) * 10'000'000;
  if (ticks(now) - ticks(data.ftLastWriteTime) >= stale_ticks)
    ::DeleteFileW(path.c_str());
}

void prepare_process() {
  // Binary mode keeps the C runtime from turning "\n" into "\r\n" or treating Ctrl-Z as end of
  // input.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

// The C runtime's argv is in the ANSI code page, which cannot hold every
// character: the arguments are read again from the UTF-16 command line.
std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  // The array comes from LocalAlloc-style memory and is freed with LocalFree. If it cannot be
  // built, the C runtime's argv is used instead.
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  if (!wide)
    return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> result;
  for (int i = 0; i < count; ++i)
    result.push_back(to_utf8(wide.get()[i]));
  return result;
}

std::optional<std::string> environment_variable(const char* name) {
  auto value = wide_variable(name);
  if (!value)
    return std::nullopt;
  return to_utf8(*value);
}

std::optional<std::filesystem::path> path_variable(const char* name) {
  auto value = wide_variable(name);
  if (!value)
    return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> home_directory() {
  return path_variable("USERPROFILE");
}

std::string read_standard_input() {
  std::string input;
  char buffer[65536];
  size_t got = 0;
  // fread returns 0 both at the end and on error, and ferror tells the two apart.
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
    input.append(buffer, got);
  if (std::ferror(stdin))
    throw std::runtime_error("cannot read standard input");
  return input;
}

// A pipe's write waits for its reader, and the host's anonymous pipe cannot
// be switched to overlapped I/O by the tool; PIPE_NOWAIT would change the pipe
// for the host too (and Microsoft keeps it only for LAN Manager). So this
// thread writes in pieces while a second one, once the time is up, cancels the
// write in progress with CancelSynchronousIo: again every few milliseconds
// until the writer has noticed, since a cancel that falls between two pieces
// cancels nothing. A piece cut short may have been read in part: the count is
// then what was surely taken.
Written write_standard_output(std::string_view text, std::chrono::steady_clock::time_point until) {
  constexpr std::size_t piece_bytes = 64 * 1024;
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // CancelSynchronousIo needs a real handle with THREAD_TERMINATE access. The pseudo handle from
  // GetCurrentThread would mean the canceller's own thread.
  const HANDLE thread = ::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId());
  const Handle self(thread != nullptr ? thread : INVALID_HANDLE_VALUE);
  // Output that is not a pipe, or a thread handle that could not be opened, gets plain writes with
  // no deadline.
  const bool waits_for_reader = ::GetFileType(output) == FILE_TYPE_PIPE && self.valid();

  std::mutex state;
  std::condition_variable changed;
  bool finished = false;
  bool out_of_time = false;
  std::thread canceller;
  if (waits_for_reader) {
    canceller = std::thread([&] {
      std::unique_lock lock(state);
      // The wait returns true when the writer finished before `until`, and then no cancel is
      // issued.
      if (changed.wait_until(lock, until, [&] { return finished; }))
        return;
      out_of_time = true;
      // The lock is released during each 5 ms wait, so the writer can set `finished` and end the
      // loop.
      while (!finished) {
        ::CancelSynchronousIo(self.get());
        changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return finished; });
      }
    });
  }
  Written written;
  while (written.bytes < text.size()) {
    {
      std::lock_guard lock(state);
      // Checked before each piece, so a cancel that landed between pieces still stops the writer.
      if (out_of_time)
        break;
    }
    const auto piece = std::min(text.size() - written.bytes, piece_bytes);
    DWORD put = 0;
    const BOOL wrote =
        ::WriteFile(output, text.data() + written.bytes, static_cast<DWORD>(piece), &put, nullptr);
    // `put` is added even when the write failed, so the bytes of a cancelled piece that were taken
    // still count.
    written.bytes += put;
    if (!wrote)
      break;
  }
  {
    std::lock_guard lock(state);
    finished = true;
    // A deadline that passed only after the last byte was written does not count as running out of
    // time.
    written.out_of_time = out_of_time && written.bytes < text.size();
  }
  // This wakes the canceller if it is still waiting, so that join can return.
  changed.notify_all();
  if (canceller.joinable())
    canceller.join();
  return written;
}

}  // namespace kiv::os
