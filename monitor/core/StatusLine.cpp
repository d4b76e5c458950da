/*
 * Builds the status line afresh from the fields on each call of Text, so a setter's change shows
 * at the next call. PortOpened resets all but the activity, so what belongs to the new port is set
 * after it.
 */
#include "StatusLine.h"

namespace {

const char* StateWords(TPortState state) {
  switch (state) {
    case TPortState::Open: return "open";
    case TPortState::Lost: return "lost, waiting for it to come back";
    case TPortState::Gone: return "lost";
    case TPortState::Waiting: return "waiting for it to appear";
    case TPortState::Back: return "back";
    default: return "";
  }
}

}  // namespace

void TStatusLine::PortOpened(const std::string& label) {
  FLabel = label;
  FState = TPortState::Open;
  FBackAs.clear();
  FIn = FOut = 0;
  FErrors = {};
}

// The counts and line errors stay, so Text still shows them after "no port open".
void TStatusLine::PortClosed() {
  FLabel.clear();
  FState = TPortState::None;
  FBackAs.clear();
}

std::string GroupedCount(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so the positions still to come stay valid: 1234567 takes commas at 4,
  // then 1; three digits take none.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string TStatusLine::Text() const {
  std::string text;
  if (FState == TPortState::None) {
    text = "no port open";
  } else {
    text = FLabel + " | " + StateWords(FState);
    if (FState == TPortState::Back && !FBackAs.empty()) text += " as " + FBackAs;
  }
  text += " | in " + GroupedCount(FIn) + (FIn == 1 ? " byte" : " bytes") + ", out " + GroupedCount(FOut);
  const std::string errors = DescribeLineErrors(FErrors);
  text += " | " + (errors.empty() ? std::string("no line errors") : errors);
  if (!FActivity.empty()) text += " | " + FActivity;
  return text;
}
