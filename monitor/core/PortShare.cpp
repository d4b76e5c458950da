/*
 * Carries bytes both ways between one open port and the clients of a listening socket.
 * ParseShareAddress turns text into an address, Open makes a listening share of it, and Serve ties
 * that share to a driver. From then on Received appends each delivery to the clients' queues and
 * Flush moves the queues into the sockets, while Poll accepts, flushes and reads input through to
 * ToPort. Drop closes a client's socket at once but only marks its entry; RemoveGone erases marked
 * entries once no reading round is running, which keeps loops over FClients valid. Nothing here
 * locks, so the calls belong on one thread.
 */
#include "PortShare.h"

#include "CPDrv.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

namespace {

constexpr std::size_t kLeastTypedRoom = 64;  // read even when the output queue is full: SendData waits for room
// Bounds the time one poll spends on new connections. With room for 8 clients and 20 waiting, the
// first poll connects 8 and refuses 8; the last 4 stay with the listener until the next.
constexpr std::size_t kMostAcceptsPerPoll = 16;
constexpr std::size_t kLongestLocalPath = 107;  // sockaddr_un's sun_path, with its terminating zero

// An IPv4 address in dotted decimal ("127.0.0.1"): its four bytes.
bool ParseIpv4(const std::string& text, std::array<std::uint8_t, 4>& out) {
  std::size_t at = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Stops after three digits, so in "1234" the 4 is left over and fails the test for a '.' or
    // for the end of the text.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
      value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    // A leading zero is refused because some parsers read such a part as octal: "010" could mean
    // 10 or 8. A plain "0" passes. `out` may be partly written when this fails.
    if (at == start || value > 255 || (at - start > 1 && text[start] == '0')) return false;
    out[part] = static_cast<std::uint8_t>(value);
  }
  return at == text.size();
}

// An IPv6 address in its text forms ("::1", "fe80::1", "::ffff:127.0.0.1"): its sixteen bytes.
bool ParseIpv6(const std::string& text, std::array<std::uint8_t, 16>& out) {
  std::vector<std::uint16_t> head, tail;
  bool gap = false;
  // Groups before the "::" collect in `head`, those after it in `tail`; the zeros between them are
  // filled in once both lengths are known.
  std::vector<std::uint16_t>* groups = &head;
  std::size_t at = 0;
  if (text.rfind("::", 0) == 0) {
    gap = true;
    groups = &tail;
    at = 2;
  }
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(':', at), text.size());
    const std::string group = text.substr(at, end - at);
    if (group.find('.') != std::string::npos) {
      // A last group of IPv4 form fills two.
      std::array<std::uint8_t, 4> v4{};
      if (end != text.size() || !ParseIpv4(group, v4)) return false;
      groups->push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1]));
      groups->push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
      at = end;
      break;
    }
    if (group.empty() || group.size() > 4 || group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    groups->push_back(static_cast<std::uint16_t>(std::stoul(group, nullptr, 16)));
    at = end;
    if (at == text.size()) break;
    ++at;  // the ':'
    // The first ':' has just been skipped, so a second one here is the "::" gap. It may end the
    // text ("fe80::"), and a second gap is refused because the zeros could not be divided between
    // the two.
    if (at < text.size() && text[at] == ':') {
      if (gap) return false;
      gap = true;
      groups = &tail;
      ++at;
    } else if (at == text.size()) {
      return false;  // a lone ':' at the end
    }
  }
  const std::size_t count = head.size() + tail.size();
  // A gap must stand for at least one group, so at most 7 may be written out; without a gap all 8
  // are needed.
  if (gap ? count > 7 : count != 8) return false;
  std::vector<std::uint16_t> all = head;
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xFF);
  }
  return true;
}

class SystemSockets final : public TShareSockets {
 public:
  net::Socket Accept(net::Socket listener, std::string& peer) override { return net::AcceptWaiting(listener, peer); }
  long Send(net::Socket s, const char* data, std::size_t n, bool& wouldBlock) override {
    return net::SendSome(s, data, n, wouldBlock);
  }
  long Receive(net::Socket s, char* data, std::size_t n, bool& wouldBlock) override {
    return net::ReceiveSome(s, data, n, wouldBlock);
  }
  void Close(net::Socket s) override { net::CloseSocket(s); }
};

}  // namespace

