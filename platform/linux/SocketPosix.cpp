/*
 * Opens, listens on, accepts and moves bytes through TCP and local stream sockets with the
 * system's POSIX calls. An outgoing connection runs from a name lookup on another thread through
 * an attempt at each address found, all under one deadline. A listener is bound first, and
 * AcceptWaiting then takes its connections one at a time. Descriptors made here are non-blocking
 * and close on exec, so callers pair SendSome and ReceiveSome with WaitSocket. Failures come back
 * as return values, several with the system's words in `detail`.
 */
#include "Socket.h"

#include "AbandonableCall.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// After the system headers it builds on.
#include "SocketAddress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace net {

// `timeoutMs` covers the lookup and the attempts together: with 5000, a lookup that takes 3000 ms
// leaves 2000 for connecting. `out` holds a descriptor, then owned by the caller, only when the
// answer is Connected.
ConnectOutcome ConnectTcp(const std::string& host, std::uint16_t port, int timeoutMs, Socket& out, std::string& detail,
                          const std::function<bool()>& keepWaiting) {
  out = kNoSocket;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  struct Lookup {
    int result = EAI_AGAIN;
    addrinfo* found = nullptr;
  };
  Lookup lookup;
  const std::string service = std::to_string(port);
  // `host` and `service` are captured by value because an abandoned lookup may still be running
  // after this function has returned.
  const bool answered = CallAbandonably<Lookup>(
      [host, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        Lookup l;
        l.result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &l.found);
        return l;
      },
      [](Lookup& l) {
        // A failed lookup hands over no list, so only a successful one is freed.
        if (l.result == 0) ::freeaddrinfo(l.found);
      },
      lookup, deadline, keepWaiting);
  if (!answered) {
    detail = "the name server did not answer";
    // CallAbandonably answers false both for a passed deadline and for a refusal by `keepWaiting`;
    // time still left on the clock means it was the refusal.
    return std::chrono::steady_clock::now() < deadline ? ConnectOutcome::Abandoned : ConnectOutcome::LookupTimedOut;
  }
  const int r = lookup.result;
  addrinfo* const found = lookup.found;
  if (r != 0) {
    detail = ::gai_strerror(r);
    return r == EAI_NONAME || r == EAI_FAIL || r == EAI_NODATA ? ConnectOutcome::HostNotFound : ConnectOutcome::Failed;
  }
  const auto attempt = [&](const addrinfo& a) {
    using End = ConnectAttempt::End;
    ConnectAttempt got;
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    // `got` still says NoSocket, which makes ConnectToFirst go on to the next address without
    // touching the outcome or `detail`.
    if (fd < 0) return got;
    int err = 0;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
      err = errno;
      // A non-blocking connect normally ends here, with the handshake still under way; another
      // errno is already the final result.
      if (err == EINPROGRESS) {
        // In slices, asking whether to go on between them.
        bool goOn = true;
        const int n = net::WaitInSlices(
            deadline, keepWaiting,
            [fd](int ms) {
              pollfd p{fd, POLLOUT, 0};
              int ready;
              do ready = ::poll(&p, 1, ms);
              while (ready < 0 && errno == EINTR);
              return ready;
            },
            goOn);
        if (!goOn) {
          ::close(fd);
          got.end = End::Abandoned;
          return got;
        }
        // Writability only says that the connect has ended. SO_ERROR tells how, and puts 0 in
        // `err` for success.
        socklen_t len = sizeof err;
        if (n <= 0)
          err = ETIMEDOUT;
        else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
          err = errno;
      }
    }
    if (err == 0) {
      // Small writes go out at once instead of waiting to be merged with later ones.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      got.end = End::Connected;
      got.socket = fd;
      return got;
    }
    ::close(fd);
    got.words = std::strerror(err);
    got.end = err == ECONNREFUSED ? End::Refused : err == ETIMEDOUT ? End::TimedOut : End::Failed;
    return got;
  };
  const ConnectOutcome outcome = ConnectToFirst(found, deadline, attempt, out, detail);
  ::freeaddrinfo(found);
  return outcome;
}

// Answers the bytes taken, which may be fewer than `n`, or -1; `wouldBlock` separates a full send
// buffer from a real error. MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead
// of a SIGPIPE that would end the process.
long SendSome(Socket s, const void* data, std::size_t n, bool& wouldBlock) {
  ssize_t r;
  do r = ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  wouldBlock = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<long>(r);
}

// An answer of 0 for a nonzero `n` means the peer has ended its direction; -1 with `wouldBlock`
// set means only that nothing has arrived yet.
long ReceiveSome(Socket s, void* data, std::size_t n, bool& wouldBlock) {
  ssize_t r;
  do r = ::recv(static_cast<int>(s), data, n, MSG_DONTWAIT);
  while (r < 0 && errno == EINTR);
  wouldBlock = r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  return static_cast<long>(r);
}

