// The few socket calls a network port needs, the same on POSIX systems and on Windows (winsock).
// Kept apart from win32.h: <winsock2.h> and the driver's Windows-style names do not mix in one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

enum class ConnectOutcome { Connected, HostNotFound, Refused, TimedOut, LookupTimedOut, Failed, Abandoned };

// Resolves `host` (a name, an IPv4 address or an IPv6 address without brackets) and connects to the
// first address that answers, waiting at most `timeoutMs` in all, the name lookup included (a name
// server that does not answer costs no more). While it waits it asks `keepWaiting` (when given)
// about every 20 ms, and gives up when that answers false. The socket is non-blocking and sends
// without delay (no Nagle). `detail` says the system's words for a failure.
ConnectOutcome ConnectTcp(const std::string& host, std::uint16_t port, int timeoutMs, Socket& out, std::string& detail,
                          const std::function<bool()>& keepWaiting = {});

// Non-blocking: the count sent or received; 0 from Receive when the peer has closed; -1 with
// `wouldBlock` telling whether the call only found nothing to do.
long SendSome(Socket s, const void* data, std::size_t n, bool& wouldBlock);
long ReceiveSome(Socket s, void* data, std::size_t n, bool& wouldBlock);

// Waits up to `timeoutMs` (-1: without limit) for the socket to become readable (or closed, or
// failed) or, with `writable`, to take more; false when the time ran out.
bool WaitSocket(Socket s, bool readable, bool writable, int timeoutMs);

// Sleeps up to `timeoutMs` without waking for data that arrives: only the end of the connection (the
// peer closing it, a failure, a shutdown here) cuts the sleep short, where the system reports it.
void RestSocket(Socket s, int timeoutMs);

// Reads and drops whatever input the socket holds now, without waiting.
inline void DiscardInput(Socket s) {
  char scrap[16 * 1024];
  bool wouldBlock = false;
  while (ReceiveSome(s, scrap, sizeof scrap, wouldBlock) > 0) {
  }
}

// The listening side, for a port shared with other programs. Every socket here is non-blocking.

// Listens on `address` (a numeric IPv4 or IPv6 address, IPv6 without brackets) at `port` (0: any
// free one, told in `bound`). False with the system's words in `detail`.
bool ListenTcp(const std::string& address, std::uint16_t port, Socket& out, std::uint16_t& bound, std::string& detail);

// What is at `path` for a local (unix-domain) socket: nothing, a socket someone listens on, a
// socket nobody listens on any more (left by a program that ended), or something else.
enum class LocalPathState { Absent, Listening, Stale, NotSocket, Unknown };
LocalPathState ProbeLocalPath(const std::string& path, std::string& detail);
// Listens on a local socket made at `path` (which must not exist). `identity` tells this socket's
// file apart from one put at the same path later (LocalPathIdentity). False with the system's
// words in `detail`; on a system without local sockets always false, saying so.
bool ListenLocal(const std::string& path, Socket& out, std::string& identity, std::string& detail);
// The identity of the file at `path`, empty when there is none.
std::string LocalPathIdentity(const std::string& path);

// The next connection waiting on `listener` (non-blocking, sending without delay), or kNoSocket
// when none waits. `peer` names a TCP peer ("127.0.0.1:40312", "[::1]:40312"), empty otherwise.
Socket AcceptWaiting(Socket listener, std::string& peer);

// Ends both directions, so that a thread waiting on the socket wakes; what was sent before still
// goes out. Close frees it.
void ShutdownSocket(Socket s);
void CloseSocket(Socket s);

}  // namespace net
