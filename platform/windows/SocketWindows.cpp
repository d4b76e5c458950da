/*
 * Opens, accepts, reads, writes and waits on TCP sockets through Winsock, behind functions that
 * take the platform-neutral Socket type. ConnectTcp looks a host up and tries its addresses under
 * one deadline, while ListenTcp and AcceptWaiting serve the incoming side. Sockets leave here set
 * non-blocking, so SendSome and ReceiveSome report "would block" and callers use WaitSocket or
 * RestSocket between tries. Both ConnectTcp and ListenTcp start Winsock first; the other calls
 * rely on a socket that one of them led to. Requests for local sockets are answered with a fixed
 * refusal.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "Socket.h"

#include "AbandonableCall.h"
#include "SocketAddress.h"  // after <winsock2.h> and <ws2tcpip.h>, which it builds on

#include <algorithm>
#include <chrono>

namespace net {

namespace {

// Winsock is started once for the process and left running: it ends with the process.
bool StartWinsock() {
  // The static is initialised once, even with several threads calling. A failed start is
  // remembered too, so later calls do not try again.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The system's text for an error code, without its closing full stop and line break, so that it
// can stand inside a longer message. A code the system has no text for gives, for example, "error
// 12345".
std::string Words(int code) {
  char* text = nullptr;
  ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string words = text != nullptr ? text : "error " + std::to_string(code);
  // FormatMessageA allocated this buffer itself, so it is released with LocalFree, after the copy
  // above.
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  return words;
}

}  // namespace

ConnectOutcome ConnectTcp(const std::string& host, std::uint16_t port, int timeoutMs, Socket& out, std::string& detail,
                          const std::function<bool()>& keepWaiting) {
  out = kNoSocket;
  if (!StartWinsock()) {
    detail = "the network is not available";
    return ConnectOutcome::Failed;
  }
  // One deadline covers the lookup and every address: with 5000 ms, a lookup that takes 2000 ms
  // leaves 3000 ms for all the connection attempts together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  struct Lookup {
    // Starts as an error, so that a result never filled in cannot pass for a successful lookup.
    int error = WSATRY_AGAIN;  // 0 once found
    addrinfo* found = nullptr;
  };
  Lookup lookup;
  const std::string service = std::to_string(port);
  // The host and service are captured by value, so the lookup does not depend on this function's
  // variables. The second callable frees an address list.
  const bool answered = CallAbandonably<Lookup>(
      [host, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        Lookup l;
        // The error is read inside the same callable because Winsock keeps the last error per
        // thread.
        l.error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &l.found) == 0 ? 0 : ::WSAGetLastError();
        return l;
      },
      [](Lookup& l) {
        if (l.error == 0) ::freeaddrinfo(l.found);
      },
      lookup, deadline, keepWaiting);
  if (!answered) {
    detail = "the name server did not answer";
    // The clock tells the two cases apart: with a 5000 ms limit, giving up after 1200 ms is
    // Abandoned, while reaching the limit is LookupTimedOut.
    return std::chrono::steady_clock::now() < deadline ? ConnectOutcome::Abandoned : ConnectOutcome::LookupTimedOut;
  }
  addrinfo* const found = lookup.found;
  if (lookup.error != 0) {
    const int err = lookup.error;
    detail = Words(err);
    return err == WSAHOST_NOT_FOUND || err == WSANO_DATA ? ConnectOutcome::HostNotFound : ConnectOutcome::Failed;
  }
  // Tries one address. The socket is handed on only when connected; every other path that opened
  // one closes it.
  const auto attempt = [&](const addrinfo& a) {
    using End = ConnectAttempt::End;
    ConnectAttempt got;
    const SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) return got;
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    int err = 0;
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
      err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        // In slices, asking whether to go on between them.
        bool goOn = true;
        const int n = net::WaitInSlices(
            deadline, keepWaiting,
            [s](int ms) {
              // Winsock reports a failed connection in the exception set, not as writable. Without
              // that set, a refused connection would be noticed only at the deadline.
              fd_set writable, failed;
              FD_ZERO(&writable);
              FD_ZERO(&failed);
              FD_SET(s, &writable);
              FD_SET(s, &failed);
              timeval tv{0, static_cast<long>(ms) * 1000};
              return ::select(0, nullptr, &writable, &failed, &tv);
            },
            goOn);
        if (!goOn) {
          ::closesocket(s);
          got.end = End::Abandoned;
          return got;
        }
        // Being selected does not say whether the connection succeeded: SO_ERROR does, and it
        // replaces WSAEWOULDBLOCK in err with 0 on success.
        int len = sizeof err;
        if (n <= 0)
          err = WSAETIMEDOUT;
        else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
          err = ::WSAGetLastError();
      }
    }
    if (err == 0) {
      BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      got.end = End::Connected;
      got.socket = static_cast<Socket>(s);
      return got;
    }
    ::closesocket(s);
    got.words = Words(err);
    got.end = err == WSAECONNREFUSED ? End::Refused : err == WSAETIMEDOUT ? End::TimedOut : End::Failed;
    return got;
  };
  const ConnectOutcome outcome = ConnectToFirst(found, deadline, attempt, out, detail);
  ::freeaddrinfo(found);
  return outcome;
}

long SendSome(Socket s, const void* data, std::size_t n, bool& wouldBlock) {
  const int r = ::send(static_cast<SOCKET>(s), static_cast<const char*>(data), static_cast<int>(n), 0);
  // A result of -1 is a real failure only when wouldBlock is false.
  wouldBlock = r == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
  return r == SOCKET_ERROR ? -1 : r;
}

// Returns 0 when the peer has closed its sending side, which differs from -1 with wouldBlock set,
// where data may still come.
long ReceiveSome(Socket s, void* data, std::size_t n, bool& wouldBlock) {
  const int r = ::recv(static_cast<SOCKET>(s), static_cast<char*>(data), static_cast<int>(n), 0);
  wouldBlock = r == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
  return r == SOCKET_ERROR ? -1 : r;
}

bool WaitSocket(Socket s, bool readable, bool writable, int timeoutMs) {
  fd_set read, write, failed;
  FD_ZERO(&read);
  FD_ZERO(&write);
  FD_ZERO(&failed);
  if (readable) FD_SET(static_cast<SOCKET>(s), &read);
  if (writable) FD_SET(static_cast<SOCKET>(s), &write);
  // Always watched, which also keeps one set non-empty: Winsock's select fails at once when no set
  // holds a socket.
  FD_SET(static_cast<SOCKET>(s), &failed);
  // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // A negative timeout waits without limit. Only a time-out gives false; a failed socket or a
  // failing select gives true, leaving the next send or receive to show the error.
  return ::select(0, &read, &write, &failed, timeoutMs < 0 ? nullptr : &tv) != 0;
}

void RestSocket(Socket s, int timeoutMs) {
  // Only the failure set: a failed connection ends the sleep, data does not.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(static_cast<SOCKET>(s), &failed);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::select(0, nullptr, nullptr, &failed, &tv);
}

bool ListenTcp(const std::string& address, std::uint16_t port, Socket& out, std::uint16_t& bound, std::string& detail) {
  out = kNoSocket;
  if (!StartWinsock()) {
    detail = "the network is not available";
    return false;
  }
  sockaddr_storage storage{};
  int size = 0;
  if (!address::FromNumeric(address, port, storage, size)) {
    detail = "not an IP address";
    return false;
  }
  const SOCKET s = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    detail = Words(::WSAGetLastError());
    return false;
  }
  // No other program may take the same port beside this one (Windows would let it by default).
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  // The exclusive option must be set before bind to have effect.
  if (::bind(s, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(s, 16) != 0) {
    detail = Words(::WSAGetLastError());
    ::closesocket(s);
    return false;
  }
  ::getsockname(s, reinterpret_cast<sockaddr*>(&storage), &size);
  // Read back from the socket because port 0 lets the system choose one.
  bound = address::Port(storage);
  out = static_cast<Socket>(s);
  return true;
}

namespace {

const char kNoLocalSockets[] = "local sockets (unix:) are not available in the Windows monitor; share over tcp:PORT";

}  // namespace

// Local sockets would need Windows 10 1803 or later and are missing under Wine, where this build is
// tested: the Windows monitor shares over TCP only.
LocalPathState ProbeLocalPath(const std::string&, std::string& detail) {
  detail = kNoLocalSockets;
  return LocalPathState::Unknown;
}

bool ListenLocal(const std::string&, Socket& out, std::string&, std::string& detail) {
  out = kNoSocket;
  detail = kNoLocalSockets;
  return false;
}

std::string LocalPathIdentity(const std::string&) { return {}; }

// Gives kNoSocket both when nobody is waiting and when accept fails; peer is then left unchanged.
Socket AcceptWaiting(Socket listener, std::string& peer) {
  sockaddr_storage storage{};
  int size = sizeof storage;
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&storage), &size);
  if (s == INVALID_SOCKET) return kNoSocket;
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  peer = address::PeerName(storage);
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<Socket>(s);
}

// Ends both directions but keeps the handle, which still needs CloseSocket.
void ShutdownSocket(Socket s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }
void CloseSocket(Socket s) { ::closesocket(static_cast<SOCKET>(s)); }

}  // namespace net
