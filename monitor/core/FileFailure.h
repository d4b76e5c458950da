// Why a file the monitor writes (a log, the memo's saved text) could not be opened or written, in
// the same words on every system; each system maps its own error codes onto these problems.
#pragma once

#include <string>

enum class TFileProblem { IsFolder, NoFolder, PathNotFolder, Denied, ReadOnly, Busy, DiskFull };

// The words for `problem`, with what to do. `what` names the file ("the log file X"), `path` is as
// given; `example` is a file name to suggest inside a folder given as the file ("monitor.log").
std::string FileProblemWords(TFileProblem problem, const std::string& what, const std::string& path,
                             const std::string& example);
