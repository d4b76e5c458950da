#include "LogFile.h"

#include "Ansi.h"
#include "DeviceNames.h"
#include "FileFailure.h"
#include "WideText.h"

#include <algorithm>

std::string FileFailure(const std::string& what, const std::string& path, unsigned long error,
                        const std::string& example) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return FileProblemWords(TFileProblem::IsFolder, what, path, example);
  switch (error) {
    case ERROR_PATH_NOT_FOUND: return FileProblemWords(TFileProblem::NoFolder, what, path, example);
    case ERROR_ACCESS_DENIED: return FileProblemWords(TFileProblem::Denied, what, path, example);
    case ERROR_SHARING_VIOLATION: return FileProblemWords(TFileProblem::Busy, what, path, example);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FileProblemWords(TFileProblem::DiskFull, what, path, example);
    default:
      return "cannot open " + what + " (error " + std::to_string(error) + "); name another file";
  }
}

namespace {

bool DiskFull(unsigned long error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

std::size_t CountLines(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The system's words for `error`, without the line break FormatMessage ends them with.
std::string ErrorWords(unsigned long error) {
  if (DiskFull(error)) return "no room left on its disk";
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words(text != nullptr ? text : L"", length);
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) words.pop_back();
  return (words.empty() ? "" : Utf8(words) + " ") + "(error " + std::to_string(error) + ")";
}

}  // namespace

std::unique_ptr<TLogFile> TLogFile::Open(const std::string& path, std::string& error) {
  return Open(path, error, Options{});
}

std::unique_ptr<TLogFile> TLogFile::Open(const std::string& path, std::string& error, Options options) {
  // COM4.log, NUL, LPT1.txt ... would open the device, not a file: the lines would go to the port.
  error = DeviceNameRefusal("the log file " + path, path, "monitor.log");
  if (!error.empty()) return nullptr;
  const HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = FileFailure("the log file " + path, path, ::GetLastError(), "monitor.log");
    return nullptr;
  }
  // Only a file on a disk takes lines without waiting for someone: a pipe whose reader is slow, or
  // a paused console, would hold the writer (and the end) for as long as the reader pleases.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    error = "the log file " + path + " is not a file on a disk (a pipe or a device, which may make the monitor "
            "wait for its reader); name a file";
    return nullptr;
  }
  return std::unique_ptr<TLogFile>(new TLogFile(file, path, std::move(options)));
}

TLogFile::TLogFile(void* file, std::string path, Options options)
    : file_(file), path_(std::move(path)), options_(std::move(options)) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(static_cast<HANDLE>(file_), &size)) fileEnd_ = static_cast<std::uint64_t>(size.QuadPart);
  thread_ = std::thread([this] { Run(); });
}

TLogFile::~TLogFile() {
  std::unique_lock lock(mutex_);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + options_.exitLimit;
  auto deadline = std::min(start + options_.exitGrace, limit);
  std::uint64_t seen = written_;
  // Written out while the file takes it, up to the limit.
  while (!caughtUp_ && !ended_) {
    if (idle_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    if (written_ == seen || std::chrono::steady_clock::now() >= limit) break;
    seen = written_;
    deadline = std::min(std::chrono::steady_clock::now() + options_.exitGrace, limit);
  }
  stop_ = true;
  wake_.notify_all();
  // A write that still waits (a file on a slow network share) is cancelled until the writer ends.
  while (!ended_) {
    if (idle_.wait_for(lock, std::chrono::milliseconds(10), [this] { return ended_; })) break;
    if (inWrite_ && writerThread_ != nullptr) ::CancelSynchronousIo(static_cast<HANDLE>(writerThread_));
  }
  lock.unlock();
  thread_.join();
  if (writerThread_ != nullptr) ::CloseHandle(static_cast<HANDLE>(writerThread_));
  ::CloseHandle(static_cast<HANDLE>(file_));
  TakeMessages();
}

void TLogFile::Write(std::initializer_list<std::string_view> lines) { Write(lines.begin(), lines.size()); }

void TLogFile::Write(const std::string_view* first, std::size_t count) {
  TakeMessages();
  if (count == 0) return;  // a delivery of the lines view that ended no line
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += first[i].size() * 3 + 2;  // at most 3 UTF-8 bytes a character
  std::lock_guard lock(mutex_);
  if (failed_ || stop_) return;
  if (full_) {
    fullLines_ += count;
    return;
  }
  if (dropping_ || pending_.size() + size > options_.bound) {
    dropping_ = true;
    droppedLines_ += count;
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    AppendAnsiAsUtf8(pending_, first[i]);
    pending_ += "\r\n";  // CR LF, as Windows' own files and the memo's "Save text as..." end their lines
  }
  caughtUp_ = false;
  wake_.notify_one();
}

void TLogFile::TakeMessages() {
  std::vector<std::string> messages;
  {
    std::lock_guard lock(mutex_);
    messages.swap(messages_);
  }
  if (OnMessage)
    for (const std::string& message : messages) OnMessage(message);
}

std::size_t TLogFile::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void TLogFile::Note(std::string message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

unsigned long TLogFile::WriteAll(const char* data, std::size_t size, std::size_t* done) {
  *done = 0;
  std::size_t allowed = size;
  unsigned long after = 0;
  if (options_.limit) after = options_.limit(size, allowed);
  allowed = std::min(allowed, size);
  {
    std::lock_guard lock(mutex_);
    inWrite_ = true;
  }
  unsigned long error = 0;
  while (*done < allowed) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(allowed - *done, 1u << 20));
    if (!::WriteFile(static_cast<HANDLE>(file_), data + *done, chunk, &written, nullptr)) {
      error = ::GetLastError();
      break;
    }
    if (written == 0) {
      error = ERROR_WRITE_FAULT;
      break;
    }
    *done += written;
  }
  {
    std::lock_guard lock(mutex_);
    inWrite_ = false;
    written_ += *done;
  }
  if (error == 0 && *done < size) error = after != 0 ? after : ERROR_WRITE_FAULT;
  return error;
}

