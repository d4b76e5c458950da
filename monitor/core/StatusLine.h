// The status line along the bottom of a desktop window (--choose): the port and its settings, what
// the port is doing (open, lost, waiting, back), the bytes in and out, the line errors, and what a
// longer piece of work is doing (a file being sent, a transfer). The text is made here once; each
// window only draws it.
//   "COM4 115200 8N1 | open | in 1,234 bytes, out 56 | no line errors"
#pragma once

#include "LineErrors.h"

#include <cstdint>
#include <string>

// What the port is doing, as the re-plug words tell it (Replug.h).
enum class TPortState {
  None,     // no port open: none chosen yet, or closed from the dialog
  Open,     // open, and never lost since it was chosen
  Lost,     // lost, and waited for (--reconnect)
  Gone,     // lost, and not waited for
  Waiting,  // did not open at the start, and is waited for
  Back,     // open again after a loss
};

class TStatusLine {
 public:
  // A port chosen (its label, "COM4 115200 8N1") and open: the counts start again from 0.
  void PortOpened(const std::string& label);
  // No port open.
  void PortClosed();
  void SetState(TPortState state) { FState = state; }
  TPortState State() const { return FState; }
  // `backAs`: the other name a port came back under (empty: its own).
  void SetBackAs(const std::string& backAs) { FBackAs = backAs; }

  void AddIn(std::uint64_t bytes) { FIn += bytes; }
  void AddOut(std::uint64_t bytes) { FOut += bytes; }
  void SetLineErrors(const TLineErrorKinds& errors) { FErrors = errors; }
  // What a longer piece of work is doing ("sending log.txt: 40%"); empty: nothing.
  void SetActivity(const std::string& text) { FActivity = text; }

  std::string Text() const;

 private:
  std::string FLabel;
  TPortState FState = TPortState::None;
  std::string FBackAs;
  std::uint64_t FIn = 0, FOut = 0;
  TLineErrorKinds FErrors;
  std::string FActivity;
};

// 1234567 as "1,234,567".
std::string GroupedCount(std::uint64_t count);
