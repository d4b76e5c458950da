// OnLineErrors on the scripted fake: raised from the tick's one status query when the device
// reports line errors, before the bytes they came with are delivered; errors that a send's status
// queries cleared are reported by the next tick; a handler may close or destroy the driver.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace win32;

namespace {

class LineErrors : public ::testing::Test {
 protected:
  FakeWinApi fake;
  ScopedWinApi use{fake};
  std::unique_ptr<TCommPortDriver> driver = std::make_unique<TCommPortDriver>(nullptr);
  std::vector<std::string> events;  // "errors <mask>" and "data <size>", in the order raised

  FakeDevice& com2() { return fake.Device(); }

  void SetUp() override {
    driver->SetPortName("\\\\.\\COM2");
    driver->SetOnReceiveData(
        [this](TObject*, const void*, std::uint32_t size) { events.push_back("data " + std::to_string(size)); });
    driver->SetOnReceivePacket(
        [this](TObject*, const void*, std::uint32_t size) { events.push_back("packet " + std::to_string(size)); });
  }
  void ListenForErrors() {
    driver->SetOnLineErrors([this](TObject* sender, DWORD errors) {
      EXPECT_EQ(sender, driver.get());
      events.push_back("errors " + std::to_string(errors));
    });
  }
  void Open() {
    ASSERT_TRUE(driver->Connect());
    fake.ClearCalls();
  }
  void Tick() { ASSERT_TRUE(fake.FireTimer(driver->PollWindow())); }
};

using Events = std::vector<std::string>;

TEST_F(LineErrors, UnassignedByDefaultAndTheTickIsUnchanged) {
  EXPECT_FALSE(driver->OnLineErrors());
  Open();
  com2().lineErrors = CE_FRAME;
  com2().Receive({1, 2, 3});
  Tick();
  EXPECT_EQ(events, Events{"data 3"});
  EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"ClearCommError", "ReadFile"}));
}

// In both forms of delivery the mask comes first, from the tick's only status query, and a tick
// whose query reports none raises nothing.
TEST_F(LineErrors, RaisedWithTheMaskBeforeTheBytesTheyCameWith) {
  for (const std::int16_t packetSize : {std::int16_t{-1}, std::int16_t{3}}) {
    SCOPED_TRACE(packetSize);
    driver->SetPacketSize(packetSize);
    ListenForErrors();
    Open();
    com2().lineErrors = CE_FRAME | CE_OVERRUN;
    com2().Receive({1, 2, 3});
    Tick();
    const std::string delivery = packetSize > 0 ? "packet 3" : "data 3";
    EXPECT_EQ(events, (Events{"errors " + std::to_string(CE_FRAME | CE_OVERRUN), delivery}));
    EXPECT_EQ(fake.Count("ClearCommError"), 1u);

    com2().Receive({4, 5, 6});
    Tick();  // no new errors
    Tick();  // nothing at all
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), delivery);
    driver->Disconnect();
    events.clear();
  }
}

TEST_F(LineErrors, ErrorsASendClearedAreReportedByTheNextTickOfThatConnection) {
  ListenForErrors();
  Open();
  com2().lineErrors = CE_BREAK;
  ASSERT_TRUE(driver->SendByte(0x3F));  // its status query takes the errors off the device
  EXPECT_EQ(com2().lineErrors, 0u);
  EXPECT_TRUE(events.empty());
  com2().lineErrors = CE_RXPARITY;
  Tick();
  EXPECT_EQ(events, Events{"errors " + std::to_string(CE_BREAK | CE_RXPARITY)});
  Tick();
  EXPECT_EQ(events.size(), 1u);

  // What a send saw before the port closed belongs to that connection only.
  com2().lineErrors = CE_FRAME;
  ASSERT_TRUE(driver->SendByte(0x3F));
  driver->Disconnect();
  Open();
  Tick();
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(LineErrors, AHandlerMayCloseOrDestroyTheDriverAndNothingIsReadAfter) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "disconnect");
    driver = std::make_unique<TCommPortDriver>(nullptr);
    SetUp();
    events.clear();
    driver->SetOnLineErrors([&](TObject*, DWORD) {
      events.push_back("errors");
      if (destroy)
        driver.reset();
      else
        driver->Disconnect();
    });
    Open();
    const HWND window = driver->PollWindow();
    com2().lineErrors = CE_FRAME;
    com2().Receive({1, 2, 3});
    ASSERT_TRUE(fake.FireTimer(window));
    EXPECT_EQ(events, Events{"errors"});
    EXPECT_EQ(fake.Count("ReadFile"), 0u);
    EXPECT_EQ(com2().input.size(), 3u);
    com2().input.clear();
  }
}

}  // namespace
