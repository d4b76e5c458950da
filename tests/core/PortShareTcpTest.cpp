// --share over TCP on the system's sockets (POSIX or Winsock): a share on a free port with a real
// client both ways, and a port already taken said so.
#include "PollShare.h"
#include "PortShare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// What `client` receives until it holds `count` bytes, for at most 20 s.
std::string ReceiveFrom(net::Socket client, std::size_t count) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    char buffer[64];
    bool wouldBlock = false;
    const long n = net::ReceiveSome(client, buffer, sizeof buffer, wouldBlock);
    if (n > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    else if (!wouldBlock)
      break;
    else
      net::WaitSocket(client, true, false, 100);
  }
  return got;
}

TEST(PortShareTcp, OnAFreePortBothWaysAndATakenPortSaidSo) {
  TShareAddress address;
  ASSERT_EQ(ParseShareAddress("tcp:0", address), "");
  std::string error;
  auto share = TPortShare::Open(address, error);
  ASSERT_TRUE(share) << error;
  const std::string name = share->Name();
  ASSERT_EQ(name.rfind("tcp:127.0.0.1:", 0), 0u) << name;
  const auto port = static_cast<std::uint16_t>(std::stoi(name.substr(14)));
  ASSERT_GT(port, 0);
  std::string toPort;
  share->PortRoom = [] { return std::size_t{4096}; };
  share->ToPort = [&](std::string_view bytes) { toPort += bytes; };

  net::Socket client = net::kNoSocket;
  std::string detail;
  // The connect completes once the share's listener has it queued; a poll accepts it.
  ASSERT_EQ(net::ConnectTcp("127.0.0.1", port, 20000, client, detail), net::ConnectOutcome::Connected) << detail;
  ASSERT_TRUE(PollShareUntil(*share, [&] { return share->ClientCount() == 1; }));
  share->Received("OK\r\n", 4);
  EXPECT_EQ(ReceiveFrom(client, 4), "OK\r\n");
  bool wouldBlock = false;
  ASSERT_EQ(net::SendSome(client, "AT\r", 3, wouldBlock), 3);
  EXPECT_TRUE(PollShareUntil(*share, [&] { return toPort == "AT\r"; })) << toPort;

  // A second share on the same port: refused, naming it and the system's reason.
  TShareAddress same;
  ASSERT_EQ(ParseShareAddress(name, same), "");
  EXPECT_FALSE(TPortShare::Open(same, error));
  EXPECT_EQ(error.rfind(name + ": ", 0), 0u) << error;
  EXPECT_GT(error.size(), name.size() + 2) << error;
  net::CloseSocket(client);
}

}  // namespace
