// The Windows monitor with a command line: monitor.exe (named by MONITOR_EXE) started as a user
// starts it, its standard output and error in files. Refused options, help and the port list end it
// at once; a port that is not there ends it with 1; with a port whose far end wine_peer.py plays,
// --log, --reconnect, the loss notice and --scrollback, seen in the log, the window's title and
// the memo (read through WM_GETTEXT).
#include "CommandLineRun.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDeadlineMs = 60000;

bool WaitFor(const std::function<bool()>& done, unsigned timeoutMs = kDeadlineMs) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  while (!done()) {
    if (::GetTickCount64() > end) return done();
    ::Sleep(20);
  }
  return true;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A Linux path as Wine's drive Z: names it.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path)
      if (c == '/') c = '\\';
  }
  return path;
}

std::string MonitorProgram() {
  const char* path = std::getenv("MONITOR_EXE");
  return WindowsPath(path != nullptr ? path : "monitor.exe");
}

// A fresh file name in the temporary folder.
std::string TempFile(const char* prefix) {
  wchar_t folder[MAX_PATH];
  wchar_t name[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  ::GetTempFileNameW(folder, Wide(prefix).c_str(), 0, name);
  std::string out;
  for (const wchar_t* c = name; *c != 0; ++c) out += static_cast<char>(*c);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A running monitor.exe, its standard output and error each going to a file of its own.
class Monitor {
 public:
  explicit Monitor(const std::string& arguments, const std::string& path = MonitorProgram())
      : outPath_(TempFile("out")), errPath_(TempFile("err")) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const std::string& file) {
      return ::CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = open(outPath_);
    HANDLE err = open(errPath_);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    const std::wstring program = Wide(path);
    std::wstring commandLine = L"\"" + program + L"\" " + Wide(arguments);
    started_ = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                &info_) != 0;
    ::CloseHandle(out);
    ::CloseHandle(err);
  }
  ~Monitor() {
    if (started_) {
      if (!Exited()) {
        if (form_ != nullptr) ::PostMessageW(form_, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(info_.hProcess, kDeadlineMs) == WAIT_TIMEOUT) ::TerminateProcess(info_.hProcess, 99);
      }
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
    ::DeleteFileW(Wide(outPath_).c_str());
    ::DeleteFileW(Wide(errPath_).c_str());
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  bool Started() const { return started_; }
  bool Exited() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; }
  // The exit code once it has ended, or -1 when it did not within the deadline.
  int ExitCode() {
    if (::WaitForSingleObject(info_.hProcess, kDeadlineMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
  }
  std::string Out() const { return ReadFile(outPath_); }
  std::string Err() const { return ReadFile(errPath_); }

  // Its window once shown, or null.
  HWND Form() {
    WaitFor([&] {
      for (HWND wnd = nullptr; (wnd = ::FindWindowExW(nullptr, wnd, L"TForm1", nullptr)) != nullptr;) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(wnd, &pid);
        if (pid == info_.dwProcessId && ::IsWindowVisible(wnd)) form_ = wnd;
      }
      return form_ != nullptr || Exited();
    });
    return form_;
  }
  // Its port dialog once shown, or null.
  HWND Dialog() {
    HWND dialog = nullptr;
    WaitFor([&] {
      for (HWND wnd = nullptr; (wnd = ::FindWindowExW(nullptr, wnd, L"#32770", L"Port")) != nullptr;) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(wnd, &pid);
        if (pid == info_.dwProcessId && ::IsWindowVisible(wnd)) dialog = wnd;
      }
      return dialog != nullptr || Exited();
    });
    return dialog;
  }
  std::string Title() const {
    wchar_t text[128] = {};
    ::GetWindowTextW(form_, text, 128);
    std::string out;
    for (const wchar_t* c = text; *c != 0; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
    return out;
  }
  // Ends the run as the close box does; answers the exit code.
  int Close() {
    ::PostMessageW(form_, WM_CLOSE, 0, 0);
    return ExitCode();
  }

 private:
  std::string outPath_, errPath_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
  HWND form_ = nullptr;
};

struct Ended {
  int code;
  std::string out, err;
};

Ended RunToEnd(const std::string& arguments, const std::string& program = MonitorProgram()) {
  Monitor monitor(arguments, program);
  if (!monitor.Started()) return {-2, "", "cannot start " + program};
  const int code = monitor.ExitCode();
  return {code, monitor.Out(), monitor.Err()};
}

TEST(MonitorOptions, AnOptionErrorEndsWith2AndItsLineAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"-b 0",
       "monitor: -b/--baud: invalid value \"0\"; give the bit rate as a positive whole number, e.g. 9600, "
       "115200 or 250000\r\n"},
      {"COM5 --bogus", "monitor: --bogus: unknown option; see --help\r\n"},
      {"COM0", "monitor: COM0: COM names start at COM1; --list shows the serial devices present\r\n"},
      {"-s 1.5",
       "monitor: -s/--stopbits 1.5 needs 5 data bits (-d/--databits 5); with 8 data bits use 1 or 2 stop "
       "bits\r\n"},
  };
  for (const auto& [arguments, line] : cases) {
    const Ended ended = RunToEnd(arguments);
    EXPECT_EQ(ended.code, 2) << arguments << ": " << ended.err;
    EXPECT_EQ(ended.err, line) << arguments;
    EXPECT_EQ(ended.out, "") << arguments;
  }
}

