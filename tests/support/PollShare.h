// For the tests of a shared port on the system's sockets: polls the share until a condition holds.
#pragma once

#include "PortShare.h"

#include <chrono>
#include <thread>

// Polls `share` about every millisecond until `done` answers true or `seconds` pass; answers done().
template <typename Done>
bool PollShareUntil(TPortShare& share, Done done, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    share.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
