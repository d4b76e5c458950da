// The re-plug state both monitors follow a port with, on a clock the test sets: each step's words,
// and the title for each state with the port open or not; a new port forgets what the last went
// through.
#include "Replug.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReplugState, EachStepIsToldAndTheTitleKeepsWhatThePortWentThrough) {
  std::string now = "14:03:27";
  TReplugState state([&] { return now; });
  const std::string own = "Form1 - COM4 115200 8N1";
  state.Start(own);
  EXPECT_EQ(state.Title(true, "COM4"), own);
  EXPECT_EQ(state.Title(false, "COM4"), own + " - waiting for COM4");
  EXPECT_EQ(state.PortState(true), TPortState::Open);  // the status line's word for each step
  EXPECT_EQ(state.PortState(false), TPortState::Waiting);
  EXPECT_EQ(state.Waiting("COM4"), "COM4: cannot be opened now; trying again when it appears, and every second");

  EXPECT_EQ(state.Lost("COM4"), "COM4: lost; waiting for it to come back");
  EXPECT_EQ(state.Title(false, "COM4"), own + " - lost at 14:03:27, waiting for it to come back");
  EXPECT_EQ(state.PortState(false), TPortState::Lost);
  now = "14:03:40";
  EXPECT_EQ(state.Back("COM4", "COM5"), "COM4: back as COM5; receiving again");
  EXPECT_EQ(state.Title(true, "COM4"), own + " - lost at 14:03:27, back as COM5 at 14:03:40");
  EXPECT_EQ(state.PortState(true), TPortState::Back);
  EXPECT_EQ(state.BackAs(), "COM5");

  // Lost again: the name it came back as last time is forgotten.
  now = "15:00:00";
  state.Lost("COM4");
  EXPECT_EQ(state.Title(false, "COM4"), own + " - lost at 15:00:00, waiting for it to come back");
  now = "15:00:02";
  EXPECT_EQ(state.Back("COM4", ""), "COM4: back; receiving again");
  EXPECT_EQ(state.Title(true, "COM4"), own + " - lost at 15:00:00, back at 15:00:02");

  // Another port chosen: its own title, nothing of the last one's losses.
  state.Start("Form1 - COM7 9600 8N1");
  EXPECT_EQ(state.Title(true, "COM7"), "Form1 - COM7 9600 8N1");
}

// A loss that is not followed: told once with its reason, and the title says the port is gone,
// names from outside shown as the toolkit keeps them literal (here: '&' doubled).
TEST(ReplugState, AGonePortIsToldWithItsReasonAndNamedLiterallyInTheTitle) {
  TReplugState state([] { return std::string("12:00:00"); });
  state.Literal = [](const std::string& name) {
    std::string shown;
    for (char c : name) shown += c == '&' ? std::string("&&") : std::string(1, c);
    return shown;
  };
  state.Start("Form1 - rfc2217://a&b:7000");
  EXPECT_EQ(state.Gone("rfc2217://a&b:7000"), "rfc2217://a&b:7000: the device has gone away");
  EXPECT_EQ(state.Gone("COM4", "the server cut the connection off"), "COM4: the server cut the connection off");
  EXPECT_EQ(state.Title(false, "a&b"), "Form1 - rfc2217://a&b:7000 - a&&b is gone");
  EXPECT_EQ(state.Title(true, "a&b"), "Form1 - rfc2217://a&b:7000 - a&&b is gone");
  EXPECT_EQ(state.PortState(false), TPortState::Gone);
  state.Start("Form1 - COM4");
  EXPECT_EQ(state.Title(false, "COM4"), "Form1 - COM4 - waiting for COM4");
}

}  // namespace
