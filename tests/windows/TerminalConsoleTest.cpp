// monitor.com -t, the terminal face in a console. Its console modes and code pages through a
// recording TConsoleApi: what it sets (raw VT input, VT output without the automatic CR, UTF-8)
// and that everything goes back, once. End to end on a port whose far end wine_peer.py plays: the
// keys come on standard input (a pipe: a test cannot type into Wine's console), the screen's bytes
// go to a file; the keys reach the device as typed, the device's bytes reach the screen as they
// came, the command key's commands, and the ways out with their exit codes.
#include "ConsoleModes.h"
#include "Socket.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDeadlineMs = 60000;

// ---- The console's modes, through a recording seam ----------------------------------------------

// One console: the two handles' modes and the code pages, and whether each handle is a console.
struct FakeConsole {
  std::map<HANDLE, DWORD> modes;  // only the handles that are consoles
  UINT inputCodePage = 850, outputCodePage = 437;
  bool outputTakesVt = true;
  int sets = 0;
};
FakeConsole* fake = nullptr;

TConsoleApi FakeApi() {
  TConsoleApi api;
  api.getMode = [](HANDLE h, LPDWORD mode) -> BOOL {
    const auto it = fake->modes.find(h);
    if (it == fake->modes.end()) return FALSE;
    *mode = it->second;
    return TRUE;
  };
  api.setMode = [](HANDLE h, DWORD mode) -> BOOL {
    if (!fake->outputTakesVt && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 && h == reinterpret_cast<HANDLE>(2))
      return FALSE;
    ++fake->sets;
    fake->modes[h] = mode;
    return TRUE;
  };
  api.getInputCodePage = []() -> UINT { return fake->inputCodePage; };
  api.setInputCodePage = [](UINT cp) -> BOOL {
    fake->inputCodePage = cp;
    return TRUE;
  };
  api.getOutputCodePage = []() -> UINT { return fake->outputCodePage; };
  api.setOutputCodePage = [](UINT cp) -> BOOL {
    fake->outputCodePage = cp;
    return TRUE;
  };
  return api;
}

const HANDLE kIn = reinterpret_cast<HANDLE>(1);
const HANDLE kOut = reinterpret_cast<HANDLE>(2);
// A console's modes as cmd.exe leaves them.
constexpr DWORD kCookedInput = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
                               ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS;
constexpr DWORD kCookedOutput = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

TEST(ConsoleModes, RawVtUtf8WhileSetAndAllPutBackOnce) {
  FakeConsole console;
  fake = &console;
  console.modes = {{kIn, kCookedInput}, {kOut, kCookedOutput}};
  {
    TConsoleModes modes(kIn, kOut, FakeApi());
    ASSERT_TRUE(modes.Set());
    EXPECT_TRUE(modes.InputIsConsole());
    EXPECT_TRUE(modes.OutputIsConsole());
    const DWORD in = console.modes[kIn], out = console.modes[kOut];
    EXPECT_EQ(in & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT), 0u);
    EXPECT_NE(in & ENABLE_VIRTUAL_TERMINAL_INPUT, 0u);
    EXPECT_NE(in & ENABLE_QUICK_EDIT_MODE, 0u);  // what it does not need to change stays
    EXPECT_EQ(
        out & (ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN | ENABLE_PROCESSED_OUTPUT),
        static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN | ENABLE_PROCESSED_OUTPUT));
    EXPECT_NE(out & ENABLE_WRAP_AT_EOL_OUTPUT, 0u);
    EXPECT_EQ(console.inputCodePage, static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(console.outputCodePage, static_cast<UINT>(CP_UTF8));
    modes.Restore();  // Ctrl+Break's handler, say; the destructor then changes nothing more
    EXPECT_EQ(console.modes[kIn], kCookedInput);
    EXPECT_EQ(console.modes[kOut], kCookedOutput);
    EXPECT_EQ(console.inputCodePage, 850u);
    EXPECT_EQ(console.outputCodePage, 437u);
    console.modes[kIn] = 1234;  // changed by someone else after the face's end
  }
  EXPECT_EQ(console.modes[kIn], 1234u);
}

TEST(ConsoleModes, PipesAreLeftAloneAndAConsoleWithoutVtIsNotChanged) {
  FakeConsole console;
  fake = &console;
  {  // keys from a pipe, the screen a console: only the console's output mode and the code pages
    console.modes = {{kOut, kCookedOutput}};
    TConsoleModes modes(kIn, kOut, FakeApi());
    ASSERT_TRUE(modes.Set());
    EXPECT_FALSE(modes.InputIsConsole());
    EXPECT_EQ(console.modes.count(kIn), 0u);
  }
  EXPECT_EQ(console.modes[kOut], kCookedOutput);
  EXPECT_EQ(console.outputCodePage, 437u);
  {  // an old console that refuses VT processing: refused, and nothing changed
    console.modes = {{kIn, kCookedInput}, {kOut, kCookedOutput}};
    console.outputTakesVt = false;
    console.sets = 0;
    TConsoleModes modes(kIn, kOut, FakeApi());
    EXPECT_FALSE(modes.Set());
    EXPECT_EQ(console.sets, 0);
    EXPECT_EQ(console.inputCodePage, 850u);
  }
  EXPECT_EQ(console.modes[kIn], kCookedInput);
}

