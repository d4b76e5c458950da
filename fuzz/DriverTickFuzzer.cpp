// The driver's tick on the scripted fake platform, under any script: bytes arriving in any amounts
// (also while a handler runs), ticks, the clock moving (also during a tick), status queries and
// reads that fail, short reads, a status query that counts more or fewer bytes than wait, line
// errors, hang-ups, stream and packet mode with any packet size, mode and time-out, small receive
// buffers, and handlers that run a nested tick, disconnect, switch modes, change a line setting
// (which purges the input) or destroy the driver.
//
// Every read the driver makes is watched: each byte a read takes from the device must be handed to
// a handler exactly once, in order, by the next delivery (the receive buffer and the read's size),
// unless it is an incomplete packet that the discard mode drops on its time-out or on a hang-up.
// Connection loss is raised at most once per connection, only when the device fails a call, and
// surely when it is gone and empty. Once the script ends, a healthy device is drained: one
// tick takes everything in stream mode; in packet mode every whole packet, and the incomplete rest
// on its time-out.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace win32;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "driver tick fuzzer: %s\n", what);
  std::abort();
}

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) Fail(#condition); \
  } while (0)

constexpr DWORD kAllLineErrors = CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER | CE_BREAK;

class Harness : public FakeWinApi {
 public:
  Harness() : device_(Device()) {}
  ~Harness() override { delete driver_; }

  // Runs one script: a fresh device, clock and driver each time (the harness itself is made once,
  // as its record of calls is large to make).
  void RunScript(FuzzedDataProvider& in) {
    in_ = &in;
    device_ = FakeDevice{};
    fail = FakeFailures{};
    now = 1000;
    tickStep = 0;
    pending_.reset();
    lostRaised_ = passive_ = false;
    depth_ = 0;
    Run();
    delete driver_;
    driver_ = nullptr;
  }

  void NewDriver() {
    delete driver_;
    driver_ = new TCommPortDriver(nullptr);
    // The handlers call into the harness and touch nothing of their own afterwards, so that one
    // may destroy the driver (and with it the handler) from inside.
    Harness* const h = this;
    driver_->SetOnReceiveData(
        [h](TObject* sender, const void* data, std::uint32_t size) { h->Delivered(sender, data, size, false); });
    driver_->SetOnReceivePacket(
        [h](TObject* sender, const void* data, std::uint32_t size) { h->Delivered(sender, data, size, true); });
    driver_->SetOnConnectionLost([h](TObject* sender) { h->ConnectionLost(sender); });
    driver_->SetOnLineErrors([h](TObject* sender, DWORD errors) { h->LineErrors(sender, errors); });
  }

  void Connect() {
    if (!driver_ || driver_->Connected()) return;
    if (driver_->Connect()) lostRaised_ = false;
  }

  // One tick from the message loop; afterwards every read must have been delivered or dropped by rule.
  void Tick() {
    if (!driver_ || !driver_->Connected()) return;
    const bool queryFails = fail.ClearCommError || (device_.hungUp && device_.input.empty());
    FireTimer(driver_->PollWindow());
    Settle();
    // A status query that fails with the device gone is told, once per connection.
    if (driver_ && driver_->Connected() && queryFails && !fail.ClearCommError) CHECK(lostRaised_);
  }

  void Run();
  void Drain();

  // FakeWinApi: every read is watched.
  BOOL ReadFile(HANDLE h, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED* ov) override {
    const BOOL ok = FakeWinApi::ReadFile(h, buffer, toRead, read, ov);
    if (ok && read && *read > 0) {
      CHECK(*read <= toRead);
      CHECK(buffer == driver_->ReceiveBuffer() && toRead <= driver_->InBufSize());
      Settle();
      const bool packets = driver_->PacketSize() > 0;
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      // Only a read of fewer bytes than a packet is a flush of an incomplete one.
      const bool droppable =
          packets && driver_->PacketMode() == pmDiscard && toRead < static_cast<DWORD>(driver_->PacketSize());
      pending_ = Read{std::vector<std::uint8_t>(bytes, bytes + *read), packets, droppable, false};
    }
    return ok;
  }

 private:
  struct Read {
    std::vector<std::uint8_t> bytes;
    bool packets;    // made in packet mode: delivered through OnReceivePacket
    bool droppable;  // an incomplete packet in the discard mode
    bool delivered;
  };

  void Settle() {
    if (pending_ && !pending_->delivered && !pending_->droppable) Fail("bytes read from the device were not delivered");
    pending_.reset();
  }

  void Delivered(TObject* sender, const void* data, std::uint32_t size, bool packet) {
    CHECK(sender == driver_);
    if (!pending_ || pending_->delivered) Fail("a delivery without a read");
    CHECK(packet == pending_->packets);
    CHECK(data == driver_->ReceiveBuffer());
    CHECK(size >= 1 && size == pending_->bytes.size());
    CHECK(std::memcmp(data, pending_->bytes.data(), size) == 0);
    pending_->delivered = true;
    Act();
  }

  void ConnectionLost(TObject* sender) {
    CHECK(sender == driver_);
    CHECK(!lostRaised_);
    // Only a device that fails is taken for lost: its status query, or in packet mode the read
    // that asks whether it is still there.
    CHECK(fail.ClearCommError || device_.hungUp || (driver_->PacketSize() > 0 && fail.ReadFile));
    lostRaised_ = true;
    Act();
  }

