// The Windows monitor end to end: monitor.exe (named by MONITOR_EXE) started with no command line
// on COM3, which Wine maps to a pseudo-terminal whose far end wine_peer.py plays. The test finds
// the window, reads the memo through WM_GETTEXT, clicks the hidden buttons with BM_CLICK and types
// into the memo with WM_CHAR, as another program on the desktop can.
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDeadlineMs = 60000;

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

// Polls `done` every 20 ms until it answers true or `timeoutMs` passes; answers `done()`.
bool WaitFor(const std::function<bool()>& done, unsigned timeoutMs = kDeadlineMs) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  while (!done()) {
    if (::GetTickCount64() > end) return done();
    ::Sleep(20);
  }
  return true;
}

// The monitor program as CreateProcess takes it: a Linux path becomes one on Wine's drive Z:.
std::wstring MonitorProgram() {
  const char* path = std::getenv("MONITOR_EXE");
  std::string p = path != nullptr ? path : "monitor.exe";
  if (!p.empty() && p[0] == '/') {
    p = "Z:" + p;
    for (char& c : p)
      if (c == '/') c = '\\';
  }
  return std::wstring(p.begin(), p.end());
}

// The memo's two lines for one delivery, as WM_GETTEXT gives them.
std::wstring DisplayLines(const std::vector<std::uint8_t>& bytes) {
  std::wstring values;
  for (std::uint8_t b : bytes) values += std::to_wstring(b) + L".";
  return L"J\u00f6tt: " + std::to_wstring(bytes.size()) + L" db byte\r\n" + values + L"\r\n";
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::wstring TextOf(HWND wnd) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(wnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length)) return L"<no answer>";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(wnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             10000, &copied))
    return L"<no answer>";
  text.resize(copied);
  return text;
}

std::wstring ClassOf(HWND wnd) {
  wchar_t name[64] = {};
  ::GetClassNameW(wnd, name, 64);
  return name;
}

