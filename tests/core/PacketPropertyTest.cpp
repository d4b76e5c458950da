// Packet delivery under random arrivals, tick times and settings, checked against properties that
// any correct packet assembler has, not against a second copy of the algorithm:
//  - every byte that arrives is delivered at most once and in order;
//  - a delivery is never longer than PacketSize, and one that is shorter is a flushed remainder;
//  - a remainder dropped by pmDiscard is also shorter than PacketSize;
//  - with pmPass nothing is lost: each tick hands on everything it takes from the device, and once
//    the line goes idle long enough everything that arrived has been handed on;
//  - no flush comes before PacketTimeout has passed since the first tick that saw any byte queued
//    since the queue was last empty, and there is no flush at all without a time-out;
//  - with ticks every PollingDelay ms, an incomplete packet arriving on a quiet line and never
//    completed is flushed no later than PacketTimeout + 2 x PollingDelay after its first byte.
// The seed is printed; set PACKET_PROPERTY_SEED to repeat a run.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace win32;

namespace {

using Rng = std::mt19937;

std::uint32_t Uniform(Rng& rng, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}
bool Chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

struct Settings {
  std::int16_t packetSize;
  std::int32_t packetTimeout;  // as written; the driver may raise it to its minimum
  TPacketMode mode;
  TBaudRate rate;  // brCustom: customBits
  std::uint32_t customBits;
  std::uint16_t pollingDelay;
  DWORD start;

  static Settings Random(Rng& rng) {
    Settings s{};
    s.packetSize = static_cast<std::int16_t>(Chance(rng, 0.8) ? Uniform(rng, 1, 40) : Uniform(rng, 41, 600));
    s.pollingDelay = static_cast<std::uint16_t>(Uniform(rng, 5, 100));
    s.packetTimeout = Chance(rng, 0.15) ? -1 : static_cast<std::int32_t>(Uniform(rng, 1, 400));
    s.mode = Chance(rng, 0.5) ? pmPass : pmDiscard;
    s.rate = static_cast<TBaudRate>(Uniform(rng, brCustom, br256000));
    s.customBits = Chance(rng, 0.2) ? 0 : Uniform(rng, 50, 1'000'000);
    // Half the runs cross the wrap of the tick count.
    s.start = Chance(rng, 0.5) ? Uniform(rng, 0, 1'000'000) : 0xFFFFFFFFu - Uniform(rng, 0, 20'000);
    return s;
  }

  std::string Describe() const {
    std::ostringstream out;
    out << "PacketSize " << packetSize << ", PacketTimeout " << packetTimeout << ", "
        << (mode == pmPass ? "pmPass" : "pmDiscard") << ", rate "
        << (rate == brCustom ? customBits : BaudRateBits(rate)) << (rate == brCustom ? " (custom)" : "")
        << ", PollingDelay " << pollingDelay << ", clock from " << start;
    return out.str();
  }
};

// One driver on the fake, fed with random bytes, with every tick checked.
class Harness {
 public:
  Harness(const Settings& s, Rng& rng) : rng_(rng) {
    driver.SetPollingDelay(s.pollingDelay);
    driver.SetPacketSize(s.packetSize);
    driver.SetPacketTimeout(s.packetTimeout);
    driver.SetPacketMode(s.mode);
    if (s.rate == brCustom)
      driver.SetBaudRateValue(s.customBits);
    else
      driver.SetBaudRate(s.rate);
    driver.SetOnReceivePacket([this](TObject*, const void* data, std::uint32_t size) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      tickDeliveries_.emplace_back(bytes, bytes + size);
    });
    fake.now = s.start;
    connected_ = driver.Connect();
  }

  bool Connected() const { return connected_; }
  DWORD Now() const { return fake.now; }
  std::size_t Queued() { return Dev().input.size(); }
  std::size_t ArrivedCount() const { return stream_.size(); }
  std::size_t DeliveredCount() const { return delivered_; }
  int PacketSize() const { return driver.PacketSize(); }
  std::int32_t Timeout() const { return driver.PacketTimeout(); }
  std::uint16_t Period() const { return driver.PollingDelay(); }
  bool Pass() const { return driver.PacketMode() == pmPass; }

