// What a monitor window does when its device goes away. Two alternatives, each attached to a TForm1
// after the window has tried to open its port, each taking the driver's OnConnectionLost event:
//
// TReconnector keeps the port coming back when its device goes away and returns, as a USB adapter
// does when it is unplugged and plugged in again. When the device is lost, it closes the port at
// once, so that the kernel can give the returning device the same name, says so on standard error,
// and waits for the device's name to appear again: it watches the folder of the name (and of every
// name a symbolic link on the way points at) with inotify and tries Connect, with the settings the
// driver keeps, whenever an entry of that name is created, moved in or changes its permissions; it
// also tries about every second, for changes no folder shows. A port that is not open when it
// attaches (the device absent, held or refusing at start) is waited for the same way. When Connect
// succeeds it says the device is back, and deliveries reach the memo as before. A USB device may
// come back under another name (ttyUSB0 became ttyUSB1, because something still held the old one
// when it returned): while its own name does not open, the reconnector looks for the port by the
// identity it noted when the port was last open under that name (vendor, product, serial number
// and interface, from sysfs, as --list shows them), takes the name it has now and says so. A device
// without a serial number cannot be told from another of its make, and is waited for under its
// own name only. The next loss waits for the name the user gave again. The window title
// tells the state: "<title> - waiting for <device>" while a port that never opened is not open,
// "<title> - lost at 14:03:27, waiting for it to come back" after a loss, "<title> - lost at
// 14:03:27, back at 14:03:40" once it is back, and the window's own title (the port and its
// settings) while it is open and was never lost. Every message begins "monitor: ".
//
// TLossNotice, for a run that is not to reconnect: when the device goes away it closes the port,
// says once on standard error that the device has gone away, shows it in the title
// ("<title> - <device> is gone") and calls its `lost` action (the program ends a run without a
// window with it). The memo keeps what it received.
//
// Nothing of this exists unless it is attached: without it the driver's OnConnectionLost stays
// unassigned and the window behaves as it always has.
#pragma once

#include "CPDrv.h"
#include "Replug.h"
#include "SerialDevices.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TForm1;

// Where the one-line state messages go (one call per line, without a line break).
using TMessageSink = std::function<void(const std::string& line)>;

// The default message sink: the line and a line break on standard error (through the program's
// message thread when it has one, so that a standard error nobody reads holds nothing up).
void WriteLineToStandardError(const std::string& line);

class TReconnector : public QObject {
 public:
  static constexpr int DefaultRetryMs = kReplugRetryMs;

  // Attaches to `form` as its child (so it goes with the window) and starts waiting at once when the
  // port is not open. `retryMs` is the time between attempts that no change of a folder prompted.
  // `roots` says where sysfs and the device nodes are, for finding a device by its identity.
  explicit TReconnector(TForm1* form, int retryMs = DefaultRetryMs, TMessageSink messages = WriteLineToStandardError,
                        SystemRoots roots = {});
  // Leaves the driver's OnConnectionLost unassigned again, if the driver is still there.
  ~TReconnector() override;

  TReconnector(const TReconnector&) = delete;
  TReconnector& operator=(const TReconnector&) = delete;

  // The user opened another port, or closed it (the port dialog): from now on the port to follow is
  // the driver's, its title the window's; a wait for the old one ends.
  void PortChosen();

  // True while the port is closed and being retried.
  bool Waiting() const { return FRetryTimer.isActive(); }
  // The device as the user knows it: the path that the port name the user gave stands for.
  std::string DeviceName() const;
  // What the port was when it was last open under that name (empty fields: not a USB device).
  const UsbPortIdentity& Identity() const { return FIdentity; }
  // The folders watched now for the device's name to appear (empty while the port is open).
  std::vector<std::string> WatchedFolders() const;

 private:
  void ConnectionLost();
  void StartWaiting();
  void StopWaiting();
  void Retry();
  // Connects under the name the user gave; failing that, under the name the device has now, when
  // its identity is known. Answers the other name taken (empty: the given one), or nullopt.
  std::optional<std::string> ConnectAnyName();
  void UseGivenName();
  void NoteIdentity();
  // Notes which file the given name names while the port is open under it; answers whether the
  // name names another one now (a new device took the name before the loss was noticed).
  void NoteOpenNode();
  bool NameNamesAnotherNode() const;
  void ShowState();
  // (Re)places the inotify watches on the folders where the device's name (or a name a link on the
  // way points at) would appear.
  void WatchNames();
  void ReadWatchEvents();

  TForm1* FForm;
  QPointer<TCommPortDriver> FDriver;
  TReplugState FState;     // the window's own title, and what the port went through
  TPortNumber FGivenPort;  // the port as the user gave it, which each wait starts from again
  std::string FGivenPortName;
  SystemRoots FRoots;
  UsbPortIdentity FIdentity;
  struct Node {
    unsigned long long device = 0, inode = 0;
    bool known = false;
  } FOpenNode;
  QTimer FRetryTimer;
  TMessageSink FMessages;

  int FInotify = -1;       // an inotify instance, open while waiting
  bool FRetrying = false;  // an attempt to open is under way
  std::unique_ptr<QSocketNotifier> FInotifyNotifier;
  struct Watch {
    int wd;
    std::string folder;
    std::string name;  // the entry of the folder that matters; empty: any entry
  };
  std::vector<Watch> FWatches;
};

class TLossNotice : public QObject {
 public:
  // Attaches to `form` as its child. `lost` runs once the device is gone, after the message.
  TLossNotice(TForm1* form, std::function<void()> lost, TMessageSink messages = WriteLineToStandardError);
  // Leaves the driver's OnConnectionLost unassigned again, if the driver is still there.
  ~TLossNotice() override;

  TLossNotice(const TLossNotice&) = delete;
  TLossNotice& operator=(const TLossNotice&) = delete;

 private:
  void ConnectionLost();

  TForm1* FForm;
  QPointer<TCommPortDriver> FDriver;
  std::function<void()> FLost;
  TMessageSink FMessages;
  TReplugState FState;
};
