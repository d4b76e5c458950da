// --share on Winsock: a TCP share on a free port with a client both ways, a port already taken
// said so, and local (unix:) sockets refused with words that say what to use instead.
#include "PortShare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

template <typename Done>
bool PollUntil(TPortShare& share, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    share.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(PortShareWinsock, TcpOnAFreePortBothWaysAndATakenPortSaidSo) {
  TShareAddress address;
  ASSERT_EQ(ParseShareAddress("tcp:0", address), "");
  std::string error;
  auto share = TPortShare::Open(address, error);
  ASSERT_TRUE(share) << error;
  const std::string name = share->Name();
  ASSERT_EQ(name.rfind("tcp:127.0.0.1:", 0), 0u) << name;
  const auto port = static_cast<std::uint16_t>(std::stoi(name.substr(14)));
  std::string toPort;
  share->PortRoom = [] { return std::size_t{4096}; };
  share->ToPort = [&](std::string_view bytes) { toPort += bytes; };

  net::Socket client = net::kNoSocket;
  std::string detail;
  // The connect completes once the share's listener has it queued; it is accepted by a poll.
  ASSERT_EQ(net::ConnectTcp("127.0.0.1", port, 20000, client, detail), net::ConnectOutcome::Connected) << detail;
  ASSERT_TRUE(PollUntil(*share, [&] { return share->ClientCount() == 1; }));
  share->Received("OK\r\n", 4);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    char buffer[16];
    bool wouldBlock = false;
    const long n = net::ReceiveSome(client, buffer, sizeof buffer, wouldBlock);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    else if (!wouldBlock) break;
    else net::WaitSocket(client, true, false, 100);
  }
  EXPECT_EQ(got, "OK\r\n");
  bool wouldBlock = false;
  ASSERT_EQ(net::SendSome(client, "AT\r", 3, wouldBlock), 3);
  EXPECT_TRUE(PollUntil(*share, [&] { return toPort == "AT\r"; })) << toPort;

  TShareAddress same;
  ASSERT_EQ(ParseShareAddress(name, same), "");
  EXPECT_FALSE(TPortShare::Open(same, error));
  EXPECT_EQ(error.rfind(name + ": ", 0), 0u) << error;
  net::CloseSocket(client);
}

TEST(PortShareWinsock, LocalSocketsAreRefusedSayingWhatToUse) {
  TShareAddress address;
  ASSERT_EQ(ParseShareAddress("unix:C:\\board.sock", address), "");
  std::string error;
  EXPECT_FALSE(TPortShare::Open(address, error));
  EXPECT_EQ(error, "unix:C:\\board.sock: local sockets (unix:) are not available in the Windows monitor; share "
                   "over tcp:PORT");
}

}  // namespace
