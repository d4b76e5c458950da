#include "TerminalConsole.h"

#include <atomic>
#include <memory>

namespace {

// Posted by the key thread to the message loop: lParam a std::string* of keys it owns, or null once
// standard input has ended.
constexpr UINT kKeysMessage = WM_APP + 34;
// Posted by the console's control handler (Ctrl+Break, the console closing).
constexpr UINT kBreakMessage = WM_APP + 35;

std::atomic<DWORD> loopThread{0};
std::atomic<TConsoleModes*> runningModes{nullptr};

}  // namespace

TTerminalConsole::TTerminalConsole(TForm1& form, const MonitorOptions& options, HANDLE input, HANDLE output,
                                   TConsoleApi api)
    : form_(form),
      options_(options),
      input_(input),
      output_(output),
      modes_(input, output, api),
      thread_(::GetCurrentThreadId()) {}

TTerminalConsole::~TTerminalConsole() {
  form_.CommPortDriver1->SetOnReceiveData(nullptr);
  ::SetConsoleCtrlHandler(&TTerminalConsole::ControlHandler, FALSE);
  runningModes = nullptr;
  modes_.Restore();
}

int TTerminalConsole::Run() {
  if (!modes_.Set()) {
    Tell(
        "monitor: this console does not take VT sequences (Windows 10 1809 or later, or Windows "
        "Terminal, does); run monitor.exe for the window",
        true);
    return 1;
  }
  commands_ = std::make_unique<TTerminalCommands>(static_cast<TTerminalFaceSystem&>(*this), *form_.CommPortDriver1,
                                                  options_, modes_.OutputIsConsole());
  commands_->SetMacros(UserMacros());
  runningModes = &modes_;
  loopThread = thread_;
  ::SetConsoleCtrlHandler(&TTerminalConsole::ControlHandler, TRUE);

  TCommPortDriver& driver = *form_.CommPortDriver1;
  driver.SetOnReceiveData([this](TObject*, const void* data, std::uint32_t size) {
    Received(static_cast<const std::uint8_t*>(data), size);
  });
  // The command line's own handler says the loss (or waits with --reconnect); without --reconnect
  // there is nothing left to be a terminal for.
  const TNotifyEvent lost = driver.OnConnectionLost();
  driver.SetOnConnectionLost([this, lost](TObject* sender) {
    if (lost) lost(sender);
    if (!options_.reconnect) End(1);
  });

  commands_->Greet();

  // The thread blocks in ReadFile for as long as the program runs; it ends with the process.
  if (HANDLE reader = ::CreateThread(nullptr, 0, &TTerminalConsole::ReadKeys, input_, 0, nullptr))
    ::CloseHandle(reader);

  MSG msg{};
  while (!ended_ && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kKeysMessage) {
      std::unique_ptr<std::string> keys(reinterpret_cast<std::string*>(msg.lParam));
      if (keys)
        commands_->Keys(reinterpret_cast<const std::uint8_t*>(keys->data()), keys->size());
      else
        End(0);  // standard input ended: nobody is left to type
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == kBreakMessage) {
      End(0);
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  modes_.Restore();
  return exitCode_;
}

void TTerminalConsole::End(int exitCode) {
  if (ended_) return;
  ended_ = true;
  exitCode_ = exitCode;
}

BOOL WINAPI TTerminalConsole::ControlHandler(DWORD event) {
  // On a thread of its own. Closing the console ends the process once this returns: the modes go
  // back here, before that.
  if (TConsoleModes* modes = runningModes) modes->Restore();
  ::PostThreadMessageW(loopThread, kBreakMessage, 0, 0);
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

DWORD WINAPI TTerminalConsole::ReadKeys(void* input) {
  char buffer[1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(input), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    auto* keys = new std::string(buffer, got);
    if (!::PostThreadMessageW(loopThread, kKeysMessage, 0, reinterpret_cast<LPARAM>(keys))) {
      delete keys;
      return 0;
    }
  }
  ::PostThreadMessageW(loopThread, kKeysMessage, 0, 0);
  return 0;
}

void TTerminalConsole::WriteScreen(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(output_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
      return;
    bytes.remove_prefix(written);
  }
}

std::string TTerminalConsole::StartSendingFile(const std::string& path) {
  if (!form_.CommPortDriver1->Connected()) return "the port is not open: no file sent";
  std::string error;
  std::unique_ptr<TSendFileRun> run = TSendFileRun::Make(options_, path, error);
  if (!run) return error;
  sendFileTimer_.reset();
  sendFile_ = std::move(run);
  // Its lines are the face's messages, marked as the face marks its own.
  sendFile_->Say = [this](const std::string& line) {
    commands_->Say(line.rfind("monitor: ", 0) == 0 ? line.substr(9) : line);
  };
  sendFileTimer_ = std::make_unique<TRunTimer>(*sendFile_, *form_.CommPortDriver1, nullptr);
  return {};
}

void TTerminalConsole::Received(const std::uint8_t* data, std::uint32_t size) {
  if (TLogFile* log = form_.Log()) {
    TDisplayLines& lines = form_.DisplayLines();
    lines.Format(data, size);
    log->Write(lines.Lines());
  }
  commands_->Received(data, size);
}
