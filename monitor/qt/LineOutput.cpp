/*
 * Builds line outputs over a file descriptor, either standard output or a log file opened here.
 * The constructor wraps the descriptor in a sink, hands it to the writer, and has write failures
 * reported through the Qt event loop. A log that cannot be opened yields no object but a sentence
 * for the user, chosen by the errno of open() and the kind of file found at the path.
 */
#include "LineOutput.h"

#include "FileFailure.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The queued call runs `onFailure` in the thread `context` lives in, whichever thread reports the
// error. `context` is held as a plain pointer, so it must outlive the returned function. Without a
// context or a callback the result is empty.
std::function<void(int)> OnGuiThread(QObject* context, std::function<void(int error)> onFailure) {
  if (!context || !onFailure) return {};
  return [context, onFailure = std::move(onFailure)](int error) {
    QMetaObject::invokeMethod(
        context, [onFailure, error] { onFailure(error); }, Qt::QueuedConnection);
  };
}

}  // namespace

TLineOutput::TLineOutput(int fd, bool ownsFd, Options options, QObject* context,
                         std::function<void(int error)> onFailure)
    : writer_(std::make_unique<TDescriptorSink>(fd, ownsFd, options.messageFd, std::move(options.write)),
              std::move(options), OnGuiThread(context, std::move(onFailure))) {}

std::unique_ptr<TLineOutput> TLineOutput::StandardOutput(QObject* context, std::function<void(int error)> onFailure) {
  Options options;
  options.windowShown = false;
  return std::make_unique<TLineOutput>(STDOUT_FILENO, false, std::move(options), context, std::move(onFailure));
}

namespace {

// Why the log file `path` cannot be opened (`error` from open()), and what to do about it.
std::string LogOpenError(const std::string& path, int error) {
  const std::string file = "the log file " + path;
  struct stat st {};
  // ENXIO alone does not tell a FIFO without a reader from a socket, so the file type decides.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (error == ENXIO && exists && S_ISFIFO(st.st_mode))
    return file + " is a FIFO that nobody reads; start its reader first (e.g. `cat " + path +
           "`), or name a regular file";
  if (error == ENXIO && exists && S_ISSOCK(st.st_mode)) return file + " is a socket; name a regular file";
  const auto words = [&](TFileProblem problem) { return FileProblemWords(problem, file, path, "monitor.log"); };
  switch (error) {
    case EISDIR: return words(TFileProblem::IsFolder);
    case ENOENT: return words(TFileProblem::NoFolder);
    case ENOTDIR: return words(TFileProblem::PathNotFolder);
    case EACCES:
    case EPERM: return words(TFileProblem::Denied);
    case EROFS: return words(TFileProblem::ReadOnly);
    case ENOSPC:
    case EDQUOT: return words(TFileProblem::DiskFull);
    default: return "cannot open " + file + ": " + std::strerror(error) + "; name another file";
  }
}

}  // namespace

// Appends to an existing file and never truncates it. Returns null with `error` filled in on
// failure; on success `error` is empty and the output takes over the descriptor.
std::unique_ptr<TLineOutput> TLineOutput::OpenLog(const std::string& path, std::string& error, bool windowShown) {
  // Non-blocking, so that a FIFO without a reader is refused instead of hanging the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    // errno is passed by value, so the stat() inside cannot change the code being explained.
    error = LogOpenError(path, errno);
    return nullptr;
  }
  error.clear();
  Options options;
  options.name = "the log file " + path;
  options.drainAtExit = true;
  options.exitGrace = std::chrono::milliseconds(2000);
  options.exitLimit = std::chrono::milliseconds(2000);
  options.windowShown = windowShown;
  return std::make_unique<TLineOutput>(fd, true, std::move(options));
}
