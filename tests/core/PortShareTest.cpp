// The shared port's server on scripted sockets: every byte to every client in order across short
// sends, a client that stops reading dropped at its queue's bound while the others get everything,
// the client bound, clients' input as the port has room for it, and the addresses --share takes.
#include "PortShare.h"

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Sockets the test plays: each takes at most `takes` bytes per send (0: full, would block), and
// has `input` for the share to read.
struct FakePeer {
  std::string peer;
  std::string received;
  // The largest possible value means no limit, so by default one send takes all it is offered.
  std::size_t takes = std::numeric_limits<std::size_t>::max();
  std::string input;
  bool hungUp = false;  // its reads end (0)
  bool broken = false;  // its sends fail
  bool closed = false;
  // Counts calls that would block too, so a count of 0 shows that the share did not even try this
  // socket.
  int reads = 0;
  int sends = 0;
};

// The share owns this object, so the peers and the waiting queue live in the fixture and are
// reached by pointer. The tests can then change and inspect them while the share runs, and both
// must outlive it.
class FakeSockets final : public TShareSockets {
 public:
  std::map<net::Socket, FakePeer>* peers;
  std::deque<net::Socket>* waiting;

  // Hands out clients in the order they were queued; kNoSocket tells the share that nobody is
  // waiting. One Poll can take in several clients this way.
  net::Socket Accept(net::Socket, std::string& peer) override {
    if (waiting->empty()) return net::kNoSocket;
    const net::Socket s = waiting->front();
    waiting->pop_front();
    peer = (*peers)[s].peer;
    return s;
  }
  long Send(net::Socket s, const char* data, std::size_t n, bool& wouldBlock) override {
    FakePeer& p = (*peers)[s];
    ++p.sends;
    wouldBlock = false;
    // Two results share the value -1: with wouldBlock false the connection has failed, with
    // wouldBlock true it is merely full and the bytes have to wait.
    if (p.broken) return -1;
    const std::size_t taken = std::min(n, p.takes);
    if (taken == 0) {
      wouldBlock = true;
      return -1;
    }
    p.received.append(data, taken);
    return static_cast<long>(taken);
  }
  long Receive(net::Socket s, char* data, std::size_t n, bool& wouldBlock) override {
    FakePeer& p = (*peers)[s];
    ++p.reads;
    wouldBlock = false;
    if (p.input.empty()) {
      // Checked only once the input is used up, so bytes sent before a hang-up are still read
      // first, as on a real TCP connection.
      if (p.hungUp) return 0;
      wouldBlock = true;
      return -1;
    }
    const std::size_t taken = std::min(n, p.input.size());
    p.input.copy(data, taken);
    p.input.erase(0, taken);
    return static_cast<long>(taken);
  }
  // Only marks the peer. Its received bytes stay, so a test can still check what a dropped or
  // refused client got.
  void Close(net::Socket s) override { (*peers)[s].closed = true; }
};

// Kept apart from the client numbers, which count up from 1 in Connect.
constexpr net::Socket kListener = 100;

class PortShareTest : public ::testing::Test {
 protected:
  // A test that needs other limits calls this again, which replaces the share from SetUp. The
  // callbacks belong to the share, so they are set anew each time. Call it before the Poll that
  // accepts clients, since accepted ones stay with the old share.
  void Make(TShareLimits limits) {
    auto sockets = std::make_unique<FakeSockets>();
    sockets->peers = &peers;
    sockets->waiting = &waiting;
    share = std::make_unique<TPortShare>(std::move(sockets), kListener, "tcp:127.0.0.1:5555", limits);
    share->OnMessage = [this](const std::string& line) { lines.push_back(line); };
    // Reads the member at each call, so a test changes the port's room just by assigning to it.
    share->PortRoom = [this] { return room; };
    share->ToPort = [this](std::string_view bytes) { toPort += bytes; };
  }
  void SetUp() override { Make({}); }
  // Only queues the client: it counts as connected, and gets bytes, after the next Poll has
  // accepted it.
  net::Socket Connect(const std::string& peer) {
    const net::Socket s = next++;
    peers[s].peer = peer;
    waiting.push_back(s);
    return s;
  }
  // Plays a delivery from the serial port, which the share passes on to its clients; what clients
  // send goes the other way, through ToPort.
  void Receive(const std::string& bytes) { share->Received(bytes.data(), bytes.size()); }

  // Declared before the share, and so destroyed after it: the share closes its remaining clients
  // as it goes, and that writes to this map.
  std::map<net::Socket, FakePeer> peers;
  std::deque<net::Socket> waiting;
  std::unique_ptr<TPortShare> share;
  std::vector<std::string> lines;
  std::size_t room = 4096;
  std::string toPort;
  net::Socket next = 1;
};

