#include "ShareRun.h"

#include "ConsoleOutput.h"

namespace {

constexpr UINT kSendQueued = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"TPortShareWindow";

}  // namespace

TShareRun* TShareRun::polling_ = nullptr;

TShareRun::TShareRun(TForm1& form, std::unique_ptr<TPortShare> share) : form_(form), share_(std::move(share)) {
  share_->OnMessage = [](const std::string& line) { Tell("monitor: " + line, true, false); };
  share_->Announce();
  polling_ = this;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &TShareRun::WindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassW(&windowClass);
  window_ =
      ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
  // Without the window every delivery is sent at once.
  if (window_ != nullptr) share_->SendSoon = [this] { ::PostMessageW(window_, kSendQueued, 0, 0); };
  timer_ = ::SetTimer(nullptr, 0, PollMs, &TShareRun::PollTimer);
}

TShareRun::~TShareRun() {
  if (timer_ != 0) ::KillTimer(nullptr, timer_);
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (polling_ == this) polling_ = nullptr;
}

LRESULT CALLBACK TShareRun::WindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSendQueued) {
    if (polling_ != nullptr) polling_->share_->SendQueued();
    return 0;
  }
  return ::DefWindowProcW(wnd, message, wParam, lParam);
}

void CALLBACK TShareRun::PollTimer(HWND, UINT, UINT_PTR, DWORD) {
  TShareRun* run = polling_;
  if (run == nullptr) return;
  // The deliveries are taken over at the first poll, inside the message loop: by then the run's
  // face (the window, or the console's terminal face) has set its own handler, which goes on
  // first. No client can have connected before this poll, so none misses a byte.
  if (!run->serving_) {
    TForm1& form = run->form_;
    run->share_->Serve(*form.CommPortDriver1, [&form](std::string_view bytes) { form.SendToPort(bytes); });
    run->serving_ = true;
  }
  run->share_->Poll();
}
