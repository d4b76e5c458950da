// The words for a network port that did not open or dropped, for the person who started the
// monitor.
#pragma once

#include <cstdint>
#include <string>

// The line (without a line break) that tells why the network port `name` failed with `code`
// (GetLastError after a failed Connect), with the driver's words for it (`detail`,
// TCommPortDriver::FailureDetail; empty when it had none).
std::string NetworkFailureMessage(std::uint32_t code, const std::string& name, const std::string& detail);
