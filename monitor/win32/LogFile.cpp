#include "LogFile.h"

#include "Ansi.h"
#include "DeviceNames.h"
#include "FileFailure.h"
#include "WideText.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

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
    default: return "cannot open " + what + " (error " + std::to_string(error) + "); name another file";
  }
}

namespace {

bool DiskFull(unsigned long error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// The system's words for `error`, without the line break FormatMessage ends them with.
std::string ErrorWords(unsigned long error) {
  if (DiskFull(error)) return "no room left on its disk";
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words(text != nullptr ? text : L"", length);
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) words.pop_back();
  return (words.empty() ? "" : Utf8(words) + " ") + "(error " + std::to_string(error) + ")";
}

// Largest write to the file.
constexpr std::size_t kChunk = 1u << 20;

// The log's file on Windows: appended to through its handle, a cut line taken off its end through a
// second handle (the first appends only), a write that waits at the end cancelled, and the
// messages kept for the GUI thread.
class TWindowsFileSink : public TLineSink {
 public:
  TWindowsFileSink(HANDLE file, std::string path, TLogFile::Options::TLimit limit, TLogFile::TKeptMessages& messages)
      : file_(file), path_(std::move(path)), limit_(std::move(limit)), messages_(messages) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file_, &size)) fileEnd_ = static_cast<std::uint64_t>(size.QuadPart);
  }
  ~TWindowsFileSink() override {
    if (HANDLE writer = writer_.load()) ::CloseHandle(writer);
    ::CloseHandle(file_);
  }
  TWindowsFileSink(const TWindowsFileSink&) = delete;
  TWindowsFileSink& operator=(const TWindowsFileSink&) = delete;

  void WriterStarted() override {
    HANDLE self = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, 0, FALSE,
                          DUPLICATE_SAME_ACCESS))
      writer_.store(self);
  }

  TWritten WriteSome(std::string_view data, const std::atomic<bool>& giveUp, bool) override {
    if (giveUp.load()) return {TOutcome::Stopped, 0, 0};
    std::size_t allowed = std::min(data.size(), kChunk);
    unsigned long after = 0;
    if (limit_) after = limit_(allowed, allowed);
    allowed = std::min(allowed, std::min(data.size(), kChunk));
    DWORD written = 0;
    if (allowed > 0 && !::WriteFile(file_, data.data(), static_cast<DWORD>(allowed), &written, nullptr)) {
      const unsigned long error = ::GetLastError();
      if (giveUp.load()) return {TOutcome::Stopped, 0, 0};  // cancelled at the end
      return {DiskFull(error) ? TOutcome::Full : TOutcome::Failed, 0, static_cast<int>(error)};
    }
    fileEnd_ += written;
    if (written > 0) return {TOutcome::Done, written, 0};
    const unsigned long error = after != 0 ? after : ERROR_WRITE_FAULT;  // nothing taken, and no reason why
    return {DiskFull(error) ? TOutcome::Full : TOutcome::Failed, 0, static_cast<int>(error)};
  }

  void TakeBack(std::size_t size) override {
    const HANDLE file = ::CreateFileW(Wide(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || size > fileEnd_) {
      if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
      return;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(fileEnd_ - size);
    if (::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file)) fileEnd_ -= size;
    ::CloseHandle(file);
  }

  void Say(const std::string& text, const std::atomic<bool>&, bool) override {
    std::lock_guard lock(messages_.mutex);
    messages_.lines.push_back(text);
  }

  void Interrupt() override {
    if (HANDLE writer = writer_.load()) ::CancelSynchronousIo(writer);
  }

  std::string ErrorWords(int error) const override { return ::ErrorWords(static_cast<unsigned long>(error)); }

 private:
  const HANDLE file_;
  const std::string path_;
  const TLogFile::Options::TLimit limit_;
  TLogFile::TKeptMessages& messages_;
  std::uint64_t fileEnd_ = 0;            // the writer's: where the file ends
  std::atomic<HANDLE> writer_{nullptr};  // the writer's thread, for cancelling a write stuck at the end
};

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
    error = "the log file " + path +
            " is not a file on a disk (a pipe or a device, which may make the monitor "
            "wait for its reader); name a file";
    return nullptr;
  }
  return std::unique_ptr<TLogFile>(new TLogFile(file, path, std::move(options)));
}

TLogFile::TLogFile(void* file, std::string path, Options options) : path_(std::move(path)) {
  TLineWriter::Options writing;
  writing.name = "the log file " + path_;
  writing.bound = options.bound;
  writing.drainAtExit = true;
  writing.exitGrace = options.exitGrace;
  writing.exitLimit = options.exitLimit;
  writing.retryInterval = options.retryInterval;
  writing.lineBreak = "\r\n";  // CR LF, as Windows' own files and the memo's "Save text as..." end their lines
  writer_ = std::make_unique<TLineWriter>(
      std::make_unique<TWindowsFileSink>(static_cast<HANDLE>(file), path_, std::move(options.limit), messages_),
      std::move(writing));
}

TLogFile::~TLogFile() {
  writer_.reset();
  TakeMessages();
}

void TLogFile::Write(const std::string_view* first, std::size_t count) {
  TakeMessages();
  writer_->Append(first, count);
}

void TLogFile::TakeMessages() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(messages_.mutex);
    lines.swap(messages_.lines);
  }
  if (OnMessage)
    for (const std::string& line : lines) OnMessage(line);
}
