// Re-plug: TForm1 with a TReconnector attached, on real pseudo-terminals reached through a symlink
// that the test points at one device after another, as a USB adapter's name comes and goes.
#include "PortDialog.h"
#include "Pty.h"
#include "Reconnect.h"
#include "WindowTestSupport.h"
#include "WinApi.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace win32;

namespace {

constexpr int kFastRetryMs = 200;

// How many descriptors of this process are open on the same terminal as `fd`.
int DescriptorsOnSameDevice(int fd) {
  struct stat ref {};
  if (::fstat(fd, &ref) != 0) return -1;
  int count = 0;
  const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
  for (const QString& entry : entries) {
    struct stat st {};
    const std::string path = "/proc/self/fd/" + entry.toStdString();
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == ref.st_rdev) ++count;
  }
  return count;
}

// The value lines of the memo (every second line), joined.
std::string ValuesShown(const TForm1& form) {
  std::string values;
  const std::vector<std::string> lines = MemoLines(*form.Memo1);
  for (std::size_t i = 1; i < lines.size(); i += 2) values += lines[i];
  return values;
}

class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(dir.isValid());
    link = dir.filePath(QStringLiteral("ttyUSB0")).toStdString();
    ::setenv("SERIAL_COM3", link.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SERIAL_COM3"); }

  // Points the device name at `pty`'s terminal in one step, as udev replaces a name.
  void PlugIn(const Pty& pty) {
    const std::string next = link + ".next";
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), next.c_str()), 0);
    ASSERT_EQ(::rename(next.c_str(), link.c_str()), 0);
  }

  TReconnector* Attach(TForm1& form, int retryMs = kFastRetryMs) {
    return new TReconnector(&form, retryMs, [this](const std::string& line) { messages.push_back(line); });
  }

  std::string Waiting() const { return "Form1 - waiting for " + link; }
  // The title after a loss, and once the port is back: when it was lost (and came back) stays.
  static bool SaysLost(const TForm1& form, const std::string& title) {
    const std::string shown = form.windowTitle().toStdString();
    const std::string end = ", waiting for it to come back";
    return shown.rfind(title + " - lost at ", 0) == 0 && shown.size() == title.size() + 19 + end.size() &&
           shown.compare(shown.size() - end.size(), end.size(), end) == 0;
  }
  static bool SaysBack(const TForm1& form, const std::string& title) {
    const std::string shown = form.windowTitle().toStdString();
    return shown.rfind(title + " - lost at ", 0) == 0 && shown.find(", back at ") == title.size() + 19 &&
           shown.size() == title.size() + 19 + 18;
  }

  QTemporaryDir dir;
  std::string link;
  std::vector<std::string> messages;
};

TEST_F(ReconnectTest, WithoutItTheWindowIsUnchanged) {
  TForm1 form;
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_FALSE(form.CommPortDriver1->OnConnectionLost());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));

  // Detached again, it leaves the driver as it found it.
  delete Attach(form);
  EXPECT_FALSE(form.CommPortDriver1->OnConnectionLost());
}

// A port that cannot be opened at start, because its device is absent or held by another opener,
// is tried again until it opens; then the device's data shows.
class ReconnectAtStartTest : public ReconnectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReconnectAtStartTest, WaitsForTheDeviceThenShowsItsData) {
  const bool held = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  HANDLE other = INVALID_HANDLE_VALUE;
  if (held) {
    PlugIn(pty);
    other = CreateFileA(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
  }

  TForm1 form;
  form.show();
  TReconnector* reconnector = Attach(form, TReconnector::DefaultRetryMs);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_TRUE(reconnector->Waiting());
  EXPECT_EQ(form.windowTitle().toStdString(), Waiting());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("monitor: " + link + ": ", 0), 0u) << messages[0];

  // Several attempts fail quietly: no further line, the title stays.
  QTest::qWait(2500);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(form.windowTitle().toStdString(), Waiting());

  if (held)
    CloseHandle(other);
  else
    PlugIn(pty);
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  EXPECT_FALSE(reconnector->Waiting());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "monitor: " + link + ": back; receiving again");

  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "65.13."; })) << MemoText(form);
}

INSTANTIATE_TEST_SUITE_P(AbsentOrHeld, ReconnectAtStartTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return std::string(test.param ? "Held" : "Absent");
                         });

// The reaction to a lost device, whatever raised it: the port is closed at once (the old
// descriptor is gone), the title and standard error say so, and the next attempt that succeeds
// brings the data back.
TEST_F(ReconnectTest, ALostDeviceIsClosedAtOnceAndOpenedAgain) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PlugIn(pty);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(DescriptorsOnSameDevice(pty.slaveFd()), 2);  // the test's own and the driver's

  const TNotifyEvent lost = form.CommPortDriver1->OnConnectionLost();
  ASSERT_TRUE(lost);
  lost(form.CommPortDriver1);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(DescriptorsOnSameDevice(pty.slaveFd()), 1);
  EXPECT_TRUE(reconnector->Waiting());
  EXPECT_TRUE(SaysLost(form, "Form1")) << form.windowTitle().toStdString();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "monitor: " + link + ": lost; waiting for it to come back");

  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  EXPECT_TRUE(SaysBack(form, "Form1")) << form.windowTitle().toStdString();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "monitor: " + link + ": back; receiving again");
  ASSERT_EQ(pty.WriteMaster({0x42}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "66."; })) << MemoText(form);
}

