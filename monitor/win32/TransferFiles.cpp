// The transfers' files on Windows (TransferFiles.h): paths are UTF-8, given to the system's wide
// calls. A received file is made with CREATE_NEW beside its final name and moved into place with
// MoveFileEx without MOVEFILE_REPLACE_EXISTING, which fails on a name that exists.
#include "TransferFiles.h"

#include "ErrorWords.h"
#include "WideText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Why(const std::string& path, DWORD code) { return path + ": " + ErrorWords(code); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// "C:\in\a.bin" gives "C:\in"; a bare "a.bin" gives ".", the current folder.
std::string Folder(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  // "C:\name" and "\name": the root keeps its separator.
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A root such as "C:\" already ends in a separator and gets no second one.
std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && IsSeparator(folder.back()) ? folder + name : folder + "\\" + name;
}

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return ::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

bool IsFolder(const WIN32_FILE_ATTRIBUTE_DATA& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

std::uint64_t Size(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Seconds since 1970 from a FILETIME (100 ns since 1601).
std::uint64_t UnixTime(const FILETIME& time) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr std::uint64_t k1601To1970 = 116444736000000000ULL;
  // 10,000,000 ticks make a second, so 116444736010000000 gives 1. Times before 1970 give 0, as
  // the unsigned subtraction would wrap to a huge number.
  return ticks > k1601To1970 ? (ticks - k1601To1970) / 10000000ULL : 0;
}

// A folder the monitor may write into: it exists and is a folder.
std::string CheckFolder(const std::string& folder) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!Attributes(folder, data)) return Why(folder, ::GetLastError());
  if (!IsFolder(data)) return folder + ": not a folder";
  // Empty means no objection, here and in the Check methods.
  return {};
}

}  // namespace

TFileSource::~TFileSource() {
  if (FFile != nullptr) std::fclose(FFile);
}

std::string TFileSource::Check() {
  // Set back so that a second Check does not count the files twice. After a failure the total
  // covers just the files before the bad one.
  FTotal = 0;
  for (const std::string& path : FPaths) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!Attributes(path, data)) return Why(path, ::GetLastError());
    if (IsFolder(data)) return path + ": not a regular file";
    // Readable: opened for reading once, as the transfer will.
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Why(path, ::GetLastError());
    ::CloseHandle(file);
    FTotal += Size(data);
  }
  return {};
}

// Moves on to the file at `index`, which must be within FPaths. The previous file is closed and
// FFile set to null first, so a failure below leaves nothing for the destructor to close twice.
bool TFileSource::Open(std::size_t index, modem::TSourceFile& file, std::string& error) {
  if (FFile != nullptr) std::fclose(FFile);
  FFile = nullptr;
  FPath = FPaths[index];
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!Attributes(FPath, data)) {
    error = Why(FPath, ::GetLastError());
    return false;
  }
  FFile = ::_wfopen(Wide(FPath).c_str(), L"rb");
  if (FFile == nullptr) {
    error = Why(FPath, ::GetLastError());
    return false;
  }
  file.name = BaseName(FPath);
  file.size = Size(data);
  file.modified = UnixTime(data.ftLastWriteTime);
  // Unix mode bits in octal: a regular file, readable by all, and writable by its owner unless
  // Windows marks it read-only.
  file.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0100444 : 0100644;
  return true;
}

