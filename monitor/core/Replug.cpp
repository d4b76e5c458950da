/*
 * Words the messages and window titles for a device that is lost and returns. TReplugState keeps
 * the times of the last loss and return; Title and PortState combine them with the caller's
 * `open`, so the caller must report each change through Lost, Back or Gone.
 */
#include "Replug.h"

#include "PortDialogModel.h"

#include <utility>

std::string ReplugWaitingWords(const std::string& device) {
  return device + ": cannot be opened now; trying again when it appears, and every second";
}

std::string ReplugLostWords(const std::string& device) { return device + ": lost; waiting for it to come back"; }

std::string ReplugBackWords(const std::string& device, const std::string& backAs) {
  return device + (backAs.empty() ? ": back" : ": back as " + backAs) + "; receiving again";
}

std::string DeviceGoneWords(const std::string& device, const std::string& reason) {
  return device + ": " + (reason.empty() ? "the device has gone away" : reason);
}

TReplugState::TReplugState(std::function<std::string()> clock) : FClock(std::move(clock)) {}

std::string TReplugState::Now() const { return FClock ? FClock() : LocalTimeOfDay(); }

void TReplugState::Start(std::string title) {
  FTitle = std::move(title);
  // An empty FLostAt means "not lost since Start", so the clock must never return empty text.
  FLostAt.clear();
  FBackAs.clear();
  FBackAt.clear();
  FGone = false;
}

std::string TReplugState::Waiting(const std::string& device) const { return ReplugWaitingWords(device); }

std::string TReplugState::Lost(const std::string& device) {
  FLostAt = Now();
  // Forgets the previous return, so a second loss does not carry its name or time.
  FBackAs.clear();
  FBackAt.clear();
  return ReplugLostWords(device);
}

std::string TReplugState::Back(const std::string& device, const std::string& backAs) {
  FBackAs = backAs;
  FBackAt = Now();
  return ReplugBackWords(device, backAs);
}

std::string TReplugState::Gone(const std::string& device, const std::string& reason) {
  FGone = true;
  return DeviceGoneWords(device, reason);
}

std::string TReplugState::Title(bool open, const std::string& device) const {
  // Tested first: once Gone is called, `open` no longer matters until Start.
  if (FGone) return FTitle + " - " + Shown(device) + " is gone";
  if (FLostAt.empty()) return open ? FTitle : FTitle + " - waiting for " + Shown(device);
  return open ? BackPortTitle(FTitle, FLostAt, Shown(FBackAs), FBackAt) : LostPortTitle(FTitle, FLostAt);
}

TPortState TReplugState::PortState(bool open) const {
  if (FGone) return TPortState::Gone;
  // Never lost and not open means still waiting for the first opening; after a loss the same
  // `open` selects Back or Lost.
  if (FLostAt.empty()) return open ? TPortState::Open : TPortState::Waiting;
  return open ? TPortState::Back : TPortState::Lost;
}