TEST_F(PortShareTest, EveryClientGetsEveryByteInOrderAcrossShortSends) {
  const net::Socket a = Connect("127.0.0.1:40001");
  const net::Socket b = Connect("127.0.0.1:40002");
  share->Poll();
  ASSERT_EQ(share->ClientCount(), 2u);
  peers[b].takes = 3;  // a slow reader: a few bytes per send
  std::string all;
  for (int i = 0; i < 50; ++i) {
    const std::string piece = "line " + std::to_string(i) + "\r\n";
    all += piece;
    Receive(piece);
    // Takes effect from the next piece: after piece 0 the socket is full for pieces 1 to 3, then
    // pieces 4 to 7 meet short sends again. The last piece, 49, leaves it full, which is why the
    // limit is lifted after the loop.
    if (i % 7 == 0) peers[b].takes = 0;  // now and then full for a while
    if (i % 7 == 3) peers[b].takes = 3;
  }
  peers[b].takes = std::numeric_limits<std::size_t>::max();
  share->Poll();
  EXPECT_EQ(peers[a].received, all);
  EXPECT_EQ(peers[b].received, all);
  // Still the last message after all 50 pieces: waiting for a slow client is not reported.
  EXPECT_EQ(lines.back(), "share: client 127.0.0.1:40002 connected (2 of 8)");
}

TEST_F(PortShareTest, AClientThatStopsReadingIsDroppedAtItsBoundAndTheOthersGetEverything) {
  Make({8, 1000, 4096});
  const net::Socket stalled = Connect("127.0.0.1:40312");
  const net::Socket reader = Connect("127.0.0.1:40313");
  share->Poll();
  peers[stalled].takes = 0;
  const std::string block(100, 'x');
  for (int i = 0; i < 10; ++i) Receive(block);  // 1000 bytes wait: just within the bound
  EXPECT_FALSE(peers[stalled].closed);
  // The byte that makes it 1001 against a bound of 1000. The drop happens within this delivery,
  // with no Poll needed.
  Receive("y");
  EXPECT_TRUE(peers[stalled].closed);
  EXPECT_EQ(share->ClientCount(), 1u);
  EXPECT_EQ(lines.back(), "share: client 127.0.0.1:40312 dropped: not reading (1001 bytes waiting)");
  Receive("z");
  // The reader also has the "y" of the very delivery in which the other client was dropped.
  EXPECT_EQ(peers[reader].received, std::string(1000, 'x') + "yz");
  EXPECT_EQ(peers[stalled].received, "");
}

TEST_F(PortShareTest, WithSendSoonATicksDeliveriesGoInOneSendAndABigQueueAtOnce) {
  int asked = 0;
  // With this callback set, a delivery is queued and the share asks to be called back through
  // SendQueued; without it, as in the other tests here, deliveries are sent straight away.
  share->SendSoon = [&] { ++asked; };
  const net::Socket a = Connect("127.0.0.1:1");
  share->Poll();
  peers[a].sends = 0;
  for (int i = 0; i < 10; ++i) Receive("0123456789");
  // Ten deliveries, one request: the share does not ask again while one is outstanding.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(peers[a].sends, 0);
  share->SendQueued();
  EXPECT_EQ(peers[a].sends, 1);
  std::string all;
  for (int i = 0; i < 10; ++i) all += "0123456789";
  EXPECT_EQ(peers[a].received, all);
  // A queue that has grown past FlushBytes within one tick goes at once.
  Receive(std::string(TPortShare::FlushBytes, 'b'));
  EXPECT_EQ(peers[a].sends, 2);
  // Unchanged, because the big queue was sent inside the delivery and left nothing to ask for.
  EXPECT_EQ(asked, 1);
}

TEST_F(PortShareTest, TheClientAfterTheLastIsRefusedWithALineSayingSo) {
  Make({2, 1u << 20, 4096});
  Connect("127.0.0.1:1");
  Connect("127.0.0.1:2");
  const net::Socket third = Connect("127.0.0.1:3");
  share->Poll();
  EXPECT_EQ(share->ClientCount(), 2u);
  EXPECT_TRUE(peers[third].closed);
  // The refused client is told before its socket is closed, with a "monitor: " prefix and a line
  // end that the message to the user lacks.
  EXPECT_EQ(peers[third].received,
            "monitor: share: refused: 2 clients are connected, the most tcp:127.0.0.1:5555 takes\r\n");
  EXPECT_EQ(lines.back(),
            "share: client 127.0.0.1:3 refused: 2 clients are connected, the most tcp:127.0.0.1:5555 takes");
  Receive("after");
  // The fake records sends to a closed socket as well, so this would show a share that kept the
  // refused client in its round.
  EXPECT_EQ(peers[third].received.find("after"), std::string::npos);
}

