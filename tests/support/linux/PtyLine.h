// A serial line behind a pseudo-terminal, for tests of the output queue. A pseudo-terminal reports
// no queued output (TIOCOUTQ is always 0), so the model stands in for that count through the
// layer's kernel calls (ScopedKernelTty with PtyLine::Queued).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The line beyond the port, standing in for the kernel's count of queued output (TIOCOUTQ, always
// 0 on a pseudo-terminal): every byte the port wrote reaches the pty master, which the model reads
// at once; the line takes `drainPerQuery` of them each time the count is asked for (0: a stopped
// line), and the rest count as queued.
struct PtyLine {
  static bool Queued(int, std::uint32_t& bytes) {
    // Reading the master until it has nothing also brings in bytes still in flight to it.
    std::uint8_t chunk[4096];
    ssize_t n;
    while ((n = ::read(masterFd, chunk, sizeof chunk)) > 0) arrived.insert(arrived.end(), chunk, chunk + n);
    taken = std::min(arrived.size(), taken + drainPerQuery);
    bytes = static_cast<std::uint32_t>(arrived.size() - taken);
    most = std::max(most, bytes);
    return true;
  }
  // A new line, empty: what the port wrote before is gone.
  static void Reset(int master, std::size_t drain) {
    masterFd = master;
    std::uint32_t before;
    Queued(master, before);
    drainPerQuery = drain;
    arrived.clear();
    taken = 0;
    most = 0;
  }
  static inline int masterFd = -1;
  static inline std::size_t drainPerQuery = 0;
  static inline std::vector<std::uint8_t> arrived;
  static inline std::size_t taken = 0;
  static inline std::uint32_t most = 0;  // the most ever queued
};
