// The smallest program on the driver: prints how many bytes arrive on a serial device at 115200
// bit/s (/dev/ttyUSB0 on Linux, COM1 on Windows, or the device named on the command line).
#include <serialportdriver/CPDrv.h>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>  // after the driver's header, which declares names that <windows.h> makes macros
#else
#include <QCoreApplication>
#endif

int main(int argc, char* argv[]) {
#if !defined(_WIN32)
  QCoreApplication app(argc, argv);  // the driver polls from this thread's event loop
#endif

  TCommPortDriver driver(nullptr);
#if defined(_WIN32)
  driver.SetPortName(argc > 1 ? argv[1] : "COM1");
#else
  driver.SetPortName(argc > 1 ? argv[1] : "/dev/ttyUSB0");
#endif
  driver.SetBaudRate(br115200);
  driver.SetOnReceiveData([](TObject*, const void* data, std::uint32_t size) {
    (void)data;  // valid only during this call
    std::printf("%u bytes\n", size);
    std::fflush(stdout);
  });
  if (!driver.Connect()) {
    std::fprintf(stderr, "cannot open the device (error %u)\n", static_cast<unsigned>(win32::GetLastError()));
    return 1;
  }
  driver.SendData("hello\r\n", 7);

#if defined(_WIN32)
  // The driver polls from this thread's message loop.
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
#else
  return app.exec();
#endif
}