bool TFileSource::Read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& error) {
  got = std::fread(out, 1, size, FFile);
  // A short count without an error is the end of the file: the result is true and `got` may be 0.
  if (got < size && std::ferror(FFile) != 0) {
    error = "reading " + FPath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// An early answer before the transfer starts. The name can still be taken later, so Finish relies
// on the move failing rather than on this test.
std::string TFileSink::Check() const {
  if (FFolder) return CheckFolder(FPath);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (Attributes(FPath, data)) return FPath + ": exists already; the monitor does not overwrite it";
  return CheckFolder(Folder(FPath));
}

bool TFileSink::Begin(const std::string& name, std::optional<std::uint64_t>, std::string& error) {
  // Drops a part file that was begun and never finished, so one sink can take several files in
  // turn.
  Abandon();
  if (FFolder) {
    std::string why;
    // The sender chooses this name, so it must pass SafeReceivedName before it becomes part of a
    // path. For a single file the user's own path is used and the sender's name ignored.
    const std::string safe = modem::SafeReceivedName(name, why);
    if (safe.empty()) {
      error = "the sender's file name \"" + name + "\" is refused: " + why;
      return false;
    }
    FFinal = Join(FPath, safe);
  } else {
    FFinal = FPath;
  }
  // A name of its own beside the final one: CREATE_NEW fails on one that exists, so try others.
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t seed = ::GetTickCount64() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    std::uint64_t n = seed + static_cast<std::uint64_t>(attempt) * 7919;
    // Six base-36 digits, lowest first: n = 37 gives "110000". The 100 attempts span 99 * 7919 =
    // 783,981, far below 36^6, so their suffixes differ.
    for (int i = 0; i < 6; ++i, n /= 36) suffix += kDigits[n % 36];
    // In the final name's own folder, so that Finish can rename it: without MOVEFILE_COPY_ALLOWED
    // a move to another volume fails.
    const std::string part = Join(Folder(FFinal), "." + BaseName(FFinal) + ".part-" + suffix);
    const HANDLE file = ::CreateFileW(Wide(part).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      FHandle = file;
      FPart = part;
      return true;
    }
    const DWORD code = ::GetLastError();
    // Only a taken name is worth another try; a refused access or a missing folder would fail the
    // same way each time.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = Why(part, code);
      return false;
    }
  }
  error = Folder(FFinal) + ": no free name for the file being received";
  return false;
}

bool TFileSink::Write(const std::uint8_t* data, std::size_t size, std::string& error) {
  while (size > 0) {
    DWORD written = 0;
    // At most 1 MiB a call, which also keeps the size within a DWORD: 2.5 MiB goes out as 1, 1 and
    // 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    // Zero bytes written counts as a failure, or the loop would never end.
    if (!::WriteFile(FHandle, data, chunk, &written, nullptr) || written == 0) {
      error = "writing " + Why(FPart, ::GetLastError());
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool TFileSink::Finish(std::string& error) {
  const bool flushed = ::FlushFileBuffers(FHandle) != 0;
  // Read before CloseHandle, which may change the last error; it means something only when the
  // flush failed.
  const DWORD flushError = ::GetLastError();
  ::CloseHandle(FHandle);
  FHandle = nullptr;
  if (!flushed) {
    error = "writing " + Why(FPart, flushError);
    Abandon();
    return false;
  }
  std::string target = FFinal;
  // In folder mode a taken name leads to "a.bin.1", "a.bin.2" and on to "a.bin.999". A single file
  // has one permitted name, so a clash there ends at once. The move itself is the test for a free
  // name, leaving no gap between looking and taking.
  for (int n = 1; !::MoveFileExW(Wide(FPart).c_str(), Wide(target).c_str(), MOVEFILE_WRITE_THROUGH); ++n) {
    const DWORD code = ::GetLastError();
    const bool exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    if (!exists || !FFolder || n > 999) {
      error = exists ? target + ": exists now; the monitor does not overwrite it (the data is in " + FPart + ")"
                     : Why(target, code) + " (the data is in " + FPart + ")";
      FPart.clear();  // kept for the user
      return false;
    }
    target = FFinal + "." + std::to_string(n);
  }
  // The part file now has its final name; with FPart empty a later Abandon deletes nothing.
  FPart.clear();
  Saved.push_back("saved " + target + (target == FFinal ? "" : " (" + BaseName(FFinal) + " exists)"));
  return true;
}

// Does nothing when no file is open or kept. The handle must be closed first: it was opened
// without FILE_SHARE_DELETE, so the deletion would fail while it is open.
void TFileSink::Abandon() {
  if (FHandle != nullptr) ::CloseHandle(FHandle);
  FHandle = nullptr;
  if (!FPart.empty()) ::DeleteFileW(Wide(FPart).c_str());
  FPart.clear();
}