  void Arrive(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto byte = static_cast<std::uint8_t>(Uniform(rng_, 0, 255));
      stream_.push_back(byte);
      Dev().input.push_back(byte);
    }
  }

  // Fires one tick at `time` and checks what it did; answers whether it flushed a remainder.
  bool TickAt(DWORD time) {
    fake.now = time;
    const std::size_t before = Queued();
    if (before > 0 && !firstSeen_) firstSeen_ = time;
    tickDeliveries_.clear();
    fake.ClearCalls();
    EXPECT_TRUE(fake.FireTimer(driver.PollWindow()));
    const std::size_t removed = before - Queued();

    // Every delivery is a piece of what this tick took from the device, the pieces in order and
    // apart from each other.
    const auto taken = stream_.begin() + static_cast<std::ptrdiff_t>(consumed_);
    const auto takenEnd = taken + static_cast<std::ptrdiff_t>(removed);
    auto cursor = taken;
    std::size_t sum = 0;
    bool shortPiece = false;
    for (const auto& piece : tickDeliveries_) {
      EXPECT_GE(piece.size(), 1u);
      EXPECT_LE(piece.size(), static_cast<std::size_t>(PacketSize()));
      shortPiece = shortPiece || piece.size() < static_cast<std::size_t>(PacketSize());
      const auto at = std::search(cursor, takenEnd, piece.begin(), piece.end());
      EXPECT_NE(at, takenEnd) << "a delivery that is not the next part of what arrived, at " << time;
      if (at == takenEnd) break;
      cursor = at + static_cast<std::ptrdiff_t>(piece.size());
      sum += piece.size();
    }
    delivered_ += sum;
    EXPECT_LE(sum, removed);

    const std::size_t dropped = removed - std::min(sum, removed);
    if (Pass()) {
      EXPECT_EQ(dropped, 0u) << "bytes lost with pmPass at " << time;
    }
    EXPECT_LT(dropped, static_cast<std::size_t>(PacketSize())) << "a dropped piece as long as a packet";
    if (!Pass()) {
      EXPECT_FALSE(shortPiece) << "a short piece handed on with pmDiscard";
    }

    const bool flushed = shortPiece || dropped > 0;
    if (flushed) {
      EXPECT_GT(Timeout(), 0) << "a flush without a time-out, at " << time;
      EXPECT_TRUE(firstSeen_.has_value());
      if (firstSeen_) {
        EXPECT_GT(static_cast<DWORD>(time - *firstSeen_), static_cast<DWORD>(Timeout()))
            << "flushed at " << time << ", bytes first seen at " << *firstSeen_;
      }
    }
    // The stamp never lies ahead of the present.
    if (driver.PartialSince() != TCommPortDriver::NoPartialPacket) {
      EXPECT_GE(static_cast<std::int32_t>(time - driver.PartialSince()), 0);
    }

    consumed_ += removed;
    if (Queued() == 0) firstSeen_.reset();
    return flushed;
  }

 private:
  FakeDevice& Dev() { return fake.Device(); }

  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  Rng& rng_;
  bool connected_ = false;
  std::vector<std::uint8_t> stream_;  // every byte that arrived, in order
  std::size_t consumed_ = 0;          // how many of them have left the device
  std::size_t delivered_ = 0;
  std::optional<DWORD> firstSeen_;
  std::vector<std::vector<std::uint8_t>> tickDeliveries_;
};