bool TShareAddress::Loopback() const {
  if (kind == TKind::Local) return true;
  std::array<std::uint8_t, 4> v4{};
  if (ParseIpv4(host, v4)) return v4[0] == 127;
  std::array<std::uint8_t, 16> v6{};
  if (!ParseIpv6(host, v6)) return false;
  // Ten zero bytes begin both forms that count: an IPv4 address mapped into IPv6 (then ff ff and
  // the four bytes), judged by its 127, and ::1, whose bytes 10 to 14 are zero too.
  const bool zeros10 = std::all_of(v6.begin(), v6.begin() + 10, [](std::uint8_t b) { return b == 0; });
  const bool mapped = zeros10 && v6[10] == 0xFF && v6[11] == 0xFF;
  if (mapped) return v6[12] == 127;
  return zeros10 && std::all_of(v6.begin() + 10, v6.end() - 1, [](std::uint8_t b) { return b == 0; }) && v6[15] == 1;
}

std::string TShareAddress::Describe() const {
  if (kind == TKind::Local) return "unix:" + path;
  const bool v6 = host.find(':') != std::string::npos;
  return "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ParseShareAddress(const std::string& text, TShareAddress& out) {
  static const char kForms[] = "give tcp:PORT, tcp:ADDRESS:PORT or unix:PATH";
  // Starts from the defaults, so "tcp:5555" keeps the host 127.0.0.1. On an error `out` may be
  // left half filled; use it only when the returned string is empty.
  out = TShareAddress{};
  if (text.rfind("unix:", 0) == 0) {
    out.kind = TShareAddress::TKind::Local;
    out.path = text.substr(5);
    if (out.path.empty()) return "give the path of the socket after unix:";
    if (out.path.size() > kLongestLocalPath)
      return "a socket's path is at most " + std::to_string(kLongestLocalPath) + " bytes long";
    if (out.path.find('\0') != std::string::npos) return "the path holds a zero byte";
    return {};
  }
  if (text.rfind("tcp:", 0) != 0) return kForms;
  const std::string rest = text.substr(4);
  std::string portText = rest;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    // The "]" must be followed by ":", so "tcp:[::1]" without a port gets the list of forms.
    if (close == std::string::npos || rest.compare(close, 2, "]:") != 0) return kForms;
    out.host = rest.substr(1, close - 1);
    std::array<std::uint8_t, 16> v6{};
    if (!ParseIpv6(out.host, v6)) return "\"" + out.host + "\" is not an IPv6 address";
    portText = rest.substr(close + 2);
  } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
    // Split at the last colon: "tcp:::1:5555" gives the host "::1", whose own colons lead to the
    // advice about brackets.
    out.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
    std::array<std::uint8_t, 4> v4{};
    if (out.host == "localhost")
      out.host = "127.0.0.1";
    else if (out.host.find(':') != std::string::npos)
      return "put an IPv6 address in brackets: tcp:[::1]:PORT";
    else if (!ParseIpv4(out.host, v4))
      return "\"" + out.host + "\" is not an IP address (names other than localhost are not taken)";
  }
  // The tests for length and digits come before std::stoul, which would throw on empty text or a
  // number too large for it; five digits reach 99999 at most.
  if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(portText) > 65535)
    return "the port is a number from 0 (any free one) to 65535";
  out.port = static_cast<std::uint16_t>(std::stoul(portText));
  return {};
}

std::unique_ptr<TShareSockets> SystemShareSockets() { return std::make_unique<SystemSockets>(); }

TPortShare::TPortShare(std::unique_ptr<TShareSockets> sockets, net::Socket listener, std::string name,
                       TShareLimits limits)
    : FSockets(std::move(sockets)), FListener(listener), FName(std::move(name)), FLimits(limits) {}

TPortShare::~TPortShare() {
  for (const TClient& client : FClients) FSockets->Close(client.socket);
  FSockets->Close(FListener);
  // Another program's socket put there since (after removing this one) stays.
  if (!FLocalPath.empty() && net::LocalPathIdentity(FLocalPath) == FLocalIdentity) {
    std::error_code ignored;
    std::filesystem::remove(FLocalPath, ignored);
  }
}

