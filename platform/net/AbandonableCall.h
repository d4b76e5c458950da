// A blocking call that its caller may stop waiting for: the call runs on a thread of its own, and
// the caller waits for its result up to a deadline, asking every few milliseconds whether to go on.
// A call given up finishes on its own thread, which then drops its result. For the system's name
// lookup, which has no time-out of its own and cannot be interrupted.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "Socket.h"

namespace net {

// Runs `call` and answers true with its result in `result`; false when `deadline` passed or
// `keepWaiting` answered false first. `drop` disposes of a result nobody waits for any more.
template <class Result>
bool CallAbandonably(std::function<Result()> call, std::function<void(Result&)> drop, Result& result,
                     std::chrono::steady_clock::time_point deadline, const std::function<bool()>& keepWaiting) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    Result result{};
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call, drop] {
      Result r = call();
      const std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->abandoned) {
        drop(r);
        return;
      }
      shared->result = r;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    result = call();  // no thread to spare: wait for it here
    return true;
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    shared->done.wait_until(lock, slice, [&] { return shared->finished; });
    if (shared->finished) {
      result = shared->result;
      return true;
    }
    bool goOn = std::chrono::steady_clock::now() < deadline;
    if (goOn && keepWaiting) {
      lock.unlock();
      goOn = keepWaiting();
      lock.lock();
      if (shared->finished) {
        result = shared->result;
        return true;
      }
    }
    if (!goOn) {
      shared->abandoned = true;
      return false;
    }
  }
}

// Waits for something that `waitOnce(ms)` waits for at most `ms` milliseconds (a poll or select on
// a socket: above 0 when it came, 0 when it did not, below 0 on an error), in slices of at most 20 ms
// up to `deadline`, asking `keepWaiting` between them. Answers the last wait's result, or false in
// `goOn` when `keepWaiting` said no.
template <class WaitOnce>
int WaitInSlices(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& keepWaiting,
                 WaitOnce waitOnce, bool& goOn) {
  goOn = true;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = waitOnce(static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 20)));
    if (n != 0 || left.count() <= 0) return n;
    if (keepWaiting && !keepWaiting()) {
      goOn = false;
      return 0;
    }
  }
}

// How a connect to one of a name's addresses ended, as the system's calls told it.
struct ConnectAttempt {
  enum class End { NoSocket, Connected, Refused, TimedOut, Failed, Abandoned };
  End end = End::NoSocket;    // NoSocket: the system has no socket for the address's family
  Socket socket = kNoSocket;  // once Connected
  std::string words;          // a failure's, in the system's words
};

// Connects to the first of the addresses linked from `first` (through ai_next) that answers, each
// tried with `attempt(address)`, until one connects or the deadline has passed. A failure's words go
// to `detail`, and the most telling failure is the outcome: a refusal says more than a time-out,
// which says more than others. The caller frees the list.
template <class Address, class Attempt>
ConnectOutcome ConnectToFirst(const Address* first, std::chrono::steady_clock::time_point deadline, Attempt attempt,
                              Socket& out, std::string& detail) {
  using End = ConnectAttempt::End;
  ConnectOutcome outcome = ConnectOutcome::Failed;
  for (const Address* a = first; a != nullptr; a = a->ai_next) {
    ConnectAttempt got = attempt(*a);
    switch (got.end) {
      case End::NoSocket: continue;
      case End::Connected: out = got.socket; return ConnectOutcome::Connected;
      case End::Abandoned: detail = "given up"; return ConnectOutcome::Abandoned;
      case End::Refused: outcome = ConnectOutcome::Refused; break;
      case End::TimedOut:
        if (outcome != ConnectOutcome::Refused) outcome = ConnectOutcome::TimedOut;
        break;
      case End::Failed: break;
    }
    detail = std::move(got.words);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return outcome;
}

}  // namespace net
