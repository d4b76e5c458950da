// The cost of one call through the seam on an open device: a status query (ClearCommError), as each
// poll tick makes, on a pseudo-terminal. Through the seam (win32::ClearCommError: the current
// WinApi, which tells a network port's handle from a device's) beside the Linux layer called
// straight, so that what telling the two apart costs is the difference. Run with
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians.
#include "Pty.h"
#include "WinApi.h"

#include <benchmark/benchmark.h>

using namespace win32;

namespace {

struct OpenDevice {
  Pty pty;
  HANDLE h = CreateFileA(pty.slavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ~OpenDevice() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

void BM_StatusQueryThroughTheSeam(benchmark::State& state) {
  OpenDevice device;
  if (device.h == INVALID_HANDLE_VALUE) state.SkipWithError("no pseudo-terminal");
  COMSTAT stat{};
  DWORD errors = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ClearCommError(device.h, &errors, &stat));
}
BENCHMARK(BM_StatusQueryThroughTheSeam);

void BM_StatusQueryLinuxLayerStraight(benchmark::State& state) {
  OpenDevice device;
  if (device.h == INVALID_HANDLE_VALUE) state.SkipWithError("no pseudo-terminal");
  WinApi& layer = LinuxWinApi();
  COMSTAT stat{};
  DWORD errors = 0;
  for (auto _ : state) benchmark::DoNotOptimize(layer.ClearCommError(device.h, &errors, &stat));
}
BENCHMARK(BM_StatusQueryLinuxLayerStraight);

}  // namespace

BENCHMARK_MAIN();