// A child's place and size in its parent's client coordinates.
RECT PlaceOf(HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A running monitor.exe with its standard error to a pipe.
class MonitorProcess {
 public:
  explicit MonitorProcess(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    ::CreatePipe(&errorPipe_, &writeEnd, &inherit, 0);
    ::SetHandleInformation(errorPipe_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    const std::wstring program = MonitorProgram();
    std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    started_ = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                &info_) != 0;
    ::CloseHandle(writeEnd);
  }
  ~MonitorProcess() {
    if (started_) {
      if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        if (form_ != nullptr) ::PostMessageW(form_, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(info_.hProcess, kDeadlineMs) == WAIT_TIMEOUT) ::TerminateProcess(info_.hProcess, 99);
      }
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
    ::CloseHandle(errorPipe_);
  }
  MonitorProcess(const MonitorProcess&) = delete;
  MonitorProcess& operator=(const MonitorProcess&) = delete;

  bool Started() const { return started_; }
  // The monitor's window once it is shown (FormCreate has run by then), or null.
  HWND WaitForForm() {
    WaitFor([&] {
      for (HWND wnd = nullptr; (wnd = ::FindWindowExW(nullptr, wnd, L"TForm1", L"Form1")) != nullptr;) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(wnd, &pid);
        if (pid == info_.dwProcessId && ::IsWindowVisible(wnd)) form_ = wnd;
      }
      return form_ != nullptr || Exited();
    });
    return form_;
  }
  bool Exited() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; }
  // The exit code once the process has ended, or -1 when it did not within the deadline.
  int WaitForExit() {
    if (::WaitForSingleObject(info_.hProcess, kDeadlineMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
  }
  // What it wrote to standard output and error (read once it has ended).
  std::string Output() {
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(errorPipe_, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
  }

 private:
  HANDLE errorPipe_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
  HWND form_ = nullptr;
};

class MonitorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Peer::Available()) GTEST_SKIP() << "no peer for COM3 (run through wine_peer.py)";
    peer().Open();
    monitor_ = std::make_unique<MonitorProcess>(L"");
    ASSERT_TRUE(monitor_->Started()) << "cannot start " << Narrow(MonitorProgram());
    form_ = monitor_->WaitForForm();
    ASSERT_NE(form_, nullptr) << "no window Form1 shown (is there a display?)";
    memo_ = ::FindWindowExW(form_, nullptr, L"TMemo", nullptr);
    ASSERT_NE(memo_, nullptr);
  }

  Peer& peer() { return ThePeer(); }
  HWND Control(const wchar_t* className, const wchar_t* text) {
    return ::FindWindowExW(form_, nullptr, className, text);
  }

  // Waits until the memo's text is `expected`; answers whether it came.
  ::testing::AssertionResult MemoBecomes(const std::wstring& expected) {
    std::wstring text;
    if (WaitFor([&] { return (text = TextOf(memo_)) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "memo holds \"" << Narrow(text) << "\", expected \"" << Narrow(expected)
                                         << "\"";
  }

  void Click(HWND button) {
    DWORD_PTR result = 0;
    ASSERT_TRUE(::SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kDeadlineMs, &result));
  }

  std::unique_ptr<MonitorProcess> monitor_;
  HWND form_ = nullptr;
  HWND memo_ = nullptr;
};

TEST_F(MonitorWindow, IsLaidOutWithItsControlsHiddenAndThePortOpenAt19200EightNoneOne) {
  wchar_t caption[32] = {};
  ::GetWindowTextW(form_, caption, 32);
  EXPECT_EQ(std::wstring(caption), L"Form1");
  RECT client{}, outer{};
  ::GetClientRect(form_, &client);
  ::GetWindowRect(form_, &outer);
  EXPECT_EQ(client.right, 178);
  EXPECT_EQ(client.bottom, 557);
  EXPECT_EQ(outer.left, 496);
  EXPECT_EQ(outer.top, 293);

  struct Expected {
    HWND wnd;
    const wchar_t* className;
    RECT place;
    bool visible;
  };
  const Expected controls[] = {
      {memo_, L"TMemo", {40, 40, 137, 521}, true},
      {Control(L"Button", L"Button1"), L"Button", {8, 528, 83, 553}, false},
      {Control(L"Button", L"Button2"), L"Button", {96, 528, 171, 553}, false},
      {Control(L"Edit", nullptr), L"Edit", {8, 8, 129, 29}, false},
  };
  for (const Expected& c : controls) {
    const std::string name = Narrow(c.className);
    ASSERT_NE(c.wnd, nullptr) << name;
    EXPECT_EQ(::lstrcmpiW(ClassOf(c.wnd).c_str(), c.className), 0) << name;
    const RECT r = PlaceOf(c.wnd);
    EXPECT_TRUE(r.left == c.place.left && r.top == c.place.top && r.right == c.place.right &&
                r.bottom == c.place.bottom)
        << name << " at " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;
    EXPECT_EQ(::IsWindowVisible(c.wnd) != 0, c.visible) << name;
  }
  EXPECT_EQ(TextOf(Control(L"Edit", nullptr)), L"Edit1");
  EXPECT_EQ(TextOf(memo_), L"");

  auto attributes = peer().Attributes();
  EXPECT_EQ(attributes["speed"], "19200");
  EXPECT_EQ(attributes["csize"], "8");
  EXPECT_EQ(attributes["parenb"], "0");
  EXPECT_EQ(attributes["cstopb"], "0");
  EXPECT_EQ(attributes["raw"], "1");
}

TEST_F(MonitorWindow, ShowsEachDeliveryAsItsCountLineAndValueLine) {
  // "Jött" keeps its ö whatever the system's code page.
  const std::wstring first = DisplayLines({0x41, 0x0D});
  peer().Write({0x41, 0x0D});
  ASSERT_TRUE(MemoBecomes(first));
  peer().Write({0x00, 0xFF, 0x0A});
  EXPECT_TRUE(MemoBecomes(first + DisplayLines({0x00, 0xFF, 0x0A})));
}

TEST_F(MonitorWindow, ShowsEveryByteValueInOrder) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  peer().Write(all);
  // The bytes may come in more than one delivery: each one's count line says how many values its
  // value line holds, and the values together are the bytes sent.
  std::vector<int> values;
  std::wstring text;
  bool wellFormed = true;
  WaitFor([&] {
    text = TextOf(memo_);
    values.clear();
    wellFormed = true;
    std::wistringstream lines(text);
    std::wstring count, valueLine;
    while (std::getline(lines, count) && std::getline(lines, valueLine)) {
      const std::wstring prefix = L"J\u00f6tt: ";
      int n = -1;
      if (count.rfind(prefix, 0) == 0) n = std::wcstol(count.c_str() + prefix.size(), nullptr, 10);
      if (count != prefix + std::to_wstring(n) + L" db byte\r" || valueLine.empty() || valueLine.back() != L'\r') {
        wellFormed = false;
        return true;
      }
      int inLine = 0;
      std::wistringstream items(valueLine.substr(0, valueLine.size() - 1));
      for (std::wstring item; std::getline(items, item, L'.'); ++inLine) values.push_back(std::stoi(item));
      if (inLine != n) wellFormed = false;
    }
    return values.size() >= all.size();
  });
  ASSERT_TRUE(wellFormed) << Narrow(text);
  ASSERT_EQ(values.size(), all.size()) << Narrow(text);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(values[static_cast<std::size_t>(b)], b);
}

