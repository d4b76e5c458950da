/*
 * Turns a kind of file failure into one sentence for the user: what went wrong with `what`, then a
 * way out. It works from its arguments alone and never looks at the disk, so the caller must have
 * classified the failure already.
 */
#include "FileFailure.h"

namespace {

#if defined(_WIN32)
// Windows splits paths at either slash; elsewhere a backslash is an ordinary character in a file
// name.
constexpr const char* kSeparators = "\\/";
constexpr char kSeparator = '\\';
constexpr const char* kOwnFolder = "your own folder";
#else
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
constexpr const char* kOwnFolder = "your home folder";
#endif

}  // namespace

std::string FileProblemWords(TFileProblem problem, const std::string& what, const std::string& path,
                             const std::string& example) {
  const std::size_t slash = path.find_last_of(kSeparators);
  // With "/" as separator, "logs/a.log" gives "logs", "a.log" gives "." and "/a.log" gives an
  // empty string.
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (folder.empty()) folder = std::string(1, kSeparator);  // a file in the root folder
  switch (problem) {
    // Here `path` is itself the folder, so the example goes after it: "logs" becomes "logs/a.log".
    case TFileProblem::IsFolder: return what + " is a folder; name a file in it, e.g. " + path + kSeparator + example;
    case TFileProblem::NoFolder:
      return "cannot create " + what + ": the folder " + folder +
             " does not exist; create it first, or name a file "
             "in a folder that exists";
    case TFileProblem::PathNotFolder:
      return "cannot open " + what + ": a part of that path is not a folder; check the path";
    case TFileProblem::Denied:
      return "cannot open " + what + ": permission denied; name a file you may write (e.g. in " + kOwnFolder +
             "), or get write access to it and its folder";
    case TFileProblem::ReadOnly:
      return "cannot open " + what + ": its file system is read-only; name a file on another one";
    case TFileProblem::Busy:
      return "cannot open " + what + ": another program holds it; close that program, or name another file";
    case TFileProblem::DiskFull:
      return "cannot create " + what + ": no room left on its disk; free some space, or name a file on another disk";
  }
  // A value without a case above ends here, with no reason or advice.
  return what;
}