TEST_F(PortShareTest, ClientsInputGoesToThePortAsItHasRoomAndWaitsWhileItHasNone) {
  const net::Socket a = Connect("127.0.0.1:1");
  share->Poll();
  peers[a].input = "AT\r" + std::string(20, 'q');
  // Set back because the Poll that accepted the client may already have tried to read from it.
  peers[a].reads = 0;
  room = 0;  // the port closed: left unread, nothing lost
  share->Poll();
  EXPECT_EQ(peers[a].reads, 0);
  EXPECT_EQ(toPort, "");
  // Of the 23 bytes waiting, five fit: "AT", the carriage return and two of the q's. The other 18
  // follow once there is room.
  room = 5;
  share->Poll();
  EXPECT_EQ(toPort, "AT\rqq");
  room = 4096;
  share->Poll();
  EXPECT_EQ(toPort, "AT\r" + std::string(20, 'q'));
}

// A send to the port may come back with a delivery, which may drop a client in the middle of the
// round of the clients' input: every other client is still read, in order.
TEST_F(PortShareTest, ADeliveryDuringTheInputRoundDropsSafely) {
  Make({8, 15, 4096});
  const net::Socket stalled = Connect("127.0.0.1:1");
  const net::Socket first = Connect("127.0.0.1:2");
  const net::Socket second = Connect("127.0.0.1:3");
  const net::Socket third = Connect("127.0.0.1:4");
  share->Poll();
  peers[stalled].takes = 0;
  Receive("0123456789x");  // the stalled client's queue: 11 of 15
  // Re-enters the share: Received runs while Poll is still going through the clients. With the 11
  // bytes already queued, the delivery set off by "a" brings the stalled client to 22, past its
  // bound of 15.
  share->ToPort = [&](std::string_view bytes) {
    toPort += bytes;
    Receive("0123456789x");  // the first past the stalled client's bound
  };
  peers[first].input = "a";
  peers[second].input = "b";
  peers[third].input = "c";
  share->Poll();
  // Each byte once and in order, so removing a client ahead of them made the round neither skip
  // nor repeat one.
  EXPECT_EQ(toPort, "abc");
  EXPECT_TRUE(peers[stalled].closed);
  EXPECT_EQ(share->ClientCount(), 3u);
  std::string four;
  // One delivery before the round and one for each of "a", "b" and "c", 44 bytes in all.
  for (int i = 0; i < 4; ++i) four += "0123456789x";
  EXPECT_EQ(peers[third].received, four);
}

TEST_F(PortShareTest, AClientThatHangsUpOrFailsLeavesAndTheOthersStay) {
  const net::Socket hangs = Connect("127.0.0.1:1");
  const net::Socket breaks = Connect("127.0.0.1:2");
  const net::Socket stays = Connect("127.0.0.1:3");
  share->Poll();
  peers[hangs].hungUp = true;
  // A hang-up shows when the share reads from the client; the broken client below is found out by
  // a failed send instead.
  share->Poll();
  EXPECT_TRUE(peers[hangs].closed);
  EXPECT_EQ(lines.back(), "share: client 127.0.0.1:1 left");
  peers[breaks].broken = true;
  Receive("data");
  EXPECT_TRUE(peers[breaks].closed);
  EXPECT_EQ(share->ClientCount(), 1u);
  EXPECT_EQ(peers[stays].received, "data");
  // Destroying the share closes the clients that are still connected.
  share.reset();
  EXPECT_TRUE(peers[stays].closed);
}

TEST(ShareAddress, TheFormsItTakes) {
  struct Case {
    const char* text;
    TShareAddress::TKind kind;
    const char* where;  // host or path
    int port;
    bool loopback;
  };
  using K = TShareAddress::TKind;
  const Case cases[] = {
      {"tcp:5555", K::Tcp, "127.0.0.1", 5555, true},
      {"tcp:0", K::Tcp, "127.0.0.1", 0, true},
      {"tcp:localhost:80", K::Tcp, "127.0.0.1", 80, true},
      {"tcp:127.8.9.1:65535", K::Tcp, "127.8.9.1", 65535, true},
      {"tcp:0.0.0.0:5555", K::Tcp, "0.0.0.0", 5555, false},
      {"tcp:192.168.1.20:5555", K::Tcp, "192.168.1.20", 5555, false},
      {"tcp:[::1]:9", K::Tcp, "::1", 9, true},
      {"tcp:[0:0:0:0:0:0:0:1]:9", K::Tcp, "0:0:0:0:0:0:0:1", 9, true},
      {"tcp:[::ffff:127.0.0.1]:9", K::Tcp, "::ffff:127.0.0.1", 9, true},
      {"tcp:[::]:9", K::Tcp, "::", 9, false},
      {"tcp:[fe80::1]:9", K::Tcp, "fe80::1", 9, false},
      {"unix:/tmp/board.sock", K::Local, "/tmp/board.sock", 0, true},
      {"unix:relative/s", K::Local, "relative/s", 0, true},
  };
  for (const Case& c : cases) {
    TShareAddress a;
    EXPECT_EQ(ParseShareAddress(c.text, a), "") << c.text;
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(c.kind == K::Tcp ? a.host : a.path, c.where) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.Loopback(), c.loopback) << c.text;
  }
  TShareAddress a;
  ParseShareAddress("tcp:[::1]:9", a);
  // The host is kept without its brackets, so Describe has to put them back for the text to be a
  // valid address again.
  EXPECT_EQ(a.Describe(), "tcp:[::1]:9");
}

