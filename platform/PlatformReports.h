// Lines the platform has for the person running the program that no call can hand back: an
// exception a message handler let escape, caught so the next message goes on; a network port's note
// while the program has set no sink of its own for those (NetworkFailure.h). The platform writes
// nowhere itself: each line goes to the sink the program set, else to the fallback that the driver
// library installs (standard error), else nowhere.
#pragma once

#include <functional>
#include <string>

namespace win32 {

using TPlatformReports = std::function<void(const std::string& line)>;

// Where the lines go from now on, from whatever thread has one (null: back to the fallback). A
// program with a standard-error writer of its own sets it before it makes any window or port.
void SetPlatformReports(TPlatformReports sink);

// Where the lines go while no sink is set.
using TPlatformReportsFallback = void (*)(const std::string& line);
void SetPlatformReportsFallback(TPlatformReportsFallback fallback);

// Hands one line (without a line break) on.
void PlatformReport(const std::string& line);

// Reports an exception that escaped a message handler, with its what() (null: not a
// std::exception). Never throws: it is called from the dispatch that went on.
void ReportHandlerException(const char* what) noexcept;

}  // namespace win32
