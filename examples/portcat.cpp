// portcat: a console program on the serial-port driver. It opens a serial device, prints what
// arrives as hexadecimal byte values, one line per delivery (or per packet with --packet), and sends
// what is typed on standard input, byte for byte.
//
//   portcat [--baud RATE] [--packet SIZE [--timeout MS]] DEVICE
//
// DEVICE is a path such as /dev/ttyUSB0, or COMn (on Windows: COMn or \\.\COMn). The program runs
// until it is interrupted (Ctrl+C) or the device goes away; the end of standard input only stops the
// sending. On Linux the driver polls from Qt's event loop; on Windows from the program's own message
// loop, with standard input read by a second thread that hands what it reads to the first.
#include <serialportdriver/CPDrv.h>

#include <cstdio>
#include <string>

namespace {

// Writes one line of hexadecimal byte values ("48 69 0d") and flushes it, so that a reader on a
// pipe sees every delivery at once.
void PrintHex(const void* data, std::uint32_t size, const char* note) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string line;
  for (std::uint32_t i = 0; i < size; ++i) {
    if (i > 0) line += ' ';
    line += digits[bytes[i] >> 4];
    line += digits[bytes[i] & 0xF];
  }
  line += note;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The named rate for a number of bits per second, or brCustom. A named rate also gives the driver
// the wire time of a packet, which the packet time-out takes into account.
TBaudRate NamedRate(std::uint32_t bitsPerSecond) {
  for (int rate = br110; rate <= br256000; ++rate)
    if (BaudRateBits(static_cast<TBaudRate>(rate)) == bitsPerSecond) return static_cast<TBaudRate>(rate);
  return brCustom;
}

// The device, line and packet settings, as the options gave them.
void Configure(TCommPortDriver& driver, const std::string& device, long baud, long packetSize, long timeout) {
  driver.SetPortName(device);
  if (const TBaudRate named = NamedRate(static_cast<std::uint32_t>(baud)); named != brCustom)
    driver.SetBaudRate(named);
  else
    driver.SetBaudRateValue(static_cast<std::uint32_t>(baud));
  if (packetSize > 0) {
    driver.SetPacketSize(static_cast<std::int16_t>(packetSize));
    driver.SetPacketTimeout(static_cast<std::int32_t>(timeout));
    driver.SetPacketMode(pmPass);  // an incomplete packet is printed when its time-out runs out
  }
  // What arrives: the data belongs to the driver and is valid only during the call.
  driver.SetOnReceiveData([](TObject*, const void* data, std::uint32_t size) { PrintHex(data, size, ""); });
  driver.SetOnReceivePacket([&driver](TObject*, const void* data, std::uint32_t size) {
    PrintHex(data, size, size < static_cast<std::uint32_t>(driver.PacketSize()) ? " (incomplete)" : "");
  });
}

// Why the device could not be opened, from the error the driver's platform layer left behind.
std::string OpenErrorReason(win32::DWORD code) {
  switch (code) {
    case win32::ERROR_FILE_NOT_FOUND:
    case win32::ERROR_PATH_NOT_FOUND: return "no such device";
#if defined(_WIN32)
    case win32::ERROR_ACCESS_DENIED: return "permission denied, or the device is in use by another program";
#else
    case win32::ERROR_ACCESS_DENIED: return "permission denied (is your user in the dialout group?)";
#endif
    case win32::ERROR_SHARING_VIOLATION: return "the device is in use by another program";
    case win32::ERROR_INVALID_FUNCTION: return "not a serial device";
    case win32::ERROR_INVALID_PARAMETER: return "the device does not take these line settings";
    // A network port (rfc2217://HOST:PORT, tcp://HOST:PORT).
    case win32::ERROR_BAD_NETPATH: return "host not found";
    case win32::ERROR_CONNECTION_REFUSED: return "connection refused (is the port server running on that port?)";
    case win32::ERROR_SEM_TIMEOUT: return "no answer within the time-out";
    case win32::ERROR_NOT_SUPPORTED: return "the server does not speak RFC 2217 (for a raw TCP port use tcp://)";
    default: return "the device failed (error " + std::to_string(code) + ")";
  }
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "portcat: %s\n", message.c_str());
  return 2;
}

}  // namespace

