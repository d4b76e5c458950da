/*
 * Reads the files to be sent through stdio, and writes received files so that no half-written one
 * ever bears its final name. The source opens the listed paths one at a time and Read() serves
 * whichever Open() opened last. The sink works in the order Begin(), Write(), then Finish() or
 * Abandon(); FDescriptor and FPart carry the unfinished file between these calls. Data goes to a
 * temporary file that gets its real name only after fsync.
 */
#include "TransferFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Why(const std::string& path, int code) { return path + ": " + std::strerror(code); }

// "/a.bin" gives "/", "a.bin" gives "." and "logs/a.bin" gives "logs", so the result can be passed
// to stat() in each case.
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TFileSource::~TFileSource() {
  if (FFile != nullptr) std::fclose(FFile);
}

std::string TFileSource::Check() {
  // Starts from 0 so that a second check does not add to the first; after a failure it holds only
  // the sizes of the files before the bad one.
  FTotal = 0;
  for (const std::string& path : FPaths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Why(path, errno);
    if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return Why(path, errno);
    FTotal += static_cast<std::uint64_t>(st.st_size);
  }
  return {};
}

// `index` must be below the number of paths, since it is not checked here.
bool TFileSource::Open(std::size_t index, modem::TSourceFile& file, std::string& error) {
  if (FFile != nullptr) std::fclose(FFile);
  FPath = FPaths[index];
  FFile = std::fopen(FPath.c_str(), "rb");
  // Asks the open file rather than the path, so size and time belong to the file that Read() will
  // read even if the path is replaced meanwhile.
  struct stat st {};
  if (FFile == nullptr || ::fstat(::fileno(FFile), &st) != 0) {
    error = Why(FPath, errno);
    return false;
  }
  file.name = BaseName(FPath);
  file.size = static_cast<std::uint64_t>(st.st_size);
  file.modified = static_cast<std::uint64_t>(st.st_mtime);
  file.mode = static_cast<std::uint32_t>(st.st_mode & 07777) | 0100000;
  return true;
}

bool TFileSource::Read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& error) {
  got = std::fread(out, 1, size, FFile);
  // A short count without a stream error is the end of the file: it returns true, with `got` 0
  // once nothing is left.
  if (got < size && std::ferror(FFile) != 0) {
    error = "reading " + Why(FPath, errno);
    return false;
  }
  return true;
}

std::string TFileSink::Check() const {
  struct stat st {};
  if (FFolder) {
    if (::stat(FPath.c_str(), &st) != 0) return Why(FPath, errno);
    if (!S_ISDIR(st.st_mode)) return FPath + ": not a folder";
    if (::access(FPath.c_str(), W_OK) != 0) return Why(FPath, errno);
    return {};
  }
  // lstat does not follow links, so a dangling symbolic link also counts as existing.
  if (::lstat(FPath.c_str(), &st) == 0) return FPath + ": exists already; the monitor does not overwrite it";
  const std::string folder = Folder(FPath);
  if (::stat(folder.c_str(), &st) != 0) return Why(folder, errno);
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  if (::access(folder.c_str(), W_OK) != 0) return Why(folder, errno);
  return {};
}

bool TFileSink::Begin(const std::string& name, std::optional<std::uint64_t>, std::string& error) {
  Abandon();
  if (FFolder) {
    std::string why;
    const std::string safe = modem::SafeReceivedName(name, why);
    if (safe.empty()) {
      error = "the sender's file name \"" + name + "\" is refused: " + why;
      return false;
    }
    FFinal = FPath + "/" + safe;
  } else {
    FFinal = FPath;
  }
  // The temporary file sits in the target's own folder because link() in Finish() cannot cross
  // file systems.
  std::string part = Folder(FFinal) + "/." + BaseName(FFinal) + ".part-XXXXXX";
  FDescriptor = ::mkostemp(part.data(), O_CLOEXEC);
  if (FDescriptor < 0) {
    error = Why(part, errno);
    return false;
  }
  FPart = part;
  // mkostemp makes it private; the kept file gets the mode a new file of this user gets.
  static const mode_t mask = [] {
    // The umask can only be read by setting it, so it is put back at once; this is done a single
    // time per process.
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  ::fchmod(FDescriptor, 0666 & ~mask);
  return true;
}

bool TFileSink::Write(const std::uint8_t* data, std::size_t size, std::string& error) {
  // write() may take only part of the data, so the loop goes on with the rest.
  while (size > 0) {
    const ssize_t n = ::write(FDescriptor, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "writing " + Why(FPart, errno);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TFileSink::Finish(std::string& error) {
  if (::fsync(FDescriptor) != 0 || ::close(FDescriptor) != 0) {
    FDescriptor = -1;
    error = "writing " + Why(FPart, errno);
    Abandon();
    return false;
  }
  FDescriptor = -1;
  // link() fails on a name that exists: nothing is overwritten, even by a file that appeared
  // while this one came.
  std::string target = FFinal;
  // In folder mode a taken name gets a number: with a.bin present it tries a.bin.1, and so on up
  // to a.bin.999. A single named target fails at once.
  for (int n = 1; ::link(FPart.c_str(), target.c_str()) != 0; ++n) {
    if (errno != EEXIST || !FFolder || n > 999) {
      error = errno == EEXIST
                  ? target + ": exists now; the monitor does not overwrite it (the data is in " + FPart + ")"
                  : Why(target, errno) + " (the data is in " + FPart + ")";
      // Abandon() unlinks whatever FPart names, so clearing it keeps the data.
      FPart.clear();  // kept for the user
      return false;
    }
    target = FFinal + "." + std::to_string(n);
  }
  ::unlink(FPart.c_str());
  FPart.clear();
  Saved.push_back("saved " + target + (target == FFinal ? "" : " (" + BaseName(FFinal) + " exists)"));
  return true;
}

void TFileSink::Abandon() {
  // Resetting both members makes a repeated call, or one after Finish(), do nothing.
  if (FDescriptor >= 0) ::close(FDescriptor);
  FDescriptor = -1;
  if (!FPart.empty()) ::unlink(FPart.c_str());
  FPart.clear();
}
