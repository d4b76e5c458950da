// Helpers for the Windows device tests, kept apart from <windows.h>: a test includes the driver's
// header (whose Windows-style names <windows.h> would turn into macros) and this one.
//  - Peer: the far end of the test's COM port, played by wine_peer.py on the Linux side of a
//    pseudo-terminal (SERIAL_PEER_PORT and SERIAL_PEER_COM say where it listens and which port).
//  - The program's message loop, run until a condition holds or a deadline passes.
//  - Whether the program runs under Wine, and what it writes to standard error meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class Peer {
 public:
  // Connects to the peer named by the environment; Available() says whether one is named.
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  static bool Available();

  // The port's name for CreateFileA, "\\.\COMn".
  const std::string& PortName() const { return port_; }

  // A fresh line behind the port.
  void Open();
  // The line's settings as the far end sees them: speed, csize, parenb, parodd, cstopb, crtscts,
  // ixon, ixoff, and raw ("1", or the names of the cooked-mode flags still set).
  std::map<std::string, std::string> Attributes();
  // Bytes to send to the port, in order, in the background.
  void Write(const std::vector<std::uint8_t>& bytes);
  // Up to `count` bytes that came from the port, once all have come or `timeoutMs` passed.
  std::vector<std::uint8_t> Take(std::size_t count, unsigned timeoutMs);
  // Sends what is queued, then hangs up the line.
  void HangUp();
  // Closes the line and removes the link behind the port: the port then names nothing.
  void Unlink();
  // The device comes back under another COM number: the line closes, the port names nothing, and a
  // fresh line is behind OtherPortName(). Open() brings it back to its own port.
  void MoveToOtherPort();
  // The other port's name ("\\.\COMm"), or empty when the peer was given none.
  static std::string OtherPortName();
  // Starts ser2net serving the line: its RFC 2217 and raw TCP names (rfc2217://..., tcp://...).
  std::vector<std::string> StartSer2net();
  // Ends ser2net: the connections to it drop.
  void StopSer2net();

 private:
  std::string Request(const std::string& line);

  std::uintptr_t socket_;
  std::string port_;
  std::string pending_;  // bytes of a reply read past its end
};

// Runs this thread's message loop (the driver's poll timer ticks in it) until `done` answers true
// or `timeoutMs` passes; answers `done()`.
bool PumpMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs);
// Polls `done` without dispatching messages (no tick runs) until it answers true or `timeoutMs`
// passes; answers `done()`.
bool WaitWithoutMessagesUntil(const std::function<bool()>& done, unsigned timeoutMs);

bool RunningUnderWine();

// `title` with every time of day in it ("14:03:27") written "HH:MM:SS": a title that says when a
// port was lost and came back, comparable whatever the clock said.
std::string WithoutTimes(std::string title);

// Destroys a window by the system's own call, as a program might behind its owner's back.
bool DestroySystemWindow(void* window);

// Sends what this program writes to standard error to a file while it lives; Text() is what came.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Text();

 private:
  int saved_;
  std::string path_;
  bool restored_ = false;
  std::string text_;
};
