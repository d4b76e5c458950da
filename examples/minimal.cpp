// The smallest program on the driver: prints how many bytes arrive on /dev/ttyUSB0 at 115200 bit/s.
#include <serialportdriver/CPDrv.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);  // the driver polls from this thread's event loop

  TCommPortDriver driver(nullptr);
  driver.SetPortName(argc > 1 ? argv[1] : "/dev/ttyUSB0");
  driver.SetBaudRate(br115200);
  driver.SetOnReceiveData([](TObject*, const void* data, std::uint32_t size) {
    (void)data;  // valid only during this call
    std::printf("%u bytes\n", size);
    std::fflush(stdout);
  });
  if (!driver.Connect()) {
    std::fprintf(stderr, "cannot open the device (error %u)\n", win32::GetLastError());
    return 1;
  }
  driver.SendData("hello\r\n", 7);
  return app.exec();
}
