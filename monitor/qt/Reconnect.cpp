#include "Reconnect.h"

#include "DeviceNames.h"
#include "FailureReason.h"
#include "Replug.h"
#include "MessageOutput.h"
#include "PlainText.h"
#include "PortDialogModel.h"
#include "Unit1.h"

#include <QMetaObject>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// What a folder shows when a name in it appears or becomes usable: a node or link created, a link
// renamed over the name (how udev and `ln -sf` replace a name), permissions or owner set afterwards
// (udev gives a fresh node its group after creating it). The folder itself going away or moving
// means the watches must be placed again.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// How many symbolic links are followed from the device's name.
constexpr int kMaxLinks = 8;

// The device's path and, while it names a symbolic link, each path the link points at in turn.
std::vector<fs::path> NameChain(const std::string& device) {
  std::vector<fs::path> chain;
  std::error_code ec;
  const fs::path start = fs::absolute(device, ec);
  if (ec || device.empty()) return chain;
  chain.push_back(start.lexically_normal());
  for (int i = 0; i < kMaxLinks; ++i) {
    const fs::path target = fs::read_symlink(chain.back(), ec);
    if (ec) break;
    const fs::path next = (target.is_absolute() ? target : chain.back().parent_path() / target).lexically_normal();
    if (std::find(chain.begin(), chain.end(), next) != chain.end()) break;  // a loop of links
    chain.push_back(next);
  }
  return chain;
}

// A name from outside in a title, as it stands.
std::string LiteralName(const std::string& name) { return LiteralTitle(QString::fromStdString(name)).toStdString(); }

}  // namespace

void WriteLineToStandardError(const std::string& line) { WriteMessageLine(line); }

TReconnector::TReconnector(TForm1* form, int retryMs, TMessageSink messages, SystemRoots roots)
    : QObject(form),
      FForm(form),
      FDriver(form->CommPortDriver1),
      FGivenPort(FDriver->Port()),
      FGivenPortName(FDriver->PortName()),
      FRoots(std::move(roots)),
      FMessages(std::move(messages)) {
  FState.Literal = LiteralName;
  FState.Start(form->windowTitle().toStdString());
  FRetryTimer.setInterval(retryMs);
  QObject::connect(&FRetryTimer, &QTimer::timeout, this, [this] { Retry(); });
  FDriver->SetOnConnectionLost([this](TObject*) { ConnectionLost(); });
  FForm->OnPortChosen = [this] { PortChosen(); };
  if (FDriver->Connected()) {
    NoteIdentity();
    NoteOpenNode();
  }
  if (!FDriver->Connected()) {
    FMessages("monitor: " + FState.Waiting(DeviceName()));
    StartWaiting();
  }
  ShowState();
}

TReconnector::~TReconnector() {
  FInotifyNotifier.reset();  // not inside its signal here: it can go at once
  StopWaiting();
  if (FDriver) FDriver->SetOnConnectionLost(nullptr);
  FForm->OnPortChosen = nullptr;
}

void TReconnector::PortChosen() {
  StopWaiting();
  FState.Start(FForm->windowTitle().toStdString());
  FGivenPort = FDriver->Port();
  FGivenPortName = FDriver->PortName();
  FIdentity = {};
  FOpenNode = {};
  if (FDriver->Connected()) {
    NoteIdentity();
    NoteOpenNode();
  }
}

std::string TReconnector::DeviceName() const { return win32::ResolveCommDeviceName(FGivenPortName.c_str()); }

std::vector<std::string> TReconnector::WatchedFolders() const {
  std::vector<std::string> folders;
  for (const Watch& watch : FWatches)
    if (std::find(folders.begin(), folders.end(), watch.folder) == folders.end()) folders.push_back(watch.folder);
  return folders;
}

