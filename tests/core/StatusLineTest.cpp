// The desktop window's status line in words, and where that window is put on the screens there are.
#include "StatusLine.h"
#include "WindowPlace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

// Each case drives a new TStatusLine through a few calls and compares the whole line, so a part
// that should be absent shows up as a failure just as a wrong part does.
TEST(StatusLine, SaysThePortItsStateTheCountsAndTheErrors) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything; a case
    // that captured a variable would no longer convert to it.
    void (*make)(TStatusLine&);
    const char* text;
  };
  const Case cases[] = {
      {"nothing chosen", [](TStatusLine&) {}, "no port open | in 0 bytes, out 0 | no line errors"},
      {"open", [](TStatusLine& s) { s.PortOpened("COM4 115200 8N1"); },
       "COM4 115200 8N1 | open | in 0 bytes, out 0 | no line errors"},
      {"counts",
       [](TStatusLine& s) {
         s.PortOpened("COM4 115200 8N1");
         // One byte takes the singular, "1 byte", while the out count has no unit and is grouped
         // in threes: 1234567 becomes 1,234,567.
         s.AddIn(1);
         s.AddOut(1234567);
       },
       "COM4 115200 8N1 | open | in 1 byte, out 1,234,567 | no line errors"},
      {"lost",
       [](TStatusLine& s) {
         s.PortOpened("/dev/ttyUSB0 9600 7E2");
         s.SetState(TPortState::Lost);
       },
       "/dev/ttyUSB0 9600 7E2 | lost, waiting for it to come back | in 0 bytes, out 0 | no line errors"},
      {"gone",
       [](TStatusLine& s) {
         s.PortOpened("COM4 9600 8N1");
         s.SetState(TPortState::Gone);
       },
       "COM4 9600 8N1 | lost | in 0 bytes, out 0 | no line errors"},
      {"waiting",
       [](TStatusLine& s) {
         s.PortOpened("COM4 9600 8N1");
         s.SetState(TPortState::Waiting);
       },
       "COM4 9600 8N1 | waiting for it to appear | in 0 bytes, out 0 | no line errors"},
      {"back as another",
       [](TStatusLine& s) {
         s.PortOpened("COM4 9600 8N1");
         s.SetState(TPortState::Back);
         // The line keeps the name and settings the port was opened with; the new name appears
         // only in the state part.
         s.SetBackAs("COM5");
       },
       "COM4 9600 8N1 | back as COM5 | in 0 bytes, out 0 | no line errors"},
      {"errors and activity",
       [](TStatusLine& s) {
         s.PortOpened("COM4 9600 8N1");
         // The position decides the kind: the first number is framing and the third overrun. Kinds
         // at zero are left out of the text.
         s.SetLineErrors({2, 0, 1, 0});
         s.SetActivity("sending log.txt: 40%");
       },
       "COM4 9600 8N1 | open | in 0 bytes, out 0 | line errors: 2 framing, 1 overrun | sending log.txt: 40%"},
      {"closed after counting",
       [](TStatusLine& s) {
         s.PortOpened("COM4 9600 8N1");
         s.AddIn(1000);
         // Closing replaces both the port and its state with "no port open", but the counts stay
         // readable until another port is opened.
         s.PortClosed();
       },
       "no port open | in 1,000 bytes, out 0 | no line errors"},
  };
  for (const Case& c : cases) {
    TStatusLine status;
    c.make(status);
    EXPECT_EQ(status.Text(), c.text) << c.what;
  }
}

TEST(StatusLine, AnotherPortStartsItsCountsAgain) {
  TStatusLine status;
  status.PortOpened("COM4 9600 8N1");
  status.AddIn(10);
  status.AddOut(3);
  // Counts, errors, state and the other name are all moved off their starting values first, so
  // anything PortOpened failed to reset would show in the text.
  status.SetLineErrors({1, 0, 0, 0});
  status.SetState(TPortState::Back);
  status.SetBackAs("COM9");
  status.PortOpened("COM5 9600 8N1");
  EXPECT_EQ(status.Text(), "COM5 9600 8N1 | open | in 0 bytes, out 0 | no line errors");
}

TEST(WindowPlace, KeptOnAScreenThatIsThere) {
  const std::vector<TWindowRect> screens = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
  struct Case {
    const char* what;
    TWindowRect place, expected;
  };
  // Rectangles are left, top, right, bottom. The one across both has 220 columns on the first
  // screen and 380 on the second, so it moves to left 1920 and keeps its width of 600. The
  // unplugged one, 800 wide, is pushed back to the first screen's right edge: 1920 - 800 = 1120.
  const Case cases[] = {
      {"wholly on the first", {100, 100, 900, 700}, {100, 100, 900, 700}},
      {"wholly on the second", {2000, 50, 2600, 650}, {2000, 50, 2600, 650}},
      {"across both: onto the one it is most on", {1700, 100, 2300, 500}, {1920, 100, 2520, 500}},
      {"a monitor since unplugged: onto the first", {5000, 300, 5800, 900}, {1120, 300, 1920, 900}},
      {"above every screen", {200, -3000, 1000, -2400}, {200, 0, 1000, 600}},
      {"larger than its screen: made smaller", {2000, 0, 3600, 1400}, {1920, 0, 3200, 1024}},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaceOnScreens(c.place, screens), c.expected) << c.what;
  const TWindowRect lone{-500, -500, 100, 100};
  EXPECT_EQ(PlaceOnScreens(lone, {}), lone);  // nothing known of the screens: as it was
}

TEST(WindowPlace, WrittenAndReadBackAFileWithoutASizeGivesNone) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("window-place-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::filesystem::path file = folder / "serial-monitor" / "window";
  EXPECT_EQ(ReadWindowPlace(file), std::nullopt);  // none yet
  const TWindowRect place{-1200, 40, -200, 840};   // a monitor left of the primary
  // An empty string means success. The test creates no folder itself, so the write has to make the
  // missing ones, and the checks below need the file to be there.
  ASSERT_EQ(WriteWindowPlace(file, place), "");
  EXPECT_EQ(ReadWindowPlace(file), place);

  // In turn: a missing height, a width that is no number, a zero width, and a height beyond what
  // is accepted. One bad value rejects the whole file.
  const char* bad[] = {"left=1\ntop=2\nwidth=300\n", "left=1\ntop=2\nwidth=wide\nheight=200\n",
                       "left=1\ntop=2\nwidth=0\nheight=200\n", "left=1\ntop=2\nwidth=300\nheight=99999999\n"};
  for (const char* text : bad) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(ReadWindowPlace(file), std::nullopt) << text;
  }
  // CR LF lines and keys of a later version are taken.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "left=10\r\ntop=20\r\nwidth=300\r\nheight=200\r\nstate=max\r\n";
  // The file holds a size but the rectangle holds edges: right is 10 + 300 and bottom is 20 + 200.
  EXPECT_EQ(ReadWindowPlace(file), (TWindowRect{10, 20, 310, 220}));
  // With an error code the removal does not throw on a file system error, so a failed cleanup does
  // not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