// A name that moved to a new device before the loss was noticed is tried as soon as the waiting
// starts, not at the next retry (a minute away here).
TEST_F(ReconnectTest, ANameReplacedBeforeTheLossIsTriedAtOnce) {
  auto old = std::make_unique<Pty>();
  ASSERT_TRUE(old->ok());
  PlugIn(*old);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form, 60000);
  Pty fresh;
  ASSERT_TRUE(fresh.ok());
  PlugIn(fresh);
  old->CloseMaster();
  // The wait is shorter than the retry period: only the try at the start can open it.
  ASSERT_TRUE(SpinUntil([&] { return messages.size() >= 2; })) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages, (std::vector<std::string>{"monitor: " + link + ": lost; waiting for it to come back",
                                                "monitor: " + link + ": back; receiving again"}));
  EXPECT_FALSE(reconnector->Waiting());
  EXPECT_EQ(DescriptorsOnSameDevice(fresh.slaveFd()), 2);
}

// The whole re-plug: the device hangs up (its far end closes), its name moves to a new terminal,
// and the window follows without anyone touching it.
TEST_F(ReconnectTest, HangUpThenReplugThroughTheSameName) {
  auto old = std::make_unique<Pty>();
  ASSERT_TRUE(old->ok());
  PlugIn(*old);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form);
  ASSERT_EQ(old->WriteMaster({0x41}), 1u);
  ASSERT_TRUE(SpinUntil([&] { return ValuesShown(form) == "65."; })) << MemoText(form);
  ASSERT_EQ(DescriptorsOnSameDevice(old->slaveFd()), 2);

  Pty fresh;  // made while the old one still exists, so it cannot take the old one's number
  ASSERT_TRUE(fresh.ok());
  old->CloseMaster();
  ASSERT_TRUE(SpinUntil([&] { return reconnector->Waiting(); }));
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(DescriptorsOnSameDevice(old->slaveFd()), 1);  // only the test's own is left
  EXPECT_TRUE(SaysLost(form, "Form1")) << form.windowTitle().toStdString();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "monitor: " + link + ": lost; waiting for it to come back");

  PlugIn(fresh);
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  EXPECT_TRUE(SaysBack(form, "Form1")) << form.windowTitle().toStdString();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "monitor: " + link + ": back; receiving again");
  EXPECT_EQ(DescriptorsOnSameDevice(fresh.slaveFd()), 2);
  ASSERT_EQ(fresh.WriteMaster({0x42, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "65.66.13."; })) << MemoText(form);
}

// Re-plug seen as the name appears, not by the retries: with a retry interval of an hour, only the
// watch on the name's folders can bring the device back within the deadline. Each layout makes the
// name lead to a terminal the way a system does: a link replaced in one step in the name's own
// folder; a name that is a link to a name in another folder, where the device node comes and goes
// (a by-id link to a ttyUSB node); a folder of names that goes away with the last device and comes
// back with the next.
struct NameLayout {
  const char* label;
  const char* device;  // the name the window opens, under the test folder
  std::function<void(const std::string& root, const std::string& terminal)> plug;
  std::function<void(const std::string& root)> unplug;
  std::vector<std::string> watchedWhileAway;  // folders (under the test folder) watched once unplugged
};

void PrintTo(const NameLayout& layout, std::ostream* os) { *os << layout.label; }

// Points `path` at `target` in one step (a new link renamed over the name), its folders made first.
void Link(const std::string& path, const std::string& target) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string next = path + ".next";
  ASSERT_EQ(::symlink(target.c_str(), next.c_str()), 0);
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
}

const NameLayout kLayouts[] = {
    {"LinkInTheNamesFolder",
     "ttyUSB0",
     [](const std::string& root, const std::string& terminal) { Link(root + "/ttyUSB0", terminal); },
     [](const std::string& root) { ::unlink((root + "/ttyUSB0").c_str()); },
     {""}},
    {"NodeInTheFolderALinkPointsAt",
     "by-id/usb-adapter",
     [](const std::string& root, const std::string& terminal) {
       Link(root + "/by-id/usb-adapter", "../dev/ttyUSB0");
       Link(root + "/dev/ttyUSB0", terminal);
     },
     [](const std::string& root) { ::unlink((root + "/dev/ttyUSB0").c_str()); },
     {"/by-id", "/dev"}},
    {"FolderThatComesBack",
     "serial/by-id/usb-adapter",
     [](const std::string& root, const std::string& terminal) { Link(root + "/serial/by-id/usb-adapter", terminal); },
     [](const std::string& root) { std::filesystem::remove_all(root + "/serial"); },
     {""}},
};

class ReplugSeenAtOnceTest : public ReconnectTest, public ::testing::WithParamInterface<NameLayout> {};