void TLogFile::RollBack() {
  // The handle appends only; a second one, shared with it, cuts the file where its last line ends.
  const HANDLE file = ::CreateFileW(Wide(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(fileEnd_);
  if (::SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
  ::CloseHandle(file);
}

void TLogFile::Run() {
  HANDLE self = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  const std::string name = "the log file " + path_;
  std::unique_lock lock(mutex_);
  writerThread_ = self;
  while (true) {
    if (full_) {
      // Room is looked for each interval, with the line that says what was left out.
      if (wake_.wait_for(lock, options_.retryInterval, [this] { return stop_; })) break;
      const std::size_t left = fullLines_;
      const std::string note =
          "monitor: " + std::to_string(left) + " lines were left out here: there was no room on the disk for them\r\n";
      lock.unlock();
      std::size_t done = 0;
      const unsigned long error = WriteAll(note.data(), note.size(), &done);
      if (error == 0) {
        fileEnd_ += note.size();
        lock.lock();
        full_ = false;
        fullLines_ -= left;
        messages_.push_back(name + " has room again; " + std::to_string(left) +
                            " lines were left out of it, and a line in it says so");
        if (pending_.empty()) caughtUp_ = true;
        idle_.notify_all();
        continue;
      }
      if (done > 0) RollBack();
      lock.lock();
      if (DiskFull(error)) continue;
      failed_ = true;
      messages_.push_back("cannot write to " + name + ": " + ErrorWords(error) + "; nothing more is written to it");
      break;
    }
    wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (stop_) break;  // what is queued now is given up (the end waited for it as long as it may)
    writing_.clear();
    writing_.swap(pending_);
    lock.unlock();
    std::size_t done = 0;
    const unsigned long error = WriteAll(writing_.data(), writing_.size(), &done);
    if (error == 0) {
      fileEnd_ += writing_.size();
      lock.lock();
      if (pending_.empty()) {
        caughtUp_ = true;
        if (dropping_) {
          messages_.push_back(name + " did not keep up; " + std::to_string(droppedLines_) +
                              " lines were left out of it (the window has them all)");
          dropping_ = false;
          droppedLines_ = 0;
        }
      }
      idle_.notify_all();
      continue;
    }
    // What was written keeps its whole lines; a line cut short is taken back off the file.
    const std::string_view written(writing_.data(), done);
    const std::size_t whole = written.rfind('\n') == std::string_view::npos ? 0 : written.rfind('\n') + 1;
    fileEnd_ += whole;
    if (done > whole) RollBack();
    const std::size_t unwritten = CountLines(std::string_view(writing_).substr(whole));
    lock.lock();
    if (stop_) {  // cancelled at the end
      messages_.push_back(name + " did not take its last " + std::to_string(unwritten + CountLines(pending_)) +
                          " lines before the end; they were not written to it (the window had them)");
      pending_.clear();  // counted here
      break;
    }
    if (DiskFull(error)) {
      full_ = true;
      fullLines_ += unwritten + CountLines(pending_);
      pending_.clear();
      messages_.push_back(name + ": " + ErrorWords(error) +
                          "; lines are left out of it until there is room again (tried each second)");
      continue;
    }
    failed_ = true;
    messages_.push_back("cannot write to " + name + ": " + ErrorWords(error) + "; nothing more is written to it");
    break;
  }
  if (stop_ && !pending_.empty())
    messages_.push_back(name + " did not take its last " + std::to_string(CountLines(pending_)) +
                        " lines before the end; they were not written to it (the window had them)");
  if (stop_ && full_ && fullLines_ > 0)
    messages_.push_back(name + ": " + std::to_string(fullLines_) +
                        " lines were left out of it for want of room on its disk, to the end");
  pending_.clear();
  ended_ = true;
  idle_.notify_all();
}
