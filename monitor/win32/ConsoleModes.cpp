/*
 * Derives the console modes of a serial terminal from the modes found, and swaps them in and out.
 * Restore() undoes a Set() that succeeded and otherwise does nothing; set_ carries that between
 * them.
 */
#include "ConsoleModes.h"

// Bits not named here pass through: 0xE7 becomes 0x2E0.
DWORD RawConsoleInputMode(DWORD before) {
  // Window and mouse events are not keys; ReadFile passes them over anyway.
  return (before & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                       ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT)) |
         ENABLE_VIRTUAL_TERMINAL_INPUT;
}

DWORD VtConsoleOutputMode(DWORD before) {
  return before | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
}

TConsoleModes::TConsoleModes(HANDLE input, HANDLE output, TConsoleApi api)
    : input_(input), output_(output), api_(api) {}

bool TConsoleModes::Set() {
  inputConsole_ = api_.getMode(input_, &inputMode_) != 0;
  outputConsole_ = api_.getMode(output_, &outputMode_) != 0;
  // The output goes first because its refusal ends the call: set_ is still false then, so
  // Restore() changes nothing.
  if (outputConsole_ && !api_.setMode(output_, VtConsoleOutputMode(outputMode_))) return false;
  inputCodePage_ = api_.getInputCodePage();
  outputCodePage_ = api_.getOutputCodePage();
  set_ = true;  // from here on there is something to put back
  api_.setInputCodePage(CP_UTF8);
  api_.setOutputCodePage(CP_UTF8);
  if (inputConsole_) api_.setMode(input_, RawConsoleInputMode(inputMode_));
  return true;
}

void TConsoleModes::Restore() {
  // The exchange lets one caller through; a second finds false and leaves.
  if (!set_.exchange(false)) return;
  if (inputConsole_) api_.setMode(input_, inputMode_);
  if (outputConsole_) api_.setMode(output_, outputMode_);
  api_.setInputCodePage(inputCodePage_);
  api_.setOutputCodePage(outputCodePage_);
}