TEST_F(MonitorWindow, Button1SendsTheQuery) {
  Click(Control(L"Button", L"Button1"));
  EXPECT_EQ(peer().Take(3, kDeadlineMs), (std::vector<std::uint8_t>{'?', 0x0A, 0x0D}));
  EXPECT_TRUE(peer().Take(1, 500).empty()) << "nothing more";
}

TEST_F(MonitorWindow, Button2SendsEdit1sTextThenLfCr) {
  struct Case {
    const wchar_t* text;  // null: the text as laid out
    std::vector<std::uint8_t> sent;
  };
  const Case cases[] = {
      {nullptr, {'E', 'd', 'i', 't', '1', 0x0A, 0x0D}},
      {L"A", {'A', 0x0A, 0x0D}},
      {L"", {0x0A, 0x0D}},
      {L"\u00e9\u20ac", {0xE9, 0x80, 0x0A, 0x0D}},  // single bytes of Windows-1252
  };
  const HWND edit = Control(L"Edit", nullptr);
  for (const Case& c : cases) {
    if (c.text != nullptr) {
      DWORD_PTR result = 0;
      ASSERT_TRUE(::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.text), SMTO_ABORTIFHUNG,
                                        kDeadlineMs, &result));
    }
    Click(Control(L"Button", L"Button2"));
    // A byte too many would show at the start of the next case's bytes, or below.
    EXPECT_EQ(peer().Take(c.sent.size(), kDeadlineMs), c.sent) << (c.text ? Narrow(c.text) : "as laid out");
  }
  EXPECT_TRUE(peer().Take(1, 500).empty()) << "nothing more";
}

TEST_F(MonitorWindow, AnAppendAfterTypedTextStartsOnALineOfItsOwn) {
  const std::wstring first = DisplayLines({0x41});
  peer().Write({0x41});
  ASSERT_TRUE(MemoBecomes(first));
  for (wchar_t ch : {L'a', L'b'}) ::PostMessageW(memo_, WM_CHAR, ch, 1);
  ASSERT_TRUE(MemoBecomes(first + L"ab"));
  // The count line goes on a new line after the typed text; the text then ends with the value line.
  peer().Write({0x42});
  const std::wstring second = first + L"ab\r\nJ\u00f6tt: 1 db byte\r\n66.";
  ASSERT_TRUE(MemoBecomes(second));
  peer().Write({0x43});
  EXPECT_TRUE(MemoBecomes(second + L"\r\nJ\u00f6tt: 1 db byte\r\n67."));
}

TEST_F(MonitorWindow, ClosingTheWindowEndsTheProgramWithZero) {
  peer().Write({0x01});
  ASSERT_TRUE(MemoBecomes(DisplayLines({0x01})));
  ASSERT_TRUE(::PostMessageW(form_, WM_CLOSE, 0, 0));
  EXPECT_EQ(monitor_->WaitForExit(), 0);
}

TEST(MonitorWithoutItsPort, OpensItsWindowEmptyAndEndsWithZero) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer for COM3 (run through wine_peer.py)";
  ThePeer().Unlink();  // COM3 names nothing (the next Open() links it again)
  MonitorProcess monitor(L"");
  ASSERT_TRUE(monitor.Started());
  const HWND form = monitor.WaitForForm();
  ASSERT_NE(form, nullptr) << "no window Form1 shown";
  const HWND memo = ::FindWindowExW(form, nullptr, L"TMemo", nullptr);
  EXPECT_EQ(TextOf(memo), L"");
  // A send command on the closed port sends nothing and returns.
  DWORD_PTR result = 0;
  EXPECT_TRUE(::SendMessageTimeoutW(::FindWindowExW(form, nullptr, L"Button", L"Button1"), BM_CLICK, 0, 0,
                                    SMTO_ABORTIFHUNG, kDeadlineMs, &result));
  EXPECT_EQ(TextOf(memo), L"");
  ASSERT_TRUE(::PostMessageW(form, WM_CLOSE, 0, 0));
  EXPECT_EQ(monitor.WaitForExit(), 0);
}

TEST(MonitorCommandLine, AnOptionItDoesNotKnowIsRefusedWithExitCode2AndALineNamingIt) {
  MonitorProcess monitor(L"--bogus");
  ASSERT_TRUE(monitor.Started()) << "cannot start " << Narrow(MonitorProgram());
  EXPECT_EQ(monitor.WaitForExit(), 2);
  EXPECT_NE(monitor.Output().find("bogus"), std::string::npos) << monitor.Output();
}

}  // namespace
