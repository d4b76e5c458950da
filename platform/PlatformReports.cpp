#include "PlatformReports.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace win32 {

namespace {
std::mutex sinkMutex;
TPlatformReports sink;
std::atomic<TPlatformReportsFallback> fallback{nullptr};
}  // namespace

void SetPlatformReports(TPlatformReports value) {
  const std::lock_guard<std::mutex> lock(sinkMutex);
  sink = std::move(value);
}

void SetPlatformReportsFallback(TPlatformReportsFallback value) { fallback = value; }

void PlatformReport(const std::string& line) {
  TPlatformReports to;
  {
    const std::lock_guard<std::mutex> lock(sinkMutex);
    to = sink;
  }
  if (to) {
    to(line);
    return;
  }
  if (const TPlatformReportsFallback last = fallback.load()) last(line);
}

void ReportHandlerException(const char* what) noexcept {
  try {
    const std::string line = "Unhandled exception in a message handler, which goes on with the next message";
    PlatformReport(what != nullptr ? line + ": " + what : line + " (not a std::exception)");
  } catch (...) {
    // Out of memory, or a sink that threw: the report is lost, the program goes on.
  }
}

}  // namespace win32