TEST(ShareAddress, WhatItRefusesAndWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"5555", "give tcp:PORT, tcp:ADDRESS:PORT or unix:PATH"},
      {"udp:5555", "give tcp:PORT, tcp:ADDRESS:PORT or unix:PATH"},
      {"tcp:", "the port is a number from 0 (any free one) to 65535"},
      {"tcp:65536", "the port is a number from 0 (any free one) to 65535"},
      {"tcp:-1", "the port is a number from 0 (any free one) to 65535"},
      {"tcp:127.0.0.1:", "the port is a number from 0 (any free one) to 65535"},
      {"tcp:1.2.3:5", "\"1.2.3\" is not an IP address (names other than localhost are not taken)"},
      {"tcp:256.1.1.1:5", "\"256.1.1.1\" is not an IP address (names other than localhost are not taken)"},
      {"tcp:board.example:5", "\"board.example\" is not an IP address (names other than localhost are not taken)"},
      {"tcp:::1:5", "put an IPv6 address in brackets: tcp:[::1]:PORT"},
      {"tcp:[1::2::3]:5", "\"1::2::3\" is not an IPv6 address"},
      {"tcp:[::1]5", "give tcp:PORT, tcp:ADDRESS:PORT or unix:PATH"},
      {"unix:", "give the path of the socket after unix:"},
  };
  for (const auto& [text, why] : cases) {
    TShareAddress a;
    EXPECT_EQ(ParseShareAddress(text, a), why) << text;
  }
  TShareAddress a;
  // The slash and 107 letters make a path of 108 bytes, one more than is allowed.
  EXPECT_EQ(ParseShareAddress("unix:/" + std::string(107, 'd'), a), "a socket's path is at most 107 bytes long");
}

TEST(ShareAddress, TheCommandLineTakesOneAndNamesTheOptionWhenItIsBad) {
  // Takes the arguments by value, so putting the program's name in front leaves the table of cases
  // below as it was.
  const auto parse = [](std::vector<std::string> args) {
    args.insert(args.begin(), "monitor");
    return ParseCommandLine(args, "/home/user");
  };
  const CommandLineResult good = parse({"/dev/ttyUSB0", "--share", "tcp:5555"});
  ASSERT_EQ(good.action, CommandLineAction::Run) << good.text;
  ASSERT_TRUE(good.options.share);
  // The short form comes back with its default address filled in: a bare port means this machine
  // only.
  EXPECT_EQ(good.options.share->Describe(), "tcp:127.0.0.1:5555");
  EXPECT_FALSE(parse({"/dev/ttyUSB0"}).options.share);
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--share", "tcp:99999"}, "monitor: --share: invalid value \"tcp:99999\"; the port is a number from 0"},
      {{"--share", "tcp:1", "--share", "unix:/tmp/s"}, "monitor: --share was given 2 times: it takes one address"},
      {{"--share", "tcp:1", "--xmodem-send", "/etc/hostname"}, "monitor: --xmodem-send cannot be used with --share"},
  };
  for (const auto& [args, line] : bad) {
    const CommandLineResult r = parse(args);
    ASSERT_EQ(r.action, CommandLineAction::Error) << line;
    EXPECT_EQ(r.exitCode, 2);
    // Compares the beginning only, so the lines in the table may stop before the end of the full
    // message.
    EXPECT_EQ(r.text.rfind(line, 0), 0u) << r.text;
  }
}

TEST(ShareWords, SizesAsPeopleReadThem) {
  EXPECT_EQ(SizeInWords(1), "1 byte");
  EXPECT_EQ(SizeInWords(1000), "1000 bytes");
  EXPECT_EQ(SizeInWords(64 * 1024), "64 KiB");
  // 1052672 bytes are about 1.004 MiB; rounded to one decimal that is 1.0, and the zero is left
  // off. The next case, 1572864 bytes, is exactly 1.5 and keeps its decimal.
  EXPECT_EQ(SizeInWords((1u << 20) + 4096), "1 MiB");
  EXPECT_EQ(SizeInWords(3u << 19), "1.5 MiB");
}

}  // namespace
