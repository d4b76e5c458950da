/*
 * Gives the tests a line-based TCP client for the peer, waits with and without message dispatch,
 * and a few system helpers. The Peer commands go through Request, which sends one line and blocks
 * until one whole reply line is in, so requests and replies stay paired. Payload bytes travel as
 * hex text, which keeps newlines in the data from ending a line early. StderrCapture swaps the
 * descriptor under stderr for a temporary file until its text is first asked for or it is
 * destroyed.
 */
#include "WindowsTestSupport.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Reads two digits a byte: "3f0a" gives 0x3F, 0x0A. A lone last digit is dropped, and a pair that
// stoul cannot read throws.
std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

bool Peer::Available() {
  return std::getenv("SERIAL_PEER_PORT") != nullptr && std::getenv("SERIAL_PEER_COM") != nullptr;
}

// The socket is kept as a uintptr_t so that the header needs no Winsock types.
Peer::Peer() : socket_(static_cast<std::uintptr_t>(INVALID_SOCKET)) {
  if (!Available()) throw std::runtime_error("no peer: SERIAL_PEER_PORT and SERIAL_PEER_COM are not set");
  port_ = std::getenv("SERIAL_PEER_COM");
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(std::getenv("SERIAL_PEER_PORT"))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the peer");
  socket_ = static_cast<std::uintptr_t>(s);
}

Peer::~Peer() {
  ::closesocket(static_cast<SOCKET>(socket_));
  WSACleanup();
}

// A reply is "ok", or "ok " and a payload: "ok 3f0a" returns "3f0a", a bare "ok" returns an empty
// string. Other replies throw, quoting at most 40 characters of the request so that a long write
// does not flood the message.
std::string Peer::Request(const std::string& line) {
  const SOCKET s = static_cast<SOCKET>(socket_);
  const std::string out = line + "\n";
  // send may take only part of the data, so it is repeated from where it stopped; the 1 MiB cap
  // keeps the length within an int.
  for (std::size_t sent = 0; sent < out.size();) {
    const int n = ::send(s, out.data() + sent, static_cast<int>(std::min<std::size_t>(out.size() - sent, 1 << 20)), 0);
    if (n <= 0) throw std::runtime_error("the peer went away");
    sent += static_cast<std::size_t>(n);
  }
  std::string reply = pending_;
  std::size_t end;
  char buffer[65536];
  while ((end = reply.find('\n')) == std::string::npos) {
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the peer went away");
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Whatever came after the newline belongs to the next reply, and the next call starts from it.
  pending_ = reply.substr(end + 1);
  reply.resize(end);
  if (reply.compare(0, 2, "ok") != 0)
    throw std::runtime_error("the peer answered " + reply + " to " + line.substr(0, 40));
  return reply.size() > 3 ? reply.substr(3) : std::string();
}

void Peer::Open() { Request("open"); }

std::map<std::string, std::string> Peer::Attributes() {
  std::map<std::string, std::string> fields;
  std::istringstream words(Request("attrs"));
  std::string word;
  while (words >> word) {
    // Splits at the first "=", so a value may contain more of them; words without one are ignored.
    const auto eq = word.find('=');
    if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

void Peer::Write(const std::vector<std::uint8_t>& bytes) { Request("write " + Hex(bytes)); }

// The timeout is kept by the peer; this side waits in recv until the answer comes.
std::vector<std::uint8_t> Peer::Take(std::size_t count, unsigned timeoutMs) {
  return FromHex(Request("take " + std::to_string(count) + " " + std::to_string(timeoutMs)));
}

void Peer::HangUp() { Request("hangup"); }
void Peer::Unlink() { Request("unlink"); }
void Peer::MoveToOtherPort() { Request("move"); }
std::string Peer::OtherPortName() {
  const char* name = std::getenv("SERIAL_PEER_OTHER_COM");
  return name != nullptr ? name : "";
}

std::vector<std::string> Peer::StartSer2net() {
  std::istringstream words(Request("ser2net"));
  std::vector<std::string> names;
  std::string word;
  while (words >> word) names.push_back(word);
  return names;
}
void Peer::StopSer2net() { Request("ser2net-stop"); }

// `done` is asked before any message is taken and again after each one, so the pump stops right at
// the message that made it true. The wait is capped at 5 ms so that a condition changed without a
// message is noticed too.
bool PumpMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (!done()) {
    const ULONGLONG now = ::GetTickCount64();
    // Asked once more, since the condition may have come true just as time ran out.
    if (now >= deadline) return done();
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
      if (done()) return true;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 5)),
                                QS_ALLINPUT);
  }
  return true;
}

bool WaitWithoutMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (!done()) {
    if (::GetTickCount64() >= deadline) return done();
    ::Sleep(1);
  }
  return true;
}

std::string WithoutTimes(std::string title) {
  const auto digit = [&title](std::size_t i) { return title[i] >= '0' && title[i] <= '9'; };
  // The replacement is also 8 characters long, so the size and the later positions stay valid: "at
  // 14:03:27" matches at 3 and becomes "at HH:MM:SS".
  for (std::size_t i = 0; i + 8 <= title.size(); ++i)
    if (digit(i) && digit(i + 1) && title[i + 2] == ':' && digit(i + 3) && digit(i + 4) && title[i + 5] == ':' &&
        digit(i + 6) && digit(i + 7))
      title.replace(i, 8, "HH:MM:SS");
  return title;
}

// Wine's ntdll exports this function; that of Windows does not.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

StderrCapture::StderrCapture() {
  char dir[MAX_PATH];
  char file[MAX_PATH];
  ::GetTempPathA(MAX_PATH, dir);
  ::GetTempFileNameA(dir, "err", 0, file);
  path_ = file;
  // Flushed before the switch, so that text buffered earlier still goes to the old destination.
  std::fflush(stderr);
  saved_ = _dup(_fileno(stderr));
  // GetTempFileNameA, given 0, has already created the file, so no create flag is needed; binary
  // mode keeps line ends as written.
  const int fd = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY);
  _dup2(fd, _fileno(stderr));
  _close(fd);
}

// The first call ends the capture: it restores stderr, reads the file and deletes it. Later calls
// return the same stored text.
std::string StderrCapture::Text() {
  if (!restored_) {
    std::fflush(stderr);
    _dup2(saved_, _fileno(stderr));
    _close(saved_);
    restored_ = true;
    std::ifstream in(path_, std::ios::binary);
    text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Closed before the delete, which would fail on Windows while this stream holds the file open.
    in.close();
    ::DeleteFileA(path_.c_str());
  }
  return text_;
}

// Restores stderr and removes the file even when the test never asked for the text.
StderrCapture::~StderrCapture() { Text(); }

// The system lets only the thread that created a window destroy it; from another thread this
// answers false.
bool DestroySystemWindow(void* window) { return ::DestroyWindow(static_cast<HWND>(window)) != 0; }