TEST_P(ReplugSeenAtOnceTest, DataFromTheNewDeviceWithoutWaitingForARetry) {
  const NameLayout& layout = GetParam();
  const std::string root = dir.path().toStdString();
  link = root + "/" + layout.device;
  ::setenv("SERIAL_COM3", link.c_str(), 1);
  constexpr int kHourMs = 3600 * 1000;

  auto old = std::make_unique<Pty>();
  ASSERT_TRUE(old->ok());
  layout.plug(root, old->slavePath());
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form, kHourMs);

  Pty fresh;  // made while the old one still exists, so it cannot take the old one's number
  ASSERT_TRUE(fresh.ok());
  old->CloseMaster();
  ASSERT_TRUE(SpinUntil([&] { return reconnector->Waiting(); }));
  layout.unplug(root);
  // The folders where the name would come back are watched (a folder that went is watched from the
  // one above it).
  auto watchedWhileAway = [&] {
    const std::vector<std::string> watched = reconnector->WatchedFolders();
    for (const std::string& folder : layout.watchedWhileAway)
      if (std::find(watched.begin(), watched.end(), root + folder) == watched.end()) return false;
    return true;
  };
  ASSERT_TRUE(SpinUntil(watchedWhileAway)) << ::testing::PrintToString(reconnector->WatchedFolders());
  EXPECT_FALSE(form.CommPortDriver1->Connected());

  layout.plug(root, fresh.slavePath());
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }))
      << "watched: " << ::testing::PrintToString(reconnector->WatchedFolders());
  EXPECT_FALSE(reconnector->Waiting());
  EXPECT_TRUE(reconnector->WatchedFolders().empty());
  EXPECT_TRUE(SaysBack(form, "Form1")) << form.windowTitle().toStdString();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "monitor: " + link + ": back; receiving again");
  ASSERT_EQ(fresh.WriteMaster({0x42}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "66."; })) << MemoText(form);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReplugSeenAtOnceTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<NameLayout>& test) {
                           return std::string(test.param.label);
                         });

// Without --reconnect a command-line run reports a lost device once: what came before it stays in
// the memo, the port is let go, the title says the device is gone, and the run's own action follows.
TEST_F(ReconnectTest, LossNoticeSaysOnceThatTheDeviceHasGone) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PlugIn(pty);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  int lost = 0;
  new TLossNotice(
      &form, [&] { ++lost; }, [this](const std::string& line) { messages.push_back(line); });

  // (A hang-up empties the terminal's input, so the far end closes once its bytes have shown.)
  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  ASSERT_TRUE(SpinUntil([&] { return ValuesShown(form) == "65.13."; })) << MemoText(form);
  pty.CloseMaster();
  ASSERT_TRUE(SpinUntil([&] { return lost > 0; }));
  EXPECT_EQ(ValuesShown(form), "65.13.");  // the memo keeps what came
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(DescriptorsOnSameDevice(pty.slaveFd()), 1);  // only the test's own is left
  const std::string label = "COM3 (" + link + ")";
  EXPECT_EQ(messages, std::vector<std::string>{"monitor: " + label + ": the device has gone away"});
  EXPECT_EQ(form.windowTitle().toStdString(), "Form1 - " + label + " is gone");

  // Once only, and nothing is tried again.
  QTest::qWait(300);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
}

}  // namespace

// A port opened from the port dialog is the one followed from then on, under the title the dialog
// gave the window; closing it from the dialog ends any wait.
TEST_F(ReconnectTest, APortChosenInTheDialogIsFollowedUnderItsTitle) {
  Pty first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  PlugIn(first);
  const std::string other = dir.filePath(QStringLiteral("ttyUSB1")).toStdString();
  ASSERT_EQ(::symlink(second.slavePath().c_str(), other.c_str()), 0);
  TForm1 form;
  form.RememberedChoiceFile.clear();
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form);

  TPortDialog* dialog = form.ShowPortDialog();
  dialog->NameEdit->setText(QString::fromStdString(other));
  ASSERT_TRUE(dialog->OpenPort());
  const std::string title = "Form1 - " + other + " 19200 8N1";
  EXPECT_EQ(form.windowTitle().toStdString(), title);
  EXPECT_EQ(reconnector->DeviceName(), other);

  const TNotifyEvent lost = form.CommPortDriver1->OnConnectionLost();
  ASSERT_TRUE(lost);
  lost(form.CommPortDriver1);
  EXPECT_TRUE(SaysLost(form, title)) << form.windowTitle().toStdString();
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  EXPECT_TRUE(SaysBack(form, title)) << form.windowTitle().toStdString();
  EXPECT_EQ(form.CommPortDriver1->PortName(), other);
  ASSERT_EQ(second.WriteMaster({0x43}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "67."; })) << MemoText(form);

  // Lost again, then closed from the dialog: the wait ends there.
  lost(form.CommPortDriver1);
  EXPECT_TRUE(reconnector->Waiting());
  form.ShowPortDialog()->ClosePort();
  EXPECT_FALSE(reconnector->Waiting());
  EXPECT_EQ(form.windowTitle().toStdString(), NoPortTitle());
}