#if defined(_WIN32)
// <windows.h> comes after the driver's header: it makes macros of names that the driver's header
// declares (TRUE, ERROR_ codes ...).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// What the input thread hands the message loop: a block read (lParam: a std::string it owns) or the
// end of the input.
constexpr UINT InputBlock = WM_APP;
constexpr UINT InputEnded = WM_APP + 1;

// A whole decimal number from `min` to `max`.
bool ParseNumber(const char* text, long min, long max, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= min && value <= max;
}

const char Usage[] =
    "Usage: portcat [--baud RATE] [--packet SIZE [--timeout MS]] DEVICE\n"
    "Prints what arrives on a serial device as hexadecimal bytes and sends what is typed on standard input.\n"
    "  -b, --baud RATE     bits per second (default 9600)\n"
    "  -p, --packet SIZE   print packets of SIZE bytes (1 to 8192) instead of what each poll brings\n"
    "  -t, --timeout MS    with --packet: print an incomplete packet, marked, once it has waited MS ms\n"
    "  DEVICE              the serial device: COMn or \\\\.\\COMn\n";

}  // namespace

int main(int argc, char* argv[]) {
  std::string device;
  const char* baudText = "9600";
  const char* packetText = nullptr;
  const char* timeoutText = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char*& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "-b" || arg == "--baud") {
      if (!value(baudText)) return Fail("--baud takes a number of bits per second from 1 to 4000000");
    } else if (arg == "-p" || arg == "--packet") {
      if (!value(packetText)) return Fail("--packet takes a size from 1 to 8192 bytes");
    } else if (arg == "-t" || arg == "--timeout") {
      if (!value(timeoutText)) return Fail("--timeout takes a number of ms from 1 to 3600000");
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail("unknown option " + arg);
    } else if (device.empty()) {
      device = arg;
    } else {
      return Fail("name one device, for example: portcat COM1");
    }
  }
  if (device.empty()) return Fail("name one device, for example: portcat COM1");
  long baud = 0;
  if (!ParseNumber(baudText, 1, 4000000, baud))
    return Fail("--baud takes a number of bits per second from 1 to 4000000");
  long packetSize = -1;
  if (packetText != nullptr && !ParseNumber(packetText, 1, 8192, packetSize))
    return Fail("--packet takes a size from 1 to 8192 bytes");
  long timeout = -1;
  if (timeoutText != nullptr) {
    if (packetText == nullptr) return Fail("--timeout goes with --packet");
    if (!ParseNumber(timeoutText, 1, 3600000, timeout)) return Fail("--timeout takes a number of ms from 1 to 3600000");
  }

  // The driver belongs to this thread, whose message loop (below) runs its poll timer.
  TCommPortDriver driver(nullptr);
  Configure(driver, device, baud, packetSize, timeout);
  driver.SetOnConnectionLost([&device](TObject*) {
    std::fprintf(stderr, "portcat: %s has gone away\n", device.c_str());
    ::PostQuitMessage(1);
  });
  if (!driver.Connect()) return Fail("cannot open " + device + ": " + OpenErrorReason(win32::GetLastError()));

  // What is typed: read by a thread of its own (a console or a pipe cannot be waited for with the
  // messages) and sent here, on the driver's thread, as it comes.
  const DWORD loopThread = ::GetCurrentThreadId();
  std::thread([loopThread] {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
      auto block = std::make_unique<std::string>(4096, '\0');
      DWORD n = 0;
      if (!::ReadFile(input, block->data(), static_cast<DWORD>(block->size()), &n, nullptr) || n == 0) {
        ::PostThreadMessageA(loopThread, InputEnded, 0, 0);
        return;
      }
      block->resize(n);
      if (::PostThreadMessageA(loopThread, InputBlock, 0, reinterpret_cast<LPARAM>(block.get()))) block.release();
    }
  }).detach();

  MSG msg;
  BOOL got;
  while ((got = ::GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    if (msg.hwnd == nullptr && msg.message == InputBlock) {
      const std::unique_ptr<std::string> block(reinterpret_cast<std::string*>(msg.lParam));
      const auto size = static_cast<std::uint32_t>(block->size());
      const std::uint32_t sent = driver.SendData(block->data(), size);
      if (sent < size)
        std::fprintf(stderr, "portcat: sent %u of %u bytes; the line took no more within %u ms\n", sent, size,
                     static_cast<unsigned>(driver.OutputTimeout()));
      continue;
    }
    if (msg.hwnd == nullptr && msg.message == InputEnded) continue;  // go on printing what arrives
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  return got == 0 ? static_cast<int>(msg.wParam) : 1;
}

#else
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>

namespace {

// Why the device could not be opened, from the error the driver's platform layer left behind.
QString OpenErrorText(win32::DWORD code) { return QString::fromStdString(OpenErrorReason(code)); }

// A whole decimal number from `min` to `max`, from an option's text.
bool ParseNumber(const QString& text, long min, long max, long& value) {
  bool ok = false;
  value = text.toLong(&ok);
  return ok && value >= min && value <= max;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("portcat");

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Prints what arrives on a serial device as hexadecimal bytes and sends what is typed on "
      "standard input.");
  parser.addHelpOption();
  const QCommandLineOption baudOption({"b", "baud"}, "Bits per second (default 9600).", "rate", "9600");
  const QCommandLineOption packetOption(
      {"p", "packet"}, "Print packets of <size> bytes (1 to 8192) instead of what each poll brings.", "size");
  const QCommandLineOption timeoutOption(
      {"t", "timeout"},
      "With --packet: print an incomplete packet, marked, once it has waited <ms> ms (default: wait "
      "for the rest).",
      "ms");
  parser.addOptions({baudOption, packetOption, timeoutOption});
  parser.addPositionalArgument("device", "The serial device: a path such as /dev/ttyUSB0, or COMn.");
  parser.process(app);

  const QStringList devices = parser.positionalArguments();
  if (devices.size() != 1) return Fail("name one device, for example: portcat /dev/ttyUSB0");
  long baud = 0;
  if (!ParseNumber(parser.value(baudOption), 1, 4000000, baud))
    return Fail("--baud takes a number of bits per second from 1 to 4000000");
  long packetSize = -1;
  if (parser.isSet(packetOption) && !ParseNumber(parser.value(packetOption), 1, 8192, packetSize))
    return Fail("--packet takes a size from 1 to 8192 bytes");
  long timeout = -1;
  if (parser.isSet(timeoutOption)) {
    if (!parser.isSet(packetOption)) return Fail("--timeout goes with --packet");
    if (!ParseNumber(parser.value(timeoutOption), 1, 3600000, timeout))
      return Fail("--timeout takes a number of ms from 1 to 3600000");
  }

  // The driver belongs to this thread, whose event loop (app.exec below) runs its poll timer.
  TCommPortDriver driver(nullptr);
  const std::string device = devices.front().toStdString();
  Configure(driver, device, baud, packetSize, timeout);
  driver.SetOnConnectionLost([&device](TObject*) {
    std::fprintf(stderr, "portcat: %s has gone away\n", device.c_str());
    QCoreApplication::exit(1);
  });

  if (!driver.Connect())
    return Fail(QString("cannot open %1: %2").arg(devices.front(), OpenErrorText(win32::GetLastError())).toStdString());

  // What is typed: sent as it comes, a line at a time from a terminal.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {  // end of input (or an unreadable one): go on printing what arrives
      input.setEnabled(false);
      return;
    }
    const std::uint32_t sent = driver.SendData(buffer, static_cast<std::uint32_t>(n));
    if (sent < static_cast<std::uint32_t>(n))
      std::fprintf(stderr, "portcat: sent %u of %zd bytes; the line took no more within %u ms\n", sent, n,
                   driver.OutputTimeout());
  });

  return app.exec();
}
#endif
