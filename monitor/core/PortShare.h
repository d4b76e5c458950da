// The open port shared with other programs (--share): a TCP or local socket that any number of
// clients, up to a bound, connect to. Every byte received from the port goes to each client; what
// a client sends goes to the port as typed input. Each client has a bounded queue: one that stops
// reading is dropped once its queue is full, so it never holds up the device, the window or the
// other clients. Plain C++ over non-blocking socket calls (net::), polled from the GUI thread.
#pragma once

#include "Socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TCommPortDriver;

// Where a share listens: "tcp:PORT" (on 127.0.0.1), "tcp:ADDRESS:PORT" (ADDRESS an IPv4 address,
// an IPv6 address in brackets, or localhost) or "unix:PATH".
struct TShareAddress {
  enum class TKind { Tcp, Local };
  TKind kind = TKind::Tcp;
  std::string host = "127.0.0.1";  // numeric; IPv6 without brackets
  std::uint16_t port = 0;          // 0: any free port
  std::string path;                // a local socket's
  bool Loopback() const;
  // "tcp:127.0.0.1:5555", "tcp:[::1]:5555", "unix:/tmp/board"
  std::string Describe() const;
};

// Reads `text` into `out`: empty, or what is wrong with it (words to follow "invalid value ...; ").
std::string ParseShareAddress(const std::string& text, TShareAddress& out);

// The socket calls the share makes: the system's (SystemShareSockets), or a test's.
class TShareSockets {
 public:
  virtual ~TShareSockets() = default;
  virtual net::Socket Accept(net::Socket listener, std::string& peer) = 0;
  virtual long Send(net::Socket s, const char* data, std::size_t n, bool& wouldBlock) = 0;
  virtual long Receive(net::Socket s, char* data, std::size_t n, bool& wouldBlock) = 0;
  virtual void Close(net::Socket s) = 0;
};
std::unique_ptr<TShareSockets> SystemShareSockets();

struct TShareLimits {
  std::size_t clients = 8;            // more are refused, with a line saying so
  std::size_t queueBytes = 1u << 20;  // a client with more waiting for it is dropped
  std::size_t readBytes = 4096;       // the most taken from one client at a time
};

class TPortShare {
 public:
  // Serves `listener`, a listening socket, under the name `name` ("tcp:127.0.0.1:5555").
  TPortShare(std::unique_ptr<TShareSockets> sockets, net::Socket listener, std::string name, TShareLimits limits = {});
  // Every client and the listener closed; a local socket's file removed, if it is still this one's.
  ~TPortShare();
  TPortShare(const TPortShare&) = delete;
  TPortShare& operator=(const TPortShare&) = delete;

  // Listens at `address` with the system's sockets. A local socket's path: a socket left by a
  // program that ended is replaced; one someone listens on, or anything that is not a socket, is
  // refused. Null with `error` saying why ("unix:/tmp/x: exists and is not a socket; ...").
  static std::unique_ptr<TPortShare> Open(const TShareAddress& address, std::string& error);

  // Where the share's lines go ("share: client 127.0.0.1:40312 connected (1 of 8)").
  std::function<void(const std::string& line)> OnMessage;
  // How many typed bytes the port takes now (0: none, e.g. while it is not open: what clients
  // send is left unread, so their writers wait, and nothing of it is lost), and where they go.
  std::function<std::size_t()> PortRoom;
  std::function<void(std::string_view bytes)> ToPort;

  // Shares `driver`: every delivery reaches the clients after the handler `driver` has now (the
  // window's, a terminal face's), and their input goes to `send` (the window's SendToPort) as the
  // driver's output queue has room for it (TypedInputRoom).
  void Serve(TCommPortDriver& driver, std::function<void(std::string_view bytes)> send);

  // The lines that say where the share listens, and a warning when that is not loopback.
  void Announce();
  // Bytes received from the port: queued for every client, and sent on as its socket takes them:
  // at once, or, with SendSoon set, once the tick that delivered them is over (SendQueued), so that
  // a tick's many deliveries cost each client one send; a queue past FlushBytes goes at once.
  void Received(const void* data, std::size_t size);
  // Asked once after the first delivery that waits for SendQueued: the face calls it as soon as the
  // GUI thread is back in its event loop. Unset: every delivery is sent at once.
  std::function<void()> SendSoon;
  void SendQueued();
  static constexpr std::size_t FlushBytes = 64 * 1024;
  // What a poll of the GUI thread does: new clients accepted, queues sent on, clients' input read.
  void Poll();

  std::size_t ClientCount() const { return FClients.size(); }
  // The listening socket: readable when a client waits to be accepted (a face may wait on it
  // instead of polling while there are no clients).
  net::Socket Listener() const { return FListener; }
  const std::string& Name() const { return FName; }

 private:
  struct TClient {
    net::Socket socket;
    std::string peer;   // in lines: "127.0.0.1:40312", "3" (a local socket's, counted)
    std::string queue;  // what waits for it from `head` on
    std::size_t head = 0;
    bool gone = false;
    std::size_t Waiting() const { return queue.size() - head; }
  };

  void Accept();
  // Sends what the socket takes now; false when the client has gone.
  bool Flush(TClient& client);
  void ReadFrom(TClient& client);
  void Drop(TClient& client, const std::string& why);
  void RemoveGone();
  void Tell(const std::string& line) const;

  std::unique_ptr<TShareSockets> FSockets;
  net::Socket FListener;
  std::string FName;
  TShareLimits FLimits;
  std::vector<TClient> FClients;
  std::size_t FLocalCount = 0;
  std::vector<char> FReadBuffer;
  bool FSendAsked = false;
  int FReading = 0;        // inside Poll's round of the clients' input
  std::string FWarning;    // said by Announce
  std::string FLocalPath;  // a local socket's file, removed at the end
  std::string FLocalIdentity;
};

// How many typed bytes `driver` takes now for a client's input: what its output queue has room
// for, at least a little (SendData waits for room) and at most `most`; 0 while the port is closed.
std::size_t TypedInputRoom(TCommPortDriver& driver, std::size_t most);

// "512 bytes", "64 KiB", "1 MiB", "1.5 MiB"
std::string SizeInWords(std::size_t bytes);
