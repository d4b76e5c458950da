// The terminal engine's throughput: MB/s of device output through UTF-8 decoding, the parser and an
// 80 x 24 screen with 1000 lines of scrollback, fed in deliveries of 2048 bytes as the driver hands
// them on. Four kinds of output: plain log lines, an ESP-IDF style colour log, UTF-8 text, and a
// full-screen program redrawing with cursor moves and colours. Beside them, the window's decimal
// view (TDisplayLines) formatting the same deliveries, the cost the terminal view is measured against.
//
//   terminal_engine_bench [--benchmark_filter=...]   (bytes_per_second is the figure)
#include "DisplayLines.h"
#include "TerminalEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::size_t kSize = 1u << 20;
constexpr std::size_t kDelivery = 2048;

std::string Repeat(const std::string& piece) {
  std::string out;
  while (out.size() < kSize) out += piece;
  out.resize(kSize);
  return out;
}

std::string Plain() { return Repeat("[  12.345678] usb 1-1: new high-speed USB device number 2 using ehci\r\n"); }

std::string ColourLog() {
  return Repeat(
      "\x1B[0;32mI (1234) wifi: connected to ap, channel 6, rssi -52\x1B[0m\r\n"
      "\x1B[0;33mW (1240) heap: free 123456 bytes, lowest 98765\x1B[0m\r\n");
}

std::string Utf8Text() { return Repeat("Grüße aus Köln – 温度 23,5 °C ✓ 😀 Ünïcödé\r\n"); }

std::string FullScreen() {
  std::string frame = "\x1B[H";
  for (int row = 1; row <= 24; ++row)
    frame += "\x1B[" + std::to_string(row) + ";1H\x1B[7m " + std::to_string(row) + " \x1B[0m\x1B[38;5;" +
             std::to_string(row * 9 % 256) + "m" + std::string(60, 'x') + "\x1B[K";
  return Repeat(frame);
}

void Run(benchmark::State& state, const std::string& data) {
  TTerminalScreen screen(80, 24, 1000);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kDelivery)
      screen.Feed(reinterpret_cast<const std::uint8_t*>(data.data()) + at, std::min(kDelivery, data.size() - at));
    benchmark::DoNotOptimize(screen.CursorRow());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_PlainLog(benchmark::State& state) { Run(state, Plain()); }
void BM_ColourLog(benchmark::State& state) { Run(state, ColourLog()); }
void BM_Utf8Text(benchmark::State& state) { Run(state, Utf8Text()); }
void BM_FullScreen(benchmark::State& state) { Run(state, FullScreen()); }

void BM_DecimalViewReference(benchmark::State& state) {
  const std::string data = ColourLog();
  TDisplayLines lines;
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kDelivery) {
      lines.Format(reinterpret_cast<const std::uint8_t*>(data.data()) + at,
                   static_cast<std::uint32_t>(std::min(kDelivery, data.size() - at)));
      benchmark::DoNotOptimize(lines.ValueLine().size());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_PlainLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimalViewReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
