// What the monitor says while it follows a port through a loss (--reconnect) or tells that it went,
// one line each without the program's name, in the same words on every system, and the title that
// tells the port's state. `device` names the port as the system's monitor names it ("COM4",
// "/dev/ttyUSB0").
#pragma once

#include "StatusLine.h"

#include <functional>
#include <string>

// How often a port that is waited for is tried besides the system's notices, as the words say.
constexpr int kReplugRetryMs = 1000;

// The port did not open at the start, and is waited for.
std::string ReplugWaitingWords(const std::string& device);
// The port was lost, and is waited for.
std::string ReplugLostWords(const std::string& device);
// It came back, under its own name or (`backAs` not empty) under another.
std::string ReplugBackWords(const std::string& device, const std::string& backAs);
// It was lost without --reconnect: told once, the window keeps what it received.
std::string DeviceGoneWords(const std::string& device, const std::string& reason = {});

// What a port went through since it was chosen, for the window that follows it through losses or
// tells that it went: each step answers the line the monitor says about it (its Replug...Words),
// and Title the window's title for the state. How a system notices that a port went or came back
// (its device notices, timers and retries) is its own.
class TReplugState {
 public:
  // `clock` answers the local time of day now ("14:03:27"); unset: the system's.
  explicit TReplugState(std::function<std::string()> clock = {});

  // The port is the one the window's title `title` names (the port and its settings, names from
  // outside kept literal): what an earlier one went through is forgotten.
  void Start(std::string title);
  const std::string& OwnTitle() const { return FTitle; }

  // The port did not open, and is waited for.
  std::string Waiting(const std::string& device) const;
  // The port was lost, and is waited for.
  std::string Lost(const std::string& device);
  // It came back, under its own name or (`backAs` not empty) under another.
  std::string Back(const std::string& device, const std::string& backAs);
  // It was lost and is not waited for.
  std::string Gone(const std::string& device, const std::string& reason = {});

  // The window's title for the state, with the port open or not: its own title while the port is
  // open and was never lost; "<title> - waiting for <device>" while a port that never opened is
  // closed; "<title> - lost at 14:03:27, waiting for it to come back" after a loss; "<title> - lost
  // at 14:03:27, back at 14:03:40" (or "back as <name> at ...") once back; "<title> - <device> is
  // gone" once gone.
  std::string Title(bool open, const std::string& device) const;
  // The state as the status line names it, with the port open or not, and the other name it came
  // back as (empty: its own).
  TPortState PortState(bool open) const;
  const std::string& BackAs() const { return FBackAs; }
  // How a title shows a name from outside as it stands (the toolkit's rule); unset: unchanged.
  std::function<std::string(const std::string& name)> Literal;

 private:
  std::string Now() const;
  std::string Shown(const std::string& name) const { return Literal ? Literal(name) : name; }

  std::function<std::string()> FClock;
  std::string FTitle;
  std::string FLostAt;           // when the port was last lost; empty: never
  std::string FBackAs, FBackAt;  // the other name it came back as, and when it came back
  bool FGone = false;
};