// monitor.com, the console program beside monitor.exe: the same lines and exit codes, whether it
// answers itself (the version, a refused option) or through the window it starts (a port that does
// not open, told by monitor.exe with the same arguments, ends both with 1).
TEST(MonitorOptions, TheConsoleProgramSaysTheSameWithTheSameExitCodes) {
  std::string console = MonitorProgram();
  console.replace(console.size() - 4, 4, ".com");
  const Ended version = RunToEnd("--version", console);
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, std::string(MonitorVersion()) + "\r\n");
  EXPECT_EQ(version.err, "");
  const Ended refused = RunToEnd("-b 0", console);
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(refused.err,
            "monitor: -b/--baud: invalid value \"0\"; give the bit rate as a positive whole number, "
            "e.g. 9600, 115200 or 250000\r\n");
  const Ended missing = RunToEnd("\"COM199\" -b 9600", console);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "monitor: COM199: no such port. Check the name; --list shows the serial ports present.\r\n");
  EXPECT_EQ(missing.out, "");
}

TEST(MonitorOptions, HelpAndVersionEndWith0OnStandardOutput) {
  const Ended help = RunToEnd("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: monitor [options] [DEVICE]\r\n", 0), 0u) << help.out;
  for (const char* text :
       {"COMn or \\\\.\\COMn", "--baud RATE", "--list", "--reconnect", "--scrollback CHARS", "--log FILE", "--version"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  EXPECT_EQ(help.out.find("/dev/"), std::string::npos);
  const Ended version = RunToEnd("-v");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "monitor 1.0.0\r\n");
}

// wine-run maps COM3 to COM10 (and more) to links of its prefix; Wine lists each mapped port in
// SERIALCOMM as "\Device\Serial<n-1>", whether or not anything is behind its link now, and its
// SetupAPI knows none of them: each line is the registry's.
TEST(MonitorOptions, ListShowsThePortsTheSystemMaps) {
  const Ended list = RunToEnd("--list");
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  // Each line a port name and its device, by number.
  ASSERT_FALSE(list.out.empty());
  unsigned previousNumber = 0;
  for (std::size_t at = 0; at < list.out.size();) {
    const std::size_t end = list.out.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << list.out;
    const std::string line = list.out.substr(at, end - at);
    at = end + 2;
    const std::size_t gap = line.find("  ");
    ASSERT_NE(gap, std::string::npos) << line;
    ASSERT_EQ(line.rfind("COM", 0), 0u) << line;
    const unsigned number = static_cast<unsigned>(std::atoi(line.c_str() + 3));
    EXPECT_GE(number, 1u) << line;
    EXPECT_GE(number, previousNumber) << list.out;
    previousNumber = number;
    EXPECT_GT(line.size(), gap + 2) << "no device: " << line;
  }
  if (!RunningUnderWine()) return;
  std::string previous;
  for (const char* port : {"COM3", "COM5", "COM6", "COM7", "COM8"}) {
    const std::string line = std::string(port) + "  \\Device\\Serial" + std::to_string(port[3] - '1') + "\r\n";
    const std::size_t at = list.out.find(line);
    EXPECT_NE(at, std::string::npos) << line << " in\n" << list.out;
    EXPECT_TRUE(previous.empty() || list.out.find(previous) < at) << "by number: " << list.out;
    previous = line;
  }
}

