#pragma once

#include "LineOutput.h"

#include <memory>
#include <string>
#include <string_view>

// The monitor's own one-line messages on standard error, written by a thread of their own (a
// TLineOutput that passes the text as it is), so that a standard error nobody reads holds up
// neither the GUI thread nor the end. While one exists, WriteMessageLine queues to it; otherwise the
// line is written at once.
class TMessageOutput {
 public:
  // `lineBreak` ends each line ("\r\n" while the terminal is in raw mode).
  explicit TMessageOutput(int fd = 2, std::string lineBreak = "\n");
  ~TMessageOutput();
  TMessageOutput(const TMessageOutput&) = delete;
  TMessageOutput& operator=(const TMessageOutput&) = delete;

 private:
  std::unique_ptr<TLineOutput> output_;
};

// One line (given without its line break) on standard error, through the TMessageOutput if there is
// one; its control characters written out (EscapeControls), since it names things from outside.
void WriteMessageLine(std::string_view line);