// Raised from inside a tick once the device has failed and everything it sent has been delivered.
void TReconnector::ConnectionLost() {
  // Close at once: a device node still held open keeps the kernel from giving the returning device
  // the same name.
  FDriver->Disconnect();
  FMessages("monitor: " + FState.Lost(DeviceName()));
  StartWaiting();
  ShowState();
  // A name that moved to a new device before the loss was noticed shows no change to the watches
  // placed now: tried once at once (after this tick), it need not wait for the next retry. The
  // name of the lost device itself is left to the watches and retries.
  if (NameNamesAnotherNode())
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (Waiting()) Retry();
        },
        Qt::QueuedConnection);
}

void TReconnector::StartWaiting() {
  FRetryTimer.start();
  if (FInotify < 0) {
    FInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without inotify (no instances left) the retries of the timer still find the device.
    if (FInotify < 0) return;
    FInotifyNotifier = std::make_unique<QSocketNotifier>(FInotify, QSocketNotifier::Read);
    QObject::connect(FInotifyNotifier.get(), &QSocketNotifier::activated, this, [this] { ReadWatchEvents(); });
  }
  WatchNames();
}

void TReconnector::StopWaiting() {
  FRetryTimer.stop();
  if (FInotifyNotifier) {
    // This may run inside the notifier's own signal: it stops watching the descriptor now and goes
    // once the signal is done.
    FInotifyNotifier->setEnabled(false);
    FInotifyNotifier.release()->deleteLater();
  }
  if (FInotify >= 0) ::close(FInotify);  // removes every watch with it
  FInotify = -1;
  FWatches.clear();
}

void TReconnector::WatchNames() {
  if (FInotify < 0) return;
  std::vector<Watch> watches;
  for (const fs::path& path : NameChain(DeviceName())) {
    // The name's folder, or, while that folder does not exist, the nearest one above it that does,
    // watched for the missing folder to appear.
    fs::path folder = path.parent_path();
    std::string name = path.filename().string();
    std::error_code ec;
    while (!fs::is_directory(folder, ec) && folder.has_relative_path()) {
      name = folder.filename().string();
      folder = folder.parent_path();
    }
    const int wd = ::inotify_add_watch(FInotify, folder.c_str(), kWatchMask);
    if (wd >= 0) watches.push_back({wd, folder.string(), name});
  }
  // A device known by its identity may come back under any name of the device folder.
  if (FIdentity.Distinct()) {
    const int wd = ::inotify_add_watch(FInotify, FRoots.dev.c_str(), kWatchMask);
    if (wd >= 0) watches.push_back({wd, FRoots.dev.string(), std::string()});
  }
  // Watches placed again on the same folder keep their descriptor; the others go.
  for (const Watch& old : FWatches)
    if (std::none_of(watches.begin(), watches.end(), [&](const Watch& w) { return w.wd == old.wd; }))
      ::inotify_rm_watch(FInotify, old.wd);
  FWatches = std::move(watches);
}

void TReconnector::ReadWatchEvents() {
  bool named = false;    // an entry of a watched name changed: the device may be there
  bool rewatch = false;  // a watched folder went away or moved
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(FInotify, buffer, sizeof buffer);
    if (n <= 0) break;  // everything read (EAGAIN)
    for (const char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        named = rewatch = true;
        continue;
      }
      const auto watch =
          std::find_if(FWatches.begin(), FWatches.end(), [&](const Watch& w) { return w.wd == event->wd; });
      if (watch == FWatches.end()) continue;  // a watch already given up
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) rewatch = true;
      if (event->len > 0)
        for (const Watch& w : FWatches)
          if (w.wd == event->wd && (w.name.empty() || w.name == event->name)) named = true;
    }
  }
  if (!named && !rewatch) return;
  // A link may point elsewhere now, and a folder may have come or gone: place the watches again
  // before trying, so a name that appears meanwhile still shows. A folder that went and came back
  // before it was watched again may hold the name already, so a change of folders is tried too.
  WatchNames();
  Retry();
}