TEST(MonitorOptions, APortThatIsNotThereEndsWith1WithWhatToDo) {
  const Ended missing = RunToEnd("COM199 -b 9600");
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "monitor: COM199: no such port. Check the name; --list shows the serial ports present.\r\n");
  // A log in a folder that is not there is refused before the port is tried.
  const Ended log = RunToEnd("COM199 --log Z:\\nonexistent-folder\\x\\monitor.log");
  EXPECT_EQ(log.code, 2);
  EXPECT_EQ(log.err.rfind("monitor: cannot create the log file Z:\\nonexistent-folder\\x\\monitor.log: the folder "
                          "Z:\\nonexistent-folder\\x does not exist",
                          0),
            0u)
      << log.err;
  // A log named like a device (any folder, any case, any extension) would write to the device.
  const Ended device = RunToEnd("COM199 --log C:\\logs\\com5.log");
  EXPECT_EQ(device.code, 2);
  EXPECT_EQ(device.err,
            "monitor: cannot open the log file C:\\logs\\com5.log: to Windows that name is the device "
            "COM5 (COM5 with any extension, in any folder); name the file otherwise, e.g. "
            "COM5-monitor.log\r\n");
  // A name's control characters reach standard error written out, on the message's one line.
  const Ended escaped = RunToEnd("\"COM199\x1b[2J\tX\"");
  EXPECT_EQ(escaped.code, 1);
  EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos) << escaped.err;
  EXPECT_NE(escaped.err.find("COM199\\x1b[2J\\x09X"), std::string::npos) << escaped.err;
  // A pipe is refused too: its reader could hold the window's writes, and the end, up for ever.
  const std::string pipe = "\\\\.\\pipe\\monitor-log-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server =
      ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const Ended toPipe = RunToEnd("COM199 --log " + pipe);
  ::CloseHandle(server);
  EXPECT_EQ(toPipe.code, 2);
  EXPECT_EQ(toPipe.err, "monitor: cannot open the log file " + pipe +
                            ": that path is in Windows' device namespace (\\\\.\\), a device or a pipe, not a file "
                            "on a disk; name a file\r\n");
}

