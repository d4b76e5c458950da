// The Windows monitor with a long history: what one delivery of 2048 bytes costs the window (its
// handler, which formats the two display lines and appends them to the memo, and the memo's
// repaint) when the memo is empty and when it holds 50 MB. Goal: at 50 MB at most 1.25 times the
// cost at empty, and at most 1 ms.
//
// Run on a display (under Wine: on Xvfb), e.g.
//   tests/windows/wine-run build/wine-prefix build/windows/bench/windows_memo_bench.exe
#include "Unit1.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kDelivery = 2048;
constexpr int kSamples = 301;
constexpr std::int64_t kHistory = 50'000'000;
constexpr unsigned kPollMs = 50;

double Now() {
  static const double perSecond = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / perSecond;
}

void Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2] * 1e6;
}

// Runs the message loop for `ms` milliseconds.
void PumpFor(unsigned ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (ULONGLONG now; (now = ::GetTickCount64()) < end;) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    Pump();
  }
}

// The costs of deliveries to one window: handler and repaint together, and each apart.
struct Costs {
  std::vector<double> total, append, repaint;
};

void Deliver(TForm1& form, const std::vector<std::uint8_t>& bytes, Costs& costs) {
  // Each window is the active one, its memo with the focus, while it takes its delivery.
  ::SetForegroundWindow(form.Handle());
  ::SetFocus(form.Memo1->Handle());
  Pump();
  const double start = Now();
  form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  const double appended = Now();
  ::UpdateWindow(form.Memo1->Handle());
  const double end = Now();
  costs.total.push_back(end - start);
  costs.append.push_back(appended - start);
  costs.repaint.push_back(end - appended);
}

void Fill(std::vector<std::uint8_t>& bytes, std::mt19937& random) {
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
}

}  // namespace

int main() {
  // Two windows on ports that are not there (the bench feeds their handlers itself): one whose memo
  // is emptied before each delivery, one whose memo holds 50 MB. Their deliveries take turns, so
  // that both see the same load of the machine.
  const auto noPort = [](TCommPortDriver& driver) { driver.SetPortName("\\\\.\\COM99"); };
  TForm1 empty(noPort), full(noPort);
  empty.Show();
  full.Show();
  Pump();
  std::mt19937 random(2048);
  std::vector<std::uint8_t> bytes(kDelivery);

  const double fillStart = Now();
  while (full.Memo1->Model().Length() < kHistory) {
    Fill(bytes, random);
    full.CommPortDriver1ReceiveData(full.CommPortDriver1, bytes.data(), kDelivery);
    Pump();
  }
  const double fillSeconds = Now() - fillStart;

  // A delivery to each window every poll period (50 ms), as the driver's ticks bring them, with the
  // message loop running in between.
  Costs atEmpty, atFull;
  for (int i = 0; i < kSamples; ++i) {
    PumpFor(kPollMs);
    Fill(bytes, random);
    ::SendMessageW(empty.Memo1->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    Deliver(empty, bytes, atEmpty);
    Deliver(full, bytes, atFull);
  }

  std::printf("delivery of %u bytes, median of %d: handler and repaint (handler; repaint)\n", kDelivery, kSamples);
  std::printf("  empty memo:  %8.1f us (%.1f us; %.1f us)\n", Median(atEmpty.total), Median(atEmpty.append),
              Median(atEmpty.repaint));
  std::printf("  memo %lld MB: %8.1f us (%.1f us; %.1f us), %lld rows, filled in %.1f s\n",
              static_cast<long long>(full.Memo1->Model().Length() / 1000000), Median(atFull.total),
              Median(atFull.append), Median(atFull.repaint), static_cast<long long>(full.Memo1->Model().RowCount()),
              fillSeconds);
  const double ratio = Median(atFull.total) / Median(atEmpty.total);
  const bool met = ratio <= 1.25 && Median(atFull.total) <= 1000;
  std::printf("  ratio %.2f (goal: at most 1.25, and at most 1000 us): %s\n", ratio, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
