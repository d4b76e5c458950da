#include "LogFile.h"

#include "Ansi.h"
#include "DeviceNames.h"
#include "WideText.h"

std::string FileFailure(const std::string& what, const std::string& path, unsigned long error,
                        const std::string& example) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return what + " is a folder; name a file in it, e.g. " + path + "\\" + example;
  const std::size_t slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
      return "cannot create " + what + ": the folder " + folder + " does not exist; create it first, or name a file "
             "in a folder that exists";
    case ERROR_ACCESS_DENIED:
      return "cannot open " + what + ": permission denied; name a file you may write (e.g. in your own folder), or "
             "get write access to it and its folder";
    case ERROR_SHARING_VIOLATION:
      return "cannot open " + what + ": another program holds it; close that program, or name another file";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "cannot create " + what + ": no room left on its disk; free some space, or name a file on another disk";
    default:
      return "cannot open " + what + " (error " + std::to_string(error) + "); name another file";
  }
}

std::unique_ptr<TLogFile> TLogFile::Open(const std::string& path, std::string& error) {
  // COM4.log, NUL, LPT1.txt ... would open the device, not a file: the lines would go to the port.
  error = DeviceNameRefusal("the log file " + path, path, "monitor.log");
  if (!error.empty()) return nullptr;
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = FileFailure("the log file " + path, path, ::GetLastError(), "monitor.log");
    return nullptr;
  }
  // Lines are written on the window's thread as they come: only a file on a disk takes them
  // without waiting for someone. A pipe whose reader is slow, or a paused console, would hold the
  // window (and its end) for as long as the reader pleases.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    error = "the log file " + path + " is not a file on a disk (a pipe or a device, which may make the monitor "
            "wait for its reader); name a file";
    return nullptr;
  }
  return std::unique_ptr<TLogFile>(new TLogFile(file, path));
}

TLogFile::~TLogFile() { ::CloseHandle(static_cast<HANDLE>(file_)); }

void TLogFile::Write(std::initializer_list<std::string_view> lines) { Write(lines.begin(), lines.size()); }

void TLogFile::Write(const std::string_view* first, std::size_t count) {
  buffer_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    AppendAnsiAsUtf8(buffer_, first[i]);
    buffer_ += "\r\n";  // CR LF, as Windows' own files and the memo's "Save text as..." end their lines
  }
  std::size_t done = 0;
  while (done < buffer_.size()) {
    DWORD written = 0;
    if (!::WriteFile(static_cast<HANDLE>(file_), buffer_.data() + done, static_cast<DWORD>(buffer_.size() - done),
                     &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}
