// Why a COM port did not open, in words (as monitor/linux/FailureReason is for Linux).
#pragma once

#include "Win32Headers.h"

#include <string>

// The line (without "monitor: " and a line break) for a port `device` that did not open with the
// error `code`; `settings` are the line settings in words, `detail` the driver's words for the
// failure (TCommPortDriver::FailureDetail).
std::string ComFailureMessage(DWORD code, const std::string& device, const std::string& settings,
                              const std::string& detail);