void TReconnector::Retry() {
  if (!FDriver) {
    StopWaiting();
    return;
  }
  // An open of a network port dispatches events while it waits: a retry that comes meanwhile
  // leaves it to the one under way.
  if (FRetrying) return;
  std::optional<std::string> other = std::string();
  if (!FDriver->Connected()) {
    FRetrying = true;
    other = ConnectAnyName();
    FRetrying = false;
  }
  if (!other) return;
  StopWaiting();
  if (other->empty()) NoteOpenNode();
  FMessages("monitor: " + FState.Back(DeviceName(), *other));
  ShowState();
}

std::optional<std::string> TReconnector::ConnectAnyName() {
  // The driver keeps every setting, so the device comes back as it was.
  UseGivenName();
  if (FDriver->Connect()) {
    NoteIdentity();
    return std::string();
  }
  if (!FIdentity.Distinct()) return std::nullopt;
  for (const std::string& name : FindSerialPorts(FIdentity, FRoots)) {
    if (name == DeviceName()) continue;  // tried just now
    FDriver->SetPortName(name);
    if (FDriver->Connect()) return name;
  }
  UseGivenName();
  return std::nullopt;
}

void TReconnector::UseGivenName() {
  if (FDriver->PortName() == FGivenPortName && FDriver->Port() == FGivenPort) return;
  if (FGivenPort != pnCustom)
    FDriver->SetPort(FGivenPort);
  else
    FDriver->SetPortName(FGivenPortName);
}

// Notes what the port under the given name is, for finding it under another name later. A device
// that is not on USB (or not in sysfs) leaves the last identity as it was.
void TReconnector::NoteIdentity() {
  const UsbPortIdentity identity = UsbPortIdentityOf(DeviceName(), FRoots);
  if (!identity.vendorId.empty()) FIdentity = identity;
}

void TReconnector::NoteOpenNode() {
  struct stat st {};
  FOpenNode = {};
  if (::stat(DeviceName().c_str(), &st) == 0) FOpenNode = {st.st_dev, st.st_ino, true};
}

bool TReconnector::NameNamesAnotherNode() const {
  struct stat st {};
  if (!FOpenNode.known || ::stat(DeviceName().c_str(), &st) != 0) return false;
  return st.st_dev != FOpenNode.device || st.st_ino != FOpenNode.inode;
}

void TReconnector::ShowState() {
  // The window says what the port went through, not standard error alone: a loss stays in the
  // title once the port is back, with when it went and when it came back.
  const bool open = FDriver && FDriver->Connected();
  FForm->setWindowTitle(QString::fromStdString(FState.Title(open, DeviceName())));
  FForm->SetPortState(FState.PortState(open), open ? FState.BackAs() : std::string());
}

TLossNotice::TLossNotice(TForm1* form, std::function<void()> lost, TMessageSink messages)
    : QObject(form),
      FForm(form),
      FDriver(form->CommPortDriver1),
      FLost(std::move(lost)),
      FMessages(std::move(messages)) {
  FState.Literal = LiteralName;
  FDriver->SetOnConnectionLost([this](TObject*) { ConnectionLost(); });
}

TLossNotice::~TLossNotice() {
  if (FDriver) FDriver->SetOnConnectionLost(nullptr);
}

// Raised from inside a tick once the device has failed and everything it sent has been delivered.
void TLossNotice::ConnectionLost() {
  const std::string portName = FDriver->PortName();
  const std::string reason = FDriver->LossReason();
  // Nothing more can come: let the device go, so the kernel may give its name to the next one.
  FDriver->Disconnect();
  FState.Start(FForm->windowTitle().toStdString());
  FMessages("monitor: " + FState.Gone(DeviceLabel(portName), reason));
  FForm->setWindowTitle(QString::fromStdString(FState.Title(false, DeviceLabel(portName))));
  FForm->SetPortState(TPortState::Gone);
  if (FLost) FLost();
}