std::unique_ptr<TPortShare> TPortShare::Open(const TShareAddress& address, std::string& error) {
  net::Socket listener = net::kNoSocket;
  std::string detail;
  if (address.kind == TShareAddress::TKind::Tcp) {
    std::uint16_t bound = 0;
    if (!net::ListenTcp(address.host, address.port, listener, bound, detail)) {
      error = address.Describe() + ": " + detail;
      return nullptr;
    }
    TShareAddress named = address;
    // When port 0 was asked for, the name carries the port really bound, so that clients can be
    // told where to connect.
    named.port = bound;
    auto share = std::make_unique<TPortShare>(SystemShareSockets(), listener, named.Describe());
    // Kept for Announce, since OnMessage cannot be set before the share has been returned.
    if (!address.Loopback())
      share->FWarning = "share: warning: " + share->FName +
                        " is not a loopback address: anyone who can reach this machine there can read and "
                        "write the port";
    return share;
  }
  const std::string& path = address.path;
  const std::string name = address.Describe();
  switch (net::ProbeLocalPath(path, detail)) {
    case net::LocalPathState::Absent: break;
    case net::LocalPathState::Stale: {
      // Left by a monitor (or another program) that ended without removing it: nobody listens.
      std::error_code failed;
      // A false result without an error means the file was already gone, which serves as well as
      // removing it.
      if (!std::filesystem::remove(path, failed) && failed) {
        error = name + ": cannot replace the socket nobody listens on: " + failed.message();
        return nullptr;
      }
      break;
    }
    case net::LocalPathState::Listening:
      error = name + ": another program is listening on this socket; give another path";
      return nullptr;
    case net::LocalPathState::NotSocket:
      error = name + ": exists and is not a socket; it is left as it is: give another path";
      return nullptr;
    case net::LocalPathState::Unknown: error = name + ": " + detail; return nullptr;
  }
  std::string identity;
  if (!net::ListenLocal(path, listener, identity, detail)) {
    error = name + ": " + detail;
    return nullptr;
  }
  auto share = std::make_unique<TPortShare>(SystemShareSockets(), listener, name);
  // Set only once listening has succeeded: the destructor removes the file at this path, and a
  // failed Open must not touch another program's.
  share->FLocalPath = path;
  share->FLocalIdentity = identity;
  return share;
}

void TPortShare::Serve(TCommPortDriver& driver, std::function<void(std::string_view bytes)> send) {
  PortRoom = [&driver, most = FLimits.readBytes] { return TypedInputRoom(driver, most); };
  ToPort = std::move(send);
  // The handler in place is kept and runs first. A second Serve on the same driver would wrap this
  // one too and queue every byte twice. The driver is held by reference and the share by `this`,
  // so both must outlive the deliveries.
  const TReceiveDataEvent shown = driver.OnReceiveData();
  driver.SetOnReceiveData([this, shown](TObject* sender, const void* data, std::uint32_t size) {
    if (shown) shown(sender, data, size);
    Received(data, size);
  });
}

void TPortShare::Tell(const std::string& line) const {
  if (OnMessage) OnMessage(line);
}

void TPortShare::Announce() {
  Tell("share: listening on " + FName + " (at most " + std::to_string(FLimits.clients) + " clients)");
  if (!FWarning.empty()) Tell(FWarning);
}

void TPortShare::Received(const void* data, std::size_t size) {
  if (size == 0) return;
  bool later = false;
  for (TClient& client : FClients) {
    if (client.gone) continue;
    // The limit counts the new bytes too: with 1048576 allowed, 1048000 waiting and 1000 arriving
    // drop the client, while reaching the limit exactly does not. A single delivery above the
    // limit drops even a client with an empty queue.
    if (client.Waiting() + size > FLimits.queueBytes) {
      Drop(client, "dropped: not reading (" + SizeInWords(client.Waiting() + size) + " waiting)");
      continue;
    }
    // Sent on from where it waits: the queue is compacted only when most of it has gone.
    if (client.head > 0 && client.head >= client.queue.size() / 2) {
      client.queue.erase(0, client.head);
      client.head = 0;
    }
    client.queue.append(static_cast<const char*>(data), size);
    if (!SendSoon || client.Waiting() >= FlushBytes)
      Flush(client);
    else
      later = true;
  }
  RemoveGone();
  if (later && !FSendAsked) {
    // Set before the call: if SendSoon runs SendQueued directly, the flag is cleared there, and
    // setting it afterwards would block later requests.
    FSendAsked = true;
    SendSoon();
  }
}

void TPortShare::SendQueued() {
  FSendAsked = false;
  for (TClient& client : FClients)
    if (!client.gone) Flush(client);
  RemoveGone();
}

void TPortShare::Poll() {
  // Comes before the round below because push_back may move the entries, and ReadFrom holds a
  // reference to one.
  Accept();
  // By index, and the gone removed only afterwards: a client's input goes to the port, and the
  // send may come back here with a delivery.
  ++FReading;
  for (std::size_t i = 0; i < FClients.size(); ++i)
    if (!FClients[i].gone && Flush(FClients[i])) ReadFrom(FClients[i]);
  // A count, not a flag: a Poll nested in this one leaves it above zero, so the entries stay in
  // place until the outermost round ends.
  --FReading;
  RemoveGone();
}

