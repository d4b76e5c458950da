// The cost of one stream-mode tick of an open driver on the scripted fake: with nothing queued, and
// with 1 or 2048 bytes queued (refilling the fake's queue is measured on its own as a baseline), and
// how many status queries an idle tick makes.
#include "CPDrv.h"
#include "FakeWinApi.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace win32;

namespace {

struct OpenDriver {
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TCommPortDriver driver{nullptr};
  std::uint64_t received = 0;

  OpenDriver() {
    driver.SetOnReceiveData([this](TObject*, const void*, std::uint32_t size) { received += size; });
    driver.Connect();
    fake.ClearCalls();
  }

  void Tick() {
    TMessage msg{WM_TIMER, 1, 0, 0};
    driver.PollWindowProc(msg);
  }
};

void BM_TickIdle(benchmark::State& state) {
  OpenDriver open;
  std::uint64_t statusQueries = 0;
  for (auto _ : state) {
    open.Tick();
    // The fake records every call; empty the record now and then so it never grows.
    if (open.fake.Calls().size() > 4096) {
      statusQueries += open.fake.Count("ClearCommError");
      open.fake.ClearCalls();
    }
  }
  statusQueries += open.fake.Count("ClearCommError");
  state.counters["status_queries_per_tick"] =
      benchmark::Counter(static_cast<double>(statusQueries) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TickIdle);

// Queue `bytes` bytes, then tick; the refill is part of each iteration.
void BM_TickQueued(benchmark::State& state) {
  OpenDriver open;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  FakeDevice& device = open.fake.Device();
  for (auto _ : state) {
    device.Receive(bytes, 0x5A);
    open.Tick();
    if (open.fake.Calls().size() > 4096) open.fake.ClearCalls();
  }
  if (open.received != bytes * state.iterations()) state.SkipWithError("bytes went missing");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_TickQueued)->Arg(1)->Arg(2048);

// The refill alone, to subtract from BM_TickQueued.
void BM_RefillOnly(benchmark::State& state) {
  OpenDriver open;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  FakeDevice& device = open.fake.Device();
  for (auto _ : state) {
    device.Receive(bytes, 0x5A);
    device.input.clear();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RefillOnly)->Arg(1)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
