// The monitor's log on Windows (--log, and the context menu's "Log to file..."): every line the
// memo gets, appended to a file as UTF-8 with CR LF line ends, written as it arrives. The file is
// opened for appending (made when missing) and shared for reading, so that it can be watched
// meanwhile. Only a file on a disk is taken: a write there never waits for a reader, so neither
// the window nor its end does.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TLogFile {
 public:
  // Opens `path` (UTF-8); null, with `error` saying why not and what to do ("cannot create the log
  // file X: the folder Y does not exist; ..."), when it cannot be used.
  static std::unique_ptr<TLogFile> Open(const std::string& path, std::string& error);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  const std::string& Path() const { return path_; }
  // Appends each line (Windows-1252, as the memo holds it) as UTF-8 and a line break, in one write.
  void Write(std::initializer_list<std::string_view> lines);
  // The same for `count` lines from `first`.
  void Write(const std::string_view* first, std::size_t count);
  void Write(const std::vector<std::string_view>& lines) { Write(lines.data(), lines.size()); }

 private:
  TLogFile(void* file, std::string path) : file_(file), path_(std::move(path)) {}

  void* file_;  // HANDLE
  std::string path_;
  std::string buffer_;  // reused for every write
};

// Why a file the monitor writes (`what`: "the log file X") could not be opened or written with the
// system's error `error`, and what to do; `example` is a file name to suggest inside a folder given
// as the file.
std::string FileFailure(const std::string& what, const std::string& path, unsigned long error,
                        const std::string& example);