  void LineErrors(TObject* sender, DWORD errors) {
    CHECK(sender == driver_);
    CHECK(errors != 0 && (errors & ~kAllLineErrors) == 0);
    Act();
  }

  // What a handler does, as the script says.
  void Act() {
    if (passive_ || !driver_ || in_->remaining_bytes() == 0) return;
    switch (in_->ConsumeIntegralInRange<int>(0, 9)) {
      case 0:  // a modal loop: a tick falls due inside the handler
        if (depth_ < 3) {
          ++depth_;
          FireTimer(driver_->PollWindow());
          --depth_;
        }
        break;
      case 1: driver_->Disconnect(); break;
      case 2: driver_->SetPacketSize(in_->ConsumeIntegralInRange<std::int16_t>(-1, 40)); break;
      case 3: driver_->SetPacketMode(in_->ConsumeBool() ? pmPass : pmDiscard); break;
      case 4: device_.Receive(in_->ConsumeBytes<std::uint8_t>(in_->ConsumeIntegralInRange<std::size_t>(1, 64))); break;
      case 5: driver_->SetBaudRate(in_->ConsumeBool() ? br9600 : br115200); break;  // purges the input
      case 6: Advance(in_->ConsumeIntegralInRange<DWORD>(0, 500)); break;
      case 7: {  // the handler destroys the driver
        TCommPortDriver* const doomed = driver_;
        driver_ = nullptr;
        delete doomed;
        break;
      }
      default: break;
    }
  }

  ScopedWinApi scope_{*this};  // the harness is the platform for as long as it lives
  FuzzedDataProvider* in_ = nullptr;
  FakeDevice& device_;
  TCommPortDriver* driver_ = nullptr;
  std::optional<Read> pending_;
  bool lostRaised_ = false;  // OnConnectionLost was raised since the last Connect
  bool passive_ = false;     // the handlers do nothing (while draining)
  int depth_ = 0;            // nested ticks running
};

void Harness::Run() {
  NewDriver();
  Connect();
  for (int step = 0; in_->remaining_bytes() > 0 && step < 500; ++step) {
    ClearCalls();  // the record is not needed, and must not grow without end
    switch (in_->ConsumeIntegralInRange<int>(0, 17)) {
      case 0:
      case 1: device_.Receive(in_->ConsumeBytes<std::uint8_t>(in_->ConsumeIntegralInRange<std::size_t>(1, 600))); break;
      case 2:
      case 3:
      case 4: Tick(); break;
      case 5: Advance(in_->ConsumeIntegralInRange<DWORD>(0, 3000)); break;
      case 6: tickStep = in_->ConsumeIntegralInRange<DWORD>(0, 40); break;
      case 7: fail.ClearCommError = in_->ConsumeBool(); break;
      case 8: fail.ReadFile = in_->ConsumeBool(); break;
      case 9: device_.readLimit = in_->ConsumeBool() ? ~0u : in_->ConsumeIntegralInRange<std::uint32_t>(1, 64); break;
      case 10:
        device_.reportedInQueue = in_->ConsumeBool() ? ~0u : in_->ConsumeIntegralInRange<std::uint32_t>(0, 5000);
        break;
      case 11: device_.lineErrors = in_->ConsumeIntegral<DWORD>() & kAllLineErrors; break;
      case 12: device_.hungUp = true; break;
      case 13:  // unplugged and plugged in again, or closed and opened
        if (driver_) driver_->Disconnect();
        device_.hungUp = false;
        Connect();
        break;
      case 14:
        if (!driver_) break;
        driver_->SetPacketSize(in_->ConsumeIntegralInRange<std::int16_t>(-1, 300));
        driver_->SetPacketMode(in_->ConsumeBool() ? pmPass : pmDiscard);
        driver_->SetPacketTimeout(in_->ConsumeIntegralInRange<std::int32_t>(-1, 400));
        break;
      case 15:
        if (driver_) driver_->SetPollingDelay(in_->ConsumeIntegralInRange<std::uint16_t>(0, 200));
        break;
      case 16:  // a small receive buffer, set while closed
        if (driver_ && !driver_->Connected()) driver_->SetInBufSize(in_->ConsumeIntegralInRange<std::uint32_t>(1, 700));
        break;
      case 17:
        if (!driver_) {
          NewDriver();
          device_.hungUp = false;
          Connect();
        }
        break;
    }
  }
  Drain();
}

void Harness::Drain() {
  if (!driver_) return;
  passive_ = true;
  fail = FakeFailures{};
  tickStep = 0;
  device_.readLimit = ~0u;
  device_.reportedInQueue = ~0u;
  if (device_.hungUp) {
    driver_->Disconnect();
    device_.hungUp = false;
  }
  Connect();
  CHECK(driver_->Connected());
  if (driver_->PacketSize() <= 0) {
    Tick();
    if (!device_.input.empty()) Fail("a tick left bytes behind in stream mode");
    return;
  }
  Tick();
  if (device_.input.size() >= static_cast<std::size_t>(driver_->PacketSize()))
    Fail("a tick left a whole packet behind");
  if (driver_->PacketTimeout() <= 0) return;
  Tick();
  Advance(static_cast<DWORD>(driver_->PacketTimeout()) + 1);
  Tick();
  if (!device_.input.empty()) Fail("an incomplete packet outlived its time-out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  FuzzedDataProvider in(data, size);
  harness.RunScript(in);
  return 0;
}