// Random bursts at random tick times (timer lateness included), then an idle line.
void RandomTraffic(Harness& h, Rng& rng) {
  const std::uint32_t period = h.Period();
  const std::uint32_t size = static_cast<std::uint32_t>(h.PacketSize());
  DWORD now = h.Now();
  const int ticks = static_cast<int>(Uniform(rng, 20, 150));
  for (int i = 0; i < ticks && !::testing::Test::HasFailure(); ++i) {
    if (Chance(rng, 0.55)) h.Arrive(Uniform(rng, 1, Chance(rng, 0.9) ? size + 3 : 4 * size));
    now += Chance(rng, 0.9) ? Uniform(rng, 1, 2 * period) : Uniform(rng, period, 600);
    h.TickAt(now);
  }
  if (h.Timeout() <= 0) return;
  // Enough idle ticks for everything left to be taken or given up.
  const std::uint32_t idle = (static_cast<std::uint32_t>(h.Timeout()) + 3 * period) / period + 2;
  for (std::uint32_t i = 0; i < idle && !::testing::Test::HasFailure(); ++i) h.TickAt(now += period);
  EXPECT_EQ(h.Queued(), 0u) << "bytes still waiting on an idle line";
  if (h.Pass()) {
    EXPECT_EQ(h.DeliveredCount(), h.ArrivedCount()) << "bytes lost with pmPass";
  }
}

// Ticks every PollingDelay ms; an incomplete packet arrives on a quiet line, maybe a byte at a time,
// and is never completed. It must be flushed within PacketTimeout + 2 x PollingDelay of its first byte.
void QuietLineRemainders(Harness& h, Rng& rng) {
  const std::uint32_t period = h.Period();
  const std::uint32_t timeout = static_cast<std::uint32_t>(h.Timeout());
  for (int episode = 0; episode < 3 && !::testing::Test::HasFailure(); ++episode) {
    ASSERT_EQ(h.Queued(), 0u);
    DWORD tick = h.Now();
    // A tick at the count 0xFFFFFFFF would take the stamp value that means "none", and the
    // remainder would be stamped one tick later; the schedule steps around it.
    if ((0xFFFFFFFFu - tick) % period == 0) ++tick;
    const DWORD first = tick + Uniform(rng, 0, 4 * period) + 1;
    const std::uint32_t count = Uniform(rng, 1, static_cast<std::uint32_t>(h.PacketSize()) - 1);
    std::vector<DWORD> arrivals{first};
    for (std::uint32_t i = 1; i < count; ++i) arrivals.push_back(first + Uniform(rng, 0, timeout));
    std::sort(arrivals.begin(), arrivals.end(),
              [first](DWORD a, DWORD b) { return static_cast<DWORD>(a - first) < static_cast<DWORD>(b - first); });

    std::size_t next = 0;
    std::optional<DWORD> flushedAt;
    for (int n = 0; n < 1000 && !flushedAt && !::testing::Test::HasFailure(); ++n) {
      tick += period;
      while (next < arrivals.size() && static_cast<DWORD>(tick - arrivals[next]) < 0x80000000u) {
        h.Arrive(1);
        ++next;
      }
      if (h.TickAt(tick)) flushedAt = tick;
    }
    ASSERT_TRUE(flushedAt.has_value()) << "a remainder never flushed";
    EXPECT_EQ(next, arrivals.size());
    const DWORD waited = *flushedAt - first;
    EXPECT_GT(waited, timeout);
    EXPECT_LE(waited, timeout + 2 * period) << "first byte at " << first << ", flushed at " << *flushedAt;
  }
}

TEST(PacketProperties, RandomTrafficKeepsTheDeliveryPromises) {
  std::uint32_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("PACKET_PROPERTY_SEED"))
    seed = static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
  std::printf("packet property seed: %u (PACKET_PROPERTY_SEED=%u repeats this run)\n", seed, seed);
  RecordProperty("seed", std::to_string(seed));
  Rng rng(seed);

  for (int run = 0; run < 200 && !HasFailure(); ++run) {
    const Settings settings = Settings::Random(rng);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", run " << run << ": " << settings.Describe());
    Harness h(settings, rng);
    ASSERT_TRUE(h.Connected());
    RandomTraffic(h, rng);
    if (h.Timeout() > 0 && h.PacketSize() >= 2 && !HasFailure()) QuietLineRemainders(h, rng);
  }
}

}  // namespace