bool WaitSocket(Socket s, bool readable, bool writable, int timeoutMs) {
  pollfd p{static_cast<int>(s), static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0)), 0};
  int r;
  do r = ::poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  // False means the time ran out. A poll error counts as ready too, as do hang-ups, so true does
  // not promise that bytes can move.
  return r != 0;
}

void RestSocket(Socket s, int timeoutMs) {
  // Hang-ups and errors are reported unasked; POLLRDHUP adds the peer's end of its direction.
  pollfd p{static_cast<int>(s), POLLRDHUP, 0};
  while (::poll(&p, 1, timeoutMs) < 0 && errno == EINTR) {
  }
}

namespace {

// The limit leaves room for the terminating zero, which the cleared structure supplies: a 108-byte
// `sun_path` takes at most 107 bytes.
bool LocalAddress(const std::string& path, sockaddr_un& a, std::string& detail) {
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.sun_path) {
    detail = "the path is longer than " + std::to_string(sizeof a.sun_path - 1) + " bytes";
    return false;
  }
  std::memcpy(a.sun_path, path.data(), path.size());
  return true;
}

// Takes over `fd` on failure: it is closed here, after errno has been read, since close may change
// it.
bool Listen(int fd, const sockaddr* a, socklen_t size, std::string& detail) {
  if (::bind(fd, a, size) == 0 && ::listen(fd, 16) == 0) return true;
  detail = std::strerror(errno);
  ::close(fd);
  return false;
}

}  // namespace

bool ListenTcp(const std::string& address, std::uint16_t port, Socket& out, std::uint16_t& bound, std::string& detail) {
  out = kNoSocket;
  sockaddr_storage storage{};
  socklen_t size = 0;
  // Only numeric addresses are taken, so no name lookup can block here.
  if (!address::FromNumeric(address, port, storage, size)) {
    detail = "not an IP address";
    return false;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    detail = std::strerror(errno);
    return false;
  }
  // A monitor started again at once gets its port back, while the last one's connections linger.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Keeps an IPv6 listener off IPv4 traffic, so that an IPv4 listener can hold the same port
  // beside it.
  if (storage.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (!Listen(fd, reinterpret_cast<sockaddr*>(&storage), size, detail)) return false;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
  // Read back from the socket because port 0 lets the system choose one.
  bound = address::Port(storage);
  out = fd;
  return true;
}

LocalPathState ProbeLocalPath(const std::string& path, std::string& detail) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a socket is reported as NotSocket.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return LocalPathState::Absent;
    detail = std::strerror(errno);
    return LocalPathState::Unknown;
  }
  if (!S_ISSOCK(st.st_mode)) return LocalPathState::NotSocket;
  sockaddr_un a;
  if (!LocalAddress(path, a, detail)) return LocalPathState::Unknown;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    detail = std::strerror(errno);
    return LocalPathState::Unknown;
  }
  // A local connect answers at once: taken (or queued: EAGAIN) while someone listens, refused
  // once nobody does.
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int err = r == 0 ? 0 : errno;
  ::close(fd);
  if (err == 0 || err == EAGAIN || err == EINPROGRESS) return LocalPathState::Listening;
  if (err == ECONNREFUSED) return LocalPathState::Stale;
  detail = std::strerror(err);
  return LocalPathState::Unknown;
}

bool ListenLocal(const std::string& path, Socket& out, std::string& identity, std::string& detail) {
  out = kNoSocket;
  sockaddr_un a;
  if (!LocalAddress(path, a, detail)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    detail = std::strerror(errno);
    return false;
  }
  if (!Listen(fd, reinterpret_cast<sockaddr*>(&a), sizeof a, detail)) return false;
  // Taken after the bind, which creates the socket's file; before it there would be nothing to
  // identify.
  identity = LocalPathIdentity(path);
  out = fd;
  return true;
}

// Device and inode number, such as "2049:131", tell whether a path still leads to the same file or
// to another put in its place. Empty when the path cannot be examined.
std::string LocalPathIdentity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Answers kNoSocket when no connection is waiting as well as on errors, and leaves `peer`
// unchanged then.
Socket AcceptWaiting(Socket listener, std::string& peer) {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  int fd;
  do
    fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&storage), &size,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoSocket;
  peer = address::PeerName(storage);
  // An empty peer name skips the TCP option.
  if (!peer.empty()) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Ends both directions but keeps the descriptor valid, so a thread waiting on it wakes up.
// CloseSocket releases the number, which the system may reuse at once, so no other thread may
// still be using it.
void ShutdownSocket(Socket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }
void CloseSocket(Socket s) { ::close(static_cast<int>(s)); }

}  // namespace net
