// The Windows monitor's desktop start (monitor --choose) in this test's process: the window made by
// the command-line run as main() makes it, its memo filling it with the input line and the status
// bar along the bottom; its first size in characters of the memo's font, its place kept at the close
// and brought back on a monitor that is there; the status bar's words as the port opens, data
// comes and goes, the port is lost and comes back. The port is COM7, a pseudo-terminal whose far end
// wine_peer.py plays.
#include "CommandLineRun.h"
#include "Unit1.h"
#include "WindowPlacement.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDeadlineMs = 60000;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RECT WindowRect(HWND wnd) {
  RECT rect{};
  ::GetWindowRect(wnd, &rect);
  return rect;
}

class DeskWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // This user's settings in a folder of the test's own.
    folder_ = std::filesystem::temp_directory_path() / ("desk-window-test-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(::_wputenv_s(L"APPDATA", folder_.wstring().c_str()), 0);
  }
  void TearDown() override {
    form_.reset();
    run_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // The window of `monitor --choose <args>`, as main() makes and shows it.
  void Start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"monitor", "--choose"});
    form_.reset();
    run_ = std::make_unique<TCommandLineRun>(args);
    ASSERT_FALSE(run_->Finished());
    form_ = std::make_unique<TForm1>(run_->Settings(), false);
    ASSERT_FALSE(run_->Attach(*form_));
    form_->Show();
  }
  bool StatusSays(const std::string& part) {
    return PumpMessagesUntil([&] { return form_->StatusText().find(part) != std::string::npos; }, kDeadlineMs);
  }

  std::filesystem::path folder_;
  std::unique_ptr<TCommandLineRun> run_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(DeskWindow, TheFirstStartHoldsEightyByTwentyFourCharactersInTheLinesView) {
  Start();
  RECT memo{};
  ::GetClientRect(form_->Memo1->Handle(), &memo);
  const HDC dc = ::GetDC(form_->Memo1->Handle());
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(form_->Handle(), WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(form_->Memo1->Handle(), dc);
  const int columns = (memo.right - 2) / metrics.tmAveCharWidth, rows = (memo.bottom - 1) / metrics.tmHeight;
  EXPECT_GE(columns, 80);
  EXPECT_LE(columns, 82);
  EXPECT_EQ(rows, 24);

  ASSERT_NE(form_->StatusBar1, nullptr);
  EXPECT_TRUE(::IsWindowVisible(form_->StatusBar1));
  EXPECT_TRUE(::IsWindowVisible(form_->Edit1));
  // The status bar along the bottom of the client area, the whole width; the input line above it,
  // the memo above both.
  RECT client{};
  ::GetClientRect(form_->Handle(), &client);
  POINT bottomRight{client.right, client.bottom};
  ::ClientToScreen(form_->Handle(), &bottomRight);
  const RECT bar = WindowRect(form_->StatusBar1), edit = WindowRect(form_->Edit1);
  EXPECT_EQ(bar.bottom, bottomRight.y);
  EXPECT_EQ(bar.right - bar.left, client.right);
  EXPECT_LE(edit.bottom, bar.top);
  EXPECT_LE(WindowRect(form_->Memo1->Handle()).bottom, edit.top);
  EXPECT_EQ(form_->DisplayLines().View(), TDisplayView::Lines);
  EXPECT_EQ(form_->StatusText(), "no port open | in 0 bytes, out 0 | no line errors");
}

TEST_F(DeskWindow, ThePlaceAtTheCloseComesBackOnAMonitorThatIsThere) {
  const TWindowRect screen = MonitorWorkAreas().at(0);
  Start();
  ::SetWindowPos(form_->Handle(), nullptr, screen.left + 40, screen.top + 30, 640, 420, SWP_NOZORDER);
  ::SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
  MSG quit{};
  ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // what the close posts for main()'s loop
  EXPECT_EQ(ReadWindowPlace(RememberedPlacePath()),
            (TWindowRect{screen.left + 40, screen.top + 30, screen.left + 680, screen.top + 450}))
      << ReadFile(RememberedPlacePath());

  Start();
  const RECT at = WindowRect(form_->Handle());
  EXPECT_EQ(TWindowRect({at.left, at.top, at.right, at.bottom}),
            (TWindowRect{screen.left + 40, screen.top + 30, screen.left + 680, screen.top + 450}));

  // A monitor since unplugged, right of every one there is: the window comes back whole on one.
  ASSERT_EQ(WriteWindowPlace(RememberedPlacePath(),
                             {screen.right + 3000, screen.top + 100, screen.right + 3500, screen.top + 400}),
            "");
  Start();
  const RECT back = WindowRect(form_->Handle());
  EXPECT_GE(back.left, screen.left);
  EXPECT_LE(back.right, screen.right);
  EXPECT_GE(back.top, screen.top);
  EXPECT_LE(back.bottom, screen.bottom);
  EXPECT_EQ(back.right - back.left, 500);
}

TEST_F(DeskWindow, TheStatusBarFollowsThePortThroughALossAndItsReturn) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer for the COM port (run through wine_peer.py)";
  Peer peer;
  peer.Open();
  ASSERT_EQ(peer.PortName(), "\\\\.\\COM7");
  Start({"--reconnect", "COM7"});
  TPortDialog* dialog = form_->ShowPortDialog();
  ::SendMessageW(dialog->OpenButton, BM_CLICK, 0, 0);
  ASSERT_TRUE(form_->CommPortDriver1->Connected());
  EXPECT_EQ(form_->StatusText(), "COM7 19200 8N1 | open | in 0 bytes, out 0 | no line errors");

  peer.Write({'o', 'k', '\n'});
  EXPECT_TRUE(StatusSays("| in 3 bytes, out 0 |")) << form_->StatusText();
  ::SendMessageW(form_->Edit1, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"AT"));
  ::SendMessageW(form_->Button2, BM_CLICK, 0, 0);
  EXPECT_EQ(peer.Take(4, kDeadlineMs), (std::vector<std::uint8_t>{'A', 'T', '\n', '\r'}));
  EXPECT_TRUE(StatusSays("| in 3 bytes, out 4 |")) << form_->StatusText();
  form_->SetActivity("sending log.txt: 40%");
  EXPECT_EQ(form_->StatusText(), "COM7 19200 8N1 | open | in 3 bytes, out 4 | no line errors | sending log.txt: 40%");
  form_->SetActivity({});

  // The device goes: the run waits for it, and the bar says so; it comes back at the next try.
  const TNotifyEvent lost = form_->CommPortDriver1->OnConnectionLost();
  ASSERT_TRUE(lost);
  lost(form_->CommPortDriver1);
  EXPECT_EQ(form_->StatusText(),
            "COM7 19200 8N1 | lost, waiting for it to come back | in 3 bytes, out 4 | no line errors");
  EXPECT_TRUE(StatusSays("COM7 19200 8N1 | back |")) << form_->StatusText();
}

// A command line without --choose keeps its window: no status bar, nothing written at the close.
TEST_F(DeskWindow, OtherStartsHaveNoneOfIt) {
  run_ = std::make_unique<TCommandLineRun>(std::vector<std::string>{"monitor", "--input", "COM199", "--reconnect"});
  form_ = std::make_unique<TForm1>(run_->Settings(), true);
  ASSERT_FALSE(run_->Attach(*form_));
  EXPECT_EQ(form_->StatusBar1, nullptr);
  RECT client{};
  ::GetClientRect(form_->Handle(), &client);
  EXPECT_EQ(client.right, form_->Scale(178));
  ::SendMessageW(form_->Handle(), WM_CLOSE, 0, 0);
  MSG quit{};
  ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  EXPECT_FALSE(std::filesystem::exists(RememberedPlacePath()));
}

}  // namespace
