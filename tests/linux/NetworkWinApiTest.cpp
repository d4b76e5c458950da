// The one place that tells network ports from devices: NetworkWinApi over a scripted fake, so that
// every call the fake receives is seen. A device's name and handle reach the fake, each call once;
// a network port's never do, whatever the call.
#include "FakeWinApi.h"
#include "NetServers.h"
#include "NetworkWinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace win32;
using namespace netservers;

namespace {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

HANDLE Open(WinApi& api, const std::string& name, DWORD share = 0) {
  return api.CreateFileA(name.c_str(), kReadWrite, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct PortCall {
  const char* name;  // as the fake records it
  std::function<void(WinApi&, HANDLE)> call;
};

// Every call that takes a port's handle, the time-outs first so that the read returns at once.
const std::vector<PortCall>& PortCalls() {
  static const std::vector<PortCall> calls = {
      {"SetCommTimeouts",
       [](WinApi& api, HANDLE h) {
         COMMTIMEOUTS t{0xFFFFFFFFu, 0, 0, 0, 100};
         api.SetCommTimeouts(h, &t);
       }},
      {"SetCommState",
       [](WinApi& api, HANDLE h) {
         DCB dcb{};
         dcb.DCBlength = sizeof dcb;
         dcb.BaudRate = 9600;
         dcb.ByteSize = 8;
         api.SetCommState(h, &dcb);
       }},
      {"SetupComm", [](WinApi& api, HANDLE h) { api.SetupComm(h, 4096, 4096); }},
      {"PurgeComm", [](WinApi& api, HANDLE h) { api.PurgeComm(h, PURGE_TXCLEAR); }},
      {"ClearCommError",
       [](WinApi& api, HANDLE h) {
         DWORD errors = 0;
         COMSTAT stat{};
         api.ClearCommError(h, &errors, &stat);
       }},
      {"ReadFile",
       [](WinApi& api, HANDLE h) {
         std::uint8_t buffer[4];
         DWORD got = 0;
         api.ReadFile(h, buffer, sizeof buffer, &got, nullptr);
       }},
      {"WriteFile",
       [](WinApi& api, HANDLE h) {
         DWORD sent = 0;
         api.WriteFile(h, "ab", 2, &sent, nullptr);
       }},
      {"GetCommModemStatus",
       [](WinApi& api, HANDLE h) {
         DWORD status = 0;
         api.GetCommModemStatus(h, &status);
       }},
      {"EscapeCommFunction", [](WinApi& api, HANDLE h) { api.EscapeCommFunction(h, SETDTR); }},
      {"SetCommBreak", [](WinApi& api, HANDLE h) { api.SetCommBreak(h); }},
      {"ClearCommBreak", [](WinApi& api, HANDLE h) { api.ClearCommBreak(h); }},
      {"GetCommLineErrorCounts",
       [](WinApi& api, HANDLE h) {
         CommLineErrorCounts counts;
         api.GetCommLineErrorCounts(h, &counts);
       }},
  };
  return calls;
}

TEST(NetworkWinApiTest, EachCallOnADeviceReachesTheWrappedWinApiOnce) {
  FakeWinApi fake;
  NetworkWinApi api(fake);
  FakeDevice& device = fake.Device();
  device.keepsLineErrorCounts = true;
  device.lineErrorCounts.framing = 3;
  device.lineErrorCounts.open = 7;
  const HANDLE h = Open(api, "\\\\.\\COM2");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"CreateFileA"});
  for (const PortCall& c : PortCalls()) {
    fake.ClearCalls();
    c.call(api, h);
    EXPECT_EQ(fake.CallNames(), std::vector<std::string>{c.name}) << c.name;
  }
  // The fake's scripted answer comes back as it is.
  CommLineErrorCounts counts;
  ASSERT_TRUE(api.GetCommLineErrorCounts(h, &counts));
  EXPECT_EQ(counts.framing, 3u);
  EXPECT_EQ(counts.open, 7u);
  EXPECT_EQ(device.line, (std::vector<std::uint8_t>{'a', 'b'}));
  fake.ClearCalls();
  EXPECT_TRUE(api.CloseHandle(h));
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"CloseHandle"});
  EXPECT_FALSE(device.open);
}

TEST(NetworkWinApiTest, NoCallOnANetworkPortReachesTheWrappedWinApi) {
  FakeWinApi fake;
  NetworkWinApi api(fake);
  Bytes received;
  auto server = std::make_unique<ScriptedServer>([&](Peer& peer) {
    ASSERT_TRUE(peer.Send({'h', 'i'}));
    peer.WaitClosed();
    received = peer.got();
  });
  const HANDLE h = Open(api, server->Name("tcp"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The port's bytes come through the port.
  COMMTIMEOUTS waitForTwo{0, 0, 10000, 0, 0};
  ASSERT_TRUE(api.SetCommTimeouts(h, &waitForTwo));
  std::uint8_t buffer[2] = {};
  DWORD got = 0;
  ASSERT_TRUE(api.ReadFile(h, buffer, 2, &got, nullptr));
  EXPECT_EQ(Bytes(buffer, buffer + got), (Bytes{'h', 'i'}));
  for (const PortCall& c : PortCalls()) c.call(api, h);
  EXPECT_TRUE(api.CloseHandle(h));
  EXPECT_TRUE(fake.Calls().empty()) << fake.CallNames().front();
  // A closed port's handle is no port any more: the call goes to the system, which knows no such handle.
  fake.ClearCalls();
  DWORD errors = 0;
  EXPECT_FALSE(api.ClearCommError(h, &errors, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"ClearCommError"});
  server.reset();  // the script has seen the close
  EXPECT_EQ(received, (Bytes{'a', 'b'}));
}

TEST(NetworkWinApiTest, ANetworkNameOpenedWithTheWrongArgumentsIsRefusedWithoutTheSystem) {
  FakeWinApi fake;
  NetworkWinApi api(fake);
  EXPECT_EQ(Open(api, "tcp://127.0.0.1:1", 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(fake.Calls().empty());
}

}  // namespace
