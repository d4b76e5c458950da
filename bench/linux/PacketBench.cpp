// Packet delivery costs.
//  - BM_PacketTick: one tick that finds 1000 bytes queued on the fake platform and delivers them as
//    100 packets of 10 bytes; counts heap allocations made during the tick (expected: none).
//  - After the benchmarks, a plain measurement on a pseudo-terminal: a peer thread writes as fast as
//    it can, the driver is ticked back to back, and the throughput of packet mode (64-byte packets)
//    is set beside that of stream mode as a ratio (medians of several rounds).
// Run: build-packet/bench/packet_bench [--benchmark_repetitions=N] [--pty_rounds=N] [--pty_megabytes=N]
#include "CPDrv.h"
#include "FakeWinApi.h"
#include "Pty.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace win32;

// ---- Allocation count: every operator new while counting is on --------------------------------------

namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) std::abort();
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using Clock = std::chrono::steady_clock;

// ---- One tick on the fake ---------------------------------------------------------------------------

void BM_PacketTick(benchmark::State& state) {
  constexpr std::size_t PacketsPerTick = 100;
  constexpr std::int16_t Size = 10;
  FakeWinApi fake;
  ScopedWinApi use(fake);
  TCommPortDriver driver(nullptr);
  driver.SetPacketSize(Size);
  std::uint64_t packets = 0;
  driver.SetOnReceivePacket([&](TObject*, const void* data, std::uint32_t size) {
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(size);
    ++packets;
  });
  if (!driver.Connect()) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<std::uint8_t> block(PacketsPerTick * Size);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  FakeDevice& device = fake.Device();
  const HWND window = driver.PollWindow();

  gAllocations = 0;
  for (auto _ : state) {
    device.input.insert(device.input.end(), block.begin(), block.end());
    fake.ClearCalls();
    fake.now += 50;
    const auto start = Clock::now();
    gCounting = true;
    fake.FireTimer(window);
    gCounting = false;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (packets != static_cast<std::uint64_t>(state.iterations()) * PacketsPerTick)
    state.SkipWithError("not every packet was delivered");
  state.SetItemsProcessed(static_cast<std::int64_t>(packets));
  state.counters["allocs_per_packet"] =
      packets == 0 ? 0.0 : static_cast<double>(gAllocations.load()) / static_cast<double>(packets);
  state.counters["allocs_total"] = static_cast<double>(gAllocations.load());
}
BENCHMARK(BM_PacketTick)->UseManualTime();

// ---- Packet mode beside stream mode on a pseudo-terminal ---------------------------------------------

// Bytes per second through the driver for `total` bytes written by a peer as fast as it can;
// 0 when the run failed. `packetSize` 0 is stream mode.
double PtyThroughput(std::int16_t packetSize, std::size_t total) {
  Pty pty;
  if (!pty.ok()) return 0;
  TCommPortDriver driver(nullptr);
  driver.SetPortName(pty.slavePath());
  driver.SetBaudRate(br115200);
  driver.SetPacketSize(packetSize);
  std::size_t received = 0;
  driver.SetOnReceiveData([&](TObject*, const void*, std::uint32_t size) { received += size; });
  driver.SetOnReceivePacket([&](TObject*, const void*, std::uint32_t size) { received += size; });
  if (!driver.Connect()) return 0;

  std::vector<std::uint8_t> data(total);
  for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const auto start = Clock::now();
  std::thread peer([&] { pty.WriteMaster(data.data(), data.size(), std::chrono::seconds(60)); });
  // Ticks back to back, without the poll timer, so that the driver's own cost decides.
  TMessage tick{WM_TIMER, 1, 0, 0};
  const auto deadline = start + std::chrono::seconds(60);
  while (received < total && Clock::now() < deadline) driver.PollWindowProc(tick);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  peer.join();
  return received == total ? static_cast<double>(total) / seconds : 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void ComparePtyModes(int rounds, std::size_t megabytes) {
  const std::size_t total = megabytes * 1024 * 1024;  // a multiple of 64: every byte ends in a packet
  std::vector<double> packet, stream;
  for (int r = 0; r < rounds; ++r) {  // interleaved, so that drift in the machine's load hits both
    packet.push_back(PtyThroughput(64, total));
    stream.push_back(PtyThroughput(0, total));
  }
  const double p = Median(packet), s = Median(stream);
  std::printf("\npty receive, %zu MiB per run, %d rounds, ticks back to back (medians):\n", megabytes, rounds);
  std::printf("  packet mode (64-byte packets): %8.2f MB/s\n", p / 1e6);
  std::printf("  stream mode:                   %8.2f MB/s\n", s / 1e6);
  if (p > 0 && s > 0)
    std::printf("  packet / stream throughput:    %8.3f\n", p / s);
  else
    std::printf("  a run failed: no ratio\n");
}

// Takes "--name=value" out of argv; answers the value or `fallback`.
long TakeFlag(int& argc, char** argv, const char* name, long fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
    const long value = std::strtol(argv[i] + prefix.size(), nullptr, 10);
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    return value;
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = TakeFlag(argc, argv, "pty_rounds", 5);
  const long megabytes = TakeFlag(argc, argv, "pty_megabytes", 8);
  // The Linux poll window needs an application object, though no event loop runs here.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (rounds > 0 && megabytes > 0) ComparePtyModes(static_cast<int>(rounds), static_cast<std::size_t>(megabytes));
  return 0;
}