// ---- monitor.com -t on a port ------------------------------------------------------------------

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string ConsoleProgram() {
  const char* exe = std::getenv("MONITOR_EXE");
  std::string path = exe != nullptr ? exe : "monitor.exe";
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path)
      if (c == '/') c = '\\';
  }
  path.replace(path.size() - 4, 4, ".com");
  return path;
}

std::string TempFile(const char* prefix) {
  wchar_t folder[MAX_PATH];
  wchar_t name[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  ::GetTempFileNameW(folder, Wide(prefix).c_str(), 0, name);
  std::string out;
  for (const wchar_t* c = name; *c != 0; ++c) out += static_cast<char>(*c);
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitFor(const std::function<bool()>& done, unsigned timeoutMs = kDeadlineMs) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  while (!done()) {
    if (::GetTickCount64() > end) return done();
    ::Sleep(20);
  }
  return true;
}

// monitor.com -t with its keys from a pipe this test writes to and its screen and standard error
// in files.
class Face {
 public:
  explicit Face(const std::string& arguments) : outPath_(TempFile("out")), errPath_(TempFile("err")) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE keysRead = nullptr;
    ::CreatePipe(&keysRead, &keys_, &inherit, 0);
    ::SetHandleInformation(keys_, HANDLE_FLAG_INHERIT, 0);
    auto open = [&](const std::string& path) {
      return ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = open(outPath_);
    HANDLE err = open(errPath_);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = keysRead;
    si.hStdOutput = out;
    si.hStdError = err;
    const std::wstring program = Wide(ConsoleProgram());
    std::wstring commandLine = L"\"" + program + L"\" " + Wide(arguments);
    started_ = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                &info_) != 0;
    ::CloseHandle(keysRead);
    ::CloseHandle(out);
    ::CloseHandle(err);
  }
  ~Face() {
    CloseKeys();
    if (started_) {
      if (::WaitForSingleObject(info_.hProcess, kDeadlineMs) == WAIT_TIMEOUT) ::TerminateProcess(info_.hProcess, 99);
      ::CloseHandle(info_.hThread);
      ::CloseHandle(info_.hProcess);
    }
    ::DeleteFileW(Wide(outPath_).c_str());
    ::DeleteFileW(Wide(errPath_).c_str());
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  bool Started() const { return started_; }
  void Type(const std::string& keys) {
    DWORD written = 0;
    ::WriteFile(keys_, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
  }
  void CloseKeys() {
    if (keys_ != nullptr) ::CloseHandle(keys_);
    keys_ = nullptr;
  }
  int ExitCode() {
    if (::WaitForSingleObject(info_.hProcess, kDeadlineMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
  }
  std::string Screen() const { return ReadWhole(outPath_); }
  std::string Err() const { return ReadWhole(errPath_); }
  // Waits until the screen holds `text`.
  bool ScreenShows(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }

 private:
  std::string outPath_, errPath_;
  HANDLE keys_ = nullptr;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

std::string PortArgument(const Peer& peer) { return peer.PortName().substr(4); }  // "COM14"

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(TerminalConsole, KeysToTheDeviceItsBytesToTheScreenAndTheQuitKey) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer (run through wine_peer.py)";
  Peer peer;
  peer.Open();
  Face face("-t " + PortArgument(peer) + " -b 115200");
  ASSERT_TRUE(face.Started());
  ASSERT_TRUE(face.ScreenShows("[monitor] " + PortArgument(peer) +
                               ", 115200 bit/s, 8 data bits, no parity, 1 stop bit, "
                               "no flow control; Ctrl-T q quits, Ctrl-T ? lists the commands\n"))
      << face.Screen();

  // Enter as CR, Ctrl+C as 0x03, an arrow's VT sequence, a UTF-8 letter, Ctrl-T twice as Ctrl-T.
  const std::string keys = "ls\r\x03\x1B[A\xC3\xA9\x14\x14";
  face.Type(keys);
  EXPECT_EQ(Text(peer.Take(keys.size() - 1, kDeadlineMs)), "ls\r\x03\x1B[A\xC3\xA9\x14");

  // The device's colours, cursor codes and UTF-8 reach the screen as they came.
  const std::string shell = "\x1B[1;32muser@board\x1B[0m:~$ \xE2\x82\xAC\r\n\x1B[2K";
  peer.Write({shell.begin(), shell.end()});
  EXPECT_TRUE(face.ScreenShows(shell)) << face.Screen();

  face.Type("\x14?");
  EXPECT_TRUE(face.ScreenShows("[monitor]   q  quit")) << face.Screen();
  face.Type("\x14x");
  EXPECT_TRUE(face.ScreenShows("[monitor] Ctrl-T x is no command; Ctrl-T ? lists them")) << face.Screen();
  face.Type("\x14i");
  EXPECT_TRUE(face.ScreenShows("[monitor] received " + std::to_string(shell.size()) + " bytes, sent 10 bytes"))
      << face.Screen();
  face.Type("\x14q");
  EXPECT_EQ(face.ExitCode(), 0) << face.Err();
  // Nothing typed after the quit key (nor the command keys) went to the device.
  EXPECT_TRUE(peer.Take(1, 200).empty());
}

// Ctrl-T s: the path typed on the message line, the file's bytes to the device as they are, its end
// said as the face's message.
TEST(TerminalConsole, SendsAFileAskedForOnTheMessageLine) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer (run through wine_peer.py)";
  Peer peer;
  peer.Open();
  const std::string path = TempFile("snd");
  std::string content = "first\r\nsecond\n";
  for (int b = 0; b < 256; ++b) content += static_cast<char>(b);
  {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  Face face("-t " + PortArgument(peer) + " --line-delay 5");
  ASSERT_TRUE(face.ScreenShows("q quits")) << face.Screen();
  face.Type("\x14s" + path + "\r");
  EXPECT_EQ(Text(peer.Take(content.size(), kDeadlineMs)), content);
  EXPECT_TRUE(face.ScreenShows("[monitor] send-file: sent ")) << face.Screen();
  face.Type("\x14q");
  EXPECT_EQ(face.ExitCode(), 0) << face.Err();
  ::DeleteFileW(Wide(path).c_str());
}

TEST(TerminalConsole, TheWaysOutAndTheirExitCodes) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer (run through wine_peer.py)";
  Peer peer;
  {  // a port that does not open: told, exit code 1, nothing shown on the screen
    Face face("-t COM199");
    ASSERT_TRUE(face.Started());
    EXPECT_EQ(face.ExitCode(), 1);
    EXPECT_NE(face.Err().find("monitor: COM199: no such port"), std::string::npos) << face.Err();
    EXPECT_EQ(face.Screen(), "");
  }
  {  // the device goes away: told, exit code 1
    peer.Open();
    Face face("-t " + PortArgument(peer));
    ASSERT_TRUE(face.ScreenShows("q quits")) << face.Screen();
    peer.Write({'b', 'y', 'e', '\n'});
    ASSERT_TRUE(face.ScreenShows("bye\n"));
    peer.HangUp();
    EXPECT_EQ(face.ExitCode(), 1);
    EXPECT_NE(face.Err().find("the device has gone away"), std::string::npos) << face.Err();
  }
  {  // standard input ends: nobody is left to type, exit code 0
    peer.Open();
    Face face("-t " + PortArgument(peer));
    ASSERT_TRUE(face.ScreenShows("q quits")) << face.Screen();
    face.CloseKeys();
    EXPECT_EQ(face.ExitCode(), 0) << face.Err();
  }
}

// --share with the terminal face: a client gets what the device sends (as the screen does), and
// what it types reaches the device.
TEST(TerminalConsole, TheShareGetsTheDeviceAndTypesToIt) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer (run through wine_peer.py)";
  Peer peer;
  peer.Open();
  Face face("-t " + PortArgument(peer) + " --share tcp:0");
  ASSERT_TRUE(face.Started());
  const std::string listening = "monitor: share: listening on tcp:127.0.0.1:";
  ASSERT_TRUE(WaitFor([&] { return face.Err().find(listening) != std::string::npos; })) << face.Err();
  const std::string err = face.Err();
  const auto port = static_cast<std::uint16_t>(std::stoi(err.substr(err.find(listening) + listening.size())));
  net::Socket client = net::kNoSocket;
  std::string detail;
  ASSERT_EQ(net::ConnectTcp("127.0.0.1", port, static_cast<int>(kDeadlineMs), client, detail),
            net::ConnectOutcome::Connected)
      << detail;
  ASSERT_TRUE(WaitFor([&] { return face.Err().find("connected (1 of 8)") != std::string::npos; })) << face.Err();
  peer.Write({'o', 'k', '\n'});
  EXPECT_TRUE(face.ScreenShows("ok\n")) << face.Screen();
  std::string got;
  EXPECT_TRUE(WaitFor([&] {
    char buffer[16];
    bool wouldBlock = false;
    const long n = net::ReceiveSome(client, buffer, sizeof buffer, wouldBlock);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, "ok\n");
  bool wouldBlock = false;
  ASSERT_EQ(net::SendSome(client, "AT\r", 3, wouldBlock), 3);
  EXPECT_EQ(Text(peer.Take(3, kDeadlineMs)), "AT\r");
  net::CloseSocket(client);
  face.Type("\x14q");
  EXPECT_EQ(face.ExitCode(), 0) << face.Err();
}

}  // namespace
