#include "MessageOutput.h"

#include "Printable.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<TLineOutput*> messageOutput{nullptr};

}  // namespace

TMessageOutput::TMessageOutput(int fd, std::string lineBreak) {
  TLineOutput::Options options;
  options.lineBreak = std::move(lineBreak);
  options.name = "standard error";
  options.bound = 1u << 20;
  options.messageFd = -1;  // nowhere else to say anything
  options.fromAnsi = false;
  output_ = std::make_unique<TLineOutput>(fd, false, std::move(options));
  messageOutput.store(output_.get());
}

TMessageOutput::~TMessageOutput() {
  messageOutput.store(nullptr);
  output_.reset();
}

void WriteMessageLine(std::string_view text) {
  // Names from outside in it can neither break the line nor steer the terminal.
  const std::string line = EscapeControls(text);
  if (TLineOutput* output = messageOutput.load()) {
    output->Append({line});
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}