void TPortShare::Accept() {
  for (std::size_t i = 0; i < kMostAcceptsPerPoll; ++i) {
    std::string peer;
    const net::Socket s = FSockets->Accept(FListener, peer);
    if (s == net::kNoSocket) return;
    // A local socket's client has no address to show, so it gets the next number; refused ones use
    // up a number too.
    if (peer.empty()) peer = std::to_string(++FLocalCount);
    if (FClients.size() >= FLimits.clients) {
      const std::string why =
          "refused: " + std::to_string(FLimits.clients) + " clients are connected, the most " + FName + " takes";
      const std::string line = "monitor: share: " + why + "\r\n";
      bool wouldBlock = false;
      // Tried once, with the result ignored: the socket is closed next whether or not the line was
      // taken.
      FSockets->Send(s, line.data(), line.size(), wouldBlock);
      FSockets->Close(s);
      Tell("share: client " + peer + " " + why);
      continue;
    }
    FClients.push_back(TClient{s, peer, {}, 0, false});
    Tell("share: client " + peer + " connected (" + std::to_string(FClients.size()) + " of " +
         std::to_string(FLimits.clients) + ")");
  }
}

bool TPortShare::Flush(TClient& client) {
  while (client.Waiting() > 0) {
    bool wouldBlock = false;
    const long sent = FSockets->Send(client.socket, client.queue.data() + client.head, client.Waiting(), wouldBlock);
    // A full socket is no failure. If 600 of 1000 bytes went, `head` is 600 and 400 wait for the
    // next flush.
    if (sent < 0 && wouldBlock) return true;
    // Zero counts as gone as well; going on without progress would loop forever.
    if (sent <= 0) {
      Drop(client, "left");
      return false;
    }
    client.head += static_cast<std::size_t>(sent);
  }
  // Both are reset together: an empty queue with an old `head` would make Waiting() wrap round to
  // a huge number.
  client.queue.clear();
  client.head = 0;
  return true;
}

void TPortShare::ReadFrom(TClient& client) {
  const std::size_t room = PortRoom ? std::min(PortRoom(), FLimits.readBytes) : 0;
  // Must return before Receive: asking for zero bytes can yield 0, which below means that the
  // client has left.
  if (room == 0) return;
  FReadBuffer.resize(std::max(FReadBuffer.size(), room));
  bool wouldBlock = false;
  const long got = FSockets->Receive(client.socket, FReadBuffer.data(), room, wouldBlock);
  if (got < 0 && wouldBlock) return;
  if (got <= 0) {
    Drop(client, "left");
    return;
  }
  // The view points into FReadBuffer, which the next read overwrites, so ToPort has to use or copy
  // the bytes before it returns.
  if (ToPort) ToPort(std::string_view(FReadBuffer.data(), static_cast<std::size_t>(got)));
}

void TPortShare::Drop(TClient& client, const std::string& why) {
  // Marked before Tell, so that code reached from OnMessage already skips this client; the mark
  // also keeps the loops from using the closed socket again.
  client.gone = true;
  FSockets->Close(client.socket);
  Tell("share: client " + client.peer + " " + why);
}

void TPortShare::RemoveGone() {
  if (FReading > 0) return;
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(), [](const TClient& c) { return c.gone; }),
                 FClients.end());
}

std::size_t TypedInputRoom(TCommPortDriver& driver, std::size_t most) {
  if (!driver.Connected()) return 0;
  // With `most` at 4096, free space of 0 gives 64, 1000 gives 1000 and 10000 gives 4096.
  // std::clamp requires `most` to be no less than kLeastTypedRoom.
  return std::clamp<std::size_t>(driver.FreeOutputSpace(), kLeastTypedRoom, most);
}

std::string SizeInWords(std::size_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const bool mebi = bytes >= 1024 * 1024;
  const double value = static_cast<double>(bytes) / (mebi ? 1024.0 * 1024.0 : 1024.0);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string words = text;
  // 65536 prints as "64.0" and becomes "64 KiB"; 1536 stays "1.5 KiB". Just under a mebibyte,
  // 1048575 rounds to "1024 KiB".
  if (words.size() > 2 && words.compare(words.size() - 2, 2, ".0") == 0) words.erase(words.size() - 2);
  return words + (mebi ? " MiB" : " KiB");
}