TEST(MonitorOptions, FailureReasonsInWords) {
  const std::string settings = "19200 bit/s, 7 data bits, even parity, 1 stop bit, no flow control";
  const std::pair<DWORD, std::string> cases[] = {
      {ERROR_FILE_NOT_FOUND, "COM4: no such port. Check the name; --list shows the serial ports present."},
      {ERROR_ACCESS_DENIED, "COM4: in use by another program (access denied). Close it and try again."},
      {ERROR_SHARING_VIOLATION, "COM4: in use by another program (access denied). Close it and try again."},
      {ERROR_INVALID_PARAMETER,
       "COM4: the device refused the settings (" + settings + "). Try settings it supports (see --help)."},
      {ERROR_GEN_FAILURE,
       "COM4: cannot be opened (error 31). Check the name and your access to it; --list shows "
       "the serial ports present."},
  };
  for (const auto& [code, line] : cases) EXPECT_EQ(ComFailureMessage(code, "COM4", settings, ""), line) << code;
  EXPECT_EQ(PortOpenName("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(PortOpenName("\\\\.\\COM12"), "\\\\.\\COM12");
}

// The end to end runs below need the far end of a port (wine_peer.py serve).
class MonitorOnAPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Peer::Available()) GTEST_SKIP() << "no peer (run through wine_peer.py)";
    peer_ = std::make_unique<Peer>();
    peer_->Open();
    port_ = peer_->PortName().substr(4);  // "COM8"
  }
  // The log's text once it is `expected`; answers whether it came.
  static ::testing::AssertionResult FileBecomes(const std::string& path, const std::string& expected) {
    std::string text;
    if (WaitFor([&] { return (text = ReadFile(path)) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the file holds \"" << text << "\", expected \"" << expected << "\"";
  }
  static ::testing::AssertionResult TitleBecomes(Monitor& monitor, const std::string& expected) {
    if (WaitFor([&] { return WithoutTimes(monitor.Title()) == expected; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the title is \"" << monitor.Title() << "\", expected \"" << expected
                                         << "\"";
  }

  std::unique_ptr<Peer> peer_;
  std::string port_;
};

// "Jött" in UTF-8.
const std::string kCount = "J\xC3\xB6tt: ";

TEST_F(MonitorOnAPort, LogAndReconnect) {
  const std::string log = TempFile("log");
  { std::ofstream(log, std::ios::binary) << "earlier run\n"; }
  Monitor monitor(port_ + " --reconnect --log \"" + log + "\"");
  ASSERT_TRUE(monitor.Started());
  ASSERT_NE(monitor.Form(), nullptr) << monitor.Err();
  // The title names the port and its settings; a loss and the return stay in it.
  const std::string title = "Form1 - " + port_ + " 19200 8N1";
  EXPECT_EQ(monitor.Title(), title);
  peer_->Write({1, 2});
  EXPECT_TRUE(FileBecomes(log, "earlier run\n" + kCount + "2 db byte\r\n1.2.\r\n"));  // CR LF, as Save writes

  peer_->HangUp();
  EXPECT_TRUE(TitleBecomes(monitor, title + " - lost at HH:MM:SS, waiting for it to come back"));
  peer_->Open();
  EXPECT_TRUE(TitleBecomes(monitor, title + " - lost at HH:MM:SS, back at HH:MM:SS"));
  peer_->Write({255});
  EXPECT_TRUE(FileBecomes(log, "earlier run\n" + kCount + "2 db byte\r\n1.2.\r\n" + kCount + "1 db byte\r\n255.\r\n"));

  EXPECT_EQ(monitor.Close(), 0);
  EXPECT_EQ(monitor.Err(), "monitor: " + port_ + ": lost; waiting for it to come back\r\nmonitor: " + port_ +
                               ": back; receiving again\r\n");
  ::DeleteFileW(Wide(log).c_str());
}

TEST_F(MonitorOnAPort, WithoutReconnectALostPortIsToldOnceAndTheWindowStays) {
  Monitor monitor(port_ + " --scrollback 20");
  ASSERT_TRUE(monitor.Started());
  const HWND form = monitor.Form();
  ASSERT_NE(form, nullptr) << monitor.Err();
  const HWND memo = ::FindWindowExW(form, nullptr, L"TMemo", nullptr);
  ASSERT_NE(memo, nullptr);
  auto memoText = [memo] {
    wchar_t text[256] = {};
    ::SendMessageW(memo, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return std::wstring(text);
  };
  // Each delivery of one byte is 20 characters in the memo (line breaks count one): with a bound of
  // 20 only the newest stays.
  for (const std::uint8_t b : {std::uint8_t{65}, std::uint8_t{66}, std::uint8_t{67}}) {
    peer_->Write({b});
    const std::wstring expected = L"J\u00f6tt: 1 db byte\r\n" + std::to_wstring(b) + L".\r\n";
    EXPECT_TRUE(WaitFor([&] { return memoText() == expected; })) << b;
  }
  peer_->HangUp();
  EXPECT_TRUE(TitleBecomes(monitor, "Form1 - " + port_ + " 19200 8N1 - " + port_ + " is gone"));
  EXPECT_FALSE(monitor.Exited());
  EXPECT_EQ(memoText(), L"J\u00f6tt: 1 db byte\r\n67.\r\n");
  EXPECT_EQ(monitor.Close(), 0);
  EXPECT_EQ(monitor.Err(), "monitor: " + port_ + ": the device has gone away\r\n");
}

// A frame the port cannot take (a pseudo-terminal runs 8 data bits without parity whatever it is
// asked for): the port reads back other settings than those asked for, so they are refused, the
// run ends with 1 and says why, and the line is left as it was.
TEST_F(MonitorOnAPort, AFrameThePortCannotTakeIsRefusedAndEndsWith1) {
  if (!RunningUnderWine()) GTEST_SKIP() << "a pseudo-terminal's limit, seen under Wine";
  const Ended ended = RunToEnd(port_ + " -d 7 -p even");
  EXPECT_EQ(ended.code, 1) << ended.err;
  EXPECT_EQ(ended.err, "monitor: " + port_ +
                           ": the device refused the settings (19200 bit/s, 7 data bits, even "
                           "parity, 1 stop bit, no flow control). Try settings it supports (see --help).\r\n");
  auto attributes = peer_->Attributes();
  EXPECT_EQ(attributes["csize"], "8");
  EXPECT_EQ(attributes["parenb"], "0");
}

// --view and --timestamps: the memo and the log show the same lines.
TEST_F(MonitorOnAPort, ViewAndTimestampInTheMemoAndTheLog) {
  const std::string log = TempFile("log");
  Monitor monitor(port_ + " --view text --timestamps=delta --log \"" + log + "\"");
  ASSERT_TRUE(monitor.Started());
  const HWND form = monitor.Form();
  ASSERT_NE(form, nullptr) << monitor.Err();
  const HWND memo = ::FindWindowExW(form, nullptr, L"TMemo", nullptr);
  ASSERT_NE(memo, nullptr);
  peer_->Write({'H', 'i', '\\', 0x0D, 0x0A, 0xF6});
  // The first delivery of a run has no delivery before it.
  EXPECT_TRUE(FileBecomes(log, "+0.000 " + kCount + "6 db byte\r\nHi\\\\\\r\\n\\xF6\r\n"));
  wchar_t text[256] = {};
  ::SendMessageW(memo, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  EXPECT_EQ(std::wstring(text), L"+0.000 J\u00f6tt: 6 db byte\r\nHi\\\\\\r\\n\\xF6\r\n");
  EXPECT_EQ(monitor.Close(), 0);
  ::DeleteFileW(Wide(log).c_str());
}

// --input: the input line below the memo sends its text as Windows-1252 bytes with the line end of
// --eol, on Enter and on its button, and is emptied; --fit alongside.
TEST_F(MonitorOnAPort, TheInputLineSendsWithTheLineEndOfEol) {
  Monitor monitor(port_ + " --input --eol crlf --fit");
  ASSERT_TRUE(monitor.Started());
  const HWND form = monitor.Form();
  ASSERT_NE(form, nullptr) << monitor.Err();
  const HWND edit = ::FindWindowExW(form, nullptr, L"EDIT", nullptr);
  const HWND send = ::FindWindowExW(form, nullptr, L"BUTTON", L"Send");
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(::IsWindowVisible(edit));
  EXPECT_TRUE(::IsWindowVisible(send));
  auto editText = [edit] {
    wchar_t text[64] = {};
    ::SendMessageW(edit, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
    return std::wstring(text);
  };
  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"AT\u00f6"));
  ::PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(peer_->Take(5, kDeadlineMs), (std::vector<std::uint8_t>{'A', 'T', 0xF6, '\r', '\n'}));
  EXPECT_TRUE(WaitFor([&] { return editText().empty(); }));
  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"x"));
  ::PostMessageW(send, BM_CLICK, 0, 0);
  EXPECT_EQ(peer_->Take(3, kDeadlineMs), (std::vector<std::uint8_t>{'x', '\r', '\n'}));
  EXPECT_EQ(monitor.Close(), 0);
  EXPECT_EQ(monitor.Err(), "");
}

// --share: two clients on the window's port; each gets what the device sends, and what one types
// reaches the device.
TEST_F(MonitorOnAPort, TheShareGivesTwoClientsThePortBothWays) {
  Monitor monitor(port_ + " --share tcp:0");
  ASSERT_TRUE(monitor.Started());
  ASSERT_NE(monitor.Form(), nullptr) << monitor.Err();
  const std::string listening = "monitor: share: listening on tcp:127.0.0.1:";
  ASSERT_TRUE(WaitFor([&] { return monitor.Err().find(" clients)") != std::string::npos; })) << monitor.Err();
  ASSERT_EQ(monitor.Err().rfind(listening, 0), 0u) << monitor.Err();
  const auto port = static_cast<std::uint16_t>(std::stoi(monitor.Err().substr(listening.size())));
  net::Socket clients[2] = {net::kNoSocket, net::kNoSocket};
  std::string detail;
  for (net::Socket& client : clients)
    ASSERT_EQ(net::ConnectTcp("127.0.0.1", port, static_cast<int>(kDeadlineMs), client, detail),
              net::ConnectOutcome::Connected)
        << detail;
  ASSERT_TRUE(WaitFor([&] { return monitor.Err().find("connected (2 of 8)") != std::string::npos; })) << monitor.Err();
  peer_->Write({'O', 'K', '\r', '\n'});
  for (net::Socket client : clients) {
    std::string got;
    EXPECT_TRUE(WaitFor([&] {
      char buffer[16];
      bool wouldBlock = false;
      const long n = net::ReceiveSome(client, buffer, sizeof buffer, wouldBlock);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      return got.size() >= 4;
    }));
    EXPECT_EQ(got, "OK\r\n");
  }
  bool wouldBlock = false;
  ASSERT_EQ(net::SendSome(clients[1], "AT\r", 3, wouldBlock), 3);
  EXPECT_EQ(peer_->Take(3, kDeadlineMs), (std::vector<std::uint8_t>{'A', 'T', '\r'}));
  for (net::Socket client : clients) net::CloseSocket(client);
  EXPECT_TRUE(WaitFor([&] { return monitor.Err().find("left\r\nmonitor: share: client") != std::string::npos; }))
      << monitor.Err();
  EXPECT_EQ(monitor.Close(), 0);
}

// A control's text as another program reads it.
std::string TextOf(HWND wnd) {
  wchar_t text[256] = {};
  ::SendMessageW(wnd, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  std::string out;
  for (const wchar_t* c = text; *c != 0; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
  return out;
}

// %APPDATA% for the programs this test starts, a scratch folder while it lives.
class ScopedAppData {
 public:
  ScopedAppData() : folder_(TempFile("app")) {
    ::DeleteFileW(Wide(folder_).c_str());
    ::CreateDirectoryW(Wide(folder_).c_str(), nullptr);
    wchar_t old[MAX_PATH] = {};
    had_ = ::GetEnvironmentVariableW(L"APPDATA", old, MAX_PATH) > 0;
    old_ = old;
    ::SetEnvironmentVariableW(L"APPDATA", Wide(folder_).c_str());
  }
  ~ScopedAppData() {
    ::SetEnvironmentVariableW(L"APPDATA", had_ ? old_.c_str() : nullptr);
    ::DeleteFileW(Wide(File()).c_str());
    ::DeleteFileW(Wide(Place()).c_str());
    ::RemoveDirectoryW(Wide(folder_ + "\\serial-monitor").c_str());
    ::RemoveDirectoryW(Wide(folder_).c_str());
  }
  std::string File() const { return folder_ + "\\serial-monitor\\last-port.txt"; }
  std::string Place() const { return folder_ + "\\serial-monitor\\window.txt"; }

 private:
  std::string folder_;
  std::wstring old_;
  bool had_ = false;
};

// --choose (what the Start menu's shortcut runs): the window with the port dialog over it, filled in
// from the command line, and no port opened; Enter opens the port, names it in the title and
// remembers it in %APPDATA%; the next --choose is filled in from what was remembered.
TEST_F(MonitorOnAPort, ChooseStartsWithThePortDialogAndRemembersTheChoice) {
  const ScopedAppData appData;
  RECT closedAt{};
  {
    Monitor monitor("--choose " + port_ + " -b 115200 -f soft");
    ASSERT_TRUE(monitor.Started());
    ASSERT_NE(monitor.Form(), nullptr) << monitor.Err();
    const HWND dialog = monitor.Dialog();
    ASSERT_NE(dialog, nullptr) << monitor.Err();
    EXPECT_EQ(::GetWindow(dialog, GW_OWNER), monitor.Form());
    const HWND name = ::GetDlgItem(dialog, TPortDialog::kNameId);
    EXPECT_EQ(TextOf(name), port_);
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, TPortDialog::kRateId)), "115200");
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, TPortDialog::kFlowId)), "XON/XOFF");
    // Nothing is open yet: the title says how to open a port.
    EXPECT_EQ(monitor.Title(), NoPortTitle());
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, TPortDialog::kModemId)), "CTS -  DSR -  RI -  DCD -");
    EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(dialog, TPortDialog::kClosePortId)));

    // Enter in the name field, through the program's message loop.
    ::PostMessageW(name, WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_TRUE(TitleBecomes(monitor, "Form1 - " + port_ + " 115200 8N1"));
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog); }));
    EXPECT_EQ(peer_->Attributes()["speed"], "115200");
    // The desktop start shows the device's lines.
    peer_->Write({'o', 'k', '\n'});
    const HWND memo = ::FindWindowExW(monitor.Form(), nullptr, L"TMemo", nullptr);
    EXPECT_TRUE(WaitFor([&] { return TextOf(memo).rfind("ok\r\n", 0) == 0; })) << TextOf(memo);
    EXPECT_TRUE(FileBecomes(appData.File(), "device=" + port_ +
                                                "\nbaud=115200\ndatabits=8\nparity=none\nstopbits=1\nflow=soft\n"
                                                "view=lines\ntimestamps=none\neol=lfcr\ninput=text\n"));
    ::GetWindowRect(monitor.Form(), &closedAt);
    EXPECT_EQ(monitor.Close(), 0);
    EXPECT_EQ(monitor.Err(), "");
    // The window's place, kept at the close.
    EXPECT_NE(::GetFileAttributesW(Wide(appData.Place()).c_str()), INVALID_FILE_ATTRIBUTES);
  }
  {
    Monitor monitor("--choose -b 9600");
    ASSERT_TRUE(monitor.Started());
    ASSERT_NE(monitor.Form(), nullptr) << monitor.Err();
    RECT at{};
    ::GetWindowRect(monitor.Form(), &at);
    EXPECT_TRUE(::EqualRect(&at, &closedAt));  // where it was closed
    const HWND dialog = monitor.Dialog();
    ASSERT_NE(dialog, nullptr) << monitor.Err();
    // The command line's rate; the rest as remembered.
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, TPortDialog::kNameId)), port_);
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, TPortDialog::kRateId)), "9600");
    EXPECT_EQ(TextOf(::GetDlgItem(dialog, TPortDialog::kFlowId)), "XON/XOFF");
    EXPECT_EQ(monitor.Title(), NoPortTitle());
    // Esc: the dialog goes, nothing opens, and the window still says how to open a port.
    ::PostMessageW(::GetDlgItem(dialog, TPortDialog::kNameId), WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowVisible(dialog); }));
    EXPECT_EQ(monitor.Title(), NoPortTitle());
    EXPECT_EQ(monitor.Close(), 0);
    EXPECT_EQ(monitor.Err(), "");
  }
}

}  // namespace
